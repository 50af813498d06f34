#include "Net/Dns/DnsMessage.h"

#include <algorithm>
#include <cstring>

#include "Host/AsciiText.h"
#include "Net/Http/AlpnIds.h"

namespace Oskeldar::Brevanta::Dns {

using Core::Error;
using Core::Status;

namespace {


uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// A name inside RDATA: read against the message cut at the RDATA's end, so that running
// out of data is a bad record rather than a truncated message.
Core::Result<uint32_t> ReadRdataName(std::span<const uint8_t> message, uint32_t offset, uint32_t end, bool compression,
                                     DnsName* out) {
    auto r = DnsName::Read(message.first(end), offset, compression, out);
    if (!r && r.error() == Error::Truncated) return Core::Fail(Error::DnsBadRecord);
    return r;
}

Status CheckSvcb(std::span<const uint8_t> m, uint32_t start, uint32_t end, SvcbDigest& d) {
    if (end - start < 2) return Status::Fail(Error::DnsBadRecord);
    d.priority = Get16(&m[start]);
    d.targetOffset = uint16_t(start + 2);
    DnsName target;
    auto t = ReadRdataName(m, start + 2, end, false, &target);
    if (!t) return Status::Fail(t.error());
    const uint32_t paramsStart = *t;
    uint32_t at = paramsStart;
    int32_t lastKey = -1;
    bool haveAlpn = false, haveMandatory = false;
    uint32_t mandatoryAt = 0, mandatoryLength = 0;
    while (at < end) {
        if (end - at < 4) return Status::Fail(Error::DnsBadRecord);
        const uint16_t key = Get16(&m[at]);
        const uint16_t length = Get16(&m[at + 2]);
        at += 4;
        if (int32_t(key) <= lastKey || length > end - at) return Status::Fail(Error::DnsBadRecord);
        lastKey = key;
        const uint8_t* v = &m[at];
        switch (key) {
        case 0:
            if (length == 0 || length % 2 != 0) return Status::Fail(Error::DnsBadRecord);
            haveMandatory = true;
            mandatoryAt = at;
            mandatoryLength = length;
            break;
        case 1: {
            if (length == 0) return Status::Fail(Error::DnsBadRecord);
            uint32_t k = 0;
            while (k < length) {
                uint8_t n = v[k];
                if (n == 0 || n > length - k - 1) return Status::Fail(Error::DnsBadRecord);
                auto id = Http::AlpnIds::Find(std::string_view(reinterpret_cast<const char*>(v + k + 1), n));
                if (id) {
                    if (d.alpnCount == kMaxAlpnIds) return Status::Fail(Error::CountOverBudget);
                    d.alpnIds[d.alpnCount++] = *id;
                } else {
                    d.flags |= SvcbUnknownAlpn;
                }
                k += 1u + n;
            }
            haveAlpn = true;
            break;
        }
        case 2:
            if (length != 0) return Status::Fail(Error::DnsBadRecord);
            d.flags |= SvcbNoDefaultAlpn;
            break;
        case 3:
            if (length != 2) return Status::Fail(Error::DnsBadRecord);
            d.port = Get16(v);
            d.flags |= SvcbPort;
            break;
        case 4:
            if (length == 0 || length % 4 != 0) return Status::Fail(Error::DnsBadRecord);
            d.ipv4HintOffset = uint16_t(at);
            d.ipv4HintCount = uint16_t(length / 4);
            break;
        case 5:
            if (length > kMaxEchLength) return Status::Fail(Error::LengthOverBudget);
            if (length < 2 || uint32_t(Get16(v)) + 2 != length) return Status::Fail(Error::DnsBadRecord);
            d.echOffset = uint16_t(at);
            d.echLength = length;
            d.flags |= SvcbEch;
            break;
        case 6:
            if (length == 0 || length % 16 != 0) return Status::Fail(Error::DnsBadRecord);
            d.ipv6HintOffset = uint16_t(at);
            d.ipv6HintCount = uint16_t(length / 16);
            break;
        default: break;  // keys this client does not know are skipped
        }
        at += length;
    }
    if ((d.flags & SvcbNoDefaultAlpn) && !haveAlpn) return Status::Fail(Error::DnsBadRecord);
    if (haveMandatory) {
        int32_t previous = -1;
        for (uint32_t k = 0; k < mandatoryLength; k += 2) {
            const uint16_t want = Get16(&m[mandatoryAt + k]);
            if (want == 0 || int32_t(want) <= previous) return Status::Fail(Error::DnsBadRecord);
            previous = want;
            bool present = false;
            for (uint32_t p = paramsStart; p < end && !present;) {
                const uint16_t key = Get16(&m[p]);
                present = key == want;
                p += 4u + Get16(&m[p + 2]);
            }
            if (!present) return Status::Fail(Error::DnsBadRecord);
            if (want > 6) d.flags |= SvcbUnknownMandatory;
        }
    }
    return Status::Ok();
}

// The checks of one record's RDATA by type.
Status CheckRdata(std::span<const uint8_t> m, uint16_t type, uint32_t start, uint32_t length, SvcbDigest* svcb) {
    const uint32_t end = start + length;
    DnsName scratch;
    switch (type) {
    case kTypeA: return length == 4 ? Status::Ok() : Status::Fail(Error::DnsBadRecord);
    case kTypeAaaa: return length == 16 ? Status::Ok() : Status::Fail(Error::DnsBadRecord);
    case kTypeNs:
    case kTypeCname:
    case kTypePtr: {
        auto r = ReadRdataName(m, start, end, true, &scratch);
        if (!r) return Status::Fail(r.error());
        return *r == end ? Status::Ok() : Status::Fail(Error::DnsBadRecord);
    }
    case kTypeSoa: {
        auto r = ReadRdataName(m, start, end, true, &scratch);
        if (!r) return Status::Fail(r.error());
        auto r2 = ReadRdataName(m, *r, end, true, &scratch);
        if (!r2) return Status::Fail(r2.error());
        return end - *r2 == 20 ? Status::Ok() : Status::Fail(Error::DnsBadRecord);
    }
    case kTypeMx: {
        if (length < 2) return Status::Fail(Error::DnsBadRecord);
        auto r = ReadRdataName(m, start + 2, end, true, &scratch);
        if (!r) return Status::Fail(r.error());
        return *r == end ? Status::Ok() : Status::Fail(Error::DnsBadRecord);
    }
    case kTypeTxt: {
        if (length == 0) return Status::Fail(Error::DnsBadRecord);
        uint32_t at = start;
        while (at < end) at += 1u + m[at];
        return at == end ? Status::Ok() : Status::Fail(Error::DnsBadRecord);
    }
    case kTypeOpt: {
        uint32_t at = start;
        while (at < end) {
            if (end - at < 4) return Status::Fail(Error::DnsBadRecord);
            uint32_t n = Get16(&m[at + 2]);
            if (n > end - at - 4) return Status::Fail(Error::DnsBadRecord);
            at += 4 + n;
        }
        return Status::Ok();
    }
    case kTypeSvcb:
    case kTypeHttps: return CheckSvcb(m, start, end, *svcb);
    default: return Status::Ok();
    }
}

}  // namespace

// ---- names -------------------------------------------------------------------------

bool EqualFolded(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return Quorvane::EqualsIgnoreAsciiCase({reinterpret_cast<const char*>(a.data()), a.size()},
                                           {reinterpret_cast<const char*>(b.data()), b.size()});
}

bool operator==(const DnsName& a, const DnsName& b) { return EqualFolded(a.Wire(), b.Wire()); }

Core::Result<DnsName> DnsName::FromText(std::string_view text) {
    if (text.empty()) return Core::Fail(Error::DnsBadLabel);
    if (text.size() > 254) return Core::Fail(Error::LengthOverBudget);
    DnsName name;
    if (text == ".") {
        name.bytes[0] = 0;
        name.length = 1;
        return name;
    }
    if (text.back() == '.') text.remove_suffix(1);
    if (text.size() >= 254) return Core::Fail(Error::LengthOverBudget);
    uint32_t w = 0;
    size_t at = 0;
    for (;;) {
        size_t dot = text.find('.', at);
        size_t end = dot == std::string_view::npos ? text.size() : dot;
        size_t n = end - at;
        if (n == 0) return Core::Fail(Error::DnsBadLabel);
        if (n > 63) return Core::Fail(Error::LengthOverBudget);
        name.bytes[w++] = uint8_t(n);
        for (size_t i = at; i < end; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c < 33 || c > 126) return Core::Fail(Error::DnsBadLabel);
            name.bytes[w++] = c;
        }
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    name.bytes[w++] = 0;
    name.length = uint16_t(w);
    return name;
}

Core::Result<uint32_t> DnsName::Read(std::span<const uint8_t> m, uint32_t offset, bool compression, DnsName* out) {
    DnsName name;
    uint32_t pos = offset;
    uint32_t segmentStart = offset;  // where the name or the latest jump began
    uint32_t end = 0;
    bool jumped = false;
    for (;;) {
        if (pos >= m.size()) return Core::Fail(Error::Truncated);
        const uint8_t b = m[pos];
        if (b >= 192) {
            if (!compression) return Core::Fail(Error::DnsBadPointer);
            if (pos + 1 >= m.size()) return Core::Fail(Error::Truncated);
            const uint32_t target = uint32_t(b & 0x3F) << 8 | m[pos + 1];
            if (target >= segmentStart) return Core::Fail(Error::DnsBadPointer);
            if (!jumped) end = pos + 2;
            jumped = true;
            pos = target;
            segmentStart = target;
            continue;
        }
        if (b >= 64) return Core::Fail(Error::DnsBadLabel);
        if (b == 0) {
            name.bytes[name.length++] = 0;
            if (!jumped) end = pos + 1;
            break;
        }
        // The label, its length byte and the root that must still follow.
        if (uint32_t(name.length) + 1 + b + 1 > kMaxNameLength) return Core::Fail(Error::LengthOverBudget);
        if (pos + 1 + b > m.size()) return Core::Fail(Error::Truncated);
        std::memcpy(name.bytes + name.length, &m[pos], 1u + b);
        name.length = uint16_t(name.length + 1 + b);
        pos += 1u + b;
    }
    if (out) *out = name;
    return end;
}

bool DnsName::HttpsLookupName(const DnsName& name, uint16_t port, DnsName* out) {
    if (port == 443) {
        *out = name;
        return true;
    }
    char digits[5];
    uint32_t n = 0;
    uint32_t v = port;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (uint32_t(name.length) + n + 9 > kMaxNameLength) return false;
    DnsName r;
    uint32_t w = 0;
    r.bytes[w++] = uint8_t(n + 1);
    r.bytes[w++] = '_';
    while (n > 0) r.bytes[w++] = uint8_t(digits[--n]);
    static constexpr char kHttps[] = "\x06_https";
    std::memcpy(r.bytes + w, kHttps, 7);
    w += 7;
    std::memcpy(r.bytes + w, name.bytes, name.length);
    r.length = uint16_t(w + name.length);
    *out = r;
    return true;
}

bool DnsName::WellFormed() const {
    if (length == 0 || length > kMaxNameLength) return false;
    uint32_t at = 0;
    while (at < length) {
        uint8_t n = bytes[at];
        if (n == 0) return at + 1 == length;
        if (n > 63) return false;
        at += 1u + n;
    }
    return false;
}

uint32_t DnsName::LabelCount() const {
    uint32_t count = 0, at = 0;
    while (at < length && bytes[at] != 0) {
        ++count;
        at += 1u + bytes[at];
    }
    return count;
}

std::string_view DnsName::LastLabel() const {
    uint32_t at = 0, last = 0;
    bool any = false;
    while (at < length && bytes[at] != 0) {
        last = at;
        any = true;
        at += 1u + bytes[at];
    }
    if (!any) return {};
    return std::string_view(reinterpret_cast<const char*>(bytes + last + 1), bytes[last]);
}

// ---- queries -----------------------------------------------------------------------

Core::Result<uint32_t> DnsMessage::BuildQuery(DnsBuffer& buffer, const DnsName& name, uint16_t type,
                                              const QueryOptions& o) {
    if (!name.WellFormed()) return Core::Fail(Error::DnsBadLabel);
    const uint32_t base = buffer.used;
    uint32_t length = 12 + name.length + 4;
    uint32_t padding = 0;
    if (o.edns) {
        if (o.paddingBlock != 0) padding = (o.paddingBlock - (length + 15) % o.paddingBlock) % o.paddingBlock;
        length += 11 + (o.paddingBlock != 0 ? 4 + padding : 0);
    }
    if (buffer.used > buffer.capacity || buffer.capacity - buffer.used < length) return Core::Fail(Error::BufferTooSmall);
    uint8_t* p = buffer.data + base;
    Put16(p, o.id);
    p[2] = o.recursionDesired ? 0x01 : 0x00;
    p[3] = 0;
    Put16(p + 4, 1);
    Put16(p + 6, 0);
    Put16(p + 8, 0);
    Put16(p + 10, o.edns ? 1 : 0);
    uint32_t w = 12;
    std::memcpy(p + w, name.bytes, name.length);
    w += name.length;
    Put16(p + w, type);
    Put16(p + w + 2, 1);
    w += 4;
    if (o.edns) {
        p[w++] = 0;
        Put16(p + w, kTypeOpt);
        Put16(p + w + 2, o.ednsPayload);
        std::memset(p + w + 4, 0, 4);  // extended RCODE 0, version 0, no flags
        w += 8;
        if (o.paddingBlock != 0) {
            Put16(p + w, uint16_t(padding + 4));
            Put16(p + w + 2, 12);  // Padding option
            Put16(p + w + 4, uint16_t(padding));
            std::memset(p + w + 6, 0, padding);
            w += 6 + padding;
        } else {
            Put16(p + w, 0);
            w += 2;
        }
    }
    buffer.used = base + w;
    return w;
}

// ---- replies -----------------------------------------------------------------------

Status DnsMessage::ParseResponse(std::span<const uint8_t> m, DnsParse& parse) {
    if (m.size() >= 65536) return Status::Fail(Error::LengthOverBudget);
    if (m.size() < 12) return Status::Fail(Error::Truncated);
    parse.id = Get16(&m[0]);
    parse.flags = Get16(&m[2]);
    parse.questionPresent = 0;
    parse.ednsSeen = 0;
    parse.ednsVersion = 0;
    parse.ednsPayload = 0;
    parse.soaSeen = 0;
    parse.negativeTtl = 0;
    parse.answerCount = 0;
    parse.svcbCount = 0;
    if (!(m[2] & 0x80) || ((m[2] >> 3) & 0x0F) != 0) return Status::Fail(Error::InvalidStructure);
    parse.rcode = m[3] & 0x0F;
    const uint32_t qd = Get16(&m[4]), an = Get16(&m[6]), ns = Get16(&m[8]), ar = Get16(&m[10]);
    if (qd > 1 || an + ns + ar > 1024) return Status::Fail(Error::CountOverBudget);
    uint32_t at = 12;
    if (qd == 1) {
        auto r = DnsName::Read(m, at, true, nullptr);
        if (!r) return Status::Fail(r.error());
        if (m.size() - *r < 4) return Status::Fail(Error::Truncated);
        parse.questionOffset = uint16_t(at);
        parse.questionType = Get16(&m[*r]);
        parse.questionClass = Get16(&m[*r + 2]);
        parse.questionPresent = 1;
        at = *r + 4;
    }
    bool optSeen = false;
    for (uint32_t i = 0; i < an + ns + ar; ++i) {
        const int section = i < an ? 0 : (i < an + ns ? 1 : 2);
        const uint32_t owner = at;
        DnsName ownerName;
        auto r = DnsName::Read(m, at, true, &ownerName);
        if (!r) return Status::Fail(r.error());
        at = *r;
        if (m.size() - at < 10) return Status::Fail(Error::Truncated);
        const uint16_t type = Get16(&m[at]);
        const uint16_t klass = Get16(&m[at + 2]);
        const uint32_t rawTtl = Get32(&m[at + 4]);
        const uint32_t ttl = (rawTtl & 0x80000000u) ? 0 : rawTtl;
        const uint16_t rdLength = Get16(&m[at + 8]);
        at += 10;
        if (m.size() - at < rdLength) return Status::Fail(Error::Truncated);
        const uint32_t rdata = at;
        at += rdLength;
        if (type == kTypeOpt) {
            if (section != 2) return Status::Fail(Error::DnsBadRecord);
        } else if (section == 0 && klass != 1) {
            return Status::Fail(Error::DnsBadRecord);
        }
        SvcbDigest digest;
        Status s = CheckRdata(m, type, rdata, rdLength, &digest);
        if (!s) return s;
        if (type == kTypeOpt) {
            if (optSeen || !ownerName.IsRoot()) return Status::Fail(Error::DnsBadRecord);
            optSeen = true;
            parse.ednsSeen = 1;
            parse.ednsPayload = klass;
            parse.ednsVersion = uint8_t(rawTtl >> 16);
            parse.rcode = uint16_t(parse.rcode + (uint16_t(rawTtl >> 24) << 4));
            continue;
        }
        if (section == 1) {
            if (type == kTypeSoa && !parse.soaSeen) {
                parse.soaSeen = 1;
                parse.negativeTtl = std::min(Get32(&m[rdata + rdLength - 4]), ttl);
            }
            continue;
        }
        if (section == 2) continue;
        // A name with more records than the table holds keeps the first ones; the rest
        // are checked above and then ignored rather than losing the whole reply.
        if (parse.answerCount == kMaxAnswers) continue;
        const bool service = type == kTypeSvcb || type == kTypeHttps;
        if (service && parse.svcbCount == kMaxSvcb) continue;
        const uint32_t index = parse.answerCount++;
        parse.answers[index] = DnsAnswer{uint16_t(owner), type, ttl, uint16_t(rdata), rdLength};
        if (service) {
            digest.answerIndex = uint16_t(index);
            parse.svcb[parse.svcbCount++] = digest;
        }
    }
    if (at != m.size()) return Status::Fail(Error::TrailingBytes);
    return Status::Ok();
}

bool DnsMessage::MatchesQuestion(std::span<const uint8_t> m, const DnsParse& parse, uint16_t id, uint16_t type,
                                 const DnsName& name) {
    if (parse.id != id || !parse.questionPresent || parse.questionType != type || parse.questionClass != 1) return false;
    DnsName q;
    if (!DnsName::Read(m, parse.questionOffset, true, &q)) return false;
    return q == name;
}

Core::Result<FollowResult> DnsMessage::FollowAnswers(std::span<const uint8_t> m, const DnsParse& parse,
                                                     const DnsName& name, uint16_t type) {
    FollowResult f;
    f.finalName = name;
    for (;;) {
        f.matchCount = 0;
        int32_t cname = -1;
        uint32_t matchTtl = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < parse.answerCount; ++i) {
            const DnsAnswer& a = parse.answers[i];
            if (a.type != type && (a.type != kTypeCname || cname >= 0)) continue;
            DnsName owner;
            if (!DnsName::Read(m, a.ownerOffset, true, &owner) || !(owner == f.finalName)) continue;
            if (a.type == type) {
                f.matches[f.matchCount++] = uint16_t(i);
                matchTtl = std::min(matchTtl, a.ttl);
            } else {
                cname = int32_t(i);
            }
        }
        if (f.matchCount > 0 || cname < 0) {
            f.minTtl = std::min(f.minTtl, matchTtl);
            return f;
        }
        if (f.hops == kMaxCnameHops) return Core::Fail(Error::CountOverBudget);
        ++f.hops;
        const DnsAnswer& c = parse.answers[cname];
        f.minTtl = std::min(f.minTtl, c.ttl);
        DnsName target;
        if (!DnsName::Read(m.first(uint32_t(c.rdataOffset) + c.rdataLength), c.rdataOffset, true, &target))
            return Core::Fail(Error::DnsBadRecord);
        f.finalName = target;
    }
}

