#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Html/NameHash.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Html {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Values from namehash_golden.py, an implementation written from the hash's description.
TEST(NameHash, MatchesTheIndependentGoldenValues) {
    const struct {
        std::string_view in;
        std::uint64_t hash;
    } golden[] = {
        {""sv, 0x17FB89EE35ED72B0ULL},
        {"d"sv, 0xC15C79C4E227E563ULL},
        {"dk"sv, 0x5F39984C99DA9726ULL},
        {"dkr"sv, 0xEE2733B9429B5FBEULL},
        {"dkry"sv, 0x6EC1BF366E0276EAULL},
        {"dkry5cj"sv, 0xC94EEA467359855BULL},
        {"dkry5cjq"sv, 0x3CAE3B0283983250ULL},
        {"dkry5cjqx"sv, 0xEB4249EC8BFEAA2CULL},
        {"dkry5cjqx4bipw3a"sv, 0x751F0AC2E9FC6CF1ULL},
        {"dkry5cjqx4bipw3ah"sv, 0x1987AA712D55E941ULL},
        {"div"sv, 0xC5430B24DB49B158ULL},
        {"clipPath"sv, 0x03C40924A5D8CE74ULL},
        {"\xff\x80\x00z"sv, 0x8A2A8630495BBEE2ULL},
        {"data-attribute-name"sv, 0x09B0AF2A8D869BDFULL},
    };
    for (const auto& g : golden) {
        EXPECT_EQ(NameHash(g.in), g.hash) << "length " << g.in.size();
        EXPECT_EQ(NameHash(reinterpret_cast<const unsigned char*>(g.in.data()), g.in.size()), g.hash);
    }
    static_assert(NameHash("div"sv) == 0xC5430B24DB49B158ULL, "usable in constant expressions");
}

TEST(NameHash, BytesEqualAgreesWithMemcmp) {
    std::string a(40, 'x'), b(40, 'x');
    for (std::size_t n = 0; n <= 40; ++n) {
        EXPECT_TRUE(BytesEqual(a.data(), b.data(), n));
        for (std::size_t k = 0; k < n; ++k) {
            b[k] = 'y';
            EXPECT_FALSE(BytesEqual(a.data(), b.data(), n)) << n << " " << k;
            b[k] = 'x';
        }
    }
}

TEST(ElementNames, NamesAndLookups) {
    EXPECT_EQ(*ElementNames::Name(1, 112), "model");
    EXPECT_EQ(*ElementNames::Name(1, 1), "a");
    EXPECT_EQ(*ElementNames::Name(2, 6), "clipPath");
    EXPECT_EQ(*ElementNames::Name(3, 29), "semantics");
    for (auto [ns, id] : {std::pair{1, 113}, {2, 0}, {4, 1}, {2, 64}, {3, 30}, {0, 1}}) {
        auto r = ElementNames::Name(static_cast<std::uint8_t>(ns), static_cast<std::uint8_t>(id));
        ASSERT_FALSE(r) << ns << " " << id;
        EXPECT_EQ(r.error(), Core::Error::IndexOutOfTable);
    }
    EXPECT_EQ(ElementNames::Lookup(1, "DIV").error(), Core::Error::NotInTable);
    EXPECT_EQ(*ElementNames::Lookup(1, "div"), 28);
    EXPECT_EQ(ElementNames::Lookup(2, "clippath").error(), Core::Error::NotInTable);
    EXPECT_EQ(*ElementNames::Lookup(2, "clipPath"), 6);
    EXPECT_EQ(*ElementNames::LookupSvgLowercase("clippath"), 6);
    EXPECT_EQ(*ElementNames::LookupSvgLowercase("svg"), 55);
    EXPECT_EQ(ElementNames::LookupSvgLowercase("clipPath").error(), Core::Error::NotInTable);
    EXPECT_EQ(*ElementNames::Lookup(3, "annotation-xml"), 2);
    EXPECT_EQ(ElementNames::Lookup(4, "div").error(), Core::Error::NotInTable);
    // Every name of every namespace finds its own id, and the fix-ups find every SVG name.
    for (std::uint8_t ns = 1; ns <= 3; ++ns) {
        const int count = ns == 1 ? 112 : ns == 2 ? 63 : 29;
        for (int id = 1; id <= count; ++id) {
            std::string name(*ElementNames::Name(ns, static_cast<std::uint8_t>(id)));
            EXPECT_EQ(*ElementNames::Lookup(ns, name), id) << name;
            if (ns == 2) {
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_EQ(*ElementNames::LookupSvgLowercase(name), id) << name;
            }
        }
    }
}

