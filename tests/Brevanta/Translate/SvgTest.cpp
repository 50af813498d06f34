// Inline SVG on pages translated by the real phases: element translation, paint and
// stroke state, gradients and clip paths, and the vector lines written for them. Every
// document parses, and the parsed vector of each root holds as many paths as the
// translator's records.
#include <algorithm>
#include <sstream>
#include <thread>

#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

namespace Compile = Oskeldar::Brevanta::Compile;

std::uint8_t SvgId(const char* name) { return *Names::Lookup(2, name); }

std::vector<std::uint32_t> SvgRows(const PageHarness& h, const char* name) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t r = 0; r < h.Rows(); ++r)
        if (h.page.nodes.kind[r] == 2 && h.page.nodes.elementId[r] == SvgId(name)) out.push_back(r);
    return out;
}

// A declaration and paint mask for the n-th SVG element of a name.
struct SvgStyle {
    const char* name;
    std::size_t n;
    std::string css;
    std::uint16_t mask;
};

enum : std::uint16_t {
    kFill = 1 << 0,
    kStroke = 1 << 1,
    kClipPath = 1 << 10,
    kStopOpacity = 1 << 15,
};

// A page with HTML styles for its HTML tags and SVG styles for its SVG elements; every svg
// root is a block unless styled.
struct SvgPage {
    SvgPage(const char* html, std::vector<std::pair<const char*, std::string>> htmlStyles = {},
            std::vector<SvgStyle> svgStyles = {}, const Page::Setup& extra = {})
        : p(html, std::move(htmlStyles), {}, [&](PageHarness& h) {
              std::map<std::uint32_t, bool> styled;
              for (const SvgStyle& s : svgStyles) {
                  const std::uint32_t row = SvgRows(h, s.name).at(s.n);
                  h.Style(row, s.css);
                  if (s.mask) h.masks[row] = s.mask;
                  styled[row] = true;
              }
              for (std::uint32_t row : SvgRows(h, "svg"))
                  if (!styled.count(row) && h.page.nodes.kind[h.page.nodes.parent[row]] == 1) h.Style(row, "display: block");
              if (extra) extra(h);
          }) {
        CheckPathCounts();
    }

    // The parsed vector of each root holds the translator's path records.
    void CheckPathCounts() const {
        for (std::size_t i = 0; i < p.t->_svgRoots.size(); ++i) {
            const std::uint32_t e = p.t->_svgRootOwners[i];
            const std::string name = p.t->NodeName(e);
            bool found = false;
            for (const auto& d : p.parsed.declarations) {
                if (d.name != name) continue;
                found = true;
                ASSERT_TRUE(d.vector) << name;
                const auto& kinds = d.vector->kind;
                EXPECT_EQ(std::size_t(std::count(kinds.begin(), kinds.end(), 0)), p.t->_svgRoots[i].paths.size()) << name;
                EXPECT_EQ(std::size_t(std::count(kinds.begin(), kinds.end(), 1)), p.t->_svgRoots[i].clips.size()) << name;
            }
            EXPECT_TRUE(found) << name;
        }
    }

    std::uint32_t Element(const char* name, std::size_t n = 0) const {
        return PageHarness::ElementOf(*p.t, SvgRows(p.h, name).at(n));
    }
    std::string Name(const char* name, std::size_t n = 0) const { return p.t->NodeName(Element(name, n)); }
    // Untranslated records of the element with the reason.
    int Reason(const char* name, std::size_t n, int code) const {
        const std::int32_t node = std::int32_t(p.h.page.nodes.node[SvgRows(p.h, name).at(n)]);
        int count = 0;
        for (const auto& u : p.out.untranslated) count += u.node == node && u.code == code;
        return count;
    }
    const QU::SvgRoot& Root(std::size_t i = 0) const {
        static const QU::SvgRoot none;
        if (i >= p.t->_svgRoots.size()) {
            ADD_FAILURE() << "no svg root " << i << "\n" << p.out.text;
            return none;
        }
        return p.t->_svgRoots[i];
    }
    std::vector<std::string> Paths(std::size_t i = 0) const {
        std::vector<std::string> out;
        for (const auto& r : Root(i).paths) out.push_back(r.pathData);
        return out;
    }
    // The lines under the element's line, without its indentation plus two spaces.
    std::vector<std::string> ChildLines(const std::string& name) const {
        std::istringstream in(p.out.text);
        std::vector<std::string> out;
        std::size_t indent = std::string::npos;
        for (std::string l; std::getline(in, l);) {
            const std::size_t lead = l.find_first_not_of(' ');
            if (indent == std::string::npos) {
                if (l.find(" " + name + " ") != std::string::npos || l.ends_with(" " + name)) indent = lead + 2;
                continue;
            }
            if (lead < indent) break;
            out.push_back(l.substr(indent));
        }
        return out;
    }

    Page p;
};

bool SameBox(const Compile::SvgBox& b, double x0, double y0, double x1, double y1) {
    return b.minX == x0 && b.minY == y0 && b.maxX == x1 && b.maxY == y1;
}

const char kRect10[] = "M 0 0 L 10 0 L 10 10 L 0 10 Z";

}  // namespace

