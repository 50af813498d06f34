/*
 * Turns a response's header fields into a CachePolicy of flag bits and times, and answers from
 * that record whether the response may be stored, how long it is fresh and how old it is.
 * CacheVerdict compares lifetime with age and picks between serving, serving while revalidating,
 * and validating first. The digest functions hash their parts in a fixed byte order, so a stored
 * digest matches only while that order stays the same. Two field-list functions apply a 304 to
 * stored fields and compare two lists. State passes only through arguments and results; a time
 * counts only when its flag is set.
 */
#include "Net/Cache/CachePolicy.h"

#include <algorithm>
#include <cstring>

#include "Host/AsciiText.h"
#include "Net/Http/HttpDate.h"

namespace Oskeldar::Brevanta::Fetch {

using Core::Error;
using Core::Fail;
using Core::Result;
using Http::FieldLine;
using Quorvane::EqualsIgnoreAsciiCase;

namespace {

constexpr auto IsBlank = Quorvane::IsSpaceOrTab;
constexpr auto Trim = Quorvane::TrimSpaceTab;

// Visits the members of a comma list; commas inside double quotes do not split.
template <class F>
void ForEachMember(std::string_view v, F&& visit) {
    size_t start = 0;
    bool quoted = false;
    // The extra pass at i == v.size() emits the last member, which has no comma after it.
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i < v.size()) {
            const char c = v[i];
            if (quoted) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (c == '"') {
                quoted = true;
                continue;
            }
            if (c != ',') continue;
        }
        const std::string_view member = Trim(v.substr(start, std::min(i, v.size()) - start));
        start = i + 1;
        // Drops the empty members of lists such as "a,,b".
        if (member.empty()) continue;
        // Splits at the first "=" only. The value keeps its quotes: for a="1,2", b the visitor
        // gets (a, "1,2" still quoted) and then (b, empty).
        const size_t eq = member.find('=');
        if (eq == std::string_view::npos)
            visit(member, std::string_view{});
        else
            visit(Trim(member.substr(0, eq)), Trim(member.substr(eq + 1)));
    }
}

// Digits only, saturating at 2^31; a quoted value is unquoted first.
bool DeltaSeconds(std::string_view v, int64_t& out) {
    bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    if (quoted) v = v.substr(1, v.size() - 2);
    if (v.empty()) return false;
    int64_t n = 0;
    size_t digits = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (quoted && c == '\\') {
            if (++i >= v.size()) return false;
            c = v[i];
        }
        if (c < '0' || c > '9') return false;
        // Clamping at each step keeps n at or below 2^31, so n * 10 + 9 fits in 64 bits however
        // many digits come. "4294967296" ends as 2147483648.
        n = std::min<int64_t>(n * 10 + (c - '0'), kDeltaSecondsMax);
        ++digits;
    }
    if (digits == 0) return false;
    // Written only on success, so a malformed value leaves the caller's field at its 0.
    out = n;
    return true;
}

bool ParseDate(std::string_view v, int64_t& out) {
    Result<int64_t> r = Http::ParseHttpDateNow(Trim(v));
    if (!r) return false;
    out = *r;
    return true;
}

// Fields that a 304 leaves as stored. Many describe the stored body (its coding, length, type) and
// would no longer fit it if replaced; others belong to one connection.
constexpr std::string_view kNotUpdatable[] = {
    "connection",       "proxy-connection", "keep-alive",      "www-authenticate", "proxy-authenticate",
    "proxy-authorization", "te",            "trailer",         "transfer-encoding", "upgrade",
    "content-location", "content-md5",      "etag",            "content-encoding", "content-range",
    "content-type",     "content-length",   "x-frame-options", "x-xss-protection",
};

bool IsUpdatable(std::string_view name) {
    if (Quorvane::StartsWithIgnoreAsciiCase(name, "x-content-") || Quorvane::StartsWithIgnoreAsciiCase(name, "x-webkit-"))
        return false;
    for (std::string_view n : kNotUpdatable)
        if (EqualsIgnoreAsciiCase(name, n)) return false;
    return true;
}

