// Paint-only style behind element lines, byte for byte: the run of extra attributes, box
// shadows, 2D transforms and their origin, and the translation records of pure
// translations. Every document parses, and the parsed shadows and transforms hold what
// was written.
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

// Ends in "; " so that a case's declarations can follow it directly. Without the separator they
// would become part of the height declaration.
constexpr const char* kVisualStyleBox = "width: 100px; height: 50px; ";

// Scans the records in order and returns the first one for element e, or nullptr when it has none.
// The pointer leads into the Page's own list, so it must not outlive the Page.
const QU::TranslationRecord* RecordOf(const Page& p, std::uint32_t e) {
    for (const auto& r : p.t->_translates)
        if (r.element == e) return &r;
    return nullptr;
}

// Needs both signs of a run: an entry in the range list and bit 0x20 in the element's flags. A
// true result therefore shows that the two agree, while a false one shows only that at least one
// is absent.
bool HasRun(const Page& p, std::uint32_t e) {
    for (const auto& r : p.t->_extraAttrRanges)
        if (r.element == e) return (p.t->_flags[e] & 0x20) != 0;
    return false;
}

}  // namespace

// Each shadow goes in as CSS and is checked twice, as the text of the element line and as the
// shadows the engine parsed from it. The table covers the parts that may be left out: black is not
// written, and neither are a zero blur and spread, so "0 0 0 0 black" shrinks to "0 0". Other
// colours become hex, with the alpha scaled to a byte: 0.2 x 255 = 51 = 0x33, giving #00000033.
TEST(VisualStyle, BoxShadowsByteForByte) {
    struct Case {
        const char* shadow;
        const char* want;  // the shadow key as written, or nullptr for none
        // How many shadows the comma-separated list must parse to, 2 for the inset case.
        std::size_t count;
    } cases[] = {
        {"2px 2px black", " shadow=\"2px 2px\"", 1},
        {"0 0 0 0 black", " shadow=\"0 0\"", 1},
        {"0 0 0 0 red", " shadow=\"0 0 #ff0000\"", 1},
        {"1px 2px 3px 4px rgba(0, 0, 0, 0.2)", " shadow=\"1px 2px 3px 4px #00000033\"", 1},
        {"inset 0 2px 4px #00000033, 1px 1px black", " shadow=\"inset 0 2px 4px #00000033, 1px 1px\"", 2},
        {"1px 1px 2px", " shadow=\"1px 1px 2px #0000ff\"", 1},  // currentcolor is the text colour
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + "color: blue; box-shadow: " + c.shadow}});
        const std::string keys = p.Keys("div");
        // The added space makes the match end at a key boundary, so extra text straight after the
        // closing quote would fail.
        EXPECT_NE(keys.find(std::string(c.want) + " "), std::string::npos) << c.shadow << ": " << keys;
        EXPECT_TRUE(HasRun(p, p.E("div")));
        EXPECT_EQ(p.Reports("box-shadow"), 0) << c.shadow;
        const Ui::UiDocDecl& d = p.Decl("div");
        // An ASSERT, because the next line goes through d.paint. A failure here ends the whole
        // test, not just this case.
        ASSERT_TRUE(d.paint) << keys;
        EXPECT_EQ(d.paint->shadows.size(), c.count) << c.shadow;
    }
    // the parsed record holds the lengths and colour written
    Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + "box-shadow: inset 1px 2px 3px 4px red"}});
    // at(0) throws on an empty list instead of reading past its end, so a lost shadow shows up as
    // a test failure.
    const auto& s = p.Decl("div").paint->shadows.at(0);
    EXPECT_EQ(s.inset, 1);
    // The two offsets, the blur and the spread have four different values, so two swapped fields
    // would show.
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.y, 2);
    EXPECT_EQ(s.blur, 3);
    EXPECT_EQ(s.spread, 4);
    // Opaque red is the same number as RRGGBBAA and as AABBGGRR, so this pins full red and full
    // alpha but not which of those two orders is used. AARRGGBB is ruled out, since red would be
    // 0xFFFF0000 there.
    EXPECT_EQ(s.colour, 0xFF0000FFu);
}

