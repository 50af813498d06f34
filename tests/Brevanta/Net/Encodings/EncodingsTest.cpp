#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Encodings {
namespace {

TEST(Encodings, LabelsResolveWithTrimmingAndFolding) {
    const struct {
        const char* label;
        std::uint8_t id;
    } cases[] = {
        {" utf8 ", 1},        {"UTF-8", 1},       {"\t\n\f\r unicode-1-1-utf-8 \r", 1}, {"unicode11utf8", 1},
        {"latin1", 22},       {"ascii", 22},      {"US-ASCII", 22},      {"windows-1252", 22},
        {"utf-16", 39},       {"UTF-16LE", 39},   {"ucs-2", 39},         {"utf-16be", 38},
        {"unicodefffe", 38},  {"x-user-defined", 40}, {"Shift_JIS", 35}, {"koi8-ru", 17},
        {"replacement", 37},  {"iso-2022-kr", 37}, {"gb2312", 30},       {"GB18030", 31},
        {"866", 2},           {"ISO-8859-8-I", 10}, {"x-mac-ukrainian", 29}, {"euc-kr", 36},
    };
    for (const auto& c : cases) {
        auto r = LookupLabel(c.label);
        ASSERT_TRUE(r) << c.label;
        EXPECT_EQ(*r, c.id) << c.label;
    }
    for (const char* bad : {"utf-7", "", "   ", "utf 8", "utf-8;", "latin-1", "\xc3\xa9"}) {
        auto r = LookupLabel(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), Core::Error::NotInTable);
    }
    EXPECT_FALSE(LookupLabel("\vutf-8")) << "only TAB, LF, FF, CR and space are trimmed";
}

TEST(Encodings, EveryLabelIsSortedAndResolves) {
    std::set<std::uint8_t> seen;
    std::string previous;
    for (unsigned i = 0; i < kLabelCount; ++i) {
        std::string label(LabelAt(i));
        ASSERT_FALSE(label.empty());
        EXPECT_LT(previous, label);
        previous = label;
        auto id = LookupLabel(label);
        ASSERT_TRUE(id) << label;
        seen.insert(*id);
        std::string upper = label;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(*LookupLabel(upper), *id) << upper;
    }
    EXPECT_EQ(seen.size(), 40u) << "every encoding has a label";
    EXPECT_TRUE(LabelAt(kLabelCount).empty());
}

TEST(Encodings, NamesByNumber) {
    EXPECT_EQ(*Name(1), "UTF-8");
    EXPECT_EQ(*Name(22), "windows-1252");
    EXPECT_EQ(*Name(35), "Shift_JIS");
    EXPECT_EQ(*Name(40), "x-user-defined");
    EXPECT_EQ(Name(0).error(), Core::Error::IndexOutOfTable);
    EXPECT_EQ(Name(41).error(), Core::Error::IndexOutOfTable);
    // Each name, lower-cased, is one of its own labels.
    for (std::uint8_t id = 1; id <= kEncodingCount; ++id) {
        std::string n(*Name(id));
        EXPECT_EQ(*LookupLabel(n), id) << n;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Encodings
