#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Compile/PageCompile.h"
#include "Html/NameTables.h"
#include "PageHarness.h"
#include "PrePass.h"
#include "Translate/Translator.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Core = Oskeldar::Brevanta::Core;
using TranslateTesting::PageHarness;
using namespace Oskeldar::Brevanta::Html::ElementNames;

namespace {

const std::uint8_t kSpan = Lookup(1, "span").value();
const std::uint8_t kEm = Lookup(1, "em").value();

// Builds the element table, then classifies every element in element order as the
// style pass does.
struct Classified : TranslateTesting::PrePass {
    explicit Classified(PageHarness& h) : PrePass(h) {
        for (std::uint32_t e = 0; e < t->Count(); ++e) t->ClassifyBox(e);
    }
};

// {box class, inner layout, float side, flags}
struct Box {
    int boxClass, inner, floatSide, flags;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "{" << b.boxClass << "," << b.inner << "," << b.floatSide << "," << b.flags << "}";
}
Box BoxOf(const Classified& c, std::uint32_t row) {
    const std::uint32_t e = c.E(row);
    return {c.t->_boxClass[e], c.t->_innerLayout[e], c.t->_floatSide[e], c.t->_flags[e] & 0x1};
}

}  // namespace

TEST(BoxClassification, DisplayOfTheFirstSpan) {
    struct Case {
        const char* style;
        Box box;
        int displayReports;
    };
    const Case cases[] = {
        {"display: inline", {2, 0, 0, 0}, 0},
        {"display: inline-block", {3, 0, 0, 0}, 0},
        {"display: inline flow-root", {3, 0, 0, 0}, 0},
        {"display: inline-flex", {3, 1, 0, 0}, 0},
        {"display: inline-grid", {3, 2, 0, 0}, 0},
        {"display: block", {1, 0, 0, 0}, 0},
        {"display: flow-root", {1, 0, 0, 1}, 0},
        {"display: flex", {1, 1, 0, 0}, 0},
        {"display: list-item", {1, 0, 0, 0}, 0},
        {"display: contents", {1, 0, 0, 0}, 1},
        // A table without parts still has a table role, so it is not reported.
        {"display: inline-table", {3, 0, 0, 0}, 0},
        // Without the clamping idiom's two prefixed properties the legacy box is reported.
        {"display: -webkit-box", {1, 0, 0, 1}, 1},
        {"display: inline; position: absolute", {1, 0, 0, 0}, 0},
        {"display: inline-block; position: fixed", {1, 0, 0, 1}, 0},
        {"display: block; float: right", {1, 0, 2, 1}, 0},
        {"display: block; float: inline-end", {1, 0, 2, 1}, 0},
        {"display: flex; float: left", {1, 1, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        PageHarness h("<div><span>a</span></div>");
        h.Style(h.Find(kDiv), "display: block");
        h.Style(h.Find(kSpan), c.style);
        Classified k(h);
        ASSERT_TRUE(k.status) << c.style;
        EXPECT_EQ(BoxOf(k, h.Find(kSpan)), c.box) << c.style;
        EXPECT_EQ(k.Reports("display"), c.displayReports) << c.style;
        EXPECT_EQ(k.t->_boxClass[k.E(h.Find(kSpan) + 1)], 4) << "the span's text";
    }
}

TEST(BoxClassification, InlineTableInsideATableIsNotReported) {
    PageHarness h("<table><tr><td>x</td></tr></table>");
    h.Style(h.Find(kTable), "display: inline-table");
    h.Style(h.Find(Lookup(1, "tbody").value()), "display: table-row-group");
    h.Style(h.Find(kTr), "display: table-row");
    h.Style(h.Find(kTd), "display: table-cell");
    Classified k(h);
    ASSERT_TRUE(k.status);
    ASSERT_NE(k.t->_tableRole[k.E(h.Find(kTable))], 0);
    EXPECT_EQ(k.Reports("display"), 0);
    // A table with a grid lays out as a grid; a cell has its own formatting context.
    EXPECT_EQ(k.t->_innerLayout[k.E(h.Find(kTable))], 2);
    EXPECT_EQ(BoxOf(k, h.Find(kTd)).flags, 1);

    // A replaced element gets no table grid, so there it is outside a table.
    PageHarness img("<p><img></p>");
    img.Style(img.Find(kImg), "display: inline-table");
    Classified i(img);
    EXPECT_EQ(i.t->_tableRole[i.E(img.Find(kImg))], 0);
    EXPECT_EQ(i.Reports("display"), 1);
    EXPECT_EQ(BoxOf(i, img.Find(kImg)), (Box{3, 3, 0, 0}));
}

// A float after text of its line is written ahead of that line (side | 8) when the block
// holding the line is its parent, and kept in the line (4) inside an inline box.
TEST(BoxClassification, FloatAfterTextInTheSameLine) {
    struct Case {
        const char* html;
        Box box;
        int floatReports;
    };
    const Case cases[] = {
        {"<p>text <span>f</span></p>", {1, 0, 9, 1}, 0},
        // Inside an inline box the walk climbs to the paragraph and still sees the text.
        {"<p>text <em><span>f</span></em></p>", {3, 0, 4, 0}, 1},
        {"<p><span>f</span> text</p>", {1, 0, 1, 1}, 0},
        {"<p> <span>f</span></p>", {1, 0, 1, 1}, 0},
        {"<p><em> </em><span>f</span></p>", {1, 0, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        PageHarness h(c.html);
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1 && h.page.nodes.elementId[r] == kP) h.Style(r, "display: block");
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1 && h.page.nodes.elementId[r] == kEm) h.Style(r, "display: inline");
        h.Style(h.Find(kSpan), "display: block; float: left");
        Classified k(h);
        ASSERT_TRUE(k.status) << c.html;
        EXPECT_EQ(BoxOf(k, h.Find(kSpan)), c.box) << c.html;
        EXPECT_EQ(k.Reports("float"), c.floatReports) << c.html;
    }
}

TEST(BoxClassification, ImagesAndForeignRoots) {
    struct Case {
        const char* html;
        const char* style;
        Box box;
    };
    const Case cases[] = {
        {"<p><img alt=\"logo\"></p>", "display: inline", {2, 0, 0, 0}},
        {"<p><img alt=\"logo\"></p>", "display: block", {1, 3, 0, 0}},
        {"<p><img alt=\"\"></p>", "display: inline", {3, 3, 0, 0}},
        {"<p><img></p>", "display: inline", {3, 3, 0, 0}},
        {"<p><img alt=\"logo\"></p>", "display: inline; position: absolute", {1, 3, 0, 0}},
        {"<p><img alt=\"logo\"></p>", "display: inline-block", {3, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        PageHarness h(c.html);
        h.Style(h.Find(kP), "display: block");
        h.Style(h.Find(kImg), c.style);
        Classified k(h);
        ASSERT_TRUE(k.status);
        EXPECT_EQ(BoxOf(k, h.Find(kImg)), c.box) << c.html << " " << c.style;
    }
    {
        // An image in a flex container is a flex item and shows no alternative text.
        PageHarness h("<div><img alt=\"logo\"></div>");
        h.Style(h.Find(kDiv), "display: flex");
        h.Style(h.Find(kImg), "display: inline");
        Classified k(h);
        EXPECT_EQ(BoxOf(k, h.Find(kImg)), (Box{1, 3, 0, 0}));
    }
    PageHarness h("<p><svg><rect></rect></svg></p>");
    h.Style(h.Find(kP), "display: block");
    std::uint32_t svg = 0, rect = 0;
    for (std::uint32_t r = 0; r < h.Rows(); ++r) {
        if (h.page.nodes.kind[r] == 2 && h.page.nodes.elementId[r] == kSvgSvg) svg = r;
        else if (h.page.nodes.kind[r] == 2 && svg != 0) rect = r;
    }
    ASSERT_NE(svg, 0u);
    ASSERT_NE(rect, 0u);
    h.Style(svg, "display: inline");
    h.Style(rect, "display: inline");
    Classified k(h);
    EXPECT_EQ(BoxOf(k, svg), (Box{3, 4, 0, 0}));
    // Inside the island the parent is not HTML: plain inline.
    EXPECT_EQ(BoxOf(k, rect), (Box{2, 0, 0, 0}));
}

TEST(BoxClassification, LineBreaksAndReplacedNames) {
    PageHarness h("<p>a<br>b<wbr>c<video></video><canvas></canvas><span></span></p>");
    Classified k(h);
    ASSERT_TRUE(k.status);
    EXPECT_EQ(k.t->_boxClass[k.E(h.Find(kBr))], 5);
    EXPECT_EQ(k.t->_boxClass[k.E(h.Find(Oskeldar::Brevanta::Html::ElementNames::Lookup(1, "wbr").value()))], 5);
    EXPECT_TRUE(k.t->IsReplaced(k.E(h.Find(Lookup(1, "video").value()))));
    EXPECT_TRUE(k.t->IsReplaced(k.E(h.Find(Lookup(1, "canvas").value()))));
    EXPECT_FALSE(k.t->IsReplaced(k.E(h.Find(kSpan))));
    EXPECT_FALSE(k.t->IsReplaced(k.E(h.Find(kP))));
}

namespace {

// A page compiled from HTML text with its style attributes through the real cascade.
struct CompiledClassified {
    explicit CompiledClassified(const std::string& html) : block(1 << 20) {
        namespace Compile = Oskeldar::Brevanta::Compile;
        Compile::PageSource source;
        source.url = "https://example.test/page.html";
        auto compiled = Compile::ParseAndCompile(
            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()), source,
            Compile::CompileMemory());
        EXPECT_TRUE(compiled.has_value()) << html;
        if (!compiled) return;
        page = std::move(*compiled);
        QU::Viewport vp;
        vp.width = 800;
        vp.height = 600;
        vp.font_size = 16;
        t = std::make_unique<QU::Translator>(page, vp, QU::DefaultOptions(), std::span<const QU::FontFaceEntry>{}, out,
                                             block.data(), block.size(), nullptr);
        EXPECT_TRUE(t->BuildElements());
        for (std::uint32_t e = 0; e < t->Count(); ++e) t->ClassifyBox(e);
    }
    // The first element with the HTML name id.
    std::uint32_t First(std::uint8_t nameId) const {
        for (std::uint32_t e = 0; e < t->Count(); ++e)
            if (t->IsHtml(e, nameId)) return e;
        ADD_FAILURE() << "no element " << int(nameId);
        return 0;
    }
    int Reports(const char* property) const {
        int n = 0;
        for (const auto& u : out.untranslated) n += u.property == QU::PropertyId(property);
        return n;
    }
    Oskeldar::Brevanta::Compile::CompiledPage page;
    std::vector<std::byte> block;
    QU::TranslationOutput out;
    std::unique_ptr<QU::Translator> t;
};

}  // namespace

TEST(BoxClassification, LineClampIdiomFromCssText) {
    struct Case {
        const char* style;
        int lines;  // -1: no request and `display` reported
    };
    const Case cases[] = {
        {"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 3", 3},
        {"display: -webkit-box; -webkit-box-orient: VERTICAL; -webkit-line-clamp: 1", 1},
        {"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: calc(0)", 1},
        // The sheet parser drops a count below 1 written as a number, so no idiom is left.
        {"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 0", -1},
        {"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: -4", -1},
        {"display: -webkit-box; -webkit-box-orient: block-axis; -webkit-line-clamp: 2147483647", 2147483647},
        // CSS integers saturate, so a larger count reads as the largest.
        {"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 99999999999", 2147483647},
        {"display: -webkit-inline-box; -webkit-box-orient: vertical; -webkit-line-clamp: 2", 2},
        {"display: -webkit-box; -webkit-box-orient: horizontal; -webkit-line-clamp: 3", -1},
        {"display: -webkit-box; -webkit-box-orient: inline-axis; -webkit-line-clamp: 3", -1},
        {"display: -webkit-box; -webkit-line-clamp: 3", -1},
        {"display: -webkit-box; -webkit-box-orient: vertical", -1},
        {"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: none", -1},
    };
    for (const Case& c : cases) {
        CompiledClassified k(std::string("<p style=\"") + c.style + "\">a b c</p>");
        ASSERT_TRUE(k.t) << c.style;
        const std::uint32_t p = k.First(kP);
        if (c.lines < 0) {
            EXPECT_TRUE(k.t->_lineClamps.empty()) << c.style;
            EXPECT_EQ(k.Reports("display"), 1) << c.style;
            continue;
        }
        ASSERT_EQ(k.t->_lineClamps.size(), 1u) << c.style;
        EXPECT_EQ(k.t->_lineClamps[0].element, p) << c.style;
        EXPECT_EQ(k.t->_lineClamps[0].kind, 6u);
        EXPECT_EQ(k.t->_lineClamps[0].lines, std::uint32_t(c.lines)) << c.style;
        EXPECT_EQ(k.Reports("display"), 0) << c.style;
        const bool inlineBox = std::string(c.style).find("inline-box") != std::string::npos;
        EXPECT_EQ(k.t->_boxClass[p], inlineBox ? 3 : 1) << c.style;
        if (!inlineBox) {
            EXPECT_EQ(k.t->_flags[p] & 0x1, 1) << c.style;
        }
    }
    // The declarations stay on their element: a child of a clamped box is no legacy box.
    CompiledClassified nested(
        "<div style=\"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 2\">"
        "<p style=\"display: -webkit-box\">x</p></div>");
    ASSERT_TRUE(nested.t);
    ASSERT_EQ(nested.t->_lineClamps.size(), 1u);
    EXPECT_EQ(nested.t->_lineClamps[0].element, nested.First(kDiv));
    EXPECT_EQ(nested.Reports("display"), 1);
}