// The first div has only a background and the second a shadow, which shows that a background
// colour alone makes no run.
TEST(VisualStyle, RunsOnlyForPaintStyle) {
    Page p("<div></div><div></div>", {{"div", std::string(kVisualStyleBox) + "background-color: red"},
                                     {"div", std::string(kVisualStyleBox) + "box-shadow: 1px 1px black"}});
    EXPECT_FALSE(HasRun(p, p.E("div", 0)));
    EXPECT_EQ(p.Keys("div", 0).find(" shadow="), std::string::npos);
    EXPECT_TRUE(HasRun(p, p.E("div", 1)));
    // runs follow element order and each covers exactly its own attributes
    const auto& runs = p.t->_extraAttrRanges;
    // Guards runs[0] below. It also proves that the first div added no range at all, which HasRun
    // cannot tell from a missing flag bit.
    ASSERT_EQ(runs.size(), 1u);
    // The offsets in a run count bytes of this scratch text. They are half-open, with end one past
    // the last byte, and the slice includes the space that leads the key.
    const std::string_view text(p.t->_scratchText[1]);
    EXPECT_EQ(text.substr(runs[0].start, runs[0].end - runs[0].start), " shadow=\"1px 1px\"");
    // For a lone shadow the split sits at the end, so nothing of the run lies behind it.
    EXPECT_EQ(runs[0].split, runs[0].end);
}

// The same two properties are lost in different ways on an inline box: the shadow is reported,
// while the transform vanishes without a report, as CSS transforms do not apply to such a box.
TEST(VisualStyle, InlineBoxesCarryNoShadowOrTransform) {
    Page p("<p><span>a</span></p>", {{"p", ""}, {"span", "display: inline; box-shadow: 1px 1px black; transform: rotate(10deg)"}});
    // Searches the whole output and not just the span's keys, so a shadow that moved to the
    // paragraph would be caught as well.
    EXPECT_EQ(p.out.text.find(" shadow="), std::string::npos) << p.out.text;
    EXPECT_EQ(p.out.text.find(" transform="), std::string::npos) << p.out.text;
    EXPECT_EQ(p.Reports("box-shadow"), 1);
    EXPECT_EQ(p.Reports("transform"), 0);
}

TEST(VisualStyle, MaskKeepsShadowAndTransform) {
    Page p("<div></div>", {{"div", std::string(kVisualStyleBox) +
                                       "mask-image: url(m.png); background-image: linear-gradient(red, blue); "
                                       "box-shadow: 1px 1px black; transform: rotate(10deg)"}});
    const std::string keys = p.Keys("div");
    EXPECT_TRUE(Has(keys, " shadow=\"1px 1px\"")) << keys;
    // This value has no space and is written bare, while the shadow above has one and is quoted.
    EXPECT_TRUE(Has(keys, " transform=rotate(10deg)")) << keys;
    // the gradient layers are dropped with the mask, so the background is not reported as a layer
    std::string codes;
    // The collected codes serve only as the message of the next check, to show which reports were
    // made when it fails.
    for (const auto& u : p.out.untranslated)
        if (u.property == QU::PropertyId("background-image")) codes += std::to_string(u.code) + " ";
    EXPECT_EQ(p.Reports("background-image") - p.Reports("background-image", 0), 0) << codes;
    // The mask itself is what gets reported, once, although the shadow and transform beside it are
    // kept.
    EXPECT_EQ(p.Reports("mask-image"), 1);
}