void Update(Net::Sha256& h, std::string_view s) {
    h.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace

Result<CachePolicy> ParseCachePolicy(uint16_t status, std::span<const FieldLine> fields) {
    CachePolicy p;
    p.status = status;
    // These live outside the field loop, so "the first" means the first over all Cache-Control
    // lines of the response, not the first in each line.
    bool maxAgeSeen = false, swrSeen = false, expiresSeen = false;
    bool varyFull = false;
    for (const FieldLine& f : fields) {
        if (EqualsIgnoreAsciiCase(f.name, "cache-control")) {
            ForEachMember(f.value, [&](std::string_view name, std::string_view value) {
                static constexpr struct {
                    std::string_view name;
                    uint32_t flag;
                } kWords[] = {{"no-store", kCacheNoStore},       {"no-cache", kCacheNoCache},
                              {"private", kCachePrivate},        {"public", kCachePublic},
                              {"must-revalidate", kCacheMustRevalidate}, {"immutable", kCacheImmutable}};
                // The value is not looked at: a no-cache that lists field names counts the same as
                // a bare one.
                for (const auto& w : kWords)
                    if (EqualsIgnoreAsciiCase(name, w.name)) p.flags |= w.flag;
                // Only the first of each counts, even when it is malformed.
                if (EqualsIgnoreAsciiCase(name, "max-age") && !maxAgeSeen) {
                    maxAgeSeen = true;
                    if (DeltaSeconds(value, p.max_age)) p.flags |= kCacheHasMaxAge;
                } else if (EqualsIgnoreAsciiCase(name, "stale-while-revalidate") && !swrSeen) {
                    swrSeen = true;
                    if (DeltaSeconds(value, p.stale_while_revalidate)) p.flags |= kCacheHasStaleWhileRevalidate;
                }
            });
        } else if (EqualsIgnoreAsciiCase(f.name, "pragma")) {
            ForEachMember(f.value, [&](std::string_view name, std::string_view) {
                if (EqualsIgnoreAsciiCase(name, "no-cache")) p.flags |= kCachePragmaNoCache;
            });
        } else if (EqualsIgnoreAsciiCase(f.name, "vary")) {
            ForEachMember(f.value, [&](std::string_view name, std::string_view) {
                if (name.empty()) return;
                if (name == "*") {
                    p.flags |= kCacheVaryStar;
                    return;
                }
                // Bytes in use after adding a comma (unless this is the first name) and the name.
                // With 250 bytes held, a 5-byte name gives 256 and fits, a 6-byte name does not.
                // The cap of 1024 keeps a huge length from being cut by the 32-bit cast, yet still
                // exceeds the limit.
                const uint32_t need = p.vary_length + (p.vary_length ? 1 : 0) + uint32_t(std::min<size_t>(name.size(), 1024));
                if (need > kMaxVaryNames) {
                    // The visitor cannot return from the outer function, so the failure is noted
                    // here and reported after the loop.
                    varyFull = true;
                    return;
                }
                if (p.vary_length) p.vary[p.vary_length++] = ',';
                // VaryDigest hashes these bytes as they stand, so lower case makes the digest
                // independent of how the server spells the name. Order and repeats are kept and do
                // change it.
                for (char c : name) p.vary[p.vary_length++] = Quorvane::AsciiLower(c);
                p.flags |= kCacheVaries;
            });
        } else if (EqualsIgnoreAsciiCase(f.name, "date")) {
            // The first date that parses wins; a bad line before it is passed over. Expires
            // differs: its first line decides, good or bad.
            if (!p.Has(kCacheHasDate) && ParseDate(f.value, p.date)) p.flags |= kCacheHasDate;
        } else if (EqualsIgnoreAsciiCase(f.name, "last-modified")) {
            if (!p.Has(kCacheHasLastModified) && ParseDate(f.value, p.last_modified)) p.flags |= kCacheHasLastModified;
        } else if (EqualsIgnoreAsciiCase(f.name, "expires")) {
            if (!expiresSeen) {
                expiresSeen = true;
                // An unparsable Expires is remembered rather than ignored: it still makes the
                // response storable, but gives it a lifetime of 0 unless max-age is present.
                p.flags |= ParseDate(f.value, p.expires) ? kCacheHasExpires : kCacheExpiresInvalid;
            }
        } else if (EqualsIgnoreAsciiCase(f.name, "age")) {
            const std::string_view v = Trim(f.value);
            // Unquoted digits only here.
            if (!p.Has(kCacheHasAge) && !v.empty() && v.front() != '"' && DeltaSeconds(v, p.age)) p.flags |= kCacheHasAge;
        } else if (EqualsIgnoreAsciiCase(f.name, "etag")) {
            p.flags |= kCacheHasEtag;
        }
    }
    if (varyFull) return Fail(Error::LengthOverBudget);
    return p;
}

bool IsHeuristicallyCacheable(uint16_t status) {
    switch (status) {
    case 200: case 203: case 204: case 206: case 300: case 301: case 308:
    case 404: case 405: case 410: case 414: case 501: return true;
    default: return false;
    }
}

bool CachePolicy::IsStorable() const {
    // Neither a partial body (206) nor a bodiless 304 can stand as a complete entry. The 206 in
    // the heuristic list therefore has no effect on storing.
    if (status < 200 || status > 599 || status == 206 || status == 304) return false;
    // Checked before the permissions below, so "no-store, max-age=60" is not stored.
    if (Has(kCacheNoStore) || Has(kCacheVaryStar)) return false;
    // An invalid Expires or no-cache is enough to store the response; the verdict then asks for
    // validation before use.
    if (flags & (kCacheHasMaxAge | kCacheHasExpires | kCacheExpiresInvalid)) return true;
    if (flags & (kCachePublic | kCachePrivate | kCacheNoCache)) return true;
    // With no caching fields the status decides: a 404 is stored, a 302 is not.
    return IsHeuristicallyCacheable(status);
}

// RFC 9111 section 4.2.1 (max-age, then Expires - Date) and 4.2.2 (the heuristic: 10 %
// of the time since Last-Modified).
int64_t CachePolicy::FreshnessLifetime(int64_t responseTime) const {
    if (Has(kCacheHasMaxAge)) return max_age;
    // Without a Date the time of receipt stands in for it.
    const int64_t base = Has(kCacheHasDate) ? date : responseTime;
    if (Has(kCacheExpiresInvalid)) return 0;
    if (Has(kCacheHasExpires)) return std::max<int64_t>(0, expires - base);
    // A Last-Modified later than the base would give a negative lifetime, so it is left out. One
    // lying 864000 s (ten days) before Date yields 86400 s, one day.
    if ((IsHeuristicallyCacheable(status) || Has(kCachePublic)) && Has(kCacheHasLastModified) && last_modified <= base)
        return (base - last_modified) / 10;
    return 0;
}

// RFC 9111 section 4.2.3: apparent_age = max(0, response_time - date_value);
// corrected_age_value = age_value + (response_time - request_time);
// current_age = max(apparent_age, corrected_age_value) + (now - response_time).
int64_t CachePolicy::CurrentAge(int64_t requestTime, int64_t responseTime, int64_t now) const {
    // Zero without a Date, and also when the server's clock runs ahead. Example: Date 100, Age 30,
    // request 118, response 120, now 150 gives apparent 20, corrected 30 + 2 = 32, and a current
    // age of 32 + 30 = 62.
    const int64_t apparent = std::max<int64_t>(0, responseTime - (Has(kCacheHasDate) ? date : responseTime));
    const int64_t corrected = (Has(kCacheHasAge) ? age : 0) + std::max<int64_t>(0, responseTime - requestTime);
    return std::max(apparent, corrected) + std::max<int64_t>(0, now - responseTime);
}

CacheState CacheVerdict(const CachePolicy& p, int64_t requestTime, int64_t responseTime, int64_t now) {
    const int64_t lifetime = p.FreshnessLifetime(responseTime);
    const int64_t current = p.CurrentAge(requestTime, responseTime, now);
    // Comes before the freshness test, so such an entry is validated even with a long max-age.
    if (p.Has(kCacheNoCache) || p.Has(kCachePragmaNoCache)) return CacheState::Validate;
    // Strictly less: at max-age=60 an age of 60 is already stale, and a lifetime of 0 is not fresh
    // at any age.
    if (current < lifetime) return CacheState::Fresh;
    // With max-age=60 and stale-while-revalidate=30, ages 60 to 89 land here and 90 needs
    // validation. must-revalidate closes this window.
    if (p.Has(kCacheHasStaleWhileRevalidate) && !p.Has(kCacheMustRevalidate) &&
        current < lifetime + p.stale_while_revalidate)
        return CacheState::StaleWhileRevalidate;
    return CacheState::Validate;
}

CacheDigest CacheKeyDigest(std::string_view site, bool secure, std::string_view url) {
    Net::Sha256 h;
    Update(h, "_dk_");
    for (int i = 0; i < 2; ++i) {
        Update(h, secure ? "https://" : "http://");
        Update(h, site);
        Update(h, " ");
    }
    Update(h, url);
    return h.Final();
}

CacheDigest VaryDigest(std::string_view varyNames, std::span<const FieldLine> requestFields) {
    Net::Sha256 h;
    size_t start = 0;
    while (start < varyNames.size()) {
        size_t comma = varyNames.find(',', start);
        if (comma == std::string_view::npos) comma = varyNames.size();
        const std::string_view name = varyNames.substr(start, comma - start);
        start = comma + 1;
        Update(h, name);
        const uint8_t zero = 0;
        h.Update({&zero, 1});
        bool matched = false;
        for (const FieldLine& f : requestFields) {
            if (!EqualsIgnoreAsciiCase(f.name, name)) continue;
            // Repeated lines hash like one joined line: "a" and "b" give the same bytes as a
            // single "a, b".
            if (matched) Update(h, ", ");
            Update(h, Trim(f.value));
            matched = true;
        }
        // The marker tells a missing field (2) from one sent empty (1), and the zero ends the
        // record before the next name. An empty name list hashes nothing, so such entries share
        // one digest.
        const uint8_t tail[2] = {uint8_t(matched ? 1 : 2), 0};
        h.Update(tail);
    }
    return h.Final();
}

uint32_t MergeRevalidatedFields(std::span<const FieldLine> stored, std::span<const FieldLine> fresh,
                                std::span<FieldLine> out) {
    uint32_t n = 0;
    for (const FieldLine& s : stored) {
        if (IsUpdatable(s.name)) {
            bool replaced = false;
            // One fresh line removes all stored lines of that name. The fresh ones are appended
            // below, so refreshed names move behind the kept ones.
            for (const FieldLine& f : fresh) replaced = replaced || EqualsIgnoreAsciiCase(f.name, s.name);
            if (replaced) continue;
        }
        if (n == out.size()) return n;
        out[n++] = s;
    }
    for (const FieldLine& f : fresh) {
        // Also keeps out a protected field that the stored response lacked, such as a
        // Content-Length sent with the 304.
        if (!IsUpdatable(f.name)) continue;
        if (n == out.size()) return n;
        out[n++] = f;
    }
    return n;
}

bool SameStoredFields(std::span<const FieldLine> a, std::span<const FieldLine> b) {
    const auto ignored = [](std::string_view name) {
        return EqualsIgnoreAsciiCase(name, "date") || EqualsIgnoreAsciiCase(name, "age") ||
               EqualsIgnoreAsciiCase(name, "expires");
    };
    size_t countA = 0, countB = 0;
    for (const FieldLine& f : a) countA += !ignored(f.name);
    for (const FieldLine& f : b) countB += !ignored(f.name);
    // With equal counts a one-way search is enough, because each line of a is matched to a
    // different line of b.
    if (countA != countB) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ignored(a[i].name)) continue;
        // k is the number of earlier lines with this name, so the third "link" of a must equal the
        // third of b. Lines of different names may change places, lines of one name may not.
        size_t k = 0;
        for (size_t j = 0; j < i; ++j) k += EqualsIgnoreAsciiCase(a[j].name, a[i].name);
        bool found = false;
        for (const FieldLine& f : b) {
            if (!EqualsIgnoreAsciiCase(f.name, a[i].name)) continue;
            if (k-- == 0) {
                found = f.value == a[i].value;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

CacheToken EntryToken(std::span<const uint8_t, 16> salt, const CacheEntryFacts& e, std::string_view bodyPath) {
    Net::Sha256 h;
    h.Update(salt);
    h.Update(e.key);
    uint8_t facts[18 + 1 + 3];
    // The numbers are written out byte by byte, low byte first, so the token does not depend on
    // the host's byte order or struct padding.
    for (int i = 0; i < 8; ++i) facts[i] = uint8_t(e.id >> (8 * i));
    for (int i = 0; i < 8; ++i) facts[8 + i] = uint8_t(e.body_size >> (8 * i));
    facts[16] = uint8_t(e.status);
    facts[17] = uint8_t(e.status >> 8);
    facts[18] = e.coding_count;
    // All three slots are hashed whatever coding_count says, so unused slots must hold the same
    // value (their default is 0) whenever a token is to be reproduced.
    std::memcpy(facts + 19, e.codings, 3);
    h.Update(facts);
    // The only part of variable length comes last; with fixed sizes before it, two different
    // inputs cannot run together into the same bytes.
    Update(h, bodyPath);
    const CacheDigest d = h.Final();
    CacheToken t;
    // The token is the first 16 of the digest's 32 bytes.
    std::memcpy(t.data(), d.data(), t.size());
    return t;
}

}  // namespace Oskeldar::Brevanta::Fetch
