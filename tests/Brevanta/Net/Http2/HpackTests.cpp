#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "HpackTestSupport.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http2/Hpack.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using TestSupport::FromHex;
using TestSupport::ListMemory;
using TestSupport::TableMemory;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The examples of RFC 7541 Appendix C: request blocks (C.3 plain, C.4 Huffman) with a
// 4096-byte table and response blocks (C.5 plain, C.6 Huffman) with a 256-byte table.
struct RfcStep {
    const char* plain;
    const char* huffman;
    Pairs fields;
    uint32_t tableSize;
    Pairs table;  // newest first
};

const std::string kDate1 = "Mon, 21 Oct 2013 20:13:21 GMT";
const std::string kDate2 = "Mon, 21 Oct 2013 20:13:22 GMT";
const std::string kLocation = "https://www.example.com";
const std::string kCookie = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";

std::vector<RfcStep> RequestSteps() {
    return {
        {"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", "8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff",
         {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}},
         57,
         {{":authority", "www.example.com"}}},
        {"8286 84be 5808 6e6f 2d63 6163 6865", "8286 84be 5886 a8eb 1064 9cbf",
         {{":method", "GET"},
          {":scheme", "http"},
          {":path", "/"},
          {":authority", "www.example.com"},
          {"cache-control", "no-cache"}},
         110,
         {{"cache-control", "no-cache"}, {":authority", "www.example.com"}}},
        {"8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 6c75 65",
         "8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf",
         {{":method", "GET"},
          {":scheme", "https"},
          {":path", "/index.html"},
          {":authority", "www.example.com"},
          {"custom-key", "custom-value"}},
         164,
         {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}}},
    };
}

