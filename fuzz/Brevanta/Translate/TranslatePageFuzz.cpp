// Builds a harness page from the fuzz bytes (trees up to 70 levels and 2,000 nodes, ended
// early by a zero byte outside every element; element names, attribute values and texts of
// raw bytes, declarations from a table) and
// translates it: the result must be CountOverBudget or a document that parses with
// unique names and one declaration per counted line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#define TRANSLATE_HARNESS_CHECK(ok, what) ((void)(ok), (void)(what))
#include "PageHarness.h"
#include "Translate/Translate.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;

namespace {

const char* const kDeclarations[] = {
    "display: block", "display: inline", "display: none", "display: flex", "display: grid", "display: list-item",
    "position: absolute", "position: relative", "position: fixed", "top: 10px", "left: 50%", "right: auto",
    "width: calc(50% + 3em)", "height: min(10px, 5vh)", "min-width: 0", "max-width: 100%", "margin: auto",
    "margin-left: -5px", "padding: 1em 2em", "padding-top: 10%", "box-sizing: border-box", "flex-direction: column",
    "flex: 1 1 0", "justify-content: center", "align-items: stretch", "align-self: auto", "gap: 4px",
    "grid-template-columns: 1fr 2fr", "z-index: 5", "z-index: 40000", "overflow: hidden", "overflow-x: scroll",
    "vertical-align: middle", "visibility: hidden", "background-color: #abc", "background-image: url(a.png)",
    "border: 1px solid red", "border-radius: 4px 8px", "border-radius: 50%", "color: rgba(1,2,3,0.5)",
    "font-size: 2rem", "font-family: serif", "font-weight: bold", "line-height: 1.5", "letter-spacing: 0.1em",
    "text-align: right", "white-space: pre-wrap", "text-transform: uppercase", "list-style-type: square",
    "float: left", "float: right", "opacity: 0.3", "aspect-ratio: 16 / 9", "clear: both", "clear: inline-end",
    "transform: rotate(10deg)", "translate: 10px 20%", "box-shadow: 1px 2px 3px red", "clip-path: circle(50%)",
    "content: 'x'", "content: url(b.png)", "counter-reset: a 2", "container-type: inline-size", "contain: strict",
    "contain: size layout", "column-count: 3", "mix-blend-mode: screen", "will-change: transform", "fill: red", "stroke: blue", "stroke-dasharray: 5 3", "fill-opacity: 50%",
    "stroke-width: 5%", "fill: url(#a)", "clip-path: url(#c)", "stop-color: red", "stop-opacity: 0.5",
    "stroke-linejoin: bevel", "fill: context-stroke",
    "stroke-width: 2", "animation-delay: 1s", "-webkit-line-clamp: 2", "cursor: pointer", "width: 1cqw",
    "height: 3ex", "top: clamp(1px, 2vw, 3px)", "object-position: right 10px top", "width: 40000000px",
    "display: table", "display: inline-table", "display: table-row-group", "display: table-header-group",
    "display: table-footer-group", "display: table-row", "display: table-cell", "display: table-caption",
    "display: table-column", "display: table-column-group", "display: -webkit-box", "white-space: pre",
    "white-space: pre-line", "white-space: nowrap", "white-space: break-spaces", "font-size: 0", "font-size: 70000px",
    "font-size: larger", "font-weight: bolder", "font-weight: 450", "line-height: 2em", "text-indent: 2em",
    "text-shadow: 1px 1px red, 0 0 2px", "text-decoration-line: underline", "font-family: Web, monospace",
    "font-style: italic", "list-style-type: upper-roman", "list-style-position: inside", "text-wrap-mode: nowrap",
    "word-break: break-all", "overflow-wrap: anywhere", "display: inline-block", "text-align: center",
    "word-spacing: 3px", "letter-spacing: inherit", "min-width: 12800%", "min-height: 20000%", "max-width: 1e9px",
    "aspect-ratio: auto 4 / 3", "margin: 0 auto", "padding: calc(10% + 4px)", "padding-left: calc(10px - 20%)",
    "border-bottom: 2px solid blue", "border-left-color: green", "justify-content: space-evenly",
    "align-items: last baseline", "align-self: normal", "column-gap: 10px", "row-gap: 5%", "flex-basis: 30%",
    "flex: none", "order: 100000", "column-width: 10em", "column-fill: auto", "break-inside: avoid",
    "display: flow-root", "vertical-align: -2px", "vertical-align: 50%", "border-collapse: collapse",
    "table-layout: fixed", "flex-wrap: wrap", "height: 50%", "min-width: auto", "bottom: 10%", "right: 5px",
    "caption-side: bottom", "min-height: 12799.9%", "margin-left: 10%", "column-count: 1000", "gap: 1e9px",
    "width: fit-content", "width: min-content", "width: max-content", "aspect-ratio: 2", "width: 300px",
    "height: 100px", "max-width: 400px", "min-width: 200px", "max-height: 90px", "width: calc(100% - 20px)",
    "flex-wrap: nowrap", "min-height: 50%", "left: 0", "aspect-ratio: 0.001", "width: 0", "object-fit: cover",
    "object-fit: none", "object-fit: scale-down", "object-position: 10px 20px", "max-height: 100%",
    "height: 100%", "aspect-ratio: 3", "aspect-ratio: auto 1 / 0", "min-height: 0", "width: calc(50% - 8px)",
    "font-family: Arial", "font-family: 'Courier New'", "line-height: 0", "width: 50%", "background-size: cover",
    "background-size: contain", "background-size: 10px 50%", "background-position: right 10px top 0",
    "background-position: center", "background-position-x: calc(100% - 1em)", "background-repeat: no-repeat",
    "background-origin: content-box", "background-clip: text", "background-image: url(a.png), url(b.png)",
    "background-image: linear-gradient(red, blue), url(a.png)", "border-radius: 8px", "border-radius: 300px",
    "text-indent: 5%", "text-indent: 2vw", "height: 30px", "line-height: 40px", "font-size: 12px",
    "clip-path: padding-box", "clip-path: ellipse(closest-side 20px at right 5px top)",
    "clip-path: inset(5% round 3px 1em)", "clip-path: polygon(evenodd, 0 0, 100% 0, 0 100%) content-box",
    "clip-path: url(#c)", "box-shadow: inset 0 2px 4px #0003, 1px 1px currentcolor", "rotate: 0 0 -1 30deg",
    "scale: 150% 2", "transform: matrix3d(1,0,0,0,0,1,0,0,0,0,1,0,5,6,0,1)", "transform: rotateX(10deg)",
    "transform: translate(1em, 20%) translateZ(3px)", "transform-origin: left top", "mask-image: url(m.png)",
    "background-image: linear-gradient(red, blue)", "background-image: linear-gradient(to top right, red 10%, 50%, blue)",
    "background-image: linear-gradient(in oklch, red, blue)", "background-image: linear-gradient(in hsl longer hue, red, lime 2em, blue)",
    "background-image: linear-gradient(in oklab, red 50%, 60%, blue 10%)", "background-image: linear-gradient(in oklch, red 10px, 30%, blue 50%)",
    "background-image: radial-gradient(circle 1em at right 5px top 0, red, currentcolor)",
    "background-image: radial-gradient(closest-side at 0 0, red, blue)", "background-image: repeating-radial-gradient(10px 20%, red, blue 3px)",
    "background-image: conic-gradient(from 45deg, red, 25%, blue 90deg)", "background-image: conic-gradient(in hwb, red, blue 1turn)",
    "background-image: repeating-conic-gradient(in lch decreasing hue, red 0, blue 10deg, red 20deg)",
    "background-image: -webkit-linear-gradient(left, red, blue)", "background-image: linear-gradient(color(display-p3 1 0 0), oklch(0.7 0.2 120))",
    "background-image: linear-gradient(color-mix(in oklab, red, blue), rgb(0 0 255 / 0.5))",
    "background-image: linear-gradient(red), url(a.png), radial-gradient(red, blue)",
    "background-image: linear-gradient(in oklch, red calc(100% - 1e9px), blue)",
    "background: linear-gradient(red, blue) no-repeat content-box, url(a.png), linear-gradient(lime, white) repeat-x",
    "background: linear-gradient(red, blue) padding-box text, url(a.png)", "background-size: 10px, auto",
    "background-clip: padding-box", "clip-path: path(evenodd, 'M0 0 L10 10 Z')", "clip-path: path('M 0,0 C 1e30 2 3 4 5 6 z') padding-box",
    "clip-path: path('M0 0 L')", "clip-path: url(#a)"};
const char* const kTags[] = {"div", "span", "p", "a", "img", "table", "tr", "td", "ul", "li", "svg", "details",
                             "summary", "br", "video", "model", "inline", "background", "marker", "cell", "b",
                             "thead", "tbody", "tfoot", "th", "caption", "col", "colgroup", "wbr", "ol", "pre",
                             "input", "s", "em", "textarea", "select", "option", "optgroup", "audio", "canvas",
                             "clipPath", "g", "rect", "circle", "ellipse", "line", "path", "polygon", "polyline",
                             "use", "symbol", "switch", "linearGradient", "radialGradient", "stop", "defs", "text"};
// Tags from "svg" on in kTags are SVG: their attributes and values come from these tables.
const char* const kSvgAttributes[] = {
    "d", "points", "transform", "href", "x", "y", "width", "height", "r", "rx", "ry", "cx", "cy", "fx", "x1", "y2",
    "fill", "stroke", "stroke-width", "stroke-dasharray", "stroke-dashoffset", "fill-opacity", "opacity", "clip-path",
    "offset", "stop-color", "stop-opacity", "gradientUnits", "gradientTransform", "spreadMethod", "clipPathUnits",
    "systemLanguage", "viewBox", "preserveAspectRatio", "id", "xlink:href", "stroke-linecap", "fill-rule"};
const char* const kSvgValues[] = {
    "M0 0L10 10Z", "m1 2c3 4 5 6 7 8s9 1 2 3q1 1 2 2t5 5a5 5 0 1 1 10 0h3v-3z", "translate(5) scale(2)",
    "rotate(30 5 5) skewX(10)", "matrix(1,2,3,4,5,6)", "scale(2,1)", "#a", "#c", "url(#a)", "url(#c)", "0 0 10 10",
    "10", "50%", "-3", "1e30", "red", "rgba(0,0,255,0.5)", "#0f08", "5,3", "5 -3", "userSpaceOnUse",
    "objectBoundingBox", "none", "context-fill", "currentColor", "xMinYMax slice", "a", "c", "0,0 10,0 10,10",
    "reflect", "evenodd", "round"};
// SVG documents for image rows.
const char* const kSvgSources[] = {
    "<svg viewBox='0 0 10 10'><circle r=5 cx=5 cy=5 fill=red></circle></svg>",
    "<svg><linearGradient id=a><stop offset=0 stop-color=red></stop></linearGradient><rect width=4 height=4 "
    "fill='url(#a)'></rect><g id=c><use href='#c'></use><text>t</text></g></svg>",
    "plain text", "<svg></svg>",
    "<svg><defs><g id=a><rect width=1 height=1></rect></g><g id=b><use href='#a'></use><use href='#a'></use>"
    "<use href='#a'></use></g><g id=c><use href='#b'></use><use href='#b'></use><use href='#b'></use></g></defs>"
    "<use href='#c' width=5></use><symbol id=s viewBox='0 0 2 2'><use href='#s'></use></symbol><use href='#s'></use></svg>"};

bool IsSvgTag(const std::string& tag) {
    for (std::size_t i = 10; i < std::size(kTags); ++i)
        if (i == 10 || i >= 40)
            if (tag == kTags[i]) return true;
    return false;
}
// Span and list attributes reach their readers with raw text.
const char* const kAttributes[] = {"title", "colspan", "rowspan", "start", "value",   "reversed", "alt",  "placeholder",
                                   "type",  "width",   "height",  "cols",  "rows",    "size",     "viewBox", "preserveAspectRatio"};
// A page face, so that face slots are taken.
const QU::FontFaceEntry kFaces[] = {{"Web", "/fonts/web.woff2", 300, 700, 0}};

struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
    std::string Raw(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n && !Done(); ++i) s.push_back(char(Byte()));
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    std::string html;
    int depth = 0, nodes = 0;
    while (!in.Done() && nodes < 2000) {
        const std::uint8_t op = in.Byte();
        switch (op % 5) {
        case 0:
            if (depth > 0) {
                html += "</x>";
                --depth;
            } else if (op == 0) {
                nodes = 2000;  // the rest of the bytes style the rows
            }
            break;
        case 1:
            html += in.Raw(op >> 4);  // raw text, NUL and invalid UTF-8 included
            ++nodes;
            break;
        case 2:
        case 3:
            if (depth < 70) {
                const std::string tag = (op & 0x80) ? in.Raw(1 + (op >> 5) % 4) : kTags[in.Byte() % std::size(kTags)];
                // ids for url clips: "c" and "a" among raw values
                const char* attribute = ((op >> 3) & 15) == 15 && (op & 1) ? "id" : kAttributes[(op >> 3) & 15];
                if (!(op & 0x80) && IsSvgTag(tag)) {
                    // Several SVG attributes, from the tables or raw.
                    html += "<" + tag;
                    for (int n = 1 + (op >> 3) % 3; n > 0; --n) {
                        const std::uint8_t a = in.Byte(), v = in.Byte();
                        html += std::string(" ") + kSvgAttributes[a % std::size(kSvgAttributes)] + "=\"" +
                                (v & 0x80 ? in.Raw(v % 9) : std::string(kSvgValues[v % std::size(kSvgValues)])) + "\"";
                    }
                    html += ">";
                } else {
                    html += "<" + tag + " " + attribute + "=\"" + in.Raw(op % 7) + "\">";
                }
                ++depth;
                ++nodes;
            }
            break;
        default:
            html += "<br>";
            ++nodes;
        }
    }
    TranslateTesting::PageHarness h(html);
    if (!h.page.document) return 0;
    for (std::uint32_t r = 0; r < h.Rows() && !in.Done(); ++r) {
        const std::uint8_t b = in.Byte();
        if (b % 11 == 0 && r != 0) h.Keep(r, false);
        if (h.page.nodes.kind[r] != 0 && b % 3 == 0)
            h.Style(r, std::string(kDeclarations[in.Byte() % std::size(kDeclarations)]) + ";" +
                           kDeclarations[in.Byte() % std::size(kDeclarations)]);
    }
    if (h.Rows() > 2 && size % 4 == 0) h.Generate(2, std::uint8_t(1 + size % 3), "g");
    // Image rows of any natural size, density and ratio, and model rows, for elements the bytes pick.
    for (std::uint32_t r = 0; r < h.Rows() && !in.Done(); ++r) {
        if (h.page.nodes.kind[r] == 0) continue;
        const std::uint8_t b = in.Byte();
        if (b % 4 == 1) {
            auto& i = h.page.images;
            const auto word = [&] { return std::uint32_t(in.Byte()) << 8 | in.Byte(); };
            const float densities[] = {1, 2, 0, -1, 0.5f, 1e-30f, __builtin_inff(), __builtin_nanf("")};
            i.row.push_back(r);
            i.kind.push_back(b % 16 == 1 ? 2 : b & 0x80 ? 1 : 0);
            i.url.push_back(b & 0x40 ? std::string() : std::string("https://example.test/i.png"));
            i.loaded.push_back({});
            i.format.push_back(std::uint8_t(in.Byte() % 9));
            i.width.push_back(word());
            i.height.push_back(word());
            i.aspect.push_back(b & 0x20 ? 0.0 : double(word()) / (1 + in.Byte()));
            i.alt.push_back("alt");
            i.widthAttribute.push_back(b & 0x10 ? -1 : std::int32_t(word()));
            i.heightAttribute.push_back(b & 0x08 ? -1 : std::int32_t(word()));
            i.density.push_back(densities[in.Byte() % std::size(densities)]);
            i.sizes.push_back(-1);
            i.svgText.push_back(b % 8 == 5 ? std::string(kSvgSources[in.Byte() % std::size(kSvgSources)]) : std::string());
        } else if (b % 4 == 2 && b > 200) {
            auto& m = h.page.models;
            m.row.push_back(r);
            m.state.push_back(2);
            m.data.push_back("glTF");
            m.loaded.push_back("m" + in.Raw(b % 9));  // a loaded model always has its file
            m.format.push_back(1);
            m.size.push_back(4);
            m.orbit.push_back(b & 1);
            m.autoplay.push_back((b >> 1) & 1);
            m.loop.push_back((b >> 2) & 1);
            m.firstAttempt.push_back(0);
            m.attempts.push_back(0);
        }
    }
    // Paint masks: which presentation properties an SVG element's own declarations set.
    for (std::uint32_t r = 0; r < h.Rows() && !in.Done(); ++r)
        if (h.page.nodes.kind[r] == 2 && h.styles.count(r)) h.masks[r] = std::uint16_t(in.Byte() | in.Byte() << 8);
    h.Build();
    QU::Viewport vp;
    vp.width = 1 + (size * 37) % 4000;
    vp.height = 1 + (size * 13) % 3000;
    vp.modern_image_formats = size & 1;
    auto out = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), kFaces, {});
    if (!out) {
        if (out.error() != Oskeldar::Brevanta::Core::Error::CountOverBudget) std::abort();
        return 0;
    }
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out->text);
    if (!parsed.ok || parsed.declarations.size() != out->lineCount + 1) {
        std::fprintf(stderr, "%s (line %u)\n%s\n", parsed.message.c_str(), parsed.line, out->text.c_str());
        std::abort();
    }
    std::set<std::string> names;
    for (const auto& d : parsed.declarations)
        if (!names.insert(d.name).second) std::abort();
    return 0;
}
