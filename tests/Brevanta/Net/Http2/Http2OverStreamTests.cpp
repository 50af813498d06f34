#include <gtest/gtest.h>

#include "Http2TestPeer.h"
#include "Net/Http2/Http2OverStream.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using namespace TestSupport;

// A byte stream with a received-bytes queue, a written-bytes log and a write-space cap.
class FakeStream final : public Net::ByteStream {
public:
    uint8_t state = Net::StreamOpen;
    Core::Error error = Core::Error::NoError;
    std::vector<uint8_t> in, written;
    uint64_t space = 100;

    uint8_t State() const override { return state; }
    Core::Error Error() const override { return error; }
    Core::Status Write(std::span<const uint8_t> b) override {
        if (b.size() > space) return Core::Status::Fail(Core::Error::BufferTooSmall);
        written.insert(written.end(), b.begin(), b.end());
        space -= b.size();
        return Core::Status::Ok();
    }
    uint64_t WriteSpace() const override { return space; }
    std::span<const uint8_t> Peek() const override { return in; }
    void Consume(uint64_t n) override { in.erase(in.begin(), in.begin() + long(n)); }
    void OnPumpEvent(const Net::PumpEvents&, uint32_t) override {}
    void Close() override {}
    uint16_t Alpn() const override { return kAlpnH2Id; }
    static constexpr uint16_t kAlpnH2Id = 9;
};

TEST(Http2OverStream, OutputFollowsWriteSpaceAndPeerCloseEndsStreams) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    FakeStream s;
    s.space = 30;
    const size_t pending = c.conn.PendingOutput().size();
    ASSERT_EQ(pending, 24u + 33u + 13u);
    ASSERT_TRUE(WriteToStream(c.conn, s).IsOk());
    EXPECT_EQ(s.written.size(), 30u);  // only what the stream had room for
    EXPECT_EQ(c.conn.PendingOutput().size(), pending - 30);
    s.space = 1 << 20;
    ASSERT_TRUE(WriteToStream(c.conn, s).IsOk());
    EXPECT_EQ(s.written.size(), pending);
    EXPECT_EQ(std::string(s.written.begin(), s.written.begin() + 24), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

    s.in = Cat({SettingsFrame({}), Frame(4, 1, 0, {})});
    auto r = FeedFromStream(c.conn, s, 5);
    EXPECT_TRUE(r.inputArrived);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(s.in.empty());
    ASSERT_TRUE(c.Get(1).has_value());
    ASSERT_TRUE(WriteToStream(c.conn, s).IsOk());

    s.state = Net::StreamPeerClosed;
    r = FeedFromStream(c.conn, s, 6);
    EXPECT_FALSE(r.inputArrived);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(c.conn.Failure(), Core::Error::ConnectionClosed);
    ASSERT_TRUE(c.log[1].done);
    EXPECT_EQ(c.log[1].end.code, uint32_t(Core::Error::ConnectionClosed));

    // A failed stream passes its own error on; a write error comes back as is.
    ClientUnderTest d;
    ASSERT_TRUE(d.Start().IsOk());
    FakeStream t;
    t.state = Net::StreamFailed;
    t.error = Core::Error::TimedOut;
    EXPECT_TRUE(FeedFromStream(d.conn, t, 0).failed);
    EXPECT_EQ(d.conn.Failure(), Core::Error::TimedOut);
}

TEST(Http2OverStream, ProtocolErrorLeavesTheGoAwayToBeWritten) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.TakeOutput();
    FakeStream s;
    s.space = 1 << 20;
    s.in = Data(1, "x", false);  // DATA before SETTINGS
    EXPECT_TRUE(FeedFromStream(c.conn, s, 0).failed);
    ASSERT_TRUE(WriteToStream(c.conn, s).IsOk());
    const auto frames = ParseFrames(s.written, false);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 7);
    EXPECT_EQ(frames[0].U32(4), 1u);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
