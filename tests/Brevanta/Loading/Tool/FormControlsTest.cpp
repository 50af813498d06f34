// Form controls through the real compile and translation, with the user-agent sheet: what
// each control shows (values, bullets, chosen options, labels, textarea text), which are
// the engine's editable text inputs, its marks
// and list rows, the native frame and disabled greys, and the sizes and baselines that
// set it in its line as Chromium does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Loading/Tool/SnapshotCompile.h"
#include "UiDocLines.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

// The uidoc of a page whose body is `<p>Before CONTROL after</p>`; the control is node 5.
std::string Translate(const std::string& control) {
    Snapshot s;
    s.documentUrl = "http://127.0.0.1:1/page.html";
    const std::string html = "<!DOCTYPE html><p>Before " + control + " after</p>";
    s.documentBody.assign(html.begin(), html.end());
    s.contentType = "text/html; charset=utf-8";  // the controls hold UTF-8 text
    auto compiled = CompileUiDoc(s, "page", Viewport{}, UiDocMemory{});
    if (!compiled) return "compile failed";
    return compiled->translation.text;
}

// The control's own line and those of its content.
std::string ControlLines(const std::string& text) { return LinesBetween(text, "#5 ", "after"); }

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The value of `key` on the first line holding `head`, or "none".
std::string KeyOnLine(const std::string& lines, const std::string& head, const std::string& key) {
    const std::size_t line = lines.find(head);
    if (line == std::string::npos) return "none";
    const std::size_t end = lines.find('\n', line);
    const std::size_t at = lines.find(" " + key + "=", line);
    if (at == std::string::npos || at > end) return "none";
    const std::size_t from = at + key.size() + 2;
    // A quoted value runs to its closing quote; a plain one to the next space.
    const std::size_t to = lines[from] == '"' ? lines.find('"', from + 1) + 1 : std::min(lines.find(' ', from), end);
    return lines.substr(from, to - from);
}

// What the control shows as written: the text= of its shown text line, or the value= of
// an editable field's own line; "none" without either.
std::string Shown(const std::string& lines) {
    const std::string text = KeyOnLine(lines, "text formtext#5 ", "text");
    return text != "none" ? text : KeyOnLine(lines, "input input#5 ", "value");
}

TEST(FormControl, WhatEachControlShows) {
    struct Case {
        const char* what;
        const char* control;
        const char* shown;  // the text line's value as written, "none" for no line
    } cases[] = {
        {"a field's value", "<input value=Ada>", "Ada"},
        {"a field keeps its value's spaces", "<input value=\" a  b \">", "\" a  b \""},
        {"a field without a value shows nothing of its own", "<input>", "none"},
        {"line breaks leave a field's value", "<input value=\"a&#10;b&#13;c\">", "abc"},
        {"a disabled password: one bullet for each character", "<input type=password disabled value=\"s\xc3\xa9""cret\">",
         "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"},
        {"an editable password's value as typed (its input draws the bullets)",
         "<input type=password value=\"s\xc3\xa9""cret\">", "s\xc3\xa9""cret"},
        {"a search field is a text field", "<input type=search value=q>", "q"},
        {"the last selected option of a drop-down", "<select><option>One<option selected>Two<option selected>Three</select>",
         "Three"},
        {"else its first option, white space collapsed", "<select><option>  First \n option </option><option>B</select>",
         "\"First option\""},
        {"else the first that is not disabled", "<select><option disabled>No<optgroup disabled><option>Nor</optgroup><option>Yes</select>",
         "Yes"},
        {"an option's label inside a group", "<select><optgroup label=g><option label=Lab>x</optgroup></select>", "Lab"},
        {"a drop-down without options", "<select></select>", "none"},
        {"a textarea's text keeps its lines", "<textarea>one\ntwo</textarea>", "\"one\\ntwo\""},
        {"a submit's default label", "<input type=submit>", "Submit"},
        {"a reset's default label", "<input type=RESET>", "Reset"},
        {"a given label", "<input type=submit value=Go>", "Go"},
        {"a plain button input without a value has no label", "<input type=button>", "none"},
        {"a checkbox shows no text", "<input type=checkbox checked>", "none"},
    };
    for (const Case& c : cases) {
        const std::string lines = ControlLines(Translate(c.control));
        EXPECT_EQ(Shown(lines), c.shown) << c.what << "\n" << lines;
    }
}