std::vector<RfcStep> ResponseSteps() {
    return {
        {"4803 3330 3258 0770 7269 7661 7465 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 "
         "3120 474d 546e 1768 7474 7073 3a2f 2f77 7777 2e65 7861 6d70 6c65 2e63 6f6d",
         "4882 6402 5885 aec3 771a 4b61 96d0 7abe 9410 54d4 44a8 2005 9504 0b81 66e0 82a6 2d1b ff6e 919d 29ad "
         "1718 63c7 8f0b 97c8 e9ae 82ae 43d3",
         {{":status", "302"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}},
         222,
         {{"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}, {":status", "302"}}},
        {"4803 3330 37c1 c0bf", "4883 640e ffc1 c0bf",
         {{":status", "307"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}},
         222,
         {{":status", "307"}, {"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}}},
        {"88c1 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 3a32 3220 474d 54c0 5a04 677a 6970 "
         "7738 666f 6f3d 4153 444a 4b48 514b 425a 584f 5157 454f 5049 5541 5851 5745 4f49 553b 206d 6178 2d61 "
         "6765 3d33 3630 303b 2076 6572 7369 6f6e 3d31",
         "88c1 6196 d07a be94 1054 d444 a820 0595 040b 8166 e084 a62d 1bff c05a 839b d9ab 77ad 94e7 821d d7f2 "
         "e6c7 b335 dfdf cd5b 3960 d5af 2708 7f36 72c1 ab27 0fb5 291f 9587 3160 65c0 03ed 4ee5 b106 3d50 07",
         {{":status", "200"},
          {"cache-control", "private"},
          {"date", kDate2},
          {"location", kLocation},
          {"content-encoding", "gzip"},
          {"set-cookie", kCookie}},
         215,
         {{"set-cookie", kCookie}, {"content-encoding", "gzip"}, {"date", kDate2}}},
    };
}

Pairs TableOf(const HpackDynamicTable& t) {
    Pairs out;
    for (uint32_t k = 1; k <= t.count; ++k) {
        const HpackEntry& e = t.Entry(k);
        out.emplace_back(std::string(t.EntryName(e)), std::string(t.EntryValue(e)));
    }
    return out;
}

void RunRfcSequence(const std::vector<RfcStep>& steps, uint32_t tableSize, bool huffman) {
    TableMemory decMem(tableSize), encMem(tableSize);
    HpackDecoder dec;
    dec.Init(decMem.bytes, decMem.ring, tableSize);
    HpackEncoder enc;
    enc.Init(encMem.bytes, encMem.ring, tableSize);
    enc.SetHuffman(huffman);
    ListMemory list;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1) + (huffman ? " huffman" : " plain"));
        const RfcStep& step = steps[i];
        const auto wire = FromHex(huffman ? step.huffman : step.plain);
        auto r = dec.DecodeBlock(wire, list.list, 1 << 20);
        ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
        EXPECT_EQ(list.Pairs(), step.fields);
        EXPECT_EQ(dec.Table().size, step.tableSize);
        EXPECT_EQ(TableOf(dec.Table()), step.table);

        std::vector<EncoderField> fields;
        for (const auto& [n, v] : step.fields) fields.push_back({n, v, kEncodeIncremental});
        std::vector<uint8_t> out(4096);
        TextWriter w{out.data(), out.size(), 0};
        ASSERT_TRUE(enc.EncodeBlock(fields, w).IsOk());
        out.resize(w.used);
        EXPECT_EQ(out, wire);
        EXPECT_EQ(enc.Table().size, step.tableSize);
    }
}

TEST(HpackRfcExamples, RequestsWithAndWithoutHuffmanDecodeAndEncodeByteForByte) {
    RunRfcSequence(RequestSteps(), 4096, false);
    RunRfcSequence(RequestSteps(), 4096, true);
}

TEST(HpackRfcExamples, ResponsesWithEvictionDecodeAndEncodeByteForByte) {
    RunRfcSequence(ResponseSteps(), 256, false);
    RunRfcSequence(ResponseSteps(), 256, true);
}

// RFC 7541 C.1 and the limits of the 32-bit reader.
TEST(HpackIntegers, PrefixedIntegersReadAndWrite) {
    struct Case {
        const char* hex;
        unsigned prefix;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"0a", 5, true, 10},
        {"1f9a0a", 5, true, 1337},
        {"2a", 8, true, 42},
        {"7f00", 7, true, 127},           // redundant zero byte accepted
        {"7f80808000", 7, true, 127},     // several redundant bytes
        {"7f80ffffff0f", 7, true, 0xFFFFFFFFu},
        {"7f81ffffff0f", 7, false, 0},    // one above 32 bits
        {"7f80ffffff8f00", 7, false, 0},  // fifth continuation byte still continues
        {"7f8080", 7, false, 0},          // cut off
        {"", 7, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const auto bytes = FromHex(c.hex);
        ByteReader r{bytes.data(), bytes.size(), 0};
        auto v = ReadPrefixedInt(r, c.prefix);
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*v, c.value);
            EXPECT_EQ(r.position, bytes.size());
        } else {
            EXPECT_EQ(v.error(), Error::HpackInvalidInteger);
            EXPECT_EQ(r.position, 0u);
        }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t value = i < 1000 ? rng() % 300 : uint32_t(rng());
        const unsigned prefix = 1 + rng() % 8;
        uint8_t buf[8];
        TextWriter w{buf, sizeof buf, 0};
        ASSERT_TRUE(WritePrefixedInt(w, 0, prefix, value).IsOk());
        ByteReader r{buf, w.used, 0};
        auto back = ReadPrefixedInt(r, prefix);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, value);
    }
}

TEST(HpackHuffman, RoundTripsRandomTextAndMatchesLengths) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::string text(rng() % 64, '\0');
        const bool ascii = i % 2 == 0;
        for (char& c : text) c = char(ascii ? 32 + rng() % 95 : rng() % 256);
        std::vector<uint8_t> enc(text.size() * 4 + 8);
        TextWriter w{enc.data(), enc.size(), 0};
        ASSERT_TRUE(HuffmanEncode(text, w).IsOk());
        ASSERT_EQ(w.used, HuffmanLength(text));
        std::vector<uint8_t> dec(text.size() + 1);
        auto n = HuffmanDecode({enc.data(), size_t(w.used)}, dec);
        ASSERT_TRUE(n.has_value()) << i;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dec.data()), *n), text);
    }
}

