// brevanta-fetch [--http1|--http2] [--ca FILE] [--resolver ADDR:PORT] [--digest] URL...
// Fetches each URL in turn with the browser's own network stack (socket pump, TLS
// context, resolver and HTTP client, connections kept between the URLs) and prints the
// status, the head, the body or its SHA-256, and the timings. Exit status 0 when every
// request got a response, 1 when one failed, 2 for a usage error.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Status.h"
#include "Net/Dns/DnsResolver.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/Digest.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/SystemResolver.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"

using namespace Oskeldar::Brevanta;

namespace {

constexpr uint32_t kPumpWaitMs = 1000;

int Usage() {
    std::fprintf(stderr,
                 "usage: brevanta-fetch [--http1|--http2] [--ca FILE] [--resolver ADDR:PORT] [--digest] URL...\n"
                 "  --http1, --http2     offer only that protocol over TLS (default: h2, then http/1.1)\n"
                 "  --ca FILE            trust only the PEM certificates in FILE (default: the system's roots)\n"
                 "  --resolver ADDR:PORT resolve names with this DNS server (default: the system resolver)\n"
                 "  --digest             print the body's SHA-256 and length instead of the body\n");
    return 2;
}

bool ReadAnchors(const std::string& path, std::vector<std::vector<uint8_t>>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream s;
    s << f.rdbuf();
    const std::string pem = s.str();
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        const int n = i2d_X509(x, nullptr);
        std::vector<uint8_t> der(size_t(n > 0 ? n : 0));
        uint8_t* p = der.data();
        if (n > 0) i2d_X509(x, &p);
        X509_free(x);
        if (!der.empty()) out.push_back(std::move(der));
    }
    BIO_free(bio);
    return !out.empty();
}

