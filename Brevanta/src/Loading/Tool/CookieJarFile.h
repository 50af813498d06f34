#pragma once
// The cookie jar as a text file in curl's format ("Netscape HTTP Cookie File"): one cookie
// a line, seven fields split by tabs: domain, "TRUE" when subdomains match, path, "TRUE"
// for secure, expiry (seconds since 1970, 0 for a session cookie), name, value. A domain
// written "#HttpOnly_domain" marks an HTTP-only cookie. Lines the jar could not give back
// the same (partitioned cookies, SameSite values, tabs or line breaks in a field) are
// left out when writing; on reading, comments and blank lines are skipped and every other
// line must be a cookie the jar accepts.
#include <cstdint>
#include <string>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Fetch {
class CookieJar;
}

namespace Oskeldar::Brevanta::Tool {

struct CookieFileRead {
    uint32_t added = 0;
    uint32_t expired = 0;  // lines whose cookie had expired by `now`
    uint32_t refused = 0;  // lines that are no cookie, or one the jar refused
    uint32_t firstRefusedLine = 0;  // 1-based; 0 when none
};

// Adds the file's cookies to the jar.
CookieFileRead ReadCookieFile(std::string_view text, Fetch::CookieJar& jar, int64_t now);
// The jar's unexpired cookies in the file's format, with its header line.
std::string WriteCookieFile(const Fetch::CookieJar& jar, int64_t now);

}  // namespace Oskeldar::Brevanta::Tool
