// The client's HTTP/2 rows and its deadlines against scripted loopback servers: a TLS
// server that never answers the ClientHello, HTTP/2 servers that never answer a stream,
// close before any head, always refuse, or answer without content-length.
#include <gtest/gtest.h>

#include "ClientHarness.h"
#include "ScriptedHttp2Server.h"

namespace ClientTest {
namespace {

using Core::Error;

HttpClientSettings ShortTimeout(uint64_t us) {
    HttpClientSettings s = SmallSettings();
    s.exchange_timeout_us = us;
    return s;
}

// Runs the harness until every request is done, with the given pump wait; the elapsed
// microseconds, or 0 when the limit passed first.
uint64_t RunTimed(Harness& h, uint32_t waitMs, int limitMs) {
    const uint64_t start = Net::SteadyClockMicros();
    const uint64_t end = start + uint64_t(limitMs) * 1000;
    for (;;) {
        bool all = true;
        for (const Outcome& o : h.outcomes) all = all && o.done;
        if (all) return std::max<uint64_t>(1, Net::SteadyClockMicros() - start);
        if (Net::SteadyClockMicros() > end) return 0;
        h.Turn(waitMs);
    }
}

struct Http2Client : ::testing::Test {
    H2Streams tls;
    void SetUp() override { ASSERT_TRUE(tls.Init()) << "openssl could not make the test PKI"; }
};

TEST_F(Http2Client, SilentPeersTimeOutWithinTheExchangeTimeOut) {
    // Connecting, the TLS handshake and an HTTP/2 stream are each bounded: a listener that
    // never answers the ClientHello, and a server that settles SETTINGS but never answers.
    uint16_t port = 0;
    const int silent = QvTest::ListenLoopback(&port);
    ASSERT_GE(silent, 0);
    Http2Script::Http2Server mute([](Http2Script::Http2Connection& c) { c.WaitForClose(3000); });
    ASSERT_TRUE(mute.Ok());
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"no TLS handshake", "https://127.0.0.1:" + std::to_string(port) + "/"},
        {"no answer on the stream", mute.Url("/")},
    };
    for (const Case& c : cases) {
        Harness h(ShortTimeout(300'000), tls.streams.get());
        Outcome& o = h.Get(c.url);
        const uint64_t took = RunTimed(h, 50, 3000);
        EXPECT_NE(took, 0u) << c.name << ": never ended";
        if (took == 0) continue;
        EXPECT_EQ(o.status.code, Error::TimedOut) << c.name << ": " << Core::ErrorName(o.status.code);
        EXPECT_FALSE(o.status.IsOk()) << c.name;
        EXPECT_GE(took, 250'000u) << c.name;
        EXPECT_LT(took, 1'500'000u) << c.name;
        EXPECT_EQ(h.client->Counters().connectionsOpened, 1u) << c.name << ": a time-out is not retried";
    }
    close(silent);
}

TEST_F(Http2Client, StreamTimerIsReArmedWhileBytesArriveAndCancelledWhenIdle) {
    // A body trickling in for longer than the time-out completes: input re-arms the timer.
    Http2Script::Http2Server slow([](Http2Script::Http2Connection& c) {
        Http2Script::Frame f;
        if (!c.Next(f) || f.type != 1) return;
        c.Head200(f.stream, false);
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.Data(f.stream, "x", false);
        }
        c.Data(f.stream, "y", true);
        // A later stream on the now idle connection still gets its answer.
        if (!c.Next(f, 3000) || f.type != 1) return;
        c.Head200(f.stream, false);
        c.Data(f.stream, "later", true);
        c.WaitForClose();
    });
    ASSERT_TRUE(slow.Ok());
    Harness h(ShortTimeout(600'000), tls.streams.get());
    Outcome& o = h.Get(slow.Url("/"));
    ASSERT_NE(RunTimed(h, 20, 5000), 0u);
    ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
    EXPECT_EQ(o.body, "xxxxxxxxxxxxy");
    // Idle longer than the time-out: no stream, so no timer fails the connection.
    for (int i = 0; i < 45; ++i) h.Turn(20);
    Outcome& later = h.Get(slow.Url("/later"));
    ASSERT_NE(RunTimed(h, 20, 3000), 0u);
    ASSERT_TRUE(later.status.IsOk()) << Core::ErrorName(later.status.code);
    EXPECT_EQ(later.body, "later");
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
}

TEST_F(Http2Client, ConnectionClosedBeforeAnyHeadRetriesAnIdempotentRequestOnce) {
    // The first connection takes the HEADERS and closes; the second answers.
    Http2Script::Http2Server server([](Http2Script::Http2Connection& c) {
        Http2Script::Frame f;
        if (!c.Next(f) || f.type != 1) return;
        if (c.Index() == 0) return;
        c.Head200(f.stream, false);
        c.Data(f.stream, "second", true);
        c.WaitForClose();
    });
    ASSERT_TRUE(server.Ok());
    {
        Harness h(SmallSettings(), tls.streams.get());
        Outcome& o = h.Get(server.Url("/"));
        ASSERT_TRUE(h.RunAll(5000));
        ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.body, "second");
        EXPECT_EQ(server.Accepted(), 2);
    }
    // A server that always drops: one retry, then the connection's error.
    Http2Script::Http2Server dropper([](Http2Script::Http2Connection& c) {
        Http2Script::Frame f;
        c.Next(f);
    });
    ASSERT_TRUE(dropper.Ok());
    struct Case {
        std::string_view method;
        int connections;
    } cases[] = {{"GET", 2}, {"POST", 1}};
    for (const Case& c : cases) {
        const int before = dropper.Accepted();
        Harness h(SmallSettings(), tls.streams.get());
        const std::string body = "payload";
        Outcome& o = h.Get(dropper.Url("/"), c.method, {}, c.method == "POST" ? &body : nullptr);
        ASSERT_TRUE(h.RunAll(5000)) << c.method;
        EXPECT_TRUE(o.status.code == Error::ConnectionClosed || o.status.code == Error::ConnectionReset)
            << c.method << " " << Core::ErrorName(o.status.code);
        EXPECT_FALSE(o.status.IsOk());
        EXPECT_EQ(dropper.Accepted() - before, c.connections) << c.method;
    }
}

TEST_F(Http2Client, AServerThatAlwaysRefusesGetsOneRetry) {
    std::atomic<int> headers{0};
    Http2Script::Http2Server counting([&](Http2Script::Http2Connection& c) {
        Http2Script::Frame f;
        while (c.Next(f, 1000))
            if (f.type == 1) {
                ++headers;
                c.RstRefused(f.stream);
            }
    });
    ASSERT_TRUE(counting.Ok());
    Harness h(SmallSettings(), tls.streams.get());
    Outcome& o = h.Get(counting.Url("/"));
    ASSERT_TRUE(h.RunAll(5000));
    EXPECT_FALSE(o.status.IsOk());
    EXPECT_EQ(o.status.code, Error::Http2StreamReset) << Core::ErrorName(o.status.code);
    EXPECT_EQ(headers.load(), 2);
}

TEST_F(Http2Client, HeadsWithoutContentLengthCarryLengthFraming) {
    Http2Script::Http2Server server([](Http2Script::Http2Connection& c) {
        Http2Script::Frame f;
        while (c.Next(f, 2000)) {
            if (f.type != 1) continue;
            if (f.stream == 1) {
                c.Head200(f.stream, false);  // no content-length
                c.Data(f.stream, "body without a length", true);
            } else {
                // :status 200, content-length: 5 (static index 28, literal without indexing)
                c.Write(1, 4, f.stream, std::string("\x88\x0f\x0d\x01" "5", 5));
                c.Data(f.stream, "12345", true);
            }
        }
    });
    ASSERT_TRUE(server.Ok());
    Harness h(SmallSettings(), tls.streams.get());
    Outcome& bare = h.Get(server.Url("/bare"));
    ASSERT_TRUE(h.RunAll(5000));
    Outcome& sized = h.Get(server.Url("/sized"));
    ASSERT_TRUE(h.RunAll(5000));
    ASSERT_TRUE(bare.status.IsOk()) << Core::ErrorName(bare.status.code);
    EXPECT_EQ(bare.framing, uint8_t(Http::FramingLength));
    EXPECT_EQ(bare.contentLength, 0u);
    EXPECT_EQ(bare.minor, 0);
    EXPECT_EQ(bare.body, "body without a length");
    ASSERT_TRUE(sized.status.IsOk()) << Core::ErrorName(sized.status.code);
    EXPECT_EQ(sized.framing, uint8_t(Http::FramingLength));
    EXPECT_EQ(sized.contentLength, 5u);
    EXPECT_EQ(sized.body, "12345");
}

}  // namespace
}  // namespace ClientTest
