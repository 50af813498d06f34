#include "Net/Dns/DnsCache.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Host/Arena.h"
#include "Net/Http/AlpnIds.h"

namespace Oskeldar::Brevanta::Dns {

using Core::Error;
using Core::Status;
using Quorvane::Arena;

namespace {

constexpr uint32_t kNameStride = 256;
constexpr uint64_t kMicros = 1000000;
constexpr uint32_t kPositiveCap = 86400;
constexpr uint32_t kNegativeCap = 10800;
constexpr uint8_t kFileMagic[4] = {'B', 'R', 'V', 'D'};

uint32_t CapFor(uint8_t status) { return status == CachePositive ? kPositiveCap : kNegativeCap; }

// Element sizes of the parallel arrays, in the order they are carved.
constexpr uint64_t kElementSizes[] = {
    sizeof(uint64_t), sizeof(uint64_t), sizeof(uint64_t), sizeof(uint16_t), 1, sizeof(uint16_t), 1, 1,
    kNameStride, sizeof(Net::SocketAddress) * 8, sizeof(HttpsRecordSummary), kMaxEchLength,
};
constexpr int kArrays = sizeof kElementSizes / sizeof kElementSizes[0];

void PutLe(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t GetLe(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// A bounds-checked little-endian reader over the file.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool Take(size_t n, const uint8_t** out) {
        if (bytes.size() - at < n) return false;
        *out = bytes.data() + at;
        at += n;
        return true;
    }
};

struct FileEntry {
    const uint8_t* name = nullptr;
    uint8_t nameLength = 0;
    uint16_t type = 0;
    uint8_t status = 0;
    int64_t expiry = 0;
    uint8_t echRejected = 0;
    uint8_t addressCount = 0;
    const uint8_t* addresses = nullptr;  // tagged, as in the file
    uint8_t hasHttps = 0;
    uint16_t priority = 0;
    uint16_t port = 0;
    uint8_t flags = 0;
    uint8_t alpnCount = 0;
    const uint8_t* alpn = nullptr;
    uint8_t present = 0;
    uint16_t echLength = 0;
    const uint8_t* ech = nullptr;
};

// The structural read of one entry (first pass): Truncated or InvalidStructure.
Status ReadEntry(Reader& r, FileEntry& e) {
    const uint8_t* p;
    if (!r.Take(1, &p)) return Status::Fail(Error::Truncated);
    e.nameLength = p[0];
    if (!r.Take(e.nameLength, &e.name)) return Status::Fail(Error::Truncated);
    if (!r.Take(2 + 1 + 8 + 1 + 1, &p)) return Status::Fail(Error::Truncated);
    e.type = uint16_t(GetLe(p, 2));
    e.status = p[2];
    e.expiry = int64_t(GetLe(p + 3, 8));
    e.echRejected = p[11];
    e.addressCount = p[12];
    if (e.addressCount > 8) return Status::Fail(Error::InvalidStructure);
    e.addresses = r.bytes.data() + r.at;
    for (uint32_t i = 0; i < e.addressCount; ++i) {
        if (!r.Take(1, &p)) return Status::Fail(Error::Truncated);
        if (p[0] != 4 && p[0] != 6) return Status::Fail(Error::InvalidStructure);
        if (!r.Take(p[0] == 4 ? 4 : 16, &p)) return Status::Fail(Error::Truncated);
    }
    e.hasHttps = e.type == kTypeHttps && e.status == CachePositive;
    if (e.hasHttps) {
        if (!r.Take(6, &p)) return Status::Fail(Error::Truncated);
        e.priority = uint16_t(GetLe(p, 2));
        e.port = uint16_t(GetLe(p + 2, 2));
        e.flags = p[4];
        e.alpnCount = p[5];
        if (e.alpnCount > 8) return Status::Fail(Error::InvalidStructure);
        if (!r.Take(2u * e.alpnCount, &e.alpn)) return Status::Fail(Error::Truncated);
        if (!r.Take(3, &p)) return Status::Fail(Error::Truncated);
        e.present = p[0];
        e.echLength = uint16_t(GetLe(p + 1, 2));
        if (!r.Take(e.echLength, &e.ech)) return Status::Fail(Error::Truncated);
    }
    return Status::Ok();
}

bool EntryValid(const FileEntry& e) {
    DnsName name;
    if (e.nameLength == 0) return false;
    std::memcpy(name.bytes, e.name, e.nameLength);
    name.length = e.nameLength;
    if (!name.WellFormed()) return false;
    if (e.type != kTypeA && e.type != kTypeAaaa && e.type != kTypeHttps) return false;
    if (e.status < CachePositive || e.status > CacheNxDomain) return false;
    if (e.echRejected > 1) return false;
    if (e.hasHttps) {
        for (uint32_t i = 0; i < e.alpnCount; ++i) {
            uint16_t id = uint16_t(GetLe(e.alpn + 2 * i, 2));
            if (!Http::AlpnIds::Name(id)) return false;
        }
        if (e.flags & (8 | 32 | 64 | 128)) return false;
        if (e.present != 1) return false;
        if (((e.flags & SvcbEch) != 0) != (e.echLength != 0)) return false;
        if (e.echLength > kMaxEchLength) return false;
        const bool empty = e.port == 0 && e.flags == 0 && e.alpnCount == 0 && e.echLength == 0 && e.addressCount == 0;
        if (e.priority == 0 && !empty) return false;
        if (e.echRejected && e.echLength == 0) return false;
        return true;
    }
    if (e.echRejected != 0) return false;
    if (e.status == CachePositive) {
        if (e.addressCount == 0) return false;
        const uint8_t want = e.type == kTypeA ? 4 : 6;
        const uint8_t* p = e.addresses;
        for (uint32_t i = 0; i < e.addressCount; ++i) {
            if (p[0] != want) return false;
            p += 1 + (p[0] == 4 ? 4 : 16);
        }
        return true;
    }
    return e.addressCount == 0;
}

}  // namespace

uint64_t CacheKeyHash(const DnsName& name, uint16_t type) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i = 0; i < name.length; ++i) {
        uint8_t c = name.bytes[i];
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h ^ (uint64_t(type) << 48);
}

