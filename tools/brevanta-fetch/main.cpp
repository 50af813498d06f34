// brevanta-fetch [options] URL...
// Fetches each URL in turn through the browser's own network session (its fetch engine,
// cookie jar, HSTS store, Alt-Svc store and, with --cache, its HTTP cache), so the tool
// shows what the browser would get, with curl's habits: the body alone on standard output
// (or in the -o file), the head with -i, the request, the answering URL and the timings
// with -v on standard error. A body is written as it arrives, so one of any size takes the
// same memory. Exit status 0 when every request got a response, 1 when one failed, 2 for
// a usage error, 63 (curl's) when a body passed --max-filesize.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Core/ProgramLine.h"
#include "Core/Status.h"
#include "Loading/Tool/CookieJarFile.h"
#include "Loading/Tool/NetworkSession.h"
#include "Net/Cookies/CookieJar.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/Digest.h"
#include "Net/Transport/SocketAddress.h"

using namespace Oskeldar::Brevanta;

namespace {

// Parse turns the command line into Options, and main checks those that need it, fills the cookie
// jar and opens one network session that serves the URLs one after another. For each URL main
// starts a row in the engine and steps it until it leaves InFlight; the body goes through
// WriteBody, which finds its stream, digest and counters in a BodyOut. Failures and oversized
// bodies are counted rather than ending the run, and the counts choose the exit status. The cookie
// file and the session are saved after the last URL, before the session is destroyed.
constexpr std::string_view kUsage =
    "usage: brevanta-fetch [options] URL...\n"
    "  -o, --output FILE     write the body to FILE instead of standard output\n"
    "  -i, --include         write the response head before the body\n"
    "  -v, --verbose         the request, the answering URL and the timings on standard error\n"
    "  --http1.1, --http1    TLS offers http/1.1 only, no HTTP/3\n"
    "  --http2               HTTP/2 or HTTP/1.1 over TCP, no HTTP/3\n"
    "  --http3               HTTP/3 alone for https URLs: a QUIC failure is the request's (by default\n"
    "                        it follows the server's alt-svc)\n"
    "  --http3-fallback      with --http3, go on over TCP when QUIC fails (-v says why it failed)\n"
    "  --compressed          accept compressed bodies and decode them (the browser always does)\n"
    "  -c, --cookie-jar FILE read cookies from FILE if it exists and write the jar back to it\n"
    "  --cache DIR           keep the HTTP cache and the HSTS and Alt-Svc stores in DIR\n"
    "  --ca FILE             trust only the PEM certificates in FILE (default: the system's roots)\n"
    "  --resolver ADDR:PORT  resolve names with this DNS server (default: the system's)\n"
    "  --digest              write the body's SHA-256 and length instead of the body\n"
    "  --max-filesize BYTES  refuse a body longer than BYTES (suffix k, M or G: times 1024)\n"
    "  -h, --help            this text\n";

// Hands back the status it was given, so that a caller can print the text and return in one
// statement.
int Usage(FILE* to, int status) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), to);
    return status;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// Appends the DER form of each certificate in a PEM file to out, and returns false when the file
