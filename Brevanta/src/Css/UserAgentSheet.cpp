#include "Css/UserAgentSheet.h"

namespace Oskeldar::Brevanta::Css {
namespace {

// The text between the delimiters is the sheet, byte for byte.
constexpr char kSheet[] = R"css(/* Brevanta user-agent style sheet.
   The first sheet of every page: the default rendering of HTML elements. It is parsed once
   per process and copied into each page's style context, where its rules come first with
   the user-agent origin. Rules keep their order; later rules of equal specificity win.

   What this sheet deliberately leaves out, although the HTML rendering rules suggest it:
   - visited links: there is no browsing history when a page is compiled;
   - a cursor for links: no element gets a cursor here;
   - a heading pseudo-class: the rules name h1 to h6 instead;
   - counter-reset on lists: list items are counted without it;
   - a text-align for th elements;
   - visibility for collapsed table parts, and the grey border colour of tables and
     cells: Chromium draws a table's and its cells' borders in the text colour;
   - legacy attributes (align, bgcolor, border, cellpadding, ...): they are presentational
     hints of the DOM view, not rules of this sheet;
   - datalist, ruby, abbr and quotation marks per language (the quotes value auto gives
     English marks), and the isolation of blocks (unicode-bidi) other than by dir;
   - :is() lists, which are written out as separate selectors.
   Values Chromium computes differently from the rendering rules follow Chromium: the
   centre element's text-align, and rgb(239, 239, 239) for the fieldset's ThreeDFace.

   How the sheet is organised:
   - hidden elements first, so that a later display rule of an author cannot be mistaken
     for one of ours; hidden inputs and audio without controls use !important;
   - the page, flow content, phrasing content, sections and headings, lists and tables,
     each with the display type of its elements before their margins and fonts;
   - embedded content and the details and summary disclosure widget;
   - form controls: 13.333333px Arial with normal weight, style and spacing, the inset,
     outset and solid borders of inputs, buttons and selects, and placeholder text;
   - the registrations of the two legacy properties, last.

