#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/StructuredFields.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;
using Core::Error;

namespace {

enum class Type { Item, List, Dict };

// Parses and serialises back; "!" + error name on failure.
std::string RoundTrip(Type type, std::string_view text, SfValueStore& store) {
    OwnedWriter out;
    Core::Status s;
    if (type == Type::Item) {
        auto r = ParseSfItem(text, store);
        if (!r) return "!" + std::string(Core::ErrorName(r.error()));
        s = SerializeSfItem(*r, store, out.writer);
    } else if (type == Type::List) {
        auto r = ParseSfList(text, store);
        if (!r) return "!" + std::string(Core::ErrorName(r.error()));
        s = SerializeSfList(*r, store, out.writer);
    } else {
        auto r = ParseSfDictionary(text, store);
        if (!r) return "!" + std::string(Core::ErrorName(r.error()));
        s = SerializeSfDictionary(*r, store, out.writer);
    }
    if (!s) return "!serialize " + std::string(Core::ErrorName(s.code));
    return out.Text();
}

std::string RoundTrip(Type type, std::string_view text) {
    static OwnedStore s(40000);
    s.store.Clear();
    return RoundTrip(type, text, s.store);
}

// Vectors of the HTTP working group's structured field test suite
// (github.com/httpwg/structured-field-tests); field lines of one test are joined with
// ", ". canonical nullptr: the joined raw text; fail: must_fail.
struct Vector {
    const char* file;
    const char* name;
    Type type;
    std::vector<std::string> raw;
    bool fail;
    const char* canonical;
};

const std::vector<Vector>& Vectors() {
    static const std::vector<Vector> v = {
        {"number.json", "basic integer", Type::Item, {"42"}, false, nullptr},
        {"number.json", "zero integer", Type::Item, {"0"}, false, nullptr},
        {"number.json", "leading 0 zero", Type::Item, {"00"}, false, "0"},
        {"number.json", "negative zero", Type::Item, {"-0"}, false, "0"},
        {"number.json", "double negative zero", Type::Item, {"--0"}, true, nullptr},
        {"number.json", "negative integer", Type::Item, {"-42"}, false, nullptr},
        {"number.json", "leading 0 integer", Type::Item, {"042"}, false, "42"},
        {"number.json", "leading 0 negative integer", Type::Item, {"-042"}, false, "-42"},
        {"number.json", "comma", Type::Item, {"2,3"}, true, nullptr},
        {"number.json", "negative non-DIGIT first character", Type::Item, {"-a23"}, true, nullptr},
        {"number.json", "sign out of place", Type::Item, {"4-2"}, true, nullptr},
        {"number.json", "whitespace after sign", Type::Item, {"- 42"}, true, nullptr},
        {"number.json", "long integer", Type::Item, {"123456789012345"}, false, nullptr},
        {"number.json", "long negative integer", Type::Item, {"-123456789012345"}, false, nullptr},
        {"number.json", "too long integer", Type::Item, {"1234567890123456"}, true, nullptr},
        {"number.json", "negative too long integer", Type::Item, {"-1234567890123456"}, true, nullptr},
        {"number.json", "simple decimal", Type::Item, {"1.23"}, false, nullptr},
        {"number.json", "negative decimal", Type::Item, {"-1.23"}, false, nullptr},
        {"number.json", "decimal, whitespace after decimal", Type::Item, {"1. 23"}, true, nullptr},
        {"number.json", "decimal, whitespace before decimal", Type::Item, {"1 .23"}, true, nullptr},
        {"number.json", "negative decimal, whitespace after sign", Type::Item, {"- 1.23"}, true, nullptr},
        {"number.json", "tricky precision decimal", Type::Item, {"123456789012.1"}, false, nullptr},
        {"number.json", "double decimal decimal", Type::Item, {"1.5.4"}, true, nullptr},
        {"number.json", "adjacent double decimal decimal", Type::Item, {"1..4"}, true, nullptr},
        {"number.json", "decimal with three fractional digits", Type::Item, {"1.123"}, false, nullptr},
        {"number.json", "negative decimal with three fractional digits", Type::Item, {"-1.123"}, false, nullptr},
        {"number.json", "decimal with four fractional digits", Type::Item, {"1.1234"}, true, nullptr},
        {"number.json", "negative decimal with four fractional digits", Type::Item, {"-1.1234"}, true, nullptr},
        {"number.json", "decimal with thirteen integer digits", Type::Item, {"1234567890123.0"}, true, nullptr},
        {"number.json", "negative decimal with thirteen integer digits", Type::Item, {"-1234567890123.0"}, true,
         nullptr},
        {"binary.json", "basic binary", Type::Item, {":aGVsbG8=:"}, false, nullptr},
        {"binary.json", "empty binary", Type::Item, {"::"}, false, nullptr},
        {"binary.json", "bad padding", Type::Item, {":aGVsbG8:"}, false, ":aGVsbG8=:"},
        {"binary.json", "bad end delimiter", Type::Item, {":aGVsbG8="}, true, nullptr},
        {"binary.json", "extra whitespace", Type::Item, {":aGVsb G8=:"}, true, nullptr},
        {"binary.json", "extra chars", Type::Item, {":aGVsbG!8=:"}, true, nullptr},
        {"binary.json", "suffix chars", Type::Item, {":aGVsbG8=!:"}, true, nullptr},
        {"binary.json", "non-zero pad bits", Type::Item, {":iZ==:"}, false, ":iQ==:"},
        {"binary.json", "non-ASCII binary", Type::Item, {":/+Ah:"}, false, nullptr},
        {"binary.json", "base64url binary", Type::Item, {":_-Ah:"}, true, nullptr},
        {"date.json", "date - 1970-01-01 00:00:00", Type::Item, {"@0"}, false, nullptr},
        {"date.json", "date - 2022-08-04 01:57:13", Type::Item, {"@1659578233"}, false, nullptr},
        {"date.json", "date - 1917-05-30 22:02:47", Type::Item, {"@-1659578233"}, false, nullptr},
        {"date.json", "date - 2^32", Type::Item, {"@4294967296"}, false, nullptr},
        {"date.json", "date - decimal", Type::Item, {"@1659578233.12"}, true, nullptr},
        {"date.json", "syntactic max date", Type::Item, {"@999999999999999"}, false, nullptr},
        {"date.json", "too large syntactic date", Type::Item, {"@1000000000000000"}, true, nullptr},
        {"date.json", "date with negative zero", Type::Item, {"@-0"}, false, "@0"},
        {"date.json", "date - empty", Type::Item, {"@"}, true, nullptr},
        {"date.json", "date - sign only", Type::Item, {"@-"}, true, nullptr},
        {"date.json", "date - space", Type::Item, {"@ 12345678"}, true, nullptr},
        {"date.json", "date - non-digit", Type::Item, {"@abc"}, true, nullptr},
        {"display-string.json", "basic display string (ascii content)", Type::Item, {"%\"foo bar\""}, false,
         nullptr},
        {"display-string.json", "all printable ascii", Type::Item,
         {"%\" !%22#$%25&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\""},
         false, nullptr},
        {"display-string.json", "non-ascii display string (uppercase escaping)", Type::Item,
         {"%\"f%C3%BC%C3%BC\""}, true, nullptr},
        {"display-string.json", "non-ascii display string (lowercase escaping)", Type::Item,
         {"%\"f%c3%bc%c3%bc\""}, false, nullptr},
        {"display-string.json", "non-ascii display string (unescaped)", Type::Item, {"%\"f\xc3\xbc\xc3\xbc\""},
         true, nullptr},
        {"display-string.json", "tab in display string", Type::Item, {"%\"\t\""}, true, nullptr},
        {"display-string.json", "newline in display string", Type::Item, {"%\"\n\""}, true, nullptr},
        {"display-string.json", "single quoted display string", Type::Item, {"%'foo'"}, true, nullptr},
        {"display-string.json", "unquoted display string", Type::Item, {"%foo"}, true, nullptr},
        {"display-string.json", "display string missing initial quote", Type::Item, {"%foo\""}, true, nullptr},
        {"display-string.json", "unbalanced display string", Type::Item, {"%\"foo"}, true, nullptr},
        {"display-string.json", "display string quoting", Type::Item, {"%\"foo %22bar%22 \\ baz\""}, false,
         nullptr},
        {"display-string.json", "bad display string escaping", Type::Item, {"%\"foo %a"}, true, nullptr},
        {"display-string.json", "bad display string utf-8 (invalid 2-byte seq)", Type::Item, {"%\"%c3%28\""}, true,
         nullptr},
        {"display-string.json", "bad display string utf-8 (invalid sequence id)", Type::Item, {"%\"%a0%a1\""},
         true, nullptr},
        {"display-string.json", "bad display string utf-8 (invalid hex)", Type::Item, {"%\"%g0%1w\""}, true,
         nullptr},
        {"display-string.json", "bad display string utf-8 (invalid 3-byte seq)", Type::Item, {"%\"%e2%28%a1\""},
         true, nullptr},
        {"display-string.json", "bad display string utf-8 (invalid 4-byte seq)", Type::Item,
         {"%\"%f0%28%8c%28\""}, true, nullptr},
        {"display-string.json", "BOM in display string", Type::Item, {"%\"BOM: %ef%bb%bf\""}, false, nullptr},
        {"display-string.json", "two lines display string", Type::Item, {"%\"foo", "bar\""}, false, nullptr},
        {"string.json", "basic string", Type::Item, {"\"foo bar\""}, false, nullptr},
        {"string.json", "empty string", Type::Item, {"\"\""}, false, nullptr},
        {"string.json", "whitespace string", Type::Item, {"\"   \""}, false, nullptr},
        {"string.json", "non-ascii string", Type::Item, {"\"f\xc3\xbc\xc3\xbc\""}, true, nullptr},
        {"string.json", "tab in string", Type::Item, {"\"\t\""}, true, nullptr},
        {"string.json", "newline in string", Type::Item, {"\" \n \""}, true, nullptr},
        {"string.json", "single quoted string", Type::Item, {"'foo'"}, true, nullptr},
        {"string.json", "unbalanced string", Type::Item, {"\"foo"}, true, nullptr},
        {"string.json", "string quoting", Type::Item, {"\"foo \\\"bar\\\" \\\\ baz\""}, false, nullptr},
        {"string.json", "bad string quoting", Type::Item, {"\"foo \\,\""}, true, nullptr},
        {"string.json", "ending string quote", Type::Item, {"\"foo \\\""}, true, nullptr},
        {"string.json", "abruptly ending string quote", Type::Item, {"\"foo \\"}, true, nullptr},
        {"list.json", "basic list", Type::List, {"1, 42"}, false, nullptr},
        {"list.json", "empty list", Type::List, {""}, false, ""},
        {"list.json", "leading SP list", Type::List, {"  42, 43"}, false, "42, 43"},
        {"list.json", "single item list", Type::List, {"42"}, false, nullptr},
        {"list.json", "no whitespace list", Type::List, {"1,42"}, false, "1, 42"},
        {"list.json", "extra whitespace list", Type::List, {"1 , 42"}, false, "1, 42"},
        {"list.json", "tab separated list", Type::List, {"1\t,\t42"}, false, "1, 42"},
        {"list.json", "two line list", Type::List, {"1", "42"}, false, "1, 42"},
        {"list.json", "trailing comma list", Type::List, {"1, 42,"}, true, nullptr},
        {"list.json", "empty item list", Type::List, {"1,,42"}, true, nullptr},
        {"dictionary.json", "basic dictionary", Type::Dict, {"en=\"Applepie\", da=:w4ZibGV0w6ZydGUK:"}, false,
         nullptr},
        {"dictionary.json", "empty dictionary", Type::Dict, {""}, false, ""},
        {"dictionary.json", "single item dictionary", Type::Dict, {"a=1"}, false, nullptr},
        {"dictionary.json", "list item dictionary", Type::Dict, {"a=(1 2)"}, false, nullptr},
        {"dictionary.json", "single list item dictionary", Type::Dict, {"a=(1)"}, false, nullptr},
        {"dictionary.json", "empty list item dictionary", Type::Dict, {"a=()"}, false, nullptr},
        {"dictionary.json", "no whitespace dictionary", Type::Dict, {"a=1,b=2"}, false, "a=1, b=2"},
        {"dictionary.json", "extra whitespace dictionary", Type::Dict, {"a=1 ,  b=2"}, false, "a=1, b=2"},
        {"dictionary.json", "tab separated dictionary", Type::Dict, {"a=1\t,\tb=2"}, false, "a=1, b=2"},
        {"dictionary.json", "leading whitespace dictionary", Type::Dict, {"     a=1 ,  b=2"}, false, "a=1, b=2"},
        {"dictionary.json", "whitespace before = dictionary", Type::Dict, {"a =1, b=2"}, true, nullptr},
        {"dictionary.json", "whitespace after = dictionary", Type::Dict, {"a=1, b= 2"}, true, nullptr},
        {"dictionary.json", "two lines dictionary", Type::Dict, {"a=1", "b=2"}, false, "a=1, b=2"},
        {"dictionary.json", "missing value dictionary", Type::Dict, {"a=1, b, c=3"}, false, nullptr},
        {"dictionary.json", "all missing value dictionary", Type::Dict, {"a, b, c"}, false, nullptr},
        {"dictionary.json", "start missing value dictionary", Type::Dict, {"a, b=2"}, false, nullptr},
        {"dictionary.json", "end missing value dictionary", Type::Dict, {"a=1, b"}, false, nullptr},
        {"dictionary.json", "missing value with params dictionary", Type::Dict, {"a=1, b;foo=9, c=3"}, false,
         nullptr},
        {"dictionary.json", "explicit true value with params dictionary", Type::Dict, {"a=1, b=?1;foo=9, c=3"},
         false, "a=1, b;foo=9, c=3"},
        {"dictionary.json", "trailing comma dictionary", Type::Dict, {"a=1, b=2,"}, true, nullptr},
        {"dictionary.json", "empty item dictionary", Type::Dict, {"a=1,,b=2,"}, true, nullptr},
        {"dictionary.json", "duplicate key dictionary", Type::Dict, {"a=1,b=2,a=3"}, false, "a=3, b=2"},
        {"dictionary.json", "numeric key dictionary", Type::Dict, {"a=1,1b=2,a=1"}, true, nullptr},
        {"dictionary.json", "uppercase key dictionary", Type::Dict, {"a=1,B=2,a=1"}, true, nullptr},
        {"dictionary.json", "bad key dictionary", Type::Dict, {"a=1,b!=2,a=1"}, true, nullptr},
        {"param-dict.json", "basic parameterised dict", Type::Dict, {"abc=123;a=1;b=2, def=456, ghi=789;q=9;r=\"+w\""},
         false, nullptr},
        {"param-dict.json", "single item parameterised dict", Type::Dict, {"a=b; q=1.0"}, false, "a=b;q=1.0"},
        {"param-dict.json", "list item parameterised dictionary", Type::Dict, {"a=(1 2); q=1.0"}, false,
         "a=(1 2);q=1.0"},
        {"param-dict.json", "missing parameter value parameterised dict", Type::Dict, {"a=3;c;d=5"}, false,
         nullptr},
        {"param-dict.json", "terminal missing parameter value parameterised dict", Type::Dict, {"a=3;c=5;d"}, false,
         nullptr},
        {"param-dict.json", "no whitespace parameterised dict", Type::Dict, {"a=b;c=1,d=e;f=2"}, false,
         "a=b;c=1, d=e;f=2"},
        {"param-dict.json", "whitespace before = parameterised dict", Type::Dict, {"a=b;q =0.5"}, true, nullptr},
        {"param-dict.json", "whitespace after = parameterised dict", Type::Dict, {"a=b;q= 0.5"}, true, nullptr},
        {"param-dict.json", "whitespace before ; parameterised dict", Type::Dict, {"a=b ;q=0.5"}, true, nullptr},
        {"param-dict.json", "whitespace after ; parameterised dict", Type::Dict, {"a=b; q=0.5"}, false,
         "a=b;q=0.5"},
        {"param-dict.json", "extra whitespace parameterised dict", Type::Dict, {"a=b;  c=1  ,  d=e; f=2; g=3"},
         false, "a=b;c=1, d=e;f=2;g=3"},
        {"param-dict.json", "two lines parameterised list", Type::Dict, {"a=b;c=1", "d=e;f=2"}, false,
         "a=b;c=1, d=e;f=2"},
        {"param-dict.json", "trailing comma parameterised list", Type::Dict, {"a=b; q=1.0,"}, true, nullptr},
        {"param-dict.json", "empty item parameterised list", Type::Dict, {"a=b; q=1.0,,c=d"}, true, nullptr},
    };
    return v;
}

}  // namespace

