// Arbitrary response heads through a live fetch engine's head intake: the input's first
// byte picks the request (destination, mode, scheme, host), its lines until an empty one
// are the status and the fields ("name: value"), the rest is the body. The engine has a
// cookie jar, an HSTS store and an HTTP cache, so Set-Cookie, Strict-Transport-Security,
// Accept-CH, content codings, the CORS check, the stored head and the cache store all run.
// The row's client request is cancelled first: nothing goes to the network.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Host/Arena.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Cookies/CookieJar.h"
#include "Net/Fetch/FetchEngine.h"
#include "Net/Hsts/HstsStore.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

int64_t FixedNow() { return 1800000000; }

const Net::SocketAddress g_closed = Net::SocketAddress::Ipv4(127, 0, 0, 1, 9);

struct Live {
    std::string folder;
    std::unique_ptr<CookieJar> jar;
    std::unique_ptr<HstsStore> hsts;
    std::unique_ptr<HttpCache> cache;
    FetchEnginePtr engine;
    Live() {
        char tmpl[] = "/tmp/brevanta-fuzz-fetch-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        jar = std::move(*CookieJar::Create(CookieJarLimits{}));
        hsts = std::move(*HstsStore::Create(HstsStoreLimits{}));
        auto c = HttpCache::Create({folder, 64, 1 << 22, 1 << 20}, Oskeldar::Quorvane::VirtualMemoryBackend());
        if (!c) std::abort();
        cache = std::move(*c);
        FetchEngineConfig config;
        config.rows = 4;
        config.streams = 2;
        config.http3 = false;
        config.dns.servers = &g_closed;
        config.dns.serverCount = 1;
        config.dns.serverDiscovery = nullptr;
        config.dns.systemFallback = 0;
        config.decodedBudget = 1 << 20;
        config.cookieJar = jar.get();
        config.hstsStore = hsts.get();
        config.httpCache = cache.get();
        config.wallClock = &FixedNow;
        auto e = FetchEngine::Create(config, Oskeldar::Quorvane::VirtualMemoryBackend());
        if (!e) std::abort();
        engine = std::move(*e);
    }
};

Live& Get() {
    static Live live;
    return live;
}

constexpr const char* kUrls[] = {"https://a.localhost:1/x", "http://a.localhost:1/x", "https://127.0.0.1:1/x",
                                 "http://b.localhost:1/y"};
constexpr const char* kPages[] = {"https://a.localhost:1/page", "https://b.localhost:1/page"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Live& live = Get();
    FetchEngine& e = *live.engine;
    const uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    FetchRequest r;
    r.destination = FetchDestination(pick % 6);
    r.mode = RequestMode((pick >> 3) % 3);
    if (r.destination != FetchDestination::Document) r.initiator = kPages[(pick >> 5) & 1];
    r.allowTruncation = (pick & 0x40) != 0;
    auto h = e.StepRow(kUrls[(pick >> 6) & 3], r);
    if (!h) return 0;
    if (e.State(*h) == FetchRowState::InFlight) {
        const uint64_t user = e.CallbackContext(*h);
        const Http::RequestHandle request = e.ClientRequest(*h);
        e.Client()->Cancel(request);

        // Status line, then fields, then the body after the first empty line.
        std::vector<Http::FieldLine> fields;
        uint16_t status = 200;
        size_t at = 0;
        bool first = true;
        while (at < text.size() && fields.size() < 256) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(at, end - at);
            at = end + 1;
            if (line.empty()) break;
            if (first) {
                first = false;
                if (line.size() >= 3 && line[0] >= '1' && line[0] <= '5') {
                    status = uint16_t((line[0] - '0') * 100 + (line[1] % 10) * 10 + line[2] % 10);
                    continue;
                }
            }
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view value = line.substr(colon + 1);
            if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
            fields.push_back({line.substr(0, colon), value});
        }
        Http::ResponseHead head;
        head.status = status;
        head.fields = fields;
        FetchEngine::OnResponseHead(user, request, head);
        const std::string_view body = at < text.size() ? text.substr(at) : std::string_view();
        const auto bytes = reinterpret_cast<const uint8_t*>(body.data());
        const size_t half = body.size() / 2;
        Core::Status st = FetchEngine::OnBodyData(user, request, {bytes, half});
        if (st) st = FetchEngine::OnBodyData(user, request, {bytes + half, body.size() - half});
        FetchEngine::OnDone(user, request, st ? Core::Status::Ok() : st);
        (void)e.Step(0);
    }
    // Every accessor of a finished row.
    (void)e.Status(*h);
    (void)e.Url(*h);
    (void)e.Body(*h);
    (void)e.ContentCodings(*h);
    (void)e.Timings(*h);
    char head[70000];
    (void)e.ResponseHead(*h, head);
    // A row asked again (a 304 whose entry could not be read) is still out: cancelling it
    // stops its request too.
    e.Cancel(*h);
    return 0;
}
