// Block flow, floats, flex and grid cases, each written as a uidoc document and as an HTML page of
// the same boxes. The expected border boxes are worked by hand from the CSS rules (the rule
// behind each number in the comment beside it); the solver must give them, and Chromium's
// screenshot of the page must match uilayout-dump's image of the document.
//
// The solver collapses no margin through a container's own edges; CSS does not either when
// the container has a border or padding or starts a formatting context, so the root here is
// a flow root and nested containers get borders.
#include <gtest/gtest.h>

#include <vector>

#include "LayoutCases.h"

namespace {

using Case = QvTest::LayoutCase;

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // Fixed boxes first: their containing block is the canvas (the viewport), which is this
        // case's cell only when the cell is the first one on the combined page.
        {"fixed boxes against the canvas",
         "panel p layout=flow position=relative w=auto h=100 ml=50 mt=40 tint=#dddddd\n"
         "  panel q w=auto h=30 tint=#ffff00\n"
         "  panel a position=fixed left=20 top=30 w=50 h=20 tint=#ff0000\n"
         "  panel b position=fixed w=40 h=20 ml=5 tint=#00ff00\n",
         "<div style=\"position:relative;height:100px;margin:40px 0 0 50px;" BG("#dddddd") "\">"
         "<div style=\"height:30px;" BG("#ffff00") "\"></div>"
         "<div style=\"position:fixed;left:20px;top:30px;width:50px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"position:fixed;width:40px;height:20px;margin-left:5px;" BG("#00ff00") "\"></div></div>",
         {{"p", 50, 40, 250, 100},
          {"a", 20, 30, 50, 20},     // the canvas's, not the relative parent's (70, 70)
          {"b", 55, 70, 40, 20}}},   // static position: under q, its own left margin added
        {"block widths, edges and box-sizing",
         "panel a w=auto h=20 ml=10 mr=20 tint=#ff0000\n"
         "panel b w=100 h=20 pl=10 pr=5 bl=3 br=2 tint=#00ff00\n"
         "panel c w=100 h=20 pl=10 bl=3 sizing=border tint=#0000ff\n"
         "panel d w=50% h=20 tint=#ffff00\n",
         "<div style=\"height:20px;margin:0 20px 0 10px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:100px;height:20px;padding:0 5px 0 10px;border-width:0 2px 0 3px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:100px;height:20px;padding-left:10px;border-left-width:3px;box-sizing:border-box;" BG("#0000ff") "\"></div>"
         "<div style=\"width:50%;height:20px;" BG("#ffff00") "\"></div>",
         {{"a", 10, 0, 270, 20},    // auto width: 300 - 10 - 20
          {"b", 0, 20, 120, 20},    // content-box: 100 + 10 + 5 + 3 + 2
          {"c", 0, 40, 100, 20},    // border-box: the 100 includes padding and border
          {"d", 0, 60, 150, 20}}},  // 50 % of the containing block's 300
        {"min and max widths",
         "panel a w=auto h=20 maxw=100 tint=#ff0000\n"
         "panel b w=50 h=20 minw=80 tint=#00ff00\n"
         "panel c w=200 h=20 maxw=150 minw=170 tint=#0000ff\n",
         "<div style=\"height:20px;max-width:100px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:50px;height:20px;min-width:80px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:200px;height:20px;max-width:150px;min-width:170px;" BG("#0000ff") "\"></div>",
         {{"a", 0, 0, 100, 20},     // auto 300 limited by max-width
          {"b", 0, 20, 80, 20},     // min-width above width wins
          {"c", 0, 40, 170, 20}}},  // min-width wins over max-width
        {"auto margins",
         "panel a w=100 h=20 ml=auto mr=auto tint=#ff0000\n"
         "panel b w=100 h=20 ml=auto tint=#00ff00\n"
         "panel c w=400 h=20 ml=auto mr=auto tint=#0000ff\n"
         "panel d w=100 h=20 ml=30 mr=auto tint=#ffff00\n",
         "<div style=\"width:100px;height:20px;margin:0 auto;" BG("#ff0000") "\"></div>"
         "<div style=\"width:100px;height:20px;margin-left:auto;" BG("#00ff00") "\"></div>"
         "<div style=\"width:400px;height:20px;margin:0 auto;" BG("#0000ff") "\"></div>"
         "<div style=\"width:100px;height:20px;margin:0 auto 0 30px;" BG("#ffff00") "\"></div>",
         {{"a", 100, 0, 100, 20},  // both auto share the 200 left over
          {"b", 200, 20, 100, 20}, // a lone auto left margin takes it all
          {"c", 0, 40, 400, 20},   // over-constrained: the auto margins become 0
          {"d", 30, 60, 100, 20}}},
        {"sibling margins collapse",
         "panel a w=auto h=20 mb=20 tint=#ff0000\n"
         "panel b w=auto h=20 mt=30 mb=-10 tint=#00ff00\n"
         "panel c w=auto h=20 mt=30 mb=-10 tint=#0000ff\n"
         "panel d w=100 h=10 mt=-20 tint=#ffff00\n",
         "<div style=\"height:20px;margin-bottom:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:20px;margin:30px 0 -10px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:20px;margin:30px 0 -10px;" BG("#0000ff") "\"></div>"
         "<div style=\"width:100px;height:10px;margin-top:-20px;" BG("#ffff00") "\"></div>",
         {{"a", 0, 0, 300, 20},
          {"b", 0, 50, 300, 20},    // 20 and 30 collapse to the larger: 30
          {"c", 0, 90, 300, 20},    // -10 and 30: 30 - 10 = 20
          {"d", 0, 90, 100, 10}}},  // -10 and -20: the most negative, an overlap of 20
        {"an empty block collapses through",
         "panel a w=auto h=20 mb=10 tint=#ff0000\n"
         "panel e w=auto h=0 mt=30 mb=15 tint=#00ff00\n"
         "panel b w=auto h=20 mt=5 tint=#0000ff\n",
         "<div style=\"height:20px;margin-bottom:10px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:0;margin:30px 0 15px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:20px;margin-top:5px;" BG("#0000ff") "\"></div>",
         {{"a", 0, 0, 300, 20},
          {"b", 0, 50, 300, 20}}},  // 10, 30, 15 and 5 all adjoin: one margin of 30
        {"a bordered container holds its children's margins",
         "panel o layout=flow w=auto h=auto bt=2 bb=2 tint=#ff0000\n"
         "  panel i w=auto h=20 mt=10 mb=5 ml=10 tint=#00ff00\n"
         "panel n w=auto h=20 tint=#0000ff\n",
         "<div style=\"border-width:2px 0;" BG("#ff0000") "\">"
         "<div style=\"height:20px;margin:10px 0 5px 10px;" BG("#00ff00") "\"></div></div>"
         "<div style=\"height:20px;" BG("#0000ff") "\"></div>",
         {{"o", 0, 0, 300, 39},     // 2 + 10 + 20 + 5 + 2: the borders stop the collapse
          {"i", 10, 12, 290, 20},
          {"n", 0, 39, 300, 20}}},
        {"left and right floats over a block",
         "panel l float=left w=100 h=50 tint=#ff0000\n"
         "panel r float=right w=50 h=30 tint=#00ff00\n"
         "panel b w=auto h=20 tint=#0000ff\n",
         "<div style=\"float:left;width:100px;height:50px;" BG("#ff0000") "\"></div>"
         "<div style=\"float:right;width:50px;height:30px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:20px;" BG("#0000ff") "\"></div>",
         {{"l", 0, 0, 100, 50},
          {"r", 250, 0, 50, 30},   // at the right edge of the line
          {"b", 0, 0, 300, 20}}},  // a block ignores floats; they paint over it
        {"floats stack and move down",
         "panel f layout=flow w=250 h=150 tint=#ff00ff\n"
         "  panel a float=left w=100 h=50 tint=#ff0000\n"
         "  panel b float=left w=100 h=30 tint=#00ff00\n"
         "  panel c float=left w=100 h=40 tint=#0000ff\n"
         "  panel d float=left w=300 h=10 tint=#ffff00\n",
         "<div style=\"width:250px;height:150px;" BG("#ff00ff") "\">"
         "<div style=\"float:left;width:100px;height:50px;" BG("#ff0000") "\"></div>"
         "<div style=\"float:left;width:100px;height:30px;" BG("#00ff00") "\"></div>"
         "<div style=\"float:left;width:100px;height:40px;" BG("#0000ff") "\"></div>"
         "<div style=\"float:left;width:300px;height:10px;" BG("#ffff00") "\"></div></div>",
         {{"a", 0, 0, 100, 50},
          {"b", 100, 0, 100, 30},   // beside a
          {"c", 100, 30, 100, 40},  // 300 > 250: down to b's bottom, still beside a
          {"d", 0, 70, 300, 10}}},  // wider than the context: at its left, below every float
        {"clearance",
         "panel l float=left w=100 h=50 tint=#ff0000\n"
         "panel r float=right w=50 h=80 tint=#00ff00\n"
         "panel c clear=left w=auto h=20 mt=10 tint=#0000ff\n"
         "panel d clear=both w=auto h=20 tint=#ffff00\n"
         "panel e clear=right w=auto h=20 mt=5 tint=#00ffff\n",
         "<div style=\"float:left;width:100px;height:50px;" BG("#ff0000") "\"></div>"
         "<div style=\"float:right;width:50px;height:80px;" BG("#00ff00") "\"></div>"
         "<div style=\"clear:left;height:20px;margin-top:10px;" BG("#0000ff") "\"></div>"
         "<div style=\"clear:both;height:20px;" BG("#ffff00") "\"></div>"
         "<div style=\"clear:right;height:20px;margin-top:5px;" BG("#00ffff") "\"></div>",
         {{"c", 0, 50, 300, 20},     // cleared below the left float
          {"d", 0, 80, 300, 20},     // below both
          {"e", 0, 105, 300, 20}}},  // nothing left to clear: its margin of 5
        {"clearance on an empty block",
         "panel a w=auto h=20 mb=10 tint=#ff0000\n"
         "panel l float=left w=100 h=50 tint=#00ff00\n"
         "panel e clear=left w=auto h=0 mt=5 mb=5 tint=#0000ff\n"
         "panel b w=auto h=20 mt=10 tint=#ffff00\n"
         "panel m w=auto h=0 mb=8 tint=#00ffff\n"
         "panel n w=auto h=20 mt=4 tint=#888888\n",
         "<div style=\"height:20px;margin-bottom:10px;" BG("#ff0000") "\"></div>"
         "<div style=\"float:left;width:100px;height:50px;" BG("#00ff00") "\"></div>"
         "<div style=\"clear:left;height:0;margin:5px 0;" BG("#0000ff") "\"></div>"
         "<div style=\"height:20px;margin-top:10px;" BG("#ffff00") "\"></div>"
         "<div style=\"height:0;margin-bottom:8px;" BG("#00ffff") "\"></div>"
         "<div style=\"height:20px;margin-top:4px;" BG("#888888") "\"></div>",
         {{"l", 0, 30, 100, 50},     // below a's margin of 10
          // e's border sits at its clearance floor, 80. Its own margins adjoin, so they still
          // collapse with b's (CSS 2.2, 8.3.1), from e's top margin edge at 75: 75 + 10.
          // (Keeping e's margins apart, as a rule of thumb would, gives 90; Chromium gives 85.)
          {"b", 0, 85, 300, 20},
          {"n", 0, 113, 300, 20}}},  // 8 and 4 collapse through the empty m: 105 + 8
        {"a flex container beside a float",
         "panel l float=left w=100 h=50 tint=#ff0000\n"
         "panel x layout=flex w=auto h=30 tint=#00ff00\n"
         "  panel i w=10 h=auto grow=1 tint=#0000ff\n",
         "<div style=\"float:left;width:100px;height:50px;" BG("#ff0000") "\"></div>"
         "<div style=\"display:flex;height:30px;" BG("#00ff00") "\">"
         "<div style=\"width:10px;flex-grow:1;" BG("#0000ff") "\"></div></div>",
         {{"x", 100, 0, 200, 30},   // a flex container starts its own context: narrowed to 200
          {"i", 100, 0, 200, 30}}}, // and its item laid out again in the 200
        {"a formatting root beside a float",
         "panel l float=left w=100 h=50 tint=#ff0000\n"
         "panel fr layout=flow flowroot=1 w=auto h=30 tint=#00ff00\n"
         "panel fx layout=flow flowroot=1 w=250 h=20 tint=#0000ff\n",
         "<div style=\"float:left;width:100px;height:50px;" BG("#ff0000") "\"></div>"
         "<div style=\"display:flow-root;height:30px;" BG("#00ff00") "\"></div>"
         "<div style=\"display:flow-root;width:250px;height:20px;" BG("#0000ff") "\"></div>",
         {{"fr", 100, 0, 200, 30},   // narrowed to the 200 beside the float
          {"fx", 0, 50, 250, 20}}},  // 250 does not fit beside it: moved below
        {"flex row grow",
         "panel x layout=flex w=auto h=50 tint=#ff00ff\n"
         "  panel a w=50 h=auto grow=1 tint=#ff0000\n"
         "  panel b w=50 h=auto grow=2 tint=#00ff00\n"
         "  panel c w=50 h=auto tint=#0000ff\n",
         "<div style=\"display:flex;height:50px;" BG("#ff00ff") "\">"
         "<div style=\"width:50px;flex-grow:1;" BG("#ff0000") "\"></div>"
         "<div style=\"width:50px;flex-grow:2;" BG("#00ff00") "\"></div>"
         "<div style=\"width:50px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 100, 50},     // 150 free: one third
          {"b", 100, 0, 150, 50},   // two thirds; heights stretch to the line
          {"c", 250, 0, 50, 50}}},
        {"flex row shrink",
         "panel x layout=flex w=auto h=20 tint=#ff00ff\n"
         "  panel a w=200 h=20 tint=#ff0000\n"
         "  panel b w=100 h=20 shrink=0 tint=#00ff00\n"
         "  panel c w=200 h=20 tint=#0000ff\n",
         "<div style=\"display:flex;height:20px;" BG("#ff00ff") "\">"
         "<div style=\"width:200px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:100px;height:20px;flex-shrink:0;" BG("#00ff00") "\"></div>"
         "<div style=\"width:200px;height:20px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 100, 20},     // 200 too wide, shared by shrink x base: 100 each
          {"b", 100, 0, 100, 20},   // shrink 0 keeps its size
          {"c", 200, 0, 100, 20}}},
        {"flex max freezing",
         "panel x layout=flex w=auto h=20 tint=#ff00ff\n"
         "  panel a w=50 h=20 grow=1 maxw=80 tint=#ff0000\n"
         "  panel b w=50 h=20 grow=1 tint=#00ff00\n",
         "<div style=\"display:flex;height:20px;" BG("#ff00ff") "\">"
         "<div style=\"width:50px;height:20px;flex-grow:1;max-width:80px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:50px;height:20px;flex-grow:1;" BG("#00ff00") "\"></div></div>",
         {{"a", 0, 0, 80, 20},      // 150 would pass its max: frozen at 80
          {"b", 80, 0, 220, 20}}},  // the rest goes to b in the next round
        {"flex min freezing",
         "panel x layout=flex w=auto h=20 tint=#ff00ff\n"
         "  panel a w=200 h=20 minw=180 tint=#ff0000\n"
         "  panel b w=200 h=20 tint=#00ff00\n",
         "<div style=\"display:flex;height:20px;" BG("#ff00ff") "\">"
         "<div style=\"width:200px;height:20px;min-width:180px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:200px;height:20px;" BG("#00ff00") "\"></div></div>",
         {{"a", 0, 0, 180, 20},     // 150 would pass its min: frozen at 180
          {"b", 180, 0, 120, 20}}},
        {"flex wrap",
         "panel x layout=flex fwrap=wrap w=auto h=auto tint=#ff00ff\n"
         "  panel a w=120 h=20 tint=#ff0000\n"
         "  panel b w=120 h=20 tint=#00ff00\n"
         "  panel c w=120 h=20 tint=#0000ff\n"
         "panel n w=auto h=10 tint=#ffff00\n",
         "<div style=\"display:flex;flex-wrap:wrap;" BG("#ff00ff") "\">"
         "<div style=\"width:120px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:120px;height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:120px;height:20px;" BG("#0000ff") "\"></div></div>"
         "<div style=\"height:10px;" BG("#ffff00") "\"></div>",
         {{"x", 0, 0, 300, 40},     // two lines of 20
          {"a", 0, 0, 120, 20},
          {"b", 120, 0, 120, 20},
          {"c", 0, 20, 120, 20},    // 360 > 300: a second line
          {"n", 0, 40, 300, 10}}},
        {"flex wrap-reverse",
         "panel x layout=flex fwrap=wrap-reverse w=auto h=60 tint=#ff00ff\n"
         "  panel a w=120 h=20 tint=#ff0000\n"
         "  panel b w=120 h=20 tint=#00ff00\n"
         "  panel c w=120 h=20 tint=#0000ff\n",
         "<div style=\"display:flex;flex-wrap:wrap-reverse;height:60px;" BG("#ff00ff") "\">"
         "<div style=\"width:120px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:120px;height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:120px;height:20px;" BG("#0000ff") "\"></div></div>",
         // align-content normal stretches both lines to 30; the first line sits at the
         // bottom and its items at its cross start, which is its bottom edge.
         {{"a", 0, 40, 120, 20},
          {"b", 120, 40, 120, 20},
          {"c", 0, 10, 120, 20}}},
        {"justify-content end, center, space-between",
         "panel x layout=flex jcontent=flex-end w=auto h=20 tint=#ff00ff\n"
         "  panel a w=60 h=20 tint=#ff0000\n"
         "  panel b w=60 h=20 tint=#00ff00\n"
         "panel y layout=flex jcontent=center w=auto h=20 mt=10 tint=#00ffff\n"
         "  panel c w=60 h=20 tint=#0000ff\n"
         "  panel d w=60 h=20 tint=#ffff00\n"
         "panel z layout=flex jcontent=space-between w=auto h=20 mt=10 tint=#888888\n"
         "  panel e w=60 h=20 tint=#880000\n"
         "  panel f w=60 h=20 tint=#008800\n"
         "  panel g w=60 h=20 tint=#000088\n",
         "<div style=\"display:flex;justify-content:flex-end;height:20px;" BG("#ff00ff") "\">"
         "<div style=\"width:60px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#00ff00") "\"></div></div>"
         "<div style=\"display:flex;justify-content:center;height:20px;margin-top:10px;" BG("#00ffff") "\">"
         "<div style=\"width:60px;height:20px;" BG("#0000ff") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#ffff00") "\"></div></div>"
         "<div style=\"display:flex;justify-content:space-between;height:20px;margin-top:10px;" BG("#888888") "\">"
         "<div style=\"width:60px;height:20px;" BG("#880000") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#008800") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#000088") "\"></div></div>",
         {{"a", 180, 0, 60, 20},    // 180 free, all of it before
          {"b", 240, 0, 60, 20},
          {"c", 90, 30, 60, 20},    // half of 180 before
          {"e", 0, 60, 60, 20},
          {"f", 120, 60, 60, 20},   // 120 free in two gaps of 60
          {"g", 240, 60, 60, 20}}},
        {"justify-content space-around, space-evenly, start",
         "panel x layout=flex jcontent=space-around w=auto h=20 tint=#ff00ff\n"
         "  panel a w=60 h=20 tint=#ff0000\n"
         "  panel b w=60 h=20 tint=#00ff00\n"
         "  panel c w=60 h=20 tint=#0000ff\n"
         "panel y layout=flex jcontent=space-evenly w=auto h=20 mt=10 tint=#00ffff\n"
         "  panel d w=60 h=20 tint=#ffff00\n"
         "  panel e w=60 h=20 tint=#880000\n"
         "  panel f w=60 h=20 tint=#008800\n"
         "panel z layout=flex jcontent=start w=auto h=20 mt=10 tint=#888888\n"
         "  panel g w=60 h=20 tint=#000088\n",
         "<div style=\"display:flex;justify-content:space-around;height:20px;" BG("#ff00ff") "\">"
         "<div style=\"width:60px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#0000ff") "\"></div></div>"
         "<div style=\"display:flex;justify-content:space-evenly;height:20px;margin-top:10px;" BG("#00ffff") "\">"
         "<div style=\"width:60px;height:20px;" BG("#ffff00") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#880000") "\"></div>"
         "<div style=\"width:60px;height:20px;" BG("#008800") "\"></div></div>"
         "<div style=\"display:flex;justify-content:start;height:20px;margin-top:10px;" BG("#888888") "\">"
         "<div style=\"width:60px;height:20px;" BG("#000088") "\"></div></div>",
         {{"a", 20, 0, 60, 20},     // 120 free: 40 around each, 20 at the ends
          {"b", 120, 0, 60, 20},
          {"c", 220, 0, 60, 20},
          {"d", 30, 30, 60, 20},    // four equal spaces of 30
          {"e", 120, 30, 60, 20},
          {"f", 210, 30, 60, 20},
          {"g", 0, 60, 60, 20}}},
        {"align-items and align-self",
         "panel x layout=flex w=auto h=60 tint=#ff00ff\n"
         "  panel a w=50 h=20 aself=start tint=#ff0000\n"
         "  panel b w=50 h=20 aself=center tint=#00ff00\n"
         "  panel c w=50 h=20 aself=end tint=#0000ff\n"
         "  panel d w=50 h=auto tint=#ffff00\n"
         "panel y layout=flex aitems=center w=auto h=40 mt=10 tint=#00ffff\n"
         "  panel e w=50 h=10 tint=#880000\n",
         "<div style=\"display:flex;height:60px;" BG("#ff00ff") "\">"
         "<div style=\"width:50px;height:20px;align-self:start;" BG("#ff0000") "\"></div>"
         "<div style=\"width:50px;height:20px;align-self:center;" BG("#00ff00") "\"></div>"
         "<div style=\"width:50px;height:20px;align-self:end;" BG("#0000ff") "\"></div>"
         "<div style=\"width:50px;" BG("#ffff00") "\"></div></div>"
         "<div style=\"display:flex;align-items:center;height:40px;margin-top:10px;" BG("#00ffff") "\">"
         "<div style=\"width:50px;height:10px;" BG("#880000") "\"></div></div>",
         {{"a", 0, 0, 50, 20},
          {"b", 50, 20, 50, 20},    // (60 - 20) / 2
          {"c", 100, 40, 50, 20},   // 60 - 20
          {"d", 150, 0, 50, 60},    // normal: stretched to the line
          {"e", 0, 85, 50, 10}}},   // 70 + (40 - 10) / 2
        {"auto margins in flex",
         "panel x layout=flex jcontent=center w=auto h=60 tint=#ff00ff\n"
         "  panel a w=50 h=20 ml=auto mr=auto tint=#ff0000\n"
         "  panel b w=50 h=20 tint=#00ff00\n"
         "  panel c w=50 h=20 mt=auto tint=#0000ff\n",
         "<div style=\"display:flex;justify-content:center;height:60px;" BG("#ff00ff") "\">"
         "<div style=\"width:50px;height:20px;margin:0 auto;" BG("#ff0000") "\"></div>"
         "<div style=\"width:50px;height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:50px;height:20px;margin-top:auto;" BG("#0000ff") "\"></div></div>",
         {{"a", 75, 0, 50, 20},     // 150 free over two auto margins; justify-content ignored
          {"b", 200, 0, 50, 20},
          {"c", 250, 40, 50, 20}}}, // the auto top margin takes the free 40
        {"order",
         "panel x layout=flex w=auto h=20 tint=#ff00ff\n"
         "  panel a w=50 h=20 order=2 tint=#ff0000\n"
         "  panel b w=50 h=20 tint=#00ff00\n"
         "  panel c w=50 h=20 order=1 tint=#0000ff\n",
         "<div style=\"display:flex;height:20px;" BG("#ff00ff") "\">"
         "<div style=\"width:50px;height:20px;order:2;" BG("#ff0000") "\"></div>"
         "<div style=\"width:50px;height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:50px;height:20px;order:1;" BG("#0000ff") "\"></div></div>",
         {{"b", 0, 0, 50, 20},      // order 0, 1, 2
          {"c", 50, 0, 50, 20},
          {"a", 100, 0, 50, 20}}},
        {"row-reverse with flex-start and start",
         "panel x layout=flex dir=row-reverse jcontent=flex-start w=auto h=20 tint=#ff00ff\n"
         "  panel a w=50 h=20 tint=#ff0000\n"
         "  panel b w=50 h=20 tint=#00ff00\n"
         "panel y layout=flex dir=row-reverse jcontent=start w=auto h=20 mt=10 tint=#00ffff\n"
         "  panel c w=50 h=20 tint=#0000ff\n"
         "  panel d w=50 h=20 tint=#ffff00\n",
         "<div style=\"display:flex;flex-direction:row-reverse;justify-content:flex-start;height:20px;" BG("#ff00ff") "\">"
         "<div style=\"width:50px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:50px;height:20px;" BG("#00ff00") "\"></div></div>"
         "<div style=\"display:flex;flex-direction:row-reverse;justify-content:start;height:20px;margin-top:10px;" BG("#00ffff") "\">"
         "<div style=\"width:50px;height:20px;" BG("#0000ff") "\"></div>"
         "<div style=\"width:50px;height:20px;" BG("#ffff00") "\"></div></div>",
         {{"a", 250, 0, 50, 20},    // flex-start is the right end in row-reverse
          {"b", 200, 0, 50, 20},
          {"c", 50, 30, 50, 20},    // start is the writing mode's left
          {"d", 0, 30, 50, 20}}},
        {"flex column grow and stretch",
         "panel x layout=flex dir=column w=100 h=150 tint=#ff00ff\n"
         "  panel a w=auto h=30 grow=1 tint=#ff0000\n"
         "  panel b w=auto h=30 tint=#00ff00\n"
         "  panel c w=40 h=0 tint=#0000ff\n",
         "<div style=\"display:flex;flex-direction:column;width:100px;height:150px;" BG("#ff00ff") "\">"
         "<div style=\"height:30px;flex-grow:1;" BG("#ff0000") "\"></div>"
         "<div style=\"height:30px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:40px;height:0;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 100, 120},    // 90 free, all to a; the auto width stretches
          {"b", 0, 120, 100, 30},
          {"c", 0, 150, 40, 0}}},
        // Absolute boxes, each inside a relative parent so that the uidoc canvas and the page
        // give the same containing block.
        {"absolute boxes by their insets",
         "panel p layout=flow position=relative w=auto h=200 tint=#dddddd\n"
         "  panel a position=absolute left=20 top=30 w=50 h=20 tint=#ff0000\n"
         "  panel b position=absolute right=20 bottom=30 w=50 h=20 mr=5 tint=#00ff00\n"
         "  panel c position=absolute left=0 right=0 top=0 bottom=0 ml=auto mr=auto mt=auto mb=auto w=100 h=40 tint=#0000ff\n",
         "<div style=\"position:relative;height:200px;" BG("#dddddd") "\">"
         "<div style=\"position:absolute;left:20px;top:30px;width:50px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"position:absolute;right:20px;bottom:30px;width:50px;height:20px;margin-right:5px;" BG("#00ff00") "\"></div>"
         "<div style=\"position:absolute;left:0;right:0;top:0;bottom:0;margin:auto;width:100px;height:40px;" BG("#0000ff") "\"></div></div>",
         {{"p", 0, 0, 300, 200},
          {"a", 20, 30, 50, 20},
          {"b", 225, 150, 50, 20},   // 300 - 20 - 5 - 50, 200 - 30 - 20
          {"c", 100, 80, 100, 40}}}, // auto margins share 200 and 160
        {"absolute static position and over-constraint",
         "panel p layout=flow position=relative w=auto h=180 pl=10 pt=10 tint=#dddddd\n"
         "  panel q w=auto h=40 mb=5 tint=#ffff00\n"
         "  panel a position=absolute w=60 h=20 ml=15 tint=#ff0000\n"
         "  panel b position=absolute left=20 right=20 top=120 w=100 h=20 ml=3 mr=7 tint=#00ff00\n",
         "<div style=\"position:relative;height:180px;padding:10px 0 0 10px;" BG("#dddddd") "\">"
         "<div style=\"height:40px;margin-bottom:5px;" BG("#ffff00") "\"></div>"
         "<div style=\"position:absolute;width:60px;height:20px;margin-left:15px;" BG("#ff0000") "\"></div>"
         "<div style=\"position:absolute;left:20px;right:20px;top:120px;width:100px;height:20px;margin-left:3px;margin-right:7px;" BG("#00ff00") "\"></div></div>",
         {{"q", 10, 10, 290, 40},
          {"a", 25, 55, 60, 20},     // under q's bottom margin, its own left margin added
          {"b", 23, 120, 100, 20}}}, // over-constrained: the right inset gives way
        {"absolute children of flex containers",
         "panel p layout=flex dir=row-reverse jcontent=flex-start position=relative w=auto h=100 tint=#dddddd\n"
         "  panel a position=absolute w=50 h=20 tint=#ff0000\n"
         "panel r layout=flex jcontent=center aitems=center position=relative w=auto h=80 mt=10 tint=#cccccc\n"
         "  panel b position=absolute w=40 h=20 tint=#00ff00\n",
         "<div style=\"display:flex;flex-direction:row-reverse;justify-content:flex-start;position:relative;height:100px;" BG("#dddddd") "\">"
         "<div style=\"position:absolute;width:50px;height:20px;" BG("#ff0000") "\"></div></div>"
         "<div style=\"display:flex;justify-content:center;align-items:center;position:relative;height:80px;margin-top:10px;" BG("#cccccc") "\">"
         "<div style=\"position:absolute;width:40px;height:20px;" BG("#00ff00") "\"></div></div>",
         {{"a", 250, 0, 50, 20},     // flex-start is the right end in row-reverse
          {"b", 130, 140, 40, 20}}}, // centred as the sole item: (300 - 40) / 2, 110 + (80 - 20) / 2
        {"absolute child of a row-reverse flex with normal justification",
         "panel p layout=flex dir=row-reverse position=relative w=auto h=100 tint=#dddddd\n"
         "  panel a position=absolute w=50 h=20 tint=#ff0000\n",
         "<div style=\"display:flex;flex-direction:row-reverse;position:relative;height:100px;" BG("#dddddd") "\">"
         "<div style=\"position:absolute;width:50px;height:20px;" BG("#ff0000") "\"></div></div>",
         {{"a", 250, 0, 50, 20}}},   // normal acts as flex-start, the right end here
        // Tracks containers.
        {"grid fixed and fr columns with gaps",
         "panel g layout=tracks tcols=\"100px 1fr 2fr\" trows=40px gap=10 w=auto h=40 tint=#dddddd\n"
         "  panel a w=auto h=40 tint=#ff0000\n"
         "  panel b w=auto h=40 tint=#00ff00\n"
         "  panel c w=auto h=40 tint=#0000ff\n",
         "<div style=\"display:grid;grid-template-columns:100px 1fr 2fr;grid-template-rows:40px;gap:10px;height:40px;" BG("#dddddd") "\">"
         "<div style=\"height:40px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:40px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:40px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 100, 40},
          {"b", 110, 0, 60, 40},     // 300 - 100 - 2 x 10 = 180 over 3 fr
          {"c", 180, 0, 120, 40}}},
        {"grid explicit and negative lines",
         "panel g layout=tracks tcols=\"50px 50px 50px\" trows=\"30px 30px\" w=auto h=60 tint=#dddddd\n"
         "  panel a gc=1/3 gr=2 w=auto h=30 tint=#ff0000\n"
         "  panel b gc=-2 w=auto h=30 tint=#00ff00\n"
         "  panel c gc=3 gr=2 w=auto h=30 tint=#0000ff\n",
         "<div style=\"display:grid;grid-template-columns:50px 50px 50px;grid-template-rows:30px 30px;height:60px;" BG("#dddddd") "\">"
         "<div style=\"grid-column:1/3;grid-row:2;height:30px;" BG("#ff0000") "\"></div>"
         "<div style=\"grid-column:-2;height:30px;" BG("#00ff00") "\"></div>"
         "<div style=\"grid-column:3;grid-row:2;height:30px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 30, 100, 30},     // lines 1 to 3 of row 2
          {"b", 100, 0, 50, 30},     // line -2 is line 3; the first free row
          {"c", 100, 30, 50, 30}}},
        {"grid implicit rows",
         "panel g layout=tracks tcols=\"60px 60px\" autorows=25px gap=5 w=auto h=100 tint=#dddddd\n"
         "  panel a w=auto h=25 tint=#ff0000\n"
         "  panel b w=auto h=25 tint=#00ff00\n"
         "  panel c w=auto h=25 tint=#0000ff\n",
         "<div style=\"display:grid;grid-template-columns:60px 60px;grid-auto-rows:25px;gap:5px;height:100px;" BG("#dddddd") "\">"
         "<div style=\"height:25px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:25px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:25px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 60, 25},
          {"b", 65, 0, 60, 25},
          {"c", 0, 30, 60, 25}}},    // a second, implicit row after the 5 px gap
        {"grid dense packing",
         "panel g layout=tracks tcols=\"50px 50px 50px\" autorows=20px flow=row-dense w=auto h=40 tint=#dddddd\n"
         "  panel a gc=span2 w=auto h=20 tint=#ff0000\n"
         "  panel b gc=span2 w=auto h=20 tint=#00ff00\n"
         "  panel c w=auto h=20 tint=#0000ff\n",
         "<div style=\"display:grid;grid-template-columns:50px 50px 50px;grid-auto-rows:20px;grid-auto-flow:row dense;height:40px;" BG("#dddddd") "\">"
         "<div style=\"grid-column:span 2;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"grid-column:span 2;height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:20px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 100, 20},
          {"b", 0, 20, 100, 20},     // no room beside a
          {"c", 100, 0, 50, 20}}},   // dense fills the hole beside a
        {"grid column dense packing",
         "panel g layout=tracks trows=\"20px 20px 20px\" autocols=50px flow=column-dense w=auto h=60 tint=#dddddd\n"
         "  panel a gr=span2 w=auto h=40 tint=#ff0000\n"
         "  panel b gr=span2 w=auto h=40 tint=#00ff00\n"
         "  panel c w=auto h=20 tint=#0000ff\n",
         "<div style=\"display:grid;grid-template-rows:20px 20px 20px;grid-auto-columns:50px;grid-auto-flow:column dense;height:60px;" BG("#dddddd") "\">"
         "<div style=\"grid-row:span 2;height:40px;" BG("#ff0000") "\"></div>"
         "<div style=\"grid-row:span 2;height:40px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:20px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 50, 40},
          {"b", 50, 0, 50, 40},      // no room under a: the next implicit column
          {"c", 0, 40, 50, 20}}},    // dense fills the hole under a
        {"grid item alignment",
         "panel g layout=tracks tcols=\"100px 100px\" trows=60px jitems=center aitems=end w=auto h=60 tint=#dddddd\n"
         "  panel a w=40 h=20 tint=#ff0000\n"
         "  panel b jself=start aself=start w=40 h=20 tint=#00ff00\n",
         "<div style=\"display:grid;grid-template-columns:100px 100px;grid-template-rows:60px;justify-items:center;align-items:end;height:60px;" BG("#dddddd") "\">"
         "<div style=\"width:40px;height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:40px;height:20px;justify-self:start;align-self:start;" BG("#00ff00") "\"></div></div>",
         {{"a", 30, 40, 40, 20},     // (100 - 40) / 2 across, 60 - 20 down
          {"b", 100, 0, 40, 20}}},
        {"grid content distribution",
         "panel g layout=tracks tcols=\"50px 50px\" trows=30px jcontent=space-between acontent=center w=auto h=100 tint=#dddddd\n"
         "  panel a w=auto h=30 tint=#ff0000\n"
         "  panel b w=auto h=30 tint=#00ff00\n",
         "<div style=\"display:grid;grid-template-columns:50px 50px;grid-template-rows:30px;justify-content:space-between;align-content:center;height:100px;" BG("#dddddd") "\">"
         "<div style=\"height:30px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:30px;" BG("#00ff00") "\"></div></div>",
         {{"a", 0, 35, 50, 30},      // (100 - 30) / 2
          {"b", 250, 35, 50, 30}}},  // the 200 left over between the two
        {"grid auto-fill and auto-fit repeats",
         "panel g layout=tracks tcols=\"repeat(auto-fill, 100px)\" autorows=20px w=250 h=40 tint=#dddddd\n"
         "  panel a w=auto h=20 tint=#ff0000\n"
         "  panel b w=auto h=20 tint=#00ff00\n"
         "  panel c w=auto h=20 tint=#0000ff\n"
         "panel f layout=tracks tcols=\"repeat(auto-fit, 100px)\" jcontent=center autorows=20px w=auto h=20 mt=10 tint=#cccccc\n"
         "  panel d w=auto h=20 tint=#ffff00\n",
         "<div style=\"display:grid;grid-template-columns:repeat(auto-fill, 100px);grid-auto-rows:20px;width:250px;height:40px;" BG("#dddddd") "\">"
         "<div style=\"height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:20px;" BG("#0000ff") "\"></div></div>"
         "<div style=\"display:grid;grid-template-columns:repeat(auto-fit, 100px);justify-content:center;grid-auto-rows:20px;height:20px;margin-top:10px;" BG("#cccccc") "\">"
         "<div style=\"height:20px;" BG("#ffff00") "\"></div></div>",
         {{"a", 0, 0, 100, 20},      // two 100 px tracks fit in 250
          {"b", 100, 0, 100, 20},
          {"c", 0, 20, 100, 20},
          {"d", 100, 50, 100, 20}}}, // three tracks, two empty ones collapsed: 200 left, centred
        {"grid minmax, fit-content and auto tracks",
         "panel g layout=tracks tcols=\"minmax(50px, 80px) fit-content(60px) auto\" trows=20px w=auto h=20 tint=#dddddd\n"
         "  panel a w=auto h=20 tint=#ff0000\n"
         "  panel b w=100 h=20 tint=#00ff00\n"
         "  panel c w=30 h=20 tint=#0000ff\n",
         "<div style=\"display:grid;grid-template-columns:minmax(50px, 80px) fit-content(60px) auto;grid-template-rows:20px;height:20px;" BG("#dddddd") "\">"
         "<div style=\"height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"width:100px;height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"width:30px;height:20px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 80, 20},       // grown to its 80 px limit
          {"b", 80, 0, 100, 20},     // the 100 px item is above the fit-content limit
          {"c", 180, 0, 30, 20}}},   // the auto track takes the 90 left; c keeps its width
        {"absolute child in a grid area",
         "panel g layout=tracks position=relative tcols=\"100px 100px\" trows=50px w=auto h=100 tint=#dddddd\n"
         "  panel a w=auto h=50 tint=#ff0000\n"
         "  panel x position=absolute gc=2 left=0 top=10 right=0 w=auto h=20 tint=#00ff00\n",
         "<div style=\"display:grid;position:relative;grid-template-columns:100px 100px;grid-template-rows:50px;height:100px;" BG("#dddddd") "\">"
         "<div style=\"height:50px;" BG("#ff0000") "\"></div>"
         "<div style=\"position:absolute;grid-column:2;left:0;top:10px;right:0;height:20px;" BG("#00ff00") "\"></div></div>",
         {{"a", 0, 0, 100, 50},
          {"x", 100, 10, 200, 20}}}, // from column 2's start to the right padding edge
        {"grid column flow and a percent track",
         "panel g layout=tracks tcols=\"25% 50px\" trows=\"20px 20px\" flow=column w=auto h=60 tint=#dddddd\n"
         "  panel a w=auto h=20 tint=#ff0000\n"
         "  panel b w=auto h=20 tint=#00ff00\n"
         "  panel c w=auto h=20 tint=#0000ff\n",
         "<div style=\"display:grid;grid-template-columns:25% 50px;grid-template-rows:20px 20px;grid-auto-flow:column;height:60px;" BG("#dddddd") "\">"
         "<div style=\"height:20px;" BG("#ff0000") "\"></div>"
         "<div style=\"height:20px;" BG("#00ff00") "\"></div>"
         "<div style=\"height:20px;" BG("#0000ff") "\"></div></div>",
         {{"a", 0, 0, 75, 20},       // 25 % of 300
          {"b", 0, 20, 75, 20},      // column flow fills the first column down
          {"c", 75, 0, 50, 20}}},
    };
    return cases;
}

}  // namespace

TEST(FlowFlexLayout, HandValues) { QvTest::ExpectHandValues(Cases()); }

// All cases on one page, each in its own 300 x 200 cell, so that one browser run checks them.
TEST(FlowFlexLayout, MatchesChromium) { QvTest::ExpectMatchesChromium(Cases()); }
