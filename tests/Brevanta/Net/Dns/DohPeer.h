#pragma once
// A DNS-over-HTTPS endpoint on loopback: nginx terminates TLS with the test CA's leaf and
// proxies to a small HTTP/1.1 responder on 127.0.0.1 that answers
// "application/dns-message" queries (POST bodies or GET "dns=" parameters) from a zone
// of its own. The first path segment picks a behaviour, so one endpoint serves every
// case: "/ok", "/charset", "/html", "/big", "/error", "/servfail", "/mismatch", "/slow".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Status.h"
#include "Net/Transport/Resolver.h"
#include "ScriptedDnsServer.h"
#include "Support/LoopbackPeers.h"

namespace DohPeer {

// Never asked: the tests turn the system fall-back off, and a call would show here.
class RefusingSystemResolver final : public Oskeldar::Brevanta::Net::Resolver {
public:
    int starts = 0;
    Oskeldar::Brevanta::Core::Result<uint32_t> Start(std::span<const char>, uint16_t) override {
        ++starts;
        return Oskeldar::Brevanta::Core::Fail(Oskeldar::Brevanta::Core::Error::NameNotResolved);
    }
    Oskeldar::Brevanta::Net::ResolverStatus Result(uint32_t, Oskeldar::Brevanta::Net::ResolverResult*) override {
        return {Oskeldar::Brevanta::Net::ResolverFailed, Oskeldar::Brevanta::Core::Error::IndexOutOfTable};
    }
    void Cancel(uint32_t) override {}
    void MarkEchRejected(std::span<const char>, uint16_t) override {}
};


using DnsWire::Bytes;

struct Seen {
    std::string method, path, query, contentType, accept;
    ScriptedDns::Query dns;
    bool parsed = false;
};

// Unpadded base64url the naive way, one character at a time.
inline bool DecodeBase64Url(const std::string& in, Bytes& out) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    uint32_t acc = 0;
    int bits = 0;
    out.clear();
    for (char c : in) {
        const int v = value(c);
        if (v < 0) return false;
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return true;
}

inline Bytes V4(uint8_t last) { return {192, 0, 2, last}; }
inline Bytes V6(uint8_t last) {
    Bytes b(16, 0);
    b[0] = 0x20;
    b[1] = 0x01;
    b[2] = 0x0d;
    b[3] = 0xb8;
    b[15] = last;
    return b;
}

// The zone: www.doh.test has A, AAAA and an HTTPS record (h2, port 8443); alias.doh.test
// is a CNAME to it with nothing else; every other name does not exist.
inline Bytes ZoneAnswer(const ScriptedDns::Query& q, uint8_t rcode = 0, bool wrongName = false) {
    using ScriptedDns::Rr;
    ScriptedDns::ReplySpec s;
    s.rcode = rcode;
    ScriptedDns::Query asked = q;
    if (wrongName) asked.name = "other.doh.test";
    if (rcode == 0) {
        if (q.name == "www.doh.test") {
            if (q.type == 1) s.answers = {Rr(q.name, 1, 300, V4(1)), Rr(q.name, 1, 300, V4(2))};
            if (q.type == 28) s.answers = {Rr(q.name, 28, 300, V6(1))};
            if (q.type == 65)
                s.answers = {Rr(q.name, 65, 300,
                                DnsWire::Svcb(1, ".", {{1, DnsWire::Alpn({"h2"})}, {3, DnsWire::Port(8443)}}))};
        } else if (q.name == "alias.doh.test") {
            s.answers = {Rr(q.name, 5, 300, DnsWire::NameBytes("www.doh.test"))};
        } else {
            s.rcode = 3;
            s.authority = {Rr("doh.test", 6, 300, ScriptedDns::Soa(60))};
        }
    }
    return ScriptedDns::MakeReply(asked, s);
}

class Responder {
public:
    uint16_t port = 0;

    Responder() {
        listen_ = QvTest::ListenLoopback(&port);
        if (listen_ < 0 || fcntl(listen_, F_SETFL, fcntl(listen_, F_GETFL) | O_NONBLOCK) != 0) {
            port = 0;
            return;
        }
        thread_ = std::thread([this] { Loop(); });
    }
    ~Responder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (Conn& c : conns_) close(c.fd);
        if (listen_ >= 0) close(listen_);
    }
    std::vector<Seen> Requests() {
        std::lock_guard<std::mutex> g(mutex_);
        return seen_;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex_);
        seen_.clear();
    }