// Which controls are the engine's own text inputs, so that a user can type into them, and
// what such an input carries: the control's text style with its colour as color= (its tint
// stays its background), the placeholder's colour, the value and the placeholder, and no
// shown text or placeholder panel of its own beside them.
TEST(FormControl, EditableFieldsAreTheEnginesTextInputs) {
    struct Case {
        const char* what;
        const char* control;
        bool input;                                 // written as `input`
        std::vector<std::pair<const char*, const char*>> keys;  // key, value on its own line
    } cases[] = {
        {"a field with a value", "<input value=Ada>", true,
         {{"value", "Ada"}, {"placeholder", "none"}, {"interactive", "1"}, {"color", "0,0,0,1"},
          {"pcolor", "0.458824,0.458824,0.458824,1"}, {"tint", "1,1,1,1"}, {"family", "Arial"}, {"ws", "pre"}}},
        {"a field with a placeholder and no value", "<input placeholder=\"Your name\">", true,
         {{"value", "none"}, {"placeholder", "\"Your name\""}}},
        {"a field keeps its placeholder under a value, for when the value is deleted",
         "<input value=v placeholder=p>", true, {{"value", "v"}, {"placeholder", "p"}}},
        {"line breaks leave a placeholder", "<input placeholder=\"a&#10;b\">", true, {{"placeholder", "ab"}}},
        {"the placeholder's own colour and opacity",
         "<style>input::placeholder { color: rgb(255, 0, 0); opacity: 0.5 }</style><input placeholder=p>", true,
         {{"pcolor", "1,0,0,0.501961"}}},
        {"an author's text colour and background",
         "<input style=\"color: rgb(0, 0, 255); background: rgb(255, 255, 0)\" value=v>", true,
         {{"color", "0,0,1,1"}, {"tint", "1,1,0,1"}}},
        {"an author's font", "<input style=\"font: bold 20px serif\" value=v>", true,
         {{"weight", "700"}, {"size", "20"}, {"family", "\"Times New Roman\""}}},
        {"a field's own alignment", "<input style=\"text-align: center\" value=v>", true, {{"align", "center"}}},
        {"right too", "<input style=\"text-align: right\" value=v>", true, {{"align", "right"}}},
        {"and none by default", "<input value=v>", true, {{"align", "none"}}},
        {"a search field", "<input type=search value=q>", true, {{"value", "q"}}},
        {"an e-mail field", "<input type=email value=a@b>", true, {{"value", "a@b"}}},
        {"an unknown type is a text field", "<input type=frob value=x>", true, {{"value", "x"}}},
        {"a password: its value, masked", "<input type=password value=pw>", true, {{"value", "pw"}, {"mask", "1"}}},
        {"a plain field is not masked", "<input value=pw>", true, {{"mask", "none"}}},
        {"line breaks leave a password's value", "<input type=PASSWORD value=\"a&#10;b\">", true,
         {{"value", "ab"}, {"mask", "1"}}},
        {"a disabled field takes no typing", "<input disabled value=v>", false, {}},
        {"nor a read-only one", "<input readonly value=v>", false, {}},
        {"nor one in a disabled fieldset", "</p><fieldset disabled><p>Before <input value=v> after</fieldset><p>", false,
         {}},
        {"a checkbox is no text input", "<input type=checkbox>", false, {}},
        {"nor a button input", "<input type=submit value=Go>", false, {}},
        {"nor a textarea", "<textarea>t</textarea>", false, {}},
    };
    for (const Case& c : cases) {
        const std::string text = Translate(c.control);
        const std::size_t at = text.find("input input#");
        EXPECT_EQ(at != std::string::npos, c.input) << c.what << "\n" << text;
        if (at == std::string::npos) continue;
        const std::string lines = text.substr(at, text.find("after", at) - at);
        const std::string own = lines.substr(0, lines.find('\n') + 1);
        for (const auto& [key, value] : c.keys)
            EXPECT_EQ(KeyOnLine(own, "input input#", key), value) << c.what << ": " << key << "\n" << own;
        EXPECT_EQ(Count(lines, "formtext#"), 0u) << c.what << "\n" << lines;
        EXPECT_EQ(Count(lines, "placeholder#"), 0u) << c.what << "\n" << lines;
    }
}

// A drop-down of 200 options, one of them far the longest.
const std::string kLongListText = [] {
    std::string s = "<select>";
    for (int i = 0; i < 200; ++i) s += i == 150 ? "<option>longest of all the options" : "<option>o" + std::to_string(i);
    return s + "</select>";
}();
const char* const kLongList = kLongListText.c_str();

