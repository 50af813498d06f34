// The geometry keys of element lines, from computed CSS text: each document parses, and
// the keys read back from the parsed declaration hold the expected values.
#include <thread>

#include "ElementLinePage.h"

using namespace TranslateTesting;

TEST(GeometryKeys, PositionAndInsets) {
    {
        Page p("<div>a</div><p>b</p>", {{"div", "position: relative; top: 10px"}, {"p", "position: relative; left: auto"}});
        EXPECT_TRUE(p.Keys("div").starts_with(" position=relative top=10 w=")) << p.Keys("div");
        EXPECT_TRUE(p.Keys("p").starts_with(" position=relative w=")) << p.Keys("p");
        const auto& d = p.Decl("div");
        EXPECT_EQ((d.box.box_flags >> 8) & 7u, 1u);
        EXPECT_DOUBLE_EQ(Px(d, Ui::UiBoxLen::kInsetT), 10);
        EXPECT_EQ(p.Decl("p").box.len[Ui::UiBoxLen::kInsetL], Ui::UiBoxLen::kAuto);
    }
    {  // a static holder of a decoration layer is made relative with its computed insets
        Page p("<div>a</div><p>b</p>", {{"div", "top: 7px"}, {"p", "top: 7px"}},
               [](Page& x) { x.t->_promoted[x.E("div")] = 1; });
        EXPECT_TRUE(p.Keys("div").starts_with(" position=relative top=7 w=")) << p.Keys("div");
        EXPECT_FALSE(Has(p.Keys("p"), "position=relative")) << p.Keys("p");
    }
    {  // absolute percentages stay percentages; a mix resolves against the holder
        Page p("<section><div>a</div><p>b</p></section>",
               {{"section", "position: relative; padding-left: 20px; padding-right: 20px"},
                {"div", "position: absolute; left: 50%"},
                {"p", "position: absolute; left: calc(50% + 10px)"}},
               [](Page& x) { x.Used("section", 160); });
        EXPECT_TRUE(p.Keys("div").starts_with(" position=absolute left=50% w=")) << p.Keys("div");
        EXPECT_TRUE(p.Keys("p").starts_with(" position=absolute left=110 w=")) << p.Keys("p");
        EXPECT_NEAR(Pct(p.Decl("div"), Ui::UiBoxLen::kInsetL), 50, 1e-4);
        EXPECT_DOUBLE_EQ(Px(p.Decl("p"), Ui::UiBoxLen::kInsetL), 110);
    }
}

TEST(GeometryKeys, RootAndSizes) {
    {
        Page p("<p>a</p>", {{"html", "margin-left: 8px"}});
        EXPECT_TRUE(p.Keys("html").starts_with(" preset=top-left w=100% h=auto")) << p.Keys("html");
        EXPECT_EQ(p.Reports("margin-left"), 1);
        EXPECT_GE(p.Decl("html").preset, 0);
    }
    {
        Page p("<p>a</p>", {{"html", "width: 500px"}});
        EXPECT_TRUE(p.Keys("html").starts_with(" preset=top-left w=500 h=auto")) << p.Keys("html");
        EXPECT_FLOAT_EQ(p.Decl("html").size[0], 500);
    }
    {  // atomic inlines carry content-box extras in their width
        Page p("<p><span>a</span><b>b</b></p>",
               {{"span", "display: inline-block; width: 100px; padding: 10px; border: 1px solid black"},
                {"b", "display: inline-block; width: 100px; padding: 10px; border: 1px solid black; box-sizing: border-box"}});
        EXPECT_TRUE(Has(p.Keys("span"), "preset=top-left w=122 h=auto")) << p.Keys("span");
        EXPECT_TRUE(Has(p.Keys("b"), "preset=top-left w=100 h=auto")) << p.Keys("b");
        EXPECT_FLOAT_EQ(p.Decl("span").size[0], 122);
        EXPECT_FLOAT_EQ(p.Decl("b").size[0], 100);
    }
    {
        Page p("<div>a</div><p>b</p>", {{"div", "width: 100px; box-sizing: border-box; padding: 5px"}});
        EXPECT_TRUE(Has(p.Keys("div"), "w=100 h=auto sizing=border")) << p.Keys("div");
        EXPECT_EQ(p.Decl("div").box.box_flags & 1u, 1u);
    }
}

TEST(GeometryKeys, PercentageHeights) {
    Page p("<div><p>a</p></div><section><article>b</article></section>",
           {{"p", "height: 50%"}, {"section", "display: grid"}, {"article", "height: 50%"}});
    EXPECT_TRUE(Has(p.Keys("p"), "w=auto h=auto")) << p.Keys("p");
    EXPECT_TRUE(Has(p.Keys("article"), "w=auto h=50%")) << p.Keys("article");
}

