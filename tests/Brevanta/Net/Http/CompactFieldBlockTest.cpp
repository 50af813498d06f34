/*
 * Exercises the compact binary form of HTTP heads from both ends: heads are encoded and compared
 * as hex with fixed bytes, and blocks, encoded or built by hand, are decoded into records whose
 * fields are read back as text. The helpers turn results into plain strings, with a leading "!"
 * for a failed encode or write, so one comparison covers both outcomes. Encoders borrow a scratch
 * store and append to a writer, and both must be set back on failure. Decoders fill a record
 * attached to caller-owned arrays and must leave it untouched when they refuse a block. The last
 * tests compare random heads with a simple grouping model and shrink the record's capacities to
 * reach the storage errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/HttpDate.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;
using Core::Error;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds header lines for the encoder together with the strings they are made from. Lines is
// derived from owned, so code that edits owned has to call Build again before encoding; the
// constructor does it once.
struct Lines {
    std::vector<std::pair<std::string, std::string>> owned;
    std::vector<FieldLine> lines;
    Lines(std::initializer_list<std::pair<std::string, std::string>> l) : owned(l) { Build(); }
    // Starts from an empty list, so calling it again after an edit replaces the earlier lines
    // instead of adding to them.
    void Build() {
        lines.clear();
        for (auto& [n, v] : owned) lines.push_back({n, v});
    }
};

// Pairs a record with the arrays it decodes into. After Attach the record points into mem, so mem
// must outlive it, and a memberwise copy would still point into the original's arrays. Tests lower
// the capacities in rec.fields after construction to provoke storage errors.
struct Response {
    OwnedFields mem{4096, 64, 64};
    ResponseRecord rec;
    Response() { mem.Attach(rec.fields); }
};

struct Request {
    OwnedFields mem{4096, 64, 64};
    RequestRecord rec;
    Request() { mem.Attach(rec.fields); }
};

// Encodes a response; "!" + code on failure.
OwnedStore& Scratch() {
    // Shared by all encode calls, so it is cleared and refilled each time. The parsed list makes
    // the starting mark differ from that of an empty store; an encoder that simply cleared the
    // store would be caught.
    static OwnedStore s(70000);
    s.store.Clear();
    // Some earlier content the encoder must leave alone.
    EXPECT_TRUE(ParseSfList("kept, (1 2)", s.store).has_value());
    return s;
}

// Returns the block as hex and also hands its raw bytes to the caller for decoding. On failure the
// block argument keeps its earlier content, so callers must check the result before decoding it.
std::string EncodeResponse(uint16_t status, const Lines& l, Bytes& block, const EncoderContext& ctx = {}) {
    OwnedStore& scratch = Scratch();
    OwnedWriter out;
    out.writer.used = 1;  // something before the block stays
    out.buffer[0] = 0xEE;
    // Taken after the scratch store has been given content and compared byte for byte with the
    // mark after encoding, on success and on failure alike.
    const SfMark before = scratch.store.Mark();
    Core::Status s = EncodeResponseBlock(status, l.lines, ctx, scratch.store, out.writer);
    const SfMark after = scratch.store.Mark();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the scratch store is set back";
    if (!s) {
        // A refused head must leave the writer at the one byte that was there before, with no
        // partial block behind it.
        EXPECT_EQ(out.writer.used, 1u);
        return "!" + std::string(Core::ErrorName(s.code));
    }
    // Skips the byte placed ahead of the block, so the result begins with the status byte.
    block.assign(out.buffer.begin() + 1, out.buffer.begin() + long(out.writer.used));
    return BytesHex(block);
}

// Passes "default.example" as the default authority. An authority that is empty or equal to it is
// left out of the block, which is why both give the same bytes below. The writer starts empty
// here, so a failure must bring it back to zero.
std::string EncodeRequest(std::string_view method, std::string_view authority, std::string_view target,
                          const Lines& l, Bytes& block) {
    OwnedStore& scratch = Scratch();
    OwnedWriter out;
    Core::Status s = EncodeRequestBlock(method, authority, "default.example", target, l.lines, {}, scratch.store,
                                        out.writer);
    if (!s) {
        EXPECT_EQ(out.writer.used, 0u);
        return "!" + std::string(Core::ErrorName(s.code));
    }
    block = out.Bytes();
    return BytesHex(block);
}

std::string Code(Core::Status s) { return s ? "ok" : std::string(Core::ErrorName(s.code)); }

// Renders the stored value of one entry as header text. The values must come from the same field
// set as the entry, because the entry refers into that store.
std::string EntryText(const FieldSet& f, size_t i) {
    OwnedWriter w(40000);
    Core::Status s = WriteStoredFieldText(w.writer, f.entries[i], f.values);
    return s ? w.Text() : "!" + std::string(Core::ErrorName(s.code));
}

// A nonzero id is looked up in the registry and gives the registered spelling, such as "Accept";
// id 0 marks an unregistered field whose name sits in the record's string table, in lower case.
// Both lookups are dereferenced unchecked, so the entry must come from a successful decode.
std::string EntryName(const FieldSet& f, size_t i) {
    const FieldEntry& e = f.entries[i];
    if (e.id != 0) return std::string(*FieldRegistry::Name(e.id));
    return std::string(*f.StringAt(e.name));
}

Bytes Block(std::initializer_list<int> b) {
    Bytes v;
    for (int x : b) v.push_back(uint8_t(x));
    return v;
}

}  // namespace

// In the expected bytes, 06 is the table entry for status 200 and the final 00 ends the field
// list. Status 299 has no table entry, so it is written as 0 and a varint: 41 2b has length bits
// 01 and value 0x012b, which is 299.
TEST(CompactFieldBlock, ByteVectors) {
    Bytes b;
    EXPECT_EQ(EncodeResponse(200, Lines{}, b), "06 00");
    EXPECT_EQ(EncodeResponse(299, Lines{}, b), "00 41 2b 00");
    EXPECT_EQ(EncodeResponse(99, Lines{}, b), "!InvalidStatusCode");
    EXPECT_EQ(EncodeResponse(600, Lines{}, b), "!InvalidStatusCode");
    EXPECT_EQ(EncodeRequest("GET", "", "/", Lines{}, b), "09 01 2f 00");
    EXPECT_EQ(EncodeRequest("GET", "default.example", "/", Lines{}, b), "09 01 2f 00");
    // The high bit of the method byte announces an authority: 09 becomes 89, then come length 3
    // and "a.b", then length 1 and "/".
    EXPECT_EQ(EncodeRequest("GET", "a.b", "/", Lines{}, b), "89 03 61 2e 62 01 2f 00");
    // A method outside the table is written as 0, its length and its letters.
    EXPECT_EQ(EncodeRequest("BREW", "", "/", Lines{}, b), "00 04 42 52 45 57 01 2f 00");
    EXPECT_EQ(EncodeRequest("B W", "", "/", Lines{}, b), "!InvalidMethod");
    EXPECT_EQ(EncodeRequest("GET", "a b", "/", Lines{}, b), "!InvalidStructure");
    EXPECT_EQ(EncodeRequest("GET", "", "", Lines{}, b), "!InvalidStructure");
    // Repeated unregistered lines are joined; the joined text is no single Item.
    EXPECT_EQ(EncodeResponse(200, Lines{{"x-a", "1"}, {"X-A", "2"}}, b),
              "06 01 03 78 2d 61 00 04 31 2c 20 32 00");
    // Byte 01 introduces an unregistered name, here length 3 and "x-a". The value 2a 01 is the
    // integer 1, whereas the joined "1, 2" above is stored as text under header 00 with length 4.
    EXPECT_EQ(EncodeResponse(200, Lines{{"x-a", "1"}}, b), "06 01 03 78 2d 61 2a 01 00");
    EXPECT_EQ(EncodeResponse(200, Lines{{"X-Up", "tok"}}, b), "06 01 04 78 2d 75 70 40 03 74 6f 6b 00");
    // Connection-specific lines are dropped.
    EXPECT_EQ(EncodeResponse(200, Lines{{"Connection", "close"}, {"Proxy-Connection", "x"}, {"upgrade", "h2c"},
                                        {"Keep-Alive", "a"}, {"TRANSFER-ENCODING", "chunked"}},
                             b),
              "06 00");
    // The Date goes first, in its codec's form (784111777 in four bytes, low first); a
    // field without a codec follows as an Item.
    EXPECT_EQ(EncodeResponse(200, Lines{{"Max-Forwards", "5"}, {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}, b),
              "06 50 a1 98 bc 2e 76 2a 05 00");
    // A Date the codec cannot hold goes generic, still first, as a Date item.
    EXPECT_EQ(EncodeResponse(200, Lines{{"Max-Forwards", "5"}, {"Date", "Sun, 06 Nov 1960 08:49:37 GMT"}}, b),
              "06 02 50 58 " + BytesHex([] {
                  // The codec's four-byte form does not hold this date from before 1970, so the
                  // item stores the distance from the epoch, 288803423 seconds, and header 58
                  // instead of 5a carries the minus sign. Byte 02 ahead of id 50 marks the generic
                  // form of a field that otherwise has a codec.
                  OwnedWriter w(16);
                  WriteCompactVarint(w.writer, 288803423);
                  return w.Bytes();
              }()) + " 76 2a 05 00");
}

TEST(CompactFieldBlock, AcceptIsImpliedByTheDestination) {
    Bytes b;
    const std::string image(*AcceptForDestination(uint8_t(RequestDestination::Image)));
    const std::string dest = "69 6d 61 67 65";  // "image"
    // Id 04 is followed by no value at all: the Accept text equals the one belonging to
    // destination Image, which a4 08 names, so the decoder can restore it from there.
    EXPECT_EQ(EncodeRequest("GET", "", "/", Lines{{"accept", image}, {"sec-fetch-dest", "image"}}, b),
              "09 01 2f 04 a4 08 00");
    Request r;
    ASSERT_EQ(Code(DecodeRequestBlock(b, r.rec)), "ok");
    EXPECT_TRUE(r.rec.fields.Has(kFieldAccept));
    EXPECT_EQ(r.rec.destination, uint8_t(RequestDestination::Image));
    EXPECT_EQ(r.rec.fields.entryCount, 0u) << "both lines are typed";
    // A destination its codec cannot hold stays generic.
    EXPECT_EQ(EncodeRequest("GET", "", "/", Lines{{"sec-fetch-dest", "Image"}}, b), "09 01 2f 02 a4 40 05 49 6d 61 67 65 00");
    (void)dest;

    // Another Accept text is kept in the generic form.
    const std::string got = EncodeRequest("GET", "", "/", Lines{{"accept", "*/*"}, {"sec-fetch-dest", "image"}}, b);
    // Eight bytes print as 23 characters, 16 digits and 7 spaces. After the target comes 02 04 for
    // a generic Accept, then 09 for a list of one member and 40 03 for a token of three bytes.
    EXPECT_EQ(got.substr(0, 23), "09 01 2f 02 04 09 40 03");  // a List of the Token */*
    Request s;
    ASSERT_EQ(Code(DecodeRequestBlock(b, s.rec)), "ok");
    ASSERT_EQ(s.rec.fields.entryCount, 1u);
    EXPECT_EQ(EntryName(s.rec.fields, 0), "Accept");
    EXPECT_EQ(EntryText(s.rec.fields, 0), "*/*");

    // A response has no destination: the same line goes generic, and id 4 alone is refused.
    EXPECT_EQ(EncodeResponse(200, Lines{{"Accept", image}}, b).substr(0, 8), "06 02 04");
    Response t;
    EXPECT_EQ(Code(DecodeResponseBlock(Block({6, 4, 0}), t.rec)), "InvalidStructure");
}

