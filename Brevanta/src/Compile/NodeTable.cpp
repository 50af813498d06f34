#include "Compile/NodeTable.h"

#include <algorithm>
#include <vector>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "Compile/Counters.h"
#include "Compile/DomView.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

using Css::CssValue;
using Css::CssValueKind;
constexpr std::uint32_t kNodeNone = Html::kNone;

constexpr std::uint8_t kNodeTableHtml = static_cast<std::uint8_t>(Html::NodeKind::HtmlElement);
constexpr std::uint8_t kText = static_cast<std::uint8_t>(Html::NodeKind::Text);

struct NodeTableVocabulary {
    std::uint16_t display, whiteSpaceCollapse, floatProperty, position;
    std::uint16_t none, contents, flex, inlineFlex, grid, inlineGrid, inlineKeyword, inlineBlock, inlineTable, absolute,
        fixed;
    std::uint8_t base, script, style, title, link, meta, br, wbr, input, textarea;
    static const NodeTableVocabulary& Get() {
        static const NodeTableVocabulary v = [] {
            auto p = [](std::string_view s) { return Css::CssProperties::Find(s).value_or(0); };
            auto k = [](std::string_view s) { return Css::CssKeywords::Find(s).value_or(0); };
            auto el = [](std::string_view s) { return Html::ElementNames::Lookup(1, s).value_or(0); };
            return NodeTableVocabulary{p("display"),  p("white-space-collapse"), p("float"), p("position"), k("none"),
                              k("contents"), k("flex"),   k("inline-flex"), k("grid"), k("inline-grid"),
                              k("inline"),   k("inline-block"), k("inline-table"), k("absolute"), k("fixed"),
                              el("base"),    el("script"), el("style"), el("title"), el("link"), el("meta"),
                              el("br"),      el("wbr"),   el("input"), el("textarea")};
        }();
        return v;
    }
};

bool IsWhitespaceOnly(std::string_view s) {
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
    return true;
}

// A node of the flow walks, or one of the two markers.
constexpr std::uint32_t kBoundary = 0xFFFFFFFFu, kInlineMarker = 0xFFFFFFFEu;

class Walk {
public:
    Walk(CompiledPage& page, Css::StyleContext& context, Css::CascadeOutput& output, CounterScope& counters,
         std::uint64_t limit)
        : page_(page), d_(*page.document), view_(*page.view), context_(context), output_(output), counters_(counters),
          limit_(limit) {}

    Core::Status Run();

private:
    struct Open {
        std::uint32_t node, row;
        const Css::CascadeEntry* after;
    };
    bool IsHtml(std::uint32_t n, std::uint8_t id) const {
        return d_.views.kind.data[n] == kNodeTableHtml && d_.views.elementId.data[n] == id && id != 0;
    }
    const Css::CascadeEntry* EntryOf(std::uint32_t node) const {
        const std::uint32_t e = view_.elementOf[node];
        return e < output_.entries.count ? &output_.entries.items[e] : nullptr;
    }
    CssValue ValueOf(const Css::CascadeEntry* entry, std::uint16_t property) const {
        if (!entry) return Css::CssProperties::Initial(property);
        return Css::CascadedValue(output_, *entry, property).value;
    }
    static bool Is(const CssValue& v, std::uint16_t keyword) { return v.kind == CssValueKind::Keyword && v.a == keyword; }
    bool IsDisplayNone(std::uint32_t node) const {
        const NodeTableVocabulary& w = NodeTableVocabulary::Get();
        const CssValue display = ValueOf(EntryOf(node), w.display);
        if (Is(display, w.none)) return true;
        return (IsHtml(node, w.br) || IsHtml(node, w.wbr)) && Is(display, w.contents);
    }
    bool IsInlineDisplay(const CssValue& v) const {
        const NodeTableVocabulary& w = NodeTableVocabulary::Get();
        if (v.kind == CssValueKind::Identifier)
            return Quorvane::EqualsIgnoreAsciiCase(context_.TextAt(v.a, v.b), "-webkit-inline-box");
        return Is(v, w.inlineKeyword) || Is(v, w.inlineBlock) || Is(v, w.inlineFlex) || Is(v, w.inlineGrid) ||
               Is(v, w.inlineTable);
    }
    bool PseudoIsInline(std::uint32_t node, std::uint8_t pseudo) const;
    bool IsInlineContent(std::uint32_t x) const;
    std::uint32_t FlowNode(std::uint32_t t, bool forward, bool skipBlankText) const;
    bool KeepWhitespace(std::uint32_t t, std::uint32_t parent) const;
    Core::Status AppendRow(std::uint32_t node, std::uint32_t parent, std::uint32_t treeOrder, std::uint8_t elementId,
                           std::uint8_t kind, std::uint8_t rendered, const Css::CascadeEntry* rows, Html::TextRef text,
                           std::uint8_t pseudo, std::uint32_t textRow = kNodeNone);
    Core::Status DefaultTextRows();
    Core::Status Generated(std::uint32_t node, std::uint32_t row, const Css::CascadeEntry& entry, std::uint32_t depth,
                           std::uint8_t pseudo);
    Core::Status CloseTo(std::uint32_t parent);