TEST(StructuredFields, PublicTestVectors) {
    for (const Vector& v : Vectors()) {
        std::string joined;
        for (size_t i = 0; i < v.raw.size(); ++i) joined += (i ? ", " : "") + v.raw[i];
        const std::string got = RoundTrip(v.type, joined);
        if (v.fail) {
            EXPECT_EQ(got.substr(0, 1), "!") << v.file << ": " << v.name << " gave " << got;
        } else {
            EXPECT_EQ(got, v.canonical ? std::string(v.canonical) : joined) << v.file << ": " << v.name;
        }
    }
}

TEST(StructuredFields, ErrorCodes) {
    struct Case {
        Type type;
        std::string text;
        std::string expect;  // canonical text, or "!" and the code
    } cases[] = {
        {Type::Item, "1.5", "1.5"},
        {Type::Item, "1.2345", "!DecimalOutOfRange"},
        {Type::Item, "1.", "!StructuredFieldSyntax"},
        {Type::Item, "1234567890123.5", "!DecimalOutOfRange"},
        {Type::Item, "123456789012.125", "123456789012.125"},
        {Type::Item, "123456789012345", "123456789012345"},
        {Type::Item, "1234567890123456", "!IntegerOutOfRange"},
        {Type::Item, "-0", "0"},
        {Type::Item, "-", "!StructuredFieldSyntax"},
        {Type::Item, "-a", "!StructuredFieldSyntax"},
        {Type::Item, ":YQ:", ":YQ==:"},
        {Type::Item, ":YR==:", ":YQ==:"},
        {Type::Item, ":YWJjZA:", ":YWJjZA==:"},
        {Type::Item, ":YWJjZB==:", ":YWJjZA==:"},
        {Type::Item, ":YWJjZGV=:", ":YWJjZGU=:"},
        {Type::Item, ":Y:", "!InvalidBase64Length"},
        {Type::Item, ":Y$==:", "!InvalidBase64Character"},
        {Type::Item, ":YQ=a:", "!InvalidBase64Padding"},
        {Type::Item, ":YQ", "!InvalidByteSequence"},
        {Type::Item, "%\"caf%c3%a9\"", "%\"caf%c3%a9\""},
        {Type::Item, "%\"caf%C3%A9\"", "!InvalidDisplayString"},
        {Type::Item, "%\"%ff\"", "!InvalidDisplayString"},
        {Type::Item, "%foo", "!InvalidDisplayString"},
        {Type::Item, "%\"%25\"", "%\"%25\""},
        {Type::Item, "@1659578233", "@1659578233"},
        {Type::Item, "@1.5", "!InvalidDate"},
        {Type::Item, "@", "!InvalidDate"},
        {Type::Item, "@1234567890123456", "!IntegerOutOfRange"},
        {Type::Item, "?2", "!InvalidBoolean"},
        {Type::Item, "?", "!InvalidBoolean"},
        {Type::Item, "?1", "?1"},
        {Type::Item, "\"a\\b\"", "!InvalidString"},
        {Type::Item, "", "!StructuredFieldSyntax"},
        {Type::Item, "   ", "!StructuredFieldSyntax"},
        {Type::Item, " a ", "a"},
        {Type::Item, "a\t", "!StructuredFieldSyntax"},
        {Type::Item, "\ta", "!StructuredFieldSyntax"},
        {Type::Item, "a;x=1;x=2", "a;x=2"},
        {Type::Item, "a;x=1;y;x=?0", "a;x=?0;y"},
        {Type::Item, "a;X=1", "!InvalidKey"},
        {Type::Item, "a;1=1", "!InvalidKey"},
        {Type::Item, "foo/bar:baz", "foo/bar:baz"},
        {Type::Item, "*", "*"},
        {Type::Item, "(1 2)", "!StructuredFieldSyntax"},
        {Type::Item, "\xc3\xa9", "!StructuredFieldSyntax"},
        {Type::List, "a, ", "!StructuredFieldSyntax"},
        {Type::List, "a,", "!StructuredFieldSyntax"},
        {Type::List, "   ", ""},
        {Type::List, "(a b);q=1, (), c", "(a b);q=1, (), c"},
        {Type::List, "(a  b )", "(a b)"},
        {Type::List, "(a b", "!StructuredFieldSyntax"},
        {Type::List, "(a,b)", "!StructuredFieldSyntax"},
        {Type::List, "a b", "!StructuredFieldSyntax"},
        {Type::Dict, "a=1, b=2, a=3", "a=3, b=2"},
        {Type::Dict, "a=(1;x=1;x=2 2), b, a=?1;p=1;p=2", "a;p=2, b"},
        {Type::Dict, "*a=1", "*a=1"},
        {Type::Dict, "Ab=1", "!InvalidKey"},
        {Type::Dict, "a=1, =2", "!InvalidKey"},
        {Type::Dict, "a=?0", "a=?0"},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.type, c.text), c.expect) << c.text;
}

