// Strict-Transport-Security (RFC 6797 section 6.1) and Alt-Svc (RFC 7838 section 3) in
// the strict forms the compact block keeps: whatever the compact value cannot hold
// exactly stays a generic line. The HSTS and Alt-Svc stores read the text with their
// own, more lenient parsers.
#include "Net/Http/AlpnIds.h"
#include "Net/Http/CodecSupport.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/ShortNames.h"
#include "Net/Http/WordTable.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using namespace CodecDetail;
using namespace ShortNames;

namespace {


constexpr uint64_t kHstsMaxAgeMax = (uint64_t(1) << 60) - 1;
constexpr uint64_t kMaxAgeMax = 4294967295u;

// A cursor over a value with the token and quoted-string rules of RFC 9110 section 5.6.
struct Lexer {
    sv v;
    size_t i = 0;

    bool AtEnd() const { return i >= v.size(); }
    bool Peek(char c) const { return i < v.size() && v[i] == c; }
    void SkipBlank() {
        while (i < v.size() && IsBlank(v[i])) ++i;
    }
    sv Token() {
        const size_t s = i;
        while (i < v.size() && IsHttpTokenChar(uint8_t(v[i]))) ++i;
        return v.substr(s, i - s);
    }
    // At a double quote: the text between the quotes, escapes left in place.
    Result<sv> Quoted() {
        const size_t s = ++i;
        while (i < v.size()) {
            const uint8_t c = uint8_t(v[i]);
            if (c == '"') return v.substr(s, i++ - s);
            if (IsControlButTab(c)) return Fail(Error::SchemaCannotRepresent);
            if (c == '\\') {
                if (++i >= v.size() || IsControlButTab(uint8_t(v[i]))) return Fail(Error::SchemaCannotRepresent);
            }
            ++i;
        }
        return Fail(Error::SchemaCannotRepresent);
    }
    // A quoted string's inside or a non-empty token.
    Result<sv> Argument() {
        if (Peek('"')) return Quoted();
        const sv t = Token();
        if (t.empty()) return Fail(Error::SchemaCannotRepresent);
        return t;
    }
};

Result<uint64_t> TransportDigits(sv text, uint64_t limit) {
    if (text.empty()) return Fail(Error::SchemaCannotRepresent);
    for (char c : text)
        if (!IsDigit(c)) return Fail(Error::SchemaCannotRepresent);
    return ParseBoundedDecimal(text, limit);
}

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded protocol id; an empty result when it is 256 bytes or longer.
Result<sv> DecodeProtocolId(sv id, char (&buffer)[256]) {
    size_t n = 0;
    bool tooLong = false;
    for (size_t k = 0; k < id.size(); ++k) {
        char c = id[k];
        if (c == '%') {
            if (k + 2 >= id.size()) return Fail(Error::SchemaCannotRepresent);
            const int hi = HexDigit(id[k + 1]), lo = HexDigit(id[k + 2]);
            if (hi < 0 || lo < 0) return Fail(Error::SchemaCannotRepresent);
            c = char(hi << 4 | lo);
            k += 2;
        }
        if (n < sizeof buffer) {
            buffer[n++] = c;
        } else {
            tooLong = true;
        }
    }
    if (tooLong || n >= sizeof buffer) return sv();
    return sv(buffer, n);
}

bool IsProtocolIdChar(uint8_t c) {
    // tchar without "%" (RFC 7838 section 3).
    return c != '%' && IsHttpTokenChar(c);
}

}  // namespace

// ---- Strict-Transport-Security ----

