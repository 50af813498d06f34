#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "Net/Http/HttpDate.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using Core::Error;

namespace {

constexpr int64_t kJune2026 = 1780272000;  // 2026-06-01T00:00:00Z

struct DateCase {
    const char* text;
    int64_t seconds;  // when ok
    Error error;      // NoError: ok
};

void Check(const DateCase& c, int64_t now) {
    auto r = ParseHttpDate(c.text, now);
    if (c.error == Error::NoError) {
        ASSERT_TRUE(r.has_value()) << c.text << " " << Core::ErrorName(r.error());
        EXPECT_EQ(*r, c.seconds) << c.text;
    } else {
        ASSERT_FALSE(r.has_value()) << c.text << " gave " << *r;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

std::string Format(int64_t s) {
    uint8_t buf[64];
    uint64_t used = 0;
    Core::Status st = FormatHttpDate(s, buf, sizeof buf, used);
    if (!st) return std::string("error:") + std::string(Core::ErrorName(st.code));
    return std::string(reinterpret_cast<char*>(buf), used);
}

// Calendar by counting years and months one at a time.
int64_t NaiveSeconds(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
    auto leap = [](int64_t yy) { return yy % 4 == 0 && (yy % 100 != 0 || yy % 400 == 0); };
    int64_t days = 0;
    if (y >= 1970)
        for (int64_t k = 1970; k < y; ++k) days += leap(k) ? 366 : 365;
    else
        for (int64_t k = y; k < 1970; ++k) days -= leap(k) ? 366 : 365;
    const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int64_t m = 1; m < mo; ++m) days += len[m - 1] + (m == 2 && leap(y) ? 1 : 0);
    days += d - 1;
    return ((days * 24 + h) * 60 + mi) * 60 + s;
}

}  // namespace

TEST(HttpDate, ThreeFormsOfOneInstant) {
    const DateCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777, Error::NoError},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777, Error::NoError},
        {"Sun Nov  6 08:49:37 1994", 784111777, Error::NoError},
        {"Sun, 06 Nov 1994 08:49:37 UTC", 784111777, Error::NoError},
        // The day name is matched but not compared with the date.
        {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777, Error::NoError},
        {"Sun, 06 Nov 1994 08:49:37 gmt", 0, Error::InvalidHttpDate},
        {"sun, 06 Nov 1994 08:49:37 GMT", 0, Error::InvalidHttpDate},
        {"Sun, 06 nov 1994 08:49:37 GMT", 0, Error::InvalidHttpDate},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", 0, Error::InvalidHttpDate},
        {" Sun, 06 Nov 1994 08:49:37 GMT", 0, Error::InvalidHttpDate},
        {"Sun, 6 Nov 1994 08:49:37 GMT", 0, Error::InvalidHttpDate},
        {"Sun Nov 6 08:49:37 1994", 0, Error::InvalidHttpDate},
        {"Sun Nov 06 08:49:37 1994", 784111777, Error::NoError},
        {"Sun, 06 Nov 94 08:49:37 GMT", 0, Error::InvalidHttpDate},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", 0, Error::InvalidHttpDate},
        {"Sun, 06 Nov 1994 08:49 GMT", 0, Error::InvalidHttpDate},
        {"Sun, 06 Nov 1994 08:49:37 +0000", 0, Error::InvalidHttpDate},
        {"", 0, Error::InvalidHttpDate},
    };
    for (const auto& c : cases) Check(c, kJune2026);
}

TEST(HttpDate, LeapSecondsLeapYearsAndImpossibleTimes) {
    const DateCase cases[] = {
        {"Thu, 31 Dec 1998 23:59:60 GMT", 915148800, Error::NoError},
        {"Thu, 31 Dec 1998 23:58:60 GMT", 0, Error::InvalidHttpDate},
        {"Thu, 31 Dec 1998 22:59:60 GMT", 0, Error::InvalidHttpDate},
        {"Thu, 31 Dec 1998 24:00:00 GMT", 0, Error::InvalidHttpDate},
        {"Thu, 31 Dec 1998 23:60:00 GMT", 0, Error::InvalidHttpDate},
        {"Thu, 29 Feb 1900 00:00:00 GMT", 0, Error::InvalidHttpDate},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400, Error::NoError},
        {"Tue, 29 Feb 2001 00:00:00 GMT", 0, Error::InvalidHttpDate},
        {"Tue, 31 Apr 2001 00:00:00 GMT", 0, Error::InvalidHttpDate},
        {"Tue, 00 Apr 2001 00:00:00 GMT", 0, Error::InvalidHttpDate},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799, Error::NoError},
        {"Sat, 01 Jan 0000 00:00:00 GMT", -62167219200, Error::NoError},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0, Error::NoError},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1, Error::NoError},
    };
    for (const auto& c : cases) Check(c, kJune2026);
}

