#include "Net/Dns/DnsResolver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <sys/random.h>

#include "Host/AsciiText.h"
#include "Host/Arena.h"
#include "Net/Dns/DnsTransport.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/TcpStream.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Dns {

using Core::Error;
using Core::Status;
using Quorvane::Arena;

namespace {

constexpr uint16_t kRecordTypes[3] = {kTypeA, kTypeAaaa, kTypeHttps};
enum TagKind : uint8_t { KindUdp = 1, KindTcp = 2, KindLookupTimer = 3, KindRowTimer = 4 };

std::string_view StripBrackets(std::string_view h) {
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
    return h;
}

bool Finished(const DnsRecordLookup& l) {
    return l.state == LookupAnswered || l.state == LookupFailed || l.state == LookupSkipped;
}

bool SameSender(const Net::SocketAddress& from, const Net::SocketAddress& server) {
    if (from.family != server.family || from.port != server.port) return false;
    return std::memcmp(from.address, server.address, from.family == Net::FamilyIpv4 ? 4 : 16) == 0;
}

// Families interleaved, starting with the first address's: then alternately the other
// family and the first one's, each in list order; the rest of one family follows when
// the other runs out. At most 8.
uint32_t Interleave(const Net::SocketAddress* list, uint32_t n, Net::SocketAddress* out) {
    if (n == 0) return 0;
    bool taken[24] = {};
    uint32_t count = 0;
    const uint8_t first = list[0].family;
    out[count++] = list[0];
    taken[0] = true;
    bool otherTurn = true;
    while (count < Net::kResolverMaxAddresses) {
        uint32_t pick = n;
        for (uint32_t i = 0; i < n && pick == n; ++i)
            if (!taken[i] && ((list[i].family != first) == otherTurn)) pick = i;
        for (uint32_t i = 0; i < n && pick == n; ++i)
            if (!taken[i]) pick = i;
        if (pick == n) break;
        taken[pick] = true;
        out[count++] = list[pick];
        otherTurn = !otherTurn;
    }
    return count;
}

}  // namespace

uint16_t RandomQueryId() {
    uint16_t v = 0;
    for (;;) {
        ssize_t r = getrandom(&v, sizeof v, 0);
        if (r == ssize_t(sizeof v)) return v;
        if (r < 0 && errno == EINTR) continue;
        // A predictable id would let anyone on the path forge answers.
        std::abort();
    }
}

Net::SocketAddress DnsResolverOptions::DefaultIpv6ProbeAddress() {
    Net::SocketAddress a;
    static constexpr uint8_t kAddress[16] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
    std::memcpy(a.address, kAddress, 16);
    a.port = 53;
    a.family = Net::FamilyIpv6;
    return a;
}

void DnsResolverDeleter::operator()(DnsResolver* r) const { delete r; }

// ---- creation ----------------------------------------------------------------------

Core::Result<DnsResolverPtr> DnsResolver::Create(const DnsResolverOptions& options, Net::SocketPump* pump) {
    if (options.queryRows == 0 || options.queryRows > kMaxQueryRows || options.cacheEntries == 0 ||
        options.cacheEntries > kCacheMaxCapacity || options.attemptsPerServer == 0 ||
        options.serverCount > kMaxDnsServers || options.dohUrlLength > kMaxDohUrlLength || !pump)
        return Core::Fail(Error::CountOverBudget);
    DnsResolverPtr r(new (std::nothrow) DnsResolver());
    if (!r) return Core::Fail(Error::ArenaFull);
    Status s = r->Init(options, pump);
    if (!s) return Core::Fail(s.code);
    return r;
}