TEST(FormControl, MarksChevronsRowsAndGrips) {
    struct Case {
        const char* what;
        const char* control;
        std::vector<std::pair<const char*, std::size_t>> counts;  // lines holding each text
    } cases[] = {
        {"a checked checkbox: the accent square and the white tick", "<input type=checkbox checked>",
         {{"vector input#5 ", 1}, {"path d=", 2}, {"fill=#0075ff", 1}, {"stroke=#ffffff", 1}}},
        {"an unchecked checkbox: its frame", "<input type=checkbox>", {{"path d=", 1}, {"stroke=#767676", 1}}},
        {"a checked radio: the ring and the dot", "<input type=radio checked>",
         {{"path d=", 2}, {"stroke=#0075ff", 1}, {"fill=#0075ff", 1}}},
        {"an unchecked radio: the ring", "<input type=radio>", {{"path d=", 1}, {"stroke=#767676", 1}}},
        {"a disabled checked checkbox is grey", "<input type=checkbox checked disabled>",
         {{"fill=#d1d1d1", 1}, {"fill=#0075ff", 0}}},
        {"a drop-down's chevron", "<select><option>a</select>", {{"vector chevron#5 ", 1}, {"path d=", 1}}},
        {"a drop-down measures its other options, unseen", "<select><option>a<option>bb<option selected>c</select>",
         {{"text optionwidth#", 2}, {"tint=0,0,0,0", 2}}},
        {"a list box: a row for each option its size holds, the rest measured; no chevron, none chosen by default",
         "<select size=3><option>a<option>b<option>c<option>d</select>",
         {{"panel listoption#", 3}, {"text optiontext#", 3}, {"text optionwidth#", 1}, {"vector chevron#", 0},
          {"tint=0.807843", 0}}},
        {"a single list box highlights its last selected option",
         "<select size=2><option selected>a<option selected>b</select>", {{"tint=0.807843", 1}}},
        {"a multiple one every selected option", "<select multiple><option selected>a<option>b<option selected>c</select>",
         {{"panel listoption#", 3}, {"tint=0.807843", 2}}},
        {"a long list measures only its longest options", kLongList, {{"text optionwidth#", 16}, {"text=\"longest", 1}}},
        {"a list box's group: a bold row of its label, then its options indented",
         "<select size=4><optgroup label=\" G  g \"><option>a<option>b</optgroup><option>c</select>",
         {{"panel listoption#", 4}, {" weight=700 ", 1}, {"text=\"G g\"", 1}, {" pl=20 ", 2}, {" pl=2 ", 2},
          {"tint=0.807843", 0}}},
        {"disabled options, disabled groups and their options are grey, the rest black",
         "<select size=4><option disabled>a<optgroup label=G disabled><option>b</optgroup><option>c</select>",
         {{"tint=0.501961,0.501961,0.501961,1", 3}, {"tint=0,0,0,1", 1}}},
        {"an unseen option of a group is measured indented",
         "<select size=2><optgroup label=G><option>a<option>bb</optgroup></select>",
         {{"panel listoption#", 2}, {"text optionwidth#", 1}, {" ml=18 ", 1}}},
        {"a drop-down shows no group label", "<select><optgroup label=G><option>a</optgroup></select>",
         {{"listoption#", 0}, {"text=G", 0}, {" ml=", 0}}},
        {"a range: its track, the accent up to the thumb, the thumb at its value",
         "<input type=range min=0 max=10 value=2>", {{"vector input#5 ", 1}, {"path d=", 3}, {"L 30.6 4.5 L 30.6 11.5", 1},
                                                      {"path d=\"M 38.6 8 C", 1}, {"L 5 11.5 C 0.5 11.5 0.5 4.5 5 4.5 Z\"", 2}}},
        {"a range without a value sits halfway", "<input type=range>",
         {{"path d=\"M 72.5 8 C", 1}, {"L 64.5 11.5 L 5 11.5 C 0.5 11.5 0.5 4.5 5 4.5 Z\"", 1}}},
        {"a range's fill keeps its whole outline at any value", "<input type=range min=0 max=3 value=1>",
         {{"M 5 4.5 L 45.6667 4.5 L 45.6667 11.5 L 5 11.5 C 0.5 11.5 0.5 4.5 5 4.5 Z\"", 1}}},
        {"a textarea's resize grip", "<textarea></textarea>", {{"vector grip#5 ", 1}, {"fill=#666666", 1}}},
    };
    for (const Case& c : cases) {
        const std::string lines = ControlLines(Translate(c.control));
        for (const auto& [what, n] : c.counts) EXPECT_EQ(Count(lines, what), n) << c.what << ": " << what << "\n" << lines;
    }
}

