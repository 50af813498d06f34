// The site state end to end against nginx on loopback: cookies set and sent by site and
// SameSite rules, Secure cookies only from trustworthy origins (a.test, from unbound, is
// not one), and Strict-Transport-Security moving the next http document to TLS.
#include <gtest/gtest.h>

#include "FetchTestSupport.h"
#include "Net/Cookies/CookieJar.h"
#include "Net/Hsts/HstsStore.h"

using namespace FetchTest;
using Core::Error;

namespace {

// Builds one nginx on the first call and hands the same one to every test in this file, since the
// static lives until the program exits. The page and image are written only after the server is
// ready, and the flag keeps later calls from writing them again.
const Nginx& FetchSiteStateServer() {
    static Nginx n(
        "    location = /lax { add_header Set-Cookie \"lax=1; SameSite=Lax; Path=/\"; return 200 \"lax\\n\"; }\n"
        "    location = /strict { add_header Set-Cookie \"strict=1; SameSite=Strict; Path=/\"; return 200 \"s\\n\"; }\n"
        "    location = /secure { add_header Set-Cookie \"sec=1; Secure; Path=/\"; return 200 \"sec\\n\"; }\n");
    static bool written = false;
    if (!written && n.Ready()) {
        written = true;
        n.Put("page.html", "<p>page</p>\n");
        n.Put("img.png", "not really a png\n");
    }
    return n;
}

// Each session starts with an empty jar and an empty store, so nothing carries over between tests
// although they share nginx. The engine gets raw pointers to both. It is declared last so that it
// is destroyed first, while the jar and the store still exist.
struct FetchSiteStateSession {
    std::unique_ptr<CookieJar> jar;
    std::unique_ptr<HstsStore> hsts;
    FetchEnginePtr engine;
    FetchSiteStateSession() {
        jar = std::move(*CookieJar::Create(CookieJarLimits{}));
        hsts = std::move(*HstsStore::Create(HstsStoreLimits{}));
        FetchEngineConfig c = TestConfig();
        c.cookieJar = jar.get();
        c.hstsStore = hsts.get();
        // Replaces the silent DNS server of TestConfig with unbound, which the a.test case needs.
        // This must come before Make reads the configuration.
        UseNames(c);
        engine = Make(c);
    }
    // A failed ASSERT here leaves only Get, not the calling test, so the caller's later checks
    // still run. The state and the error are read before the handle is cancelled.
    void Get(const std::string& url, const FetchRequest& r = {}) {
        Fetched f = RunFetch(*engine, url, r);
        ASSERT_NE(f.handle, 0u) << url << ": " << Core::ErrorName(f.refusal);
        EXPECT_EQ(engine->State(f.handle), FetchRowState::Done) << url << ": " << Core::ErrorName(engine->Error(f.handle));
        engine->Cancel(f.handle);
    }
};

// A macro and not a function, so that a failed ASSERT returns from the test body itself. The PKI
// check comes first because Nginx creates no process without it, and the next message reads
// through that process.
#define FETCH_SITE_STATE_NEED_SERVER()                                                            \
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";     \
    ASSERT_TRUE(FetchSiteStateServer().Ready()) << FetchSiteStateServer().process->Failure();                \
    ASSERT_TRUE(TestNames().Ready()) << "unbound: " << TestNames().process->Failure()

}  // namespace

TEST(FetchSiteState, ACookieGoesBackToItsSiteOnly) {
    FETCH_SITE_STATE_NEED_SERVER();
    FetchSiteStateSession s;
    ASSERT_TRUE(s.engine);
    // nginx copies the c argument into Set-Cookie, so "c=sid=1" sets the cookie sid=1.
    s.Get(FetchSiteStateServer().Https("/set-cookie?c=sid=1", "a.localhost"));
    s.Get(FetchSiteStateServer().Https("/page.html?t=to-a", "a.localhost"));
    s.Get(FetchSiteStateServer().Https("/page.html?t=to-b", "b.localhost"));
    // The log is searched by the full request URI, so each fetch has its own t value. nginx logs a
    // field that was not sent as "-".
    EXPECT_EQ(FetchSiteStateServer().Last("/page.html?t=to-a")[kLogCookie], "sid=1");
    EXPECT_EQ(FetchSiteStateServer().Last("/page.html?t=to-b")[kLogCookie], "-");
}

