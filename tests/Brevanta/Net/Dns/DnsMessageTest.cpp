// DNS wire form: names, queries with EDNS and padding, and replies checked record by
// record, from hand-made byte strings.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "DnsWire.h"
#include "Net/Dns/DnsMessage.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Dns;
using Core::Error;
using DnsWire::Bytes;
using DnsWire::Writer;

namespace {

// Copies exactly `length` bytes, so the zero byte that ends a wire name is part of what gets
// compared. Reading the bytes as a C string would stop at that zero and hide a missing terminator.
std::string Dump(const DnsName& n) { return std::string(reinterpret_cast<const char*>(n.bytes), n.length); }

// Folds success into Error::NoError so a table needs just one Error column for both outcomes. The
// parse result itself is dropped; tests that look at fields call ParseResponse directly.
Error ParseError(const Bytes& m) {
    DnsParse p;
    Core::Status s = DnsMessage::ParseResponse(m, p);
    return s ? Error::NoError : s.code;
}

}  // namespace

// The wire strings are built with an explicit length because a plain literal would be cut at the
// root's zero byte. "example.com" takes 1 + 7 + 1 + 3 + 1 = 13 bytes, with or without the trailing
// dot. The `error` field of an accepted row and the `wire` field of a refused one are not
// compared.
TEST(DnsName, FromTextTable) {
    struct Case {
        std::string text;
        bool ok;
        Error error;
        std::string wire;
    } cases[] = {
        {"example.com", true, {}, std::string("\7example\3com\0", 13)},
        {"example.com.", true, {}, std::string("\7example\3com\0", 13)},
        {".", true, {}, std::string("\0", 1)},
        {"", false, Error::DnsBadLabel, ""},
        {"a..b", false, Error::DnsBadLabel, ""},
        {".a", false, Error::DnsBadLabel, ""},
        {"a.b..", false, Error::DnsBadLabel, ""},
        {std::string(64, 'x') + ".com", false, Error::LengthOverBudget, ""},
        {std::string(63, 'x') + ".com", true, {}, std::string(1, char(63)) + std::string(63, 'x') + std::string("\3com\0", 5)},
        {"a b.com", false, Error::DnsBadLabel, ""},
        {"a\x7f.com", false, Error::DnsBadLabel, ""},
        {"caf\xc3\xa9.com", false, Error::DnsBadLabel, ""},
        {std::string(255, 'a'), false, Error::LengthOverBudget, ""},
    };
    for (const Case& c : cases) {
        auto r = DnsName::FromText(c.text);
        // This has to be an ASSERT: the lines below dereference `r` or ask for its error depending
        // on `c.ok`, which is valid only once the outcome is known to match.
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(Dump(*r), c.wire) << c.text;
        else
            EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(DnsName, LengthLimitsAtTheEdge) {
    // 253 text bytes make a 255-byte wire name; one more is refused, with or without a
    // trailing dot.
    std::string label63(63, 'a');
    // Three labels of 63, three dots and a label of 61 make 189 + 3 + 61 = 253 characters. On the
    // wire each label gains a length byte and the root adds one more: 3 * 64 + 62 + 1 = 255.
    std::string t253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(t253.size(), 253u);
    auto ok = DnsName::FromText(t253);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->length, 255);
    // The trailing dot makes the text 254 characters but adds nothing to the wire form, so the
    // limit has to be applied to the wire length and not to the text size.
    EXPECT_TRUE(DnsName::FromText(t253 + "."));
    // The last label grows to 62 characters, still within the 63 a label may have, so it is the
    // total length of 256 that causes the refusal.
    EXPECT_EQ(DnsName::FromText(t253 + "b").error(), Error::LengthOverBudget);
    EXPECT_EQ(DnsName::FromText(t253 + "b.").error(), Error::LengthOverBudget);
}

TEST(DnsName, ComparisonIgnoresAsciiCase) {
    EXPECT_TRUE(*DnsName::FromText("WWW.Example.COM") == *DnsName::FromText("www.example.com"));
    EXPECT_FALSE(*DnsName::FromText("www.example.com") == *DnsName::FromText("www.example.co"));
    // Case is ignored when comparing but kept in storage: the label comes back as it was written,
    // so code that tests it against a fixed word must fold case itself.
    EXPECT_EQ(DnsName::FromText("a.b.Localhost")->LastLabel(), "Localhost");
    EXPECT_EQ(DnsName::FromText("a.b.c")->LabelCount(), 3u);
    // The root terminator is not counted as a label, which gives "." a count of zero.
    EXPECT_EQ(DnsName::FromText(".")->LabelCount(), 0u);
}

// `end` is the offset just after the name where it was read, not where a pointer led. In the
// "backward pointer" row "c" fills bytes 0 to 2, the name at 3 is a three-byte label plus a
// two-byte pointer, and so reading resumes at 8 although the last label came from offset 0.
TEST(DnsName, ReadTable) {
    // Offsets are into the byte string given; names begin at `at`.
    struct Case {
        const char* what;
        Bytes message;
        uint32_t at;
        bool compression;
        bool ok;
        Error error;
        std::string name;
        uint32_t end;
    } cases[] = {
        {"plain", DnsWire::NameBytes("ab.c"), 0, true, true, {}, std::string("\2ab\1c\0", 6), 6},
        {"backward pointer", [] { Writer w; w.Name("c"); w.U8(2).Text("ab").Pointer(0); return w.b; }(), 3, true, true, {},
         std::string("\2ab\1c\0", 6), 8},
        {"pointer to itself", Bytes{0xC0, 0x00}, 0, true, false, Error::DnsBadPointer, "", 0},
        {"forward pointer", Bytes{0xC0, 0x02, 0x01, 'a', 0x00}, 0, true, false, Error::DnsBadPointer, "", 0},
        {"loop via two pointers", Bytes{0x01, 'a', 0xC0, 0x04, 0xC0, 0x00}, 4, true, false, Error::DnsBadPointer, "", 0},
        {"pointer where forbidden", Bytes{0x00, 0xC0, 0x00}, 1, false, false, Error::DnsBadPointer, "", 0},
        {"pointer cut short", Bytes{0x00, 0xC0}, 1, true, false, Error::Truncated, "", 0},
        {"label type 0x40", Bytes{0x41, 'a', 0x00}, 0, true, false, Error::DnsBadLabel, "", 0},
        {"label type 0x80", Bytes{0x80, 0x00}, 0, true, false, Error::DnsBadLabel, "", 0},
        {"label past end", Bytes{0x05, 'a', 'b'}, 0, true, false, Error::Truncated, "", 0},
        {"no root", Bytes{0x01, 'a'}, 0, true, false, Error::Truncated, "", 0},
        {"offset past end", Bytes{0x00}, 1, true, false, Error::Truncated, "", 0},
    };
    for (const Case& c : cases) {
        DnsName n;
        // The flag decides whether pointers are accepted. In the "pointer where forbidden" row the
        // pointer leads back to a valid root at offset 0, so the flag alone makes it fail.
        auto r = DnsName::Read(c.message, c.at, c.compression, &n);
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(Dump(n), c.name) << c.what;
            EXPECT_EQ(*r, c.end) << c.what;
        } else {
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
}

TEST(DnsName, ReadRefusesNamesOver255Bytes) {
    // Five 63-byte labels in a row: the fourth already passes 255.
    Writer w;
    // Each label takes 64 bytes with its length byte, so the running total is 192 after three
    // labels and 256 after four.
    for (int i = 0; i < 5; ++i) w.U8(63).Text(std::string(63, 'a'));
    w.U8(0);
    DnsName n;
    EXPECT_EQ(DnsName::Read(w.b, 0, true, &n).error(), Error::LengthOverBudget);
    // Built up through pointers it is refused the same way.
    Writer p;
    p.U8(63).Text(std::string(63, 'a')).U8(63).Text(std::string(63, 'b')).U8(0);  // 0..128
    p.U8(63).Text(std::string(63, 'c')).Pointer(0);                               // 129
    p.U8(63).Text(std::string(63, 'd')).Pointer(129);                              // 195
    // Both pointers lead backward and each label is valid, so the pointer rules have nothing to
    // refuse. The expanded name is d, c, a, b at 64 bytes each, 256 before the root, which shows
    // that the limit covers the name after expansion and not the few bytes stored at 195.
    EXPECT_EQ(DnsName::Read(p.b, 195, true, &n).error(), Error::LengthOverBudget);
}

TEST(DnsName, HttpsLookupNameTable) {
    auto name = *DnsName::FromText("example.com");
    DnsName out;
    // Port 443 leaves the name as it is; other ports put "_port" and "_https" labels in front. For
    // 8443 that adds 6 + 7 bytes to the 13 of the plain name, giving 26. Port 0 gets no special
    // treatment and becomes "_0".
    ASSERT_TRUE(DnsName::HttpsLookupName(name, 443, &out));
    EXPECT_EQ(Dump(out), Dump(name));
    ASSERT_TRUE(DnsName::HttpsLookupName(name, 8443, &out));
    EXPECT_EQ(Dump(out), std::string("\5_8443\6_https\7example\3com\0", 26));
    ASSERT_TRUE(DnsName::HttpsLookupName(name, 0, &out));
    EXPECT_EQ(Dump(out), std::string("\2_0\6_https\7example\3com\0", 23));
    // 255 - 9 - digits is the longest name that still fits.
    std::string l63(63, 'a');
    auto longName = *DnsName::FromText(l63 + "." + l63 + "." + l63 + "." + std::string(52, 'b'));  // wire 246
    ASSERT_EQ(longName.length, 246);
    // No prefix is added for 443, so a name of 246 bytes passes here while the same name fails
    // below for ports that need one.
    EXPECT_TRUE(DnsName::HttpsLookupName(longName, 443, &out));
    EXPECT_FALSE(DnsName::HttpsLookupName(longName, 8443, &out));
    EXPECT_FALSE(DnsName::HttpsLookupName(longName, 80, &out));  // 246 + 2 + 9 > 255
    auto shorter = *DnsName::FromText(l63 + "." + l63 + "." + l63 + "." + std::string(50, 'b'));  // 244
    // The prefix for port 80 takes 3 + 7 = 10 bytes plus nothing for the root, which the name
    // already has.
    EXPECT_TRUE(DnsName::HttpsLookupName(shorter, 80, &out));
    EXPECT_EQ(out.length, 255);
}

TEST(DnsQuery, LayoutWithAndWithoutEdns) {
    auto name = *DnsName::FromText("a.example");
    uint8_t buf[512];
    // The third field is the number of bytes already used. It starts at 0 here, so the finished
    // query can be read from the start of `buf`.
    DnsBuffer b{buf, sizeof buf, 0};
    QueryOptions o;
    o.id = 0xBEEF;
    o.edns = 0;
    auto n = DnsMessage::BuildQuery(b, name, kTypeAaaa, o);
    ASSERT_TRUE(n);
    Writer want;
    // The expected header is the id, a flags byte with only recursion desired set, a zero byte,
    // and counts of one question and nothing else. With EDNS off the additional count must be 0,
    // and the message ends at the question's class.
    want.U16(0xBEEF).U8(0x01).U8(0).U16(1).U16(0).U16(0).U16(0).Name("a.example").U16(28).U16(1);
    EXPECT_EQ(Bytes(buf, buf + *n), want.b);

    DnsBuffer e{buf, sizeof buf, 0};
    o.edns = 1;
    o.ednsPayload = 1232;
    n = DnsMessage::BuildQuery(e, name, kTypeA, o);
    ASSERT_TRUE(n);
    Writer want2;
    want2.U16(0xBEEF).U8(0x01).U8(0).U16(1).U16(0).U16(0).U16(1).Name("a.example").U16(1).U16(1);
    // The OPT record reuses the usual record fields: root owner, type 41, the payload size where
    // the class would be, a zero TTL for extended code, version and flags, and an RDLENGTH of 0
    // since no option is sent. The additional count above has to be 1 to match.
    want2.U8(0).U16(41).U16(1232).U32(0).U16(0);
    EXPECT_EQ(Bytes(buf, buf + *n), want2.b);
}

TEST(DnsQuery, PaddingMakesEveryLengthAMultipleOfTheBlock) {
    uint8_t buf[512];
    QueryOptions o;
    o.paddingBlock = 128;
    // Stepping the text length one at a time moves the unpadded size through every remainder
    // modulo 128, including those where the option header itself crosses a block boundary.
    for (int len = 1; len <= 200; ++len) {
        std::string text;
        // Builds a name of `len` characters from labels of at most 63, the longest a label may be.
        // For 70 it gives 63 letters, a dot and 6 letters.
        while (int(text.size()) < len) {
            if (!text.empty()) text += '.';
            text += std::string(std::min<int>(63, len - int(text.size())), 'q');
        }
        // When the dot uses up the last character the next label has length 0, as with len 64, and
        // the text ends in a dot. Dropping it leaves 63 letters, the same name as for len 63.
        if (text.back() == '.') text.pop_back();
        auto name = DnsName::FromText(text);
        ASSERT_TRUE(name) << text;
        DnsBuffer b{buf, sizeof buf, 0};
        auto n = DnsMessage::BuildQuery(b, *name, kTypeHttps, o);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n % 128, 0u) << len;
        // The padding option is the last thing and is all zeros.
        const uint32_t optAt = 12 + name->length + 4;
        // The OPT record starts after the 12-byte header, the name and 4 bytes of type and class.
        // Its fixed part is 11 bytes, so the option code is at +11, the option length at +13 and
        // the padding at +15. For the name "q", optAt is 12 + 3 + 4 = 19, the padding starts at
        // 34, and 94 zeros bring the query to 128.
        const uint32_t padLength = uint32_t(buf[optAt + 13] << 8 | buf[optAt + 14]);
        EXPECT_EQ(buf[optAt + 11], 0);
        EXPECT_EQ(buf[optAt + 12], 12);  // option code 12
        // Ties the option length to the message end, so an option followed by further bytes, or
        // one whose length runs beyond the query, is caught.
        EXPECT_EQ(optAt + 15 + padLength, *n);
        for (uint32_t i = optAt + 15; i < *n; ++i) ASSERT_EQ(buf[i], 0);
    }
}

TEST(DnsQuery, RefusesBadNamesAndSmallBuffers) {
    uint8_t buf[64];
    DnsName bad;
    // A label length of 3 with only one byte behind it and no root: BuildQuery has to check the
    // name's structure itself, since a DnsName can be filled in without going through FromText.
    bad.bytes[0] = 3;
    bad.bytes[1] = 'a';
    bad.length = 2;
    DnsBuffer b{buf, sizeof buf, 5};
    EXPECT_EQ(DnsMessage::BuildQuery(b, bad, kTypeA, {}).error(), Error::DnsBadLabel);
    // A failed build leaves `used` where it was, so the caller can go on with whatever the buffer
    // already held.
    EXPECT_EQ(b.used, 5u);
    auto name = *DnsName::FromText(std::string(30, 'x') + ".example");  // 56 bytes without EDNS
    // With 10 of 64 bytes used, 54 are free and even the bare 56-byte query cannot fit. The space
    // that counts is what remains after `used`, not the size of the buffer.
    DnsBuffer small{buf, sizeof buf, 10};
    EXPECT_EQ(DnsMessage::BuildQuery(small, name, kTypeA, {}).error(), Error::BufferTooSmall);
    EXPECT_EQ(small.used, 10u);
    DnsBuffer fits{buf, sizeof buf, 0};
    QueryOptions o;
    // EDNS is off because the 11 bytes of an OPT record would bring the query to 67, more than the
    // 64 available.
    o.edns = 0;
    EXPECT_TRUE(DnsMessage::BuildQuery(fits, name, kTypeA, o));
}

namespace {

// A reply to "www.example" A with the given records in the answer section.
Bytes AnswerReply(std::initializer_list<std::function<void(Writer&)>> records, uint32_t an, uint32_t ns = 0,
                  uint32_t ar = 0) {
    // The counts are passed separately from the records and are not checked against them. A row
    // can therefore announce more records than it writes, or move a record to another section:
    // with an = 0 and ns = 1 the same bytes are read as authority. Records must be listed in
    // section order.
    Writer w = DnsWire::Reply(7, 1, an, ns, ar);
    DnsWire::Question(w, "www.example", kTypeA);
    for (auto& r : records) r(w);
    return w.b;
}

auto Rec(std::string owner, uint16_t type, uint32_t ttl, Bytes rdata, uint16_t klass = 1) {
    // Captures by copy because the writer is run later by AnswerReply, after the parameters of
    // this function are gone.
    return [=](Writer& w) { DnsWire::Record(w, owner, type, ttl, rdata, klass); };
}

}  // namespace

TEST(DnsReply, ParseErrorsTable) {
    using DnsWire::NameBytes;
    const Bytes a4 = {192, 0, 2, 1};
    Bytes soa = NameBytes("ns.example");
    Bytes rname = NameBytes("host.example");
    // SOA data is two names followed by five 32-bit numbers, hence the 20 bytes added below. Their
    // values play no part in this table; only the length does.
    soa.insert(soa.end(), rname.begin(), rname.end());
    for (int i = 0; i < 20; ++i) soa.push_back(uint8_t(i));
    // The expected codes separate two kinds of overrun. Data that passes the end of the message is
    // Truncated, while data that passes the end of its own RDATA inside a complete message is
    // DnsBadRecord. A bad pointer keeps its own code even inside RDATA.
    struct Case {
        const char* what;
        // The "two questions" and "1025 records" messages are bare headers. They must fail on the
        // counts alone, 1000 + 20 + 5 being summed over the three sections; if entries were read
        // first, the result would be Truncated.
        Bytes message;
        Error error;  // NoError = parses
    } cases[] = {
        {"valid A", AnswerReply({Rec("www.example", 1, 60, a4)}, 1), Error::NoError},
        {"too short", Bytes(11, 0), Error::Truncated},
        {"query not response", [] { Writer w; w.U16(1).U8(0x01).U8(0).U16(0).U16(0).U16(0).U16(0); return w.b; }(),
         Error::InvalidStructure},
        {"opcode 2", [] { Writer w; w.U16(1).U8(0x80 | (2 << 3)).U8(0).U16(0).U16(0).U16(0).U16(0); return w.b; }(),
         Error::InvalidStructure},
        {"two questions", [] { Writer w = DnsWire::Reply(1, 2, 0, 0, 0); return w.b; }(), Error::CountOverBudget},
        {"1025 records", [] { Writer w = DnsWire::Reply(1, 0, 1000, 20, 5); return w.b; }(), Error::CountOverBudget},
        {"question cut", [] { Writer w = DnsWire::Reply(1, 1, 0, 0, 0); w.Name("a").U16(1); return w.b; }(),
         Error::Truncated},
        {"answer count beyond data", AnswerReply({Rec("www.example", 1, 60, a4)}, 2), Error::Truncated},
        {"one byte more", [&] { Bytes m = AnswerReply({Rec("www.example", 1, 60, a4)}, 1); m.push_back(0); return m; }(),
         Error::TrailingBytes},
        {"A with 5 bytes", AnswerReply({Rec("www.example", 1, 60, {1, 2, 3, 4, 5})}, 1), Error::DnsBadRecord},
        {"AAAA with 4 bytes", AnswerReply({Rec("www.example", 28, 60, a4)}, 1), Error::DnsBadRecord},
        {"answer class 3", AnswerReply({Rec("www.example", 1, 60, a4, 3)}, 1), Error::DnsBadRecord},
        {"OPT in answers", AnswerReply({Rec(".", 41, 0, {})}, 1), Error::DnsBadRecord},
        {"OPT in authority", AnswerReply({Rec(".", 41, 0, {})}, 0, 1), Error::DnsBadRecord},
        {"two OPT", AnswerReply({Rec(".", 41, 0, {}), Rec(".", 41, 0, {})}, 0, 0, 2), Error::DnsBadRecord},
        {"OPT not at root", AnswerReply({Rec("x", 41, 0, {})}, 0, 0, 1), Error::DnsBadRecord},
        {"OPT option overruns", AnswerReply({Rec(".", 41, 0, {0, 12, 0, 5, 0})}, 0, 0, 1), Error::DnsBadRecord},
        {"CNAME with data after name", AnswerReply({Rec("www.example", 5, 60, [] { Bytes b = NameBytes("x"); b.push_back(1); return b; }())}, 1),
         Error::DnsBadRecord},
        {"CNAME name runs out", AnswerReply({Rec("www.example", 5, 60, {3, 'a', 'b'})}, 1), Error::DnsBadRecord},
        {"CNAME pointer to its own data", [] {
             Writer w = DnsWire::Reply(7, 1, 1, 0, 0);
             DnsWire::Question(w, "www.example", kTypeA);
             // Written by hand because the RDATA needs to know its own position. The owner is a
             // pointer to offset 12, the question name right behind the header.
             w.Pointer(12).U16(5).U16(1).U32(60).U16(2);
             // Size() is taken before the pointer is appended, so it is the offset of the pointer
             // itself. The question ends at 12 + 13 + 4 = 29 and the record header takes 12 more
             // bytes, so the pointer at 41 points to 41.
             w.Pointer(uint32_t(w.Size()));
             return w.b;
         }(), Error::DnsBadPointer},
        {"SOA short by one", AnswerReply({Rec("example", 6, 60, Bytes(soa.begin(), soa.end() - 1))}, 0, 1), Error::DnsBadRecord},
        {"valid SOA", AnswerReply({Rec("example", 6, 60, soa)}, 0, 1), Error::NoError},
        {"MX one byte", AnswerReply({Rec("www.example", 15, 60, {0})}, 1), Error::DnsBadRecord},
        {"TXT empty", AnswerReply({Rec("www.example", 16, 60, {})}, 1), Error::DnsBadRecord},
        {"TXT string overruns", AnswerReply({Rec("www.example", 16, 60, {3, 'a'})}, 1), Error::DnsBadRecord},
        {"TXT two strings", AnswerReply({Rec("www.example", 16, 60, {1, 'a', 0})}, 1), Error::NoError},
        {"RDATA past end", [] { Writer w = DnsWire::Reply(7, 0, 1, 0, 0); w.Name("a").U16(1).U16(1).U32(1).U16(4).U8(1); return w.b; }(),
         Error::Truncated},
        {"record header cut", [] { Writer w = DnsWire::Reply(7, 0, 1, 0, 0); w.Name("a").U16(1).U16(1); return w.b; }(),
         Error::Truncated},
        {"unknown type unchecked", AnswerReply({Rec("www.example", 99, 60, {1, 2, 3})}, 1), Error::NoError},
        {"65 answers: the first 64 are kept", [&] {
             // The count of 65 is one more than is stored, yet far below the limit on records in a
             // message, so the extra answer must not make the parse fail.
             Writer w = DnsWire::Reply(7, 0, 65, 0, 0);
             for (int i = 0; i < 65; ++i) DnsWire::Record(w, "a", 1, 1, a4);
             return w.b;
         }(), Error::NoError},
        {"65 answers, the last one malformed", [&] {
             Writer w = DnsWire::Reply(7, 0, 65, 0, 0);
             for (int i = 0; i < 64; ++i) DnsWire::Record(w, "a", 1, 1, a4);
             // The bad record is number 65, past those that are stored. It must still be checked:
             // dropping a record from the result does not exempt it from validation.
             DnsWire::Record(w, "a", 1, 1, {1, 2, 3});
             return w.b;
         }(), Error::DnsBadRecord},
        {"64 answers", [&] {
             Writer w = DnsWire::Reply(7, 0, 64, 0, 0);
             for (int i = 0; i < 64; ++i) DnsWire::Record(w, "a", 1, 1, a4);
             return w.b;
         }(), Error::NoError},
        {"65536 bytes", Bytes(65536, 0), Error::LengthOverBudget},
    };
    // The zero-filled 65536-byte message also has its response bit clear, which alone would give
    // InvalidStructure. Expecting LengthOverBudget fixes the order: size first, then header.
    for (const Case& c : cases) EXPECT_EQ(ParseError(c.message), c.error) << c.what;
}

TEST(DnsReply, HeaderEdnsSoaAndTtls) {
    Bytes soa = DnsWire::NameBytes("ns.example");
    Bytes rname = DnsWire::NameBytes("h.example");
    soa.insert(soa.end(), rname.begin(), rname.end());
    // Four zero 32-bit fields stand before MINIMUM, which has to be the last four bytes of the SOA
    // data.
    for (int i = 0; i < 16; ++i) soa.push_back(0);
    soa.insert(soa.end(), {0, 0, 0x0E, 0x10});  // MINIMUM 3600
    Writer w = DnsWire::Reply(0x1234, 1, 2, 2, 1, 3);
    DnsWire::Question(w, "www.example", kTypeA);
    // A TTL with the top bit set is read as 0, while 0x7FFFFFFF, the largest value without that
    // bit, is kept unchanged. The two records sit on either side of that boundary.
    DnsWire::Record(w, "www.example", 1, 0x80000000u, {192, 0, 2, 1});
    DnsWire::Record(w, "www.example", 1, 0x7FFFFFFFu, {192, 0, 2, 2});
    // The negative TTL is the smaller of the record's own TTL and MINIMUM, here min(600, 3600) =
    // 600. The second SOA would give 60, so the expected 600 also shows that it was ignored.
    DnsWire::Record(w, "example", 6, 600, soa);
    DnsWire::Record(w, "example", 6, 60, soa);  // only the first SOA counts
    // OPT: payload 4096, extended RCODE 1 (adds 16), version 0.
    w.U8(0).U16(41).U16(4096).U8(1).U8(0).U16(0).U16(0);
    DnsParse p;
    ASSERT_TRUE(DnsMessage::ParseResponse(w.b, p));
    EXPECT_EQ(p.id, 0x1234);
    // The header holds only the low four bits of the code. The OPT record supplies the upper bits,
    // so 1 there and 3 in the header combine to 1 * 16 + 3 = 19.
    EXPECT_EQ(p.rcode, 3 + 16);
    EXPECT_TRUE(p.ednsSeen);
    EXPECT_EQ(p.ednsPayload, 4096);
    ASSERT_EQ(p.answerCount, 2u);
    EXPECT_EQ(p.answers[0].ttl, 0u);
    EXPECT_EQ(p.answers[1].ttl, 0x7FFFFFFFu);
    EXPECT_TRUE(p.soaSeen);
    EXPECT_EQ(p.negativeTtl, 600u);
    // The name matches despite its different case. Each of the three refusals below changes one
    // thing only, the id, the type or the name, so each check is tested on its own.
    EXPECT_TRUE(DnsMessage::MatchesQuestion(w.b, p, 0x1234, kTypeA, *DnsName::FromText("WWW.example")));
    EXPECT_FALSE(DnsMessage::MatchesQuestion(w.b, p, 0x1235, kTypeA, *DnsName::FromText("www.example")));
    EXPECT_FALSE(DnsMessage::MatchesQuestion(w.b, p, 0x1234, kTypeAaaa, *DnsName::FromText("www.example")));
    EXPECT_FALSE(DnsMessage::MatchesQuestion(w.b, p, 0x1234, kTypeA, *DnsName::FromText("ww.example")));
}

TEST(DnsReply, CnameChainsAndTheirLimit) {
    // www -> c1 -> ... -> cN -> A; chains of 8 are followed, 9 are refused.
    for (int hops : {0, 1, 8, 9}) {
        Writer w = DnsWire::Reply(1, 1, uint32_t(hops + 1), 0, 0);
        DnsWire::Question(w, "www.example", kTypeA);
        std::string owner = "www.example";
        // Each CNAME is owned by the previous target, and `owner` ends as the name that holds the
        // address. Two hops would give www -> c0 -> c1 -> A.
        for (int i = 0; i < hops; ++i) {
            std::string next = "c" + std::to_string(i) + ".example";
            DnsWire::Record(w, owner, kTypeCname, uint32_t(100 + i), DnsWire::NameBytes(next));
            owner = next;
        }
        DnsWire::Record(w, owner, kTypeA, 500, {192, 0, 2, 9});
        DnsParse p;
        // Even the chain of nine parses: ParseResponse checks records one by one, and the limit on
        // hops belongs to FollowAnswers.
        ASSERT_TRUE(DnsMessage::ParseResponse(w.b, p)) << hops;
        auto f = DnsMessage::FollowAnswers(w.b, p, *DnsName::FromText("www.example"), kTypeA);
        if (hops == 9) {
            ASSERT_FALSE(f);
            EXPECT_EQ(f.error(), Error::CountOverBudget);
            continue;
        }
        ASSERT_TRUE(f) << hops;
        EXPECT_EQ(f->hops, uint32_t(hops));
        ASSERT_EQ(f->matchCount, 1u);
        // The TTL is the minimum over the whole path, aliases included. They carry 100, 101 and so
        // on, so the first one sets the result whenever there is a hop; without hops only the
        // address record's 500 remains.
        EXPECT_EQ(f->minTtl, hops ? 100u : 500u);
        EXPECT_TRUE(f->finalName == *DnsName::FromText(owner));
    }
    // A chain that ends without the asked type: hops and the final name, no matches.
    Writer w = DnsWire::Reply(1, 1, 1, 0, 0);
    DnsWire::Question(w, "www.example", kTypeA);
    // The owner differs in case from the name looked up, so this alias is followed only if owners
    // are compared without regard to case.
    DnsWire::Record(w, "WWW.example", kTypeCname, 30, DnsWire::NameBytes("elsewhere.test"));
    DnsParse p;
    ASSERT_TRUE(DnsMessage::ParseResponse(w.b, p));
    auto f = DnsMessage::FollowAnswers(w.b, p, *DnsName::FromText("www.example"), kTypeA);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->hops, 1u);
    // Finding no record of the asked type is a success with zero matches, not an error. The
    // minimum TTL still covers the alias that was followed.
    EXPECT_EQ(f->matchCount, 0u);
    EXPECT_EQ(f->minTtl, 30u);
    EXPECT_TRUE(f->finalName == *DnsName::FromText("elsewhere.test"));
}

