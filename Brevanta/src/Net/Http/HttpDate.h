#pragma once
// HTTP dates: the three HTTP-date forms of RFC 9110 section 5.6.7 (IMF-fixdate, the
// obsolete rfc850-date and asctime-date), IMF-fixdate output, and the loose cookie dates
// of RFC 6265 section 5.1.1. Times are whole seconds since 1970-01-01T00:00:00Z in the
// proleptic Gregorian calendar; the representable years are 0000 to 9999.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Http {

struct CivilDate {
    int64_t year = 0;
    int64_t month = 0;  // 1..12
    int64_t day = 0;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
};

// Seconds from 0000-01-01T00:00:00 to 1970-01-01T00:00:00.
inline constexpr int64_t kHttpDateEpochShift = 62167219200;
// Largest shifted second: 9999-12-31T23:59:59.
inline constexpr int64_t kHttpDateShiftedMax = 315569519999;
inline constexpr uint64_t kHttpDateLength = 29;

// The rfc850 two-digit year is placed in the century that keeps the date no more than
// 50 years after now.
Core::Result<int64_t> ParseHttpDate(std::string_view text, int64_t nowSeconds);
Core::Result<int64_t> ParseHttpDateNow(std::string_view text);

// Appends exactly 29 bytes at out[used]; nothing is written on failure.
Core::Status FormatHttpDate(int64_t seconds, uint8_t* out, uint64_t capacity, uint64_t& used);

Core::Result<int64_t> ParseCookieDate(std::string_view text);

// days: days since 0000-01-01 (the shifted count); secondsOfDay 0..86399.
CivilDate CivilFromDays(int64_t days, int64_t secondsOfDay);
int64_t SecondsFromCivil(const CivilDate& date);
bool IsValidDayOfMonth(const CivilDate& date);

// The system clock in whole UTC seconds since 1970.
int64_t WallClockSeconds();

}  // namespace Oskeldar::Brevanta::Http