// cannot be read or out is still empty at the end.
bool ReadAnchors(const std::string& path, std::vector<std::vector<uint8_t>>& out) {
    std::string pem;
    if (!ReadFile(path, pem)) return false;
    // The BIO reads pem's own memory without copying it, so pem must outlive it.
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    // The loop ends at the first null, which comes at the end of the text or at a block that does
    // not parse; the certificates before it are kept.
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        const int n = i2d_X509(x, nullptr);
        std::vector<uint8_t> der(size_t(n > 0 ? n : 0));
        // i2d_X509 moves the pointer it is given past the bytes it wrote, so it gets a copy of
        // der's address. The first call, with null, only measured the length.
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
    // The last colon splits off the port, since an IPv6 address has colons of its own: "[::1]:53"
    // splits at index 5 into "[::1]" and "53", and the brackets then come off.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    for (char c : text.substr(colon + 1)) {
        // Testing port before it grows keeps the product below from overflowing, however many
        // digits follow. "65536" gets through the loop and is refused by the range test after it.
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

// Two lower-case digits for each byte, high half first: 0xa3 gives "a3".
std::string Hex(const Net::Sha256Value& v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Prints one line of what was being done and the error's name. The lengths are passed because a
// string_view need not end in a zero byte.
void Report(std::string_view what, Core::Error e) {
    const std::string_view name = Core::ErrorName(e);
    std::fprintf(stderr, "brevanta-fetch: %.*s: %.*s\n", int(what.size()), what.data(), int(name.size()), name.data());
}

// Microseconds to milliseconds: 1500 gives 1.5.
double Ms(uint64_t us) { return double(us) / 1000.0; }

// Any value but 1 and 2 reads as HTTP/1.1.
const char* ProtocolName(uint8_t protocol) { return protocol == 2 ? "HTTP/3" : protocol == 1 ? "HTTP/2" : "HTTP/1.1"; }

// curl's status line for each protocol: "HTTP/1.1 200", "HTTP/2 200", "HTTP/3 200".
std::string StatusLine(uint8_t protocol, uint16_t status) {
    return std::string(ProtocolName(protocol)) + " " + std::to_string(status);
}

// The engine's head without its own status line, CRLF after each field.
std::string_view FieldsOf(std::string_view head) {
    const size_t first = head.find("\r\n");
    // The result is a view into head's own characters, so it lasts only as long as they do. A head
    // without any CRLF has no fields and gives an empty view.
    return first == std::string_view::npos ? std::string_view() : head.substr(first + 2);
}

int64_t WallNow() { return int64_t(std::time(nullptr)); }

// "1000", "64k", "2M", "1G" as curl reads them; 0 for anything else.
uint64_t ParseSize(std::string_view text) {
    uint64_t n = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Refuses before multiplying, so that n * 10 + 9 still fits in 64 bits.
        if (n > (UINT64_MAX - 9) / 10) return 0;
        n = n * 10 + uint64_t(text[i] - '0');
    }
    if (i == 0) return 0;
    // Exactly one character may follow the digits. "64k" stops at i = 2 with n = 64 and gives 64
    // << 10 = 65536, while "10kb" has two left and falls through to 0.
    if (i + 1 == text.size()) {
        const char unit = text[i];
        const int shift = unit == 'k' || unit == 'K' ? 10 : unit == 'm' || unit == 'M' ? 20 : unit == 'g' || unit == 'G' ? 30 : -1;
        // The largest n that can be shifted without losing bits is UINT64_MAX >> shift, so a
        // larger one is refused rather than wrapped.
        if (shift < 0 || n > (UINT64_MAX >> shift)) return 0;
        return n << shift;
    }
    return i == text.size() ? n : 0;
}

// Where the sink puts one request's body: the head first when -i asks for it, then the
// bytes, or only their digest.
struct BodyOut {
    FILE* to = nullptr;
    // The engine and the head buffer belong to main and are only borrowed here; they must outlive
    // the request.
    Fetch::FetchEngine* engine = nullptr;
    std::vector<char>* headText = nullptr;
    bool include = false, digest = false;
    // Set by the first WriteHead, so that the head is written once, however many chunks arrive.
    bool headDone = false;
    Net::Sha256 sha;
    // Bytes that reached the sink, counted with and without digest; the digest line and the -v
    // summary print it.
    uint64_t bytes = 0;
};

// Called before each chunk by WriteBody and once more by main when the row is Done. That last call
// gives a response without a body its head; otherwise it finds headDone set and does nothing.
void WriteHead(BodyOut& out, Fetch::FetchRowHandle h) {
    if (out.headDone) return;
    out.headDone = true;
    if (!out.include) return;
    Core::Result<std::string_view> head = out.engine->ResponseHead(h, *out.headText);
    std::fprintf(out.to, "%s\r\n", StatusLine(out.engine->Protocol(h), out.engine->Status(h)).c_str());
    // If the engine cannot give the head, the status line still stands, with no fields after it.
    const std::string_view fields = head ? FieldsOf(*head) : std::string_view();
    std::fwrite(fields.data(), 1, fields.size(), out.to);
}

// The engine's body callback: context is the BodyOut that main put in the BodySink. A short write
// returns FileFailed to the engine instead of going on with a gap in the output.
Core::Status WriteBody(void* context, Fetch::FetchRowHandle h, std::span<const uint8_t> bytes) {
    BodyOut& out = *static_cast<BodyOut*>(context);
    WriteHead(out, h);
    out.bytes += bytes.size();
    if (out.digest) {
        out.sha.Update(bytes);
        return Core::Status::Ok();
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.to) != bytes.size())
        return Core::Status::Fail(Core::Error::FileFailed);
    return Core::Status::Ok();
}

