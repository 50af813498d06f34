#pragma once
// Records of the style context's tables. The context only stores, copies and cuts them;
// the parsers that write a table give its record its fields.
#include <cstdint>

#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Css {

// One run of declarations sharing selectors and conditions, in source order.
struct RuleRecord {
    uint32_t firstSelector;
    uint32_t selectorCount;
    uint32_t firstDeclaration;
    uint32_t declarationCount;
    uint32_t condition;  // 0 unconditional, else 1 + index in `_mediaConditions`
    uint8_t origin;      // 0 user agent, 1 author
    uint8_t hasGeneratedContent;
    uint32_t sheet;
    uint32_t layer;      // 0 none, else 1 + index in `_layers`
};
static_assert(sizeof(RuleRecord) == 32);

enum SelectorFlags : uint8_t { kSelectorStateDependent = 1, kSelectorContainsHas = 2 };

struct SelectorRecord {
    uint32_t firstCompound;  // the subject (rightmost) compound
    uint16_t compoundCount;
    uint8_t flags;
    uint8_t pseudoElement;   // 0 none, 1 before, 2 after, 3 placeholder
    uint32_t specificity;    // A << 20 | B << 10 | C, each saturated at 1023
};
static_assert(sizeof(SelectorRecord) == 12);

enum CompoundFlagBits : uint16_t {
    kCompoundRoot = 0x1, kCompoundFirstChild = 0x2, kCompoundLink = 0x4, kCompoundNeverMatches = 0x8,
    kCompoundLastChild = 0x10, kCompoundFirstOfType = 0x20, kCompoundLastOfType = 0x40, kCompoundEnabled = 0x80,
    kCompoundChecked = 0x100, kCompoundDisabled = 0x200, kCompoundTarget = 0x400,
};
enum UserActionBits : uint8_t { kActionHover = 1, kActionActive = 2, kActionFocus = 4, kActionFocusVisible = 8, kActionFocusWithin = 16 };
enum Combinator : uint8_t { kCombinatorNone = 0, kDescendant, kChild, kNextSibling, kSubsequentSibling };

struct CompoundRecord {
    uint8_t combinator;     // relation to the next record (the compound to the left)
    uint8_t userActions;
    uint8_t namespaceMask;
    uint8_t nameBits;       // bit 0 has a type; bit 1 set per document when a name is unknown
    uint32_t typeKey;
    uint32_t idKey;         // all ones: no id
    uint32_t firstClass;
    uint32_t firstAttribute;
    uint32_t firstLogical;
    uint16_t classCount;
    uint16_t attributeCount;
    uint16_t logicalCount;
    uint16_t flags;         // CompoundFlagBits
};
static_assert(sizeof(CompoundRecord) == 32);

struct ClassSelectorRecord {
    uint32_t offset;
    uint32_t length;
};

enum AttributeMatcher : uint8_t {
    kAttrPresent = 0, kAttrEquals, kAttrIncludes, kAttrDash, kAttrPrefix, kAttrSuffix, kAttrSubstring,
};

struct AttributeSelectorRecord {
    uint32_t nameOffset;  // lower-cased
    uint32_t nameLength;
    uint32_t valueOffset;
    uint32_t valueLength;
    uint8_t matcher;
    uint8_t caseInsensitive;
    uint32_t lookupHint;
};
static_assert(sizeof(AttributeSelectorRecord) == 24);

enum LogicalKind : uint8_t {
    kLogicalIs = 0, kLogicalWhere, kLogicalNot, kLogicalHas, kLogicalState, kLogicalNthChild, kLogicalNthLastChild,
    kLogicalNthOfType, kLogicalNthLastOfType,
};

struct LogicalRecord {
    uint8_t kind;
    uint32_t firstArgument;  // index in `_argumentSelectors`
    uint16_t argumentCount;
    uint32_t parameter1;     // State: the state kind (and for lang the name length << 8); nth: A
    uint32_t parameter2;     // State: dir word or lang offset; nth: B
};
static_assert(sizeof(LogicalRecord) == 20);

// Beside each compound: its type name and id spans in `_text` (length 0: none).
struct CompoundNames {
    uint32_t typeOffset;
    uint32_t typeLength;
    uint32_t idOffset;
    uint32_t idLength;
};
static_assert(sizeof(CompoundNames) == 16);

struct LayerRecord {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t parentLayer;  // 0 at the top, else 1 + index
    uint8_t anonymous;
};
static_assert(sizeof(LayerRecord) == 16);

enum MediaComparison : uint8_t { kMediaBoolean = 0, kMediaEqual, kMediaLess, kMediaLessEqual, kMediaGreater, kMediaGreaterEqual };

