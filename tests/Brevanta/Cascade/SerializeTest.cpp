// Computed values as text: the cases worked out from the serialiser's rules, every value
// parsed from CSS text by the value parser; floats against a script written from the
// notation rule alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdio>
#include <random>
#include <set>
#include <string_view>

#include "Cascade/Serialize.h"
#include "Css/CssProperties.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

// The last declared value of the property after parsing "property: text".
std::string Serialized(const char* property, const std::string& text) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    auto r = ParseInlineStyle(c, std::string(property) + ": " + text);
    if (!r || r->count == 0) return "<not parsed>";
    const uint16_t p = *CssProperties::Find(property);
    for (uint32_t d = r->firstDeclaration + r->count; d-- > r->firstDeclaration;)
        if (c._declarations[d].property == p) return SerializeCssValue(c, c._declarations[d].value);
    return "<no declaration>";
}

// The same, written as the property's value.
std::string SerializedByProperty(const char* property, const std::string& text) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    auto r = ParseInlineStyle(c, std::string(property) + ": " + text);
    if (!r || r->count == 0) return "<not parsed>";
    const uint16_t p = *CssProperties::Find(property);
    for (uint32_t d = r->firstDeclaration + r->count; d-- > r->firstDeclaration;)
        if (c._declarations[d].property == p) return SerializeCssValue(c, p, c._declarations[d].value);
    return "<no declaration>";
}

}  // namespace

TEST(SerializeTest, ValuesByKind) {
    struct C {
        const char* property;
        const char* css;
        const char* text;
    };
    const C cases[] = {
        {"width", "1.5px", "1.5px"},
        {"width", "1.25em", "1.25em"},
        {"margin-left", "-0.5px", "-0.5px"},
        // The terms in the order the value parser stores them; a negative one after the plus.
        {"width", "calc(100% - 10px)", "calc(-10px + 100%)"},
        {"width", "50%", "50%"},
        {"color", "red", "#ff0000ff"},
        {"color", "rgb(0 0 255 / 50%)", "#0000ff80"},
        {"display", "block", "block"},
        {"content", "'a\"b'", "\"a\"b\""},
        {"background-image", "url(a.png), url(b.png)", "url(a.png), url(b.png)"},
        {"transition-duration", "2s", "2000ms"},
        {"opacity", "0.5", "0.5"},
        {"z-index", "-3", "-3"},
        {"background-image", "linear-gradient(in oklab 90deg, red, blue)", "linear-gradient(in oklab 90deg, #ff0000ff, #0000ffff)"},
        // The parser stores the one radius for each of the four corners.
        {"clip-path", "inset(1px 2px 3px 4px round 5px)", "inset(1px 2px 3px 4px round 5px 5px 5px 5px)"},
        {"clip-path", "polygon(0 0, 10px 0, 0 10px)", "polygon(nonzero, 0px 0px, 10px 0px, 0px 10px)"},
        {"color", "currentcolor", "currentcolor"},
        {"color", "inherit", "inherit"},
        {"color", "initial", "initial"},
        {"color", "unset", "unset"},
    };
    for (const C& c : cases) EXPECT_EQ(Serialized(c.property, c.css), c.text) << c.property << ": " << c.css;

    // Gradient preludes and deferred colour mixes in stops.
    struct P {
        const char* css;
        const char* part;
    };
    const P parts[] = {
        {"radial-gradient(red, blue)", "radial-gradient(ellipse farthest-corner at 50% 50%, "},
        {"conic-gradient(red, blue)", "conic-gradient(from 0deg at 50% 50%, "},
        {"linear-gradient(color-mix(in srgb, currentcolor 30%, blue), red)",
         "color-mix(in srgb, currentcolor 30.000002%, #0000ffff 70%)"},
        {"linear-gradient(color-mix(in oklch, currentcolor, red), red)",
         "color-mix(in oklch shorter hue, currentcolor 50%, #ff0000ff 50%)"},
    };
    for (const P& p : parts) {
        const std::string s = Serialized("background-image", p.css);
        EXPECT_NE(s.find(p.part), std::string::npos) << s;
    }
    const StyleContext empty = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    EXPECT_EQ(SerializeCssValue(empty, CssValue{}), "");
    EXPECT_EQ(SerializeCssValue(empty, CssValue::Make(CssValueKind(15))), "");
}

