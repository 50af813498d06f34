/*
 * Checks how Set-Cookie fields are parsed, accepted or refused, stored, replaced and expired. Some
 * tests call ParseSetCookie or ComputeCookieDomain directly; the rest push a field through
 * CookieJar::SetCookie with a URL, a context and an explicit time, then look at the status, the
 * rows or the cookie field the jar would send. Time is passed into the jar calls, so expiry is
 * tested without waiting. Within a test the steps on one jar often build on each other, so their
 * order matters.
 */
#include "Net/Cookies/SetCookie.h"

#include "CookieTestSupport.h"
#include "Net/Url/Origin.h"

using namespace CookieTest;

namespace {

struct SetCase {
    const char* host;
    const char* path;
    bool secure;
    const char* field;
    const char* status;  // "ok" or the error's name
};

// Each case sets one field into an empty jar from a top-level https page of the host.
TEST(SetCookie, AcceptanceTable) {
    // The less obvious rows: Domain is compared as written, so "h.c%6fm" isn't decoded to h.com;
    // name prefixes match in any case, so "__secure-" still demands Secure; and a nameless cookie
    // whose value starts with "__Host-" is refused, since it would be sent looking like a prefixed
    // one. Max-Age=0 is "ok" although there is nothing to delete.
    const SetCase cases[] = {
        {"h.com", "/", true, "a=b", "ok"},
        {"h.com", "/", true, "=", "CookieSyntax"},
        {"h.com", "/", true, ";", "CookieSyntax"},
        {"h.com", "/", true, "a=b\nc", "CookieSyntax"},
        {"h.com", "/", true, "a=b\x7f", "CookieSyntax"},
        {"x.h.com", "/", true, "a=b; Domain=com", "CookieDomainMismatch"},
        {"h.com", "/", true, "a=b; Domain=x.h.com", "CookieDomainMismatch"},
        {"h.com", "/", true, "a=b; Domain=g.com", "CookieDomainMismatch"},
        {"h.com", "/", true, "a=b; Domain=h.c%6fm", "CookieDomainMismatch"},
        {"h.com", "/", true, "__Host-a=b; Secure; Path=/", "ok"},
        {"h.com", "/", true, "__Host-a=b; Secure; Path=/; Domain=h.com", "CookiePrefixMismatch"},
        {"h.com", "/", true, "__Host-a=b; Secure", "CookiePrefixMismatch"},
        {"h.com", "/", true, "__secure-a=b", "CookiePrefixMismatch"},
        {"h.com", "/", true, "__Secure-a=b; Secure", "ok"},
        {"h.com", "/", true, "__Http-a=b; Secure", "CookiePrefixMismatch"},
        {"h.com", "/", true, "__Http-a=b; Secure; HttpOnly", "ok"},
        {"h.com", "/", true, "__Host-Http-a=b; Secure; Path=/", "CookiePrefixMismatch"},
        {"h.com", "/", true, "__Host-Http-a=b; Secure; Path=/; HttpOnly", "ok"},
        {"h.com", "/", true, "=__Host-x; Secure", "CookiePrefixMismatch"},
        {"h.com", "/", true, "a=b; SameSite=None", "CookieNotSecure"},
        {"h", "/", false, "a=b; Secure", "CookieNotSecure"},
        {"localhost", "/", true, "a=b; Secure", "ok"},
        {"h.com", "/", true, "a=b; Partitioned", "CookieNotSecure"},
        {"h.com", "/", true, "a=b; Partitioned; Secure", "ok"},
        {"h.com", "/", true, "a=b; Max-Age=0", "ok"},
    };
    for (const SetCase& c : cases) {
        // A new jar for each case keeps an accepted cookie from changing the result of a later
        // one.
        auto jar = NewJar();
        std::string field = c.field;
        EXPECT_EQ(StatusText(jar->SetCookie(Url(c.host, c.path, c.secure), TopLevel(c.host), field, kNow)), c.status)
            << c.host << " " << c.field;
        // Only refusals have their count checked: an accepted field can rightly leave the jar
        // empty, as Max-Age=0 does.
        if (std::string_view(c.status) != "ok") {
            EXPECT_EQ(jar->Count(), 0u) << c.field;
        }
    }
    // Control bytes inside the value, made explicitly (a C string stops at NUL).
    auto jar = NewJar();
    // The explicit length 5 counts a, =, x, the NUL and y; without it the string would end at
    // "a=x".
    EXPECT_EQ(StatusText(jar->SetCookie(Url("h.com"), TopLevel("h.com"), std::string("a=x\0y", 5), kNow)),
              "CookieSyntax");
    // Tab is a control byte too, but around the pair it is trimmed rather than refused.
    EXPECT_EQ(StatusText(jar->SetCookie(Url("h.com"), TopLevel("h.com"), "\ta=b\t", kNow)), "ok");
    EXPECT_EQ(Header(*jar, Url("h.com"), TopLevel("h.com")), "a=b");
}

TEST(SetCookie, ParsedAttributes) {
    // The last SameSite decides even when its value is unknown, so the earlier Lax doesn't
    // survive.
    auto r = ParseSetCookie("a=b; SameSite=Lax; SameSite=bogus");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->same_site, 0);
    r = ParseSetCookie("=b");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->value, "b");
    // Without an equals sign the whole trimmed text is the value and the name is empty, the same
    // result as "=b".
    r = ParseSetCookie(" b ");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->value, "b");
    r = ParseSetCookie("a=b; Max-Age=99999999999");
    EXPECT_EQ(r->max_age, kCookieMaxAgeCap);
    r = ParseSetCookie("a=b; Max-Age=-5");
    EXPECT_EQ(r->max_age, -5);
    // A leading plus isn't accepted, so the attribute is ignored as if it weren't there.
    r = ParseSetCookie("a=b; Max-Age=+5");
    EXPECT_FALSE(r->attributes & kSetCookieMaxAge);
    // A lone minus, in contrast, counts as a Max-Age of 0, which means deletion and not a session
    // cookie.
    r = ParseSetCookie("a=b; Max-Age=-");
    EXPECT_TRUE(r->attributes & kSetCookieMaxAge);
    EXPECT_EQ(r->max_age, 0);
    std::string longPath = "a=b; Path=/" + std::string(1024, 'p');  // value 1,025 bytes
    r = ParseSetCookie(longPath);
    EXPECT_FALSE(r->attributes & kSetCookiePath);
    // The slash plus 1,023 bytes makes 1,024, the longest Path value that is kept. One byte more
    // drops the attribute but not the cookie.
    std::string fits = "a=b; Path=/" + std::string(1023, 'p');
    r = ParseSetCookie(fits);
    EXPECT_TRUE(r->attributes & kSetCookiePath);
    // Name and value are limited together: 1 + 4,095 = 4,096 bytes pass, and one byte more refuses
    // the whole field.
    EXPECT_EQ(ParseSetCookie("a=" + std::string(4095, 'v')).has_value(), true);
    EXPECT_EQ(ParseSetCookie("a=" + std::string(4096, 'v')).error(), Core::Error::CookieSyntax);
    // An unreadable date drops only the attribute; the cookie itself still parses.
    r = ParseSetCookie("a=b; Expires=bogus");
    EXPECT_FALSE(r->attributes & kSetCookieExpires);
}

