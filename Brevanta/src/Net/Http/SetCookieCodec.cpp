// One Set-Cookie line (RFC 6265bis section 5.6). What becomes of the cookie is decided
// by the cookie store; this codec only validates, normalises and moves it.
#include "Host/AsciiText.h"
#include "Net/Http/CodecSupport.h"
#include "Net/Http/FieldCodecs.h"
#include "Net/Http/HttpDate.h"
#include "Net/Http/ShortNames.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Status;
using namespace CodecDetail;
using Quorvane::EqualsIgnoreAsciiCase;
using namespace ShortNames;

namespace {


// The texts are views into the line being parsed and must not outlive it. Bits in flags say which
// of domain, path, expires and maxAge count; a field whose bit is clear may still hold a stale
// value. The top two bits hold the SameSite choice.
struct ParsedCookie {
    sv name, value, domain, path;
    uint8_t flags = 0;
    int64_t expires = 0;
    int32_t maxAge = 0;
};

// Accepted Max-Age: optional "-", then digits. Ignored (no bit) for other text.
Status MaxAge(sv v, ParsedCookie& c) {
    if (v.empty()) return Status::Ok();
    const bool negative = v.front() == '-';
    const sv digits = negative ? v.substr(1) : v;
    for (char ch : digits)
        if (!IsDigit(ch)) return Status::Ok();
    // A lone "-" gives the digit loop nothing to refuse, so it arrives here and fails the whole
    // line, while text such as "-5x" is merely ignored.
    if (digits.empty()) return Err(Error::SchemaCannotRepresent);
    // The negative limit is one larger because int32_t reaches -2147483648 but only +2147483647.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t n = 0;
    for (char ch : digits) {
        // The limit is tested after each digit, so n is at most 2147483648 before the next
        // multiplication and cannot overflow 64 bits however long the text is.
        n = n * 10 + uint64_t(ch - '0');
        if (n > limit) return Err(Error::SchemaCannotRepresent);
    }
    // Negation is done in 64 bits, since the magnitude 2147483648 does not fit int32_t until it is
    // negative.
    c.maxAge = negative ? int32_t(-int64_t(n)) : int32_t(n);
    c.flags |= kCookieMaxAge;
    return Status::Ok();
}

// Applies one attribute to the cookie so far. Attributes arrive in text order and later ones
// overwrite earlier ones; a name that matches nothing is ignored. An error returned from here
// rejects the whole line.
Status Attribute(sv name, sv v, ParsedCookie& c) {
    // An overlong attribute counts as absent, so a value set by an earlier attribute of the same
    // name survives.
    if (v.size() > kCookieAttributeMax) return Status::Ok();
    if (EqualsIgnoreAsciiCase(name, "expires")) {
        auto t = ParseCookieDate(v);
        // A date the entry cannot hold is not understood either.
        if (t && *t >= kCookieExpiresMin && *t <= kCookieExpiresMax) {
            c.expires = *t;
            c.flags |= kCookieExpires;
        }
    } else if (EqualsIgnoreAsciiCase(name, "max-age")) {
        return MaxAge(v, c);
    } else if (EqualsIgnoreAsciiCase(name, "domain")) {
        // An empty "Domain=" keeps an earlier domain, whereas "Domain=." becomes empty once its
        // dot is removed and clears the domain bit below.
        if (v.empty()) return Status::Ok();
        if (v.front() == '.') v.remove_prefix(1);
        // A second dot, or a blank the dot hid ("Domain=. x"), is no domain the entry holds.
        if (!v.empty() && (v.front() == '.' || IsBlank(v.front()))) return Err(Error::SchemaCannotRepresent);
        c.domain = v;
        c.flags = uint8_t(v.empty() ? c.flags & ~kCookieDomain : c.flags | kCookieDomain);
    } else if (EqualsIgnoreAsciiCase(name, "path")) {
        c.path = v;
        // A path without a leading "/" withdraws an earlier valid one: "Path=/a; Path=b" ends with
        // no path bit, and c.path is then not written.
        c.flags = uint8_t(!v.empty() && v.front() == '/' ? c.flags | kCookiePath : c.flags & ~kCookiePath);
    } else if (EqualsIgnoreAsciiCase(name, "samesite")) {
        // The old choice is cleared first, so an unknown value leaves 0: "SameSite=Lax;
        // SameSite=x" ends as if SameSite had not been given.
        c.flags &= 0x3F;
        if (EqualsIgnoreAsciiCase(v, "none")) c.flags |= 1 << kCookieSameSiteShift;
        if (EqualsIgnoreAsciiCase(v, "lax")) c.flags |= 2 << kCookieSameSiteShift;
        if (EqualsIgnoreAsciiCase(v, "strict")) c.flags |= 3 << kCookieSameSiteShift;
    } else if (EqualsIgnoreAsciiCase(name, "secure")) {
        c.flags |= kCookieSecure;
    } else if (EqualsIgnoreAsciiCase(name, "httponly")) {
        c.flags |= kCookieHttpOnly;
    }
    return Status::Ok();
}

// Text the decoder accepts for a name, value, domain or path.
bool CleanText(sv s, bool allowEquals) {
    // The parser trims outer blanks, so text that has them could not come back unchanged from a
    // serialised line. The same goes for ";" anywhere and for "=" in a name, where either would
    // move the split.
    if (!s.empty() && (IsBlank(s.front()) || IsBlank(s.back()))) return false;
    for (char ch : s)
        if (IsControlButTab(uint8_t(ch)) || ch == ';' || (!allowEquals && ch == '=')) return false;
    return true;
}

}  // namespace

