/*
 * Checks QPACK field sections against fixed bytes, fixed errors and random lists, without a
 * dynamic table. Valid sections here begin with 00 00 (required insert count 0, delta base 0) and
 * go on with static references and literals. Encode produces a section, while Cat and Literal
 * build the bytes it should equal. DecodeSection fills the list of a ListMemory, whose arrays
 * entries, ids, kinds and codes share one index per field line. Plain literals in that list point
 * into the section, so a test that reads them must keep the section alive in a named variable.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../Http2/HpackTestSupport.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http3/Qpack.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using TestSupport::FromHex;
using TestSupport::ListMemory;

// The buffer is cut down to w.used, so the result holds just the written bytes. A failing encode
// is recorded but does not stop the test.
std::vector<uint8_t> Encode(const std::vector<EncoderField>& fields) {
    std::vector<uint8_t> out(65536);
    TextWriter w{out.data(), out.size(), 0};
    Core::Status s = QpackEncoder::EncodeSection(fields, w);
    EXPECT_TRUE(s.IsOk()) << Core::ErrorName(s.code);
    out.resize(size_t(w.used));
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Uses the library's own string writer, so comparisons built on it pin the leading byte and the
// order of lines, not the string coding. The 16 spare bytes leave room for the length prefix.
std::vector<uint8_t> Literal(std::string_view text) {
    std::vector<uint8_t> out(text.size() + 16);
    TextWriter w{out.data(), out.size(), 0};
    EXPECT_TRUE(WriteStringLiteral(w, text).IsOk());
    out.resize(size_t(w.used));
    return out;
}

TEST(QpackStaticTable, HoldsTheRowsOfTheStandard) {
    unsigned withValue = 0;
    std::set<std::string> names;
    for (uint32_t i = 0; i < kQpackStaticCount; ++i) {
        const HpackStaticRow& row = QpackStatic(i);
        ASSERT_FALSE(row.name.empty()) << i;
        withValue += row.value.empty() ? 0 : 1;
        names.insert(std::string(row.name));
        // Several rows can share a name, as :status does at 25 and 63, and the name lookup must
        // return the lowest of them. The search ends at i at the latest.
        uint32_t lowest = 0;
        while (QpackStatic(lowest).name != row.name) ++lowest;
        EXPECT_EQ(QpackFindName(row.name), int(lowest)) << row.name;
        if (!row.value.empty()) {
            EXPECT_EQ(QpackFindFull(row.name, row.value), int(i));
        }
    }
    EXPECT_TRUE(QpackStatic(kQpackStaticCount).name.empty());
    // The checks above compare the table with its own lookups; these totals also catch a row that
    // was dropped, doubled or misnamed.
    EXPECT_EQ(withValue, 78u);
    EXPECT_EQ(names.size(), 52u);
    struct Row {
        uint32_t index;
        const char* name;
        const char* value;
    };
    for (const Row& r : {Row{0, ":authority", ""}, Row{1, ":path", "/"}, Row{5, "cookie", ""},
                         Row{17, ":method", "GET"}, Row{23, ":scheme", "https"}, Row{31, "accept-encoding",
                         "gzip, deflate, br"}, Row{63, ":status", "100"}, Row{98, "x-frame-options", "sameorigin"}}) {
        EXPECT_EQ(QpackStatic(r.index).name, r.name) << r.index;
        EXPECT_EQ(QpackStatic(r.index).value, r.value) << r.index;
    }
    EXPECT_EQ(QpackStatic(17).valueKind, 2);
    EXPECT_EQ(QpackStatic(17).valueCode, 9);
    EXPECT_EQ(QpackStatic(23).valueCode, 2);
    EXPECT_EQ(QpackStatic(24).valueCode, 103);
    EXPECT_EQ(QpackStatic(31).valueCode, 162);
    EXPECT_EQ(QpackStatic(5).id, kFieldCookie);
    EXPECT_EQ(QpackStatic(0).kind, kPseudoAuthority);
    EXPECT_EQ(QpackStatic(62).id, 0) << "x-xss-protection is not registered";
    EXPECT_EQ(QpackStatic(95).id, FieldIdByLowercaseName("user-agent"));
    EXPECT_EQ(QpackFindName("x-unknown"), -1);
    // The name cookie has a row, but a full match needs the value as well, so this is a miss and
    // not a fallback to the name.
    EXPECT_EQ(QpackFindFull("cookie", "a=b"), -1);
}

TEST(QpackEncoder, WritesStaticReferencesAndLiterals) {
    const std::string authority = "example.test:8443";
    // d1 is 11 010001, an indexed line for static row 17; d7 is row 23 and c1 row 1. The authority
    // has no row with its value, so 50, or 01 0 1 0000, refers to the name in row 0 and the value
    // follows as a literal.
    EXPECT_EQ(Encode({{":method", "GET"}, {":scheme", "https"}, {":authority", authority}, {":path", "/"}}),
              Cat({FromHex("0000d1d750"), Literal(authority), FromHex("c1")}));
    // Never indexed: the name reference carries the N bit, even for an exact match.
    EXPECT_EQ(Encode({{"cookie", "a=b", kEncodeNeverIndexed}}), Cat({FromHex("000075"), Literal("a=b")}));
    EXPECT_EQ(Encode({{":path", "/", kEncodeNeverIndexed}}), Cat({FromHex("000071"), Literal("/")}));
    // Clearing N turns 75 (01 1 1 0101) into 55 (01 0 1 0101); both still name static row 5.
    EXPECT_EQ(Encode({{"cookie", "a=b", kEncodeWithoutIndexing}}), Cat({FromHex("000055"), Literal("a=b")}));
    // A name whose Huffman form is exactly as long goes raw; the same text as a value
    // goes with Huffman.
    const std::string tie = "&*&*";
    // Both characters have 8-bit Huffman codes, so the text takes four bytes either way and the
    // tie rule decides.
    ASSERT_EQ(HuffmanLength(tie), tie.size());
    const auto tieSection = Encode({{tie, tie, kEncodeWithoutIndexing}});
    ASSERT_EQ(tieSection.size(), 2u + 1 + 4 + 1 + 4);
    // 0x24 is 001 0 0 100: a literal name with N and H clear and length 4. The value's 0x84
    // further down is the H bit plus length 4.
    EXPECT_EQ(tieSection[2], 0x24);
    EXPECT_EQ(std::string(tieSection.begin() + 3, tieSection.begin() + 7), tie);
    EXPECT_EQ(tieSection[7], 0x84);
    EXPECT_EQ(Encode({{tie, "v", kEncodeNeverIndexed}})[2], 0x34);
    // A shorter Huffman name sets H, and a long name continues its 3-bit prefix.
    const auto shortName = Encode({{"x-test", "v"}});
    // The OR works because the coded length stays below 7: x-test needs 33 bits, so 5 bytes, which
    // gives 0x2d. From 7 on, the prefix would be all ones and the length would continue in further
    // bytes.
    EXPECT_EQ(shortName[2], 0x28 | uint8_t(HuffmanLength("x-test")));
    const std::string longName(40, '&');
    const auto longSection = Encode({{longName, ""}});
    // 40 does not fit in three bits: 0x27 holds the prefix value 7, and 0x21 the rest, 40 - 7 =
    // 33.
    EXPECT_EQ(std::vector<uint8_t>(longSection.begin() + 2, longSection.begin() + 4), FromHex("2721"));

    uint8_t small[4];
    TextWriter w{small, sizeof small, 0};
    const EncoderField big[] = {{"x-test", "a long value that does not fit"}};
    Core::Status s = QpackEncoder::EncodeSection(big, w);
    EXPECT_FALSE(s.IsOk());
    EXPECT_EQ(s.code, Error::BufferTooSmall);
    // The four bytes could hold the section prefix, yet a failed call must leave used at 0, so
    // that no partial section counts as written.
    EXPECT_EQ(w.used, 0u);
}

TEST(QpackDecoder, DecodesStaticReferencesAndLiterals) {
    ListMemory mem;
    // The first example of the standard's appendix of samples.
    // Plain literals point into the section, so it outlives the list's use.
    const auto sample = FromHex("0000510b2f696e6465782e68746d6c");
    auto r = QpackDecoder::DecodeSection(sample, 0, mem.list, 1 << 16);
    ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
    EXPECT_EQ(mem.Pairs(), (std::vector<std::pair<std::string, std::string>>{{":path", "/index.html"}}));
    EXPECT_EQ(mem.list.kinds[0], kPseudoPath);
    // 5 for :path, 11 for /index.html and a fixed 32 per line make 48.
    EXPECT_EQ(r->listSize, 5u + 11 + 32);

    // ff fills the 6-bit index with 63 and 23 adds 35, which gives row 98; d9 is row 25.
    const auto indexed = FromHex("0000ff23d9");
    r = QpackDecoder::DecodeSection(indexed, 0, mem.list, 1 << 16);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(mem.Pairs(), (std::vector<std::pair<std::string, std::string>>{{"x-frame-options", "sameorigin"},
                                                                               {":status", "200"}}));
    EXPECT_EQ(mem.list.codes[1], 200);
    EXPECT_EQ(mem.list.kinds[1], kPseudoStatus);

    // A literal name with Huffman, looked up in the registry.
    const auto section = Encode({{"user-agent", "t"}, {"content-type", "text/x-made-up"}, {"x-made-up", "q"}});
    r = QpackDecoder::DecodeSection(section, 0, mem.list, 1 << 16);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->count, 3u);
    EXPECT_EQ(mem.list.ids[0], FieldIdByLowercaseName("user-agent"));
    EXPECT_EQ(mem.list.entries[1].Value(), "text/x-made-up");
    EXPECT_EQ(mem.list.entries[2].Name(), "x-made-up");
    // 0 stands for not registered in both arrays: x-made-up has no id, and content-type is known
    // but this value of it has no code.
    EXPECT_EQ(mem.list.ids[2], 0);
    EXPECT_EQ(mem.list.codes[1], 0);
}

TEST(QpackDecoder, RefusesBadSections) {
    struct Case {
        const char* hex;
        Error error;
        const char* why;
    };
    // Two rows need arithmetic: ff24 is 63 + 36 = 99, one past the last static row, and 5f54 is 15
    // + 84 = 99 through the 4-bit prefix of a name reference. 81ff announces one Huffman byte that
    // is all padding, while at most 7 padding bits are allowed.
    const Case cases[] = {
        {"", Error::QpackDecompressionFailed, "no prefix"},
        {"00", Error::QpackDecompressionFailed, "no delta base"},
        {"0100", Error::QpackDecompressionFailed, "required insert count 1"},
        {"0001", Error::QpackDecompressionFailed, "delta base without a table"},
        {"0080", Error::QpackDecompressionFailed, "sign bit without a table"},
        {"ff", Error::QpackDecompressionFailed, "cut prefix"},
        {"03811011", Error::QpackDecompressionFailed, "post-base references to inserted entries"},
        {"050080c181", Error::QpackDecompressionFailed, "dynamic references after insertions"},
        {"020080", Error::QpackDecompressionFailed, "a speculative insert referenced"},
        {"000081", Error::QpackInvalidIndex, "indexed line with T=0"},
        {"0000ff24", Error::QpackInvalidIndex, "static index 99"},
        {"0000ff", Error::QpackDecompressionFailed, "cut index"},
        {"0000410161", Error::QpackInvalidIndex, "dynamic name reference"},
        {"00005f5401", Error::QpackInvalidIndex, "static name index 99"},
        {"000010", Error::QpackInvalidIndex, "post-base indexed"},
        {"00000061", Error::QpackInvalidIndex, "post-base name reference"},
        {"000051", Error::Truncated, "no value"},
        {"0000510561", Error::Truncated, "value longer than the section"},
        {"0000517f", Error::HpackInvalidInteger, "value length cut"},
        {"000027", Error::HpackInvalidInteger, "name length cut"},
        {"0000226161", Error::Truncated, "literal name without a value"},
        {"00005181ff", Error::HpackInvalidHuffman, "padding of eight ones"},
    };
    for (const Case& c : cases) {
        ListMemory mem;
        // The section is a temporary that is gone after this statement, which works because
        // nothing reads the list afterwards.
        auto r = QpackDecoder::DecodeSection(FromHex(c.hex), 0, mem.list, 1 << 16);
        ASSERT_FALSE(r.has_value()) << c.why;
        EXPECT_EQ(r.error(), c.error) << c.why << ": " << Core::ErrorName(r.error());
    }
    ListMemory mem;
    // :method GET counts 7 + 3 + 32 = 42 and :scheme https 7 + 5 + 32 = 44. Together they make 86,
    // over the limit of 74.
    auto r = QpackDecoder::DecodeSection(FromHex("0000d1d7c1"), 0, mem.list, 2 * 32 + 10);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::HpackHeaderListTooLarge);
    ListMemory few(2);
    r = QpackDecoder::DecodeSection(FromHex("0000d1d7c1"), 0, few.list, 1 << 16);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::HpackHeaderListTooLarge);
    ListMemory tinyStore(16, 4);
    // Huffman strings have to be decoded into the store, and neither the name nor the value fits
    // in 4 bytes. The error equals that of the other two limits, so the code alone does not tell
    // them apart.
    r = QpackDecoder::DecodeSection(Encode({{"x-made-up", "a value longer than four"}}), 0, tinyStore.list, 1 << 16);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::HpackHeaderListTooLarge);
}

TEST(QpackPeerStreams, AcceptOnlyWhatATablelessSideCanReceive) {
    // 20 is 001 00000, a table capacity of 0, which may repeat. The refused inputs set a capacity
    // of 1 or 31 + 1 = 32, insert an entry or duplicate one; 2000 shows that a legal first
    // instruction does not excuse the next.
    EXPECT_TRUE(CheckQpackEncoderStream(FromHex("2020")).IsOk());
    EXPECT_TRUE(CheckQpackEncoderStream({}).IsOk());
    for (const char* hex : {"21", "3f01", "c0", "4000", "00", "2000"}) {
        Core::Status s = CheckQpackEncoderStream(FromHex(hex));
        EXPECT_FALSE(s.IsOk()) << hex;
        EXPECT_EQ(s.code, Error::QpackEncoderStreamError) << hex;
    }

    // Stream Cancellations, one whole and one whose id continues into the next delivery.
    QpackDecoderStreamReader reader;
    // 44 cancels stream 4 in one byte. 7f fills the 6-bit prefix, so the reader stays inside the
    // integer until 81 01 adds 1 + 128, making the id 63 + 129 = 192.
    EXPECT_TRUE(reader.Feed(FromHex("44" "7f")).IsOk());
    EXPECT_TRUE(reader.inInteger);
    EXPECT_TRUE(reader.Feed(FromHex("8101")).IsOk());
    EXPECT_FALSE(reader.inInteger);
    EXPECT_TRUE(reader.Feed(FromHex("48")).IsOk());
    struct Case {
        const char* hex;
        const char* why;
    };
    // Acknowledgments and increments answer use of a dynamic table, which static references and
    // literals do not cause. The last input adds nine groups of seven ones, 2^63 - 1, to 63 and so
    // leaves the 62-bit range.
    for (const Case& c : {Case{"80", "section acknowledgment"}, Case{"ff00", "section acknowledgment, long"},
                          Case{"01", "insert count increment"}, Case{"4400", "increment after a cancellation"},
                          Case{"7fffffffffffffffffff01", "stream id beyond 62 bits"}}) {
        QpackDecoderStreamReader r;
        Core::Status s = r.Feed(FromHex(c.hex));
        EXPECT_FALSE(s.IsOk()) << c.why;
        EXPECT_EQ(s.code, Error::QpackDecoderStreamError) << c.why;
    }
}

TEST(QpackRoundTrip, RandomFieldListsDecodeToWhatWasEncoded) {
    std::mt19937 rng(9);
    std::vector<std::string> names = {":authority", ":path", ":method", ":scheme"};
    for (unsigned id = kFirstFieldId; id <= kLastFieldId; ++id) {
        std::string lower(*FieldRegistry::Name(FieldId(id)));
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(lower);
    }
    const std::string token = "abcdefghijklmnopqrstuvwxyz0123456789!#$%&'*+-.^_`|~";
    // One list serves all rounds, so each decode must begin again at entry 0 instead of appending.
    ListMemory mem(64, 1 << 16);
    for (int round = 0; round < 10000; ++round) {
        std::vector<std::string> storage;
        // At most 10 fields store two strings each, so 64 slots rule out reallocation. Without
        // that, the second push_back below could leave nameRef dangling.
        storage.reserve(64);
        std::vector<EncoderField> fields;
        const int n = 1 + int(rng() % 10);
        for (int i = 0; i < n; ++i) {
            std::string name;
            if (rng() % 3 == 0) {
                name.resize(1 + rng() % 20);
                for (char& c : name) c = token[rng() % token.size()];
            } else {
                name = names[rng() % names.size()];
            }
            std::string value;
            const unsigned pick = rng() % 4;
            // About one field in four takes a whole static row, replacing the name drawn above, so
            // that exact matches occur among the random lines.
            if (pick == 0) {
                const HpackStaticRow& row = QpackStatic(rng() % kQpackStaticCount);
                name = std::string(row.name);
                value = std::string(row.value);
            } else {
                value.resize(rng() % 60);
                for (char& c : value) c = char(0x21 + rng() % 94);
                // The index runs from 1 to size - 2, so the space is neither first nor last in the
                // value.
                if (value.size() > 2) value[1 + rng() % (value.size() - 2)] = ' ';
            }
            storage.push_back(name);
            const std::string& nameRef = storage.back();
            storage.push_back(value);
            // The mode may change the encoded bytes but not the decoded name and value, so it is
            // not compared below.
            fields.push_back({nameRef, storage.back(), FieldEncodeMode(rng() % 3)});
        }
        const auto section = Encode(fields);
        auto r = QpackDecoder::DecodeSection(section, 0, mem.list, 1 << 20);
        ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
        ASSERT_EQ(r->count, fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            ASSERT_EQ(mem.list.entries[i].Name(), fields[i].name);
            ASSERT_EQ(mem.list.entries[i].Value(), fields[i].value);
            ASSERT_EQ(mem.list.kinds[i], PseudoHeaderKind(fields[i].name));
        }
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
