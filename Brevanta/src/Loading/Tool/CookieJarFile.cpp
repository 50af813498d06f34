#include "Loading/Tool/CookieJarFile.h"

#include "Net/Cookies/CookieJar.h"
#include "Net/Site/Site.h"

namespace Oskeldar::Brevanta::Tool {

namespace {

constexpr std::string_view kHeader = "# Netscape HTTP Cookie File\n";
constexpr std::string_view kHttpOnly = "#HttpOnly_";

bool Plain(std::string_view s) {
    for (char c : s)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0') return false;
    return true;
}

// Letters, digits and the marks host names and IP literals are written with.
bool HostText(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == '[' || c == ']' || c == ':'))
            return false;
    return true;
}

bool ParseSeconds(std::string_view s, int64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

CookieFileRead ReadCookieFile(std::string_view text, Fetch::CookieJar& jar, int64_t now) {
    CookieFileRead r;
    uint32_t lineNumber = 0;
    auto refuse = [&] {
        ++r.refused;
        if (!r.firstRefusedLine) r.firstRefusedLine = lineNumber;
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool httpOnly = false;
        if (line.substr(0, kHttpOnly.size()) == kHttpOnly) {
            httpOnly = true;
            line.remove_prefix(kHttpOnly.size());
        } else if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string_view f[7];
        size_t n = 0;
        for (; n < 7; ++n) {
            const size_t tab = line.find('\t');
            if (n == 6) {
                f[n] = line;
                if (tab != std::string_view::npos) n = 8;  // too many fields
                break;
            }
            if (tab == std::string_view::npos) break;
            f[n] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        int64_t expiry = 0;
        if (n != 6 || (f[1] != "TRUE" && f[1] != "FALSE") || (f[3] != "TRUE" && f[3] != "FALSE") ||
            !ParseSeconds(f[4], expiry) || f[5].empty() || f[2].empty() || f[2].front() != '/') {
            refuse();
            continue;
        }
        std::string_view domain = f[0];
        if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
        if (domain.empty() || domain.size() > 253 || !HostText(domain) || domain.front() == '.' ||
            domain.back() == '.' || domain.find("..") != std::string_view::npos) {
            refuse();
            continue;
        }
        std::string lower(domain);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (expiry != 0 && expiry <= now) {
            ++r.expired;
            continue;
        }
        Fetch::Cookie c;
        c.name = f[5];
        c.value = f[6];
        c.domain = lower;
        c.path = f[2];
        const std::string_view site = Fetch::RegistrableDomain(lower);
        c.site_length = uint16_t(site.empty() ? lower.size() : site.size());
        c.expiry = expiry == 0 ? Fetch::kSessionExpiry : expiry;
        c.flags = uint8_t((f[1] == "TRUE" ? 0 : Fetch::kCookieHostOnly) | (f[3] == "TRUE" ? Fetch::kCookieSecure : 0) |
                          (httpOnly ? Fetch::kCookieHttpOnly : 0) | (expiry != 0 ? Fetch::kCookiePersistent : 0));
        c.same_site = Fetch::kSameSiteUnspecified;
        if (c.name.size() + c.value.size() > 4096 || c.path.size() > 1024) {
            refuse();
            continue;
        }
        const int64_t same = jar.FindSame(c);
        if (same >= 0) jar.RemoveAt(uint32_t(same));
        if (!jar.Insert(c, jar.TakeCreationSequence(), now)) {
            refuse();
            continue;
        }
        ++r.added;
    }
    return r;
}

std::string WriteCookieFile(const Fetch::CookieJar& jar, int64_t now) {
    std::string out(kHeader);
    for (uint32_t i = 0; i < jar.Count(); ++i) {
        const Fetch::Cookie c = jar.Row(i);
        if (c.expiry != Fetch::kSessionExpiry && c.expiry <= now) continue;
        // What the format cannot say is not written, so a file read back gives the same jar.
        if ((c.flags & Fetch::kCookiePartitioned) || c.same_site != Fetch::kSameSiteUnspecified) continue;
        if (!Plain(c.name) || !Plain(c.value) || !HostText(c.domain) || !Plain(c.path) || c.name.empty() ||
            c.name.front() == '#')
            continue;
        if (c.flags & Fetch::kCookieHttpOnly) out += kHttpOnly;
        if (!(c.flags & Fetch::kCookieHostOnly)) out += '.';
        out += c.domain;
        out += (c.flags & Fetch::kCookieHostOnly) ? "\tFALSE\t" : "\tTRUE\t";
        out += c.path;
        out += (c.flags & Fetch::kCookieSecure) ? "\tTRUE\t" : "\tFALSE\t";
        out += std::to_string(c.expiry == Fetch::kSessionExpiry ? 0 : c.expiry);
        out += '\t';
        out += c.name;
        out += '\t';
        out += c.value;
        out += '\n';
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Tool