    CompiledPage& page_;
    const Html::DomStorage& d_;
    DomView& view_;
    Css::StyleContext& context_;
    Css::CascadeOutput& output_;
    CounterScope& counters_;
    std::uint64_t limit_;
    std::vector<std::uint32_t> previous_;
    std::vector<Open> stack_;
    std::uint32_t textLayout_ = kNodeNone, textBox_ = kNodeNone;
    bool haveTextRows_ = false;
};

bool Walk::PseudoIsInline(std::uint32_t node, std::uint8_t pseudo) const {
    const std::uint32_t e = view_.elementOf[node];
    const Css::CascadeEntry* entry = counters_.GeneratedPseudo(e, pseudo);
    if (!entry) return false;
    const NodeTableVocabulary& w = NodeTableVocabulary::Get();
    const CssValue display = ValueOf(entry, w.display);
    if (!IsInlineDisplay(display) || display.kind == CssValueKind::Identifier) return false;
    if (!Is(ValueOf(entry, w.floatProperty), w.none)) return false;
    const CssValue position = ValueOf(entry, w.position);
    if (Is(position, w.absolute) || Is(position, w.fixed)) return false;
    return !Is(display, w.inlineKeyword) || counters_.ContentHasItems(*entry);
}

bool Walk::IsInlineContent(std::uint32_t x) const {
    if (x == kBoundary) return false;
    if (x == kInlineMarker) return true;
    if (d_.views.kind.data[x] == kText) return !IsWhitespaceOnly(d_.NodeText(x));
    const NodeTableVocabulary& w = NodeTableVocabulary::Get();
    if (IsHtml(x, w.br) || IsHtml(x, w.wbr)) return true;
    return IsInlineDisplay(ValueOf(EntryOf(x), w.display));
}

// The previous (or next) node of the flow from t: a text node or a rendered element among
// the siblings, climbing out of inline parents; markers for a generated inline box or a boundary.
std::uint32_t Walk::FlowNode(std::uint32_t t, bool forward, bool skipBlankText) const {
    const NodeTableVocabulary& w = NodeTableVocabulary::Get();
    std::uint32_t x = t;
    for (;;) {
        for (std::uint32_t s = forward ? d_.views.nextSibling.data[x] : previous_[x]; s != kNodeNone;
             s = forward ? d_.views.nextSibling.data[s] : previous_[s]) {
            if (d_.views.kind.data[s] == kText) {
                if (skipBlankText && IsWhitespaceOnly(d_.NodeText(s))) continue;
                return s;
            }
            if (!IsNeverRendered(d_, s) && !IsDisplayNone(s)) return s;
        }
        const std::uint32_t parent = d_.views.parent.data[x];
        if (parent == kNodeNone) return kBoundary;
        if (PseudoIsInline(parent, forward ? 2 : 1)) return kInlineMarker;
        if (!Is(ValueOf(EntryOf(parent), w.display), w.inlineKeyword)) return kBoundary;
        x = parent;
    }
}

bool Walk::KeepWhitespace(std::uint32_t t, std::uint32_t parent) const {
    const NodeTableVocabulary& w = NodeTableVocabulary::Get();
    const Css::CascadeEntry* entry = parent == kNodeNone ? nullptr : EntryOf(parent);
    if (!entry) return true;
    const auto collapse = Css::CascadedValue(output_, *entry, w.whiteSpaceCollapse);
    const CssValue initial = Css::CssProperties::Initial(w.whiteSpaceCollapse);
    if (!collapse.present || collapse.value.kind != initial.kind || collapse.value.a != initial.a ||
        collapse.value.b != initial.b)
        return true;
    const CssValue display = ValueOf(entry, w.display);
    if (Is(display, w.flex) || Is(display, w.inlineFlex) || Is(display, w.grid) || Is(display, w.inlineGrid)) return false;
    const std::uint32_t previous = FlowNode(t, false, false);
    if (previous < kInlineMarker && d_.views.kind.data[previous] == kText && IsWhitespaceOnly(d_.NodeText(previous)))
        return false;
    if (!IsInlineContent(FlowNode(t, false, true))) return false;
    return IsInlineContent(FlowNode(t, true, true));
}

