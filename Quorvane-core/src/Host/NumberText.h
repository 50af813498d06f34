#pragma once
// Numbers in engine text files (scene lines, sidecar component values): the forms the C
// library's strtof and strtoul accept, read with std::from_chars so that the process
// locale never changes a value and nothing is thrown. Stateless; any thread.
#include <cstdint>
#include <string_view>

namespace Oskeldar::Quorvane {

// Leading white space, a sign, a decimal or hexadecimal ("0x") float with an optional
// exponent, or an infinity or NaN spelling; characters after the number are ignored.
// A value beyond the float range reads as a signed infinity, one below it as a signed
// zero, as strtof rounds them. False, and `out` untouched, when no number starts.
// `used`, when given, receives the bytes consumed (white space included); `outOfRange`
// whether the number lay beyond the float range (strtof's ERANGE).
bool ReadFloatText(std::string_view text, float& out, size_t* used = nullptr, bool* outOfRange = nullptr);

// Decimal digits only (no sign, no blanks), at most 4294967295; `out` untouched on false.
bool ReadUnsignedText(std::string_view text, uint32_t& out);

}  // namespace Oskeldar::Quorvane
