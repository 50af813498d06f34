#include "Net/Hsts/HstsStore.h"

#include <algorithm>
#include <cstring>

#include "Host/Arena.h"
#include "Host/AsciiText.h"
#include "Net/Site/SuffixTable.h"
#include "Net/Url/Origin.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Core::Status;
using Quorvane::Arena;

constexpr std::uint64_t kHostSlot = 256;

bool IsTokenByte(char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// One trailing '.' goes; a host that still ends with '.' counts as empty. Lower-cased
// into `buf` (256 bytes); the result may be longer than 253 for the caller to refuse.
std::string_view NormaliseHost(std::string_view host, char* buf) noexcept {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (!host.empty() && host.back() == '.') return {};
    if (host.size() > kHostSlot) host = host.substr(0, kHostSlot);  // over 253: refused anyway
    for (std::size_t i = 0; i < host.size(); ++i) buf[i] = Quorvane::AsciiLower(host[i]);
    return {buf, host.size()};
}

std::uint32_t ReadU32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::int64_t ReadI64(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<std::int64_t>(v);
}
void PutU32(char* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
void PutI64(char* p, std::int64_t s) noexcept {
    auto v = static_cast<std::uint64_t>(s);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

Core::Result<StsDirectives> ParseStrictTransportSecurity(std::string_view v) noexcept {
    StsDirectives out;
    bool maxAgeSeen = false, includeSeen = false;
    std::size_t i = 0;
    auto skipOws = [&] {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    };
    for (;;) {
        skipOws();
        if (i == v.size()) break;
        if (v[i] == ';') {
            ++i;
            continue;
        }
        const std::size_t nameStart = i;
        while (i < v.size() && IsTokenByte(v[i])) ++i;
        if (i == nameStart) return Core::Fail(Error::InvalidStructure);
        std::string_view name = v.substr(nameStart, i - nameStart);
        skipOws();
        bool hasValue = false, quoted = false;
        std::string_view value;
        if (i < v.size() && v[i] == '=') {
            hasValue = true;
            ++i;
            skipOws();
            if (i < v.size() && v[i] == '"') {
                quoted = true;
                const std::size_t start = ++i;
                while (i < v.size() && v[i] != '"') i += v[i] == '\\' ? 2 : 1;
                if (i >= v.size()) return Core::Fail(Error::InvalidStructure);  // unterminated
                value = v.substr(start, i - start);
                ++i;
            } else {
                const std::size_t start = i;
                while (i < v.size() && IsTokenByte(v[i])) ++i;
                if (i == start) return Core::Fail(Error::InvalidStructure);
                value = v.substr(start, i - start);
            }
            skipOws();
        }
        if (i < v.size() && v[i] != ';') return Core::Fail(Error::InvalidStructure);
        if (Quorvane::EqualsIgnoreAsciiCase(name, "max-age")) {
            if (maxAgeSeen || !hasValue) return Core::Fail(Error::InvalidStructure);
            maxAgeSeen = true;
            std::int64_t n = 0;
            std::size_t digits = 0;
            for (std::size_t k = 0; k < value.size(); ++k) {
                char c = value[k];
                if (quoted && c == '\\' && k + 1 < value.size()) c = value[++k];
                if (c < '0' || c > '9') return Core::Fail(Error::InvalidStructure);
                n = std::min<std::int64_t>(n * 10 + (c - '0'), kHstsMaxAgeCap);
                ++digits;
            }
            if (digits == 0) return Core::Fail(Error::InvalidStructure);
            out.max_age = n;
        } else if (Quorvane::EqualsIgnoreAsciiCase(name, "includesubdomains")) {
            if (includeSeen || hasValue) return Core::Fail(Error::InvalidStructure);
            includeSeen = true;
            out.include_subdomains = 1;
        }
    }
    if (!maxAgeSeen) return Core::Fail(Error::InvalidStructure);
    return out;
}

bool IsPreloadedHsts(std::string_view host) noexcept {
    char buf[kHostSlot];
    host = NormaliseHost(host, buf);
    if (host.empty() || host.size() > 253 || IsIpAddressHost(host)) return false;
    char reversed[kHostSlot];
    for (std::size_t i = 0; i < host.size(); ++i) reversed[i] = host[host.size() - 1 - i];
    const SuffixTable& table = HstsPreloadTable();
    if (SuffixTableLookup(table, {reversed, host.size()}).found) return true;
    for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
        SuffixLookup l = SuffixTableLookup(table, {reversed, host.size() - dot - 1});
        if (l.found && (l.flags & kPreloadIncludeSubdomains)) return true;
    }
    return false;
}

Core::Result<std::unique_ptr<HstsStore>> HstsStore::Create(const HstsStoreLimits& limits, std::uint64_t commitLimit) {
    if (limits.max_hosts == 0) return Core::Fail(Error::CountOverBudget);
    const std::uint64_t n = limits.max_hosts;
    const std::uint64_t reserve = Quorvane::RoundUpToPage(n * kHostSlot) + Quorvane::RoundUpToPage(n) +
                                  Quorvane::RoundUpToPage(n * 8) + Quorvane::RoundUpToPage(n) +
                                  4 * Quorvane::SystemPageSize();
    Arena* arena = Arena::Create(reserve, commitLimit, Quorvane::VirtualMemoryBackend(), Quorvane::ArenaHsts);
    if (!arena) return Core::Fail(Error::ArenaFull);
    std::unique_ptr<HstsStore> s(new HstsStore());
    s->limits_ = limits;
    s->arena_ = arena;
    s->hosts_ = static_cast<char*>(Arena::CarveRegion(arena, n * kHostSlot));
    s->hostLength_ = static_cast<std::uint8_t*>(Arena::CarveRegion(arena, n));
    s->expiry_ = static_cast<std::int64_t*>(Arena::CarveRegion(arena, n * 8));
    s->include_ = static_cast<std::uint8_t*>(Arena::CarveRegion(arena, n));
    if (!s->hosts_ || !s->hostLength_ || !s->expiry_ || !s->include_) return Core::Fail(Error::ArenaFull);
    return s;
}

HstsStore::~HstsStore() {
    if (arena_) Arena::Release(arena_);
}

bool HstsStore::Grow(std::uint32_t rows) noexcept {
    if (rows <= fit_) return true;
    void* regions[4] = {hosts_, hostLength_, expiry_, include_};
    const std::uint64_t sizes[4] = {kHostSlot, 1, 8, 1};
    std::uint64_t fit = limits_.max_hosts;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t n = Arena::GrowRegion(arena_, regions[i], sizes[i], rows, limits_.max_hosts);
        if (n == 0) return false;
        fit = std::min(fit, n);
    }
    fit_ = static_cast<std::uint32_t>(fit);
    return fit_ >= rows;
}

HstsEntry HstsStore::Entry(std::uint32_t r) const noexcept {
    return HstsEntry{{hosts_ + r * kHostSlot, hostLength_[r]}, expiry_[r], include_[r]};
}

std::int64_t HstsStore::Find(std::string_view host) const noexcept {
    for (std::uint32_t r = 0; r < count_; ++r)
        if (std::string_view(hosts_ + r * kHostSlot, hostLength_[r]) == host) return r;
    return -1;
}

void HstsStore::RemoveAt(std::uint32_t r) noexcept {
    const std::uint32_t last = --count_;
    if (r != last) Write(r, Entry(last).host, expiry_[last], include_[last]);
}

void HstsStore::Write(std::uint32_t r, std::string_view host, std::int64_t expiry, std::uint8_t include) noexcept {
    std::memmove(hosts_ + r * kHostSlot, host.data(), host.size());
    hostLength_[r] = static_cast<std::uint8_t>(host.size());
    expiry_[r] = expiry;
    include_[r] = include;
}

Status HstsStore::ProcessHeader(std::string_view rawHost, std::string_view value, std::int64_t now) {
    char buf[kHostSlot];
    std::string_view host = NormaliseHost(rawHost, buf);
    if (host.size() >= 254) return Status::Fail(Error::LengthOverBudget);
    if (host.empty() || IsIpAddressHost(host)) return Status::Fail(Error::InvalidAddress);
    Core::Result<StsDirectives> sts = ParseStrictTransportSecurity(value);
    if (!sts.has_value()) return Status::Fail(sts.error());
    std::int64_t row = Find(host);
    if (sts->max_age == 0) {
        if (row >= 0) RemoveAt(static_cast<std::uint32_t>(row));
        return Status::Ok();
    }
    if (row < 0) {
        if (!Grow(count_ + 1 <= limits_.max_hosts ? count_ + 1 : count_)) return Status::Fail(Error::ArenaFull);
        if (count_ == limits_.max_hosts) {
            std::uint32_t victim = 0;
            for (std::uint32_t r = 1; r < count_; ++r)
                if (expiry_[r] < expiry_[victim]) victim = r;
            RemoveAt(victim);
        }
        row = count_++;
    }
    Write(static_cast<std::uint32_t>(row), host, now + sts->max_age, sts->include_subdomains);
    return Status::Ok();
}

bool HstsStore::ShouldUpgrade(std::string_view rawHost, std::int64_t now) const noexcept {
    char buf[kHostSlot];
    std::string_view host = NormaliseHost(rawHost, buf);
    if (host.empty() || IsIpAddressHost(host)) return false;
    std::int64_t own = Find(host);
    if (own >= 0 && expiry_[own] > now) return true;
    for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
        std::int64_t r = Find(host.substr(dot + 1));
        if (r >= 0 && expiry_[r] > now && include_[r]) return true;
    }
    return limits_.use_preload_list && IsPreloadedHsts(host);
}