TEST(StructuredFields, LengthLimitComesFirst) {
    const std::string ok(32768, 'a');
    EXPECT_TRUE(RoundTrip(Type::Item, ok) == ok);
    std::string big(32769, 'a');
    big[0] = '\xff';  // would be a syntax error, but the length is looked at first
    EXPECT_EQ(RoundTrip(Type::Item, big), "!FieldValueTooLarge");
    EXPECT_EQ(RoundTrip(Type::List, big), "!FieldValueTooLarge");
    EXPECT_EQ(RoundTrip(Type::Dict, big), "!FieldValueTooLarge");
}

TEST(StructuredFields, RepeatedKeysStoreEachKeyOnce) {
    OwnedStore s;
    auto r = ParseSfDictionary("a=1, b=2, a=3", s.store);
    ASSERT_TRUE(r.has_value());
    auto members = s.store.DictMembers(*r);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(s.store.Text(members[0].key), "a");
    EXPECT_EQ(s.store.Text(members[1].key), "b");
    EXPECT_EQ(s.store.items.base[members[0].value.index].bare.number, 3);
    EXPECT_EQ(s.store.items.base[members[1].value.index].bare.number, 2);
    EXPECT_EQ(s.store.bytes.used, 2u) << "the bytes pool holds a and b once each";
    EXPECT_EQ(s.store.items.used, 2u) << "no item of the replaced value is left behind";

    OwnedStore t;
    auto item = ParseSfItem("a;x=1;x=2", t.store);
    ASSERT_TRUE(item.has_value());
    auto params = t.store.Params(item->params);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(t.store.Text(params[0].key), "x");
    EXPECT_EQ(params[0].value.number, 2);
    EXPECT_EQ(t.store.params.used, 1u);
    EXPECT_EQ(t.store.bytes.used, 2u);  // "a" and "x"
}

