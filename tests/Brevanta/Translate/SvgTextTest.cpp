// SVG text from HTML through the cascade (its presentation attributes as hints) to text
// lines placed in the vector's px: anchors, tspans that place themselves, baselines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompiledLines.h"

namespace {

using TranslateTesting::Before;
using TranslateTesting::Find;
using TranslateTesting::LineHas;
using TranslateTesting::Lines;

TEST(SvgText, LinesFromTextAndTspans) {
    // Twice the user unit: 200 x 100 px for a 100 x 50 view box.
    const std::vector<std::string> lines = Lines(
        "<!DOCTYPE html><html><head><style>.big { font-size: 20px } .mid { text-anchor: middle }</style></head><body>"
        "<svg width=\"200\" height=\"100\" viewBox=\"0 0 100 50\">"
        "<text x=\"50\" y=\"20\" font-size=\"10\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"#ff0000\">Mid</text>"
        "<text x=\"5\" y=\"10\" font-size=\"5\">a <tspan x=\"5\" dy=\"10\">b </tspan>"
        "<tspan fill=\"blue\" font-weight=\"bold\">c</tspan></text>"
        "<text class=\"big mid\" x=\"90\" y=\"45\" font-size=\"10\" text-anchor=\"end\">Sheet</text>"
        "<text x=\"0\" y=\"30\" font-size=\"10\" dominant-baseline=\"central\">Cen</text>"
        "<defs><text id=\"t1\" x=\"1\" y=\"1\">Used</text></defs><use href=\"#t1\" x=\"10\"/>"
        "<text x=\"20 30 40\" y=\"5,6\" dx=\"1 2\" font-size=\"5\">List</text>"
        "</svg></body></html>");
    ASSERT_FALSE(lines.empty());
    // Middle: a box of (3 + 1) em around x = 100 px, centred; the attributes as hints.
    const std::string mid = Find(lines, "text=Mid");
    for (const char* key : {"position=absolute", "left=60", "w=80", "size=20", "weight=700", "align=center", "tint=1,0,0,1"})
        EXPECT_TRUE(LineHas(mid, key)) << key << " in " << mid;
    // The baseline at 40 px, less the face's ascent (1825 of 2048 em).
    EXPECT_TRUE(LineHas(mid, "top=22.171875")) << mid;
    // A tspan with x starts a line; one without joins the line as a span in its own style.
    const std::string first = Find(lines, "text=a");
    EXPECT_TRUE(LineHas(first, "left=10")) << first;
    EXPECT_TRUE(LineHas(first, "size=10")) << first;
    const std::string second = Before(lines, "text=\"b \"", 1);
    EXPECT_EQ(second.rfind("text tspan#", 0), 0u) << second;
    EXPECT_TRUE(LineHas(second, "left=10")) << second;
    EXPECT_TRUE(LineHas(second, "top=31.09375")) << second;  // 10 user units lower
    const std::string c = Find(lines, "text=c");
    EXPECT_EQ(c.rfind("span ", 0), 0u) << c;
    EXPECT_TRUE(LineHas(c, "tint=0,0,1,1")) << c;
    EXPECT_TRUE(LineHas(c, "weight=700")) << c;
    // Author rules win over the presentation attributes.
    const std::string sheet = Find(lines, "text=Sheet");
    EXPECT_TRUE(LineHas(sheet, "size=40")) << sheet;
    EXPECT_TRUE(LineHas(sheet, "align=center")) << sheet;
    // central: the baseline lowered by half of ascent less descent.
    EXPECT_TRUE(LineHas(Find(lines, "text=Cen"), "top=48.921875")) << Find(lines, "text=Cen");
    // Text inside a use instance is not written (it would be written twice under one name).
    for (const std::string& l : lines) EXPECT_EQ(l.find("text=Used"), std::string::npos) << l;
    // A list of positions: the first places the line (x 20 + 1, y 5, doubled).
    EXPECT_TRUE(LineHas(Find(lines, "text=List"), "left=42")) << Find(lines, "text=List");
    // The vector places its text lines against itself.
    EXPECT_TRUE(LineHas(Before(lines, "text=Mid", 1), "position=relative")) << Before(lines, "text=Mid", 1);
}

}  // namespace
