// DNS over HTTPS through the HTTP client to nginx on 127.0.0.1 (TLS with a test CA,
// trusted as the only anchor) in front of a responder with its own zone: POST and GET
// forms with their fields and padded id-0 queries, content types, the reply size limit,
// failures and time-outs, CNAME restarts over DoH, the fall-back to classic DNS over a
// scripted UDP server, the DoH server's own name kept off DoH, and cancelled rows
// cancelling their requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../Transport/TestPki.h"
#include "DohPeer.h"
#include "Net/Dns/DnsResolver.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"
#include "ScriptedDnsServer.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Dns;
using Core::Error;

namespace {

using DohPeer::RefusingSystemResolver;

struct DohFixture : ::testing::Test {
    static DohPeer::Responder* responder;
    static DohPeer::Nginx* nginx;
    static DohPeer::Nginx* nginxH2;  // the same endpoint offering HTTP/2
    static void SetUpTestSuite() {
        const TestPki::Pki& pki = TestPki::Get();
        responder = new DohPeer::Responder();
        if (pki.ok && responder->port) {
            nginx = new DohPeer::Nginx(pki.Path("chain.pem"), pki.Path("leaf.key"), responder->port);
            nginxH2 = new DohPeer::Nginx(pki.Path("chain.pem"), pki.Path("leaf.key"), responder->port, true);
        }
    }
    static void TearDownTestSuite() {
        delete nginxH2;
        nginxH2 = nullptr;
        delete nginx;
        delete responder;
        nginx = nullptr;
        responder = nullptr;
    }

    std::unique_ptr<Net::SocketPump> pump;
    Net::TlsContext tls;
    std::unique_ptr<Net::SecureStreams> streams;
    std::unique_ptr<Http::HttpClient> client;
    RefusingSystemResolver system;
    std::unique_ptr<ScriptedDns::Server> udp;
    DnsResolverPtr resolver;
    bool offerH2 = false;  // set before SetUp: the streams offer "h2" before "http/1.1"
    DnsResolverOptions options;
    std::string url;

    void SetUp() override {
        ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
        ASSERT_NE(responder->port, 0) << "the DNS-over-HTTPS responder could not listen";
        if (nginx->missing) GTEST_SKIP() << nginx->failure;
        ASSERT_TRUE(nginx->running) << nginx->failure;
        responder->Clear();
        Net::PumpConfig c;
        c.maxSockets = 128;
        c.chunkSize = 16384;
        c.chunkCount = 256;
        c.maxTimers = 256;
        c.maxEvents = 256;
        c.clock = Net::SteadyClockMicros;
        pump = std::move(*Net::SocketPump::Create(c));
        const TestPki::Pki& pki = TestPki::Get();
        static std::span<const uint8_t> anchor;
        anchor = std::span<const uint8_t>(pki.root);
        Net::TlsConfig t;
        t.trustMode = 1;
        t.verifier = 1;
        t.anchors = &anchor;
        t.anchorCount = 1;
        ASSERT_TRUE(tls.Init(t).IsOk());
        static const uint16_t alpnH2[] = {Http::kAlpnH2, Http::kAlpnHttp11};
        static const uint16_t alpn11[] = {Http::kAlpnHttp11};
        auto s = offerH2 ? Net::SecureStreams::Create(8, tls, alpnH2) : Net::SecureStreams::Create(8, tls, alpn11);
        ASSERT_TRUE(s.has_value());
        streams = std::move(*s);
        options.systemResolver = &system;
        options.systemFallback = 0;
        options.serverDiscovery = nullptr;
        options.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
    }
    void TearDown() override {
        if (resolver) resolver->AttachHttpClient(nullptr);
        resolver.reset();
        client.reset();
    }

    Http::HttpClientSettings ClientSettings() const {
        Http::HttpClientSettings hs;
        hs.max_requests = 64;
        hs.max_connections = 8;
        hs.response_buffer_size = 16384;
        hs.max_response_fields = 64;
        hs.stream_source = streams.get();
        return hs;
    }

