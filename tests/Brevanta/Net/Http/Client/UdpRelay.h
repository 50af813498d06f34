/*
 * Sits between a client and a loopback peer so that a test can slow or lose UDP while TCP on the
 * same port number keeps working. A single thread polls the sockets: it shuttles TCP bytes between
 * paired sockets, and puts datagrams from both directions in one queue, from which Release sends
 * them when they fall due. The test steers it through atomics; pipes, queue and client address
 * belong to the thread until the destructor has joined it. Ready() has to be checked before the
 * port is used.
 */
#pragma once
// A relay of the test's own in front of a peer on 127.0.0.1: one port number on
// 127.0.0.1 for TCP and UDP. TCP is passed through as it comes; UDP datagrams are held
// for a set delay, or dropped, on command. Runs on its own thread and ends with the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace ClientTest {

class UdpRelay {
public:
    explicit UdpRelay(uint16_t upstream) : upstream_(upstream) {
        // The same number for both protocols: an ephemeral TCP port, then UDP on it.
        for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
            const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            // Port 0 lets the kernel choose; getsockname writes the chosen number back into a,
            // which the UDP bind below then reuses.
            sockaddr_in a = Loopback(0);
            socklen_t n = sizeof a;
            if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(tcp, 16) != 0 ||
                getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
                close(tcp);
                continue;
            }
            const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // TCP and UDP ports are separate spaces, so the number may be taken for UDP. Both
            // sockets are then closed and a new TCP port is tried, up to 20 times.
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
        // The peer sees this socket as its client. Being connected, it needs no address on send
        // and receives datagrams from the peer alone.
        up_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in peer = Loopback(upstream_);
        sockaddr_in local = Loopback(0);
        if (bind(up_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(up_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            // Port 0 makes Ready() false. No thread starts, and the destructor still closes the
            // sockets made so far.
            port_ = 0;
            return;
        }
        // A connection may vanish between poll and accept; a blocking accept would then hold up
        // the whole relay.
        fcntl(listen_, F_SETFL, O_NONBLOCK);
        thread_ = std::thread([this] { Loop(); });
    }
    ~UdpRelay() {
        stop_ = true;
        // The loop uses all these descriptors, so it has to end before they are closed.
        if (thread_.joinable()) thread_.join();
        for (int fd : {listen_, udp_, up_})
            if (fd >= 0) close(fd);
        for (const Pipe& p : pipes_) close(p.client), close(p.server);
    }
    bool Ready() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    // Applies to datagrams that arrive from now on; those already queued keep their due time.
    void DelayUdp(uint32_t ms) { delayMs_ = ms; }
    // Works on arrival and in both directions. Datagrams already held are still delivered.
    void DropUdp(bool drop) { drop_ = drop; }
    uint64_t TcpAccepted() const { return accepted_; }
    // Counts datagrams when they are passed on to the peer, not when they arrive, so held ones
    // aren't included yet.
    uint64_t DatagramsToPeer() const { return toPeer_; }

private:
    struct Held {
        std::chrono::steady_clock::time_point due;
        bool toPeer;
        std::vector<uint8_t> bytes;
    };
    struct Pipe {
        int client, server;
    };

    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void Release() {
        const auto now = std::chrono::steady_clock::now();
        // Only the front is checked, which keeps arrival order. If the delay drops from 200 ms to
        // 0, a new datagram still waits behind the older ones.
        while (!held_.empty() && held_.front().due <= now) {
            const Held& h = held_.front();
            if (h.toPeer) {
                (void)send(up_, h.bytes.data(), h.bytes.size(), 0);
                ++toPeer_;
            } else if (haveClient_) {
                (void)sendto(udp_, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_),
                             sizeof client_);
            }
            held_.pop_front();
        }
    }

