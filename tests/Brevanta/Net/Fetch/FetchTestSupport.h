#pragma once
// What the fetch engine's tests share: an engine configuration that trusts only the test
// root and never leaves loopback, and nginx on 127.0.0.1 with plain and TLS servers, a
// leaf for 127.0.0.1 and names under "localhost", and an access log of the request
// fields the engine sends.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../Dns/DohPeer.h"
#include "../Transport/TestPki.h"
#include "Host/Arena.h"
#include "Net/Fetch/FetchEngine.h"
#include "Support/LoopbackPeers.h"
#include "Support/WaitFor.h"

namespace FetchTest {

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;
namespace Q = Oskeldar::Quorvane;

inline DohPeer::RefusingSystemResolver& SystemResolver() {
    static DohPeer::RefusingSystemResolver r;
    return r;
}

// A loopback port nobody listens on: classic DNS queries go nowhere but stay on loopback.
inline const Net::SocketAddress& SilentServer() {
    static const Net::SocketAddress a = Net::SocketAddress::Ipv4(127, 0, 0, 1, 9);
    return a;
}

inline Net::TlsConfig& Trust() {
    static std::span<const uint8_t> anchor;
    static Net::TlsConfig trust;
    const TestPki::Pki& pki = TestPki::Get();
    if (pki.ok && anchor.empty()) {
        anchor = std::span<const uint8_t>(pki.root);
        trust = Net::TlsConfig{};
        trust.trustMode = 1;
        trust.verifier = 1;
        trust.anchors = &anchor;
        trust.anchorCount = 1;
    }
    return trust;
}

inline FetchEngineConfig TestConfig(uint32_t rows = 4, uint32_t streams = 4) {
    FetchEngineConfig c;
    c.rows = rows;
    c.streams = streams;
    c.dns.servers = &SilentServer();
    c.dns.serverCount = 1;
    c.dns.serverDiscovery = nullptr;
    c.dns.systemFallback = 0;
    c.dns.systemResolver = &SystemResolver();
    c.dns.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
    if (TestPki::Get().ok) c.trust = &Trust();
    c.requestTimeoutUs = 5000000;
    return c;
}

// unbound on loopback answering a.test and b.test with 127.0.0.1: names that are not
// potentially trustworthy.
struct Names {
    QvTest::ScratchDir dir{"brevanta-fetch-unbound"};
    std::unique_ptr<QvTest::PeerProcess> process;
    Net::SocketAddress address;
    Names() {
        std::vector<std::string> zone = {"local-zone: \"test.\" static"};
        for (const char* host : {"a.test", "b.test"}) {
            zone.push_back(std::string("local-data: \"") + host + ". 300 IN A 127.0.0.1\"");
        }
        process = std::make_unique<QvTest::PeerProcess>(QvTest::UnboundSpec(dir.path, zone));
        if (process->Ready()) address = Net::SocketAddress::Ipv4(127, 0, 0, 1, process->Port());
    }
    bool Ready() const { return process->Ready(); }
};

inline Names& TestNames() {
    static Names n;
    return n;
}

// The engine asks unbound for names instead of the silent server.
inline bool UseNames(FetchEngineConfig& c) {
    if (!TestNames().Ready()) return false;
    c.dns.servers = &TestNames().address;
    c.dns.serverCount = 1;
    return true;
}

// o1.localhost .. o17.localhost, for the client-hint origin table.
inline std::string Numbered() {
    std::string s;
    for (int i = 1; i <= 17; ++i) s += ",DNS:o" + std::to_string(i) + ".localhost";
    return s;
}

inline FetchEnginePtr Make(const FetchEngineConfig& c) {
    auto e = FetchEngine::Create(c, Q::VirtualMemoryBackend());
    EXPECT_TRUE(e.has_value()) << (e ? "" : Core::ErrorName(e.error()));
    return e ? std::move(*e) : FetchEnginePtr();
}

inline std::string Text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// The fields nginx logs for every request, '|'-separated, in this order.
enum LogField {
    kLogUri, kLogScheme, kLogProtocol, kLogHost, kLogCookie, kLogOrigin, kLogReferer, kLogDest, kLogMode, kLogSite,
    kLogUser, kLogDpr, kLogWidth, kLogIfNoneMatch, kLogIfModifiedSince, kLogFieldCount
};

// nginx with three servers: plain HTTP on ports 0 and 2, TLS (HTTP/2 and HTTP/1.1) on
// port 1, each with the same root and locations. `extra` adds locations.
struct Nginx {
    QvTest::ScratchDir dir{"brevanta-fetch-nginx"};
    std::unique_ptr<QvTest::PeerProcess> process;
    bool brotli = false;

