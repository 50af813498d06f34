#include "Net/Url/HttpUrl.h"

#include <cstring>

#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Core::Fail;
using Core::Status;

// Character classes as 256-bit masks, built once at compile time.
struct ByteSet {
    std::uint64_t bits[4] = {};
    constexpr void Add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
    constexpr void AddRange(unsigned char lo, unsigned char hi) {
        for (unsigned c = lo; c <= hi; ++c) Add(static_cast<unsigned char>(c));
    }
    constexpr bool Has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

constexpr ByteSet MakeHostSet() {
    ByteSet s;
    s.AddRange('a', 'z');
    s.AddRange('A', 'Z');
    s.AddRange('0', '9');
    s.Add('-'); s.Add('.'); s.Add('_'); s.Add('~');
    return s;
}
constexpr ByteSet MakeSchemeSet() {
    ByteSet s;
    s.AddRange('a', 'z');
    s.AddRange('A', 'Z');
    s.AddRange('0', '9');
    s.Add('+'); s.Add('-'); s.Add('.');
    return s;
}
constexpr ByteSet MakeControlSet() {
    ByteSet s;
    s.AddRange(0x00, 0x1F);
    s.Add(0x7F);
    return s;
}
constexpr ByteSet MakePathEncodeSet() {
    ByteSet s;
    s.AddRange(0x80, 0xFF);
    s.Add(' '); s.Add('"'); s.Add('<'); s.Add('>'); s.Add('\\'); s.Add('`'); s.Add('{'); s.Add('}');
    return s;
}
constexpr ByteSet MakeQueryEncodeSet() {
    ByteSet s;
    s.AddRange(0x80, 0xFF);
    s.Add(' '); s.Add('"'); s.Add('<'); s.Add('>'); s.Add('\'');
    return s;
}

constexpr ByteSet kHostBytes = MakeHostSet();
constexpr ByteSet kSchemeBytes = MakeSchemeSet();
constexpr ByteSet kControlBytes = MakeControlSet();
constexpr ByteSet kPathEncode = MakePathEncodeSet();
constexpr ByteSet kQueryEncode = MakeQueryEncodeSet();

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// 1: http, 2: https, 0: anything else.
int SchemeKind(std::string_view scheme) {
    if (EqualsNoCase(scheme, "http")) return 1;
    if (EqualsNoCase(scheme, "https")) return 2;
    return 0;
}

// Appends to the buffer; `ok` goes false at the first byte that does not fit.
struct Writer {
    OutBuffer& out;
    bool ok = true;

    void Put(char c) {
        if (!ok) return;
        if (out.length >= out.capacity) {
            ok = false;
            return;
        }
        out.data[out.length++] = c;
    }
    void Put(std::string_view s) {
        if (!ok) return;
        if (out.capacity - out.length < s.size()) {
            ok = false;
            return;
        }
        if (!s.empty()) std::memcpy(out.data + out.length, s.data(), s.size());
        out.length += s.size();
    }
    void PutDecimal(unsigned v) {
        char tmp[8];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) Put(tmp[--n]);
    }
};

// Writes bytes percent-encoding those in `set`; false on a control byte.
bool PutEncoded(Writer& w, std::string_view s, const ByteSet& set) {
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (kControlBytes.Has(c)) return false;
        if (set.Has(c)) {
            w.Put('%');
            w.Put(kHexUpper[c >> 4]);
            w.Put(kHexUpper[c & 15]);
        } else {
            w.Put(ch);
        }
    }
    return true;
}

bool IsDotSegment(std::string_view s) { return s == "." || EqualsNoCase(s, "%2e"); }
bool IsDotDotSegment(std::string_view s) {
    return s == ".." || EqualsNoCase(s, ".%2e") || EqualsNoCase(s, "%2e.") || EqualsNoCase(s, "%2e%2e");
}

// Writes path segments after the root '/' at out.data[root - 1]. Segments followed by a
// '/' end with one; the final segment (after the last '/') only when `final_segment`.
bool WriteSegments(Writer& w, std::uint64_t root, std::string_view input, bool final_segment) {
    auto pop = [&] {
        // The last written byte is a '/'; cut back to just after the one before it.
        if (w.out.length <= root) return;
        std::uint64_t i = w.out.length - 1;
        while (i > root && w.out.data[i - 1] != '/') --i;
        w.out.length = i;
    };
    size_t start = 0;
    while (true) {
        size_t slash = input.find('/', start);
        bool last = slash == std::string_view::npos;
        std::string_view seg = input.substr(start, last ? std::string_view::npos : slash - start);
        if (last && !final_segment) break;
        if (IsDotSegment(seg)) {
            // nothing
        } else if (IsDotDotSegment(seg)) {
            pop();
        } else {
            if (!PutEncoded(w, seg, kPathEncode)) return false;
            if (!last) w.Put('/');
        }
        if (last) break;
        start = slash + 1;
    }
    return true;
}