// The table covers how functions are normalised. A turn about the negative z axis changes sign (0
// 0 -1 30deg gives -30deg), a move along z disappears, functions that change nothing are dropped,
// and 150% becomes 1.5. A matrix3d that stays in the plane keeps its entries 1, 2, 5, 6, 13 and
// 14, here 1, 0, 0, 1, 5, 6.
TEST(VisualStyle, TransformsByteForByte) {
    struct Case {
        const char* style;
        const char* transform;  // the value written, or nullptr for no transform key
        // Keywords turn into positions: left top is 0 0, and right is 100%. A centred origin is
        // the CSS default and is expected to be left out, so that case has nullptr although it
        // sets the property.
        const char* origin;     // the origin written, or nullptr
    } cases[] = {
        {"rotate: 45deg; scale: 2", "rotate(45deg) scale(2)", nullptr},
        {"scale: 2 3", "scale(2, 3)", nullptr},
        {"rotate: z 90deg", "rotate(90deg)", nullptr},
        {"rotate: 0 0 -1 30deg", "rotate(-30deg)", nullptr},
        {"transform: translateZ(50px) rotate(30deg)", "rotate(30deg)", nullptr},
        {"transform: scale(1) skew(0deg)", nullptr, nullptr},
        {"transform: translate(10px) skewX(5deg) scale(150%)", "translate(10px) skewx(5deg) scale(1.5)", nullptr},
        {"transform: rotate3d(0, 0, 1, 20deg)", "rotate(20deg)", nullptr},
        {"transform: matrix(2, 0, 0, 2, 5, 6)", "matrix(2, 0, 0, 2, 5, 6)", nullptr},
        {"transform: matrix3d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1)", "matrix(1, 0, 0, 1, 5, 6)", nullptr},
        {"transform: rotate(10deg); transform-origin: left top", "rotate(10deg)", "0 0"},
        {"transform: rotate(10deg); transform-origin: right 20%", "rotate(10deg)", "100% 20%"},
        {"transform: rotate(10deg); transform-origin: center", "rotate(10deg)", nullptr},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + c.style}});
        const std::string keys = p.Keys("div");
        if (c.transform) {
            // Mirrors the writer's quoting rule: a value with a space goes in quotes, one without
            // stays bare. So rotate(90deg) is written as it is, while "rotate(45deg) scale(2)"
            // needs the quotes.
            const std::string value = std::string(c.transform).find(' ') == std::string::npos
                                          ? std::string(c.transform)
                                          : "\"" + std::string(c.transform) + "\"";
            EXPECT_TRUE(Has(keys, " transform=" + value)) << c.style << ": " << keys;
            const Ui::UiDocDecl& d = p.Decl("div");
            EXPECT_FALSE(d.transform == Ui::UiTransform2D{}) << c.style;  // the parsed matrix moves the box
        } else {
            // Reached by the scale(1) skew(0deg) case, whose functions leave the box as it was.
            EXPECT_EQ(keys.find(" transform="), std::string::npos) << c.style << ": " << keys;
        }
        // The origins expected here have two parts and so a space, which is why the quotes are
        // fixed and not chosen as they are for the transform.
        if (c.origin) EXPECT_TRUE(Has(keys, " origin=\"" + std::string(c.origin) + "\"")) << c.style << ": " << keys;
        else EXPECT_EQ(keys.find(" origin="), std::string::npos) << c.style << ": " << keys;
        // The reports are counts, so a sum of 0 means that none of the three properties was
        // reported, even where part of the style was dropped as having no effect.
        EXPECT_EQ(p.Reports("transform") + p.Reports("rotate") + p.Reports("scale"), 0) << c.style;
    }
}

// The arguments of matrix() are a, b, c, d, e, f in that order. The two scales and the two offsets
// all differ, so a swap of a with d or of e with f would be seen.
TEST(VisualStyle, ParsedTransformHoldsTheFunctions) {
    Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + "transform: matrix(2, 0, 0, 3, 5, 6)"}});
    const Ui::UiTransform2D& m = p.Decl("div").transform;
    EXPECT_FLOAT_EQ(m.a, 2);
    EXPECT_FLOAT_EQ(m.d, 3);
    EXPECT_FLOAT_EQ(m.e, 5);
    EXPECT_FLOAT_EQ(m.f, 6);
}

