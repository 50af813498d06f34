// ex, cap and ic lengths from the face's heights, and container query lengths from the
// nearest query container per axis (the viewport without one), from HTML to the lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompiledLines.h"

namespace {

using TranslateTesting::Before;
using TranslateTesting::Find;
using TranslateTesting::LineHas;
using TranslateTesting::Lines;

// The panel line of the paragraph whose only text is `marker`.
std::string PanelOf(const std::vector<std::string>& lines, const std::string& marker) {
    return Before(lines, "text=" + marker, 1);
}

TEST(FontUnits, ExCapAndIcFromTheFace) {
    const std::vector<std::string> lines = Lines(
        "<!DOCTYPE html><html><body>"
        "<p style=\"margin-left: 5ex; padding-left: 1ex\">u1</p>"
        "<p style=\"font-family: Arial; margin-left: 10ex\">u2</p>"
        "<p style=\"margin-left: 10cap\">u3</p>"
        "<p style=\"margin-left: 2ic\">u4</p>"
        "<div style=\"font-size: 20px\"><p style=\"font-size: 2ex\">u5</p></div>"
        "<p style=\"margin-left: 2rex\">u6</p>"
        "</body></html>");
    ASSERT_FALSE(lines.empty());
    // Liberation Serif's x height 940 and cap height 1341 of 2048, Liberation Sans's 1082.
    EXPECT_TRUE(LineHas(PanelOf(lines, "u1"), "ml=36.71875")) << PanelOf(lines, "u1");
    EXPECT_TRUE(LineHas(PanelOf(lines, "u1"), "pl=7.34375")) << PanelOf(lines, "u1");
    EXPECT_TRUE(LineHas(PanelOf(lines, "u2"), "ml=84.53125")) << PanelOf(lines, "u2");
    EXPECT_TRUE(LineHas(PanelOf(lines, "u3"), "ml=104.765625")) << PanelOf(lines, "u3");
    EXPECT_TRUE(LineHas(PanelOf(lines, "u4"), "ml=32")) << PanelOf(lines, "u4");
    // A font size in ex is of the parent's x height.
    EXPECT_TRUE(LineHas(Find(lines, "text=u5"), "size=18.3594")) << Find(lines, "text=u5");
    EXPECT_TRUE(LineHas(PanelOf(lines, "u6"), "ml=14.6875")) << PanelOf(lines, "u6");
}

TEST(FontUnits, ContainerLengthsFromTheNearestContainer) {
    const std::vector<std::string> lines = Lines(
        "<!DOCTYPE html><html><body>"
        "<div style=\"container-type: inline-size; width: 400px; padding: 0 10px\">"
        "<p style=\"margin-left: 10cqw; height: 10cqh\">c1</p></div>"
        "<div style=\"container-type: size; box-sizing: border-box; width: 300px; height: 200px; padding: 10px\">"
        "<p style=\"margin-left: 10cqi; height: 10cqb\">c2</p>"
        "<div style=\"container-type: inline-size; width: 100px\"><p style=\"margin-left: 10cqw; height: 10cqh\">c3</p></div>"
        "</div>"
        "<div style=\"container-type: inline-size; width: 400px; margin-left: 10cqw\"><p>c4</p></div>"
        "<p style=\"margin-left: 10cqmin; padding-left: 10cqmax\">c5</p>"
        "<div style=\"container-type: inline-size; margin: 0 20px; padding: 0 10px\"><div>"
        "<p style=\"margin-left: 10cqw\">c6</p></div></div>"
        "<div style=\"container-type: inline-size; width: 50%\"><p style=\"margin-left: 10cqw\">c7</p></div>"
        "</body></html>");
    ASSERT_FALSE(lines.empty());
    // The inline axis from the container's content box, the block axis from the viewport.
    EXPECT_TRUE(LineHas(PanelOf(lines, "c1"), "ml=40")) << PanelOf(lines, "c1");
    EXPECT_TRUE(LineHas(PanelOf(lines, "c1"), "h=60")) << PanelOf(lines, "c1");
    // A border-box size container: its content box, 280 by 180.
    EXPECT_TRUE(LineHas(PanelOf(lines, "c2"), "ml=28")) << PanelOf(lines, "c2");
    EXPECT_TRUE(LineHas(PanelOf(lines, "c2"), "h=18")) << PanelOf(lines, "c2");
    // Each axis from the nearest container that has it.
    EXPECT_TRUE(LineHas(PanelOf(lines, "c3"), "ml=10")) << PanelOf(lines, "c3");
    EXPECT_TRUE(LineHas(PanelOf(lines, "c3"), "h=18")) << PanelOf(lines, "c3");
    // A container's own lengths are of its ancestors' container, here the viewport.
    EXPECT_TRUE(LineHas(Before(lines, "text=c4", 2), "ml=80")) << Before(lines, "text=c4", 2);
    EXPECT_TRUE(LineHas(PanelOf(lines, "c5"), "ml=60")) << PanelOf(lines, "c5");
    EXPECT_TRUE(LineHas(PanelOf(lines, "c5"), "pl=80")) << PanelOf(lines, "c5");
    // An auto-width block: the body's 784 px less its margins and paddings, 724 px.
    const std::string c6 = PanelOf(lines, "c6");
    const std::size_t ml = c6.find(" ml=");
    ASSERT_NE(ml, std::string::npos) << c6;
    EXPECT_NEAR(std::stod(c6.substr(ml + 4)), 72.4, 1.0 / 64) << c6;  // written in 1/64 px
    // A percentage width is the layout's to find: the length is left unresolved.
    EXPECT_FALSE(LineHas(PanelOf(lines, "c7"), "ml=")) << PanelOf(lines, "c7");
}

}  // namespace