TEST(HpackHuffman, PaddingAndEosRules) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        std::string text;
    };
    // 'a' is 00011 (5 bits): then three one-bits pad the byte.
    const Case cases[] = {
        {{0x1F}, true, "a"},                    // 00011 111
        {{0x1F, 0xFF}, false, ""},              // 11 more one-bits: padding longer than 7
        {{0x18}, false, ""},                    // 00011 000: padding not all ones
        {{0xFE}, false, ""},                    // 1111111 0 starts a 10-bit code: not padding
        {{0xFF}, false, ""},                    // eight one-bits
        {{0xFF, 0xFF, 0xFF, 0xFF}, false, ""},  // EOS (30 ones) decoded
        {{}, true, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        std::vector<uint8_t> out(16);
        auto n = HuffmanDecode(c.bytes, out);
        ASSERT_EQ(n.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), *n), c.text);
        } else {
            EXPECT_EQ(n.error(), Error::HpackInvalidHuffman);
        }
    }
    // Three '0' symbols (00000 each) are 15 bits and one padding bit: 00000000 00000001.
    // 'a' then seven one-bits: 00011 111 | 1111 -> 0x1F 0xF0 is not padding (zeros).
    std::vector<uint8_t> out(8);
    auto three = HuffmanDecode(std::vector<uint8_t>{0x00, 0x01}, out);
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), *three), "000");
    // Full output while symbols remain.
    std::vector<uint8_t> small(1);
    auto full = HuffmanDecode(std::vector<uint8_t>{0x00, 0x01}, small);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), Error::LengthOverBudget);
}

struct Decoded {
    HpackDecoder dec;
    TableMemory mem;
    ListMemory list;
    std::vector<uint8_t> block;  // plain literals point into it
    explicit Decoded(uint32_t max = 4096) : mem(max) { dec.Init(mem.bytes, mem.ring, max); }
    Core::Result<HpackBlockResult> Run(const char* hex, uint64_t maxList = 1 << 20) {
        block = FromHex(hex);
        return dec.DecodeBlock(block, list.list, maxList);
    }
};

TEST(HpackDecoder, TableSizeUpdateRules) {
    struct Case {
        const char* name;
        const char* hex;
        bool require;
        Error error;  // NoError: success
    };
    const Case cases[] = {
        {"two updates, smaller then larger", "203f e11f 82", false, Error::NoError},
        {"update after a field", "82 20", false, Error::HpackInvalidTableSize},
        {"update above the maximum", "3fe21f", false, Error::HpackInvalidTableSize},  // 4097
        {"required update missing", "82", true, Error::HpackInvalidTableSize},
        {"required update, empty block", "", true, Error::HpackInvalidTableSize},
        {"required update given", "3fe11f 82", true, Error::NoError},  // 4096
        {"index 0", "80", false, Error::HpackInvalidIndex},
        {"index 62 with an empty table", "be", false, Error::HpackInvalidIndex},
        {"name without a value", "41", false, Error::Truncated},
        {"string longer than the block", "4003 6162", false, Error::Truncated},
        {"bad Huffman in a value", "4188 ffff ffff ffff ffff", false, Error::HpackInvalidHuffman},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        if (c.require) d.dec.RequireSizeUpdate();
        auto r = d.Run(c.hex);
        if (c.error == Error::NoError) {
            ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // After a required update arrived, later blocks need none.
    Decoded d;
    d.dec.RequireSizeUpdate();
    ASSERT_TRUE(d.Run("20 82").has_value());
    EXPECT_EQ(d.dec.Table().limit, 0u);
    EXPECT_TRUE(d.Run("82").has_value());
}

TEST(HpackDecoder, OversizeEntryEmptiesTheTableAndTheBlockSucceeds) {
    Decoded d(64);
    ASSERT_TRUE(d.Run("4003 6b65 7903 7661 6c").has_value());  // key: val, 38 bytes
    EXPECT_EQ(d.dec.Table().count, 1u);
    // 40 + 32 > 64: evicts everything, inserts nothing.
    std::string hex = "4028";
    for (int i = 0; i < 40; ++i) hex += "61";
    hex += "00";
    auto r = d.Run(hex.c_str());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->count, 1u);
    EXPECT_EQ(d.dec.Table().count, 0u);
    EXPECT_EQ(d.dec.Table().size, 0u);
}

TEST(HpackDecoder, ListLimitsAndFacts) {
    Decoded d;
    // :method GET (value code 9), accept-encoding gzip,deflate (160), :status 404.
    auto r = d.Run("82 90 8d");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(d.list.list.kinds[0], kPseudoMethod);
    EXPECT_EQ(d.list.list.codes[0], 9);
    EXPECT_EQ(d.list.list.ids[1], kFieldAcceptEncoding);
    EXPECT_EQ(d.list.list.codes[1], 160);
    EXPECT_EQ(d.list.list.codes[2], 404);
    EXPECT_EQ(r->listSize, (7 + 3 + 32) + (15 + 13 + 32) + (7 + 3 + 32));
    // The same block against a limit one byte short.
    auto small = d.Run("82 90 8d", r->listSize - 1);
    ASSERT_FALSE(small.has_value());
    EXPECT_EQ(small.error(), Error::HpackHeaderListTooLarge);
    // Entry capacity reached.
    ListMemory two(2);
    TableMemory mem(4096);
    HpackDecoder dec;
    dec.Init(mem.bytes, mem.ring, 4096);
    const auto b = FromHex("82 82 82");
    auto cap = dec.DecodeBlock(b, two.list, 1 << 20);
    ASSERT_FALSE(cap.has_value());
    EXPECT_EQ(cap.error(), Error::HpackHeaderListTooLarge);
    // String store exhausted by Huffman output.
    ListMemory tiny(16, 4);
    const auto h = FromHex("4088 25a8 49e9 5ba9 7d7f 00");
    auto st = dec.DecodeBlock(h, tiny.list, 1 << 20);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), Error::HpackHeaderListTooLarge);
}

