#pragma once
// CSS tokenizer: text to tokens as CSS Syntax Level 3 defines them, appended to a token
// table and a text table (unescaped names, strings and URLs). Every opening bracket and
// function token is linked to its matching closing token while scanning.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Css/ArenaTable.h"
#include "Css/CssToken.h"

namespace Oskeldar::Brevanta::Css {

constexpr uint64_t kMaxCssTextBytes = 16777216;  // 16 MiB
constexpr uint32_t kMaxOpenBlocks = 256;

// Appends the tokens of `text` after those already in `tokens`, ending with one
// end-of-input token. All or nothing: on failure both tables are back at their counts.
Core::Status Tokenize(std::string_view text, ArenaTable<CssToken>& tokens, ArenaTable<char>& textTable);
// The same, with byte-at-a-time scanners (for comparison and measurement).
Core::Status TokenizeScalar(std::string_view text, ArenaTable<CssToken>& tokens, ArenaTable<char>& textTable);

// Where skipping the block opened at `opener` lands: its matching closing token, or the
// end-of-input token `endOfInput` of the same call when it has no match (deep nesting
// leaves openers unmatched). Never an index at or before the opener.
inline uint32_t BlockEnd(const ArenaTable<CssToken>& tokens, uint32_t opener, uint32_t endOfInput) {
    const uint32_t m = tokens.items[opener].Match();
    return m > opener && m <= endOfInput ? m : endOfInput;
}

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept;

}  // namespace Oskeldar::Brevanta::Css
