#pragma once
// The part of a graph text reader that shader graphs (HLSL) and script graphs (JavaScript)
// share: lines and trimming, the "//! region graph" / "//! endregion" markers, n<id>_<pin>
// identifiers, the node id limit, the duplicate-id message, automatic positions and the
// pending comment. Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

struct ParseDiagnostic {
    uint32_t line = 0;  // 1-based; 0 where no line applies
    std::string message;
};

struct ParseReport {
    bool ok = false;
    std::vector<ParseDiagnostic> errors;
    std::vector<ParseDiagnostic> warnings;
};

struct RegionBounds {
    size_t regionLineStart = 0;
    size_t bodyStart = 0;
    size_t endLineStart = 0;
    size_t afterEnd = 0;
    uint32_t regionLine = 0;
    uint32_t endLine = 0;
};

// Comment lines collected since the last node, joined with line feeds.
struct PendingComment {
    std::string text;
    uint32_t firstLine = 0;
};

inline constexpr uint32_t kMaxNodeId = 1000000;

// A coordinate or number as graph texts write it: an integral value of magnitude below
// 10,000,000 as a plain integer, anything else in printf's "%g" form; never locale-bound.
std::string FormatCompactFloat(float value);
// The same six significant digits as "%g", always positional: 1.5e7 is "15000000", 1e-8 is
// "0.00000001". For readers whose number form has no exponent. Infinities and NaN as "%g".
std::string FormatPlainFloat(float value);

// Walks a text line by line: lines end at LF (the LF not included, a CR before it kept);
// the text after the last LF is a line too.
class LineCursor {
public:
    explicit LineCursor(std::string_view text, uint32_t firstLine = 1) : text_(text), number_(firstLine) {}
    // False once the last line was returned. `start` is the line's byte offset, `next` the
    // offset after its LF (the text length for the last line).
    bool Next(std::string_view& line, uint32_t& number, size_t* start = nullptr, size_t* next = nullptr);

private:
    std::string_view text_;
    size_t pos_ = 0;
    uint32_t number_;
    bool done_ = false;
};

bool IsRegionBeginLine(std::string_view line);
bool IsRegionEndLine(std::string_view line);

// x 60, y 420 + 90 x counter; the counter then rises by one.
void AutoLayout(uint32_t& counter, float& x, float& y);

struct GraphTextMarkers {
    static std::string_view TrimLine(std::string_view line);
    // On failure exactly one error is appended.
    static bool FindRegion(std::string_view text, RegionBounds& bounds, std::vector<ParseDiagnostic>& errors);
    static bool ParseNodeIdentifier(std::string_view identifier, uint32_t& id, std::string_view& pin);
    static bool ParseUnsigned(std::string_view text, uint32_t& value);
    // Ids above kMaxNodeId are not noted.
    static void NoteMentionedId(uint32_t& largest, uint32_t id);
    // True (and one error appended) when the id is above kMaxNodeId.
    static bool CheckIdLimit(uint32_t id, uint32_t line, std::vector<ParseDiagnostic>& errors);
    static void ReportDuplicateId(const std::vector<uint32_t>& firstDeclaredLine, uint32_t id, uint32_t line,
                                  std::vector<ParseDiagnostic>& errors);
    // `trimmed` is a trimmed comment line, its "//" included.
    static void AddPendingComment(PendingComment& pending, std::string_view trimmed, uint32_t line);
    static std::string TakePendingComment(PendingComment& pending);
};

}  // namespace Oskeldar::Quorvane
