// The keys of inline boxes and atomic inlines inside lines of text; every document parses
// and keys are read back from the parsed declarations.
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

// Inline display for the spans, buttons and bold elements of a page, in order.
std::vector<std::pair<const char*, std::string>> Inline(std::vector<std::pair<const char*, std::string>> styles) {
    for (auto& [tag, style] : styles)
        if (std::string_view(tag) != "p" && std::string_view(tag) != "div") style = "display: inline; " + style;
    return styles;
}

}  // namespace

TEST(InlinePlacement, EdgesAndMargins) {
    Page p("<p>a <span>b</span> c <b>d</b> e <i>f</i></p>",
           Inline({{"span", "padding: 2px 4px; border: 1px solid black"},
                   {"b", "padding-left: 1px; margin-left: 10%"},
                   {"i", "padding-left: 1px; margin: 0"}}),
           [](Page& x) { x.Used("p", 400); });
    EXPECT_TRUE(p.Keys("span").starts_with(" inline=box iedge=5,5 bedge=3,3")) << p.Keys("span");
    // Its borders are drawn on its fragments, so they are written, not reported.
    EXPECT_NE(p.Keys("span").find(" bw=1 bc=0,0,0,1"), std::string::npos) << p.Keys("span");
    EXPECT_EQ(p.Reports("border-left-style", 11), 0);
    EXPECT_TRUE(p.Keys("b").starts_with(" inline=box imargin=40,0 iedge=1,0")) << p.Keys("b");
    EXPECT_EQ(p.Keys("i").find("imargin"), std::string::npos) << p.Keys("i");
    const auto& span = p.Decl("span");
    EXPECT_TRUE(span.is_inline);
    EXPECT_FLOAT_EQ(span.iedge[0], 5);
    EXPECT_FLOAT_EQ(span.iedge[1], 5);
    EXPECT_FLOAT_EQ(span.bedge[0], 3);
    for (int side = 0; side < 4; ++side) EXPECT_EQ(span.box.border_w[side], 64) << side;
    EXPECT_FLOAT_EQ(p.Decl("b").imargin[0], 40);
}

// A right-to-left box's edges go to the line start first: its right side, then its left.
TEST(InlinePlacement, RightToLeftEdgesStartOnTheRight) {
    Page p("<p>a <span>b</span> c</p>",
           Inline({{"span", "direction: rtl; padding: 0 6px; border: 2px solid black; border-right-width: 12px; margin: 0 1px 0 3px"}}),
           [](Page& x) { x.Used("p", 400); });
    EXPECT_TRUE(p.Keys("span").starts_with(" inline=box imargin=1,3 iedge=18,8")) << p.Keys("span");
    EXPECT_FLOAT_EQ(p.Decl("span").iedge[0], 18);
    EXPECT_FLOAT_EQ(p.Decl("span").box.border_w[2], 12 * 64);
}

TEST(InlinePlacement, VerticalAlignment) {
    Page p("<p>a <span>b</span> <b>c</b> <i>d</i> <em>e</em></p>",
           Inline({{"span", "padding-left: 1px; vertical-align: middle"},
                   {"b", "padding-left: 1px; vertical-align: -2px"},
                   {"i", "padding-left: 1px; vertical-align: 50%; line-height: 20px"},
                   {"em", "padding-left: 1px; vertical-align: baseline"}}));
    EXPECT_TRUE(Has(p.Keys("span"), "ivalign=middle")) << p.Keys("span");
    EXPECT_TRUE(Has(p.Keys("b"), "ivalign=-2px")) << p.Keys("b");
    EXPECT_TRUE(Has(p.Keys("i"), "ivalign=10px")) << p.Keys("i");
    EXPECT_EQ(p.Keys("em").find("ivalign"), std::string::npos) << p.Keys("em");
    EXPECT_FLOAT_EQ(p.Decl("b").ivalign_len, -2);
    EXPECT_FLOAT_EQ(p.Decl("i").ivalign_len, 10);
    EXPECT_NE(p.Decl("span").ivalign, p.Decl("em").ivalign);
}

TEST(InlinePlacement, TextPropertiesThatDifferFromTheParent) {
    Page p("<p>a <span>b</span></p><div>c <b>d</b></div><section>e <i>f</i></section><nav>g <em>h</em></nav>",
           Inline({{"p", "text-transform: uppercase"},
                   {"span", "padding-left: 1px; text-transform: uppercase"},
                   {"div", ""},
                   {"b", "padding-left: 1px; text-transform: uppercase"},
                   {"i", "padding-left: 1px; white-space: nowrap"},
                   {"nav", "white-space: nowrap"},
                   {"em", "padding-left: 1px; white-space: pre-wrap"}}));
    EXPECT_EQ(p.Keys("span").find("itcase"), std::string::npos) << p.Keys("span");
    EXPECT_TRUE(Has(p.Keys("b"), "itcase=uppercase")) << p.Keys("b");
    EXPECT_TRUE(Has(p.Keys("i"), "iws=nowrap")) << p.Keys("i");
    EXPECT_TRUE(Has(p.Keys("em"), "iws=normal")) << p.Keys("em");
    EXPECT_NE(p.Decl("b").itcase, 0);
    EXPECT_NE(p.Decl("i").iws, p.Decl("em").iws);
}

TEST(InlinePlacement, RelativeOffsets) {
    Page p("<p>a <span>b</span> <b>c</b></p>",
           Inline({{"span", "position: relative; right: 5px"}, {"b", "position: relative; top: 10%"}}));
    EXPECT_TRUE(Has(p.Keys("span"), "position=relative ioffset=-5,0")) << p.Keys("span");
    EXPECT_FLOAT_EQ(p.Decl("span").ioffset[0], -5);
    EXPECT_EQ(p.Keys("b").find("ioffset"), std::string::npos) << p.Keys("b");
    EXPECT_GE(p.Reports("position", 5), 1);
}

TEST(InlinePlacement, AtomicInlines) {
    Page p("<p>a <span>b</span> <button>c</button> <b>d</b></p>",
           {{"span", "display: inline-block; overflow: hidden"},
            {"button", "display: inline-block; overflow: hidden"},
            {"b", "display: inline-block; margin: 3px 4px 5px 6px; vertical-align: top"}});
    EXPECT_TRUE(Has(p.Keys("span"), "ibaseline=bottom")) << p.Keys("span");
    EXPECT_EQ(p.Keys("button").find("ibaseline"), std::string::npos) << p.Keys("button");
    EXPECT_TRUE(p.Keys("b").starts_with(" inline=atomic imargin=6,4 bmargin=3,5 ivalign=top preset=top-left"))
        << p.Keys("b");
    EXPECT_FLOAT_EQ(p.Decl("span").ibaseline, -2);  // bottom
    EXPECT_FLOAT_EQ(p.Decl("b").bedge[0], 3);
    EXPECT_FLOAT_EQ(p.Decl("b").imargin[0], 6);
    EXPECT_FLOAT_EQ(p.Decl("b").imargin[1], 4);
}