// Lines of one field are joined even when other lines stand between them and their case differs,
// while Set-Cookie lines stay apart because a cookie cannot be joined with a comma.
TEST(CompactFieldBlock, RepeatedAndSetCookieLines) {
    Bytes b;
    // Successful output starts with a hex digit, so testing the first character for "!" is enough
    // to tell success from failure.
    ASSERT_NE(EncodeResponse(200, Lines{{"CDN-Cache-Control", "max-age=1"}, {"Set-Cookie", "a=1"},
                                        {"cdn-cache-control", "no-cache"}, {"Set-Cookie", "b=2; Path=/"}},
                             b)[0],
              '!');
    Response r;
    ASSERT_EQ(Code(DecodeResponseBlock(b, r.rec)), "ok");
    const FieldSet& f = r.rec.fields;
    ASSERT_EQ(f.entryCount, 1u);
    EXPECT_EQ(EntryName(f, 0), "CDN-Cache-Control");
    EXPECT_EQ(EntryText(f, 0), "max-age=1, no-cache");
    // The two lines are joined before parsing, so the result is one dictionary with both members,
    // not two values.
    EXPECT_EQ(f.entries[0].value.form, kGenericDictionary);
    // Each Set-Cookie line is its own typed cookie, in order.
    ASSERT_EQ(f.cookieCount, 2u);
    EXPECT_EQ(f.TextAt(f.cookies[0].name), "a");
    EXPECT_EQ(f.TextAt(f.cookies[1].name), "b");
    EXPECT_EQ(f.TextAt(f.cookies[1].path), "/");
    // Presence covers typed fields as well as generic entries: cookies add nothing to entryCount
    // yet are reported here.
    EXPECT_TRUE(f.Has(kFieldSetCookie));
    EXPECT_TRUE(f.Has(*FieldRegistry::Find("CDN-Cache-Control")));
    EXPECT_FALSE(f.Has(kFieldDate));
}

