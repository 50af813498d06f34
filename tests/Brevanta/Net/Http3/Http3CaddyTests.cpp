// HTTP/3 connections against caddy on 127.0.0.1 through the real socket pump and QUIC
// endpoint: caddy's own control and QPACK streams are taken as they come, a request gets
// its answer, and files served from a folder arrive intact (SHA-256), a large one and many
// on one connection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Http3CaddyClient.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using Core::Error;
using Core::Status;

namespace {

#define REQUIRE_PEER(peer)                                      \
    do {                                                        \
        if ((peer).Missing()) GTEST_SKIP() << (peer).Failure(); \
        ASSERT_TRUE((peer).Ready()) << (peer).Failure();        \
    } while (0)

TEST(Http3AgainstCaddy, ARequestGetsItsAnswer) {
    Net::TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    Net::TestSupport::H3Client c;
    ASSERT_TRUE(c.Connect(caddy.Port())) << ErrorName(c.quic.q->Failure(0));
    // The connection may still be opening its own streams when the handshake is done.
    ASSERT_TRUE(c.Run([&] { return c.h3.CanAcceptRequest(); })) << ErrorName(c.h3.Failure());
    auto id = c.Get(1, "/");
    ASSERT_TRUE(id.has_value()) << ErrorName(id.error());
    c.quic.q->Send(0, Net::SteadyClockMicros());
    ASSERT_TRUE(c.Run([&] { return c.responses[1].done; })) << ErrorName(c.h3.Failure());
    EXPECT_EQ(c.responses[1].status, 200);
    EXPECT_EQ(c.responses[1].body, "hello from caddy");
    EXPECT_EQ(c.responses[1].end.code, 0u);
    EXPECT_EQ(c.responses[1].end.headDelivered, 1);
    // caddy's SETTINGS came on its control stream; the connection stays open for more.
    EXPECT_TRUE(c.h3.SettingsReceived());
    EXPECT_EQ(c.h3.State(), Http3State::Open);
    EXPECT_EQ(c.h3.ActiveRequests(), 0u);
    ASSERT_TRUE(c.Get(2, "/again").has_value());
    ASSERT_TRUE(c.Run([&] { return c.responses[2].done; })) << ErrorName(c.h3.Failure());
    EXPECT_EQ(c.responses[2].body, "hello from caddy");
    EXPECT_EQ(c.quic.q->Table().Alpn(0), 26);
}

TEST(Http3AgainstCaddy, FilesArriveIntactOneLargeAndManyOnOneConnection) {
    QvTest::ScratchDir site("brevanta-h3-site");
    ASSERT_FALSE(site.path.empty());
    struct File {
        std::string name;
        std::string sha;
    };
    std::vector<File> files;
    auto write = [&](const std::string& name, size_t size, uint32_t seed) {
        std::string bytes(size, '\0');
        uint32_t x = seed;
        for (char& ch : bytes) x = x * 1103515245u + 12345u, ch = char(x >> 16);
        std::ofstream(site.path + "/" + name, std::ios::binary) << bytes;
        uint8_t d[32];
        SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d);
        files.push_back({name, Net::TestSupport::Hex(d, 32)});
    };
    write("big.bin", 16u << 20, 7);
    for (uint32_t i = 0; i < 25; ++i) write("f" + std::to_string(i) + ".bin", 1000 + 7919 * i, 100 + i);

    Net::TestSupport::CaddyPeer caddy("chain.pem", "leaf.key", site.path);
    REQUIRE_PEER(caddy);
    Net::TestSupport::H3Client c;
    c.keepBodies = false;
    ASSERT_TRUE(c.Connect(caddy.Port())) << ErrorName(c.quic.q->Failure(0));
    // The connection may still be opening its own streams when the handshake is done.
    ASSERT_TRUE(c.Run([&] { return c.h3.CanAcceptRequest(); })) << ErrorName(c.h3.Failure());
    ASSERT_TRUE(c.Get(0, "/big.bin").has_value());
    c.quic.q->Send(0, Net::SteadyClockMicros());
    ASSERT_TRUE(c.Run([&] { return c.responses[0].done; }, 60000)) << ErrorName(c.h3.Failure());
    uint8_t d[32];
    SHA256_Final(d, &c.responses[0].sha);
    EXPECT_EQ(c.responses[0].end.code, 0u) << ErrorName(Error(c.responses[0].end.code));
    EXPECT_EQ(Net::TestSupport::Hex(d, 32), files[0].sha);

    // 25 requests, as many at once as the connection takes.
    uint64_t next = 1, finished = 0;
    uint32_t most = 0;
    ASSERT_TRUE(c.Run(
        [&] {
            while (next <= 25 && c.h3.CanAcceptRequest()) {
                if (!c.Get(next, "/" + files[next].name)) return true;
                ++next;
            }
            most = std::max(most, c.h3.ActiveRequests());
            finished = 0;
            for (uint64_t i = 1; i <= 25; ++i) finished += c.responses.count(i) && c.responses[i].done;
            return finished == 25;
        },
        30000))
        << ErrorName(c.h3.Failure());
    EXPECT_EQ(most, 16u);
    for (uint64_t i = 1; i <= 25; ++i) {
        SCOPED_TRACE(files[i].name);
        Net::TestSupport::H3Response& r = c.responses[i];
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.end.code, 0u);
        SHA256_Final(d, &r.sha);
        EXPECT_EQ(Net::TestSupport::Hex(d, 32), files[i].sha);
    }
    EXPECT_EQ(c.h3.State(), Http3State::Open);
}

}  // namespace
