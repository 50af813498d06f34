#pragma once
// Real HTTP/2 servers for tests and benchmarks, started on 127.0.0.1 with the test PKI
// (a root trusted as the only anchor, a leaf for 127.0.0.1): nginx with http2 on a TLS
// listener and nghttpd. Plus a small driver: one secure stream with ALPN "h2" and an
// Http2Connection on it, fetching paths and collecting bodies.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Support/LoopbackPeers.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http2/Http2Connection.h"
#include "Net/Http2/Http2OverStream.h"
#include "Net/Transport/Digest.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace Http2Loopback {

using namespace Oskeldar::Brevanta;

using ServerProcess = QvTest::PeerProcess;

// A scratch folder with a document root, removed at the end.
struct Site {
    std::string dir;
    Site() {
        char tmpl[] = "/tmp/brevanta-h2-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        mkdir((dir + "/htdocs").c_str(), 0755);
        mkdir((dir + "/nginx").c_str(), 0755);
    }
    ~Site() {
        if (!dir.empty()) TestPki::Run({"rm", "-rf", dir}, "/");
    }
    std::string Root() const { return dir + "/htdocs"; }
    void Put(const std::string& name, const std::string& bytes) const { TestPki::WriteFile(Root() + "/" + name, bytes); }
};

inline std::unique_ptr<ServerProcess> StartNginx(const Site& site) {
    const TestPki::Pki& pki = TestPki::Get();
    const std::string servers = " sendfile on;\n server {\n  listen 127.0.0.1:@PORT0@ ssl http2;\n"
                                "  ssl_protocols TLSv1.3;\n  ssl_certificate " + pki.Path("chain.pem") +
                                ";\n  ssl_certificate_key " + pki.Path("leaf.key") + ";\n  root " + site.Root() +
                                ";\n }\n";
    return std::make_unique<ServerProcess>(QvTest::NginxSpec(site.dir + "/nginx", servers, 1));
}

inline std::unique_ptr<ServerProcess> StartNghttpd(const Site& site) {
    const TestPki::Pki& pki = TestPki::Get();
    return std::make_unique<ServerProcess>(QvTest::NghttpdSpec(site.Root(), pki.Path("leaf.key"), pki.Path("chain.pem")));
}

struct Fetch {
    std::string path;
    std::string method = "GET";
    uint16_t status = 0;
    std::string body;
    uint64_t bytes = 0;
    bool keepBody = true;
    Net::Sha256* digest = nullptr;  // when set, every body byte goes through it
    bool done = false;
    Http::StreamEndRecord end;
};

// One connection to 127.0.0.1:port; the fetches are submitted as streams allow.
class Driver {
public:
    Driver() {
        anchor_ = TestPki::Get().root;
        Net::TlsConfig c;
        c.trustMode = 1;
        c.verifier = 1;
        c.anchors = &anchor_;
        c.anchorCount = 1;
        ok_ = context_.Init(c).IsOk();
        Net::PumpConfig p;
        p.maxSockets = 4;
        p.chunkSize = 65536;
        p.chunkCount = 256;
        p.maxTimers = 16;
        p.maxEvents = 256;
        p.clock = Net::SteadyClockMicros;
        auto pump = Net::SocketPump::Create(p);
        ok_ = ok_ && pump.has_value();
        if (!ok_) return;
        pump_ = std::move(*pump);
        const uint16_t alpn[] = {Http::kAlpnH2};
        auto s = Net::SecureStreams::Create(1, context_, alpn);
        ok_ = s.has_value();
        if (!ok_) return;
        streams_ = std::move(*s);
        streams_->Bind(0, pump_.get(), 1);
    }
    ~Driver() { streams_.reset(); }

    bool Ok() const { return ok_; }
    uint32_t Connections() const { return connections_; }
    Http::Http2Connection& Connection() { return conn_; }

    // Runs until every fetch is done or the time runs out; false on time-out or failure.
    bool Run(uint16_t port, std::vector<Fetch>& fetches, int timeoutMs = 20000) {
        if (!ok_) return false;
        auto* stream = streams_->Stream(0);
        if (stream->State() == Net::StreamIdle || stream->State() >= Net::StreamPeerClosed) {
            Net::SocketAddress address = Net::SocketAddress::Ipv4(127, 0, 0, 1, port);
            Net::StreamOpenRequest r;
            r.addresses = &address;
            r.addressCount = 1;
            r.host = "127.0.0.1";
            r.hostLength = 9;
            r.connectAttemptDelay = 250000;
            r.tls = 1;
            if (!streams_->Open(0, r)) return false;
            started_ = false;
            ++connections_;
        }
        fetches_ = &fetches;
        size_t next = 0;
        const uint64_t end = Net::SteadyClockMicros() + uint64_t(timeoutMs) * 1000;
        for (;;) {
            bool all = true;
            for (auto& f : fetches) all = all && f.done;
            if (all && next == fetches.size()) return true;
            if (Net::SteadyClockMicros() > end) return false;
            auto n = pump_->Poll(5);
            if (!n) return false;
            const Net::PumpEvents& e = pump_->Events();
            for (uint32_t k = 0; k < e.count; ++k)
                if (e.tag[k] == 1) stream->OnPumpEvent(e, k);
            const uint64_t now = Net::SteadyClockMicros();
            if (stream->State() == Net::StreamFailed) return false;
            if (!started_ && stream->State() == Net::StreamOpen) {
                if (stream->Alpn() != Http::kAlpnH2) return false;
                Http::Http2Callbacks cb;
                cb.user = this;
                cb.on_head = [](void* u, uint64_t r, uint16_t status, std::span<const Http::FieldLine>,
                                std::span<const Http::FieldId>) { (*static_cast<Driver*>(u)->fetches_)[r].status = status; };
                cb.on_data = [](void* u, uint64_t r, std::span<const uint8_t> d) {
                    Fetch& f = (*static_cast<Driver*>(u)->fetches_)[r];
                    f.bytes += d.size();
                    if (f.digest) f.digest->Update(d);
                    if (f.keepBody) f.body.append(reinterpret_cast<const char*>(d.data()), d.size());
                    return Core::Status::Ok();
                };
                cb.on_done = [](void* u, uint64_t r, const Http::StreamEndRecord& end) {
                    Fetch& f = (*static_cast<Driver*>(u)->fetches_)[r];
                    f.done = true;
                    f.end = end;
                };
                if (!conn_.Start(Http::Http2Settings{}, cb, now)) return false;
                started_ = true;
            }
            if (!started_) continue;
            if (Http::FeedFromStream(conn_, *stream, now).failed) return false;
            while (next < fetches.size() && conn_.CanOpenStream()) {
                Http::Http2Request rq;
                rq.method = fetches[next].method;
                rq.scheme = "https";
                rq.authority = "127.0.0.1";
                rq.path = fetches[next].path;
                rq.noBody = 1;
                if (!conn_.Submit(rq, next, now)) break;
                ++next;
            }
            if (!Http::WriteToStream(conn_, *stream)) return false;
            if (conn_.State() == Http::Http2State::Failed) return false;
        }
    }

private:
    std::span<const uint8_t> anchor_;
    Net::TlsContext context_;
    std::unique_ptr<Net::SocketPump> pump_;
    std::unique_ptr<Net::SecureStreams> streams_;
    Http::Http2Connection conn_;
    std::vector<Fetch>* fetches_ = nullptr;
    bool started_ = false;
    bool ok_ = false;
    uint32_t connections_ = 0;
};

}  // namespace Http2Loopback
