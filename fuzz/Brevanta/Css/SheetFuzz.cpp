// Parses arbitrary text as a style sheet and as a style attribute, in a context whose
// limits the first byte may make small, and checks that a failed parse leaves the context
// as it was and that every record of a successful one refers only to records that exist.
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

void CheckSelector(const StyleContext& c, const SelectorRecord& s, int depth) {
    Check(depth < 16);
    Check(s.compoundCount >= 1 && s.compoundCount <= 32);
    Check(uint64_t(s.firstCompound) + s.compoundCount <= c._compounds.count);
    for (uint32_t i = 0; i < s.compoundCount; ++i) {
        const CompoundRecord& k = c._compounds[s.firstCompound + i];
        Check(uint64_t(k.firstClass) + k.classCount <= c._classes.count);
        Check(uint64_t(k.firstAttribute) + k.attributeCount <= c._attributes.count);
        Check(uint64_t(k.firstLogical) + k.logicalCount <= c._logicals.count);
        Check(k.logicalCount <= 8);
        for (uint32_t l = 0; l < k.logicalCount; ++l) {
            const LogicalRecord& r = c._logicals[k.firstLogical + l];
            if (r.kind == kLogicalState) continue;
            Check(uint64_t(r.firstArgument) + r.argumentCount <= c._argumentSelectors.count);
            for (uint32_t a = 0; a < r.argumentCount; ++a) CheckSelector(c, c._argumentSelectors[r.firstArgument + a], depth + 1);
        }
        const CompoundNames& n = c.compoundNames.items[s.firstCompound + i];
        Check(uint64_t(n.typeOffset) + n.typeLength <= c._text.count);
        Check(uint64_t(n.idOffset) + n.idLength <= c._text.count);
    }
}

void CheckContext(const StyleContext& c) {
    for (const RuleRecord& r : c._rules) {
        Check(uint64_t(r.firstSelector) + r.selectorCount <= c._selectors.count);
        Check(uint64_t(r.firstDeclaration) + r.declarationCount <= c._declarations.count);
        Check(r.condition <= c._mediaConditions.count);
        Check(r.layer <= c._layers.count);
    }
    for (const SelectorRecord& s : c._selectors) CheckSelector(c, s, 0);
    for (const MediaConditionRecord& m : c._mediaConditions) {
        Check(uint64_t(m.firstQuery) + m.queryCount <= c._mediaQueries.count);
    }
    for (const MediaQueryRecord& q : c._mediaQueries) Check(uint64_t(q.firstFeature) + q.featureCount <= c._mediaFeatures.count);
    for (const LayerRecord& l : c._layers) Check(l.parentLayer <= c._layers.count);
    for (const FontFaceRecord& f : c._fontFaces) {
        Check(f.sourceCount > 0 && uint64_t(f.firstSource) + f.sourceCount <= c._fontSources.count);
        Check(uint64_t(f.firstRange) + f.rangeCount <= c._fontRanges.count);
        Check(uint64_t(f.familyOffset) + f.familyLength <= c._text.count);
        Check(f.weightMin >= 1 && f.weightMin <= f.weightMax && f.weightMax <= 1000);
    }
    for (const FontSourceRecord& s : c._fontSources) {
        Check(uint64_t(s.locationOffset) + s.locationLength <= c._text.count);
        Check(uint64_t(s.formatOffset) + s.formatLength <= c._text.count);
    }
    for (const UnicodeRangeRecord& r : c._fontRanges) Check(r.first <= r.last && r.last <= 0x10FFFF);
    for (const KeyframesRecord& k : c._keyframesRules) {
        Check(uint64_t(k.firstKeyframe) + k.keyframeCount <= c._keyframes.count);
        Check(uint64_t(k.nameOffset) + k.nameLength <= c._text.count);
    }
    for (const KeyframeRecord& k : c._keyframes)
        Check(uint64_t(k.firstDeclaration) + k.declarationCount <= c._declarations.count);
    for (const PropertyRegistration& r : c._registrations) {
        Check(r.name < c._customNames.count);
        Check(uint64_t(r.firstSyntaxComponent) + r.syntaxComponentCount <= c._syntaxComponents.count);
        Check(uint64_t(r.initialOffset) + r.initialLength <= c._text.count);
        Check(r.condition <= c._mediaConditions.count && r.layer <= c._layers.count);
    }
    for (const DeclarationRecord& d : c._declarations) {
        Check(d.customName <= c._customNames.count);
        if (d.value.kind == CssValueKind::RawText || d.value.kind == CssValueKind::PendingSubstitution)
            Check(uint64_t(d.value.a) + d.value.b <= c._text.count);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    StyleLimits limits = StyleLimits::Defaults();
    if (data[0] & 1)
        for (uint32_t i = 1; i < kStyleTableCount; ++i) limits.limit[i] = 1 + (data[0] >> 1) % 24;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    StyleContext c = StyleContext::Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
    const StyleCheckpoint before = c.Checkpoint();
    const auto sheet = ParseStyleSheet(c, text, 1, 0, 0);
    if (!sheet.has_value()) {
        Check(c.Checkpoint().words == before.words);
        Check(c._tokens.count == 0);
    } else {
        CheckContext(c);
    }
    const StyleCheckpoint mid = c.Checkpoint();
    const auto inline_ = ParseInlineStyle(c, text);
    if (!inline_.has_value()) Check(c.Checkpoint().words == mid.words);
    else Check(uint64_t(inline_->firstDeclaration) + inline_->count == c._declarations.count);
    CheckContext(c);
    const StyleCheckpoint beforeDiscovery = c.Checkpoint();
    const auto imports = DiscoverImports(c, text);
    Check(c.Checkpoint().words == beforeDiscovery.words);
    if (imports.has_value()) Check(imports->size() <= kMaxImports);
    return 0;
}