// One function that cannot be drawn in the plane loses the whole transform, and no part of it is
// written. In the perspective case the rotate(10deg) would translate by itself but goes too. The
// loss spreads to the related properties: rotate: 10deg and transform-origin are reported only
// because the transform beside them failed. The matrix3d differs from one that does translate in
// its z scale, 2 instead of 1.
TEST(VisualStyle, TransformsThatFailAreReportedWhole) {
    struct Case {
        const char* style;
        // The properties that must be reported once each. Those of the four checked below that are
        // not listed must not be reported at all.
        std::vector<const char*> reported;
    } cases[] = {
        {"transform: rotateX(10deg)", {"transform"}},
        {"transform: rotateX(10deg); rotate: 10deg", {"transform", "rotate"}},
        {"transform: rotateX(10deg); transform-origin: left top", {"transform", "transform-origin"}},
        {"rotate: x 10deg", {"rotate"}},  // a turn out of the plane
        {"transform: perspective(100px) rotate(10deg)", {"transform"}},
        {"transform: rotate3d(1, 0, 0, 10deg)", {"transform"}},
        {"transform: matrix3d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 5, 6, 0, 1)", {"transform"}},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + c.style}});
        EXPECT_EQ(p.Keys("div").find(" transform="), std::string::npos) << c.style;
        EXPECT_EQ(p.Keys("div").find(" origin="), std::string::npos) << c.style;
        // Goes through all four properties for every case, so a report too many fails just as a
        // missing one does.
        for (const char* property : {"transform", "rotate", "scale", "transform-origin"}) {
            // The names are compared as std::string because == on two const char* would compare
            // addresses, not text.
            const bool want = std::find_if(c.reported.begin(), c.reported.end(), [&](const char* r) {
                                  return std::string(r) == property;
                              }) != c.reported.end();
            EXPECT_EQ(p.Reports(property) - p.Reports(property, 0), want ? 1 : 0) << c.style << " " << property;
        }
    }
}

// A style that only moves the box in the plane is kept as a record of offsets. The translate
// property and the translate functions add up: 3px + 2px gives x = 5, and y holds 4px and 50% side
// by side. Moves that come to nothing leave no record, and a rotation anywhere in the style
// prevents one, whether it comes from rotate or from transform.
TEST(VisualStyle, TranslationRecords) {
    struct Case {
        const char* style;
        bool recorded;
        // Percentages stay apart from pixels as a fraction: 20% is 0.2 and is not resolved against
        // the 50px height. The values are compared only when a record exists, so the zeros of the
        // other cases are fillers.
        double xPx, xFraction, yPx, yFraction;
    } cases[] = {
        {"transform: translate(10px, 20%)", true, 10, 0, 0, 0.2},
        {"transform: matrix(1, 0, 0, 1, 5, 6)", true, 5, 0, 6, 0},
        {"translate: 3px 4px; transform: translateX(2px) translateY(50%)", true, 5, 0, 4, 0.5},
        {"translate: 0 0; transform: none", false, 0, 0, 0, 0},
        {"transform: translateZ(5px)", false, 0, 0, 0, 0},
        // a rotation makes the translation part of the transform
        {"transform: translate(10px) rotate(5deg)", false, 0, 0, 0, 0},
        {"rotate: 5deg; transform: translate(10px)", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + c.style}});
        const std::uint32_t e = p.E("div");
        const QU::TranslationRecord* r = RecordOf(p, e);
        EXPECT_EQ(r != nullptr, c.recorded) << c.style;
        // Bit 0x4 in the element's flags has to go with the record, present or absent together.
        EXPECT_EQ((p.t->_flags[e] & 0x4) != 0, c.recorded) << c.style;
        if (r) {
            EXPECT_DOUBLE_EQ(r->x.px, c.xPx) << c.style;
            EXPECT_DOUBLE_EQ(r->x.fraction, c.xFraction) << c.style;
            EXPECT_DOUBLE_EQ(r->y.px, c.yPx) << c.style;
            EXPECT_DOUBLE_EQ(r->y.fraction, c.yFraction) << c.style;
            // the element line writes the record as a translation, not a transform
            EXPECT_EQ(p.Keys("div").find(" transform=\"rotate"), std::string::npos) << c.style;
            EXPECT_EQ(p.Keys("div").find(" transform=matrix"), std::string::npos) << c.style;
        } else if (std::string(c.style).find("rotate") == std::string::npos) {
            // Only the two cases without a rotation get here, transform: none and translateZ. The
            // rotated ones are left out because their translation is carried by a transform.
            EXPECT_EQ(p.Keys("div").find(" transform="), std::string::npos) << c.style << p.Keys("div");
        }
    }
}

