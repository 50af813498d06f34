// The HTTP client on loopback: one 1 GiB body over a kept connection (and curl fetching
// the same from the same server), 10,000 small GETs over six connections, and the
// memory the client commits with the fetch engine's settings.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/SystemResolver.h"

using namespace Oskeldar::Brevanta;

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

// Keep-alive server: "/big" answers 1 GiB, anything else a 100-byte body.
class Server {
public:
    Server() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 64);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        block_.assign(1 << 20, 'b');
        thread_ = std::thread([this] { Accept(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        for (auto& t : workers_) t.join();
        close(fd_);
    }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void Accept() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            workers_.emplace_back([this, c] { Serve(c); });
        }
    }
    void SendAll(int c, const char* d, size_t n) {
        while (n) {
            ssize_t k = send(c, d, n, MSG_NOSIGNAL);
            if (k <= 0) return;
            d += k;
            n -= size_t(k);
        }
    }
    void Serve(int c) {
        std::string in;
        char buf[8192];
        const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 's');
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0) {
                    if (stop_) {
                        close(c);
                        return;
                    }
                    continue;
                }
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(c);
                    return;
                }
                in.append(buf, size_t(n));
            }
            const bool big = in.compare(0, 9, "GET /big ") == 0;
            in.erase(0, end + 4);
            if (big) {
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kGiB) + "\r\n\r\n";
                SendAll(c, head.data(), head.size());
                for (uint64_t sent = 0; sent < kGiB; sent += block_.size()) SendAll(c, block_.data(), block_.size());
            } else {
                SendAll(c, small.data(), small.size());
            }
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string block_;
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
};

Server& TheServer() {
    static Server s;
    return s;
}

struct Client {
    std::unique_ptr<Net::SocketPump> pump;
    Net::SystemResolver resolver;
    std::unique_ptr<Http::HttpClient> client;
    explicit Client(Http::HttpClientSettings s = {}) {
        Net::PumpConfig p;
        p.maxSockets = 64;
        p.chunkSize = 65536;
        p.chunkCount = 512;
        p.maxTimers = 128;
        p.maxEvents = 512;
        p.clock = Net::SteadyClockMicros;
        pump = std::move(*Net::SocketPump::Create(p));
        client = std::move(*Http::HttpClient::Create(s, pump.get(), &resolver, nullptr));
    }
    void Turn() {
        client->Flush();
        if (pump->Poll(5)) client->OnPumpEvents(pump->Events());
        client->Flush();
    }
};

struct Tally {
    uint64_t bytes = 0;
    int done = 0;
    bool ok = true;
};

Http::HttpRequestCallbacks Counting() {
    Http::HttpRequestCallbacks c;
    c.on_data = [](uint64_t u, Http::RequestHandle, std::span<const uint8_t> d) {
        reinterpret_cast<Tally*>(u)->bytes += d.size();
        return Core::Status::Ok();
    };
    c.on_complete = [](uint64_t u, Http::RequestHandle, Core::Status s) {
        Tally* t = reinterpret_cast<Tally*>(u);
        ++t->done;
        t->ok = t->ok && s.IsOk();
    };
    return c;
}

void BM_OneGiBOverKeptConnection(benchmark::State& state) {
    Server& server = TheServer();
    Client c;
    const std::string url = server.Url("/big");
    for (auto _ : state) {
        Tally t;
        Http::HttpRequestSpec spec;
        spec.url = url;
        spec.user = reinterpret_cast<uint64_t>(&t);
        spec.callbacks = Counting();
        if (!c.client->Open(spec)) {
            state.SkipWithError("open failed");
            return;
        }
        while (t.done == 0) c.Turn();
        if (!t.ok || t.bytes != kGiB) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kGiB));
    state.counters["connections"] = double(c.client->Counters().connectionsOpened);
}
BENCHMARK(BM_OneGiBOverKeptConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OneGiBWithCurl(benchmark::State& state) {
    Server& server = TheServer();
    const std::string url = server.Url("/big");
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), nullptr);
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kGiB));
}
BENCHMARK(BM_OneGiBWithCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TenThousandSmallGets(benchmark::State& state) {
    Server& server = TheServer();
    Http::HttpClientSettings s;
    s.max_requests = 64;
    Client c(s);
    const std::string url = server.Url("/small");
    for (auto _ : state) {
        Tally t;
        int opened = 0;
        Http::HttpRequestSpec spec;
        spec.url = url;
        spec.user = reinterpret_cast<uint64_t>(&t);
        spec.callbacks = Counting();
        while (t.done < 10000) {
            while (opened < 10000 && opened - t.done < 60 && c.client->Open(spec)) ++opened;
            c.Turn();
        }
        if (!t.ok || t.bytes != 100u * 10000) {
            state.SkipWithError("requests failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * 10000));
    state.counters["connections"] = double(c.client->Counters().connectionsOpened);
}
BENCHMARK(BM_TenThousandSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The fetch engine's settings: 32 requests, 16 connections, 6 per origin, 8 KiB URLs,
// 16 KiB request buffers, 128 KiB response buffers, 256 field slots.
void BM_CommittedMemoryWithFetchEngineSettings(benchmark::State& state) {
    Server& server = TheServer();
    for (auto _ : state) {
        Client c;
        const double created = double(c.client->CommittedBytes());
        Tally t;
        const std::string url = server.Url("/small");
        Http::HttpRequestSpec spec;
        spec.url = url;
        spec.user = reinterpret_cast<uint64_t>(&t);
        spec.callbacks = Counting();
        for (int i = 0; i < 32; ++i)
            if (!c.client->Open(spec)) {
                state.SkipWithError("open failed");
                return;
            }
        while (t.done < 32) c.Turn();
        state.counters["committed_at_create"] = created;
        state.counters["committed_after_32_requests"] = double(c.client->CommittedBytes());
        state.counters["reserved"] = double(c.client->ReservedBytes());
    }
}
BENCHMARK(BM_CommittedMemoryWithFetchEngineSettings)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