Status DnsResolver::Init(const DnsResolverOptions& o, Net::SocketPump* pump) {
    options_ = o;
    pump_ = pump;
    eventTag_ = o.eventTag;
    rowCount_ = o.queryRows;
    const uint64_t lookups = uint64_t(rowCount_) * 3;
    const uint64_t rowsBytes = sizeof(DnsQueryRow) * uint64_t(rowCount_);
    const uint64_t messageBytes = lookups * kMaxQueryLength;
    const uint64_t replyBytes = lookups * kReplyBufferBytes;
    const uint64_t urlBytes = lookups * kDohUrlBufferBytes;
    const uint64_t contextBytes = lookups * sizeof(DohCallbackContext);
    const uint64_t reserve = Quorvane::RoundUpToPage(rowsBytes) + Quorvane::RoundUpToPage(messageBytes) +
                             Quorvane::RoundUpToPage(replyBytes) + Quorvane::RoundUpToPage(sizeof(DnsParse)) +
                             Quorvane::RoundUpToPage(urlBytes) + Quorvane::RoundUpToPage(contextBytes) +
                             DnsCache::ArenaBytesFor(o.cacheEntries) + 8 * Quorvane::SystemPageSize();
    arena_ = Arena::Create(reserve, ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaDns);
    if (!arena_) return Status::Fail(Error::ArenaFull);
    void* rows = Arena::CarveRegion(arena_, rowsBytes);
    void* messages = Arena::CarveRegion(arena_, messageBytes);
    void* replies = Arena::CarveRegion(arena_, replyBytes);
    void* parse = Arena::CarveRegion(arena_, sizeof(DnsParse));
    void* urls = Arena::CarveRegion(arena_, urlBytes);
    void* contexts = Arena::CarveRegion(arena_, contextBytes);
    if (!rows || !messages || !replies || !parse || !urls || !contexts) return Status::Fail(Error::ArenaFull);
    if (Arena::GrowRegion(arena_, rows, sizeof(DnsQueryRow), rowCount_, rowCount_) < rowCount_ ||
        Arena::GrowRegion(arena_, messages, kMaxQueryLength, lookups, lookups) < lookups ||
        Arena::GrowRegion(arena_, contexts, sizeof(DohCallbackContext), lookups, lookups) < lookups ||
        Arena::GrowRegion(arena_, parse, sizeof(DnsParse), 1, 1) < 1)
        return Status::Fail(Error::ArenaFull);
    rows_ = static_cast<DnsQueryRow*>(rows);
    for (uint32_t i = 0; i < rowCount_; ++i) std::construct_at(rows_ + i);
    messages_ = static_cast<uint8_t*>(messages);
    replies_ = static_cast<uint8_t*>(replies);
    dohUrls_ = static_cast<char*>(urls);
    contexts_ = static_cast<DohCallbackContext*>(contexts);
    for (uint64_t i = 0; i < lookups; ++i) std::construct_at(contexts_ + i, DohCallbackContext{this, uint32_t(i)});
    parse_ = std::construct_at(static_cast<DnsParse*>(parse));
    Status cache = cache_.Init(arena_, o.cacheEntries);
    if (!cache) return cache;

    streams_.reset(new (std::nothrow) Net::TcpStream[lookups]);
    if (!streams_) return Status::Fail(Error::ArenaFull);
    if (o.systemResolver) {
        system_ = o.systemResolver;
    } else {
        ownSystem_.reset(new (std::nothrow) Net::SystemResolver(o.systemLookupRunner, o.systemLookupContext));
        if (!ownSystem_) return Status::Fail(Error::ArenaFull);
        system_ = ownSystem_.get();
    }

    if (o.serverCount > 0) {
        for (uint64_t i = 0; i < o.serverCount; ++i) servers_[i] = o.servers[i];
        serverCount_ = uint32_t(o.serverCount);
    } else if (o.serverDiscovery) {
        DnsServerDiscovery d = o.serverDiscovery(o.serverDiscoveryContext);
        if (d.ok) {
            serverCount_ = std::min<uint32_t>(d.count, kMaxDnsServers);
            std::copy(d.servers, d.servers + serverCount_, servers_);
            nrpt_ = d.nrpt;
        }
    }

    if (o.dohUrlLength > 0) {
        char normalised[kMaxDohUrlLength];
        Fetch::OutBuffer out{normalised, sizeof normalised, 0};
        Status u = Fetch::ParseHttpUrl(nullptr, std::string_view(o.dohUrl, o.dohUrlLength), out);
        if (!u) return u;
        auto parts = Fetch::SplitHttpUrl(out.View());
        if (!parts) return Status::Fail(parts.error());
        auto host = DnsName::FromText(StripBrackets(parts->host));
        if (host) dohHost_ = *host;
        std::memcpy(dohUrl_, o.dohUrl, o.dohUrlLength);
        dohUrlLength_ = uint32_t(o.dohUrlLength);
        dohConfigured_ = 1;
    }
    return Status::Ok();
}

