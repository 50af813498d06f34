// TLS connections and secure streams against a BoringSSL server on loopback, and one case
// against openssl s_server with the test chain.
#include <gtest/gtest.h>

#include <openssl/hpke.h>
#include <signal.h>

#include "Support/LoopbackPeers.h"
#include "Support/WaitFor.h"
#include "TlsHarness.h"

using namespace TlsHarness;
using Core::Error;

namespace {

// Port 0 is a placeholder. At copies this constant and sets the real port in the copy, so the
// shared value stays unchanged between tests.
const SocketAddress kLocal4 = SocketAddress::Ipv4(127, 0, 0, 1, 0);

SocketAddress At(uint16_t port) {
    SocketAddress a = kLocal4;
    a.port = port;
    return a;
}

// Leaving StreamConnecting can also mean that the attempt failed, so the state is read a second
// time: the result is true just when the wait ended and the stream is open. On false, the callers
// print the stream's own error.
bool Established(Client& c, uint32_t i) {
    return c.Run([&] { return c.S(i).State() != StreamConnecting; }) && c.S(i).State() == StreamOpen;
}

// The span borrows the string's bytes. A temporary string lives until the end of the full
// expression, so the result may be passed straight to a call but must not be kept beyond it.
std::span<const uint8_t> SecureStreamBytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

TEST(SecureStreams, Tls13WithAlpnH2SniAndTheOwnRecordLayer) {
    ASSERT_TRUE(TestPki::Get().ok);
    Server server({});
    Client client;
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    // Open has returned but Run has not been called yet, so the stream is still connecting here.
    // Moving these two checks below Established would test something else.
    EXPECT_EQ(client.S(0).Write(SecureStreamBytes("early")).code, Error::ConnectionClosed) << "no writes during the handshake";
    EXPECT_EQ(client.S(0).WriteSpace(), 0u);
    ASSERT_TRUE(Established(client, 0)) << Core::ErrorName(client.S(0).Error());
    TlsConnections& t = client.streams->Connections();
    // 0x0304 is the protocol number of TLS 1.3. The TLS 1.2 test further down expects 0x0303 and
    // the own record layer flag off.
    EXPECT_EQ(t.Version(0), 0x0304);
    EXPECT_EQ(client.S(0).Alpn(), Http::kAlpnH2);
    EXPECT_TRUE(t.Flags(0) & TlsFlagOwnRecordLayer);
    EXPECT_NE(t.Suite(0), 0);
    EXPECT_GT(client.S(0).EstablishedAt(), 0u);
    // The three times must not run backwards: open started, then TCP connected, then the handshake
    // done. Equal values are accepted, because two steps may fall on the same clock reading.
    EXPECT_GE(client.S(0).EstablishedAt(), client.S(0).ConnectedAt());
    EXPECT_GE(client.S(0).ConnectedAt(), client.S(0).OpenStartedAt());

    // A large echo through the own record layer (records over several pump chunks; the
    // server's tickets go back to the library).
    std::string big(100000, 'x');
    // The repeating alphabet makes lost, doubled or swapped parts visible in the final comparison,
    // unless the shift happens to be a multiple of 26 bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    size_t sent = 0;
    std::string got;
    // The predicate does the work as well as the check: on each call it writes what fits and then
    // reads what has come back. Both directions share it so that the echo is drained while the
    // rest is still being sent.
    ASSERT_TRUE(client.Run([&] {
        while (sent < big.size() && client.S(0).WriteSpace() > 0) {
            // A write larger than WriteSpace is refused, so each piece is cut to the smaller of
            // what is left and what fits. For example, with 100000 bytes left and room for 130560
            // the whole text goes out in one write.
            size_t n = std::min<size_t>(big.size() - sent, client.S(0).WriteSpace());
            EXPECT_TRUE(client.S(0).Write(SecureStreamBytes(big.substr(sent, n))).IsOk());
            sent += n;
        }
        // Peek may show just one part of the readable plaintext. Consume gives that part up, so
        // Peek is called again until it returns an empty span, and the bytes are copied into got
        // before they are consumed.
        for (auto p = client.S(0).Peek(); !p.empty(); p = client.S(0).Peek()) {
            got.append(reinterpret_cast<const char*>(p.data()), p.size());
            client.S(0).Consume(p.size());
        }
        // The second condition ends the wait when the stream fails or closes early. The comparison
        // of got with big then shows how much was missing.
        return got.size() >= big.size() || client.S(0).State() != StreamOpen;
    }));
    EXPECT_EQ(got, big);
    // The server's list of names is polled for instead of being read at once. The result of the
    // wait is not needed, since the size check that follows fails if nothing arrived.
    QvTest::WaitFor([&] { return !server.ServerNames().empty(); }, QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
    ASSERT_EQ(server.ServerNames().size(), 1u);
    EXPECT_EQ(server.ServerNames()[0], "test.example");
    // Close has to come before the block count is read: zero is expected once the connection has
    // been given up, not while it is open.
    client.S(0).Close();
    EXPECT_EQ(t.LiveBlocks(0), 0u) << "all library memory of the connection is back";
}

TEST(SecureStreams, Tls12OnlyServerAndHttp11) {
    ServerOptions o;
    // The server's upper limit is what forces the lower version; the client is set up just as in
    // the TLS 1.3 test. Data then has to flow without the own record layer, which the 13-byte echo
    // proves.
    o.maxVersion = TLS1_2_VERSION;
    o.alpn = {"http/1.1"};
    Server server(o);
    Client client;
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    ASSERT_TRUE(Established(client, 0)) << Core::ErrorName(client.S(0).Error());
    TlsConnections& t = client.streams->Connections();
    EXPECT_EQ(t.Version(0), 0x0303);
    EXPECT_EQ(client.S(0).Alpn(), Http::kAlpnHttp11);
    EXPECT_FALSE(t.Flags(0) & TlsFlagOwnRecordLayer);
    ASSERT_TRUE(client.S(0).Write(SecureStreamBytes("ping over 1.2")).IsOk());
    EXPECT_EQ(client.ReadText(0, 13), "ping over 1.2");
}

TEST(SecureStreams, IpLiteralHostsSendNoServerName) {
    Server server({});
    Client client;
    // The host text and the address to connect to are passed separately. The host decides about
    // the server name, so a literal here must leave it out even though the connection itself is
    // the same as with a DNS name.
    ASSERT_TRUE(client.Open(0, "127.0.0.1", At(server.Port())).IsOk());
    ASSERT_TRUE(Established(client, 0)) << Core::ErrorName(client.S(0).Error());
    client.S(0).Close();
    // The probe keeps the test useful on machines without IPv6: the ::1 part is left out there,
    // and the IPv4 checks at the end still run.
    if (SocketPump::ProbeRoute(SocketAddress::Ipv6Loopback(9)).IsOk()) {
        ServerOptions o;
        o.v6 = true;
        Server server6(o);
        // The brackets belong to the host text, as in a URL. They must not stop the host from
        // being recognised as an IP literal.
        ASSERT_TRUE(client.Open(1, "[::1]", SocketAddress::Ipv6Loopback(server6.Port())).IsOk());
        ASSERT_TRUE(Established(client, 1)) << Core::ErrorName(client.S(1).Error());
        client.S(1).Close();
        QvTest::WaitFor([&] { return !server6.ServerNames().empty(); }, QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
        ASSERT_EQ(server6.ServerNames().size(), 1u);
        // One entry that is empty means that a handshake took place and carried no name. An empty
        // list would mean that the server had seen no handshake.
        EXPECT_EQ(server6.ServerNames()[0], "");
    }
    QvTest::WaitFor([&] { return !server.ServerNames().empty(); }, QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
    ASSERT_EQ(server.ServerNames().size(), 1u);
    EXPECT_EQ(server.ServerNames()[0], "");
}

TEST(SecureStreams, ServerAlertIsTlsAlertReceived) {
    ServerOptions o;
    o.alpnAlert = true;
    Server server(o);
    Client client;
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    // Run's result is not checked: if the wait runs out, the state is still StreamConnecting and
    // the next expectation fails.
    client.Run([&] { return client.S(0).State() != StreamConnecting; });
    EXPECT_EQ(client.S(0).State(), StreamFailed);
    EXPECT_EQ(client.S(0).Error(), Error::TlsAlertReceived);
    EXPECT_EQ(client.streams->Connections().Alert(0), 120) << "no_application_protocol";
    // The failure is kept.
    EXPECT_EQ(client.S(0).Write(SecureStreamBytes("x")).code, Error::TlsAlertReceived);
}

TEST(SecureStreams, ExpiredCertificateSendsAlert45) {
    Server server({});
    // The client's clock is set 100 days ahead, 8640000 seconds, while the server's chain is valid
    // today. The test certificates must therefore have a lifetime of less than 100 days for this
    // case to hold.
    Client client(WallClockSeconds() + 100 * 86400);
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    client.Run([&] { return client.S(0).State() != StreamConnecting; });
    EXPECT_EQ(client.S(0).Error(), Error::TlsCertificateExpired);
    // 45 is certificate_expired in the TLS standard. It is checked on both sides: here as the
    // alert the client recorded, and below as the alert that reached the server, which shows that
    // it was sent before the connection went down.
    EXPECT_EQ(client.streams->Connections().Alert(0), 45);
    // The server saw the alert.
    QvTest::WaitFor([&] { return !server.Alerts().empty(); }, QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
    ASSERT_FALSE(server.Alerts().empty());
    EXPECT_EQ(server.Alerts()[0], 45);
}

TEST(SecureStreams, WrongNameAndSecondHandshakeFromTheCache) {
    Server server({});
    Client client(0, 0);  // the system-engine verifier, anchors only
    ASSERT_TRUE(client.Open(0, "wrong.example", At(server.Port())).IsOk());
    client.Run([&] { return client.S(0).State() != StreamConnecting; });
    EXPECT_EQ(client.S(0).Error(), Error::TlsCertificateNameMismatch);
    // 42 is bad_certificate. A wrong name has no alert of its own here and shares this one, so the
    // error code is what tells the two causes apart.
    EXPECT_EQ(client.streams->Connections().Alert(0), 42);
    client.S(0).Close();

    // Both rounds use slot 1, which is closed at the end of each, so round 1 is a new connection
    // with the same host and chain. Round 0 has to run the verifier and fill the cache; round 1
    // has to be answered from it.
    for (uint32_t round = 0; round < 2; ++round) {
        ASSERT_TRUE(client.Open(1, "test.example", At(server.Port())).IsOk());
        ASSERT_TRUE(Established(client, 1)) << Core::ErrorName(client.S(1).Error());
        const bool cached = client.streams->Connections().Flags(1) & TlsFlagVerifiedFromCache;
        EXPECT_EQ(cached, round == 1) << round;
        client.S(1).Close();
    }
    // Traced through: wrong.example is one run, round 0 is the second, and round 1 adds a cache
    // hit instead of a third run. The earlier failure for another name must not count as a hit for
    // test.example.
    EXPECT_EQ(client.context.VerifierRuns(), 2u) << "the wrong name and the first good handshake only";
    EXPECT_EQ(client.context.Cache().Hits(), 1u);
}

TEST(SecureStreams, ElevenCertificatesAreRefusedWithAlert42) {
    const TestPki::Pki& pki = TestPki::Get();
    std::string chain = TestPki::ReadFile(pki.Path("leaf.pem"));
    // One leaf and ten copies of the intermediate make eleven certificates. The copies are
    // harmless in themselves, so it is the number that gets the chain refused.
    for (int i = 0; i < 10; ++i) chain += TestPki::ReadFile(pki.Path("inter.pem"));
    TestPki::WriteFile(pki.Path("eleven.pem"), chain);
    ServerOptions o;
    o.chainFile = pki.Path("eleven.pem");
    Server server(o);
    Client client;
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    client.Run([&] { return client.S(0).State() != StreamConnecting; });
    EXPECT_EQ(client.S(0).Error(), Error::TlsCertificateInvalid);
    EXPECT_EQ(client.streams->Connections().Alert(0), 42);
    // Zero runs show that the count is checked before any signature work: a long chain costs the
    // client no verification.
    EXPECT_EQ(client.context.VerifierRuns(), 0u);
    QvTest::WaitFor([&] { return !server.Alerts().empty(); }, QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
    ASSERT_FALSE(server.Alerts().empty());
    EXPECT_EQ(server.Alerts()[0], 42);
}

TEST(SecureStreams, RejectedEchVerifiesAgainstThePublicName) {
    // An ECH configuration whose public name is the certificate's name, offered to a server
    // that has no ECH keys: it answers the outer hello, the certificate is checked against
    // the public name (not the hidden host), and the connection then fails as rejected.
    EVP_HPKE_KEY* key = EVP_HPKE_KEY_new();
    // The key serves just to build a well-formed configuration. The server is never given it,
    // which is what leads to the rejection.
    ASSERT_TRUE(EVP_HPKE_KEY_generate(key, EVP_hpke_x25519_hkdf_sha256()));
    uint8_t* config = nullptr;
    size_t configLength = 0;
    // BoringSSL allocates config. The 7 is the configuration id and 32 the maximum name length
    // that it announces.
    ASSERT_TRUE(SSL_marshal_ech_config(&config, &configLength, 7, key, "test.example", 32));
    // An ECHConfigList starts with a two-byte big-endian length of what follows. A configuration
    // of 300 bytes, 0x012C, would give the bytes 0x01 and 0x2C.
    std::vector<uint8_t> list = {uint8_t(configLength >> 8), uint8_t(configLength)};
    list.insert(list.end(), config, config + configLength);
    // The list has its own copy by now, so the library's buffer can be released. It came from the
    // library's allocator and has to go back through OPENSSL_free.
    OPENSSL_free(config);
    EVP_HPKE_KEY_free(key);

    Server server({});
    Client client;
    SocketAddress address = At(server.Port());
    const std::string hidden = "hidden.example";
    // The request holds bare pointers to address, hidden and list. All three are locals that live
    // to the end of the test, so they outlast both calls of Open that use the request.
    StreamOpenRequest r;
    r.addresses = &address;
    r.addressCount = 1;
    r.host = hidden.data();
    r.hostLength = hidden.size();
    r.tls = 1;
    r.echConfigList = list.data();
    r.echConfigListLength = list.size();
    ASSERT_TRUE(client.streams->Open(0, r).IsOk());
    client.Run([&] { return client.S(0).State() != StreamConnecting; });
    EXPECT_EQ(client.S(0).Error(), Error::TlsEchRejected);
    EXPECT_EQ(client.context.VerifierRuns(), 1u) << "the retry certificate was verified (and passed)";
    // An ECH list above 1024 bytes is refused before anything is sent.
    std::vector<uint8_t> huge(1025);
    // The request is used again with just the list replaced, and in slot 1, so that the failure
    // kept in slot 0 plays no part in the result.
    r.echConfigList = huge.data();
    r.echConfigListLength = huge.size();
    EXPECT_EQ(client.streams->Open(1, r).code, Error::LengthOverBudget);
}

TEST(SecureStreams, BrotliCompressedCertificates) {
    ServerOptions o;
    o.brotli = true;
    Server server(o);
    Client client(0, 1, true);
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    ASSERT_TRUE(Established(client, 0)) << Core::ErrorName(client.S(0).Error());
    // The count matters as much as the handshake: with an uncompressed certificate the connection
    // would also open, and the test would prove nothing about Brotli.
    EXPECT_EQ(client.decompressions, 1);
}

TEST(SecureStreams, OverLongAnnouncedCertificateIsRefusedWithoutDecompressing) {
    Client client(0, 1, true);
    // The callback is called directly, without a handshake. It finds its context through the
    // record stored in the SSL object's ex data, so record must outlive the use of ssl; it is a
    // local that is still in scope at SSL_free.
    SSL* ssl = SSL_new(client.context.Ctx());
    TlsConnectionRecord record;
    record.context = &client.context;
    SSL_set_ex_data(ssl, TlsContext::DataIndex(), &record);
    CRYPTO_BUFFER* out = nullptr;
    const uint8_t junk[4] = {1, 2, 3, 4};
    // 131073 is one byte more than 128 KiB. The length the peer announces is refused on its own,
    // and the count of zero shows that the decompressor was not started. A return value of 0 means
    // failure.
    EXPECT_EQ(TlsContext::Decompress(ssl, &out, 131073, junk, 4, 2), 0);
    EXPECT_EQ(client.decompressions, 0);
    EXPECT_EQ(TlsContext::Decompress(ssl, &out, 100, junk, 4, 1), 0) << "no zlib decompressor configured";
    EXPECT_EQ(TlsContext::Decompress(ssl, &out, 100, junk, 4, 2), 0) << "junk does not decode";
    // Of the three calls, the first stops at the length and the second at the unknown algorithm,
    // so the count goes from 0 to 1 with the third.
    EXPECT_EQ(client.decompressions, 1);
    SSL_free(ssl);
}

TEST(SecureStreams, PeerClosingBeforeTheHandshakeIsConnectionClosed) {
    ServerOptions o;
    o.behaviour = Behaviour::CloseBeforeHandshake;
    Server server(o);
    Client client;
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    client.Run([&] { return client.S(0).State() != StreamConnecting; });
    EXPECT_EQ(client.S(0).State(), StreamFailed);
    // The end of the TCP connection during the handshake is reported as a transport error, not as
    // one of the TLS errors.
    EXPECT_EQ(client.S(0).Error(), Error::ConnectionClosed);
}

TEST(SecureStreams, CloseNotifyThenTcpCloseKeepsPlaintextReadable) {
    ServerOptions o;
    o.behaviour = Behaviour::GreetThenCloseNotify;
    // 20000 bytes exceed the 16384 that one TLS record can carry, so the greeting takes at least
    // two records.
    o.greeting = std::string(20000, 'g');
    Server server(o);
    Client client;
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    // The comparison relies on the order of the state enum: StreamPeerClosed and whatever follows
    // it end the wait, and the next line settles which one it was. Nothing is read until then, so
    // the plaintext has to survive the close.
    ASSERT_TRUE(client.Run([&] { return client.S(0).State() >= StreamPeerClosed; }));
    EXPECT_EQ(client.S(0).State(), StreamPeerClosed);
    std::string got;
    for (auto p = client.S(0).Peek(); !p.empty(); p = client.S(0).Peek()) {
        got.append(reinterpret_cast<const char*>(p.data()), p.size());
        client.S(0).Consume(p.size());
    }
    EXPECT_EQ(got, o.greeting);
}

TEST(SecureStreams, WriteSpaceCountsRecordOverhead) {
    Server server({});
    Client client;
    ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
    ASSERT_TRUE(Established(client, 0));
    const uint64_t tcp = client.S(0).Tcp().WriteSpace();
    // Output that is already encrypted but not yet handed to TCP takes up part of the same room,
    // so it is taken off before the records are counted.
    const uint64_t a = std::min<uint64_t>(262144, tcp) - client.streams->Connections().PendingOutput(0);
    // A full record is counted as 16384 bytes of text plus 64 of overhead, 16448 in all. With
    // 131072 bytes free, 7 full records use 115136 and leave 15936, which holds 15872 more: 114688
    // + 15872 = 130560. A rest of 64 bytes or less holds nothing.
    const uint64_t want = (a / 16448) * 16384 + (a % 16448 > 64 ? a % 16448 - 64 : 0);
    EXPECT_EQ(client.S(0).WriteSpace(), want);
    // One byte above the reported space is refused, so WriteSpace is an exact limit and not an
    // estimate.
    EXPECT_EQ(client.S(0).Write(std::vector<uint8_t>(want + 1)).code, Error::CountOverBudget);
    // The two cases of one and two free 16 KiB send-queue entries.
    auto space = [](uint64_t t) { return (t / 16448) * 16384 + (t % 16448 > 64 ? t % 16448 - 64 : 0); };
    // 16384 is less than one full record with its overhead, so it gives 0 + 16320. 32768 gives one
    // full record and a rest of 16320, so 16384 + 16256 = 32640.
    EXPECT_EQ(space(16384), 16320u);
    EXPECT_EQ(space(32768), 32640u);
}

TEST(SecureStreams, HostLimitsAndThePlainTcpByte) {
    Server server({});
    Client client;
    std::string longHost(254, 'a');
    EXPECT_EQ(client.Open(0, longHost, At(server.Port())).code, Error::LengthOverBudget);
    // A refused Open leaves the slot in StreamFailed instead of untouched, so a caller that looks
    // at the state alone also learns of the refusal.
    EXPECT_EQ(client.S(0).State(), StreamFailed);
    EXPECT_EQ(client.pump->ChunksInUse(), 0u) << "nothing was sent";

    // Plain TCP through the same stream: a TCP echo peer.
    LoopbackPeer::Listener plain;
    ASSERT_TRUE(client.Open(1, "", At(plain.port), false).IsOk());
    ASSERT_TRUE(client.Run([&] { return client.S(1).State() != StreamConnecting; }));
    EXPECT_EQ(client.S(1).State(), StreamOpen);
    EXPECT_EQ(client.S(1).Alpn(), 0);
    EXPECT_GT(client.S(1).ConnectedAt(), 0u);
    // Without TLS there is no record overhead: all eight chunks of 16384 count, 131072 bytes.
    EXPECT_EQ(client.S(1).WriteSpace(), 8u * 16384);
    int peer = plain.Accept();
    ASSERT_TRUE(client.S(1).Write(SecureStreamBytes("plain")).IsOk());
    EXPECT_EQ(LoopbackPeer::ReadN(peer, 5), "plain");
    LoopbackPeer::SendAll(peer, "back", 4);
    EXPECT_EQ(client.ReadText(1, 4), "back");
    close(peer);
}

TEST(TlsConnectionsTable, OpenRefusals) {
    Client client;
    // Two slots make 0 and 1 the valid indices, so the Open with index 2 below is the first one
    // past the end.
    auto table = TlsConnections::Create(2);
    ASSERT_TRUE(table.has_value());
    TlsConnections& t = **table;
    EXPECT_EQ(TlsConnections::Create(0).error(), Error::CountOverBudget);
    EXPECT_EQ(TlsConnections::Create(4097).error(), Error::CountOverBudget);
    // One parameter block is used throughout. Each case sets one bad field and puts it back before
    // the next, as otherwise an earlier fault could hide the one under test.
    TlsOpenParams p;
    std::string name = "test.example";
    p.serverName = {name.data(), name.size()};
    EXPECT_EQ(t.Open(2, client.context, p).code, Error::IndexOutOfTable);
    TlsContext uninitialised;
    EXPECT_EQ(t.Open(0, uninitialised, p).code, Error::TlsNotEstablished);
    std::string spaced = "a b", long254(254, 'a');
    p.serverName = {spaced.data(), spaced.size()};
    EXPECT_EQ(t.Open(0, client.context, p).code, Error::InvalidStructure);
    p.serverName = {long254.data(), long254.size()};
    EXPECT_EQ(t.Open(0, client.context, p).code, Error::LengthOverBudget);
    p.serverName = {name.data(), name.size()};
    const uint8_t junk[] = {1, 2, 3};
    p.session = junk;
    EXPECT_EQ(t.Open(0, client.context, p).code, Error::TlsTicketInvalid);
    // The library's error queue belongs to the thread. An entry left behind could be taken for the
    // result of a later, unrelated TLS call.
    EXPECT_EQ(ERR_peek_error(), 0u) << "the error queue is cleared";
    p.session = {};
    p.echConfigList = junk;
    EXPECT_EQ(t.Open(0, client.context, p).code, Error::InvalidStructure);
    EXPECT_EQ(ERR_peek_error(), 0u);
    p.echConfigList = {};
    const uint16_t badAlpn[] = {43};
    p.alpnIds = badAlpn;
    EXPECT_EQ(t.Open(0, client.context, p).code, Error::IndexOutOfTable);
    p.alpnIds = {};
    // None of the refusals above may have taken the slot; the Open that follows uses the same
    // index.
    EXPECT_EQ(t.State(0), TlsFree);
    ASSERT_TRUE(t.Open(0, client.context, p).IsOk());
    EXPECT_EQ(t.State(0), TlsHandshaking);
    EXPECT_EQ(t.Open(0, client.context, p).code, Error::DuplicateField);
    uint8_t out[4096];
    // A write during the handshake is refused as a whole. The ClientHello waiting in the output
    // must stay there, because the server could not answer without it.
    EXPECT_EQ(t.Send(0, SecureStreamBytes("x"), out).error(), Error::TlsNotEstablished);
    EXPECT_GT(t.PendingOutput(0), 100u) << "the refused write took no output away";
    // Send with no plaintext just moves waiting output into the buffer. This is how handshake
    // bytes get out before the connection is established.
    auto hello = t.Send(0, {}, out);
    ASSERT_TRUE(hello.has_value());
    EXPECT_GT(hello->produced, 100u) << "the ClientHello";
    EXPECT_EQ(t.TakeSecret(0, 0, 0).error(), Error::TlsWrongMode);
    // A failed connection keeps its first error.
    const uint8_t garbage[] = {0x16, 0x03, 0x03, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The bytes form a record header of type handshake with a length of 5, followed by five bytes
    // of 0xFF that are no valid handshake message. The header is sound, so the failure comes from
    // the content.
    const std::span<const uint8_t> in[1] = {garbage};
    uint8_t plain[100];
    auto r = t.Receive(0, in, plain);
    ASSERT_FALSE(r.has_value());
    const Error first = r.error();
    EXPECT_EQ(t.State(0), TlsFailed);
    EXPECT_EQ(t.Receive(0, in, plain).error(), first);
    // Close does not apply to a failed connection. Free is what empties the slot and returns the
    // memory.
    EXPECT_EQ(t.Close(0).code, Error::TlsNotEstablished);
    t.Free(0);
    EXPECT_EQ(t.State(0), TlsFree);
    EXPECT_EQ(t.LiveBlocks(0), 0u);
}

TEST(SecureStreamsCreate, Refusals) {
    TlsContext none;
    const uint16_t alpn[] = {Http::kAlpnHttp11};
    // The count of 1 is valid here, so the refusal comes from the uninitialised context alone.
    EXPECT_EQ(SecureStreams::Create(1, none, alpn).error(), Error::TlsNotEstablished);
    Client client;
    EXPECT_EQ(SecureStreams::Create(0, client.context, alpn).error(), Error::CountOverBudget);
    EXPECT_EQ(SecureStreams::Create(4097, client.context, alpn).error(), Error::CountOverBudget);
    auto ok = SecureStreams::Create(4096, client.context, alpn);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)->Count(), 4096u);
    EXPECT_TRUE((*ok)->SupportsTls());
}

TEST(TlsContextInit, Limits) {
    // The 65 anchors are empty spans. The error is about the number, so it is reported without an
    // anchor having to be parsed.
    std::vector<std::span<const uint8_t>> anchors(65);
    TlsConfig c;
    c.anchors = anchors.data();
    c.anchorCount = 65;
    TlsContext a;
    EXPECT_EQ(a.Init(c).code, Error::CountOverBudget);
    // The array also holds the id 2 twice, yet the expected error is the one for the count: the
    // number of entries is checked before the entries themselves.
    CertDecompressor d[4] = {{1, BrotliDecompress, nullptr}, {2, BrotliDecompress, nullptr},
                             {3, BrotliDecompress, nullptr}, {2, BrotliDecompress, nullptr}};
    TlsConfig c2;
    c2.decompressors = d;
    c2.decompressorCount = 4;
    EXPECT_EQ(a.Init(c2).code, Error::CountOverBudget);
    TlsConfig c3;
    c3.verifyCacheCapacity = 4097;
    EXPECT_EQ(a.Init(c3).code, Error::CountOverBudget);
    CertDecompressor four{4, BrotliDecompress, nullptr};
    TlsConfig c4;
    c4.decompressors = &four;
    c4.decompressorCount = 1;
    EXPECT_EQ(a.Init(c4).code, Error::NotInTable);
    CertDecompressor twice[2] = {{2, BrotliDecompress, nullptr}, {2, BrotliDecompress, nullptr}};
    TlsConfig c5;
    c5.decompressors = twice;
    c5.decompressorCount = 2;
    EXPECT_EQ(a.Init(c5).code, Error::DuplicateField);
    // The same object has been through five failed Inits. It must still count as uninitialised and
    // accept a good configuration, and just the second success is refused.
    EXPECT_FALSE(a.Initialised());
    EXPECT_EQ(ERR_peek_error(), 0u);
    TlsConfig ok;
    ASSERT_TRUE(a.Init(ok).IsOk());
    EXPECT_EQ(a.Init(ok).code, Error::DuplicateField);
    // The claim succeeds for the first caller, so taking it here leaves the next call with no work
    // to do.
    EXPECT_TRUE(a.Cache().ClaimWarmUp());
    a.WarmChainEngineOnce();  // already claimed: nothing
}

TEST(SecureStreams, AgainstOpensslServer) {
    const TestPki::Pki& pki = TestPki::Get();
    ASSERT_TRUE(pki.ok);
    struct Case {
        const char* what;
        const char* leaf;
        const char* key;
        bool ok;
    } cases[] = {
        {"name in subjectAltName", "leaf.pem", "leaf.key", true},
        {"name only in the common name", "cn-only.pem", "cn-only.key", false},
    };
    for (const Case& c : cases) {
        // The intermediate is sent along with the leaf, so the client has to build the path from
        // what the server supplies and its own anchors.
        QvTest::PeerProcess server(QvTest::OpensslServerSpec(pki.Path(c.leaf), pki.Path(c.key),
                                                             {"-cert_chain", pki.Path("inter.pem")}));
        // GTEST_SKIP leaves the whole test, not just this round of the loop.
        if (server.Missing()) GTEST_SKIP() << server.Failure();
        ASSERT_TRUE(server.Ready()) << server.Failure();
        Client client(0, 0);
        ASSERT_TRUE(client.Open(0, "test.example", At(server.Port())).IsOk());
        // Here the chain is good and just the place of the name differs. A name in the common name
        // alone must not count as a match.
        if (!c.ok) {
            EXPECT_FALSE(Established(client, 0)) << c.what;
            EXPECT_EQ(client.S(0).Error(), Error::TlsCertificateNameMismatch)
                << c.what << " " << Core::ErrorName(client.S(0).Error());
            continue;
        }
        ASSERT_TRUE(Established(client, 0)) << c.what << " " << Core::ErrorName(client.S(0).Error());
        ASSERT_TRUE(client.S(0).Write(SecureStreamBytes("GET / HTTP/1.0\r\n\r\n")).IsOk());
        // More is asked for than the page holds, so reading ends when the server closes. The state
        // check below confirms that it was an orderly close.
        std::string page = client.ReadText(0, 1 << 20, 5000);
        // Searching backwards from position 0 can match at the very start alone, so this is a test
        // for a prefix.
        EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page.substr(0, 80);
        EXPECT_EQ(client.S(0).State(), StreamPeerClosed);
    }
}
