#pragma once
// Where a caret may stand in a text input's UTF-8 bytes, how to step between those stops,
// and where words begin and end for word-wise moves, word deletion and double clicks.
// Pure functions over the caller's bytes: nothing is copied or allocated (Stops appends to
// the caller's array) and no state is kept, so any thread may call them. Texts are at most
// a few kilobytes; every keystroke walks them a handful of times.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct DecodedChar {
    std::uint32_t codePoint = 0xFFFD;
    std::uint32_t length = 1;  // bytes, 1 to 4
    bool valid = false;
};

namespace Utf8 {
// An invalid or truncated sequence decodes as U+FFFD of length 1; so does a position at
// or past the end.
DecodedChar DecodeAt(std::string_view text, std::uint32_t pos);
// The start of the character that ends at pos; pos - 1 when no valid character does.
std::uint32_t PrevCharStart(std::string_view text, std::uint32_t pos);
}  // namespace Utf8

struct CodePointRange {
    std::int32_t first;
    std::int32_t last;  // inclusive
};

// Code points that never start a new caret stop, sorted, merged, non-adjacent.
struct GraphemeExtendTable {
    const CodePointRange* ranges;
    std::uint32_t count;
};
GraphemeExtendTable GraphemeExtendRanges();
bool IsGraphemeExtend(std::uint32_t codePoint);

namespace Grapheme {
bool IsStop(std::string_view text, std::uint32_t pos);
// The next stop after pos; the length when none.
std::uint32_t Next(std::string_view text, std::uint32_t pos);
// The stop before pos; 0 when none.
std::uint32_t Prev(std::string_view text, std::uint32_t pos);
std::uint32_t RegionalIndicatorsBefore(std::string_view text, std::uint32_t pos);
// Every stop from 0 to the length, ascending, appended to out.
void Stops(std::string_view text, std::vector<std::uint32_t>& out);
}  // namespace Grapheme

enum class TextClass : std::uint8_t { Space = 0, Word = 1, Punct = 2 };

struct TextRange {
    std::uint32_t anchor = 0;
    std::uint32_t caret = 0;
};

namespace TextWords {
TextClass ClassAt(std::string_view text, std::uint32_t pos);
TextClass ClassOf(std::uint32_t codePoint);
std::uint32_t NextWordStart(std::string_view text, std::uint32_t pos);
std::uint32_t PrevWordStart(std::string_view text, std::uint32_t pos);
// The range a double click at pos selects.
TextRange WordAt(std::string_view text, std::uint32_t pos);
}  // namespace TextWords

}  // namespace Oskeldar::Quorvane::Ui
