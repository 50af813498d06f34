/*
 * Checks the text document that describes the browser's chrome, mostly by comparing whole lines or
 * parts of lines with the expected text. A ChromeModel goes through LayOutChrome,
 * WriteChromeDocument turns model and layout into text, and UiDoc::Parse reads that text back. The
 * document tests start from Model(), change a few fields and pick lines out of the result by
 * declared name. Expected positions follow from the window size and from text widths, which come
 * from fixed advances per code point unless the test puts a measure in the model. One test loads a
 * real system face into font state shared by the process, so it resets that state first.
 */
#include "Shell/Chrome/ChromeDocument.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <string>
#include <vector>

#include "Shell/Chrome/ChromeTextMeasure.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace QUi = Oskeldar::Quorvane::Ui;

// The common starting point: two tabs with the first one current, and no menu, status or address
// text. Many expected numbers below depend on the default 1280 x 800, such as the close button's
// left edge at 1280 - 46 = 1234. The 1 in the second tab gives it the arc icon that TabGroups
// looks for.
ChromeModel Model(uint32_t width = 1280, uint32_t height = 800) {
    ChromeModel m;
    m.width = width;
    m.height = height;
    m.tabs = {{"First page", 0}, {"Second page", 1}};
    return m;
}

// A parse failure is reported with its line, message and the whole document, but it does not stop
// the test: the parse is returned either way, so a caller that needs a certain declaration has to
// check that it is there.
QUi::UiDocParse ParseOk(const std::string& doc) {
    QUi::UiDocParse p = QUi::UiDoc::Parse(doc);
    EXPECT_TRUE(p.ok) << p.line << ": " << p.message << "\n" << doc;
    return p;
}

// Every document made through here is also parsed, so a test that compares one line still notices
// broken syntax elsewhere in the text. The thread test and the random title test call
// WriteChromeDocument directly instead.
std::string Write(const ChromeModel& m) {
    const std::string doc = WriteChromeDocument(m, LayOutChrome(m));
    ParseOk(doc);
    return doc;
}