Status StrictTransportSecurityParse(sv value, ParseContext&, TextWriter& out) {
    Lexer x{value};
    bool seenMaxAge = false, seenSub = false, seenPreload = false;
    uint64_t maxAge = 0;
    for (;;) {
        x.SkipBlank();
        const sv name = x.Token();
        x.SkipBlank();
        bool hasArgument = false;
        sv argument;
        if (x.Peek('=')) {
            ++x.i;
            x.SkipBlank();
            auto a = x.Argument();
            if (!a) return Err(a.error());
            argument = *a;
            hasArgument = true;
            x.SkipBlank();
        }
        if (!x.AtEnd() && !x.Peek(';')) return Err(Error::SchemaCannotRepresent);
        if (!name.empty()) {
            if (CompareWords(name, "max-age", true) == 0) {
                if (seenMaxAge || !hasArgument) return Err(Error::SchemaCannotRepresent);
                auto n = TransportDigits(argument, kHstsMaxAgeMax);
                if (!n) return Err(n.error());
                maxAge = *n;
                seenMaxAge = true;
            } else if (CompareWords(name, "includeSubDomains", true) == 0) {
                if (seenSub || hasArgument) return Err(Error::SchemaCannotRepresent);
                seenSub = true;
            } else if (CompareWords(name, "preload", true) == 0) {
                if (seenPreload || hasArgument) return Err(Error::SchemaCannotRepresent);
                seenPreload = true;
            } else {
                return Err(Error::SchemaCannotRepresent);
            }
        }
        if (x.AtEnd()) break;
        ++x.i;  // ";"
    }
    if (!seenMaxAge) return Err(Error::SchemaCannotRepresent);
    return WriteCompactVarint(out, maxAge << 2 | uint64_t(seenPreload) << 1 | uint64_t(seenSub));
}

Status StrictTransportSecurityDecode(CompactReader& r, MessageTarget& t) {
    if (TargetFields(t) == nullptr || t.response == nullptr) return Err(Error::InvalidStructure);
    auto v = ReadCompactVarint(r);
    if (!v) return Err(v.error());
    t.response->hsts = *v;
    return Status::Ok();
}

Status StrictTransportSecuritySerialize(const MessageTarget& t, TextWriter& out) {
    if (TargetFields(t) == nullptr || t.response == nullptr) return Err(Error::InvalidStructure);
    const uint64_t v = t.response->hsts;
    const uint64_t before = out.used;
    Status s = AppendText(out, "max-age=");
    if (s) s = WriteUnsignedDecimal(out, v >> 2);
    if (s && (v & 1)) s = AppendText(out, "; includeSubDomains");
    if (s && (v & 2)) s = AppendText(out, "; preload");
    return KeepWriterOnFailure(out, before, s);
}

// ---- Alt-Svc ----

Status AltSvcParse(sv value, ParseContext&, TextWriter& out) {
    const sv trimmed = TrimBlank(value);
    if (trimmed == "clear") return WriteCompactVarint(out, 0);
    Lexer x{trimmed};
    AltSvcValue candidate{0, 0, 86400};
    unsigned known = 0;
    for (;;) {
        x.SkipBlank();
        if (x.AtEnd()) break;
        if (x.Peek(',')) {
            ++x.i;
            continue;
        }
        const sv protocol = x.Token();
        if (protocol.empty() || !x.Peek('=')) return Err(Error::SchemaCannotRepresent);
        ++x.i;
        if (!x.Peek('"')) return Err(Error::SchemaCannotRepresent);
        auto authority = x.Quoted();
        if (!authority) return Err(authority.error());
        bool seenMa = false;
        uint64_t ma = 86400;
        for (;;) {
            const size_t mark = x.i;
            x.SkipBlank();
            if (!x.Peek(';')) {
                x.i = mark;
                break;
            }
            ++x.i;
            x.SkipBlank();
            const sv name = x.Token();
            bool hasValue = false;
            sv parameter;
            if (x.Peek('=')) {
                ++x.i;
                auto a = x.Argument();
                if (!a) return Err(a.error());
                parameter = *a;
                hasValue = true;
            }
            if (name != "ma" || !hasValue || seenMa) return Err(Error::SchemaCannotRepresent);
            auto n = TransportDigits(parameter, kMaxAgeMax);
            if (!n) return Err(n.error());
            ma = *n;
            seenMa = true;
        }
        x.SkipBlank();
        if (!x.AtEnd() && !x.Peek(',')) return Err(Error::SchemaCannotRepresent);
        char buffer[256];
        auto decoded = DecodeProtocolId(protocol, buffer);
        if (!decoded) return Err(decoded.error());
        auto alpn = decoded->empty() ? Result<uint16_t>(Fail(Error::NotInTable)) : AlpnIds::Find(*decoded);
        if (!alpn) continue;  // a protocol this browser does not speak
        const sv a = *authority;
        if (a.size() < 2 || a[0] != ':') return Err(Error::SchemaCannotRepresent);
        auto port = TransportDigits(a.substr(1), 65535);
        if (!port) return Err(port.error());
        ++known;
        candidate = AltSvcValue{uint8_t(*alpn), uint16_t(*port), uint32_t(ma)};
    }
    if (known != 1) return Err(Error::SchemaCannotRepresent);
    const uint64_t before = out.used;
    Status s = WriteCompactVarint(out, candidate.alpn);
    if (s) s = WriteCompactVarint(out, candidate.port);
    if (s) s = WriteCompactVarint(out, candidate.maxAge);
    return KeepWriterOnFailure(out, before, s);
}