TEST(GeometryKeys, DefiniteHeightWalksDeepChainsWithoutRecursion) {
    Page p("<div>a</div>", {});
    QU::Translator& t = *p.t;
    // 100,000 nested percentage heights above the last element.
    const std::uint32_t first = t.Count();
    for (std::uint32_t i = 0; i < 100000; ++i) {
        t._node.push_back(t._node[0]);
        t._parent.push_back(i == 0 ? 0 : first + i - 1);
        t._height.push_back(QU::Length{2, 0, 0.5});
        t._aspectFlags.push_back({0, 0});
        t._position.push_back(0);
    }
    EXPECT_FALSE(t.HasDefiniteHeight(t.Count() - 1));
    t._aspectFlags[0][1] = 1;  // the root's height comes from its ratio
    EXPECT_TRUE(t.HasDefiniteHeight(t.Count() - 1));
    t._height[first + 50] = QU::Length{2, 30, 0};  // a pixel height in the chain answers false
    EXPECT_FALSE(t.HasDefiniteHeight(t.Count() - 1));
}

TEST(GeometryKeys, MinimumsAndMaximums) {
    Page p("<section><div>a</div><p>b</p><nav>c</nav><main>d</main><aside>e</aside><header>f</header></section>",
           {{"section", ""},
            {"div", "min-width: 0"},
            {"p", "max-width: 200%"},
            {"nav", "min-height: 20000%"},
            {"main", "min-width: 12800%"},
            {"aside", "min-width: 12799.9%"},
            {"header", "max-width: 1e9px"}},
           [](Page& x) { x.Used("section", 400, 300); });
    EXPECT_FALSE(Has(p.Keys("div"), "minw=0")) << p.Keys("div");
    EXPECT_EQ(p.Keys("div").find("minw"), std::string::npos);
    EXPECT_TRUE(Has(p.Keys("p"), "maxw=200%")) << p.Keys("p");
    EXPECT_NEAR(Pct(p.Decl("p"), Ui::UiBoxLen::kMaxW), 200, 1e-4);
    EXPECT_EQ(p.Keys("nav").find("minh"), std::string::npos) << p.Keys("nav");
    EXPECT_EQ(p.Reports("min-height", 4), 1);
    EXPECT_EQ(p.Keys("main").find("minw"), std::string::npos) << p.Keys("main");
    EXPECT_EQ(p.Reports("min-width", 4), 1);
    EXPECT_TRUE(Has(p.Keys("aside"), "minw=12799.9%")) << p.Keys("aside");
    EXPECT_NEAR(Pct(p.Decl("aside"), Ui::UiBoxLen::kMinW), 12799.9, 1e-3);
    EXPECT_TRUE(Has(p.Keys("header"), "maxw=33554431")) << p.Keys("header");
    EXPECT_EQ(p.Reports("max-width", 4), 1);
}

TEST(GeometryKeys, AutomaticMinimumsOfItems) {
    Page p("<section><div>a</div><p>b</p></section>",
           {{"section", "display: flex"}, {"div", "min-width: auto"}, {"p", "min-width: auto; overflow: hidden"}});
    EXPECT_TRUE(Has(p.Keys("div"), "minw=auto")) << p.Keys("div");
    EXPECT_EQ(p.Keys("p").find("minw"), std::string::npos) << p.Keys("p");
    EXPECT_NE(p.Decl("div").box.box_flags, p.Decl("p").box.box_flags);
}

TEST(GeometryKeys, BoxWrappingOneReplacedChild) {
    for (double available : {1000.0, 150.0}) {
        Page p("<section><div><img></div></section>",
               {{"section", "display: flex"},
                {"img", "width: 50%; margin-left: 4px; padding-right: 3px; border-left: 2px solid black"}},
               [&](Page& x) {
                   NaturalImage(x, 300, 150);
                   x.Used("section", available);
               });
        // 300 natural + 4 margin + 3 padding + 2 border; a row flex container leaves the width open.
        EXPECT_TRUE(Has(p.Keys("div"), "w=309 h=auto")) << available << p.Keys("div");
    }
    {  // in a block container the available width caps it
        Page p("<section><div><img></div></section>", {{"div", "display: inline-block"}, {"img", "width: 50%"}},
               [&](Page& x) {
                   NaturalImage(x, 300, 150);
                   x.Used("section", 200);
               });
        EXPECT_TRUE(Has(p.Keys("div"), "w=200 h=auto")) << p.Keys("div");
    }
}

