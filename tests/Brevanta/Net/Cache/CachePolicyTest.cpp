// Cache policy: parsing of the caching fields, storability, the freshness lifetime and
// age of RFC 9111 sections 4.2.1 to 4.2.3 (expected numbers worked out by hand from the
// RFC's formulas in the comments), verdicts, digests and the 304 merge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Net/Cache/CachePolicy.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Http::FieldLine;

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr int64_t D = 784111777;
// D and these three strings name the same instants in two forms, and the expected numbers in the
// tables are offsets from D. Changing one date means working out the affected rows again, for
// example the lifetimes of 3600 and 86,400 seconds.
constexpr const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kTenDaysBefore = "Thu, 27 Oct 1994 08:49:37 GMT";  // D - 864,000
constexpr const char* kHourAfter = "Sun, 06 Nov 1994 09:49:37 GMT";     // D + 3,600

// The high half of each byte is written first and the digits are lower case, so the byte 0xfc
// becomes "fc" and the result compares directly with the digest strings in the tests.
std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

using Fields = std::vector<FieldLine>;

// For inputs that must parse. The check is an EXPECT because gtest's ASSERT macros need a function
// returning void. On failure the test is marked failed but goes on with a default policy, so later
// mismatches in the same row may only be echoes of this one.
CachePolicy Parse(uint16_t status, const Fields& f) {
    auto r = ParseCachePolicy(status, f);
    EXPECT_TRUE(r.has_value());
    return r.value_or(CachePolicy{});
}