// The properties whose items CSS separates with commas, from their grammars' "#"
// multiplier; every other property's list is separated by spaces.
TEST(SerializeTest, CommaListPropertiesAreTheGrammarsCommaLists) {
    const std::set<std::string_view> comma = {
        "anchor-name", "anchor-scope", "animation-composition", "animation-delay", "animation-direction",
        "animation-duration", "animation-fill-mode", "animation-iteration-count", "animation-name",
        "animation-play-state", "animation-timing-function", "background-attachment", "background-blend-mode",
        "background-clip", "background-image", "background-origin", "background-position", "background-position-x",
        "background-position-y", "background-repeat", "background-size", "box-shadow", "cursor", "font-family",
        "font-feature-settings", "font-variation-settings", "mask-clip", "mask-composite", "mask-image",
        "mask-origin", "mask-position", "mask-repeat", "mask-size", "position-try-fallbacks", "stroke-dasharray",
        "text-shadow", "transition-behavior", "transition-delay", "transition-duration", "transition-property",
        "transition-timing-function", "will-change"};
    std::size_t found = 0;
    for (uint32_t id = 1; id <= CssProperties::kCount; ++id) {
        const std::string_view name = CssProperties::Name(id);
        const bool listed = comma.count(name) != 0;
        found += listed;
        EXPECT_EQ(IsCommaListProperty(uint16_t(id)), listed) << name;
    }
    EXPECT_EQ(found, comma.size()) << "a name above is not a property";
    EXPECT_FALSE(IsCommaListProperty(0));
    EXPECT_FALSE(IsCommaListProperty(uint16_t(CssProperties::kCount + 1)));
}

// By property, a comma list's items are joined with commas, an item of several values
// with spaces; without the property the bare rule applies.
TEST(SerializeTest, ByPropertyCommaListsKeepTheirCommas) {
    struct C {
        const char* property;
        const char* css;
        const char* bare;
        const char* byProperty;
    };
    const C cases[] = {
        {"font-family", "a, \"b c\", serif", "\"a\" \"b c\" serif", "\"a\", \"b c\", serif"},
        {"background-image", "none, none", "none none", "none, none"},
        {"background-size", "10px auto", "10px auto", "10px auto"},
        {"background-repeat", "repeat-x", "repeat-x", "repeat-x"},
        {"stroke-dasharray", "1 2", "1 2", "1, 2"},
        {"transform-origin", "1px 2px", "1px 2px 0px", "1px 2px 0px"},
    };
    for (const C& c : cases) {
        EXPECT_EQ(Serialized(c.property, c.css), c.bare) << c.property << ": " << c.css;
        EXPECT_EQ(SerializedByProperty(c.property, c.css), c.byProperty) << c.property << ": " << c.css;
    }
}

TEST(SerializeTest, FixedPointAndHex) {
    EXPECT_EQ(FormatFixedPoint(1, 64), "0.015625");
    EXPECT_EQ(FormatFixedPoint(-5000, 10000), "-0.5");
    EXPECT_EQ(FormatFixedPoint(0, 10000), "0");
    EXPECT_EQ(FormatFixedPoint(INT32_MIN, 64), "-33554432");
    EXPECT_EQ(FormatFixedPoint(INT32_MIN, 10000), "-214748.3648");
    EXPECT_EQ(FormatFixedPoint(INT32_MIN + 1, 64), "-33554431.984375");
    EXPECT_EQ(FormatHexColor(0xFF0000FFu), "#ff0000ff");
    EXPECT_EQ(FormatHexColor(0x80FF0000u), "#0000ff80");
}

TEST(SerializeTest, FloatsAgreeWithTheNotationScript) {
    const struct {
        float x;
        const char* text;
    } cases[] = {{0.5f, "0.5"}, {100000.0f, "1e+05"}, {1500000.0f, "1500000"}, {0.0001f, "1e-04"},
                 {0.00015f, "0.00015"}, {-0.0f, "-0"}, {12345.0f, "12345"}, {123456.0f, "123456"}};
    for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.x), c.text) << c.x;

    std::vector<uint32_t> bits = {0x00000000, 0x80000000, 0x00000001, 0x007FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF,
                                  0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FA00000, 0xFFA00001, 0x7FC00001,
                                  0x3F800000, 0x3DCCCCCD};
    std::mt19937 rng(175);
    for (int i = 0; i < 100000; ++i) {
        uint32_t b = rng();
        if (i % 2) b = std::bit_cast<uint32_t>(float(double(rng() % 2000000) / std::pow(10.0, double(rng() % 12))));
        bits.push_back(b);
    }
    // One file per process: other checkouts may run this test at the same time.
    const std::string path = ::testing::TempDir() + "cascade_format_float." + std::to_string(::getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (uint32_t b : bits) std::fprintf(f, "%08x\n", b);
    std::fclose(f);
    const std::string command = "python3 " CASCADE_TEST_DIR "/format_float.py < " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "python3 is missing";
    char line[64];
    size_t mismatches = 0, read = 0;
    for (uint32_t b : bits) {
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr) << "format_float.py stopped after " << read;
        ++read;
        std::string want(line);
        while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
        const std::string got = FormatFloat(std::bit_cast<float>(b));
        if (got != want && mismatches++ < 10) ADD_FAILURE() << std::hex << b << ": " << got << " want " << want;
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(path.c_str());
    EXPECT_EQ(mismatches, 0u);
}