TEST(StructuredFields, FailedParseRollsTheStoreBack) {
    const char* bad[] = {"a=1, b=\"x\", c=(1 2 3), d=:YQ==:, e=%\"%ff\"", "a=1, b=2, a=3, c=?2",
                         "x;a=1;a=2;b=\"unterminated", "(1 2 \"s\");p=1, tok, @1.5"};
    for (const char* text : bad) {
        OwnedStore s;
        std::memset(s.bytes.data(), 0xA5, s.bytes.size());
        ASSERT_TRUE(ParseSfList("first, (\"in\" list);p=:AAEC:, last", s.store).has_value());
        const SfMark before = s.store.Mark();
        const std::vector<uint8_t> bytes = s.bytes;
        const std::vector<SfItem> items(s.items.begin(), s.items.begin() + before.items);
        EXPECT_FALSE(ParseSfDictionary(text, s.store).has_value()) << text;
        EXPECT_FALSE(ParseSfList(text, s.store).has_value()) << text;
        const SfMark after = s.store.Mark();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << text;
        EXPECT_EQ(std::memcmp(s.bytes.data(), bytes.data(), before.bytes), 0) << text;
        for (uint32_t i = 0; i < before.items; ++i)
            EXPECT_EQ(std::memcmp(&s.items[i], &items[i], sizeof(SfItem)), 0);
    }
}