TEST(SortedNames, LowerBoundComparesBytesUnsignedShorterFirst) {
    const std::string_view names[] = {"a", "ab", "b", "\x7f", "\x80", "\xff"};
    EXPECT_EQ(SortedNames::LowerBound(names, 6, ""), 0u);
    EXPECT_EQ(SortedNames::LowerBound(names, 6, "a"), 0u);
    EXPECT_EQ(SortedNames::LowerBound(names, 6, "aa"), 1u);
    EXPECT_EQ(SortedNames::LowerBound(names, 6, "abc"), 2u);
    EXPECT_EQ(SortedNames::LowerBound(names, 6, "\x80"), 4u);
    EXPECT_EQ(SortedNames::LowerBound(names, 6, "\xff\x01"), 6u);
}

TEST(AttributeNames, IdsFlagsAndInfoWords) {
    EXPECT_EQ(*AttributeNames::Id("class"), 18);
    EXPECT_EQ(*AttributeNames::Id("environmentmap"), 156);
    EXPECT_EQ(*AttributeNames::Id("stagemode"), 155);
    EXPECT_EQ(AttributeNames::Id("onclick").error(), Core::Error::NotInTable);
    EXPECT_EQ(AttributeNames::Id("itemprop").error(), Core::Error::NotInTable);
    EXPECT_EQ(AttributeNames::Info("onclick"), AttributeNames::kEventHandlerFlag);
    EXPECT_EQ(AttributeNames::Info("itemprop"), AttributeNames::kUnsupportedFlag);
    EXPECT_EQ(AttributeNames::Id("data-x").error(), Core::Error::NotInTable);
    EXPECT_EQ(AttributeNames::Info("data-x"), 0u);
    EXPECT_EQ(AttributeNames::Find("data-x"), 267u);
    EXPECT_EQ(AttributeNames::Info("CLASS"), 0u) << "callers lower-case names first";
    int events = 0, unsupported = 0;
    for (std::uint32_t i = 0; i < AttributeNames::kNameCount; ++i) {
        std::string_view n = AttributeNames::NameAt(i);
        EXPECT_EQ(AttributeNames::Find(n), i) << n;
        const std::uint32_t info = AttributeNames::Info(n);
        if (i < 156) {
            EXPECT_EQ(info, i + 1) << n;
        }
        events += (info & AttributeNames::kEventHandlerFlag) != 0;
        unsupported += (info & AttributeNames::kUnsupportedFlag) != 0;
    }
    EXPECT_EQ(events, 89);
    EXPECT_EQ(unsupported, 22);
    EXPECT_EQ(AttributeNames::ValueTypeEntryCount(), 264u);
}