struct Options {
    std::string output, cookieJar, cache, ca, resolver, maxFileSize;
    // http3Now is --http3, which asks for QUIC from the first request; fallback lets such a
    // request go on over TCP. http3 and http2 below only say which protocols may be used at all.
    bool include = false, verbose = false, digest = false, http3Now = false, fallback = false;
    bool http3 = true, http2 = true;
    std::vector<std::string> urls;
};

// 0 to go on, -1 after the usage was asked for, else the exit status.
int Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument as the option's value and steps i past it, whatever it looks
        // like: "-o -v" writes to a file named "-v". At the end of the line it returns false, and
        // the option falls through to the branch that reports a missing value.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        // The protocol options below each set all three protocol flags, so the last one given
        // wins: "--http3 --http2" ends with no HTTP/3.
        if (a == "-h" || a == "--help") return Usage(stdout, -1);
        else if (a == "-i" || a == "--include") o.include = true;
        else if (a == "-v" || a == "--verbose") o.verbose = true;
        else if (a == "--digest") o.digest = true;
        else if (a == "--compressed") {}  // the engine offers and decodes content codings
        else if (a == "--http1" || a == "--http1.1") o.http2 = o.http3 = false, o.http3Now = false;
        else if (a == "--http2") o.http2 = true, o.http3 = false, o.http3Now = false;
        else if (a == "--http3") o.http2 = o.http3 = o.http3Now = true;
        else if (a == "--http3-fallback") o.fallback = true;
        else if ((a == "-o" || a == "--output") && value(o.output)) {}
        else if ((a == "-c" || a == "--cookie-jar") && value(o.cookieJar)) {}
        else if (a == "--cache" && value(o.cache)) {}
        else if (a == "--ca" && value(o.ca)) {}
        else if (a == "--resolver" && value(o.resolver)) {}
        else if (a == "--max-filesize" && value(o.maxFileSize)) {}
        else if (!a.empty() && a[0] == '-') {
            // An option that takes a value and came last lacks it; any other is unknown.
            const bool valued = a == "-o" || a == "--output" || a == "-c" || a == "--cookie-jar" || a == "--cache" ||
                                a == "--ca" || a == "--resolver" || a == "--max-filesize";
            Core::ProgramLine(valued ? std::string(a) + " needs a value" : "unknown option " + std::string(a));
            return Usage(stderr, 2);
        }
        else o.urls.emplace_back(a);
    }
    // At least one URL is required; options alone are a usage error.
    return o.urls.empty() ? Usage(stderr, 2) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Core::SetProgramName("brevanta-fetch");
    Options o;
    // Any value but 0 ends the run: -1, for help that was asked for, becomes exit status 0, and 2
    // is passed on.
    if (const int parsed = Parse(argc, argv, o)) return parsed < 0 ? 0 : parsed;

    // These three and server below are lent to the session through po by pointer, so they are
    // declared before it and must stay unchanged while it lives.
    std::vector<std::vector<uint8_t>> anchors;
    std::vector<std::span<const uint8_t>> anchorSpans;
    Net::TlsConfig trust;
    if (!o.ca.empty()) {
        if (!ReadAnchors(o.ca, anchors)) {
            std::fprintf(stderr, "brevanta-fetch: no PEM certificate in %s\n", o.ca.c_str());
            return 2;
        }
        for (const auto& d : anchors) anchorSpans.emplace_back(d);
        trust.trustMode = 1;
        trust.verifier = 1;
        // Taken only after the loop has added the last span, because a growing vector moves its
        // elements.
        trust.anchors = anchorSpans.data();
        trust.anchorCount = anchorSpans.size();
    }
    Net::SocketAddress server;
    if (!o.resolver.empty() && !ParseServer(o.resolver, &server)) {
        std::fprintf(stderr, "brevanta-fetch: --resolver wants ADDR:PORT, got %s\n", o.resolver.c_str());
        return 2;
    }
    const uint64_t maxFileSize = o.maxFileSize.empty() ? 0 : ParseSize(o.maxFileSize);
    // ParseSize gives 0 for text it cannot read, so an explicit "0" is refused as well. From here
    // on, a maxFileSize of 0 means that the option was not given.
    if (!o.maxFileSize.empty() && maxFileSize == 0) {
        std::fprintf(stderr, "brevanta-fetch: --max-filesize wants a size in bytes, got %s\n", o.maxFileSize.c_str());
        return 2;
    }
    // Opened once for the whole run: with several URLs the bodies follow one another in the same
    // stream.
    FILE* body = stdout;
    if (!o.output.empty() && !(body = std::fopen(o.output.c_str(), "wb"))) {
        std::fprintf(stderr, "brevanta-fetch: cannot write %s\n", o.output.c_str());
        return 2;
    }
    // A large buffer: a long body leaves in few writes rather than one per arriving chunk.
    // Static: standard output is flushed after main returns.
    static char bodyBuffer[1 << 20];
    // setvbuf has to come before any other operation on the stream, so nothing may be written to
    // body above this line.
    std::setvbuf(body, bodyBuffer, _IOFBF, sizeof bodyBuffer);

    // The jar of the browser's own limits, filled from the file when there is one.
    auto jar = Fetch::CookieJar::Create(Fetch::CookieJarLimits{3300, 3000, 180, 150, 10240});
    if (!jar) {
        Report("cookie jar", jar.error());
        return 1;
    }
    if (!o.cookieJar.empty()) {
        std::string text;
        // A file that cannot be read is no error, so a first run starts with an empty jar. Refused
        // lines are reported, and the run goes on.
        if (ReadFile(o.cookieJar, text)) {
            const Tool::CookieFileRead r = Tool::ReadCookieFile(text, **jar, WallNow());
            if (r.refused)
                std::fprintf(stderr, "brevanta-fetch: %s: %u lines are no cookie the jar takes (the first: line %u)\n",
                             o.cookieJar.c_str(), r.refused, r.firstRefusedLine);
        }
    }

    Tool::PageFetchOptions po;
    po.userAgent = "Brevanta/0.1";
    po.trust = o.ca.empty() ? nullptr : &trust;
    po.http3 = o.http3;
    // True by default, false for --http3 alone, and true again for --http3 with --http3-fallback.
    // Without --http3, the fallback option changes nothing here.
    po.quicFallback = !o.http3Now || o.fallback;
    po.offerHttp2 = o.http2;
    po.sessionFolder = o.cache;
    // The session works on this very jar, so main can write the cookies it gathered to the file
    // afterwards. The jar must outlive the session.
    po.cookieJar = jar->get();
    if (!o.resolver.empty()) {
        po.dns.servers = &server;
        po.dns.serverCount = 1;
        po.dns.serverDiscovery = nullptr;
        po.dns.systemFallback = 0;  // names go to the given server only
    }
    Core::TextResult<Tool::NetworkSessionPtr> opened = Tool::OpenNetworkSession(po);
    if (!opened) {
        std::fprintf(stderr, "brevanta-fetch: %s\n", opened.error().c_str());
        return 1;
    }
    Tool::NetworkSession& session = **opened;
    Fetch::FetchEngine& engine = session.Engine();

    int failures = 0, oversized = 0;
    std::vector<char> headText(Fetch::kFetchHeadBytes * 2);
    for (const std::string& url : o.urls) {
        // Only for --http3 together with --http3-fallback. This is done before StepRow, since the
        // entry has to be in the store when the request chooses its connection.
        if (o.http3Now && o.fallback && engine.Client()) {
            // The origin's h3 entry as if its alt-svc had been seen, so the first request
            // goes over QUIC with the TCP race behind it.
            Core::Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl(url);
            if (parts && parts->https) {
                Http::AltSvcParse v;
                v.alternatives[0] = {Http::kAlpnH3, parts->port, 86400};
                v.count = 1;
                std::string host(parts->host);
                Http::HttpClient& client = *engine.Client();
                client.AltSvc().Apply(host, parts->port, v, client.SteadySeconds());
            }
        }
        if (o.verbose) std::fprintf(stderr, "> GET %s\n", url.c_str());
        // A copy, not a reference: the client's counters run on from URL to URL, and only the
        // difference belongs to this request.
        const Http::HttpClientCounters before =
            engine.Client() ? engine.Client()->Counters() : Http::HttpClientCounters{};
        // Why QUIC gave way, when it did during this request: NoError when it did not.
        auto quicFailure = [&]() {
            if (!engine.Client()) return Core::Error::NoError;
            const Http::HttpClientCounters& now = engine.Client()->Counters();
            // If http3Failures went from 3 to 4 during this request, the last failure is this
            // request's own; if it is still 3, lastHttp3Failure is left over from an earlier one
            // and is not reported.
            return now.http3Failures > before.http3Failures ? now.lastHttp3Failure : Core::Error::NoError;
        };
        // New for each URL, so that the head flag, the digest and the byte count start afresh. The
        // row refers to it through sink, so every path that has a row cancels it before out goes
        // away.
        BodyOut out;
        out.to = body;
        out.engine = &engine;
        out.headText = &headText;
        out.include = o.include;
        out.digest = o.digest;
        const Fetch::BodySink sink{&WriteBody, &out, maxFileSize};
        Fetch::FetchRequest request;
        request.destination = Fetch::FetchDestination::Document;
        request.mode = Fetch::RequestMode::Navigate;
        request.sink = &sink;
        Core::Result<Fetch::FetchRowHandle> row = engine.StepRow(url, request);
        // No row was made, so there is nothing to cancel before the next URL.
        if (!row) {
            Report(url, row.error());
            ++failures;
            continue;
        }
        const Fetch::FetchRowHandle h = *row;
        // One URL is driven to its end before the next is started. An error from Step itself
        // leaves the loop with the row possibly still InFlight, which the test below counts as a
        // failure.
        while (engine.State(h) == Fetch::FetchRowState::InFlight) {
            const Core::Status st = engine.Step(1000);
            if (!st) {
                Report(url, st.code);
                break;
            }
        }
        if (engine.State(h) != Fetch::FetchRowState::Done) {
            // A row still InFlight means that Step failed and its error has been printed already;
            // NoError keeps it from being reported twice.
            const Core::Error e = engine.State(h) == Fetch::FetchRowState::InFlight ? Core::Error::NoError : engine.Error(h);
            // Whatever part of the body did arrive leaves the buffer before the message is
            // printed.
            std::fflush(body);
            // Without --max-filesize the same error is an ordinary failure and takes the other
            // branch.
            if (e == Core::Error::DecodedContentOverBudget && maxFileSize) {
                std::fprintf(stderr, "brevanta-fetch: %s: the body passes --max-filesize %llu bytes\n", url.c_str(),
                             static_cast<unsigned long long>(maxFileSize));
                ++oversized;
            } else {
                const Core::Error quic = quicFailure();
                const std::string_view name = Core::ErrorName(e), why = Core::ErrorName(quic);
                // Three cases: with no fallback, QUIC's own reason is the one that matters; with
                // one, both the final error and QUIC's are named; with no QUIC failure, the row's
                // error stands alone. The request counts as one failure in each.
                if (quic != Core::Error::NoError && !po.quicFallback)
                    std::fprintf(stderr, "brevanta-fetch: %s: QUIC failed: %.*s (--http3-fallback would go on over TCP)\n",
                                 url.c_str(), int(why.size()), why.data());
                else if (quic != Core::Error::NoError)
                    std::fprintf(stderr, "brevanta-fetch: %s: %.*s over TCP, after QUIC failed: %.*s\n", url.c_str(),
                                 int(name.size()), name.data(), int(why.size()), why.data());
                else if (e != Core::Error::NoError)
                    Report(url, e);
                ++failures;
            }
            // Gives the row up; h is not used after this.
            engine.Cancel(h);
            continue;
        }
        // Must come before the digest line below, so that -i puts the head first even when no
        // chunk arrived.
        WriteHead(out, h);
        const uint8_t protocol = engine.Protocol(h);
        const std::string statusLine = StatusLine(protocol, engine.Status(h));
        Core::Result<std::string_view> head = engine.ResponseHead(h, headText);
        const std::string_view fields = head ? FieldsOf(*head) : std::string_view();
        // The digest is finished only here, once the row is Done, so a failed request prints none.
        // A response without a body gives the digest of no bytes and a length of 0.
        if (o.digest)
            std::fprintf(body, "sha256 %s  %llu bytes\n", Hex(out.sha.Final()).c_str(),
                         static_cast<unsigned long long>(out.bytes));
        // Body and -v lines go to different streams; flushing first keeps each response ahead of
        // its own report when both reach one terminal.
        std::fflush(body);
        if (o.verbose) {
            // Said only when the answer came over another protocol: a failed QUIC attempt followed
            // by an HTTP/3 answer prints nothing here.
            if (const Core::Error quic = quicFailure(); quic != Core::Error::NoError && protocol != 2) {
                const std::string_view why = Core::ErrorName(quic);
                std::fprintf(stderr, "* QUIC failed: %.*s; %s over TCP instead\n", int(why.size()), why.data(),
                             ProtocolName(protocol));
            }
            // The engine's URL differs from the one asked for when, for instance, a redirect was
            // followed.
            const std::string_view answered = engine.Url(h);
            if (!answered.empty() && answered != url)
                std::fprintf(stderr, "* answered by %.*s\n", int(answered.size()), answered.data());
            std::fprintf(stderr, "< %s\n", statusLine.c_str());
            // Prints one field a line: "A: b" CRLF "C: d" has end = 4, so 6 characters are dropped
            // and "C: d" is left. There find gives npos, substr takes all the rest, and the loop
            // stops. Empty lines are skipped.
            for (std::string_view rest = fields; !rest.empty();) {
                const size_t end = rest.find("\r\n");
                const std::string_view line = rest.substr(0, end);
                if (!line.empty()) std::fprintf(stderr, "< %.*s\n", int(line.size()), line.data());
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 2);
            }
            const Fetch::FetchTimings t = engine.Timings(h);
            const char* cached = engine.CacheUse(h) == Fetch::CacheUse::Network ? "" : ", from the cache";
            // QUIC's handshake is its connect and its TLS at once.
            char setup[96];
            if (protocol == 2)
                std::snprintf(setup, sizeof setup, "quic handshake %.1f ms", Ms(t.tls));
            else
                std::snprintf(setup, sizeof setup, "connect %.1f ms, tls %.1f ms", Ms(t.connect), Ms(t.tls));
            std::fprintf(stderr,
                         "* %s%s, %s connection; dns %.1f ms, %s, waiting %.1f ms, receive %.1f ms, total %.1f ms, "
                         "%llu bytes\n",
                         ProtocolName(protocol), cached, t.reused ? "reused" : "new", Ms(t.dns), setup, Ms(t.waiting),
                         Ms(t.receive), Ms(t.total), static_cast<unsigned long long>(out.bytes));
        }
        // Last, because the status, head, URL and timings above are all read through h.
        engine.Cancel(h);
    }
    // Standard output stays open and is flushed at exit, from the static buffer.
    if (body != stdout) std::fclose(body);
    if (!o.cookieJar.empty()) {
        // Written after the last URL, so that the file holds the jar as all the requests left it.
        const std::string text = Tool::WriteCookieFile(**jar, WallNow());
        std::ofstream f(o.cookieJar, std::ios::binary | std::ios::trunc);
        f << text;
        // Closed before the test, because buffered text may fail to reach the disk only at this
        // point.
        f.close();
        if (!f) {
            std::fprintf(stderr, "brevanta-fetch: cannot write %s\n", o.cookieJar.c_str());
            ++failures;
        }
    }
    // A returned string is the error message; an empty optional means that the save went well.
    if (std::optional<std::string> failed = session.Save(true)) {
        std::fprintf(stderr, "brevanta-fetch: %s\n", failed->c_str());
        ++failures;
    }
    // Ends the session while the jar and the other objects it was lent still exist. The references
    // session and engine are dead from here on.
    opened->reset();
    // A failure outranks an oversized body: with one of each the status is 1, and 63 comes only
    // when nothing else went wrong.
    return failures ? 1 : oversized ? 63 : 0;
}