uint64_t DnsCache::ArenaBytesFor(uint32_t capacity) {
    uint64_t total = 0;
    for (uint64_t size : kElementSizes) total += Quorvane::RoundUpToPage(size * capacity);
    return total;
}

Status DnsCache::Init(Arena* arena, uint32_t capacity) {
    if (capacity == 0 || capacity > kCacheMaxCapacity) return Status::Fail(Error::CountOverBudget);
    arena_ = arena;
    capacity_ = capacity;
    void* regions[kArrays];
    for (int i = 0; i < kArrays; ++i) {
        regions[i] = Arena::CarveRegion(arena, kElementSizes[i] * capacity);
        if (!regions[i]) return Status::Fail(Error::ArenaFull);
    }
    hash_ = static_cast<uint64_t*>(regions[0]);
    expiry_ = static_cast<uint64_t*>(regions[1]);
    refresh_ = static_cast<uint64_t*>(regions[2]);
    type_ = static_cast<uint16_t*>(regions[3]);
    status_ = static_cast<uint8_t*>(regions[4]);
    pins_ = static_cast<uint16_t*>(regions[5]);
    addressCount_ = static_cast<uint8_t*>(regions[6]);
    nameLength_ = static_cast<uint8_t*>(regions[7]);
    names_ = static_cast<uint8_t*>(regions[8]);
    addresses_ = static_cast<Net::SocketAddress*>(regions[9]);
    summary_ = static_cast<HttpsRecordSummary*>(regions[10]);
    ech_ = static_cast<uint8_t*>(regions[11]);
    return Grow(1) ? Status::Ok() : Status::Fail(Error::ArenaFull);
}

