// The client against nginx on loopback: files over HTTP/1.1 with keep-alive, chunked
// (gzip) responses, a redirect, and the same over TLS with a test CA.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "../../Transport/TestPki.h"
#include "ClientHarness.h"
#include "NginxPeer.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace ClientTest {
namespace {

std::string Gunzip(const std::string& in) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "!";
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "!";
}

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

struct NginxFixture : ::testing::Test {
    static NginxPeer::Server* server;
    static std::string big, text;
    static void SetUpTestSuite() {
        const TestPki::Pki& pki = TestPki::Get();
        server = new NginxPeer::Server(pki.ok ? pki.Path("chain.pem") : "", pki.ok ? pki.Path("leaf.key") : "");
        big = RandomBytes(3 << 20, 5);
        text.clear();
        for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a compressible text file\n";
        server->Write("big.bin", big);
        server->Write("text.txt", text);
        server->Write("small.txt", "small\n");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->running) GTEST_SKIP() << "nginx did not start";
    }
};
NginxPeer::Server* NginxFixture::server = nullptr;
std::string NginxFixture::big, NginxFixture::text;

TEST_F(NginxFixture, FilesOverOneKeepAliveConnection) {
    Harness h;
    for (int round = 0; round < 5; ++round) {
        Outcome& o = h.Get(server->Url("/big.bin"));
        ASSERT_TRUE(h.RunAll(20000));
        ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(o.body.size(), big.size());
        EXPECT_TRUE(o.body == big);
        EXPECT_EQ(o.keepAlive, 1);
    }
    Outcome& missing = h.Get(server->Url("/none.txt"));
    Outcome& moved = h.Get(server->Url("/moved"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(missing.code, 404);
    EXPECT_TRUE(missing.status.IsOk());
    EXPECT_EQ(moved.code, 200);
    EXPECT_EQ(moved.body, "small\n");
    EXPECT_EQ(moved.redirects, 1);
    EXPECT_LE(h.client->Counters().connectionsOpened, 2u);
}

TEST_F(NginxFixture, ChunkedGzipResponse) {
    Harness h;
    std::vector<FieldLine> extra = {{"accept-encoding", "gzip"}};
    for (int round = 0; round < 3; ++round) {
        Outcome& o = h.Get(server->Url("/text.txt"), "GET", extra);
        ASSERT_TRUE(h.RunAll());
        ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.Field("Transfer-Encoding"), "chunked");
        EXPECT_EQ(o.Field("Content-Encoding"), "gzip");
        EXPECT_EQ(Gunzip(o.body), text);
    }
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
}

TEST_F(NginxFixture, ParallelRequestsUseAtMostSixConnections) {
    Harness h;
    for (int i = 0; i < 24; ++i) h.Get(server->Url(i % 2 ? "/small.txt" : "/text.txt"));
    ASSERT_TRUE(h.RunAll(20000));
    for (const Outcome& o : h.outcomes) EXPECT_TRUE(o.status.IsOk());
    EXPECT_LE(h.client->Counters().connectionsOpened, 6u);
    EXPECT_GE(h.client->Counters().connectionsOpened, 2u);
}

TEST_F(NginxFixture, OverTlsWithTheTestRoot) {
    const TestPki::Pki& pki = TestPki::Get();
    if (!pki.ok) GTEST_SKIP() << "no test PKI";
    Net::TlsContext context;
    std::span<const uint8_t> anchor(pki.root);
    Net::TlsConfig c;
    c.trustMode = 1;
    c.verifier = 1;
    c.anchors = &anchor;
    c.anchorCount = 1;
    ASSERT_TRUE(context.Init(c).IsOk());
    const uint16_t alpn[] = {Http::kAlpnHttp11};
    auto streams = Net::SecureStreams::Create(8, context, alpn);
    ASSERT_TRUE(streams.has_value());
    {
        Harness h(SmallSettings(), streams->get());
        for (int round = 0; round < 3; ++round) {
            Outcome& o = h.Get(server->TlsUrl("/big.bin"));
            ASSERT_TRUE(h.RunAll(20000));
            ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
            EXPECT_TRUE(o.body == big);
        }
        EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);

        // A filter answering {code, ok} moves an http target to https, keeping its port.
        h.outcomes.emplace_back();
        Outcome& up = h.outcomes.back();
        Http::HttpRequestSpec spec;
        const std::string url = server->Url("/to-tls");
        spec.url = url;
        spec.user = reinterpret_cast<uint64_t>(&up);
        spec.callbacks = Callbacks();
        spec.callbacks.redirect_filter = [](uint64_t, RequestHandle, std::string_view, std::string_view,
                                            const Fetch::HttpUrlParts& target) {
            return target.https ? Core::Status::Fail(Core::Error::InvalidRedirect)
                                : Core::Status{Core::Error::MixedContentBlocked, 1};
        };
        ASSERT_TRUE(h.client->Open(spec));
        ASSERT_TRUE(h.RunAll());
        ASSERT_TRUE(up.status.IsOk()) << Core::ErrorName(up.status.code);
        EXPECT_EQ(up.body, "small\n");
        EXPECT_EQ(up.redirects, 1);
        // A filter that refuses ends the request with its code.
        h.outcomes.emplace_back();
        Outcome& refused = h.outcomes.back();
        spec.user = reinterpret_cast<uint64_t>(&refused);
        spec.callbacks.redirect_filter = [](uint64_t, RequestHandle, std::string_view, std::string_view,
                                            const Fetch::HttpUrlParts&) {
            return Core::Status::Fail(Core::Error::MixedContentBlocked);
        };
        ASSERT_TRUE(h.client->Open(spec));
        ASSERT_TRUE(h.RunAll());
        EXPECT_EQ(refused.status.code, Core::Error::MixedContentBlocked);
        EXPECT_FALSE(refused.status.IsOk());
    }
}

}  // namespace
}  // namespace ClientTest