// The path data is checked but copied character for character, so the spaces and commas of 'M 0,0
// H 10 V 10 Z' survive. The nonzero keyword is dropped as the default, while evenodd is kept. Data
// with an L that lacks its coordinates, or that does not begin with a move, gives no clip and one
// report.
TEST(VisualStyle, PathClipsAreCheckedAndWrittenAsGiven) {
    struct Case {
        const char* style;
        const char* clip;  // the value written, or nullptr when it is reported instead
        // 1 for evenodd and 0 for nonzero, whether that was written or left to the default.
        std::uint8_t fillRule;
    } cases[] = {
        {"clip-path: path(evenodd, 'M0 0 L10 10 Z')", "path(evenodd, 'M0 0 L10 10 Z')", 1},
        {"clip-path: path('M0 0 L10 10 Z')", "path('M0 0 L10 10 Z')", 0},
        {"clip-path: path(nonzero, 'M 0,0 H 10 V 10 Z') padding-box", "path('M 0,0 H 10 V 10 Z') padding-box", 0},
        {"clip-path: path('M0 0 L')", nullptr, 0},
        {"clip-path: path('L10 10')", nullptr, 0},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + c.style}});
        const std::string keys = p.Keys("div");
        if (!c.clip) {
            EXPECT_EQ(keys.find(" clip="), std::string::npos) << c.style << ": " << keys;
            EXPECT_EQ(p.Reports("clip-path") - p.Reports("clip-path", 0), 1) << c.style;
            // A reported case has no clip to look at, so the checks on the parsed shape are
            // skipped.
            continue;
        }
        EXPECT_TRUE(Has(keys, " clip=\"" + std::string(c.clip) + "\"")) << c.style << ": " << keys;
        EXPECT_EQ(p.Reports("clip-path"), 0) << c.style;
        const Ui::UiDocDecl& d = p.Decl("div");
        ASSERT_TRUE(d.paint) << keys;
        // Kind 5 is the path shape. The other shapes and their kinds are in the table of
        // ClipShapesByteForByte.
        EXPECT_EQ(d.paint->clip.kind, 5) << c.style;
        EXPECT_EQ(d.paint->clip.fill_rule, c.fillRule) << c.style;
        EXPECT_TRUE(d.paint->clip.path) << c.style;  // the engine read the path data
    }
}

// No url() clip is ever written. It is reported only if the fragment leads to a clipPath in the
// same document and that element is the first to hold the id. A div with the id in front of it, an
// unknown id, another file or a rect with the id leaves no clip and no report.
TEST(VisualStyle, UrlClipsNameOnlyTheFirstHolderOfAnId) {
    struct Case {
        const char* html;
        const char* url;
        bool reported;
    } cases[] = {
        {"<svg><clipPath id=\"c\"></clipPath></svg><div></div>", "#c", true},
        {"<div id=\"c\"></div><svg><clipPath id=\"c\"></clipPath></svg><div></div>", "#c", false},
        {"<svg><clipPath id=\"c\"></clipPath><clipPath id=\"c\"></clipPath></svg><div></div>", "#c", true},
        {"<svg><clipPath id=\"c\"></clipPath></svg><div></div>", "#d", false},
        {"<svg><clipPath id=\"c\"></clipPath></svg><div></div>", "other.svg#c", false},
        {"<svg><rect id=\"c\"></rect></svg><div></div>", "#c", false},
    };
    for (const Case& c : cases) {
        // Is 1 when the markup starts with a div that holds the id. The number serves as the index
        // of the div that has the clip, too.
        const std::size_t divs = std::string(c.html).find("<div id") != std::string::npos ? 1 : 0;
        std::vector<std::pair<const char*, std::string>> styles;
        // Gives that leading div an empty style, which keeps the style entries in step with the
        // divs. Without it the clip would land on the wrong one.
        if (divs) styles.push_back({"div", ""});
        styles.push_back({"div", std::string(kVisualStyleBox) + "clip-path: url(" + c.url + ")"});
        Page p(c.html, styles);
        EXPECT_EQ(p.Keys("div", divs).find(" clip="), std::string::npos) << c.html;
        EXPECT_EQ(p.Reports("clip-path"), c.reported ? 1 : 0) << c.html << " " << c.url;
        if (!c.reported) continue;
        // the report names the clipPath's node
        std::int32_t clipNode = -1;
        // Stops at the first clipPath in row order, which matters for the case with two of them:
        // the report has to name the first. If none is found, clipNode stays -1.
        for (std::uint32_t r = 0; r < p.h.Rows(); ++r)
            if (p.h.page.nodes.kind[r] == 2 && p.h.page.nodes.elementId[r] == *Names::Lookup(2, "clipPath")) {
                clipNode = std::int32_t(p.h.page.nodes.node[r]);
                break;
            }
        for (const auto& u : p.out.untranslated)
            if (u.property == QU::PropertyId("clip-path")) {
                // The report's index is compared with the node number taken from the table, not
                // with the row it was found in.
                EXPECT_EQ(u.index, clipNode) << c.html;
            }
    }
}

