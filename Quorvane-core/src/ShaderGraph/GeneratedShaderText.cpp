/*
 * Recovers graph information from generated shader source by scanning its lines for annotation
 * comments. Compiler messages are traced to node ids by picking out line numbers and walking up
 * the source from each to the nearest annotation. Property names and a texture reference come from
 * key=value fields on node lines. Lines and values stay views into the caller's text until a
 * result copies them, and no state is kept between calls.
 */
#include "ShaderGraph/GeneratedShaderText.h"

#include <algorithm>

namespace Oskeldar::Quorvane::GeneratedShader {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns at least one line, even for empty text, and a final newline adds an empty last line:
// "a\nb\n" gives "a", "b" and "". A CR stays at the end of its line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    return s;
}

// The rest of a "//! node " line after its marker; false for any other line.
bool NodeAnnotationRest(std::string_view line, std::string_view& rest) {
    line = SkipBlanks(line);
    if (line.substr(0, 9) != "//! node ") return false;
    rest = line.substr(9);
    return true;
}

// The value after `key`, up to a space, tab, CR or the line end.
std::string_view ValueAfter(std::string_view line, std::string_view key) {
    // The first occurrence counts, wherever it stands in the line. A missing key and an empty
    // value both come back empty.
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view value = line.substr(at + key.size());
    size_t n = 0;
    while (n < value.size() && value[n] != ' ' && value[n] != '\t' && value[n] != '\r') ++n;
    return value.substr(0, n);
}

bool AnnotatedId(std::string_view line, uint32_t& id) {
    line = SkipBlanks(line);
    if (line.substr(0, 9) == "//! node ") {
        line.remove_prefix(9);
    } else if (line.substr(0, 11) == "//! custom ") {
        line.remove_prefix(11);
    } else {
        return false;
    }
    if (line.empty() || !IsDigit(line[0])) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < line.size() && IsDigit(line[i]); ++i) {
        value = value * 10 + uint64_t(line[i] - '0');
        // Checked after each digit, so the 64-bit value cannot wrap however long the number is.
        // The caller's id is left untouched on failure.
        if (value > 0xFFFFFFFFu) return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

// Matching is exact and case-sensitive; any other text, the empty one included, gives Default.
MaterialClass ClassFromName(std::string_view value) {
    if (value == "Cutout") return MaterialClass::Cutout;
    if (value == "Emissive") return MaterialClass::Emissive;
    if (value == "Blend") return MaterialClass::Blend;
    return MaterialClass::Default;
}

// Takes numbers written as ":12:" or "(12," for source lines. Ids come back without duplicates, in
// the order the message first leads to them.
std::vector<uint32_t> AttributeErrorsToNodes(std::string_view message, std::string_view source) {
    std::vector<uint64_t> lineNumbers;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] != ':' && message[i] != '(') continue;
        const char close = message[i] == ':' ? ':' : ',';
        size_t j = i + 1;
        uint64_t value = 0;
        bool overflow = false;
        while (j < message.size() && IsDigit(message[j])) {
            value = value * 10 + uint64_t(message[j] - '0');
            // Clamps rather than stops, so the remaining digits are still consumed; an oversized
            // number later counts as past the end of the source.
            if (value > 0xFFFFFFFFu) overflow = true, value = 0xFFFFFFFFu;
            ++j;
        }
        if (j == i + 1) continue;
        if (j < message.size() && message[j] == close && value != 0) {
            lineNumbers.push_back(overflow ? ~0ull : value);
            // Past the closing ":", so the column of "x:12:5:" is not read as a line.
            i = j;
        } else {
            // Steps back one so that the loop lands on the character after the digits, which may
            // open a number itself: in "(12:7:" the 12 is dropped and 7 is read.
            i = j - 1;
        }
    }
    std::vector<uint32_t> ids;
    if (lineNumbers.empty()) return ids;
    const std::vector<std::string_view> lines = SplitLines(source);
    for (uint64_t number : lineNumbers) {
        // Zero was dropped above and there is at least one line, so the subtraction cannot wrap. A
        // number past the end falls on the last line: 40 in a ten-line source gives index 9.
        size_t at = static_cast<size_t>(std::min<uint64_t>(number, lines.size())) - 1;
        for (;;) {
            uint32_t id = 0;
            if (AnnotatedId(lines[at], id)) {
                bool seen = false;
                for (uint32_t known : ids) seen |= known == id;
                if (!seen) ids.push_back(id);
                break;
            }
            // Reaching the top without an annotation adds no id for this number.
            if (at == 0) break;
            --at;
        }
    }
    return ids;
}

uint8_t CollectPropertyNames(std::string_view source, std::array<std::string, 4>& names) {
    names = {"prop0", "prop1", "prop2", "prop3"};
    uint8_t mask = 0;
    for (std::string_view line : SplitLines(source)) {
        std::string_view rest;
        if (!NodeAnnotationRest(line, rest)) continue;
        while (!rest.empty() && IsDigit(rest[0])) rest.remove_prefix(1);
        while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        // From "//! node 12 Property2 name=_Tint" the id is skipped, k is 2, bit 2 of the mask is
        // set and names[2] becomes "_Tint".
        if (rest.size() < 9 || rest.substr(0, 8) != "Property" || rest[8] < '0' || rest[8] > '3') continue;
        const int k = rest[8] - '0';
        mask |= uint8_t(1u << k);
        const std::string_view name = ValueAfter(rest, "name=");
        // Without a name the slot keeps its current text, at first "prop0" to "prop3", though its
        // mask bit is set. The last named line for a slot wins.
        if (!name.empty()) names[k] = std::string(name);
    }
    return mask;
}

std::string FindTextureReference(std::string_view source) {
    for (std::string_view line : SplitLines(source)) {
        std::string_view rest;
        if (!NodeAnnotationRest(line, rest) || line.size() <= 14) continue;
        if (line.find(" TextureSample ") == std::string_view::npos) continue;
        const std::string_view value = ValueAfter(line, "texture=");
        // A matching line with no texture value does not end the search; the first one with a
        // value does.
        if (!value.empty()) return std::string(value);
    }
    return {};
}

}  // namespace Oskeldar::Quorvane::GeneratedShader
