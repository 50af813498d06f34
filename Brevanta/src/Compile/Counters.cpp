#include "Compile/Counters.h"

#include <algorithm>
#include <array>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "Compile/Markers.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

using Css::CssValue;
using Css::CssValueKind;

struct Vocabulary {
    std::uint16_t content, display, quotes, counterReset, counterIncrement, counterSet;
    std::uint16_t none, normal, listItem, decimal, openQuote, closeQuote, noOpenQuote, noCloseQuote;
    std::uint8_t counterFn, countersFn;
    std::uint8_t ol, ul, menu, li;
    std::uint16_t start, value;
    static const Vocabulary& Get() {
        static const Vocabulary v = [] {
            auto p = [](std::string_view s) { return Css::CssProperties::Find(s).value_or(0); };
            auto k = [](std::string_view s) { return Css::CssKeywords::Find(s).value_or(0); };
            auto f = [](std::string_view s) { return Css::CssFunctions::Find(s).value_or(0); };
            auto el = [](std::string_view s) { return Html::ElementNames::Lookup(1, s).value_or(0); };
            auto at = [](std::string_view s) { return Html::AttributeNames::Id(s).value_or(0); };
            return Vocabulary{p("content"),     p("display"),       p("quotes"),        p("counter-reset"),
                              p("counter-increment"), p("counter-set"), k("none"),       k("normal"),
                              k("list-item"),   k("decimal"),       k("open-quote"),    k("close-quote"),
                              k("no-open-quote"), k("no-close-quote"), f("counter"),    f("counters"),
                              el("ol"),         el("ul"),           el("menu"),         el("li"),
                              at("start"),      at("value")};
        }();
        return v;
    }
};

constexpr std::string_view kListItem = "list-item";

std::int32_t SaturatingAdd(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(a) + b, INT32_MIN, INT32_MAX));
}

bool IsKeyword(const CssValue& v, std::uint16_t id) { return v.kind == CssValueKind::Keyword && v.a == id; }

}  // namespace

CounterScope::CounterScope(DomView& view, const Css::CascadeOutput& output, const Css::StyleContext& context)
    : view_(view), output_(output), context_(context), inUse_(ContentUsesCounters(context)) {}

bool CounterScope::ContentUsesCounters(const Css::StyleContext& context) {
    const Vocabulary& w = Vocabulary::Get();
    auto isCounter = [&](const CssValue& v) {
        return v.kind == CssValueKind::Function && (v.b == w.counterFn || v.b == w.countersFn);
    };
    for (const Css::DeclarationRecord& d : context._declarations) {
        if (d.property != w.content) continue;
        const CssValue& v = d.value;
        if (v.kind == CssValueKind::PendingSubstitution || isCounter(v)) return true;
        if (v.kind == CssValueKind::List)
            for (std::uint32_t i = 0; i < v.count; ++i)
                if (isCounter(context._listValues.items[v.a + i])) return true;
    }
    return false;
}

CounterScope::Items CounterScope::ValueItems(const Css::CascadeEntry& entry, std::uint16_t property, CssValue& single) const {
    const CssValue* cascaded = output_.FindCascaded(entry, property);
    single = cascaded ? *cascaded : Css::CssProperties::Initial(property);
    if (single.kind != CssValueKind::List) return {&single, single.kind == CssValueKind::None ? 0u : 1u};
    // A cascaded list lives in the context's pool, an initial one in the property table's.
    if (cascaded) return {context_._listValues.items + single.a, single.count};
    return {Css::CssProperties::InitialListItems().data() + single.a, single.count};
}

std::string_view CounterScope::Text(const CssValue& v) const { return context_.TextAt(v.a, v.b); }

CounterScope::Counter& CounterScope::FindCounter(std::string_view name, std::uint32_t depth) {
    for (std::size_t i = stack_.size(); i-- > 0;)
        if (stack_[i].name == name) return stack_[i];
    stack_.push_back(Counter{name, 0, depth});
    return stack_.back();
}

