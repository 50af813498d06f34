// DNS benchmarks: parsing one reply; resolving names from the cache; resolving names a
// loopback server answers, against getaddrinfo asking the same server for the same
// names. The server is a small responder thread on 127.0.0.1; getaddrinfo is pointed at
// it through the thread's resolver state, with reloading of the system file switched
// off, so that nothing leaves the machine.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <atomic>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Net/Dns/DnsResolver.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Dns;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// A reply to the query in q: its header and question, then one A or AAAA record (a
// pointer to the question name) holding a loopback address, since getaddrinfo connects
// a probe socket to every address it sorts, and an OPT record when the query had one.
Bytes Answer(const uint8_t* q, size_t n) {
    if (n < 17) return {};
    size_t at = 12;
    while (at < n && q[at] != 0) at += 1u + q[at];
    if (at + 5 > n) return {};
    const uint16_t type = uint16_t(q[at + 1] << 8 | q[at + 2]);
    const size_t questionEnd = at + 5;
    const bool edns = q[11] > 0;
    Bytes r(q, q + questionEnd);
    r[2] = 0x81;
    r[3] = 0x80;
    const bool has = type == 1 || type == 28;
    r[6] = 0;
    r[7] = has ? 1 : 0;
    r[8] = r[9] = 0;
    r[10] = 0;
    r[11] = edns ? 1 : 0;
    if (has) {
        Put16(r, 0xC00C);
        Put16(r, type);
        Put16(r, 1);
        Put16(r, 0);
        Put16(r, 300);
        if (type == 1) {
            Put16(r, 4);
            r.insert(r.end(), {127, 0, 0, 2});
        } else {
            Put16(r, 16);
            r.insert(r.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        }
    }
    if (edns) r.insert(r.end(), {0, 0, 41, 0x04, 0xd0, 0, 0, 0, 0, 0, 0});
    return r;
}

class Responder {
public:
    uint16_t port = 0;
    Responder() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

private:
    void Run() {
        uint8_t buf[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            Bytes r = Answer(buf, size_t(n));
            if (!r.empty()) sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Bench {
    std::unique_ptr<Net::SocketPump> pump;
    DnsResolverPtr resolver;
    Net::SocketAddress server;
    explicit Bench(uint16_t port, uint32_t cacheEntries = 256) {
        Net::PumpConfig c;
        c.maxSockets = 64;
        c.chunkSize = 4096;
        c.chunkCount = 64;
        c.maxTimers = 64;
        c.maxEvents = 64;
        c.clock = Net::SteadyClockMicros;
        pump = std::move(*Net::SocketPump::Create(c));
        server = Net::SocketAddress::Ipv4(127, 0, 0, 1, port);
        DnsResolverOptions o;
        o.servers = &server;
        o.serverCount = 1;
        o.serverDiscovery = nullptr;
        o.httpsRecords = 0;
        o.systemFallback = 0;
        o.cacheEntries = cacheEntries;
        o.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
        resolver = std::move(*DnsResolver::Create(o, pump.get()));
    }
    bool Resolve(const std::string& host) {
        auto q = resolver->Start(std::span<const char>(host.data(), host.size()), 443);
        if (!q) return false;
        Net::ResolverResult r;
        Net::ResolverStatus st = resolver->Result(*q, &r);
        while (st.state == Net::ResolverRunning) {
            pump->Poll(5);
            resolver->OnPumpEvents(pump->Events());
            st = resolver->Result(*q, &r);
        }
        resolver->Cancel(*q);
        return st.state == Net::ResolverResolved;
    }
};

void BM_ParseResponse(benchmark::State& state) {
    uint8_t query[64] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                         3, 'c', 'o', 'm', 0, 0, 1, 0, 1, 0, 0, 41, 4, 0xd0, 0, 0, 0, 0, 0, 0};
    Bytes reply = Answer(query, 44);
    DnsParse parse;
    for (auto _ : state) {
        benchmark::DoNotOptimize(DnsMessage::ParseResponse(reply, parse));
        benchmark::DoNotOptimize(parse.answerCount);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
}
BENCHMARK(BM_ParseResponse);

void BM_ResolveCached(benchmark::State& state) {
    Responder server;
    Bench b(server.port);
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back("n" + std::to_string(i) + ".bench.test");
    for (auto& n : names) b.Resolve(n);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(b.Resolve(names[i++ % names.size()]));
}
BENCHMARK(BM_ResolveCached);

void BM_ResolveLoopbackServed(benchmark::State& state) {
    Responder server;
    Bench b(server.port);
    size_t i = 0;
    for (auto _ : state) {
        // A new name every time: nothing comes from the cache.
        if (!b.Resolve("u" + std::to_string(i++) + ".bench.test")) state.SkipWithError("not resolved");
    }
}
BENCHMARK(BM_ResolveLoopbackServed)->UseRealTime();

void BM_GetaddrinfoLoopbackServed(benchmark::State& state) {
    Responder server;
    // Only the loopback responder: this thread's resolver state, never reloaded.
    res_init();
    _res.options |= RES_NORELOAD;
    _res.nscount = 1;
    std::memset(&_res.nsaddr_list[0], 0, sizeof _res.nsaddr_list[0]);
    _res.nsaddr_list[0].sin_family = AF_INET;
    _res.nsaddr_list[0].sin_port = htons(server.port);
    _res.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _res.ndots = 1;
    _res.dnsrch[0] = nullptr;
    size_t i = 0;
    for (auto _ : state) {
        std::string name = "u" + std::to_string(i++ % 64) + ".bench.test.";
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) state.SkipWithError("not resolved");
        if (list) freeaddrinfo(list);
    }
}
BENCHMARK(BM_GetaddrinfoLoopbackServed)->UseRealTime();

}  // namespace