// Parses the whole line into views first and writes afterwards: name, value, flags, then the
// optional parts that flags announces. SetCookieDecode reads the same order, so the two must
// change together.
Status SetCookieParse(sv value, ParseContext& ctx, TextWriter& out) {
    for (char ch : value)
        if (IsControlButTab(uint8_t(ch))) return Err(Error::SchemaCannotRepresent);
    ParsedCookie c;
    const size_t semi = value.find(';');
    const sv pair = value.substr(0, semi);
    const size_t eq = pair.find('=');
    // Without "=" the whole pair is the value of a nameless cookie. Otherwise the first "=" splits
    // it, so "a=b=c" has the name "a" and the value "b=c".
    if (eq == sv::npos) {
        c.value = TrimBlank(pair);
    } else {
        c.name = TrimBlank(pair.substr(0, eq));
        c.value = TrimBlank(pair.substr(eq + 1));
    }
    if ((c.name.empty() && c.value.empty()) || c.name.size() + c.value.size() > kCookieNameValueMax)
        return Err(Error::SchemaCannotRepresent);
    // The condition only keeps the body from running when there is no ";"; the loop ends at the
    // break after the last piece. A trailing ";" yields an empty piece, whose empty name matches
    // no attribute.
    for (sv cursor = semi == sv::npos ? sv() : value.substr(semi + 1); semi != sv::npos;) {
        const size_t next = cursor.find(';');
        const sv piece = cursor.substr(0, next);
        const size_t at = piece.find('=');
        const sv name = TrimBlank(piece.substr(0, at));
        const sv v = at == sv::npos ? sv() : TrimBlank(piece.substr(at + 1));
        if (Status s = Attribute(name, v, c); !s) return s;
        if (next == sv::npos) break;
        cursor.remove_prefix(next + 1);
    }
    // Expires is stored as a difference from the message's date, so without that date it cannot be
    // written.
    if ((c.flags & kCookieExpires) && !ctx.hasDate) return Err(Error::SchemaCannotRepresent);

    const uint64_t before = out.used;
    Status s = WriteCompactString(out, c.name, kCompactStringMax);
    if (s) s = WriteCompactString(out, c.value, kCompactStringMax);
    if (s) s = WriteCompactByte(out, c.flags);
    if (s && (c.flags & kCookieExpires)) s = WriteCompactDateDelta(out, ctx.date, c.expires);
    if (s && (c.flags & kCookieMaxAge)) s = WriteCompactSigned(out, c.maxAge);
    if (s && (c.flags & kCookieDomain)) {
        s = WriteCompactString(out, c.domain, kCompactStringMax);
        // Lowercases the domain in place, counting back from the end of the output; this relies on
        // the string's bytes being the last ones written. The decoder refuses capitals, so
        // skipping this step would make such blocks undecodable.
        if (s)
            for (uint64_t i = out.used - c.domain.size(); i < out.used; ++i)
                out.data[i] = uint8_t(Quorvane::AsciiLower(char(out.data[i])));
    }
    if (s && (c.flags & kCookiePath)) s = WriteCompactString(out, c.path, kCompactStringMax);
    return KeepWriterOnFailure(out, before, s);
}

