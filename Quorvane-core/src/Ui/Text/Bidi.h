#pragma once
// The Unicode Bidirectional Algorithm through GNU FriBidi: the embedding level of each code
// point of a text, paragraph by paragraph (a paragraph ends after each paragraph separator),
// with the rules that need only the paragraph (P2-P3, X1-X10, W1-W7, N0-N2, I1-I2, and L1 as
// if the paragraph were one line). Line breaking and reordering (L2) are the layout's.
//
// Any thread: FriBidi keeps no state between calls.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui::Bidi {

enum class BaseDirection : uint8_t { LeftToRight = 0, RightToLeft = 1, FirstStrong = 2 };

// Levels of the paragraph's code points; answers the paragraph's level. Characters rule X9
// removes take a level FriBidi gives them (their neighbours').
uint8_t ResolveParagraph(const uint32_t* codePoints, uint32_t count, BaseDirection base, uint8_t* levels);
// Every paragraph of the text resolved on its own, each with the base direction (FirstStrong
// looks in each paragraph). levels has one entry per code point.
void ResolveText(const uint32_t* codePoints, uint32_t count, BaseDirection base, std::vector<uint8_t>& levels);
// Whether any code point could give a level above 0 in a left-to-right paragraph (a
// right-to-left letter, an Arabic digit or an explicit control): a text without one is all at
// level 0, so the layout skips the algorithm.
bool MayNeedLevels(const uint32_t* codePoints, uint32_t count);
// Rule L2: the permutation that puts items of these levels (one line's) in visual order;
// order[k] is the logical index drawn k-th.
void VisualOrder(const uint8_t* levels, uint32_t count, std::vector<uint32_t>& order);
// The explicit formatting characters and boundary neutrals that rule X9 removes.
bool RemovedByX9(uint32_t codePoint);
// The mirrored glyph's code point of a character drawn at an odd level (rule L4), else the
// code point.
uint32_t Mirrored(uint32_t codePoint);

}  // namespace Oskeldar::Quorvane::Ui::Bidi