TEST(FetchSiteState, SameSiteCookiesAndCrossSiteRequests) {
    FETCH_SITE_STATE_NEED_SERVER();
    FetchSiteStateSession s;
    ASSERT_TRUE(s.engine);
    // These two URLs serve only as initiators, which decide whether an image request is same-site
    // or cross-site.
    const std::string pageA = FetchSiteStateServer().Https("/page.html", "a.localhost");
    const std::string pageB = FetchSiteStateServer().Https("/page.html", "b.localhost");
    // A cross-site image's response cannot set a Lax cookie; a document of that site can.
    s.Get(FetchSiteStateServer().Https("/lax", "b.localhost"), SubResource(FetchDestination::Image, pageA));
    s.Get(FetchSiteStateServer().Https("/page.html?t=lax-1", "b.localhost"));
    EXPECT_EQ(FetchSiteStateServer().Last("/page.html?t=lax-1")[kLogCookie], "-");
    s.Get(FetchSiteStateServer().Https("/lax", "b.localhost"));
    s.Get(FetchSiteStateServer().Https("/page.html?t=lax-2", "b.localhost"));
    EXPECT_EQ(FetchSiteStateServer().Last("/page.html?t=lax-2")[kLogCookie], "lax=1");

    // A Strict cookie of a.localhost goes with a.localhost's own sub-resources only.
    s.Get(FetchSiteStateServer().Https("/strict", "a.localhost"));
    s.Get(FetchSiteStateServer().Https("/img.png?t=strict-same", "a.localhost"), SubResource(FetchDestination::Image, pageA));
    // Same host and same cookie as the request before it; only the initiator differs, so a missing
    // cookie can only come from the SameSite rule.
    s.Get(FetchSiteStateServer().Https("/img.png?t=strict-cross", "a.localhost"), SubResource(FetchDestination::Image, pageB));
    EXPECT_EQ(FetchSiteStateServer().Last("/img.png?t=strict-same")[kLogCookie], "strict=1");
    EXPECT_EQ(FetchSiteStateServer().Last("/img.png?t=strict-cross")[kLogCookie], "-");
}

TEST(FetchSiteState, SecureCookiesComeOnlyFromTrustworthyOrigins) {
    FETCH_SITE_STATE_NEED_SERVER();
    struct Case {
        std::string host;
        uint32_t cookies;
    } cases[] = {{"a.test", 0}, {"a.localhost", 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host);
        FetchSiteStateSession s;
        ASSERT_TRUE(s.engine);
        s.Get(FetchSiteStateServer().Http("/secure", k.host));
        EXPECT_EQ(s.jar->Count(), k.cookies);
    }
}

TEST(FetchSiteState, StrictTransportSecurityMovesTheNextDocumentToTls) {
    FETCH_SITE_STATE_NEED_SERVER();
    FetchSiteStateSession s;
    ASSERT_TRUE(s.engine);
    const std::string port = std::to_string(FetchSiteStateServer().Port(1));
    // The TLS port named with "http" answers only once the engine upgrades.
    s.Get(FetchSiteStateServer().Https("/sts", "a.localhost"));
    // The expiry was set from the engine's clock, so the lookup passes the engine's time too.
    ASSERT_TRUE(s.hsts->ShouldUpgrade("a.localhost", s.engine->WallSeconds()));
    s.Get("http://a.localhost:" + port + "/page.html?t=sts-next");
    EXPECT_EQ(FetchSiteStateServer().Last("/page.html?t=sts-next")[kLogScheme], "https");
    // A sibling host is not covered by the entry for a.localhost, even if that entry includes
    // subdomains.
    EXPECT_FALSE(s.hsts->ShouldUpgrade("b.localhost", s.engine->WallSeconds()));
}