    // The resolver for the endpoint at path, with the HTTP client attached; the client
    // resolves the endpoint's literal host through the same resolver, as the fetch
    // engine's does.
    void Create(const std::string& path, bool withUdpServer = false, const DohPeer::Nginx* endpoint = nullptr) {
        url = (endpoint ? endpoint : nginx)->Url(path);
        options.dohUrl = url.data();
        options.dohUrlLength = url.size();
        Net::SocketAddress server;
        if (withUdpServer) {
            udp = std::make_unique<ScriptedDns::Server>();
            udp->handler = [](const ScriptedDns::Query& q) {
                ScriptedDns::ReplySpec s;
                if (q.type == kTypeA) s.answers = {ScriptedDns::Rr(q.name, kTypeA, 300, DohPeer::V4(99))};
                else s.authority = {ScriptedDns::Rr("test", kTypeSoa, 300, ScriptedDns::Soa(60))};
                return ScriptedDns::Action{ScriptedDns::Action::Reply, ScriptedDns::MakeReply(q, s), {}};
            };
            server = Net::SocketAddress::Ipv4(127, 0, 0, 1, udp->port);
            options.servers = &server;
            options.serverCount = 1;
        }
        auto r = DnsResolver::Create(options, pump.get());
        ASSERT_TRUE(r) << Core::ErrorName(r.error());
        resolver = std::move(*r);
        auto made = Http::HttpClient::Create(ClientSettings(), pump.get(), resolver.get(), nullptr);
        ASSERT_TRUE(made.has_value());
        client = std::move(*made);
        resolver->AttachHttpClient(client.get());
    }

    void Turn() {
        client->Flush();
        if (pump->Poll(2)) {
            client->OnPumpEvents(pump->Events());
            resolver->OnPumpEvents(pump->Events());
        }
        client->Flush();
        if (udp) udp->Step();
    }
    Net::ResolverStatus Resolve(const std::string& host, Net::ResolverResult* out, double seconds = 10) {
        auto q = resolver->Start(std::span<const char>(host.data(), host.size()), 443);
        EXPECT_TRUE(q) << host;
        if (!q) return {Net::ResolverFailed, q.error()};
        Net::ResolverStatus st;
        const double end = ScriptedDns::Seconds() + seconds;
        do {
            Turn();
            st = resolver->Result(*q, out);
        } while (st.state == Net::ResolverRunning && ScriptedDns::Seconds() < end);
        resolver->Cancel(*q);
        return st;
    }
};
DohPeer::Responder* DohFixture::responder = nullptr;
DohPeer::Nginx* DohFixture::nginx = nullptr;
DohPeer::Nginx* DohFixture::nginxH2 = nullptr;

struct DohOverH2 : DohFixture {
    DohOverH2() { offerH2 = true; }
};

// Lookups started together over an endpoint that speaks HTTP/2 share the client's one pooled
// connection: a hundred queries and more, one TLS connection, HTTP/2 on it.
TEST_F(DohOverH2, AHundredQueriesRideOneHttp2Connection) {
    ASSERT_NE(nginxH2, nullptr);
    ASSERT_TRUE(nginxH2->running) << nginxH2->failure;
    Create("/ok/dns-query", false, nginxH2);
    // Waves of as many lookups at once as the resolver's 16 rows take, each name its own
    // three queries. From a cold client: the first wave's lookups must leave a row for the
    // client to reach the DoH server, or they all wait on it until they time out.
    constexpr int kWaves = 3, kRows = 16;
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<uint32_t> queries;
        for (int i = 0; i < kRows; ++i) {
            const std::string host = "n" + std::to_string(wave * kRows + i) + ".doh.test";
            auto q = resolver->Start(std::span<const char>(host.data(), host.size()), 443);
            if (i + 1 < kRows) {
                ASSERT_TRUE(q) << host;
            }
            if (q) {
                queries.push_back(*q);
            } else {
                EXPECT_EQ(q.error(), Error::CountOverBudget);  // the last row stays free
            }
        }
        const double end = ScriptedDns::Seconds() + 30;
        int running = int(queries.size());
        while (running > 0 && ScriptedDns::Seconds() < end) {
            Turn();
            running = 0;
            for (const uint32_t q : queries) {
                Net::ResolverResult r;
                running += resolver->Result(q, &r).state == Net::ResolverRunning ? 1 : 0;
            }
        }
        ASSERT_EQ(running, 0) << "lookups of wave " << wave << " still running after 30 s";
        for (const uint32_t q : queries) {
            Net::ResolverResult r;
            const Net::ResolverStatus st = resolver->Result(q, &r);
            EXPECT_EQ(st.state, Net::ResolverFailed);
            EXPECT_EQ(st.error, Error::NameNotResolved) << Core::ErrorName(st.error);  // none of the names exists
            resolver->Cancel(q);
        }
    }
    EXPECT_GE(responder->Requests().size(), 100u);
    EXPECT_EQ(client->Counters().connectionsOpened, 1u);
    EXPECT_EQ(client->Counters().http2Started, 1u);
    EXPECT_EQ(system.starts, 0);
}

