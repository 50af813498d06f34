// Loopback TCP receive throughput and events per second through SocketPump::Poll with
// 16 KiB chunks, against a plain blocking recv loop on the same machine. A sender thread
// pushes 64 MiB per iteration over a blocking socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Net/Transport/SocketPump.h"

using namespace Oskeldar::Brevanta::Net;

namespace {

constexpr size_t kBytes = 64u << 20;

int Listen(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void SendAll(int fd) {
    std::vector<char> buf(1 << 16, 'x');
    size_t left = kBytes;
    while (left > 0) {
        ssize_t n = send(fd, buf.data(), std::min(left, buf.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= size_t(n);
    }
    close(fd);
}

void BM_PumpReceive(benchmark::State& state) {
    PumpConfig c;
    c.maxSockets = 4;
    c.chunkSize = 16384;
    c.chunkCount = 64;
    c.maxTimers = 16;
    c.maxEvents = 256;
    c.clock = SteadyClockMicros;
    auto pump = std::move(*SocketPump::Create(c));
    uint64_t events = 0;
    for (auto _ : state) {
        uint16_t port;
        int lfd = Listen(&port);
        auto h = pump->Connect(SocketAddress::Ipv4(127, 0, 0, 1, port), 1);
        int peer = accept(lfd, nullptr, nullptr);
        std::thread sender(SendAll, peer);
        size_t got = 0;
        bool closed = false;
        while (!closed) {
            pump->Poll(100);
            const PumpEvents& e = pump->Events();
            for (uint32_t i = 0; i < e.count; ++i) {
                if (e.kind[i] == PumpEventKind::Data) {
                    got += e.length[i];
                    benchmark::DoNotOptimize(pump->ChunkData(e.data[i], e.length[i]).data());
                    pump->ReleaseChunk(e.data[i]);
                    ++events;
                } else if (e.kind[i] == PumpEventKind::PeerClosed || e.kind[i] == PumpEventKind::Error) {
                    closed = true;
                }
            }
        }
        sender.join();
        pump->Close(*h);
        pump->Poll(0);
        close(lfd);
        if (got != kBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
}

void BM_BlockingRecv(benchmark::State& state) {
    std::vector<char> buf(16384);
    uint64_t reads = 0;
    for (auto _ : state) {
        uint16_t port;
        int lfd = Listen(&port);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int peer = accept(lfd, nullptr, nullptr);
        std::thread sender(SendAll, peer);
        size_t got = 0;
        for (;;) {
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += size_t(n);
            ++reads;
        }
        sender.join();
        close(fd);
        close(lfd);
        if (got != kBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    state.counters["events/s"] = benchmark::Counter(double(reads), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PumpReceive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingRecv)->Unit(benchmark::kMillisecond)->UseRealTime();
