/*
 * Builds, owns and tears down the network stack that fetch rows run on, and offers the host-level
 * helpers beside it: HSTS lookup, DNS prefetch and the DNS cache file. Create checks the
 * configuration and hands over to Build, which makes the parts bottom up, from the row arena and
 * decoders through TLS, pump, streams and resolver to the HTTP client that ties them together. A
 * failed step returns its error, and the destructor releases whatever was already made. With DNS
 * over HTTPS the resolver and the client need each other, so that link is made last and cut first.
 */
#include "Net/Fetch/FetchEngine.h"

#include <algorithm>

#include <chrono>
#include <vector>

#include "Host/Arena.h"
#include "Net/Cache/ContentDecoders.h"
#include "Net/Cache/Files.h"
#include "Net/Fetch/FetchRowData.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Fetch {

using Quorvane::Arena;

// A row takes 65,536 + 65,536 + 8,192 = 139,264 bytes. The field slots are shared by all rows: 46
// x 23,040 = 1,059,840 bytes, rounded up to whole pages. The eight extra pages leave slack beyond
// the sum of the four regions that Build carves.
uint64_t FetchRowTable::ArenaBytesFor(uint32_t rows) {
    const uint64_t r = rows;
    return Quorvane::RoundUpToPage(uint64_t(kRequestFieldSlots) * kRequestFieldSlotBytes) +
           r * kFetchHeadBytes + r * kFetchValueBytes + r * kFetchUrlBytes + 8 * Quorvane::SystemPageSize();
}

void FetchEngineDeleter::operator()(FetchEngine* e) const { delete e; }

FetchEngine::FetchEngine() = default;

// Teardown runs in dependency order: the resolver may still hold the client for DNS over
// HTTPS, the client holds the streams, the streams hold the TLS context, and everything
// above holds the pump.
FetchEngine::~FetchEngine() {
    // doh_ is set before the resolver is made, so a Build that failed between the two arrives here
    // with doh_ true and no resolver to detach.
    if (doh_ && ownResolver_) ownResolver_->AttachHttpClient(nullptr);
    client_.reset();
    quic_.reset();
    streams_.reset();
    decoders_.reset();
    tls_.Destroy();
    ownResolver_.reset();
    resolver_ = nullptr;
    pump_.reset();
}

ContentDecoders* FetchEngine::Decoders() const { return decoders_ ? decoders_->get() : nullptr; }

bool FetchEngine::DecompressWithDecoders(void* context, std::span<const uint8_t> in, std::span<uint8_t> out) {
    return DecompressCertificate(*static_cast<ContentDecoders*>(context), in, out);
}

Core::Result<FetchEnginePtr> FetchEngine::Create(const FetchEngineConfig& config,
                                                 const Quorvane::ArenaBackend* backend) {
    if (config.rows == 0 || config.rows > kMaxFetchRows || config.streams == 0) return Core::Fail(Core::Error::CountOverBudget);
    FetchEnginePtr engine(new FetchEngine());
    engine->config_ = config;
    if (const Core::Status st = engine->Build(backend ? backend : Quorvane::VirtualMemoryBackend()); !st)
        return Core::Fail(st.code);
    return engine;
}

Core::Status FetchEngine::Build(const Quorvane::ArenaBackend* backend) {
    const FetchEngineConfig& c = config_;
    rows_.rows = c.rows;
    rows_.bodyBudget = c.decodedBudget;
    // One byte more than the budget: DecodeBody needs room to call the decoder again once the
    // output has reached the budget exactly.
    rows_.decodedBufferSize = c.decodedBudget + 1;
    rows_.backend = backend;

    rows_.arena = Arena::Create(FetchRowTable::ArenaBytesFor(c.rows), UINT64_MAX, backend, Quorvane::ArenaFetchRows);
    if (!rows_.arena) return Core::Status::Fail(Core::Error::ArenaFull);
    const uint64_t r = c.rows;
    auto carve = [&](uint64_t size, uint64_t& length) {
        void* p = Arena::CarveRegion(rows_.arena, size);
        length = p ? size : 0;
        return p;
    };
    rows_.urls = static_cast<char*>(carve(r * kFetchUrlBytes, rows_.urlsLength));
    rows_.heads = static_cast<uint8_t*>(carve(r * kFetchHeadBytes, rows_.headsLength));
    rows_.values = static_cast<uint8_t*>(carve(r * kFetchValueBytes, rows_.valuesLength));
    rows_.slots = static_cast<uint8_t*>(carve(uint64_t(kRequestFieldSlots) * kRequestFieldSlotBytes, rows_.slotsLength));
    rows_.columns = new FetchRowTable::Columns(c.rows);
    // The address of this element travels through the HTTP client as the callbacks' user value, so
    // the columns and the engine must stay in place while requests are open.
    for (uint32_t i = 0; i < c.rows; ++i) rows_.columns->context[i] = RowContext{this, i};
    if (const Core::Status st = EnsureFieldSlot(0); !st) return st;

    auto made = ContentDecoders::Create(backend);
    if (!made) return Core::Status::Fail(made.error());
    decoders_ = std::make_unique<ContentDecodersOwner>(std::move(*made));

    trustCopy_ = c.trust ? *c.trust : Net::TlsConfig{};
    // The decompressor is a member because the TLS configuration keeps a plain pointer to it. Its
    // context is the decoder object, which is why the decoders are created before the TLS context.
    if (trustCopy_.decompressorCount == 0) {
        // RFC 8879 algorithm 2: brotli, decoded by the engine's own decoders.
        brotliCertificates_ = Net::CertDecompressor{2, &FetchEngine::DecompressWithDecoders, decoders_->get()};
        trustCopy_.decompressors = &brotliCertificates_;
        trustCopy_.decompressorCount = 1;
    }
    if (const Core::Status st = tls_.Init(trustCopy_); !st) return st;

    doh_ = c.sharedResolver == nullptr && c.dns.dohUrl != nullptr && c.dns.dohUrlLength != 0;
    // With 16 streams, HTTP/3 on and 8 DNS query rows, D is 24, so there are 3 x 16 + 2 x 24 + 8 =
    // 104 sockets and 2 x (24 + 32 + 128) = 368 buffers. DNS over HTTPS adds two streams, which
    // gives 110 and 400.
    const uint64_t S = uint64_t(c.streams) + (doh_ ? 2 : 0);
    const uint64_t D = c.sharedResolver ? 0 : 3 * uint64_t(c.dns.queryRows);
    const uint64_t E = doh_ ? D : 0;
    const uint64_t sockets = (c.http3 ? 3 : 2) * S + 2 * D + 8;
    const uint64_t buffers = 2 * (D + 32 + 8 * S);
    if (S > 0xFFFFFFFFull || sockets > 0xFFFFFFFFull || buffers > 0xFFFFFFFFull)
        return Core::Status::Fail(Core::Error::CountOverBudget);
    streamCount_ = uint32_t(S);

    pumpConfig_.maxSockets = uint32_t(sockets);
    pumpConfig_.chunkSize = 16384;
    pumpConfig_.chunkCount = uint32_t(buffers);
    pumpConfig_.maxTimers = 256;
    pumpConfig_.maxEvents = 256;
    pumpConfig_.receiveCoalescing = 0;
    pumpConfig_.clock = Net::SteadyClockMicros;
    auto pump = Net::SocketPump::Create(pumpConfig_);
    if (!pump) return Core::Status::Fail(pump.error());
    pump_ = std::move(*pump);

    const uint16_t both[] = {Http::kAlpnH2, Http::kAlpnHttp11};
    const uint16_t one[] = {Http::kAlpnHttp11};
    auto streams = c.offerHttp2 ? Net::SecureStreams::Create(uint32_t(S), tls_, both)
                                : Net::SecureStreams::Create(uint32_t(S), tls_, one);
    if (!streams) return Core::Status::Fail(streams.error());
    streams_ = std::move(*streams);

    if (c.http3) {
        const uint16_t h3[] = {Http::kAlpnH3};
        auto quic = Net::QuicConnections::Create(uint32_t(S), tls_, h3, c.quic.transport, nullptr);
        if (!quic) return Core::Status::Fail(quic.error());
        quic_ = std::move(*quic);
    }

    // A shared resolver leaves ownResolver_ null, which turns off prefetching and the DNS cache
    // file and keeps Step from passing it this pump's events.
    if (c.sharedResolver) {
        resolver_ = c.sharedResolver;
    } else {
        Dns::DnsResolverOptions options = c.dns;
        if (options.systemLookupRunner == nullptr && c.systemLookupRunner != nullptr) {
            options.systemLookupRunner = c.systemLookupRunner;
            options.systemLookupContext = c.systemLookupContext;
        }
        auto made = Dns::DnsResolver::Create(options, pump_.get());
        if (!made) return Core::Status::Fail(made.error());
        ownResolver_ = std::move(*made);
        resolver_ = ownResolver_.get();
    }

    // DNS over HTTPS sends its lookups through the same client, so the request count is raised on
    // top of the fetch rows: 32 rows with 8 query rows make 32 + 24 = 56.
    if (uint64_t(c.rows) + E > 0xFFFFFFFFull) return Core::Status::Fail(Core::Error::CountOverBudget);
    Http::HttpClientSettings& s = clientSettings_;
    s.event_tag = c.clientFlag;
    s.max_requests = uint32_t(c.rows + E);
    s.max_connections = uint32_t(S);
    s.max_connections_per_origin = 6;
    s.max_url_length = 8192;
    // Request heads up to 256 KiB (long URLs, many cookies): pages touch only what a head uses.
    s.request_buffer_size = kRequestHeadCeiling;
    s.response_buffer_size = 131072;
    s.max_response_fields = 256;
    s.connect_attempt_delay_us = 250000;
    s.exchange_timeout_us = c.requestTimeoutUs;
    s.stream_source = streams_.get();
    s.http2 = c.http2;
    // The caller's HTTP/2 sizes are raised when needed and never lowered; a head at the ceiling of
    // 262,144 bytes must fit the encoder, and the output buffer gets at least 65,536 more.
    s.http2.encode_buffer_size = std::max(s.http2.encode_buffer_size, kRequestHeadCeiling);
    s.http2.output_buffer_size = std::max(s.http2.output_buffer_size, kRequestHeadCeiling + 65536);
    s.quic = quic_.get();
    s.http3 = c.http3Settings;
    s.alt_svc_capacity = 64;
    s.http3_fallback_delay_us = c.quic.fallbackDelayUs;
    s.http3_fallback = c.quic.fallback;
    auto client = Http::HttpClient::Create(s, pump_.get(), resolver_, nullptr);
    if (!client) return Core::Status::Fail(client.error());
    client_ = std::move(*client);

    if (doh_) ownResolver_->AttachHttpClient(client_.get());
    return Core::Status::Ok();
}

int64_t FetchEngine::WallSeconds() const {
    if (config_.wallClock) return config_.wallClock();
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Core::Status FetchEngine::LoadDnsCache(std::string_view path) {
    if (!ownResolver_) return Core::Status::Fail(Core::Error::NotImplemented);
    auto size = QueryFileSize(path);
    if (!size) return Core::Status::Fail(size.error());
    std::vector<uint8_t> bytes(static_cast<size_t>(*size));
    auto read = ReadFileInto(path, bytes);
    if (!read) return Core::Status::Fail(read.error());
    // Just the bytes that were read are parsed, so a file that shrank after its size was taken
    // does not bring in the zeroed tail of the vector.
    auto loaded = ownResolver_->Cache().Load(std::span<const uint8_t>(bytes.data(), size_t(*read)),
                                             Net::SteadyClockMicros(), WallSeconds());
    return loaded ? Core::Status::Ok() : Core::Status::Fail(loaded.error());
}

Core::Status FetchEngine::SaveDnsCache(std::string_view path) {
    if (!ownResolver_) return Core::Status::Fail(Core::Error::NotImplemented);
    // Sized for a full cache, since the live count is not consulted here; 1,000 entries need 1,000
    // x 1,454 + 12 = 1,454,012 bytes. The file itself gets buffer.used bytes.
    const uint64_t capacity =
        uint64_t(ownResolver_->Cache().Capacity()) * kDnsCacheEntryFileBytes + kDnsCacheFileHeaderBytes;
    std::vector<uint8_t> bytes(static_cast<size_t>(capacity));
    Dns::DnsBuffer buffer{bytes.data(), uint32_t(capacity), 0};
    auto saved = ownResolver_->Cache().Save(buffer, Net::SteadyClockMicros(), WallSeconds());
    if (!saved) return Core::Status::Fail(saved.error());
    // Replaced whole: a cut write must not leave a short file the next start reads as empty.
    return ReplaceWholeFile(path, std::span<const uint8_t>(bytes.data(), buffer.used));
}

uint64_t FetchEngine::DnsCacheFileSize() const {
    if (!ownResolver_) return 0;
    return uint64_t(ownResolver_->Cache().LiveCount(Net::SteadyClockMicros())) * kDnsCacheEntryFileBytes +
           kDnsCacheFileHeaderBytes;
}

// A store, when configured, decides alone: builtInHsts and the preloaded list are consulted here
// only without one.
bool FetchEngine::IsHstsHost(std::string_view host) const {
    if (config_.hstsStore) return config_.hstsStore->ShouldUpgrade(host, WallSeconds());
    return config_.builtInHsts && IsPreloadedHsts(host);
}

// A URL that cannot be parsed counts as no lookup started, not as an error; errors come from the
// resolver's Prefetch alone.
Core::Result<bool> FetchEngine::PrefetchDns(std::string_view url) {
    if (!ownResolver_ || url.size() > kFetchUrlBytes) return false;
    // Normalising can grow a URL (percent-encoding triples a byte).
    char text[3 * kFetchUrlBytes + 64];
    OutBuffer out{text, sizeof text, 0};
    if (!ParseHttpUrl(nullptr, url, out)) return false;
    auto parts = SplitHttpUrl(out.View());
    if (!parts) return false;
    uint16_t port = parts->port;
    std::string_view host = parts->host;
    // The lookup should name the port the fetch will connect to. An http URL on port 80 of an HSTS
    // host is looked up for 443, while one on port 8080 keeps its port.
    if (!parts->https && port == 80 && IsHstsHost(host)) port = 443;
    auto started = ownResolver_->Prefetch(std::span<const char>(host.data(), host.size()), port);
    return started;
}

}  // namespace Oskeldar::Brevanta::Fetch