namespace {

Bytes HttpsReply(std::initializer_list<Bytes> rdatas, std::string_view owner = "example.com") {
    // The answer count comes from the list itself and the question uses the same owner as the
    // records, so whatever error a caller sees comes from the RDATA it passed in.
    Writer w = DnsWire::Reply(9, 1, uint32_t(rdatas.size()), 0, 0);
    DnsWire::Question(w, owner, kTypeHttps);
    for (const Bytes& r : rdatas) DnsWire::Record(w, owner, kTypeHttps, 300, r);
    return w.b;
}

}  // namespace

TEST(DnsReply, SvcbParameterErrors) {
    using DnsWire::Alpn;
    using DnsWire::Port;
    using DnsWire::Svcb;
    // An ECH value begins with a two-byte length of what follows: 3, then three bytes.
    const Bytes ech = {0, 3, 0xfe, 0x0d, 0x00};
    // Rows that the Svcb helper would not suit give raw bytes or append to its output. "pointer in
    // target" refers to offset 12, a valid name, and is refused because the target may not be
    // compressed. "ech over 1024" has 1027 bytes and an inner length of 0x0401 = 1025, which
    // agree, so only the size is at fault. An unknown mandatory key that is present parses;
    // ChooseHttpsRecord is what passes such a record over.
    struct Case {
        const char* what;
        Bytes rdata;
        Error error;
    } cases[] = {
        {"alpn and port", Svcb(1, ".", {{1, Alpn({"h3", "h2"})}, {3, Port(8443)}}), Error::NoError},
        {"one byte", Bytes{0}, Error::DnsBadRecord},
        {"pointer in target", Bytes{0, 1, 0xC0, 12}, Error::DnsBadPointer},
        {"target runs out", Bytes{0, 1, 3, 'a'}, Error::DnsBadRecord},
        {"keys not increasing", Svcb(1, ".", {{3, Port(1)}, {1, Alpn({"h2"})}}), Error::DnsBadRecord},
        {"key repeated", Svcb(1, ".", {{3, Port(1)}, {3, Port(2)}}), Error::DnsBadRecord},
        {"value overruns", [] { Bytes b = Svcb(1, ".", {}); b.insert(b.end(), {0, 3, 0, 5, 1}); return b; }(), Error::DnsBadRecord},
        {"param header cut", [] { Bytes b = Svcb(1, ".", {}); b.insert(b.end(), {0, 3, 0}); return b; }(), Error::DnsBadRecord},
        {"empty alpn", Svcb(1, ".", {{1, {}}}), Error::DnsBadRecord},
        {"alpn zero-length name", Svcb(1, ".", {{1, {0}}}), Error::DnsBadRecord},
        {"alpn name overruns", Svcb(1, ".", {{1, {5, 'h', '2'}}}), Error::DnsBadRecord},
        {"nine alpn ids", Svcb(1, ".", {{1, Alpn({"h2", "h3", "http/1.1", "h2c", "dot", "doq", "imap", "pop3", "ftp"})}}),
         Error::CountOverBudget},
        {"unknown alpn is fine", Svcb(1, ".", {{1, Alpn({"h2", "x-unknown"})}}), Error::NoError},
        {"no-default-alpn with value", Svcb(1, ".", {{1, Alpn({"h2"})}, {2, {1}}}), Error::DnsBadRecord},
        {"no-default-alpn alone", Svcb(1, ".", {{2, {}}}), Error::DnsBadRecord},
        {"port of 3 bytes", Svcb(1, ".", {{3, {0, 1, 2}}}), Error::DnsBadRecord},
        {"ipv4hint of 5 bytes", Svcb(1, ".", {{4, {1, 2, 3, 4, 5}}}), Error::DnsBadRecord},
        {"empty ipv4hint", Svcb(1, ".", {{4, {}}}), Error::DnsBadRecord},
        {"ipv6hint of 15 bytes", Svcb(1, ".", {{6, Bytes(15, 1)}}), Error::DnsBadRecord},
        {"ech inner length wrong", Svcb(1, ".", {{5, {0, 4, 1, 2, 3}}}), Error::DnsBadRecord},
        {"ech one byte", Svcb(1, ".", {{5, {0}}}), Error::DnsBadRecord},
        {"ech over 1024", Svcb(1, ".", {{5, [] { Bytes b(1027, 0); b[0] = 0x04; b[1] = 0x01; return b; }()}}), Error::LengthOverBudget},
        {"ech valid", Svcb(1, ".", {{5, ech}}), Error::NoError},
        {"mandatory odd", Svcb(1, ".", {{0, {0}}}), Error::DnsBadRecord},
        {"mandatory empty", Svcb(1, ".", {{0, {}}}), Error::DnsBadRecord},
        {"mandatory lists 0", Svcb(1, ".", {{0, {0, 0}}, {3, Port(1)}}), Error::DnsBadRecord},
        {"mandatory key absent", Svcb(1, ".", {{0, {0, 3}}, {1, Alpn({"h2"})}}), Error::DnsBadRecord},
        {"mandatory not increasing", Svcb(1, ".", {{0, {0, 3, 0, 1}}, {1, Alpn({"h2"})}, {3, Port(1)}}), Error::DnsBadRecord},
        {"mandatory present", Svcb(1, ".", {{0, {0, 1, 0, 3}}, {1, Alpn({"h2"})}, {3, Port(1)}}), Error::NoError},
        {"mandatory unknown key present", Svcb(1, ".", {{0, {0, 9}}, {9, {1}}}), Error::NoError},
        {"unknown key skipped", Svcb(1, ".", {{7, {1, 2, 3}}, {65000, {}}}), Error::NoError},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseError(HttpsReply({c.rdata})), c.error) << c.what;
}

