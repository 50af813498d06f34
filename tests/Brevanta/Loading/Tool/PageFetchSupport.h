#pragma once
// What the page fetch tests share: session options that never leave loopback, a scripted
// HTTP/1.1 page server with a table of routes and an arrival log, and small file helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Brevanta/Net/Dns/DohPeer.h"
#include "Brevanta/Net/Http/Client/ScriptedHttpServer.h"
#include "Loading/Tool/NetworkSession.h"
#include "Loading/Tool/PageFetch.h"
#include "Support/LoopbackPeers.h"

namespace PageFetchTest {

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Tool;

inline DohPeer::RefusingSystemResolver& RefusingResolver() {
    static DohPeer::RefusingSystemResolver r;
    return r;
}

// Classic DNS to a loopback port nobody answers on; no system lookups.
inline const Net::SocketAddress& SilentServer() {
    static const Net::SocketAddress a = Net::SocketAddress::Ipv4(127, 0, 0, 1, 9);
    return a;
}

inline PageFetchOptions Options(const std::string& folder = "") {
    static std::deque<std::string> kept;  // the options hold views; every folder text stays
    PageFetchOptions o;
    o.userAgent = "BrevantaTest/1.0";
    if (!folder.empty()) o.sessionFolder = kept.emplace_back(folder);
    o.dns.servers = &SilentServer();
    o.dns.serverCount = 1;
    o.dns.serverDiscovery = nullptr;
    o.dns.systemFallback = 0;
    o.dns.systemResolver = &RefusingResolver();
    o.dns.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
    o.http3 = false;
    o.pageBudgetUs = 10000000;
    return o;
}

inline NetworkSessionPtr Open(const PageFetchOptions& o) {
    auto s = OpenNetworkSession(o);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s ? std::move(*s) : nullptr;
}

struct Route {
    int status = 200;
    std::string contentType = "text/html";
    std::string body{};
    std::string extra{};  // more head lines, each ending in CR LF
    int delayMs = 0;      // before the head
    int stallMs = 0;      // after the head, before the body
    std::string etag{};   // sent as ETag; a request carrying it in If-None-Match gets a 304
    int trickleMs = 0;    // the body goes a byte at a time, this far apart
    size_t missing = 0;   // Content-Length promises this many bytes more than are sent
};

struct Arrival {
    std::string path;
    std::chrono::steady_clock::time_point at, answered;  // answered: the head about to go out
    std::string ifNoneMatch, ifModifiedSince;            // validators the request carried
};

// A page server on 127.0.0.1: keep-alive HTTP/1.1, one route per path, 404 for others.
class PageServer {
public:
    PageServer() : server_([this](HttpPeer::Connection& c) { Serve(c); }) {}
    void Set(const std::string& path, Route r) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(r);
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    uint16_t Port() const { return server_.Port(); }
    std::vector<Arrival> Arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    size_t Count(const std::string& path) {
        size_t n = 0;
        for (const Arrival& a : Arrivals()) n += a.path == path;
        return n;
    }

private:
    void Serve(HttpPeer::Connection& c) {
        HttpPeer::Request q;
        while (c.Read(q, 15000)) {
            Route r;
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back(Arrival{q.target, std::chrono::steady_clock::now(), {}, q.Field("if-none-match"),
                                            q.Field("if-modified-since")});
                index = arrivals_.size() - 1;
                auto it = routes_.find(q.target);
                if (it != routes_.end()) r = it->second;
                else r = Route{404, "text/plain", "missing\n"};
            }
            if (r.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
            const bool notModified = !r.etag.empty() && q.Field("if-none-match") == r.etag;
            if (notModified) {
                r.status = 304;
                r.body.clear();
            }
            std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
            if (!r.contentType.empty() && !notModified) head += "Content-Type: " + r.contentType + "\r\n";
            if (!r.etag.empty()) head += "ETag: " + r.etag + "\r\n";
            if (!notModified) head += "Content-Length: " + std::to_string(r.body.size() + r.missing) + "\r\n";
            head += r.extra + "\r\n";
            {
                // Noted before the first byte leaves: no client can have the answer earlier.
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_[index].answered = std::chrono::steady_clock::now();
            }
            c.Send(head);
            if (r.stallMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.stallMs));
            if (r.trickleMs == 0) c.Send(r.body);
            for (size_t i = 0; r.trickleMs != 0 && i < r.body.size(); ++i) {
                c.Send(r.body.substr(i, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(r.trickleMs));
            }
        }
    }
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Arrival> arrivals_;
    HttpPeer::Server server_;
};

// A PNG signature and IHDR of w × h, then filler up to `size` bytes (the size probe does
// not check the CRC).
inline std::string Png(uint32_t w, uint32_t h, size_t size) {
    std::string s = "\x89PNG\r\n\x1a\n";
    s += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : {w, h})
        for (int k = 3; k >= 0; --k) s += char((v >> (8 * k)) & 0xFF);
    s += std::string("\x08\x06\0\0\0", 5);
    s += std::string(4, '\0');
    s.resize(size, 'p');
    return s;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
inline std::vector<ResourceRequest> Requests(std::initializer_list<std::pair<std::string, ResourceKind>> list) {
    std::vector<ResourceRequest> v;
    for (const auto& [url, kind] : list) v.push_back(ResourceRequest{url, kind, 0});
    return v;
}
// Discovery that asks for `first` in its first cycle and nothing after.
inline DiscoveryHook Once(std::vector<ResourceRequest> first) {
    return [first](uint32_t cycle, const Snapshot&) { return cycle == 0 ? first : std::vector<ResourceRequest>{}; };
}

}  // namespace PageFetchTest
