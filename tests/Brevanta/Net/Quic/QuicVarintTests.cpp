#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Net/Quic/QuicVarint.h"
#include "Support/HexBytes.h"

namespace Oskeldar::Brevanta::Net {
namespace {

using Core::Error;
using Oskeldar::TestSupport::FromHex;
using QuicVarintBytes = std::vector<uint8_t>;

TEST(QuicVarint, ShortestFormsAndTheirBounds) {
    struct Case {
        uint64_t value;
        const char* hex;  // null: refused
    } cases[] = {
        {0, "00"},
        {37, "25"},  // RFC 9000 appendix A.1 prints 25 for 37
        {63, "3f"},
        {64, "4040"},
        {15293, "7bbd"},  // and 7bbd for 15,293
        {16383, "7fff"},
        {16384, "80004000"},
        {494878333, "9d7f3e7d"},  // and 9d7f3e7d for 494,878,333
        {(uint64_t(1) << 30) - 1, "bfffffff"},
        {uint64_t(1) << 30, "c000000040000000"},
        {151288809941952652ull, "c2197c5eff14e88c"},  // and this 8-byte one
        {kQuicVarintLimit - 1, "ffffffffffffffff"},
        {kQuicVarintLimit, nullptr},
    };
    for (const Case& c : cases) {
        uint8_t buf[9] = {};
        Http::TextWriter w{buf, sizeof buf, 1};
        const Core::Status s = WriteQuicVarint(w, c.value);
        if (!c.hex) {
            EXPECT_EQ(s.Code(), Error::VarintOutOfRange);
            EXPECT_FALSE(s);
            EXPECT_EQ(w.used, 1u);
            continue;
        }
        ASSERT_TRUE(s) << c.value;
        const QuicVarintBytes want = FromHex(c.hex);
        EXPECT_EQ(QuicVarintBytes(buf + 1, buf + w.used), want) << c.value;
        EXPECT_EQ(QuicVarintLength(c.value), want.size());
        Http::CompactReader r{want.data(), want.size(), 0};
        auto v = ReadQuicVarint(r);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.value);
        EXPECT_EQ(r.position, want.size());
        // One byte short is Truncated and leaves the position.
        Http::CompactReader shortReader{want.data(), want.size() - 1, 0};
        auto t = ReadQuicVarint(shortReader);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error(), Error::Truncated);
        EXPECT_EQ(shortReader.position, 0u);
        // No room is BufferTooSmall and leaves the writer.
        Http::TextWriter tight{buf, want.size() - 1, 0};
        EXPECT_EQ(WriteQuicVarint(tight, c.value).Code(), Error::BufferTooSmall);
        EXPECT_EQ(tight.used, 0u);
    }
    // The non-shortest form reads as the same value (RFC 9000 appendix A.1).
    const QuicVarintBytes longForm = FromHex("4025");
    Http::CompactReader r{longForm.data(), longForm.size(), 0};
    EXPECT_EQ(*ReadQuicVarint(r), 37u);
}

TEST(QuicVarint, FrameHeadersAreWrittenWholeOrNotAtAll) {
    uint8_t buf[16];
    Http::TextWriter w{buf, sizeof buf, 0};
    ASSERT_TRUE(WriteFrameHeader(w, 0x04, 9));
    EXPECT_EQ(QuicVarintBytes(buf, buf + w.used), FromHex("0409"));
    Http::TextWriter tight{buf, 3, 0};
    EXPECT_FALSE(WriteFrameHeader(tight, 0x21, 20000));
    EXPECT_EQ(tight.used, 0u);
    Http::TextWriter big{buf, sizeof buf, 0};
    EXPECT_EQ(WriteFrameHeader(big, 0x00, kQuicVarintLimit).Code(), Error::VarintOutOfRange);
    EXPECT_EQ(big.used, 0u);
}

TEST(QuicVarint, AnAccumulatorReadsAVarintSplitAcrossDeliveries) {
    const QuicVarintBytes wire = FromHex("c2197c5eff14e88c 7bbd 25");
    const uint64_t want[] = {151288809941952652ull, 15293, 37};
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        QuicVarintAccumulator acc;
        std::vector<uint64_t> got;
        for (auto [from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, wire.size()}}) {
            const uint8_t* p = wire.data() + from;
            const uint8_t* end = wire.data() + to;
            uint64_t v = 0;
            while (acc.Take(p, end, v)) got.push_back(v);
            EXPECT_EQ(p, end);
        }
        EXPECT_EQ(got, std::vector<uint64_t>(std::begin(want), std::end(want)));
        EXPECT_EQ(acc.count, 0u);
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Net