DnsResolver::~DnsResolver() {
    if (rows_)
        for (uint32_t i = 0; i < rowCount_; ++i)
            if (rows_[i].state != RowFree) ReleaseRow(i);
    ownSystem_.reset();
    streams_.reset();
    if (arena_) Arena::Release(arena_);
}

uint8_t* DnsResolver::ReplyBuffer(uint32_t lookup) {
    if (lookup >= repliesFit_) {
        const uint64_t lookups = uint64_t(rowCount_) * 3;
        uint64_t fit = Arena::GrowRegion(arena_, replies_, kReplyBufferBytes, lookup + 1, lookups);
        if (fit <= lookup) return nullptr;
        repliesFit_ = fit;
    }
    return replies_ + uint64_t(lookup) * kReplyBufferBytes;
}

char* DnsResolver::DohUrlBuffer(uint32_t lookup) {
    if (lookup >= dohUrlsFit_) {
        const uint64_t lookups = uint64_t(rowCount_) * 3;
        uint64_t fit = Arena::GrowRegion(arena_, dohUrls_, kDohUrlBufferBytes, lookup + 1, lookups);
        if (fit <= lookup) return nullptr;
        dohUrlsFit_ = fit;
    }
    return dohUrls_ + uint64_t(lookup) * kDohUrlBufferBytes;
}

void DnsResolver::AttachHttpClient(Http::HttpClient* client) {
    if (client == http_) return;
    // Requests of the old client cannot be carried over: they fail over as the DoH
    // failure path would.
    for (uint32_t i = 0; i < rowCount_ * 3; ++i) {
        DnsRecordLookup& l = Lookup(i);
        if (l.dohOpen) {
            http_->Cancel(l.dohRequest);
            l.dohOpen = 0;
        }
    }
    Http::HttpClient* old = http_;
    http_ = client;
    if (!old) return;
    for (uint32_t i = 0; i < rowCount_ * 3; ++i)
        if (Lookup(i).state == LookupDoh) DnsTransport::DohFailed(*this, i, Error::DnsDohFailed);
}

// ---- rows --------------------------------------------------------------------------

DnsResolver::Route DnsResolver::RouteFor(const DnsName& name) const {
    // The DoH server's own name never goes over DoH: it is needed to reach the server.
    const bool doh = dohConfigured_ && !nrpt_ && http_ && !(dohHost_.length > 0 && name == dohHost_);
    const bool classic = serverCount_ > 0 && !nrpt_;
    if ((!doh && !classic) || name.IsRoot() || name.LabelCount() == 1 || Quorvane::EqualsIgnoreAsciiCase(name.LastLabel(), "local"))
        return Route::System;
    return doh ? Route::Doh : Route::Udp;
}

uint32_t DnsResolver::FreeRow() const {
    for (uint32_t i = 0; i < rowCount_; ++i)
        if (rows_[i].state == RowFree) return i;
    return rowCount_;
}

uint32_t DnsResolver::FreeRowCount() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < rowCount_; ++i) n += rows_[i].state == RowFree ? 1 : 0;
    return n;
}

uint32_t DnsResolver::Reserve() const { return rowCount_ >= 8 ? rowCount_ / 4 : 1; }

