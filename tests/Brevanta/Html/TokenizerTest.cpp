#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/mman.h>

#include "TestSupport.h"

namespace Oskeldar::Brevanta::Html {
namespace {

using namespace Testing;
using namespace std::string_literals;

struct Case {
    const char* name;
    std::string input;
    std::string tokens;  // joined
    std::string errors;
    bool cdata = false;
};

const Case kCases[] = {
    {"newlines", "a\rb\r\nc\r", "C\"a\nb\nc\n\"@0 EOF@7", ""},
    {"crlf only", "\r\n\r\n", "C\"\n\n\"@0 EOF@4", ""},
    {"invalid two-byte", "\xC3\x28", "C\"\xEF\xBF\xBD(\"@0 EOF@2", ""},
    {"overlong three", "\xE0\x80\x80", "C\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"@0 EOF@3", ""},
    {"above max", "\xF4\x90\x80\x80", "C\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"@0 EOF@4", ""},
    {"truncated four", "x\xF0\x9F\x98", "C\"x\xEF\xBF\xBD\"@0 EOF@4", ""},
    {"valid utf8", "\xC3\xA9\xF0\x9F\x98\x80", "C\"\xC3\xA9\xF0\x9F\x98\x80\"@0 EOF@6", ""},
    {"bom is text", "\xEF\xBB\xBFx", "C\"\xEF\xBB\xBFx\"@0 EOF@4", ""},
    {"duplicate attribute", "<a href=1 HREF=2>", "S<a href=\"1\"@3>@0 EOF@17", "8@10"},
    {"many duplicates", "<a x=1 y=2 x=3 z=4 y=5>", "S<a x=\"1\"@3 y=\"2\"@7 z=\"4\"@15>@0 EOF@23", "8@11 8@19"},
    {"end tag attributes", "</p class=x>", "E</p>@0 EOF@12", "9@0"},
    {"end tag solidus", "</br/>", "E</br>@0 EOF@6", "10@0"},
    {"amp without semicolon", "&amp", "C\"&\"@0 EOF@4", "28@0"},
    {"amp in attribute before equals", "<a b=\"&amp=2\">", "S<a b=\"&amp=2\"@3>@0 EOF@14", ""},
    {"amp in attribute before letter", "<a b=&ampx>", "S<a b=\"&ampx\"@3>@0 EOF@11", ""},
    {"amp in attribute at end", "<a b=\"&amp\">", "S<a b=\"&\"@3>@0 EOF@12", "28@6"},
    {"notit", "&notit;", "C\"\xC2\xACit;\"@0 EOF@7", "28@0"},
    {"notin", "&notin;", "C\"\xE2\x88\x89\"@0 EOF@7", ""},
    {"two code points", "&NotEqualTilde;", "C\"\xE2\x89\x82\xCC\xB8\"@0 EOF@15", ""},
    {"hex A", "&#x41;", "C\"A\"@0 EOF@6", ""},
    {"decimal without semicolon", "&#65x", "C\"Ax\"@0 EOF@5", "28@0"},
    {"zero", "&#0;", "C\"\xEF\xBF\xBD\"@0 EOF@4", "38@0"},
    {"c1 remap", "&#x80;", "C\"\xE2\x82\xAC\"@0 EOF@6", "7@0"},
    {"surrogate", "&#xD800;", "C\"\xEF\xBF\xBD\"@0 EOF@8", "39@0"},
    {"too large", "&#99999999999;", "C\"\xEF\xBF\xBD\"@0 EOF@14", "5@0"},
    {"noncharacter reference", "&#xFFFE;", "C\"\xEF\xBF\xBE\"@0 EOF@8", "35@0"},
    {"no digits", "&#;", "C\"&#;\"@0 EOF@3", "3@0"},
    {"no hex digits", "&#X;", "C\"&#X;\"@0 EOF@4", "3@0"},
    {"ambiguous ampersand", "&zzz;", "C\"&zzz;\"@0 EOF@5", "47@0"},
    {"lone ampersand", "a & b", "C\"a & b\"@0 EOF@5", ""},
    {"reference in rcdata", "<title>&lt;b&gt;</title>", "S<title>@0 C\"<b>\"@7 E</title>@16 EOF@24", ""},
    {"cdata in html", "<![CDATA[x]]>", "#\"[CDATA[x]]\"@0 EOF@13", "4@2"},
    {"cdata in foreign", "<![CDATA[x<y]]]>", "C\"x<y]\"@9 EOF@16", "", true},
    {"cdata cut off", "<![CDATA[ab", "C\"ab\"@9 EOF@11", "12@11", true},
    {"doctype public without id", "<!DOCTYPE html PUBLIC>", "!html - - quirks@0 EOF@22", "23@21"},
    {"doctype cut off", "<!DOCTYPE html", "!html - - quirks@0 EOF@14", "14@14"},
    {"doctype ids", "<!doctype HTML public \"-//W3C\" 'x.dtd'>", "!html p\"-//W3C\" s\"x.dtd\"@0 EOF@39", ""},
    {"doctype bogus keyword", "<!DOCTYPE html FOO>", "!html - - quirks@0 EOF@19", "19@15"},
    {"title end in capitals", "<title>a</TITLE>b", "S<title>@0 C\"a\"@7 E</title>@8 C\"b\"@16 EOF@17", ""},
    {"title end rejected", "<title>a</titlex>b", "S<title>@0 C\"a</titlex>b\"@7 EOF@18", ""},
    {"title end case kept in replay", "<title>a</TiTlEx>", "S<title>@0 C\"a</TiTlEx>\"@7 EOF@17", ""},
    {"rawtext end with attributes", "<style>x</style a=b>", "S<style>@0 C\"x\"@7 E</style>@8 EOF@20", "9@8"},
    {"script escapes",
     "<script><!--<script>x</script>y--></script>z",
     "S<script>@0 C\"<!--<script>x</script>y-->\"@8 E</script>@34 C\"z\"@43 EOF@44", ""},
    {"script escaped end", "<script><!--x</script>y", "S<script>@0 C\"<!--x\"@8 E</script>@13 C\"y\"@22 EOF@23", ""},
    {"script eof in escape", "<script><!--x", "S<script>@0 C\"<!--x\"@8 EOF@13", "15@13"},
    {"nul in data", "a\0b"s, "C\"a\0b\"@0 EOF@3"s, "44@1"},
    {"nul in textarea", "<textarea>\0</textarea>"s, "S<textarea>@0 C\"\xEF\xBF\xBD\"@10 E</textarea>@11 EOF@22", "44@10"},
    {"nul in tag name", "<a\0b>"s, "S<a\xEF\xBF\xBD" "b>@0 EOF@5", "44@2"},
    {"plaintext", "<plaintext></plaintext>&amp;", "S<plaintext>@0 C\"</plaintext>&amp;\"@11 EOF@28", ""},
    {"control character", "a\x01" "b\x7F", "C\"a\x01" "b\x7F\"@0 EOF@4", "6@1 6@3"},
    {"c1 control", "\xC2\x85", "C\"\xC2\x85\"@0 EOF@2", "6@0"},
    {"noncharacter", "\xEF\xB7\x90" "x\xEF\xBF\xBF", "C\"\xEF\xB7\x90x\xEF\xBF\xBF\"@0 EOF@7", "36@0 36@4"},
    {"comment", "<!-- a -->", "#\" a \"@0 EOF@10", ""},
    {"abrupt comment", "<!-->", "#\"\"@0 EOF@5", "0@4"},
    {"comment end bang", "<!-- a --!>", "#\" a \"@0 EOF@11", "17@10"},
    {"nested comment", "<!--<!-- -->", "#\"<!-- \"@0 EOF@12", "34@8"},
    {"comment eof", "<!-- a", "#\" a\"@0 EOF@6", "13@6"},
    {"question mark", "<?php ?>", "#\"?php ?\"@0 EOF@8", "45@1"},
    {"incorrectly opened", "<!x>", "#\"x\"@0 EOF@4", "18@2"},
    {"bogus end tag", "</ x>", "#\" x\"@0 EOF@5", "20@2"},
    {"eof in tag", "<div class=", "EOF@11", "16@11"},
    {"eof after lt", "a<", "C\"a<\"@0 EOF@2", "11@2"},
    {"eof after lt slash", "</", "C\"</\"@0 EOF@2", "11@2"},
    {"invalid tag start", "<3", "C\"<3\"@0 EOF@2", "20@1"},
    {"missing end tag name", "</>x", "C\"x\"@3 EOF@4", "25@2"},
    {"case folding", "<DiV CLaSS=\"A\">", "S<div class=\"A\"@5>@0 EOF@15", ""},
    {"self closing", "<br/><img src=x />", "S<br/>@0 S<img src=\"x\"@10/>@5 EOF@18", ""},
    {"solidus in tag", "<a / b>", "S<a b=\"\"@5>@0 EOF@7", "46@3"},
    {"equals before name", "<a =b>", "S<a =b=\"\"@3>@0 EOF@6", "43@3"},
    {"bad unquoted", "<a b=c\"d>", "S<a b=\"c\"d\"@3>@0 EOF@9", "42@6"},
    {"missing whitespace", "<a b='c'd>", "S<a b=\"c\"@3 d=\"\"@8>@0 EOF@10", "32@8"},
    {"quote in name", "<a b\"c=1>", "S<a b\"c=\"1\"@3>@0 EOF@9", "41@4"},
    {"missing value", "<a b=>", "S<a b=\"\"@3>@0 EOF@6", "21@5"},
};

class TokenizerCases : public ::testing::TestWithParam<bool> {};

TEST_P(TokenizerCases, TokensAndErrors) {
    const bool fast = GetParam();
    for (const Case& c : kCases) {
        TokenRun r = Tokenize(c.input, fast, c.cdata);
        ASSERT_FALSE(r.failed) << c.name;
        EXPECT_EQ(Joined(r), c.tokens) << c.name;
        EXPECT_EQ(Errors(r), c.errors) << c.name;
    }
}

TEST_P(TokenizerCases, LongTextIsCutIntoRuns) {
    std::string text(10000, 'a');
    TokenRun r = Tokenize(text, GetParam());
    ASSERT_EQ(r.tokens.size(), 4u);
    EXPECT_EQ(r.tokens[0], "C\"" + std::string(4089, 'a') + "\"@0");
    EXPECT_EQ(r.tokens[1], "C\"" + std::string(4089, 'a') + "\"@4089");
    EXPECT_EQ(r.tokens[2], "C\"" + std::string(10000 - 2 * 4089, 'a') + "\"@8178");
    EXPECT_EQ(r.tokens[3], "EOF@10000");
    // Multi-byte text is never cut inside a code point.
    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += "\xE2\x82\xAC";
    TokenRun w = Tokenize(wide, GetParam());
    std::string joined;
    for (const std::string& t : w.tokens) {
        if (t[0] != 'C') continue;
        std::string body = t.substr(2, t.rfind("\"@") - 2);
        EXPECT_EQ(body.size() % 3, 0u);
        joined += body;
    }
    EXPECT_EQ(joined, wide);
}

TEST_P(TokenizerCases, LongNamesAndValues) {
    std::string name(5000, 'N'), value(9000, 'v');
    std::string in = "<" + name + " " + name + "=\"" + value + "\">";
    TokenRun r = Tokenize(in, GetParam());
    ASSERT_FALSE(r.failed);
    std::string lower(5000, 'n');
    EXPECT_EQ(Joined(r), "S<" + lower + " " + lower + "=\"" + value + "\"@5002>@0 EOF@" + std::to_string(in.size()));
}

TEST_P(TokenizerCases, DuplicateTestSurvivesTableGrowth) {
    // More attributes than the first 64 slots of the duplicate hash hold at half load.
    std::string in = "<x";
    std::string expect = "S<x";
    for (int i = 0; i < 200; ++i) {
        std::uint32_t at = static_cast<std::uint32_t>(in.size() + 1);
        in += " a" + std::to_string(i) + "=" + std::to_string(i);
        expect += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"@" + std::to_string(at);
    }
    std::uint32_t dup1 = static_cast<std::uint32_t>(in.size() + 1);
    in += " a5=x";
    std::uint32_t dup2 = static_cast<std::uint32_t>(in.size() + 1);
    in += " a199=y>";
    expect += ">@0 EOF@" + std::to_string(in.size());
    TokenRun r = Tokenize(in, GetParam());
    EXPECT_EQ(Joined(r), expect);
    EXPECT_EQ(Errors(r), "8@" + std::to_string(dup1) + " 8@" + std::to_string(dup2));
    // The next tag starts from a clean slate (stamps, not clearing).
    TokenRun two = Tokenize(in + "<y a5=1 a5=2>", GetParam());
    EXPECT_EQ(two.errors.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(FastRuns, TokenizerCases, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST(Tokenizer, HugeInputIsRefusedBeforeAnyByteIsRead) {
    // 4 GiB of address space that faults on any read.
    const std::uint64_t size = 0xFFFFFFFFull;
    void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    DocumentStorage storage = DocumentStorage::Create(PlanDocumentStorage(0), Quorvane::VirtualMemoryBackend());
    DomStorage dom;
    ASSERT_TRUE(dom.Reset(storage.Working()).IsOk());
    for (std::uint64_t len : {size, size - 1}) {
        Tokenizer tok;
        tok.Init(std::span<const unsigned char>(static_cast<const unsigned char*>(p), len), dom);
        if (len == size) {
            auto t = tok.NextToken();
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error(), Core::Error::LengthOverBudget);
            EXPECT_FALSE(tok.NextToken()) << "the failure sticks";
        } else {
            EXPECT_FALSE(tok.Failed()) << "one byte less is accepted (and not read by Init)";
        }
    }
    auto built = TreeBuilder::Build(std::span<const unsigned char>(static_cast<const unsigned char*>(p), size),
                                    storage.Working());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), Core::Error::LengthOverBudget);
    ::munmap(p, size);
}

TEST(Tokenizer, SmallTablesAreRefused) {
    DocumentStorage storage = DocumentStorage::Create(PlanDocumentStorage(0), Quorvane::VirtualMemoryBackend());
    DomStorage dom;
    ASSERT_TRUE(dom.Reset(storage.Working()).IsOk());
    dom.views.tokenizerScratch.capacity = 15;
    Tokenizer tok;
    tok.Init(Bytes("x"), dom);
    EXPECT_EQ(tok.NextToken().error(), Core::Error::BufferTooSmall);
    dom.views.tokenizerScratch.capacity = 4096;
    dom.views.tokenAttributeHash.capacity = 2;
    tok.Init(Bytes("x"), dom);
    EXPECT_EQ(tok.NextToken().error(), Core::Error::BufferTooSmall);
}

TEST(Tokenizer, TooManyAttributesForTheTableFail) {
    // Attribute rows are sized from the input; a storage planned for a shorter input is
    // too small for the tag's attributes.
    std::string in = "<a";
    for (int i = 0; i < 40; ++i) in += " a" + std::to_string(i);
    in += ">";
    DocumentStorage storage = DocumentStorage::Create(PlanDocumentStorage(20), Quorvane::VirtualMemoryBackend());
    auto dom = TreeBuilder::Build(Bytes(in), storage.Working());
    ASSERT_FALSE(dom);
    EXPECT_EQ(dom.error(), Core::Error::CountOverBudget);
}

// Random documents built from markup fragments: the fast runs must not change a single
// token, error or position.
std::string RandomDocument(std::mt19937& rng) {
    static const char* const pieces[] = {
        "<", ">", "/", "!", "-", "&", "#", ";", "amp", "notin", "lt", "x", "X", "41", "=", "\"", "'", " ", "\t",
        "\n", "\r", "\r\n", "\f", "\x01", "\x7F", "\xC3", "\xA9", "\xC2\x85", "\xEF\xBF\xBD", "\xEF\xB7\x90",
        "\xF0\x9F\x98\x80", "\xFF", "\xED\xA0\x80", "script", "title", "style", "plaintext", "textarea", "<!--",
        "-->", "</", "<![CDATA[", "]]>", "<!DOCTYPE", " PUBLIC", "div", "DIV", "a", "`", "?", "[", "]", "0",
        "<script>", "</script>", "<title>", "</title>", "<a href=", "<!-", "--!>", "&#x", "&#", "&am",
    };
    std::string s;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
        if (rng() % 10 == 0) {
            s.append(rng() % 70, static_cast<char>("aZ \n-"[rng() % 5]));
        } else if (rng() % 40 == 0) {
            s.push_back('\0');
        } else {
            s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
    }
    return s;
}

TEST(Tokenizer, FastRunsNeverChangeTheOutput) {
    std::mt19937 rng(20240617);
    for (int i = 0; i < 4000; ++i) {
        std::string doc = RandomDocument(rng);
        for (bool cdata : {false, true}) {
            TokenRun fast = Tokenize(doc, true, cdata);
            TokenRun slow = Tokenize(doc, false, cdata);
            ASSERT_EQ(fast.failed, slow.failed) << doc;
            ASSERT_EQ(fast.tokens, slow.tokens) << doc;
            ASSERT_EQ(fast.errors, slow.errors) << doc;
        }
    }
    // Fully random bytes, long enough to cross run boundaries.
    for (int i = 0; i < 300; ++i) {
        std::string doc(rng() % 9000, '\0');
        for (char& c : doc) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : "abc<>&=\" '/-!"[rng() % 13]);
        TokenRun fast = Tokenize(doc, true);
        TokenRun slow = Tokenize(doc, false);
        ASSERT_EQ(fast.tokens, slow.tokens);
        ASSERT_EQ(fast.errors, slow.errors);
    }
}

TEST(Tokenizer, MalformedInputNeverFails) {
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        std::string doc = RandomDocument(rng);
        Parsed p = Parse(doc);
        ASSERT_TRUE(p.dom) << doc << " " << Core::ErrorName(p.dom.error());
        EXPECT_EQ(p.dom->openCount > 0 || p.dom->nodeCount == 0, true);
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
