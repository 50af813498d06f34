#pragma once
// Builds a real compiled page and its cascade output without the page compiler and the
// cascade: the DOM from HTML text through the HTML parser, one node row per DOM node in
// tree order (all kept unless a test says otherwise), generated rows on request, and each
// element's computed values from declaration text, parsed by the CSS value parser and
// interned into the layout, box and text row stores. It matches no selectors and
// inherits nothing: a test gives every value the element's rows hold.
#ifndef TRANSLATE_HARNESS_CHECK
#include <gtest/gtest.h>
// A harness step that did not work fails the test; the fuzz target defines its own.
#define TRANSLATE_HARNESS_CHECK(ok, what) EXPECT_TRUE(ok) << (what)
#endif

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cascade/CascadeMemory.h"
#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Compile/ParseDocument.h"
#include "Css/CssProperties.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"
#include "Host/Arena.h"

namespace TranslateTesting {

namespace Compile = Oskeldar::Brevanta::Compile;
namespace Css = Oskeldar::Brevanta::Css;
namespace Html = Oskeldar::Brevanta::Html;

class PageHarness {
public:
    explicit PageHarness(std::string_view html) {
        auto parsed = Html::ParseDocument(
            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()),
            Compile::CompileMemory());
        TRANSLATE_HARNESS_CHECK(parsed.has_value(), "HTML did not parse");
        if (!parsed) return;
        page = std::move(*parsed);
        page.memory.styleContext = std::make_unique<Css::StyleContext>(
            Css::StyleContext::Create(Css::StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend()));
        const Html::DomStorage& dom = *page.document;
        // Tree order from the document node down.
        std::vector<std::uint32_t> stack{0};
        std::vector<std::uint32_t> parentRow{Compile::kNoElement};
        while (!stack.empty()) {
            const std::uint32_t node = stack.back();
            const std::uint32_t parent = parentRow.back();
            stack.pop_back();
            parentRow.pop_back();
            const std::uint32_t row = std::uint32_t(page.nodes.Size());
            AddRow(node, parent, dom.views.kind.data[node], dom.views.elementId.data[node], dom.views.text.data[node], 0);
            std::vector<std::uint32_t> kids;
            for (std::uint32_t c = dom.views.firstChild.data[node]; c != Html::kNone; c = dom.views.nextSibling.data[c])
                kids.push_back(c);
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                stack.push_back(*it);
                parentRow.push_back(row);
            }
        }
    }

    // The element of a row after the pre-pass, or kNoElement.
    template <typename T>
    static std::uint32_t ElementOf(const T& translator, std::uint32_t row) {
        for (std::uint32_t e = 0; e < translator.Count(); ++e)
            if (translator._node[e] == row) return e;
        return Compile::kNoElement;
    }

    // ElementOf for every row at once (the first element of each, kNoElement for none), for
    // a test that looks up thousands of rows on one translator after its pre-pass.
    template <typename T>
    static std::vector<std::uint32_t> RowElements(const T& translator, std::uint32_t rows) {
        std::vector<std::uint32_t> out(rows, Compile::kNoElement);
        for (std::uint32_t e = translator.Count(); e-- > 0;)
            if (translator._node[e] < rows) out[translator._node[e]] = e;
        return out;
    }

    std::uint32_t Rows() const { return std::uint32_t(page.nodes.Size()); }

    // The first row whose element has the HTML name id, counting from `from`.
    std::uint32_t Find(std::uint8_t elementId, std::uint32_t from = 0) const {
        for (std::uint32_t r = from; r < Rows(); ++r)
            if (page.nodes.kind[r] == 1 && page.nodes.elementId[r] == elementId && !page.nodes.pseudo[r]) return r;
        TRANSLATE_HARNESS_CHECK(false, "no element " + std::to_string(elementId));
        return 0;
    }
    std::vector<std::uint32_t> All(std::uint8_t elementId) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t r = 0; r < Rows(); ++r)
            if (page.nodes.kind[r] == 1 && page.nodes.elementId[r] == elementId && !page.nodes.pseudo[r]) out.push_back(r);
        return out;
    }

    // Computed values of an element row as declaration text ("width: 10px; color: red").
    void Style(std::uint32_t row, std::string declarations) { styles[row] = std::move(declarations); }

    // A generated box (and its text when given) under the element row.
    std::uint32_t Generate(std::uint32_t owner, std::uint8_t pseudo, std::string text = {}) {
        const std::uint32_t box = std::uint32_t(page.nodes.Size());
        AddRow(page.nodes.node[owner], owner, 1, 0, 0, pseudo);
        if (!text.empty()) {
            const auto ref = Html::MakeTextRef(std::uint32_t(page.generatedText.size()), std::uint32_t(text.size()));
            page.generatedText += text;
            AddRow(page.nodes.node[owner], box, 0, 0, ref, pseudo);
        }
        return box;
    }

    void Keep(std::uint32_t row, bool keep) { page.nodes.rendered[row] = keep ? 1 : 0; }

    // An image row for a harness row: kind 0 an element's image, 1 a background layer.
    struct ImageRow {
        std::uint8_t kind = 0, format = 0;
        std::string url = "https://example.test/a.png";
        std::uint32_t width = 0, height = 0;
        double aspect = 0;
        float density = 1;
        std::int32_t widthAttribute = -1, heightAttribute = -1;
    };
    void AddImage(std::uint32_t row, const ImageRow& i) {
        auto& r = page.images;
        r.row.push_back(row);
        r.kind.push_back(i.kind);
        r.url.push_back(i.url);
        r.loaded.push_back({});
        r.format.push_back(i.format);
        r.width.push_back(i.width);
        r.height.push_back(i.height);
        r.aspect.push_back(i.aspect);
        r.alt.push_back({});
        r.widthAttribute.push_back(i.widthAttribute);
        r.heightAttribute.push_back(i.heightAttribute);
        r.density.push_back(i.density);
        r.sizes.push_back(-1);
        r.svgText.push_back({});
    }

    // Lays the cascade rows; call once after the styles are given.
    Compile::CompiledPage& Build() {
        rowsOfText.clear();  // the rows of a new cascade
        auto& context = *page.memory.styleContext;
        const std::uint32_t elements = page.view ? page.view->ElementCount() : 0;
        page.memory.cascade = std::make_unique<Css::CascadeMemory>();
        page.memory.cascade->Create(Css::CascadeLimits::ForDocument(elements + 1),
                                    Oskeldar::Quorvane::VirtualMemoryBackend());
        Css::CascadeOutput& out = page.memory.cascade->Output();
        std::vector<Css::GeneratedEntry> generated;
        for (std::uint32_t e = 0; e < elements; ++e) out.entries.items[e] = EntryFor(context, Compile::kNoElement);
        for (std::uint32_t r = 0; r < Rows(); ++r) {
            if (page.nodes.kind[r] == 0) continue;
            const std::uint32_t node = page.nodes.node[r];
            const std::uint32_t element = node < page.view->elementOf.size() ? page.view->elementOf[node] : Compile::kNoElement;
            if (element == Compile::kNoElement) continue;
            const Css::CascadeEntry entry = EntryFor(context, r);
            if (page.nodes.pseudo[r]) {
                generated.push_back(Css::GeneratedEntry{element, page.nodes.pseudo[r], entry});
            } else {
                out.entries.items[element] = entry;
            }
        }
        std::sort(generated.begin(), generated.end(), [](const auto& a, const auto& b) {
            return (std::uint64_t(a.element) << 8 | a.kind) < (std::uint64_t(b.element) << 8 | b.kind);
        });
        for (const auto& g : generated) TRANSLATE_HARNESS_CHECK(out._generated.Append(g), "generated entry");
        for (const auto& [row, bits] : masks) {
            const std::uint32_t node = page.nodes.node[row];
            const std::uint32_t element = node < page.view->elementOf.size() ? page.view->elementOf[node] : Compile::kNoElement;
            TRANSLATE_HARNESS_CHECK(element < out.elementWords16.count, "paint mask of a row without an element");
            if (element < out.elementWords16.count) out.elementWords16.items[element] = std::int16_t(bits);
        }
        return page;
    }

    Compile::CompiledPage page;
    std::map<std::uint32_t, std::string> styles;
    // Per element row: the SVG paint properties its own declarations set (mask bit order).
    std::map<std::uint32_t, std::uint16_t> masks;

