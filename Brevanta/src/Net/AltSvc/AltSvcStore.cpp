#include "Net/AltSvc/AltSvcStore.h"

#include <cstring>

#include "Core/LittleEndian.h"

#include "Net/Http/AlpnIds.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;

namespace {

constexpr size_t kMaxAuthority = 263;  // "[" + 255 + "]:" + 5 digits
constexpr size_t kMaxParamQuoted = 24;
constexpr size_t kMaxProtocolId = 32;
constexpr uint64_t kMaxMa = (uint64_t(1) << 62) - 1;
constexpr uint8_t kFileMagic[4] = {'B', 'R', 'V', 'A'};

bool IsTchar(char c) {
    const uint8_t u = uint8_t(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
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

// A quoted string with backslash escapes; `length` counts the unescaped bytes, of which
// at most `room` are kept in out.
bool QuotedString(std::string_view s, size_t& i, char* out, size_t room, size_t& length) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    length = 0;
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return true;
        if (c == '\\') {
            if (i >= s.size()) return false;
            c = s[i++];
        }
        if (length < room) out[length] = c;
        ++length;
    }
    return false;
}

bool Digits(std::string_view d, size_t maxDigits, uint64_t& out) {
    if (d.empty() || d.size() > maxDigits) return false;
    uint64_t v = 0;
    for (char c : d) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');  // 19 digits fit in 64 bits
    }
    out = v;
    return true;
}

bool IsFileHostByte(uint8_t c) { return c >= 0x21 && c <= 0x7E; }

}  // namespace

Result<AltSvcParse> ParseAltSvc(std::string_view s, std::string_view originHost) {
    AltSvcParse v;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s == "clear") {
        v.clear = 1;
        return v;
    }
    size_t i = 0;
    while (i < s.size()) {
        SkipBlanks(s, i);
        const std::string_view rawId = Token(s, i);
        if (rawId.empty() || i >= s.size() || s[i] != '=') return Fail(Error::InvalidStructure);
        ++i;
        char authority[kMaxAuthority];
        size_t authorityLength = 0;
        if (!QuotedString(s, i, authority, sizeof authority, authorityLength)) return Fail(Error::InvalidStructure);
        if (authorityLength > kMaxAuthority) return Fail(Error::LengthOverBudget);
        uint64_t maxAge = kAltSvcDefaultMaxAge;
        for (;;) {
            size_t j = i;
            SkipBlanks(s, j);
            if (j >= s.size() || s[j] != ';') break;
            i = j + 1;
            SkipBlanks(s, i);
            const std::string_view name = Token(s, i);
            if (name.empty() || i >= s.size() || s[i] != '=') return Fail(Error::InvalidStructure);
            ++i;
            const bool isMa = name == "ma";
            char quoted[kMaxParamQuoted];
            std::string_view value;
            if (i < s.size() && s[i] == '"') {
                size_t length = 0;
                if (!QuotedString(s, i, quoted, sizeof quoted, length)) return Fail(Error::InvalidStructure);
                if (length > kMaxParamQuoted) {
                    if (isMa) return Fail(Error::LengthOverBudget);
                    continue;  // another parameter: read and ignored
                }
                value = std::string_view(quoted, length);
            } else {
                value = Token(s, i);
                if (value.empty()) return Fail(Error::InvalidStructure);
            }
            if (isMa) {
                uint64_t ma = 0;
                if (!Digits(value, 19, ma) || ma > kMaxMa) return Fail(Error::InvalidStructure);
                maxAge = ma < uint64_t(kAltSvcDefaultMaxAge) ? ma : uint64_t(kAltSvcDefaultMaxAge);
            }
        }
        SkipBlanks(s, i);
        if (i < s.size()) {
            if (s[i] != ',') return Fail(Error::InvalidStructure);
            ++i;
        }

        // The alternative counts only when everything about it is usable here.
        const std::string_view auth(authority, authorityLength);
        const size_t colon = auth.rfind(':');
        if (colon == std::string_view::npos) continue;
        uint64_t port = 0;
        if (!Digits(auth.substr(colon + 1), 19, port) || port == 0 || port > 65535) continue;
        const std::string_view host = auth.substr(0, colon);
        if (!host.empty() && host != originHost) continue;
        char id[kMaxProtocolId];
        size_t idLength = 0;
        bool decoded = true;
        for (size_t k = 0; k < rawId.size() && decoded; ++k) {
            char c = rawId[k];
            if (c == '%') {
                const int h = k + 2 < rawId.size() ? HexValue(rawId[k + 1]) : -1;
                const int l = k + 2 < rawId.size() ? HexValue(rawId[k + 2]) : -1;
                if (h < 0 || l < 0) {
                    decoded = false;
                    break;
                }
                c = char(h * 16 + l);
                k += 2;
            }
            if (idLength >= kMaxProtocolId) {
                decoded = false;
                break;
            }
            id[idLength++] = c;
        }
        if (!decoded) continue;
        Result<uint16_t> alpn = AlpnIds::Find(std::string_view(id, idLength));
        if (!alpn || v.count >= kAltSvcMaxAlternatives) continue;
        v.alternatives[v.count++] = AltSvcAlternative{*alpn, uint16_t(port), maxAge};
    }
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
        if (e.inUse && e.port == port && HostOf(i) == host) return int32_t(i);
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