TEST(StructuredFields, PoolsRefuseWhatDoesNotFit) {
    std::vector<SfItem> mem(3);
    SfValueStore store;
    store.items = {mem.data(), 3, 0};
    SfItem two[2] = {};
    ASSERT_TRUE(store.AppendItems(two).has_value());
    auto r = store.AppendItems(two);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::ArenaFull);
    EXPECT_EQ(store.items.used, 2u);
    EXPECT_TRUE(store.Items({2, 1}).empty()) << "a view past the used count is empty";
    EXPECT_EQ(store.Items({0, 2}).size(), 2u);

    // A parse that runs out of room fails with ArenaFull and leaves nothing.
    OwnedStore small(4);
    small.store.bytes.capacity = 3;
    auto p = ParseSfList("ab, cd", small.store);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), Error::ArenaFull);
    EXPECT_EQ(small.store.bytes.used, 0u);
    EXPECT_EQ(small.store.items.used, 0u);

    // Rollback takes the smaller count, so a cleared store stays cleared.
    OwnedStore c;
    ASSERT_TRUE(ParseSfList("a, b", c.store).has_value());
    const SfMark m = c.store.Mark();
    c.store.Clear();
    c.store.Rollback(m);
    EXPECT_EQ(c.store.items.used, 0u);
}

