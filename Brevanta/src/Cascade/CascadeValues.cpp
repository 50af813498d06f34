#include <cstring>

#include "Cascade/CascadeRun.h"
#include "Cascade/CascadeScratch.h"
#include "Cascade/Rows.h"
#include "Css/Color.h"
#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {

constexpr uint16_t kColor = 112, kValuesContainerType = 134, kValuesContainerName = 133;
constexpr uint16_t kKeywordSize = 351, kKeywordInlineSize = 168;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

}  // namespace

bool EqualsInitialValue(const StyleContext& context, uint16_t property, CssValue v) {
    const CssValue initial = CssProperties::Initial(property);
    if (initial.kind != CssValueKind::List) return v == initial;
    if (v.kind != CssValueKind::List || v.count != initial.count) return false;
    const auto items = CssProperties::InitialListItems();
    for (uint32_t i = 0; i < v.count; ++i)
        if (!(context._listValues.items[v.a + i] == items[initial.a + i])) return false;
    return true;
}

ValueResult CascadeRun::InheritFromParent(uint16_t property) {
    if (!parent) return {};
    const CssValue* v = output.FindCascaded(*parent, property);
    if (!v) return {};
    if (NeedsRecompute(context, property, *v, parentIsRoot))
        return {property == kPropertyFontSize ? CssValue::Length(3, 10000) : CssValue::Simple(CssValueKind::Inherit), true,
                true};
    return {*v, true, true};
}

Core::Result<ValueResult> CascadeRun::DeclarationValue(uint16_t property, uint32_t declaration) {
    CssValue v = context._declarations.items[declaration].value;
    if (v.kind == CssValueKind::PendingSubstitution) {
        substituted[property >> 6] |= uint64_t(1) << (property & 63);
        auto r = SubstituteDeclaration(v, property, declaration);
        if (!r) return Core::Fail(r.error());
        // A substitution that yields nothing makes the value `unset`.
        v = r->found ? r->value : CssValue::Simple(CssValueKind::Unset);
    }
    if (IsColorMixValue(v)) {
        v = CssValue::Color(PackColorMixValue(v, context, CurrentColor(property)));
        if (!stateList && property != kColor) baseUsesCurrentColor = 1;
    }
    if (property == kColor && v.kind == CssValueKind::CurrentColor) v = CssValue::Simple(CssValueKind::Inherit);
    if (v.kind == CssValueKind::Unset)
        v = CssValue::Simple(CssProperties::Info(property).inherited ? CssValueKind::Inherit : CssValueKind::Initial);
    if (v.kind == CssValueKind::Initial) return ValueResult{};
    if (v.kind == CssValueKind::Inherit) return InheritFromParent(property);
    return ValueResult{v, true};
}

uint32_t CascadeRun::CurrentColor(uint16_t property) {
    if (property == kColor) return ParentColor();
    if (recomputed && !((recomputed[kColor >> 6] >> (kColor & 63)) & 1)) {
        // A state call that leaves color alone: the base state's colour holds.
        const ListedValue* base = scratch.baseLists + scratch.baseStart[2];
        for (uint32_t i = 0; i < scratch.baseCount[2]; ++i)
            if (base[i].property == kColor) return base[i].value.kind != CssValueKind::None ? base[i].value.b : kOpaqueBlack;
        return ParentColor();
    }
    if (scratch.winner[kColor]) {
        auto v = DeclarationValue(kColor, scratch.winner[kColor] - 1);
        return v && v->present ? v->value.b : kOpaqueBlack;
    }
    return ParentColor();
}

Core::Status CascadeRun::ComputeWinnerValues() {
    scratch.groupCount[0] = scratch.groupCount[1] = scratch.groupCount[2] = 0;
    for (uint32_t i = 0; i < scratch.winnerCount; ++i) {
        const uint16_t p = scratch.winnerList[i];
        const uint8_t group = CssProperties::Info(p).group;
        if (group < 1 || group > 3) continue;
        auto v = DeclarationValue(p, scratch.winner[p] - 1);
        if (!v) return Core::Status::Fail(v.error());
        CssValue stored{};
        if (v->present && !EqualsInitialValue(context, p, v->value)) stored = v->value;
        scratch.groupList[group - 1][scratch.groupCount[group - 1]++] = ListedValue{p, stored, v->inherited};
    }
    return Core::Status::Ok();
}