void DnsResolver::SetUpRow(uint32_t row, uint16_t port) {
    DnsQueryRow& r = rows_[row];
    for (uint32_t k = 0; k < 3; ++k) {
        const uint16_t sequence = r.lookups[k].timerSequence;  // stale expiries stay stale
        r.lookups[k] = DnsRecordLookup{};
        r.lookups[k].timerSequence = sequence;
    }
    r.result = Net::ResolverResult{};
    r.answerWaitStart = 0;
    r.httpsWaitStart = 0;
    r.timerArmed = 0;
    r.systemQuery = 0;
    r.port = port;
    r.prefetch = 0;
    r.error = Error::NoError;
    r.state = RowSettingUp;
}

bool DnsResolver::Ipv6Routable() {
    const uint64_t now = pump_->Now();
    if (!probed_ || now - probedAt_ >= options_.ipv6ProbeInterval) {
        probed_ = 1;
        probedAt_ = now;
        ipv6Routable_ = Net::SocketPump::ProbeRoute(options_.ipv6ProbeAddress).IsOk() ? 1 : 0;
    }
    return ipv6Routable_ != 0;
}

void DnsResolver::StartLookup(uint32_t row, uint32_t k, uint8_t transport) {
    DnsQueryRow& r = rows_[row];
    DnsRecordLookup& l = r.lookups[k];
    const uint16_t sequence = l.timerSequence;
    l = DnsRecordLookup{};
    l.timerSequence = sequence;
    l.type = kRecordTypes[k];
    l.transport = transport;
    if (k == 2) {
        if (!options_.httpsRecords || r.port == 80 || !DnsName::HttpsLookupName(r.name, r.port, &l.name)) {
            l.state = LookupSkipped;
            return;
        }
    } else {
        l.name = r.name;
    }
    if (k == 1 && (!options_.ipv6Lookups || !Ipv6Routable())) {
        l.state = LookupSkipped;
        return;
    }
    const uint64_t now = pump_->Now();
    uint32_t slot = cache_.FindFresh(l.name, l.type, now);
    if (slot != kCacheNone) {
        cache_.Pin(slot);
        l.pinned = slot;
        l.state = LookupAnswered;
        return;
    }
    slot = cache_.FindStale(l.name, l.type, now);
    if (slot != kCacheNone) {
        cache_.Pin(slot);
        l.pinned = slot;
        if (!(r.prefetch && cache_.ClaimRefresh(slot, now))) {
            l.servedStale = 1;
            l.state = LookupAnswered;
            return;
        }
        l.refreshing = 1;
    }
    l.queryId = transport == 1 ? 0 : RandomQueryId();
    DnsTransport::Send(*this, row * 3 + k);
}

void DnsResolver::StartLookups(uint32_t row, Route route, uint8_t mask, const uint8_t* transports) {
    for (uint32_t k = 0; k < 3; ++k) {
        if (!(mask & (1u << k))) {
            DnsRecordLookup& l = rows_[row].lookups[k];
            l.type = kRecordTypes[k];
            l.state = LookupSkipped;
            continue;
        }
        StartLookup(row, k, transports ? transports[k] : (route == Route::Doh ? 1 : 0));
    }
}

void DnsResolver::StartBackgroundRefresh(uint32_t row) {
    const uint64_t now = pump_->Now();
    uint8_t mask = 0;
    uint8_t transports[3] = {};
    for (uint32_t k = 0; k < 3; ++k) {
        const DnsRecordLookup& l = rows_[row].lookups[k];
        if (l.servedStale && l.pinned != kCacheNone && cache_.RefreshDue(l.pinned, now)) {
            mask |= uint8_t(1u << k);
            transports[k] = l.transport;
        }
    }
    if (!mask || FreeRowCount() <= Reserve()) return;
    const uint32_t second = FreeRow();
    SetUpRow(second, rows_[row].port);
    DnsQueryRow& s = rows_[second];
    s.prefetch = 1;
    s.name = rows_[row].name;
    std::memcpy(s.host, rows_[row].host, rows_[row].hostLength);
    s.hostLength = rows_[row].hostLength;
    StartLookups(second, Route::Udp, mask, transports);
    s.state = RowRunning;
    CheckCompletion(second);
}

