// Grid container track lists, areas, flow and the line placements of grid items; every
// document parses (the engine's track grammar accepts each written list).
#include "ElementLinePage.h"

using namespace TranslateTesting;

TEST(GridKeys, TrackLists) {
    struct Case {
        const char* style;
        const char* want;  // empty: no tcols and a report of grid-template-columns
    } cases[] = {
        {"grid-template-columns: 100px 1fr", "tcols=\"100 1fr\""},
        {"grid-template-columns: repeat(3, 1fr)", "tcols=repeat(3,1fr)"},
        {"grid-template-columns: repeat(auto-fill, minmax(100px, 1fr))", "tcols=repeat(auto-fill,minmax(100,1fr))"},
        {"grid-template-columns: repeat(auto-fit, 50px) 10%", "tcols=\"repeat(auto-fit,50) 10%\""},
        {"grid-template-columns: repeat(auto-fill, 10px) repeat(auto-fill, 20px)", ""},
        {"grid-template-columns: repeat(auto-fill, 1fr)", ""},
        {"grid-template-columns: minmax(1fr, 200px)", ""},
        {"grid-template-columns: 2em fit-content(100px)", "tcols=\"32 fit-content(100)\""},
    };
    for (const Case& c : cases) {
        Page p("<div>a</div>", {{"div", std::string("display: grid; font-size: 16px; ") + c.style}});
        const std::string keys = p.Keys("div");
        if (*c.want) {
            EXPECT_TRUE(Has(keys, std::string("layout=tracks ") + c.want)) << c.style << keys;
            EXPECT_EQ(p.Reports("grid-template-columns"), 0) << c.style;
            EXPECT_TRUE(p.Decl("div").container_given) << c.style;
        } else {
            EXPECT_EQ(keys.find("tcols"), std::string::npos) << c.style << keys;
            EXPECT_EQ(p.Reports("grid-template-columns", 1), 1) << c.style;
        }
    }
}

TEST(GridKeys, AreasGiveImplicitTracks) {
    Page p("<div>a</div><p>b</p><nav>c</nav>",
           {{"div", "display: grid; grid-template-areas: 'a b'"},
            {"p", "display: grid; grid-template-areas: 'a b c'; grid-auto-columns: 50px 1fr"},
            {"nav", "display: grid; grid-auto-columns: auto; grid-auto-rows: 20px"}});
    EXPECT_TRUE(Has(p.Keys("div"), "tcols=\"auto auto\"")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "tcols=\"50 1fr 50\"")) << p.Keys("p");
    EXPECT_TRUE(Has(p.Keys("p"), "autocols=\"50 1fr\"")) << p.Keys("p");
    EXPECT_EQ(p.Keys("nav").find("autocols"), std::string::npos) << p.Keys("nav");
    EXPECT_TRUE(Has(p.Keys("nav"), "autorows=20")) << p.Keys("nav");
}

TEST(GridKeys, FlowAndAlignment) {
    Page p("<div>a</div><p>b</p>",
           {{"div", "display: grid; grid-auto-flow: column dense; justify-items: center"},
            {"p", "display: grid; grid-auto-flow: dense"}});
    EXPECT_TRUE(Has(p.Keys("div"), "flow=column-dense jitems=center")) << p.Keys("div");
    EXPECT_TRUE(Has(p.Keys("p"), "flow=row-dense")) << p.Keys("p");
    EXPECT_NE(p.Decl("div").container.flex_bits, p.Decl("p").container.flex_bits);
}

TEST(GridKeys, LinePlacements) {
    struct Case {
        const char* style;
        const char* want;  // empty: nothing written
        int reports;
    } cases[] = {
        {"grid-column: 1 / 3", "gc=1/3", 0},
        {"grid-column: 3 / 1", "gc=1/3", 0},
        {"grid-column: 2 / 2", "gc=2", 0},
        {"grid-column: span 2", "gc=span2", 0},
        {"grid-column: auto / span 2", "gc=auto/span2", 0},
        {"grid-row: auto", "", 0},
        {"grid-column-start: main", "gc=2", 0},
        {"grid-column-end: main-end", "gc=auto/3", 0},
        {"grid-column-start: nowhere", "", 1},
    };
    for (const Case& c : cases) {
        Page p("<section><div>a</div></section>",
               {{"section", "display: grid; grid-template-areas: 'side main'"}, {"div", c.style}});
        const std::string keys = p.Keys("div");
        if (*c.want) EXPECT_TRUE(Has(keys, c.want)) << c.style << keys;
        else EXPECT_TRUE(keys.find(" gc=") == std::string::npos && keys.find(" gr=") == std::string::npos) << c.style << keys;
        EXPECT_EQ(p.Reports("grid-column-start", 1) + p.Reports("grid-column-end", 1), c.reports) << c.style;
    }
    {  // line 0 is refused by the CSS parser or reported here; either way nothing is written
        Page p("<section><div>a</div></section>", {{"section", "display: grid"}, {"div", "grid-column-start: 0"}});
        EXPECT_EQ(p.Keys("div").find(" gc="), std::string::npos) << p.Keys("div");
    }
    Page p("<section><div>a</div></section>", {{"section", "display: grid"}, {"div", "grid-column: 1 / 3"}});
    EXPECT_EQ(p.Decl("div").box.grid_col[0], 1);
    EXPECT_EQ(p.Decl("div").box.grid_col[1], 3);
}