TEST(HttpDate, TwoDigitYearsFollowTheClock) {
    const DateCase cases[] = {
        {"Friday, 01-Jan-76 00:00:00 GMT", 3345062400, Error::NoError},  // 2076
        {"Friday, 01-Jan-77 00:00:00 GMT", 220924800, Error::NoError},   // 1977
        {"Tuesday, 02-Jun-76 00:00:00 GMT", 202521600, Error::NoError},  // 1976
        {"Tuesday, 01-Jun-76 00:00:00 GMT", NaiveSeconds(2076, 6, 1, 0, 0, 0), Error::NoError},
    };
    for (const auto& c : cases) Check(c, kJune2026);
    // A clock outside 0000..9999 cannot place a two-digit year.
    Check({"Friday, 01-Jan-76 00:00:00 GMT", 0, Error::HttpDateOutOfRange}, 253402300800);
    Check({"Friday, 01-Jan-76 00:00:00 GMT", 0, Error::HttpDateOutOfRange}, -62167219201);
    // Near year 9999 the century moves past the range; near year 0 below it.
    Check({"Friday, 01-Jan-10 00:00:00 GMT", 0, Error::HttpDateOutOfRange}, NaiveSeconds(9990, 1, 1, 0, 0, 0));
    Check({"Friday, 01-Jan-99 00:00:00 GMT", 0, Error::HttpDateOutOfRange}, NaiveSeconds(0, 1, 1, 0, 0, 0));
    // Four-digit years ignore the clock.
    Check({"Sun, 06 Nov 1994 08:49:37 GMT", 784111777, Error::NoError}, 253402300800);
}

TEST(HttpDate, FormatsImfFixdate) {
    EXPECT_EQ(Format(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(Format(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Format(-62167219200), "Sat, 01 Jan 0000 00:00:00 GMT");
    EXPECT_EQ(Format(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(Format(253402300800), "error:HttpDateOutOfRange");
    EXPECT_EQ(Format(-62167219201), "error:HttpDateOutOfRange");
    EXPECT_EQ(Format(INT64_MIN), "error:HttpDateOutOfRange");
    EXPECT_EQ(Format(INT64_MAX), "error:HttpDateOutOfRange");

    uint8_t buf[40] = {};
    uint64_t used = 11;
    EXPECT_EQ(FormatHttpDate(0, buf, 39, used), Core::Status::Fail(Error::BufferTooSmall));  // 28 free
    EXPECT_EQ(used, 11u);
    EXPECT_TRUE(FormatHttpDate(0, buf, 40, used));
    EXPECT_EQ(used, 40u);
}

TEST(HttpDate, FormatAndParseAgreeWithACountingCalendar) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> dist(-62167219200, 253402300799);
    for (int i = 0; i < 3000; ++i) {
        const int64_t s = dist(rng);
        const std::string text = Format(s);
        ASSERT_EQ(text.size(), 29u);
        auto back = ParseHttpDate(text, kJune2026);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, s) << text;
        const int64_t shifted = s + kHttpDateEpochShift;
        const CivilDate d = CivilFromDays(shifted / 86400, shifted % 86400);
        EXPECT_EQ(NaiveSeconds(d.year, d.month, d.day, d.hour, d.minute, d.second), s) << text;
        EXPECT_EQ(SecondsFromCivil(d), s);
        EXPECT_TRUE(IsValidDayOfMonth(d));
    }
}

TEST(HttpDate, CookieDates) {
    struct Case {
        const char* text;
        int64_t seconds;
        bool ok;
    } cases[] = {
        {"Wed, 09-Jun-2021 10:18:14 GMT", 1623233894, true},
        {"9 jun 21 10:18:14", 1623233894, true},
        {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894, true},
        {"10:18:14 2021 JUNE 9", 1623233894, true},
        {"Wed, 09-Jun-1600 10:18:14 GMT", 0, false},
        {"Wed, 09-Jun-1601 10:18:14 GMT", NaiveSeconds(1601, 6, 9, 10, 18, 14), true},
        {"Wed, 09-Jun-2021 GMT", 0, false},
        {"Wed, 09-Jun-70 00:00:00 GMT", NaiveSeconds(1970, 6, 9, 0, 0, 0), true},
        {"Wed, 09-Jun-69 00:00:00 GMT", NaiveSeconds(2069, 6, 9, 0, 0, 0), true},
        {"Wed, 31-Jun-2021 10:18:14 GMT", 0, false},
        {"Wed, 09-Jun-2021 24:18:14 GMT", 0, false},
        {"Wed, 09-Jun-2021 10:60:14 GMT", 0, false},
        {"Wed, 09-Jun-2021 100:18:14 GMT", 0, false},  // not a time; no time found
        {"Wed, 9-Jun-2021 1:2:3 GMT", NaiveSeconds(2021, 6, 9, 1, 2, 3), true},
        {"Wed, 09-Jun-20210 10:18:14 GMT", 0, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        auto r = ParseCookieDate(c.text);
        if (c.ok) {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(*r, c.seconds) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), Error::InvalidHttpDate) << c.text;
        }
    }
}

TEST(HttpDate, NowUsesTheSystemClock) {
    const int64_t now = WallClockSeconds();
    EXPECT_GT(now, 1700000000);
    int64_t year = 1970;
    while (NaiveSeconds(year + 1, 1, 1, 0, 0, 0) <= now) ++year;
    // Two-digit years well inside either side of the 50-year turn, so that the answer
    // follows this year's clock and no other (a fixed year would flip as the clock passes it).
    const char* days[7] = {"Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};
    for (const int64_t expected : {year + 10, year - 40}) {
        const int64_t seconds = NaiveSeconds(expected, 1, 1, 0, 0, 0);
        const int64_t weekday = ((seconds / 86400) % 7 + 7) % 7;
        char text[64];
        std::snprintf(text, sizeof text, "%s, 01-Jan-%02d 00:00:00 GMT", days[weekday], int(expected % 100));
        auto r = ParseHttpDateNow(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(*r, seconds) << text;
    }
}
