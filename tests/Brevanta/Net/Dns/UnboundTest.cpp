// The resolver against a real DNS server: unbound, started by the test on 127.0.0.1 and
// ::1 with a local zone of its own, answering A, AAAA, HTTPS and CNAME queries over UDP
// and, for a reply too large for the advertised payload, over TCP. Names outside the
// zone are forwarded to a closed loopback port, so nothing ever leaves the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Net/Dns/DnsResolver.h"
#include "ScriptedDnsServer.h"
#include "Support/LoopbackPeers.h"

extern char** environ;

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Dns;
using Core::Error;

namespace {

// unbound in the foreground on 127.0.0.1 and ::1, one port for UDP and TCP, with a local
// zone of its own; run by the shared loopback fixture.
class Unbound {
public:
    uint16_t port = 0;
    bool running = false;
    bool missing = false;
    std::string failure;

    Unbound() {
        std::vector<std::string> zone = {
            "local-zone: \"brevanta.test.\" static",
            "local-data: \"www.brevanta.test. 300 IN A 192.0.2.10\"",
            "local-data: \"www.brevanta.test. 300 IN AAAA 2001:db8::10\"",
            "local-data: 'www.brevanta.test. 300 IN HTTPS 1 . alpn=\"h3,h2\" port=8443 ipv4hint=192.0.2.11'",
            "local-data: \"alias.brevanta.test. 300 IN CNAME www.brevanta.test.\"",
            "local-data: \"v4.brevanta.test. 300 IN A 192.0.2.20\"",
        };
        for (int i = 1; i <= 60; ++i)
            zone.push_back("local-data: \"many.brevanta.test. 300 IN A 198.51.100." + std::to_string(i) + "\"");
        QvTest::PeerSpec spec = QvTest::UnboundSpec(dir_.path, zone);
        spec.probe = [](const std::vector<uint16_t>& ports) { return Answers(ports[0]); };
        process_ = std::make_unique<QvTest::PeerProcess>(spec);
        running = process_->Ready();
        missing = process_->Missing();
        failure = process_->Failure();
        port = process_->Port();
    }

private:
    // A plain query for v4.brevanta.test gets an answer.
    static bool Answers(uint16_t port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        DnsWire::Writer q;
        q.U16(0x4242).U8(1).U8(0).U16(1).U16(0).U16(0).U16(0).Name("v4.brevanta.test").U16(1).U16(1);
        sendto(fd, q.b.data(), q.b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLIN, 0};
        bool ok = false;
        if (poll(&p, 1, 100) > 0) {
            uint8_t buf[512];
            ok = recv(fd, buf, sizeof buf, 0) > 12;
        }
        close(fd);
        return ok;
    }

    QvTest::ScratchDir dir_{"brevanta-unbound"};
    std::unique_ptr<QvTest::PeerProcess> process_;
};

struct RealEnv {
    std::unique_ptr<Net::SocketPump> pump;
    DnsResolverPtr resolver;
    explicit RealEnv(const Net::SocketAddress& server, uint16_t payload = 1232) {
        Net::PumpConfig c;
        c.maxSockets = 64;
        c.chunkSize = 16384;
        c.chunkCount = 64;
        c.maxTimers = 64;
        c.maxEvents = 64;
        c.clock = Net::SteadyClockMicros;
        pump = std::move(*Net::SocketPump::Create(c));
        DnsResolverOptions o;
        o.servers = &server;
        o.serverCount = 1;
        o.serverDiscovery = nullptr;
        o.systemFallback = 0;
        o.ednsPayload = payload;
        o.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
        auto r = DnsResolver::Create(o, pump.get());
        EXPECT_TRUE(r);
        resolver = std::move(*r);
    }
    Net::ResolverStatus Resolve(const std::string& host, uint16_t port, Net::ResolverResult* out) {
        auto q = resolver->Start(std::span<const char>(host.data(), host.size()), port);
        EXPECT_TRUE(q);
        Net::ResolverStatus st;
        const double end = ScriptedDns::Seconds() + 5;
        while (ScriptedDns::Seconds() < end) {
            pump->Poll(5);
            resolver->OnPumpEvents(pump->Events());
            st = resolver->Result(*q, out);
            if (st.state != Net::ResolverRunning) break;
        }
        resolver->Cancel(*q);
        return st;
    }
};

}  // namespace

TEST(DnsResolverUnbound, AnswersAAaaaAndHttpsFromALocalZone) {
    Unbound server;
    if (server.missing) GTEST_SKIP() << server.failure;
    ASSERT_TRUE(server.running) << server.failure;
    for (bool v6 : {false, true}) {
        Net::SocketAddress at = v6 ? Net::SocketAddress::Ipv6Loopback(server.port)
                                   : Net::SocketAddress::Ipv4(127, 0, 0, 1, server.port);
        RealEnv env(at);
        Net::ResolverResult r;
        Net::ResolverStatus st = env.Resolve("www.brevanta.test", 443, &r);
        ASSERT_EQ(st.state, Net::ResolverResolved) << int(st.error);
        ASSERT_EQ(r.addressCount, 2u);
        EXPECT_EQ(r.addresses[0].family, Net::FamilyIpv6);
        EXPECT_EQ(r.addresses[0].address[15], 0x10);
        EXPECT_EQ(r.addresses[1], Net::SocketAddress::Ipv4(192, 0, 2, 10, 8443));
        EXPECT_EQ(r.addresses[0].port, 8443);
        ASSERT_EQ(r.alpnCount, 2);
        EXPECT_EQ(r.alpnIds[0], 26);
        EXPECT_EQ(r.alpnIds[1], 9);

        // A CNAME inside the zone, answered from the name's own cache entries after.
        st = env.Resolve("alias.brevanta.test", 80, &r);
        ASSERT_EQ(st.state, Net::ResolverResolved) << int(st.error);
        ASSERT_EQ(r.addressCount, 2u);
        EXPECT_EQ(r.addresses[1], Net::SocketAddress::Ipv4(192, 0, 2, 10, 80));

        // A name the zone does not have: NXDOMAIN, no system fall-back here.
        st = env.Resolve("missing.brevanta.test", 443, &r);
        ASSERT_EQ(st.state, Net::ResolverFailed);
        EXPECT_EQ(st.error, Error::NameNotResolved);
        uint32_t live = env.resolver->Cache().LiveCount(Net::SteadyClockMicros());
        EXPECT_EQ(live, 8u);  // three names, A and AAAA each, HTTPS for the two on 443
    }
}

TEST(DnsResolverUnbound, LargeAnswerComesOverTcp) {
    Unbound server;
    if (server.missing) GTEST_SKIP() << server.failure;
    ASSERT_TRUE(server.running) << server.failure;
    // Sixty A records do not fit 512 bytes: unbound truncates and the resolver retries
    // over TCP; the result holds the first eight.
    RealEnv env(Net::SocketAddress::Ipv4(127, 0, 0, 1, server.port), 512);
    Net::ResolverResult r;
    Net::ResolverStatus st = env.Resolve("many.brevanta.test", 443, &r);
    ASSERT_EQ(st.state, Net::ResolverResolved) << int(st.error);
    EXPECT_EQ(r.addressCount, 8u);
    for (uint32_t i = 0; i < r.addressCount; ++i) {
        EXPECT_EQ(r.addresses[i].family, Net::FamilyIpv4);
        EXPECT_EQ(r.addresses[i].address[0], 198);
    }
}
