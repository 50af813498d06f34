/*
 * Takes field values through the three steps of their codecs: text is parsed into compact bytes,
 * the bytes are decoded into a response or request record, and the record is written back as
 * canonical text. ParseHex runs the first step, Message owns a prepared record and runs the other
 * two, and Through chains the three by field id; both helpers compare state around a failure, so
 * error cases check rollback as well. The Date has to be handled before fields stored as a
 * distance from it, which is why a context or target is carried from call to call. Other tests
 * send whole heads through the block encoder, the block decoder and the HTTP/1 writer, where a
 * value its codec refuses travels in generic form. Random rounds with fixed seeds compare the
 * output with simple models.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/Http1Head.h"
#include "Net/Http/HttpDate.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;
using Core::Error;
using FieldCodecsBytes = std::vector<uint8_t>;

namespace {

using ParseFn = Core::Status (*)(std::string_view, ParseContext&, TextWriter&);
using DecodeFn = Core::Status (*)(CompactReader&, MessageTarget&);
using SerializeFn = Core::Status (*)(const MessageTarget&, TextWriter&);

constexpr int64_t kDate1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Results are compared by name so that a mismatch prints readable text. A Status may be a success
// and then gives "ok"; the Error overload has no such case.
std::string FieldCodecsCode(Core::Status s) { return s ? "ok" : std::string(Core::ErrorName(s.code)); }
std::string FieldCodecsCode(Error e) { return std::string(Core::ErrorName(e)); }

// Parses after two bytes that must stay; "!" + code on failure, which must leave the
// writer's used length where it was.
std::string ParseHex(ParseFn parse, std::string_view text, ParseContext* context = nullptr, FieldCodecsBytes* out = nullptr) {
    OwnedStore scratch(64);
    ParseContext local{&scratch.store, 0, 0};
    ParseContext& c = context ? *context : local;
    OwnedWriter w(1 << 16);
    w.buffer[0] = 0xAB;
    w.buffer[1] = 0xCD;
    // The writer starts at 2 rather than 0, so a codec that rolls back to the start of the buffer
    // instead of to its own start is caught.
    w.writer.used = 2;
    const Core::Status s = parse(text, c, w.writer);
    if (!s) {
        EXPECT_EQ(w.writer.used, 2u) << text;
        return "!" + FieldCodecsCode(s);
    }
    EXPECT_EQ(w.buffer[0], 0xAB);
    // Only the bytes behind the two marks belong to the codec, so the marks never show up in an
    // expected hex string.
    FieldCodecsBytes b(w.buffer.begin() + 2, w.buffer.begin() + long(w.writer.used));
    if (out) *out = b;
    return BytesHex(b);
}

// Everything a failed decode must leave as it was.
std::string Snapshot(const FieldSet& f) {
    const SfMark m = f.values.Mark();
    std::string s = std::to_string(f.textUsed) + "/" + std::to_string(f.stringCount) + "/" +
                    std::to_string(f.stringTotal) + "/" + std::to_string(f.entryCount) + "/" +
                    std::to_string(f.namedCount) + "/" + std::to_string(f.languageCount) + "/" +
                    std::to_string(f.varyCount) + "/" + std::to_string(f.cookieCount) + "/" +
                    std::to_string(m.bytes) + "," + std::to_string(m.items) + "," + std::to_string(m.params) + "," +
                    std::to_string(m.listMembers) + "," + std::to_string(m.dictMembers);
    // Only the used part is copied: a failed decode may scribble past textUsed, as long as it
    // takes the length back.
    s.append(reinterpret_cast<const char*>(f.text), f.textUsed);
    return s;
}
// Covers the typed members a response codec can set. std::to_string prints the small integer
// members as numbers, where appending them directly would add raw characters. A new typed member
// has to be added here for its rollback to be checked.
std::string Snapshot(const ResponseRecord& r) {
    return Snapshot(r.fields) + "|" + std::to_string(r.hasDate) + std::to_string(r.date) + "," +
           std::to_string(r.expires) + "," + std::to_string(r.lastModified) + "," + std::to_string(r.contentLength) +
           "," + std::to_string(r.accessControlMaxAge) + "," + std::to_string(r.cacheControl.directives) + "," +
           std::to_string(r.cacheControl.maxAge) + "," + std::to_string(r.cacheControl.sMaxAge) + "," +
           std::to_string(r.contentType.mediaType) + "," + std::to_string(r.contentType.encoding) + "," +
           std::to_string(r.contentEncoding) + "," + std::to_string(r.etag) + "," + std::to_string(r.priority) + "," +
           std::to_string(r.hsts) + "," + std::to_string(r.frameOption) + "," + std::to_string(r.referrerPolicy) +
           "," + std::to_string(r.openerPolicy) + "," + std::to_string(r.noSniff) + "," +
           std::to_string(r.allowCredentials) + "," + std::to_string(r.fields.altSvcCount) + "," +
           std::to_string(r.fields.permissionsCount);
}
// The request counterpart: it starts from the same field set and adds the members that only
// request codecs fill.
std::string Snapshot(const RequestRecord& r) {
    return Snapshot(r.fields) + "|" + std::to_string(r.hasAcceptEncoding) + "," + std::to_string(r.acceptEncoding) +
           "," + std::to_string(r.destination) + "," + std::to_string(r.fetchMode) + "," +
           std::to_string(r.fetchSite) + "," + std::to_string(r.priority) + "," + std::to_string(r.ifMatch) + "," +
           std::to_string(r.ifNoneMatch);
}

// Bundles storage, record and target for one message. target holds the address of rec, so a copy
// of a Message would go on decoding into the record of the first one; the tests therefore create
// it in place and use it there.
template <class Record>
struct Message {
    OwnedFields mem{16384, 64, 64};
    Record rec;
    MessageTarget target;
    Message() {
        mem.Attach(rec.fields);
        // Exactly one side of the target is set. Codecs tell a response from a request by that
        // pointer, and a target with both or neither is refused, as the row checks further down
        // show.
        if constexpr (std::is_same_v<Record, ResponseRecord>)
            target.response = &rec;
        else
            target.request = &rec;
        // Earlier content that a failed decode must keep: a text, an entry, a language.
        std::memset(mem.text.data(), 0x5A, mem.text.size());
        EXPECT_TRUE(rec.fields.CopyText("kept").has_value());
        // This entry takes slot 0, which is why Added looks at slot 1 and why an entryCount of 1
        // after a decode means the codec added nothing.
        GenericFieldValue v;
        v.form = kGenericItem;
        v.item.bare.number = 7;
        rec.fields.entries[rec.fields.entryCount++] = FieldEntry{118, 0, v};
        // Language 1 is "aa", region 0 means none, and 1000 is full weight, so an untouched
        // request writes its languages as "aa". Tests that compare a whole language list reset the
        // count first.
        rec.fields.languages[rec.fields.languageCount++] = LanguageRange{1, 0, 1000};
    }
    // Puts the date into the target only, as if a Date had been decoded earlier in the message.
    // Cookie expiry times are stored relative to it, so this must come before such a decode and
    // must use the date the parse context had.
    void WithDate(int64_t d) {
        target.hasDate = 1;
        target.date = d;
    }
    // Decodes the bytes; a failure must leave the record and the reader as they were,
    // a success must read every byte.
    std::string Decode(DecodeFn decode, const FieldCodecsBytes& b) {
        CompactReader r{b.data(), b.size(), 0};
        const std::string before = Snapshot(rec);
        // The target is copied as well as the record, because decoding a Date changes it; a failed
        // decode must not leave a date there that later deltas would use.
        const MessageTarget t0 = target;
        // The member target is passed, not a copy, so the date from a decoded Date stays for the
        // decodes that follow on the same Message.
        const Core::Status s = decode(r, target);
        if (!s) {
            EXPECT_EQ(r.position, 0u);
            EXPECT_EQ(Snapshot(rec), before);
            EXPECT_EQ(target.hasDate, t0.hasDate);
            EXPECT_EQ(target.date, t0.date);
        } else {
            // Leftover bytes after a success would be read as the start of the next field in a
            // block, so they count as a failure here.
            EXPECT_EQ(r.position, b.size());
        }
        return FieldCodecsCode(s);
    }
    // The entries a codec added after the prepared one.
    const FieldEntry* Added() const { return rec.fields.entryCount > 1 ? &rec.fields.entries[1] : nullptr; }
    // instance picks one value of a field that can occur several times, such as the second cookie.
    // It is set on a copy of the target, so it doesn't carry over into later calls, and the text
    // is copied out before the writer's buffer goes away.
    std::string Serialize(SerializeFn serialize, uint32_t instance = 0) {
        OwnedWriter w(1 << 16);
        w.writer.used = 1;
        MessageTarget t = target;
        t.instance = instance;
        const Core::Status s = serialize(t, w.writer);
        if (!s) {
            EXPECT_EQ(w.writer.used, 1u);
            return "!" + FieldCodecsCode(s);
        }
        return std::string(w.writer.Text().substr(1));
    }
};
using FieldCodecsResponse = Message<ResponseRecord>;
using FieldCodecsRequest = Message<RequestRecord>;

FieldCodecsBytes FromHex(std::string_view hex) {
    FieldCodecsBytes b;
    // Steps by three: two digits and one separator. "5c 20" gives 0x5C and 0x20, and an empty
    // string gives no bytes.
    for (size_t i = 0; i < hex.size(); i += 3) b.push_back(uint8_t(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return b;
}

FieldCodecsBytes FieldCodecsVarint(uint64_t v) {
    OwnedWriter w(16);
    EXPECT_TRUE(WriteCompactVarint(w.writer, v));
    return w.Bytes();
}

FieldCodecsBytes Cat(std::initializer_list<FieldCodecsBytes> parts) {
    FieldCodecsBytes b;
    for (const FieldCodecsBytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The lookup is dereferenced unchecked, so the name must be one that the table knows.
uint16_t Media(std::string_view name) { return *MediaTypeByName(name); }

}  // namespace

// Reserving counts the space as used at once and returns the span to fill. From 5 of 8 bytes a
// request for 4 would end at 9 and is refused; a request for 3 ends exactly at the capacity and is
// allowed.
TEST(FieldCodecs, ReserveTextLeavesAWriterThatIsTooSmallUnchanged) {
    OwnedWriter w(8);
    w.writer.used = 5;
    EXPECT_EQ(FieldCodecsCode(ReserveText(w.writer, 4).error()), "BufferTooSmall");
    EXPECT_EQ(w.writer.used, 5u);
    auto room = ReserveText(w.writer, 3);
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->data(), w.buffer.data() + 5);
    EXPECT_EQ(room->size(), 3u);
    EXPECT_EQ(w.writer.used, 8u);
}

TEST(FieldCodecs, CacheControl) {
    // Accepted values come back in alphabetical order with lower-case names and without empty
    // elements. An unknown name gives NotInTable, a known name with an unfit value
    // SchemaCannotRepresent. "max-age = 5" counts as unknown because the blank before the equals
    // sign stays part of the name. The twenty-digit row is refused for its length, though its
    // value would be 4294967295.
    struct Case {
        const char* text;
        std::string result;  // written back, or "!" + code
    } cases[] = {
        {"max-age=600, public", "max-age=600, public"},
        {"public, max-age=600", "max-age=600, public"},
        {" PUBLIC ,, Max-Age=600 ", "max-age=600, public"},
        {"no-store, s-maxage=0, max-age=4294967295, immutable", "immutable, max-age=4294967295, no-store, s-maxage=0"},
        {"", ""},
        {"no-cache=\"Set-Cookie\"", "!SchemaCannotRepresent"},
        {"max-age=60, max-age=70", "!SchemaCannotRepresent"},
        {"max-age", "!SchemaCannotRepresent"},
        {"max-age=", "!SchemaCannotRepresent"},
        {"max-age=-1", "!SchemaCannotRepresent"},
        {"max-age = 5", "!NotInTable"},
        {"no-store=1", "!SchemaCannotRepresent"},
        {"max-age=4294967296", "!SchemaCannotRepresent"},
        {"max-age=00000000004294967295", "!SchemaCannotRepresent"},
        {"foo", "!NotInTable"},
    };
    for (const Case& c : cases) {
        FieldCodecsBytes b;
        const std::string hex = ParseHex(CacheControlParse, c.text, nullptr, &b);
        // Refused cases end here, as b holds no bytes for them; their result field is the error
        // code rather than text.
        if (hex[0] == '!') {
            EXPECT_EQ(hex, c.result) << c.text;
            continue;
        }
        FieldCodecsResponse r;
        ASSERT_EQ(r.Decode(CacheControlDecode, b), "ok") << c.text;
        EXPECT_EQ(r.rec.fields.entryCount, 1u) << "typed, no entry";
        EXPECT_EQ(r.Serialize(CacheControlSerialize), c.result) << c.text;
    }
    FieldCodecsBytes b;
    // The first varint is the set of directives: bit 1 for max-age and bit 12 for public make
    // 0x1002, sent as 0x50 0x02. Then come the seconds, 600 = 0x258, sent as 0x42 0x58. Directives
    // without an argument add no bytes after the set.
    ASSERT_EQ(ParseHex(CacheControlParse, "public, max-age=600", nullptr, &b), "50 02 42 58");
    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(CacheControlDecode, b), "ok");
    EXPECT_EQ(r.rec.cacheControl.directives, (1u << 1) | (1u << 12));
    EXPECT_EQ(r.rec.cacheControl.maxAge, 600u);

    // Stale and fresh directives have no typed member: a generic Dictionary, written back.
    ASSERT_EQ(ParseHex(CacheControlParse, "max-age=60, stale-while-revalidate=30", nullptr, &b)[0], '8');
    // A first hex digit of 8 marks a four-byte varint, so the directive set reached 16384 or more:
    // the stale directive uses a bit from 14 up.
    FieldCodecsResponse g;
    ASSERT_EQ(g.Decode(CacheControlDecode, b), "ok");
    ASSERT_NE(g.Added(), nullptr);
    EXPECT_EQ(g.Added()->value.form, kGenericDictionary);
    // One directive without a typed member moves the whole value to the generic entry; the typed
    // set stays empty, so max-age isn't held in two places.
    EXPECT_EQ(g.rec.cacheControl.directives, 0u);
    EXPECT_EQ(g.Serialize(CacheControlSerialize), "max-age=60, stale-while-revalidate=30");
    FieldCodecsRequest q;
    // Bits 1 and 6 make 0x42, which is past 63 and takes two bytes, 0x40 0x42; the last byte is
    // the max-age of 0. In a request the value becomes an entry, yet the canonical text has the
    // same order.
    ASSERT_EQ(ParseHex(CacheControlParse, "no-cache, max-age=0", nullptr, &b), "40 42 00");
    ASSERT_EQ(q.Decode(CacheControlDecode, b), "ok");
    EXPECT_EQ(q.Serialize(CacheControlSerialize), "max-age=0, no-cache");

    FieldCodecsResponse bad;
    // Bit 2 is set straight in the record, which no parse in this test produces, to show that the
    // serialiser checks the set itself instead of relying on Decode.
    bad.rec.cacheControl.directives = 1u << 2;
    EXPECT_EQ(bad.Serialize(CacheControlSerialize), "!InvalidStructure");
    // The byte 0x02 sets only the max-age bit, so a number of seconds must follow. 4294967296 is
    // one more than 32 bits hold, bit 16 lies outside the set, and 0x02 with nothing after it is
    // cut short.
    EXPECT_EQ(bad.Decode(CacheControlDecode, Cat({FieldCodecsBytes{0x02}, FieldCodecsVarint(4294967296)})), "TimeOutOfRange");
    EXPECT_EQ(bad.Decode(CacheControlDecode, FieldCodecsVarint(1u << 16)), "UnassignedBitSet");
    EXPECT_EQ(bad.Decode(CacheControlDecode, FieldCodecsBytes{0x02}), "Truncated");
    FieldCodecsRequest none;
    EXPECT_EQ(none.Serialize(CacheControlSerialize), "!InvalidStructure");
}

TEST(FieldCodecs, LengthsAndAges) {
    // Content-Length and Age stop at fifteen digits, the range of a structured Integer, and
    // Access-Control-Max-Age at 32 bits. Only digits count, so a sign is refused even in "+5", and
    // so is a list of equal lengths. 42 is the single byte 0x2a, while 64 already takes two bytes.
    struct Case {
        ParseFn parse;
        const char* text;
        std::string hex;
    } cases[] = {
        {ContentLengthParse, "0", "00"},
        {ContentLengthParse, " 42\t", "2a"},
        {ContentLengthParse, "999999999999999", BytesHex(FieldCodecsVarint(999999999999999))},
        {ContentLengthParse, "1000000000000000", "!SchemaCannotRepresent"},
        {ContentLengthParse, "-1", "!SchemaCannotRepresent"},
        {ContentLengthParse, "+5", "!SchemaCannotRepresent"},
        {ContentLengthParse, "5, 5", "!SchemaCannotRepresent"},
        {ContentLengthParse, "", "!SchemaCannotRepresent"},
        {ContentLengthParse, "99999999999999999999", "!SchemaCannotRepresent"},
        {AgeParse, "60", "3c"}, {AgeParse, "64", "40 40"},
        {AgeParse, "1000000000000000", "!SchemaCannotRepresent"},
        {AccessControlMaxAgeParse, "4294967295", BytesHex(FieldCodecsVarint(4294967295))},
        {AccessControlMaxAgeParse, "4294967296", "!SchemaCannotRepresent"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHex(c.parse, c.text), c.hex) << c.text;

    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(ContentLengthDecode, FieldCodecsVarint(999999999999999)), "ok");
    EXPECT_EQ(r.rec.contentLength, 999999999999999u);
    EXPECT_EQ(r.Serialize(ContentLengthSerialize), "999999999999999");
    // The same limit holds on the way in: bytes that carry a sixteen-digit number are well formed
    // as a varint but are still refused.
    EXPECT_EQ(r.Decode(ContentLengthDecode, FieldCodecsVarint(1000000000000000)), "IntegerOutOfRange");
    ASSERT_EQ(r.Decode(AccessControlMaxAgeDecode, FieldCodecsVarint(600)), "ok");
    EXPECT_EQ(r.Serialize(AccessControlMaxAgeSerialize), "600");
    EXPECT_EQ(r.Decode(AccessControlMaxAgeDecode, FieldCodecsVarint(4294967296)), "TimeOutOfRange");

    // Age is never typed.
    EXPECT_EQ(r.Serialize(AgeSerialize), "!InvalidStructure");
    EXPECT_EQ(r.Decode(AgeDecode, FieldCodecsVarint(1000000000000000)), "IntegerOutOfRange");
    ASSERT_EQ(r.Decode(AgeDecode, FieldCodecsVarint(10)), "ok");
    // Age has no typed member even in a response, so it appears as an added entry under its own
    // id, 25, and the serialiser finds it there.
    ASSERT_NE(r.Added(), nullptr);
    EXPECT_EQ(r.Added()->id, 25);
    EXPECT_EQ(r.Serialize(AgeSerialize), "10");

    // A request keeps lengths as Integer entries and has no typed member to fall back on.
    FieldCodecsRequest q;
    EXPECT_EQ(q.Serialize(ContentLengthSerialize), "!InvalidStructure");
    EXPECT_EQ(q.Serialize(AccessControlMaxAgeSerialize), "!InvalidStructure");
    // The same bytes that filled a typed member in a response become an entry in a request, so the
    // serialiser has to look in the place that fits the side.
    ASSERT_EQ(q.Decode(ContentLengthDecode, FieldCodecsVarint(42)), "ok");
    EXPECT_EQ(q.Serialize(ContentLengthSerialize), "42");

    // A full entry list is refused and leaves the record as it was.
    FieldCodecsRequest full;
    // The prepared entry already takes the one slot, so the list is full before the decode starts.
    full.rec.fields.entryCapacity = 1;
    EXPECT_EQ(full.Decode(ContentLengthDecode, FieldCodecsVarint(42)), "CountOverBudget");
}

TEST(FieldCodecs, ContentType) {
    // Names are matched without regard to case and aliases are resolved, so the text written back
    // may differ from the input: "iso-8859-1" becomes encoding 22 and comes back as windows-1252.
    // Encoding 0 stands for no charset. A parameter other than charset, a second charset, or a
    // backslash inside the quotes can't be carried and is refused; an unknown type or charset name
    // is NotInTable.
    struct Case {
        const char* text;
        const char* type;  // looked up by name in the table
        uint8_t encoding;
        std::string back;  // or "!" + code
    } cases[] = {
        {"text/html; charset=utf-8", "text/html", 1, "text/html;charset=UTF-8"},
        {"application/x-javascript", "text/javascript", 0, "text/javascript"},
        {"TEXT/HTML; charset=\"iso-8859-1\"", "text/html", 22, "text/html;charset=windows-1252"},
        {" image/png ", "image/png", 0, "image/png"},
        {"text/css;;charset=UTF-8; ", "text/css", 1, "text/css;charset=UTF-8"},
        {"text/html; boundary=x", "", 0, "!SchemaCannotRepresent"},
        {"text/html; charset=utf-8; charset=utf-8", "", 0, "!SchemaCannotRepresent"},
        {"text/html; charset=\"utf\\-8\"", "", 0, "!SchemaCannotRepresent"},
        {"text/html; charset=\"utf-8", "", 0, "!SchemaCannotRepresent"},
        {"text/html; charset=utf-8 x", "", 0, "!SchemaCannotRepresent"},
        {"text/html; charset", "", 0, "!SchemaCannotRepresent"},
        {"application/x-made-up", "", 0, "!NotInTable"},
        {"text/html; charset=utf-7", "", 0, "!NotInTable"},
        {"", "", 0, "!NotInTable"},
    };
    for (const Case& c : cases) {
        FieldCodecsBytes b;
        const std::string hex = ParseHex(ContentTypeParse, c.text, nullptr, &b);
        if (hex[0] == '!') {
            EXPECT_EQ(hex, c.back) << c.text;
            continue;
        }
        FieldCodecsResponse r;
        ASSERT_EQ(r.Decode(ContentTypeDecode, b), "ok") << c.text;
        EXPECT_EQ(r.rec.contentType.mediaType, Media(c.type)) << c.text;
        // Looked up in both directions: the name gives the index above, and the index has to give
        // the main name back, not an alias.
        EXPECT_EQ(*MediaTypeName(r.rec.contentType.mediaType), c.type);
        EXPECT_EQ(r.rec.contentType.encoding, c.encoding) << c.text;
        EXPECT_EQ(r.Serialize(ContentTypeSerialize), c.back) << c.text;
        // A request holds the type as a Token Item with the charset parameter.
        FieldCodecsRequest q;
        ASSERT_EQ(q.Decode(ContentTypeDecode, b), "ok");
        ASSERT_NE(q.Added(), nullptr);
        EXPECT_EQ(q.Added()->value.item.bare.kind, SfKind::Token);
        EXPECT_EQ(q.Serialize(ContentTypeSerialize), c.back) << c.text;
    }
    FieldCodecsResponse r;
    // Media types count from 1, so 0 and one past the count are both outside the table. Encoding
    // 41 is outside as well, and a type without its encoding byte is cut short, since that byte is
    // present even when it is 0.
    EXPECT_EQ(r.Decode(ContentTypeDecode, FieldCodecsBytes{0x00, 0x00}), "IndexOutOfTable");
    EXPECT_EQ(r.Decode(ContentTypeDecode, Cat({FieldCodecsVarint(kMediaTypeCount + 1u), FieldCodecsBytes{0}})), "IndexOutOfTable");
    EXPECT_EQ(r.Decode(ContentTypeDecode, Cat({FieldCodecsVarint(Media("text/html")), FieldCodecsBytes{41}})), "IndexOutOfTable");
    EXPECT_EQ(r.Decode(ContentTypeDecode, FieldCodecsVarint(Media("text/html"))), "Truncated");
    FieldCodecsRequest q;
    EXPECT_EQ(q.Serialize(ContentTypeSerialize), "!InvalidStructure");
}

TEST(FieldCodecs, Dates) {
    // One context serves the calls below. The Date parse stores the message date in it, and the
    // Expires and Last-Modified parses after it measure from that date, so their order matters.
    OwnedStore scratch(64);
    ParseContext c{&scratch.store, 0, 0};
    // Dates travel as four bytes, lowest first: 784111777 is 0x2EBC98A1, hence a1 98 bc 2e.
    ASSERT_EQ(ParseHex(DateParse, "Sun, 06 Nov 1994 08:49:37 GMT", &c), "a1 98 bc 2e");
    EXPECT_EQ(c.hasDate, 1);
    EXPECT_EQ(c.date, kDate1994);
    // One hour later: the delta 3600, zigzag 7200.
    EXPECT_EQ(ParseHex(ExpiresParse, "Sun, 06 Nov 1994 09:49:37 GMT", &c), "5c 20");
    EXPECT_EQ(ParseHex(ExpiresParse, "0", &c), "01") << "an invalid Expires is one second before the Date";
    EXPECT_EQ(ParseHex(ExpiresParse, "-1", &c), "01");
    // A delta of -1 is zigzag 1, so this true date gives the same byte as the invalid Expires
    // above; the bytes do not tell the two apart.
    EXPECT_EQ(ParseHex(LastModifiedParse, "Sun, 06 Nov 1994 08:49:36 GMT", &c), "01");
    // An invalid Last-Modified is refused with the date parser's own error, where an invalid
    // Expires was turned into a time in the past.
    EXPECT_EQ(ParseHex(LastModifiedParse, "yesterday", &c), "!" + FieldCodecsCode(ParseHttpDate("yesterday", 0).error()));
    // The older asctime form is accepted too. The conditional request fields store an absolute
    // date, so they need no Date in the context.
    EXPECT_EQ(ParseHex(IfModifiedSinceParse, "Sun Nov  6 08:49:37 1994"), "a1 98 bc 2e");
    ParseContext fresh{&scratch.store, 0, 0};
    // With no message date there is nothing to measure from, so both delta fields are refused even
    // though their dates are valid.
    EXPECT_EQ(ParseHex(ExpiresParse, "Sun, 06 Nov 1994 09:49:37 GMT", &fresh), "!TimeDeltaBeforeDate");
    EXPECT_EQ(ParseHex(LastModifiedParse, "Sun, 06 Nov 1994 09:49:37 GMT", &fresh), "!TimeDeltaBeforeDate");
    EXPECT_EQ(ParseHex(IfUnmodifiedSinceParse, "Sun, 06 Nov 1994 08:49:37 GMT", &fresh), "a1 98 bc 2e");
    EXPECT_EQ(fresh.hasDate, 0) << "only the Date sets the message date";
    EXPECT_EQ(ParseHex(DateParse, "Sunday, 06-Nov-94 08:49:37 GMT", &fresh), "a1 98 bc 2e") << "94 is 1994";
    // The four bytes are unsigned seconds from 1970: a date in 1969 would be negative, and
    // November 2106 is past 4294967295, which falls in February of that year.
    EXPECT_EQ(ParseHex(DateParse, "Thu, 06 Nov 1969 08:49:37 GMT"), "!TimeOutOfRange");
    EXPECT_EQ(ParseHex(DateParse, "Sun, 06 Nov 2106 08:49:37 GMT"), "!TimeOutOfRange");

    // Decoding: the Date sets the message date that the deltas read.
    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(DateDecode, FromHex("a1 98 bc 2e")), "ok");
    EXPECT_EQ(r.rec.date, kDate1994);
    EXPECT_EQ(r.target.date, kDate1994);
    ASSERT_EQ(r.Decode(ExpiresDecode, FromHex("5c 20")), "ok");
    EXPECT_EQ(r.rec.expires, kDate1994 + 3600);
    // The byte 01 is the zigzag form of -1, one second before the Date decoded first.
    ASSERT_EQ(r.Decode(LastModifiedDecode, FromHex("01")), "ok");
    EXPECT_EQ(r.rec.lastModified, kDate1994 - 1);
    EXPECT_EQ(r.Serialize(DateSerialize), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(r.Serialize(ExpiresSerialize), "Sun, 06 Nov 1994 09:49:37 GMT");
    EXPECT_EQ(r.Serialize(LastModifiedSerialize), "Sun, 06 Nov 1994 08:49:36 GMT");
    EXPECT_EQ(r.Serialize(IfModifiedSinceSerialize), "!InvalidStructure");
    // A delta that lands in the year 10000.
    OwnedWriter w(16);
    ASSERT_TRUE(WriteCompactDateDelta(w.writer, kDate1994, 253402300800));
    EXPECT_EQ(r.Decode(ExpiresDecode, w.Bytes()), "TimeOutOfRange");
    EXPECT_EQ(r.Decode(DateDecode, FromHex("a1 98 bc")), "Truncated");
    FieldCodecsResponse noDate;
    // The bytes are well formed, but no Date was decoded into this target, so the delta can't be
    // turned into a time and is refused.
    EXPECT_EQ(noDate.Decode(ExpiresDecode, FromHex("5c 20")), "TimeDeltaBeforeDate");
    EXPECT_EQ(noDate.Decode(LastModifiedDecode, FromHex("01")), "TimeDeltaBeforeDate");

    // A request stores Date items and writes them back as IMF-fixdates.
    FieldCodecsRequest q;
    ASSERT_EQ(q.Decode(IfModifiedSinceDecode, FromHex("a1 98 bc 2e")), "ok");
    ASSERT_NE(q.Added(), nullptr);
    EXPECT_EQ(q.Added()->value.item.bare.kind, SfKind::Date);
    EXPECT_EQ(q.Serialize(IfModifiedSinceSerialize), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Entries are found by field id, so the stored If-Modified-Since is not taken for the other
    // conditional date.
    EXPECT_EQ(q.Serialize(IfUnmodifiedSinceSerialize), "!InvalidStructure");
    EXPECT_EQ(q.Serialize(DateSerialize), "!InvalidStructure");
    ASSERT_EQ(q.Decode(DateDecode, FromHex("a1 98 bc 2e")), "ok");
    // Even in a request, where the Date is held as an entry, decoding it sets the message date in
    // the target.
    EXPECT_EQ(q.target.hasDate, 1);
    EXPECT_EQ(q.Serialize(DateSerialize), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(FieldCodecs, AcceptLanguage) {
    // Languages are two letters with an optional two-letter region. They come back as lower-case
    // and upper-case letters, a full weight is left out and trailing zeros are dropped, so
    // "de;Q=0.500" becomes "de;q=0.5". Longer subtags, "*" and more than three decimals have no
    // place in the format. A list with no elements is refused too, unlike an empty Cache-Control.
    struct Case {
        const char* text;
        std::string back;
    } cases[] = {
        {"en-US, en;q=0.9", "en-US, en;q=0.9"},
        {"EN-us", "en-US"},
        {"de;Q=0.500", "de;q=0.5"},
        {"fr;q=1.000", "fr"},
        {"fr;q=1", "fr"},
        {"fr ; q=0", "fr;q=0"},
        {"fr;q=0.", "fr;q=0"},
        {"fr;q=0.05, zz-ZZ;q=0.999, aa", "fr;q=0.05, zz-ZZ;q=0.999, aa"},
        {",en,,", "en"},
        {"fr;q=1.5", "!SchemaCannotRepresent"},
        {"fr;q=1.001", "!SchemaCannotRepresent"},
        {"fr;q=0.1234", "!SchemaCannotRepresent"},
        {"fr;q=", "!SchemaCannotRepresent"},
        {"fr;q=2", "!SchemaCannotRepresent"},
        {"fr;level=1", "!SchemaCannotRepresent"},
        {"zh-Hant", "!SchemaCannotRepresent"},
        {"*", "!SchemaCannotRepresent"},
        {"en-GB-oed", "!SchemaCannotRepresent"},
        {"deu", "!SchemaCannotRepresent"},
        {"e1", "!SchemaCannotRepresent"},
        {" , ,  ", "!SchemaCannotRepresent"},
        {"", "!SchemaCannotRepresent"},
    };
    for (const Case& c : cases) {
        FieldCodecsBytes b;
        const std::string hex = ParseHex(AcceptLanguageParse, c.text, nullptr, &b);
        if (hex[0] == '!') {
            EXPECT_EQ(hex, c.back) << c.text;
            continue;
        }
        FieldCodecsRequest q;
        // The prepared language would otherwise stand in front of the parsed ones.
        q.rec.fields.languageCount = 0;  // only the parsed items
        ASSERT_EQ(q.Decode(AcceptLanguageDecode, b), "ok") << c.text;
        EXPECT_EQ(q.Serialize(AcceptLanguageSerialize), c.back) << c.text;
    }
    FieldCodecsBytes b;
    ASSERT_NE(ParseHex(AcceptLanguageParse, "en-US, en;q=0.9", nullptr, &b)[0], '!');
    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(AcceptLanguageDecode, b), "ok");
    // The prepared range and the two decoded ones, so the new ones are at 1 and 2.
    ASSERT_EQ(r.rec.fields.languageCount, 3u);
    // Two letters count in base 26 from 1, which leaves 0 for none: "en" is 4 * 26 + 13 + 1 = 118,
    // "us" is 20 * 26 + 18 + 1 = 539, and the last pair, "zz", is 676.
    const uint16_t en = ('e' - 'a') * 26 + ('n' - 'a') + 1, us = ('u' - 'a') * 26 + ('s' - 'a') + 1;
    EXPECT_EQ(r.rec.fields.languages[1].language, en);
    EXPECT_EQ(r.rec.fields.languages[1].region, us);
    EXPECT_EQ(r.rec.fields.languages[1].weight, 1000);
    EXPECT_EQ(r.rec.fields.languages[2].language, en);
    EXPECT_EQ(r.rec.fields.languages[2].region, 0);
    EXPECT_EQ(r.rec.fields.languages[2].weight, 900);

    // After the count comes one number per range: region << 10 | language, shifted left once more,
    // with the low bit saying that a weight follows. 0x03 is language 1 with a weight, and a
    // written weight of 1000 is refused because full weight is expressed by leaving it out.
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, Cat({FieldCodecsBytes{0x01, 0x03}, FieldCodecsVarint(1000)})), "InvalidStructure");
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, FieldCodecsBytes{0x00}), "InvalidStructure");
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, FieldCodecsBytes{0x01, 0x00}), "InvalidStructure") << "language 0";
    // 677 is one past "zz". It is refused as a language here and as a region in the next check,
    // where language 1 is valid.
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, Cat({FieldCodecsBytes{0x01}, FieldCodecsVarint(677 << 1)})), "InvalidStructure");
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, Cat({FieldCodecsBytes{0x01}, FieldCodecsVarint(((677u << 10) | 1) << 1)})),
              "InvalidStructure");
    // Leaves room for one more range; the block carries two, and none of them may stay in the
    // record.
    r.rec.fields.languageCapacity = r.rec.fields.languageCount + 1;
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, FieldCodecsBytes{0x02, 0x02, 0x02}), "CountOverBudget");
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, FieldCodecsBytes{0x01}), "Truncated");
    EXPECT_EQ(r.Decode(AcceptLanguageDecode, FieldCodecsBytes{0x01, 0x03}), "Truncated") << "the weight is missing";
}

TEST(FieldCodecs, ContentCodingsAndVary) {
    struct Case {
        ParseFn parse;
        const char* text;
        std::string hex;
    } cases[] = {
        {AcceptEncodingParse, "gzip, br", "40 82"},
        {AcceptEncodingParse, "x-gzip", BytesHex(FieldCodecsVarint(1u << 11))},
        {AcceptEncodingParse, "", "00"},
        {AcceptEncodingParse, "gzip;q=1.0", "!SchemaCannotRepresent"},
        {AcceptEncodingParse, "gzip, GZIP", "!SchemaCannotRepresent"},
        {AcceptEncodingParse, "sdch", "!NotInTable"},
        {AcceptEncodingParse, "*", "!NotInTable"},
        {ContentEncodingParse, "GZIP", "08"},
        {ContentEncodingParse, " zstd ", "0d"},
        {ContentEncodingParse, "gzip, br", "!SchemaCannotRepresent"},
        {ContentEncodingParse, "", "!NotInTable"},
        {VaryParse, "Accept-Encoding, ORIGIN", "02 08 82"},
        {VaryParse, "*", "!NotInTable"},
        {VaryParse, "accept-encoding, x-custom", "!NotInTable"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHex(c.parse, c.text), c.hex) << c.text;

    // Accept-Encoding: typed in requests, a List of tokens in responses; bit order.
    FieldCodecsRequest q;
    EXPECT_EQ(q.Serialize(AcceptEncodingSerialize), "!InvalidStructure");
    ASSERT_EQ(q.Decode(AcceptEncodingDecode, FromHex("40 82")), "ok");
    EXPECT_EQ(q.rec.acceptEncoding, (1u << 1) | (1u << 7));
    // A set keeps no order, so the codings come back in bit order and not as they were listed.
    EXPECT_EQ(q.Serialize(AcceptEncodingSerialize), "br, gzip");
    EXPECT_EQ(q.Decode(AcceptEncodingDecode, FieldCodecsVarint(8192)), "UnassignedBitSet");
    // Bit 13 is put straight into the record; the serialiser must refuse it rather than leave the
    // coding out.
    q.rec.acceptEncoding = 8192;
    EXPECT_EQ(q.Serialize(AcceptEncodingSerialize), "!UnassignedBitSet");
    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(AcceptEncodingDecode, FromHex("40 82")), "ok");
    ASSERT_NE(r.Added(), nullptr);
    EXPECT_EQ(r.Added()->value.form, kGenericList);
    EXPECT_EQ(r.Serialize(AcceptEncodingSerialize), "br, gzip");

    // Content-Encoding: typed in responses, a token Item in requests.
    FieldCodecsResponse ce;
    ASSERT_EQ(ce.Decode(ContentEncodingDecode, FromHex("08")), "ok");
    EXPECT_EQ(ce.rec.contentEncoding, kCodingGzip);
    EXPECT_EQ(ce.Serialize(ContentEncodingSerialize), "gzip");
    // zstd, index 13, parsed to 0d above; 0e is the first index behind it.
    EXPECT_EQ(ce.Decode(ContentEncodingDecode, FromHex("0e")), "IndexOutOfTable");
    EXPECT_EQ(ce.Decode(ContentEncodingDecode, FieldCodecsBytes{}), "Truncated");
    FieldCodecsRequest qe;
    EXPECT_EQ(qe.Serialize(ContentEncodingSerialize), "!InvalidStructure");
    ASSERT_EQ(qe.Decode(ContentEncodingDecode, FromHex("08")), "ok");
    ASSERT_NE(qe.Added(), nullptr);
    EXPECT_EQ(qe.Added()->value.form, kGenericItem);
    EXPECT_EQ(qe.Added()->value.item.bare.kind, SfKind::Token);
    EXPECT_EQ(qe.Serialize(ContentEncodingSerialize), "gzip");

    // Vary: typed ids in responses, a List in requests.
    FieldCodecsResponse v;
    ASSERT_EQ(v.Decode(VaryDecode, FromHex("02 08 82")), "ok");
    ASSERT_EQ(v.rec.fields.varyCount, 2u);
    EXPECT_EQ(v.rec.fields.vary[0], 8);
    EXPECT_EQ(v.rec.fields.vary[1], 130);
    EXPECT_EQ(v.Serialize(VarySerialize), "accept-encoding, origin");
    // 0 is not a field id and has an error of its own. 0xd9 is 217, which is outside the table,
    // and the id 2 is refused in the same way.
    EXPECT_EQ(v.Decode(VaryDecode, FromHex("01 00")), "ZeroIdInsideValue");
    EXPECT_EQ(v.Decode(VaryDecode, FromHex("01 d9")), "IndexOutOfTable");
    EXPECT_EQ(v.Decode(VaryDecode, FromHex("01 02")), "IndexOutOfTable");
    EXPECT_EQ(v.Decode(VaryDecode, FromHex("03 08 82")), "Truncated");
    // The count alone is too large, so it is refused as such and not as missing bytes.
    EXPECT_EQ(v.Decode(VaryDecode, FieldCodecsVarint(65536)), "CountOverBudget");
    // Two ids are already stored, so two more need room for four; none of the new ones may stay.
    v.rec.fields.varyCapacity = 3;
    EXPECT_EQ(v.Decode(VaryDecode, FromHex("02 08 82")), "CountOverBudget");
    FieldCodecsRequest qv;
    EXPECT_EQ(qv.Serialize(VarySerialize), "!InvalidStructure");
    ASSERT_EQ(qv.Decode(VaryDecode, FromHex("02 08 82")), "ok");
    ASSERT_NE(qv.Added(), nullptr);
    EXPECT_EQ(qv.Added()->value.form, kGenericList);
    EXPECT_EQ(qv.Serialize(VarySerialize), "accept-encoding, origin");
}

TEST(FieldCodecs, EntityTags) {
    // The first byte holds flags: 1 for a weak tag, 2 for a packed hex head. A head is a run of at
    // least eight lower-case hex digits, cut to an even number, and is sent as a byte count and
    // half as many bytes as digits; the rest follows as counted text. "abcdef123-gzip" has nine
    // such digits, so eight are packed into four bytes and "3-gzip" stays as six bytes of text.
    // Upper-case digits stay text, since packing would lose their case.
    struct Case {
        const char* text;
        std::string hex;  // or "!" + code
    } cases[] = {
        {"\"5e8f3a2b\"", "02 04 5e 8f 3a 2b 00"},
        {"W/\"0815\"", "01 04 30 38 31 35"},
        {"\"ABCDEF0123456789\"", "00 10 41 42 43 44 45 46 30 31 32 33 34 35 36 37 38 39"},
        {"\"abcdef123-gzip\"", "02 04 ab cd ef 12 06 33 2d 67 7a 69 70"},
        {"W/\"0123456789a\"", "03 05 01 23 45 67 89 01 61"},
        {" \"\"\t", "00 00"},
        {"\"caf\xc3\xa9\"", "00 05 63 61 66 c3 a9"},
        {"\"a\", \"b\"", "!SchemaCannotRepresent"},
        {"*", "!SchemaCannotRepresent"},
        {"abc", "!SchemaCannotRepresent"},
        {"\"a b\"", "!SchemaCannotRepresent"},
        {"\"a\x7f\"", "!SchemaCannotRepresent"},
        {"w/\"x\"", "!SchemaCannotRepresent"},
        {"W/", "!SchemaCannotRepresent"},
        {"\"", "!SchemaCannotRepresent"},
    };
    for (const Case& c : cases) {
        FieldCodecsBytes b;
        // ParseEntityTag takes no context, so a lambda without captures fits it to the ParseFn
        // pointer type.
        const std::string hex = ParseHex([](std::string_view v, ParseContext&, TextWriter& w) { return ParseEntityTag(v, w); },
                                         c.text, nullptr, &b);
        EXPECT_EQ(hex, c.hex) << c.text;
        if (hex[0] == '!') continue;
        FieldCodecsResponse r;
        CompactReader reader{b.data(), b.size(), 0};
        auto index = DecodeEntityTag(reader, r.rec.fields);
        ASSERT_TRUE(index.has_value()) << c.text;
        EXPECT_EQ(reader.position, b.size());
        // Only the blanks around the tag are cut here; the quotes and the weak mark are part of
        // what the record stores.
        std::string_view trimmed = c.text;
        while (trimmed.front() == ' ') trimmed.remove_prefix(1);
        while (trimmed.back() == '\t') trimmed.remove_suffix(1);
        EXPECT_EQ(*r.rec.fields.StringAt(*index), trimmed);
        // The same tag again is the same entry and takes no more text.
        const uint32_t used = r.rec.fields.textUsed;
        CompactReader again{b.data(), b.size(), 0};
        EXPECT_EQ(*DecodeEntityTag(again, r.rec.fields), *index);
        EXPECT_EQ(r.rec.fields.textUsed, used);
    }
    // A tag has one encoding, so other spellings are refused: a packed head of three bytes is only
    // six digits, ten hex digits sent as text should have been packed, and a text starting with
    // "12" after a packed head should have gone into that head. A space or a quote can't be inside
    // a tag, and flag 4 has no meaning.
    struct Bad {
        const char* hex;
        const char* code;
    } bad[] = {
        {"02 03 aa bb cc 00", "InvalidStructure"},
        {"00 0a 30 31 32 33 34 35 36 37 38 39", "InvalidStructure"},
        {"02 04 aa bb cc dd 02 31 32", "InvalidStructure"},
        {"00 01 20", "InvalidStructure"},
        {"00 01 22", "InvalidStructure"},
        {"04", "UnassignedBitSet"},
        {"02 04 aa bb", "Truncated"},
        {"00", "Truncated"},
    };
    for (const Bad& c : bad) {
        FieldCodecsResponse r;
        const FieldCodecsBytes b = FromHex(c.hex);
        CompactReader reader{b.data(), b.size(), 0};
        // DecodeEntityTag is called directly, not through Message::Decode, so the comparison of
        // the record before and after is repeated here.
        const std::string before = Snapshot(r.rec);
        auto index = DecodeEntityTag(reader, r.rec.fields);
        ASSERT_FALSE(index.has_value()) << c.hex;
        EXPECT_EQ(FieldCodecsCode(index.error()), c.code) << c.hex;
        EXPECT_EQ(reader.position, 0u);
        EXPECT_EQ(Snapshot(r.rec), before);
    }
    FieldCodecsResponse small;
    // The tag takes ten characters with its quotes, and nine are free.
    small.rec.fields.textCapacity = small.rec.fields.textUsed + 9;
    const FieldCodecsBytes b = FromHex("02 04 5e 8f 3a 2b 00");
    CompactReader reader{b.data(), b.size(), 0};
    EXPECT_EQ(FieldCodecsCode(DecodeEntityTag(reader, small.rec.fields).error()), "LengthOverBudget");
    EXPECT_EQ(reader.position, 0u);
}

TEST(FieldCodecs, SetCookie) {
    const std::string name3000(3000, 'n');
    // The flags are 1 Expires, 2 Max-Age, 4 Domain, 8 Path, 0x10 Secure and 0x20 HttpOnly; the top
    // two bits hold SameSite, with 0x40 for None and 0x80 for Lax. So Expires, Secure and HttpOnly
    // give 0x31. An attribute that a browser would ignore, such as a path without a leading slash,
    // is dropped, and the last one of a kind decides: "Domain=x; Domain=." leaves no domain. Name
    // and value together may take 4096 bytes, hence 3000 + 1096 passes and 3000 + 1097 does not.
    struct Case {
        std::string text;
        bool withDate;
        int flags;          // -1 when Parse fails
        std::string back;   // written back, or "!" + code
    } cases[] = {
        {"id=a3fWa; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure; HttpOnly", true, 0x31,
         "id=a3fWa; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure; HttpOnly"},
        {"id=a3fWa; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure; HttpOnly", false, -1, "!SchemaCannotRepresent"},
        {"id=a3fWa; Secure; HttpOnly", false, 0x30, "id=a3fWa; Secure; HttpOnly"},
        {"abc", false, 0, "=abc"},
        {" n = v=w ; secure=no", false, 0x10, "n=v=w; Secure"},
        {"a=b; Domain=.Example.COM", false, 0x04, "a=b; Domain=example.com"},
        {"a=b; Domain=..x", false, -1, "!SchemaCannotRepresent"},
        {"a=b; Domain=. x", false, -1, "!SchemaCannotRepresent"},
        {"a=b; Domain=", false, 0, "a=b"},
        {"a=b; Domain=x; Domain=.", false, 0, "a=b"},
        {"a=b; Path=docs", false, 0, "a=b"},
        {"a=b; Path=/docs", false, 0x08, "a=b; Path=/docs"},
        {"a=b; Max-Age=abc", false, 0, "a=b"},
        {"a=b; Max-Age=-", false, -1, "!SchemaCannotRepresent"},
        {"a=b; Max-Age=2147483648", false, -1, "!SchemaCannotRepresent"},
        {"a=b; Max-Age=-5", false, 0x02, "a=b; Max-Age=-5"},
        {"a=b; Max-Age=-2147483648", false, 0x02, "a=b; Max-Age=-2147483648"},
        {"a=b; Max-Age=2147483647", false, 0x02, "a=b; Max-Age=2147483647"},
        {"a=b; SameSite=lax", false, 0x80, "a=b; SameSite=Lax"},
        {"a=b; SameSite=lax; SameSite=bogus", false, 0, "a=b"},
        {"a=b; samesite=STRICT; SAMESITE=None", false, 0x40, "a=b; SameSite=None"},
        {"a=b; Path=/" + std::string(1024, 'p'), false, 0, "a=b"},
        {"a=b; Expires=not a date", true, 0, "a=b"},
        {"a=b\nc", false, -1, "!SchemaCannotRepresent"},
        {"a=b\tc", false, 0, "a=b\tc"},
        {"=", false, -1, "!SchemaCannotRepresent"},
        {name3000 + "=" + std::string(1097, 'v'), false, -1, "!SchemaCannotRepresent"},
        {name3000 + "=" + std::string(1096, 'v'), false, 0, name3000 + "=" + std::string(1096, 'v')},
    };
    for (const Case& c : cases) {
        FieldCodecsBytes b;
        OwnedStore scratch(64);
        // Expires is stored as a distance from the message date. Without one a cookie with a valid
        // Expires is refused, which the second row checks.
        ParseContext ctx{&scratch.store, uint8_t(c.withDate), c.withDate ? int64_t(kDate1994) : 0};
        const std::string hex = ParseHex(SetCookieParse, c.text, &ctx, &b);
        if (c.flags < 0) {
            EXPECT_EQ(hex, c.back) << c.text;
            continue;
        }
        ASSERT_NE(hex[0], '!') << c.text << " " << hex;
        FieldCodecsResponse r;
        // The decode side must have the same date as the parse side, or the expiry would come out
        // shifted.
        if (c.withDate) r.WithDate(kDate1994);
        ASSERT_EQ(r.Decode(SetCookieDecode, b), "ok") << c.text;
        ASSERT_EQ(r.rec.fields.cookieCount, 1u);
        EXPECT_EQ(r.rec.fields.cookies[0].flags, c.flags) << c.text;
        EXPECT_EQ(r.Serialize(SetCookieSerialize), c.back) << c.text;
        // Instances count from 0, so 1 is past the only cookie.
        EXPECT_EQ(r.Serialize(SetCookieSerialize, 1), "!IndexOutOfTable");
    }
    // Several cookies in one record, the domain interned once.
    FieldCodecsResponse r;
    for (const char* text : {"a=1; Domain=example.com", "b=2; Domain=EXAMPLE.com; Max-Age=-5"}) {
        FieldCodecsBytes b;
        ASSERT_NE(ParseHex(SetCookieParse, text, nullptr, &b)[0], '!');
        ASSERT_EQ(r.Decode(SetCookieDecode, b), "ok");
    }
    ASSERT_EQ(r.rec.fields.cookieCount, 2u);
    // Domains are put into lower case before they are stored, so the two spellings share one
    // string.
    EXPECT_EQ(r.rec.fields.cookies[0].domain, r.rec.fields.cookies[1].domain);
    EXPECT_EQ(r.rec.fields.cookies[1].maxAge, -5);
    // Attributes are written in flag order, so Max-Age comes before Domain although the input had
    // them the other way round.
    EXPECT_EQ(r.Serialize(SetCookieSerialize, 1), "b=2; Max-Age=-5; Domain=example.com");

    // The block is a counted name, a counted value, the flags and then the flagged attributes in
    // order. The decoder holds it to the canonical form the parser writes: a domain in lower case
    // without a leading dot and not empty, a path that starts with a slash, no separators in name
    // or value, and not both of them empty. The last two rows carry a Max-Age of 2147483648, one
    // past the signed 32-bit range, and an expiry that lands in the year 10000.
    struct Bad {
        FieldCodecsBytes block;
        const char* code;
        bool withDate;
    } bad[] = {
        {{1, 'a', 1, 'b', 0x04, 2, 'A', 'b'}, "InvalidStructure", false},
        {{1, 'a', 1, 'b', 0x04, 2, '.', 'b'}, "InvalidStructure", false},
        {{1, 'a', 1, 'b', 0x04, 0}, "InvalidStructure", false},
        {{1, 'a', 1, 'b', 0x08, 1, 'p'}, "InvalidStructure", false},
        {{1, 'a', 1, 'b', 0x01, 0x00}, "TimeDeltaBeforeDate", false},
        {{1, ' ', 1, 'b', 0x00}, "InvalidStructure", false},
        {{1, '=', 1, 'b', 0x00}, "InvalidStructure", false},
        {{1, 'a', 1, ';', 0x00}, "InvalidStructure", false},
        {{0, 0, 0x00}, "InvalidStructure", false},
        {{1, 'a', 1, 'b'}, "Truncated", false},
        {Cat({FieldCodecsBytes{1, 'a', 1, 'b', 0x02}, FieldCodecsVarint(uint64_t(2147483648) << 1)}), "InvalidStructure", false},
        {Cat({FieldCodecsBytes{1, 'a', 1, 'b', 0x01}, FieldCodecsVarint(uint64_t(253402300800 - kDate1994) << 1)}), "InvalidStructure", true},
    };
    for (const Bad& c : bad) {
        FieldCodecsResponse q;
        if (c.withDate) q.WithDate(kDate1994);
        EXPECT_EQ(q.Decode(SetCookieDecode, c.block), c.code) << BytesHex(c.block);
    }
    FieldCodecsResponse full;
    full.rec.fields.cookieCapacity = 0;
    EXPECT_EQ(full.Decode(SetCookieDecode, FieldCodecsBytes{1, 'a', 1, 'b', 0x00}), "CountOverBudget");
    FieldCodecsResponse tight;
    // Name and value need a byte each, and only one is free. The name may fit, but it must not
    // stay behind when the value fails.
    tight.rec.fields.textCapacity = tight.rec.fields.textUsed + 1;
    EXPECT_EQ(tight.Decode(SetCookieDecode, FieldCodecsBytes{1, 'a', 1, 'b', 0x00}), "LengthOverBudget");
    FieldCodecsRequest q;
    // A request has no cookie list of this kind, so both directions refuse it.
    EXPECT_EQ(q.Decode(SetCookieDecode, FieldCodecsBytes{1, 'a', 1, 'b', 0x00}), "InvalidStructure");
    EXPECT_EQ(q.Serialize(SetCookieSerialize), "!InvalidStructure");
}

TEST(FieldCodecs, TableServesEveryRowToEveryThread) {
    // Accept, the second family and the first family.
    const std::set<FieldId> expected = {4,   8,   21,  25,  37,  64,  66,  71,  80,  94,  101, 105, 113, 209,
                                        10,  16,  28,  75,  92,  100, 102, 135, 141, 152, 164, 165, 166, 168,
                                        181, 188, 204, 215, 216};
    // Each thread fills only its own vector, and both are read after the joins, so the vectors
    // need no lock.
    std::vector<const FieldCodec*> seen[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            for (unsigned id = 0; id < 256; ++id) {
                auto c = FieldRegistry::Codec(FieldId(id));
                // Ids without a codec are kept as null, so an index in the vector equals the field
                // id and the lookups below can use it directly.
                seen[t].push_back(c ? *c : nullptr);
            }
        });
    for (auto& t : threads) t.join();
    // Compares pointers: both threads must have been given the very same codec objects, not equal
    // copies.
    EXPECT_EQ(seen[0], seen[1]);
    std::set<FieldId> got;
    for (unsigned id = 0; id < 256; ++id)
        if (seen[0][id] != nullptr) got.insert(FieldId(id));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(seen[0][66]->parse, &ContentLengthParse);
    EXPECT_EQ(seen[0][209]->serialize, &VarySerialize);
    EXPECT_EQ(seen[0][80]->decode, &DateDecode);
    EXPECT_EQ(seen[0][188]->parse, &StrictTransportSecurityParse);
    EXPECT_EQ(seen[0][10]->serialize, &AcceptLanguageRowSerialize);
    EXPECT_EQ(seen[0][216]->decode, &XFrameOptionsDecode);
}

namespace {

// Room for 64 lines, of which the first count are valid. Lines() points into the vector, so the
// head has to outlive the span.
struct FieldCodecsHead {
    std::vector<FieldLine> lines = std::vector<FieldLine>(64);
    uint32_t count = 0;
    std::span<const FieldLine> Lines() const { return {lines.data(), count}; }
};

// A parse failure is recorded and leaves the count at 0, so the caller goes on with an empty head
// instead of unset lines.
FieldCodecsHead ParseHead(std::string_view text) {
    FieldCodecsHead h;
    auto r = ParseHttp1ResponseHead(text, h.lines);
    EXPECT_TRUE(r.has_value()) << text;
    if (r) h.count = r->count;
    return h;
}

struct FieldCodecsScratch {
    OwnedStore store{8192};
};

// Encodes field lines into a response block; "!" + code on failure.
std::string EncodeLines(std::span<const FieldLine> lines, FieldCodecsBytes& block, bool request = false) {
    // One store serves all calls and is cleared at the start of each, so nothing parsed earlier
    // may still be in use by then. The finished block is copied out as plain bytes and does not
    // depend on it.
    static FieldCodecsScratch s;
    s.store.store.Clear();
    OwnedWriter w;
    // The request line is fixed. A test below relies on where the first field starts after it, so
    // changing the method, host or path moves that offset.
    const Core::Status st = request ? EncodeRequestBlock("GET", "a.example", "", "/", lines, {}, s.store.store, w.writer)
                                    : EncodeResponseBlock(200, lines, {}, s.store.store, w.writer);
    if (!st) return "!" + FieldCodecsCode(st);
    block = w.Bytes();
    return "ok";
}

// A success starts with the 'H' of the status line and a failure with "!", which is how callers
// tell them apart by the first character.
std::string WriteHead(const ResponseRecord& r) {
    OwnedWriter w;
    const Core::Status s = WriteHttp1ResponseHead(r, w.writer);
    return s ? w.Text() : "!" + FieldCodecsCode(s);
}

std::string WriteHead(const RequestRecord& r) {
    OwnedWriter w;
    const Core::Status s = WriteHttp1RequestHead(r, w.writer);
    return s ? w.Text() : "!" + FieldCodecsCode(s);
}

}  // namespace

TEST(FieldCodecs, UnrepresentableValuesTravelInTheGenericForm) {
    // Values that the codec of the field refuses, each for its own reason: out of range, an extra
    // parameter, a list where one value fits, or, for Expires and Last-Modified, no Date in the
    // same head. The encoder must then fall back instead of failing the message.
    struct Case {
        const char* name;
        const char* value;
        bool request;
        bool withDate;
    } cases[] = {
        {"Cache-Control", "no-cache=\"Set-Cookie\"", false, false},
        {"Age", "-1", false, false},
        {"Content-Length", "5, 5", false, false},
        {"Access-Control-Max-Age", "-1", false, false},
        {"Content-Type", "text/html;boundary=x", false, false},
        {"Date", "Thu, 06 Nov 1969 08:49:37 GMT", false, false},
        {"Expires", "Sun, 06 Nov 1994 08:49:37 GMT", false, false},
        {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT", false, false},
        {"If-Modified-Since", "Thu, 06 Nov 1969 08:49:37 GMT", true, false},
        {"If-Unmodified-Since", "Thu, 06 Nov 1969 08:49:37 GMT", true, false},
        {"Accept-Encoding", "gzip;q=1.0", true, false},
        {"Content-Encoding", "gzip, br", false, false},
        {"Vary", "*", false, false},
    };
    for (const Case& c : cases) {
        const FieldId id = *FieldRegistry::Find(c.name);
        const FieldLine line{c.name, c.value};
        FieldCodecsBytes block;
        ASSERT_EQ(EncodeLines({&line, 1}, block, c.request), "ok") << c.name;
        // The escape mark and the id, not the codec's form.
        const size_t at = c.request ? 13 : 1;  // after the request line or the status
        ASSERT_GT(block.size(), at + 2);
        EXPECT_EQ(block[at], kFieldGeneric) << c.name << " " << BytesHex(block);
        EXPECT_EQ(block[at + 1], id) << c.name;
        std::string lower(c.name);
        // The writer puts field names in lower case, so the expected line does too; the value must
        // come back exactly as it was. The cast keeps std::tolower within the range it is defined
        // for.
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const std::string expectLine = lower + ": " + c.value + "\r\n";
        if (c.request) {
            FieldCodecsRequest q;
            // Takes out the entry Message prepared, so that the head is built from decoded fields.
            q.rec.fields.entryCount = 0;
            ASSERT_EQ(FieldCodecsCode(DecodeRequestBlock(block, q.rec)), "ok") << c.name;
            EXPECT_NE(WriteHead(q.rec).find(expectLine), std::string::npos) << WriteHead(q.rec);
        } else {
            FieldCodecsResponse r;
            ASSERT_EQ(FieldCodecsCode(DecodeResponseBlock(block, r.rec)), "ok") << c.name;
            EXPECT_NE(WriteHead(r.rec).find(expectLine), std::string::npos) << WriteHead(r.rec);
        }
    }
}

TEST(FieldCodecs, ResponseHeadSurvivesTheBlockAndTheHttp1Text) {
    const std::string text =
        "HTTP/1.1 200 OK\r\n"
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Expires: Sun, 06 Nov 1994 09:49:37 GMT\r\n"
        "Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"
        "Cache-Control: public, max-age=3600\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: 12345\r\n"
        "ETag: \"5e8f3a2b9c\"\r\n"
        "Content-Encoding: br\r\n"
        "Vary: Accept-Encoding, Origin\r\n"
        "X-Served-By: cache-1\r\n"
        "\r\n";
    // The head is parsed first, as the encoder takes field lines rather than text.
    FieldCodecsHead head = ParseHead(text);
    FieldCodecsBytes block;
    ASSERT_EQ(EncodeLines(head.Lines(), block), "ok");
    EXPECT_LT(block.size(), text.size());
    FieldCodecsResponse r;
    // With the prepared entry and language removed, the single entry that check expects is
    // X-Served-By, the one field here without a typed place.
    r.rec.fields.entryCount = 0;
    r.rec.fields.languageCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeResponseBlock(block, r.rec)), "ok");
    // Shared by both round trips, so the second record has to hold the same typed values as the
    // first. An ASSERT inside it leaves only the lambda, not the test.
    auto check = [](const ResponseRecord& rec) {
        EXPECT_EQ(rec.date, kDate1994);
        EXPECT_EQ(rec.expires, kDate1994 + 3600);
        EXPECT_EQ(rec.lastModified, kDate1994 - 86400);
        EXPECT_EQ(rec.cacheControl.directives, (1u << 1) | (1u << 12));
        EXPECT_EQ(rec.cacheControl.maxAge, 3600u);
        EXPECT_EQ(rec.contentType.mediaType, Media("text/html"));
        EXPECT_EQ(rec.contentType.encoding, 1);
        EXPECT_EQ(rec.contentLength, 12345u);
        EXPECT_EQ(rec.contentEncoding, kCodingBrotli);
        ASSERT_EQ(rec.fields.varyCount, 2u);
        EXPECT_EQ(rec.fields.vary[0], kFieldAcceptEncoding);
        EXPECT_EQ(rec.fields.vary[1], 130);
        ASSERT_NE(rec.etag, 0u);
        EXPECT_EQ(*rec.fields.StringAt(rec.etag), "\"5e8f3a2b9c\"");
        EXPECT_EQ(rec.fields.entryCount, 1u) << "the unregistered field is generic";
    };
    check(r.rec);
    const std::string written = WriteHead(r.rec);
    ASSERT_EQ(written[0], 'H') << written;
    EXPECT_NE(written.find("cache-control: max-age=3600, public\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("content-type: text/html;charset=UTF-8\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("vary: accept-encoding, origin\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("last-modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"), std::string::npos) << written;

    // The second trip starts from the text that was just written. Its field order may differ from
    // the first head, so the blocks are compared by size, while the text must come out identical:
    // canonical text is a fixed point.
    FieldCodecsHead again = ParseHead(written);
    FieldCodecsBytes block2;
    ASSERT_EQ(EncodeLines(again.Lines(), block2), "ok");
    EXPECT_EQ(block2.size(), block.size()) << "the same fields, in the written order";
    FieldCodecsResponse r2;
    r2.rec.fields.entryCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeResponseBlock(block2, r2.rec)), "ok");
    check(r2.rec);
    EXPECT_EQ(WriteHead(r2.rec), written);
}

TEST(FieldCodecs, RequestHeadKeepsItsTypedAndGenericFields) {
    const FieldLine lines[] = {
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Content-Type", "application/json"},
        {"Content-Length", "17"},
        {"Cache-Control", "no-cache"},
    };
    FieldCodecsBytes block;
    ASSERT_EQ(EncodeLines(lines, block, true), "ok");
    FieldCodecsRequest q;
    q.rec.fields.entryCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeRequestBlock(block, q.rec)), "ok");
    // Accept-Encoding is the only one of the five fields with a typed place in a request; the
    // other four are the entries counted next.
    EXPECT_EQ(q.rec.hasAcceptEncoding, 1);
    EXPECT_EQ(q.rec.fields.entryCount, 4u);
    const std::string text = WriteHead(q.rec);
    // Looks for each line anywhere in the head, so the order of fields is left open. The codings
    // themselves are expected in bit order, not in the order sent.
    for (const char* want : {"accept-encoding: br, deflate, gzip, zstd\r\n", "cache-control: no-cache\r\n",
                             "content-length: 17\r\n", "content-type: application/json\r\n",
                             "if-modified-since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
}

// Random values against straightforward models of the canonical text.
TEST(FieldCodecs, RandomValuesAgreeWithAModel) {
    std::mt19937_64 rng(97);
    // The names stand in canonical order, so the index of a name is also its place in the output.
    // Indices 1 and 11, max-age and s-maxage, are the two that carry seconds.
    static const char* kDirectives[] = {"immutable", "max-age",  "must-revalidate", "must-understand", "no-cache",
                                        "no-store",  "no-transform", "only-if-cached", "private", "proxy-revalidate",
                                        "public",    "s-maxage"};
    for (int round = 0; round < 300; ++round) {
        // Cache-Control: a random subset in random order and case.
        std::vector<int> order;
        for (int i = 0; i < 12; ++i)
            if (rng() % 3 == 0) order.push_back(i);
        std::shuffle(order.begin(), order.end(), rng);
        std::string text, model;
        // One slot per directive: the text is built in shuffled order, while the model is joined
        // in slot order. An empty subset gives empty text on both sides, which is valid.
        std::vector<std::string> canonical(12);
        for (int i : order) {
            std::string name = kDirectives[i];
            if (rng() % 2)
                for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            std::string piece = name;
            if (i == 1 || i == 11) {
                const uint64_t v = rng() % 4294967296ull;
                piece += "=" + std::to_string(v);
                canonical[i] = std::string(kDirectives[i]) + "=" + std::to_string(v);
            } else {
                canonical[i] = kDirectives[i];
            }
            // Separators vary between a plain comma and blank, and a comma with a blank before and
            // a tab after it, which must not change the result.
            text += (text.empty() ? "" : rng() % 2 ? ", " : " ,\t") + piece;
        }
        for (const std::string& c : canonical)
            if (!c.empty()) model += (model.empty() ? "" : ", ") + c;
        FieldCodecsBytes b;
        ASSERT_NE(ParseHex(CacheControlParse, text, nullptr, &b)[0], '!') << text;
        FieldCodecsResponse r;
        ASSERT_EQ(r.Decode(CacheControlDecode, b), "ok");
        EXPECT_EQ(r.Serialize(CacheControlSerialize), model) << text;

        // Accept-Language: random ranges and weights.
        std::string lang, langModel;
        for (int n = 1 + int(rng() % 4); n > 0; --n) {
            std::string range{char('a' + rng() % 26), char('a' + rng() % 26)};
            std::string canonicalRange = range;
            if (rng() % 2) {
                const char a = char('a' + rng() % 26), c2 = char('a' + rng() % 26);
                range += std::string("-") + a + c2;
                canonicalRange += std::string("-") + char(a - 32) + char(c2 - 32);
            }
            // A third of the ranges get full weight, which is written without a q parameter; the
            // others get 0 to 999 thousandths.
            const int w = rng() % 3 == 0 ? 1000 : int(rng() % 1000);
            std::string weight, canonicalWeight;
            if (w != 1000) {
                char digits[8];
                // Three digits with leading zeros keep the scale: 50 becomes "050", so 0.050, and
                // stripping the zeros at the end leaves ";q=0.05". For 0 nothing is left, and the
                // model uses ";q=0".
                std::snprintf(digits, sizeof digits, "%03d", w);
                weight = std::string(";q=0.") + digits;
                std::string d = digits;
                while (!d.empty() && d.back() == '0') d.pop_back();
                canonicalWeight = d.empty() ? ";q=0" : ";q=0." + d;
            }
            lang += (lang.empty() ? "" : ", ") + range + weight;
            langModel += (langModel.empty() ? "" : ", ") + canonicalRange + canonicalWeight;
        }
        ASSERT_NE(ParseHex(AcceptLanguageParse, lang, nullptr, &b)[0], '!') << lang;
        FieldCodecsRequest q;
        q.rec.fields.languageCount = 0;
        ASSERT_EQ(q.Decode(AcceptLanguageDecode, b), "ok");
        EXPECT_EQ(q.Serialize(AcceptLanguageSerialize), langModel) << lang;

        // Entity tags: the decoded text is the tag; a long lower-case hex run is a head.
        static const char kTagChars[] = "0123456789abcdefABCXYZ-_./!#\x80\xff";
        std::string opaque;
        // In about half of the rounds four of five characters are hex digits, so runs long enough
        // to be packed occur often. Random picks from the whole set would seldom produce one.
        const bool hexy = rng() % 2;
        for (int n = int(rng() % 24); n > 0; --n)
            opaque += hexy && rng() % 5 ? "0123456789abcdef"[rng() % 16] : kTagChars[rng() % (sizeof kTagChars - 1)];
        const bool weak = rng() % 2;
        const std::string tag = (weak ? "W/\"" : "\"") + opaque + "\"";
        ASSERT_NE(ParseHex([](std::string_view v, ParseContext&, TextWriter& w) { return ParseEntityTag(v, w); }, tag,
                           nullptr, &b)[0],
                  '!')
            << tag;
        // Counts the leading lower-case hex digits, which are the ones that can be packed;
        // isxdigit alone would let upper-case letters through.
        size_t run = 0;
        while (run < opaque.size() && std::isxdigit(static_cast<unsigned char>(opaque[run])) &&
               !std::isupper(static_cast<unsigned char>(opaque[run])))
            ++run;
        // The run is cut to an even number before it is compared with 8: nine digits give 8 and
        // set flag 2, seven give 6 and do not. Flag 1 marks a weak tag.
        EXPECT_EQ(b[0], (weak ? 1 : 0) | ((run & ~size_t(1)) >= 8 ? 2 : 0)) << tag;
        FieldCodecsResponse e;
        CompactReader reader{b.data(), b.size(), 0};
        auto index = DecodeEntityTag(reader, e.rec.fields);
        ASSERT_TRUE(index.has_value()) << tag;
        EXPECT_EQ(*e.rec.fields.StringAt(*index), tag);

        // Set-Cookie: attributes in random order and case; the model writes them in flag
        // order with their canonical names.
        auto pick = [&](std::string_view chars, size_t lo, size_t hi) {
            std::string out;
            for (size_t n = lo + rng() % (hi - lo + 1); n > 0; --n) out += chars[rng() % chars.size()];
            return out;
        };
        auto anyCase = [&](std::string t) {
            for (char& ch : t)
                if (rng() % 2) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            return t;
        };
        // The characters leave out semicolons, blanks and controls, so the value must come back
        // unchanged. The name has at least one character and no equals sign, so the split falls
        // where the model expects it.
        const std::string cname = pick("abcXYZ019_-", 1, 8), cvalue = pick("abcXYZ019!#$%&'()*+-./:<>?@[]^_`{|}~", 0, 10);
        std::vector<std::string> attrs;
        std::string expires, maxAge, domain, path, secure, httpOnly, sameSite;
        if (rng() % 2) {
            // Dates lie between 1970 and the end of 2099, on either side of the message date, so
            // the stored distances can be negative as well.
            const int64_t t = int64_t(rng() % 4102444800ull);
            uint8_t buf[32];
            uint64_t used = 0;
            ASSERT_TRUE(FormatHttpDate(t, buf, sizeof buf, used));
            const std::string date(reinterpret_cast<char*>(buf), used);
            attrs.push_back(anyCase("expires") + "=" + date);
            expires = "; Expires=" + date;
        }
        if (rng() % 2) {
            // Covers exactly the signed 32-bit range, from -2147483648 to 2147483647, which is
            // what the record holds.
            const int64_t v = int64_t(rng() % 4294967296ull) - 2147483648ll;
            attrs.push_back(anyCase("max-age") + "=" + std::to_string(v));
            maxAge = "; Max-Age=" + std::to_string(v);
        }
        if (rng() % 2) {
            const std::string host = pick("abcxyz019-", 1, 10) + ".example";
            // An optional leading dot and random case are added to the input only; the model keeps
            // the plain lower-case host.
            attrs.push_back(anyCase("domain") + "=" + (rng() % 2 ? "." : "") + anyCase(host));
            domain = "; Domain=" + host;
        }
        if (rng() % 2) {
            const std::string p = "/" + pick("abcXYZ019/-._", 0, 10);
            attrs.push_back(anyCase("path") + "=" + p);
            path = "; Path=" + p;
        }
        if (rng() % 2) attrs.push_back(anyCase("secure")), secure = "; Secure";
        if (rng() % 2) attrs.push_back(anyCase("httponly")), httpOnly = "; HttpOnly";
        if (rng() % 2) {
            static const char* kSameSite[] = {"None", "Lax", "Strict"};
            const char* v = kSameSite[rng() % 3];
            attrs.push_back(anyCase("samesite") + "=" + anyCase(v));
            sameSite = std::string("; SameSite=") + v;
        }
        std::shuffle(attrs.begin(), attrs.end(), rng);
        std::string cookie = cname + "=" + cvalue;
        for (const std::string& a : attrs) cookie += (rng() % 2 ? "; " : " ;\t") + a;
        OwnedStore cs(64);
        // The parse context and the target get the same date, without which the Expires text could
        // not come back the same.
        ParseContext cctx{&cs.store, 1, kDate1994};
        ASSERT_NE(ParseHex(SetCookieParse, cookie, &cctx, &b)[0], '!') << cookie;
        FieldCodecsResponse c;
        c.WithDate(kDate1994);
        ASSERT_EQ(c.Decode(SetCookieDecode, b), "ok") << cookie;
        // The attributes were shuffled, yet the expected text joins them in flag order, with an
        // empty string for each one that was not picked.
        EXPECT_EQ(c.Serialize(SetCookieSerialize),
                  cname + "=" + cvalue + expires + maxAge + domain + path + secure + httpOnly + sameSite)
            << cookie;
    }
}

namespace {

// A missing row is recorded as a failure, and the static empty codec gives the function something
// to return a reference to that outlives the call.
const FieldCodec& Row(FieldId id) {
    auto c = FieldRegistry::Codec(id);
    EXPECT_TRUE(c.has_value()) << int(id);
    static const FieldCodec kNone{};
    return c ? **c : kNone;
}

// Parse, then Decode into a fresh record of the field's side and Serialize again: the
// compact hex and the written text, "!" + code at the first failure.
template <class Record>
std::pair<std::string, std::string> Through(FieldId id, std::string_view text) {
    // The first part of the pair is the hex or the parse error; the second is the written text, a
    // decode or serialise error, or empty when parsing failed. The context has no message date, so
    // a field that needs one can't go through here.
    FieldCodecsBytes b;
    OwnedStore scratch(1024);
    ParseContext context{&scratch.store, 0, 0};
    const std::string hex = ParseHex(Row(id).parse, text, &context, &b);
    if (hex[0] == '!') return {hex, ""};
    Message<Record> m;
    const std::string d = m.Decode(Row(id).decode, b);
    if (d != "ok") return {hex, "!" + d};
    return {hex, m.Serialize(Row(id).serialize)};
}

}  // namespace

TEST(FieldCodecs, StrictTransportSecurity) {
    // max-age is required and may be quoted; the others are flags without a value. A repeated,
    // unknown or valued flag is refused, while empty parts between semicolons are skipped. The
    // largest age is 2^60 - 1, because two flag bits share the 62-bit number with it.
    struct Case {
        const char* text;
        std::string written;  // or "!" + the Parse code
    } cases[] = {
        {"max-age=31536000; includeSubDomains; preload", "max-age=31536000; includeSubDomains; preload"},
        {"MAX-AGE=\"600\"", "max-age=600"},
        {" preload ;max-age=0;;", "max-age=0; preload"},
        {";; max-age=5 ;", "max-age=5"},
        {"max-age=1152921504606846975", "max-age=1152921504606846975"},
        {"max-age=1152921504606846976", "!SchemaCannotRepresent"},
        {"max-age=600; max-age=700", "!SchemaCannotRepresent"},
        {"max-age=600; foo", "!SchemaCannotRepresent"},
        {"max-age=", "!SchemaCannotRepresent"},
        {"max-age=-1", "!SchemaCannotRepresent"},
        {"max-age=600; includeSubDomains=1", "!SchemaCannotRepresent"},
        {"includeSubDomains", "!SchemaCannotRepresent"},
        {"max-age=\"600", "!SchemaCannotRepresent"},
        {"max-age=600 x", "!SchemaCannotRepresent"},
        {"max-age=600; preload; preload", "!SchemaCannotRepresent"},
    };
    for (const Case& c : cases) {
        auto [hex, written] = Through<ResponseRecord>(188, c.text);
        EXPECT_EQ(hex[0] == '!' ? hex : written, c.written) << c.text;
    }
    // The age is shifted left twice, with preload as bit 1 and includeSubDomains as bit 0:
    // 31536000 * 4 + 3 = 126144003.
    EXPECT_EQ(ParseHex(StrictTransportSecurityParse, "max-age=31536000; includeSubDomains; preload"),
              BytesHex(FieldCodecsVarint(126144003)));
    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(StrictTransportSecurityDecode, FieldCodecsVarint(126144003)), "ok");
    EXPECT_EQ(r.rec.hsts, 126144003u);
    // 0x40 announces a two-byte number and the second byte is missing.
    EXPECT_EQ(r.Decode(StrictTransportSecurityDecode, FieldCodecsBytes{0x40}), "Truncated");
    FieldCodecsRequest q;
    EXPECT_EQ(q.Decode(StrictTransportSecurityDecode, FieldCodecsBytes{0}), "InvalidStructure");
}

TEST(FieldCodecs, AltSvc) {
    // The compact form is protocol id, port and age: 26 is h3, 443 is 41 bb, and 86400, the age
    // used when none is given, is 80 01 51 80. A lone 0 stands for "clear", which is matched with
    // its exact case. An h3-29 alternative is dropped beside another one but refused on its own.
    // Two remaining alternatives, a host name or a further parameter don't fit the single record
    // and are refused.
    struct Case {
        const char* text;
        std::string hex;      // compact value, or "!" + code
        std::string written;  // written back
    } cases[] = {
        {"clear", "00", "clear"},
        {" clear\t", "00", "clear"},
        {"Clear", "!SchemaCannotRepresent", ""},
        {"h3=\":443\"", "1a 41 bb 80 01 51 80", "h3=\":443\"; ma=86400"},
        {"h3=\":443\"; ma=3600, h3-29=\":443\"", "1a 41 bb 4e 10", "h3=\":443\"; ma=3600"},
        {"h3-29=\"other.example:443\", h3=\":8443\" ;ma=0", "1a 60 fb 00", "h3=\":8443\"; ma=0"},
        {"h%33=\":443\"", "1a 41 bb 80 01 51 80", "h3=\":443\"; ma=86400"},
        {",, h3=\":1\";ma=\"7\" ,", "1a 01 07", "h3=\":1\"; ma=7"},
        {"h3=\":443\", h2=\":443\"", "!SchemaCannotRepresent", ""},
        {"h3=\":443\", h3=\":444\"", "!SchemaCannotRepresent", ""},
        {"h3=\"example.com:443\"", "!SchemaCannotRepresent", ""},
        {"h3=\":443\"; persist=1", "!SchemaCannotRepresent", ""},
        {"h3=\":443\"; ma=1; ma=2", "!SchemaCannotRepresent", ""},
        {"h3=\":443\"; ma=4294967296", "!SchemaCannotRepresent", ""},
        {"h3=\":65536\"", "!SchemaCannotRepresent", ""},
        {"h3=\":\"", "!SchemaCannotRepresent", ""},
        {"h%3=\":443\"", "!SchemaCannotRepresent", ""},
        {"h3-29=\":443\"", "!SchemaCannotRepresent", ""},
        {"h3=:443", "!SchemaCannotRepresent", ""},
        {"h3=\":443", "!SchemaCannotRepresent", ""},
    };
    for (const Case& c : cases) {
        auto [hex, written] = Through<ResponseRecord>(kFieldAltSvc, c.text);
        EXPECT_EQ(hex, c.hex) << c.text;
        if (hex[0] != '!') {
            EXPECT_EQ(written, c.written) << c.text;
        }
    }
    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(AltSvcDecode, Cat({FieldCodecsVarint(26), FieldCodecsVarint(443), FieldCodecsVarint(86400)})), "ok");
    // A 0 has no port or age after it, so it is complete as one byte. It is stored as a value of
    // its own and does not remove the one before it.
    ASSERT_EQ(r.Decode(AltSvcDecode, FieldCodecsBytes{0}), "ok");
    ASSERT_EQ(r.rec.fields.altSvcCount, 2u);
    EXPECT_EQ(r.rec.fields.altSvc[0].alpn, 26);
    EXPECT_EQ(r.rec.fields.altSvc[0].port, 443);
    EXPECT_EQ(r.rec.fields.altSvc[0].maxAge, 86400u);
    EXPECT_EQ(r.Serialize(AltSvcSerialize, 0), "h3=\":443\"; ma=86400");
    EXPECT_EQ(r.Serialize(AltSvcSerialize, 1), "clear");
    EXPECT_EQ(r.Serialize(AltSvcSerialize, 2), "!IndexOutOfTable");
    // 43 is outside the protocol table. 256 is too, and would turn into 0, the mark for "clear",
    // if it were cut to one byte before the check.
    EXPECT_EQ(r.Decode(AltSvcDecode, Cat({FieldCodecsVarint(43), FieldCodecsVarint(443), FieldCodecsVarint(1)})), "IndexOutOfTable");
    EXPECT_EQ(r.Decode(AltSvcDecode, Cat({FieldCodecsVarint(256), FieldCodecsVarint(443), FieldCodecsVarint(1)})), "IndexOutOfTable");
    // 70000 does not fit a 16-bit port, and the next check has an age one past 32 bits; both are
    // refused, not cut.
    EXPECT_EQ(r.Decode(AltSvcDecode, Cat({FieldCodecsVarint(26), FieldCodecsVarint(70000), FieldCodecsVarint(1)})), "InvalidStructure");
    EXPECT_EQ(r.Decode(AltSvcDecode, Cat({FieldCodecsVarint(26), FieldCodecsVarint(1), FieldCodecsVarint(4294967296)})), "InvalidStructure");
    EXPECT_EQ(r.Decode(AltSvcDecode, Cat({FieldCodecsVarint(26), FieldCodecsVarint(1)})), "Truncated");
    FieldCodecsResponse full;
    full.rec.fields.altSvcCapacity = 0;
    EXPECT_EQ(full.Decode(AltSvcDecode, FieldCodecsBytes{0}), "CountOverBudget");
    // A name with bytes outside the protocol-id set is written percent-encoded.
    FieldCodecsResponse odd;
    odd.rec.fields.altSvc[0] = AltSvcValue{0, 1, 2};
    // Goes through the whole protocol table: each name is written, parsed again and must give the
    // same text, so escaping and unescaping have to agree.
    for (uint16_t id = 1; id <= kAlpnCount; ++id) {
        const std::string name(*AlpnIds::Name(id));
        odd.rec.fields.altSvc[0] = AltSvcValue{uint8_t(id), 8443, 60};
        odd.rec.fields.altSvcCount = 1;
        const std::string text = odd.Serialize(AltSvcSerialize);
        auto [hex, back] = Through<ResponseRecord>(kFieldAltSvc, text);
        EXPECT_EQ(back, text) << name;
        // A percent sign may appear exactly when the name has a character that needs escaping. The
        // percent sign itself is among them, or the text could not be read back unambiguously.
        EXPECT_EQ(text.find('%') != std::string::npos, name.find_first_of("%/ ") != std::string::npos) << text;
    }
    FieldCodecsRequest q;
    EXPECT_EQ(q.Decode(AltSvcDecode, FieldCodecsBytes{0}), "InvalidStructure");
    EXPECT_EQ(q.Serialize(AltSvcSerialize), "!InvalidStructure");
}

TEST(FieldCodecs, PoliciesAndFetchMetadata) {
    // The id chooses the codec and request the side. Permissions are a count and then feature << 2
    // | kind, with kind 0 for none, 1 for self and 2 for any: camera=() is 7 << 2 = 0x1c, and
    // geolocation=(self) is 27 << 2 | 1 = 109, sent as 40 6d. Unknown features are dropped. For
    // Referrer-Policy the last known token counts, X-Frame-Options must agree with itself, and
    // Priority is the urgency plus 8 for incremental, so "u=1, i" is 9 and an empty value is the
    // default 3.
    struct Case {
        FieldId id;
        bool request;
        const char* text;
        std::string hex;      // compact value, or "!" + code
        std::string written;  // written back ("=" + the text when it is the same)
    } cases[] = {
        {135, false, "camera=(), geolocation=(self), fullscreen=*", "03 1c 40 6d 40 6a", "="},
        {135, false, "camera=(self), interest-cohort=()", "01 1d", "camera=(self)"},
        {135, false, "camera=*, geolocation=(\"https://a.example\")", "!SchemaCannotRepresent", ""},
        {135, false, "camera=(self *)", "!SchemaCannotRepresent", ""},
        {135, false, "camera=();x=1", "!SchemaCannotRepresent", ""},
        {135, false, "camera=self;x", "!SchemaCannotRepresent", ""},
        {135, false, "camera=?1", "!SchemaCannotRepresent", ""},
        {135, false, "camera=(", "!SchemaCannotRepresent", ""},
        {135, false, "", "00", ""},
        {152, false, "no-referrer, strict-origin-when-cross-origin", "07", "strict-origin-when-cross-origin"},
        {152, false, "no-referrer, foo", "01", "no-referrer"},
        {152, false, "no-referrer,,", "00", ""},
        {152, false, "no-referrer, a/b", "!SchemaCannotRepresent", ""},
        {216, false, "deny", "01", "DENY"},
        {216, false, " SameOrigin , sameorigin,", "02", "SAMEORIGIN"},
        {216, false, "DENY, SAMEORIGIN", "!SchemaCannotRepresent", ""},
        {216, false, "ALLOW-FROM https://a.example", "!SchemaCannotRepresent", ""},
        {216, false, " , ", "!SchemaCannotRepresent", ""},
        {75, false, "same-origin", "03", "="},
        {75, false, "Same-Origin", "!SchemaCannotRepresent", ""},
        {75, false, "same-origin; report-to=\"x\"", "!SchemaCannotRepresent", ""},
        {164, true, "empty", "00", "="},
        {164, true, "document", "03", "="},
        {164, true, "\"document\"", "!SchemaCannotRepresent", ""},
        {165, true, "navigate", "03", "="},
        {165, true, "navigate;x", "!SchemaCannotRepresent", ""},
        {166, true, "none", "03", "="},
        {166, true, "cross-site", "00", "="},
        {168, true, "?1", "", "?1"},
        {168, true, "?0", "!SchemaCannotRepresent", ""},
        {168, true, "?1;a", "!SchemaCannotRepresent", ""},
        {141, true, "u=1, i", "09", "="},
        {141, true, "i=?0", "03", "u=3"},
        {141, true, "", "03", "u=3"},
        {141, true, "u=8", "!SchemaCannotRepresent", ""},
        {141, true, "u=1;x=2", "!SchemaCannotRepresent", ""},
        {141, true, "u=(1)", "!SchemaCannotRepresent", ""},
        {141, true, "x=1", "!SchemaCannotRepresent", ""},
        {141, false, "u=0", "00", "u=0"},
    };
    for (const Case& c : cases) {
        auto [hex, written] = c.request ? Through<RequestRecord>(c.id, c.text) : Through<ResponseRecord>(c.id, c.text);
        EXPECT_EQ(hex, c.hex) << c.text;
        // A field that only says it is present has no compact bytes, so hex can be empty; indexing
        // a std::string at its size yields a null character, which is not '!'.
        if (hex[0] != '!') {
            EXPECT_EQ(written, c.written == "=" ? std::string(c.text) : c.written) << c.text;
        }
    }
    FieldCodecsResponse r;
    ASSERT_EQ(r.Decode(PermissionsPolicyDecode, FromHex("03 1c 40 6d 40 6a")), "ok");
    ASSERT_EQ(r.rec.fields.permissionsCount, 3u);
    // Feature and kind of the three values, in the order they were sent.
    const std::pair<int, int> want[] = {{7, 0}, {27, 1}, {26, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.rec.fields.permissions[i].feature, want[i].first);
        EXPECT_EQ(r.rec.fields.permissions[i].kind, want[i].second);
    }
    FieldCodecsResponse p;
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, FromHex("01 1f")), "InvalidStructure");  // kind 3
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, FromHex("02 1c 1d")), "InvalidStructure");  // feature twice
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, FromHex("01 00")), "IndexOutOfTable");
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, Cat({FieldCodecsVarint(1), FieldCodecsVarint(79 << 2)})), "IndexOutOfTable");
    // 1024 is feature 256 with kind 0, which would look like feature 0 if it were cut to a byte;
    // feature 79 above is the nearer edge, just a number outside the table.
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, Cat({FieldCodecsVarint(1), FieldCodecsVarint(1024)})), "IndexOutOfTable");
    // A feature may occur once, so a count of 79 can't be right and is refused before any item is
    // read.
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, FieldCodecsVarint(79)), "CountOverBudget");
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, FromHex("02 1c")), "Truncated");
    p.rec.fields.permissionsCapacity = 1;
    // The first item would fit and the second not; the list must end up as it was.
    EXPECT_EQ(p.Decode(PermissionsPolicyDecode, FromHex("02 1c 1d")), "CountOverBudget");
}

TEST(FieldCodecs, FirstFamilyRows) {
    // Literal-valued fields: refused values stay generic and are written back as they came.
    struct Case {
        // For X-Content-Type-Options the first element decides, in any case of letters, so
        // "nosniff, foo" passes and "foo, nosniff" does not. Access-Control-Allow-Credentials
        // takes only the lower-case word. An empty hex means that the field is sent without a
        // value. The three tag fields share the entity tag form but not "*".
        FieldId id;
        bool request;
        const char* text;
        std::string hex;
        std::string written;
    } cases[] = {
        {215, false, "NoSniff", "", "nosniff"},
        {215, false, "nosniff, foo", "", "nosniff"},
        {215, false, "foo, nosniff", "!SchemaCannotRepresent", ""},
        {215, false, "nosniffx", "!SchemaCannotRepresent", ""},
        {16, false, "True", "!SchemaCannotRepresent", ""},
        {16, false, " true ", "", "true"},
        {204, true, "\t1 ", "", "1"},
        {204, true, "01", "!SchemaCannotRepresent", ""},
        {92, false, "W/\"abc\"", "01 03 61 62 63", "W/\"abc\""},
        {102, true, "\"0123456789abcdef\"", "02 08 01 23 45 67 89 ab cd ef 00", "\"0123456789abcdef\""},
        {100, true, "*", "!SchemaCannotRepresent", ""},
    };
    for (const Case& c : cases) {
        auto [hex, written] = c.request ? Through<RequestRecord>(c.id, c.text) : Through<ResponseRecord>(c.id, c.text);
        EXPECT_EQ(hex, c.hex) << c.text;
        if (hex[0] != '!') {
            EXPECT_EQ(written, c.written) << c.text;
        }
    }
    // The two refused spellings from above, sent through a whole block: no flag may be set, since
    // that would give the value a meaning it doesn't have, and the text has to come back
    // unchanged.
    for (const char* text : {"foo, nosniff", "True"}) {
        const FieldLine line{text[0] == 'f' ? "X-Content-Type-Options" : "Access-Control-Allow-Credentials", text};
        FieldCodecsBytes block;
        ASSERT_EQ(EncodeLines({&line, 1}, block), "ok");
        FieldCodecsResponse r;
        ASSERT_EQ(FieldCodecsCode(DecodeResponseBlock(block, r.rec)), "ok");
        EXPECT_EQ(r.rec.noSniff + r.rec.allowCredentials, 0);
        EXPECT_NE(WriteHead(r.rec).find(": " + std::string(text) + "\r\n"), std::string::npos) << WriteHead(r.rec);
    }

    // One-byte fields: out of range when decoding and when serialising.
    FieldCodecsRequest q;
    EXPECT_EQ(q.Decode(SecFetchDestDecode, FieldCodecsBytes{25}), "IndexOutOfTable");
    EXPECT_EQ(q.Decode(SecFetchDestDecode, FieldCodecsBytes{}), "Truncated");
    ASSERT_EQ(q.Decode(SecFetchDestDecode, FieldCodecsBytes{0}), "ok");
    EXPECT_EQ(q.Serialize(SecFetchDestSerialize), "empty");
    // 16 is bit 4, beyond the urgency in bits 0 to 2 and the incremental flag in bit 3; 11 is 3 +
    // 8.
    EXPECT_EQ(q.Decode(PriorityDecode, FieldCodecsBytes{16}), "UnassignedBitSet");
    ASSERT_EQ(q.Decode(PriorityDecode, FieldCodecsBytes{11}), "ok");
    EXPECT_EQ(q.Serialize(PrioritySerialize), "u=3, i");
    EXPECT_EQ(q.Decode(SecFetchModeDecode, FieldCodecsBytes{6}), "IndexOutOfTable");
    EXPECT_EQ(q.Decode(SecFetchSiteDecode, FieldCodecsBytes{4}), "IndexOutOfTable");
    // Written straight into the record, past the decoder's check, to show that the serialiser does
    // not index its table with it.
    q.rec.fetchSite = 4;
    EXPECT_EQ(q.Serialize(SecFetchSiteSerialize), "!IndexOutOfTable");
    FieldCodecsResponse r;
    // X-Frame-Options counts from 1, with 0 for none stored, so both 0 and 3 are refused. The
    // fetch fields above count from 0, where 0 is a real value such as "empty".
    EXPECT_EQ(r.Decode(XFrameOptionsDecode, FieldCodecsBytes{0}), "IndexOutOfTable");
    EXPECT_EQ(r.Decode(XFrameOptionsDecode, FieldCodecsBytes{3}), "IndexOutOfTable");
    EXPECT_EQ(r.Decode(CrossOriginOpenerPolicyDecode, FieldCodecsBytes{5}), "IndexOutOfTable");
    EXPECT_EQ(r.Decode(ReferrerPolicyDecode, FieldCodecsBytes{9}), "IndexOutOfTable");
    EXPECT_EQ(r.Serialize(XFrameOptionsSerialize), "!IndexOutOfTable") << "no option stored";
    EXPECT_EQ(r.Serialize(ETagSerialize), "!IndexOutOfTable") << "tag index 0";
    // String indices run from 1 to stringCount, so this is the first one past the end.
    r.rec.etag = r.rec.fields.stringCount + 1;
    EXPECT_EQ(r.Serialize(ETagSerialize), "!IndexOutOfTable");

    // Set-Cookie into a full cookie list.
    FieldCodecsResponse full;
    full.rec.fields.cookieCapacity = 1;
    full.rec.fields.cookieCount = 1;
    EXPECT_EQ(full.Decode(Row(kFieldSetCookie).decode, FieldCodecsBytes{1, 'a', 1, 'b', 0x00}), "CountOverBudget");

    // Target checks of every first-family row.
    const FieldId rows[] = {10, 16, 28, 75, 92, 100, 102, 135, 141, 152, 164, 165, 166, 168, 181, 188, 204, 215, 216};
    const FieldId requestRows[] = {100, 102, 164, 165, 166, 168, 204};
    // A target must name exactly one side. These rows are called with both sides and with neither,
    // and have to refuse before they read a byte or touch the records, which have no storage
    // attached here.
    for (FieldId id : rows) {
        const FieldCodec& c = Row(id);
        ResponseRecord rr;
        RequestRecord qq;
        const FieldCodecsBytes b{0, 0, 0, 0};
        for (int form = 0; form < 2; ++form) {
            MessageTarget t;
            // The first pass sets both sides; the second leaves the target as constructed, with
            // neither.
            if (form == 0) t.response = &rr, t.request = &qq;
            CompactReader reader{b.data(), b.size(), 0};
            EXPECT_EQ(FieldCodecsCode(c.decode(reader, t)), "InvalidStructure") << int(id);
            EXPECT_EQ(reader.position, 0u);
            OwnedWriter w(64);
            EXPECT_EQ(FieldCodecsCode(c.serialize(t, w.writer)), "InvalidStructure") << int(id);
            EXPECT_EQ(w.writer.used, 0u);
        }
        const bool requestOnly = std::find(std::begin(requestRows), std::end(requestRows), id) != std::end(requestRows);
        // Accept-Language and Priority are the two rows that also decode for responses, so there
        // is no wrong side to try.
        const bool both = id == 10 || id == 141;
        if (both) continue;
        Message<ResponseRecord> asResponse;
        Message<RequestRecord> asRequest;
        if (requestOnly) {
            // The wrong side is refused whatever the bytes say; the four zeros leave no doubt that
            // the error is not about missing input.
            EXPECT_EQ(asResponse.Decode(c.decode, b), "InvalidStructure") << int(id);
            EXPECT_EQ(asResponse.Serialize(c.serialize), "!InvalidStructure") << int(id);
        } else {
            EXPECT_EQ(asRequest.Decode(c.decode, b), "InvalidStructure") << int(id);
            EXPECT_EQ(asRequest.Serialize(c.serialize), "!InvalidStructure") << int(id);
        }
    }
    FieldCodecsResponse lang;
    // The prepared language is in this record, yet the row refuses it: for a response the field is
    // kept as text and not in the language list.
    EXPECT_EQ(lang.Serialize(Row(kFieldAcceptLanguage).serialize), "!InvalidStructure");
    FieldCodecsRequest langq;
    // The prepared range is language 1 with full weight, which is written as "aa" without a q
    // parameter.
    EXPECT_EQ(langq.Serialize(Row(kFieldAcceptLanguage).serialize), "aa");

    // A field typed only on the other side travels generic, so the block still decodes.
    const FieldLine requestLines[] = {{"Set-Cookie", "a=1"}, {"Strict-Transport-Security", "max-age=1"},
                                      {"ETag", "\"x\""}, {"X-Frame-Options", "deny"}};
    FieldCodecsBytes other;
    ASSERT_EQ(EncodeLines(requestLines, other, true), "ok");
    FieldCodecsRequest oq;
    oq.rec.fields.entryCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeRequestBlock(other, oq.rec)), "ok");
    // All four lines became entries, as a request has no typed place for them. The encoder chose
    // the generic form by side, although the values themselves are ones the codecs accept.
    EXPECT_EQ(oq.rec.fields.entryCount, 4u);
    for (const char* want : {"set-cookie: a=1\r\n", "strict-transport-security: max-age=1\r\n", "x-frame-options: deny\r\n"})
        EXPECT_NE(WriteHead(oq.rec).find(want), std::string::npos) << WriteHead(oq.rec);
    const FieldLine responseLines[] = {{"Sec-Fetch-Mode", "navigate"}, {"If-None-Match", "\"x\""},
                                       {"Upgrade-Insecure-Requests", "1"}, {"Accept-Language", "en"}};
    ASSERT_EQ(EncodeLines(responseLines, other), "ok");
    FieldCodecsResponse orr;
    orr.rec.fields.entryCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeResponseBlock(other, orr.rec)), "ok");
    EXPECT_EQ(orr.rec.fields.entryCount, 4u) << "a response's Accept-Language is written back as it came";
    // Message starts with one language, so 0 here means that the block decoder starts the list
    // afresh and that the field went to the entries.
    EXPECT_EQ(orr.rec.fields.languageCount, 0u);
    for (const char* want : {"sec-fetch-mode: navigate\r\n", "accept-language: en\r\n"})
        EXPECT_NE(WriteHead(orr.rec).find(want), std::string::npos) << WriteHead(orr.rec);

    // Presence fields come back through the block and the HTTP/1 writer.
    const FieldLine lines[] = {{"Sec-Fetch-User", "?1"}, {"Upgrade-Insecure-Requests", "1"},
                               {"Sec-Fetch-Mode", "navigate"}, {"Priority", "u=0"}};
    FieldCodecsBytes block;
    ASSERT_EQ(EncodeLines(lines, block, true), "ok");
    FieldCodecsRequest back;
    back.rec.fields.entryCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeRequestBlock(block, back.rec)), "ok");
    // All four fields have typed places in a request, so nothing is left for the entry list.
    EXPECT_EQ(back.rec.fields.entryCount, 0u);
    const std::string head = WriteHead(back.rec);
    for (const char* want : {"sec-fetch-user: ?1\r\n", "upgrade-insecure-requests: 1\r\n",
                             "sec-fetch-mode: navigate\r\n", "priority: u=0\r\n"})
        EXPECT_NE(head.find(want), std::string::npos) << head;
}

TEST(FieldCodecs, RealisticResponseHeadKeepsItsTypedValuesWithoutUnkeptFields) {
    const std::string text =
        "HTTP/1.1 200 OK\r\n"
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Set-Cookie: sid=abc123; Expires=Sun, 06 Nov 1994 09:49:37 GMT; Path=/; Secure; HttpOnly\r\n"
        "Set-Cookie: theme=dark; Expires=Mon, 07 Nov 1994 08:49:37 GMT; SameSite=Lax\r\n"
        "Cache-Control: private, max-age=60\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "ETag: W/\"0123456789abcdef\"\r\n"
        "Alt-Svc: h3=\":443\"; ma=86400\r\n"
        "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\n"
        "Server: nginx\r\n"
        "NEL: {\"report_to\":\"default\",\"max_age\":2592000}\r\n"
        "\r\n";
    // The drop list tells the encoder which fields to leave out; of this head it covers Server and
    // NEL, which therefore take no bytes in the block.
    EncoderContext drop;
    drop.drop = UnkeptResponseFields();
    drop.hasDropList = true;
    // EncodeLines passes an empty context, so this test needs its own call with the drop list. The
    // store and the parsed head end with the lambda; only the copied block is kept.
    auto encode = [&](std::string_view head, FieldCodecsBytes& block) {
        FieldCodecsHead h = ParseHead(head);
        OwnedStore scratch(4096);
        OwnedWriter w;
        EXPECT_TRUE(EncodeResponseBlock(200, h.Lines(), drop, scratch.store, w.writer));
        block = w.Bytes();
    };
    auto check = [](const ResponseRecord& r) {
        EXPECT_EQ(r.date, kDate1994);
        ASSERT_EQ(r.fields.cookieCount, 2u);
        EXPECT_EQ(r.fields.TextAt(r.fields.cookies[0].name), "sid");
        // The cookie expiries are sent as distances from the Date, here an hour and a day, and
        // must come back as absolute times.
        EXPECT_EQ(r.fields.cookies[0].expires, kDate1994 + 3600);
        EXPECT_EQ(r.fields.TextAt(r.fields.cookies[1].value), "dark");
        EXPECT_EQ(r.fields.cookies[1].expires, kDate1994 + 86400);
        EXPECT_EQ(r.cacheControl.maxAge, 60u);
        EXPECT_EQ(r.contentType.mediaType, Media("text/html"));
        ASSERT_NE(r.etag, 0u);
        EXPECT_EQ(*r.fields.StringAt(r.etag), "W/\"0123456789abcdef\"");
        ASSERT_EQ(r.fields.altSvcCount, 1u);
        EXPECT_EQ(r.fields.altSvc[0].alpn, kAlpnH3);
        EXPECT_EQ(r.fields.altSvc[0].port, 443);
        EXPECT_EQ(r.fields.altSvc[0].maxAge, 86400u);
        // The age sits above two flag bits; the 1 is includeSubDomains, and preload was not sent.
        EXPECT_EQ(r.hsts, (31536000ull << 2) | 1);
        EXPECT_EQ(r.fields.entryCount, 0u) << "Server and NEL are left out, the rest is typed";
        EXPECT_FALSE(r.fields.Has(*FieldRegistry::Find("Server")));
    };
    FieldCodecsBytes block;
    encode(text, block);
    FieldCodecsResponse r;
    r.rec.fields.entryCount = 0;
    r.rec.fields.languageCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeResponseBlock(block, r.rec)), "ok");
    check(r.rec);
    const std::string written = WriteHead(r.rec);
    ASSERT_EQ(written[0], 'H') << written;
    EXPECT_EQ(written.find("server:"), std::string::npos);
    EXPECT_NE(written.find("alt-svc: h3=\":443\"; ma=86400\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("strict-transport-security: max-age=31536000; includeSubDomains\r\n"), std::string::npos);
    FieldCodecsBytes again;
    // The written head no longer has the dropped fields, so encoding it again gives a block of the
    // same size even though the drop list is still in force.
    encode(written, again);
    EXPECT_EQ(again.size(), block.size()) << "the same fields in the written order";
    FieldCodecsResponse r2;
    r2.rec.fields.entryCount = 0;
    r2.rec.fields.languageCount = 0;
    ASSERT_EQ(FieldCodecsCode(DecodeResponseBlock(again, r2.rec)), "ok");
    check(r2.rec);
    EXPECT_EQ(WriteHead(r2.rec), written);
}

TEST(FieldCodecs, RandomDirectiveValuesAgreeWithAModel) {
    std::mt19937_64 rng(98);
    auto anyCase = [&](std::string s) {
        for (char& c : s)
            if (rng() % 2) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Zero to two blanks of one kind, used where optional white space is allowed.
    auto blanks = [&] { return std::string(rng() % 3, rng() % 2 ? ' ' : '\t'); };
    for (int round = 0; round < 300; ++round) {
        // Strict-Transport-Security: the directives in any order, case and spacing.
        const uint64_t maxAge = rng() % 2 ? rng() % 100000000 : rng() % ((uint64_t(1) << 60) - 1);
        const bool sub = rng() % 2, preload = rng() % 2;
        std::vector<std::string> parts;
        const std::string number = std::to_string(maxAge);
        parts.push_back(anyCase("max-age") + blanks() + "=" + blanks() + (rng() % 2 ? "\"" + number + "\"" : number));
        if (sub) parts.push_back(anyCase("includesubdomains"));
        if (preload) parts.push_back(anyCase("preload"));
        std::shuffle(parts.begin(), parts.end(), rng);
        std::string text;
        // A doubled semicolon makes an empty directive, which has to be skipped. The line after
        // this sometimes takes one semicolon off the end, so values with and without a trailing
        // one are tried.
        for (const std::string& p : parts) text += blanks() + p + blanks() + (rng() % 4 == 0 ? ";;" : ";");
        if (rng() % 2) text.pop_back();
        std::string model = "max-age=" + number;
        if (sub) model += "; includeSubDomains";
        if (preload) model += "; preload";
        auto [hex, written] = Through<ResponseRecord>(188, text);
        EXPECT_EQ(hex[0] == '!' ? hex : written, model) << text;
        // Checks the packed number as well as the text: an age of 5 with includeSubDomains alone
        // is 5 << 2 | 1 = 21.
        EXPECT_EQ(hex, BytesHex(FieldCodecsVarint(maxAge << 2 | uint64_t(preload) << 1 | uint64_t(sub)))) << text;

        // Priority: the last u and i win, as in any structured Dictionary.
        int urgency = 3, incremental = 0;
        std::string priority;
        for (int k = int(rng() % 4); k > 0; --k) {
            if (!priority.empty()) priority += "," + blanks();
            if (rng() % 2) {
                urgency = int(rng() % 8);
                priority += "u=" + std::to_string(urgency);
            } else {
                incremental = int(rng() % 2);
                // The short form "i" means true, so it is used only when the flag is 1; a false
                // value has to be spelled "i=?0".
                priority += rng() % 2 && incremental ? std::string("i") : "i=?" + std::to_string(incremental);
            }
        }
        auto [phex, pwritten] = Through<RequestRecord>(kFieldPriority, priority);
        // The urgency is written even when it is the default 3, the incremental flag only when it
        // is set.
        EXPECT_EQ(phex[0] == '!' ? phex : pwritten, "u=" + std::to_string(urgency) + (incremental ? ", i" : "")) << priority;

        // Permissions-Policy: distinct known features, each with one of the three lists.
        static const char* kFeatures[] = {"camera", "geolocation", "fullscreen", "microphone", "payment", "usb"};
        // Matched by index with kWritten below: the bare token self is accepted as a list of one
        // and comes back in parentheses.
        static const char* kLists[] = {"()", "(self)", "*", "self"};
        static const char* kWritten[] = {"()", "(self)", "*", "(self)"};
        std::vector<int> order = {0, 1, 2, 3, 4, 5};
        std::shuffle(order.begin(), order.end(), rng);
        std::string policy, expect;
        // The limit is drawn again on each pass, so the number of features varies. It is at least
        // 1, so the policy is never empty, and at most 6, so order is not read past its end.
        for (int k = 0; k < int(rng() % 6) + 1; ++k) {
            const int list = int(rng() % 4);
            if (k != 0) policy += "," + blanks(), expect += ", ";
            // Placed in front of a known feature, with its own comma, so the list never ends in a
            // separator; the model leaves it out.
            if (rng() % 3 == 0) policy += "interest-cohort=(),";  // not a feature: dropped
            policy += std::string(kFeatures[order[k]]) + "=" + kLists[list];
            expect += std::string(kFeatures[order[k]]) + "=" + kWritten[list];
        }
        auto [pphex, ppwritten] = Through<ResponseRecord>(kFieldPermissionsPolicy, policy);
        EXPECT_EQ(pphex[0] == '!' ? pphex : ppwritten, expect) << policy;
    }
}