bool ParseIpv4(std::string_view s) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t j = i;
        unsigned v = 0;
        while (j < s.size() && IsDigit(s[j]) && j - i < 4) v = v * 10 + static_cast<unsigned>(s[j++] - '0');
        size_t len = j - i;
        if (len == 0 || len > 3 || v > 255 || (len > 1 && s[i] == '0')) return false;
        ++parts;
        if (j == s.size()) return parts == 4;
        if (s[j] != '.' || parts == 4) return false;
        i = j + 1;
    }
}

bool ParseIpv6(std::string_view s) {
    int groups = 0;
    bool compressed = false;
    size_t i = 0;
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
        compressed = true;
        i = 2;
        if (i == s.size()) return true;
    } else if (!s.empty() && s[0] == ':') {
        return false;
    }
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && IsHex(s[j]) && j - i < 5) ++j;
        if (j < s.size() && s[j] == '.') {
            // Dotted IPv4 in place of the last two groups.
            if (!ParseIpv4(s.substr(i))) return false;
            groups += 2;
            return compressed ? groups <= 7 : groups == 8;
        }
        size_t len = j - i;
        if (len == 0 || len > 4) return false;
        ++groups;
        if (groups > 8) return false;
        if (j == s.size()) break;
        if (s[j] != ':') return false;
        if (j + 1 < s.size() && s[j + 1] == ':') {
            if (compressed) return false;
            compressed = true;
            i = j + 2;
            if (i == s.size()) break;
        } else {
            i = j + 1;
            if (i == s.size()) return false;  // trailing single ':'
        }
    }
    return compressed ? groups <= 7 : groups == 8;
}

}  // namespace

namespace {

// The URL standard's IPv4 number: "0x" hex, a leading "0" octal, else decimal. Saturates
// above 2^32, which every caller treats as too large.
bool ParseIpv4Number(std::string_view part, std::uint64_t* value) noexcept {
    if (part.empty()) return false;
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t v = 0;
    for (char c : part) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        if (d >= radix) return false;
        v = v * radix + d;
        if (v > (std::uint64_t(1) << 32)) v = std::uint64_t(1) << 32;
    }
    *value = v;
    return true;
}

// The URL standard's "ends in a number" test and IPv4 parser: 0 for a host that is a
// name, 1 with `address` set, -1 for a host that ends in a number but is no address.
int ParseIpv4Host(std::string_view host, std::uint32_t* address) noexcept {
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);  // one trailing dot
    const size_t lastDot = host.rfind('.');
    const std::string_view last = lastDot == std::string_view::npos ? host : host.substr(lastDot + 1);
    bool digits = !last.empty();
    for (char c : last) digits = digits && IsDigit(c);
    std::uint64_t unused = 0;
    if (!digits && !ParseIpv4Number(last, &unused)) return 0;
    // From here on the host ends in a number: it is an address or it is refused.
    std::uint64_t numbers[4];
    size_t count = 0;
    for (std::string_view rest = host;;) {
        if (count == 4) return -1;
        const size_t dot = rest.find('.');
        if (!ParseIpv4Number(rest.substr(0, dot), &numbers[count++])) return -1;
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    for (size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return -1;
    if (numbers[count - 1] >= (std::uint64_t(1) << (8 * (5 - count)))) return -1;
    std::uint64_t v = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
    *address = std::uint32_t(v);
    return 1;
}

}  // namespace

bool IsIpLiteral(std::string_view text) noexcept {
    if (text.find(':') == std::string_view::npos) return ParseIpv4(text);
    return ParseIpv6(text);
}

