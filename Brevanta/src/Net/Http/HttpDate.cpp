#include "Net/Http/HttpDate.h"

#include <array>
#include <chrono>

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Fail;
using Core::Status;

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 2> kZones = {"GMT", "UTC"};

enum Element : uint8_t {
    ShortDay, LongDay, Month, Zone, Day2, AscDay, Year4, Year2, Hour, Minute, Second,
    Comma, Space, Dash, Colon,
};

// RFC 9110 section 5.6.7: IMF-fixdate, rfc850-date, asctime-date.
constexpr Element kImfFixdate[] = {ShortDay, Comma, Space, Day2, Space, Month, Space, Year4, Space,
                                   Hour, Colon, Minute, Colon, Second, Space, Zone};
constexpr Element kRfc850[] = {LongDay, Comma, Space, Day2, Dash, Month, Dash, Year2, Space,
                               Hour, Colon, Minute, Colon, Second, Space, Zone};
constexpr Element kAsctime[] = {ShortDay, Space, Month, Space, AscDay, Space, Hour, Colon, Minute,
                                Colon, Second, Space, Year4};

bool DateIsDigit(char c) { return c >= '0' && c <= '9'; }

struct Matched {
    CivilDate date;
    bool twoDigitYear = false;
};

template <size_t N>
int MatchWord(std::string_view text, size_t& pos, const std::array<std::string_view, N>& words) {
    for (size_t i = 0; i < N; ++i) {
        if (text.substr(pos).starts_with(words[i])) {
            pos += words[i].size();
            return int(i);
        }
    }
    return -1;
}

