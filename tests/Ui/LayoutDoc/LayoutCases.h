#pragma once
// Layout cases written twice, as a uidoc document and as an HTML page of the same boxes,
// with border boxes worked by hand. Each case is solved alone in a 300 x 200 flow root and
// checked against its hand values; all cases of a table share one page for Chromium, each
// in its own 300 x 200 cell.
#include <string>
#include <vector>

namespace QvTest {

struct LayoutBox {
    const char* name;
    float x, y, w, h;
};

struct LayoutCase {
    const char* name;
    const char* uidoc;  // the root's children, indented from two spaces; tint=#rrggbb
    const char* html;   // the root's children
    std::vector<LayoutBox> boxes;
};

// "tint=#rrggbb" becomes the four fractions the uidoc reader takes.
std::string Tints(std::string text);

// Solves each case alone and compares the named boxes with their hand values (gtest checks).
void ExpectHandValues(const std::vector<LayoutCase>& cases);

// One page of all cases against Chromium's screenshot; style is added to the page's sheet.
// Skips (and says why) when Chromium is not installed.
void ExpectMatchesChromium(const std::vector<LayoutCase>& cases, const std::string& style = "");

}  // namespace QvTest

// A box of one colour: its background and its border colour.
#define BG(c) "background:" c ";border-color:" c