TEST(HpackDecoder, NeverIndexedAndWithoutIndexingAreNotInserted) {
    Decoded d;
    // never indexed cookie: 1f11 + value; without indexing custom name; then incremental.
    auto r = d.Run("1f11 0161 0003 6b65 7901 76 4003 6b65 7901 76");
    ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
    EXPECT_EQ(d.list.Pairs(), (Pairs{{"cookie", "a"}, {"key", "v"}, {"key", "v"}}));
    EXPECT_EQ(d.list.list.ids[0], kFieldCookie);
    EXPECT_EQ(d.dec.Table().count, 1u);
}

TEST(HpackEncoder, SpecificBytesAndNeverIndexedCookies) {
    TableMemory mem(4096);
    HpackEncoder enc;
    enc.Init(mem.bytes, mem.ring, 4096);
    uint8_t buf[256];
    struct Case {
        EncoderField field;
        std::vector<uint8_t> prefix;
    };
    const Case cases[] = {
        {{":method", "GET", kEncodeWithoutIndexing}, {0x82}},
        {{"accept-encoding", "gzip, deflate", kEncodeIncremental}, {0x90}},
        {{"cookie", "session=1", kEncodeNeverIndexed}, {0x1F, 0x11}},
        {{":path", "/x", kEncodeWithoutIndexing}, {0x04}},
        {{"user-agent", "b", kEncodeIncremental}, {0x7a}},  // 0x40 | 58
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field.name));
        TextWriter w{buf, sizeof buf, 0};
        ASSERT_TRUE(enc.EncodeField(c.field, w).IsOk());
        ASSERT_GE(w.used, c.prefix.size());
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.prefix.size()), c.prefix);
    }
    // Only the incremental user-agent entered the table; the cookie did not.
    EXPECT_EQ(enc.Table().count, 1u);
    // The same never-indexed cookie again is still a literal, never an index.
    TextWriter w{buf, sizeof buf, 0};
    ASSERT_TRUE(enc.EncodeField({"cookie", "session=1", kEncodeNeverIndexed}, w).IsOk());
    EXPECT_EQ(buf[0], 0x1F);
    // Output full leaves the writer unchanged.
    TextWriter small{buf, 3, 0};
    EXPECT_EQ(enc.EncodeField({"x-long", "abcdefghijkl", kEncodeIncremental}, small).Code(), Error::BufferTooSmall);
    EXPECT_EQ(small.used, 0u);
}