TEST(DnsReply, ChoosingTheHttpsRecord) {
    using DnsWire::Alpn;
    using DnsWire::Port;
    using DnsWire::Svcb;
    const Bytes ech = {0, 4, 0xfe, 0x0d, 0xAA, 0xBB};
    // Three addresses of which the third repeats the first, to exercise the removal of duplicates.
    const Bytes v4 = {192, 0, 2, 1, 192, 0, 2, 2, 192, 0, 2, 1};
    Bytes v6(16, 0);
    v6[0] = 0x20;
    v6[1] = 0x01;
    v6[15] = 7;
    auto row = *DnsName::FromText("example.com");
    // Runs the full path: parse, build the lookup name for the port, follow the answers from it,
    // then choose. For a port other than 443 the reply's owner must carry the "_port._https"
    // prefix, or nothing would match. The result's ECH span refers to the message, so a caller
    // that reads it must keep the message alive; calls given a temporary read only the summary.
    auto choose = [&](const Bytes& message, uint16_t port, const char* lookup = "example.com") {
        DnsParse p;
        EXPECT_TRUE(DnsMessage::ParseResponse(message, p));
        DnsName name;
        DnsName::HttpsLookupName(*DnsName::FromText(lookup), port, &name);
        auto f = DnsMessage::FollowAnswers(message, p, name, kTypeHttps);
        EXPECT_TRUE(f);
        // `row` is the plain host name, not the prefixed lookup name, since targets are judged
        // against the host.
        return DnsMessage::ChooseHttpsRecord(message, p, *f, row, port);
    };

    // h3 and h2 with port 8443, for a query on port 443.
    const Bytes first = HttpsReply({Svcb(1, ".", {{1, Alpn({"h3", "h2"})}, {3, Port(8443)}, {4, v4}, {5, ech}, {6, v6}})});
    auto c = choose(first, 443);  // its ECH span points into the message
    EXPECT_EQ(c.summary.priority, 1);
    EXPECT_EQ(c.summary.port, 8443);
    ASSERT_EQ(c.summary.alpnCount, 2);
    EXPECT_EQ(c.summary.alpnIds[0], 26);
    EXPECT_EQ(c.summary.alpnIds[1], 9);
    // The comparison is exact: the ALPN list and the address hints in the same record set no flag.
    EXPECT_EQ(c.summary.flags, SvcbPort | SvcbEch);
    // The span covers the whole parameter value with its two length bytes, 6 bytes in all and not
    // just the inner 4.
    EXPECT_EQ(Bytes(c.ech.begin(), c.ech.end()), ech);
    EXPECT_EQ(c.summary.echLength, ech.size());
    ASSERT_EQ(c.hintCount, 3u);  // v6 first, the repeated v4 once
    EXPECT_EQ(c.hints[0].family, Net::FamilyIpv6);
    EXPECT_EQ(c.hints[1].address[3], 1);
    EXPECT_EQ(c.hints[2].address[3], 2);

    // Lowest priority wins; alias mode, unknown mandatory keys and no-default-alpn without
    // http/1.1 are never used; equal priorities keep answer order.
    c = choose(HttpsReply({Svcb(0, "example.com", {}), Svcb(5, ".", {{1, Alpn({"h2"})}}),
                           Svcb(1, ".", {{0, {0, 9}}, {1, Alpn({"h3"})}, {9, {}}}),
                           Svcb(2, ".", {{1, Alpn({"h3"})}, {2, {}}}), Svcb(3, ".", {{1, Alpn({"h2"})}, {3, Port(1)}}),
                           Svcb(3, ".", {{1, Alpn({"h2"})}, {3, Port(2)}})}),
               443);
    // In answer order the priorities are 0, 5, 1, 2, 3 and 3. The alias, the record with mandatory
    // key 9 and the one offering only h3 without defaults drop out, which leaves 5, 3 and 3. The
    // port tells the two equal ones apart: 1 belongs to the earlier.
    EXPECT_EQ(c.summary.priority, 3);
    EXPECT_EQ(c.summary.port, 1);
    c = choose(HttpsReply({Svcb(2, ".", {{1, Alpn({"http/1.1", "h2"})}, {2, {}}})}), 443);
    // The same no-default-alpn parameter is acceptable here because the list names http/1.1
    // itself.
    EXPECT_EQ(c.summary.priority, 2);
    EXPECT_EQ(c.summary.flags & SvcbNoDefaultAlpn, SvcbNoDefaultAlpn);

    // Target "." only stands for the name on port 443; another target must be the row name.
    Bytes other = HttpsReply({Svcb(1, ".", {{1, Alpn({"h2"})}})}, "_8443._https.example.com");
    // Here "." means the record's owner, "_8443._https.example.com", which is not the row name, so
    // the record is passed over.
    c = choose(other, 8443);
    EXPECT_EQ(c.summary.priority, 0);
    // Priority 0 reports that no record was chosen, while `present` still says that an HTTPS
    // answer was there.
    EXPECT_EQ(c.summary.present, 1);
    // Naming the host outright makes the record usable on the same port where "." was not.
    c = choose(HttpsReply({Svcb(1, "example.com", {{1, Alpn({"h2"})}})}, "_8443._https.example.com"), 8443);
    EXPECT_EQ(c.summary.priority, 1);
    c = choose(HttpsReply({Svcb(1, "cdn.example.net", {{1, Alpn({"h2"})}})}), 443);
    EXPECT_EQ(c.summary.priority, 0);
}

