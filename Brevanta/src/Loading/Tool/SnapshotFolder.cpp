// The snapshot folder: "document.html", the "css", "img" and "models" folders and
// "manifest.json", the record of what was requested and what came back.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "Loading/Tool/PageFetch.h"
#include "Net/Transport/Digest.h"

namespace Oskeldar::Brevanta::Tool {

namespace fs = std::filesystem;

namespace {

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
size_t Utf8SequenceAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return uint8_t(s[i + k]); };
    const uint8_t c = b(0);
    if (c < 0x80) return 1;
    size_t n = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (i + n > s.size()) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return n;
}

std::string Member(int indent, std::string_view name, std::string_view value) {
    return std::string(size_t(indent), ' ') + JsonQuote(name) + ": " + std::string(value);
}

}  // namespace

std::string HexLower(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

std::string JsonQuote(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t c = uint8_t(bytes[i]);
        switch (c) {
            case '\t': s += "\\t"; ++i; continue;
            case '\n': s += "\\n"; ++i; continue;
            case '\r': s += "\\r"; ++i; continue;
            case '"': s += "\\\""; ++i; continue;
            case '\\': s += "\\\\"; ++i; continue;
            default: break;
        }
        const size_t n = c < 0x20 ? 0 : Utf8SequenceAt(bytes, i);
        if (n == 0) {
            // Control bytes and bytes outside a UTF-8 sequence; the file stays valid JSON.
            s += "\\u00";
            s += kDigits[c >> 4];
            s += kDigits[c & 15];
            ++i;
            continue;
        }
        s.append(bytes.substr(i, n));
        i += n;
    }
    s += '"';
    return s;
}

std::string ManifestEntryText(const ResourceEntry& e) {
    std::vector<std::string> m;
    m.push_back(Member(6, "url", JsonQuote(e.url)));
    m.push_back(Member(6, "kind", JsonQuote(ResourceKindText(e.kind))));
    const bool held = e.fetched && e.response;
    m.push_back(Member(6, "fetched", held ? "true" : "false"));
    if (!e.skipped.empty()) m.push_back(Member(6, "skipped", JsonQuote(e.skipped)));
    if (held) {
        const ResourceResponse& r = *e.response;
        const Net::Sha256Value digest = Net::Sha256::Digest(r.body);
        m.push_back(Member(6, "file", JsonQuote(e.file)));
        m.push_back(Member(6, "finalUrl", JsonQuote(r.finalUrl)));
        m.push_back(Member(6, "status", std::to_string(r.status)));
        m.push_back(Member(6, "contentType", JsonQuote(r.contentType)));
        m.push_back(Member(6, "contentEncoding", JsonQuote(r.contentCodings)));
        m.push_back(Member(6, "bytes", std::to_string(r.body.size())));
        m.push_back(Member(6, "sha256", JsonQuote(HexLower(digest))));
    }
    std::string s = "    {\n";
    for (size_t i = 0; i < m.size(); ++i) s += m[i] + (i + 1 < m.size() ? ",\n" : "\n");
    return s + "    }";
}

std::string ManifestText(std::string_view site, std::string_view requested, std::string_view date,
                         std::string_view userAgent, const std::vector<ResourceEntry>& entries) {
    std::string headers = "{\n" + Member(4, "User-Agent", JsonQuote(userAgent)) + ",\n" +
                          Member(4, "Accept-Language", JsonQuote("en-US, en;q=0.9")) + ",\n" +
                          Member(4, "Accept-Encoding", JsonQuote("br, deflate, gzip, zstd")) + "\n  }";
    std::string resources = "[\n";
    for (size_t i = 0; i < entries.size(); ++i) resources += ManifestEntryText(entries[i]) + (i + 1 < entries.size() ? ",\n" : "\n");
    resources += "  ]";
    const std::string members[] = {
        Member(2, "site", JsonQuote(site)),          Member(2, "requested", JsonQuote(requested)),
        Member(2, "date", JsonQuote(date)),          Member(2, "tool", JsonQuote("brevanta fetch")),
        Member(2, "requestHeaders", headers),        Member(2, "document", JsonQuote("document.html")),
        Member(2, "resources", resources)};
    std::string s = "{\n";
    for (size_t i = 0; i < std::size(members); ++i) s += members[i] + (i + 1 < std::size(members) ? ",\n" : "\n");
    return s + "}\n";
}

void ClearSnapshotFolder(std::string_view folder) {
    const fs::path root{std::string(folder)};
    std::error_code ec;
    for (const char* name : {"manifest.json", "document.html", "css", "img", "models"}) fs::remove_all(root / name, ec);
}

std::string CivilDateText(int64_t unixSeconds) {
    // Whole days, rounding toward the earlier day for times before 1970.
    int64_t days = unixSeconds / 86400;
    if (unixSeconds % 86400 < 0) --days;
    const std::chrono::year_month_day d{std::chrono::sys_days{std::chrono::days{days}}};
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()),
                                unsigned(d.day()));
    return std::string(text, size_t(n));
}

}  // namespace Oskeldar::Brevanta::Tool
