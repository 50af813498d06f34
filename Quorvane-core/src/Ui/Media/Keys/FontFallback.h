#pragma once
// Code-point helpers of the font fallback: merging a chain's wanted code points with the
// ones gathered since its last face build, and the lowest code point any chain covers.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct FallbackChain {
    const char* family;
    const char* charset;
};

namespace FontFallback {

// The built-in chains; the families are mapped to installed faces by the fonts subsystem.
const std::vector<FallbackChain>& BuiltInChains();

// Appends the ascending merge of a and b to out; a value at the head of both is taken once.
void MergeCodePointLists(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::vector<uint32_t>& out);

// The smallest first code point over all ranges of the built-in chains (computed once).
uint32_t LowestFallbackCodePoint();
// The same over the given chains; 0x10FFFF when no charset parses to a range.
uint32_t LowestFallbackCodePoint(const std::vector<FallbackChain>& chains);

}  // namespace FontFallback
}  // namespace Oskeldar::Quorvane::Ui