// Each block breaks one rule, and the exact code matters because it shows which check fired. Much
// of it enforces a single spelling per value: status 200 may not be written out as a number, a
// registered name may not be spelled as text, names must be lower case, and 5 may not take a
// two-byte varint.
TEST(CompactFieldBlock, RefusalCodes) {
    // After the status, an entry starts with 1 for a spelled-out name, 2 for a generic value under
    // a registered id, 255 for an id given as a varint, or the id itself; 0 ends the list and
    // nothing may follow it. A registered field counts as a duplicate even if its second copy uses
    // the form with 2, as the two rows with 118 show.
    struct Case {
        // Two rows worth tracing: C0 03 8D 7E A4 C6 80 00 is an eight-byte varint holding
        // 1000000000000000, one more than the 15 digits an integer may have. In 08 10 the list
        // announces 16 members with one byte left, and is refused as Truncated.
        Bytes block;
        std::string code;
    } cases[] = {
        {{6}, "Truncated"},
        {{}, "Truncated"},
        {{6, 0, 0}, "TrailingBytes"},
        {{63}, "IndexOutOfTable"},
        {{0, 0x40, 0xC8, 0}, "InvalidStatusCode"},  // 200 is in the table
        {{0, 0x40, 0x63, 0}, "InvalidStatusCode"},  // 99
        {{0, 0x42, 0x58, 0}, "InvalidStatusCode"},  // 600
        {{6, 118, 0x2A, 1, 118, 0x2A, 2, 0}, "DuplicateField"},
        {{6, 118, 0x2A, 1, 2, 118, 0x2A, 2, 0}, "DuplicateField"},
        {{6, 2, 0, 0}, "ZeroIdInsideValue"},
        {{6, 2}, "Truncated"},
        {{6, 2, 217, 0x2A, 1, 0}, "IndexOutOfTable"},
        {{6, 2, 1, 0x2A, 1, 0}, "IndexOutOfTable"},
        {{6, 217, 0}, "IndexOutOfTable"},
        {{6, 254, 0}, "IndexOutOfTable"},
        {{6, 255, 0}, "ZeroIdInsideValue"},
        {{6, 255, 5}, "IndexOutOfTable"},
        {{6, 255, 0x40}, "Truncated"},
        {{6, 61, 0x00, 0x05, 'c', 'l', 'o', 's', 'e', 0}, "ConnectionSpecificField"},
        {{6, 2, 203, 0x2A, 1, 0}, "ConnectionSpecificField"},
        {{6, 1, 3, 'X', '-', 'a', 0x2A, 1, 0}, "InvalidFieldName"},
        {{6, 1, 3, 'x', ' ', 'a', 0x2A, 1, 0}, "InvalidFieldName"},
        {{6, 1, 0, 0x2A, 1, 0}, "InvalidFieldName"},
        {{6, 1, 10, 'c', 'o', 'n', 'n', 'e', 'c', 't', 'i', 'o', 'n', 0x2A, 1, 0}, "InvalidFieldName"},
        {{6, 1, 15, 'a', 'c', 'c', 'e', 'p', 't', '-', 'l', 'a', 'n', 'g', 'u', 'a', 'g', 'e', 0x2A, 1, 0},
         "InvalidFieldName"},
        {{6, 1, 16, 'p', 'r', 'o', 'x', 'y', '-', 'c', 'o', 'n', 'n', 'e', 'c', 't', 'i', 'o', 'n', 0x2A, 1, 0},
         "ConnectionSpecificField"},
        {{6, 1, 1, 'x', 0x01, 0}, "UnassignedBitSet"},
        {{6, 1, 1, 'x', 0x68, 0}, "InvalidGenericType"},
        {{6, 1, 1, 'x', 0x18, 0}, "InvalidStructure"},
        {{6, 1, 1, 'x', 0x20, 0}, "InvalidStructure"},
        {{6, 1, 1, 'x', 0x29, 1, 0}, "UnassignedBitSet"},
        {{6, 1, 1, 'x', 0x3A, 0, 0}, "UnassignedBitSet"},
        {{6, 1, 1, 'x', 0x2A, 0xC0, 0x03, 0x8D, 0x7E, 0xA4, 0xC6, 0x80, 0x00, 0}, "IntegerOutOfRange"},
        {{6, 1, 1, 'x', 0x32, 1, 0, 0}, "InvalidDecimal"},
        {{6, 1, 1, 'x', 0x08, 0x10, 0}, "Truncated"},          // 16 members announced, 1 byte left
        {{6, 1, 1, 'x', 0x0A, 0x2A, 1, 0}, "InvalidStructure"},  // the end byte read as a member
        {{6, 1, 1, 'x', 0x09, 0x20, 0}, "InvalidStructure"},
        {{6, 1, 1, 'x', 0x09, 0x1B, 0}, "UnassignedBitSet"},
        {{6, 1, 1, 'x', 0x11, 1, 'A', 0x2A, 1, 0}, "InvalidKey"},
        {{6, 1, 1, 'x', 0x12, 1, 'a', 0x2A, 1, 1, 'a', 0x2A, 2, 0}, "InvalidStructure"},
        {{6, 1, 1, 'x', 0x2E, 1, 0x21, 1, 'p', 0x56, 0}, "InvalidStructure"},  // parameter with parameters
        {{6, 1, 1, 'x', 0x00, 1, 0x07, 0}, "InvalidString"},
        {{6, 1, 1, 'x', 0x38, 1, 0x09, 0}, "InvalidString"},
        {{6, 1, 1, 'x', 0x40, 1, '1', 0}, "InvalidToken"},
        {{6, 1, 1, 'x', 0x60, 1, 0xFF, 0}, "InvalidUtf8"},
        {{6, 1, 1, 'x', 0x00, 0x40, 0x05, 'a', 0}, "NonMinimalVarint"},
    };
    // A new record per case keeps one refusal from influencing the next, and the block's hex in
    // the message identifies the failing row.
    for (const auto& c : cases) {
        Response r;
        EXPECT_EQ(Code(DecodeResponseBlock(c.block, r.rec)), c.code) << BytesHex(c.block);
    }
    // The same rules for the request line: GET spelled out is refused because the table has it,
    // while BREW is accepted in that form. The target may not be empty, nor may an authority once
    // the high bit, as in 0x89, has announced it.
    struct RequestCase {
        Bytes block;
        std::string code;
    } requests[] = {
        {{}, "Truncated"},
        {{41, 1, '/', 0}, "IndexOutOfTable"},
        {{0, 3, 'G', 'E', 'T', 1, '/', 0}, "InvalidMethod"},
        {{0, 3, 'G', ' ', 'T', 1, '/', 0}, "InvalidMethod"},
        {{9, 0, 0}, "InvalidStructure"},
        {{9, 1, ' ', 0}, "InvalidStructure"},
        {{0x89, 0, 1, '/', 0}, "InvalidStructure"},
        {{9, 1, '/'}, "Truncated"},
        {{0, 4, 'B', 'R', 'E', 'W', 1, '/', 0}, "ok"},
    };
    for (const auto& c : requests) {
        Request r;
        EXPECT_EQ(Code(DecodeRequestBlock(c.block, r.rec)), c.code) << BytesHex(c.block);
    }
    Response big;
    // The size code comes back although a block of zeros holds no valid status either, so the
    // length is checked before the content.
    EXPECT_EQ(Code(DecodeResponseBlock(Bytes(65537, 0), big.rec)), "HeaderBlockTooLarge");
}

