// TLS connections against BoringSSL server objects in memory: the proof that the library
// reads no further than the records it processes (so the own record layer may take over
// after the handshake), and the QUIC mode with its handshake data and secrets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TlsHarness.h"

using namespace TlsHarness;
using Core::Error;

namespace {

SSL_CTX* ServerContext() {
    const TestPki::Pki& pki = TestPki::Get();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    SSL_CTX_use_certificate_chain_file(ctx, pki.Path("chain.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, pki.Path("leaf.key").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(
        ctx,
        [](SSL*, const uint8_t** out, uint8_t* outLength, const uint8_t* in, unsigned inLength, void*) -> int {
            if (inLength < 1) return SSL_TLSEXT_ERR_NOACK;
            *out = in + 1;
            *outLength = in[0];
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    return ctx;
}

std::vector<uint8_t> Drain(BIO* network) {
    std::vector<uint8_t> out;
    uint8_t buf[16384];
    for (;;) {
        int n = BIO_read(network, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

std::vector<uint8_t> ClientOutput(TlsConnections& t, uint32_t slot) {
    std::vector<uint8_t> out(65536);
    auto r = t.Send(slot, {}, out);
    EXPECT_TRUE(r.has_value());
    out.resize(r ? r->produced : 0);
    return out;
}

// The QUIC server side: what the library hands its callbacks.
struct QuicServer {
    std::vector<uint8_t> data[4];
    std::vector<uint8_t> secrets[4][2];
    static QuicServer* Of(SSL* ssl) { return static_cast<QuicServer*>(SSL_get_app_data(ssl)); }
};

const SSL_QUIC_METHOD kServerQuic = {
    [](SSL* ssl, ssl_encryption_level_t level, const SSL_CIPHER*, const uint8_t* s, size_t n) -> int {
        QuicServer::Of(ssl)->secrets[level][0].assign(s, s + n);
        return 1;
    },
    [](SSL* ssl, ssl_encryption_level_t level, const SSL_CIPHER*, const uint8_t* s, size_t n) -> int {
        QuicServer::Of(ssl)->secrets[level][1].assign(s, s + n);
        return 1;
    },
    [](SSL* ssl, ssl_encryption_level_t level, const uint8_t* d, size_t n) -> int {
        auto& v = QuicServer::Of(ssl)->data[level];
        v.insert(v.end(), d, d + n);
        return 1;
    },
    [](SSL*) -> int { return 1; },
    [](SSL*, ssl_encryption_level_t, uint8_t) -> int { return 1; },
};

}  // namespace

TEST(TlsInMemory, LibraryReadsNoFurtherThanItsRecordsThenTheOwnLayerTakesOver) {
    ASSERT_TRUE(TestPki::Get().ok);
    Client client;
    auto table = TlsConnections::Create(1);
    TlsConnections& t = **table;
    SSL_CTX* sctx = ServerContext();
    SSL* server = SSL_new(sctx);
    BIO *internal = nullptr, *network = nullptr;
    BIO_new_bio_pair(&internal, 0, &network, 0);
    SSL_set_bio(server, internal, internal);
    SSL_set_accept_state(server);

    TlsOpenParams p;
    std::string name = "test.example";
    p.serverName = {name.data(), name.size()};
    const uint16_t alpn[] = {Http::kAlpnHttp11};
    p.alpnIds = alpn;
    ASSERT_TRUE(t.Open(0, client.context, p).IsOk());
    auto hello = ClientOutput(t, 0);
    BIO_write(network, hello.data(), int(hello.size()));
    ASSERT_EQ(SSL_do_handshake(server), -1);
    std::vector<uint8_t> flight = Drain(network);
    ASSERT_GT(flight.size(), 500u);

    // The flight, then the first three bytes of a record header that is not there yet:
    // the client must consume the flight exactly and leave those bytes alone.
    std::vector<uint8_t> input = flight;
    input.insert(input.end(), {23, 3, 3});
    const std::span<const uint8_t> in[1] = {input};
    uint8_t plain[4096];
    auto r = t.Receive(0, in, plain);
    ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
    EXPECT_EQ(t.State(0), TlsEstablished);
    EXPECT_EQ(r->consumed, flight.size());
    EXPECT_EQ(r->produced, 0u);
    ASSERT_TRUE(t.Flags(0) & TlsFlagOwnRecordLayer);
    EXPECT_EQ(t.Alpn(0), Http::kAlpnHttp11);

    // The client's Finished completes the server; the server's tickets and data come back
    // through the own record layer, the tickets handed to the library.
    auto finished = ClientOutput(t, 0);
    BIO_write(network, finished.data(), int(finished.size()));
    ASSERT_EQ(SSL_do_handshake(server), 1);
    const std::string fromServer = "sent by the server after its tickets";
    ASSERT_GT(SSL_write(server, fromServer.data(), int(fromServer.size())), 0);
    std::vector<uint8_t> back = Drain(network);
    const std::span<const uint8_t> in2[1] = {back};
    r = t.Receive(0, in2, plain);
    ASSERT_TRUE(r.has_value()) << Core::ErrorName(r.error());
    EXPECT_EQ(r->consumed, back.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), r->produced), fromServer);

    // What the own layer seals the library on the other side opens.
    const std::string fromClient = "sealed by the own record layer";
    std::vector<uint8_t> out(4096);
    auto s = t.Send(0, {reinterpret_cast<const uint8_t*>(fromClient.data()), fromClient.size()}, out);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->consumed, fromClient.size());
    BIO_write(network, out.data(), int(s->produced));
    char got[256];
    int n = SSL_read(server, got, sizeof got);
    ASSERT_EQ(n, int(fromClient.size()));
    EXPECT_EQ(std::string(got, size_t(n)), fromClient);

    // close_notify from the own layer; the server reads it as the end.
    ASSERT_TRUE(t.Close(0).IsOk());
    auto closing = ClientOutput(t, 0);
    BIO_write(network, closing.data(), int(closing.size()));
    EXPECT_EQ(SSL_read(server, got, sizeof got), 0);
    EXPECT_EQ(SSL_get_error(server, 0), SSL_ERROR_ZERO_RETURN);
    EXPECT_EQ(t.Send(0, {reinterpret_cast<const uint8_t*>("x"), 1}, out).error(), Error::TlsClosed);
    t.Free(0);
    EXPECT_EQ(t.LiveBlocks(0), 0u);
    ERR_clear_error();
    SSL_free(server);
    BIO_free(network);
    SSL_CTX_free(sctx);
}

TEST(TlsInMemory, QuicHandshakeDataAndSecrets) {
    ASSERT_TRUE(TestPki::Get().ok);
    Client client;
    auto table = TlsConnections::Create(2);
    TlsConnections& t = **table;
    TlsSessionStore store;
    ASSERT_TRUE(store.Create(8, 16384).IsOk());
    int sessionKey = 0;

    SSL_CTX* sctx = ServerContext();
    SSL* server = SSL_new(sctx);
    QuicServer qs;
    SSL_set_app_data(server, &qs);
    SSL_set_accept_state(server);
    ASSERT_TRUE(SSL_set_quic_method(server, &kServerQuic));
    const std::string serverParams = "server-transport-params";
    SSL_set_quic_transport_params(server, reinterpret_cast<const uint8_t*>(serverParams.data()), serverParams.size());

    TlsOpenParams p;
    p.mode = TlsModeQuic;
    std::string name = "test.example";
    p.serverName = {name.data(), name.size()};
    const uint16_t alpn[] = {Http::kAlpnH3};
    p.alpnIds = alpn;
    const std::string clientParams = "client-transport-params";
    p.quicTransportParams = {reinterpret_cast<const uint8_t*>(clientParams.data()), clientParams.size()};
    p.sessionStore = &store;
    p.sessionKey = &sessionKey;
    ASSERT_TRUE(t.Open(0, client.context, p).IsOk());
    EXPECT_EQ(t.TakeSecret(0, 2, 0).error(), Error::TlsKeysNotReady);
    EXPECT_EQ(t.Send(0, {}, {}).error(), Error::TlsWrongMode);

    // The ClientHello taken out in two pieces: 100 bytes, then the rest in order.
    uint8_t first[100], rest[8192];
    ASSERT_EQ(*t.TakeHandshakeData(0, 0, first), 100u);
    const uint64_t restLength = *t.TakeHandshakeData(0, 0, rest);
    ASSERT_GT(restLength, 0u);
    std::vector<uint8_t> clientHello(first, first + 100);
    clientHello.insert(clientHello.end(), rest, rest + restLength);
    EXPECT_EQ(clientHello[0], 1) << "ClientHello";
    EXPECT_EQ(uint32_t(clientHello[1]) << 16 | uint32_t(clientHello[2]) << 8 | clientHello[3], clientHello.size() - 4);
    EXPECT_EQ(*t.TakeHandshakeData(0, 0, rest), 0u);

    ASSERT_TRUE(SSL_provide_quic_data(server, ssl_encryption_initial, clientHello.data(), clientHello.size()));
    // Exchange until both sides are done.
    bool serverDone = false;
    for (int round = 0; round < 10 && !(serverDone && t.State(0) == TlsEstablished); ++round) {
        if (!serverDone) serverDone = SSL_do_handshake(server) == 1;
        // Application-level data (the tickets) is held back for the check below.
        for (uint8_t level = 0; level < 3; ++level) {
            if (qs.data[level].empty()) continue;
            auto st = t.ProvideHandshakeData(0, level, qs.data[level]);
            ASSERT_TRUE(st.has_value()) << Core::ErrorName(st.error());
            qs.data[level].clear();
        }
        for (uint8_t level = 0; level < 4; ++level) {
            uint8_t buf[8192];
            uint64_t n = *t.TakeHandshakeData(0, level, buf);
            if (n) {
                ASSERT_TRUE(SSL_provide_quic_data(server, ssl_encryption_level_t(level), buf, n));
            }
        }
    }
    ASSERT_TRUE(serverDone);
    ASSERT_EQ(t.State(0), TlsEstablished);
    EXPECT_EQ(t.Version(0), 0x0304);
    EXPECT_EQ(t.Alpn(0), Http::kAlpnH3);
    auto peer = t.PeerTransportParams(0);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(peer->data()), peer->size()), serverParams);

    // Secrets per level and direction, each handed out once; the client's read secret is
    // the server's write secret of the same level.
    for (uint8_t level : {2, 3}) {
        for (uint8_t dir = 0; dir < 2; ++dir) {
            auto s = t.TakeSecret(0, level, dir);
            ASSERT_TRUE(s.has_value()) << int(level) << " " << int(dir);
            EXPECT_EQ(std::vector<uint8_t>(s->secret, s->secret + s->length), qs.secrets[level][1 - dir]);
            EXPECT_EQ(s->suite, t.Suite(0));
            EXPECT_EQ(t.TakeSecret(0, level, dir).error(), Error::TlsKeysNotReady);
        }
    }

    // The server's tickets arrive after the handshake at the application level and go to
    // post-handshake processing, which fills the session store.
    EXPECT_EQ(store.Count(), 0u);
    ASSERT_FALSE(qs.data[3].empty()) << "the server sent no ticket";
    auto st = t.ProvideHandshakeData(0, 3, qs.data[3]);
    ASSERT_TRUE(st.has_value()) << Core::ErrorName(st.error());
    EXPECT_EQ(*st, TlsEstablished);
    EXPECT_GE(store.Count(), 1u);
    EXPECT_EQ(store.At(0).key, &sessionKey);
    EXPECT_GT(store.At(0).lifetime, 0u);

    ASSERT_TRUE(t.Close(0).IsOk());
    EXPECT_EQ(t.State(0), TlsClosedState);
    t.Free(0);
    EXPECT_EQ(t.TakeSecret(0, 3, 0).error(), Error::TlsNotEstablished);
    EXPECT_EQ(t.PeerTransportParams(0).error(), Error::IndexOutOfTable);
    ERR_clear_error();
    SSL_free(server);
    SSL_CTX_free(sctx);
}
