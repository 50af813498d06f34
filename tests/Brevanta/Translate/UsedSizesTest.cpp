// Used content widths and heights computed before the lines are written, read back from
// the translator after the analysis, with each page's document parsing.
#include <thread>

#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

double UsedW(const Page& p, const char* tag, std::size_t n = 0) { return p.t->_usedWidth[p.E(tag, n)]; }
double UsedH(const Page& p, const char* tag, std::size_t n = 0) { return p.t->_usedHeight[p.E(tag, n)]; }

}  // namespace

TEST(UsedSizes, RootAndContainingWidths) {
    {
        Page p("<div><p>a</p></div>", {{"div", "padding: 0 10px; border-left: 2px solid red"}, {"p", "margin: 0 5px"}});
        EXPECT_DOUBLE_EQ(UsedW(p, "html"), 1280);
        EXPECT_DOUBLE_EQ(UsedW(p, "div"), 1280 - 20 - 2);  // paddings and border
        EXPECT_DOUBLE_EQ(UsedW(p, "p"), UsedW(p, "div") - 10);
    }
    {
        Page p("<p>a</p>", {{"html", "width: 33%"}});
        EXPECT_DOUBLE_EQ(UsedW(p, "html"), 27033.0 / 64);  // 422.4 snapped down to 1/64
    }
    {
        Page p("<p>a</p>", {{"html", "width: 50%"}});
        EXPECT_DOUBLE_EQ(UsedW(p, "html"), 640);
    }
    {  // a float's width waits for layout, and so do the blocks stretched inside it
        Page p("<div><p><b>a</b></p></div>", {{"div", "float: left"}});
        EXPECT_TRUE(std::isnan(UsedW(p, "div")));
        EXPECT_TRUE(std::isnan(UsedW(p, "p")));
        EXPECT_TRUE(std::isnan(UsedW(p, "b")));
    }
}

TEST(UsedSizes, MinimumsAndMaximums) {
    {
        Page p("<div>a</div>", {{"div", "width: 50px; min-width: 200px; max-width: 100px"}});
        EXPECT_DOUBLE_EQ(UsedW(p, "div"), 200);
    }
    {  // border-box limits lose the extras
        Page p("<div>a</div>", {{"div", "width: 500px; max-width: 100px; padding: 0 10px; box-sizing: border-box"}});
        EXPECT_DOUBLE_EQ(UsedW(p, "div"), 80);
    }
    {  // a percentage minimum needs a known base; the maximum still applies
        Page p("<div><p>a</p></div>", {{"p", "height: 300px; min-height: 50%; max-height: 100px"}});
        EXPECT_TRUE(std::isnan(UsedH(p, "div")));
        EXPECT_DOUBLE_EQ(UsedH(p, "p"), 100);
    }
    {
        Page p("<div><p>a</p></div>", {{"div", "height: 400px"}, {"p", "height: 100px; min-height: 50%"}});
        EXPECT_DOUBLE_EQ(UsedH(p, "p"), 200);
    }
}

TEST(UsedSizes, RewrittenPercentWidths) {
    {  // a percentage less the box's own paddings becomes that percentage of the border box
        Page p("<div><p>a</p></div>",
               {{"div", "float: left"},
                {"p", "width: calc(100% - 20px); padding: 5px 10px; height: 50px"}});
        const std::uint32_t e = p.E("p");
        EXPECT_EQ(p.t->_width[e].kind, 2);
        EXPECT_DOUBLE_EQ(p.t->_width[e].fraction, 1.0);
        EXPECT_DOUBLE_EQ(p.t->_width[e].px, 0);
        EXPECT_EQ(p.t->_borderBox[e], 1);
        EXPECT_DOUBLE_EQ(p.t->_height[e].px, 60);
        EXPECT_DOUBLE_EQ(UsedH(p, "p"), 50);
        EXPECT_TRUE(Has(p.Keys("p"), "w=100%")) << p.Keys("p");
    }
    {  // not when a maximum is set
        Page p("<div><p>a</p></div>",
               {{"div", "float: left"}, {"p", "width: calc(50% - 20px); padding: 0 10px; max-height: 90px"}});
        EXPECT_DOUBLE_EQ(p.t->_width[p.E("p")].px, -20);
        EXPECT_DOUBLE_EQ(p.t->_width[p.E("p")].fraction, 0.5);
        EXPECT_EQ(p.t->_borderBox[p.E("p")], 0);
    }
    {  // the full width less the side margins is what an auto width gives
        Page p("<div><p>a</p><nav>b</nav></div>",
               {{"div", "float: left"},
                {"p", "width: calc(100% - 20px); margin: 0 10px"},
                {"nav", "width: calc(100% - 20px); margin: 0 5px"}});
        EXPECT_EQ(p.t->_width[p.E("p")].kind, 1);
        EXPECT_EQ(p.t->_width[p.E("nav")].kind, 2);
    }
    {  // with its own paddings making up the difference, too
        Page p("<div><p>a</p></div>", {{"div", "float: left"}, {"p", "width: calc(100% - 20px); padding: 0 10px; max-height: 90px"}});
        EXPECT_EQ(p.t->_width[p.E("p")].kind, 1);
    }
}