// Each row pins lifetime, age, verdict and storability together for one response. Fresh needs an
// age strictly below the lifetime: in the two heuristic rows 86,399 against 86,400 is Fresh, while
// 86,400 against 86,400 is Validate. Rows in such pairs sit on both sides of a limit, so an
// off-by-one in either number shows.
TEST(CachePolicy, FreshnessTable) {
    struct Case {
        const char* what;
        uint16_t status;
        Fields fields;
        // The three clock readings need not be in order. The clock skew row puts the response 9
        // seconds before its request and now 5 seconds before the response, and still expects age
        // 0.
        int64_t request, response, now;
        int64_t lifetime, age;
        CacheState verdict;
        bool storable;
    } cases[] = {
        // lifetime = max-age = 60; apparent = max(0, D+2 - D) = 2; corrected = 0 + (D+2 - D) = 2;
        // current = max(2, 2) + (D+30 - (D+2)) = 30.
        {"max-age", 200, {{"cache-control", "max-age=60"}, {"date", kDate}}, D, D + 2, D + 30, 60, 30,
         CacheState::Fresh, true},
        // lifetime = Expires - Date = 3600; apparent = 10; corrected = 0 + 5 = 5; current = 10 + 90.
        {"expires minus date", 200, {{"date", kDate}, {"expires", kHourAfter}}, D + 5, D + 10, D + 100, 3600, 100,
         CacheState::Fresh, true},
        // Without Date the response time is the base: lifetime = (D+3600) - (D+3500) = 100.
        {"expires minus response time", 200, {{"expires", kHourAfter}}, D + 3500, D + 3500, D + 3599, 100, 99,
         CacheState::Fresh, true},
        {"expires reached", 200, {{"expires", kHourAfter}}, D + 3500, D + 3500, D + 3600, 100, 100,
         CacheState::Validate, true},
        // Expires before Date: max(0, D - (D+3600)) = 0.
        {"expires before date", 200, {{"date", kHourAfter}, {"expires", kDate}}, D, D, D, 0, 0, CacheState::Validate,
         true},
        // max-age wins over Expires.
        {"max-age over expires", 200, {{"expires", kHourAfter}, {"cache-control", "max-age=60"}, {"date", kDate}}, D, D,
         D + 59, 60, 59, CacheState::Fresh, true},
        // Heuristic: (D - (D - 864,000)) / 10 = 86,400, one day.
        {"heuristic", 200, {{"date", kDate}, {"last-modified", kTenDaysBefore}}, D, D, D + 86399, 86400, 86399,
         CacheState::Fresh, true},
        {"heuristic spent", 200, {{"date", kDate}, {"last-modified", kTenDaysBefore}}, D, D, D + 86400, 86400, 86400,
         CacheState::Validate, true},
        {"no heuristic for 302", 302, {{"date", kDate}, {"last-modified", kTenDaysBefore}}, D, D, D, 0, 0,
         CacheState::Validate, false},
        {"public 302 heuristic", 302, {{"cache-control", "public"}, {"date", kDate}, {"last-modified", kTenDaysBefore}},
         D, D, D, 86400, 0, CacheState::Fresh, true},
        // apparent = 5; corrected = 30 + (D+5 - D) = 35; current = 35 + (D+40 - (D+5)) = 70 < 100.
        {"age field", 200, {{"cache-control", "max-age=100"}, {"age", "30"}, {"date", kDate}}, D, D + 5, D + 40, 100, 70,
         CacheState::Fresh, true},
        // current = 35 + 65 = 100, not below 100.
        {"age field spent", 200, {{"cache-control", "max-age=100"}, {"age", " 30 "}, {"date", kDate}}, D, D + 5, D + 70,
         100, 100, CacheState::Validate, true},
        // apparent = (D+50) - D = 50 beats corrected = 10 + 1 = 11; current = 50 + 0.
        {"apparent age", 200, {{"cache-control", "max-age=100"}, {"age", "10"}, {"date", kDate}}, D + 49, D + 50, D + 50,
         100, 50, CacheState::Fresh, true},
        // An age that is no number is skipped; the next one counts.
        {"second age", 200, {{"cache-control", "max-age=100"}, {"age", "1x"}, {"age", "7"}}, D, D, D, 100, 7,
         CacheState::Fresh, true},
        // corrected = 70 + 0; current = 70: past 60 but below 60 + 30.
        {"stale while revalidate", 200, {{"cache-control", "max-age=60, stale-while-revalidate=30"}, {"age", "70"}}, D, D,
         D, 60, 70, CacheState::StaleWhileRevalidate, true},
        {"swr past its window", 200, {{"cache-control", "max-age=60, stale-while-revalidate=30"}, {"age", "90"}}, D, D,
         D, 60, 90, CacheState::Validate, true},
        {"swr with must-revalidate", 200,
         {{"cache-control", "max-age=60, stale-while-revalidate=30, must-revalidate"}, {"age", "70"}}, D, D, D, 60, 70,
         CacheState::Validate, true},
        {"no caching fields", 200, {{"content-type", "text/html"}}, D, D, D, 0, 0, CacheState::Validate, true},
        {"no-cache", 200, {{"cache-control", "no-cache, max-age=600"}}, D, D, D, 600, 0, CacheState::Validate, true},
        {"no-cache makes storable", 302, {{"cache-control", "no-cache"}}, D, D, D, 0, 0, CacheState::Validate, true},
        {"pragma on the verdict", 200, {{"cache-control", "max-age=600"}, {"pragma", "no-cache"}}, D, D, D, 600, 0,
         CacheState::Validate, true},
        {"pragma does not store", 302, {{"pragma", "no-cache"}}, D, D, D, 0, 0, CacheState::Validate, false},
        {"immutable changes nothing", 200, {{"cache-control", "max-age=10, immutable"}}, D, D, D + 10, 10, 10,
         CacheState::Validate, true},
        // An invalid Expires is stale at once, and a later valid one does not repair it.
        {"expires 0", 200, {{"expires", "0"}, {"expires", kHourAfter}, {"date", kDate}}, D, D, D, 0, 0,
         CacheState::Validate, true},
        {"non-numeric first max-age", 200, {{"cache-control", "max-age=soon, max-age=60"}}, D, D, D, 0, 0,
         CacheState::Validate, true},
        {"first max-age across fields", 200, {{"cache-control", "max-age=5"}, {"cache-control", "max-age=60"}}, D, D, D, 5,
         0, CacheState::Fresh, true},
        {"quoted max-age", 200, {{"cache-control", "max-age=\"60\""}}, D, D, D, 60, 0, CacheState::Fresh, true},
        {"saturated max-age", 200, {{"Cache-Control", "MAX-AGE=99999999999"}}, D, D, D, 2147483648, 0, CacheState::Fresh,
         true},
        {"no-store", 200, {{"cache-control", "no-store, max-age=60"}}, D, D, D, 60, 0, CacheState::Fresh, false},
        {"vary star", 200, {{"cache-control", "max-age=60"}, {"vary", "accept-encoding, *"}}, D, D, D, 60, 0,
         CacheState::Fresh, false},
        {"206", 206, {{"cache-control", "max-age=60"}}, D, D, D, 60, 0, CacheState::Fresh, false},
        {"304", 304, {{"cache-control", "max-age=60"}}, D, D, D, 60, 0, CacheState::Fresh, false},
        {"199", 199, {{"cache-control", "max-age=60"}}, D, D, D, 60, 0, CacheState::Fresh, false},
        {"600", 600, {{"cache-control", "max-age=60"}}, D, D, D, 60, 0, CacheState::Fresh, false},
        {"private", 500, {{"cache-control", "private"}}, D, D, D, 0, 0, CacheState::Validate, true},
        {"plain 500", 500, {}, D, D, D, 0, 0, CacheState::Validate, false},
        {"404 heuristic", 404, {}, D, D, D, 0, 0, CacheState::Validate, true},
        // A response that came before its request (clock steps) adds nothing negative.
        {"clock skew", 200, {{"cache-control", "max-age=60"}}, D + 9, D, D - 5, 60, 0, CacheState::Fresh, true},
    };
    for (const Case& c : cases) {
        const CachePolicy p = Parse(c.status, c.fields);
        // The lifetime is given the response time because that stands in for a missing Date. It is
        // not given now, so the lifetime of a stored response stays the same while its age grows.
        EXPECT_EQ(p.FreshnessLifetime(c.response), c.lifetime) << c.what;
        EXPECT_EQ(p.CurrentAge(c.request, c.response, c.now), c.age) << c.what;
        // The verdict speaks of freshness alone. The no-store, vary star and 206 rows expect Fresh
        // together with storable false, so code that stores responses has to ask IsStorable as
        // well.
        EXPECT_EQ(CacheVerdict(p, c.request, c.response, c.now), c.verdict) << c.what;
        EXPECT_EQ(p.IsStorable(), c.storable) << c.what;
    }
}