   Sections below are marked with a section sign. Comments and line breaks carry no
   meaning; only the order of the rules does. */

/* § Hidden elements: elements that never render, and the hidden attribute. */
area, base, head, link, meta, rp, script, style, template, title { display: none; }
[hidden]:not([hidden=until-found i]):not(embed) { display: none; }
[hidden=until-found i]:not(embed) { content-visibility: hidden; }
embed[hidden] { display: inline; height: 0; width: 0; }
input[type=hidden i] { display: none !important; }

/* § The page: the root and the body. */
html, body { display: block; }
body { margin: 8px; }

/* § Flow content: block-level grouping elements. */
address, blockquote, center, dialog, div, figure, figcaption, footer, form, header, hr, legend, listing,
main, p, plaintext, pre, search, xmp { display: block; }
dialog:not([open]) { display: none; }
blockquote, figure, listing, p, plaintext, pre, xmp { margin-block: 1em; }
blockquote, figure { margin-inline: 40px; }
address { font-style: italic; }
center { text-align: center; }
listing, plaintext, pre, xmp { font-family: monospace; white-space: pre; }

/* § Phrasing content: links, emphasis, code, sub- and superscripts, edits and quotations. */
:link { color: #0000EE; }
:link:active { color: #FF0000; }
:link { text-decoration: underline; }
cite, dfn, em, i, var { font-style: italic; }
b, strong { font-weight: bolder; }
code, kbd, samp, tt { font-family: monospace; }
big { font-size: larger; }
small { font-size: smaller; }
sub { vertical-align: sub; }
sup { vertical-align: super; }
sub, sup { line-height: normal; font-size: smaller; }
mark { background: yellow; color: black; }
ins, u { text-decoration: underline; }
del, s, strike { text-decoration: line-through; }
nobr { white-space: nowrap; }
q::before { content: open-quote; }
q::after { content: close-quote; }

/* § Sections and headings: sectioning elements and the six heading levels. */
article, aside, h1, h2, h3, h4, h5, h6, hgroup, nav, section { display: block; }
h1, h2, h3, h4, h5, h6 { font-weight: bold; }
h1 { margin-block: 0.67em; font-size: 2.00em; }
h2 { margin-block: 0.83em; font-size: 1.50em; }
h3 { margin-block: 1.00em; font-size: 1.17em; }
h4 { margin-block: 1.33em; font-size: 1.00em; }
h5 { margin-block: 1.67em; font-size: 0.83em; }
h6 { margin-block: 2.33em; font-size: 0.67em; }

/* § Lists: lists and their nested markers. */
dd, dir, dl, dt, menu, ol, ul { display: block; }
li { display: list-item; }
dir, dl, menu, ol, ul { margin-block: 1em; }
dl dl, dl menu, dl ol, dl ul, menu dl, menu menu, menu ol, menu ul, ol dl, ol menu, ol ol, ol ul,
ul dl, ul menu, ul ol, ul ul { margin-block-start: 0; margin-block-end: 0; }
dd { margin-inline-start: 40px; }
dir, menu, ol, ul { padding-inline-start: 40px; }
ol { list-style-type: decimal; }
dir, menu, ul { list-style-type: disc; }
menu menu, menu ul, ol menu, ol ul, ul menu, ul ul { list-style-type: circle; }
menu menu menu, menu menu ul, menu ol menu, menu ol ul, menu ul menu, menu ul ul, ol menu menu,
ol menu ul, ol ol menu, ol ol ul, ol ul menu, ol ul ul, ul menu menu, ul menu ul, ul ol menu,
ul ol ul, ul ul menu, ul ul ul { list-style-type: square; }

/* § Bidirectional text: the dir attribute, bdi and bdo. :dir() is the element's
   directionality, so dir=auto and a bdi without dir take their first strong character's. */
[dir]:dir(ltr), bdi:dir(ltr), input[type=tel i]:dir(ltr) { direction: ltr; }
[dir]:dir(rtl), bdi:dir(rtl) { direction: rtl; }
bdi, output, [dir] { unicode-bidi: isolate; }
bdo, bdo[dir] { unicode-bidi: isolate-override; }
textarea[dir=auto i], pre[dir=auto i] { unicode-bidi: plaintext; }

/* § Tables: table parts, spacing and cell alignment. */
table { display: table; }
caption { display: table-caption; }
colgroup { display: table-column-group; }
col { display: table-column; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
tr { display: table-row; }
td, th { display: table-cell; }
table {
  box-sizing: border-box;
  border-spacing: 2px;
  border-collapse: separate;
  text-indent: initial;
}
td, th { padding: 1px; }
th { font-weight: bold; }
caption { text-align: center; }
thead, tbody, tfoot, table > tr { vertical-align: middle; }
tr, td, th { vertical-align: inherit; }

/* § Embedded content: media elements and frames. */
video { object-fit: contain; }
iframe { border: 2px inset; }
audio:not([controls]) { display: none !important; }
audio { width: 300px; height: 54px; }

/* § The hr element: a grey inset rule with half an em above and below. */
hr {
  color: gray;
  border-style: inset;
  border-width: 1px;
  margin-block: 0.5em;
  margin-inline: auto;
  overflow: hidden;
}

/* § Fieldset and legend. */
fieldset {
  display: block;
  margin-inline: 2px;
  border: groove 2px rgb(239, 239, 239);
  padding-block: 0.35em 0.625em;
  padding-inline: 0.75em;
  min-inline-size: min-content;
}
legend { padding-inline: 2px; }

/* § Details and summary: disclosure widgets. */
details, summary { display: block; }
details > summary:first-of-type { display: list-item; list-style: disclosure-closed inside; }
details[open] > summary:first-of-type { list-style-type: disclosure-open; }

/* § Form controls: default look of buttons, inputs, selects and text areas. */
button, input, meter, progress, select, textarea { display: inline-block; }
button, input, select, textarea {
  font-size: 13.333333px;
  font-family: Arial;
  font-weight: normal;
  font-style: normal;
  line-height: normal;
  letter-spacing: normal;
  text-indent: 0;
  color: black;
}
input { padding: 1px 2px; border: 2px inset rgb(118, 118, 118); background-color: white; }
textarea {
  font-family: monospace;
  padding: 2px;
  border: 1px solid rgb(118, 118, 118);
  background-color: white;
  white-space: pre-wrap;
}
select { border: 1px solid rgb(118, 118, 118); background-color: white; }
input, textarea {
  text-align: start;
  text-transform: none;
  word-spacing: normal;
  text-shadow: none;
}
input::placeholder, textarea::placeholder { color: #757575; }
input::placeholder { white-space: pre; line-height: normal !important; }
button, input[type=button i], input[type=reset i], input[type=submit i] {
  box-sizing: border-box;
  padding: 1px 6px;
  border: 2px outset black;
  background-color: rgb(240, 240, 240);
  text-align: center;
}
input[type=checkbox i], input[type=radio i], input[type=range i] {
  padding: 0;
  border: none;
  background-color: transparent;
}
input[type=checkbox i] { margin: 3px 3px 3px 4px; }
input[type=radio i] { margin: 3px 3px 0 5px; }
input[type=range i] { margin: 2px; }
meter { width: 5em; height: 1em; vertical-align: -0.2em; }
progress { width: 10em; height: 1em; vertical-align: -0.2em; }

/* § Registrations: two legacy properties without a property id parse against a syntax. */
@property -webkit-line-clamp {
  syntax: "none | <integer>";
  inherits: false;
  initial-value: none;
}
@property -webkit-box-orient {
  syntax: "horizontal | vertical | inline-axis | block-axis";
  inherits: false;
  initial-value: inline-axis;
}
)css";

// The HTML standard's rendering rules for quirks mode (flow content, tables, embedded
// content). Tables stop font inheritance but for the family; an aligned image keeps 3px
// from the text it floats beside.
constexpr char kQuirksSheet[] = R"css(
form { margin-block-end: 1em; }
table {
  font-weight: initial;
  font-style: initial;
  font-variant: initial;
  font-size: initial;
  line-height: initial;
  white-space: initial;
  text-align: initial;
}
img[align=left i] { margin-right: 3px; }
img[align=right i] { margin-left: 3px; }
)css";

}  // namespace

std::string_view QuirksModeStyleSheet() noexcept { return std::string_view(kQuirksSheet, sizeof kQuirksSheet - 1); }

std::string_view UserAgentStyleSheet() noexcept { return std::string_view(kSheet, sizeof kSheet - 1); }

}  // namespace Oskeldar::Brevanta::Css