TEST(HpackEncoder, PeerTableSizeChangesAreAnnouncedSmallestFirst) {
    TableMemory mem(4096);
    HpackEncoder enc;
    enc.Init(mem.bytes, mem.ring, 4096);
    uint8_t buf[64];
    enc.SetPeerMaxSize(0);
    enc.SetPeerMaxSize(2048);
    TextWriter w{buf, sizeof buf, 0};
    ASSERT_TRUE(enc.EncodeBlock({}, w).IsOk());
    // 0, then 2048 (0x3f e1 0f).
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + w.used), (std::vector<uint8_t>{0x20, 0x3f, 0xe1, 0x0f}));
    EXPECT_EQ(enc.Table().limit, 2048u);
    // Unchanged size: nothing pending. A peer above the cap is held at the cap.
    enc.SetPeerMaxSize(2048);
    TextWriter w2{buf, sizeof buf, 0};
    ASSERT_TRUE(enc.EncodeBlock({}, w2).IsOk());
    EXPECT_EQ(w2.used, 0u);
    enc.SetPeerMaxSize(65536);
    TextWriter w3{buf, sizeof buf, 0};
    ASSERT_TRUE(enc.EncodeBlock({}, w3).IsOk());
    // The smallest size since the last block (2048) goes first, then the new one (4096).
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + w3.used),
              (std::vector<uint8_t>{0x3f, 0xe1, 0x0f, 0x3f, 0xe1, 0x1f}));
    EXPECT_EQ(enc.Table().limit, 4096u);
}

TEST(HpackEncoder, RandomFieldListsRoundTripThroughTheDecoder) {
    std::mt19937 rng(5);
    const char* names[] = {":authority", ":path", "accept", "cookie", "x-a", "x-b", "user-agent", "date", "etag"};
    for (uint32_t size : {0u, 256u, 4096u}) {
        TableMemory em(size), dm(size);
        HpackEncoder enc;
        enc.Init(em.bytes, em.ring, size);
        HpackDecoder dec;
        dec.Init(dm.bytes, dm.ring, size);
        ListMemory list;
        for (int block = 0; block < 300; ++block) {
            std::vector<std::string> storage;
            std::vector<EncoderField> fields;
            const int n = 1 + rng() % 12;
            storage.reserve(size_t(n));
            for (int i = 0; i < n; ++i) {
                std::string v(rng() % 40, 'x');
                for (char& c : v) c = char(33 + rng() % 90);
                storage.push_back(rng() % 3 == 0 ? std::string("v") : v);
                fields.push_back({names[rng() % std::size(names)], storage.back(), FieldEncodeMode(rng() % 3)});
            }
            std::vector<uint8_t> out(8192);
            TextWriter w{out.data(), out.size(), 0};
            ASSERT_TRUE(enc.EncodeBlock(fields, w).IsOk());
            auto r = dec.DecodeBlock({out.data(), size_t(w.used)}, list.list, 1 << 20);
            ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
            ASSERT_EQ(r->count, fields.size());
            for (size_t i = 0; i < fields.size(); ++i) {
                EXPECT_EQ(list.list.entries[i].Name(), fields[i].name);
                EXPECT_EQ(list.list.entries[i].Value(), fields[i].value);
            }
            EXPECT_EQ(TableOf(enc.Table()), TableOf(dec.Table()));
        }
    }
}

