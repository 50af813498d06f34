#include "Ui/Fonts/Charset.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Ui::FontLoad {
namespace {

struct NamedSet {
    const char* name;
    uint32_t low, high;
};

constexpr NamedSet kNamedSets[] = {
    {"ascii", 0x20, 0x7E},
    {"latin1", 0xA0, 0xFF},
    {"latin-ext-a", 0x100, 0x17F},
    {"latin-ext-b", 0x180, 0x24F},
    {"latin-ext-additional", 0x1E00, 0x1EFF},
    {"punctuation", 0x2000, 0x206F},
    {"currency", 0x20A0, 0x20CF},
    {"letterlike", 0x2100, 0x214F},
    {"greek", 0x370, 0x3FF},
    {"cyrillic", 0x400, 0x4FF},
};

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool ParseHexGroup(std::string_view g, uint32_t& v) {
    if (g.empty() || g.size() > 6) return false;
    v = 0;
    for (char c : g) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + uint32_t(d);
    }
    return true;
}

}  // namespace

std::vector<std::string> SplitCharsetTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (c == '+') {
            size_t n = cur.size();
            bool keeps = n > 0 && (cur[n - 1] == 'u' || cur[n - 1] == 'U') && (n == 1 || cur[n - 2] == '-');
            if (!keeps) {
                if (!cur.empty()) tokens.push_back(std::move(cur));
                cur.clear();
                continue;
            }
        }
        cur.push_back(c);
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    return tokens;
}

bool ParseRangeToken(std::string_view token, uint32_t& low, uint32_t& high) {
    if (token.size() <= 1 || token.substr(0, 2) != "u+") return false;
    std::string_view rest = token.substr(2);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseHexGroup(rest, low)) return false;
        high = low;
        return true;
    }
    std::string_view second = rest.substr(dash + 1);
    if (second.size() >= 2 && second.substr(0, 2) == "u+") second = second.substr(2);
    if (!ParseHexGroup(rest.substr(0, dash), low) || !ParseHexGroup(second, high)) return false;
    return high >= low;
}

std::string HexDigits(uint32_t cp) {
    static const char* kHex = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kHex[cp & 15]);
        cp >>= 4;
    } while (cp);
    while (s.size() < 4) s.insert(s.begin(), '0');
    return s;
}

std::string FormatRange(uint32_t low, uint32_t high) {
    std::string s = "u+" + HexDigits(low);
    if (high != low) s += "-" + HexDigits(high);
    return s;
}

bool ParseCharset(std::string_view given, ParsedCharset& out, std::string& error) {
    out = ParsedCharset{};
    std::string_view text = given.empty() ? std::string_view(kDefaultCharset) : given;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<std::string> canon;
    for (const std::string& token : SplitCharsetTokens(text)) {
        std::string lowered = Lower(token);
        const NamedSet* named = nullptr;
        for (const NamedSet& s : kNamedSets)
            if (lowered == s.name) named = &s;
        uint32_t lo, hi;
        if (named) {
            lo = named->low;
            hi = named->high;
            canon.push_back(lowered);
        } else if (ParseRangeToken(lowered, lo, hi)) {
            if (hi > 0x10FFFF) {
                error = "charset token '" + token + "' reaches past U+10FFFF";
                return false;
            }
            canon.push_back(FormatRange(lo, hi));
        } else {
            error = "unknown charset token '" + token + "' (expected a named set or U+XXXX[-YYYY])";
            return false;
        }
        ranges.emplace_back(lo, hi);
    }
    if (ranges.empty()) {
        error = "charset '" + std::string(text) + "' selects no codepoints";
        return false;
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && uint64_t(r.first) <= uint64_t(merged.back().second) + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    uint32_t count = 0;
    for (const auto& r : merged) count += r.second - r.first + 1;
    if (count > kCharsetCap) {
        error = "charset selects " + std::to_string(count) + " codepoints, over the " + std::to_string(kCharsetCap) + " cap";
        return false;
    }
    std::sort(canon.begin(), canon.end());
    canon.erase(std::unique(canon.begin(), canon.end()), canon.end());
    for (size_t i = 0; i < canon.size(); ++i) {
        if (i) out.text += '+';
        out.text += canon[i];
    }
    out.ranges = std::move(merged);
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::FontLoad