TEST(UsedSizes, InsetsAndStretchedHeights) {
    {
        Page p("<div><p>a</p><nav>b</nav></div>",
               {{"div", "position: relative; width: 300px; height: 200px"},
                {"p", "position: absolute; left: 10px; right: 10px; top: 0; bottom: 20px; padding: 0 5px; margin-top: 5px"},
                {"nav", "position: absolute; left: 10px"}});
        EXPECT_DOUBLE_EQ(UsedW(p, "p"), 270);
        EXPECT_DOUBLE_EQ(UsedH(p, "p"), 175);
        EXPECT_TRUE(std::isnan(UsedW(p, "nav")));
        EXPECT_TRUE(std::isnan(UsedH(p, "nav")));
    }
    const struct {
        const char* wrap;
        bool stretched;
    } cases[] = {{"nowrap", true}, {"wrap", false}, {"wrap-reverse", false}};
    for (const auto& c : cases) {
        Page p("<div><p>a</p><nav>b</nav></div>",
               {{"div", std::string("display: flex; height: 100px; flex-wrap: ") + c.wrap},
                {"p", "margin-top: 10px"},
                {"nav", "align-self: center"}});
        const std::uint32_t e = p.E("p");
        if (c.stretched) {
            EXPECT_DOUBLE_EQ(UsedH(p, "p"), 90) << c.wrap;
            EXPECT_TRUE(p.t->_flags[e] & 0x80) << c.wrap;
        } else {
            EXPECT_TRUE(std::isnan(UsedH(p, "p"))) << c.wrap;
            EXPECT_FALSE(p.t->_flags[e] & 0x80) << c.wrap;
        }
        EXPECT_TRUE(std::isnan(UsedH(p, "nav"))) << c.wrap;
    }
}

TEST(UsedSizes, AspectRatios) {
    {
        Page p("<div></div><section><p>a</p></section>",
               {{"div", "width: 300px; aspect-ratio: 2"}, {"section", "width: 300px; aspect-ratio: 2"}});
        const std::uint32_t d = p.E("div"), s = p.E("section");
        EXPECT_EQ(p.t->_height[d].kind, 2);
        EXPECT_DOUBLE_EQ(p.t->_height[d].px, 150);
        EXPECT_DOUBLE_EQ(UsedH(p, "div"), 150);
        EXPECT_EQ(p.t->_aspectFlags[d][1], 0);
        // content may grow the box: a minimum, the height stays auto
        EXPECT_EQ(p.t->_height[s].kind, 1);
        EXPECT_EQ(p.t->_minMax[s].v[2].kind, 2);
        EXPECT_DOUBLE_EQ(p.t->_minMax[s].v[2].px, 150);
        EXPECT_TRUE(p.Approximated("min-height"));
        EXPECT_TRUE(p.Approximated("height"));
    }
    {  // a ratio not exactly representable floors to 1/64
        Page p("<div></div>", {{"div", "width: 100px; aspect-ratio: 3"}});
        EXPECT_DOUBLE_EQ(p.t->_height[p.E("div")].px, 2133.0 / 64);
    }
    {  // a known height gives the width
        Page p("<div><span></span></div>", {{"div", "float: left"}, {"span", "height: 50px; aspect-ratio: 2; float: left"}});
        const std::uint32_t e = p.E("span");
        EXPECT_EQ(p.t->_width[e].kind, 2);
        EXPECT_DOUBLE_EQ(p.t->_width[e].px, 100);
        EXPECT_DOUBLE_EQ(UsedW(p, "span"), 100);
    }
    {  // a border-box height with a content-box ratio: the ratio applies to the content
        Page p("<div><span></span></div>",
               {{"div", "float: left"},
                {"span", "height: 60px; padding: 5px; box-sizing: border-box; aspect-ratio: auto 2; float: left"}});
        EXPECT_DOUBLE_EQ(p.t->_width[p.E("span")].px, 100 + 10);
    }
    {  // neither known: the ratio is left to the engine
        Page p("<div><span></span></div>", {{"div", "float: left"}, {"span", "aspect-ratio: auto 2; float: left"}});
        EXPECT_EQ(p.t->_aspectFlags[p.E("span")][1], 2);
    }
}

TEST(UsedSizes, ThreadsResolveAlike) {
    // Pages built and translated by four threads at once hold the sizes one thread gets.
    const auto run = [] {
        Page p("<div><p>a</p></div>",
               {{"div", "position: relative; width: 300px; height: 200px"},
                {"p", "position: absolute; left: 10px; right: 10px; top: 0; bottom: 20px; aspect-ratio: 2"}});
        return std::pair{UsedW(p, "p"), UsedH(p, "p")};
    };
    const auto alone = run();
    EXPECT_DOUBLE_EQ(alone.first, 280);
    std::vector<std::pair<double, double>> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = run(); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) {
        EXPECT_DOUBLE_EQ(g.first, alone.first);
        EXPECT_DOUBLE_EQ(g.second, alone.second);
    }
}