TEST_F(DohFixture, PostAndGetFormsAnswerFromTheZone) {
    for (const bool get : {false, true}) {
        SCOPED_TRACE(get ? "GET" : "POST");
        responder->Clear();
        options.dohUsesGet = get ? 1 : 0;
        // Every answer is wanted here: on a loaded machine the second address answer can
        // come later than the usual 50 ms wait after the first.
        options.answerWait = 2'000'000;
        Create(get ? "/ok/dns-query?ct=1" : "/ok/dns-query");
        Net::ResolverResult r;
        const Net::ResolverStatus st = Resolve("www.doh.test", &r);
        ASSERT_EQ(st.state, Net::ResolverResolved) << Core::ErrorName(st.error);
        ASSERT_EQ(r.addressCount, 3u);
        int v4 = 0, v6 = 0;
        for (uint32_t i = 0; i < r.addressCount; ++i) {
            EXPECT_EQ(r.addresses[i].port, 8443);
            v4 += r.addresses[i].family == Net::FamilyIpv4 ? 1 : 0;
            v6 += r.addresses[i].family == Net::FamilyIpv6 ? 1 : 0;
        }
        EXPECT_EQ(v4, 2);
        EXPECT_EQ(v6, 1);
        ASSERT_EQ(r.alpnCount, 1);
        EXPECT_EQ(r.alpnIds[0], Http::kAlpnH2);

        const std::vector<DohPeer::Seen> seen = responder->Requests();
        ASSERT_EQ(seen.size(), 3u);
        std::vector<uint16_t> types;
        for (const DohPeer::Seen& s : seen) {
            ASSERT_TRUE(s.parsed) << s.method << " " << s.path << "?" << s.query;
            types.push_back(s.dns.type);
            EXPECT_EQ(s.method, get ? "GET" : "POST");
            EXPECT_EQ(s.path, "/ok/dns-query");
            EXPECT_EQ(s.accept, "application/dns-message");
            EXPECT_EQ(s.contentType, get ? "" : "application/dns-message");
            if (get) {
                // Appended to the query the URL already has, unpadded base64url.
                EXPECT_EQ(s.query.rfind("ct=1&dns=", 0), 0u) << s.query;
                EXPECT_EQ(s.query.find_first_of("+/=", 9), std::string::npos) << s.query;
            }
            EXPECT_EQ(s.dns.id, 0);
            EXPECT_TRUE(s.dns.edns);
            EXPECT_EQ(s.dns.raw.size() % 128, 0u) << s.dns.raw.size();
            EXPECT_EQ(s.dns.name, "www.doh.test");
        }
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (std::vector<uint16_t>{kTypeA, kTypeAaaa, kTypeHttps}));

        // Answered from the cache the second time: no request reaches the server.
        ASSERT_EQ(Resolve("www.doh.test", &r).state, Net::ResolverResolved);
        EXPECT_EQ(responder->Requests().size(), 3u);
        EXPECT_EQ(system.starts, 0);
        resolver->AttachHttpClient(nullptr);
        resolver.reset();
        client.reset();
    }
}

TEST_F(DohFixture, CnameChainsRestartOverDoh) {
    Create("/ok/dns-query");
    Net::ResolverResult r;
    ASSERT_EQ(Resolve("alias.doh.test", &r).state, Net::ResolverResolved);
    ASSERT_EQ(r.addressCount, 3u);
    int alias = 0, target = 0;
    for (const DohPeer::Seen& s : responder->Requests()) {
        alias += s.dns.name == "alias.doh.test" ? 1 : 0;
        target += s.dns.name == "www.doh.test" ? 1 : 0;
    }
    EXPECT_EQ(alias, 3);
    EXPECT_EQ(target, 3);
}

TEST_F(DohFixture, RepliesThatCannotBeUsedFailWithTheirCodes) {
    struct Case {
        const char* path;
        const char* host;
        uint8_t state;
        Error error;
    } cases[] = {
        // A parameter after the type and any case are accepted.
        {"/charset/dns-query", "www.doh.test", Net::ResolverResolved, Error::NoError},
        {"/ok/dns-query", "missing.doh.test", Net::ResolverFailed, Error::NameNotResolved},
        {"/html/dns-query", "www.doh.test", Net::ResolverFailed, Error::DnsDohFailed},
        {"/error/dns-query", "www.doh.test", Net::ResolverFailed, Error::DnsDohFailed},
        {"/big/dns-query", "www.doh.test", Net::ResolverFailed, Error::LengthOverBudget},
        {"/servfail/dns-query", "www.doh.test", Net::ResolverFailed, Error::DnsServerFailure},
        {"/mismatch/dns-query", "www.doh.test", Net::ResolverFailed, Error::DnsResponseMismatch},
        {"/slow/dns-query", "www.doh.test", Net::ResolverFailed, Error::TimedOut},
    };
    options.dohTimeout = 400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Create(c.path);
        Net::ResolverResult r;
        const double started = ScriptedDns::Seconds();
        const Net::ResolverStatus st = Resolve(c.host, &r);
        EXPECT_EQ(st.state, c.state);
        if (c.state == Net::ResolverFailed) {
            EXPECT_EQ(st.error, c.error) << Core::ErrorName(st.error);
        }
        if (c.error == Error::TimedOut) {
            EXPECT_GE(ScriptedDns::Seconds() - started, 0.35);
        }
        EXPECT_FALSE(responder->Requests().empty());
        resolver->AttachHttpClient(nullptr);
        resolver.reset();
        client.reset();
    }
    EXPECT_EQ(system.starts, 0);
}

