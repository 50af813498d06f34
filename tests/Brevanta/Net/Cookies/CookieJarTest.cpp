/*
 * Checks which cookies a jar accepts, sends and evicts, first with small hand-worked cases and
 * then by running 20,000 random steps against a simple model. Cookies go in through SetCookie with
 * a url, a context and a time, and come out as a header field; time is passed in, so expiry and
 * order of use are exact. Reading a header also updates the last-access times that eviction
 * depends on, so the order of calls matters. Snapshots taken before a refused call show that it
 * left the jar as it was.
 */
#include "Net/Cookies/CookieJar.h"

#include <random>

#include "CookieTestSupport.h"
#include "Host/Arena.h"
#include "Net/Cookies/SetCookie.h"
#include "Net/Site/Site.h"

using namespace CookieTest;

namespace {

TEST(CookieJar, CreateRefusesBadLimits) {
    // Each set breaks one rule: no cookies at all, more kept after a purge than the maximum (3,301
    // of 3,300 and 181 of 180), fewer than 4,096 partition bytes, or a zero for a site or for what
    // a purge keeps.
    CookieJarLimits bad[] = {{0, 0, 180, 150, 10240},     {3300, 3301, 180, 150, 10240}, {3300, 3000, 180, 181, 10240},
                             {3300, 3000, 180, 150, 4095}, {3300, 3000, 0, 0, 10240},    {3300, 0, 180, 150, 10240}};
    for (const CookieJarLimits& l : bad) EXPECT_EQ(CookieJar::Create(l).error(), Core::Error::CountOverBudget);
    EXPECT_TRUE(CookieJar::Create(CookieJarLimits{3300, 3000, 180, 150, 4096}).has_value());
}

TEST(CookieJar, OrderAndFormat) {
    // The two cookies are set in both orders, and the longer path comes first each time, so path
    // length outranks creation order.
    for (int order = 0; order < 2; ++order) {
        auto jar = NewJar();
        auto ctx = TopLevel("h.com");
        const char* first = order ? "y=2; Path=/a" : "x=1; Path=/a/b";
        const char* second = order ? "x=1; Path=/a/b" : "y=2; Path=/a";
        ASSERT_TRUE(jar->SetCookie(Url("h.com"), ctx, first, kNow).IsOk());
        ASSERT_TRUE(jar->SetCookie(Url("h.com"), ctx, second, kNow).IsOk());
        EXPECT_EQ(Header(*jar, Url("h.com", "/a/b/c"), ctx), "x=1; y=2");
        EXPECT_EQ(Header(*jar, Url("h.com", "/a"), ctx), "y=2");
        EXPECT_EQ(Header(*jar, Url("h.com", "/ab"), ctx), "");  // path match stops at a segment
    }
    auto jar = NewJar();
    auto ctx = TopLevel("h.com");
    for (const char* f : {"c=3", "a=1", "=n", "b=2"}) ASSERT_TRUE(jar->SetCookie(Url("h.com"), ctx, f, kNow).IsOk());
    // The cookie without a name is sent as its bare value, without "=".
    EXPECT_EQ(Header(*jar, Url("h.com"), ctx), "c=3; a=1; n; b=2");  // equal paths: creation order
}

TEST(CookieJar, MatchingTable) {
    auto jar = NewJar();
    // An assertion inside this lambda returns only from the lambda, so the table below still runs
    // after a failed set.
    auto set = [&](std::string_view host, const CookieContext& ctx, std::string_view field) {
        ASSERT_TRUE(jar->SetCookie(Url(host), ctx, field, kNow).IsOk()) << field;
    };
    set("h.com", TopLevel("h.com"), "strict=1; SameSite=Strict");
    set("h.com", TopLevel("h.com"), "lax=1; SameSite=Lax");
    set("h.com", TopLevel("h.com"), "plain=1");
    set("h.com", TopLevel("h.com"), "none=1; SameSite=None; Secure");
    set("h.com", TopLevel("h.com"), "sec=1; Secure");
    set("h.com", TopLevel("h.com"), "dom=1; Domain=h.com");
    set("localhost", TopLevel("localhost", false), "loc=1; Secure");
    set("10.0.0.1", TopLevel("10.0.0.1", false), "ip=1");
    set("h.com", TopLevel("a.com"), "part=1; Partitioned; Secure; SameSite=None");

    // The rows share one jar, and the partitioned cookie was set under a.com, so it is missing
    // from the first row although host and security match. The numbers in the written-out context
    // stand for partition https, same site, top-level navigation and HTTP access, in that order.
    struct Case { const char* host; bool secure; CookieContext ctx; const char* cookie; } cases[] = {
        // Same-site request: every h.com cookie.
        {"h.com", true, TopLevel("h.com"), "strict=1; lax=1; plain=1; none=1; sec=1; dom=1"},
        // Cross-site sub-resource: only None.
        {"h.com", true, SubResource("g.com", false), "none=1"},
        // Cross-site top-level navigation: Lax, unspecified and None.
        {"h.com", true, CookieContext{"h.com", 1, 0, 1, 1}, "lax=1; plain=1; none=1; sec=1; dom=1"},
        // Plain http: no secure cookies.
        {"h.com", false, TopLevel("h.com", false), "strict=1; lax=1; plain=1; dom=1"},
        // Host-only against domain cookies.
        {"a.h.com", true, TopLevel("h.com"), "dom=1"},
        // A secure cookie goes to http://localhost/.
        {"localhost", true, TopLevel("localhost", false), "loc=1"},
        // An IP address matches only its own domain.
        {"10.0.0.1", false, TopLevel("10.0.0.1", false), "ip=1"},
        {"1.10.0.0.1", false, TopLevel("10.0.0.1", false), ""},
        // Partitioned under a.com, sent there only.
        {"h.com", true, SubResource("a.com", false), "none=1; part=1"},
        {"h.com", true, SubResource("b.com", false), "none=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Header(*jar, Url(c.host, "/", c.secure), c.ctx), c.cookie) << c.host;
    // The context of a script: the request is same-site, but HttpOnly cookies must be held back.
    CookieContext script = TopLevel("h.com");
    script.http_api = 0;
    // Set only after the table has run, or this cookie would appear in the expected fields above.
    ASSERT_TRUE(jar->SetCookie(Url("h.com"), TopLevel("h.com"), "http=1; HttpOnly", kNow).IsOk());
    EXPECT_EQ(Header(*jar, Url("h.com"), script).find("http=1"), std::string::npos);
}

// Past the room it is given, the field leaves out whole cookies, longest path first,
// and keeps the rest in order; what it left out keeps its last-access time.
TEST(CookieJar, AFieldPastItsRoomLeavesOutWholeCookiesLongestPathFirst) {
    auto jar = NewJar();
    auto ctx = TopLevel("h.com");
    for (const char* c : {"root=1; Path=/", "deep=22; Path=/a/b", "mid=333; Path=/a", "root2=4; Path=/"})
        ASSERT_TRUE(jar->SetCookie(Url("h.com", "/a/b/c"), ctx, c, kNow).IsOk()) << c;
    // The cookies take 7, 7, 6 and 7 bytes and each separator 2, so all four need 27 + 6 = 33.
    // Without deep it is 24, without mid as well 15, and root2 alone takes 7. Of the two with
    // equal paths, the older one is left out first.
    struct Case {
        uint64_t room;
        const char* field;
        uint32_t leftOut;
    } cases[] = {
        {100, "deep=22; mid=333; root=1; root2=4", 0},
        {33, "deep=22; mid=333; root=1; root2=4", 0},
        {32, "mid=333; root=1; root2=4", 1},
        {24, "mid=333; root=1; root2=4", 1},
        {23, "root=1; root2=4", 2},
        {15, "root=1; root2=4", 2},
        {14, "root2=4", 3},
        {7, "root2=4", 3},
        {6, "", 4},
        {0, "", 4},
    };
    for (const Case& c : cases) {
        char buf[128];
        // The room is set as the capacity, while the array behind it is larger than any row needs.
        OutBuffer out{buf, c.room, 0};
        // A value no row expects, so a call that did not write the count would be noticed.
        uint32_t leftOut = 99;
        const uint32_t n = jar->CookieHeaderWithin(Url("h.com", "/a/b/c"), ctx, kNow + 7, out, leftOut);
        EXPECT_EQ(out.View(), c.field) << c.room;
        EXPECT_EQ(leftOut, c.leftOut) << c.room;
        EXPECT_EQ(n, 4 - c.leftOut) << c.room;
    }
    // Every cookie went out in one of those fields; then only root2 goes out.
    for (std::uint32_t i = 0; i < jar->Count(); ++i) EXPECT_EQ(jar->Row(i).last_access, kNow + 7);
    char small[16];
    // 14 bytes are one short of "root=1; root2=4", so only root2 is sent and only its access time
    // may move on.
    OutBuffer out{small, 14, 0};
    uint32_t leftOut = 0;
    EXPECT_EQ(jar->CookieHeaderWithin(Url("h.com", "/a/b/c"), ctx, kNow + 9, out, leftOut), 1u);
    for (std::uint32_t i = 0; i < jar->Count(); ++i)
        EXPECT_EQ(jar->Row(i).last_access, jar->Row(i).name == "root2" ? kNow + 9 : kNow + 7) << jar->Row(i).name;
}

TEST(CookieJar, BufferTooSmallChangesNothing) {
    auto jar = NewJar();
    auto ctx = TopLevel("h.com");
    ASSERT_TRUE(jar->SetCookie(Url("h.com"), ctx, "a=1", kNow).IsOk());
    ASSERT_TRUE(jar->SetCookie(Url("h.com"), ctx, "b=2", kNow).IsOk());
    auto before = Snapshot(*jar);
    char buf[8];
    OutBuffer out{buf, 7, 0};  // "a=1; b=2" needs 8
    // Unlike CookieHeaderWithin, this call sends everything or fails: no partial field is left in
    // the buffer, and no access time changes.
    auto n = jar->CookieHeader(Url("h.com"), ctx, kNow + 5, out);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), Core::Error::BufferTooSmall);
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(Snapshot(*jar), before);
    // Exactly the length of the field is enough; no room for a terminating zero is needed.
    out.capacity = 8;
    n = jar->CookieHeader(Url("h.com"), ctx, kNow + 5, out);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(out.View(), "a=1; b=2");
    for (std::uint32_t i = 0; i < jar->Count(); ++i) EXPECT_EQ(jar->Row(i).last_access, kNow + 5);
}

TEST(CookieJar, FullJarKeepsItsMostRecentlyUsed) {
    auto jar = NewJar();
    // 3300 cookies over 30 sites (110 each); the first 400 secure, set first. Then touch the
    // cookies of site 0 so that they are the most recently used.
    std::vector<std::string> hosts;
    for (int s = 0; s < 30; ++s) hosts.push_back("s" + std::to_string(s) + ".com");
    // Each site stays at 110 cookies, below the limit of 180, so only the limit for the whole jar
    // can act. The growing time gives each cookie a different last access.
    for (int i = 0; i < 3300; ++i) {
        std::string field = "c" + std::to_string(i) + "=v" + (i < 400 ? "; Secure" : "");
        const std::string& host = hosts[i % 30];
        ASSERT_TRUE(jar->SetCookie(Url(host), TopLevel(host), field, kNow + i).IsOk()) << i;
    }
    ASSERT_EQ(jar->Count(), 3300u);
    // The purge makes room first: it cuts 3,300 to 2,999, and the new cookie brings the jar to
    // 3,000.
    ASSERT_TRUE(jar->SetCookie(Url("new.com"), TopLevel("new.com"), "n=1", kNow + 5000).IsOk());
    EXPECT_EQ(jar->Count(), 3000u);
    // The 301 evicted are the non-secure cookies with the oldest last access: 400 .. 700.
    std::vector<bool> present(3300, false);
    for (std::uint32_t r = 0; r < jar->Count(); ++r) {
        Cookie c = jar->Row(r);
        // The number in the name is the index at which the cookie was set; the new cookie "n" is
        // skipped.
        if (c.name[0] == 'c') present[std::stoi(std::string(c.name.substr(1)))] = true;
    }
    // Secure cookies 0 to 399 are the oldest but stay, because cookies that are not secure go
    // first.
    for (int i = 0; i < 3300; ++i) EXPECT_EQ(present[i], i < 400 || i > 700) << i;
}

TEST(CookieJar, SiteGroupAndPartitionBytes) {
    auto jar = NewJar();
    // The 181st cookie passes the limit of 180 for one site, and the group is cut to 150, not just
    // to 180. The 31 oldest, c0 to c30, leave, so the field starts with c31. Cookies of a.h.com
    // and h.com count together.
    for (int i = 0; i < 181; ++i)
        ASSERT_TRUE(jar->SetCookie(Url("a.h.com"), TopLevel("h.com"), "c" + std::to_string(i) + "=v; Domain=h.com",
                                   kNow + i)
                        .IsOk());
    EXPECT_EQ(jar->Count(), 150u);
    EXPECT_EQ(Header(*jar, Url("h.com"), TopLevel("h.com")).substr(0, 7), "c31=v; ");
    // Other sites and other partitions are separate groups.
    ASSERT_TRUE(jar->SetCookie(Url("g.com"), TopLevel("g.com"), "g=1", kNow).IsOk());
    EXPECT_EQ(jar->Count(), 151u);

    auto part = NewJar();
    // With its two-byte name each cookie counts 2,002 bytes: five make 10,010 and fit, six make
    // 12,012.
    const std::string big(2000, 'x');
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(part->SetCookie(Url("h.com"), SubResource("a.com", false),
                                    "p" + std::to_string(i) + "=" + big + "; Secure; SameSite=None; Partitioned",
                                    kNow + i)
                        .IsOk());
    // 6 x 2002 bytes exceed 10,240: the oldest goes.
    EXPECT_EQ(part->Count(), 5u);
    for (std::uint32_t r = 0; r < part->Count(); ++r) EXPECT_NE(part->Row(r).name, "p0");
    // The same host under another top-level site has its own byte count, so nothing is evicted for
    // this one.
    ASSERT_TRUE(part->SetCookie(Url("h.com"), SubResource("b.com", false),
                                "q=" + big + "; Secure; SameSite=None; Partitioned", kNow)
                    .IsOk());
    EXPECT_EQ(part->Count(), 6u);
}

TEST(CookieJar, FullArenaRefusesAndKeepsTheJar) {
    const std::uint64_t page = Oskeldar::Quorvane::SystemPageSize();
    // Room for the header and the first commits only.
    auto created = CookieJar::Create(CookieJarLimits{}, 40 * page);
    ASSERT_TRUE(created.has_value());
    CookieJar& jar = **created;
    Core::Status s = Core::Status::Ok();
    int stored = 0;
    // Each cookie has a host of its own, so no limit for a site applies, and the loop ends before
    // the jar could be full. Only the arena can make a set fail.
    for (int i = 0; i < 3300 && s.IsOk(); ++i) {
        s = jar.SetCookie(Url("h" + std::to_string(i) + ".com"), TopLevel("x.com"), "a=b", kNow);
        if (s.IsOk()) ++stored;
    }
    ASSERT_FALSE(s.IsOk());
    EXPECT_EQ(s.code, Core::Error::ArenaFull);
    EXPECT_EQ(jar.Count(), static_cast<std::uint32_t>(stored));
    auto before = Snapshot(jar);
    // The refusal repeats and still changes nothing, so a full arena does not spoil the cookies
    // already stored.
    EXPECT_EQ(jar.SetCookie(Url("late.com"), TopLevel("x.com"), "a=b", kNow).code, Core::Error::ArenaFull);
    EXPECT_EQ(Snapshot(jar), before);
}

// A plain model: a vector of cookies, linear scans, the same limits and eviction order.
struct Model {
    struct C {
        // The key is the partition key and stays empty for cookies that are not partitioned.
        std::string name, value, domain, path, key;
        std::string site;
        std::int64_t expiry;
        std::uint8_t flags, same_site;
        // Kept when a cookie is replaced, unlike the access time; it decides the order among equal
        // paths.
        std::uint64_t creation;
        std::int64_t access;
    };
    std::vector<C> cookies;
    std::uint64_t next = 1;
    // Far below the normal limits, so that the random steps reach the purges: a site goes from 13
    // cookies to 8, the jar from 60 to 50 including the new one.
    CookieJarLimits limits{60, 50, 12, 8, 4096};

