#pragma once
// A DNS server on 127.0.0.1 that the test scripts: UDP and TCP on one port, every query
// parsed byte by byte and recorded (name, type, EDNS, transport, time), and a handler
// that decides what happens: silence, a reply, a reply sent from another port, or half a
// reply over TCP followed by a close. Stepped from the test's own loop; non-blocking.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "DnsWire.h"

namespace ScriptedDns {

using DnsWire::Bytes;

struct Query {
    uint16_t id = 0;
    std::string name;  // lower case, dotted, no trailing dot
    uint16_t type = 0;
    bool edns = false;
    bool tcp = false;
    double at = 0;  // seconds since the server started
    Bytes raw;
};

struct Action {
    enum Kind { Silent, Reply, ReplyFromOtherPort, HalfThenClose } kind = Silent;
    Bytes reply{};
    std::vector<Bytes> before{};  // UDP: datagrams sent from the right port ahead of the reply
};

inline double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Parses the question of a query the naive way; false when it is not one.
inline bool ParseQuery(const Bytes& b, Query& q) {
    if (b.size() < 12) return false;
    q.id = uint16_t(b[0] << 8 | b[1]);
    if (((b[4] << 8) | b[5]) != 1) return false;
    size_t at = 12;
    q.name.clear();
    while (at < b.size() && b[at] != 0) {
        size_t n = b[at];
        if (n > 63 || at + 1 + n > b.size()) return false;
        if (!q.name.empty()) q.name += '.';
        for (size_t i = 0; i < n; ++i) {
            char c = char(b[at + 1 + i]);
            q.name += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        }
        at += 1 + n;
    }
    if (at + 5 > b.size()) return false;
    q.type = uint16_t(b[at + 1] << 8 | b[at + 2]);
    at += 5;
    q.edns = ((b[10] << 8) | b[11]) > 0 && at + 3 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 41;
    q.raw = b;
    return true;
}

// A reply to q: its question copied, then the given sections.
struct ReplySpec {
    uint8_t rcode = 0;
    bool tc = false;
    std::vector<std::function<void(DnsWire::Writer&)>> answers, authority;
    bool echoOpt = true;
    int idDelta = 0;
};

inline Bytes MakeReply(const Query& q, const ReplySpec& s) {
    DnsWire::Writer w = DnsWire::Reply(uint16_t(q.id + s.idDelta), 1, uint32_t(s.answers.size()),
                                       uint32_t(s.authority.size()), (s.echoOpt && q.edns) ? 1 : 0, s.rcode, s.tc);
    DnsWire::Question(w, q.name, q.type);
    for (auto& r : s.answers) r(w);
    for (auto& r : s.authority) r(w);
    if (s.echoOpt && q.edns) w.U8(0).U16(41).U16(1232).U32(0).U16(0);
    return w.b;
}

inline std::function<void(DnsWire::Writer&)> Rr(std::string owner, uint16_t type, uint32_t ttl, Bytes rdata) {
    return [=](DnsWire::Writer& w) { DnsWire::Record(w, owner, type, ttl, rdata); };
}

// SOA RDATA with MINIMUM as given.
inline Bytes Soa(uint32_t minimum) {
    DnsWire::Writer w;
    w.Name("ns.test").Name("admin.test").U32(1).U32(2).U32(3).U32(4).U32(minimum);
    return w.b;
}

class Server {
public:
    std::function<Action(const Query&)> handler = [](const Query&) { return Action{}; };
    std::vector<Query> queries;
    uint16_t port = 0;

    Server() {
        start_ = Seconds();
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
            int u = Open(SOCK_DGRAM, 0);
            uint16_t p = LocalPort(u);
            int t = Open(SOCK_STREAM, p);
            if (t < 0) {
                close(u);
                continue;
            }
            udp_ = u;
            tcp_ = t;
            listen(tcp_, 8);
            port = p;
        }
        other_ = Open(SOCK_DGRAM, 0);
    }
    ~Server() {
        for (int fd : {udp_, tcp_, other_}) if (fd >= 0) close(fd);
        for (Conn& c : conns_) if (c.fd >= 0) close(c.fd);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    size_t Count(uint16_t type) const {
        size_t n = 0;
        for (const Query& q : queries) n += q.type == type ? 1 : 0;
        return n;
    }

    void Step() {
        uint8_t buf[65536];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t r = recvfrom(udp_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (r < 0) break;
            Query q;
            if (!ParseQuery(Bytes(buf, buf + r), q)) continue;
            q.at = Seconds() - start_;
            queries.push_back(q);
            Action a = handler(q);
            for (const Bytes& d : a.before)
                sendto(udp_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            if (a.kind == Action::Reply || a.kind == Action::HalfThenClose)
                sendto(udp_, a.reply.data(), a.reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            else if (a.kind == Action::ReplyFromOtherPort)
                sendto(other_, a.reply.data(), a.reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
        for (;;) {
            int fd = accept4(tcp_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) break;
            conns_.push_back(Conn{fd, {}});
        }
        for (Conn& c : conns_) {
            if (c.fd < 0) continue;
            ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r == 0) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            if (r > 0) c.in.insert(c.in.end(), buf, buf + r);
            while (c.fd >= 0 && c.in.size() >= 2 && c.in.size() >= 2u + (c.in[0] << 8 | c.in[1])) {
                size_t n = size_t(c.in[0] << 8 | c.in[1]);
                Bytes msg(c.in.begin() + 2, c.in.begin() + 2 + long(n));
                c.in.erase(c.in.begin(), c.in.begin() + 2 + long(n));
                Query q;
                if (!ParseQuery(msg, q)) continue;
                q.tcp = true;
                q.at = Seconds() - start_;
                queries.push_back(q);
                Action a = handler(q);
                Bytes framed = {uint8_t(a.reply.size() >> 8), uint8_t(a.reply.size())};
                framed.insert(framed.end(), a.reply.begin(), a.reply.end());
                if (a.kind == Action::Reply) {
                    send(c.fd, framed.data(), framed.size(), MSG_NOSIGNAL);
                } else if (a.kind == Action::HalfThenClose) {
                    send(c.fd, framed.data(), framed.size() / 2, MSG_NOSIGNAL);
                    close(c.fd);
                    c.fd = -1;
                }
            }
        }
    }

private:
    struct Conn {
        int fd;
        Bytes in;
    };
    static int Open(int type, uint16_t port) {
        int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static uint16_t LocalPort(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    int udp_ = -1, tcp_ = -1, other_ = -1;
    std::vector<Conn> conns_;
    double start_ = 0;
};

}  // namespace ScriptedDns