Core::Result<uint32_t> DnsResolver::Start(std::span<const char> host, uint16_t port) {
    const std::string_view h = StripBrackets(std::string_view(host.data(), host.size()));
    const uint32_t row = FreeRow();
    if (row == rowCount_) return Core::Fail(Error::CountOverBudget);
    SetUpRow(row, port);
    DnsQueryRow& r = rows_[row];
    if (auto literal = Net::ParseIpLiteral(h)) {
        r.result.addresses[0] = *literal;
        r.result.addresses[0].port = port;
        r.result.addressCount = 1;
        r.state = RowResolved;
        return row;
    }
    auto name = DnsName::FromText(h);
    if (!name) {
        r.state = RowFree;
        return Core::Fail(Error::NameNotResolved);
    }
    r.name = *name;
    std::memcpy(r.host, h.data(), h.size());
    r.hostLength = uint16_t(h.size());
    if (Quorvane::EqualsIgnoreAsciiCase(r.name.LastLabel(), "localhost")) {
        r.result.addresses[0] = Net::SocketAddress::Ipv6Loopback(port);
        r.result.addresses[1] = Net::SocketAddress::Ipv4(127, 0, 0, 1, port);
        r.result.addressCount = 2;
        r.state = RowResolved;
        return row;
    }
    const Route route = RouteFor(r.name);
    if (route == Route::System) {
        HandToSystem(row);
        return row;
    }
    for (uint32_t j = 0; j < rowCount_; ++j) {
        DnsQueryRow& o = rows_[j];
        if (j == row || o.state != RowRunning || !o.prefetch || o.port != port || !(o.name == r.name)) continue;
        bool refreshing = false;
        for (const DnsRecordLookup& l : o.lookups) refreshing = refreshing || l.refreshing;
        if (refreshing) continue;
        o.prefetch = 0;
        r.state = RowFree;
        CheckCompletion(j);
        return j;
    }
    // A lookup over DoH leaves the last row free: reaching the DoH server takes a row of its
    // own (its address, or its name over classic DNS), and lookups holding every row while
    // they wait for that server would wait until they time out.
    if (route == Route::Doh && FreeRowCount() == 0) {
        r.state = RowFree;
        return Core::Fail(Error::CountOverBudget);
    }
    StartLookups(row, route, 7, nullptr);
    r.state = RowRunning;
    StartBackgroundRefresh(row);
    CheckCompletion(row);
    return row;
}

Core::Result<bool> DnsResolver::Prefetch(std::span<const char> host, uint16_t port) {
    const std::string_view h = StripBrackets(std::string_view(host.data(), host.size()));
    if (Net::ParseIpLiteral(h)) return false;
    auto name = DnsName::FromText(h);
    if (!name || Quorvane::EqualsIgnoreAsciiCase(name->LastLabel(), "localhost")) return false;
    const Route route = RouteFor(*name);
    if (route == Route::System) return false;
    for (uint32_t j = 0; j < rowCount_; ++j)
        if (rows_[j].state == RowRunning && rows_[j].port == port && rows_[j].name == *name) return false;
    // Nothing to do when every record it would ask for is fresh, or stale with its
    // refresh not yet due.
    const uint64_t now = pump_->Now();
    bool needed = false;
    for (uint32_t k = 0; k < 3 && !needed; ++k) {
        DnsName key = *name;
        if (k == 2 && (!options_.httpsRecords || port == 80 || !DnsName::HttpsLookupName(*name, port, &key))) continue;
        if (k == 1 && (!options_.ipv6Lookups || !Ipv6Routable())) continue;
        if (cache_.FindFresh(key, kRecordTypes[k], now) != kCacheNone) continue;
        uint32_t stale = cache_.FindStale(key, kRecordTypes[k], now);
        if (stale != kCacheNone && !cache_.RefreshDue(stale, now)) continue;
        needed = true;
    }
    if (!needed) return false;
    if (FreeRowCount() <= Reserve()) return Core::Fail(Error::CountOverBudget);
    const uint32_t row = FreeRow();
    SetUpRow(row, port);
    DnsQueryRow& r = rows_[row];
    r.prefetch = 1;
    r.name = *name;
    std::memcpy(r.host, h.data(), h.size());
    r.hostLength = uint16_t(h.size());
    StartLookups(row, route, 7, nullptr);
    r.state = RowRunning;
    CheckCompletion(row);
    return true;
}

