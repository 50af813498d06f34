// The element picker's descriptions and report, and the links in view; see ElementPicker.h.
#include "Shell/Links/ElementPicker.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Cascade/CascadeMemory.h"
#include "Cascade/Serialize.h"
#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Loading/Address/Address.h"
#include "Shell/Frame/PageFrame.h"
#include "Shell/Links/PageElementNames.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

constexpr std::string_view kPrefix = "brevanta-browser: ";

std::string Rounded(float v) {
    if (!std::isfinite(v)) return "0";
    return std::to_string(std::llround(static_cast<double>(v)));
}

std::uint32_t NumberOf(std::string_view name) {
    const std::optional<NumberedName> n = ParseNumberedElementName(name);
    return n ? n->number : 0;
}

}  // namespace

std::string DescribeElement(const Compile::CompiledPage& page, std::uint32_t node) {
    if (!page.document || !page.view) return {};
    const Compile::DomView& v = *page.view;
    if (node >= v.elementOf.size() || v.elementOf[node] == Compile::kNoElement) return {};
    const std::uint32_t e = v.elementOf[node];
    const Html::DomStorage& d = *page.document;
    std::string out = ElementLocalName(d, node);
    if (e < v.idAtom.size() && v.idAtom[e] != 0) {
        out += '#';
        out += d.Atom(v.idAtom[e]);
    }
    if (e < v.classes.size())
        for (const std::uint32_t atom : v.classes[e]) {
            out += '.';
            out += d.Atom(atom);
        }
    return out;
}

std::vector<std::string> ComputedStyleLines(const Compile::CompiledPage& page, std::uint32_t node) {
    std::vector<std::string> lines;
    if (!page.view || !page.memory.cascade || !page.memory.styleContext) return lines;
    const Compile::DomView& v = *page.view;
    if (node >= v.elementOf.size() || v.elementOf[node] == Compile::kNoElement) return lines;
    const std::uint32_t e = v.elementOf[node];
    const Css::CascadeOutput& output = page.memory.cascade->Output();
    if (e >= output.entries.count) return lines;
    const Css::CascadeEntry& entry = output.entries.items[e];
    const std::pair<const Css::RowStore*, std::uint32_t> lists[3] = {
        {&output.layout, entry.layoutRow}, {&output.box, entry.boxRow}, {&output.text, entry.textRow}};
    for (const auto& [store, row] : lists) {
        if (row >= store->rows.count) continue;
        const Css::EntrySpan span = store->Row(row);
        for (std::uint32_t i = 0; i < span.count; ++i) {
            const Css::PropertyEntry& p = span.items[i];
            const std::string_view name = Css::CssProperties::Name(p.property);
            if (name.empty()) continue;
            std::string line(name);
            line += ": ";
            line += Css::SerializeCssValue(*page.memory.styleContext, p.property, p.value);
            lines.push_back(std::move(line));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string PickPair(float first, float second) { return Rounded(first) + "\u00d7" + Rounded(second); }

std::string PickLine(std::string_view description, const UiElementBox& box, std::uint32_t number) {
    return std::string(description) + "  " + PickPair(box.width, box.height) + " at " + PickPair(box.x, box.y) +
           "  tree index " + std::to_string(number);
}

std::string PickerLabel(std::string_view description, float width, float height, std::uint32_t number) {
    return std::string(description) + "  " + PickPair(width, height) + "  #" + std::to_string(number);
}

PickReport MakePickReport(const Compile::CompiledPage& page, const PageElementIndex& index,
                          const UiElementBox& picked, std::span<const UiElementBox> document_boxes,
                          std::string_view uidoc_text) {
    UiElementBox box = picked;
    for (const UiElementBox& b : document_boxes)
        if (b.name == picked.name) {
            box = b;
            break;
        }
    const std::optional<std::uint32_t> node = ElementOfName(index, picked.name);
    const std::string description = node ? DescribeElement(page, *node) : std::string();
    PickReport r;
    r.pick_line = PickLine(description, box, NumberOf(box.name));
    if (node) r.computed = ComputedStyleLines(page, *node);
    r.computed_line = "computed:";
    for (const std::string& l : r.computed) r.computed_line += " " + l + ";";
    r.uidoc_line = "UIDOC: " + std::string(FindElementLine(uidoc_text, box.name));
    return r;
}

std::string FormatPickReport(const PickReport& report) {
    std::string out;
    out.append(kPrefix).append("picked ").append(report.pick_line).push_back('\n');
    for (const std::string& l : report.computed) out.append(kPrefix).append("  ").append(l).push_back('\n');
    out.append(kPrefix).append(report.uidoc_line).push_back('\n');
    return out;
}

void AppendPickerLog(std::vector<std::string>& log, const PickReport& report) {
    log.push_back(report.pick_line);
    log.push_back(report.computed_line);
    log.push_back(report.uidoc_line);
    if (log.size() > kPickerLogLines) log.erase(log.begin(), log.end() - kPickerLogLines);
}

std::vector<LinkInView> CollectVisibleLinks(const Compile::CompiledPage& page, const PageElementIndex& index,
                                            std::span<const UiElementBox> boxes, std::string_view page_url,
                                            std::string_view base_url, const ClipRect& visible) {
    struct Candidate {
        std::uint32_t order = 0;
        std::uint8_t part = 0;
        std::string key;
        LinkInView link;
    };
    std::vector<Candidate> candidates;
    const std::string_view page_site = SiteOfUrl(page_url);
    const std::string_view page_document = StripUrlFragment(page_url);
    for (const UiElementBox& b : boxes) {
        const float left = std::max(b.x, visible.x), right = std::min(visible.x + visible.width, b.x + b.width);
        const float top = std::max(b.y, visible.y), bottom = std::min(visible.y + visible.height, b.y + b.height);
        // Written so that a NaN fails the test too.
        if (!(right - left >= 4) || !(bottom - top >= 4)) continue;
        const std::optional<NumberedName> numbered = ParseNumberedElementName(b.name);
        if (!numbered) continue;
        const NameClass c = ClassifyElementName(index, b.name);
        if (c.element == kNoIndex || c.element >= index.nodes.size()) continue;
        const std::optional<std::string> href = AncestorAttribute(page, index.nodes[c.element]);
        if (!href) continue;
        LinkTarget target = ResolveLink(page_url, base_url, *href);
        if (target.kind == LinkKind::Refused) continue;
        if (target.kind == LinkKind::Load && target.url == page_document) continue;
        Candidate k;
        k.order = numbered->number;
        k.part = c.kind == NameKind::Element ? 0 : 1;
        k.key = JoinUrlFragment(target.url, target.fragment);
        k.link.x = (left + right) / 2;
        k.link.y = (top + bottom) / 2;
        k.link.same_document = target.kind == LinkKind::SameDocument;
        k.link.same_site = SiteOfUrl(target.url) == page_site;
        k.link.order = static_cast<std::int32_t>(numbered->number);
        k.link.url = std::move(target.url);
        candidates.push_back(std::move(k));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.order != b.order ? a.order < b.order : a.part < b.part;
    });
    std::vector<LinkInView> out;
    std::unordered_set<std::string> seen;
    for (Candidate& k : candidates)
        if (seen.insert(k.key).second) out.push_back(std::move(k.link));
    return out;
}

std::string_view SiteOfUrl(std::string_view url) noexcept {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme + 3 >= url.size()) return {};
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string_view::npos ? url : url.substr(0, slash);
}

}  // namespace Oskeldar::Brevanta::Browser