TEST_F(DohFixture, FailuresFallBackToClassicDnsWhenServersAreKnown) {
    for (const bool fallBack : {true, false}) {
        SCOPED_TRACE(fallBack ? "fall back" : "no fall back");
        responder->Clear();
        options.dohFallsBackToClassic = fallBack ? 1 : 0;
        Create("/html/dns-query", true);
        Net::ResolverResult r;
        const Net::ResolverStatus st = Resolve("www.doh.test", &r);
        if (fallBack) {
            ASSERT_EQ(st.state, Net::ResolverResolved) << Core::ErrorName(st.error);
            ASSERT_EQ(r.addressCount, 1u);
            EXPECT_EQ(r.addresses[0].address[3], 99);
            // Each record went to DoH first, then once over UDP with a fresh id.
            EXPECT_EQ(udp->Count(kTypeA), 1u);
            EXPECT_EQ(udp->Count(kTypeAaaa), 1u);
            EXPECT_EQ(udp->Count(kTypeHttps), 1u);
            for (const ScriptedDns::Query& q : udp->queries) EXPECT_FALSE(q.tcp);
        } else {
            EXPECT_EQ(st.state, Net::ResolverFailed);
            EXPECT_EQ(st.error, Error::DnsDohFailed) << Core::ErrorName(st.error);
            EXPECT_TRUE(udp->queries.empty());
        }
        EXPECT_EQ(responder->Requests().size(), 3u);
        resolver->AttachHttpClient(nullptr);
        resolver.reset();
        client.reset();
        udp.reset();
    }
}

TEST_F(DohFixture, TheDohHostAndDetachedClientsUseClassicDns) {
    // The endpoint's own name is never asked over DoH: it is needed to reach it.
    const std::string own = "https://www.doh.test:" + std::to_string(nginx->port) + "/ok/dns-query";
    options.dohUrl = own.data();
    options.dohUrlLength = own.size();
    udp = std::make_unique<ScriptedDns::Server>();
    udp->handler = [](const ScriptedDns::Query& q) {
        ScriptedDns::ReplySpec s;
        if (q.type == kTypeA) s.answers = {ScriptedDns::Rr(q.name, kTypeA, 300, DohPeer::V4(99))};
        return ScriptedDns::Action{ScriptedDns::Action::Reply, ScriptedDns::MakeReply(q, s), {}};
    };
    const Net::SocketAddress server = Net::SocketAddress::Ipv4(127, 0, 0, 1, udp->port);
    options.servers = &server;
    options.serverCount = 1;
    auto made = DnsResolver::Create(options, pump.get());
    ASSERT_TRUE(made);
    resolver = std::move(*made);
    auto c = Http::HttpClient::Create(ClientSettings(), pump.get(), resolver.get(), nullptr);
    ASSERT_TRUE(c.has_value()) << Core::ErrorName(c.error());
    client = std::move(*c);
    resolver->AttachHttpClient(client.get());
    Net::ResolverResult r;
    ASSERT_EQ(Resolve("WWW.doh.test", &r).state, Net::ResolverResolved);
    EXPECT_EQ(udp->Count(kTypeA), 1u);
    EXPECT_TRUE(responder->Requests().empty());

    // Without a client every name goes over UDP.
    resolver->AttachHttpClient(nullptr);
    ASSERT_EQ(Resolve("other.doh.test", &r).state, Net::ResolverResolved);
    EXPECT_EQ(udp->Count(kTypeA), 2u);
    EXPECT_TRUE(responder->Requests().empty());
}

}  // namespace

namespace {

TEST_F(DohFixture, CancellingARowCancelsItsDohRequests) {
    Create("/slow/dns-query");
    const std::string host = "www.doh.test";
    auto q = resolver->Start(std::span<const char>(host.data(), host.size()), 443);
    ASSERT_TRUE(q);
    const double end = ScriptedDns::Seconds() + 5;
    while (responder->Requests().size() < 3 && ScriptedDns::Seconds() < end) Turn();
    ASSERT_EQ(responder->Requests().size(), 3u);
    EXPECT_EQ(client->Counters().activeRequests, 3u);
    resolver->Cancel(*q);
    EXPECT_EQ(client->Counters().activeRequests, 0u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(resolver->Row(*q).lookups[k].dohOpen, 0);
    for (int i = 0; i < 20; ++i) Turn();
    // The row is free again; no late callback brought it back.
    EXPECT_EQ(resolver->Row(*q).state, RowFree);
}

}  // namespace