bool DnsCache::Grow(uint32_t count) {
    if (count <= fit_) return true;
    void* regions[kArrays] = {hash_, expiry_, refresh_, type_, status_, pins_, addressCount_, nameLength_,
                              names_, addresses_, summary_, ech_};
    uint64_t fit = capacity_;
    for (int i = 0; i < kArrays; ++i) {
        uint64_t n = Arena::GrowRegion(arena_, regions[i], kElementSizes[i], count, capacity_);
        if (n == 0) return false;
        fit = std::min(fit, n);
    }
    fit_ = uint32_t(fit);
    return true;
}

uint32_t DnsCache::Find(const DnsName& name, uint16_t type) const {
    const uint64_t h = CacheKeyHash(name, type);
    for (uint32_t i = 0; i < used_; ++i) {
        if (hash_[i] != h || type_[i] != type || status_[i] == CacheEmpty) continue;
        if (EqualFolded(std::span<const uint8_t>(names_ + uint64_t(i) * kNameStride, nameLength_[i]), name.Wire()))
            return i;
    }
    return kCacheNone;
}

bool DnsCache::Servable(uint32_t slot, uint64_t now) const {
    return !Fresh(slot, now) && now < expiry_[slot] && status_[slot] != CacheNxDomain && !summary_[slot].echRejected;
}

uint32_t DnsCache::FindFresh(const DnsName& name, uint16_t type, uint64_t now) const {
    uint32_t s = Find(name, type);
    return s != kCacheNone && Fresh(s, now) ? s : kCacheNone;
}

uint32_t DnsCache::FindStale(const DnsName& name, uint16_t type, uint64_t now) const {
    uint32_t s = Find(name, type);
    return s != kCacheNone && Servable(s, now) ? s : kCacheNone;
}

Core::Result<uint32_t> DnsCache::Take(const DnsName& name, uint16_t type, uint8_t status, uint64_t expiry,
                                      uint64_t now) {
    const uint64_t h = CacheKeyHash(name, type);
    uint32_t slot = kCacheNone, reusable = kCacheNone, earliest = kCacheNone;
    for (uint32_t i = 0; i < used_; ++i) {
        if (hash_[i] == h && type_[i] == type && status_[i] != CacheEmpty &&
            EqualFolded(std::span<const uint8_t>(names_ + uint64_t(i) * kNameStride, nameLength_[i]), name.Wire())) {
            slot = i;
            break;
        }
        if (pins_[i] != 0) continue;
        const bool dead = status_[i] == CacheEmpty || now >= expiry_[i];
        if (dead) {
            if (reusable == kCacheNone) reusable = i;
        } else if (earliest == kCacheNone || expiry_[i] < expiry_[earliest]) {
            earliest = i;
        }
    }
    if (slot == kCacheNone) {
        if (reusable != kCacheNone) {
            slot = reusable;
        } else if (used_ < capacity_) {
            if (!Grow(used_ + 1)) return Core::Fail(Error::ArenaFull);
            slot = used_++;
            pins_[slot] = 0;
        } else if (earliest != kCacheNone) {
            slot = earliest;
        } else {
            return Core::Fail(Error::CountOverBudget);
        }
    }
    hash_[slot] = h;
    type_[slot] = type;
    status_[slot] = status;
    expiry_[slot] = expiry;
    refresh_[slot] = 0;
    addressCount_[slot] = 0;
    summary_[slot] = HttpsRecordSummary{};
    std::memcpy(names_ + uint64_t(slot) * kNameStride, name.bytes, name.length);
    nameLength_[slot] = uint8_t(name.length);
    ++changes_;
    return slot;
}