TEST(FieldPrimitives, LowercaseNameLookupAgreesWithTheRegistry) {
    for (unsigned id = kFirstFieldId; id <= kLastFieldId; ++id) {
        auto name = FieldRegistry::Name(FieldId(id));
        ASSERT_TRUE(name.has_value());
        std::string lower(*name);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(FieldIdByLowercaseName(lower), id) << lower;
        if (lower != std::string(*name)) {
            EXPECT_EQ(FieldIdByLowercaseName(*name), 0) << *name;
        }
    }
    EXPECT_EQ(FieldIdByLowercaseName("x-not-registered"), 0);
    EXPECT_EQ(FieldIdByLowercaseName(""), 0);
    EXPECT_EQ(FieldIdByLowercaseName("cookie"), kFieldCookie);
    EXPECT_EQ(FieldIdByLowercaseName("authorization"), kFieldAuthorization);
    EXPECT_EQ(FieldIdByLowercaseName("proxy-authorization"), kFieldProxyAuthorization);
    EXPECT_EQ(FieldIdByLowercaseName("content-length"), kFieldContentLength);
    EXPECT_EQ(FieldIdByLowercaseName("te"), kFieldTe);
    EXPECT_EQ(HpackStaticIndexOfField(kFieldCookie), 32u);
    EXPECT_EQ(HpackStatic(16).id, kFieldAcceptEncoding);
    EXPECT_EQ(HpackStatic(23).id, kFieldAuthorization);
    EXPECT_EQ(HpackStatic(15).id, 0);
}

TEST(FieldPrimitives, PseudoKindsAndChecks) {
    EXPECT_EQ(PseudoHeaderKind(":authority"), kPseudoAuthority);
    EXPECT_EQ(PseudoHeaderKind(":status"), kPseudoStatus);
    EXPECT_EQ(PseudoHeaderKind(":protocol"), kPseudoProtocol);
    EXPECT_EQ(PseudoHeaderKind(":foo"), kPseudoOther);
    EXPECT_EQ(PseudoHeaderKind("status"), kPseudoNone);
    EXPECT_EQ(PseudoHeaderKind(""), kPseudoNone);
    EXPECT_TRUE(IsLowercaseFieldName("x-custom_1"));
    EXPECT_FALSE(IsLowercaseFieldName("X-Custom"));
    EXPECT_FALSE(IsLowercaseFieldName(""));
    EXPECT_FALSE(IsLowercaseFieldName("a b"));
    EXPECT_TRUE(IsValidFieldValue(""));
    EXPECT_TRUE(IsValidFieldValue("a b"));
    EXPECT_FALSE(IsValidFieldValue(" a"));
    EXPECT_FALSE(IsValidFieldValue("a\t"));
    EXPECT_FALSE(IsValidFieldValue(std::string("a\0b", 3)));
    EXPECT_FALSE(IsValidFieldValue("a\nb"));
    EXPECT_FALSE(IsConnectionSpecificLine(kFieldTe, "te", "trailers"));
    EXPECT_TRUE(IsConnectionSpecificLine(kFieldTe, "te", "gzip"));
    EXPECT_TRUE(IsConnectionSpecificLine(kFieldConnection, "connection", "close"));
    EXPECT_TRUE(IsConnectionSpecificLine(0, "proxy-connection", "x"));
    EXPECT_FALSE(IsConnectionSpecificLine(0, "x-connection", "x"));
}

TEST(FieldPrimitives, ContentLengthAndStatusParsers) {
    struct Len {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const Len lens[] = {
        {"10", true, 10},       {"5, 5", true, 5},     {" 7 ,\t7 ", true, 7}, {"5, 6", false, 0},
        {"5,", false, 0},       {"", false, 0},        {"+5", false, 0},      {"1234567890123456789", true, 1234567890123456789ull},
        {"12345678901234567890", false, 0},            {"5;", false, 0},
    };
    for (const Len& l : lens) {
        auto r = ParseContentLength(l.text);
        EXPECT_EQ(r.has_value(), l.ok) << l.text;
        if (l.ok && r) {
            EXPECT_EQ(*r, l.value);
        }
    }
    EXPECT_FALSE(ParseStatusCode("099").has_value());
    EXPECT_EQ(ParseStatusCode("100").value(), 100);
    EXPECT_EQ(ParseStatusCode("999").value(), 999);
    EXPECT_FALSE(ParseStatusCode("20").has_value());
    EXPECT_FALSE(ParseStatusCode("2x0").has_value());
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
