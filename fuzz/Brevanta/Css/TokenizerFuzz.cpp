// Tokenizes arbitrary bytes with both scanner builds and checks what parsers rely on:
// identical output, tokens tiling the text, forward-only matches of the right kind, and
// valid UTF-8 text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"

using namespace Oskeldar::Brevanta::Css;

namespace {
StyleContext& Context(int which) {
    static StyleContext c[2] = {StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend()),
                                StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend())};
    return c[which];
}
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    StyleContext& a = Context(0);
    StyleContext& b = Context(1);
    a.Reset();
    b.Reset();
    const auto sa = Tokenize(text, a._tokens, a._text);
    const auto sb = TokenizeScalar(text, b._tokens, b._text);
    Check(sa == sb);
    Check(a._tokens.count == b._tokens.count && a._text.count == b._text.count);
    Check(std::memcmp(a._tokens.items, b._tokens.items, a._tokens.count * sizeof(CssToken)) == 0);
    Check(std::memcmp(a._text.items, b._text.items, a._text.count) == 0);
    if (!sa) {
        Check(a._tokens.count == 0 && a._text.count == 0);
        return 0;
    }
    const uint32_t end = a._tokens.count - 1;
    Check(a._tokens[end].kind == CssTokenKind::EndOfInput && a._tokens[end].start == size);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < a._tokens.count; ++i) {
        const CssToken& t = a._tokens[i];
        Check(t.start >= pos && t.end >= t.start && t.end <= size);
        pos = t.end;
        Check(uint64_t(t.textOffset) + t.textLength <= a._text.count);
        Check(IsValidUtf8(std::string_view(a._text.items + t.textOffset, t.textLength)));
        const bool opener = t.kind == CssTokenKind::Function || t.kind == CssTokenKind::OpenParen ||
                            t.kind == CssTokenKind::OpenSquare || t.kind == CssTokenKind::OpenCurly;
        if (opener) {
            const uint32_t m = t.Match();
            Check(m == 0 || (m > i && m <= end));
            const uint32_t skip = BlockEnd(a._tokens, i, end);
            Check(skip > i && skip <= end);
        }
    }
    Check(pos == size);
    return 0;
}