Core::Result<uint32_t> DnsCache::Store(const DnsName& name, uint16_t type, uint8_t status, uint32_t ttl, uint64_t now) {
    const uint64_t lifetime = uint64_t(std::min(ttl, CapFor(status))) * kMicros;
    return Take(name, type, status, now + lifetime + kStaleWindowMicros, now);
}

void DnsCache::AddAddress(uint32_t slot, const Net::SocketAddress& address) {
    Net::SocketAddress* list = addresses_ + uint64_t(slot) * 8;
    uint8_t& count = addressCount_[slot];
    if (count >= 8) return;
    for (uint32_t i = 0; i < count; ++i)
        if (list[i] == address) return;
    list[count++] = address;
}

void DnsCache::StoreHttps(uint32_t slot, const HttpsRecordSummary& summary, std::span<const uint8_t> ech) {
    HttpsRecordSummary s = summary;
    const size_t n = std::min<size_t>(ech.size(), kMaxEchLength);
    s.echLength = uint16_t(n);
    summary_[slot] = s;
    if (n) std::memcpy(ech_ + uint64_t(slot) * kMaxEchLength, ech.data(), n);
}

bool DnsCache::ClaimRefresh(uint32_t slot, uint64_t now) {
    if (now < refresh_[slot]) return false;
    refresh_[slot] = kRefreshInFlight;
    return true;
}

void DnsCache::PutOffRefresh(uint32_t slot, uint64_t now) { refresh_[slot] = now + kRefreshPutOffMicros; }

void DnsCache::MarkEchRejected(std::string_view host, uint16_t port) {
    auto name = DnsName::FromText(host);
    if (!name) return;
    DnsName key;
    if (!DnsName::HttpsLookupName(*name, port, &key)) return;
    uint32_t slot = Find(key, kTypeHttps);
    if (slot == kCacheNone) return;
    summary_[slot].echRejected = 1;
    ++changes_;
}

uint32_t DnsCache::LiveCount(uint64_t now) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < used_; ++i) n += Live(i, now) ? 1 : 0;
    return n;
}

Core::Result<uint32_t> DnsCache::Save(DnsBuffer& buffer, uint64_t steadyNow, int64_t wallNow) const {
    uint64_t size = kCacheFileHeaderBytes;
    uint32_t count = 0;
    for (uint32_t i = 0; i < used_; ++i) {
        if (!Live(i, steadyNow)) continue;
        ++count;
        size += 14u + nameLength_[i];
        for (const Net::SocketAddress& a : Addresses(i)) size += a.family == Net::FamilyIpv4 ? 5 : 17;
        if (type_[i] == kTypeHttps && status_[i] == CachePositive)
            size += 9u + 2u * summary_[i].alpnCount + summary_[i].echLength;
    }
    if (buffer.used > buffer.capacity || buffer.capacity - buffer.used < size) return Core::Fail(Error::BufferTooSmall);
    uint8_t* w = buffer.data + buffer.used;
    std::memcpy(w, kFileMagic, 4);
    PutLe(w + 4, 1, 4);
    PutLe(w + 8, count, 4);
    w += 12;
    for (uint32_t i = 0; i < used_; ++i) {
        if (!Live(i, steadyNow)) continue;
        *w++ = nameLength_[i];
        std::memcpy(w, names_ + uint64_t(i) * kNameStride, nameLength_[i]);
        w += nameLength_[i];
        PutLe(w, type_[i], 2);
        w[2] = status_[i];
        // Whole seconds left of the TTL, truncated toward zero; negative when stale.
        const int64_t left = int64_t(expiry_[i] - kStaleWindowMicros) - int64_t(steadyNow);
        PutLe(w + 3, uint64_t(wallNow + left / int64_t(kMicros)), 8);
        const bool https = type_[i] == kTypeHttps && status_[i] == CachePositive;
        w[11] = https ? summary_[i].echRejected : 0;
        w[12] = addressCount_[i];
        w += 13;
        for (const Net::SocketAddress& a : Addresses(i)) {
            if (a.family == Net::FamilyIpv4) {
                *w++ = 4;
                std::memcpy(w, a.address, 4);
                w += 4;
            } else {
                *w++ = 6;
                std::memcpy(w, a.address, 16);
                w += 16;
            }
        }
        if (https) {
            const HttpsRecordSummary& s = summary_[i];
            PutLe(w, s.priority, 2);
            PutLe(w + 2, s.port, 2);
            w[4] = s.flags;
            w[5] = s.alpnCount;
            w += 6;
            for (uint32_t k = 0; k < s.alpnCount; ++k, w += 2) PutLe(w, s.alpnIds[k], 2);
            *w++ = 1;
            PutLe(w, s.echLength, 2);
            w += 2;
            std::memcpy(w, ech_ + uint64_t(i) * kMaxEchLength, s.echLength);
            w += s.echLength;
        }
    }
    buffer.used = uint32_t(buffer.used + size);
    return count;
}

