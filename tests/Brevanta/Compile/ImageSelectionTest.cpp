/*
 * Tests how an image URL is chosen, from parsing a single length up to a whole picture element.
 * Several tests are tables of input and expected result run through one loop, with an environment
 * whose pixel ratio and viewport width come from a shared helper. Media conditions and URL
 * availability are answered by callbacks that look up the exact text in a map, so the tables also
 * pin which characters the selection passes on.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "CompileTestSupport.h"
#include "Compile/ImageSelection.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

// Answers media conditions from a table; counts the calls.
struct MediaTable {
    // Keys must match the text passed in to the character, spaces and case included. A condition
    // not listed counts as false.
    std::map<std::string, bool> answers;
    int calls = 0;
    // The predicate carries a plain pointer to this object as its context, so the table has to
    // outlive it and stay in place; answers added later are still seen.
    TextPredicate Predicate() {
        return TextPredicate{[](void* c, std::string_view text) {
                                 auto* t = static_cast<MediaTable*>(c);
                                 ++t->calls;
                                 const auto it = t->answers.find(std::string(text));
                                 return it != t->answers.end() && it->second;
                             },
                             this};
    }
};

// Leaves the viewport height at its default, which the vmin, svmax and lvh expectations take to be
// 720.
ImageEnvironment At(double ratio, double width = 1280) {
    ImageEnvironment e;
    e.devicePixelRatio = ratio;
    e.viewportWidth = width;
    return e;
}

TEST(ImageSelection, SrcsetCandidates) {
    struct Case {
        const char* srcset;
        const char* sizes;
        const char* src;
        double ratio;
        double width;
        const char* url;  // nullptr: no candidate
        float density;
    };
    // The switch between neighbours lies at their geometric mean: for 1x and 2x about 1.414, so
    // 1.3 takes a.png and 1.5 takes b.png. Widths are divided by the source size: 50vw of 400 is
    // 200, making 200w a density of 1. A bad descriptor drops its own candidate, not the list. A
    // data: URL counts as at hand and so replaces a less dense choice, even at a ratio of 1.
    const Case cases[] = {
        {"a.png 1x, b.png 2x", "", "", 1, 1280, "a.png", 1},
        {"a.png 1x, b.png 2x", "", "", 1.3, 1280, "a.png", 1},
        {"a.png 1x, b.png 2x", "", "", 1.5, 1280, "b.png", 2},
        {"a.png 1x, b.png 2x", "", "", 3, 1280, "b.png", 2},
        {"a.png 100w, b.png 200w", "50vw", "", 1, 400, "b.png", 1},
        {"a.png 100w, b.png 200w", "", "", 1, 400, "b.png", 0.5},
        {"a.png 1x, b.png 1x", "", "", 1, 1280, "a.png", 1},
        {"a.png 2x 3x", "", "", 1, 1280, nullptr, 0},
        {"a.png 0w", "", "", 1, 1280, nullptr, 0},
        {"a.png -1x", "", "", 1, 1280, nullptr, 0},
        {"a.png 1q", "", "", 1, 1280, nullptr, 0},
        {"a.png 10w 1x", "", "", 1, 1280, nullptr, 0},
        {"a.png 1.x", "", "", 1, 1280, "a.png", 1},
        {"a.png 1e1x", "", "", 1, 1280, "a.png", 10},
        {"a.png 1ex", "", "", 1, 1280, nullptr, 0},
        {"a.png .5x", "", "", 0.5, 1280, "a.png", 0.5},
        {"a.png 100w 50h", "", "", 1, 100, "a.png", 1},
        {"a.png 100w 5.0h", "", "", 1, 100, nullptr, 0},
        {"a.png,", "", "", 1, 1280, "a.png", 1},
        {"a.png,,, b.png 2x", "", "", 2, 1280, "b.png", 2},
        {"a.png 2x (x, y) 3x", "", "", 1, 1280, nullptr, 0},
        {"a.png 1q, b.png 5x 6x", "", "fallback.png", 1, 1280, "fallback.png", 1},
        {"a.png 1q, b.png 200w", "", "fallback.png", 1, 200, "b.png", 1},
        {"", "", "fallback.png", 2, 1280, "fallback.png", 1},
        {"", "", "", 1, 1280, nullptr, 0},
        {"a.png 1x, data:image/png;base64,AAAA 2x", "", "", 1, 1280, "data:image/png;base64,AAAA", 2},
        {"a.png 1x, b.png 3x, DATA:x 2x, data:y 2x", "", "", 1, 1280, "DATA:x", 2},
        {"a.png 1e400x", "", "", 1, 1280, nullptr, 0},
        // Widths and source sizes past the largest float: infinite densities, never NaN.
        {"a.png 1000000000000000000000000000000000000000w", "1e39px", "", 1, 1280, "a.png", INFINITY},
        {"a.png 100w", "1e39px", "", 1, 1280, "a.png", 100 / FLT_MAX},
    };
    for (const Case& c : cases) {
        const auto r = SelectSrcsetCandidate(c.srcset, c.sizes, c.src, At(c.ratio, c.width));
        if (!c.url) {
            EXPECT_FALSE(r.has_value()) << c.srcset << " gave " << r->url;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.srcset;
        EXPECT_EQ(r->url, c.url) << c.srcset << " at " << c.ratio;
        EXPECT_EQ(r->density, c.density) << c.srcset << " at " << c.ratio;
    }
}

TEST(ImageSelection, GeometricMeanInThirtyTwoBitFloats) {
    const float root = std::sqrt(2.0f);
    ASSERT_LT(double(root), std::sqrt(2.0));  // the float lies below the true root
    // The ratio equals the mean rounded to float. Compared as a double with the true root it would
    // be too small and a.png would win; one float step lower, a.png has to win.
    const auto at = SelectSrcsetCandidate("a.png 1x, b.png 2x", "", "", At(root));
    const auto below = SelectSrcsetCandidate("a.png 1x, b.png 2x", "", "", At(std::nextafter(root, 0.0f)));
    ASSERT_TRUE(at && below);
    EXPECT_EQ(at->url, "b.png");
    EXPECT_EQ(below->url, "a.png");
}

TEST(ImageSelection, AvailabilityUpgradesToTheDensestAtHand) {
    // Lists e.png as known but absent, which must count the same as a name that is not there. The
    // map has to outlive `e`, which holds a pointer to it.
    std::map<std::string, bool> here = {{"c.png", true}, {"d.png", true}, {"e.png", false}};
    ImageEnvironment e = At(1);
    e.availability = TextPredicate{[](void* c, std::string_view url) {
                                       const auto& m = *static_cast<std::map<std::string, bool>*>(c);
                                       const auto it = m.find(std::string(url));
                                       return it != m.end() && it->second;
                                   },
                                   &here};
    auto r = SelectSrcsetCandidate("a.png 1x, c.png 2x, d.png 3x, e.png 4x", "", "", e);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, "d.png");
    EXPECT_EQ(r->density, 3);
    // Among equal densities only the first in srcset order is looked at.
    r = SelectSrcsetCandidate("a.png 1x, e.png 2x, c.png 2x", "", "", e);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, "a.png");
    // Nothing denser at hand: the chosen candidate stays.
    EXPECT_TRUE(IsCandidateAvailable("data:", e));
    // Without the colon this is an ordinary URL that the map does not list. In the next check
    // there is no availability callback, so an ordinary URL does not count as at hand.
    EXPECT_FALSE(IsCandidateAvailable("data", e));
    EXPECT_FALSE(IsCandidateAvailable("e.png", At(1)));
}

TEST(ImageSelection, SizesLists) {
    MediaTable media;
    // The trailing space belongs to the key because the condition is passed on as everything
    // before the length, untrimmed.
    media.answers["(min-width: 800px) "] = true;
    struct Case {
        const char* sizes;
        bool evaluator;
        double width;
        double expected;
    };
    // The first entry with a usable length and a true condition wins, and 100vw is the result when
    // there is none. Negative lengths, percentages, calc() and unitless numbers other than 0 are
    // not usable, so "5, 7px" gives 7 and "4%" the whole 1000. Commas inside parentheses do not
    // split the list. Units ignore case: 1SVMAX is max(500, 720) / 100 = 7.2.
    const Case cases[] = {
        {"(min-width: 800px) 50vw, 100vw", true, 1000, 500},
        {"(min-width: 800px) 50vw, 100vw", false, 1000, 500},  // no evaluator: the condition holds
        {"(max-width: 10px) 50vw, 100vw", true, 1000, 1000},
        {"screen and (min-width: 1px) 10px, 20px", true, 1000, 20},
        {"calc(100vw - 10px)", true, 1000, 1000},
        {"10em", true, 1000, 160},
        {"0", true, 1000, 0},
        {"5, 7px", true, 1000, 7},
        {"2DVW", true, 500, 10},
        {"", true, 640, 640},
        {"+1in", true, 1000, 96},
        {"-5px, 3pc", true, 1000, 48},
        {"2vmin", true, 500, 10},  // min(500, 720) * 2 / 100
        {"1SVMAX", true, 500, 7.2},
        {"4%", true, 1000, 1000},
        {"not (max-width: 1px) 3px", false, 1000, 3},
        {"(a, b) 3px", false, 1000, 3},
        {"  8px  ", true, 1000, 8},
    };
    for (const Case& c : cases) {
        ImageEnvironment e = At(1, c.width);
        if (c.evaluator) e.mediaEvaluator = media.Predicate();
        EXPECT_DOUBLE_EQ(EvaluateSizes(c.sizes, e), c.expected) << c.sizes;
    }
    // Units of ParseSizesLength.
    const ImageEnvironment e = At(1, 400);
    // A centimetre is 96 / 2.54 pixels, a Q a fortieth of that and a point 96 / 72.
    EXPECT_DOUBLE_EQ(*ParseSizesLength("1cm", e), 37.79527559055118);
    EXPECT_DOUBLE_EQ(*ParseSizesLength("4Q", e), 4 * 0.9448818897637796);
    EXPECT_DOUBLE_EQ(*ParseSizesLength("3pt", e), 4);
    EXPECT_DOUBLE_EQ(*ParseSizesLength("1.5e1px", e), 15);
    EXPECT_DOUBLE_EQ(*ParseSizesLength("50lvh", e), 360);
    EXPECT_FALSE(ParseSizesLength("+", e));
    EXPECT_FALSE(ParseSizesLength("1e", e));  // the exponent is not taken: unit "e"
    EXPECT_FALSE(ParseSizesLength("3ex", e));
    EXPECT_FALSE(ParseSizesLength("1e999px", e));
}

TEST(ImageSelection, ImageTypes) {
    struct Case {
        const char* type;
        bool supported;
        int rank;
    };
    // Spaces around the type, its case and the parameters after a semicolon are ignored. AVIF
    // ranks 0, WebP 1 and the rest 2, whether supported or not: image/tiff is refused but still
    // ranks 2.
    const Case cases[] = {
        {"", true, 2},          {"image/png; charset=x", true, 2}, {"image/tiff", false, 2},
        {" IMAGE/AVIF ", true, 0}, {"image/webp;q=1", true, 1},     {"image/svg+xml", true, 2},
        {"image/x-xbitmap", true, 2}, {"image/vnd.microsoft.icon", true, 2}, {"text/html", false, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSupportedImageType(c.type), c.supported) << c.type;
        EXPECT_EQ(ImageTypeRank(c.type), c.rank) << c.type;
    }
}

// The element and attribute ids the selection reads by number.
TEST(ImageSelection, NameIds) {
    // Renumbering a name table would make the selection read the wrong attribute without a compile
    // error; these checks fail instead.
    EXPECT_EQ(*Html::ElementNames::Lookup(1, "picture"), 73);
    EXPECT_EQ(*Html::ElementNames::Lookup(1, "source"), 88);
    EXPECT_EQ(*Html::AttributeNames::Id("media"), 79);
    EXPECT_EQ(*Html::AttributeNames::Id("sizes"), 115);
    EXPECT_EQ(*Html::AttributeNames::Id("src"), 119);
    EXPECT_EQ(*Html::AttributeNames::Id("srcset"), 122);
    EXPECT_EQ(*Html::AttributeNames::Id("type"), 131);
}

TEST(ImageSelection, PictureSources) {
    struct Case {
        const char* what;
        const char* html;
        bool modern;
        const char* url;      // nullptr: no choice
        const char* element;  // id of the chosen element
        // -1 when the chosen element has no sizes attribute to evaluate.
        double sizes;
    };
    // The first source before the img with a supported type, a true condition and a usable srcset
    // is taken, else the img itself. With the switch on, a later AVIF source replaces the JPEG if
    // both media texts agree after trimming and ignoring case. In the 25vw row the source size is
    // 100, so 100w has a density of 1 and beats 400w at 4.
    const Case cases[] = {
        {"webp skipped with the switch off",
         "<picture><source id=s type=image/webp srcset=a.webp><img id=i src=a.jpg></picture>", false, "a.jpg", "i", -1},
        {"webp chosen with the switch on",
         "<picture><source id=s type=image/webp srcset=a.webp><img id=i src=a.jpg></picture>", true, "a.webp", "s", -1},
        {"avif replaces jpeg with the same media",
         "<picture><source id=j media=' (min-width: 1px)' srcset=a.jpg><source id=v media='(MIN-WIDTH: 1px) ' type=image/avif srcset=a.avif>"
         "<img id=i src=x.png></picture>",
         true, "a.avif", "v", -1},
        {"jpeg stays with different media",
         "<picture><source id=j media='(min-width: 1px)' srcset=a.jpg><source id=v media='(min-width: 2px)' type=image/avif srcset=a.avif>"
         "<img id=i src=x.png></picture>",
         true, "a.jpg", "j", -1},
        {"jpeg first without the switch",
         "<picture><source id=j srcset=a.jpg><source id=v type=image/avif srcset=a.avif><img id=i src=x.png></picture>", false,
         "a.jpg", "j", -1},
        {"an unsupported type is skipped",
         "<picture><source id=t type=image/tiff srcset=a.tif><source id=p type='image/png; charset=x' srcset=a.png>"
         "<img id=i src=x.png></picture>",
         false, "a.png", "p", -1},
        {"a failing media is skipped",
         "<picture><source id=n media='(max-width: 1px)' srcset=n.png><img id=i src=x.png></picture>", false, "x.png", "i", -1},
        {"an empty srcset is skipped", "<picture><source id=e srcset=''><img id=i src=' x.png '></picture>", false, "x.png", "i", -1},
        {"a source after the img is not read", "<picture><img id=i src=x.png><source id=late srcset=late.png></picture>", false,
         "x.png", "i", -1},
        {"a source's sizes is evaluated",
         "<picture><source id=s srcset='a.png 100w, b.png 400w' sizes=25vw><img id=i src=x.png></picture>", false, "a.png", "s", 100},
        {"an img outside a picture ignores sources", "<div><source srcset=s.png><img id=i srcset='a.png 2x' sizes=10px></div>", false,
         "a.png", "i", 10},
        {"nothing to choose", "<img id=i>", false, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        CompiledPage page = Testing::Parse(c.html);
        ASSERT_TRUE(page.view) << c.what;
        MediaTable media;
        // Raw attribute text reaches the callback, so each spelling needs its own key. (max-width:
        // 1px) is left out and therefore fails.
        media.answers[" (min-width: 1px)"] = true;
        media.answers["(min-width: 1px)"] = true;
        media.answers["(MIN-WIDTH: 1px) "] = true;
        media.answers["(min-width: 2px)"] = true;
        ImageEnvironment e = At(1, 400);
        e.modernImageTypes = c.modern;
        e.mediaEvaluator = media.Predicate();
        // ElementById gives a position in the view's element list; the entry there is the id the
        // selection takes and returns.
        const std::uint32_t img = page.view->elements[Testing::ElementById(*page.view, "i")];
        const auto r = SelectImageSource(*page.document, img, e);
        if (!c.url) {
            EXPECT_FALSE(r.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->url, c.url) << c.what;
        EXPECT_EQ(r->element, page.view->elements[Testing::ElementById(*page.view, c.element)]) << c.what;
        EXPECT_DOUBLE_EQ(r->sizes, c.sizes) << c.what;
    }
}

TEST(ImageSelection, ParseSrcsetKeepsViewsIntoTheText) {
    const std::string text = " a.png 100w,b.png 2x , c.png";
    std::vector<SrcsetCandidate> out;
    // With a source size of 50, 100w has a density of 2. A comma directly after a descriptor ends
    // the candidate, and c.png without one gets 1.
    ParseSrcset(text, 50, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].url, "a.png");
    EXPECT_EQ(out[0].density, 2);
    EXPECT_EQ(out[1].url, "b.png");
    EXPECT_EQ(out[2].url, "c.png");
    EXPECT_EQ(out[2].density, 1);
    // The URLs point into `text` and are not copies, so the string must outlive the candidates.
    for (const SrcsetCandidate& c : out) EXPECT_TRUE(c.url.data() >= text.data() && c.url.data() + c.url.size() <= text.data() + text.size());

    // An infinite source size keeps every density a number.
    out.clear();
    ParseSrcset("w.png 1000000000000000000000000000000000000000w, n.png 7w", INFINITY, out);
    ASSERT_EQ(out.size(), 2u);
    // Infinity divided by infinity would be NaN. The source size counts as FLT_MAX instead, so the
    // oversized width stays infinite and 7w becomes a tiny positive number.
    EXPECT_EQ(out[0].density, INFINITY);
    EXPECT_EQ(out[1].density, 7 / FLT_MAX);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