void CounterScope::ResetCounter(std::string_view name, std::int32_t value, std::uint32_t depth) {
    for (std::size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i].name != name) continue;
        if (stack_[i].depth == depth) stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    stack_.push_back(Counter{name, value, depth});
}

void CounterScope::ApplyCounters(const Css::CascadeEntry& entry, std::uint32_t e, std::uint32_t depth, bool pseudo) {
    if (!inUse_) return;
    stack_.erase(std::remove_if(stack_.begin(), stack_.end(), [&](const Counter& c) { return c.depth > depth; }),
                 stack_.end());
    const Vocabulary& w = Vocabulary::Get();
    const bool html = view_.kind[e] == static_cast<std::uint8_t>(Html::NodeKind::HtmlElement);
    const std::uint8_t id = view_.elementId[e];
    const bool listOwner = !pseudo && html && (id == w.ol || id == w.ul || id == w.menu);
    CssValue single;
    bool listItem = false;
    if (!pseudo) {
        const Items display = ValueItems(entry, w.display, single);
        for (std::uint32_t i = 0; i < display.count; ++i) listItem |= IsKeyword(display.items[i], w.listItem);
    }
    // Walks a counter list: each identifier with the integer after it, or `fallback`.
    auto each = [&](std::uint16_t property, std::int32_t fallback, auto&& apply) {
        CssValue storage;
        const Items items = ValueItems(entry, property, storage);
        bool namedListItem = false;
        for (std::uint32_t i = 0; i < items.count; ++i) {
            if (items.items[i].kind != CssValueKind::Identifier) continue;
            std::int32_t amount = fallback;
            if (i + 1 < items.count && items.items[i + 1].kind == CssValueKind::Integer)
                amount = static_cast<std::int32_t>(items.items[i + 1].a);
            const std::string_view name = Text(items.items[i]);
            namedListItem |= name == kListItem;
            apply(name, amount);
        }
        return namedListItem;
    };
    const bool reset = each(w.counterReset, 0, [&](std::string_view n, std::int32_t v) { ResetCounter(n, v, depth); });
    if (!reset && listOwner) {
        std::int32_t value = 0;
        if (id == w.ol)
            if (const auto start = view_.Attribute(e, w.start, "start"))
                if (const auto s = ParseHtmlInteger(*start)) value = SaturatingAdd(*s, -1);
        ResetCounter(kListItem, value, depth);
    }
    const bool incremented = each(w.counterIncrement, 1, [&](std::string_view n, std::int32_t v) {
        Counter& c = FindCounter(n, depth);
        c.value = SaturatingAdd(c.value, v);
    });
    if (!incremented && listItem) {
        Counter& c = FindCounter(kListItem, depth);
        c.value = SaturatingAdd(c.value, 1);
    }
    const bool set = each(w.counterSet, 0, [&](std::string_view n, std::int32_t v) { FindCounter(n, depth).value = v; });
    if (listItem && !set && html && id == w.li)
        if (const auto value = view_.Attribute(e, w.value, "value"))
            if (const auto v = ParseHtmlInteger(*value)) FindCounter(kListItem, depth).value = *v;
}

void CounterScope::ElementCounters(std::uint32_t e, std::uint32_t depth) {
    if (e < output_.entries.count) ApplyCounters(output_.entries.items[e], e, depth, false);
}

const Css::CascadeEntry* CounterScope::GeneratedPseudo(std::uint32_t e, std::uint8_t p) const {
    if (e >= view_.ElementCount() || view_.kind[e] != static_cast<std::uint8_t>(Html::NodeKind::HtmlElement)) return nullptr;
    static const auto excluded = [] {
        std::array<std::uint8_t, 12> ids{};
        const char* names[12] = {"audio", "br", "canvas", "embed", "iframe", "img", "input", "object", "select",
                                 "textarea", "video", "wbr"};
        for (int i = 0; i < 12; ++i) ids[i] = Html::ElementNames::Lookup(1, names[i]).value_or(0);
        return ids;
    }();
    if (std::find(excluded.begin(), excluded.end(), view_.elementId[e]) != excluded.end()) return nullptr;
    const Css::CascadeEntry* entry = Css::FindEntry(output_, e, p);
    if (!entry) return nullptr;
    const Vocabulary& w = Vocabulary::Get();
    const auto display = Css::CascadedValue(output_, *entry, w.display);
    if (display.present && IsKeyword(display.value, w.none)) return nullptr;
    const auto content = Css::CascadedValue(output_, *entry, w.content);
    if (!content.present || IsKeyword(content.value, w.none) || IsKeyword(content.value, w.normal)) return nullptr;
    return entry;
}

