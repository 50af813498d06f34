#pragma once
// The answer cache of the DNS resolver: positive answers with their addresses, negative
// answers, and the chosen HTTPS record with its ECH configuration. Answers stay fresh
// for their TTL (capped) and may be served stale for one day after that while a refresh
// runs. Parallel arrays carved from the resolver's arena and grown as slots are first
// used; loader thread only. The "BRVD" file keeps them across runs.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Dns/DnsMessage.h"
#include "Net/Transport/SocketAddress.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Dns {

constexpr uint32_t kCacheNone = 0xFFFFFFFFu;
constexpr uint32_t kCacheMaxCapacity = 65536;
constexpr uint64_t kStaleWindowMicros = 86400000000ull;  // one day
constexpr uint64_t kRefreshInFlight = ~uint64_t(0);
constexpr uint64_t kRefreshPutOffMicros = 30000000ull;
constexpr uint32_t kCacheFileMaxEntryBytes = 1454;
constexpr uint32_t kCacheFileHeaderBytes = 12;

enum CacheStatus : uint8_t { CacheEmpty = 0, CachePositive = 1, CacheNoData = 2, CacheNxDomain = 3 };

class DnsCache {
public:
    // Bytes of arena reserve the cache's regions need (each rounded up to the page).
    static uint64_t ArenaBytesFor(uint32_t capacity);
    // Carves the regions; CountOverBudget for a capacity outside 1..65536, ArenaFull.
    Core::Status Init(Quorvane::Arena* arena, uint32_t capacity);

    Core::Result<uint32_t> Store(const DnsName& name, uint16_t type, uint8_t status, uint32_t ttlSeconds, uint64_t now);
    uint32_t FindFresh(const DnsName& name, uint16_t type, uint64_t now) const;
    uint32_t FindStale(const DnsName& name, uint16_t type, uint64_t now) const;
    void AddAddress(uint32_t slot, const Net::SocketAddress& address);
    void StoreHttps(uint32_t slot, const HttpsRecordSummary& summary, std::span<const uint8_t> ech);
    bool ClaimRefresh(uint32_t slot, uint64_t now);
    void PutOffRefresh(uint32_t slot, uint64_t now);
    bool RefreshDue(uint32_t slot, uint64_t now) const { return now >= refresh_[slot]; }
    void MarkEchRejected(std::string_view host, uint16_t port);
    uint64_t ChangeCount() const { return changes_; }
    uint32_t LiveCount(uint64_t now) const;

    // Appends the file to buffer; BufferTooSmall (nothing written) when it does not fit.
    Core::Result<uint32_t> Save(DnsBuffer& buffer, uint64_t steadyNow, int64_t wallNow) const;
    Core::Result<uint32_t> Load(std::span<const uint8_t> bytes, uint64_t steadyNow, int64_t wallNow);

    void Pin(uint32_t slot) { ++pins_[slot]; }
    void Unpin(uint32_t slot) {
        if (pins_[slot] > 0) --pins_[slot];
    }

    uint32_t Capacity() const { return capacity_; }
    uint32_t Used() const { return used_; }
    uint8_t StatusOf(uint32_t slot) const { return status_[slot]; }
    uint16_t TypeOf(uint32_t slot) const { return type_[slot]; }
    uint16_t PinsOf(uint32_t slot) const { return pins_[slot]; }
    uint64_t ExpiryOf(uint32_t slot) const { return expiry_[slot]; }
    uint64_t RefreshDeadlineOf(uint32_t slot) const { return refresh_[slot]; }
    std::span<const Net::SocketAddress> Addresses(uint32_t slot) const {
        return {addresses_ + uint64_t(slot) * 8, addressCount_[slot]};
    }
    const HttpsRecordSummary& Summary(uint32_t slot) const { return summary_[slot]; }
    std::span<const uint8_t> Ech(uint32_t slot) const {
        return {ech_ + uint64_t(slot) * kMaxEchLength, summary_[slot].echLength};
    }
    bool Fresh(uint32_t slot, uint64_t now) const { return now + kStaleWindowMicros < expiry_[slot]; }
    bool Servable(uint32_t slot, uint64_t now) const;
    bool Live(uint32_t slot, uint64_t now) const { return status_[slot] != CacheEmpty && now < expiry_[slot]; }

private:
    uint32_t Find(const DnsName& name, uint16_t type) const;
    Core::Result<uint32_t> Take(const DnsName& name, uint16_t type, uint8_t status, uint64_t expiry, uint64_t now);
    bool Grow(uint32_t count);

    Quorvane::Arena* arena_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    uint32_t fit_ = 0;  // slots every array has committed room for
    uint64_t changes_ = 0;

    uint64_t* hash_ = nullptr;
    uint64_t* expiry_ = nullptr;
    uint64_t* refresh_ = nullptr;
    uint16_t* type_ = nullptr;
    uint8_t* status_ = nullptr;
    uint16_t* pins_ = nullptr;
    uint8_t* addressCount_ = nullptr;
    uint8_t* nameLength_ = nullptr;
    uint8_t* names_ = nullptr;  // 256 bytes per slot
    Net::SocketAddress* addresses_ = nullptr;  // 8 per slot
    HttpsRecordSummary* summary_ = nullptr;
    uint8_t* ech_ = nullptr;  // 1024 bytes per slot
};

// FNV-1a 64 over the name folded to lower case, exclusive-or'ed with the type << 48.
uint64_t CacheKeyHash(const DnsName& name, uint16_t type);

}  // namespace Oskeldar::Brevanta::Dns