TEST(FormControl, FramesAndDisabledGreys) {
    struct Case {
        const char* what;
        const char* control;
        std::vector<const char*> has, hasNot;  // in the control's lines
    } cases[] = {
        {"the sheet's two-pixel bevel is drawn as Chromium's one-pixel native frame, the rest padding",
         "<input value=v>", {" pl=3 pt=2 pr=3 pb=2 bw=1 bc=0.462745,0.462745,0.462745,1 ", " corner=2"}, {"blc="}},
        {"a button input's outset frame too", "<input type=submit>", {" pl=7 pt=2 pr=7 pb=2 bw=1 bc=0.462745"}, {"blc="}},
        {"a button element's too", "<button>Send</button>", {" bw=1 bc=0.462745"}, {"blc="}},
        {"an author's border is drawn as given", "<input style=\"border: 3px solid red\" value=v>",
         {" bw=3 bc=1,0,0,1"}, {"corner=2", "bc=0.462745"}},
        {"an author's background keeps the sheet's bevel round it", "<input style=\"background: #eee\" value=v>",
         {" bw=2 blc="}, {"corner=2"}},
        {"on a button too", "<button style=\"background-color: yellow\">Send</button>", {" bw=2 blc="}, {"corner=2"}},
        {"an author's border style alone is drawn as given", "<input style=\"border-style: solid\" value=v>",
         {" bw=2 bc=0.462745,0.462745,0.462745,1"}, {"corner=2"}},
        {"a control's text is black in a coloured paragraph, as the sheet gives it",
         "</p><p style=\"color: red\">x <input value=v> <button>b</button>",
         {"input input#", " family=Arial size=13.3281 ws=pre color=0,0,0,1 ",
          "tint=0,0,0,1 family=Arial size=13.3281 align=center ws=normal text=b"},
         {}},
        {"a disabled field: a faint frame, grey text", "<input disabled value=v>",
         {"bc=0.462745,0.462745,0.462745,0.301961", "tint=0.329412,0.329412,0.329412,1"}, {}},
        {"a disabled fieldset disables its controls", "</p><fieldset disabled><input value=v></fieldset><p>",
         {"tint=0.329412,0.329412,0.329412,1"}, {}},
        {"a disabled button's text too", "<button disabled>Off</button>", {"tint=0.0627451,0.0627451,0.0627451,0.301961"}, {}},
        {"but not in its first legend", "</p><fieldset disabled><legend><input value=v></legend></fieldset><p>",
         {"input input#", " color=0,0,0,1 ", " value=v"}, {"tint=0.329412"}},
        {"a disabled button input's label is fainter", "<input type=submit disabled>", {"tint=0.0627451,0.0627451,0.0627451,0.301961"}, {}},
    };
    for (const Case& c : cases) {
        // The page has no other frame or text colour than the control's.
        const std::string text = Translate(c.control);
        for (const char* h : c.has) EXPECT_NE(text.find(h), std::string::npos) << c.what << ": " << h << "\n" << text;
        for (const char* h : c.hasNot) EXPECT_EQ(text.find(h), std::string::npos) << c.what << ": " << h << "\n" << text;
    }
}

// Sizes at the sheet's 13.333333px Arial, drawn here by Liberation Sans: a field of size n
// is 8 (n - 1) + 25 wide inside its 2 px padding and border; a textarea is its columns of
// the monospace face and 15 more, its rows of 15; a list box 17 a row. Text controls sit on
// their text's baseline, a checkbox or radio on its border box, a list box 3 px below.
TEST(FormControl, SizesAndBaselines) {
    struct Case {
        const char* what;
        const char* control;
        std::vector<const char*> keys;  // on the control's own line
    } cases[] = {
        {"a field of 20 characters", "<input>", {" ivalign=-6px ", " w=185 h=21 "}},
        {"a field of 6", "<input size=6>", {" w=73 h=21 "}},
        {"a field of 30", "<input size=30>", {" w=265 h=21 "}},
        {"a textarea of 30 columns and 3 rows", "<textarea cols=30 rows=3></textarea>", {" w=262 h=51 "}},
        {"a default textarea", "<textarea></textarea>", {" w=182 h=36 "}},
        {"a list box of 3 rows", "<select size=3><option>a</select>", {" w=auto h=53 ", " ivalign=-3px ", " ibaseline=bottom"}},
        {"a multiple list box of 4", "<select multiple><option>a</select>", {" h=70 "}},
        {"a drop-down as wide as its text", "<select><option>a</select>", {" w=auto h=19 pl=4 pr=17 "}},
        {"a range on its border box", "<input type=range>", {" ivalign=-2px ", " w=129 h=16 ", " vfit=none"}},
        {"a checkbox on its border box", "<input type=checkbox>", {" ivalign=-3px ", " w=13 h=13 "}},
        {"a button input as wide as its label", "<input type=submit>", {" w=auto h=21 ", " layout=flex dir=column jcontent=center"}},
    };
    for (const Case& c : cases) {
        const std::string lines = ControlLines(Translate(c.control));
        const std::string own = lines.substr(0, lines.find('\n'));
        for (const char* k : c.keys) EXPECT_NE(own.find(k), std::string::npos) << c.what << ": " << k << "\n" << own;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool
