#include "Loading/Tool/NetworkSession.h"

#include <cstdlib>
#include <filesystem>

#include "Host/BuildInfo.h"
#include "Net/Cache/Files.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Cookies/CookieJar.h"
#include "Net/Dns/DnsCache.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Http/HttpDate.h"
#include "Net/Transport/Digest.h"

namespace Oskeldar::Brevanta::Tool {

namespace fs = std::filesystem;

namespace {

std::string Join(std::string_view folder, std::string_view name) {
    std::string s(folder);
    if (!s.empty() && s.back() != '/') s += '/';
    s += name;
    return s;
}


std::string NetworkText(Core::Error e) { return "network: " + std::string(Core::ErrorName(e)); }

}  // namespace

std::optional<Bytes> ReadWholeFile(std::string_view path, uint64_t limit) {
    const Core::Result<uint64_t> size = Fetch::FileSize(path);
    if (!size) return std::nullopt;
    if (*size == 0 || *size > limit) return Bytes{};
    Bytes bytes(static_cast<size_t>(*size));
    const Core::Result<uint64_t> read = Fetch::ReadFileInto(path, bytes);
    // A file that changed size between the two looks counts as unreadable.
    if (!read || *read != *size) return std::nullopt;
    return bytes;
}

Core::Status WriteWholeFile(std::string_view path, std::span<const uint8_t> bytes) {
    std::error_code ec;
    const fs::path parent = fs::path(std::string(path)).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    return Fetch::WriteWholeFile(path, bytes);
}

Dns::DnsResolverOptions SessionDnsOptions() {
    Dns::DnsResolverOptions o;
    o.servers = nullptr;
    o.serverCount = 0;
    o.dohUrl = nullptr;
    o.dohUrlLength = 0;
    o.dohUsesGet = 0;
    o.dohFallsBackToClassic = 1;
    o.systemFallback = 1;
    o.httpsRecords = 1;
    o.serverDiscovery = [](void*) { return Dns::DiscoverDnsServers(); };
    o.serverDiscoveryContext = nullptr;
    o.systemResolver = nullptr;
    o.udpTimeout = 1000000;
    o.attemptsPerServer = 2;
    o.tcpTimeout = 5000000;
    o.dohTimeout = 5000000;
    o.answerWait = 50000;
    o.ipv6Lookups = 1;
    o.ipv6ProbeAddress = Dns::DnsResolverOptions::DefaultIpv6ProbeAddress();
    o.ipv6ProbeInterval = 1000000;
    o.queryRows = 16;
    o.cacheEntries = 256;
    o.ednsPayload = 1232;
    o.eventTag = 213;
    o.systemLookupRunner = nullptr;
    o.systemLookupContext = nullptr;
    return o;
}

Fetch::FetchEngineConfig SessionEngineConfig(const PageFetchOptions& options, std::string_view userAgent,
                                             Fetch::CookieJar* jar, Fetch::HttpCache* cache, Fetch::HstsStore* hsts) {
    Fetch::FetchEngineConfig c;
    c.rows = 32;
    c.streams = 16;
    c.userAgent = userAgent;
    c.sharedResolver = options.externalResolver;
    c.dns = options.dns;
    c.trust = options.trust;
    c.requestTimeoutUs = 30000000;
    c.decodedBudget = 16777216;
    c.ratioBudget = 1024;
    c.ratioGrace = 1048576;
    c.clientFlag = 1;
    c.offerHttp2 = options.offerHttp2;
    c.http3 = options.http3;
    c.http2 = Http::Http2Settings{65536, 6291456, 15728640, 65536, 16777216, 67108864, 4096, 100,
                                  16,    64,      10000,    100,   100,      65536,    16384, 2147483647};
    c.http3Settings = Http::Http3Settings{0, 0, 65536, 16, 16384, 65536, 65536, 10000, 64};
    c.quic = Fetch::FetchQuicSettings{Net::QuicConfig{8, 1048576, 524288, 393216, 131072, 16, 8, 64, 30000000, 10000000},
                                      options.quicFallbackDelayUs, options.quicFallback};
    c.cookieJar = jar;
    c.httpCache = cache;
    c.hstsStore = hsts;
    c.builtInHsts = true;
    return c;
}

const std::array<uint8_t, 32>& CompilerIdentity() {
    static const std::array<uint8_t, 32> identity = [] {
        Net::Sha256 sha;
        for (std::string_view part : {Quorvane::BuildVersionString(), Quorvane::BuildCommit(),
                                      Quorvane::BuildCompiler(), std::string_view(__VERSION__)}) {
            sha.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
            const uint8_t end = 0;  // keeps "ab"+"c" apart from "a"+"bc"
            sha.Update(std::span<const uint8_t>(&end, 1));
        }
        return sha.Final();
    }();
    return identity;
}

NetworkSession::~NetworkSession() {
    // The order the session's parts depend on each other: the engine uses the cache, the
    // jar and the store.
    compileMemory_.reset();
    lastAltSvc_.reset();
    lastHsts_.reset();
    engine_.reset();
    cache_.reset();
    folder_.clear();
    userAgent_.clear();
    ownHsts_.reset();
    ownCookieJar_.reset();
}

Core::TextResult<NetworkSessionPtr> OpenNetworkSession(const PageFetchOptions& options) {
    NetworkSessionPtr s(new NetworkSession());
    if (std::optional<std::string> failed = s->Open(options)) return Core::Unexpected<std::string>(std::move(*failed));
    return s;
}

std::optional<std::string> NetworkSession::Open(const PageFetchOptions& options) {
    compileMemory_ = std::make_unique<Compile::CompileMemory>();
    userAgent_ = std::string(options.userAgent);

    if (options.cookieJar) {
        cookieJar_ = options.cookieJar;
    } else {
        auto jar = Fetch::CookieJar::Create(Fetch::CookieJarLimits{3300, 3000, 180, 150, 10240}, options.storeCommitLimit);
        if (!jar) return NetworkText(jar.error());
        ownCookieJar_ = std::move(*jar);
        cookieJar_ = ownCookieJar_.get();
    }
    if (options.hstsStore) {
        hsts_ = options.hstsStore;
    } else {
        auto store = Fetch::HstsStore::Create(Fetch::HstsStoreLimits{1024, 1}, options.storeCommitLimit);
        if (!store) return NetworkText(store.error());
        ownHsts_ = std::move(*store);
        hsts_ = ownHsts_.get();
        ownsHsts_ = true;
    }

    const Quorvane::ArenaBackend* backend = options.backend ? options.backend : Quorvane::VirtualMemoryBackend();
    std::optional<Bytes> altSvc;
    if (!options.sessionFolder.empty()) {
        std::error_code ec;
        fs::path full = fs::absolute(fs::path(std::string(options.sessionFolder)), ec);
        folder_ = (ec ? fs::path(std::string(options.sessionFolder)) : full).lexically_normal().generic_string();
        while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
        Fetch::HttpCacheConfig cc;
        cc.folder = folder_;
        cc.max_entries = 4096;
        cc.max_total = 268435456;
        cc.max_entry = 33554432;
        auto cache = Fetch::HttpCache::Create(cc, backend);
        if (!cache)
            return "cache " + std::string(options.sessionFolder) + ": " + std::string(Core::ErrorName(cache.error()));
        cache_ = std::move(*cache);
        if (!cache_->Loaded()) fs::create_directory(fs::path(folder_) / "pages", ec);
        if (ownsHsts_) {
            lastHsts_ = ReadWholeFile(Join(folder_, "hsts"), kHstsFileLimit);
            // A damaged file leaves the store empty; the load refuses it as a whole.
            if (lastHsts_ && !lastHsts_->empty()) (void)hsts_->Load(*lastHsts_, Http::WallClockSeconds());
        }
        altSvc = ReadWholeFile(Join(folder_, "alt-svc"), kAltSvcFileLimit);
    }

    engineConfig_ = SessionEngineConfig(options, userAgent_, cookieJar_, cache_.get(), hsts_);
    auto engine = Fetch::FetchEngine::Create(engineConfig_, backend);
    if (!engine) return NetworkText(engine.error());
    engine_ = std::move(*engine);

    if (altSvc && !altSvc->empty())
        (void)engine_->Client()->AltSvc().Load(*altSvc, engine_->Client()->SteadySeconds(), engine_->WallSeconds());
    lastAltSvc_ = std::move(altSvc);

    dnsFileOn_ = cache_ && !options.externalResolver && engine_->OwnResolver();
    if (dnsFileOn_) {
        std::optional<Bytes> dns = ReadWholeFile(Join(folder_, "dns"), kDnsFileLimit);
        if (dns && !dns->empty())
            (void)engine_->OwnResolver()->Cache().Load(*dns, Net::SteadyClockMicros(), engine_->WallSeconds());
    }
    if (Dns::DnsResolver* r = engine_->OwnResolver()) dnsChangeMark_ = r->Cache().ChangeCount();
    return std::nullopt;
}

std::string NetworkSession::SessionErrorText(std::string_view message) const {
    return "cache " + folder_ + ": " + std::string(message);
}

std::optional<std::string> NetworkSession::WriteStoreFileIfChanged(std::optional<Bytes>& last,
                                                                   const std::optional<Bytes>& now,
                                                                   std::string_view name) {
    if (!now) return std::nullopt;
    if (last ? *last == *now : now->size() <= kEmptyStoreFileBytes) return std::nullopt;
    // Replaced whole through a temporary file: a crash mid-write keeps the old file.
    if (!Fetch::ReplaceWholeFile(Join(folder_, name), *now)) return SessionErrorText("cannot write " + std::string(name));
    bytesWritten_ += now->size();
    last = now;
    return std::nullopt;
}

std::optional<std::string> NetworkSession::Save(bool atExit) {
    if (!cache_) return std::nullopt;
    if (cache_->Dirty() || (atExit && cache_->Touched())) {
        if (Core::Status st = cache_->Save(); !st) return SessionErrorText(Core::ErrorName(st.code));
    }
    if (ownsHsts_) {
        const int64_t now = engine_->WallSeconds();
        Bytes buffer(size_t(kEmptyStoreFileBytes + uint64_t(hsts_->Count()) * (255 + 10)));
        Fetch::OutBuffer out{reinterpret_cast<char*>(buffer.data()), buffer.size(), 0};
        if (hsts_->Serialize(now, out)) {
            buffer.resize(size_t(out.length));
            if (auto failed = WriteStoreFileIfChanged(lastHsts_, buffer, "hsts")) return failed;
        }
    }
    if (!atExit) return std::nullopt;

    Http::AltSvcStore& altSvc = engine_->Client()->AltSvc();
    Bytes buffer(size_t(Http::kAltSvcFileHeader + uint64_t(altSvc.CountUsed()) * Http::kAltSvcRecordMax));
    // The two clocks are read a moment apart, so their whole-second difference can move by
    // one between saves; an unchanged store must still give the same bytes.
    const int64_t steadyNow = engine_->Client()->SteadySeconds();
    int64_t offset = engine_->WallSeconds() - steadyNow;
    if (altSvcWallOffset_ && std::abs(offset - *altSvcWallOffset_) <= 1) offset = *altSvcWallOffset_;
    altSvcWallOffset_ = offset;
    if (auto saved = altSvc.Save(steadyNow, steadyNow + offset, buffer)) {
        buffer.resize(size_t(*saved));
        if (auto failed = WriteStoreFileIfChanged(lastAltSvc_, buffer, "alt-svc")) return failed;
    }

    Dns::DnsResolver* resolver = engine_->OwnResolver();
    if (dnsFileOn_ && resolver && dnsChangeMark_ != resolver->Cache().ChangeCount()) {
        Dns::DnsCache& cache = resolver->Cache();
        const uint64_t bound =
            uint64_t(cache.Capacity()) * Fetch::kDnsCacheEntryFileBytes + Fetch::kDnsCacheFileHeaderBytes;
        Bytes bytes(size_t(bound), 0);
        Dns::DnsBuffer out{bytes.data(), uint32_t(bound), 0};
        auto saved = cache.Save(out, Net::SteadyClockMicros(), engine_->WallSeconds());
        if (saved) {
            const std::span<const uint8_t> used(bytes.data(), out.used);
            if (!Fetch::ReplaceWholeFile(Join(folder_, "dns"), used)) return SessionErrorText("cannot write dns");
            bytesWritten_ += out.used;
            dnsChangeMark_ = cache.ChangeCount();
            lastDnsSave_ = DnsSave{*saved, out.used};
        }
    }
    return std::nullopt;
}

uint64_t NetworkSession::BytesWritten() const { return bytesWritten_ + (cache_ ? cache_->BytesWritten() : 0); }

}  // namespace Oskeldar::Brevanta::Tool
