#pragma once
// Alt-Svc values (RFC 7838) and the store of HTTP/3 alternatives the client learns from
// them. The store's tables belong to its owner (the client's arena); times are whole
// seconds of the network clock, so a test drives them by hand.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Http {

inline constexpr int64_t kAltSvcDefaultMaxAge = 86400;
inline constexpr int64_t kHttp3BrokenSeconds = 86400;
inline constexpr uint32_t kAltSvcMaxAlternatives = 4;
inline constexpr uint32_t kAltSvcHostSlot = 255;

struct AltSvcAlternative {
    uint16_t alpn = 0;  // AlpnIds; 0 for a protocol outside the table
    uint16_t port = 0;
    int64_t maxAge = kAltSvcDefaultMaxAge;
};

struct AltSvcValue {
    AltSvcAlternative alternatives[kAltSvcMaxAlternatives];
    uint32_t count = 0;
    uint8_t clear = 0;
};

// "clear", or a list of protocol="[host]:port" with parameters. Alternatives past the
// fourth are dropped. Only the port of an alternative authority is kept: the client
// never connects to another host for an origin. InvalidStructure otherwise.
Core::Result<AltSvcValue> ParseAltSvc(std::string_view value);

struct AltSvcEntry {
    int64_t expiry = 0;
    uint16_t hostLength = 0;
    uint16_t port = 0;
    uint16_t alpn = 0;
    uint16_t alternativePort = 0;
    uint8_t broken = 0;
    uint8_t inUse = 0;
};

struct AltSvcFound {
    uint16_t alpn = 0;  // 0: none
    uint16_t port = 0;
};

class AltSvcStore {
public:
    // `hosts` holds capacity slots of 255 bytes.
    void Init(AltSvcEntry* entries, char* hosts, uint32_t capacity);
    // Index of the entry of {host, port}, taken when absent; capacity for a host too long.
    uint32_t FindOrTake(std::string_view host, uint16_t port, int64_t now);
    void Add(std::string_view host, uint16_t port, const AltSvcValue& value, int64_t now);
    void MarkBroken(std::string_view host, uint16_t port, int64_t now);
    bool IsBroken(std::string_view host, uint16_t port, int64_t now) const;
    AltSvcFound FindAlternative(std::string_view host, uint16_t port, int64_t now) const;

    uint32_t Capacity() const { return capacity_; }
    uint32_t Count() const;
    const AltSvcEntry& Entry(uint32_t i) const { return entries_[i]; }

private:
    int32_t Find(std::string_view host, uint16_t port) const;

    AltSvcEntry* entries_ = nullptr;
    char* hosts_ = nullptr;
    uint32_t capacity_ = 0;
};

}  // namespace Oskeldar::Brevanta::Http
