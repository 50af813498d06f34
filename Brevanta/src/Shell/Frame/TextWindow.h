// A long text preview shown windowed: only the blocks of lines in or near the view carry
// their text; the others stay as empty boxes of their estimated (or once measured) height,
// so the first frame lays out a few blocks whatever the file's length, and the scroll
// extent stays that of the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Browser {

struct TextBlock {
    std::string name;          // the block's element, "div#6"
    std::size_t line_begin = 0, line_end = 0;  // its panel line .. past its text line, in the page
    std::size_t height_at = 0;                 // where " h=auto" stands in its panel line
    std::vector<std::uint32_t> line_chars;     // characters of each of its lines
};

struct TextPreview {
    std::string pre_name;  // the element holding the blocks
    float font_size = 0;
    std::vector<TextBlock> blocks;
};

// Fewer blocks than this are shown whole.
inline constexpr std::size_t kWindowedTextBlocks = 8;

// The windowed form of a page's uidoc: a `pre` whose children are all blocks of one
// monospace pre-wrap text each, and enough of them; nothing otherwise.
std::optional<TextPreview> FindTextPreview(std::string_view uidoc);

// A block's height laid out `width` wide: its lines wrapped at the monospace advance.
float EstimatedBlockHeight(const TextBlock& block, float row_height, float advance, float width);

struct BlockRange {
    std::size_t first = 0, last = 0;  // [first, last)
    bool operator==(const BlockRange&) const = default;
    bool Holds(const BlockRange& o) const { return first <= o.first && o.last <= last; }
};

// The blocks that meet [top, bottom) of the text, the blocks' heights laid end to end.
BlockRange BlocksMeeting(const std::vector<float>& heights, float top, float bottom);

// The scroll that keeps the block under the top of the view (`scroll` into the blocks) at
// the same place in it when the blocks' heights go from `before` to `after`.
float KeptScroll(const std::vector<float>& before, const std::vector<float>& after, float scroll);

// The page with the blocks outside `carried` emptied to their height in `heights`.
std::string WindowedText(std::string_view uidoc, const TextPreview& preview, BlockRange carried,
                         const std::vector<float>& heights);

}  // namespace Oskeldar::Brevanta::Browser