TEST(GeometryKeys, MarginsAndPaddings) {
    Page p("<section><div>a</div><p>b</p><nav>c</nav><main>d</main></section>",
           {{"section", ""},
            {"div", "margin: 0 auto"},
            {"p", "margin-top: 10%"},
            {"nav", "padding-left: calc(10% + 4px)"},
            {"main", "margin-left: calc(10% + 4px)"}},
           [](Page& x) { x.Used("section", 200); });
    EXPECT_TRUE(Has(p.Keys("div"), "ml=auto mr=auto")) << p.Keys("div");
    EXPECT_EQ(p.Keys("div").find(" mt="), std::string::npos);
    EXPECT_EQ(p.Decl("div").box.len[Ui::UiBoxLen::kMarginL], Ui::UiBoxLen::kAuto);
    EXPECT_TRUE(Has(p.Keys("p"), "mt=10%")) << p.Keys("p");
    EXPECT_NEAR(Pct(p.Decl("p"), Ui::UiBoxLen::kMarginT), 10, 1e-4);
    EXPECT_TRUE(Has(p.Keys("nav"), "pl=24")) << p.Keys("nav");
    EXPECT_DOUBLE_EQ(Px(p.Decl("nav"), Ui::UiBoxLen::kPadL), 24);
    EXPECT_TRUE(p.Approximated("padding-left"));
    EXPECT_TRUE(Has(p.Keys("main"), "ml=24")) << p.Keys("main");
}

TEST(GeometryKeys, NegativePaddingIsReportedOnce) {
    // Inside a float the percentage cannot resolve, so the negative part is reported.
    Page p("<section><div>a</div><p>b</p></section>",
           {{"section", "float: left"}, {"div", "padding-left: calc(10px - 20%)"}, {"p", "padding-left: calc(10px - 20%)"}});
    EXPECT_EQ(p.Keys("div").find(" pl="), std::string::npos) << p.Keys("div");
    EXPECT_EQ(p.Reports("padding-left", 1), 1);
}

TEST(GeometryKeys, Borders) {
    Page p("<div>a</div><p>b</p><nav>c</nav><main>d</main>",
           {{"div", "border: 1px solid rgb(255, 0, 0)"},
            {"p", "border-bottom: 2px solid rgb(0, 0, 255)"},
            {"nav", "border: 3px solid rgb(255, 0, 0); border-left-color: rgb(0, 255, 0)"},
            {"main", "border-top: 2px solid rgb(255, 0, 0); border-left: 1px solid rgb(0, 255, 0)"}});
    EXPECT_TRUE(Has(p.Keys("div"), "bw=1 bc=1,0,0,1")) << p.Keys("div");
    EXPECT_EQ(p.Decl("div").box.border_c[0], 0xFF0000FFu);
    EXPECT_TRUE(Has(p.Keys("p"), "bb=2 bbc=0,0,1,1")) << p.Keys("p");
    EXPECT_EQ(p.Keys("p").find(" bl"), std::string::npos);
    EXPECT_TRUE(Has(p.Keys("nav"), "bw=3 blc=0,1,0,1 btc=1,0,0,1 brc=1,0,0,1 bbc=1,0,0,1")) << p.Keys("nav");
    EXPECT_TRUE(Has(p.Keys("main"), "bl=1 bt=2 blc=0,1,0,1 btc=1,0,0,1")) << p.Keys("main");
    EXPECT_EQ(p.Keys("main").find(" brc"), std::string::npos);
    for (const char* tag : {"div", "p", "nav", "main"}) EXPECT_TRUE(p.Decl(tag).box_given) << tag;
}

