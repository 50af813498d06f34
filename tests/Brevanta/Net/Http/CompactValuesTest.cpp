/*
 * Checks the variable-length integer encoding and the strings, signed numbers, bit sets, dates and
 * decimal text around it, by writing into a bounded buffer, comparing the bytes and reading them
 * back. Varint yields the encoded bytes of one number, and Read runs a reader over a byte vector
 * and can hand back how far it got. The rule probed throughout is that a refused write leaves the
 * used length, and a refused read leaves the position, where it was, so a caller can go on from
 * the same place. The random rounds use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/MessageRecords.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;
using Core::Error;

namespace {

std::vector<uint8_t> Varint(uint64_t v) {
    OwnedWriter w(16);
    EXPECT_TRUE(WriteCompactVarint(w.writer, v)) << v;
    return w.Bytes();
}

// The bytes are a by-value parameter, so f must not return anything that points into them; a
// successful string read yields a view and needs a buffer the caller owns. The position is copied
// out after a failure too, because the error cases check it.
template <class F>
auto Read(std::vector<uint8_t> bytes, F f, uint64_t* position = nullptr) {
    CompactReader r{bytes.data(), bytes.size(), 0};
    auto v = f(r);
    if (position) *position = r.position;
    return v;
}

}  // namespace

TEST(CompactValues, VarintVectors) {
    using B = std::vector<uint8_t>;
    EXPECT_EQ(Varint(0), B{0x00});
    EXPECT_EQ(Varint(63), B{0x3F});
    // The top two bits of the first byte give the length: 01 means two bytes with 14 value bits.
    // 64 is the first value that needs them, so 0x0040 becomes 0x40 0x40.
    EXPECT_EQ(Varint(64), (B{0x40, 0x40}));
    EXPECT_EQ(Varint(16383), (B{0x7F, 0xFF}));
    EXPECT_EQ(Varint(16384), (B{0x80, 0x00, 0x40, 0x00}));
    EXPECT_EQ(Varint(uint64_t(1) << 30), (B{0xC0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}));
    // Parentheses matter here: B(8, 0xFF) is eight bytes of 0xFF, that is both length bits and the
    // 62 value bits set, while braces would make a two-byte vector.
    EXPECT_EQ(Varint(kVarintMax), B(8, 0xFF));
    // RFC 9000 appendix A.1 examples.
    EXPECT_EQ(Read({0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}, ReadCompactVarint).value(), 151288809941952652u);
    EXPECT_EQ(Read({0x9d, 0x7f, 0x3e, 0x7d}, ReadCompactVarint).value(), 494878333u);
    EXPECT_EQ(Read({0x7b, 0xbd}, ReadCompactVarint).value(), 15293u);
    EXPECT_EQ(Read({0x25}, ReadCompactVarint).value(), 37u);

    OwnedWriter w(16);
    // Starting at 5 rather than 0 tells a length that was kept from one that was reset.
    w.writer.used = 5;
    EXPECT_EQ(WriteCompactVarint(w.writer, uint64_t(1) << 62), Core::Status::Fail(Error::VarintOutOfRange));
    EXPECT_EQ(w.writer.used, 5u);
}

TEST(CompactValues, VarintReadErrorsKeepThePosition) {
    // A value must use its shortest form. 0x40 0x05 carries 5, which fits one byte; 0x80 0x00 0x00
    // 0x3F carries 63; the eight-byte row carries 1073741823, which still fits four bytes.
    struct Case {
        std::vector<uint8_t> bytes;
        Error error;
    } cases[] = {
        {{0x40, 0x05}, Error::NonMinimalVarint},
        {{0x80, 0x00, 0x00, 0x3F}, Error::NonMinimalVarint},
        {{0xC0, 0x00, 0x00, 0x00, 0x3F, 0xFF, 0xFF, 0xFF}, Error::NonMinimalVarint},
        {{0x40}, Error::Truncated},
        {{0x80, 0x01, 0x02}, Error::Truncated},
        {{}, Error::Truncated},
    };
    for (const auto& c : cases) {
        // 99 can't be a real position here, so a 0 afterwards was written by Read.
        uint64_t pos = 99;
        auto r = Read(c.bytes, ReadCompactVarint, &pos);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(pos, 0u);
    }
    // The smallest values of each length are minimal.
    EXPECT_EQ(Read({0x40, 0x40}, ReadCompactVarint).value(), 64u);
    EXPECT_EQ(Read({0x80, 0x00, 0x40, 0x00}, ReadCompactVarint).value(), 16384u);
}

TEST(CompactValues, VarintRoundTripsAtEveryBoundary) {
    std::mt19937_64 rng(1);
    std::vector<uint64_t> values;
    // For a boundary of 64 this adds 61 to 66. Around 2^62 the upper three values are past the
    // maximum and take the refused branch below.
    for (uint64_t b : {uint64_t(64), uint64_t(16384), uint64_t(1) << 30, uint64_t(1) << 62})
        for (uint64_t d : {uint64_t(0), uint64_t(1), uint64_t(2)}) values.push_back(b - 1 - d), values.push_back(b + d);
    // The random shift spreads the values over the bit lengths; unshifted, three quarters of them
    // would be over the maximum and short forms would hardly occur.
    for (int i = 0; i < 5000; ++i) values.push_back(rng() >> (rng() % 64));
    for (uint64_t v : values) {
        OwnedWriter w(16);
        const Core::Status s = WriteCompactVarint(w.writer, v);
        if (v > kVarintMax) {
            EXPECT_FALSE(s);
            continue;
        }
        ASSERT_TRUE(s);
        const size_t expect = v < 64 ? 1 : v < 16384 ? 2 : v < (uint64_t(1) << 30) ? 4 : 8;
        EXPECT_EQ(w.writer.used, expect);
        uint64_t pos = 0;
        EXPECT_EQ(Read(w.Bytes(), ReadCompactVarint, &pos).value(), v);
        EXPECT_EQ(pos, expect);
    }
}

TEST(CompactValues, WriterWithOneFreeByte) {
    uint8_t buf[4];
    // Three of four bytes are taken: 64 needs two and is refused, 63 needs one and fills the
    // buffer.
    TextWriter w{buf, 4, 3};
    EXPECT_EQ(WriteCompactVarint(w, 64), Core::Status::Fail(Error::BufferTooSmall));
    EXPECT_EQ(w.used, 3u);
    EXPECT_TRUE(WriteCompactVarint(w, 63));
    EXPECT_EQ(w.used, 4u);
    EXPECT_EQ(buf[3], 0x3F);
}

TEST(CompactValues, StringsSignedBitsAndBytes) {
    OwnedWriter w(64);
    EXPECT_EQ(WriteCompactString(w.writer, "abcd", 3), Core::Status::Fail(Error::LengthOverBudget));
    EXPECT_TRUE(WriteCompactString(w.writer, "abcd", 4));
    EXPECT_EQ(BytesHex(w.Bytes()), "04 61 62 63 64");
    TextWriter tight{w.buffer.data(), 3, 0};
    // The count byte and four characters need five bytes, and the writer has three.
    EXPECT_EQ(WriteCompactString(tight, "abcd", 10), Core::Status::Fail(Error::BufferTooSmall));
    EXPECT_EQ(tight.used, 0u);

    // A count past the maximum is refused before the bytes are looked at.
    std::vector<uint8_t> big = {0x80, 0x00, 0x80, 0x01};  // 32769
    uint64_t pos = 7;
    auto s = Read(big, [](CompactReader& r) { return ReadCompactString(r, kCompactStringMax); }, &pos);
    // No string bytes follow the count, so a limit checked later would show up as Truncated.
    EXPECT_EQ(s.error(), Error::LengthOverBudget);
    EXPECT_EQ(pos, 0u);
    auto t = Read({0x03, 'a', 'b'}, [](CompactReader& r) { return ReadCompactString(r, 10); }, &pos);
    EXPECT_EQ(t.error(), Error::Truncated);
    EXPECT_EQ(pos, 0u);
    std::vector<uint8_t> ok = {0x02, 'h', 'i', 0x00};
    CompactReader r{ok.data(), ok.size(), 0};
    auto v = ReadCompactString(r, 10);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, "hi");
    EXPECT_EQ(static_cast<const void*>(v->data()), static_cast<const void*>(ok.data() + 1)) << "a view, not a copy";

    // Zigzag order: v becomes 2v when it is not negative and -2v - 1 when it is. So -32 gives 63,
    // the last one-byte value, and 32 gives 64, which takes two bytes.
    struct Z {
        int64_t v;
        std::string hex;
    } zig[] = {{0, "00"}, {-1, "01"}, {1, "02"}, {-2, "03"}, {2, "04"}, {-32, "3f"}, {32, "40 40"}};
    for (const auto& z : zig) {
        OwnedWriter o(16);
        ASSERT_TRUE(WriteCompactSigned(o.writer, z.v));
        EXPECT_EQ(BytesHex(o.Bytes()), z.hex) << z.v;
        EXPECT_EQ(Read(o.Bytes(), ReadCompactSigned).value(), z.v);
    }
    std::mt19937_64 rng(9);
    for (int i = 0; i < 5000; ++i) {
        const int64_t v = int64_t(rng()) >> (rng() % 64);
        OwnedWriter o(16);
        // Zigzag doubles the magnitude, so only 62-bit signed values fit: -2^61 maps to 2^62 - 1,
        // the largest number the encoding holds.
        const bool fits = v >= -(int64_t(1) << 61) && v < (int64_t(1) << 61);
        ASSERT_EQ(bool(WriteCompactSigned(o.writer, v)), fits) << v;
        if (fits) {
            EXPECT_EQ(Read(o.Bytes(), ReadCompactSigned).value(), v);
        }
    }

    OwnedWriter b(16);
    EXPECT_EQ(WriteCompactBits(b.writer, 0x10, 0x0F), Core::Status::Fail(Error::UnassignedBitSet));
    EXPECT_EQ(b.writer.used, 0u);
    EXPECT_TRUE(WriteCompactBits(b.writer, 0x05, 0x0F));
    EXPECT_EQ(Read(b.Bytes(), [](CompactReader& r) { return ReadCompactBits(r, 0x0F); }).value(), 5u);
    // 0x05 has bit 2 set, which the mask 0x03 does not allow, so the value is refused rather than
    // trimmed.
    EXPECT_EQ(Read(b.Bytes(), [](CompactReader& r) { return ReadCompactBits(r, 0x03); }, &pos).error(),
              Error::UnassignedBitSet);
    EXPECT_EQ(pos, 0u);

    EXPECT_EQ(Read({}, ReadCompactByte).error(), Error::Truncated);
    EXPECT_EQ(Read({0xAB}, ReadCompactByte).value(), 0xAB);
}

TEST(CompactValues, DatesAndDeltas) {
    OwnedWriter w(16);
    EXPECT_EQ(WriteCompactDate(w.writer, -1), Core::Status::Fail(Error::TimeOutOfRange));
    EXPECT_EQ(WriteCompactDate(w.writer, 4294967296), Core::Status::Fail(Error::TimeOutOfRange));
    EXPECT_TRUE(WriteCompactDate(w.writer, 0));
    EXPECT_EQ(BytesHex(w.Bytes()), "00 00 00 00");
    OwnedWriter x(16);
    // Dates are four bytes, lowest byte first, and unsigned, which makes 4294967295 the last
    // second that fits.
    EXPECT_TRUE(WriteCompactDate(x.writer, 0x01020304));
    EXPECT_EQ(BytesHex(x.Bytes()), "04 03 02 01");
    EXPECT_EQ(Read(x.Bytes(), ReadCompactDate).value(), 0x01020304);
    EXPECT_EQ(Read({1, 2, 3}, ReadCompactDate).error(), Error::Truncated);
    OwnedWriter y(16);
    EXPECT_TRUE(WriteCompactDate(y.writer, 4294967295));
    EXPECT_EQ(Read(y.Bytes(), ReadCompactDate).value(), 4294967295);

    OwnedWriter d(16);
    ASSERT_TRUE(WriteCompactDateDelta(d.writer, 0, -1));
    EXPECT_EQ(BytesHex(d.Bytes()), "01");
    OwnedWriter e(16);
    ASSERT_TRUE(WriteCompactDateDelta(e.writer, 1000, 1000));
    EXPECT_EQ(BytesHex(e.Bytes()), "00");
    EXPECT_EQ(Read(e.Bytes(), [](CompactReader& r) { return ReadCompactDateDelta(r, 1000); }).value(), 1000);
    OwnedWriter f(16);
    // The base comes first and the date second. Their difference does not fit 64 bits here, so it
    // must be refused rather than wrapped; the read below has the same edge when 5 is added to
    // INT64_MAX.
    EXPECT_EQ(WriteCompactDateDelta(f.writer, INT64_MIN, INT64_MAX), Core::Status::Fail(Error::TimeOutOfRange));
    ASSERT_TRUE(WriteCompactDateDelta(f.writer, 0, 5));  // delta +5
    uint64_t pos = 9;
    EXPECT_EQ(Read(f.Bytes(), [](CompactReader& r) { return ReadCompactDateDelta(r, INT64_MAX); }, &pos).error(),
              Error::TimeOutOfRange);
    EXPECT_EQ(pos, 0u);
}

TEST(CompactValues, TextWriters) {
    auto dec = [](int64_t v) {
        OwnedWriter w(32);
        EXPECT_TRUE(WriteDecimal(w.writer, v));
        return w.Text();
    };
    EXPECT_EQ(dec(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(dec(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(dec(0), "0");
    EXPECT_EQ(dec(-7), "-7");
    std::mt19937_64 rng(2);
    for (int i = 0; i < 2000; ++i) {
        const int64_t v = int64_t(rng()) >> (rng() % 64);
        EXPECT_EQ(dec(v), std::to_string(v));
    }
    OwnedWriter u(32);
    EXPECT_TRUE(WriteUnsignedDecimal(u.writer, UINT64_MAX));
    EXPECT_EQ(u.Text(), "18446744073709551615");

    uint8_t buf[20];
    TextWriter small{buf, 19, 0};  // one byte short of the 20 it needs
    EXPECT_EQ(WriteDecimal(small, INT64_MIN), Core::Status::Fail(Error::BufferTooSmall));
    EXPECT_EQ(small.used, 0u) << "the minus sign is taken back too";
    EXPECT_TRUE(AppendText(small, "abc"));
    EXPECT_EQ(AppendText(small, std::string(18, 'x')), Core::Status::Fail(Error::BufferTooSmall));
    EXPECT_EQ(small.used, 3u);

    // Blanks around an element are trimmed, and two commas in a row yield an empty element, so a
    // caller that ignores empty ones has to skip them itself.
    std::string_view cursor = " a ,\tb\t,, c";
    EXPECT_EQ(NextListElement(cursor, ','), "a");
    EXPECT_EQ(NextListElement(cursor, ','), "b");
    EXPECT_EQ(NextListElement(cursor, ','), "");
    EXPECT_EQ(NextListElement(cursor, ','), "c");
    EXPECT_TRUE(cursor.empty());
}

TEST(CompactValues, StoredFieldText) {
    OwnedStore s;
    // Two bytes count as used beforehand, so a failure can be seen to return to 2 and not to 0;
    // they are cut off the result.
    auto write = [&](const FieldEntry& e) {
        OwnedWriter w(128);
        w.writer.used = 2;
        Core::Status st = WriteStoredFieldText(w.writer, e, s.store);
        if (!st) {
            EXPECT_EQ(w.writer.used, 2u);
            return "!" + std::string(Core::ErrorName(st.code));
        }
        return w.Text().substr(2);
    };
    FieldEntry text;
    text.value.form = kGenericText;
    text.value.text = "raw, text";
    EXPECT_EQ(write(text), "raw, text");

    FieldEntry date;
    date.value.form = kGenericItem;
    date.value.item.bare.kind = SfKind::Date;
    date.value.item.bare.number = 784111777;
    EXPECT_EQ(write(date), "Sun, 06 Nov 1994 08:49:37 GMT");
    date.value.item.bare.number = 300000000000;  // past 9999: structured form
    EXPECT_EQ(write(date), "@300000000000");

    FieldEntry list;
    list.value.form = kGenericList;
    // The store given to the parser is the one write passes on, so parsed members and their writer
    // work on the same storage.
    list.value.members = *ParseSfList("a, (b c);q=1", s.store);
    EXPECT_EQ(write(list), "a, (b c);q=1");
    FieldEntry dict;
    dict.value.form = kGenericDictionary;
    dict.value.members = *ParseSfDictionary("x=1, y", s.store);
    EXPECT_EQ(write(dict), "x=1, y");
    FieldEntry item;
    item.value.form = kGenericItem;
    item.value.item = *ParseSfItem("@5;p", s.store);
    EXPECT_EQ(write(item), "@5;p") << "a Date with parameters keeps its structured form";
    FieldEntry bad;
    // 9 is none of the known forms, and the writer must refuse it without leaving text behind.
    bad.value.form = 9;
    EXPECT_EQ(write(bad), "!InvalidStructure");
}