// A box keyword alone becomes an inset(0) of that box, but not once the element has rounded
// corners. Short forms are written in full as soon as a round part is present, so 5% becomes four
// times 5%. Two points enclose no area, and that polygon is written as three points at 0 0.
TEST(VisualStyle, ClipShapesByteForByte) {
    struct Case {
        const char* style;
        const char* clip;  // the value written, or nullptr when it is reported instead
        // Kinds 1 to 4 are inset, circle, ellipse and polygon. In the cases with no clip the 0 is
        // never compared.
        std::uint8_t kind;  // the parsed clip shape
    } cases[] = {
        {"clip-path: padding-box", "inset(0) padding-box", 1},
        {"clip-path: padding-box; border-radius: 4px", nullptr, 0},
        {"clip-path: margin-box", nullptr, 0},
        {"clip-path: circle()", "circle()", 2},
        {"clip-path: circle(10px at left top)", "circle(10px at 0 0)", 2},
        {"clip-path: ellipse(closest-side 20px)", "ellipse(closest-side 20px)", 3},
        {"clip-path: ellipse(closest-corner 20px)", nullptr, 0},
        {"clip-path: inset(1px 2px 3px 4px)", "inset(1px 2px 3px 4px)", 1},
        {"clip-path: inset(5% round 3px)", "inset(5% 5% 5% 5% round 3px 3px 3px 3px)", 1},
        {"clip-path: polygon(0 0, 10px 10px)", "polygon(0 0, 0 0, 0 0)", 4},
        {"clip-path: polygon(evenodd, 0 0, 100% 0, 0 100%)", "polygon(evenodd, 0 0, 100% 0, 0 100%)", 4},
        {"clip-path: polygon(0 0, 100% 0, 0 100%) content-box", "polygon(0 0, 100% 0, 0 100%) content-box", 4},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + c.style}});
        const std::string keys = p.Keys("div");
        if (c.clip) {
            // Same quoting rule as for transforms. Of the values here only circle() has no space
            // and stays bare.
            const std::string v = std::string(c.clip).find(' ') == std::string::npos ? std::string(c.clip)
                                                                                      : "\"" + std::string(c.clip) + "\"";
            EXPECT_TRUE(Has(keys, " clip=" + v)) << c.style << ": " << keys;
            EXPECT_EQ(p.Reports("clip-path"), 0) << c.style;
            const Ui::UiDocDecl& d = p.Decl("div");
            ASSERT_TRUE(d.paint) << keys;
            EXPECT_EQ(d.paint->clip.kind, c.kind) << c.style;
        } else {
            EXPECT_EQ(keys.find(" clip="), std::string::npos) << c.style << ": " << keys;
            EXPECT_EQ(p.Reports("clip-path") - p.Reports("clip-path", 0), 1) << c.style;
        }
    }
}

