#pragma once
// Verified-chain cache: remembers for a bounded time that a chain was accepted for a host
// name with a given stapled OCSP response, so the verify callback can accept the same
// presentation again without another chain build. Only 32-byte keys and expiry times are
// kept, never certificates or secrets. Entries live in a ring: once full, each new key
// overwrites the slot written longest ago.
#include <atomic>
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/Digest.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Net {

struct SpinLock {
    static void Lock(std::atomic<uint32_t>& word);
    static void Unlock(std::atomic<uint32_t>& word);
};

// Seconds since 1970 from the system's precise time, truncated toward zero.
int64_t WallClockSeconds();

struct CertVerifyRequest {
    const std::span<const uint8_t>* certificates = nullptr;  // DER, leaf first, 1..10
    uint32_t certificateCount = 0;
    std::span<const uint8_t> hostName;
    std::span<const uint8_t> ocspResponse;  // possibly empty
};

constexpr uint32_t kVerifyCacheMaxCapacity = 4096;
constexpr int64_t kVerifyCacheLifetime = 1800;  // seconds

class VerifyCache {
public:
    struct Shared {
        std::atomic<uint32_t> lock{0};
        uint32_t used = 0;
        uint32_t next = 0;
        std::atomic<uint32_t> warmUp{0};
        uint64_t stores = 0;
        uint64_t hits = 0;
    };

    VerifyCache() = default;
    ~VerifyCache() { Destroy(); }
    VerifyCache(const VerifyCache&) = delete;
    VerifyCache& operator=(const VerifyCache&) = delete;

    Core::Status Create(uint32_t capacity);
    void Destroy();

    static Sha256Value Key(const CertVerifyRequest& request);
    bool Lookup(const Sha256Value& key, int64_t now);
    void Store(const Sha256Value& key, int64_t now, int64_t earliestExpiry);
    bool ClaimWarmUp();

    uint32_t Capacity() const { return capacity_; }
    uint64_t Stores() const { return shared_ ? shared_->stores : 0; }
    uint64_t Hits() const { return shared_ ? shared_->hits : 0; }
    bool Created() const { return arena_ != nullptr; }

private:
    int64_t Find(const Sha256Value& key) const;

    Quorvane::Arena* arena_ = nullptr;
    Shared* shared_ = nullptr;
    uint8_t* keys_ = nullptr;     // capacity × 32
    int64_t* expiries_ = nullptr; // capacity
    uint32_t capacity_ = 0;
};

}  // namespace Oskeldar::Brevanta::Net