bool Digits(std::string_view text, size_t& pos, size_t n, int64_t& out) {
    if (text.size() - pos < n) return false;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[pos + i];
        if (!DateIsDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool Literal(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

template <size_t N>
bool MatchPattern(std::string_view text, const Element (&pattern)[N], Matched& m) {
    m = Matched{};
    size_t pos = 0;
    for (Element e : pattern) {
        bool ok = false;
        switch (e) {
            case ShortDay: ok = MatchWord(text, pos, kShortDays) >= 0; break;
            case LongDay: ok = MatchWord(text, pos, kLongDays) >= 0; break;
            case Month: {
                int i = MatchWord(text, pos, kMonths);
                ok = i >= 0;
                m.date.month = i + 1;
                break;
            }
            case Zone: ok = MatchWord(text, pos, kZones) >= 0; break;
            case Day2: ok = Digits(text, pos, 2, m.date.day); break;
            case AscDay:
                if (pos < text.size() && text[pos] == ' ') {
                    ++pos;
                    ok = Digits(text, pos, 1, m.date.day);
                } else {
                    ok = Digits(text, pos, 2, m.date.day);
                }
                break;
            case Year4: ok = Digits(text, pos, 4, m.date.year); break;
            case Year2:
                ok = Digits(text, pos, 2, m.date.year);
                m.twoDigitYear = true;
                break;
            case Hour: ok = Digits(text, pos, 2, m.date.hour); break;
            case Minute: ok = Digits(text, pos, 2, m.date.minute); break;
            case Second: ok = Digits(text, pos, 2, m.date.second); break;
            case Comma: ok = Literal(text, pos, ','); break;
            case Space: ok = Literal(text, pos, ' '); break;
            case Dash: ok = Literal(text, pos, '-'); break;
            case Colon: ok = Literal(text, pos, ':'); break;
        }
        if (!ok) return false;
    }
    return pos == text.size();
}

bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Field-by-field order of two broken-down dates: year, month, day, hour, minute, second.
bool Later(const CivilDate& a, const CivilDate& b) {
    const int64_t x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int64_t y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i)
        if (x[i] != y[i]) return x[i] > y[i];
    return false;
}

bool InRange(int64_t seconds) {
    if (seconds < -kHttpDateEpochShift) return false;
    if (seconds > kHttpDateShiftedMax - kHttpDateEpochShift) return false;
    return true;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool IsCookieDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// 1 to maxDigits digits at pos, not followed by another digit.
bool LeadingNumber(std::string_view t, size_t& pos, size_t minDigits, size_t maxDigits, int64_t& out) {
    size_t n = 0;
    int64_t v = 0;
    while (pos + n < t.size() && DateIsDigit(t[pos + n]) && n <= maxDigits) {
        v = v * 10 + (t[pos + n] - '0');
        ++n;
    }
    if (n < minDigits || n > maxDigits) return false;
    pos += n;
    out = v;
    return true;
}

bool CookieTime(std::string_view t, CivilDate& d) {
    size_t pos = 0;
    int64_t h, m, s;
    if (!LeadingNumber(t, pos, 1, 2, h) || !Literal(t, pos, ':')) return false;
    if (!LeadingNumber(t, pos, 1, 2, m) || !Literal(t, pos, ':')) return false;
    if (!LeadingNumber(t, pos, 1, 2, s)) return false;
    d.hour = h;
    d.minute = m;
    d.second = s;
    return true;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace

CivilDate CivilFromDays(int64_t days, int64_t secondsOfDay) {
    // Days counted from 0000-03-01 so that the leap day ends each 4-year block.
    const int64_t z = days - 60;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;                                      // 0..146096
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365
    const int64_t mp = (5 * doy + 2) / 153;                                    // 0 = March
    CivilDate d;
    d.day = doy - (153 * mp + 2) / 5 + 1;
    d.month = mp < 10 ? mp + 3 : mp - 9;
    d.year = yoe + era * 400 + (d.month <= 2 ? 1 : 0);
    d.hour = secondsOfDay / 3600;
    d.minute = (secondsOfDay / 60) % 60;
    d.second = secondsOfDay % 60;
    return d;
}

int64_t SecondsFromCivil(const CivilDate& date) {
    const int64_t m = (date.month + 9) % 12;
    const int64_t y = date.year - m / 10 + 400;
    const int64_t days = date.day + (153 * m + 2) / 5 + (y / 400) * 146097 + (y % 400) * 365 + (y % 400) / 4 -
                         (y % 400) / 100 - 865566;
    return ((days * 24 + date.hour) * 60 + date.minute) * 60 + date.second;
}

bool IsValidDayOfMonth(const CivilDate& date) {
    static constexpr int8_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date.month < 1 || date.month > 12 || date.day < 1) return false;
    int64_t len = kLengths[date.month - 1];
    if (date.month == 2 && IsLeapYear(date.year)) len = 29;
    return date.day <= len;
}

Core::Result<int64_t> ParseHttpDate(std::string_view text, int64_t nowSeconds) {
    Matched m;
    if (!MatchPattern(text, kImfFixdate, m) && !MatchPattern(text, kRfc850, m) && !MatchPattern(text, kAsctime, m))
        return Fail(Error::InvalidHttpDate);
    CivilDate d = m.date;
    if (m.twoDigitYear) {
        if (!InRange(nowSeconds)) return Fail(Error::HttpDateOutOfRange);
        const int64_t shifted = nowSeconds + kHttpDateEpochShift;
        CivilDate limit = CivilFromDays(shifted / 86400, shifted % 86400);
        const int64_t two = d.year;
        d.year = (limit.year / 100) * 100 + two + 100;
        limit.year += 50;
        while (Later(d, limit)) d.year -= 100;
        // A clock in the first decades of year 0 can push the century below zero.
        if (d.year >= 10000 || d.year < 0) return Fail(Error::HttpDateOutOfRange);
    }
    const bool leap = d.hour == 23 && d.minute == 59 && d.second == 60;
    if (!leap && (d.hour > 23 || d.minute > 59 || d.second > 59)) return Fail(Error::InvalidHttpDate);
    if (!IsValidDayOfMonth(d)) return Fail(Error::InvalidHttpDate);
    return SecondsFromCivil(d);
}

int64_t WallClockSeconds() {
    using namespace std::chrono;
    const int64_t ticks = duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(
                              system_clock::now().time_since_epoch())
                              .count();
    return ticks / 10000000;
}

Core::Result<int64_t> ParseHttpDateNow(std::string_view text) { return ParseHttpDate(text, WallClockSeconds()); }

Status FormatHttpDate(int64_t seconds, uint8_t* out, uint64_t capacity, uint64_t& used) {
    if (!InRange(seconds)) return Status::Fail(Error::HttpDateOutOfRange);
    if (used > capacity || capacity - used < kHttpDateLength) return Status::Fail(Error::BufferTooSmall);
    const int64_t shifted = seconds + kHttpDateEpochShift;
    const int64_t days = shifted / 86400;
    const CivilDate d = CivilFromDays(days, shifted % 86400);
    uint8_t* w = out + used;
    auto put = [&w](std::string_view s) {
        for (char c : s) *w++ = uint8_t(c);
    };
    auto two = [&w](int64_t v) {
        *w++ = uint8_t('0' + v / 10);
        *w++ = uint8_t('0' + v % 10);
    };
    put(kShortDays[size_t((days + 6) % 7)]);
    put(", ");
    two(d.day);
    put(" ");
    put(kMonths[size_t(d.month - 1)]);
    put(" ");
    two(d.year / 100);
    two(d.year % 100);
    put(" ");
    two(d.hour);
    put(":");
    two(d.minute);
    put(":");
    two(d.second);
    put(" GMT");
    used += kHttpDateLength;
    return Status::Ok();
}

Core::Result<int64_t> ParseCookieDate(std::string_view text) {
    CivilDate d;
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsCookieDelimiter(uint8_t(text[i]))) ++i;
        size_t start = i;
        while (i < text.size() && !IsCookieDelimiter(uint8_t(text[i]))) ++i;
        if (start == i) break;
        const std::string_view token = text.substr(start, i - start);
        size_t pos = 0;
        int64_t v = 0;
        if (!haveTime && CookieTime(token, d)) {
            haveTime = true;
        } else if (!haveDay && LeadingNumber(token, pos = 0, 1, 2, v)) {
            d.day = v;
            haveDay = true;
        } else if (!haveMonth && token.size() >= 3) {
            int found = -1;
            for (size_t mth = 0; mth < kMonths.size() && found < 0; ++mth) {
                if (Fold(token[0]) == Fold(kMonths[mth][0]) && Fold(token[1]) == Fold(kMonths[mth][1]) &&
                    Fold(token[2]) == Fold(kMonths[mth][2]))
                    found = int(mth);
            }
            if (found >= 0) {
                d.month = found + 1;
                haveMonth = true;
            } else if (!haveYear && LeadingNumber(token, pos = 0, 2, 4, v)) {
                d.year = v;
                haveYear = true;
            }
        } else if (!haveYear && LeadingNumber(token, pos = 0, 2, 4, v)) {
            d.year = v;
            haveYear = true;
        }
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear) return Fail(Error::InvalidHttpDate);
    if (d.year >= 70 && d.year <= 99) d.year += 1900;
    else if (d.year >= 0 && d.year <= 69) d.year += 2000;
    if (d.day < 1 || d.day > 31 || d.year < 1601 || d.hour > 23 || d.minute > 59 || d.second > 59)
        return Fail(Error::InvalidHttpDate);
    if (!IsValidDayOfMonth(d)) return Fail(Error::InvalidHttpDate);
    return SecondsFromCivil(d);
}

}  // namespace Oskeldar::Brevanta::Http