Core::Status Walk::DefaultTextRows() {
    if (haveTextRows_) return Core::Status::Ok();
    const auto layout = output_.DefaultStyleRow(1, context_);
    const auto box = output_.DefaultStyleRow(2, context_);
    if (!layout || !box) return Core::Status::Fail(Core::Error::ArenaFull);
    textLayout_ = *layout;
    textBox_ = *box;
    haveTextRows_ = true;
    return Core::Status::Ok();
}

Core::Status Walk::AppendRow(std::uint32_t node, std::uint32_t parent, std::uint32_t treeOrder, std::uint8_t elementId,
                             std::uint8_t kind, std::uint8_t rendered, const Css::CascadeEntry* rows, Html::TextRef text,
                             std::uint8_t pseudo, std::uint32_t textRow) {
    CompiledNodes& t = page_.nodes;
    t.node.push_back(node);
    t.parent.push_back(parent);
    t.treeOrder.push_back(treeOrder);
    t.elementId.push_back(elementId);
    t.kind.push_back(kind);
    t.rendered.push_back(rendered);
    if (rows) {
        t.layoutRow.push_back(rows->layoutRow);
        t.boxRow.push_back(rows->boxRow);
        t.textRow.push_back(rows->textRow);
    } else if (kind == kText && rendered) {
        t.layoutRow.push_back(textLayout_);
        t.boxRow.push_back(textBox_);
        t.textRow.push_back(textRow);
    } else {
        t.layoutRow.push_back(kNodeNone);
        t.boxRow.push_back(kNodeNone);
        t.textRow.push_back(kNodeNone);
    }
    t.text.push_back(text);
    t.pseudo.push_back(pseudo);
    return Core::Status::Ok();
}

// The box row of a ::before or ::after and, when its content added text, the text row.
Core::Status Walk::Generated(std::uint32_t node, std::uint32_t row, const Css::CascadeEntry& entry, std::uint32_t depth,
                             std::uint8_t pseudo) {
    const std::uint32_t box = static_cast<std::uint32_t>(page_.nodes.Size());
    AppendRow(node, row, d_.views.treeOrder.data[node], 0, 1, 1, &entry, 0, pseudo);
    const std::size_t before = page_.generatedText.size();
    counters_.GeneratedContent(entry, view_.elementOf[node], depth, page_.generatedText);
    // Offsets and lengths of generated text are 32-bit: stop before they would wrap.
    if (page_.generatedText.size() > limit_) return Core::Status::Fail(Core::Error::LengthOverBudget);
    if (page_.generatedText.size() == before) return Core::Status::Ok();
    if (Core::Status s = DefaultTextRows(); !s) return s;
    const Html::TextRef text = Html::MakeTextRef(static_cast<std::uint32_t>(before),
                                                 static_cast<std::uint32_t>(page_.generatedText.size() - before));
    return AppendRow(node, box, d_.views.treeOrder.data[node], 0, kText, 1, nullptr, text, pseudo, entry.textRow);
}

Core::Status Walk::CloseTo(std::uint32_t parent) {
    while (!stack_.empty() && stack_.back().node != parent) {
        const std::uint32_t depth = static_cast<std::uint32_t>(stack_.size());
        const Open open = stack_.back();
        stack_.pop_back();
        if (open.after)
            if (Core::Status s = Generated(open.node, open.row, *open.after, depth, 2); !s) return s;
    }
    return Core::Status::Ok();
}

