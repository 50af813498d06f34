#pragma once
// Alt-Svc values (RFC 7838) and the store of HTTP/3 alternatives per origin that the HTTP
// client keeps: what an origin advertised, and whether HTTP/3 to it failed recently. The
// slot table and its host area belong to the owner (the client's arena). Times in the
// store are steady seconds; the "alt-svc" file (magic "BRVA", version 1) keeps wall
// seconds, converted at Load and Save with the two "now" values the caller gives.
//
// Not thread-safe: the thread that runs the HTTP client owns the store.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Http {

inline constexpr int64_t kAltSvcDefaultMaxAge = 86400;  // also the most any entry lives
inline constexpr int64_t kHttp3BrokenSeconds = 86400;
inline constexpr uint32_t kAltSvcMaxAlternatives = 4;
inline constexpr uint32_t kAltSvcHostSlot = 255;  // bytes of host per slot
inline constexpr uint32_t kAltSvcFileHeader = 12;
inline constexpr uint32_t kAltSvcRecordMax = 16 + kAltSvcHostSlot;  // a save buffer needs 12 + 271 per used slot

struct AltSvcAlternative {
    uint16_t alpn = 0;  // AlpnIds
    uint16_t port = 0;
    uint64_t maxAge = kAltSvcDefaultMaxAge;  // seconds, at most 86,400
};

struct AltSvcParse {
    AltSvcAlternative alternatives[kAltSvcMaxAlternatives];
    uint32_t count = 0;
    uint8_t clear = 0;
};

// One field value from an origin. Alternatives naming another host, an unknown protocol,
// no usable port, or past the fourth are dropped; InvalidStructure or LengthOverBudget
// for a value that does not follow the grammar.
Core::Result<AltSvcParse> ParseAltSvc(std::string_view value, std::string_view originHost);

struct AltSvcEntry {
    int64_t expiry = 0;       // steady seconds; valid while now < expiry
    uint16_t hostLength = 0;  // at most 255
    uint16_t port = 0;        // the origin's
    uint16_t alpn = 0;        // 0: no alternative
    uint16_t alternativePort = 0;
    uint8_t broken = 0;
    uint8_t inUse = 0;
};

struct AltSvcLookup {
    uint16_t alpn = 0;  // 0: none
    uint16_t port = 0;
    int64_t maxAge = kAltSvcDefaultMaxAge;
};

class AltSvcStore {
public:
    // `hosts` holds capacity slots of 255 bytes.
    void Init(AltSvcEntry* entries, char* hosts, uint32_t capacity);
    // The slot of {host, port}, taken (the first free, else the earliest expiry) when
    // absent; capacity when there is none.
    uint32_t FindOrTake(std::string_view host, uint16_t port, int64_t now);
    void Apply(std::string_view host, uint16_t port, const AltSvcParse& parse, int64_t now);
    AltSvcLookup Lookup(std::string_view host, uint16_t port, int64_t now) const;
    bool IsBroken(std::string_view host, uint16_t port, int64_t now) const;
    void MarkBroken(std::string_view host, uint16_t port, int64_t now);
    uint32_t CountUsed() const;

    // Truncated, InvalidStructure, TrailingBytes or CountOverBudget leave the store as it
    // was; success gives the used slots.
    Core::Result<uint32_t> Load(std::span<const uint8_t> file, int64_t steadyNow, int64_t wallNow);
    // Bytes written at the start of `out`; BufferTooSmall when it runs out.
    Core::Result<uint64_t> Save(int64_t steadyNow, int64_t wallNow, std::span<uint8_t> out) const;

    uint32_t Capacity() const { return capacity_; }
    const AltSvcEntry& Entry(uint32_t i) const { return entries_[i]; }

private:
    int32_t Find(std::string_view host, uint16_t port) const;
    std::string_view HostOf(uint32_t i) const { return {hosts_ + size_t(i) * kAltSvcHostSlot, entries_[i].hostLength}; }

    AltSvcEntry* entries_ = nullptr;
    char* hosts_ = nullptr;
    uint32_t capacity_ = 0;
};

}  // namespace Oskeldar::Brevanta::Http
