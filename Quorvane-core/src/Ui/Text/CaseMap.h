#pragma once
// Case mapping of UI texts: the simple lower and upper case of a code point, whether the
// case rules count it as a letter, and the one to three code points that a text-transform
// mode makes of a code point in its context (upper-case expansions such as U+00DF -> "SS",
// the final sigma, capitalisation at word starts). Shared by the wanted code points of a
// document and the text layout, so both produce the same letters. Any thread.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

// Text-transform modes, the values of tcase and itcase.
enum class TextCase : uint8_t { None = 0, Upper = 1, Lower = 2, Capitalize = 3 };

uint32_t ToLower(uint32_t c);
uint32_t ToUpper(uint32_t c);
bool IsCased(uint32_t c);

// The neighbours of a code point; 0 stands for none.
struct CaseContext {
    uint32_t beforePrevious = 0;
    uint32_t previous = 0;
    uint32_t next = 0;
};

struct CaseResult {
    uint8_t count = 0;  // 1..3
    uint32_t codePoints[3] = {};
};

CaseResult CaseVariants(uint8_t mode, uint32_t c, const CaseContext& context);

// The Unicode version the case tables were generated from.
const char* CaseTablesUnicodeVersion();

}  // namespace Oskeldar::Quorvane::Ui