void AltSvcStore::Apply(std::string_view host, uint16_t port, const AltSvcParse& parse, int64_t now) {
    const AltSvcAlternative* h3 = nullptr;
    if (!parse.clear) {
        for (uint32_t i = 0; i < parse.count && i < kAltSvcMaxAlternatives; ++i)
            if (parse.alternatives[i].alpn == kAlpnH3) h3 = &parse.alternatives[i];
        if (!h3) return;
    }
    const uint32_t i = FindOrTake(host, port, now);
    if (i >= capacity_) return;
    AltSvcEntry& e = entries_[i];
    if (e.broken) {
        if (now < e.expiry) return;
        e.broken = 0;
    }
    if (parse.clear) {
        e.alpn = 0;
        e.alternativePort = 0;
        e.expiry = now;
        return;
    }
    e.alpn = kAlpnH3;
    e.alternativePort = h3->port;
    e.expiry = now + int64_t(h3->maxAge < uint64_t(kAltSvcDefaultMaxAge) ? h3->maxAge : kAltSvcDefaultMaxAge);
}

AltSvcLookup AltSvcStore::Lookup(std::string_view host, uint16_t port, int64_t now) const {
    const int32_t i = Find(host, port);
    if (i < 0) return {};
    const AltSvcEntry& e = entries_[i];
    if (e.broken || e.alpn == 0 || now >= e.expiry) return {};
    return {e.alpn, e.alternativePort, kAltSvcDefaultMaxAge};
}

bool AltSvcStore::IsBroken(std::string_view host, uint16_t port, int64_t now) const {
    const int32_t i = Find(host, port);
    return i >= 0 && entries_[i].broken && now < entries_[i].expiry;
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

uint32_t AltSvcStore::CountUsed() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < capacity_; ++i) n += entries_[i].inUse;
    return n;
}