Status AltSvcDecode(CompactReader& r, MessageTarget& t) {
    if (TargetFields(t) == nullptr || t.response == nullptr) return Err(Error::InvalidStructure);
    const uint64_t position = r.position;
    auto fail = [&](Error e) {
        r.position = position;
        return Err(e);
    };
    auto id = ReadCompactVarint(r);
    if (!id) return fail(id.error());
    AltSvcValue entry{0, 0, 0};
    if (*id != 0) {
        if (*id >= 256 || !AlpnIds::Name(uint16_t(*id))) return fail(Error::IndexOutOfTable);
        auto port = ReadCompactVarint(r);
        if (!port) return fail(port.error());
        if (*port > 65535) return fail(Error::InvalidStructure);
        auto ma = ReadCompactVarint(r);
        if (!ma) return fail(ma.error());
        if (*ma > kMaxAgeMax) return fail(Error::InvalidStructure);
        entry = AltSvcValue{uint8_t(*id), uint16_t(*port), uint32_t(*ma)};
    }
    FieldSet& f = t.response->fields;
    if (f.altSvcCount >= f.altSvcCapacity) return fail(Error::CountOverBudget);
    f.altSvc[f.altSvcCount++] = entry;
    return Status::Ok();
}

Status AltSvcSerialize(const MessageTarget& t, TextWriter& out) {
    if (TargetFields(t) == nullptr || t.response == nullptr) return Err(Error::InvalidStructure);
    const FieldSet& f = t.response->fields;
    if (t.instance >= f.altSvcCount || t.instance >= f.altSvcCapacity) return Err(Error::IndexOutOfTable);
    const AltSvcValue& e = f.altSvc[t.instance];
    if (e.alpn == 0) return AppendText(out, "clear");
    auto name = AlpnIds::Name(e.alpn);
    if (!name) return Err(name.error());
    const uint64_t before = out.used;
    Status s = Status::Ok();
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : *name) {
        if (!s) break;
        const uint8_t b = uint8_t(c);
        if (IsProtocolIdChar(b)) {
            s = AppendText(out, sv(&c, 1));
        } else {
            const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
            s = AppendText(out, sv(escaped, 3));
        }
    }
    if (s) s = AppendText(out, "=\":");
    if (s) s = WriteUnsignedDecimal(out, e.port);
    if (s) s = AppendText(out, "\"; ma=");
    if (s) s = WriteUnsignedDecimal(out, e.maxAge);
    return KeepWriterOnFailure(out, before, s);
}

}  // namespace Oskeldar::Brevanta::Http