// Rounded corners that the box's own radius cannot draw (unequal or elliptical radii,
// percentages, a border along the curve, content clipped to it) take a clip of the border
// box's rounded outline, its vertical radii after a slash; the slash form of border-radius
// and a corner's two radii parse.
TEST(VisualStyle, RoundedCornersClipToTheirShape) {
    // Whether a border needs the clip is not simply a matter of it being thinner than the radius:
    // 8px with an 8px border does without, 2px with a 1px border does not. Lists of two radii are
    // repeated to four, so 80px 20px becomes 80px 20px 80px 20px. Five radii or a second slash
    // make the declaration invalid, which leaves neither key.
    struct Case {
        const char* style;
        const char* clip;    // nullptr: no clip written
        // Both keys can appear together. The 10px 4px case with a border and a shadow has the
        // smaller radius, 4, as its corner, while the other unequal cases have none.
        const char* corner;  // the corner key, nullptr: none
    } cases[] = {
        {"border-radius: 8px", nullptr, "8"},
        {"border-radius: 10px / 10px", nullptr, "10"},
        // A border the radius holds draws along the box's own corners.
        {"border-radius: 8px; border: 2px solid red", nullptr, "8"},
        {"border-radius: 8px; border: 8px solid red", nullptr, "8"},
        {"border-radius: 4px; border: 6px solid red", "inset(0 round 4px)", "4"},
        {"border-radius: 2px; border: 1px solid red", "inset(0 round 2px)", "2"},
        {"border-radius: 10px; overflow: hidden", "inset(0 round 10px)", "10"},
        {"border-radius: 50%", "inset(0 round 50%)", "50"},
        {"border-radius: 80px 20px / 40px 60px", "inset(0 round 80px 20px 80px 20px / 40px 60px 40px 60px)", nullptr},
        {"border-radius: 0 50px 10px 70px", "inset(0 round 0 50px 10px 70px)", nullptr},
        {"border-radius: 6px 6px 0 0 / 3px 3px 0 0", "inset(0 round 6px 6px 0 0 / 3px 3px 0 0)", nullptr},
        {"border-radius: 10px 4px; border: 1px solid red; box-shadow: 0 0 2px red", "inset(0 round 10px 4px 10px 4px)", "4"},
        {"border-radius: 1px 2px 3px 4px 5px", nullptr, nullptr},
        {"border-radius: 1px / 2px / 3px", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + c.style}});
        const std::string keys = p.Keys("div");
        if (c.clip) {
            // The word own after the shape tells a clip made from the box's corners from one the
            // author gave with clip-path. It comes back as clip.own = 1 in the parsed record.
            EXPECT_TRUE(Has(keys, " clip=\"" + std::string(c.clip) + " own\"")) << c.style << ": " << keys;
            const Ui::UiDocDecl& d = p.Decl("div");
            ASSERT_TRUE(d.paint) << keys;
            EXPECT_EQ(d.paint->clip.kind, 1) << c.style;
            EXPECT_EQ(d.paint->clip.own, 1) << c.style;
        } else {
            EXPECT_EQ(keys.find(" clip="), std::string::npos) << c.style << ": " << keys;
        }
        if (c.corner) {
            EXPECT_TRUE(Has(keys, " corner=" + std::string(c.corner))) << c.style << ": " << keys;
        } else {
            EXPECT_EQ(keys.find(" corner="), std::string::npos) << c.style << ": " << keys;
        }
        // Holds for the two invalid lists as well: they are dropped without a report.
        EXPECT_EQ(p.Reports("border-top-left-radius"), 0) << c.style;
    }
    Page p("<div></div>", {{"div", std::string(kVisualStyleBox) + "border-radius: 80px 20px / 40px 60px"}});
    const Ui::UiDocDecl& d = p.Decl("div");
    ASSERT_TRUE(d.paint);
    // CSS order: top left, top right, bottom right, bottom left. The horizontal radii come from
    // before the slash and the vertical ones from after it.
    const float rx[4] = {80, 20, 80, 20}, ry[4] = {40, 60, 40, 60};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(d.paint->clip.radius_x[k].px, rx[k]) << k;
        EXPECT_EQ(d.paint->clip.radius_y[k].px, ry[k]) << k;
    }
}