Status SetCookieDecode(CompactReader& r, MessageTarget& t) {
    if (t.response == nullptr || t.request != nullptr) return Err(Error::InvalidStructure);
    DecodeScope scope(r, t);
    FieldSet& f = t.response->fields;
    auto name = ReadCompactString(r, kCompactStringMax);
    if (!name) return Err(name.error());
    auto value = ReadCompactString(r, kCompactStringMax);
    if (!value) return scope.Finish(Err(value.error()));
    // Applies the parser's own limits again, so a block cannot bring in a cookie that the text
    // form would have been refused for. "=" is allowed in the value but not in the name.
    if (!CleanText(*name, false) || !CleanText(*value, true) || (name->empty() && value->empty()) ||
        name->size() + value->size() > kCookieNameValueMax)
        return scope.Finish(Err(Error::InvalidStructure));
    auto flags = ReadCompactByte(r);
    if (!flags) return scope.Finish(Err(flags.error()));
    CookieEntry e;
    e.flags = *flags;
    if (e.flags & kCookieExpires) {
        if (!t.hasDate) return scope.Finish(Err(Error::TimeDeltaBeforeDate));
        auto d = ReadCompactDateDelta(r, t.date);
        if (!d) return scope.Finish(Err(d.error()));
        if (*d < kCookieExpiresMin || *d > kCookieExpiresMax) return scope.Finish(Err(Error::InvalidStructure));
        e.expires = *d;
    }
    if (e.flags & kCookieMaxAge) {
        auto m = ReadCompactSigned(r);
        if (!m) return scope.Finish(Err(m.error()));
        // The compact integer can be wider than the entry's field, so its range is tested before
        // the narrowing cast.
        if (*m < INT32_MIN || *m > INT32_MAX) return scope.Finish(Err(Error::InvalidStructure));
        e.maxAge = int32_t(*m);
    }
    sv domain, path;
    if (e.flags & kCookieDomain) {
        auto d = ReadCompactString(r, kCompactStringMax);
        if (!d) return scope.Finish(Err(d.error()));
        domain = *d;
        bool capital = false;
        for (char ch : domain) capital |= ch >= 'A' && ch <= 'Z';
        if (domain.empty() || domain.size() > kCookieAttributeMax || !CleanText(domain, true) ||
            domain.front() == '.' || capital)
            return scope.Finish(Err(Error::InvalidStructure));
    }
    if (e.flags & kCookiePath) {
        auto p = ReadCompactString(r, kCompactStringMax);
        if (!p) return scope.Finish(Err(p.error()));
        path = *p;
        if (path.empty() || path.size() > kCookieAttributeMax || !CleanText(path, true) || path.front() != '/')
            return scope.Finish(Err(Error::InvalidStructure));
    }
    // Room for the entry is tested before any text is copied, so a full table costs no text
    // storage.
    if (f.cookieCount >= f.cookieCapacity) return scope.Finish(Err(Error::CountOverBudget));
    // Each step passes on the failure of the one before, so the single test of p covers all three
    // copies. A cookie without a path copies an empty text.
    auto n = f.CopyText(*name);
    auto v = n ? f.CopyText(*value) : n;
    auto p = v ? f.CopyText(path) : v;
    if (!p) return scope.Finish(Err(Error::LengthOverBudget));
    e.name = *n;
    e.value = *v;
    e.path = *p;
    // The domain is interned and held as an index, unlike the other texts. A full arena is
    // reported as LengthOverBudget, the same error the plain copies give.
    if (e.flags & kCookieDomain) {
        auto index = f.Intern(domain);
        if (!index) return scope.Finish(Err(index.error() == Error::ArenaFull ? Error::LengthOverBudget : index.error()));
        e.domain = *index;
    }
    // The count goes up last, so no failure above can expose a half-filled entry.
    f.cookies[f.cookieCount++] = e;
    return Status::Ok();
}

// Writes the one cookie that t.instance selects. Attributes come out in a fixed order with fixed
// spelling, whatever order the original line had.
Status SetCookieSerialize(const MessageTarget& t, TextWriter& out) {
    if (t.response == nullptr || t.request != nullptr) return Err(Error::InvalidStructure);
    const FieldSet& f = t.response->fields;
    if (t.instance >= f.cookieCount || t.instance >= f.cookieCapacity) return Err(Error::IndexOutOfTable);
    const CookieEntry& e = f.cookies[t.instance];
    const uint64_t before = out.used;
    // Fixed attribute texts go into reserved room.
    auto fixed = [&](sv text) -> Status {
        auto room = ReserveText(out, text.size());
        if (!room) return Err(room.error());
        for (size_t i = 0; i < text.size(); ++i) (*room)[i] = uint8_t(text[i]);
        return Status::Ok();
    };
    Status s = AppendText(out, f.TextAt(e.name));
    // The "=" is written even for a nameless cookie: "=v" parses back to an empty name and the
    // value "v", and a value containing "=" is not split by mistake.
    if (s) s = fixed("=");
    if (s) s = AppendText(out, f.TextAt(e.value));
    if (s && (e.flags & kCookieExpires)) {
        s = fixed("; Expires=");
        if (s) s = FormatHttpDate(e.expires, out.data, out.capacity, out.used);
    }
    if (s && (e.flags & kCookieMaxAge)) {
        s = fixed("; Max-Age=");
        if (s) s = WriteDecimal(out, e.maxAge);
    }
    if (s && (e.flags & kCookieDomain)) {
        auto d = f.StringAt(e.domain);
        s = d ? fixed("; Domain=") : Err(d.error());
        if (s) s = AppendText(out, *d);
    }
    if (s && (e.flags & kCookiePath)) {
        s = fixed("; Path=");
        if (s) s = AppendText(out, f.TextAt(e.path));
    }
    if (s && (e.flags & kCookieSecure)) s = fixed("; Secure");
    if (s && (e.flags & kCookieHttpOnly)) s = fixed("; HttpOnly");
    static constexpr sv kSameSite[] = {"", "; SameSite=None", "; SameSite=Lax", "; SameSite=Strict"};
    // The top two bits give 0 to 3, which the four table entries cover; 0 means no SameSite
    // attribute and writes nothing.
    if (s && (e.flags >> kCookieSameSiteShift) != 0) s = fixed(kSameSite[e.flags >> kCookieSameSiteShift]);
    return KeepWriterOnFailure(out, before, s);
}

}  // namespace Oskeldar::Brevanta::Http