ValueResult CascadedValue(const CascadeOutput& output, const CascadeEntry& entry, uint16_t property) {
    if (const CssValue* v = output.FindCascaded(entry, property)) return {*v, true};
    const CssValue initial = CssProperties::Initial(property);
    return {initial, initial.kind != CssValueKind::None};
}

const CascadeEntry* FindEntry(const CascadeOutput& output, uint32_t element, uint8_t kind) {
    uint32_t lo = 0, hi = output._generated.count;
    const uint64_t want = (uint64_t(element) << 8) | kind;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const GeneratedEntry& g = output._generated.items[mid];
        if (((uint64_t(g.element) << 8) | g.kind) < want) lo = mid + 1;
        else hi = mid;
    }
    if (lo == output._generated.count) return nullptr;
    const GeneratedEntry& g = output._generated.items[lo];
    return g.element == element && g.kind == kind ? &g.entry : nullptr;
}

bool HasKeyword(const CascadeOutput& output, uint32_t element, uint16_t property, const uint16_t* keywords,
                uint32_t keywordCount) {
    const ValueResult r = CascadedValue(output, output.entries.items[element], property);
    const CssValue v = r.value;
    if (!r.present || v.kind != CssValueKind::Keyword || v.aux || v.count || v.b) return false;
    for (uint32_t i = 0; i < keywordCount; ++i)
        if ((v.a & 0xFFFF) == keywords[i]) return true;
    return false;
}

ContainerTest IsContainer(const StyleContext& context, const CascadeOutput& output, uint32_t element,
                          uint32_t nameOffset, uint32_t nameLength) {
    const CascadeEntry& entry = output.entries.items[element];
    const CssValue type = CascadedValue(output, entry, kValuesContainerType).value;
    if (type.kind != CssValueKind::Keyword || (type.a != kKeywordSize && type.a != kKeywordInlineSize)) return {0, 0};
    const uint8_t size = type.a == kKeywordSize;
    if (nameLength == 0) return {size, 1};
    const std::string_view wanted = context.TextAt(nameOffset, nameLength);
    const CssValue names = CascadedValue(output, entry, kValuesContainerName).value;
    auto isName = [&](CssValue v) { return v.kind == CssValueKind::Identifier && context.TextAt(v.a, v.b) == wanted; };
    bool found = isName(names);
    if (names.kind == CssValueKind::List)
        for (uint32_t i = 0; i < names.count && !found; ++i) found = isName(context._listValues.items[names.a + i]);
    return {size, uint8_t(found)};
}

bool ContainerConditionHolds(const StyleContext& context, const CascadeOutput& output, uint32_t condition) {
    const StyleEnvironment* env = output.environment;
    const ViewportValues viewport{env ? env->viewportWidth : 0, env ? env->viewportHeight : 0,
                                  env ? env->rootFontSize : 16.0f, env ? env->mediaPreferences : uint8_t(0)};
    for (uint32_t c = condition; c != 0 && c <= context._mediaConditions.count;) {
        const MediaConditionRecord& record = context._mediaConditions.items[c - 1];
        const uint32_t index = c - 1;
        c = record.enclosing < c ? record.enclosing : 0;  // enclosing conditions come first
        if (!record.container) continue;
        int64_t container = -1;
        uint8_t sizeContainer = 0;
        for (uint32_t i = output.pathLength; i-- > 0;) {
            const uint32_t e = output.path.items[i];
            const ContainerTest t = IsContainer(context, output, e, record.nameOffset, record.nameLength);
            if (!t.matches || (record.needsBlockSize && !t.sizeContainer)) continue;
            container = e;
            sizeContainer = t.sizeContainer;
            break;
        }
        if (container < 0) return false;
        float width = -1.0f, height = -1.0f;
        if (env) {
            uint32_t lo = 0, hi = env->containerCount;
            while (lo < hi) {
                const uint32_t mid = (lo + hi) / 2;
                if (env->containers[mid].element < uint32_t(container)) lo = mid + 1;
                else hi = mid;
            }
            if (lo < env->containerCount && env->containers[lo].element == uint32_t(container)) {
                width = env->containers[lo].width;
                height = env->containers[lo].height;
            }
        }
        if (!EvaluateContainerCondition(context, index, width, height, viewport.rootFontSize, sizeContainer != 0, viewport))
            return false;
    }
    return true;
}

CssValue MakeLengthOrPercentage(double number, bool percentage) {
    return percentage ? CssValue::Percentage(RoundToInt32(number * 10000.0)) : CssValue::Length(1, RoundToInt32(number * 64.0));
}

}  // namespace Oskeldar::Brevanta::Css
