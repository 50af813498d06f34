#pragma once
// Charset texts: named sets and code point ranges joined by '+' ("ascii+latin1+u+2190-21FF").
// One parser serves the cook settings, the SDF bake, run-time face builds and fallback
// chains; its canonical text makes two writings of one set compare equal in bake keys.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct ParsedCharset {
    std::string text;                                  // canonical charset text
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // ascending, inclusive, disjoint, not touching
};

namespace FontLoad {

inline constexpr const char* kDefaultCharset = "ascii+latin1+latin-ext-a+punctuation+currency+letterlike";
inline constexpr uint32_t kCharsetCap = 65536;  // code points after merging

std::vector<std::string> SplitCharsetTokens(std::string_view text);
// "u+" range token (already lower-cased) to a range; false when it is not one.
bool ParseRangeToken(std::string_view token, uint32_t& low, uint32_t& high);
bool ParseCharset(std::string_view text, ParsedCharset& out, std::string& error);
std::string FormatRange(uint32_t low, uint32_t high);
// Upper-case hexadecimal with at least four digits.
std::string HexDigits(uint32_t codepoint);

}  // namespace FontLoad
}  // namespace Oskeldar::Quorvane::Ui