// Splits at newlines and drops them. The newline that ends the text adds no empty entry: "a\nb\n"
// gives "a" and "b". Leading spaces stay, because they carry the nesting that the tests compare.
std::vector<std::string> Lines(const std::string& doc) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < doc.size()) {
        size_t end = doc.find('\n', start);
        out.push_back(doc.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The line declaring `name`, with its leading spaces.
std::string LineOf(const std::string& doc, const std::string& name) {
    // A declaration reads as indent, kind, name, attributes, so the name is the second word.
    // Comparing the whole word keeps ChromeTab1 from matching ChromeTabClose1. The first match
    // wins, and an undeclared name gives an empty string, which tests use to show that an element
    // is absent.
    for (const std::string& line : Lines(doc)) {
        const size_t first = line.find_first_not_of(' ');
        // A blank line has no first word; the search then starts at npos, finds nothing and the
        // line is skipped, just like a line of one word.
        const size_t space = line.find(' ', first);
        if (space == std::string::npos) continue;
        const size_t end = line.find(' ', space + 1);
        if (line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1) == name) return line;
    }
    return {};
}

// The result points into the parse that was passed in, so the caller must keep that parse in a
// variable for as long as it uses the pointer. Null means the name is not declared.
const QUi::UiDocDecl* Decl(const QUi::UiDocParse& p, const std::string& name) {
    for (const QUi::UiDocDecl& d : p.declarations)
        if (d.name == name) return &d;
    return nullptr;
}

TEST(ChromeValues, ColoursLabelsAndTruncation) {
    // Each channel is its byte divided by 255, with six significant digits: 0x20 is 32 / 255 =
    // 0.12549 and 0x24 is 36 / 255 = 0.141176. The second argument goes out as the fourth value,
    // and whole numbers have no decimals.
    EXPECT_EQ(ColorValueText(0x202124, 1), "0.12549,0.129412,0.141176,1");
    EXPECT_EQ(ColorValueText(0xffffff, 0.14f), "1,1,1,0.14");
    EXPECT_EQ(HexColorText(0x8ab4f8), "#8ab4f8");
    // Small values keep their leading zeros, so the result has six digits after the hash.
    EXPECT_EQ(HexColorText(0x00000a), "#00000a");

    // The label of a preset is chosen by the item's index, the last field here; the name and
    // rectangle play no part in the expected text.
    ChromeItem preset{"ChromeDevice0", 0, 0, 240, 32, ChromeItemKind::DevicePreset, 0};
    EXPECT_EQ(ChromeMenuLabel(preset), "Phone  390 \xC3\x97 844");
    preset.index = 3;
    EXPECT_EQ(ChromeMenuLabel(preset), "Narrow phone  360 \xC3\x97 800");
    EXPECT_EQ(ChromeMenuLabel({"", 0, 0, 0, 0, ChromeItemKind::MenuClear, 0}), "Clear cache and cookies");

    // The literal is split before the b because b is a hex digit and would otherwise be read as
    // part of the \xA9 escape. The four code points take 1 + 2 + 1 + 3 = 7 bytes.
    const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC";  // 4 code points
    EXPECT_EQ(TruncateToCodePoints(text, 4), text);
    // The ellipsis counts towards the limit: a limit of 3 leaves two code points and the ellipsis,
    // and a limit of 1 leaves the ellipsis alone. With 0 there is no room even for that, so the
    // result is empty.
    EXPECT_EQ(TruncateToCodePoints(text, 3), "a\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(TruncateToCodePoints(text, 1), "\xE2\x80\xA6");
    EXPECT_EQ(TruncateToCodePoints(text, 0), "");
    EXPECT_EQ(TruncateToCodePoints("", 0), "");
}

TEST(ChromeValues, VisibleTextWindowKeepsTheCaretInView) {
    const std::string longText(100, 'x');
    // 75.6 / 7.56 = 10 code points.
    EXPECT_EQ(VisibleTextWindow("short", 5, 75.6f), (std::pair<uint32_t, uint32_t>(0, 5)));
    // The arguments are the text, the caret and the room in pixels; the result is the start and
    // end of the visible part. A caret at 10 still fits the window that starts at 0, since it may
    // stand at the right edge. At 50 the window has moved to [41, 51), which also shows the code
    // point after the caret.
    EXPECT_EQ(VisibleTextWindow(longText, 0, 75.6f), (std::pair<uint32_t, uint32_t>(0, 10)));
    EXPECT_EQ(VisibleTextWindow(longText, 10, 75.6f), (std::pair<uint32_t, uint32_t>(0, 10)));
    EXPECT_EQ(VisibleTextWindow(longText, 50, 75.6f), (std::pair<uint32_t, uint32_t>(41, 51)));
    // The caret at the end: the window is the tail and the caret stays at its right edge.
    EXPECT_EQ(VisibleTextWindow(longText, 100, 75.6f), (std::pair<uint32_t, uint32_t>(90, 100)));
    // With no room at all the window still holds one code point.
    EXPECT_EQ(VisibleTextWindow(longText, 100, 0), (std::pair<uint32_t, uint32_t>(99, 100)));
    const std::string wide = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    // Caret and window are byte offsets, while the room is counted in code points. Each euro sign
    // takes three bytes, so room for one sign with the caret at the end, byte 9, gives [6, 9) and
    // does not cut a character.
    EXPECT_EQ(VisibleTextWindow(wide, 9, 7.56f), (std::pair<uint32_t, uint32_t>(6, 9)));
    EXPECT_EQ(VisibleTextWindow(wide, 3, 7.56f), (std::pair<uint32_t, uint32_t>(0, 3)));
}

TEST(ChromeDocument, CanvasRootAndBars) {
    // The first lines are compared by index, so this test also fixes the order: canvas, root, tab
    // row, toolbar.
    const std::vector<std::string> lines = Lines(Write(Model()));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "canvas BrowserChrome space=screen refw=1280 refh=800 scale=pixel layer=10 blend=display");
    EXPECT_EQ(lines[1], "  panel ChromeRoot preset=top-left w=100% h=100% flags=0 layout=flow");
    EXPECT_EQ(lines[2],
              "    panel ChromeTabRow position=absolute left=0 top=0 w=1280 h=36 flags=66 tint=0.12549,0.129412,0.141176,1");
    EXPECT_EQ(lines[3],
              "    panel ChromeToolbar position=absolute left=0 top=36 w=1280 h=40 flags=66 tint=0.207843,0.211765,0.227451,1");

    // An empty window still needs a usable canvas: the reference size is raised to 1 x 1, while
    // the tab row keeps its real width of 0. The scaled flag changes the canvas from scale=pixel
    // to scale=height.
    ChromeModel zero = Model(0, 0);
    zero.scaled = 1;
    const std::vector<std::string> z = Lines(Write(zero));
    EXPECT_EQ(z[0], "canvas BrowserChrome space=screen refw=1 refh=1 scale=height layer=10 blend=display");
    EXPECT_NE(z[2].find(" w=0 h=36 "), std::string::npos);
}

TEST(ChromeDocument, IconButtons) {
    ChromeModel m = Model();
    const std::string doc = Write(m);
    // The button's panel is present at rest too, with a tint whose alpha is 0. Hovering changes
    // that alpha to 1, as checked further down, and the rest of the colour stays the same.
    EXPECT_EQ(LineOf(doc, "ChromeBack"),
              "    panel ChromeBack position=absolute left=8 top=40 w=32 h=32 corner=16 z=1 flags=66 "
              "tint=0.290196,0.294118,0.309804,0");
    const size_t at = doc.find("    vector ChromeBackIcon ");
    ASSERT_NE(at, std::string::npos);
    // The inner find gives the end of the vector's line and the outer one the end of the next, so
    // the piece compared is the vector together with its path.
    EXPECT_EQ(doc.substr(at, doc.find('\n', doc.find('\n', at) + 1) - at),
              "    vector ChromeBackIcon position=absolute left=15 top=47 w=18 h=18 z=2 viewbox=0,0,24,24\n"
              "      path d=\"M20 12H4M10 6L4 12L10 18\" fill=none stroke=#5f6368 sw=2 cap=round join=round");
    // Sets several states at once, as they show in different places: going back being possible
    // brightens the arrow from #5f6368 to #e8eaed, hovering fills the button, the picker gets the
    // accent stroke, and fullscreen swaps in another icon path.
    m.can_go_back = 1;
    m.hovered = "ChromeBack";
    m.picker = 1;
    m.fullscreen = 1;
    const std::string on = Write(m);
    EXPECT_NE(LineOf(on, "ChromeBack").find("tint=0.290196,0.294118,0.309804,1"), std::string::npos);
    EXPECT_NE(on.find("stroke=#e8eaed sw=2", on.find("vector ChromeBackIcon")), std::string::npos);
    const size_t picker = on.find("vector ChromePickerIcon");
    ASSERT_NE(picker, std::string::npos);
    EXPECT_NE(on.find("stroke=#8ab4f8", picker), std::string::npos);
    EXPECT_NE(on.find("M9 4V9H4M20 9H15V4", on.find("vector ChromeFullscreenIcon")), std::string::npos);
    // The expected text is 78 characters long, so the cut leaves out the tint and checks place,
    // size and flags.
    EXPECT_EQ(LineOf(on, "ChromeClose").substr(0, 78),
              "    panel ChromeClose position=absolute left=1234 top=0 w=46 h=36 z=1 flags=66");
}

TEST(ChromeDocument, TabGroups) {
    ChromeModel m = Model();
    std::string doc = Write(m);
    // The current tab is 36 high from top 6, so it reaches 42, which is 6 pixels into the toolbar
    // that starts at 36 and has the same tint. The other tab is 30 high and ends exactly at 36.
    EXPECT_EQ(LineOf(doc, "ChromeTab0"),
              "    panel ChromeTab0 position=absolute left=8 top=6 w=238 h=36 corner=8 z=1 flags=66 "
              "tint=0.207843,0.211765,0.227451,1");
    EXPECT_EQ(LineOf(doc, "ChromeTab1"),
              "    panel ChromeTab1 position=absolute left=248 top=6 w=238 h=30 corner=8 z=1 flags=66 "
              "tint=0.176471,0.180392,0.192157,0");
    // The title starts 34 pixels into the tab, 8 + 34 = 42, and is 62 narrower than it: 238 - 62 =
    // 176. The same 62 appears wherever a later test works out how much of a title fits.
    EXPECT_EQ(LineOf(doc, "ChromeTabTitle0"),
              "    text ChromeTabTitle0 position=absolute left=42 top=13.02 w=176 h=auto z=2 family=\"Segoe UI\" size=12 "
              "ws=pre tint=0.909804,0.917647,0.929412,1 text=\"First page\"");
    EXPECT_NE(LineOf(doc, "ChromeTabClose0").find("corner=10 z=2 flags=66"), std::string::npos);
    EXPECT_EQ(LineOf(doc, "ChromeTabClose1"), "");  // neither current nor hovered
    EXPECT_NE(doc.find("d=\"M12 3A9 9 0 0 1 21 12\" fill=none stroke=#8ab4f8", doc.find("vector ChromeTabIcon1")),
              std::string::npos);
    // Hovering the close button draws the tab as hovered and the button lit.
    m.hovered = "ChromeTabClose1";
    doc = Write(m);
    EXPECT_NE(LineOf(doc, "ChromeTab1").find("tint=0.176471,0.180392,0.192157,1"), std::string::npos);
    EXPECT_NE(LineOf(doc, "ChromeTabClose1").find("tint=0.290196,0.294118,0.309804,1"), std::string::npos);
    EXPECT_NE(doc.find("vector ChromeTabCloseIcon1"), std::string::npos);
    EXPECT_NE(doc.find("sw=2.4 cap=round", doc.find("vector ChromeTabCloseIcon1")), std::string::npos);

    // A tab too narrow for one code point gets an empty title.
    ChromeModel many = Model();
    // A hundred tabs share the row, which leaves less than one code point's width for a title. The
    // width is held at 1 and the text is left empty, without even an ellipsis.
    many.tabs.assign(100, {"Title", 0});
    const std::string crowded = Write(many);
    EXPECT_NE(LineOf(crowded, "ChromeTabTitle5").find(" w=1 h=auto"), std::string::npos);
    EXPECT_NE(LineOf(crowded, "ChromeTabTitle5").find(" text=\"\""), std::string::npos);
}

TEST(ChromeDocument, AddressBoxForms) {
    ChromeModel m = Model();
    // This flag picks one of two forms of the address box. With 1 the box holds an input element;
    // with 0 the text, selection and caret are written as separate elements, and the tests from
    // the placeholder onwards cover that form.
    m.engine_address = 1;
    std::string doc = Write(m);
    EXPECT_EQ(LineOf(doc, "ChromeAddress"),
              "    panel ChromeAddress position=absolute left=120 top=41 w=1072 h=30 corner=15 z=1 flags=98 "
              "tint=0.12549,0.129412,0.141176,1 layout=flex aitems=center pl=14 pr=14");
    // The input fills the box inside its padding: 1072 - 14 - 14 = 1044.
    EXPECT_EQ(LineOf(doc, "ChromeAddressInput"),
              "      input ChromeAddressInput w=1044 h=24 z=2 flags=98 tint=0.12549,0.129412,0.141176,1 "
              "family=\"Segoe UI\" size=14 color=0.909804,0.917647,0.929412,1 pcolor=0.603922,0.627451,0.65098,1 "
              "selectonfocus=1 placeholder=\"Search or type a URL\"");
    m.address.text = "https://a.test/";
    m.address.focused = true;
    doc = Write(m);
    EXPECT_NE(LineOf(doc, "ChromeAddress").find(" bw=2 bc=0.541176,0.705882,0.972549,1 layout=flex"),
              std::string::npos);
    EXPECT_NE(LineOf(doc, "ChromeAddressInput").find(" value=https://a.test/"), std::string::npos);

    // Browser-drawn, empty and unfocused: only the placeholder.
    m.engine_address = 0;
    m.address = {};
    doc = Write(m);
    EXPECT_EQ(LineOf(doc, "ChromeCaret"), "");
    EXPECT_EQ(LineOf(doc, "ChromeAddressPlaceholder"),
              "      text ChromeAddressPlaceholder w=auto h=auto z=3 family=\"Segoe UI\" size=14 ws=pre "
              "tint=0.603922,0.627451,0.65098,1 text=\"Search or type a URL\"");

    // A selection inside the text: before, the selection panel holding the selected run, after.
    m.address = {"example.test", 9, 2, true};
    // The address fields are text, caret, anchor and focus. The caret at 9 lies after the anchor
    // at 2, so the selection is [2, 9): "ex" before it, "ample.t" inside and "est" after.
    doc = Write(m);
    // The space after ChromeAddress in the search text keeps it from stopping at a longer name
    // such as ChromeAddressInput. The box's own line is then entry 0 and its contents follow in
    // drawing order.
    std::vector<std::string> box = Lines(doc.substr(doc.find("    panel ChromeAddress ")));
    const std::string run = " w=auto h=auto z=3 family=\"Segoe UI\" size=14 ws=pre tint=";
    EXPECT_EQ(box[1], "      text ChromeAddressBefore" + run + "0.909804,0.917647,0.929412,1 text=ex");
    EXPECT_EQ(box[2], "      panel ChromeAddressSelection w=auto h=auto z=2 flags=2 tint=0.231373,0.356863,0.54902,1 layout=flow");
    EXPECT_EQ(box[3], "        text ChromeAddressSelected" + run + "1,1,1,1 text=ample.t");
    EXPECT_EQ(box[4], "      text ChromeAddressAfter" + run + "0.909804,0.917647,0.929412,1 text=est");
    EXPECT_EQ(LineOf(doc, "ChromeCaret"), "");
    const QUi::UiDocParse parsed = ParseOk(doc);
    const QUi::UiDocDecl* selected = Decl(parsed, "ChromeAddressSelected");
    ASSERT_NE(selected, nullptr);
    // The parent is an index into the same list of declarations. This shows that the indentation
    // really puts the selected text inside the selection panel.
    EXPECT_EQ(parsed.declarations[selected->parent].name, "ChromeAddressSelection");

    // Unfocused, the same selection is plain text without a caret.
    m.address.focused = false;
    // The offset comes from the earlier document, so this relies on focus changing nothing that is
    // written before the address box. The text is still split at the caret: "example.t" before it
    // and "est" after it.
    box = Lines(Write(m).substr(doc.find("    panel ChromeAddress ")));
    EXPECT_NE(box[1].find("ChromeAddressBefore"), std::string::npos);
    EXPECT_NE(box[1].find("text=example.t"), std::string::npos);
    EXPECT_NE(box[2].find("ChromeAddressAfter"), std::string::npos);

    // Address w = 300 - 208 = 92, room 64: 8 code points. With the caret at offset 8 the window
    // is [0, 8) and the anchor at 20 clamps to 8 too: a caret, no selection panel.
    ChromeModel narrow = Model(300);
    narrow.address = {std::string_view("0123456789abcdefghijklmnopqrstuvwxyz"), 8, 20, true};
    doc = Write(narrow);
    EXPECT_EQ(LineOf(doc, "ChromeAddressSelection"), "");
    EXPECT_EQ(LineOf(doc, "ChromeCaret"), "      panel ChromeCaret w=1 h=18 z=2 flags=2 tint=0.909804,0.917647,0.929412,1");
    EXPECT_NE(LineOf(doc, "ChromeAddressBefore").find("text=01234567"), std::string::npos);
    EXPECT_EQ(LineOf(doc, "ChromeAddressAfter"), "");
    // The window follows the caret: at 30 it is [23, 31).
    narrow.address.caret = 30;
    // Moving the anchor along with the caret leaves nothing selected. Offset 23 is n and offset 30
    // is u, so the window [23, 31) shows "nopqrst" before the caret and "u" after it.
    narrow.address.anchor = 30;
    doc = Write(narrow);
    EXPECT_NE(LineOf(doc, "ChromeAddressBefore").find("text=nopqrst"), std::string::npos);
    EXPECT_NE(LineOf(doc, "ChromeAddressAfter").find("text=u"), std::string::npos);

    // Typing at the end of a long address keeps the caret at the right edge.
    narrow.address.caret = narrow.address.anchor = 36;
    // The text has 36 characters, so the window is [28, 36). With the caret at its end nothing
    // follows, and no element is written for the part after it.
    doc = Write(narrow);
    EXPECT_NE(LineOf(doc, "ChromeAddressBefore").find("text=stuvwxyz"), std::string::npos);
    EXPECT_EQ(LineOf(doc, "ChromeAddressAfter"), "");
    EXPECT_NE(LineOf(doc, "ChromeCaret"), "");
}

TEST(ChromeDocument, OverlaysStatusLogAndMenus) {
    ChromeModel m = Model();
    // The bar's width is the share of the window loaded, 0.4 x 1280 = 512, and it lies on the last
    // two pixels of the toolbar, 74 to 76.
    m.progress = 0.4f;
    m.link_hover = {10, 100, 50, 20};
    m.link_hover_shown = 1;
    m.pick_box = PickBox{5, 90, 100, 40, "div#12"};
    m.status = "https://a.test/link";
    std::string doc = Write(m);
    EXPECT_EQ(LineOf(doc, "ChromeProgress"),
              "    panel ChromeProgress position=absolute left=0 top=74 w=512 h=2 z=2 flags=2 tint=0.541176,0.705882,0.972549,1");
    EXPECT_EQ(LineOf(doc, "ChromeLinkHover"),
              "    panel ChromeLinkHover position=absolute left=10 top=100 w=50 h=20 corner=3 z=1 flags=2 "
              "tint=0.541176,0.705882,0.972549,0.14");
    EXPECT_EQ(LineOf(doc, "ChromePickBox"),
              "    panel ChromePickBox position=absolute left=5 top=90 w=100 h=40 z=5 flags=2 "
              "tint=0.541176,0.705882,0.972549,0.22 bw=1 bc=0.541176,0.705882,0.972549,1");
    // 90 - 20 is above the toolbar's end: the label goes below the box. 6 x 6.48 + 16 = 54.88.
    EXPECT_EQ(LineOf(doc, "ChromePickLabel"),
              "    panel ChromePickLabel position=absolute left=5 top=130 w=54.88 h=20 corner=3 z=5 flags=2 "
              "tint=0.12549,0.129412,0.141176,1");
    EXPECT_NE(LineOf(doc, "ChromePickLabelText").find("left=13 top=132.02 w=54.88 h=auto z=6"), std::string::npos);
    // 96 - 20 = 76 is exactly where the toolbar ends, so the label now just fits above the box.
    m.pick_box->y = 96;
    EXPECT_NE(LineOf(Write(m), "ChromePickLabel").find(" top=76 "), std::string::npos);

    // 19 code points: w = 19 x 6.48 + 20 = 143.12.
    EXPECT_EQ(LineOf(doc, "ChromeStatus"),
              "    panel ChromeStatus position=absolute left=0 top=776 w=143.12 h=24 corner=4 z=5 flags=2 "
              "tint=0.207843,0.211765,0.227451,1");
    m.picker = 1;
    for (int i = 0; i < 12; ++i) m.log.push_back("log line " + std::to_string(i));
    doc = Write(m);
    // The status bubble moves up to sit on the log: the log starts at 800 - 148 = 652, and 652 -
    // 24 = 628.
    EXPECT_NE(LineOf(doc, "ChromeStatus").find(" top=628 "), std::string::npos);
    EXPECT_EQ(LineOf(doc, "ChromeLog"),
              "    panel ChromeLog position=absolute left=0 top=652 w=1280 h=148 z=5 flags=66 tint=0.12549,0.129412,0.141176,1");
    EXPECT_EQ(LineOf(doc, "ChromeLogLine8"), "");
    EXPECT_EQ(LineOf(doc, "ChromeLogLine0"),
              "    text ChromeLogLine0 position=absolute left=8 top=658 w=1264 h=auto z=6 family=Consolas size=12 ws=pre "
              "tint=0.603922,0.627451,0.65098,1 text=\"log line 4\"");
    EXPECT_NE(LineOf(doc, "ChromeLogLine7").find("tint=0.909804,0.917647,0.929412,1 text=\"log line 11\""),
              std::string::npos);
    // A long status is cut to the bubble: w = 768, (768 - 20) / 6.48 = 115 code points.
    m.status.assign(300, 's');
    // The ellipsis is one of the 115 code points, which leaves 114 letters.
    doc = Write(m);
    EXPECT_NE(LineOf(doc, "ChromeStatusText").find("text=" + std::string(114, 's') + "\xE2\x80\xA6"), std::string::npos);

    ChromeModel menu = Model();
    menu.menu = MenuState::Device;
    menu.device_preset = 1;
    menu.hovered = "ChromeDevice2";
    doc = Write(menu);
    // The dismiss panel covers the whole window with alpha 0. Its z of 8 puts it above the status
    // and log at 5 and 6, and below the menu frame at 9 and the entries at 10.
    EXPECT_EQ(LineOf(doc, "ChromeDismiss"),
              "    panel ChromeDismiss position=absolute left=0 top=0 w=1280 h=800 z=8 flags=66 tint=0.12549,0.129412,0.141176,0");
    EXPECT_EQ(LineOf(doc, "ChromeMenuFrame"),
              "    panel ChromeMenuFrame position=absolute left=1032 top=76 w=240 h=168 corner=8 z=9 flags=2 "
              "tint=0.160784,0.164706,0.176471,1");
    EXPECT_NE(LineOf(doc, "ChromeDevice2").find("z=10 flags=66 tint=0.235294,0.25098,0.262745,1"), std::string::npos);
    EXPECT_EQ(LineOf(doc, "ChromeDevice0Text"),
              "    text ChromeDevice0Text position=absolute left=1048 top=87.355 w=208 h=auto z=11 family=\"Segoe UI\" "
              "size=13 ws=pre tint=0.909804,0.917647,0.929412,1 text=\"Phone  390 \xC3\x97 844\"");
    // A chosen preset gets the accent tint only while device mode is on. Here preset 1 is chosen
    // with the mode off, so its text keeps the normal colour until device_mode is set below.
    EXPECT_EQ(LineOf(doc, "ChromeDevice1Text").find("tint=0.541176"), std::string::npos);
    menu.device_mode = 1;
    doc = Write(menu);
    EXPECT_NE(LineOf(doc, "ChromeDevice1Text").find("tint=0.541176,0.705882,0.972549,1"), std::string::npos);
    EXPECT_NE(LineOf(doc, "ChromeDeviceOffText").find("text=\"Leave device mode\""), std::string::npos);
    menu.menu = MenuState::Main;
    doc = Write(menu);
    EXPECT_NE(LineOf(doc, "ChromeMenuFrame").find("left=994 top=36 w=240 h=104"), std::string::npos);
    EXPECT_NE(LineOf(doc, "ChromeMenuAboutText").find("text=\"About Brevanta\""), std::string::npos);
}

// Builds a title of 0 to 60 pieces from characters that are awkward in a quoted text line: quotes,
// backslashes, line ends, braces and an at sign. Pieces of several bytes are added whole, so the
// title stays valid UTF-8. The upper bound of pick must match the twenty entries of the table.
std::string RandomTitle(std::mt19937& rng) {
    static const char* pieces[] = {"\"", "=", "\t", "\n", "@", "\\", " ", "a", "Z", "9", "#", "{", "}",
                                   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC2\xA0", "\r", "'", "$"};
    std::uniform_int_distribution<int> len(0, 60), pick(0, 19);
    std::string t;
    const int n = len(rng);
    for (int i = 0; i < n; ++i) t += pieces[pick(rng)];
    return t;
}

TEST(ChromeDocument, SameTextFromSeveralThreads) {
    ChromeModel m = Model();
    m.status = "https://a.test/";
    m.picker = 1;
    m.log = {"one", "two"};
    // The expected text is made before the threads start, and the model is only read from then on.
    const std::string want = WriteChromeDocument(m, LayOutChrome(m));
    std::vector<int> same(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread adds to its own element of a vector that is not resized, so no lock is
            // needed. The thread's number is captured by value because the loop variable changes
            // while the threads run. A count below 200 means some document differed.
            for (int i = 0; i < 200; ++i) same[t] += WriteChromeDocument(m, LayOutChrome(m)) == want;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(same, (std::vector<int>(4, 200)));
}

TEST(ChromeDocument, AnyTitleParsesAndReadsBack) {
    // The fixed seed gives the same run of titles each time, so a failure can be repeated.
    std::mt19937 rng(106);
    ChromeModel m = Model();
    m.tabs.resize(1);
    m.status = "x";
    // The item found belongs to the temporary layout, which lives until the end of this statement;
    // the width is copied out before then.
    const float w = FindChromeItemByName(LayOutChrome(m), "ChromeTab0")->w;
    // The model has no measure, so a title is cut by the fixed 6.48 pixels per code point, and the
    // same sum gives the expected limit here.
    const uint32_t fit = static_cast<uint32_t>((w - 62) / 6.48f);
    for (int i = 0; i < 10000; ++i) {
        std::string title = RandomTitle(rng);
        // A random title seldom looks like a text key, so the first round uses one that does. It
        // must read back as plain text, with is_key false.
        if (i == 0) title = "@loc.key";
        m.tabs[0].title = title;
        m.status = title.empty() ? "s" : title;
        const std::string doc = WriteChromeDocument(m, LayOutChrome(m));
        const QUi::UiDocParse p = QUi::UiDoc::Parse(doc);
        ASSERT_TRUE(p.ok) << p.line << ": " << p.message << "\n" << doc;
        const QUi::UiDocDecl* d = Decl(p, "ChromeTabTitle0");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(QUi::UiDoc::SplitTextValue(d->text).text, TruncateToCodePoints(title, fit)) << title;
        ASSERT_FALSE(QUi::UiDoc::SplitTextValue(d->text).is_key) << title;
    }
}

}  // namespace

// A text line's text value, its quotes taken off (the values here hold no escapes).
std::string TextValue(const std::string& line) {
    // Takes everything after " text=", six characters, up to the end of the line, so it relies on
    // the text being the last attribute. A line without one, including the empty line LineOf gives
    // for an absent name, returns "(no text)", which differs from a text that is empty.
    const size_t at = line.find(" text=");
    if (at == std::string::npos) return "(no text)";
    std::string v = line.substr(at + 6);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Texts are sized by the model's measure (the face that draws them), not by fixed advances.
TEST(ChromeDocument, TextsAreMeasuredByTheFaceThatDrawsThem) {
    // Wider than the fixed 6.48 px: 8 px a code point in the chrome font, 9 in the log's.
    const auto codePoints = [](std::string_view s) {
        size_t n = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character; counting the others counts code
        // points.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return float(n);
    };
    ChromeModel m = Model();
    // The measure holds a reference to the codePoints lambda, so the model and its copies must not
    // outlive this test. The size check inside also shows that the texts measured here are all of
    // size 12.
    m.measure = [&](std::string_view text, float size, std::string_view family) {
        EXPECT_EQ(size, 12);
        return codePoints(text) * (family == kChromeLogFont ? 9.0f : 8.0f);
    };
    const std::string notice = "mailto: links are not supported";
    m.status = notice;
    m.pick_box = PickBox{5, 90, 100, 40, "div.a"};
    m.tabs[0].title = std::string(60, 't');
    m.picker = 1;
    m.log = {std::string(200, 'l')};
    std::string doc = Write(m);
    EXPECT_NE(LineOf(doc, "ChromeStatus").find(" w=" + std::to_string(31 * 8 + 20) + " "), std::string::npos)
        << LineOf(doc, "ChromeStatus");
    EXPECT_EQ(TextValue(LineOf(doc, "ChromeStatusText")), notice);
    // Five code points at 8 pixels plus 16 of padding make 56.
    EXPECT_NE(LineOf(doc, "ChromePickLabel").find(" w=56 "), std::string::npos) << LineOf(doc, "ChromePickLabel");
    // Cut texts are the longest head whose ellipsis still fits the room.
    const std::vector<ChromeItem> items = LayOutChrome(m);
    const ChromeItem* tab = FindChromeItemByName(items, "ChromeTab0");
    ASSERT_NE(tab, nullptr);
    // The current tab is 238 wide, so (238 - 62) / 8 = 22 code points fit: 21 letters and the
    // ellipsis. The log line uses its own font's 9 pixels: 1264 / 9 gives 140, so 139 letters and
    // the ellipsis.
    const size_t titleFit = size_t((tab->w - 62) / 8);
    EXPECT_EQ(TextValue(LineOf(doc, "ChromeTabTitle0")), std::string(titleFit - 1, 't') + "\xE2\x80\xA6");
    EXPECT_EQ(TextValue(LineOf(doc, "ChromeLogLine0")), std::string(size_t((1280 - 16) / 9) - 1, 'l') + "\xE2\x80\xA6");
    m.status.assign(300, 's');
    doc = Write(m);
    // The bubble stops at 768 wide, and (768 - 20) / 8 gives 93 code points: 92 letters and the
    // ellipsis.
    EXPECT_EQ(TextValue(LineOf(doc, "ChromeStatusText")), std::string(92, 's') + "\xE2\x80\xA6");

    // A face not ready yet measures as the fixed advances do.
    ChromeModel pending = m, fixed = m;
    // A negative width is the measure's way of saying that it has no answer yet. The writer must
    // then give the same document as with no measure at all.
    pending.measure = [](std::string_view, float, std::string_view) { return -1.0f; };
    fixed.measure = nullptr;
    EXPECT_EQ(Write(pending), Write(fixed));
    // A status that fits is never cut, whatever the rounding of its own width plus padding.
    for (size_t n = 1; n <= 115; ++n) {
        // The loop ends at the longest status that fits: 115 x 6.48 + 20 = 765.2 is within the 768
        // limit, while 116 code points would need 771.68.
        fixed.status.assign(n, 'x');
        EXPECT_EQ(TextValue(LineOf(Write(fixed), "ChromeStatusText")), fixed.status) << n;
    }
}

// The application's measure is the run-time system face's own layout: the chrome font's
// notice is as wide as the plain path lays it out in that face, wider than the fixed estimate.
// The measure's state, which the application keys its chrome on, moves when the face comes
// in, and only for that face's family.
TEST(ChromeDocument, SystemFaceMeasureIsTheDrawnFacesWidth) {
    // Each run starts without faces (the program may run again in one process).
    QUi::FontLoad::ResetForTesting();
    // Both the loader and the registry are reset; a face left over from another test would make
    // the checks for "nothing measured yet" fail.
    QUi::FontRegistry::ResetForTesting();
    const ChromeTextWidth measure = SystemFaceTextWidth();
    const std::string notice = "this link runs JavaScript, which Brevanta does not run";
    // Nothing is measured until the engine has loaded the face for the chrome document.
    EXPECT_LT(measure(notice, 12, kChromeFont), 0);
    // Asking for a width does not load the face: the state is still 0 after the call above.
    EXPECT_EQ(SystemFaceMeasureState(kChromeFont), 0u);
    EXPECT_EQ(SystemFaceMeasureState(kChromeLogFont), 0u);
    std::string error;
    const std::uint32_t id = QUi::FontLoad::LoadSystemFamilyFace(std::string(kChromeFont), 400, false, error);
    ASSERT_NE(id, 0u) << error;
    const std::uint64_t state = SystemFaceMeasureState(kChromeFont);
    // The state packs two numbers: the face's id in the upper 32 bits, and the count of its glyphs
    // plus one in the lower. It therefore changes when another face is loaded and also when glyphs
    // are added to this one.
    EXPECT_EQ(state >> 32, id);
    EXPECT_EQ(state & 0xFFFFFFFFu, QUi::FontRegistry::Get(id)->glyphs.size() + 1);
    EXPECT_EQ(SystemFaceMeasureState(kChromeLogFont), 0u) << "the log font was never loaded";
    const float width = measure(notice, 12, kChromeFont);
    ASSERT_GT(width, 0) << "the chrome font did not load";
    // The notice is plain ASCII, so its byte count equals its code point count and the product is
    // the width the fixed advances would give.
    EXPECT_NE(width, float(notice.size()) * kChromeAdvance12);
    EXPECT_GT(measure(notice + " and more", 12, kChromeFont), width);
    EXPECT_GT(measure(notice, 14, kChromeFont), width);
    ChromeModel m = Model();
    m.measure = measure;
    m.status = notice;
    const std::string doc = Write(m);
    // With the real measure the bubble is sized from the drawn width, so the notice must come out
    // whole.
    EXPECT_EQ(TextValue(LineOf(doc, "ChromeStatusText")), notice);
}

namespace {

// The names are in document order, so comparing two lists also catches elements that change
// places. The loop takes the declarations straight from the returned parse, which the language
// keeps alive until the loop ends.
std::vector<std::string> DeclaredNames(const std::string& doc) {
    std::vector<std::string> names;
    for (const QUi::UiDocDecl& d : ParseOk(doc).declarations) names.push_back(d.name);
    return names;
}

// The status bubble, the link wash and the progress bar keep their elements while they are
// not shown: they are hidden, so a hover or a load's start and end change the chrome's
// cells and never its list of elements (which would lay the chrome out whole).
TEST(ChromeDocument, OverlaysAreHiddenNotRemoved) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // on the model they are given.
        void (*show)(ChromeModel&);
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {"a hover",
         [](ChromeModel& m) {
             m.status = "https://a.test/link";
             m.link_hover = {10, 100, 50, 20};
             m.link_hover_shown = 1;
         },
         {"ChromeStatus", "ChromeStatusText", "ChromeLinkHover"}},
        {"a load",
         [](ChromeModel& m) {
             m.loading = true;
             m.progress = 0.4f;
         },
         {"ChromeProgress"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChromeModel idle = Model();
        ChromeModel shown = idle;
        c.show(shown);
        const std::string off = Write(idle), on = Write(shown);
        // Covers the whole document: showing an overlay must not add, remove or move any element,
        // including those the case does not list.
        EXPECT_EQ(DeclaredNames(off), DeclaredNames(on));
        for (const char* name : c.names) {
            ASSERT_NE(LineOf(off, name), "") << name;
            EXPECT_NE(LineOf(off, name).find(" hidden=1"), std::string::npos) << LineOf(off, name);
            // The search covers the whole line, so a status text used in these cases must not
            // itself contain the word "hidden".
            EXPECT_EQ(LineOf(on, name).find("hidden"), std::string::npos) << LineOf(on, name);
        }
        // The names are char pointers, so one side is made a std::string to compare the characters
        // and not the addresses. The load case has no status text to check.
        if (c.names[0] == std::string("ChromeStatus")) {
            EXPECT_EQ(TextValue(LineOf(on, "ChromeStatusText")), shown.status);
        }
    }
    // The hidden bar is empty: shown again, it grows from the left as the load goes on.
    EXPECT_NE(LineOf(Write(Model()), "ChromeProgress").find(" left=0 top=74 w=0 h=2 "), std::string::npos);
}

}  // namespace
