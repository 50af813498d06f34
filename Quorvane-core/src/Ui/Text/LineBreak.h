#pragma once
// Where a paragraph's lines may break: the soft wrap opportunities of Unicode's line breaking
// algorithm (UAX #14) through ICU's line break iterator, which also segments Thai, Lao, Khmer
// and Myanmar words with its dictionaries, under CSS Text's word-break and line-break rules;
// and the grapheme cluster starts that overflow-wrap may break at when a line has no other
// opportunity. Both paragraph paths of the text layout and their min-content measures take
// their opportunities from here, over the whole paragraph's text (spans and inline boxes
// included), so a break never depends on where an element starts or ends.
//
// Hot path: every layout of a wrapping paragraph, a few hundred code points each, many per
// frame. Each thread keeps one iterator per rule set (locale and strictness) and points it at
// each new paragraph; nothing is allocated once the buffers have grown.
//
// Any thread: the iterators and buffers are per thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Ui::LineBreak {

struct Rules {
    uint8_t wordBreak = 0;      // 0 normal, 1 break-all, 2 keep-all
    uint8_t lineBreak = 0;      // 0 auto, 1 loose, 2 normal, 3 strict, 4 anywhere
    std::string_view language;  // the text's BCP 47 tag ("zh-TW"); empty when unknown
};

// One text's opportunities kept between its layouts, so that a paragraph laid out again at
// another width (a window resized, a layout solve's measures) asks the iterator nothing. Its
// owner (a text entry) holds it; it answers only for the same code points under the same
// rules. About five bytes a code point.
struct Memo {
    std::vector<uint32_t> codePoints;
    uint8_t wordBreak = 0, lineBreak = 0;
    std::string language;
    std::vector<uint8_t> marks;
};

// out[i] = 1 when a line may start before code point i (out[0] is always 0); one entry per
// code point. A line feed ends its line whatever out says; callers handle forced breaks.
// With a memo, the answer it holds for these code points and rules, else a new one kept there.
void Opportunities(const uint32_t* codePoints, uint32_t count, const Rules& rules, std::vector<uint8_t>& out,
                   Memo* memo = nullptr);
// out[i] = 1 when code point i starts an extended grapheme cluster (out[0] is 1 when count > 0).
void ClusterStarts(const uint32_t* codePoints, uint32_t count, std::vector<uint8_t>& out);
// The ICU locale the rules select: "<language>@lb=<strictness>" for loose, normal and strict;
// for auto the normal rules, tailored for Chinese only ("zh@lb=normal", else "@lb=normal").
// Only the tag's primary language subtag counts.
void LocaleOf(const Rules& rules, std::string& out);

}  // namespace Oskeldar::Quorvane::Ui::LineBreak
