#pragma once
// The token record of the style context's `_tokens` table.
#include <cstdint>
#include <cstring>

namespace Oskeldar::Brevanta::Css {

enum class CssTokenKind : uint8_t {
    Ident = 0, Function, AtKeyword, Hash, String, BadString, Url, BadUrl, Delimiter, Number,
    Percentage, Dimension, Whitespace, Cdo, Cdc, Colon, Semicolon, Comma, OpenSquare, CloseSquare,
    OpenParen, CloseParen, OpenCurly, CloseCurly, EndOfInput,
};

// The parsers' short spelling of a token kind (K::Ident); a source takes it with
// `using namespace TokenKindShort;`, so one alias serves every file of a unity batch.
namespace TokenKindShort {
using K = CssTokenKind;
}

#pragma pack(push, 4)
struct CssToken {
    CssTokenKind kind;
    uint8_t hashIsId;   // hash token whose name would start an identifier
    uint8_t integer;    // numeric token written without fraction or exponent
    uint8_t delimiter;  // the character of a delimiter token
    uint32_t start;     // source offsets [start, end)
    uint32_t end;
    uint32_t textOffset;  // unescaped text in `_text`
    uint32_t textLength;
    // Numeric tokens: the value. Opening tokens (function, [, (, {): the index of the
    // matching closing token in the low 32 bits, 0 when none.
    uint64_t payload;

    double Number() const {
        double d;
        std::memcpy(&d, &payload, sizeof d);
        return d;
    }
    void SetNumber(double d) { std::memcpy(&payload, &d, sizeof d); }
    uint32_t Match() const { return static_cast<uint32_t>(payload); }
    void SetMatch(uint32_t index) { payload = index; }
};
#pragma pack(pop)
static_assert(sizeof(CssToken) == 28);

}  // namespace Oskeldar::Brevanta::Css
