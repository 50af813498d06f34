// Size keywords and shrink-to-fit widths computed from the element table, read back from
// the translator after the analysis, with each page's document parsing.
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

const QU::Length& W(const Page& p, const char* tag) { return p.t->_width[p.E(tag)]; }

}  // namespace

TEST(IntrinsicWidths, FitContentBetweenTheContentWidths) {
    // Content of min-content 120 px (the fixed child; the image may shrink to nothing)
    // and max-content the image's natural width.
    const struct {
        std::uint32_t natural;
        double width;
    } cases[] = {{800, 500 - 10}, {300, 300}};
    for (const auto& c : cases) {
        Page p("<div><section><p>a</p><img></section></div>",
               {{"div", "width: 500px"},
                {"section", "width: fit-content; padding: 0 5px"},
                {"p", "width: 120px"},
                {"img", "max-width: 100%"}},
               [&](Page& x) {
                   NaturalImage(x, c.natural, 100);
                   const std::uint32_t s = x.E("section");
                   EXPECT_NE(x.t->_sizeKeywords[s][0], 0);  // not measurable before the natural size
                   const auto cw = x.t->ContentWidths(s, 0);
                   EXPECT_DOUBLE_EQ(cw.minContent, 130);
                   EXPECT_DOUBLE_EQ(cw.maxContent, c.natural + 10.0);
                   x.t->ApplySizeKeyword(s);
               });
        EXPECT_EQ(W(p, "section").kind, 2) << c.natural;
        EXPECT_DOUBLE_EQ(W(p, "section").px, c.width) << c.natural;
        EXPECT_EQ(p.t->_sizeKeywords[p.E("section")][0], 0) << c.natural;
        EXPECT_TRUE(p.Approximated("width")) << c.natural;
    }
}

TEST(IntrinsicWidths, KeywordsKeptWhenContentCannotBeMeasured) {
    {  // a percentage margin of a child
        Page p("<section><p>a</p></section>", {{"section", "width: min-content"}, {"p", "width: 50px; margin-left: 10%"}});
        EXPECT_NE(p.t->_sizeKeywords[p.E("section")][0], 0);
        EXPECT_EQ(W(p, "section").kind, 1);
    }
    {  // visible text
        Page p("<section>words</section>", {{"section", "width: max-content"}});
        EXPECT_NE(p.t->_sizeKeywords[p.E("section")][0], 0);
    }
    {  // measured: the widest child
        Page p("<section><p>a</p><nav>b</nav></section>",
               {{"section", "width: max-content"}, {"p", "width: 50px; margin-left: 7px"}, {"nav", "width: 80px"}});
        EXPECT_DOUBLE_EQ(W(p, "section").px, 80);
    }
}

TEST(IntrinsicWidths, ShrinkToFitAroundCompressibleImages) {
    {
        Page p("<div><section><img></section></div>",
               {{"div", "position: relative; width: 600px"},
                {"section", "position: absolute; left: 0"},
                {"img", "max-width: 100%"}},
               [](Page& x) {
                   NaturalImage(x, 400, 200);
                   const std::uint32_t s = x.E("section");
                   x.t->_width[s] = QU::Length{1, 0, 0};
                   x.t->ApplyShrinkToFit(s);
               });
        EXPECT_EQ(W(p, "section").kind, 2);
        EXPECT_DOUBLE_EQ(W(p, "section").px, 400);  // min(max(600, 0), 400)
        const auto cw = p.t->ChildContentWidths(p.E("section"), 0);
        EXPECT_TRUE(cw.ok && cw.compressible);
        EXPECT_DOUBLE_EQ(cw.minContent, 0);
        EXPECT_DOUBLE_EQ(cw.maxContent, 400);
    }
    {  // nothing compressible: the engine sizes the box
        Page p("<div><section><p>a</p></section></div>",
               {{"div", "position: relative; width: 600px"},
                {"section", "position: absolute; left: 0"},
                {"p", "width: 100px"}});
        EXPECT_EQ(W(p, "section").kind, 1);
    }
}

TEST(IntrinsicWidths, SoleFlexItemOfUnknownWidth) {
    Page p("<div><main><section><img><nav>b</nav></section></main></div>",
           {{"div", "float: left"},
            {"main", "display: flex"},
            {"section", "display: flex"},
            {"img", "width: 50%"},
            {"nav", "width: 70px"}},
           [](Page& x) {
               NaturalImage(x, 100, 50);
               const std::uint32_t s = x.E("section");
               x.t->_width[s] = QU::Length{1, 0, 0};
               x.t->_minMax[s] = {};
               EXPECT_TRUE(x.t->IsSoleShrinkingFlexItem(s));
               EXPECT_FALSE(x.t->IsSoleShrinkingFlexItem(x.E("nav")));  // beside the image
               x.t->ApplyShrinkToFit(s);
           });
    const std::uint32_t s = p.E("section");
    EXPECT_DOUBLE_EQ(W(p, "section").fraction, 1.0);
    EXPECT_EQ(p.t->_minMax[s].v[1].kind, 2);
    EXPECT_DOUBLE_EQ(p.t->_minMax[s].v[1].px, 170);
    EXPECT_DOUBLE_EQ(p.t->_minMax[s].v[0].px, 70);
    EXPECT_TRUE(Has(p.Keys("section"), "w=100%")) << p.Keys("section");
    EXPECT_TRUE(Has(p.Keys("section"), "maxw=170")) << p.Keys("section");
}

TEST(IntrinsicWidths, FlexRowsGapsAndDepth) {
    for (bool wrap : {false, true}) {
        Page p("<section><p>a</p><nav>b</nav><main>c</main></section>",
               {{"section", std::string("display: flex; column-gap: 10px; flex-wrap: ") + (wrap ? "wrap" : "nowrap")},
                {"p", "width: 100px"},
                {"nav", "width: 100px"},
                {"main", "width: 100px"}});
        const auto c = p.t->ChildContentWidths(p.E("section"), 0);
        ASSERT_TRUE(c.ok);
        EXPECT_DOUBLE_EQ(c.maxContent, 320);
        EXPECT_DOUBLE_EQ(c.minContent, wrap ? 100 : 320);
    }
    // Six levels below the outer div: measured from depth 58 the leaf sits at 64, from 59
    // at 65, past the limit.
    Page p("<div><div><div><div><div><p></p></div></div></div></div></div>", {{"p", "width: 10px"}});
    const auto near = p.t->ContentWidths(p.E("div", 0), 59);
    EXPECT_TRUE(near.ok);
    EXPECT_DOUBLE_EQ(near.maxContent, 10);
    EXPECT_FALSE(p.t->ContentWidths(p.E("div", 0), 60).ok);
}
