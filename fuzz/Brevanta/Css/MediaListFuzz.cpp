// Media lists come from media attributes of link and style elements and from @import.
// A refused list leaves the context as it was; an accepted one names a condition that
// exists, whose queries and features all lie inside their tables, and no tokens are left.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Css/SheetParser.h"
#include "Css/StyleContext.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    StyleLimits limits = StyleLimits::Defaults();
    if (data[0] & 1)
        for (uint32_t i = 1; i < kStyleTableCount; ++i) limits.limit[i] = 1 + (data[0] >> 1) % 24;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    StyleContext c = StyleContext::Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
    // An enclosing condition, as a media attribute inside an @media sheet would have.
    uint32_t parent = 0;
    if (data[0] & 2) {
        auto outer = ParseMediaList(c, "screen and (min-width: 10px)", 0);
        if (outer.has_value()) parent = *outer;
    }
    const StyleCheckpoint before = c.Checkpoint();
    const auto r = ParseMediaList(c, text, parent);
    if (!r.has_value()) {
        Check(c.Checkpoint().words == before.words);
        return 0;
    }
    Check(*r >= 1 && *r <= c._mediaConditions.count);
    for (const MediaConditionRecord& m : c._mediaConditions) {
        Check(m.enclosing <= c._mediaConditions.count);
        Check(uint64_t(m.firstQuery) + m.queryCount <= c._mediaQueries.count);
        Check(uint64_t(m.nameOffset) + m.nameLength <= c._text.count);
    }
    for (const MediaQueryRecord& q : c._mediaQueries) Check(uint64_t(q.firstFeature) + q.featureCount <= c._mediaFeatures.count);
    Check(c._tokens.count == 0);
    return 0;
}