Core::Result<uint32_t> DnsCache::Load(std::span<const uint8_t> bytes, uint64_t steadyNow, int64_t wallNow) {
    if (wallNow < 0) wallNow = 0;
    if (bytes.size() < kCacheFileHeaderBytes) return Core::Fail(Error::Truncated);
    if (std::memcmp(bytes.data(), kFileMagic, 4) != 0 || GetLe(bytes.data() + 4, 4) != 1)
        return Core::Fail(Error::InvalidStructure);
    const uint32_t declared = uint32_t(GetLe(bytes.data() + 8, 4));
    Reader r{bytes, kCacheFileHeaderBytes};
    uint32_t recent = 0;
    for (uint32_t i = 0; i < declared; ++i) {
        FileEntry e;
        Status s = ReadEntry(r, e);
        if (!s) return Core::Fail(s.code);
        if (e.expiry > wallNow - 86400) ++recent;
    }
    if (r.at != bytes.size()) return Core::Fail(Error::TrailingBytes);
    if (recent > capacity_) return Core::Fail(Error::CountOverBudget);

    r.at = kCacheFileHeaderBytes;
    for (uint32_t i = 0; i < declared; ++i) {
        FileEntry e;
        ReadEntry(r, e);
        if (!EntryValid(e)) return Core::Fail(Error::InvalidStructure);
        if (e.expiry < wallNow - 86399) continue;
        int64_t left = e.expiry - wallNow;
        if (left > 0) left = std::min<int64_t>(left, CapFor(e.status));
        DnsName name;
        std::memcpy(name.bytes, e.name, e.nameLength);
        name.length = e.nameLength;
        const uint64_t expiry = uint64_t(int64_t(steadyNow) + left * int64_t(kMicros) + int64_t(kStaleWindowMicros));
        auto slot = Take(name, e.type, e.status, expiry, steadyNow);
        if (!slot) return Core::Fail(slot.error());
        const uint8_t* p = e.addresses;
        for (uint32_t k = 0; k < e.addressCount; ++k) {
            Net::SocketAddress a;
            a.family = p[0] == 4 ? Net::FamilyIpv4 : Net::FamilyIpv6;
            std::memcpy(a.address, p + 1, p[0] == 4 ? 4 : 16);
            AddAddress(*slot, a);
            p += 1 + (p[0] == 4 ? 4 : 16);
        }
        if (e.hasHttps) {
            HttpsRecordSummary s;
            s.priority = e.priority;
            s.port = e.port;
            s.flags = e.flags;
            s.alpnCount = e.alpnCount;
            for (uint32_t k = 0; k < e.alpnCount; ++k) s.alpnIds[k] = uint16_t(GetLe(e.alpn + 2 * k, 2));
            s.present = 1;
            s.echRejected = e.echRejected;
            StoreHttps(*slot, s, std::span<const uint8_t>(e.ech, e.echLength));
        }
    }
    return recent;
}

}  // namespace Oskeldar::Brevanta::Dns
