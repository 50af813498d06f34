#pragma once
// The per-element working record of the cascade: winners, group lists, base copies, memos
// and the ancestor filter the matcher shares. Fixed size, one per cascade memory.
#include <cstdint>

#include "Cascade/CascadeRecords.h"
#include "Css/AncestorFilter.h"

namespace Oskeldar::Brevanta::Css {

constexpr uint32_t kCascadeProperties = 427;

// A property and its cascaded value; kind 0 = back to the initial value.
using ListedValue = PropertyEntry;

struct MemoReference {
    uint32_t name;
    uint8_t found;
    uint32_t textOffset;
    uint32_t textLength;
};

struct DeclarationMemoEntry {
    uint32_t declaration;  // + 1, 0 = empty
    uint32_t customNameCount;
    uint32_t scope;
    uint8_t scopePresent;
    uint8_t referenceCount;
    uint8_t referencesComplete;
    uint8_t hasValue;
    uint8_t notOverflowed;
    CssValue value;
    MemoReference references[4];
};

struct SubstitutionMemoEntry {
    uint32_t hash;
    uint32_t scope;
    uint32_t customNameCount;
    uint32_t record;  // + 1, 0 = empty
    uint32_t textOffset;
    uint32_t textLength;
    uint16_t property;
    uint32_t names[4];
    uint8_t referenceCount;
    uint8_t notOverflowed;
};

struct ScopeCompareEntry {
    uint64_t key;  // the two scope numbers
    uint8_t equal;
};

struct alignas(4096) CascadeScratch {
    uint32_t winner[kCascadeProperties + 1];
    CascadeKey winnerKey[kCascadeProperties + 1];
    uint64_t winnerSet[7];
    uint16_t winnerList[kCascadeProperties + 1];
    uint32_t winnerCount;
    uint32_t groupCount[3];
    ListedValue groupList[3][kCascadeProperties];
    ListedValue mergeList[kCascadeProperties];
    uint32_t baseStart[3];
    uint32_t baseCount[3];
    ListedValue baseLists[kCascadeProperties];
    ListedValue stateValues[kCascadeProperties];
    uint16_t statePropertyAt[kCascadeProperties];
    uint16_t stateSlotOf[kCascadeProperties + 2];
    uint32_t stateWinner[kCascadeProperties];
    CascadeKey stateWinnerKey[kCascadeProperties];
    DeclarationMemoEntry declarationMemo[512];
    SubstitutionMemoEntry substitutionMemo[256];
    uint32_t unused;
    ScopeCompareEntry scopeCompareMemo[64];
    AncestorFilter ancestorFilter;
};

}  // namespace Oskeldar::Brevanta::Css