// "127.0.0.1:53" or "[::1]:53".
bool ParseServer(std::string_view text, Net::SocketAddress* out) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    for (char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9' || port > 65535) return false;
        port = port * 10 + unsigned(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    Core::Result<Net::SocketAddress> a = Net::ParseIpLiteral(host);
    if (!a) return false;
    *out = *a;
    out->port = uint16_t(port);
    return true;
}

std::string Hex(const Net::Sha256Value& v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

struct Transfer {
    Http::HttpClient* client = nullptr;
    Net::SecureStreams* streams = nullptr;
    bool digest = false;
    Net::Sha256 sha;
    uint64_t bytes = 0;
    uint64_t startedAt = 0, headAt = 0, doneAt = 0;
    bool done = false, http2 = false, https = false;
    int32_t connection = -1;
    uint16_t tlsVersion = 0;
    Core::Status status;
};

// The message for an error, "brevanta-fetch: what: Name".
void Report(const std::string& what, Core::Error e) {
    const std::string_view name = Core::ErrorName(e);
    std::fprintf(stderr, "brevanta-fetch: %s: %.*s\n", what.c_str(), int(name.size()), name.data());
}

double Ms(uint64_t from, uint64_t to) { return to > from ? double(to - from) / 1000.0 : 0.0; }

Http::HttpRequestCallbacks Callbacks() {
    Http::HttpRequestCallbacks c;
    c.on_head = [](uint64_t u, Http::RequestHandle h, const Http::ResponseHead& head) {
        Transfer& f = *reinterpret_cast<Transfer*>(u);
        f.headAt = Net::SteadyClockMicros();
        f.http2 = f.client->Http2StreamId(h) != 0;
        f.connection = f.client->ConnectionOf(h);
        if (f.connection >= 0 && f.https)
            f.tlsVersion = f.streams->Connections().Version(f.streams->Secure(uint32_t(f.connection))->Slot());
        if (f.http2) std::printf("HTTP/2 %u\n", head.status);
        else std::printf("HTTP/1.%u %u\n", head.minor, head.status);
        for (const Http::FieldLine& line : head.fields)
            std::printf("%.*s: %.*s\n", int(line.name.size()), line.name.data(), int(line.value.size()),
                        line.value.data());
        std::printf("\n");
    };
    c.on_data = [](uint64_t u, Http::RequestHandle, std::span<const uint8_t> data) {
        Transfer& f = *reinterpret_cast<Transfer*>(u);
        f.bytes += data.size();
        if (f.digest) f.sha.Update(data);
        else std::fwrite(data.data(), 1, data.size(), stdout);
        return Core::Status::Ok();
    };
    c.on_complete = [](uint64_t u, Http::RequestHandle, Core::Status s) {
        Transfer& f = *reinterpret_cast<Transfer*>(u);
        f.doneAt = Net::SteadyClockMicros();
        f.status = s;
        f.done = true;
    };
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint16_t> alpn = {Http::kAlpnH2, Http::kAlpnHttp11};
    std::string ca, resolverText;
    bool digest = false;
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--http1") alpn = {Http::kAlpnHttp11};
        else if (a == "--http2") alpn = {Http::kAlpnH2};
        else if (a == "--digest") digest = true;
        else if (a == "--ca" && i + 1 < argc) ca = argv[++i];
        else if (a == "--resolver" && i + 1 < argc) resolverText = argv[++i];
        else if (a == "--help" || a == "-h") return Usage();
        else if (!a.empty() && a[0] == '-') return Usage();
        else urls.emplace_back(a);
    }
    if (urls.empty()) return Usage();

    std::vector<std::vector<uint8_t>> anchors;
    std::vector<std::span<const uint8_t>> anchorSpans;
    if (!ca.empty()) {
        if (!ReadAnchors(ca, anchors)) {
            std::fprintf(stderr, "brevanta-fetch: no PEM certificate in %s\n", ca.c_str());
            return 2;
        }
        for (const auto& d : anchors) anchorSpans.emplace_back(d);
    }
    Net::SocketAddress server;
    if (!resolverText.empty() && !ParseServer(resolverText, &server)) {
        std::fprintf(stderr, "brevanta-fetch: --resolver wants ADDR:PORT, got %s\n", resolverText.c_str());
        return 2;
    }

    Net::PumpConfig p;
    p.maxSockets = 64;
    p.chunkSize = 65536;
    p.chunkCount = 512;
    p.maxTimers = 128;
    p.maxEvents = 512;
    p.clock = Net::SteadyClockMicros;
    auto pump = Net::SocketPump::Create(p);
    if (!pump) {
        Report("socket pump", pump.error());
        return 1;
    }

    Net::TlsContext tls;
    Net::TlsConfig tc;
    tc.trustMode = anchors.empty() ? 0 : 1;
    tc.verifier = 1;
    tc.anchors = anchorSpans.data();
    tc.anchorCount = anchorSpans.size();
    if (const Core::Status st = tls.Init(tc); !st) {
        Report("TLS context", st.code);
        return 1;
    }
    auto streams = Net::SecureStreams::Create(16, tls, alpn);
    if (!streams) {
        Report("streams", streams.error());
        return 1;
    }

    Net::SystemResolver system;
    Dns::DnsResolverPtr dns;
    Net::Resolver* resolver = &system;
    if (!resolverText.empty()) {
        Dns::DnsResolverOptions o;
        o.servers = &server;
        o.serverCount = 1;
        o.serverDiscovery = nullptr;
        o.systemFallback = 0;  // names go to the given server only
        o.systemResolver = &system;
        o.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
        auto made = Dns::DnsResolver::Create(o, pump->get());
        if (!made) {
            Report("resolver", made.error());
            return 1;
        }
        dns = std::move(*made);
        resolver = dns.get();
    }

    Http::HttpClientSettings s;
    s.max_connections = 16;
    s.stream_source = streams->get();
    auto client = Http::HttpClient::Create(s, pump->get(), resolver, nullptr);
    if (!client) {
        Report("HTTP client", client.error());
        return 1;
    }

    int failures = 0;
    for (const std::string& url : urls) {
        Transfer f;
        f.client = client->get();
        f.streams = streams->get();
        f.digest = digest;
        f.https = url.rfind("https://", 0) == 0;
        const uint64_t opened = (*client)->Counters().connectionsOpened;
        Http::HttpRequestSpec spec;
        spec.url = url;
        spec.user = reinterpret_cast<uint64_t>(&f);
        spec.callbacks = Callbacks();
        std::printf("GET %s\n", url.c_str());
        f.startedAt = Net::SteadyClockMicros();
        Core::Result<Http::RequestHandle> h = (*client)->Open(spec);
        if (!h) {
            Report(url, h.error());
            ++failures;
            continue;
        }
        while (!f.done) {
            (*client)->Flush();
            if ((*pump)->Poll(kPumpWaitMs)) {
                (*client)->OnPumpEvents((*pump)->Events());
                if (dns) dns->OnPumpEvents((*pump)->Events());
            }
            (*client)->Flush();
        }
        std::fflush(stdout);
        if (f.digest && f.headAt) std::printf("sha256 %s  %llu bytes\n", Hex(f.sha.Final()).c_str(), (unsigned long long)f.bytes);
        else if (f.headAt) std::printf("\n");
        if (!f.status) {
            Report(url, f.status.code);
            ++failures;
            continue;
        }
        const bool fresh = (*client)->Counters().connectionsOpened != opened;
        const char* tlsName = f.tlsVersion == 0x0304 ? ", TLS 1.3" : f.tlsVersion == 0x0303 ? ", TLS 1.2" : "";
        std::printf("-- %s%s, %s connection %d; head %.1f ms, body %.1f ms, total %.1f ms, %llu bytes\n",
                    f.http2 ? "HTTP/2" : "HTTP/1.1", tlsName, fresh ? "new" : "reused", f.connection,
                    Ms(f.startedAt, f.headAt), Ms(f.headAt, f.doneAt), Ms(f.startedAt, f.doneAt),
                    (unsigned long long)f.bytes);
        std::fflush(stdout);
    }
    client->reset();
    return failures ? 1 : 0;
}