TEST(StructuredFields, SerialiserRules) {
    OwnedStore s;
    auto text = [&](std::string_view t) { return *s.store.AppendBytes({(const uint8_t*)t.data(), t.size()}); };
    auto one = [&](SfBareItem b) {
        OwnedWriter w(64);
        w.writer.used = 3;
        SfItem item{b, {}};
        Core::Status st = SerializeSfItem(item, s.store, w.writer);
        if (!st) {
            EXPECT_EQ(w.writer.used, 3u);
            return "!" + std::string(Core::ErrorName(st.code));
        }
        return w.Text().substr(3);
    };
    EXPECT_EQ(one({SfKind::Decimal, 0, 0, {}}), "0.0");
    EXPECT_EQ(one({SfKind::Decimal, 0, 1050, {}}), "1.05");
    EXPECT_EQ(one({SfKind::Decimal, 0, 1000, {}}), "1.0");
    EXPECT_EQ(one({SfKind::Decimal, 0, -1500, {}}), "-1.5");
    EXPECT_EQ(one({SfKind::Decimal, 0, 999999999999999, {}}), "999999999999.999");
    EXPECT_EQ(one({SfKind::Decimal, 0, 1000000000000000, {}}), "!DecimalOutOfRange");
    EXPECT_EQ(one({SfKind::Integer, 0, -999999999999999, {}}), "-999999999999999");
    EXPECT_EQ(one({SfKind::Integer, 0, 1000000000000000, {}}), "!IntegerOutOfRange");
    EXPECT_EQ(one({SfKind::Integer, 0, INT64_MIN, {}}), "!IntegerOutOfRange");
    EXPECT_EQ(one({SfKind::Date, 0, 1000000000000000, {}}), "!IntegerOutOfRange");
    EXPECT_EQ(one({SfKind::Token, 0, 0, text("1abc")}), "!InvalidToken");
    EXPECT_EQ(one({SfKind::Token, 0, 0, {}}), "!InvalidToken");
    EXPECT_EQ(one({SfKind::Token, 0, 0, text("a b")}), "!InvalidToken");
    EXPECT_EQ(one({SfKind::String, 0, 0, text("a\"b\\")}), "\"a\\\"b\\\\\"");
    EXPECT_EQ(one({SfKind::String, 0, 0, text("a\tb")}), "!InvalidString");
    EXPECT_EQ(one({SfKind::DisplayString, 0, 0, text("100% \"x\"\x7f\xc3\xa9")}), "%\"100%25 %22x%22%7f%c3%a9\"");
    EXPECT_EQ(one({SfKind::DisplayString, 0, 0, text("\xc3")}), "!InvalidDisplayString");
    EXPECT_EQ(one({SfKind::ByteSequence, 0, 0, text("abc")}), ":YWJj:");
    EXPECT_EQ(one({SfKind::Boolean, 0, 0, {}}), "?0");
    EXPECT_EQ(one({SfKind(8), 0, 0, {}}), "!InvalidStructure");
    EXPECT_EQ(one({SfKind::String, 0, 0, {9000, 1}}), "!IndexOutOfTable");
    EXPECT_EQ(one({SfKind::String, 0, 0, text(std::string(70, 'x'))}), "!BufferTooSmall");

    // Keys and repeated keys are checked when writing.
    SfParam params[2] = {{text("k"), {SfKind::Integer, 0, 1, {}}}, {text("k"), {SfKind::Integer, 0, 2, {}}}};
    const SfRef pr = *s.store.AppendParams(params);
    OwnedWriter w;
    EXPECT_EQ(SerializeSfItem({{SfKind::Integer, 0, 1, {}}, pr}, s.store, w.writer),
              Core::Status::Fail(Error::InvalidStructure));
    EXPECT_EQ(w.writer.used, 0u);
    SfParam badKey[1] = {{text("K"), {SfKind::Boolean, 1, 0, {}}}};
    EXPECT_EQ(SerializeSfItem({{SfKind::Integer, 0, 1, {}}, *s.store.AppendParams(badKey)}, s.store, w.writer),
              Core::Status::Fail(Error::InvalidKey));
    SfMemberValue members[1] = {{7, 0}};
    EXPECT_EQ(SerializeSfList(*s.store.AppendListMembers(members), s.store, w.writer),
              Core::Status::Fail(Error::InvalidStructure));
    EXPECT_EQ(SerializeSfList({0, 500000}, s.store, w.writer), Core::Status::Fail(Error::IndexOutOfTable));
}