// Decodes single values from hand-written bytes, compares their text, then writes them back. The
// second half feeds the writer values built by hand that a decoder would not deliver.
TEST(CompactFieldBlock, GenericValueHeaders) {
    struct Case {
        // The header's upper bits choose the kind and the low bits qualify it: 2A 5 is 5 and 28 5
        // is -5. Decimals are a numerator and a denominator, so 32 15 10 is 1.5, and 2 over 3 is
        // rounded to 0.667. The longest row reads as a list of two members: the integer 1, then an
        // inner list with parameters, holding token b and one parameter q=9.
        Bytes value;
        std::string text;
    } cases[] = {
        {{0x2A, 5}, "5"},     {{0x28, 5}, "-5"},      {{0x32, 15, 10}, "1.5"}, {{0x30, 15, 10}, "-1.5"},
        {{0x52}, "?1"},       {{0x50}, "?0"},         {{0x32, 2, 1}, "2.0"},   {{0x32, 1, 3}, "0.333"},
        {{0x32, 2, 3}, "0.667"}, {{0x5A, 0}, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {{0x48, 3, 'a', 'b', 'c'}, ":YWJj:"}, {{0x38, 2, '"', 'x'}, "\"\\\"x\""},
        {{0x0A, 0x2A, 1, 0x1C, 1, 0x40, 1, 'b', 0x21, 1, 'q', 0x2A, 9}, "1, (b);q=9"},
        {{0x11, 1, 'k', 0x52}, "k"},  {{0x11, 1, 'k', 0x56, 0x21, 1, 'p', 0x52}, "k;p"},
        {{0x10, 0}, ""},      {{0x00, 3, 'a', '\t', 'b'}, "a\tb"},
    };
    for (const auto& c : cases) {
        // Wraps the value as the single field "x" of a response with status 200; the 0 appended
        // below closes the block.
        Bytes block = {6, 1, 1, 'x'};
        block.insert(block.end(), c.value.begin(), c.value.end());
        block.push_back(0);
        Response r;
        ASSERT_EQ(Code(DecodeResponseBlock(block, r.rec)), "ok") << BytesHex(block);
        ASSERT_EQ(r.rec.fields.entryCount, 1u);
        EXPECT_EQ(EntryText(r.rec.fields, 0), c.text) << BytesHex(block);
        // Written back, the value has the same bytes.
        OwnedWriter w(64);
        ASSERT_TRUE(WriteGenericFieldValue(r.rec.fields.entries[0].value, r.rec.fields.values, w.writer));
        // These four are checked as text alone, since they are not what the writer produces for
        // the same value. For instance 1 over 3 is read as 0.333, after which the original
        // fraction is gone.
        const bool canonical = c.value != Bytes{0x32, 2, 1} && c.value != Bytes{0x10, 0} &&
                               c.value != Bytes{0x32, 1, 3} && c.value != Bytes{0x32, 2, 3};
        if (canonical) {
            EXPECT_EQ(BytesHex(w.Bytes()), BytesHex(c.value));
        }
    }

    OwnedStore s;
    OwnedWriter w(64);
    GenericFieldValue v;
    v.form = kGenericItem;
    v.item.bare.kind = SfKind::Integer;
    // One above 999999999999999, the largest integer a structured field may carry; the same number
    // is out of range as a decimal too.
    v.item.bare.number = 1000000000000000;
    EXPECT_EQ(Code(WriteGenericFieldValue(v, s.store, w.writer)), "IntegerOutOfRange");
    v.item.bare.kind = SfKind::Decimal;
    EXPECT_EQ(Code(WriteGenericFieldValue(v, s.store, w.writer)), "DecimalOutOfRange");
    v.item.bare.number = 0;
    ASSERT_TRUE(WriteGenericFieldValue(v, s.store, w.writer));
    // Zero is written as 0 over 1. The writer holds just these three bytes, so the two refused
    // values before it left nothing behind.
    EXPECT_EQ(BytesHex(w.Bytes()), "32 00 01");
    // Not one of the defined forms, so the writer has to refuse it instead of treating it as some
    // default.
    v.form = 4;
    EXPECT_EQ(Code(WriteGenericFieldValue(v, s.store, w.writer)), "InvalidStructure");
    v.form = kGenericText;
    v.text = "a\nb";
    EXPECT_EQ(Code(WriteGenericFieldValue(v, s.store, w.writer)), "InvalidString");
    // Still the three bytes of the zero decimal: a text refused for its line feed adds nothing.
    EXPECT_EQ(w.writer.used, 3u);
    v.form = kGenericList;
    // The member range reaches beyond the empty store and must be refused before anything is read
    // through it.
    v.members = {0, 3};
    EXPECT_EQ(Code(WriteGenericFieldValue(v, s.store, w.writer)), "IndexOutOfTable");
}

// A head may hold 32 distinct unregistered names. The limit is enforced on both sides, since a
// block need not come from this encoder.
TEST(CompactFieldBlock, NamedFieldLimits) {
    Lines many{};
    for (int i = 0; i < 33; ++i) many.owned.push_back({"x-n" + std::to_string(i), "1"});
    many.Build();
    Bytes b;
    EXPECT_EQ(EncodeResponse(200, many, b), "!TooManyNamedFields");
    // Removing x-n32 leaves 32 names; X-N0 then folds into x-n0, so there are 33 lines but still
    // 32 fields.
    many.owned.pop_back();
    many.owned.push_back({"X-N0", "2"});  // the same name again is not a 33rd
    many.Build();
    ASSERT_NE(EncodeResponse(200, many, b)[0], '!');
    Response r;
    ASSERT_EQ(Code(DecodeResponseBlock(b, r.rec)), "ok");
    EXPECT_EQ(r.rec.fields.namedCount, 32u);
    EXPECT_EQ(EntryText(r.rec.fields, 0), "1, 2");

    // A hand-built block with 33 named entries.
    Bytes block = {6};
    // Each round adds one entry by hand: marker 1, the name's length, the name, and the integer 1.
    // The names are two or three bytes long, so a one-byte length is enough.
    for (int i = 0; i < 33; ++i) {
        const std::string name = "y" + std::to_string(i);
        block.push_back(1);
        block.push_back(uint8_t(name.size()));
        block.insert(block.end(), name.begin(), name.end());
        block.insert(block.end(), {0x2A, 1});
    }
    block.push_back(0);
    Response s;
    EXPECT_EQ(Code(DecodeResponseBlock(block, s.rec)), "TooManyNamedFields");

    // Interning gives one string-table entry per distinct name.
    Bytes twice = {6, 1, 1, 'q', 0x2A, 1, 1, 1, 'q', 0x2A, 2, 0};
    Response t;
    ASSERT_EQ(Code(DecodeResponseBlock(twice, t.rec)), "ok");
    EXPECT_EQ(t.rec.fields.stringCount, 1u);
    // Unlike a registered id, a repeated unregistered name is accepted by the decoder. Both
    // entries stay and share one name index.
    EXPECT_EQ(t.rec.fields.entries[0].name, t.rec.fields.entries[1].name);
    EXPECT_EQ(t.rec.fields.textUsed, 1u) << "the second copy was given back";
}

TEST(CompactFieldBlock, EncoderChecksAndDropList) {
    Bytes b;
    EXPECT_EQ(EncodeResponse(200, Lines{{"bad name", "1"}}, b), "!InvalidFieldName");
    EXPECT_EQ(EncodeResponse(200, Lines{{"", "1"}}, b), "!InvalidFieldName");
    // One byte over the limit for a single value. In the next check each value is exactly at that
    // limit, but together they are 65536 bytes before any name or header, which is too much for
    // the block.
    EXPECT_EQ(EncodeResponse(200, Lines{{"x", std::string(32769, 'a')}}, b), "!FieldValueTooLarge");
    EXPECT_EQ(EncodeResponse(200, Lines{{"x", std::string(32768, 'a')}, {"y", std::string(32768, 'a')}}, b),
              "!HeaderBlockTooLarge");
    EXPECT_EQ(EncodeResponse(200, Lines{{"x", "a\x01"}}, b), "!InvalidString");

    const EncoderContext keep{UnkeptResponseFields(), true, false, 0, nullptr};
    Lines l{{"Server", "x"}, {"NEL", "{}"}, {"report-to", "y"}, {"X-Request-ID", "7"}, {"Max-Forwards", "1"},
            {"CF-RAY", "z"}};
    // Of the six lines Max-Forwards alone survives, as id 76 with the integer 1; the other five
    // are on the drop list.
    ASSERT_EQ(EncodeResponse(200, l, b, keep), "06 76 2a 01 00");
    EncoderContext all = keep;
    // Overrides the drop list, so the same six lines now all arrive as entries.
    all.keepAll = true;
    ASSERT_NE(EncodeResponse(200, l, b, all), "06 76 2a 01 00");
    Response r;
    ASSERT_EQ(Code(DecodeResponseBlock(b, r.rec)), "ok");
    EXPECT_EQ(r.rec.fields.entryCount, 6u);

    // Known classes: 0, 1 and 2 count as unregistered; others are taken as given.
    const FieldLineClass known[] = {0, 25};
    const EncoderContext ctx{{}, false, false, 2, known};
    // The known class belongs to the line's index, not its name: index 0 has class 0, so even
    // "date" is treated as unregistered.
    EXPECT_EQ(ClassifyFieldLine({"date", "x"}, ctx, 0), kFieldNamed);
    EXPECT_EQ(ClassifyFieldLine({"whatever", "x"}, ctx, 1), 25);
    // Index 2 lies past the two known classes, so the name is looked up and gives the Date's id.
    EXPECT_EQ(ClassifyFieldLine({"date", "x"}, ctx, 2), kFieldDate);
    // Connection-specific names are dropped even if a known class is supplied for their index.
    EXPECT_EQ(ClassifyFieldLine({"connection", "x"}, ctx, 1), kFieldNone);
    EXPECT_EQ(ClassifyFieldLine({"x-y", "x"}, ctx, 5), kFieldNamed);

    // Too small a writer fails the whole block and restores it.
    OwnedStore scratch;
    uint8_t small[8];
    // Capacity 8 with 2 bytes already used leaves 6, too few even for the status and the name
    // entry of "x-long".
    TextWriter w{small, 8, 2};
    Lines big{{"x-long", "abcdefghijklmnop"}};
    EXPECT_EQ(Code(EncodeResponseBlock(200, big.lines, {}, scratch.store, w)), "BufferTooSmall");
    EXPECT_EQ(w.used, 2u);
}

// Decodes a good block, then tries failing ones over the same record and compares everything that
// can be observed: scalars, counters, pointers, raw bytes and rendered text.
TEST(CompactFieldBlock, FailedDecodeLeavesTheRecordAsItWas) {
    Bytes good;
    ASSERT_NE(EncodeResponse(404, Lines{{"x-a", "\"text\""}, {"CDN-Cache-Control", "max-age=5"},
                                        {"Content-Language", "a, b"},
                                        {"x-b", "free text here"}, {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}},
                             good)[0],
              '!');
    Response r;
    std::memset(r.mem.text.data(), 0x5C, r.mem.text.size());
    ASSERT_EQ(Code(DecodeResponseBlock(good, r.rec)), "ok");
    // Copies counters and pointers but not the arrays behind them, so the text bytes, value bytes
    // and rendered entries are saved separately.
    const ResponseRecord before = r.rec;
    const std::vector<uint8_t> text = r.mem.text;
    const std::vector<uint8_t> bytes = r.mem.values.bytes;
    std::vector<std::string> texts;
    for (size_t i = 0; i < r.rec.fields.entryCount; ++i) texts.push_back(EntryText(r.rec.fields, i));
    ASSERT_EQ(texts.size(), 4u) << "the Date is typed";
    EXPECT_EQ(texts[0], "\"text\"");
    EXPECT_EQ(r.rec.date, 784111777);

    // Blocks that fail after storing entries, names and values of their own.
    const Bytes bad[] = {
        {6, 1, 2, 'z', 'z', 0x00, 2, 'h', 'i', 118, 0x2A, 1, 1, 1, 'w', 0x38, 1, 'v', 118, 0x2A, 2, 0},
        {200 - 195, 1, 2, 'z', 'z', 0x09, 0x2A, 1, 2, 44, 0x11, 1, 'm', 0x2A, 1, 0xFF, 0},
        {6, 80, 1, 2, 3, 4, 94, 0x40, 0},
        {6, 1, 2, 'z', 'z', 0x2A, 1},
    };
    // The blocks fail late on purpose. The first has stored zz, 118 and w before the second 118 is
    // refused, the third has passed a complete Date, and the last lacks nothing but its end byte.
    for (const Bytes& b : bad) {
        EXPECT_NE(Code(DecodeResponseBlock(b, r.rec)), "ok") << BytesHex(b);
        EXPECT_EQ(r.rec.status, 404);
        EXPECT_EQ(r.rec.date, before.date);
        EXPECT_EQ(r.rec.fields.presence, before.fields.presence);
        EXPECT_EQ(r.rec.fields.entryCount, before.fields.entryCount);
        EXPECT_EQ(r.rec.fields.textUsed, before.fields.textUsed);
        EXPECT_EQ(r.rec.fields.stringCount, before.fields.stringCount);
        EXPECT_EQ(r.rec.fields.namedCount, before.fields.namedCount);
        EXPECT_EQ(r.rec.fields.entries, before.fields.entries);
        EXPECT_EQ(r.rec.fields.values.bytes.base, before.fields.values.bytes.base);
        // Just the used part is compared; a failed decode may have written into the free space
        // beyond it.
        EXPECT_EQ(std::memcmp(r.mem.text.data(), text.data(), before.fields.textUsed), 0);
        EXPECT_EQ(std::memcmp(r.mem.values.bytes.data(), bytes.data(), before.fields.values.bytes.used), 0);
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(EntryText(r.rec.fields, i), texts[i]);
    }

    // A good decode over it replaces the content and starts at the front of the arrays.
    Bytes other;
    ASSERT_NE(EncodeResponse(204, Lines{{"x-c", "1"}}, other)[0], '!');
    ASSERT_EQ(Code(DecodeResponseBlock(other, r.rec)), "ok");
    EXPECT_EQ(r.rec.status, 204);
    EXPECT_EQ(r.rec.fields.entryCount, 1u);
    EXPECT_EQ(r.rec.fields.entries, r.mem.entries.data());
    // The three bytes of "x-c" and nothing else: the integer takes no text, and the text of the
    // earlier head no longer counts.
    EXPECT_EQ(r.rec.fields.textUsed, 3u);
    EXPECT_EQ(EntryName(r.rec.fields, 0), "x-c");
    EXPECT_EQ(EntryText(r.rec.fields, 0), "1");
    EXPECT_FALSE(r.rec.fields.Has(kFieldDate));

    // Running out of entries is ArenaFull, and the record stays as it was.
    Response small;
    // One slot is enough for the single field of other, but good needs four entries, so the second
    // decode runs out partway.
    small.rec.fields.entryCapacity = 1;
    ASSERT_EQ(Code(DecodeResponseBlock(other, small.rec)), "ok");
    EXPECT_EQ(Code(DecodeResponseBlock(good, small.rec)), "ArenaFull");
    EXPECT_EQ(small.rec.status, 204);
    EXPECT_EQ(EntryText(small.rec.fields, 0), "1");
}

// Method, authority and target must survive alongside the fields; authority and target are kept as
// references into the record's text and resolved through TextAt.
TEST(CompactFieldBlock, RequestRecordKeepsItsLine) {
    Bytes b;
    ASSERT_NE(EncodeRequest("POST", "host.example:8443", "/submit?x=1",
                            Lines{{"User-Agent", "Brevanta/1"}, {"Referer", "https://a.example/p q"}}, b)[0],
              '!');
    Request r;
    ASSERT_EQ(Code(DecodeRequestBlock(b, r.rec)), "ok");
    EXPECT_EQ(*MethodTable::Name(r.rec.method), "POST");
    EXPECT_EQ(r.rec.fields.TextAt(r.rec.authority), "host.example:8443");
    EXPECT_EQ(r.rec.fields.TextAt(r.rec.target), "/submit?x=1");
    ASSERT_EQ(r.rec.fields.entryCount, 2u);
    EXPECT_EQ(EntryText(r.rec.fields, 0), "Brevanta/1");
    EXPECT_EQ(EntryText(r.rec.fields, 1), "\"https://a.example/p q\"") << "URI references are String items";
    EXPECT_EQ(r.rec.fields.entries[1].value.item.bare.kind, SfKind::String);
}

namespace {

// Fields without a codec of each kind, and the Date, which has one.
const char* kRegistered[] = {"CDN-Cache-Control", "Content-Language", "Origin", "Max-Forwards", "Location",
                             "Retry-After", "Date", "Link", "Server", "Via", "Accept-Ranges", "Allow",
                             "Content-Location"};
// Values are drawn independently of the field names, so many do not fit the syntax of their field
// and test the fallback to plain text. Empty, quoted, parameterised and padded values are
// included.
const char* kValues[] = {"1",          "a, b",      "max-age=3, public", "text/html; charset=utf-8",
                         "\"q\"",      "?1",        "x y z",             "Sun, 06 Nov 1994 08:49:37 GMT",
                         "(a b);c=1",  "-2.5",      "/path",             "<https://x.example>; rel=next",
                         "u=1, i",     "",          "%\"caf%c3%a9\"",    ":YWJj:",
                         "W/\"etag\"", "a=1; b",    "tok/en",            "  padded  "};

}  // namespace

TEST(CompactFieldBlock, RandomHeadsAgreeWithAGroupingModel) {
    // The fixed seed gives the same 400 heads on each run, so a failure can be repeated.
    std::mt19937_64 rng(21);
    for (int round = 0; round < 400; ++round) {
        Lines l{};
        for (int i = int(rng() % 12); i > 0; --i) {
            // One name in three is one of x-f0 to x-f3, few enough that repeats are common. The 13
            // is the length of kRegistered and must change with it.
            std::string name = rng() % 3 == 0 ? "x-f" + std::to_string(rng() % 4) : kRegistered[rng() % 13];
            if (rng() % 4 == 0)
                for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
            // Values are stripped of outer spaces, so "  padded  " goes in as "padded" and the
            // model can join values without trimming them.
            std::string value = kValues[rng() % std::size(kValues)];
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            l.owned.push_back({name, value});
        }
        l.Build();
        // The model: fields in order of first appearance (the Date first), each the join
        // of its lines (Set-Cookie lines each by itself).
        std::vector<std::pair<std::string, std::string>> expect;
        std::map<std::string, size_t> at;
        auto lower = [](std::string s) {
            for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        // Pass 0 takes the Date lines and pass 1 all others, which puts the Date first while the
        // rest keep their order of appearance.
        for (int pass = 0; pass < 2; ++pass) {
            for (auto& [n, v] : l.owned) {
                const std::string key = lower(n);
                if ((key == "date") != (pass == 0)) continue;
                if (key != "set-cookie" && at.count(key)) {
                    // For example x-f1 with "?1" and later X-F1 with "-2.5" becomes one field
                    // holding "?1, -2.5", at the position of the first line.
                    expect[at[key]].second += ", " + v;
                    continue;
                }
                at[key] = expect.size();
                expect.push_back({key, v});
            }
        }
        // A Date its codec reads is typed and has no entry.
        if (!expect.empty() && expect[0].first == "date" && ParseHttpDateNow(expect[0].second))
            expect.erase(expect.begin());
        Bytes b;
        const std::string hex = EncodeResponse(200, l, b);
        ASSERT_NE(hex[0], '!') << hex;
        Response r;
        ASSERT_EQ(Code(DecodeResponseBlock(b, r.rec)), "ok");
        ASSERT_EQ(r.rec.fields.entryCount, expect.size());
        for (size_t i = 0; i < expect.size(); ++i) {
            EXPECT_EQ(lower(EntryName(r.rec.fields, i)), expect[i].first);
            // The stored value reads back as the canonical text of the joined value.
            const FieldId id = r.rec.fields.entries[i].id;
            // An unregistered field has no kind in the registry, so its text is parsed as
            // Unstructured.
            const FieldKind kind = id ? *FieldRegistry::Kind(id) : FieldKind::Unstructured;
            // Reused for all entries but cleared before each parse. The parsed value refers into
            // this store, so it has to be written out before the next clearing.
            static OwnedStore s;
            s.store.Clear();
            auto g = ParseGenericFieldValue(expect[i].second, kind, s.store);
            ASSERT_TRUE(g.has_value());
            FieldEntry e{id, 0, *g};
            OwnedWriter w(4096);
            ASSERT_TRUE(WriteStoredFieldText(w.writer, e, s.store));
            // Both sides are canonical text, so differences in spacing or number format between
            // the input and the stored value do not count as errors.
            EXPECT_EQ(EntryText(r.rec.fields, i), w.Text()) << expect[i].first << ": " << expect[i].second;
        }
    }
}

TEST(CompactFieldBlock, StorageLimitsOfTheRecord) {
    // Two entries with the one-letter names p and q, so a limit of one string or one text byte is
    // passed by the first name and hit by the second.
    const Bytes twoNames = {6, 1, 1, 'p', 0x2A, 1, 1, 1, 'q', 0x2A, 2, 0};
    Response oneString;
    oneString.rec.fields.stringCapacity = 1;
    EXPECT_EQ(Code(DecodeResponseBlock(twoNames, oneString.rec)), "AtomTableFull");
    // The first name had been stored when the second failed, so zero shows that it was taken back.
    EXPECT_EQ(oneString.rec.fields.stringCount, 0u);
    EXPECT_EQ(oneString.rec.fields.textUsed, 0u);

    Response noText;
    noText.rec.fields.textCapacity = 1;
    EXPECT_EQ(Code(DecodeResponseBlock(twoNames, noText.rec)), "ArenaFull");

    Request shortText;
    // The target "/abcd" needs five bytes and fails; "/abc" needs exactly four and then fits into
    // the same record, so the failed attempt kept none of the space.
    shortText.rec.fields.textCapacity = 4;
    EXPECT_EQ(Code(DecodeRequestBlock(Block({9, 5, '/', 'a', 'b', 'c', 'd', 0}), shortText.rec)), "ArenaFull");
    EXPECT_EQ(Code(DecodeRequestBlock(Block({9, 4, '/', 'a', 'b', 'c', 0}), shortText.rec)), "ok");

    // Values that do not fit the value store.
    Response tinyValues;
    // The three bytes of the string "abc" go to the value store, not the text array, and do not
    // fit in two. Afterwards no byte of it may count as used.
    tinyValues.rec.fields.values.bytes.capacity = 2;
    EXPECT_EQ(Code(DecodeResponseBlock(Block({6, 1, 1, 'x', 0x38, 3, 'a', 'b', 'c', 0}), tinyValues.rec)),
              "ArenaFull");
    EXPECT_EQ(tinyValues.rec.fields.values.bytes.used, 0u);
}
