/*
 * Splits graph text into lines, locates the single marked region, reads node identifiers and
 * writes floats independently of the locale. FindRegion drives a LineCursor over the whole text,
 * tests each line for a marker and hands back byte offsets and line numbers of the region. The
 * remaining helpers work on one line or one identifier at a time. Their state lives in what the
 * caller passes in: the layout counter, the largest id, the pending comment and the error list.
 */
#include "ShaderGraph/GraphText/GraphText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "Host/NumberText.h"

namespace Oskeldar::Quorvane {

namespace {
constexpr std::string_view kRegionMarker = "//! region graph";
constexpr std::string_view kEndMarker = "//! endregion";

// Includes CR because LineCursor leaves it at the end of a CRLF line; without it, markers in such
// texts would not match.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The marker may be indented, but only blanks may follow it: "  //! endregion" counts, while "//!
// region graph2" and a marker quoted inside other text do not.
bool IsMarkerLine(std::string_view line, std::string_view marker) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (line.substr(i, marker.size()) != marker) return false;
    for (size_t k = i + marker.size(); k < line.size(); ++k)
        if (!IsBlank(line[k])) return false;
    return true;
}
}  // namespace

bool LineCursor::Next(std::string_view& line, uint32_t& number, size_t* start, size_t* next) {
    if (done_) return false;
    const size_t lf = text_.find('\n', pos_);
    const size_t stop = lf == std::string_view::npos ? text_.size() : lf;
    line = text_.substr(pos_, stop - pos_);
    number = number_++;
    if (start) *start = pos_;
    if (lf == std::string_view::npos) {
        // The position alone cannot tell the end: after a final LF it equals the text length while
        // one empty line is still due. Hence the separate flag.
        done_ = true;
        pos_ = text_.size();
    } else {
        pos_ = lf + 1;
    }
    if (next) *next = pos_;
    return true;
}

bool IsRegionBeginLine(std::string_view line) { return IsMarkerLine(line, kRegionMarker); }
bool IsRegionEndLine(std::string_view line) { return IsMarkerLine(line, kEndMarker); }

// A counter of 2 gives y = 600 and leaves 3 behind, so successive calls stack nodes downwards
// without overlap in y.
void AutoLayout(uint32_t& counter, float& x, float& y) {
    x = 60.0f;
    y = 420.0f + 90.0f * static_cast<float>(counter);
    ++counter;
}

// Returns a view into the argument, so it lives no longer than that text. A CR is stripped at the
// end only; a line of nothing but blanks becomes empty.
std::string_view GraphTextMarkers::TrimLine(std::string_view line) {
    size_t b = 0;
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
    size_t e = line.size();
    while (e > b && IsBlank(line[e - 1])) --e;
    return line.substr(b, e - b);
}

// Scans to the end even after both markers are found, since a later duplicate must make the text
// fail. Bounds hold the first marker of each kind and may be partly filled on failure, so use them
// only after true.
bool GraphTextMarkers::FindRegion(std::string_view text, RegionBounds& bounds, std::vector<ParseDiagnostic>& errors) {
    uint32_t regionCount = 0, endCount = 0, latestDuplicate = 0;
    LineCursor cursor(text);
    std::string_view line;
    uint32_t number = 0;
    size_t start = 0, next = 0;
    while (cursor.Next(line, number, &start, &next)) {
        if (IsRegionBeginLine(line)) {
            if (regionCount++ == 0) {
                bounds.regionLineStart = start;
                bounds.bodyStart = next;
                bounds.regionLine = number;
            } else {
                latestDuplicate = number;
            }
        } else if (IsRegionEndLine(line)) {
            if (endCount++ == 0) {
                bounds.endLineStart = start;
                bounds.afterEnd = next;
                bounds.endLine = number;
            } else {
                latestDuplicate = number;
            }
        }
    }
    // The first matching case decides the message, so the order comparison at the end is reached
    // only with exactly one marker of each kind and both offsets set.
    const char* message = nullptr;
    if (regionCount == 0)
        message = "no '//! region graph' marker";
    else if (regionCount >= 2)
        message = "duplicate '//! region graph' marker (markers are line-anchored; one region per file)";
    else if (endCount == 0)
        message = "no '//! endregion' marker";
    else if (endCount >= 2)
        message = "duplicate '//! endregion' marker (a marker inside a custom body is rejected, not truncated)";
    else if (bounds.endLineStart <= bounds.regionLineStart)
        message = "'//! endregion' precedes '//! region graph'";
    if (!message) return true;
    const uint32_t line0 = latestDuplicate != 0 ? latestDuplicate : (regionCount ? bounds.regionLine : 0);
    errors.push_back({line0, message});
    return false;
}