#pragma pack(push, 4)
struct MediaConditionRecord {
    uint32_t enclosing;      // 1 + index of the enclosing condition, 0 none
    uint32_t firstQuery;
    uint16_t queryCount;
    uint8_t container;
    uint8_t needsBlockSize;
    uint32_t nameOffset;     // container name
    uint32_t nameLength;
    uint32_t reserved;
};
static_assert(sizeof(MediaConditionRecord) == 24);

struct MediaQueryRecord {
    uint8_t negated;
    uint8_t invalid;
    uint16_t featureCount;
    uint32_t typeOffset;
    uint32_t typeLength;
    uint32_t firstFeature;
    uint32_t reserved;
};
static_assert(sizeof(MediaQueryRecord) == 20);

// A query's feature records are a postfix program: leaves push an answer (true, false or
// unknown), the operators combine the answers on top; the query holds when one true is left.
enum MediaFeatureOp : uint16_t { kMediaLeaf = 0, kMediaAnd, kMediaOr, kMediaNot, kMediaUnknown };

struct MediaFeatureRecord {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint8_t comparison;
    uint8_t container;
    uint16_t op;  // MediaFeatureOp; an operator or unknown leaf has no name
    CssValue value;
    uint32_t reserved2;
};
static_assert(sizeof(MediaFeatureRecord) == 28);
#pragma pack(pop)

// One @font-face rule that has a family and at least one source.
struct FontFaceRecord {
    uint32_t familyOffset;  // in `_text`
    uint32_t familyLength;
    uint16_t weightMin;
    uint16_t weightMax;
    uint16_t style;         // keyword id of normal, italic or oblique
    uint32_t firstSource;   // in `_fontSources`
    uint16_t sourceCount;
    uint32_t sheet;
    uint32_t firstRange;    // in `_fontRanges`
    uint16_t rangeCount;    // 0: every code point
};
static_assert(sizeof(FontFaceRecord) == 36);

struct FontSourceRecord {
    uint32_t locationOffset;  // the URL, or the family name of a local() source
    uint32_t locationLength;
    uint32_t formatOffset;    // the last format() argument; 0 and 0 when none
    uint32_t formatLength;
    uint8_t isLocal;
};
static_assert(sizeof(FontSourceRecord) == 20);

struct UnicodeRangeRecord {
    uint32_t first;
    uint32_t last;  // at most 0x10FFFF
};
static_assert(sizeof(UnicodeRangeRecord) == 8);

// One selector of a keyframe rule; the selectors of one rule share their declarations.
struct KeyframeRecord {
    uint16_t offset;          // 0 from, 65535 to
    CssValue timingFunction;  // kind None when the block has none
    uint32_t firstDeclaration;
    uint32_t declarationCount;
};
static_assert(sizeof(KeyframeRecord) == 24);

struct KeyframesRecord {
    uint32_t nameOffset;  // in `_text`
    uint32_t nameLength;
    uint32_t firstKeyframe;
    uint32_t keyframeCount;
    uint32_t sheet;
};
static_assert(sizeof(KeyframesRecord) == 20);

struct PropertyRegistration {
    uint32_t name;                  // index in `_customNames`
    uint32_t firstSyntaxComponent;  // in `_syntaxComponents`
    uint16_t syntaxComponentCount;  // 0: the universal syntax
    uint8_t inherits;
    uint8_t hasInitialValue;
    uint32_t initialOffset;         // canonical text in `_text`
    uint32_t initialLength;
    uint32_t condition;             // 0 unconditional, else 1 + index in `_mediaConditions`
    uint32_t layer;                 // 0 none, else 1 + index in `_layers`
};
static_assert(sizeof(PropertyRegistration) == 28);

// One alternative of a registered syntax.
struct SyntaxComponent {
    uint8_t type;             // SyntaxType; 0 a literal identifier
    uint8_t multiplier;       // 0 none, 1 '+', 2 '#'
    uint8_t caseInsensitive;  // literal identifiers match ASCII case-insensitively
    uint8_t positiveInteger;  // a number below 1 does not match
    uint32_t textOffset;      // literal identifier in `_text`
    uint32_t textLength;
};
static_assert(sizeof(SyntaxComponent) == 12);

// One declaration; a shorthand declaration becomes one record per longhand.
struct DeclarationRecord {
    uint16_t property;       // 0 for a declaration stored by name
    uint8_t important;
    uint8_t inlineSide;      // 1 when written as an inline-start or inline-end longhand:
                             // `property` is its left-to-right side, a right-to-left box takes the other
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