namespace {

// Random canonical text of structured values.
struct Generator {
    std::mt19937_64 rng;
    int Pick(int n) { return int(rng() % uint64_t(n)); }
    std::string Key() {
        std::string k(1, "abcxyz*"[Pick(7)]);
        for (int i = Pick(4); i > 0; --i) k += "az09_-.*"[Pick(8)];
        return k;
    }
    std::string Bare() {
        switch (Pick(8)) {
            case 0: return std::to_string(int64_t(rng() % 2000000000000000ull) - 999999999999999);
            case 1: {
                const int64_t w = int64_t(rng() % 1000000000000ull);
                std::string f = std::to_string(rng() % 1000);
                while (f.size() < 3) f = "0" + f;
                while (f.size() > 1 && f.back() == '0') f.pop_back();
                return (Pick(2) ? "-" : "") + std::to_string(w) + "." + f;
            }
            case 2: {
                std::string s = "\"";
                for (int i = Pick(6); i > 0; --i) {
                    char c = char(0x20 + Pick(95));
                    if (c == '"' || c == '\\') s += '\\';
                    s += c;
                }
                return s + "\"";
            }
            case 3: return std::string(1, "aZ*"[Pick(3)]) + (Pick(2) ? "b:c/d!" : "");
            case 4: return Pick(2) ? ":YWJj:" : ":AAE=:";
            case 5: return Pick(2) ? "?0" : "?1";
            case 6: return "@" + std::to_string(int64_t(rng() % 4000000000ull) - 2000000000);
            default: return Pick(2) ? "%\"a%25%c3%a9\"" : "%\"plain\"";
        }
    }
    std::string Params() {
        std::string p;
        std::vector<std::string> used;
        for (int i = Pick(3); i > 0; --i) {
            std::string k = Key();
            bool dup = false;
            for (auto& u : used) dup |= u == k;
            if (dup) continue;
            used.push_back(k);
            const bool isTrue = Pick(3) == 0;
            p += ";" + k + (isTrue ? "" : "=" + Bare());
            if (!isTrue && p.size() >= 4 && p.substr(p.size() - 3) == "=?1") p.resize(p.size() - 3);
        }
        return p;
    }
    std::string Member() {
        if (Pick(4) == 0) {
            std::string s = "(";
            for (int i = Pick(3); i > 0; --i) s += (s.size() > 1 ? " " : "") + Bare() + Params();
            return s + ")" + Params();
        }
        return Bare() + Params();
    }
};

}  // namespace

