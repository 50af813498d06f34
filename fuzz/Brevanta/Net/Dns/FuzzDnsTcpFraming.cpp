// Replies over TCP (RFC 7766 framing: a two-byte length, then the message) from a server
// on loopback that answers every UDP query as truncated. The input is the byte stream
// the server sends on the TCP connection before it closes it: the first byte picks
// whether the message part starts with the query's own header and question (so the
// resolver reads past its matching checks); the framing is the input's. Checks: the
// lookup ends, whatever the stream, and a resolved lookup carries addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Net/Dns/DnsResolver.h"
#include "Net/Transport/SocketPump.h"

using namespace Oskeldar::Brevanta;

namespace {

using Bytes = std::vector<uint8_t>;

int Open(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// The query's header and question, as the start of a reply: QR set, the given TC bit.
Bytes ReplyStart(const Bytes& query, bool truncated) {
    Bytes r(query.begin(), query.begin() + std::min<size_t>(query.size(), 12));
    if (r.size() < 12) return r;
    r[2] = uint8_t(0x80 | (truncated ? 0x02 : 0) | (query[2] & 0x01));
    r[3] = 0x80;
    r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
    size_t p = 12;
    while (p < query.size() && query[p] != 0) p += 1 + query[p];
    p = std::min(query.size(), p + 5);
    r.insert(r.end(), query.begin() + 12, query.begin() + long(p));
    return r;
}

struct World {
    std::unique_ptr<Net::SocketPump> pump;
    Dns::DnsResolverPtr resolver;
    int udp = -1, tcp = -1;
    uint16_t port = 0;
    World() {
        udp = Open(SOCK_DGRAM);
        port = PortOf(udp);
        // TCP on the same port number as the UDP server.
        tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        int one = 1;
        setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(tcp, 8) != 0) std::abort();
        Net::PumpConfig c;
        c.maxSockets = 64;
        c.chunkSize = 16384;
        c.chunkCount = 64;
        c.maxTimers = 128;
        c.maxEvents = 128;
        c.clock = Net::SteadyClockMicros;
        auto made = Net::SocketPump::Create(c);
        if (!made) std::abort();
        pump = std::move(*made);
        static Net::SocketAddress server = Net::SocketAddress::Ipv4(127, 0, 0, 1, port);
        Dns::DnsResolverOptions o;
        o.servers = &server;
        o.serverCount = 1;
        o.serverDiscovery = nullptr;
        o.systemFallback = 0;
        o.httpsRecords = 0;
        o.ipv6Lookups = 0;
        o.attemptsPerServer = 1;
        o.udpTimeout = 200000;
        o.tcpTimeout = 200000;
        o.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
        auto r = Dns::DnsResolver::Create(o, pump.get());
        if (!r) std::abort();
        resolver = std::move(*r);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* w = new World();
    if (size < 1) return 0;
    const bool withQuestion = data[0] & 1;
    const Bytes stream(data + 1, data + size);
    static uint64_t counter = 0;
    const std::string host = "q" + std::to_string(++counter) + ".fuzz.test";
    auto q = w->resolver->Start(std::span<const char>(host.data(), host.size()), 443);
    if (!q) return 0;
    int conn = -1;
    bool sent = false;
    Net::ResolverStatus st;
    Net::ResolverResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        w->pump->Poll(1);
        w->resolver->OnPumpEvents(w->pump->Events());
        st = w->resolver->Result(*q, &result);
        if (st.state != Net::ResolverRunning) break;
        if (std::chrono::steady_clock::now() > deadline) std::abort();  // a lookup that never ends
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(w->udp, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) {
            const Bytes reply = ReplyStart(Bytes(buf, buf + n), true);
            sendto(w->udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
        if (conn < 0) conn = accept4(w->tcp, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn >= 0 && !sent) {
            const ssize_t r = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 2) {
                Bytes out = stream;
                if (withQuestion && out.size() >= 2) {
                    const Bytes start = ReplyStart(Bytes(buf + 2, buf + r), false);
                    out.insert(out.begin() + 2, start.begin(), start.end());
                }
                size_t at = 0;
                while (at < out.size()) {
                    const ssize_t k = send(conn, out.data() + at, out.size() - at, MSG_NOSIGNAL);
                    if (k <= 0) break;
                    at += size_t(k);
                }
                shutdown(conn, SHUT_WR);
                sent = true;
            }
        }
    }
    if (conn >= 0) close(conn);
    if (st.state == Net::ResolverResolved && result.addressCount == 0) std::abort();
    w->resolver->Cancel(*q);
    return 0;
}