HttpsChoice DnsMessage::ChooseHttpsRecord(std::span<const uint8_t> m, const DnsParse& parse, const FollowResult& follow,
                                          const DnsName& rowName, uint16_t port) {
    HttpsChoice choice;
    const SvcbDigest* best = nullptr;
    for (uint32_t k = 0; k < parse.svcbCount; ++k) {
        const SvcbDigest& d = parse.svcb[k];
        bool matching = false;
        for (uint32_t j = 0; j < follow.matchCount && !matching; ++j) matching = follow.matches[j] == d.answerIndex;
        if (!matching || d.priority == 0 || (d.flags & SvcbUnknownMandatory)) continue;
        if (d.flags & SvcbNoDefaultAlpn) {
            bool h1 = false;
            for (uint32_t j = 0; j < d.alpnCount; ++j) h1 = h1 || d.alpnIds[j] == Http::kAlpnHttp11;
            if (!h1) continue;
        }
        DnsName target;
        if (!DnsName::Read(m, d.targetOffset, false, &target)) continue;
        if (!((target.IsRoot() && port == 443) || target == rowName)) continue;
        if (!best || d.priority < best->priority) best = &d;
    }
    choice.summary.present = 1;
    if (!best) return choice;
    HttpsRecordSummary& s = choice.summary;
    s.priority = best->priority;
    s.port = best->port;
    s.flags = best->flags;
    s.alpnCount = best->alpnCount;
    std::copy(best->alpnIds, best->alpnIds + best->alpnCount, s.alpnIds);
    if (best->flags & SvcbEch) {
        s.echLength = std::min<uint16_t>(best->echLength, kMaxEchLength);
        choice.ech = m.subspan(best->echOffset, s.echLength);
    }
    auto add = [&](const uint8_t* bytes, uint8_t family) {
        if (choice.hintCount == 8) return;
        Net::SocketAddress a;
        std::memcpy(a.address, bytes, family == Net::FamilyIpv4 ? 4 : 16);
        a.family = family;
        for (uint32_t i = 0; i < choice.hintCount; ++i)
            if (choice.hints[i] == a) return;
        choice.hints[choice.hintCount++] = a;
    };
    for (uint32_t i = 0; i < best->ipv6HintCount; ++i) add(&m[best->ipv6HintOffset + 16u * i], Net::FamilyIpv6);
    for (uint32_t i = 0; i < best->ipv4HintCount; ++i) add(&m[best->ipv4HintOffset + 4u * i], Net::FamilyIpv4);
    return choice;
}

}  // namespace Oskeldar::Brevanta::Dns