Core::Status Walk::Run() {
    const std::uint32_t n = d_.nodeCount;
    const NodeTableVocabulary& w = NodeTableVocabulary::Get();
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return d_.views.treeOrder.data[a] < d_.views.treeOrder.data[b]; });
    previous_.assign(n, kNodeNone);
    for (std::uint32_t i = 0; i < n; ++i)
        if (d_.views.nextSibling.data[i] != kNodeNone && d_.views.nextSibling.data[i] < n) previous_[d_.views.nextSibling.data[i]] = i;
    std::vector<std::uint8_t> skipped(n, 0), shown(n, 0);
    std::vector<std::uint32_t> attach(n, kNodeNone);
    for (std::uint32_t node : order) {
        const std::uint32_t parent = d_.views.parent.data[node];
        const bool isText = d_.views.kind.data[node] == kText;
        if (parent != kNodeNone && skipped[parent]) {
            skipped[node] = 1;
            continue;
        }
        if (!isText && IsNeverRendered(d_, node)) {
            skipped[node] = 1;
            continue;
        }
        const std::uint32_t under = parent == kNodeNone ? kNodeNone : attach[parent];
        const bool parentShown = parent == kNodeNone || shown[parent];
        bool show = parentShown;
        if (!isText) {
            show = parentShown && !IsDisplayNone(node);
        } else if (IsWhitespaceOnly(d_.NodeText(node)) && !KeepWhitespace(node, parent)) {
            skipped[node] = 1;
            continue;
        }
        if (Core::Status s = CloseTo(parent); !s) return s;
        shown[node] = show;
        const std::uint32_t row = static_cast<std::uint32_t>(page_.nodes.Size());
        attach[node] = show ? row : under;
        const std::uint32_t treeOrder = d_.views.treeOrder.data[node];
        if (isText) {
            std::uint32_t textRow = kNodeNone;
            if (show) {
                if (Core::Status s = DefaultTextRows(); !s) return s;
                const Css::CascadeEntry* p = parent == kNodeNone ? nullptr : EntryOf(parent);
                textRow = p ? p->textRow : kNodeNone;
            }
            AppendRow(node, under, treeOrder, 0, kText, show, nullptr, d_.views.text.data[node], 0, textRow);
            continue;
        }
        const std::uint32_t e = view_.elementOf[node];
        const Css::CascadeEntry* entry = EntryOf(node);
        AppendRow(node, under, treeOrder, d_.views.elementId.data[node], d_.views.kind.data[node], show,
                  show ? entry : nullptr, 0, 0);
        const Css::CascadeEntry* after = nullptr;
        if (show) {
            if (IsHtml(node, w.input) || IsHtml(node, w.textarea))
                if (const Css::CascadeEntry* placeholder = Css::FindEntry(output_, e, 3))
                    AppendRow(node, row, treeOrder, 0, 1, 1, placeholder, 0, 3);
            const std::uint32_t depth = static_cast<std::uint32_t>(stack_.size());
            counters_.ElementCounters(e, depth);
            if (const Css::CascadeEntry* before = counters_.GeneratedPseudo(e, 1))
                if (Core::Status s = Generated(node, row, *before, depth + 1, 1); !s) return s;
            after = counters_.GeneratedPseudo(e, 2);
        }
        stack_.push_back(Open{node, row, after});
    }
    return CloseTo(kNodeNone);
}

}  // namespace

bool IsNeverRendered(const Html::DomStorage& d, std::uint32_t node) {
    if (node >= d.nodeCount || d.views.kind.data[node] != kNodeTableHtml) return false;
    const NodeTableVocabulary& w = NodeTableVocabulary::Get();
    const std::uint8_t id = d.views.elementId.data[node];
    if (id == w.base || id == w.script || id == w.style || id == w.title) return true;
    if (id == w.link) {
        for (std::uint32_t s = 0; s < d.styleSourceCount; ++s)
            if (d.views.styleSources.data[s].kind == Html::StyleSourceKind::LinkStylesheet &&
                d.views.styleSources.data[s].node == node)
                return true;
        return false;
    }
    if (id == w.meta) {
        if (d.FindAttribute(node, Html::AttributeNames::kCharset, {}).found) return true;
        const Html::AttributeLookup name = d.FindAttribute(node, Html::AttributeNames::kName, {});
        return name.found && Quorvane::EqualsIgnoreAsciiCase(d.AttributeValue(name.index), "viewport");
    }
    return false;
}

Core::Status BuildCompiledNodes(CompiledPage& page, Css::StyleContext& context, Css::CascadeOutput& output,
                                CounterScope& counters, std::uint64_t generatedLimit) {
    if (!page.document || !page.view) return Core::Status::Fail(Core::Error::InvalidStructure);
    Walk walk(page, context, output, counters, std::min<std::uint64_t>(generatedLimit, 0xFFFFFFFFull));
    return walk.Run();
}

}  // namespace Oskeldar::Brevanta::Compile