uint32_t DnsResolver::PrefetchesInFlight() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < rowCount_; ++i) n += (rows_[i].state != RowFree && rows_[i].prefetch) ? 1 : 0;
    return n;
}

bool DnsResolver::ArmRowTimer(uint32_t row, uint64_t delay) {
    DnsQueryRow& r = rows_[row];
    CancelRowTimer(row);
    r.timerSequence = uint16_t(r.timerSequence + 1);
    auto t = pump_->AddTimer(delay, Tag(KindRowTimer, r.timerSequence, row));
    if (!t) return false;
    r.timer = *t;
    r.timerArmed = 1;
    return true;
}

void DnsResolver::CancelRowTimer(uint32_t row) {
    DnsQueryRow& r = rows_[row];
    if (r.timerArmed) pump_->RemoveTimer(r.timer);
    r.timerArmed = 0;
}

void DnsResolver::CheckCompletion(uint32_t row) {
    DnsQueryRow& r = rows_[row];
    if (r.state != RowRunning) return;
    const DnsRecordLookup* l = r.lookups;
    if (r.prefetch) {
        if (Finished(l[0]) && Finished(l[1]) && Finished(l[2])) ReleaseRow(row);
        return;
    }
    const bool a = Finished(l[0]), aaaa = Finished(l[1]);
    if (!a && !aaaa) return;
    const uint64_t now = pump_->Now();
    const uint64_t wait = options_.answerWait;
    auto waitOver = [&](uint64_t& start) {
        if (start == 0) {
            start = std::max<uint64_t>(now, 1);
            if (wait > 0 && !ArmRowTimer(row, wait)) {
                for (uint32_t k = 0; k < 3; ++k) StopLookup(row * 3 + k);
                r.error = Error::CountOverBudget;
                r.state = RowFailed;
                return false;
            }
        }
        return now - start >= wait;
    };
    if (a != aaaa) {
        const DnsRecordLookup& done = a ? l[0] : l[1];
        if (done.state != LookupAnswered || done.pinned == kCacheNone ||
            cache_.StatusOf(done.pinned) != CachePositive || cache_.Addresses(done.pinned).empty())
            return;
        if (!waitOver(r.answerWaitStart)) return;
    }
    if (!Finished(l[2]) && !waitOver(r.httpsWaitStart)) return;
    FinishRow(row);
}