// One response with directives spread over two Cache-Control fields whose names differ in case.
// The commas inside "x,y" and "a,b" are quoted and must not split a directive; if they did, the
// parser could lose its place before max-age.
TEST(CachePolicy, ParsedFlagsAndValues) {
    CachePolicy p = Parse(200, {{"Cache-Control", "public, \"x,y\", foo=\"a,b\", max-age=60"},
                                {"cache-control", "stale-while-revalidate=30, private, immutable"},
                                {"date", "garbage"},
                                {"date", kDate},
                                {"date", kHourAfter},
                                {"etag", "\"v1\""},
                                {"last-modified", kTenDaysBefore},
                                {"Vary", "Accept-Language , ACCEPT-encoding=1"},
                                {"pragma", "x, no-cache"}});
    // The whole flag word is compared, so this also proves that the unknown foo directive and the
    // bare quoted string set nothing. The public and private flags can both be set; parsing
    // records them and does not choose between them.
    EXPECT_EQ(p.flags, kCachePublic | kCachePrivate | kCacheImmutable | kCacheHasMaxAge |
                           kCacheHasStaleWhileRevalidate | kCacheHasDate | kCacheHasEtag | kCacheHasLastModified |
                           kCacheVaries | kCachePragmaNoCache);
    EXPECT_EQ(p.max_age, 60);
    EXPECT_EQ(p.stale_while_revalidate, 30);
    EXPECT_EQ(p.date, D);  // the first valid date
    EXPECT_EQ(p.last_modified, D - 864000);
    // The stored list is normalised: lower case, no blanks around names, one comma between them,
    // and the "=1" after the second name cut off. VaryDigest is later called with lists of this
    // shape.
    EXPECT_EQ(p.VaryNames(), "accept-language,accept-encoding");
    EXPECT_EQ(p.vary[p.vary_length], 0);

    // The valid Expires comes first here, so the later "0" is ignored. The "expires 0" row of the
    // freshness table has the opposite order and gets lifetime 0: the first Expires field decides
    // in both.
    CachePolicy e = Parse(200, {{"expires", kHourAfter}, {"expires", "0"}});
    EXPECT_EQ(e.flags, kCacheHasExpires);
    EXPECT_EQ(e.expires, D + 3600);

    // 300 bytes of names fail the parse; 256 exactly fit.
    std::string names;
    // Each name is 10 bytes, so 30 names and 29 commas make 329 bytes, well past the limit.
    for (int i = 0; i < 30; ++i) names += (i ? "," : "") + std::string("x-name-") + char('a' + i % 26) + "01";
    ASSERT_GE(names.size(), 300u);
    auto r = ParseCachePolicy(200, Fields{{"vary", names}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::LengthOverBudget);
    // Commas count towards the limit: 127 + 1 + 128 = 256 is accepted, and adding ",c" makes 258,
    // which is refused. The parse fails as a whole instead of keeping a shortened list, which
    // would leave out a name that the match depends on.
    const std::string fit = std::string(127, 'a') + "," + std::string(128, 'b');
    auto ok = ParseCachePolicy(200, Fields{{"vary", fit}});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->vary_length, 256u);
    auto over = ParseCachePolicy(200, Fields{{"vary", fit + ",c"}});
    EXPECT_FALSE(over.has_value());

    // Walks all statuses from 100 to 599, so a status added by mistake is noticed as well as one
    // left out. 206 belongs to this list although the freshness table expects a 206 not to be
    // storable; the two answers must be kept apart.
    for (uint16_t s = 100; s < 600; ++s) {
        const bool want = s == 200 || s == 203 || s == 204 || s == 206 || s == 300 || s == 301 || s == 308 || s == 404 ||
                          s == 405 || s == 410 || s == 414 || s == 501;
        EXPECT_EQ(IsHeuristicallyCacheable(s), want) << s;
    }
}