Core::Result<Authority> ParseAuthority(std::string_view a) noexcept {
    Authority out;
    size_t rest = 0;
    if (!a.empty() && a[0] == '[') {
        size_t close = a.find(']');
        if (close == std::string_view::npos) return Fail(Error::InvalidStructure);
        std::string_view inner = a.substr(1, close - 1);
        if (inner.find('%') != std::string_view::npos || !IsIpLiteral(inner)) return Fail(Error::InvalidStructure);
        out.host = a.substr(0, close + 1);
        rest = close + 1;
    } else {
        size_t colon = a.find(':');
        out.host = a.substr(0, colon);
        if (out.host.empty()) return Fail(Error::InvalidStructure);
        for (char c : out.host)
            if (!kHostBytes.Has(static_cast<unsigned char>(c))) return Fail(Error::InvalidStructure);
        rest = out.host.size();
    }
    if (rest < a.size()) {
        if (a[rest] != ':') return Fail(Error::InvalidStructure);
        std::string_view digits = a.substr(rest + 1);
        if (digits.size() > 5) return Fail(Error::InvalidStructure);
        unsigned v = 0;
        for (char c : digits) {
            if (!IsDigit(c)) return Fail(Error::InvalidStructure);
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (!digits.empty()) {
            if (v > 65535) return Fail(Error::InvalidStructure);
            out.port = static_cast<std::uint16_t>(v);
            out.has_port = 1;
        }
    }
    return out;
}

Core::Result<HttpUrlParts> SplitHttpUrl(std::string_view url) noexcept {
    size_t sep = url.find("://");
    if (url.size() <= 2 || sep == std::string_view::npos) return Fail(Error::InvalidStructure);
    HttpUrlParts parts;
    int kind = SchemeKind(url.substr(0, sep));
    if (kind == 0) return Fail(Error::UnsupportedScheme);
    parts.https = kind == 2 ? 1 : 0;
    std::string_view rest = url.substr(sep + 3);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Fail(Error::InvalidStructure);
    parts.authority = rest.substr(0, slash);
    Core::Result<Authority> auth = ParseAuthority(parts.authority);
    if (!auth) return Fail(auth.error());
    parts.host = auth->host;
    parts.port = auth->has_port ? auth->port : (parts.https ? 443 : 80);
    parts.target = rest.substr(slash);
    parts.path = parts.target.substr(0, parts.target.find('?'));
    return parts;
}

Core::Status ParseHttpUrl(const HttpUrlParts* base, std::string_view ref, OutBuffer& out) noexcept {
    const std::uint64_t start_length = out.length;
    auto failed = [&](Error e) {
        out.length = start_length;
        return Status::Fail(e);
    };

    ref = ref.substr(0, ref.find('#'));

    // Scheme: a ':' before the first '/' and '?', after a letter and scheme bytes.
    bool has_scheme = false;
    std::string_view scheme;
    size_t colon = ref.find(':');
    if (colon != std::string_view::npos && colon > 0 && colon < ref.find('/') && colon < ref.find('?') &&
        IsAlpha(ref[0])) {
        has_scheme = true;
        for (size_t i = 0; i < colon; ++i)
            if (!kSchemeBytes.Has(static_cast<unsigned char>(ref[i]))) has_scheme = false;
        if (has_scheme) scheme = ref.substr(0, colon);
    }
    std::string_view rest = has_scheme ? ref.substr(colon + 1) : ref;

    bool has_authority = false;
    std::string_view authority_text;
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        has_authority = true;
        size_t end = rest.find_first_of("/?", 2);
        authority_text = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        rest = rest.substr(2 + authority_text.size());
    }
    size_t q = rest.find('?');
    std::string_view path = rest.substr(0, q);
    bool has_query = q != std::string_view::npos;
    std::string_view query = has_query ? rest.substr(q + 1) : std::string_view{};

    int kind = 0;
    if (has_scheme) {
        kind = SchemeKind(scheme);
        if (kind == 0) return failed(Error::UnsupportedScheme);
    }
    if (base == nullptr && !(has_scheme && has_authority)) return failed(Error::InvalidStructure);
    if (has_scheme && !has_authority) return failed(Error::InvalidStructure);
    bool https = has_scheme ? kind == 2 : base->https != 0;

    Authority auth;
    if (has_authority) {
        Core::Result<Authority> parsed = ParseAuthority(authority_text);
        if (!parsed) return failed(parsed.error());
        auth = *parsed;
    }

    Writer w{out};
    w.Put(https ? std::string_view("https://") : std::string_view("http://"));
    if (has_authority) {
        std::uint32_t v4 = 0;
        const int numeric = auth.host[0] == '[' ? 0 : ParseIpv4Host(auth.host, &v4);
        if (numeric < 0) return failed(Error::InvalidStructure);
        if (numeric > 0) {
            // Hosts such as "0x7f.1" or "2130706433" are addresses: never a name for DNS.
            for (int shift = 24; shift >= 0; shift -= 8) {
                w.PutDecimal((v4 >> shift) & 255);
                if (shift) w.Put('.');
            }
        } else {
            for (char c : auth.host) w.Put(Lower(c));
        }
        if (auth.has_port && auth.port != (https ? 443 : 80)) {
            w.Put(':');
            w.PutDecimal(auth.port);
        }
    } else {
        w.Put(base->authority);
    }

    if (!has_authority && path.empty()) {
        // "" and "?q" keep the base's path (and its query unless they give one).
        w.Put(base->path);
        if (has_query) {
            w.Put('?');
            if (!PutEncoded(w, query, kQueryEncode)) return failed(Error::InvalidStructure);
        } else {
            w.Put(base->target.substr(base->path.size()));
        }
    } else {
        w.Put('/');
        const std::uint64_t root = out.length;
        if (!path.empty() && path[0] == '/') {
            if (!WriteSegments(w, root, path.substr(1), true)) return failed(Error::InvalidStructure);
        } else {
            if (!has_scheme && !has_authority) {
                std::string_view dir = base->path.empty() ? std::string_view{} : base->path.substr(1);
                size_t last = dir.rfind('/');
                dir = last == std::string_view::npos ? std::string_view{} : dir.substr(0, last + 1);
                if (!WriteSegments(w, root, dir, false)) return failed(Error::InvalidStructure);
            }
            if (!WriteSegments(w, root, path, true)) return failed(Error::InvalidStructure);
        }
        if (has_query) {
            w.Put('?');
            if (!PutEncoded(w, query, kQueryEncode)) return failed(Error::InvalidStructure);
        }
    }
    if (!w.ok) return failed(Error::BufferTooSmall);
    return Status::Ok();
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = Quorvane::AsciiHexDigitValue(text[i + 1]), lo = Quorvane::AsciiHexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Fetch