TEST(SetCookie, DomainResolution) {
    // A leading dot is dropped and case is folded, so ".H.Com" gives h.com. A public suffix may
    // name only itself and then yields a host-only cookie, as co.uk does. An IP address must match
    // whole, so "0.0.1" is no parent of 10.0.0.1. An empty attribute means the host itself,
    // host-only.
    struct Case { const char* host; const char* attr; bool ok; const char* domain; bool hostOnly; } cases[] = {
        {"x.h.com", ".H.Com", true, "h.com", false},
        {"x.h.com", "com", false, "", false},
        {"h.com", "h.com", true, "h.com", false},
        {"co.uk", "co.uk", true, "co.uk", true},
        {"h.com", "x.h.com", false, "", false},
        {"h.com", "", true, "h.com", true},
        {"10.0.0.1", "10.0.0.1", true, "10.0.0.1", true},
        {"10.0.0.1", "0.0.1", false, "", false},
        {"x.h.com", "h..com", false, "", false},
        {"x.h.com", ".", false, "", false},
    };
    for (const Case& c : cases) {
        CookieDomain d;
        EXPECT_EQ(ComputeCookieDomain(c.host, c.attr, d), c.ok) << c.host << " " << c.attr;
        // The domain is looked at only after success; a refused case promises nothing about its
        // contents.
        if (c.ok) {
            EXPECT_EQ(d.View(), c.domain) << c.attr;
            EXPECT_EQ(d.host_only != 0, c.hostOnly) << c.attr;
        }
    }
}

