// The layout keys of panels and the item keys of flex children and table parts, from
// computed CSS text; every document parses and keys are read back from it.
#include "ElementLinePage.h"

using namespace TranslateTesting;

TEST(LayoutKeys, FlexContainerAlignment) {
    Page p("<div>a</div><p>b</p><nav>c</nav><main>d</main><aside>e</aside>",
           {{"div", "display: flex; justify-content: space-evenly"},
            {"p", "display: flex; justify-content: flex-end; flex-direction: column; flex-wrap: wrap"},
            {"nav", "display: flex; justify-content: right"},
            {"main", "display: flex; align-items: last baseline"},
            {"aside", "display: flex; align-items: safe center"}});
    EXPECT_TRUE(Has(p.Keys("div"), "layout=flex jcontent=space-evenly")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "layout=flex dir=column fwrap=wrap jcontent=flex-end")) << p.Keys("p");
    EXPECT_TRUE(Has(p.Keys("nav"), "layout=flex jcontent=end")) << p.Keys("nav");
    EXPECT_EQ(p.Keys("main").find("aitems"), std::string::npos) << p.Keys("main");
    EXPECT_EQ(p.Reports("align-items", 1), 1);
    EXPECT_TRUE(Has(p.Keys("aside"), "aitems=center")) << p.Keys("aside");
    EXPECT_NE(p.Decl("div").container.jcontent, p.Decl("p").container.jcontent);
    EXPECT_NE(p.Decl("nav").container.jcontent, 0);
}

TEST(LayoutKeys, SelfAlignmentFollowsTheParentsItems) {
    Page p("<section><div>a</div><p>b</p></section><nav><main>c</main></nav>",
           {{"section", "display: flex; align-items: center"},
            {"div", "align-self: auto"},
            {"p", "align-self: normal"},
            {"nav", "display: flex; align-items: normal"},
            {"main", "align-self: normal"}});
    EXPECT_EQ(p.Keys("div").find("aself"), std::string::npos) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "aself=stretch")) << p.Keys("p");
    EXPECT_EQ(p.Keys("main").find("aself"), std::string::npos) << p.Keys("main");
    EXPECT_NE(p.Decl("p").box.aself, p.Decl("div").box.aself);
}

TEST(LayoutKeys, Gaps) {
    Page p("<div>a</div><p>b</p><nav>c</nav><main>d</main>",
           {{"div", "display: flex; gap: 10px"},
            {"p", "display: flex; column-gap: 10px; row-gap: 0"},
            {"nav", "display: flex; gap: 5%"},
            {"main", "display: flex; gap: 1e9px"}},
           [](Page& x) { x.Used("nav", 300); });
    EXPECT_TRUE(Has(p.Keys("div"), "gap=10")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "gapx=10")) << p.Keys("p");
    EXPECT_EQ(p.Keys("p").find("gapy"), std::string::npos);
    EXPECT_TRUE(Has(p.Keys("nav"), "gap=15")) << p.Keys("nav");
    EXPECT_TRUE(Has(p.Keys("main"), "gap=65535")) << p.Keys("main");
    EXPECT_EQ(p.Decl("nav").container.gap_px[0], 15);
    EXPECT_EQ(p.Decl("nav").container.gap_px[1], 15);
    EXPECT_EQ(p.Decl("p").container.gap_px[1], 0);
}

TEST(LayoutKeys, FlexItems) {
    Page p("<section><div>a</div><p>b</p><nav>c</nav><main>d</main><aside>e</aside></section>",
           {{"section", "display: flex"},
            {"div", "flex: 1"},
            {"p", "flex: none"},
            {"nav", "flex-basis: 30%"},
            {"main", "order: 100000"},
            {"aside", "order: 0; flex-basis: content"}});
    EXPECT_TRUE(Has(p.Keys("div"), "grow=1 basis=0")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "shrink=0")) << p.Keys("p");
    EXPECT_EQ(p.Keys("p").find("grow"), std::string::npos);
    EXPECT_EQ(p.Keys("p").find("basis"), std::string::npos);
    EXPECT_TRUE(Has(p.Keys("nav"), "basis=30%")) << p.Keys("nav");
    EXPECT_TRUE(Has(p.Keys("main"), "order=32767")) << p.Keys("main");
    EXPECT_EQ(p.Keys("aside").find("order"), std::string::npos);
    EXPECT_TRUE(Has(p.Keys("aside"), "basis=content")) << p.Keys("aside");
    EXPECT_FLOAT_EQ(p.Decl("div").grow, 1);
    EXPECT_EQ(p.Decl("p").box.shrink, 0);
    EXPECT_EQ(p.Decl("main").box.order, 32767);
    EXPECT_NEAR(Pct(p.Decl("nav"), Ui::UiBoxLen::kBasis), 30, 1e-4);
}

