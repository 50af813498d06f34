/*
 * Gives the cookie tests short ways to build a jar, a request URL and its context, and turns what
 * the jar reports into strings and tuples that gtest can compare and print. A test makes a jar,
 * sets cookies at a fixed time, then reads the result back as header text, a status name or sorted
 * rows. Errors come back as text too, so a wrong one shows up by name.
 */
#pragma once
// Small helpers of the cookie tests: URLs, contexts, the cookie field as a string and a
// comparable snapshot of a jar's rows.
#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Error.h"
#include "Net/Cookies/CookieJar.h"

namespace CookieTest {

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

constexpr std::int64_t kNow = 1700000000;

inline CookieUrl Url(std::string_view host, std::string_view path = "/", bool secure = true) {
    return CookieUrl{host, path, static_cast<std::uint8_t>(secure)};
}
// The top-level document itself.
inline CookieContext TopLevel(std::string_view site, bool https = true) {
    return CookieContext{site, static_cast<std::uint8_t>(https), 1, 1, 1};
}
// A sub-resource of a page on `site`.
inline CookieContext SubResource(std::string_view site, bool sameSite, bool https = true) {
    return CookieContext{site, static_cast<std::uint8_t>(https), static_cast<std::uint8_t>(sameSite), 0, 1};
}

// EXPECT is used because ASSERT needs a function returning void; a failed Create is reported here
// and gives null.
inline std::unique_ptr<CookieJar> NewJar(CookieJarLimits limits = {}) {
    auto jar = CookieJar::Create(limits);
    EXPECT_TRUE(jar.has_value());
    return jar.has_value() ? std::move(*jar) : nullptr;
}

inline std::string StatusText(Core::Status s) {
    return s.IsOk() ? "ok" : std::string(Core::ErrorName(static_cast<std::uint8_t>(s.code)));
}

// An error comes back as text starting with "error ", so it can't pass for the empty field of a
// request without cookies.
inline std::string Header(CookieJar& jar, const CookieUrl& url, const CookieContext& ctx, std::int64_t now = kNow) {
    std::string buf(32768, '\0');
    OutBuffer out{buf.data(), buf.size(), 0};
    auto n = jar.CookieHeader(url, ctx, now, out);
    if (!n.has_value()) return "error " + std::string(Core::ErrorName(static_cast<std::uint8_t>(n.error())));
    return std::string(out.View());
}

using RowKey = std::tuple<std::string, std::string, std::string, std::string, std::string, int, long long, int, int,
                          unsigned long long, long long>;
// The rows are copied into strings, so a snapshot stays comparable after the jar changes; sorting
// makes row order irrelevant.
inline std::vector<RowKey> Snapshot(const CookieJar& jar) {
    std::vector<RowKey> rows;
    for (std::uint32_t i = 0; i < jar.Count(); ++i) {
        Cookie c = jar.Row(i);
        rows.emplace_back(std::string(c.name), std::string(c.value), std::string(c.domain), std::string(c.path),
                          std::string(c.partition_key), c.site_length, c.expiry, c.flags, c.same_site, c.creation,
                          c.last_access);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace CookieTest
