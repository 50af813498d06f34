/*
 * Gives the cascade tests data to run: builders that turn plain numbers and names into CssValue
 * and property ids, one fixed four-element tree, and three lists of cases, each with its style
 * sources and the one value expected from them. The builders and the tree come first because the
 * lists are written in their terms. The lists are rebuilt on each call and share no mutable state,
 * so a caller may change its copy. Precedence and animation cases all read the div's width, while
 * the hand-worked ones range over all four elements and many properties.
 */
#pragma once
// The cascade tests' small document (html > body > div#x.c > p.c) and its tables of cases:
// sheets, the div's style attribute and hints, and the value one element's row holds. The
// page compile runs the same documents parsed from HTML.
#include <cmath>
#include <string>
#include <vector>

#include "CascadeHarness.h"
#include "Cascade/Rows.h"
#include "Css/CssProperties.h"

namespace CascadeHarness {

// Dereferences the lookup without testing it, so the name must be a property the table knows. A
// misspelt one has no id to fall back on.
inline uint16_t Id(const char* name) { return *CssProperties::Find(name); }
// Lengths are held as fixed-point integers, here 64 steps to a pixel: Px(2) is 128 with unit code
// 1. Rounding to the nearest step lets a fractional argument compare equal to an integer amount.
inline CssValue Px(double px) { return CssValue::Length(1, int32_t(std::lround(px * 64))); }
// Em amounts have a finer scale than pixels, 10000 to one em, so Em(1) is 10000 with unit code 3.
// The scale and the unit code belong together; an amount made for one unit means something else
// under another.
inline CssValue Em(double em) { return CssValue::Length(3, int32_t(std::lround(em * 10000))); }
// Like Id, needs a name the keyword table holds.
inline CssValue Kw(const char* name) { return CssValue::Keyword(*CssKeywords::Find(name)); }
// Packs red into the lowest byte, then green, blue and an opaque alpha on top: Rgb(255, 0, 0) is
// 0xFF0000FF and Rgb(0, 0, 255) is 0xFFFF0000. Components must stay within 0 to 255, since a
// larger one would spill into the next byte.
inline CssValue Rgb(uint32_t r, uint32_t g, uint32_t b) { return CssValue::Color(r | g << 8 | b << 16 | 0xFFu << 24); }
// Initial can serve as the marker because the cases expect a property at its initial value to
// leave no entry, so no case needs it as a stored result.
inline const CssValue kAbsent = CssValue::Simple(CssValueKind::Initial);  // marks "not in the row"

// A root html element with a body, a div#x.c inside and a p.c inside the div.
struct Tree {
    // The numbers Document::Add returned, each used as the parent of the element below it.
    int html, body, div, p;
};
// Parents must be added before their children, since each call needs the number the previous one
// returned; -1 stands for no parent. The div and the p share the class c, so a bare .c rule
// matches both, while #x matches the div alone.
inline Tree MakeTree(Document& d) {
    Tree t;
    t.html = d.Add(-1, "html");
    t.body = d.Add(t.html, "body");
    t.div = d.Add(t.body, "div", {"c"}, "x");
    t.p = d.Add(t.div, "p", {"c"});
    return t;
}

// An aggregate filled by position, so reordering or inserting a field shifts the meaning of every
// initializer below.
struct Case {
    const char* what;
    // The sheets are owned strings because the animation cases build theirs by concatenation, and
    // the temporaries are gone once the list is made.
    std::string userAgent;  // a user-agent origin sheet of the case's own
    std::string author;
    std::string style;      // the div's style attribute
    std::vector<PropertyValuePair> hints;  // the div's presentational hints
    char element;           // 'h' html, 'b' body, 'd' div, 'p' p
    const char* property;
    CssValue expected;      // kAbsent: the row holds no entry for the property
    // Last and defaulted, so most cases leave it out. No case sets it together with userAgent text
    // of its own.
    bool builtInSheet = false;
};

// Each case sets competing widths that all differ, so the number found tells which declaration
// won. The loser often has the stronger selector: in "unlayered normal beats layered", #x#x gives
// 1px inside a layer and still loses to a plain div with 3px, which shows that layers are compared
// before specificity. The statement "@layer a, b;" fixes the layer order up front, so b is the
// later layer even where its block is written first.
inline std::vector<Case> PrecedenceCases() {
    // Hints name their property by id, unlike the case's property field, which is a name.
    const uint16_t width = Id("width");
    return {
        {"the later of two equal declarations wins", "", "div { width: 1px } div { width: 2px }", "", {}, 'd', "width", Px(2)},
        {"specificity beats order", "", "#x { width: 1px } div { width: 2px }", "", {}, 'd', "width", Px(1)},
        {"style attribute beats any rule of its class", "", "@layer a { #x.c { width: 1px } } #x.c#x { width: 3px }",
         "width: 5px", {}, 'd', "width", Px(5)},
        {"an important rule beats a normal style attribute", "", "div { width: 1px !important }", "width: 5px", {}, 'd', "width", Px(1)},
        {"an important style attribute beats an important rule", "", "#x { width: 1px !important }", "width: 5px !important", {}, 'd', "width", Px(5)},
        {"normal: the later layer wins", "", "@layer a, b; @layer b { div { width: 2px } } @layer a { #x { width: 1px } }", "", {}, 'd', "width", Px(2)},
        {"important: the earlier layer wins", "", "@layer a, b; @layer a { div { width: 1px !important } } @layer b { #x { width: 2px !important } }", "", {}, 'd', "width", Px(1)},
        {"unlayered normal beats layered", "", "div { width: 3px } @layer a { #x#x { width: 1px } }", "", {}, 'd', "width", Px(3)},
        {"layered important beats unlayered important", "", "#x { width: 3px !important } @layer a { div { width: 1px !important } }", "", {}, 'd', "width", Px(1)},
        {"user-agent important beats author important", "div { width: 1px !important }", "#x { width: 2px !important }", "", {}, 'd', "width", Px(1)},
        {"author normal beats user-agent normal", "#x { width: 1px }", "div { width: 2px }", "", {}, 'd', "width", Px(2)},
        {"a hint loses to an author normal declaration", "", "div { width: 2px }", "", {{width, 0, Px(7)}}, 'd', "width", Px(2)},
        {"a hint beats the user-agent sheet", "#x { width: 1px }", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(7)},
        {"a user-agent important beats a hint", "#x { width: 1px !important }", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(1)},
    };
}

// An animation is expected to show in the row only where its resting frame is certain; otherwise
// the div has no width at all, or keeps the one another rule gave it.
inline std::vector<Case> AnimationCases() {
    // The two ends differ, so 1px means the 0% block was taken and 2px the 100% block. The
    // trailing space separates it from whatever rule follows.
    const std::string frames = "@keyframes k { from { width: 1px } to { width: 2px } } ";
    // The extra declarations land inside the div's block after the name and duration. Rules meant
    // to stand beside that block, such as the #x ones, are appended to the result instead.
    auto anim = [&](const std::string& more) { return frames + "div { animation-name: k; animation-duration: 1s; " + more + " }"; };
    // Two alternate iterations run 0% to 100% and back, so they rest at 1px. A delay of -0.5s on a
    // paused 1s animation holds it halfway, hence no entry, whereas a 2s delay holds it before its
    // start, where the backwards fill gives the first frame, 1px. When k is defined twice the
    // later rule replaces the earlier one, giving 5px.
    return {
        {"forwards shows the 100% block", "", anim("animation-fill-mode: forwards"), "", {}, 'd', "width", Px(2)},
        {"reverse shows the 0% block", "", anim("animation-fill-mode: forwards; animation-direction: reverse"), "", {}, 'd', "width", Px(1)},
        {"two alternate iterations end at 0%", "", anim("animation-fill-mode: both; animation-iteration-count: 2; animation-direction: alternate"), "", {}, 'd', "width", Px(1)},
        {"without a forwards fill nothing changes", "", anim("animation-fill-mode: backwards"), "", {}, 'd', "width", kAbsent},
        {"an important declaration keeps its value", "", anim("animation-fill-mode: forwards") + " #x { width: 9px !important }", "", {}, 'd', "width", Px(9)},
        {"an animation beats a normal declaration", "", anim("animation-fill-mode: forwards") + " #x { width: 9px }", "", {}, 'd', "width", Px(2)},
        {"an infinite count shows nothing", "", anim("animation-fill-mode: forwards; animation-iteration-count: infinite"), "", {}, 'd', "width", kAbsent},
        {"a fractional count shows nothing", "", anim("animation-fill-mode: forwards; animation-iteration-count: 1.5"), "", {}, 'd', "width", kAbsent},
        {"a list of animations shows nothing", "", frames + "div { animation-name: k, k; animation-duration: 1s; animation-fill-mode: forwards }", "", {}, 'd', "width", kAbsent},
        {"paused with a negative delay, unfinished, shows nothing", "", anim("animation-fill-mode: forwards; animation-play-state: paused; animation-delay: -0.5s"), "", {}, 'd', "width", kAbsent},
        {"paused with a positive delay and backwards shows the first frame", "", anim("animation-fill-mode: backwards; animation-play-state: paused; animation-delay: 2s"), "", {}, 'd', "width", Px(1)},
        {"the later of two keyframes rules of one name is used", "", anim("animation-fill-mode: forwards") + " @keyframes k { to { width: 5px } }", "", {}, 'd', "width", Px(5)},
        {"names compare byte for byte", "", "@keyframes K { to { width: 5px } } div { animation-name: k; animation-duration: 1s; animation-fill-mode: forwards }", "", {}, 'd', "width", kAbsent},
    };
}

// Covers what a row holds after inheritance, defaulting, shorthands and logical sides, as well as
// who wins. Many cases set a property on the div and read it from the p, to tell inherited
// properties from those that stay behind.
inline std::vector<Case> HandWorkedCases() {
    const CssValue red = Rgb(255, 0, 0), blue = Rgb(0, 0, 255);
    const uint16_t width = Id("width");
    // Expected for the inherited em letter-spacing: 0.1em counts against the div's font size, so
    // copying the number to the p would measure it against the p's own font instead.
    const CssValue inherit = CssValue::Simple(CssValueKind::Inherit);
    // The block value is stored since it differs from the initial inline. Once the author sets
    // inline on the same div, the entry is expected to be gone.
    Case ua{"", "", "", "", {}, 'd', "display", Kw("block"), true};
    // Takes the case by value and returns the changed copy, so a case can turn the built-in sheet
    // on without spelling out the last field.
    auto withSheet = [](Case c) {
        c.builtInSheet = true;
        return c;
    };
    // An inherited 2em font-size must read 1em, as copying 2em would double the size again at the
    // p. A 2rem root is alike: on html it counts from the initial size, but copied to the body it
    // would count from the already doubled root, so the body gets 1em. Set on the body, 2rem means
    // the same for its child and is kept, as 20000 with unit code 9. In right-to-left text,
    // margin-inline: 1px 2px puts the start, 1px, on the right, which leaves 2px for margin-left.
    return {
        {"own colour", "", "p { color: red }", "", {}, 'p', "color", red},
        {"colour inherits", "", "div { color: red }", "", {}, 'p', "color", red},
        {"width does not inherit", "", "div { width: 10px }", "", {}, 'p', "width", kAbsent},
        {"explicit inherit of width", "", "div { width: 10px } p { width: inherit }", "", {}, 'p', "width", Px(10)},
        {"initial drops the inherited colour", "", "div { color: red } p { color: initial }", "", {}, 'p', "color", kAbsent},
        {"unset of an inherited property inherits", "", "div { color: red } p { color: unset }", "", {}, 'p', "color", red},
        {"unset of width is initial", "", "div { width: 3px } p { width: unset }", "", {}, 'p', "width", kAbsent},
        {"currentcolor of color takes the parent's", "", "div { color: blue } p { color: currentcolor }", "", {}, 'p', "color", blue},
        {"currentcolor of color on the root is no value", "", "html { color: currentcolor }", "", {}, 'h', "color", kAbsent},
        {"class beats type", "", ".c { color: red } p { color: blue }", "", {}, 'p', "color", red},
        {"type and class beat a class", "", "p.c { color: red } .c { color: blue }", "", {}, 'p', "color", red},
        {"an id beats three classes", "", "#x { color: red } div.c.c.c { color: blue }", "", {}, 'd', "color", red},
        {"important beats specificity", "", "p { color: red !important } #x p.c { color: blue }", "", {}, 'p', "color", red},
        {"unlayered beats a layer", "", "@layer base { p.c.c { color: red } } p { color: blue }", "", {}, 'p', "color", blue},
        {"important in a layer beats unlayered important", "", "@layer base { p { color: red !important } } p.c { color: blue !important }", "", {}, 'p', "color", red},
        {"the later layer wins for normal declarations", "", "@layer a, b; @layer b { p { color: blue } } @layer a { p.c { color: red } }", "", {}, 'p', "color", blue},
        {"a longhand after its shorthand wins", "", "p { margin: 1px; margin-left: 2px }", "", {}, 'p', "margin-left", Px(2)},
        {"the shorthand sets the other sides", "", "p { margin: 1px; margin-left: 2px }", "", {}, 'p', "margin-top", Px(1)},
        {"a shorthand after its longhand wins", "", "p { margin-left: 2px; margin: 1px }", "", {}, 'p', "margin-left", Px(1)},
        {"an important longhand beats a later shorthand", "", "p { margin-left: 2px !important; margin: 1px }", "", {}, 'p', "margin-left", Px(2)},
        {"a logical property sets its physical one", "", "p { margin-inline-start: 3px }", "", {}, 'p', "margin-left", Px(3)},
        {"logical after physical wins", "", "p { margin-left: 1px; margin-inline-start: 3px }", "", {}, 'p', "margin-left", Px(3)},
        {"physical after logical wins", "", "p { margin-inline-start: 3px; margin-left: 1px }", "", {}, 'p', "margin-left", Px(1)},
        // A right-to-left element's inline start is its right side, whether its own
        // direction or its parent's says so.
        {"rtl: inline start is the right margin", "", "p { direction: rtl; margin-inline-start: 3px }", "", {}, 'p', "margin-right", Px(3)},
        {"rtl: inline start leaves the left margin", "", "p { direction: rtl; margin-inline-start: 3px }", "", {}, 'p', "margin-left", kAbsent},
        {"rtl: inline end is the left padding", "", "p { direction: rtl; padding-inline-end: 4px }", "", {}, 'p', "padding-left", Px(4)},
        {"rtl: an inherited direction places the sides", "", "div { direction: rtl } p { padding-inline-start: 4px }", "", {}, 'p', "padding-right", Px(4)},
        {"rtl: a later ltr places them back", "", "div { direction: rtl } p { direction: ltr; padding-inline-start: 4px }", "", {}, 'p', "padding-left", Px(4)},
        {"rtl: the shorthand's two sides swap", "", "p { direction: rtl; margin-inline: 1px 2px }", "", {}, 'p', "margin-left", Px(2)},
        {"rtl: inset-inline-start is right", "", "p { direction: rtl; inset-inline-start: 5px }", "", {}, 'p', "right", Px(5)},
        {"rtl: border-inline-start-width is the right border", "", "p { direction: rtl; border-inline-start-width: 6px }", "", {}, 'p', "border-right-width", Px(6)},
        {"rtl: logical after physical of the same side wins", "", "p { direction: rtl; margin-right: 1px; margin-inline-start: 3px }", "", {}, 'p', "margin-right", Px(3)},
        {"rtl: physical after logical of the same side wins", "", "p { direction: rtl; margin-inline-start: 3px; margin-right: 1px }", "", {}, 'p', "margin-right", Px(1)},
        {"rtl: block sides stay", "", "p { direction: rtl; margin-block-start: 3px }", "", {}, 'p', "margin-top", Px(3)},
        ua,
        withSheet({"user-agent body margin", "", "", "", {}, 'b', "margin-left", Px(8)}),
        withSheet({"user-agent paragraph margin stays relative", "", "", "", {}, 'p', "margin-top", Em(1)}),
        withSheet({"author display inline is the initial value", "", "div { display: inline }", "", {}, 'd', "display", kAbsent}),
        {"a declared initial value is not stored", "", "p { display: inline }", "", {}, 'p', "display", kAbsent},
        {"an inherited 2em font-size is 1em", "", "div { font-size: 2em }", "", {}, 'p', "font-size", Em(1)},
        {"2rem under the root becomes 1em", "", "html { font-size: 2rem }", "", {}, 'b', "font-size", Em(1)},
        {"2rem elsewhere stays", "", "body { font-size: 2rem }", "", {}, 'd', "font-size", CssValue::Length(9, 20000)},
        {"inherit of a relative font-size gives 1em", "", "div { font-size: 2em } p { font-size: inherit }", "", {}, 'p', "font-size", Em(1)},
        {"inherit of a px font-size copies it", "", "div { font-size: 10px } p { font-size: inherit }", "", {}, 'p', "font-size", Px(10)},
        {"an em letter-spacing is inherited as inherit", "", "div { letter-spacing: 0.1em }", "", {}, 'p', "letter-spacing", inherit},
        {"the style attribute beats an id rule", "", "#x { color: blue }", "color: red", {}, 'd', "color", red},
        {"the style attribute's colour inherits", "", "#x { color: blue }", "color: red", {}, 'p', "color", red},
        {"the later of two in one block", "", "div { color: red; color: blue }", "", {}, 'd', "color", blue},
        {"important beats a later normal one in the block", "", "div { color: red !important; color: blue }", "", {}, 'd', "color", red},
        withSheet({"a hint beats the user-agent sheet", "", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(7)}),
        {"a media rule that holds at 1024px", "", "@media (min-width: 600px) { p { width: 1px } }", "", {}, 'p', "width", Px(1)},
        {"a media rule that does not hold", "", "@media (max-width: 500px) { p { width: 1px } }", "", {}, 'p', "width", kAbsent},
        {"a hover rule in the base state", "", "p:hover { color: red }", "", {}, 'p', "color", kAbsent},
        {"a not-hover rule in the base state", "", "p:not(:hover) { color: red }", "", {}, 'p', "color", red},
    };
}

}  // namespace CascadeHarness