// Inset and outset borders in Chromium's two shades: (32, 32, 96) lightens to (60, 60, 180)
// and darkens to (3, 3, 11); black is (168, 168, 168) light and (84, 84, 84) dark, white
// darkens to (171, 171, 171). A border with no colour of its own is shaded from a light
// grey whatever the text colour: (154, 154, 154) dark, (238, 238, 238) light.
TEST(GeometryKeys, InsetAndOutsetBordersInTwoShades) {
    Page p("<div>a</div><p>b</p><nav>c</nav><main>d</main><aside>e</aside><section>f</section>",
           {{"div", "border: 1px outset rgb(32, 32, 96)"},
            {"p", "border: 1px inset rgb(32, 32, 96)"},
            {"nav", "border: 2px outset black"},
            {"main", "border: 2px inset white"},
            {"aside", "color: gray; border: 1px inset"},
            {"section", "color: red; border: 3px outset currentcolor"}});
    const auto shade = [&](const char* tag, int side) { return p.Decl(tag).box.border_c[side]; };
    const std::uint32_t light = 0xFFB43C3Cu, dark = 0xFF0B0303u;  // alpha, blue, green, red
    // Sides left, top, right, bottom.
    const std::uint32_t outset[4] = {light, light, dark, dark}, inset[4] = {dark, dark, light, light};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(shade("div", s), outset[s]) << s;
        EXPECT_EQ(shade("p", s), inset[s]) << s;
    }
    EXPECT_EQ(shade("nav", 0), 0xFFA8A8A8u);
    EXPECT_EQ(shade("nav", 2), 0xFF545454u);
    EXPECT_EQ(shade("main", 0), 0xFFABABABu);
    EXPECT_EQ(shade("main", 2), 0xFFFFFFFFu);
    // The user-agent sheet's grey inset rule of an hr.
    EXPECT_EQ(shade("aside", 1), 0xFF9A9A9Au);
    EXPECT_EQ(shade("aside", 3), 0xFFEEEEEEu);
    EXPECT_EQ(shade("section", 1), 0xFFEEEEEEu);
    EXPECT_EQ(shade("section", 2), 0xFF9A9A9Au);
    EXPECT_EQ(p.Reports("border-left-style"), 0);
}

// Styled sides are written for the engine to cut, in its side order (left, top, right,
// bottom); all solid writes none. Every style is drawn, so none is reported.
TEST(GeometryKeys, StyledSides) {
    Page p("<div>a</div><p>b</p><nav>c</nav><main>d</main>",
           {{"div", "border: 1px dotted black"},
            {"p", "border-bottom: 1px dotted gray; border-top: 2px dashed gray"},
            {"nav", "border: 1px solid black"},
            {"main", "border: 4px double black; border-top-style: groove; border-right-style: ridge"}});
    const auto styles = [&](const char* tag) {
        const auto& paint = p.Decl(tag).paint;
        return paint ? std::vector<int>(paint->border_style, paint->border_style + 4) : std::vector<int>{};
    };
    EXPECT_NE(p.Keys("div").find(" bstyle=dotted"), std::string::npos) << p.Keys("div");
    EXPECT_EQ(styles("div"), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(styles("p"), (std::vector<int>{0, 2, 0, 1}));
    EXPECT_EQ(p.Keys("nav").find("bstyle"), std::string::npos) << p.Keys("nav");
    EXPECT_EQ(styles("main"), (std::vector<int>{3, 4, 5, 3})) << p.Keys("main");
    EXPECT_EQ(p.Reports("border-left-style"), 0);
    // A collapsed table's cells draw half a segment each: double and groove stay solid
    // there, dotted is still cut.
    // (The page's boxes are blocks unless told.)
    Page t("<table><tr><td>a</td><th>b</th></tr></table>",
           {{"table", "display: table; border-collapse: collapse"},
            {"tbody", "display: table-row-group"},
            {"tr", "display: table-row"},
            {"td", "display: table-cell; border: 6px double black"},
            {"th", "display: table-cell; border: 4px dotted black"}});
    EXPECT_EQ(t.Keys("td").find("bstyle"), std::string::npos) << t.Keys("td");
    // The th's left half belongs to the wider double border it shares with the td.
    EXPECT_NE(t.Keys("th").find(" bstyle=solid,dotted,dotted,dotted"), std::string::npos) << t.Keys("th");
    Page separate("<table><tr><td>a</td></tr></table>",
                  {{"table", "display: table"},
                   {"tbody", "display: table-row-group"},
                   {"tr", "display: table-row"},
                   {"td", "display: table-cell; border: 6px double black"}});
    EXPECT_NE(separate.Keys("td").find(" bstyle=double"), std::string::npos) << separate.Keys("td");
}

// Groove and ridge sides are an inset and an outset half: the outer half in the side's
// colour, the inner one in the shade key, as Chromium shades (192, 48, 48): (108, 27, 27)
// dark, (255, 63, 63) light; without a colour of their own in the fixed greys. Thinner than
// 2 px they are the side's own colour.
TEST(GeometryKeys, GrooveAndRidgeHalves) {
    Page p("<div>a</div><p>b</p><nav>c</nav><main>d</main>",
           {{"div", "border: 10px groove rgb(192, 48, 48)"},
            {"p", "border: 3px ridge rgb(192, 48, 48)"},
            {"nav", "border: 4px groove"},
            {"main", "border: 1px groove rgb(192, 48, 48)"}});
    const std::uint32_t dark = 0xFF1B1B6Cu, light = 0xFF3F3FFFu;  // alpha, blue, green, red
    const auto outer = [&](const char* tag, int side) { return p.Decl(tag).box.border_c[side]; };
    const auto inner = [&](const char* tag, int side) {
        const auto& paint = p.Decl(tag).paint;
        return paint ? paint->border_shade[side] : 0u;
    };
    // Sides left, top, right, bottom: a groove is dark outside above and to the left.
    const std::uint32_t grooveOuter[4] = {dark, dark, light, light};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(outer("div", s), grooveOuter[s]) << s;
        EXPECT_EQ(inner("div", s), grooveOuter[(s + 2) % 4]) << s;
        EXPECT_EQ(outer("p", s), grooveOuter[(s + 2) % 4]) << s;
        EXPECT_EQ(inner("p", s), grooveOuter[s]) << s;
    }
    EXPECT_EQ(outer("nav", 1), 0xFF9A9A9Au);
    EXPECT_EQ(inner("nav", 1), 0xFFEEEEEEu);
    EXPECT_EQ(outer("main", 1), 0xFF3030C0u);
    EXPECT_EQ(p.Keys("main").find("bshade"), std::string::npos) << p.Keys("main");
}