TEST(AttributeNames, ValueTypesByElement) {
    using K = AttributeValueKind;
    auto olType = AttributeNames::ValueType(68, 131);
    ASSERT_EQ(olType.kind, K::Keyword);
    ASSERT_EQ(olType.keywordCount, 5);
    EXPECT_TRUE(olType.caseSensitive);
    EXPECT_EQ(*KeywordList::Find(olType.keywords, olType.keywordCount, "A", true), 2);
    EXPECT_EQ(*KeywordList::Find(olType.keywords, olType.keywordCount, "a", true), 1);
    EXPECT_EQ(KeywordList::Find(olType.keywords, olType.keywordCount, "B", true).error(), Core::Error::NotInTable);
    auto svgWidth = AttributeNames::ValueType(0, 153);
    EXPECT_EQ(svgWidth.kind, K::Text);
    EXPECT_EQ(svgWidth.keywordCount, 0);
    auto bdo = AttributeNames::ValueType(11, 34);
    ASSERT_EQ(bdo.kind, K::Keyword);
    EXPECT_EQ(bdo.keywordCount, 2);
    auto divDir = AttributeNames::ValueType(28, 34);
    EXPECT_EQ(divDir.keywordCount, 3) << "the generic entry applies to other elements";
    EXPECT_EQ(*KeywordList::Find(divDir.keywords, divDir.keywordCount, "RTL", false), 1);
    EXPECT_EQ(AttributeNames::ValueType(51, 51).kind, K::NonNegativeInteger);  // height on img
    EXPECT_EQ(AttributeNames::ValueType(64, 77).kind, K::Number);             // max on meter
    EXPECT_EQ(AttributeNames::ValueType(52, 77).kind, K::Text);               // max on input
    EXPECT_EQ(AttributeNames::ValueType(57, 152).kind, K::Integer);           // value on li
    EXPECT_EQ(AttributeNames::ValueType(55, 43).kind, K::IdReference);        // for on label
    EXPECT_EQ(AttributeNames::ValueType(71, 43).kind, K::TokenList);          // for on output
    EXPECT_EQ(AttributeNames::ValueType(28, 57).kind, K::IdAtom);
    EXPECT_EQ(AttributeNames::ValueType(0, 57).kind, K::IdAtom);
    EXPECT_EQ(AttributeNames::ValueType(28, 54).kind, K::Text) << "href has no generic entry";
    EXPECT_EQ(AttributeNames::ValueType(1, 54).kind, K::Url);
    EXPECT_EQ(AttributeNames::ValueType(1, 157).kind, K::Text);
    EXPECT_EQ(AttributeNames::ValueType(1, 0).kind, K::Text);
    auto title = AttributeNames::ValueType(2, 129);
    EXPECT_EQ(title.kind, K::Text);
    auto autocorrect = AttributeNames::ValueType(28, 12);
    ASSERT_EQ(autocorrect.keywordCount, 3);
    EXPECT_EQ(*KeywordList::Find(autocorrect.keywords, 3, "", false), 2) << "the empty keyword";
}

TEST(KeywordList, CaseFoldingTouchesOnlyAsciiLetters) {
    const std::string_view list[] = {"on", "\xc3\xa9t\xc3\xa9", "off"};
    EXPECT_EQ(*KeywordList::Find(list, 3, "OFF", false), 2);
    EXPECT_EQ(KeywordList::Find(list, 3, "OFF", true).error(), Core::Error::NotInTable);
    EXPECT_EQ(*KeywordList::Find(list, 3, "\xc3\xa9T\xc3\xa9", false), 1);
    EXPECT_EQ(KeywordList::Find(list, 3, "\xc3\x89T\xc3\x89", false).error(), Core::Error::NotInTable);
    EXPECT_EQ(KeywordList::Find(list, 3, "o", false).error(), Core::Error::NotInTable);
}

std::vector<std::pair<std::string, std::vector<std::uint32_t>>> ReadIndependentList() {
    std::ifstream in(std::string(BR_HTML_TEST_DATA) + "/python-html5-entities.txt");
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string name, hex;
        ss >> name;
        std::vector<std::uint32_t> cps;
        while (ss >> hex) cps.push_back(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
        rows.emplace_back(name, cps);
    }
    return rows;
}