Status HstsStore::Put(std::string_view rawHost, std::int64_t expiry, std::uint8_t include, std::int64_t now) {
    char buf[kHostSlot];
    std::string_view host = NormaliseHost(rawHost, buf);
    if (host.size() >= 254) return Status::Fail(Error::LengthOverBudget);
    if (host.empty() || IsIpAddressHost(host)) return Status::Fail(Error::InvalidAddress);
    if (expiry <= now) return Status::Ok();
    std::int64_t row = Find(host);
    if (row < 0) {
        if (count_ == limits_.max_hosts) return Status::Fail(Error::CountOverBudget);
        if (!Grow(count_ + 1)) return Status::Fail(Error::ArenaFull);
        row = count_++;
    }
    Write(static_cast<std::uint32_t>(row), host, expiry, include);
    return Status::Ok();
}

Core::Result<std::uint32_t> HstsStore::Load(std::span<const std::uint8_t> f, std::int64_t now) {
    // A file that does not validate leaves the store empty.
    auto Fail = [this](Error e) {
        count_ = 0;
        return Core::Fail(e);
    };
    if (f.size() < 4) return Fail(Error::Truncated);
    if (std::memcmp(f.data(), "BRVH", 4) != 0) return Fail(Error::InvalidStructure);
    if (f.size() < 12) return Fail(Error::Truncated);
    const std::uint32_t version = ReadU32(f.data() + 4), entries = ReadU32(f.data() + 8);
    if (version != 1 || entries > kHstsFileMaxEntries) return Fail(Error::InvalidStructure);
    std::size_t pos = 12;
    std::uint64_t live = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        if (pos >= f.size()) return Fail(Error::Truncated);
        const std::size_t length = f[pos];
        if (f.size() - pos < length + 10) return Fail(Error::Truncated);
        if (length == 0 || length > 253 || f[pos + 9 + length] > 1) return Fail(Error::InvalidStructure);
        char buf[kHostSlot];
        std::string_view host = NormaliseHost({reinterpret_cast<const char*>(f.data() + pos + 1), length}, buf);
        if (host.empty() || IsIpAddressHost(host)) return Fail(Error::InvalidAddress);
        if (ReadI64(f.data() + pos + 1 + length) > now) ++live;
        pos += length + 10;
    }
    if (pos != f.size()) return Fail(Error::TrailingBytes);
    if (live > limits_.max_hosts) return Core::Fail(Error::CountOverBudget);
    count_ = 0;
    pos = 12;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::size_t length = f[pos];
        Status s = Put({reinterpret_cast<const char*>(f.data() + pos + 1), length},
                       ReadI64(f.data() + pos + 1 + length), f[pos + 9 + length], now);
        if (!s.IsOk()) {
            count_ = 0;
            return Core::Fail(s.code);
        }
        pos += length + 10;
    }
    return count_;
}

Status HstsStore::Serialize(std::int64_t now, OutBuffer& out) const {
    std::uint32_t live = 0;
    std::uint64_t need = 12;
    for (std::uint32_t r = 0; r < count_; ++r)
        if (expiry_[r] > now) ++live, need += hostLength_[r] + 10u;
    if (out.capacity - out.length < need) return Status::Fail(Error::BufferTooSmall);
    char* p = out.data + out.length;
    std::memcpy(p, "BRVH", 4);
    PutU32(p + 4, 1);
    PutU32(p + 8, live);
    p += 12;
    for (std::uint32_t r = 0; r < count_; ++r) {
        if (expiry_[r] <= now) continue;
        *p++ = static_cast<char>(hostLength_[r]);
        std::memcpy(p, hosts_ + r * kHostSlot, hostLength_[r]);
        p += hostLength_[r];
        PutI64(p, expiry_[r]);
        p += 8;
        *p++ = static_cast<char>(include_[r]);
    }
    out.length += need;
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Fetch