void DnsResolver::FinishRow(uint32_t row) {
    DnsQueryRow& r = rows_[row];
    for (uint32_t k = 0; k < 3; ++k) {
        DnsRecordLookup& l = r.lookups[k];
        if (!Finished(l)) {
            StopLookup(row * 3 + k);
            l.state = LookupSkipped;
        }
    }
    CancelRowTimer(row);
    r.result = Net::ResolverResult{};
    uint16_t port = r.port;
    auto positive = [&](const DnsRecordLookup& l) {
        return l.state == LookupAnswered && l.pinned != kCacheNone && cache_.StatusOf(l.pinned) == CachePositive;
    };
    const DnsRecordLookup& https = r.lookups[2];
    if (positive(https) && cache_.Summary(https.pinned).priority != 0) {
        const HttpsRecordSummary& s = cache_.Summary(https.pinned);
        if (s.flags & SvcbPort) port = s.port;
        r.result.alpnCount = s.alpnCount;
        std::copy(s.alpnIds, s.alpnIds + s.alpnCount, r.result.alpnIds);
        auto ech = cache_.Ech(https.pinned);
        r.result.echConfigList = ech.empty() ? nullptr : ech.data();
        r.result.echConfigListLength = ech.size();
    }
    Net::SocketAddress gathered[24];
    uint32_t n = 0;
    for (uint32_t k : {1u, 0u}) {
        if (!positive(r.lookups[k])) continue;
        for (const Net::SocketAddress& a : cache_.Addresses(r.lookups[k].pinned)) gathered[n++] = a;
    }
    if (n == 0 && positive(https))
        for (const Net::SocketAddress& a : cache_.Addresses(https.pinned)) gathered[n++] = a;
    if (n == 0) {
        if (options_.systemFallback) {
            r.result = Net::ResolverResult{};
            HandToSystem(row);
            return;
        }
        const DnsRecordLookup& a = r.lookups[0];
        const DnsRecordLookup& aaaa = r.lookups[1];
        if (a.state == LookupAnswered || aaaa.state == LookupAnswered)
            r.error = Error::NameNotResolved;
        else if (aaaa.state == LookupFailed)
            r.error = aaaa.error;
        else if (a.state == LookupFailed)
            r.error = a.error;
        else
            r.error = Error::NameNotResolved;
        r.result = Net::ResolverResult{};
        r.state = RowFailed;
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        gathered[i].port = port;
    }
    r.result.addressCount = Interleave(gathered, n, r.result.addresses);
    r.state = RowResolved;
}

void DnsResolver::HandToSystem(uint32_t row) {
    DnsQueryRow& r = rows_[row];
    auto q = system_->Start(std::span<const char>(r.host, r.hostLength), r.port);
    if (!q) {
        r.error = q.error();
        r.state = RowFailed;
        return;
    }
    r.systemQuery = *q;
    r.state = RowSystem;
}

void DnsResolver::PollSystem(uint32_t row) {
    DnsQueryRow& r = rows_[row];
    Net::ResolverResult out;
    Net::ResolverStatus st = system_->Result(r.systemQuery, &out);
    if (st.state == Net::ResolverRunning) return;
    if (st.state == Net::ResolverResolved) {
        r.result = out;
        r.state = RowResolved;
    } else {
        r.error = st.error;
        r.state = RowFailed;
    }
    system_->Cancel(r.systemQuery);
}

void DnsResolver::StopLookup(uint32_t index) {
    DnsRecordLookup& l = Lookup(index);
    if (l.udpFamily) pump_->Close(l.udpSocket);
    l.udpFamily = 0;
    l.udpSocket = 0;
    if (l.timerArmed) pump_->RemoveTimer(l.timer);
    l.timerArmed = 0;
    streams_[index].Close();
    if (l.dohOpen && http_) http_->Cancel(l.dohRequest);
    l.dohOpen = 0;
}

void DnsResolver::ReleaseRow(uint32_t row) {
    DnsQueryRow& r = rows_[row];
    for (uint32_t k = 0; k < 3; ++k) {
        StopLookup(row * 3 + k);
        DnsRecordLookup& l = r.lookups[k];
        if (l.pinned != kCacheNone) cache_.Unpin(l.pinned);
        l.pinned = kCacheNone;
        l.state = LookupIdle;
    }
    CancelRowTimer(row);
    if (r.state == RowSystem) system_->Cancel(r.systemQuery);
    r.prefetch = 0;
    r.state = RowFree;
}

Net::ResolverStatus DnsResolver::Result(uint32_t index, Net::ResolverResult* out) {
    if (index >= rowCount_ || rows_[index].state == RowFree || rows_[index].prefetch)
        return {Net::ResolverFailed, Error::IndexOutOfTable};
    DnsQueryRow& r = rows_[index];
    if (r.state == RowRunning) CheckCompletion(index);
    if (r.state == RowSystem) PollSystem(index);
    if (r.state == RowResolved) {
        if (out) *out = r.result;
        return {Net::ResolverResolved, Error::NoError};
    }
    if (r.state == RowFailed) return {Net::ResolverFailed, r.error};
    return {Net::ResolverRunning, Error::NoError};
}

