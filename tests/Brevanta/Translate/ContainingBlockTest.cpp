// Positioned elements whose containing block is a transformed or contained ancestor that
// is not positioned itself: the ancestor is placed as if relative, and fixed elements
// inside it become absolute.
#include "ElementLinePage.h"

using namespace TranslateTesting;

TEST(ContainingBlocks, TransformedStaticAncestorHoldsAbsoluteBoxes) {
    Page p("<section><div>a</div></section>",
           {{"section", "transform: rotate(10deg)"}, {"div", "position: absolute; left: 5px"}});
    EXPECT_TRUE(p.t->_flags[p.E("section")] & 0x10);
    EXPECT_TRUE(Has(p.Keys("section"), "position=relative")) << p.Keys("section");
    EXPECT_EQ(p.t->_position[p.E("div")], 3);
}

TEST(ContainingBlocks, FixedElements) {
    {  // inside a transformed ancestor: absolute against it
        Page p("<section><div>a</div></section>", {{"section", "transform: rotate(10deg)"}, {"div", "position: fixed"}});
        EXPECT_EQ(p.t->_position[p.E("div")], 3);
        EXPECT_TRUE(Has(p.Keys("div"), "position=absolute")) << p.Keys("div");
        EXPECT_EQ(p.Reports("position"), 0);
    }
    {  // a relative element between them would take it: reported
        Page p("<section><main><div>a</div></main></section>",
               {{"section", "transform: rotate(10deg)"}, {"main", "position: relative"}, {"div", "position: fixed"}});
        EXPECT_EQ(p.t->_position[p.E("div")], 3);
        EXPECT_EQ(p.Reports("position"), 1);
    }
    {  // layout containment contains as well
        Page p("<section><div>a</div></section>", {{"section", "contain: layout"}, {"div", "position: fixed"}});
        EXPECT_EQ(p.t->_position[p.E("div")], 3);
        EXPECT_TRUE(p.t->_flags[p.E("section")] & 0x10);
    }
    {  // nothing that contains: fixed to the viewport
        Page p("<section><main><div>a</div></main></section>",
               {{"main", "position: relative"}, {"div", "position: fixed"}});
        EXPECT_EQ(p.t->_position[p.E("div")], 4);
        EXPECT_FALSE(p.t->_flags[p.E("section")] & 0x10);
        EXPECT_EQ(p.Reports("position"), 0);
    }
}

TEST(ContainingBlocks, NearerPositionedAncestorEndsTheWalk) {
    Page p("<section><main><div>a</div></main></section>",
           {{"section", "transform: rotate(10deg)"}, {"main", "position: relative"}, {"div", "position: absolute"}});
    EXPECT_FALSE(p.t->_flags[p.E("section")] & 0x10);
    EXPECT_EQ(p.t->_position[p.E("div")], 3);
}