private:
    struct Conn {
        int fd = -1;
        std::string in;
        bool silent = false;
    };

    static std::string Field(const std::string& head, const std::string& name) {
        size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            const size_t colon = head.find(':', at);
            const size_t end = head.find("\r\n", at);
            if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
            std::string n = head.substr(at, colon - at);
            for (char& ch : n) ch = char(std::tolower(uint8_t(ch)));
            if (n != name) continue;
            size_t v = colon + 1;
            while (v < end && head[v] == ' ') ++v;
            return head.substr(v, end - v);
        }
        return "";
    }

    // Answers false while the request is incomplete.
    bool Handle(Conn& c) {
        const size_t headEnd = c.in.find("\r\n\r\n");
        if (headEnd == std::string::npos) return false;
        const std::string head = c.in.substr(0, headEnd + 2);
        const std::string length = Field(head, "content-length");
        const size_t bodyLength = length.empty() ? 0 : size_t(std::stoul(length));
        if (c.in.size() < headEnd + 4 + bodyLength) return false;
        Seen s;
        const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        s.method = head.substr(0, sp1);
        std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        const size_t qm = target.find('?');
        s.path = target.substr(0, qm);
        if (qm != std::string::npos) s.query = target.substr(qm + 1);
        s.contentType = Field(head, "content-type");
        s.accept = Field(head, "accept");
        Bytes message;
        if (s.method == "POST") {
            message.assign(c.in.begin() + long(headEnd + 4), c.in.begin() + long(headEnd + 4 + bodyLength));
        } else {
            const size_t at = s.query.rfind("dns=", 0) == 0 ? 0 : s.query.find("&dns=");
            if (at != std::string::npos) {
                const size_t from = at == 0 ? 4 : at + 5;
                DecodeBase64Url(s.query.substr(from, s.query.find('&', from) - from), message);
            }
        }
        s.parsed = ScriptedDns::ParseQuery(message, s.dns);
        const std::string mode = s.path.substr(0, s.path.find('/', 1));
        {
            std::lock_guard<std::mutex> g(mutex_);
            seen_.push_back(s);
        }
        std::string type = "application/dns-message", status = "200 OK";
        Bytes body;
        if (mode == "/slow") {
            c.silent = true;
            return true;
        } else if (!s.parsed) {
            status = "400 Bad Request";
            type = "text/plain";
        } else if (mode == "/html") {
            type = "text/html";
            const std::string page = "<html><body>not dns</body></html>";
            body.assign(page.begin(), page.end());
        } else if (mode == "/big") {
            body = ZoneAnswer(s.dns);
            body.resize(70000, 0);
        } else if (mode == "/error") {
            status = "500 Internal Server Error";
            body = ZoneAnswer(s.dns);
        } else {
            if (mode == "/charset") type = "Application/DNS-Message ; charset=utf-8";
            body = ZoneAnswer(s.dns, mode == "/servfail" ? 2 : 0, mode == "/mismatch");
        }
        std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        out.append(reinterpret_cast<const char*>(body.data()), body.size());
        size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = send(c.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += size_t(n);
            else if (n < 0 && errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else break;
        }
        close(c.fd);
        c.fd = -1;
        return true;
    }

    void Loop() {
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const Conn& c : conns_) fds.push_back({c.fd, short(c.silent ? 0 : POLLIN), 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int fd;
                while ((fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0)
                    conns_.push_back({fd, "", false});
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                Conn& c = conns_[i - 1];
                if (c.silent || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[65536];
                const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.in.append(buf, size_t(n));
                Handle(c);
            }
            std::erase_if(conns_, [](const Conn& c) { return c.fd < 0; });
        }
    }

    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<Conn> conns_;
};

// nginx over TLS in front of the responder, run by the shared loopback fixture.
struct Nginx {
    QvTest::ScratchDir dir{"brevanta-doh"};
    uint16_t port = 0;
    bool running = false;
    bool missing = false;
    std::string failure;

    // With http2, the endpoint offers "h2" and "http/1.1" by ALPN.
    Nginx(const std::string& chain, const std::string& key, uint16_t upstream, bool http2 = false) {
        const std::string servers =
            "  server {\n    listen 127.0.0.1:@PORT0@ ssl" + std::string(http2 ? " http2" : "") +
            ";\n    ssl_protocols TLSv1.3;\n"
            "    ssl_certificate " + chain + ";\n    ssl_certificate_key " + key + ";\n"
            "    location / {\n      proxy_pass http://127.0.0.1:" + std::to_string(upstream) + ";\n"
            "      proxy_read_timeout 30s;\n      proxy_buffering off;\n    }\n  }\n";
        process_ = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir.path, servers, 1));
        running = process_->Ready();
        missing = process_->Missing();
        failure = process_->Failure();
        port = process_->Port();
    }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

private:
    std::unique_ptr<QvTest::PeerProcess> process_;
};

}  // namespace DohPeer