private:
    void AddRow(std::uint32_t node, std::uint32_t parent, std::uint8_t kind, std::uint8_t elementId, Html::TextRef text,
                std::uint8_t pseudo) {
        auto& n = page.nodes;
        n.node.push_back(node);
        n.parent.push_back(parent);
        n.treeOrder.push_back(std::uint32_t(n.treeOrder.size()) + 1);  // node numbers 1..
        n.elementId.push_back(elementId);
        n.kind.push_back(kind);
        n.rendered.push_back(1);
        n.layoutRow.push_back(0);
        n.boxRow.push_back(0);
        n.textRow.push_back(0);
        n.text.push_back(text);
        n.pseudo.push_back(pseudo);
    }

    Css::CascadeEntry EntryFor(Css::StyleContext& context, std::uint32_t row) {
        std::vector<Css::PropertyEntry> groups[3];
        const auto it = styles.find(row);
        // Equal declaration texts give equal rows: parse each text once, as the style
        // context would not hold a large page's declarations one copy per element.
        if (it != styles.end())
            if (const auto seen = rowsOfText.find(it->second); seen != rowsOfText.end()) return EntryOf(row, seen->second);
        if (it != styles.end()) {
            auto range = Css::ParseInlineStyle(context, it->second);
            TRANSLATE_HARNESS_CHECK(range.has_value(), it->second);
            if (range) {
                for (std::uint32_t d = range->firstDeclaration; d < range->firstDeclaration + range->count; ++d) {
                    const auto& decl = context._declarations.items[d];
                    if (decl.property == 0) continue;  // kept by name
                    const std::uint32_t g = Css::CssProperties::Info(decl.property).group;
                    if (g < 1 || g > 3 || decl.value.kind == Css::CssValueKind::None) continue;
                    auto& list = groups[g - 1];
                    auto same = std::find_if(list.begin(), list.end(),
                                             [&](const Css::PropertyEntry& x) { return x.property == decl.property; });
                    if (same != list.end())
                        same->value = decl.value;
                    else
                        list.push_back(Css::PropertyEntry{decl.property, decl.value});
                }
            }
        }
        std::uint32_t rowOf[3] = {0, 0, 0};
        Css::CascadeOutput& out = page.memory.cascade->Output();
        for (std::uint32_t g = 1; g <= 3; ++g) {
            auto& list = groups[g - 1];
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.property < b.property; });
            auto r = out.Group(g).Intern(list.data(), std::uint32_t(list.size()), context);
            TRANSLATE_HARNESS_CHECK(r.has_value(), "row store full");
            rowOf[g - 1] = r ? *r : 0;
        }
        const std::array<std::uint32_t, 3> rows{rowOf[0], rowOf[1], rowOf[2]};
        if (it != styles.end()) rowsOfText.emplace(it->second, rows);
        return EntryOf(row, rows);
    }

    Css::CascadeEntry EntryOf(std::uint32_t row, const std::array<std::uint32_t, 3>& rowOf) {
        if (row < Rows()) {
            page.nodes.layoutRow[row] = rowOf[0];
            page.nodes.boxRow[row] = rowOf[1];
            page.nodes.textRow[row] = rowOf[2];
        }
        Css::CascadeEntry entry{};
        entry.layoutRow = rowOf[0];
        entry.boxRow = rowOf[1];
        entry.textRow = rowOf[2];
        return entry;
    }

    std::map<std::string, std::array<std::uint32_t, 3>> rowsOfText;
};

}  // namespace TranslateTesting