Result<uint32_t> AltSvcStore::Load(std::span<const uint8_t> file, int64_t steadyNow, int64_t wallNow) {
    if (file.size() < kAltSvcFileHeader) return Fail(Error::Truncated);
    if (std::memcmp(file.data(), kFileMagic, 4) != 0 || Core::LoadLe<uint32_t>(file.data() + 4) != 1)
        return Fail(Error::InvalidStructure);
    const uint32_t count = Core::LoadLe<uint32_t>(file.data() + 8);
    // First pass: the whole file must be sound before the store changes.
    size_t off = kAltSvcFileHeader;
    uint64_t live = 0;
    for (uint32_t r = 0; r < count; ++r) {
        if (off >= file.size()) return Fail(Error::Truncated);
        const uint8_t n = file[off];
        if (file.size() - off < size_t(16) + n) return Fail(Error::Truncated);
        const uint8_t* p = file.data() + off;
        if (n == 0) return Fail(Error::InvalidStructure);
        for (uint32_t k = 0; k < n; ++k)
            if (!IsFileHostByte(p[1 + k])) return Fail(Error::InvalidStructure);
        const uint16_t port = Core::LoadLe<uint16_t>(p + 1 + n), alpn = Core::LoadLe<uint16_t>(p + 3 + n), alt = Core::LoadLe<uint16_t>(p + 5 + n);
        const int64_t expiry = Core::LoadLe<int64_t>(p + 7 + n);
        const uint8_t broken = p[15 + n];
        if (port == 0 || broken > 1) return Fail(Error::InvalidStructure);
        if (broken ? (alpn != 0 || alt != 0) : (alpn != kAlpnH3 || alt == 0)) return Fail(Error::InvalidStructure);
        if (expiry > wallNow) ++live;
        off += 16 + n;
    }
    if (off != file.size()) return Fail(Error::TrailingBytes);
    if (live > capacity_) return Fail(Error::CountOverBudget);
    for (uint32_t i = 0; i < capacity_; ++i) entries_[i] = AltSvcEntry{};
    off = kAltSvcFileHeader;
    for (uint32_t r = 0; r < count; ++r) {
        const uint8_t* p = file.data() + off;
        const uint8_t n = p[0];
        off += 16 + n;
        const int64_t expiry = Core::LoadLe<int64_t>(p + 7 + n);
        if (expiry <= wallNow) continue;
        const uint32_t i = FindOrTake(std::string_view(reinterpret_cast<const char*>(p + 1), n), Core::LoadLe<uint16_t>(p + 1 + n),
                                      steadyNow);
        if (i >= capacity_) continue;
        AltSvcEntry& e = entries_[i];
        e.alpn = Core::LoadLe<uint16_t>(p + 3 + n);
        e.alternativePort = Core::LoadLe<uint16_t>(p + 5 + n);
        e.broken = p[15 + n];
        // A loaded entry lives at most one more day, whatever the file says.
        int64_t left = 0;
        if (__builtin_sub_overflow(expiry, wallNow, &left) || left > kAltSvcDefaultMaxAge) left = kAltSvcDefaultMaxAge;
        e.expiry = steadyNow + left;
    }
    return CountUsed();
}

Result<uint64_t> AltSvcStore::Save(int64_t steadyNow, int64_t wallNow, std::span<uint8_t> out) const {
    // A host the file could not hold back (empty, or bytes outside 0x21..0x7E) is not
    // written, so that one odd origin never makes the whole file unreadable.
    const auto saved = [&](uint32_t i) {
        const AltSvcEntry& e = entries_[i];
        if (!e.inUse || !(e.broken || e.alpn != 0) || e.expiry <= steadyNow || e.hostLength == 0) return false;
        for (char c : HostOf(i))
            if (!IsFileHostByte(uint8_t(c))) return false;
        return true;
    };
    if (out.size() < kAltSvcFileHeader) return Fail(Error::BufferTooSmall);
    uint32_t count = 0;
    size_t off = kAltSvcFileHeader;
    for (uint32_t i = 0; i < capacity_; ++i) {
        if (!saved(i)) continue;
        const AltSvcEntry& e = entries_[i];
        const size_t n = e.hostLength;
        if (out.size() - off < 16 + n) return Fail(Error::BufferTooSmall);
        uint8_t* p = out.data() + off;
        p[0] = uint8_t(n);
        std::memcpy(p + 1, hosts_ + size_t(i) * kAltSvcHostSlot, n);
        Core::StoreLe<uint16_t>(p + 1 + n, e.port);
        Core::StoreLe<uint16_t>(p + 3 + n, e.broken ? 0 : e.alpn);
        Core::StoreLe<uint16_t>(p + 5 + n, e.broken ? 0 : e.alternativePort);
        Core::StoreLe<int64_t>(p + 7 + n, e.expiry + (wallNow - steadyNow));
        p[15 + n] = e.broken;
        off += 16 + n;
        ++count;
    }
    std::memcpy(out.data(), kFileMagic, 4);
    Core::StoreLe<uint32_t>(out.data() + 4, 1);
    Core::StoreLe<uint32_t>(out.data() + 8, count);
    return uint64_t(off);
}

}  // namespace Oskeldar::Brevanta::Http
