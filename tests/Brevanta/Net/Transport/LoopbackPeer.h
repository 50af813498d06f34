#pragma once
// Plain blocking sockets on 127.0.0.1 and ::1 that play the peer of the pump in tests.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Net/Transport/SocketAddress.h"

namespace LoopbackPeer {

using Oskeldar::Brevanta::Net::SocketAddress;

inline SocketAddress Loopback4(uint16_t port) { return SocketAddress::Ipv4(127, 0, 0, 1, port); }

// A listening TCP socket on 127.0.0.1 (or ::1) with a port the system chose.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(bool v6 = false, int backlog = 16) {
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        listen(fd, backlog);
        sockaddr_storage s{};
        socklen_t len = sizeof s;
        getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
        port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port) : ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    // Waits up to timeoutMs for a connection; -1 when none came.
    int Accept(int timeoutMs = 2000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// A port on 127.0.0.1 with nobody listening (bound, then closed).
inline uint16_t ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool SendAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t r = send(fd, c, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

// Reads exactly n bytes or until the peer closes / timeoutMs passes without data.
inline std::string ReadN(int fd, size_t n, int timeoutMs = 3000) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, size_t(r));
    }
    return out;
}

}  // namespace LoopbackPeer