TEST(LayoutKeys, FlowRootsAndButtons) {
    Page p("<section><div>a</div><p>b</p></section><button>go</button><button><div>x</div></button>",
           {{"div", "display: flow-root"}, {"p", "display: flow-root; float: left"}});
    EXPECT_TRUE(Has(p.Keys("div"), "layout=flow flowroot=1")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "layout=flow")) << p.Keys("p");
    EXPECT_EQ(p.Keys("p").find("flowroot"), std::string::npos) << p.Keys("p");
    EXPECT_TRUE(p.Keys("button", 0).ends_with(" layout=flex dir=column jcontent=center")) << p.Keys("button", 0);
    EXPECT_TRUE(p.Keys("button", 1).ends_with(" layout=flow")) << p.Keys("button", 1);
}

TEST(LayoutKeys, MultiColumn) {
    Page p("<div><p>a</p><nav>b</nav></div><section>c</section><article>d</article><aside>e</aside><p>f</p>",
           {{"div", "column-count: 3; column-fill: auto"},
            {"p", "break-inside: avoid"},
            {"nav", "overflow: hidden"},
            {"section", "column-count: 1000"},
            {"article", "column-width: 10em; font-size: 16px"},
            {"aside", "column-width: 20%"},
            {"p", "break-inside: avoid"}});
    EXPECT_TRUE(Has(p.Keys("div"), "colcount=3 gapx=16 colfill=auto")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p", 0), "break=avoid")) << p.Keys("p", 0);
    EXPECT_TRUE(Has(p.Keys("nav"), "break=whole")) << p.Keys("nav");
    EXPECT_EQ(p.Keys("p", 1).find("break"), std::string::npos) << p.Keys("p", 1);
    EXPECT_TRUE(Has(p.Keys("section"), "colcount=511")) << p.Keys("section");
    EXPECT_TRUE(Has(p.Keys("article"), "colw=160")) << p.Keys("article");
    EXPECT_TRUE(p.Approximated("column-width"));
    EXPECT_EQ(p.Keys("aside").find("colw"), std::string::npos) << p.Keys("aside");
    EXPECT_EQ(p.Reports("column-width", 1), 1);
    EXPECT_EQ((p.Decl("section").box.columns >> 21) & 0x1FF, 511u);
    EXPECT_EQ((p.Decl("div").box.columns >> 21) & 0x1FF, 3u);
}

TEST(LayoutKeys, Tables) {
    Page p("<table><tr><td>a</td><td colspan=2>b</td></tr></table>",
           {{"table", "display: table; border-collapse: collapse"},
            {"tbody", "display: table-row-group"},
            {"tr", "display: table-row"},
            {"td", "display: table-cell"},
            {"td", "display: table-cell; vertical-align: middle"}},
           [](Page& x) {
               const std::uint32_t at = x.t->FindTableCell(x.E("table"));
               ASSERT_LT(at, x.t->_tableCells.size());
               x.t->_tableCells[at].spacing[0] = 128;
               x.t->_tableCells[at].spacing[1] = 256;
           });
    EXPECT_TRUE(Has(p.Keys("table"), "layout=table collapse=1 gapx=2 gapy=4")) << p.Keys("table");
    EXPECT_TRUE(Has(p.Keys("td", 1), "aself=center gc=2/4 gr=1/2")) << p.Keys("td", 1);
    EXPECT_TRUE(Has(p.Keys("td", 0), "gc=1/2 gr=1/2")) << p.Keys("td", 0);
    EXPECT_TRUE(Has(p.Keys("tr"), "tpart=row gr=1/2")) << p.Keys("tr");
    EXPECT_EQ(p.Decl("td", 1).box.grid_col[0], 2);
    EXPECT_EQ(p.Decl("td", 1).box.grid_col[1], 4);
}
