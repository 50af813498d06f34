#pragma once
// Records of the style context's tables. The context only stores, copies and cuts them;
// the parsers that write a table give its record its fields. Records not yet written by
// any parser are kept as byte blocks of their final size, so that the memory plan and
// the carving of the context stay what they will be.
#include <cstdint>

#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Css {

template <unsigned Bytes>
struct OpaqueRecord {
    uint8_t bytes[Bytes];
};

using RuleRecord = OpaqueRecord<32>;
using SelectorRecord = OpaqueRecord<12>;
using CompoundRecord = OpaqueRecord<32>;
using ClassSelectorRecord = OpaqueRecord<8>;
using AttributeSelectorRecord = OpaqueRecord<24>;
using MediaConditionRecord = OpaqueRecord<24>;
using MediaQueryRecord = OpaqueRecord<20>;
using MediaFeatureRecord = OpaqueRecord<28>;
using FontFaceRecord = OpaqueRecord<36>;
using FontSourceRecord = OpaqueRecord<20>;
using UnicodeRangeRecord = OpaqueRecord<8>;
using KeyframeRecord = OpaqueRecord<24>;
using KeyframesRecord = OpaqueRecord<20>;
using LayerRecord = OpaqueRecord<16>;
using LogicalRecord = OpaqueRecord<20>;
using PropertyRegistration = OpaqueRecord<28>;
using SyntaxComponentRecord = OpaqueRecord<12>;
using CompoundNames = OpaqueRecord<16>;

// One declaration; a shorthand declaration becomes one record per longhand.
struct DeclarationRecord {
    uint16_t property;       // 0 for a declaration stored by name
    uint8_t important;
    CssValue value;
    uint32_t customName;     // 1 + index in `_customNames`, else 0
    uint32_t sourceOffset;   // 0xFFFFFFFF until the declaration list sets it
};
static_assert(sizeof(DeclarationRecord) == 24);

struct ReportRecord {
    uint8_t kind;
    uint32_t a;  // parser reports: the sheet index
    uint32_t b;  // parser reports: source byte offset of the token where the problem starts
    uint32_t c;  // parser reports: the detail word
    uint64_t extra;
};
static_assert(sizeof(ReportRecord) == 24);

// A custom property name: its bytes in `_text`, compared byte for byte.
struct CustomNameRecord {
    uint32_t offset;
    uint32_t length;
};

struct SelectorIndexSlot {
    uint64_t key;
    uint64_t value;
};

struct AncestorHashes {
    uint32_t hash[4];
};

}  // namespace Oskeldar::Brevanta::Css