    // A prefix counts only up to a segment border: "/a" matches "/a" and "/a/b", but not "/ab",
    // where the next character is "b". A cookie path is never empty here, as Set falls back to
    // "/".
    static bool PathOk(const std::string& c, std::string_view r) {
        if (r.substr(0, c.size()) != c) return false;
        return c.size() == r.size() || c.back() == '/' || r[c.size()] == '/';
    }
    // A suffix must follow a dot, so "a.h.com" matches "h.com" but "ah.com" does not. An IP
    // address matches only as a whole.
    static bool DomOk(std::string_view h, const std::string& d) {
        return h == d || (h.size() > d.size() && h.substr(h.size() - d.size()) == d && h[h.size() - d.size() - 1] == '.' &&
                          !IsIpAddressHost(h));
    }
    void EvictGroup(bool whole, const C* g, std::size_t max, std::size_t kept, std::uint64_t byteLimit,
                    std::int64_t now) {
        // Either the whole jar, where g may be null, or the cookies of g's site in the same
        // partition. Cookies that are not partitioned form a group of their own, recognised by the
        // empty key.
        auto member = [&](const C& c) {
            if (whole) return true;
            if (c.site != g->site) return false;
            if (!(c.flags & kCookiePartitioned)) return g->key.empty() && !(g->flags & kCookiePartitionHttps);
            return c.key == g->key && (c.flags & kCookiePartitionHttps) == (g->flags & kCookiePartitionHttps);
        };
        // Expired members leave before anything is counted, so live cookies are not evicted while
        // dead ones still take up room.
        std::vector<C> keep;
        for (const C& c : cookies)
            if (!(member(c) && c.expiry <= now)) keep.push_back(c);
        cookies = keep;
        std::size_t n = 0;
        std::uint64_t bytes = 0;
        for (const C& c : cookies)
            if (member(c)) ++n, bytes += c.name.size() + c.value.size();
        // Above the maximum the group is cut down to the kept number; otherwise the count is
        // already within bounds and only the bytes can evict.
        std::size_t target = n > max ? kept : max;
        while (n > target || bytes > byteLimit) {
            auto v = cookies.end();
            for (auto it = cookies.begin(); it != cookies.end(); ++it) {
                if (!member(*it)) continue;
                if (v == cookies.end()) { v = it; continue; }
                // The smallest goes first: not secure before secure, then the oldest access, then
                // the oldest creation.
                auto key = [](const C& c) { return std::make_tuple((c.flags & kCookieSecure) != 0, c.access, c.creation); };
                if (key(*it) < key(*v)) v = it;
            }
            --n;
            bytes -= v->name.size() + v->value.size();
            cookies.erase(v);
        }
    }
    // Returns the name of the error or "ok", to be compared with the jar's status text. The order
    // of the checks matters, because a field that breaks several rules must give the same first
    // error in both.
    std::string Set(const CookieUrl& url, const CookieContext& ctx, std::string_view field, std::int64_t now) {
        // The acceptance rules are the parser's (tested by their own tables); the model
        // checks where a stored cookie lands and what leaves.
        auto r = ParseSetCookie(field);
        if (!r) return "CookieSyntax";
        CookieDomain d;
        if (!ComputeCookieDomain(url.host, r->domain, d)) return "CookieDomainMismatch";
        C c;
        c.name = std::string(r->name);
        c.value = std::string(r->value);
        c.domain = std::string(d.View());
        // A Max-Age of zero or less expires before any possible time, which turns the set into a
        // deletion further down.
        c.expiry = (r->attributes & kSetCookieMaxAge) ? (r->max_age <= 0 ? INT64_MIN : now + r->max_age) : kSessionExpiry;
        if ((r->attributes & kSetCookiePath) && !r->path.empty() && r->path[0] == '/') {
            c.path = std::string(r->path);
        } else {
            // The default path is the request path up to its last "/": "/a/b/c" gives "/a/b",
            // while "/a" and an empty path give "/".
            std::string_view p = url.path;
            std::size_t last = p.rfind('/');
            c.path = (p.empty() || p[0] != '/' || last == 0) ? "/" : std::string(p.substr(0, last));
        }
        bool secure = r->attributes & kSetCookieSecure, partitioned = r->attributes & kSetCookiePartitioned;
        c.flags = (d.host_only ? kCookieHostOnly : 0) | (secure ? kCookieSecure : 0) |
                  (c.expiry != kSessionExpiry ? kCookiePersistent : 0);
        if (partitioned) {
            c.flags |= kCookiePartitioned | (ctx.partition_https ? kCookiePartitionHttps : 0);
            c.key = std::string(ctx.partition_key);
        }
        c.same_site = r->same_site;
        std::string_view site = RegistrableDomain(c.domain);
        // Hosts without a registrable domain, such as an IP address, are a site of their own.
        c.site = site.empty() ? c.domain : std::string(site);
        if ((c.same_site == kSameSiteNone && !secure) || (secure && !url.secure) || (partitioned && !secure))
            return "CookieNotSecure";
        // A cross-site request that is not a top-level navigation may only set cookies with
        // SameSite=None.
        if (c.same_site != kSameSiteNone && !ctx.same_site && !ctx.top_level_navigation) return "CookieSameSiteBlocked";
        if (!CheckCookiePrefixes(*r, d.host_only)) return "CookiePrefixMismatch";
        // Over an insecure connection a secure cookie of the same name must not be shadowed. One
        // at "/a" blocks a new one at "/a/b" but not at "/", because the old path has to match the
        // new one.
        if (!secure && !url.secure)
            for (const C& s : cookies)
                if ((s.flags & kCookieSecure) && s.name == c.name && (DomOk(s.domain, c.domain) || DomOk(c.domain, s.domain)) &&
                    PathOk(s.path, c.path))
                    return "CookieNotSecure";
        c.creation = next++;
        // Name, domain, path, host-only flag and partition together identify a cookie; value and
        // attributes such as Secure do not.
        for (auto it = cookies.begin(); it != cookies.end(); ++it) {
            bool samePart = (it->flags & kCookiePartitioned)
                                ? (partitioned && it->key == c.key &&
                                   (it->flags & kCookiePartitionHttps) == (c.flags & kCookiePartitionHttps))
                                : !partitioned;
            if (it->name == c.name && it->domain == c.domain && it->path == c.path &&
                (it->flags & kCookieHostOnly) == (c.flags & kCookieHostOnly) && samePart) {
                // Taking over the creation number keeps the cookie's place in the header when its
                // value changes.
                c.creation = it->creation;
                cookies.erase(it);
                break;
            }
        }
        // Checked after the old cookie was erased, so an expired field deletes its predecessor and
        // still counts as accepted.
        if (c.expiry <= now) return "ok";
        // Also after the erase: replacing a cookie in a full jar brings it to 59 first, so no
        // purge happens. Otherwise 49 stay and the new one makes 50.
        if (cookies.size() == limits.max_cookies)
            EvictGroup(true, nullptr, limits.max_cookies - 1, limits.kept_after_purge - 1, UINT64_MAX, now);
        c.access = now;
        cookies.push_back(c);
        // A copy, because EvictGroup rebuilds and erases from the vector while it still reads g.
        C g = c;
        // The new cookie is already in the group and can be evicted itself, for example when it is
        // not secure and the others are. The byte limit applies to partitions only.
        EvictGroup(false, &g, limits.max_per_site, limits.kept_per_site,
                   partitioned ? limits.max_partition_bytes : UINT64_MAX, now);
        return "ok";
    }
    std::string Header(const CookieUrl& url, const CookieContext& ctx, std::int64_t now) {
        // Expired cookies are removed from the model here, not just skipped, because the test
        // compares the number of cookies after each step.
        std::vector<C> live;
        for (const C& c : cookies)
            if (c.expiry > now) live.push_back(c);
        cookies = live;
        // These pointers stay valid because the vector is not changed again in this call.
        std::vector<C*> m;
        for (C& c : cookies) {
            bool dom = (c.flags & kCookieHostOnly) ? url.host == c.domain : DomOk(url.host, c.domain);
            bool part = !(c.flags & kCookiePartitioned) ||
                        (c.key == ctx.partition_key && ((c.flags & kCookiePartitionHttps) != 0) == (ctx.partition_https != 0));
            // A cross-site request gets SameSite=None cookies; a top-level navigation also gets
            // the others except Strict.
            bool ss = ctx.same_site || c.same_site == kSameSiteNone ||
                      (c.same_site != kSameSiteStrict && ctx.top_level_navigation);
            if (dom && PathOk(c.path, url.path) && (!(c.flags & kCookieSecure) || url.secure) && part && ss) m.push_back(&c);
        }
        std::stable_sort(m.begin(), m.end(), [](C* a, C* b) {
            return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->creation < b->creation;
        });
        std::string out;
        for (C* c : m) {
            // The second condition keeps the separator even if the first cookie wrote nothing,
            // having neither name nor value.
            if (!out.empty() || c != m.front()) out += "; ";
            out += c->name.empty() ? c->value : c->name + "=" + c->value;
            c->access = now;
        }
        return out;
    }
};

TEST(CookieJar, AgreesWithAPlainModel) {
    Model model;
    auto jar = NewJar(model.limits);
    std::mt19937 rng(6265);
    // Includes a public suffix with a domain below it, an IP address and localhost, where domains,
    // sites and secure rules take their special paths.
    const char* hosts[] = {"h.com", "a.h.com", "b.h.com", "g.com", "localhost", "co.uk", "x.co.uk", "10.0.0.1"};
    const char* paths[] = {"/", "/a", "/a/b", "/a/b/c", "/b", ""};
    const char* names[] = {"a", "b", "c", "", "__Host-h", "__Secure-s", "d", "e"};
    const char* attrs[] = {"", "; Secure", "; Path=/", "; Path=/a", "; Domain=h.com", "; Domain=co.uk",
                           "; Max-Age=0", "; Max-Age=30", "; Max-Age=-1", "; SameSite=Strict", "; SameSite=Lax",
                           "; SameSite=None", "; Partitioned", "; HttpOnly", "; Domain=x.co.uk", "; Max-Age=5"};
    const char* tops[] = {"h.com", "g.com", "x.co.uk"};
    std::int64_t now = kNow;
    for (int step = 0; step < 20000; ++step) {
        // Time moves on by 0 to 2 a step, so Max-Age=5 and Max-Age=30 run out during the test and
        // equal access times occur too.
        now += rng() % 3;
        std::string host = hosts[rng() % 8];
        bool https = rng() % 3 != 0;
        std::string path = paths[rng() % 6];
        CookieUrl url{host, path, static_cast<std::uint8_t>(IsPotentiallyTrustworthy(https, host))};
        std::string top = tops[rng() % 3];
        bool topLevel = rng() % 3 == 0;
        CookieContext ctx{top, static_cast<std::uint8_t>(rng() % 2), 0, static_cast<std::uint8_t>(topLevel), 1};
        // A top-level navigation counts as same-site here; for other requests it follows from host
        // and top-level site.
        ctx.same_site = topLevel || SameSite(https, host, ctx.partition_https, top);
        if (rng() % 2) {
            std::string field = std::string(names[rng() % 8]) + "=v" + std::to_string(rng() % 100);
            // Up to two attributes, possibly the same or contradictory ones, so the order of the
            // error checks is tested as well.
            for (int k = static_cast<int>(rng() % 3); k > 0; --k) field += attrs[rng() % 16];
            std::string expected = model.Set(url, ctx, field, now);
            auto before = Snapshot(*jar);
            Core::Status s = jar->SetCookie(url, ctx, field, now);
            EXPECT_EQ(StatusText(s), expected) << step << " " << host << " " << field;
            // A refused set must not even evict or change an access time.
            if (!s.IsOk()) {
                EXPECT_EQ(Snapshot(*jar), before) << step << " " << field;
            }
        } else {
            EXPECT_EQ(Header(*jar, url, ctx, now), model.Header(url, ctx, now)) << step << " " << host << path;
        }
        // After the first difference the two have drifted apart, and later steps would only report
        // consequences of it.
        if (HasFailure()) break;
        // Compared after headers as well as sets, so both must drop expired cookies at the same
        // moments.
        ASSERT_EQ(jar->Count(), model.cookies.size()) << step;
    }
}

}  // namespace
