// The cookie jar file in curl's format: what each line gives the jar, and a jar written
// out and read back into a fresh jar holds the same cookies.
#include <gtest/gtest.h>

#include <string>

#include "Loading/Tool/CookieJarFile.h"
#include "Net/Cookies/CookieJar.h"

namespace {

using namespace Oskeldar::Brevanta;

// Lies between the table's two non-zero expiries, so 1600000000 is past and 1900000000 is still to
// come.
constexpr int64_t kNow = 1700000000;

// Gives null when creation fails, because a fatal ASSERT cannot be used in a function that returns
// a value; callers therefore assert the pointer before using it.
std::unique_ptr<Fetch::CookieJar> NewJar() {
    auto jar = Fetch::CookieJar::Create(Fetch::CookieJarLimits{});
    EXPECT_TRUE(jar.has_value());
    return jar ? std::move(*jar) : nullptr;
}

TEST(CookieJarFile, EachLineGivesTheJarWhatItSays) {
    // Held here: a temporary's c_str() in the table would dangle once the table is built.
    const std::string tooLong = "h.test\tFALSE\t/\tFALSE\t0\ta\t" + std::string(4200, 'v');
    // A line raises exactly one of the three counts, or none when it is a comment. The flags are
    // compared as a whole, so an extra flag fails the case as much as a missing one.
    struct Case {
        const char* what;
        const char* line;
        uint32_t added, expired, refused;
        uint8_t flags;  // of the one cookie added
    } cases[] = {
        {"host-only session cookie", "h.test\tFALSE\t/\tFALSE\t0\ta\t1", 1, 0, 0, Fetch::kCookieHostOnly},
        {"domain cookie, secure, persistent", ".h.test\tTRUE\t/p\tTRUE\t1900000000\ta\t1", 1, 0, 0,
         Fetch::kCookieSecure | Fetch::kCookiePersistent},
        {"HTTP-only", "#HttpOnly_h.test\tFALSE\t/\tFALSE\t0\ta\t1", 1, 0, 0,
         Fetch::kCookieHostOnly | Fetch::kCookieHttpOnly},
        {"upper-case domain", "H.TEST\tFALSE\t/\tFALSE\t0\ta\t1", 1, 0, 0, Fetch::kCookieHostOnly},
        {"empty value", "h.test\tFALSE\t/\tFALSE\t0\ta\t", 1, 0, 0, Fetch::kCookieHostOnly},
        {"expired", "h.test\tFALSE\t/\tFALSE\t1600000000\ta\t1", 0, 1, 0, 0},
        {"a comment", "# h.test\tFALSE\t/\tFALSE\t0\ta\t1", 0, 0, 0, 0},
        {"six fields", "h.test\tFALSE\t/\tFALSE\t0\ta", 0, 0, 1, 0},
        {"eight fields", "h.test\tFALSE\t/\tFALSE\t0\ta\t1\t2", 0, 0, 1, 0},
        {"not TRUE or FALSE", "h.test\tyes\t/\tFALSE\t0\ta\t1", 0, 0, 1, 0},
        {"expiry not a number", "h.test\tFALSE\t/\tFALSE\tsoon\ta\t1", 0, 0, 1, 0},
        {"path without a slash", "h.test\tFALSE\tp\tFALSE\t0\ta\t1", 0, 0, 1, 0},
        {"no name", "h.test\tFALSE\t/\tFALSE\t0\t\t1", 0, 0, 1, 0},
        {"no domain", "\tFALSE\t/\tFALSE\t0\ta\t1", 0, 0, 1, 0},
        {"a domain that is no host name", ".#h.test\tFALSE\t/\tFALSE\t0\ta\t1", 0, 0, 1, 0},
        {"an empty label", "..h.test\tTRUE\t/\tFALSE\t0\ta\t1", 0, 0, 1, 0},
        {"too long", tooLong.c_str(), 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto jar = NewJar();
        ASSERT_TRUE(jar);
        // The header and the blank line put the tested line third, which is the number expected
        // for a refusal. Neither of them may count as refused, or that number would be lower. The
        // CRLF ending must not count against the line either.
        const std::string text = std::string("# Netscape HTTP Cookie File\n\n") + c.line + "\r\n";
        const Tool::CookieFileRead r = Tool::ReadCookieFile(text, *jar, kNow);
        EXPECT_EQ(r.added, c.added);
        EXPECT_EQ(r.expired, c.expired);
        EXPECT_EQ(r.refused, c.refused);
        EXPECT_EQ(r.firstRefusedLine, c.refused ? 3u : 0u);
        // Fatal, since Row(0) below needs a cookie to be there.
        ASSERT_EQ(jar->Count(), c.added);
        if (c.added) {
            const Fetch::Cookie k = jar->Row(0);
            // The same bare name is expected from "h.test", ".h.test", "H.TEST" and
            // "#HttpOnly_h.test": the prefix and dot are dropped and the case is folded, leaving
            // the difference to the flags.
            EXPECT_EQ(k.domain, "h.test");
            EXPECT_EQ(k.name, "a");
            EXPECT_EQ(k.flags, c.flags);
        }
    }
}

TEST(CookieJarFile, AWrittenJarReadsBackTheSame) {
    auto jar = NewJar();
    ASSERT_TRUE(jar);
    // The path matters for cookies set without one: they get the directory of "/docs/a", which is
    // "/docs" in the lines expected below.
    const Fetch::CookieUrl url{"www.h.test", "/docs/a", 1};
    const Fetch::CookieContext context{"h.test", 1, 1, 1, 1};
    for (const char* set : {"a=1; Path=/", "b=2; Domain=h.test; Secure; Max-Age=3600", "c=3; HttpOnly",
                            "lax=4; SameSite=Lax"})
        ASSERT_TRUE(jar->SetCookie(url, context, set, kNow)) << set;
    (void)jar->SetCookie(url, context, "part=5; Secure; Partitioned; SameSite=None", kNow);
    // Written at the time the cookies were set, so none has expired yet.
    const std::string text = Tool::WriteCookieFile(*jar, kNow);
    EXPECT_EQ(text.find("# Netscape HTTP Cookie File\n"), 0u);
    EXPECT_NE(text.find("www.h.test\tFALSE\t/\tFALSE\t0\ta\t1\n"), std::string::npos) << text;
    // The Domain attribute gives the leading dot and the first TRUE, Secure the second, and
    // Max-Age=3600 becomes an absolute expiry of 1700000000 + 3600 = 1700003600. Cookies without
    // an age are written with 0.
    EXPECT_NE(text.find(".h.test\tTRUE\t/docs\tTRUE\t1700003600\tb\t2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#HttpOnly_www.h.test\tFALSE\t/docs\tFALSE\t0\tc\t3\n"), std::string::npos) << text;
    // What the format cannot say back is left out rather than written changed.
    EXPECT_EQ(text.find("lax"), std::string::npos) << text;
    // Holds whether or not the jar accepted this cookie, as the result of setting it was ignored
    // above.
    EXPECT_EQ(text.find("part"), std::string::npos) << text;

    auto again = NewJar();
    ASSERT_TRUE(again);
    const Tool::CookieFileRead r = Tool::ReadCookieFile(text, *again, kNow);
    // Only a, b and c come back, as lax was never written.
    EXPECT_EQ(r.added, 3u);
    EXPECT_EQ(r.refused, 0u);
    // Comparing the whole text covers every written field and the order of the lines, without
    // looking at single cookies.
    EXPECT_EQ(Tool::WriteCookieFile(*again, kNow), text);
    // An hour later the persistent cookie has expired and is not written.
    EXPECT_EQ(Tool::WriteCookieFile(*again, kNow + 3600).find("\tb\t2"), std::string::npos);
}

}  // namespace