    explicit Nginx(const std::string& locations = "", const std::string& http = "") {
        const TestPki::Pki& pki = TestPki::Get();
        if (!pki.ok) return;
        // A leaf for the loopback names the tests use, from the test intermediate.
        dir.Write("names.ext",
                  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=DNS:a.localhost,DNS:b.localhost,DNS:a.test,DNS:b.test,IP:127.0.0.1" + Numbered() +
                  "\n");
        const std::string ec = "ec_paramgen_curve:P-256";
        int rc = TestPki::Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "names.key",
                               "-out", "names.csr", "-subj", "/CN=a.localhost"},
                              dir.path);
        rc |= TestPki::Run({"openssl", "x509", "-req", "-in", "names.csr", "-CA", pki.Path("inter.pem"), "-CAkey",
                            pki.Path("inter.key"), "-CAcreateserial", "-CAserial", dir / "serial", "-out", "names.pem",
                            "-days", "30", "-extfile", "names.ext"},
                           dir.path);
        if (rc != 0) return;
        std::ifstream leaf(dir / "names.pem"), inter(pki.Path("inter.pem"));
        std::string chain((std::istreambuf_iterator<char>(leaf)), {});
        chain += std::string((std::istreambuf_iterator<char>(inter)), {});
        dir.Write("chain.pem", chain);
        dir.MakeDir("root");
        brotli = access("/usr/lib/nginx/modules/ngx_http_brotli_filter_module.so", R_OK) == 0;
        const std::string root = dir / "root";
        const std::string log = "    access_log " + (dir / "access.log") + " fields;\n";
        const std::string body =
            "    root " + root + ";\n" + log +
            "    location /gz/ { gzip on; gzip_min_length 1; gzip_types *; }\n"
            "    location /zst/ { default_type text/plain; add_header Content-Encoding zstd; }\n"
            "    location = /set-cookie { add_header Set-Cookie $arg_c; return 200 \"set\\n\"; }\n"
            "    location /cors { add_header Access-Control-Allow-Origin $arg_allow; return 200 \"cors\\n\"; }\n"
            "    location = /accept-ch { add_header Accept-CH $arg_ch; return 200 \"<p>hints</p>\\n\"; }\n"
            "    location = /sts { add_header Strict-Transport-Security \"max-age=1000\";\n"
            "      add_header Strict-Transport-Security \"max-age=2000; includeSubDomains\"; return 200 \"sts\\n\"; }\n"
            "    location = /to { add_header Access-Control-Allow-Origin $arg_allow; return 302 $arg_u; }\n" +
            (brotli ? "    location /br/ { brotli on; brotli_min_length 1; brotli_types *; }\n" : "") + locations;
        std::string servers = std::string("  types { text/html html; text/css css; text/plain txt; image/png png; }\n")
+                              "  log_format fields '$request_uri|$scheme|$server_protocol|$host|$http_cookie|"
                              "$http_origin|$http_referer|$http_sec_fetch_dest|$http_sec_fetch_mode|"
                              "$http_sec_fetch_site|$http_sec_fetch_user|$http_sec_ch_dpr|$http_sec_ch_width|"
                              "$http_if_none_match|$http_if_modified_since';\n" + http +
                              "  server {\n    listen 127.0.0.1:@PORT0@;\n" + body + "  }\n"
                              "  server {\n    listen 127.0.0.1:@PORT1@ ssl http2;\n    ssl_protocols TLSv1.3;\n"
                              "    ssl_certificate " + (dir / "chain.pem") + ";\n    ssl_certificate_key " +
                              (dir / "names.key") + ";\n" + body + "  }\n"
                              "  server {\n    listen 127.0.0.1:@PORT2@;\n" + body + "  }\n";
        QvTest::PeerSpec spec = QvTest::NginxSpec(dir.path, servers, 3);
        if (brotli) {
            auto inner = spec.command;
            const std::string conf = dir / "nginx.conf";
            spec.command = [inner, conf](const std::vector<uint16_t>& ports) {
                std::vector<std::string> argv = inner(ports);
                // Dynamic modules load before everything else in the file.
                std::ifstream in(conf);
                std::string text((std::istreambuf_iterator<char>(in)), {});
                in.close();
                std::ofstream(conf) << "load_module /usr/lib/nginx/modules/ngx_http_brotli_filter_module.so;\n"
                                       "load_module /usr/lib/nginx/modules/ngx_http_brotli_static_module.so;\n"
                                    << text;
                return argv;
            };
        }
        process = std::make_unique<QvTest::PeerProcess>(spec);
        WatchTests();
    }
    bool Ready() const { return process && process->Ready(); }
    uint16_t Port(int i) const { return process->Port(i); }
    std::string Http(const std::string& path, const std::string& host = "127.0.0.1", int port = 0) const {
        return "http://" + host + ":" + std::to_string(Port(port)) + path;
    }
    std::string Https(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(Port(1)) + path;
    }
    void Put(const std::string& name, const std::string& bytes) const { dir.Write("root/" + name, bytes); }
    void MakeDir(const std::string& name) const { dir.MakeDir("root/" + name); }

    // The access log, split into fields, once it has at least `count` lines.
    std::vector<std::vector<std::string>> Log(size_t count) const {
        std::vector<std::vector<std::string>> lines;
        QvTest::WaitFor(
            [&] {
                lines.clear();
                for (const std::string& l : QvTest::WrittenLines(dir / "access.log")) {
                    std::vector<std::string> fields;
                    size_t at = 0;
                    for (;;) {
                        const size_t bar = l.find('|', at);
                        fields.push_back(l.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
                        if (bar == std::string::npos) break;
                        at = bar + 1;
                    }
                    fields.resize(kLogFieldCount);
                    lines.push_back(fields);
                }
                return lines.size() >= count;
            },
            QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
        return lines;
    }
    // The logged requests for `uri`, once there are at least `atLeast` of them (or at the
    // deadline). Other tests' lines may still be arriving, so tests count per URI.
    std::vector<std::vector<std::string>> LogFor(const std::string& uri, size_t atLeast = 0) const {
        std::vector<std::vector<std::string>> mine;
        QvTest::WaitFor(
            [&] {
                mine.clear();
                for (auto& line : Log(0))
                    if (line[kLogUri] == uri) mine.push_back(std::move(line));
                return mine.size() >= atLeast;
            },
            QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
        return mine;
    }
    size_t CountFor(const std::string& uri, size_t atLeast = 0) const { return LogFor(uri, atLeast).size(); }
    // The last request for `uri` logged since the running test started (nginx writes its
    // line after the response, so this waits for one); empty fields when none comes. A
    // repeated run fetches the same URIs, so older lines must not answer.
    std::vector<std::string> Last(const std::string& uri) const {
        std::vector<std::string> last(kLogFieldCount);
        QvTest::WaitFor(
            [&] {
                auto lines = Log(0);
                for (size_t at = lines.size(); at > testStartLine; --at)
                    if (lines[at - 1][kLogUri] == uri) {
                        last = std::move(lines[at - 1]);
                        return true;
                    }
                return false;
            },
            QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
        return last;
    }

    // Lines in the access log when the running test started (set by `LogMarks`).
    mutable size_t testStartLine = 0;
    ~Nginx() { LogMarks::Servers().erase(this); }

private:
    struct LogMarks : testing::EmptyTestEventListener {
        static std::set<const Nginx*>& Servers() {
            static std::set<const Nginx*> s;
            return s;
        }
        void OnTestStart(const testing::TestInfo&) override {
            for (const Nginx* n : Servers()) n->testStartLine = n->Log(0).size();
        }
    };
    // The first server installs the listener; each server is marked from the next test on
    // (its own log starts empty in the test that made it).
    void WatchTests() const {
        static bool installed = false;
        if (!installed) {
            installed = true;
            testing::UnitTest::GetInstance()->listeners().Append(new LogMarks);
        }
        LogMarks::Servers().insert(this);
    }
};

// A fetch run to its end: the handle, or 0 when StepRow refused (the error then).
struct Fetched {
    FetchRowHandle handle = 0;
    Core::Error refusal = Core::Error::NoError;
};

inline Fetched RunFetch(FetchEngine& e, const std::string& url, const FetchRequest& r = {}) {
    Fetched f;
    auto h = e.StepRow(url, r);
    if (!h) {
        f.refusal = h.error();
        return f;
    }
    f.handle = *h;
    const Core::Status run = e.RunFor(10000000);
    EXPECT_TRUE(run.IsOk()) << Core::ErrorName(run.code);
    return f;
}

inline FetchRequest SubResource(FetchDestination d, const std::string& initiator, RequestMode mode = RequestMode::NoCors) {
    FetchRequest r;
    r.destination = d;
    r.initiator = initiator;
    r.mode = mode;
    return r;
}

}  // namespace FetchTest