void CounterScope::AppendQuote(const Css::CascadeEntry& entry, std::uint16_t keyword, std::string& text) {
    const Vocabulary& w = Vocabulary::Get();
    const bool opening = keyword == w.openQuote || keyword == w.noOpenQuote;
    const bool mark = keyword == w.openQuote || keyword == w.closeQuote;
    if (!opening && quoteDepth_ == 0) return;
    if (!opening) --quoteDepth_;
    const std::uint32_t level = quoteDepth_;
    if (opening) ++quoteDepth_;
    if (!mark) return;
    CssValue single;
    const Items quotes = ValueItems(entry, w.quotes, single);
    if (quotes.count == 1 && IsKeyword(quotes.items[0], w.none)) return;
    if (quotes.count >= 2 && quotes.items[0].kind == CssValueKind::String) {
        const std::uint32_t pairs = quotes.count / 2;
        const std::uint32_t pair = std::min(level, pairs - 1);
        text += Text(quotes.items[2 * pair + (opening ? 0 : 1)]);
        return;
    }
    text += level == 0 ? (opening ? "\u201C" : "\u201D") : (opening ? "\u2018" : "\u2019");
}

void CounterScope::GeneratedContent(const Css::CascadeEntry& entry, std::uint32_t e, std::uint32_t depth, std::string& text) {
    ApplyCounters(entry, e, depth, true);
    const Vocabulary& w = Vocabulary::Get();
    CssValue single;
    const Items content = ValueItems(entry, w.content, single);
    for (std::uint32_t i = 0; i < content.count; ++i) {
        const CssValue& item = content.items[i];
        if (item.kind == CssValueKind::String) {
            text += Text(item);
        } else if (item.kind == CssValueKind::Keyword) {
            AppendQuote(entry, static_cast<std::uint16_t>(item.a), text);
        } else if (item.kind == CssValueKind::Function) {
            const CssValue* args = context_._listValues.items + item.a;
            const std::uint32_t n = item.count;
            if (n == 0 || args[0].kind != CssValueKind::Identifier) continue;
            const std::string_view name = Text(args[0]);
            auto styleAt = [&](std::uint32_t k) {
                return k < n && args[k].kind == CssValueKind::Keyword ? static_cast<std::uint16_t>(args[k].a) : w.decimal;
            };
            if (item.b == w.counterFn) {
                AppendMarker(FindCounter(name, depth).value, styleAt(1), text);
            } else if (item.b == w.countersFn) {
                FindCounter(name, depth);
                const std::string_view separator = n > 1 && args[1].kind == CssValueKind::String ? Text(args[1]) : "";
                bool first = true;
                for (const Counter& c : stack_) {
                    if (c.name != name) continue;
                    if (!first) text += separator;
                    first = false;
                    AppendMarker(c.value, styleAt(2), text);
                }
            } else if (const auto value = view_.Attribute(e, DomView::AttributeId(name).value_or(0), name)) {
                text += *value;
            }
        }
    }
}

bool CounterScope::ContentHasItems(const Css::CascadeEntry& entry) const {
    CssValue single;
    const Items content = ValueItems(entry, Vocabulary::Get().content, single);
    for (std::uint32_t i = 0; i < content.count; ++i)
        if (!(content.items[i].kind == CssValueKind::String && content.items[i].b == 0)) return true;
    return false;
}

}  // namespace Oskeldar::Brevanta::Compile