// One cookie, a, is set again and again in the same jar, so each step replaces or deletes what the
// step before left.
TEST(SetCookie, ExpiryAndDeletion) {
    auto jar = NewJar();
    auto url = Url("h.com");
    auto ctx = TopLevel("h.com");
    ASSERT_TRUE(jar->SetCookie(url, ctx, "a=b", kNow).IsOk());
    EXPECT_EQ(jar->Row(0).expiry, kSessionExpiry);
    EXPECT_FALSE(jar->Row(0).flags & kCookiePersistent);
    // Deletion is a successful set whose expiry is already reached: the old row goes and no new
    // one is stored.
    ASSERT_TRUE(jar->SetCookie(url, ctx, "a=b; Max-Age=0", kNow).IsOk());
    EXPECT_EQ(jar->Count(), 0u);
    ASSERT_TRUE(jar->SetCookie(url, ctx, "a=b", kNow).IsOk());
    ASSERT_TRUE(jar->SetCookie(url, ctx, "a=b; Max-Age=-5", kNow).IsOk());
    EXPECT_EQ(jar->Count(), 0u);
    ASSERT_TRUE(jar->SetCookie(url, ctx, "a=b; Max-Age=99999999999", kNow).IsOk());
    // Lifetimes are capped at 400 days, 34,560,000 seconds after now. The 2099 date below runs
    // into the same cap, so both forms give the same expiry.
    EXPECT_EQ(jar->Row(0).expiry, kNow + 400 * 86400);
    ASSERT_TRUE(jar->SetCookie(url, ctx, "a=b; Expires=Wed, 21 Oct 2099 07:28:00 GMT", kNow).IsOk());
    EXPECT_EQ(jar->Row(0).expiry, kNow + 400 * 86400);
    // Max-Age wins over Expires whatever the date says, so the expiry is 60 seconds from now.
    ASSERT_TRUE(jar->SetCookie(url, ctx, "a=b; Max-Age=60; Expires=Wed, 21 Oct 2099 07:28:00 GMT", kNow).IsOk());
    EXPECT_EQ(jar->Row(0).expiry, kNow + 60);
    EXPECT_TRUE(jar->Row(0).flags & kCookiePersistent);
    EXPECT_EQ(jar->Count(), 1u);
    // One second past the expiry the cookie isn't sent, and building the field also drops its row.
    EXPECT_EQ(Header(*jar, url, ctx, kNow + 61), "");
    EXPECT_EQ(jar->Count(), 0u);  // removed on the way
}

TEST(SetCookie, NamelessPathsAndReplacement) {
    auto jar = NewJar();
    auto ctx = TopLevel("h.com");
    ASSERT_TRUE(jar->SetCookie(Url("h.com"), ctx, "=b", kNow).IsOk());
    EXPECT_EQ(Header(*jar, Url("h.com"), ctx), "b");
    ASSERT_TRUE(jar->SetCookie(Url("h.com"), ctx, "b", kNow).IsOk());  // the same nameless cookie
    EXPECT_EQ(jar->Count(), 1u);

    // Without a usable Path the request path is cut before its last slash: "/a/b/c" gives "/a/b",
    // and "/a" gives "/". A Path that is empty or doesn't start with a slash falls back to the
    // same default.
    struct PathCase { const char* requestPath; const char* field; const char* stored; } paths[] = {
        {"/a/b/c", "p=1", "/a/b"}, {"/a", "p=1", "/"}, {"/a/b/c", "p=1; Path=foo", "/a/b"},
        {"/a/b/c", "p=1; Path=/x", "/x"}, {"", "p=1", "/"}, {"/a/b/c", "p=1; Path=", "/a/b"},
    };
    for (const PathCase& p : paths) {
        auto j = NewJar();
        ASSERT_TRUE(j->SetCookie(Url("h.com", p.requestPath), ctx, p.field, kNow).IsOk()) << p.field;
        EXPECT_EQ(j->Row(0).path, p.stored) << p.requestPath << " " << p.field;
    }
    // The default path here is 1,101 bytes. An overlong Path attribute can be dropped in favour of
    // the default, but an overlong default has no fallback, so the set is refused.
    std::string deep = "/" + std::string(1100, 'd') + "/x";
    auto j = NewJar();
    EXPECT_EQ(StatusText(j->SetCookie(Url("h.com", deep), ctx, "p=1", kNow)), "LengthOverBudget");

    // A replacement keeps the creation order of the cookie it replaces.
    auto k = NewJar();
    ASSERT_TRUE(k->SetCookie(Url("h.com"), ctx, "x=1", kNow).IsOk());
    ASSERT_TRUE(k->SetCookie(Url("h.com"), ctx, "y=2", kNow).IsOk());
    ASSERT_TRUE(k->SetCookie(Url("h.com"), ctx, "x=3", kNow).IsOk());
    // Earlier created cookies come first. x took the new value 3 but not a new place, otherwise y
    // would lead.
    EXPECT_EQ(Header(*k, Url("h.com"), ctx), "x=3; y=2");
}

