#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Css/CssVocabulary.h"
#include "Css/SheetParser.h"
#include "CssTestContext.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;

namespace {

using Testing::MakeContext;

using V = std::vector<std::string>;

// "family|min-max|style|sources|ranges" per face; a source is "url[@format]" or
// "local:name", a range "first-last" in hexadecimal.
V Faces(const StyleContext& c) {
    V out;
    for (const FontFaceRecord& f : c._fontFaces) {
        std::string s = std::string(c.TextAt(f.familyOffset, f.familyLength)) + "|" + std::to_string(f.weightMin) + "-" +
                        std::to_string(f.weightMax) + "|" + std::string(CssKeywords::Name(f.style)) + "|";
        for (uint32_t i = 0; i < f.sourceCount; ++i) {
            const FontSourceRecord& r = c._fontSources[f.firstSource + i];
            s += i ? " " : "";
            if (r.isLocal) s += "local:";
            s += c.TextAt(r.locationOffset, r.locationLength);
            if (r.formatLength) s += "@" + std::string(c.TextAt(r.formatOffset, r.formatLength));
        }
        s += "|";
        for (uint32_t i = 0; i < f.rangeCount; ++i) {
            const UnicodeRangeRecord& r = c._fontRanges[f.firstRange + i];
            char buf[32];
            std::snprintf(buf, sizeof buf, "%s%X-%X", i ? " " : "", r.first, r.last);
            s += buf;
        }
        out.push_back(s);
    }
    return out;
}

V Reports(const StyleContext& c) { return Testing::ReportDetails(c); }

std::string Face(std::string_view body) { return "@font-face { font-family: F; src: url(f.woff); " + std::string(body) + " }"; }

}  // namespace

