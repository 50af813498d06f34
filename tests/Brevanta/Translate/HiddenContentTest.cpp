// visibility: hidden from HTML through the cascade to the document lines: a hidden subtree
// is hidden whole; a hidden element with a visible descendant paints nothing of its own
// (no background, border colour, shadow or text) and its visible descendants draw.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CompiledLines.h"

namespace {

using TranslateTesting::Before;
using TranslateTesting::Find;
using TranslateTesting::LineHas;
using TranslateTesting::Lines;

TEST(HiddenContent, VisibilityThroughTheCascade) {
    const std::vector<std::string> lines = Lines(
        "<!DOCTYPE html><html><body>"
        "<h2>Title<a style=\"visibility:hidden\" href=\"#h\">P1</a></h2>"
        "<p style=\"visibility:hidden\">gone1 <span style=\"visibility:visible\">shown2</span> gone3</p>"
        "<p style=\"visibility:hidden\">all4 <b>bold5</b></p>"
        "<div id=d6 style=\"visibility:hidden; background: red; border: 2px solid blue; box-shadow: 3px 3px red\">"
        "<p style=\"visibility:visible\">back7</p></div>"
        "<div id=o8 style=\"opacity: 0\"><p style=\"visibility:visible\">under9</p></div>"
        "<ul style=\"visibility:hidden\"><li>li10</li><li style=\"visibility:visible\">li11</li></ul>"
        "</body></html>");
    ASSERT_FALSE(lines.empty());
    // A hidden span in a shown run: transparent, in its place.
    EXPECT_TRUE(LineHas(Find(lines, "text=P1"), "tint=0,0,0.933333,0")) << Find(lines, "text=P1");
    EXPECT_FALSE(LineHas(Find(lines, "text=Title"), "tint=")) << Find(lines, "text=Title");
    // A hidden run with a visible span: the run drawn, its hidden spans transparent.
    const std::string gone = Find(lines, "text=\"gone1 \"");
    EXPECT_TRUE(LineHas(gone, "tint=0,0,0,0")) << gone;
    EXPECT_FALSE(LineHas(Find(lines, "text=shown2"), "tint=")) << Find(lines, "text=shown2");
    // A hidden paragraph with nothing visible below: hidden whole.
    EXPECT_TRUE(LineHas(Before(lines, "text=\"all4 \"", 2), "hidden=1")) << Before(lines, "text=\"all4 \"", 2);
    // The hidden box paints nothing of its own, keeps its border width, and is not hidden.
    const std::string box = Before(lines, "text=back7", 2);
    ASSERT_EQ(box.rfind("panel div#", 0), 0u) << box;
    EXPECT_TRUE(LineHas(box, "bw=2")) << box;
    EXPECT_TRUE(LineHas(box, "bc=0,0,1,0")) << box;
    EXPECT_FALSE(LineHas(box, "hidden=1")) << box;
    EXPECT_FALSE(LineHas(box, "tint=")) << box;
    EXPECT_FALSE(LineHas(box, "shadow=")) << box;
    EXPECT_FALSE(LineHas(Before(lines, "text=back7", 1), "hidden=1"));
    EXPECT_FALSE(LineHas(Find(lines, "text=back7"), "hidden=1"));
    EXPECT_TRUE(LineHas(Find(lines, "text=back7"), "tint=0,0,0,1"));
    // Opacity 0 hides the whole subtree, visible or not.
    EXPECT_TRUE(LineHas(Before(lines, "text=under9", 2), "hidden=1")) << Before(lines, "text=under9", 2);
    // The hidden list's item draws neither text nor marker; the visible one both.
    EXPECT_TRUE(LineHas(Before(lines, "text=li10", 1), "hidden=1"));
    EXPECT_FALSE(LineHas(Before(lines, "text=li10", 2), "hidden=1"));  // the list: a visible item below
    const std::string marker = Before(lines, "text=li11", 1);
    EXPECT_EQ(marker.rfind("text marker#", 0), 0u) << marker;
    EXPECT_TRUE(LineHas(marker, "tint=0,0,0,1")) << marker;
    EXPECT_FALSE(LineHas(Find(lines, "text=li11"), "hidden=1"));
}

}  // namespace
