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

const Nginx& Server() {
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

struct Session {
    std::unique_ptr<CookieJar> jar;
    std::unique_ptr<HstsStore> hsts;
    FetchEnginePtr engine;
    Session() {
        jar = std::move(*CookieJar::Create(CookieJarLimits{}));
        hsts = std::move(*HstsStore::Create(HstsStoreLimits{}));
        FetchEngineConfig c = TestConfig();
        c.cookieJar = jar.get();
        c.hstsStore = hsts.get();
        UseNames(c);
        engine = Make(c);
    }
    void Get(const std::string& url, const FetchRequest& r = {}) {
        Fetched f = RunFetch(*engine, url, r);
        ASSERT_NE(f.handle, 0u) << url << ": " << Core::ErrorName(f.refusal);
        EXPECT_EQ(engine->State(f.handle), FetchRowState::Done) << url << ": " << Core::ErrorName(engine->Error(f.handle));
        engine->Cancel(f.handle);
    }
};

#define NEED_SERVER()                                                            \
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";     \
    ASSERT_TRUE(Server().Ready()) << Server().process->Failure();                \
    ASSERT_TRUE(TestNames().Ready()) << "unbound: " << TestNames().process->Failure()

}  // namespace

TEST(FetchSiteState, ACookieGoesBackToItsSiteOnly) {
    NEED_SERVER();
    Session s;
    ASSERT_TRUE(s.engine);
    s.Get(Server().Https("/set-cookie?c=sid=1", "a.localhost"));
    s.Get(Server().Https("/page.html?t=to-a", "a.localhost"));
    s.Get(Server().Https("/page.html?t=to-b", "b.localhost"));
    EXPECT_EQ(Server().Last("/page.html?t=to-a")[kLogCookie], "sid=1");
    EXPECT_EQ(Server().Last("/page.html?t=to-b")[kLogCookie], "-");
}

TEST(FetchSiteState, SameSiteCookiesAndCrossSiteRequests) {
    NEED_SERVER();
    Session s;
    ASSERT_TRUE(s.engine);
    const std::string pageA = Server().Https("/page.html", "a.localhost");
    const std::string pageB = Server().Https("/page.html", "b.localhost");
    // A cross-site image's response cannot set a Lax cookie; a document of that site can.
    s.Get(Server().Https("/lax", "b.localhost"), SubResource(FetchDestination::Image, pageA));
    s.Get(Server().Https("/page.html?t=lax-1", "b.localhost"));
    EXPECT_EQ(Server().Last("/page.html?t=lax-1")[kLogCookie], "-");
    s.Get(Server().Https("/lax", "b.localhost"));
    s.Get(Server().Https("/page.html?t=lax-2", "b.localhost"));
    EXPECT_EQ(Server().Last("/page.html?t=lax-2")[kLogCookie], "lax=1");

    // A Strict cookie of a.localhost goes with a.localhost's own sub-resources only.
    s.Get(Server().Https("/strict", "a.localhost"));
    s.Get(Server().Https("/img.png?t=strict-same", "a.localhost"), SubResource(FetchDestination::Image, pageA));
    s.Get(Server().Https("/img.png?t=strict-cross", "a.localhost"), SubResource(FetchDestination::Image, pageB));
    EXPECT_EQ(Server().Last("/img.png?t=strict-same")[kLogCookie], "strict=1");
    EXPECT_EQ(Server().Last("/img.png?t=strict-cross")[kLogCookie], "-");
}

TEST(FetchSiteState, SecureCookiesComeOnlyFromTrustworthyOrigins) {
    NEED_SERVER();
    struct Case {
        std::string host;
        uint32_t cookies;
    } cases[] = {{"a.test", 0}, {"a.localhost", 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host);
        Session s;
        ASSERT_TRUE(s.engine);
        s.Get(Server().Http("/secure", k.host));
        EXPECT_EQ(s.jar->Count(), k.cookies);
    }
}

TEST(FetchSiteState, StrictTransportSecurityMovesTheNextDocumentToTls) {
    NEED_SERVER();
    Session s;
    ASSERT_TRUE(s.engine);
    const std::string port = std::to_string(Server().Port(1));
    // The TLS port named with "http" answers only once the engine upgrades.
    s.Get(Server().Https("/sts", "a.localhost"));
    ASSERT_TRUE(s.hsts->ShouldUpgrade("a.localhost", s.engine->WallSeconds()));
    s.Get("http://a.localhost:" + port + "/page.html?t=sts-next");
    EXPECT_EQ(Server().Last("/page.html?t=sts-next")[kLogScheme], "https");
    EXPECT_FALSE(s.hsts->ShouldUpgrade("b.localhost", s.engine->WallSeconds()));
}
