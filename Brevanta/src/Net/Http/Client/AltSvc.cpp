#include "Net/Http/Client/AltSvc.h"

#include <cstring>

#include "Net/Http/AlpnIds.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;

namespace {

bool IsTchar(char c) {
    const uint8_t u = uint8_t(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

void SkipBlanks(std::string_view s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

std::string_view Token(std::string_view s, size_t& i) {
    const size_t b = i;
    while (i < s.size() && IsTchar(s[i])) ++i;
    return s.substr(b, i - b);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted string; the unescaped bytes go to out (at most 300).
bool QuotedString(std::string_view s, size_t& i, char* out, size_t& outLength) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    outLength = 0;
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return true;
        if (c == '\\') {
            if (i >= s.size()) return false;
            c = s[i++];
        }
        if (uint8_t(c) < 0x20 && c != '\t') return false;
        if (outLength >= 300) return false;
        out[outLength++] = c;
    }
    return false;
}

bool DeltaSeconds(std::string_view digits, int64_t& out) {
    if (digits.empty()) return false;
    int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        if (v < int64_t(1) << 40) v = v * 10 + (c - '0');  // saturates far above any cap
    }
    out = v;
    return true;
}

}  // namespace

Result<AltSvcValue> ParseAltSvc(std::string_view s) {
    AltSvcValue v;
    size_t i = 0;
    SkipBlanks(s, i);
    {
        size_t j = i;
        std::string_view t = Token(s, j);
        size_t k = j;
        SkipBlanks(s, k);
        if (t == "clear" && k == s.size()) {
            v.clear = 1;
            return v;
        }
    }
    bool any = false;
    for (;;) {
        SkipBlanks(s, i);
        if (i < s.size() && s[i] == ',') {  // empty list elements are allowed
            ++i;
            continue;
        }
        if (i >= s.size()) break;
        const std::string_view rawId = Token(s, i);
        if (rawId.empty() || i >= s.size() || s[i] != '=') return Fail(Error::InvalidStructure);
        ++i;
        char id[64];
        size_t idLength = 0;
        for (size_t k = 0; k < rawId.size(); ++k) {
            char c = rawId[k];
            if (c == '%') {
                if (k + 2 >= rawId.size()) return Fail(Error::InvalidStructure);
                const int h = HexValue(rawId[k + 1]), l = HexValue(rawId[k + 2]);
                if (h < 0 || l < 0) return Fail(Error::InvalidStructure);
                c = char(h * 16 + l);
                k += 2;
            }
            if (idLength >= sizeof id) return Fail(Error::InvalidStructure);
            id[idLength++] = c;
        }
        char authority[300];
        size_t authorityLength = 0;
        if (!QuotedString(s, i, authority, authorityLength)) return Fail(Error::InvalidStructure);
        const std::string_view auth(authority, authorityLength);
        const size_t colon = auth.rfind(':');
        if (colon == std::string_view::npos) return Fail(Error::InvalidStructure);
        int64_t port = 0;
        if (!DeltaSeconds(auth.substr(colon + 1), port) || port == 0 || port > 65535)
            return Fail(Error::InvalidStructure);
        AltSvcAlternative alt;
        Result<uint16_t> alpn = AlpnIds::Find(std::string_view(id, idLength));
        alt.alpn = alpn ? *alpn : 0;
        alt.port = uint16_t(port);
        for (;;) {
            SkipBlanks(s, i);
            if (i >= s.size() || s[i] != ';') break;
            ++i;
            SkipBlanks(s, i);
            const std::string_view name = Token(s, i);
            if (name.empty() || i >= s.size() || s[i] != '=') return Fail(Error::InvalidStructure);
            ++i;
            std::string_view value;
            char quoted[300];
            size_t quotedLength = 0;
            if (i < s.size() && s[i] == '"') {
                if (!QuotedString(s, i, quoted, quotedLength)) return Fail(Error::InvalidStructure);
                value = std::string_view(quoted, quotedLength);
            } else {
                value = Token(s, i);
                if (value.empty()) return Fail(Error::InvalidStructure);
            }
            if (name == "ma") {
                int64_t ma = 0;
                if (!DeltaSeconds(value, ma)) return Fail(Error::InvalidStructure);
                alt.maxAge = ma < kAltSvcDefaultMaxAge ? ma : kAltSvcDefaultMaxAge;
            }
        }
        if (v.count < kAltSvcMaxAlternatives) v.alternatives[v.count++] = alt;
        any = true;
        SkipBlanks(s, i);
        if (i >= s.size()) break;
        if (s[i] != ',') return Fail(Error::InvalidStructure);
        ++i;
    }
    if (!any) return Fail(Error::InvalidStructure);
    return v;
}

void AltSvcStore::Init(AltSvcEntry* entries, char* hosts, uint32_t capacity) {
    entries_ = entries;
    hosts_ = hosts;
    capacity_ = capacity;
    for (uint32_t i = 0; i < capacity; ++i) entries_[i] = AltSvcEntry{};
}

int32_t AltSvcStore::Find(std::string_view host, uint16_t port) const {
    for (uint32_t i = 0; i < capacity_; ++i) {
        const AltSvcEntry& e = entries_[i];
        if (e.inUse && e.port == port && e.hostLength == host.size() &&
            std::memcmp(hosts_ + size_t(i) * kAltSvcHostSlot, host.data(), host.size()) == 0)
            return int32_t(i);
    }
    return -1;
}

uint32_t AltSvcStore::FindOrTake(std::string_view host, uint16_t port, int64_t now) {
    if (host.size() > kAltSvcHostSlot || capacity_ == 0) return capacity_;
    const int32_t found = Find(host, port);
    if (found >= 0) return uint32_t(found);
    uint32_t pick = capacity_;
    for (uint32_t i = 0; i < capacity_ && pick == capacity_; ++i)
        if (!entries_[i].inUse) pick = i;
    if (pick == capacity_) {
        pick = 0;
        for (uint32_t i = 1; i < capacity_; ++i)
            if (entries_[i].expiry < entries_[pick].expiry) pick = i;
    }
    AltSvcEntry& e = entries_[pick];
    e = AltSvcEntry{};
    e.expiry = now;
    e.hostLength = uint16_t(host.size());
    e.port = port;
    e.inUse = 1;
    if (!host.empty()) std::memcpy(hosts_ + size_t(pick) * kAltSvcHostSlot, host.data(), host.size());
    return pick;
}

void AltSvcStore::Add(std::string_view host, uint16_t port, const AltSvcValue& value, int64_t now) {
    const AltSvcAlternative* h3 = nullptr;
    for (uint32_t i = 0; i < value.count; ++i)
        if (value.alternatives[i].alpn == kAlpnH3) h3 = &value.alternatives[i];
    if (!h3 && !value.clear) return;
    const uint32_t i = FindOrTake(host, port, now);
    if (i >= capacity_) return;
    AltSvcEntry& e = entries_[i];
    if (e.broken && e.expiry > now) return;
    e.broken = 0;
    if (value.clear || !h3) {
        e.alpn = 0;
        e.alternativePort = 0;
        e.expiry = now;
        return;
    }
    e.alpn = kAlpnH3;
    e.alternativePort = h3->port;
    e.expiry = now + h3->maxAge;
}

void AltSvcStore::MarkBroken(std::string_view host, uint16_t port, int64_t now) {
    const uint32_t i = FindOrTake(host, port, now);
    if (i >= capacity_) return;
    AltSvcEntry& e = entries_[i];
    e.broken = 1;
    e.alpn = 0;
    e.alternativePort = 0;
    e.expiry = now + kHttp3BrokenSeconds;
}

bool AltSvcStore::IsBroken(std::string_view host, uint16_t port, int64_t now) const {
    const int32_t i = Find(host, port);
    return i >= 0 && entries_[i].broken && entries_[i].expiry > now;
}

AltSvcFound AltSvcStore::FindAlternative(std::string_view host, uint16_t port, int64_t now) const {
    const int32_t i = Find(host, port);
    if (i < 0) return {};
    const AltSvcEntry& e = entries_[i];
    if (e.broken || e.expiry <= now || e.alpn == 0) return {};
    return {e.alpn, e.alternativePort};
}

uint32_t AltSvcStore::Count() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < capacity_; ++i) n += entries_[i].inUse;
    return n;
}

}  // namespace Oskeldar::Brevanta::Http