bool GraphTextMarkers::ParseUnsigned(std::string_view text, uint32_t& value) { return ReadUnsignedText(text, value); }

// "n12_uv" gives id 12 and pin "uv"; the shortest accepted form is "n1_a". The pin is whatever
// follows the first underscore, so "n1_a_b" has pin "a_b", and its characters are not checked
// here. The pin is a view into the identifier. Both outputs are written only on success.
bool GraphTextMarkers::ParseNodeIdentifier(std::string_view identifier, uint32_t& id, std::string_view& pin) {
    if (identifier.size() < 4 || identifier[0] != 'n' || identifier[1] < '0' || identifier[1] > '9') return false;
    size_t e = 1;
    while (e < identifier.size() && identifier[e] >= '0' && identifier[e] <= '9') ++e;
    if (e >= identifier.size() || identifier[e] != '_' || e + 1 >= identifier.size()) return false;
    uint32_t value = 0;
    if (!ParseUnsigned(identifier.substr(1, e - 1), value)) return false;
    id = value;
    pin = identifier.substr(e + 1);
    return true;
}

void GraphTextMarkers::NoteMentionedId(uint32_t& largest, uint32_t id) {
    if (id <= kMaxNodeId && id > largest) largest = id;
}

// True means the id was refused, the reverse of the parsers above, so callers stop on true.
bool GraphTextMarkers::CheckIdLimit(uint32_t id, uint32_t line, std::vector<ParseDiagnostic>& errors) {
    if (id <= kMaxNodeId) return false;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "node id %u exceeds the maximum (%u)", id, kMaxNodeId);
    errors.push_back({line, buffer});
    return true;
}

void GraphTextMarkers::ReportDuplicateId(const std::vector<uint32_t>& firstDeclaredLine, uint32_t id, uint32_t line,
                                         std::vector<ParseDiagnostic>& errors) {
    const uint32_t first = id < firstDeclaredLine.size() ? firstDeclaredLine[id] : 0;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "duplicate node id %u (first declared at line %u) (E1)", id, first);
    errors.push_back({line, buffer});
}

// The first line fixes firstLine, and later ones are put after a line feed, so the text has no
// trailing one.
void GraphTextMarkers::AddPendingComment(PendingComment& pending, std::string_view trimmed, uint32_t line) {
    if (pending.text.empty())
        pending.firstLine = line;
    else
        pending.text += '\n';
    pending.text.append(trimmed);
}

std::string GraphTextMarkers::TakePendingComment(PendingComment& pending) {
    std::string text = std::move(pending.text);
    // A moved-from string has an unspecified value, and AddPendingComment relies on emptiness to
    // recognise a new comment.
    pending.text.clear();
    pending.firstLine = 0;
    return text;
}

std::string FormatCompactFloat(float value) {
    char buffer[64];
    // The finiteness and magnitude tests must come before the cast: they keep the value inside a
    // 32-bit long, where converting an infinity, a NaN or a huge value would be undefined.
    // Negative zero comes out as "0".
    if (std::isfinite(value) && std::fabs(value) < 1e7f && value == std::trunc(value)) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long>(value)).ptr;
        return std::string(buffer, end);
    }
    // to_chars' general form with precision 6 is printf's "%g" in the C locale.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                   std::chars_format::general, 6).ptr;
    return std::string(buffer, end);
}

// Keeps the rounding of the compact form: 12345678 becomes "1.23457e+07" there and "12345700"
// here.
std::string FormatPlainFloat(float value) {
    const std::string compact = FormatCompactFloat(value);
    if (!std::isfinite(value) || compact.find('e') == std::string::npos) return compact;
    // Six significant digits and the decimal exponent, laid out without the exponent.
    char buffer[64];
    // Precision 5 means one digit before the point and five after, the same six significant digits
    // as the compact form.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                   std::chars_format::scientific, 5).ptr;
    const std::string_view text(buffer, size_t(end - buffer));
    const size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    int exponent = 0;
    // from_chars rejects a leading plus but accepts a minus, so only the plus is stepped over.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0' && int(digits.size()) > exponent + 1) digits.pop_back();
    // The digit loop dropped the sign, so it is put back here.
    std::string out = value < 0 ? "-" : "";
    // 1.25e-5 has digits "125" after trimming and exponent -5: four zeros follow the point, giving
    // "0.0000125".
    if (exponent < 0) {
        out += "0.";
        out.append(size_t(-exponent - 1), '0');
        out += digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        // 1.5e7 keeps digits "150000" with exponent 7, so two zeros are appended to reach eight
        // places.
        out += digits;
        out.append(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, size_t(exponent) + 1);
        out += '.';
        out += digits.substr(size_t(exponent) + 1);
    }
    return out;
}

}  // namespace Oskeldar::Quorvane