TEST(FontFace, Descriptors) {
    struct Case {
        std::string sheet;
        V faces;
        V reports;
    };
    const std::vector<Case> cases = {
        {Face(""), V{"F|400-400|normal|f.woff|"}, V{}},
        {"@font-face { font-family: F; src: url(a.woff) bogus, url(b.woff) }", V{"F|400-400|normal|b.woff|"}, V{}},
        {"@font-face { font-family: F; src: url(a.woff); src: url(b.woff), url('c.woff') }",
         V{"F|400-400|normal|b.woff c.woff|"}, V{}},
        {"@font-face { font-family: F; src: url(a.woff); src: nonsense }", V{}, V{"10/4"}},
        {"@font-face { font-family: F; src: , url(a.woff), }", V{"F|400-400|normal|a.woff|"}, V{}},
        {Face("font-weight: 700 300"), V{"F|300-700|normal|f.woff|"}, V{}},
        {Face("font-weight: bold"), V{"F|700-700|normal|f.woff|"}, V{}},
        {Face("font-weight: normal 900.7"), V{"F|400-900|normal|f.woff|"}, V{}},
        {Face("font-weight: auto"), V{"F|400-400|normal|f.woff|"}, V{}},
        {Face("font-weight: 500; font-weight: 0"), V{"F|500-500|normal|f.woff|"}, V{}},
        {Face("font-weight: 1001"), V{"F|400-400|normal|f.woff|"}, V{}},
        {Face("font-weight: 100 200 300"), V{"F|400-400|normal|f.woff|"}, V{}},
        {Face("font-weight: 100 auto"), V{"F|400-400|normal|f.woff|"}, V{}},
        {Face("font-style: oblique 10deg"), V{"F|400-400|oblique|f.woff|"}, V{}},
        {Face("font-style: italic; font-style: auto"), V{"F|400-400|normal|f.woff|"}, V{}},
        {Face("font-style: italic; font-style: slanted"), V{"F|400-400|italic|f.woff|"}, V{}},
        {"@font-face { font-family: My\t Big\n  Font; src: url(f.woff) }", V{"My Big Font|400-400|normal|f.woff|"}, V{}},
        {"@font-face { font-family: 'A \\62  c'; src: url(f.woff) }", V{"A b c|400-400|normal|f.woff|"}, V{}},
        {"@font-face { font-family: serif; src: url(f.woff) }", V{"serif|400-400|normal|f.woff|"}, V{}},
        {"@font-face { font-family: 12; src: url(f.woff); unicode-range: U+41 }", V{}, V{"10/4"}},
        {"@font-face { font-family: A; font-family: 12; src: url(f.woff) }", V{"A|400-400|normal|f.woff|"}, V{}},
        {"@font-face { font-family: A, B; src: url(f.woff) }", V{}, V{"10/4"}},
        {"@font-face { font-family: inherit; src: url(f.woff) }", V{}, V{"10/4"}},
        {"@font-face { font-family: F }", V{}, V{"10/4"}},
        {"@font-face { font-family: F; src: local(Foo Bar) }", V{"F|400-400|normal|local:Foo Bar|"}, V{}},
        {"@font-face { font-family: F; src: local('Foo') format('woff') }", V{}, V{"10/4"}},
        {"@font-face { font-family: F; src: local(1) }", V{}, V{"10/4"}},
        {"@font-face { font-family: F; src: url(f.woff2) format(\"woff2\") tech(variations) }",
         V{"F|400-400|normal|f.woff2@woff2|"}, V{}},
        {"@font-face { font-family: F; src: url(f) format(woff) format('opentype') }",
         V{"F|400-400|normal|f@opentype|"}, V{}},
        {"@font-face { font-family: F; src: url(f) format(a b) }", V{}, V{"10/4"}},
        {"@font-face { font-family: F; src: URL( 'q.woff' ) }", V{"F|400-400|normal|q.woff|"}, V{}},
        {"@font-face { font-family: F; src: url('q.woff' x) }", V{}, V{"10/4"}},
        {Face("unicode-range: U+4??"), V{"F|400-400|normal|f.woff|400-4FF"}, V{}},
        {Face("unicode-range: u+0025-00FF, U+4??,U+1F600"), V{"F|400-400|normal|f.woff|25-FF 400-4FF 1F600-1F600"},
         V{}},
        {Face("unicode-range: U+41; unicode-range: U+4?-5"), V{"F|400-400|normal|f.woff|41-41"}, V{}},
        {Face("unicode-range: U+41; unicode-range: U+42, U+43"), V{"F|400-400|normal|f.woff|42-42 43-43"}, V{}},
        {Face("unicode-range: U+10FF00-1FFFFF"), V{"F|400-400|normal|f.woff|10FF00-10FFFF"}, V{}},
        {Face("unicode-range: U+110000-120000, U+50-40, U+41"), V{"F|400-400|normal|f.woff|41-41"}, V{}},
        {Face("unicode-range: U+41; unicode-range: U+42,"), V{"F|400-400|normal|f.woff|41-41"}, V{}},
        {Face("unicode-range: U+41; unicode-range: U+1234567"), V{"F|400-400|normal|f.woff|41-41"}, V{}},
        {Face("unicode-range: U+41; unicode-range: U+"), V{"F|400-400|normal|f.woff|41-41"}, V{}},
        {Face("unicode-range: U+41; unicode-range: 41"), V{"F|400-400|normal|f.woff|41-41"}, V{}},
        {Face("unicode-range: U+??"), V{"F|400-400|normal|f.woff|0-FF"}, V{}},
        {Face("size-adjust: 90%; nothing; @x; ascent-override: { a }"), V{"F|400-400|normal|f.woff|"}, V{}},
        {"a { @font-face { font-family: F; src: url(f) } }", V{}, V{"0/4"}},
        {"@font-face;", V{}, V{"0/4"}},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        ASSERT_TRUE(ParseStyleSheet(c, k.sheet, 1, 0, 0).has_value()) << k.sheet;
        EXPECT_EQ(Faces(c), k.faces) << k.sheet;
        EXPECT_EQ(Reports(c), k.reports) << k.sheet;
        if (k.faces.empty()) {
            // A dropped face takes its sources and ranges with it.
            EXPECT_EQ(c._fontSources.count, 0u) << k.sheet;
            EXPECT_EQ(c._fontRanges.count, 0u) << k.sheet;
        }
    }
}

TEST(FontFace, SeveralFacesKeepTheirOwnRecords) {
    StyleContext c = MakeContext();
    const std::string sheet =
        "@font-face { font-family: A; src: url(a1), url(a2); unicode-range: U+0-7F }"
        " @font-face { font-family: Dropped; src: nothing; unicode-range: U+80-FF }"
        " @font-face { font-family: B; unicode-range: U+100; src: local(B) }";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    EXPECT_EQ(Faces(c), (V{"A|400-400|normal|a1 a2|0-7F", "B|400-400|normal|local:B|100-100"}));
    EXPECT_EQ(c._fontSources.count, 3u);
    EXPECT_EQ(c._fontRanges.count, 2u);
    EXPECT_EQ(Reports(c), V{"10/4"});
    EXPECT_EQ(c._fontFaces[1].sheet, 0u);
}
