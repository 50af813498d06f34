// Parses arbitrary text as a selector list, at the top and nested under a parent list
// taken from the first line, and checks that a refused list leaves the selector tables
// as they were and that accepted records refer only to records that exist.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Css/Selector.h"
#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
void CheckSelector(const StyleContext& c, const SelectorRecord& s, int depth) {
    Check(depth < 16 && s.compoundCount >= 1 && s.compoundCount <= 32);
    Check(uint64_t(s.firstCompound) + s.compoundCount <= c._compounds.count);
    for (uint32_t i = 0; i < s.compoundCount; ++i) {
        const CompoundRecord& k = c._compounds[s.firstCompound + i];
        Check(uint64_t(k.firstClass) + k.classCount <= c._classes.count);
        Check(uint64_t(k.firstAttribute) + k.attributeCount <= c._attributes.count);
        Check(uint64_t(k.firstLogical) + k.logicalCount <= c._logicals.count);
        for (uint32_t l = 0; l < k.logicalCount; ++l) {
            const LogicalRecord& r = c._logicals[k.firstLogical + l];
            if (r.kind == kLogicalState) continue;
            Check(r.argumentCount <= 1024);
            Check(uint64_t(r.firstArgument) + r.argumentCount <= c._argumentSelectors.count);
            for (uint32_t a = 0; a < r.argumentCount; ++a) CheckSelector(c, c._argumentSelectors[r.firstArgument + a], depth + 1);
        }
    }
}
struct Counts {
    uint32_t s, k, cl, at, ar, lo;
    bool operator==(const Counts&) const = default;
};
Counts Of(const StyleContext& c) {
    return {c._selectors.count, c._compounds.count, c._classes.count, c._attributes.count, c._argumentSelectors.count,
            c._logicals.count};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t nl = all.find('\n');
    const std::string_view parentText = nl == std::string_view::npos ? std::string_view() : all.substr(0, nl);
    const std::string_view text = nl == std::string_view::npos ? all : all.substr(nl + 1);
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    if (!Tokenize(parentText, c._tokens, c._text)) return 0;
    const uint32_t parentEnd = c._tokens.count - 1;
    if (!Tokenize(text, c._tokens, c._text)) return 0;
    const uint32_t textStart = parentEnd + 1, textEnd = c._tokens.count - 1;
    uint32_t first = 0;
    Counts before = Of(c);
    SelectorStatus s = ParseSelectorList(c, 0, textStart, textEnd, first, ParentRange{});
    if (s.ok && s.value == 0) Check(Of(c) == before);
    for (uint32_t i = first; s.ok && s.value && i < c._selectors.count; ++i) CheckSelector(c, c._selectors[i], 0);
    uint32_t parentFirst = 0;
    const SelectorStatus p = ParseSelectorList(c, 0, 0, parentEnd, parentFirst, ParentRange{});
    if (!p.ok || !p.value) return 0;
    const ParentRange range{parentFirst, c._selectors.count - parentFirst, 1};
    before = Of(c);
    s = ParseSelectorList(c, 0, textStart, textEnd, first, range);
    if (s.ok && s.value == 0) Check(Of(c) == before);
    for (uint32_t i = first; s.ok && s.value && i < c._selectors.count; ++i) CheckSelector(c, c._selectors[i], 0);
    return 0;
}
