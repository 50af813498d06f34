// Table and multi-column cases, each written as a uidoc document and as an HTML page of the
// same boxes. Border boxes are worked by hand from the table and column rules (the rule
// behind each number in the comment beside it); the solver must give them, and Chromium's
// screenshot of the page must match uilayout-dump's image of the document.
//
// uidoc tables are a flat list of parts (a cell follows its row); rows are transparent, since
// a row's box spans the spacing between its cells and, painted after the cells of the rows
// above, would cover a cell spanning down into it. Cells hold fixed-size blocks only, so
// that no text metrics enter.
#include <gtest/gtest.h>

#include <vector>

#include "LayoutCases.h"

namespace {

using TableColumnsChromiumCase = QvTest::LayoutCase;

// The page's defaults for tables: no spacing, no cell padding, baseline-aligned cells.
constexpr const char* kTableStyle =
    "table{border-spacing:0;border-collapse:separate}td{padding:0;vertical-align:baseline}caption{padding:0}";

#define CELL(c, w, h, inner)                                                                              \
    "<td style=\"" BG(c) "\"><div style=\"width:" #w "px;height:" #h "px;" BG(inner) "\"></div></td>"

const std::vector<TableColumnsChromiumCase>& TableColumnsChromiumCases() {
    static const std::vector<TableColumnsChromiumCase> cases = {
        {"auto layout with border-spacing and baseline cells",
         "panel t layout=table gap=4 w=fit-content h=auto tint=#dddddd\n"
         "  panel r1 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel a layout=flow w=auto h=auto tint=#ff0000\n"
         "    panel a1 w=40 h=20 tint=#ffff00\n"
         "  panel b layout=flow w=auto h=auto tint=#00ff00\n"
         "    panel b1 w=60 h=30 tint=#00ffff\n"
         "  panel r2 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel c layout=flow w=auto h=auto tint=#0000ff\n"
         "    panel c1 w=20 h=10 tint=#ff00ff\n"
         "  panel d layout=flow w=auto h=auto tint=#ff8800\n"
         "    panel d1 w=10 h=10 tint=#8800ff\n",
         "<table style=\"border-spacing:4px;" BG("#dddddd") "\"><tr>" CELL("#ff0000", 40, 20, "#ffff00")
             CELL("#00ff00", 60, 30, "#00ffff") "</tr><tr>" CELL("#0000ff", 20, 10, "#ff00ff")
                 CELL("#ff8800", 10, 10, "#8800ff") "</tr></table>",
         {{"t", 0, 0, 112, 52},      // max-content: 40 + 60 + 3 x 4 spacing; 30 + 10 + 3 x 4
          {"a", 4, 4, 40, 30},
          {"a1", 4, 14, 40, 20},     // content bottoms share the row's baseline, 30
          {"b", 48, 4, 60, 30},
          {"c", 4, 38, 40, 10},
          {"d1", 48, 38, 10, 10}}},
        {"column and row spans",
         "panel t layout=table w=fit-content h=auto tint=#dddddd\n"
         "  panel r1 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel a layout=flow gc=span2 w=auto h=auto tint=#ff0000\n"
         "    panel a1 w=100 h=20 tint=#ffff00\n"
         "  panel b layout=flow gr=span2 aself=start w=auto h=auto tint=#00ff00\n"
         "    panel b1 w=30 h=50 tint=#00ffff\n"
         "  panel r2 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel c layout=flow w=auto h=auto tint=#0000ff\n"
         "    panel c1 w=60 h=20 tint=#ff00ff\n"
         "  panel d layout=flow w=auto h=auto tint=#ff8800\n"
         "    panel d1 w=20 h=20 tint=#8800ff\n",
         "<table style=\"" BG("#dddddd") "\"><tr><td colspan=2 style=\"" BG("#ff0000") "\">"
         "<div style=\"width:100px;height:20px;" BG("#ffff00") "\"></div></td>"
         "<td rowspan=2 style=\"vertical-align:top;" BG("#00ff00") "\">"
         "<div style=\"width:30px;height:50px;" BG("#00ffff") "\"></div></td></tr>"
         "<tr>" CELL("#0000ff", 60, 20, "#ff00ff") CELL("#ff8800", 20, 20, "#8800ff") "</tr></table>",
         {{"t", 0, 0, 130, 50},
          {"a", 0, 0, 100, 25},      // 100 over columns of 60 and 20: 15 and 5 more by max width
          {"b", 100, 0, 30, 50},     // beside the span; 50 over two rows of 20: 5 more each
          {"b1", 100, 0, 30, 50},
          {"c", 0, 25, 75, 25},      // column 1: row 1's first free column
          {"d", 75, 25, 25, 25},
          {"d1", 75, 25, 20, 20}}},
        {"a percentage column",
         "panel t layout=table w=200 h=auto tint=#dddddd\n"
         "  panel a layout=flow w=25% h=auto tint=#ff0000\n"
         "    panel a1 w=10 h=10 tint=#ffff00\n"
         "  panel b layout=flow w=auto h=auto tint=#00ff00\n"
         "    panel b1 w=10 h=10 tint=#00ffff\n"
         "  panel c layout=flow w=auto h=auto tint=#0000ff\n"
         "    panel c1 w=30 h=10 tint=#ff00ff\n",
         "<table style=\"width:200px;" BG("#dddddd") "\"><tr>"
         "<td style=\"width:25%;" BG("#ff0000") "\"><div style=\"width:10px;height:10px;" BG("#ffff00") "\"></div></td>"
         CELL("#00ff00", 10, 10, "#00ffff") CELL("#0000ff", 30, 10, "#ff00ff") "</tr></table>",
         {{"a", 0, 0, 50, 10},       // 25 % of 200
          {"b", 50, 0, 37.5, 10},    // the 150 left go to the auto columns by max width, 10 : 30
          {"c", 87.5, 0, 112.5, 10}}},
        {"fixed table layout",
         "panel t layout=table tlayout=fixed w=240 h=auto tint=#dddddd\n"
         "  panel r1 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel a layout=flow w=60 h=auto tint=#ff0000\n"
         "    panel a1 w=10 h=10 tint=#ffff00\n"
         "  panel b layout=flow w=auto h=auto tint=#00ff00\n"
         "    panel b1 w=10 h=10 tint=#00ffff\n"
         "  panel c layout=flow w=auto h=auto tint=#0000ff\n"
         "    panel c1 w=10 h=10 tint=#ff00ff\n"
         "  panel r2 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel d layout=flow w=200 h=auto tint=#ff8800\n"
         "    panel d1 w=10 h=10 tint=#8800ff\n",
         "<table style=\"table-layout:fixed;width:240px;" BG("#dddddd") "\"><tr>"
         "<td style=\"width:60px;" BG("#ff0000") "\"><div style=\"width:10px;height:10px;" BG("#ffff00") "\"></div></td>"
         CELL("#00ff00", 10, 10, "#00ffff") CELL("#0000ff", 10, 10, "#ff00ff") "</tr><tr>"
         "<td style=\"width:200px;" BG("#ff8800") "\"><div style=\"width:10px;height:10px;" BG("#8800ff") "\"></div></td>"
         "</tr></table>",
         {{"a", 0, 0, 60, 10},       // the first row's width
          {"b", 60, 0, 90, 10},      // unset columns share the 180 left
          {"c", 150, 0, 90, 10},
          {"d", 0, 10, 60, 10}}},    // a later row's width is not read
        {"captions above and below",
         "panel t layout=table w=fit-content h=auto tint=#dddddd\n"
         "  panel cap tpart=caption w=auto h=20 tint=#ff0000\n"
         "  panel a layout=flow w=auto h=auto tint=#00ff00\n"
         "    panel a1 w=50 h=20 tint=#00ffff\n"
         "  panel b layout=flow w=auto h=auto tint=#0000ff\n"
         "    panel b1 w=30 h=20 tint=#ff00ff\n"
         "  panel cb tpart=caption-bottom w=auto h=15 tint=#ff8800\n",
         "<table style=\"" BG("#dddddd") "\"><caption style=\"height:20px;" BG("#ff0000") "\"></caption><tr>"
         CELL("#00ff00", 50, 20, "#00ffff") CELL("#0000ff", 30, 20, "#ff00ff") "</tr>"
         "<caption style=\"caption-side:bottom;height:15px;" BG("#ff8800") "\"></caption></table>",
         {{"t", 0, 20, 80, 20},      // the table's own box: the captions are outside it
          {"cap", 0, 0, 80, 20},
          {"a", 0, 20, 50, 20},
          {"b", 50, 20, 30, 20},
          {"cb", 0, 40, 80, 15}}},
        {"vertical alignment of cells",
         "panel t layout=table w=fit-content h=auto tint=#dddddd\n"
         "  panel a layout=flow w=auto h=auto tint=#ff0000\n"
         "    panel a1 w=10 h=40 tint=#ffff00\n"
         "  panel b layout=flow aself=start w=auto h=auto tint=#00ff00\n"
         "    panel b1 w=10 h=10 tint=#00ffff\n"
         "  panel c layout=flow aself=center w=auto h=auto tint=#0000ff\n"
         "    panel c1 w=10 h=10 tint=#ff00ff\n"
         "  panel d layout=flow aself=end w=auto h=auto tint=#ff8800\n"
         "    panel d1 w=10 h=10 tint=#8800ff\n"
         "  panel e layout=flow w=auto h=auto tint=#888888\n"
         "    panel e1 w=10 h=10 tint=#444444\n",
         "<table style=\"" BG("#dddddd") "\"><tr>" CELL("#ff0000", 10, 40, "#ffff00")
         "<td style=\"vertical-align:top;" BG("#00ff00") "\"><div style=\"width:10px;height:10px;" BG("#00ffff") "\"></div></td>"
         "<td style=\"vertical-align:middle;" BG("#0000ff") "\"><div style=\"width:10px;height:10px;" BG("#ff00ff") "\"></div></td>"
         "<td style=\"vertical-align:bottom;" BG("#ff8800") "\"><div style=\"width:10px;height:10px;" BG("#8800ff") "\"></div></td>"
         CELL("#888888", 10, 10, "#444444") "</tr></table>",
         {{"t", 0, 0, 50, 40},
          {"b1", 10, 0, 10, 10},     // top
          {"c1", 20, 15, 10, 10},    // middle: half of 30
          {"d1", 30, 30, 10, 10},    // bottom
          {"e1", 40, 30, 10, 10}}},  // its content bottom on the row's baseline, 40
        {"explicit row heights and extra table height",
         "panel t layout=table w=fit-content h=100 tint=#dddddd\n"
         "  panel r1 tpart=row w=auto h=20 tint=0,0,0,0\n"
         "  panel a layout=flow w=auto h=auto tint=#ff0000\n"
         "    panel a1 w=50 h=10 tint=#ffff00\n"
         "  panel r2 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel b layout=flow w=auto h=auto tint=#00ff00\n"
         "    panel b1 w=50 h=10 tint=#00ffff\n",
         "<table style=\"height:100px;" BG("#dddddd") "\"><tr style=\"height:20px\">" CELL("#ff0000", 50, 10, "#ffff00")
         "</tr><tr>" CELL("#00ff00", 50, 10, "#00ffff") "</tr></table>",
         {{"t", 0, 0, 50, 100},
          {"a", 0, 0, 50, 20},       // the explicit row keeps its 20
          {"b", 0, 20, 50, 80},      // the 70 left over go to the row without a height
          {"b1", 0, 20, 50, 10}}},
        {"border-spacing across and down with a padded table",
         "panel t layout=table gapx=6 gapy=3 pl=5 pt=2 w=fit-content h=auto tint=#dddddd\n"
         "  panel r1 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel a layout=flow w=auto h=auto tint=#ff0000\n"
         "    panel a1 w=30 h=10 tint=#ffff00\n"
         "  panel b layout=flow w=auto h=auto tint=#00ff00\n"
         "    panel b1 w=20 h=10 tint=#00ffff\n"
         "  panel r2 tpart=row w=auto h=auto tint=0,0,0,0\n"
         "  panel c layout=flow w=auto h=auto tint=#0000ff\n"
         "    panel c1 w=10 h=20 tint=#ff00ff\n",
         "<table style=\"border-spacing:6px 3px;padding:2px 0 0 5px;" BG("#dddddd") "\"><tr>"
         CELL("#ff0000", 30, 10, "#ffff00") CELL("#00ff00", 20, 10, "#00ffff") "</tr><tr>"
         CELL("#0000ff", 10, 20, "#ff00ff") "</tr></table>",
         {{"t", 0, 0, 73, 41},       // 5 + 3 x 6 + 30 + 20; 2 + 3 x 3 + 10 + 20
          {"a", 11, 5, 30, 10},
          {"b", 47, 5, 20, 10},
          {"c", 11, 18, 30, 20}}},
        // Multi-column flows. Blocks are flows without children, which may be split as a
        // page's blocks may; every case keeps its breaks between blocks, since a split box
        // here is the bounding box of its pieces where a page paints each piece.
        {"column-count, balanced",
         "panel m layout=flow colcount=3 gap=15 w=auto h=auto tint=#dddddd\n"
         "  panel a layout=flow w=auto h=50 tint=#ff0000\n"
         "  panel b layout=flow w=auto h=50 tint=#00ff00\n"
         "  panel c layout=flow w=auto h=50 tint=#0000ff\n"
         "  panel d layout=flow w=auto h=50 tint=#ffff00\n"
         "  panel e layout=flow w=auto h=50 tint=#ff00ff\n"
         "  panel f layout=flow w=auto h=50 tint=#00ffff\n",
         "<div style=\"column-count:3;column-gap:15px;" BG("#dddddd") "\">"
         "<div style=\"height:50px;" BG("#ff0000") "\"></div><div style=\"height:50px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:50px;" BG("#0000ff") "\"></div><div style=\"height:50px;" BG("#ffff00") "\"></div>"
         "<div style=\"height:50px;" BG("#ff00ff") "\"></div><div style=\"height:50px;" BG("#00ffff") "\"></div></div>",
         {{"m", 0, 0, 300, 100},     // 300 px of content over three columns
          {"a", 0, 0, 90, 50},       // (300 + 15) / 3 - 15 = 90 wide at a 105 stride
          {"c", 105, 0, 90, 50},
          {"d", 105, 50, 90, 50},
          {"f", 210, 50, 90, 50}}},
        {"column-width alone",
         "panel m layout=flow colw=80 gap=10 w=290 h=auto tint=#dddddd\n"
         "  panel a layout=flow w=auto h=30 tint=#ff0000\n"
         "  panel b layout=flow w=auto h=30 tint=#00ff00\n"
         "  panel c layout=flow w=auto h=30 tint=#0000ff\n",
         "<div style=\"column-width:80px;column-gap:10px;width:290px;" BG("#dddddd") "\">"
         "<div style=\"height:30px;" BG("#ff0000") "\"></div><div style=\"height:30px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:30px;" BG("#0000ff") "\"></div></div>",
         {{"m", 0, 0, 290, 30},
          {"a", 0, 0, 90, 30},       // (290 + 10) / 90 = 3 columns, widened to 90
          {"b", 100, 0, 90, 30},
          {"c", 200, 0, 90, 30}}},
        {"column-fill auto with a height",
         "panel m layout=flow colcount=3 gap=15 colfill=auto w=auto h=100 tint=#dddddd\n"
         "  panel a layout=flow w=auto h=50 tint=#ff0000\n"
         "  panel b layout=flow w=auto h=50 tint=#00ff00\n"
         "  panel c layout=flow w=auto h=50 tint=#0000ff\n"
         "  panel d layout=flow w=auto h=50 tint=#ffff00\n"
         "  panel e layout=flow w=auto h=50 tint=#ff00ff\n",
         "<div style=\"column-count:3;column-gap:15px;column-fill:auto;height:100px;" BG("#dddddd") "\">"
         "<div style=\"height:50px;" BG("#ff0000") "\"></div><div style=\"height:50px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:50px;" BG("#0000ff") "\"></div><div style=\"height:50px;" BG("#ffff00") "\"></div>"
         "<div style=\"height:50px;" BG("#ff00ff") "\"></div></div>",
         {{"b", 0, 50, 90, 50},      // each column filled to 100 in turn
          {"c", 105, 0, 90, 50},
          {"e", 210, 0, 90, 50}}},
        {"an unbreakable child in balanced columns",
         "panel m layout=flow colcount=2 gap=20 w=auto h=auto tint=#dddddd\n"
         "  panel a layout=flow w=auto h=40 tint=#ff0000\n"
         "  panel b layout=flow break=avoid w=auto h=80 tint=#00ff00\n"
         "  panel c layout=flow w=auto h=40 tint=#0000ff\n",
         "<div style=\"column-count:2;column-gap:20px;" BG("#dddddd") "\">"
         "<div style=\"height:40px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:80px;break-inside:avoid;" BG("#00ff00") "\"></div>"
         "<div style=\"height:40px;" BG("#0000ff") "\"></div></div>",
         {{"m", 0, 0, 300, 120},     // at 80, b would start a second column and c a third
          {"b", 0, 40, 140, 80},
          {"c", 160, 0, 140, 40}}},
        {"more columns than the count",
         "panel m layout=flow colcount=2 gap=0 colfill=auto w=200 h=50 tint=#dddddd\n"
         "  panel a layout=flow w=auto h=50 tint=#ff0000\n"
         "  panel b layout=flow w=auto h=50 tint=#00ff00\n"
         "  panel c layout=flow w=auto h=50 tint=#0000ff\n",
         "<div style=\"column-count:2;column-gap:0;column-fill:auto;width:200px;height:50px;" BG("#dddddd") "\">"
         "<div style=\"height:50px;" BG("#ff0000") "\"></div><div style=\"height:50px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:50px;" BG("#0000ff") "\"></div></div>",
         {{"m", 0, 0, 200, 50},
          {"b", 100, 0, 100, 50},
          {"c", 200, 0, 100, 50}}},  // a third column to the right, at the same stride
        {"column-gap with a padded box",
         "panel m layout=flow colcount=2 gap=30 pl=10 pt=5 pb=5 w=auto h=auto tint=#dddddd\n"
         "  panel a layout=flow w=auto h=20 tint=#ff0000\n"
         "  panel b layout=flow w=auto h=20 tint=#00ff00\n",
         "<div style=\"column-count:2;column-gap:30px;padding:5px 0 5px 10px;" BG("#dddddd") "\">"
         "<div style=\"height:20px;" BG("#ff0000") "\"></div><div style=\"height:20px;" BG("#00ff00") "\"></div></div>",
         {{"m", 0, 0, 300, 30},
          {"a", 10, 5, 130, 20},     // (290 + 30) / 2 - 30 = 130
          {"b", 170, 5, 130, 20}}},
    };
    return cases;
}

}  // namespace

TEST(TableColumnsLayout, HandValues) { QvTest::ExpectHandValues(TableColumnsChromiumCases()); }

// All cases on one page, each in its own 300 x 200 cell, so that one browser run checks them.
TEST(TableColumnsLayout, MatchesChromium) { QvTest::ExpectMatchesChromium(TableColumnsChromiumCases(), kTableStyle); }