// Expected digests from cache_digests.py beside this file.
TEST(CachePolicy, Digests) {
    CacheDigest k = CacheKeyDigest("example.com", true, "https://example.com/a?b");
    EXPECT_EQ(Hex(k.data(), 32), "fca36c330a7f272d38ebc585146d89588e47de24cb24960b527068cf9c26f254");
    EXPECT_EQ(Hex(CacheKeyDigest("example.com", false, "http://example.com/").data(), 32),
              "c696a171e823507e39140b5e9265bb090bfc99315ac3d4ab2341c5aea416f779");
    // Only the first argument differs from k, with the flag and the URL the same. The same URL
    // must not share a key across two values of that argument.
    EXPECT_NE(CacheKeyDigest("other.test", true, "https://example.com/a?b"), k);

    // Covers a field sent twice under names of different case, values with blanks and a tab around
    // them, a field that is not listed, and a listed name (accept-encoding) that the request
    // lacks.
    const Fields request = {{"accept-language", " en-US "}, {"x", "y"}, {"Accept-Language", "fr\t"}};
    EXPECT_EQ(Hex(VaryDigest("accept-language,accept-encoding", request).data(), 32),
              "4b36cc6a7b5943a286b873c3d92106b4c4e387d782e761275fa3d36362b6d9f9");
    EXPECT_EQ(Hex(VaryDigest("", request).data(), 32),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Matching on accept-language: equal values match, a missing field matches only an
    // entry stored without it.
    const CacheDigest en = VaryDigest("accept-language", Fields{{"accept-language", "en"}});
    EXPECT_EQ(VaryDigest("accept-language", Fields{{"Accept-Language", " en"}}), en);
    EXPECT_NE(VaryDigest("accept-language", Fields{{"accept-language", "de"}}), en);
    EXPECT_NE(VaryDigest("accept-language", Fields{}), en);
    // Present but empty is not the same as missing, so the digest has to take in whether a field
    // was there and not only its value.
    EXPECT_NE(VaryDigest("accept-language", Fields{{"accept-language", ""}}), VaryDigest("accept-language", Fields{}));
    // Fields outside the list must not matter: both requests lack accept-language, so x changes
    // nothing.
    EXPECT_EQ(VaryDigest("accept-language", Fields{{"x", "1"}}), VaryDigest("accept-language", Fields{}));

    // Fixed bytes 1 to 16 make the token reproducible, so it can be compared with a constant.
    uint8_t salt[16];
    for (int i = 0; i < 16; ++i) salt[i] = uint8_t(i + 1);
    // Members that are not set below keep their defaults. If a default that the token covers
    // changes, the expected token has to be worked out again.
    CacheEntryFacts e;
    e.key = k;
    e.id = 26;
    e.body_size = 1000;
    e.status = 200;
    e.coding_count = 1;
    e.codings[0] = 8;
    CacheToken t = EntryToken(salt, e, "/tmp/c/e1a.b");
    EXPECT_EQ(Hex(t.data(), 16), "c49ccd1193b3e5d0cff748787513de87");
    // Changing the id alone must change the token, so a token made for entry 26 does not fit entry
    // 27 even with the same key, size and path.
    e.id = 27;
    EXPECT_NE(EntryToken(salt, e, "/tmp/c/e1a.b"), t);
}

// The stored fields come first in their own order, without those the 304 replaces, and then the
// fields taken from the 304. Here cache-control is replaced and date is added, while content-type,
// etag and x-content-type-options keep their stored values although the 304 sends others. Names
// match whatever their case.
TEST(CachePolicy, MergeAfter304) {
    const Fields stored = {{"content-type", "text/html"}, {"cache-control", "max-age=1"}, {"x-a", "1"},
                           {"ETag", "\"a\""},            {"X-Content-Type-Options", "nosniff"}};
    const Fields fresh = {{"Content-Type", "text/plain"}, {"cache-control", "max-age=99"}, {"etag", "\"b\""},
                          {"date", kDate},                {"x-content-type-options", "other"}};
    FieldLine out[16];
    const uint32_t n = MergeRevalidatedFields(stored, fresh, out);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < n; ++i) got.push_back(std::string(out[i].name) + ": " + std::string(out[i].value));
    EXPECT_EQ(got, (std::vector<std::string>{"content-type: text/html", "x-a: 1", "ETag: \"a\"",
                                             "X-Content-Type-Options: nosniff", "cache-control: max-age=99",
                                             "date: Sun, 06 Nov 1994 08:49:37 GMT"}));
    // With room for three of the six merged fields, the merge stops at the end of the span and
    // returns 3. A result equal to the span's size can therefore mean that fields were left out.
    FieldLine three[3];
    EXPECT_EQ(MergeRevalidatedFields(stored, fresh, three), 3u);
    EXPECT_EQ(three[2].name, "ETag");
}

// Fields of one name must have the same values in the same order, but different names may be
// interleaved in any way. Names ignore case and values are compared byte for byte, so "1" and "1 "
// differ. The date, age and expires fields are left out of the comparison.
TEST(CachePolicy, SameStoredFields) {
    struct Case {
        Fields a, b;
        bool same;
    } cases[] = {
        {{{"a", "1"}, {"date", "x"}}, {{"A", "1"}, {"date", "y"}, {"age", "3"}}, true},
        {{{"a", "1"}, {"a", "2"}}, {{"a", "1"}, {"a", "2"}}, true},
        {{{"a", "1"}, {"a", "2"}}, {{"a", "2"}, {"a", "1"}}, false},
        {{{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, true},
        {{{"a", "1"}}, {{"a", "1"}, {"b", "2"}}, false},
        {{{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"a", "1"}}, false},
        {{{"a", "1"}}, {{"a", "1 "}}, false},
        {{{"expires", "1"}}, {}, true},
    };
    // The row with a and b against a twice has two fields on each side, so comparing counts is not
    // enough: b has to be looked for in the other list too.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(SameStoredFields(cases[i].a, cases[i].b), cases[i].same) << i;
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Fetch
