#pragma once
// A plain byte-by-byte writer of DNS messages for tests: names without compression
// unless a pointer is written by hand, records with their RDATA given as bytes.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace DnsWire {

using Bytes = std::vector<uint8_t>;

struct Writer {
    Bytes b;
    Writer& U8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Writer& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Writer& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Writer& Raw(const Bytes& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    Writer& Text(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // "a.b" -> 1 a 1 b 0; "." -> 0.
    Writer& Name(std::string_view dotted) {
        if (dotted != "." && !dotted.empty()) {
            size_t at = 0;
            while (at <= dotted.size()) {
                size_t dot = dotted.find('.', at);
                if (dot == std::string_view::npos) dot = dotted.size();
                if (dot > at) {
                    U8(uint32_t(dot - at));
                    Text(dotted.substr(at, dot - at));
                }
                at = dot + 1;
            }
        }
        return U8(0);
    }
    Writer& Pointer(uint32_t offset) { return U8(0xC0 | (offset >> 8)).U8(offset); }
    size_t Size() const { return b.size(); }
};

inline Bytes NameBytes(std::string_view dotted) { return Writer().Name(dotted).b; }

// A reply header: QR, RD, RA set, then the given RCODE; counts as given.
inline Writer Reply(uint16_t id, uint32_t qd, uint32_t an, uint32_t ns, uint32_t ar, uint8_t rcode = 0, bool tc = false) {
    Writer w;
    w.U16(id).U8(0x81 | (tc ? 0x02 : 0)).U8(0x80 | rcode).U16(qd).U16(an).U16(ns).U16(ar);
    return w;
}

inline void Question(Writer& w, std::string_view name, uint16_t type) { w.Name(name).U16(type).U16(1); }

inline void Record(Writer& w, std::string_view owner, uint16_t type, uint32_t ttl, const Bytes& rdata,
                   uint16_t klass = 1) {
    w.Name(owner).U16(type).U16(klass).U32(ttl).U16(uint32_t(rdata.size())).Raw(rdata);
}

// SVCB/HTTPS RDATA: priority, target, then (key, value) pairs as given.
struct Param {
    uint16_t key;
    Bytes value;
};
inline Bytes Svcb(uint16_t priority, std::string_view target, std::initializer_list<Param> params) {
    Writer w;
    w.U16(priority).Name(target);
    for (const Param& p : params) w.U16(p.key).U16(uint32_t(p.value.size())).Raw(p.value);
    return w.b;
}
inline Bytes Alpn(std::initializer_list<std::string_view> names) {
    Bytes out;
    for (std::string_view n : names) {
        out.push_back(uint8_t(n.size()));
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}
inline Bytes Port(uint16_t p) { return {uint8_t(p >> 8), uint8_t(p)}; }

}  // namespace DnsWire