TEST(SetCookie, SameSiteAndShadowing) {
    auto jar = NewJar();
    // A cross-site image response may set only None cookies.
    EXPECT_EQ(StatusText(jar->SetCookie(Url("h.com"), SubResource("g.com", false), "a=b", kNow)),
              "CookieSameSiteBlocked");
    EXPECT_EQ(StatusText(jar->SetCookie(Url("h.com"), SubResource("g.com", false), "a=b; SameSite=Lax", kNow)),
              "CookieSameSiteBlocked");
    EXPECT_EQ(StatusText(jar->SetCookie(Url("h.com"), SubResource("g.com", false), "a=b; SameSite=None; Secure", kNow)),
              "ok");
    EXPECT_EQ(StatusText(jar->SetCookie(Url("h.com"), TopLevel("h.com"), "c=d", kNow)), "ok");
    // HTTP-only needs the HTTP API.
    CookieContext script = TopLevel("h.com");
    // With http_api at 0 the set counts as coming from script, which may not create an HttpOnly
    // cookie.
    script.http_api = 0;
    EXPECT_EQ(StatusText(jar->SetCookie(Url("h.com"), script, "e=f; HttpOnly", kNow)), "CookieHttpOnly");

    auto shadow = NewJar();
    ASSERT_TRUE(shadow->SetCookie(Url("h.com"), TopLevel("h.com"), "a=s; Secure; Path=/", kNow).IsOk());
    // Creation and last access are part of the snapshot, so the refused sets may not even touch
    // the existing row.
    auto before = Snapshot(*shadow);
    EXPECT_EQ(StatusText(shadow->SetCookie(Url("h.com", "/", false), TopLevel("h.com", false), "a=c", kNow)),
              "CookieNotSecure");
    // The new cookie would be another row, a domain cookie set from a subdomain, yet it is still
    // refused: the same name with an overlapping domain and path is enough to shadow the Secure
    // one.
    EXPECT_EQ(StatusText(shadow->SetCookie(Url("x.h.com", "/p", false), TopLevel("h.com", false),
                                           "a=c; Domain=h.com", kNow)),
              "CookieNotSecure");
    EXPECT_EQ(Snapshot(*shadow), before);
    // Another name shadows nothing, so an insecure page may still set it beside the Secure cookie.
    EXPECT_EQ(StatusText(shadow->SetCookie(Url("h.com", "/", false), TopLevel("h.com", false), "b=c", kNow)), "ok");
}

TEST(SetCookie, TrustworthyOnlyForLoopbackLiterals) {
    auto jar = NewJar();
    // The scheme is given as insecure, so only the host can earn trust. "127.example.1" merely
    // begins like a loopback address and must not.
    auto secureOf = [](std::string_view host) { return IsPotentiallyTrustworthy(false, host); };
    EXPECT_EQ(StatusText(jar->SetCookie(Url("127.example.1", "/", secureOf("127.example.1")),
                                        TopLevel("127.example.1", false), "a=b; Secure", kNow)),
              "CookieNotSecure");
    EXPECT_EQ(StatusText(jar->SetCookie(Url("127.0.0.1", "/", secureOf("127.0.0.1")), TopLevel("127.0.0.1", false),
                                        "a=b; Secure", kNow)),
              "ok");
}

// RFC 6265bis section 3.1: the server at example.com sets these fields in turn; each
// row gives the cookie field the user agent then sends.
TEST(SetCookie, ExamplesOfTheRfc) {
    auto jar = NewJar();
    const std::int64_t now = 1577836800;  // 2020-01-01, before the example's 2021 expiry
    auto url = Url("example.com");
    auto ctx = TopLevel("example.com");
    // The last step deletes lang because 1994 lies before now. It hits the cookie of the fourth
    // step since both are host-only with the same path.
    struct Step { std::vector<const char*> fields; const char* cookie; } steps[] = {
        {{"SID=31d4d96e407aad42"}, "SID=31d4d96e407aad42"},
        {{"SID=31d4d96e407aad42; Path=/; Domain=example.com"}, "SID=31d4d96e407aad42"},
        {{"SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", "lang=en-US; Path=/; Domain=example.com"},
         "SID=31d4d96e407aad42; lang=en-US"},
        {{"lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT"}, "SID=31d4d96e407aad42; lang=en-US"},
        {{"lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT"}, "SID=31d4d96e407aad42"},
    };
    // The lang of the third example is a domain cookie, another cookie than the host-only
    // lang of the fourth, so the fourth and fifth build on the third's SID alone.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // The first three steps each get their own jar; the last two leave this null and share the
        // outer one.
        std::unique_ptr<CookieJar> alone = i < 3 ? NewJar() : nullptr;
        if (i == 3) {
            ASSERT_TRUE(jar->SetCookie(url, ctx, steps[2].fields[0], now).IsOk());
        }
        CookieJar& target = alone ? *alone : *jar;
        for (const char* f : steps[i].fields) EXPECT_TRUE(target.SetCookie(url, ctx, f, now).IsOk()) << f;
        EXPECT_EQ(Header(target, url, ctx, now), steps[i].cookie) << i;
    }
}

}  // namespace