TEST(NamedCharacterReferences, TableMatchesTheIndependentList) {
    const auto list = ReadIndependentList();
    ASSERT_EQ(list.size(), 2231u);
    std::map<std::string, std::vector<std::uint32_t>> model(list.begin(), list.end());
    int semicolon = 0, two = 0;
    std::size_t longest = 0;
    std::string previous;
    for (std::uint32_t i = 0; i < NamedCharacterReferences::kCount; ++i) {
        std::string name(NamedCharacterReferences::NameAt(i));
        EXPECT_LT(previous, name) << "sorted by bytes";
        previous = name;
        auto it = model.find(name);
        ASSERT_NE(it, model.end()) << name;
        const auto e = NamedCharacterReferences::EntryAt(i);
        ASSERT_EQ(it->second[0], e.first) << name;
        EXPECT_EQ(it->second.size() == 2 ? it->second[1] : 0u, e.second) << name;
        semicolon += name.back() == ';';
        two += e.second != 0;
        longest = std::max(longest, name.size());
        // Every name is its own longest match.
        auto m = NamedCharacterReferences::LongestMatch(name);
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(m->length, name.size()) << name;
        EXPECT_EQ(m->first, e.first) << name;
    }
    EXPECT_EQ(semicolon, 2125);
    EXPECT_EQ(two, 93);
    EXPECT_EQ(longest, 32u);
}

// A naive model: the longest of all names that is a prefix of the input.
std::optional<std::size_t> NaiveLongest(std::string_view in) {
    std::optional<std::size_t> best;
    for (std::uint32_t i = 0; i < NamedCharacterReferences::kCount; ++i) {
        std::string_view n = NamedCharacterReferences::NameAt(i);
        if (in.substr(0, n.size()) == n && (!best || n.size() > *best)) best = n.size();
    }
    return best;
}

TEST(NamedCharacterReferences, LongestMatch) {
    auto notit = NamedCharacterReferences::LongestMatch("notit;");
    ASSERT_TRUE(notit);
    EXPECT_EQ(notit->length, 3);
    EXPECT_EQ(notit->first, 0xACu);
    auto notin = NamedCharacterReferences::LongestMatch("notin;");
    ASSERT_TRUE(notin);
    EXPECT_EQ(notin->length, 6);
    EXPECT_EQ(notin->first, 0x2209u);
    auto amp = NamedCharacterReferences::LongestMatch("amp");
    ASSERT_TRUE(amp);
    EXPECT_EQ(amp->length, 3);
    EXPECT_EQ(amp->first, 0x26u);
    auto tilde = NamedCharacterReferences::LongestMatch("NotEqualTilde;xyz");
    ASSERT_TRUE(tilde);
    EXPECT_EQ(tilde->length, 14);
    EXPECT_EQ(tilde->first, 0x2242u);
    EXPECT_EQ(tilde->second, 0x338u);
    EXPECT_FALSE(NamedCharacterReferences::LongestMatch("xyzzy"));
    EXPECT_FALSE(NamedCharacterReferences::LongestMatch(""));
    auto cut = NamedCharacterReferences::LongestMatch("CounterClockwiseContourIntegral;");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->length, 32);
    // Random inputs made of name pieces agree with the naive scan.
    std::mt19937 rng(11);
    for (int k = 0; k < 3000; ++k) {
        std::string_view base = NamedCharacterReferences::NameAt(rng() % NamedCharacterReferences::kCount);
        std::string in(base.substr(0, rng() % (base.size() + 1)));
        const char tail[] = {';', 'a', 'x', '=', 'E', '1'};
        for (int t = rng() % 3; t > 0; --t) in.push_back(tail[rng() % 6]);
        auto got = NamedCharacterReferences::LongestMatch(in);
        auto want = NaiveLongest(in);
        ASSERT_EQ(got.has_value(), want.has_value()) << in;
        if (got) {
            EXPECT_EQ(got->length, *want) << in;
        }
    }
}

TEST(NumericReferenceRemap, C1RangeAndPassThrough) {
    EXPECT_EQ(NumericReferenceRemap(0x80), 0x20ACu);
    EXPECT_EQ(NumericReferenceRemap(0x81), 0x81u);
    EXPECT_EQ(NumericReferenceRemap(0x8E), 0x17Du);
    EXPECT_EQ(NumericReferenceRemap(0x9F), 0x178u);
    EXPECT_EQ(NumericReferenceRemap(0x9D), 0x9Du);
    EXPECT_EQ(NumericReferenceRemap(0x7F), 0x7Fu);
    EXPECT_EQ(NumericReferenceRemap(0xA0), 0xA0u);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