TEST(GeometryKeys, AspectRatio) {
    // Inside a float the widths are unknown, so the ratios are left to the engine.
    Page p("<section><div>a</div><p>b</p><nav>c</nav><img></section>",
           {{"section", "float: left"},
            {"div", "aspect-ratio: 16 / 9"}, {"p", "aspect-ratio: auto 4 / 3"}, {"nav", "aspect-ratio: 2 / 1"}},
           [](Page& x) {
               NaturalImage(x, 300, 150);
               x.t->_aspectFlags[x.E("img")][1] = 3;
           });
    EXPECT_TRUE(Has(p.Keys("div"), "aspect=16/9")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "aspect=auto,4/3")) << p.Keys("p");
    EXPECT_TRUE(Has(p.Keys("nav"), "aspect=2")) << p.Keys("nav");
    EXPECT_TRUE(Has(p.Keys("img"), "aspect=auto,300/150")) << p.Keys("img");
    EXPECT_NEAR(p.Decl("div").box.aspect, 16.0 / 9.0, 1e-5);
    EXPECT_NEAR(p.Decl("p").box.aspect, 4.0 / 3.0, 1e-5);
    EXPECT_EQ(p.Decl("p").box.box_flags & (1u << 4), 1u << 4);
    EXPECT_NEAR(p.Decl("img").box.aspect, 2, 1e-5);
}

TEST(GeometryKeys, ThreadsTranslateTheSamePageAlike) {
    // Geometry, layout, grid, inline and collapsed-table keys on one page, translated by
    // four threads at once: each gets the document one thread alone gets.
    PageHarness h("<section><div>a</div><p>b <span>c</span></p></section><nav><b>d</b></nav>"
                  "<table><tr><td>e</td><td>f</td></tr></table>");
    const std::pair<const char*, std::string> styles[] = {
        {"section", "display: grid; grid-template-columns: repeat(2, 1fr); gap: 4px"},
        {"div", "display: block; grid-column: 1 / 3; margin: 0 auto; min-width: auto"},
        {"p", "display: block; padding: 2px; border: 1px solid red; aspect-ratio: 2 / 1"},
        {"span", "display: inline; padding: 1px; vertical-align: middle"},
        {"nav", "display: flex; justify-content: center; position: relative; top: 5px"},
        {"b", "display: block; flex: 1; order: 2"},
        {"table", "display: table; border-collapse: collapse"},
        {"tbody", "display: table-row-group"},
        {"tr", "display: table-row"},
        {"td", "display: table-cell; border: 2px solid black"}};
    for (std::uint32_t r = 0; r < h.Rows(); ++r)
        if (h.page.nodes.kind[r] == 1) h.Style(r, "display: block");
    for (const auto& [tag, style] : styles)
        for (std::uint32_t r : h.All(Id(tag))) h.Style(r, style);
    h.Build();
    QU::Viewport vp;
    const auto alone = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    ASSERT_TRUE(alone.has_value());
    const auto parsed = Ui::UiDoc::Parse(alone->text);
    ASSERT_TRUE(parsed.ok) << parsed.message;
    for (const char* key : {" gc=1/3", " ml=auto", " bw=1", " aspect=2", " ivalign=middle", " jcontent=center",
                            " grow=1", " collapse=1", " tcols=repeat(2,1fr)"})
        EXPECT_NE(alone->text.find(key), std::string::npos) << key;
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                auto out = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
                if (!out || (round > 0 && out->text != texts[i])) {
                    texts[i] = "differs";
                    return;
                }
                texts[i] = out->text;
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& text : texts) EXPECT_EQ(text, alone->text);
}