TEST(StructuredFields, CanonicalTextSurvivesARoundTrip) {
    Generator g{std::mt19937_64(11)};
    for (int n = 0; n < 2000; ++n) {
        std::string list;
        for (int i = g.Pick(5); i > 0; --i) list += (list.empty() ? "" : ", ") + g.Member();
        EXPECT_EQ(RoundTrip(Type::List, list), list);
        std::string dict;
        std::vector<std::string> keys;
        for (int i = g.Pick(5); i > 0; --i) {
            std::string k = g.Key();
            bool dup = false;
            for (auto& u : keys) dup |= u == k;
            if (dup) continue;
            keys.push_back(k);
            std::string m = g.Member();
            std::string entry = k + "=" + m;
            if (m.rfind("?1", 0) == 0) entry = k + m.substr(2);
            dict += (dict.empty() ? "" : ", ") + entry;
        }
        EXPECT_EQ(RoundTrip(Type::Dict, dict), dict);
    }
}

namespace {

// Independent check: decode a code point, then refuse overlong forms, surrogates and
// values past U+10FFFF.
bool NaiveUtf8(const std::vector<uint8_t>& s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = s[i];
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        if (i + size_t(n) >= s.size() + (n == 0 ? 1 : 0) && n > 0 && i + size_t(n) > s.size() - 1) return false;
        for (int k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += size_t(n) + 1;
    }
    return true;
}

}  // namespace

TEST(StructuredFields, Utf8ValidationMatchesADecodingModel) {
    std::mt19937_64 rng(3);
    const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                                   0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x8F, 0x90, 0x9F, 0xA0};
    for (int n = 0; n < 200000; ++n) {
        std::vector<uint8_t> s(size_t(rng() % 6));
        for (auto& b : s) b = rng() % 3 == 0 ? uint8_t(rng()) : interesting[rng() % std::size(interesting)];
        ASSERT_EQ(IsValidUtf8(std::span<const uint8_t>(s)), NaiveUtf8(s)) << BytesHex(s);
    }
    EXPECT_TRUE(IsValidUtf8(std::string_view("")));
    EXPECT_FALSE(IsValidUtf8(std::string_view("\xed\xa0\x80")));  // U+D800
    EXPECT_FALSE(IsValidUtf8(std::string_view("\xf4\x90\x80\x80")));  // past U+10FFFF
    EXPECT_FALSE(IsValidUtf8(std::string_view("\xe0\x80\xaf")));  // overlong
}

TEST(StructuredFields, DecimalFromRatioRoundsHalfToEven) {
    auto model = [](int64_t num, uint64_t den) -> std::pair<bool, int64_t> {
        const unsigned __int128 mag = num < 0 ? (unsigned __int128)(-(__int128)num) : (unsigned __int128)num;
        if (mag / den >= 1000000000000ull) return {false, 0};
        const unsigned __int128 scaled = mag * 1000;
        unsigned __int128 q = scaled / den, r = scaled % den;
        if (2 * r > den || (2 * r == den && (q & 1))) ++q;
        if (q >= 1000000000000000ull) return {false, 0};
        return {true, num < 0 ? -int64_t(q) : int64_t(q)};
    };
    std::mt19937_64 rng(5);
    for (int n = 0; n < 100000; ++n) {
        int64_t num = int64_t(rng());
        uint64_t den = rng();
        switch (n % 4) {
            case 0: num %= 100000; den = den % 1000 + 1; break;
            case 1: den = den % 1000000 + 1; break;
            case 2: num = int64_t(rng() % 2000000000000000ull) - 1000000000000000; den = 1000; break;
            default: break;
        }
        auto r = DecimalFromRatio(num, den);
        auto m = model(num, den);
        ASSERT_EQ(r.has_value(), m.first) << num << "/" << den;
        if (m.first) {
            ASSERT_EQ(*r, m.second) << num << "/" << den;
        } else {
            ASSERT_EQ(r.error(), Error::DecimalOutOfRange);
        }
    }
    EXPECT_EQ(DecimalFromRatio(1, 0).error(), Error::InvalidDecimal);
    EXPECT_EQ(*DecimalFromRatio(1, 2000), 0);   // 0.5 thousandths rounds to even 0
    EXPECT_EQ(*DecimalFromRatio(3, 2000), 2);   // 1.5 rounds to 2
    EXPECT_EQ(*DecimalFromRatio(-15, 10), -1500);
    EXPECT_EQ(*DecimalFromRatio(INT64_MIN, UINT64_MAX), -500);
    EXPECT_EQ(DecimalFromRatio(999999999999999999, 1000000).error(), Error::DecimalOutOfRange);
}

TEST(StructuredFields, TokenCharacters) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        if (IsSfTokenChar(uint8_t(c)) && !isalnum(c)) all += char(c);
    EXPECT_EQ(all, "!#$%&'*+-./:^_`|~");
}