    void Hold(bool toPeer, const uint8_t* p, size_t n) {
        if (drop_) return;
        held_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_.load()), toPeer,
                         std::vector<uint8_t>(p, p + n)});
    }

    // Moves what one side has to the other; false when either side closed.
    static bool Shuttle(int from, int to) {
        uint8_t buffer[65536];
        const ssize_t n = recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero is the orderly end of the stream. A negative result with EAGAIN just means that
        // nothing is there now, and the pipe stays open.
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        // A send may take only part of the buffer. When the receiver is full the loop waits up to
        // 50 ms at a time and retries, so no byte is lost, but the relay does nothing else
        // meanwhile.
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = send(to, buffer + at, size_t(n - at), MSG_NOSIGNAL);
            if (w < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
                pollfd p{to, POLLOUT, 0};
                poll(&p, 1, 50);
                continue;
            }
            at += w;
        }
        return true;
    }

    void Loop() {
        // Larger than the biggest UDP payload over IPv4, 65,507 bytes, so no datagram is cut.
        uint8_t datagram[65536];
        while (!stop_) {
            // Rebuilt each round: slots 0 to 2 are fixed, and pipe i has slots 3 + 2i and 4 + 2i,
            // so pipe 1 uses 5 and 6.
            std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {udp_, POLLIN, 0}, {up_, POLLIN, 0}};
            for (const Pipe& p : pipes_) fds.push_back({p.client, POLLIN, 0}), fds.push_back({p.server, POLLIN, 0});
            // The 1 ms limit lets held datagrams go out close to their due time even when no
            // socket is active.
            poll(fds.data(), fds.size(), 1);
            if (fds[0].revents & POLLIN) {
                const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in peer = Loopback(upstream_);
                    if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
                        // Made non-blocking after the connect, so that connect itself reports
                        // success or failure directly.
                        fcntl(s, F_SETFL, O_NONBLOCK);
                        pipes_.push_back({c, s});
                        // Its slots in this round's poll array, with no events yet: the walk
                        // below reads two slots for every pipe.
                        fds.push_back({c, POLLIN, 0});
                        fds.push_back({s, POLLIN, 0});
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
                // Replies go to the latest sender, so the relay serves one UDP client at a time.
                client_ = from;
                haveClient_ = true;
                Hold(true, datagram, size_t(got));
            }
            for (;;) {
                const ssize_t got = recv(up_, datagram, sizeof datagram, 0);
                if (got < 0) break;
                Hold(false, datagram, size_t(got));
            }
            // Comes after both receive loops, so with no delay a datagram is passed on in the
            // round it arrived.
            Release();
            for (size_t i = 0; i < pipes_.size();) {
                const pollfd& c = fds[3 + 2 * i];
                const pollfd& s = fds[3 + 2 * i + 1];
                bool alive = true;
                // Hang-ups and errors also lead to a read, because it is the read that reveals the
                // close.
                if (c.revents & (POLLIN | POLLHUP | POLLERR)) alive = Shuttle(pipes_[i].client, pipes_[i].server);
                if (alive && (s.revents & (POLLIN | POLLHUP | POLLERR)))
                    alive = Shuttle(pipes_[i].server, pipes_[i].client);
                // The end of one direction closes both sockets; a half-closed connection isn't
                // kept.
                if (!alive) {
                    close(pipes_[i].client);
                    close(pipes_[i].server);
                    pipes_.erase(pipes_.begin() + long(i));
                    // The pipe and its two slots go together and i stays put. With pipe 1 of three
                    // removed, the slots 7 and 8 of pipe 2 move to 5 and 6, where the next pass
                    // looks for them.
                    fds.erase(fds.begin() + long(3 + 2 * i), fds.begin() + long(3 + 2 * i + 2));
                    continue;
                }
                ++i;
            }
        }
    }

    uint16_t upstream_ = 0;
    uint16_t port_ = 0;
    int listen_ = -1, udp_ = -1, up_ = -1;
    std::vector<Pipe> pipes_;
    std::deque<Held> held_;
    sockaddr_in client_{};
    bool haveClient_ = false;
    std::atomic<uint32_t> delayMs_{0};
    std::atomic<bool> drop_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> toPeer_{0};
    std::thread thread_;
};

}  // namespace ClientTest
