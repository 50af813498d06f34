#pragma once
// A relay of the test's own in front of a peer on 127.0.0.1, standing in for a network
// with a round trip (the kernel here has no netem): one port number on 127.0.0.1 for TCP
// and UDP. Every datagram, and with DelayTcp every TCP chunk, is held for a set delay each
// way; datagrams may be dropped on command. The relay counts the most bytes it held on
// their way to the client at once: the sender's bytes in flight on the delayed path.
// Runs on its own thread and ends with the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace QvTest {

class DelayRelay {
public:
    explicit DelayRelay(uint16_t upstream) : upstream_(upstream) {
        // The same number for both protocols: an ephemeral TCP port, then UDP on it.
        for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
            const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a = Loopback(0);
            socklen_t n = sizeof a;
            if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(tcp, 16) != 0 ||
                getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
                close(tcp);
                continue;
            }
            const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(tcp);
                close(udp);
                continue;
            }
            listen_ = tcp;
            udp_ = udp;
            port_ = ntohs(a.sin_port);
        }
        if (port_ == 0) return;
        up_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in peer = Loopback(upstream_);
        sockaddr_in local = Loopback(0);
        if (bind(up_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(up_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            port_ = 0;
            return;
        }
        // Room for a window's burst on both sides, so the relay itself drops nothing.
        const int queue = 16 << 20;
        for (int fd : {udp_, up_}) {
            if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
        }
        fcntl(listen_, F_SETFL, O_NONBLOCK);
        thread_ = std::thread([this] { Loop(); });
    }
    ~DelayRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, udp_, up_})
            if (fd >= 0) close(fd);
        for (const auto& p : pipes_) close(p->client), close(p->server);
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool Ready() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    // One-way delays: a round trip through the relay takes twice the value.
    void DelayUdp(uint32_t ms) { udpDelayMs_ = ms; }
    void DelayTcp(uint32_t ms) { tcpDelayMs_ = ms; }
    void DropUdp(bool drop) { drop_ = drop; }
    uint64_t TcpAccepted() const { return accepted_; }
    uint64_t DatagramsToPeer() const { return toPeer_; }
    uint64_t DatagramsToClient() const { return toClient_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        bool toPeer;
        std::vector<uint8_t> bytes;
    };
    struct Chunk {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        size_t at = 0;
    };
    struct Pipe {
        int client, server;
        std::deque<Chunk> toServer, toClient;
        bool clientOpen = true, serverOpen = true;
    };

    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void Release() {
        const auto now = Clock::now();
        while (!held_.empty() && held_.front().due <= now) {
            const Held& h = held_.front();
            if (h.toPeer) {
                (void)send(up_, h.bytes.data(), h.bytes.size(), 0);
                ++toPeer_;
            } else if (haveClient_) {
                (void)sendto(udp_, h.bytes.data(), h.bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
                ++toClient_;
            }
            held_.pop_front();
        }
    }

    void Hold(bool toPeer, const uint8_t* p, size_t n) {
        if (drop_) return;
        held_.push_back({Clock::now() + std::chrono::milliseconds(udpDelayMs_.load()), toPeer,
                         std::vector<uint8_t>(p, p + n)});
    }

    // Reads what one side has into the other side's queue; false once the side closed.
    bool Take(int from, std::deque<Chunk>& queue) {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            queue.push_back({Clock::now() + std::chrono::milliseconds(tcpDelayMs_.load()),
                             std::vector<uint8_t>(buffer, buffer + n), 0});
            if (queue.size() > 4096) return true;  // the writer's side is full: read on later
        }
    }
    // Writes what is due; false when the side is gone.
    static bool Give(int to, std::deque<Chunk>& queue) {
        const auto now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            Chunk& c = queue.front();
            const ssize_t w = send(to, c.bytes.data() + c.at, c.bytes.size() - c.at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.at += size_t(w);
            if (c.at < c.bytes.size()) return true;
            queue.pop_front();
        }
        return true;
    }

    void Loop() {
        uint8_t datagram[65536];
        while (!stop_) {
            std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {udp_, POLLIN, 0}, {up_, POLLIN, 0}};
            for (const auto& p : pipes_) {
                fds.push_back({p->client, short(p->clientOpen ? POLLIN : 0), 0});
                fds.push_back({p->server, short(p->serverOpen ? POLLIN : 0), 0});
            }
            poll(fds.data(), fds.size(), 1);
            if (fds[0].revents & POLLIN) {
                const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in peer = Loopback(upstream_);
                    if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
                        fcntl(s, F_SETFL, O_NONBLOCK);
                        auto p = std::make_unique<Pipe>();
                        p->client = c;
                        p->server = s;
                        pipes_.push_back(std::move(p));
                        ++accepted_;
                    } else {
                        close(c);
                        close(s);
                    }
                }
            }
            for (;;) {
                sockaddr_in from{};
                socklen_t n = sizeof from;
                const ssize_t got =
                    recvfrom(udp_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &n);
                if (got < 0) break;
                client_ = from;
                haveClient_ = true;
                Hold(true, datagram, size_t(got));
            }
            for (;;) {
                const ssize_t got = recv(up_, datagram, sizeof datagram, 0);
                if (got < 0) break;
                Hold(false, datagram, size_t(got));
            }
            Release();
            for (size_t i = 0; i < pipes_.size();) {
                Pipe& p = *pipes_[i];
                if (p.clientOpen) p.clientOpen = Take(p.client, p.toServer);
                if (p.serverOpen) p.serverOpen = Take(p.server, p.toClient);
                const bool alive = Give(p.server, p.toServer) && Give(p.client, p.toClient);
                // A side that closed is passed on once what it sent has gone out.
                if (!alive || (!p.clientOpen && p.toServer.empty()) || (!p.serverOpen && p.toClient.empty())) {
                    close(p.client);
                    close(p.server);
                    pipes_.erase(pipes_.begin() + long(i));
                    continue;
                }
                ++i;
            }
        }
    }

    uint16_t upstream_ = 0;
    uint16_t port_ = 0;
    int listen_ = -1, udp_ = -1, up_ = -1;
    std::vector<std::unique_ptr<Pipe>> pipes_;
    std::deque<Held> held_;
    sockaddr_in client_{};
    bool haveClient_ = false;
    std::atomic<uint32_t> udpDelayMs_{0};
    std::atomic<uint32_t> tcpDelayMs_{0};
    std::atomic<bool> drop_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> toPeer_{0};
    std::atomic<uint64_t> toClient_{0};
    std::thread thread_;
};

}  // namespace QvTest