TEST(SvgElements, ShapesAndContainers) {
    {  // a circle of radius 10 without a centre: one path around the origin and its box
        SvgPage s("<svg><circle r=10></circle></svg>");
        ASSERT_EQ(s.Root().paths.size(), 1u);
        ASSERT_EQ(s.Root().elementBoxes.size(), 1u);
        EXPECT_TRUE(SameBox(s.Root().elementBoxes[0].box, -10, -10, 10, 10));
        EXPECT_EQ(s.Root().elementBoxes[0].element, s.Element("circle"));
        EXPECT_TRUE(s.Root().paths[0].pathData.starts_with("M 10 0 C")) << s.Root().paths[0].pathData;
    }
    {  // only text: a vector holding one text line, nothing reported
        SvgPage s("<svg><text>hi</text></svg>");
        ASSERT_EQ(s.p.t->_svgRoots.size(), 1u);
        ASSERT_EQ(s.Root().texts.size(), 1u);
        EXPECT_EQ(s.Reason("text", 0, 8), 0);
        EXPECT_EQ(s.Reason("svg", 0, 8), 0);
        EXPECT_NE(s.p.out.text.find("vector " + s.Name("svg")), std::string::npos) << s.p.out.text;
        EXPECT_NE(s.p.out.text.find("text " + s.Name("text") + " position=absolute"), std::string::npos) << s.p.out.text;
    }
    struct Case {
        const char* html;
        const char* bad;  // the element reported with reason 8, or null
        std::vector<std::string> paths;
        std::size_t boxes;
    } cases[] = {
        {"<svg><circle r=0></circle><circle r=1 cx=5></circle></svg>", "circle", {}, 1},
        {"<svg><rect width=0 height=10></rect><circle r=1></circle></svg>", "rect", {}, 1},
        {"<svg><line x1=5 y1=5 x2=5 y2=5></line></svg>", nullptr, {"M 5 5 L 5 5"}, 1},
        {"<svg><path d='M 0 0 L 10 10 X 3'></path><circle r=1></circle></svg>", "path", {}, 1},
        {"<svg><ellipse rx=3 ry=0></ellipse><circle r=1></circle></svg>", "ellipse", {}, 1},
        {"<svg><stop></stop><circle r=1></circle></svg>", "stop", {}, 1},
        {"<svg><polygon points='0,0 10,0 10'></polygon></svg>", nullptr, {"M 0 0 L 10 0 Z"}, 1},
        {"<svg><polyline points='0 0 4 4'></polyline></svg>", nullptr, {"M 0 0 L 4 4"}, 1},
        // A nested svg is a viewport: its x, then its viewBox met in its 20 x 10 and centred.
        {"<svg><svg x=50 width=20 height=10 viewBox='0 0 10 10'><rect width=10 height=10></rect></svg></svg>", nullptr,
         {"M 55 0 L 65 0 L 65 10 L 55 10 Z"}, 2},
        {"<svg><switch><rect systemLanguage=en width=1 height=1></rect><rect width=10 height=10></rect>"
         "<rect width=3 height=3></rect></switch></svg>",
         nullptr, {kRect10}, 2},
        {"<svg><defs><rect width=4 height=4></rect></defs><title>t</title><rect width=10 height=10></rect></svg>",
         nullptr, {kRect10}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        SvgPage s(c.html);
        if (c.bad) {
            EXPECT_EQ(s.Reason(c.bad, 0, 8), 1);
        }
        if (!c.paths.empty()) {
            EXPECT_EQ(s.Paths(), c.paths);
        }
        EXPECT_EQ(s.Root().elementBoxes.size(), c.boxes);
        EXPECT_EQ(s.p.t->_extraLines, c.boxes);
    }
}

// Percentages of the root's viewport (its viewBox, else its used size: the attributes',
// a percentage of the containing block, or 300 x 150), each way by the attribute, a radius
// against the diagonal; em of the element's font size.
TEST(SvgLengths, PercentagesOfTheViewportAndEm) {
    struct Case {
        const char* html;
        std::vector<SvgStyle> styles;
        std::string path;
    } cases[] = {
        {"<svg width=200 height=100><rect x=10% y=10% width=50% height=50%></rect></svg>", {},
         "M 20 10 L 120 10 L 120 60 L 20 60 Z"},
        {"<svg width=400 height=400 viewBox='0 0 100 50'><rect width=100% height=100%></rect></svg>", {},
         "M 0 0 L 100 0 L 100 50 L 0 50 Z"},
        {"<svg><rect width=100% height=100%></rect></svg>", {}, "M 0 0 L 300 0 L 300 150 L 0 150 Z"},
        {"<div><svg width=50% height=20><rect width=100% height=100%></rect></svg></div>", {},
         "M 0 0 L 200 0 L 200 20 L 0 20 Z"},
        {"<svg width=200 height=100><line x1=0 y1=100% x2=100% y2=100%></line></svg>", {}, "M 0 100 L 200 100"},
        {"<svg width=200 height=100><rect x=1em y=.5em width=2em height=3EM></rect></svg>",
         {{"rect", 0, "font-size: 10px", 0}}, "M 10 5 L 30 5 L 30 35 L 10 35 Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        const bool div = std::string_view(c.html).starts_with("<div>");
        SvgPage s(c.html, div ? std::vector<std::pair<const char*, std::string>>{{"div", "width: 400px"}}
                              : std::vector<std::pair<const char*, std::string>>{},
                  c.styles);
        EXPECT_EQ(s.Paths(), std::vector<std::string>{c.path});
    }
    {  // sqrt((140^2 + 20^2) / 2) = 100: a radius of 10 % is 10, the centre at (70, 10)
        SvgPage s("<svg width=140 height=20><circle cx=50% cy=50% r=10%></circle></svg>");
        ASSERT_EQ(s.Root().elementBoxes.size(), 1u);
        EXPECT_TRUE(SameBox(s.Root().elementBoxes[0].box, 60, 0, 80, 20));
    }
    {  // a percentage of a width the layout finds is reported, not taken as zero silently
        SvgPage s("<div><svg width=50% height=20><rect width=10% height=100%></rect></svg></div>",
                  {{"div", "float: left"}});
        EXPECT_GE(s.Reason("rect", 0, 8), 1);
        EXPECT_TRUE(s.p.t->_svgRoots.empty());
    }
    {  // text placed at the centre, shifted down by 0.3 em of its 20 px
        SvgPage s("<svg width=200 height=100><text x=50% y=50% dy=.3em>Thumbnail</text></svg>", {},
                  {{"text", 0, "font-size: 20px", 0}});
        ASSERT_EQ(s.Root().texts.size(), 1u);
        EXPECT_DOUBLE_EQ(s.Root().texts[0].x, 100);
        EXPECT_DOUBLE_EQ(s.Root().texts[0].y, 56);
    }
}

TEST(SvgElements, TransformsAndUse) {
    {  // a translated group moves its path and both boxes
        SvgPage s("<svg><g transform='translate(10)'><rect width=5 height=5></rect></g></svg>");
        EXPECT_EQ(s.Paths(), std::vector<std::string>{"M 10 0 L 15 0 L 15 5 L 10 5 Z"});
        ASSERT_EQ(s.Root().elementBoxes.size(), 2u);
        for (const auto& b : s.Root().elementBoxes) EXPECT_TRUE(SameBox(b.box, 10, 0, 15, 5));
    }
    {  // a use shifted by 5: a second record, and one box for the use and none for the instance
        SvgPage s("<svg><rect id=r width=10 height=10></rect><use href='#r' x=5></use></svg>");
        EXPECT_EQ(s.Paths(), (std::vector<std::string>{kRect10, "M 5 0 L 15 0 L 15 10 L 5 10 Z"}));
        ASSERT_EQ(s.Root().elementBoxes.size(), 2u);
        EXPECT_EQ(s.Root().elementBoxes[1].element, s.Element("use"));
        EXPECT_TRUE(SameBox(s.Root().elementBoxes[1].box, 5, 0, 15, 10));
    }
    {  // a use of a symbol maps the symbol's children; xlink:href is read too
        SvgPage s("<svg><symbol id=s><rect width=2 height=2></rect></symbol><use xlink:href='#s' y=3></use></svg>");
        EXPECT_EQ(s.Paths(), std::vector<std::string>{"M 0 3 L 2 3 L 2 5 L 0 5 Z"});
    }
    {  // a use of its own ancestor repeats the group down to the eighth level
        SvgPage s("<svg><g id=a><rect width=1 height=1></rect><use href='#a' x=1></use></g></svg>");
        EXPECT_EQ(s.Root().paths.size(), 9u);
        EXPECT_EQ(s.Root().paths.back().pathData, "M 8 0 L 9 0 L 9 1 L 8 1 Z");
        EXPECT_EQ(s.Reason("use", 0, 8), 1);
    }
    {  // an element of another root is found: ids are the document's
        SvgPage s("<svg><circle r=1 id=c></circle></svg><svg><circle r=2></circle><use href='#c' x=4></use></svg>");
        ASSERT_EQ(s.p.t->_svgRoots.size(), 2u);
        EXPECT_EQ(s.Root(1).paths.size(), 2u);
        EXPECT_EQ(s.Reason("use", 0, 8), 0);
    }
    // References that are not found.
    for (const char* html : {"<svg><circle r=2></circle><use href='c'></use></svg>",
                             "<svg><circle r=2></circle><use></use></svg>",
                             "<svg><circle r=2></circle><use id=u href='#u'></use></svg>",
                             "<svg><clipPath id=k><rect width=1 height=1></rect></clipPath><circle r=2></circle>"
                             "<use href='#k'></use></svg>"}) {
        SCOPED_TRACE(html);
        SvgPage s(html);
        EXPECT_EQ(s.Reason("use", 0, 8), 1);
        EXPECT_EQ(s.Reason("use", 0, 9), 1);  // its box is empty
        EXPECT_EQ(s.Root(s.p.t->_svgRoots.size() - 1).paths.size(), 1u);
    }
}

// Sprite sheets: symbols in an svg the page does not render, instantiated as viewports the
// use's width and height size, their viewBox fitted by their own preserveAspectRatio, and
// drawn in the use's color.
TEST(SvgElements, SymbolsOfAHiddenSheet) {
    const char* sheet = "<svg><symbol id=s viewBox='0 0 10 10'><rect width=10 height=10 fill=currentColor></rect></symbol>"
                        "<symbol id=n viewBox='0 0 10 10' preserveAspectRatio=none><rect width=10 height=10></rect></symbol>"
                        "</svg>";
    const auto hide = [](PageHarness& h) {
        const std::uint32_t first = SvgRows(h, "svg").at(0);
        for (std::uint32_t r = first; r < h.Rows() && r <= SvgRows(h, "rect").at(1); ++r) h.Keep(r, false);
    };
    struct Case {
        const char* use;
        std::string path;
    } cases[] = {
        {"<svg width=20 height=20><use href='#s'></use></svg>", "M 0 0 L 20 0 L 20 20 L 0 20 Z"},
        {"<svg width=40 height=40><use href='#s' x=5 width=10 height=20></use></svg>", "M 5 5 L 15 5 L 15 15 L 5 15 Z"},
        {"<svg width=40 height=40><use href='#n' width=20 height=10></use></svg>", "M 0 0 L 20 0 L 20 10 L 0 10 Z"},
        {"<svg width=40 height=40><use xlink:href='#s' width=0 height=10></use><rect width=1 height=1></rect></svg>",
         "M 0 0 L 1 0 L 1 1 L 0 1 Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.use);
        const std::string html = std::string(sheet) + c.use;
        SvgPage s(html.c_str(), {}, {{"use", 0, "color: #00ff00", 0}}, hide);
        ASSERT_EQ(s.p.t->_svgRoots.size(), 1u);
        EXPECT_EQ(s.Paths(), std::vector<std::string>{c.path});
        EXPECT_EQ(s.Reason("use", 0, 8), 0);
    }
    {  // currentColor inside the instance is the use's
        const std::string html = std::string(sheet) + "<svg width=20 height=20><use href='#s'></use></svg>";
        SvgPage s(html.c_str(), {}, {{"use", 0, "color: #00ff00", 0}}, hide);
        EXPECT_EQ(s.Root().paths.at(0).fill.colour, 0xFF00FF00u);
    }
    {  // the instance and a nested svg clip what they hold to their rectangles
        const std::string html = std::string(sheet) +
                                 "<svg width=40 height=40><use href='#s' x=2 width=10 height=10></use>"
                                 "<svg x=20 width=5 height=5><rect width=9 height=9></rect></svg></svg>";
        SvgPage s(html.c_str(), {}, {}, hide);
        ASSERT_EQ(s.Root().paths.size(), 2u);
        ASSERT_EQ(s.Root().clips.size(), 2u);
        EXPECT_EQ(s.Root().clips[0].pathData, "M 2 0 L 12 0 L 12 10 L 2 10 Z");
        EXPECT_EQ(s.Root().clips[1].pathData, "M 20 0 L 25 0 L 25 5 L 20 5 Z");
        EXPECT_EQ(s.Root().paths[0].clip, s.Root().clips[0].name);
        EXPECT_EQ(s.Root().paths[1].clip, s.Root().clips[1].name);
        EXPECT_NE(s.Root().clips[0].name, s.Root().clips[1].name);
    }
    {  // a hidden symbol that uses itself stops at the eighth level
        SvgPage s("<svg><symbol id=l><rect width=1 height=1></rect><use href='#l' x=1></use></symbol></svg>"
                  "<svg><use href='#l'></use></svg>",
                  {}, {}, [](PageHarness& h) {
                      for (std::uint32_t r = SvgRows(h, "svg").at(0); r < SvgRows(h, "svg").at(1); ++r) h.Keep(r, false);
                  });
        EXPECT_EQ(s.Root().paths.size(), 8u);
        EXPECT_EQ(s.Reason("use", 0, 8), 1);
    }
}

TEST(SvgPaint, StateAndPrecedence) {
    {  // defaults: opaque black fill, no stroke
        SvgPage s("<svg><rect width=10 height=10></rect></svg>");
        const auto& r = s.Root().paths.at(0);
        EXPECT_EQ(r.fill.kind, 1);
        EXPECT_EQ(r.fill.colour, 0xFF000000u);
        EXPECT_EQ(r.stroke.kind, 0);
    }
    {  // a parent's CSS fill reaches the root; the svg's own attribute replaces it
        SvgPage a("<div><svg><rect width=1 height=1></rect></svg></div>", {{"div", "fill: red"}});
        EXPECT_EQ(a.Root().paths.at(0).fill.colour, 0xFF0000FFu);
        SvgPage b("<div><svg fill=blue><rect width=1 height=1></rect></svg></div>", {{"div", "fill: red"}});
        EXPECT_EQ(b.Root().paths.at(0).fill.colour, 0xFFFF0000u);
    }
    {  // the attribute decides when the shape has no declaration; the shape's own rule wins
        SvgPage a("<svg><g><rect fill=red width=1 height=1></rect></g></svg>", {}, {{"g", 0, "fill: blue", kFill}});
        EXPECT_EQ(a.Root().paths.at(0).fill.colour, 0xFF0000FFu);
        SvgPage b("<svg><g><rect fill=red width=1 height=1></rect></g></svg>", {},
                  {{"g", 0, "fill: blue", kFill}, {"rect", 0, "fill: lime", kFill}});
        EXPECT_EQ(b.Root().paths.at(0).fill.colour, 0xFF00FF00u);
        // A declaration outside the mask is not the element's own: the attribute decides.
        SvgPage c("<svg><rect fill=red width=1 height=1></rect></svg>", {}, {{"rect", 0, "fill: lime", 0}});
        EXPECT_EQ(c.Root().paths.at(0).fill.colour, 0xFF0000FFu);
    }
    struct Case {
        const char* attrs;
        std::uint32_t fill;
        double strokeWidth, miter;
        const char* dash;
    } cases[] = {
        {"fill=red fill-opacity=50%", 0x800000FFu, 1, 4, ""},
        {"fill=red fill-opacity=2", 0xFF0000FFu, 1, 4, ""},
        {"stroke-width=-3 stroke-miterlimit=0.5", 0xFF000000u, 0, 1, ""},
        {"stroke-dasharray='5, 3'", 0xFF000000u, 1, 4, "5,3"},
        {"stroke-dasharray='5 -3'", 0xFF000000u, 1, 4, ""},
        {"stroke-dasharray=none", 0xFF000000u, 1, 4, ""},
        {"stroke-dasharray=5,3,2", 0xFF000000u, 1, 4, "5,3,2"},
        {"fill='url(#g1) red'", 0xFF000000u, 1, 4, ""},
        {"fill=currentColor", 0xFF000000u, 1, 4, ""},
        {"fill='#0f08'", 0x8800FF00u, 1, 4, ""},
        {"fill='rgb(0,0,255)'", 0xFFFF0000u, 1, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        const std::string html = std::string("<svg><rect width=1 height=1 ") + c.attrs + "></rect></svg>";
        SvgPage s(html.c_str());
        const auto& r = s.Root().paths.at(0);
        EXPECT_EQ(r.fill.kind, 1);
        EXPECT_EQ(r.fill.colour, c.fill);
        EXPECT_EQ(r.strokeWidth, c.strokeWidth);
        EXPECT_EQ(r.miterLimit, c.miter);
        EXPECT_EQ(r.dash, c.dash);
    }
    {  // a gradient without a stop child is no paint server
        SvgPage s("<svg><linearGradient id=g1></linearGradient><rect fill='url(#g1)' width=1 height=1></rect></svg>");
        EXPECT_EQ(s.Root().paths.at(0).fill.kind, 0);
    }
}

TEST(SvgPaint, StrokeScaleOpacityAndClip) {
    {  // a uniform scale of 2 doubles width and offset, not the dash list
        SvgPage s("<svg><g transform='scale(2)'><rect stroke=red stroke-width=3 stroke-dashoffset=1 "
                  "stroke-dasharray=4,2 width=1 height=1></rect></g></svg>");
        const auto& r = s.Root().paths.at(0);
        EXPECT_EQ(r.strokeWidth, 6);
        EXPECT_EQ(r.dashOffset, 2);
        EXPECT_EQ(r.dash, "4,2");
        EXPECT_EQ(s.p.Reports("stroke-width", 5), 0);
    }
    {  // an unequal scale is reported; the width is scaled by the root of the determinant
        SvgPage s("<svg><rect transform='scale(2,1)' stroke=red stroke-width=3 width=1 height=1></rect></svg>");
        EXPECT_DOUBLE_EQ(s.Root().paths.at(0).strokeWidth, 3 * std::sqrt(2.0));
        EXPECT_EQ(s.p.Reports("stroke-width", 5), 1);
    }
    {  // a group's opacity does not reach its shapes; a shape's own does
        SvgPage s("<svg><g opacity=0.5><rect width=1 height=1></rect><rect opacity=0.25 width=1 height=1></rect></g></svg>");
        EXPECT_EQ(s.Root().paths.at(0).opacity, 1);
        EXPECT_EQ(s.Root().paths.at(1).opacity, 0.25);
    }
    {  // a clip path inside a clipped group: reported, and the shape's own applies
        SvgPage s("<svg><clipPath id=a><rect width=5 height=5></rect></clipPath>"
                  "<clipPath id=b><rect width=7 height=7></rect></clipPath>"
                  "<g clip-path='url(#a)'><rect clip-path='url(#b)' width=10 height=10></rect></g></svg>");
        EXPECT_EQ(s.Reason("rect", 2, 8), 1);
        EXPECT_EQ(s.Root().paths.at(0).clip, "b");
    }
    {  // a CSS clip-path url on the shape names the clip; a missing one is reported
        SvgPage s("<svg><clipPath id=a><rect width=5 height=5></rect></clipPath><rect width=1 height=1></rect>"
                  "<rect clip-path='url(#zz)' width=1 height=1></rect></svg>",
                  {}, {{"rect", 1, "clip-path: url(#a)", kClipPath}});
        EXPECT_EQ(s.Root().paths.at(0).clip, "a");
        EXPECT_EQ(s.Reason("rect", 2, 8), 1);
    }
}

TEST(SvgDefinitions, Gradients) {
    auto gradient = [](const char* def, const char* use = "fill='url(#g)'") {
        return std::string("<svg>") + def + "<rect " + use + " width=1 height=1></rect></svg>";
    };
    {
        SvgPage s(gradient("<radialGradient id=g cx=30%><stop></stop></radialGradient>").c_str());
        ASSERT_EQ(s.Root().gradients.size(), 1u);
        EXPECT_DOUBLE_EQ(s.Root().gradients[0].fx, 0.3);
        EXPECT_DOUBLE_EQ(s.Root().gradients[0].fy, 0.5);
    }
    {
        SvgPage s(gradient("<radialGradient id=g cx=30% fx=abc><stop></stop></radialGradient>").c_str());
        EXPECT_DOUBLE_EQ(s.Root().gradients.at(0).fx, 0.5);
    }
    for (const auto& [attr, spread] : std::vector<std::pair<const char*, int>>{
             {"spreadMethod=Reflect", 0}, {"spreadMethod=reflect", 1}, {"spreadmethod=repeat", 2}}) {
        SvgPage s(gradient((std::string("<linearGradient id=g ") + attr + "><stop></stop></linearGradient>").c_str()).c_str());
        EXPECT_EQ(s.Root().gradients.at(0).spread, spread) << attr;
    }
    {  // monotone offsets; stop opacity on the colour's alpha
        SvgPage s(gradient("<linearGradient id=g><stop offset=0.5></stop><stop offset=0.2 stop-color='#ff0000' "
                           "stop-opacity=0.5></stop><stop offset=150%></stop></linearGradient>")
                      .c_str());
        const auto& stops = s.Root().gradients.at(0).stops;
        ASSERT_EQ(stops.size(), 3u);
        EXPECT_EQ(stops[1].offset, 0.5);
        EXPECT_EQ(stops[1].colour, 0x800000FFu);
        EXPECT_EQ(stops[2].offset, 1);
    }
    {  // user space: one instance per transform; bounding box units: one
        SvgPage s("<svg><linearGradient id=g1 gradientUnits=userSpaceOnUse><stop></stop></linearGradient>"
                  "<rect fill='url(#g1)' width=1 height=1></rect><rect fill='url(#g1)' width=1 height=1></rect>"
                  "<rect transform='translate(3)' fill='url(#g1)' width=1 height=1></rect></svg>");
        ASSERT_EQ(s.Root().gradients.size(), 2u);
        EXPECT_EQ(s.Root().paths.at(1).fill.name, "g1");
        EXPECT_EQ(s.Root().paths.at(2).fill.name, "g1.2");
        EXPECT_EQ(s.Root().gradients[1].transform.e, 3);
        SvgPage b("<svg><linearGradient id=g1><stop></stop></linearGradient>"
                  "<rect fill='url(#g1)' width=1 height=1></rect>"
                  "<rect transform='translate(3)' fill='url(#g1)' width=1 height=1></rect></svg>");
        EXPECT_EQ(b.Root().gradients.size(), 1u);
    }
    {  // a gradient and a clip path of one id share the name space
        SvgPage s("<svg><linearGradient id=a><stop></stop></linearGradient><clipPath id=a><rect width=1 height=1>"
                  "</rect></clipPath><rect fill='url(#a)' clip-path='url(#a)' width=1 height=1></rect></svg>");
        EXPECT_EQ(s.Root().paths.at(0).fill.name, "a");
        EXPECT_EQ(s.Root().paths.at(0).clip, "a.2");
    }
    {  // an href-only gradient is not registered
        SvgPage s("<svg><linearGradient id=b><stop></stop></linearGradient><linearGradient id=g href='#b'>"
                  "</linearGradient><rect fill='url(#g)' width=1 height=1></rect></svg>");
        EXPECT_EQ(s.Root().paths.at(0).fill.kind, 0);
    }
}

TEST(SvgDefinitions, ClipPaths) {
    {  // bounding box units: reported at registration and for each user
        SvgPage s("<svg><clipPath id=c clipPathUnits=objectBoundingBox><rect width=1 height=1></rect></clipPath>"
                  "<rect clip-path='url(#c)' width=1 height=1></rect><rect clip-path='url(#c)' width=1 height=1></rect></svg>");
        EXPECT_EQ(s.Reason("clipPath", 0, 8), 1);
        EXPECT_EQ(s.Reason("rect", 1, 8), 1);
        EXPECT_EQ(s.Reason("rect", 2, 8), 1);
        EXPECT_TRUE(s.Root().clips.empty());
    }
    {  // a group in a clip path adds nothing
        SvgPage s("<svg><clipPath id=c><rect width=1 height=1></rect><g><rect width=2 height=2></rect></g></clipPath>"
                  "<rect clip-path='url(#c)' width=1 height=1></rect></svg>");
        ASSERT_EQ(s.Root().clips.size(), 1u);
        EXPECT_EQ(s.Root().clips[0].pathData, "M 0 0 L 1 0 L 1 1 L 0 1 Z");
    }
    {  // the referencing transform, then the clip path's, then the child's
        SvgPage s("<svg><clipPath id=c transform='scale(2)'><rect transform='translate(5 0)' clip-rule=evenodd "
                  "width=1 height=1></rect></clipPath><rect transform='translate(100)' clip-path='url(#c)' "
                  "width=1 height=1></rect></svg>");
        ASSERT_EQ(s.Root().clips.size(), 1u);
        EXPECT_EQ(s.Root().clips[0].pathData, "M 110 0 L 112 0 L 112 2 L 110 2 Z");
        EXPECT_EQ(s.Root().clips[0].evenOdd, 1);
    }
}

TEST(SvgVectorLines, ByteForByte) {
    {
        SvgPage s("<svg><linearGradient id=g1><stop offset=0 stop-color=red></stop><stop offset=1 stop-color=blue>"
                  "</stop></linearGradient><rect width=10 height=10 fill='url(#g1)'></rect></svg>");
        EXPECT_EQ(s.ChildLines(s.Name("svg")),
                  (std::vector<std::string>{"grad g1 x1=0 y1=0 x2=1 y2=0 stops=0:#ff0000,1:#0000ff",
                                            "path d=\"M 0 0 L 10 0 L 10 10 L 0 10 Z\" fill=url(g1)",
                                            "panel " + s.Name("rect") + " position=absolute left=0 top=0 w=10 h=10 flags=0"}))
            << s.p.out.text;
        EXPECT_NE(s.p.out.text.find("vector " + s.Name("svg")), std::string::npos);
    }
    struct Case {
        const char* attrs;
        const char* tail;
    } paths[] = {
        {"", ""},
        {"fill=red", " fill=#ff0000"},
        {"fill=red fill-opacity=0.5", " fill=#ff000080"},
        {"fill=none", " fill=none"},
        {"fill-rule=evenodd", " rule=evenodd"},
        {"stroke=black", " stroke=#000000"},
        {"stroke=black stroke-dasharray=5,3", " stroke=#000000 dash=5,3"},
        {"stroke=black stroke-dasharray=5,3 stroke-dashoffset=2", " stroke=#000000 dash=5,3 dashoff=2"},
        {"stroke=black stroke-dashoffset=2", " stroke=#000000"},
        {"stroke-dasharray=5,3 stroke-width=3", ""},
        {"stroke=red stroke-width=2 stroke-linecap=round stroke-linejoin=bevel stroke-miterlimit=10",
         " stroke=#ff0000 sw=2 cap=round join=bevel miter=10"},
        {"stroke=red stroke-linecap=butt stroke-linejoin=miter stroke-miterlimit=4", " stroke=#ff0000"},
        {"opacity=0.5", " opacity=0.5"},
    };
    for (const Case& c : paths) {
        SCOPED_TRACE(c.attrs);
        const std::string html = std::string("<svg><rect width=10 height=10 ") + c.attrs + "></rect></svg>";
        SvgPage s(html.c_str());
        const auto lines = s.ChildLines(s.Name("svg"));
        ASSERT_EQ(lines.size(), 2u) << s.p.out.text;
        EXPECT_EQ(lines[0], std::string("path d=\"") + kRect10 + "\"" + c.tail);
    }
    struct Grad {
        const char* html;
        const char* line;
    } grads[] = {
        {"<linearGradient id=g><stop></stop></linearGradient><rect fill='url(#g)' width=1 height=1></rect>",
         "grad g x1=0 y1=0 x2=1 y2=0 stops=0:#000000"},
        {"<radialGradient id=g><stop stop-color=red></stop></radialGradient><rect fill='url(#g)' width=1 height=1></rect>",
         "grad g type=radial cx=0.5 cy=0.5 r=0.5 fx=0.5 fy=0.5 fr=0 stops=0:#ff0000"},
        {"<linearGradient id=g gradientUnits=userSpaceOnUse><stop></stop></linearGradient>"
         "<rect transform='translate(10 20)' fill='url(#g)' width=1 height=1></rect>",
         "grad g x1=0 y1=0 x2=1 y2=0 units=user xf=1,0,0,1,10,20 stops=0:#000000"},
        {"<linearGradient id=g spreadMethod=repeat gradientTransform='scale(2)'><stop offset=0.25 stop-color='#00ff0080'>"
         "</stop></linearGradient><rect fill='url(#g)' width=1 height=1></rect>",
         "grad g x1=0 y1=0 x2=1 y2=0 spread=repeat xf=2,0,0,2,0,0 stops=0.25:#00ff0080"},
        {"<clipPath id=c><rect width=1 height=1 clip-rule=evenodd></rect></clipPath>"
         "<rect clip-path='url(#c)' width=1 height=1></rect>",
         "clip c d=\"M 0 0 L 1 0 L 1 1 L 0 1 Z\" rule=evenodd"},
    };
    for (const Grad& g : grads) {
        SCOPED_TRACE(g.html);
        SvgPage s((std::string("<svg>") + g.html + "</svg>").c_str());
        const auto lines = s.ChildLines(s.Name("svg"));
        ASSERT_FALSE(lines.empty()) << s.p.out.text;
        EXPECT_EQ(lines[0], g.line);
    }
}

TEST(SvgVectorLines, Panels) {
    {  // no viewBox, zero paddings: pixels
        SvgPage s("<svg><rect x=10 y=20 width=20 height=40></rect></svg>");
        EXPECT_EQ(s.ChildLines(s.Name("svg")).back(),
                  "panel " + s.Name("rect") + " position=absolute left=10 top=20 w=20 h=40 flags=0");
        EXPECT_EQ(s.p.Reports("width", 5), 0);
    }
    struct Case {
        const char* css;
        const char* fit;
        const char* keys;
        int reports;
    } cases[] = {
        {"display: block; width: 50%", "", "left=25% top=25% w=50% h=50%", 1},
        {"display: block; width: 50%", " preserveAspectRatio=none", "left=25% top=25% w=50% h=50%", 0},
        {"display: block; width: 50%; padding-left: 4px", " preserveAspectRatio=none", "left=25% top=25% w=50% h=50%", 1},
        {"display: block; width: 200px; height: 200px", "", "left=50 top=50 w=100 h=100", 0},
        {"display: block; width: 200px; height: 200px; padding-left: 3px", "", "left=53 top=50 w=100 h=100", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        const std::string html =
            std::string("<svg viewBox='0 0 100 100'") + c.fit + "><rect x=25 y=25 width=50 height=50></rect></svg>";
        SvgPage s(html.c_str(), {}, {{"svg", 0, c.css, 0}});
        EXPECT_EQ(s.ChildLines(s.Name("svg")).back(),
                  "panel " + s.Name("rect") + " position=absolute " + c.keys + " flags=0");
        EXPECT_EQ(s.p.Reports("width", 5), c.reports);
    }
}

TEST(SvgVectorLines, DeepVector) {
    // An svg nested past the flattening depth sits at it, with room below for its path
    // line and its element panels; nothing is reported.
    std::string html;
    for (int i = 0; i < 90; ++i) html += "<div>";
    html += "<svg><g><rect width=1 height=1></rect></g></svg>";
    SvgPage s(html.c_str());
    const auto lines = s.ChildLines(s.Name("svg"));
    ASSERT_EQ(lines.size(), 3u) << s.p.out.text;
    EXPECT_TRUE(lines[0].starts_with("path d=")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("panel " + s.Name("g"))) << lines[1];
    EXPECT_EQ(s.Reason("g", 0, 9), 0);
    EXPECT_EQ(s.Reason("rect", 0, 9), 0);
    EXPECT_TRUE(Oskeldar::Quorvane::Ui::UiDoc::Parse(s.p.out.text).ok);
}

TEST(SvgBounds, UseExpansionAndPathBudget) {
    {  // ten uses of their own group: expansion stops at the budget and is reported
        std::string html = "<svg><g id=a><rect width=1 height=1></rect>";
        for (int i = 0; i < 10; ++i) html += "<use href='#a'></use>";
        html += "</g></svg>";
        SvgPage s(html.c_str());
        EXPECT_LE(s.Root().paths.size(), 65535u);
        EXPECT_GT(s.Root().paths.size(), 1000u);
        int cut = 0;
        for (std::size_t i = 0; i < 10; ++i) cut += s.Reason("use", i, 8);
        EXPECT_GE(cut, 1);
    }
    {  // more shapes than a vector holds: the rest are reported, the page stays whole
        std::string html = "<svg><g id=a>";
        for (int i = 0; i < 40000; ++i) html += "<circle r=1></circle>";
        html += "</g><use href='#a'></use></svg>";
        SvgPage s(html.c_str());
        EXPECT_EQ(s.Root().paths.size(), 65535u);
        EXPECT_EQ(s.Reason("use", 0, 8), 0);
        int reported = 0;
        for (const auto& u : s.p.out.untranslated) reported += u.code == 8;
        EXPECT_EQ(reported, 80000 - 65535);
    }
}

TEST(SvgBounds, DeepNestingFinishes) {
    std::string html = "<svg>";
    for (int i = 0; i < 60000; ++i) html += "<g>";
    html += "<rect width=1 height=1></rect></svg>";
    SvgPage s(html.c_str());
    ASSERT_EQ(s.p.t->_svgRoots.size(), 1u);
    EXPECT_EQ(s.Root().paths.size(), 1u);
    std::uint32_t depth = 0;
    for (std::uint32_t e = s.Element("rect"); e != QU::kNoIndex; e = s.p.t->_parent[e]) ++depth;
    // The groups nest as deep as the element table holds (the rest follow as siblings).
    EXPECT_EQ(depth, QU::kMaxTreeDepth + 1);
}

TEST(SvgDashArray, ParseDashArray) {
    const std::pair<const char*, const char*> cases[] = {
        {"5, 3", "5,3"}, {"5 -3", ""}, {"none", ""}, {"5,3,2", "5,3,2"}, {"  1.50,,2px ", "1.5,2"},
        {"1in", "96"},   {"5\t3", ""}, {"", ""},       {"10%", "0"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(QU::ParseDashArray(in), want) << in;
}

namespace {

// Image rows whose loaded documents are the given texts, for the page's img elements in order.
Page::Setup SvgImages(std::vector<std::string> sources) {
    return [sources](PageHarness& h) {
        const auto imgs = h.All(Id("img"));
        for (std::size_t i = 0; i < sources.size() && i < imgs.size(); ++i) {
            h.AddImage(imgs[i], {.url = "https://example.test/" + std::to_string(i) + ".svg", .width = 100, .height = 100,
                                 .aspect = 1});
            h.page.images.svgText.back() = sources[i];
        }
    };
}

std::vector<std::string> LinesUnder(const Page& p, const std::string& name, std::string* indent = nullptr) {
    std::istringstream in(p.out.text);
    std::vector<std::string> out;
    std::size_t want = std::string::npos;
    for (std::string l; std::getline(in, l);) {
        const std::size_t lead = l.find_first_not_of(' ');
        if (want == std::string::npos) {
            if (l.find(" " + name + " ") != std::string::npos) want = lead + 2;
            continue;
        }
        if (lead < want) break;
        if (indent && out.empty()) *indent = l.substr(0, lead);
        out.push_back(l.substr(want));
    }
    return out;
}

const char kCircle[] = "<svg viewBox='0 0 20 20'><circle cx=10 cy=10 r=10 fill=red></circle></svg>";
const char kSquare[] = "<svg preserveAspectRatio='xMinYMin slice' viewBox='0 0 4 4'><rect width=4 height=4></rect></svg>";

}  // namespace

TEST(SvgNested, SharedCompiledOnceAndIndented) {
    QU::NestedCache cache;
    Page p("<img><img>", {}, {}, SvgImages({kCircle, kCircle}), &cache);
    EXPECT_EQ(cache.compiles, 1u);
    ASSERT_EQ(cache.entries.size(), 1u);
    const auto* a = p.t->FindNestedDocument(p.E("img", 0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, p.t->FindNestedDocument(p.E("img", 1)));
    EXPECT_EQ(a->vectorText.find("path d=\"M 20 10 C"), 0u) << a->vectorText;
    EXPECT_NE(a->vectorText.find(" fill=#ff0000\n"), std::string::npos) << a->vectorText;
    // The img at depth 3 writes the stored lines 8 spaces in.
    std::string indent;
    const auto lines = LinesUnder(p, p.Name("img"), &indent);
    ASSERT_EQ(lines.size(), 1u) << p.out.text;
    EXPECT_EQ(indent, "        ");
    EXPECT_EQ(lines[0] + "\n", a->vectorText);
    EXPECT_NE(p.out.text.find("vector " + p.Name("img") + " "), std::string::npos) << p.out.text;
    EXPECT_TRUE(Has(p.Keys("img"), "viewbox=0,0,20,20")) << p.Keys("img");
    for (const auto& d : p.parsed.declarations)
        if (d.name == p.Name("img")) {
            ASSERT_TRUE(d.vector);
            EXPECT_EQ(d.vector->PathCount(), 1u);
        }
}

// An image that failed draws the broken-image form even when its row holds an SVG
// document: its line is no vector, and none of the document's vector lines follow it (the
// uidoc reader refuses a grad or path line under another element).
TEST(SvgNested, BrokenImagesWriteNoVectorLines) {
    QU::NestedCache cache;
    const Page::Setup images = SvgImages({kCircle, kCircle});
    Page p("<img><img>", {}, {},
           [&](PageHarness& h) {
               images(h);
               h.page.images.failed.assign(h.page.images.row.size(), 0);
               h.page.images.failed.back() = 1;
           },
           &cache);
    EXPECT_NE(p.out.text.find("vector " + p.Name("img", 0) + " "), std::string::npos) << p.out.text;
    EXPECT_EQ(p.out.text.find("vector " + p.Name("img", 1) + " "), std::string::npos) << p.out.text;
    EXPECT_EQ(LinesUnder(p, p.Name("img", 0)).size(), 1u) << p.out.text;
    for (const std::string& l : LinesUnder(p, p.Name("img", 1))) EXPECT_NE(l.rfind("path ", 0), 0u) << p.out.text;
}

TEST(SvgNested, CacheFollowsThePages) {
    QU::NestedCache cache;
    const QU::NestedDocument* square = nullptr;
    {
        Page p("<img><img>", {}, {}, SvgImages({kCircle, kSquare}), &cache);
        EXPECT_EQ(cache.compiles, 2u);
        square = p.t->FindNestedDocument(p.E("img", 1));
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(square->aspectText, "xMinYMin slice");
    }
    {  // the page drops the circle: its entry goes, the square's stays without a compile
        Page p("<img>", {}, {}, SvgImages({kSquare}), &cache);
        EXPECT_EQ(cache.compiles, 2u);
        ASSERT_EQ(cache.entries.size(), 1u);
        EXPECT_EQ(cache.entries[0].source, kSquare);
        EXPECT_EQ(p.t->FindNestedDocument(p.E("img")), square);
    }
    {  // plain text compiles to an empty document: the ordinary image line
        Page p("<img>", {}, {}, SvgImages({"just some text"}), &cache);
        EXPECT_EQ(cache.compiles, 3u);
        ASSERT_EQ(cache.entries.size(), 1u);
        EXPECT_TRUE(cache.entries[0].document->vectorText.empty());
        EXPECT_EQ(p.t->FindNestedDocument(p.E("img")), nullptr);
        EXPECT_NE(p.out.text.find("image " + p.Name("img") + " "), std::string::npos) << p.out.text;
    }
}

TEST(SvgNested, KeysAndNoFurtherNesting) {
    QU::NestedCache cache;
    // Two texts give one key; the empty group's reason 9 gives none; the img inside the
    // document is not compiled.
    Page p("<img>", {}, {},
           SvgImages({"<svg><g></g><text>a</text><text>b</text><circle r=1></circle></svg><img src='x.svg'>"}), &cache);
    EXPECT_EQ(cache.compiles, 1u);
    ASSERT_EQ(cache.entries.size(), 1u);
    const auto& keys = cache.entries[0].document->untranslated;
    EXPECT_EQ(keys, (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{8, 0}}));
    int atImage = 0;
    const std::int32_t node = std::int32_t(p.h.page.nodes.node[p.h.All(Id("img")).at(0)]);
    for (const auto& u : p.out.untranslated) atImage += u.node == node && u.code == 8;
    EXPECT_EQ(atImage, 1);
}

TEST(SvgNested, SameFromThreeThreadsThroughTheDriver) {
    // Each thread has its own nested cache: the first translation compiles, the second
    // reads the cache, and every thread writes the same document.
    const auto run = [] {
        PageHarness h("<img><img><img><svg><linearGradient id=g><stop stop-color=red></stop></linearGradient>"
                      "<rect width=10 height=10 fill='url(#g)'></rect></svg>");
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] != 0) h.Style(r, "display: block");
        SvgImages({kCircle, kSquare, kCircle})(h);
        h.Build();
        QU::Viewport vp;
        auto& scratch = QU::TranslateScratch::ForThread();
        if (scratch.nested) scratch.nested->entries.clear();  // what earlier tests on this thread left
        const std::uint64_t before = scratch.nested ? scratch.nested->compiles : 0;
        auto a = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
        auto b = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
        EXPECT_TRUE(a && b);
        if (!a || !b) return std::string();
        EXPECT_EQ(scratch.nested->compiles - before, 2u);
        EXPECT_EQ(a->text, b->text);
        const auto parsed = Ui::UiDoc::Parse(a->text);
        EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << a->text;
        std::size_t vectors = 0;
        for (const auto& d : parsed.declarations) vectors += d.vector != nullptr;
        EXPECT_EQ(vectors, 4u) << a->text;
        return a->text;
    };
    const std::string want = run();
    std::string got[3];
    std::thread threads[3];
    for (int i = 0; i < 3; ++i) threads[i] = std::thread([&, i] { got[i] = run(); });
    for (auto& t : threads) t.join();
    for (const std::string& g : got) EXPECT_EQ(g, want);
}

TEST(SvgElements, InlineLevelRootParses) {
    // An svg left inline writes a vector line with the inline box keys.
    SvgPage s("<p><svg viewBox='0 0 4 4'><rect width=4 height=4></rect></svg></p>", {},
              {{"svg", 0, "display: inline", 0}});
    EXPECT_EQ(s.Root().paths.size(), 1u);
    EXPECT_NE(s.p.out.text.find("vector " + s.Name("svg")), std::string::npos) << s.p.out.text;
}

// A background image that is an SVG document is a vector line under the element: contain
// and cover fill the box, aligned as the position says; its own size or background-size
// lengths place it where the position puts it, from the far edges for right and bottom.
// Its document's lines follow it, and nothing about its size or position is reported.
TEST(SvgNested, BackgroundDocumentsArePlacedVectors) {
    struct Case {
        const char* style;
        std::vector<std::string> keys;
    } cases[] = {
        {"background-size: contain; background-position: right bottom",
         {"left=0", "top=0", "w=100%", "h=100%", "vfit=\"xMaxYMax snapped\""}},
        {"background-size: cover; background-position: center", {"w=100%", "h=100%", "vfit=\"xMidYMid slice snapped\""}},
        {"background-repeat: no-repeat; background-position: right 12px center; background-size: 16px 12px",
         {"right=12", "top=50%", "translate=0,-50%", "w=16", "h=12"}},
        {"background-repeat: no-repeat; background-position: 10px 5px", {"left=10", "top=5", "w=50", "h=25"}},
        {"background-repeat: no-repeat; background-size: 20px", {"left=0", "top=0", "w=20", "h=10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        QU::NestedCache cache;
        Page p("<div></div>", {{"div", std::string("width: 200px; height: 100px; background-image: url(b.svg); ") + c.style}}, {},
               [](PageHarness& h) {
                   h.AddImage(h.All(Id("div")).at(0), {.kind = 1, .format = 6, .url = "https://example.test/b.svg",
                                                       .width = 50, .height = 25, .aspect = 2});
                   h.page.images.svgText.back() = kCircle;
               },
               &cache);
        std::istringstream in(p.out.text);
        std::string line, next;
        while (std::getline(in, line) && !(line.find("vector ") != std::string::npos && line.find("background") != std::string::npos)) {
        }
        std::getline(in, next);
        ASSERT_FALSE(line.empty()) << p.out.text;
        for (const std::string& k : c.keys) EXPECT_NE((line + " ").find(" " + k + " "), std::string::npos) << k << "\n" << line;
        EXPECT_NE(line.find("viewbox=0,0,20,20"), std::string::npos) << line;
        EXPECT_NE(next.find("path d=\"M 20 10 C"), std::string::npos) << p.out.text;
        EXPECT_EQ(p.Reports("background-size") + p.Reports("background-position-x") + p.Reports("background-position-y") +
                      p.Reports("background-image"),
                  0)
            << p.out.text;
    }
}

// In a list of url layers an SVG layer is a vector at its own layer's place, lowest first
// like the bitmap lines beside it, placed by its own layer's size and position; its
// document's lines follow it and not the bitmap's line. Whichever layer is on top carries
// the gradient above them all.
TEST(SvgNested, SvgLayerAmongBitmapLayersIsAVectorInItsPlace) {
    struct Case {
        const char* background;
        bool svgOnTop;
        std::vector<std::string> vectorKeys, imageKeys;
    } cases[] = {
        {"linear-gradient(red, blue), url(a.png) no-repeat 10px 50%, url(b.svg) no-repeat right 4px bottom 2px / 20px 10px",
         false, {"right=4", "bottom=2", "w=20", "h=10"}, {"src=https://example.test/a.png", "fitpos=\"10px 50%\""}},
        {"linear-gradient(red, blue), url(b.svg) no-repeat center / contain, url(a.png) repeat-x 0 100%", true,
         {"left=0", "top=0", "w=100%", "h=100%", "vfit=\"xMidYMid snapped\""},
         {"src=https://example.test/a.png", "fitpos=\"0 100%\"", "tile=\"repeat no-repeat\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background);
        QU::NestedCache cache;
        const bool svgOnTop = c.svgOnTop;
        Page p("<div></div>", {{"div", std::string("width: 200px; height: 100px; background: ") + c.background}}, {},
               [svgOnTop](PageHarness& h) {
                   const std::uint32_t row = h.All(Id("div")).at(0);
                   for (const bool svg : {svgOnTop, !svgOnTop}) {
                       h.AddImage(row, {.kind = 1, .format = std::uint8_t(svg ? 6 : 1),
                                        .url = svg ? "https://example.test/b.svg" : "https://example.test/a.png",
                                        .width = 50, .height = 25, .aspect = 2});
                       if (svg) h.page.images.svgText.back() = kCircle;
                   }
               },
               &cache);
        ASSERT_TRUE(p.parsed.ok) << p.parsed.message << "\n" << p.out.text;
        const std::string number = std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id("div")).at(0)]);
        const std::string top = "background#" + number + " ", lower = "background-2#" + number + " ";
        std::vector<std::string> lines;
        std::istringstream in(p.out.text);
        for (std::string l; std::getline(in, l);) lines.push_back(l + " ");
        std::size_t vector = lines.size(), image = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t start = lines[i].find_first_not_of(' ');
            if (lines[i].compare(start, 7, "vector ") == 0 && lines[i].find(svgOnTop ? top : lower) != std::string::npos)
                vector = i;
            if (lines[i].compare(start, 6, "image ") == 0 && lines[i].find(svgOnTop ? lower : top) != std::string::npos)
                image = i;
        }
        ASSERT_LT(vector, lines.size()) << p.out.text;
        ASSERT_LT(image, lines.size()) << p.out.text;
        EXPECT_EQ(vector < image, !svgOnTop) << p.out.text;
        for (const std::string& k : c.vectorKeys) EXPECT_NE(lines[vector].find(" " + k + " "), std::string::npos) << k << "\n" << lines[vector];
        for (const std::string& k : c.imageKeys) EXPECT_NE(lines[image].find(" " + k + " "), std::string::npos) << k << "\n" << lines[image];
        EXPECT_NE(lines[vector].find("viewbox=0,0,20,20"), std::string::npos) << lines[vector];
        ASSERT_LT(vector + 1, lines.size());
        EXPECT_NE(lines[vector + 1].find("path d=\"M 20 10 C"), std::string::npos) << p.out.text;
        if (image + 1 < lines.size()) {
            EXPECT_EQ(lines[image + 1].find("path d="), std::string::npos) << p.out.text;
        }
        const std::string& onTop = svgOnTop ? lines[vector] : lines[image];
        EXPECT_NE(onTop.find(" bg=\"linear-gradient(#ff0000, #0000ff)\""), std::string::npos) << onTop;
        EXPECT_EQ(p.Reports("background-size") + p.Reports("background-position-x") + p.Reports("background-position-y") +
                      p.Reports("background-repeat") + p.Reports("background-image"),
                  0)
            << p.out.text;
    }
}

// A list item's marker image stands for its marker text, whatever the list style: an SVG
// document as a vector with the document's lines under it, a bitmap as an image; either
// right of nothing but the item's start edge, 7 px before it, its bottom on the baseline.
TEST(SvgNested, MarkerImagesReplaceTheMarkerText) {
    for (const bool svg : {true, false}) {
        SCOPED_TRACE(svg ? "svg" : "png");
        QU::NestedCache cache;
        Page p("<ul><li>a</li></ul>", {{"ul", ""}, {"li", "display: list-item; list-style-type: none; font-size: 20px"}}, {},
               [svg](PageHarness& h) {
                   h.AddImage(h.All(Id("li")).at(0), {.kind = 3, .format = std::uint8_t(svg ? 6 : 1),
                                                      .url = svg ? "https://example.test/m.svg" : "https://example.test/m.png",
                                                      .width = 14, .height = 14, .aspect = 1});
                   if (svg) h.page.images.svgText.back() = kCircle;
               },
               &cache);
        std::istringstream in(p.out.text);
        std::string line, next;
        while (std::getline(in, line) && line.find("marker") == std::string::npos) {
        }
        std::getline(in, next);
        ASSERT_FALSE(line.empty()) << p.out.text;
        const std::string kind = line.substr(line.find_first_not_of(' '), svg ? 7 : 6);
        EXPECT_EQ(kind, svg ? "vector " : "image ") << line;
        for (const char* k : {"position=absolute", "right=100%", "w=14", "h=14", "mr=7"})
            EXPECT_NE((line + " ").find(std::string(" ") + k + " "), std::string::npos) << k << "\n" << line;
        EXPECT_EQ(line.find("text="), std::string::npos) << line;
        if (svg) {
            EXPECT_NE(line.find("viewbox=0,0,20,20"), std::string::npos) << line;
            EXPECT_NE(next.find("path d=\"M 20 10 C"), std::string::npos) << p.out.text;
        } else {
            EXPECT_NE(line.find("src=https://example.test/m.png"), std::string::npos) << line;
        }
    }
}

// A ::before whose content is one image that loaded is drawn as an img is: an SVG document
// as a vector of the image's natural size with the document's lines under it, a bitmap as
// an image line; nothing about its content is reported.
TEST(SvgNested, GeneratedContentImages) {
    for (const bool svg : {true, false}) {
        SCOPED_TRACE(svg ? "svg" : "png");
        QU::NestedCache cache;
        std::uint32_t before = 0;
        Page p("<p>a</p>", {}, {},
               [&](PageHarness& h) {
                   before = h.Generate(h.All(Id("p")).at(0), 1);
                   h.Style(before, svg ? "content: url(t.svg)" : "content: url(t.png)");
                   h.AddImage(before, {.kind = 4, .format = std::uint8_t(svg ? 6 : 1),
                                       .url = svg ? "https://example.test/t.svg" : "https://example.test/t.png",
                                       .width = 24, .height = 24, .aspect = 1});
                   if (svg) h.page.images.svgText.back() = kCircle;
               },
               &cache);
        const std::string name = "before#" + std::to_string(p.h.page.nodes.treeOrder[before]);
        std::istringstream in(p.out.text);
        std::string line, next;
        while (std::getline(in, line) && line.find(" " + name + " ") == std::string::npos) {
        }
        std::getline(in, next);
        ASSERT_FALSE(line.empty()) << p.out.text;
        EXPECT_EQ(line.substr(line.find_first_not_of(' '), svg ? 7 : 6), svg ? "vector " : "image ") << line;
        EXPECT_NE(line.find(" w=24 h=24"), std::string::npos) << line;
        if (svg) {
            EXPECT_NE(line.find("viewbox=0,0,20,20"), std::string::npos) << line;
            EXPECT_NE(next.find("path d=\"M 20 10 C"), std::string::npos) << p.out.text;
        } else {
            EXPECT_NE(line.find("src=https://example.test/t.png"), std::string::npos) << line;
        }
        EXPECT_EQ(p.Reports("content"), 0) << p.out.text;
    }
}
