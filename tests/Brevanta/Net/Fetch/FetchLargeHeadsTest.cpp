// Sites whose cookies add up past 16 KB stay reachable: four 3,990-byte cookies go to
// nginx over HTTP/1.1 and HTTP/2 when its header buffers allow them, nginx's own refusal
// at its default limit reaches the caller (a status, or its closing of the connection), and
// cookies past the field's room are left out whole instead of failing the request.
#include <gtest/gtest.h>

#include "FetchTestSupport.h"
#include "Net/Cookies/CookieJar.h"

using namespace FetchTest;
using Core::Error;

namespace {

std::string BigValue(char c) { return std::string(3990, c); }

// Four locations that each set one big cookie for /target, then the target itself.
std::string CookieLocations() {
    std::string s;
    for (int i = 1; i <= 4; ++i)
        s += "    location = /set" + std::to_string(i) + " { add_header Set-Cookie \"b" + std::to_string(i) + "=" +
             BigValue(char('a' + i)) + "; Path=/target\"; return 200 \"set\\n\"; }\n";
    s += "    location = /target { return 200 \"target\\n\"; }\n";
    return s;
}

const Nginx& Roomy() {
    static Nginx n(CookieLocations(), "  large_client_header_buffers 4 64k;\n");
    return n;
}
const Nginx& Strict() {
    static Nginx n(CookieLocations());
    return n;
}

struct Session {
    std::unique_ptr<CookieJar> jar;
    FetchEnginePtr engine;
    Session() {
        jar = std::move(*CookieJar::Create(CookieJarLimits{}));
        FetchEngineConfig c = TestConfig();
        c.cookieJar = jar.get();
        engine = Make(c);
    }
    // The row's status, or 0 with its error when it did not end Done.
    uint16_t Get(const std::string& url, Error* failure = nullptr) {
        Fetched f = RunFetch(*engine, url);
        EXPECT_NE(f.handle, 0u) << url << ": " << Core::ErrorName(f.refusal);
        if (!f.handle) return 0;
        const bool done = engine->State(f.handle) == FetchRowState::Done;
        if (failure) *failure = done ? Error::NoError : engine->Error(f.handle);
        else EXPECT_TRUE(done) << url << ": " << Core::ErrorName(engine->Error(f.handle));
        const uint16_t status = done ? engine->Status(f.handle) : 0;
        engine->Cancel(f.handle);
        return status;
    }
};

std::string AllFour() {
    std::string s;
    for (int i = 1; i <= 4; ++i) s += (i > 1 ? "; b" : "b") + std::to_string(i) + "=" + BigValue(char('a' + i));
    return s;
}

TEST(FetchLargeHeads, FourBigCookiesReachTheServerOverEachProtocol) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    ASSERT_TRUE(Roomy().Ready()) << Roomy().process->Failure();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTP/2" : "HTTP/1.1");
        Session s;
        ASSERT_TRUE(s.engine);
        auto url = [&](const std::string& path) { return tls ? Roomy().Https(path) : Roomy().Http(path); };
        for (int i = 1; i <= 4; ++i) ASSERT_EQ(s.Get(url("/set" + std::to_string(i))), 200);
        // A target of its own per protocol: nginx may log the second request after the
        // first one's line has been read.
        const std::string target = std::string("/target?via=") + (tls ? "h2" : "h1");
        EXPECT_EQ(s.Get(url(target)), 200);
        const auto line = Roomy().Last(target);
        EXPECT_EQ(line[kLogProtocol], tls ? "HTTP/2.0" : "HTTP/1.1");
        EXPECT_EQ(line[kLogCookie], AllFour());
    }
}

TEST(FetchLargeHeads, TheServersOwnRefusalReachesTheCaller) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    ASSERT_TRUE(Strict().Ready()) << Strict().process->Failure();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTP/2" : "HTTP/1.1");
        Session s;
        ASSERT_TRUE(s.engine);
        auto url = [&](const std::string& path) { return tls ? Strict().Https(path) : Strict().Http(path); };
        for (int i = 1; i <= 4; ++i) ASSERT_EQ(s.Get(url("/set" + std::to_string(i))), 200);
        // nginx's default 8 KB buffers: over HTTP/1.1 it answers 400, over HTTP/2 it ends
        // the connection. Either way the request went out; the client refused nothing.
        Error failure = Error::NoError;
        const uint16_t status = s.Get(url("/target"), &failure);
        if (tls) EXPECT_TRUE(status == 400 || status == 431 || failure == Error::ConnectionClosed)
            << status << " " << Core::ErrorName(failure);
        else EXPECT_TRUE(status == 400 || status == 431) << status << " " << Core::ErrorName(failure);
    }
}

TEST(FetchLargeHeads, CookiesPastTheFieldsRoomAreLeftOutWhole) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    ASSERT_TRUE(Roomy().Ready()) << Roomy().process->Failure();
    Session s;
    ASSERT_TRUE(s.engine);
    // Nine cookies of 3,990 bytes (about 36 KB) for /target: more than the field holds.
    const CookieUrl at{"127.0.0.1", "/target", 1};
    const CookieContext top{"127.0.0.1", 0, 1, 1, 1};
    for (int i = 1; i <= 9; ++i) {
        const std::string c = "n" + std::to_string(i) + "=" + BigValue(char('a' + i)) +
                              (i == 9 ? "; Path=/target" : "; Path=/");
        ASSERT_TRUE(s.jar->SetCookie(at, top, c, std::time(nullptr)).IsOk()) << i;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.Get(Roomy().Http("/target?t=many")), 200);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("left out 1 cookie for 127.0.0.1"), std::string::npos) << err;
    const std::string sent = Roomy().Last("/target?t=many")[kLogCookie];
    // The longest path goes first: n9 (Path=/target) is the one left out.
    EXPECT_EQ(sent.find("n9="), std::string::npos);
    for (int i = 1; i <= 8; ++i) EXPECT_NE(sent.find("n" + std::to_string(i) + "="), std::string::npos) << i;
}

}  // namespace