TEST(DnsReply, MutatedRepliesGiveOnlyTheirCodes) {
    // Random flips and truncations of valid replies: the parser answers one of its own
    // codes or success, and never reads outside the message.
    using DnsWire::Alpn;
    // One seed exercises the SVCB parameters, the other an alias chain with an address. Both must
    // be valid as they stand, so that flips reach the deeper checks and are not all stopped at the
    // header.
    std::vector<Bytes> seeds = {
        HttpsReply({DnsWire::Svcb(1, ".", {{1, Alpn({"h3", "h2"})}, {3, DnsWire::Port(8443)}, {4, {1, 2, 3, 4}},
                                           {5, {0, 2, 9, 9}}, {6, Bytes(16, 1)}})}),
        AnswerReply({Rec("www.example", 5, 60, DnsWire::NameBytes("x.example")), Rec("x.example", 1, 60, {1, 2, 3, 4})}, 2),
    };
    // A code outside this set fails the test, so a new error that ParseResponse can return has to
    // be added here.
    const std::set<Error> allowed = {Error::Truncated,     Error::TrailingBytes,    Error::LengthOverBudget,
                                     Error::CountOverBudget, Error::InvalidStructure, Error::DnsBadPointer,
                                     Error::DnsBadLabel,   Error::DnsBadRecord};
    // A fixed seed with plain remainders in place of library distributions gives the same sequence
    // on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        Bytes m = seeds[round % seeds.size()];
        const int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; ++f) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
        // About a third of the rounds are cut, to any length from 0 to the full size, hence the +
        // 1. This has to come after the flips, because with an empty message their `% m.size()`
        // would divide by zero.
        if (rng() % 3 == 0) m.resize(rng() % (m.size() + 1));
        DnsParse p;
        Core::Status s = DnsMessage::ParseResponse(m, p);
        if (!s) {
            ASSERT_TRUE(allowed.count(s.code)) << int(s.code);
            continue;
        }
        // Later steps read RDATA through these offsets, so each stored range must lie inside the
        // message. The cast makes the sum 32 bits wide, and equality is allowed since the last
        // record may end exactly at the end.
        for (uint32_t i = 0; i < p.answerCount; ++i)
            ASSERT_LE(uint32_t(p.answers[i].rdataOffset) + p.answers[i].rdataLength, m.size());
        // A mutated message has no expected answer, so the outcome is not compared with anything:
        // what counts is that both steps cope with whatever the parser accepted. A chain that
        // fails has no result to choose from.
        auto f = DnsMessage::FollowAnswers(m, p, *DnsName::FromText("www.example"), kTypeA);
        if (f) DnsMessage::ChooseHttpsRecord(m, p, *f, *DnsName::FromText("example.com"), 443);
    }
}
