// Feeds arbitrary (syntax descriptor, value) pairs to the registered syntax: the first byte
// picks the component flags and may make the tables small, the descriptor runs to the
// first line feed and the value is the rest. Checks that an invalid or failed descriptor
// leaves nothing behind, that matching never leaves temporary values, that a refused value
// writes no text, and that a match is deterministic.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Css/RegisteredSyntax.h"
#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\n');
    const std::string_view descriptor = rest.substr(0, split);
    const std::string_view value = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    StyleLimits limits = StyleLimits::Defaults();
    if (flags & 4)
        for (uint32_t i = 1; i < kStyleTableCount; ++i) limits.limit[i] = 1 + (flags >> 3) % 24;
    StyleContext c = StyleContext::Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
    const uint32_t tokens = c._tokens.count, text = c._text.count;
    const auto d = ParseSyntaxDescriptor(c, descriptor);
    Check(c._tokens.count == tokens);
    if (!d.has_value() || !d->valid) {
        Check(c._text.count == text);
        Check(c._syntaxComponents.count == 0);
        return 0;
    }
    Check(d->components == c._syntaxComponents.count);
    Check(d->components <= kMaxSyntaxAlternatives);
    for (SyntaxComponent& k : c._syntaxComponents) {
        Check(k.type <= kSyntaxString && k.multiplier <= 2);
        Check(uint64_t(k.textOffset) + k.textLength <= c._text.count);
        k.caseInsensitive = flags & 1;
        k.positiveInteger = (flags >> 1) & 1;
    }
    const uint32_t first = c._tokens.count;
    if (!Tokenize(value, c._tokens, c._text).IsOk()) return 0;
    const uint32_t end = c._tokens.count - 1;
    const std::span<const SyntaxComponent> syntax(c._syntaxComponents.items, c._syntaxComponents.count);
    const uint32_t lists = c._listValues.count, before = c._text.count;
    const SyntaxMatch m = MatchRegisteredSyntax(c, syntax, first, end, value, c._text);
    Check(c._listValues.count == lists);
    if (!m.ok || !m.matched) {
        Check(c._text.count == before);
        return 0;
    }
    if (d->components == 0) return 0;
    // The same match again writes the same text.
    const uint32_t length = c._text.count - before;
    const SyntaxMatch again = MatchRegisteredSyntax(c, syntax, first, end, value, c._text);
    if (!again.ok) return 0;
    Check(again.matched && again.elementRelative == m.elementRelative && again.rootRelative == m.rootRelative);
    Check(c._text.count - before == 2 * length);
    Check(std::memcmp(c._text.items + before, c._text.items + before + length, length) == 0);
    return 0;
}