void DnsResolver::Cancel(uint32_t index) {
    if (index >= rowCount_ || rows_[index].state == RowFree || rows_[index].prefetch) return;
    ReleaseRow(index);
}

void DnsResolver::MarkEchRejected(std::span<const char> host, uint16_t port) {
    cache_.MarkEchRejected(StripBrackets(std::string_view(host.data(), host.size())), port);
}

bool DnsResolver::BuildKey(uint32_t lookup, DnsName* key) const {
    const DnsQueryRow& r = rows_[lookup / 3];
    if (lookup % 3 == 2) return DnsName::HttpsLookupName(r.name, r.port, key);
    *key = r.name;
    return true;
}

// ---- pump events -------------------------------------------------------------------

void DnsResolver::OnPumpEvents(const Net::PumpEvents& events) {
    const uint32_t lookups = rowCount_ * 3;
    for (uint32_t i = 0; i < events.count; ++i) {
        const uint64_t tag = events.tag[i];
        if (uint16_t(tag >> 48) != eventTag_) continue;
        const uint8_t kind = uint8_t(tag >> 40);
        const uint16_t sequence = uint16_t(tag >> 24);
        const uint32_t index = uint32_t(tag & 0xFFFFFF);
        const Net::PumpEventKind what = events.kind[i];
        const bool carriesChunk = (what == Net::PumpEventKind::Datagram || what == Net::PumpEventKind::Data) &&
                                  Net::ChunkIndex(events.data[i]) != Net::kNoChunkIndex;
        switch (kind) {
        case KindUdp: {
            if (what == Net::PumpEventKind::Datagram && index < lookups) {
                DnsRecordLookup& l = Lookup(index);
                if (l.udpFamily && l.udpSocket == events.handle[i] && l.state == LookupUdp &&
                    SameSender(events.peer[i], servers_[l.serverIndex]))
                    DnsTransport::OnReply(*this, index, pump_->ChunkData(events.data[i], events.length[i]), false);
            }
            if (carriesChunk) pump_->ReleaseChunk(events.data[i]);
            break;
        }
        case KindTcp: {
            if (index >= lookups) {
                if (carriesChunk) pump_->ReleaseChunk(events.data[i]);
                break;
            }
            Net::TcpStream& stream = streams_[index];
            // Data for a stream that has moved on has no reader.
            if (what == Net::PumpEventKind::Data &&
                (stream.State() != Net::StreamOpen || stream.Socket() != events.handle[i])) {
                if (carriesChunk) pump_->ReleaseChunk(events.data[i]);
                break;
            }
            stream.OnPumpEvent(events, i);
            if (Lookup(index).state == LookupTcp) DnsTransport::AdvanceTcp(*this, index);
            break;
        }
        case KindLookupTimer: {
            if (index >= lookups) break;
            DnsRecordLookup& l = Lookup(index);
            if (!l.timerArmed || l.timerSequence != sequence) break;
            l.timerArmed = 0;
            if (l.state == LookupUdp || l.state == LookupTcp) DnsTransport::NextServer(*this, index, Error::TimedOut);
            else if (l.state == LookupDoh) DnsTransport::DohFailed(*this, index, Error::TimedOut);
            break;
        }
        case KindRowTimer: {
            if (index >= rowCount_) break;
            DnsQueryRow& r = rows_[index];
            if (!r.timerArmed || r.timerSequence != sequence) break;
            r.timerArmed = 0;
            CheckCompletion(index);
            break;
        }
        default:
            if (carriesChunk) pump_->ReleaseChunk(events.data[i]);
            break;
        }
    }
}

}  // namespace Oskeldar::Brevanta::Dns
