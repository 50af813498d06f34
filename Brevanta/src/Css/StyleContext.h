#pragma once
// The parse context of the CSS engine: 24 fixed-limit tables and a few side arrays, all
// carved from one "style" arena reserved up front from the limits. Records refer to one
// another by index, so the context can be cut back to a checkpoint, copied into a larger
// context and trimmed, all by counts.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "Core/Status.h"
#include "Css/ArenaTable.h"
#include "Css/CssToken.h"
#include "Css/CssValue.h"
#include "Css/StyleRecords.h"

namespace Oskeldar::Brevanta::Css {

constexpr uint32_t kStyleTableCount = 24;
constexpr uint32_t kStyleHistoryColumns = 29;

enum StyleTable : uint32_t {
    kTokens = 0, kText, kRules, kSelectors, kCompounds, kClasses, kAttributes, kDeclarations, kListValues,
    kMediaConditions, kMediaQueries, kMediaFeatures, kReports, kCustomNames, kFontFaces, kFontSources,
    kFontRanges, kKeyframes, kKeyframesRules, kLayers, kArgumentSelectors, kLogicals, kRegistrations,
    kSyntaxComponents,
};

struct StyleLimits {
    std::array<uint32_t, kStyleTableCount> limit;
    static StyleLimits Defaults();
    static StyleLimits Zero() { return StyleLimits{}; }
};

// Counts of the 23 tables other than `_tokens`, the dropped-report count, the sheet counter.
struct StyleCheckpoint {
    std::array<uint32_t, 25> words;
};

// One array beside the tables, sized from a table's limit, committed on demand.
template <typename T>
struct SideArray {
    T* items = nullptr;
    uint64_t elements = 0;   // the most it can hold
    uint64_t committed = 0;  // elements committed now
    uint64_t used = 0;       // the most elements its writer asked for since the last reset
};

// Bytes per record, table growth per KiB of text, and the reported name of each table.
struct StyleTableInfo {
    std::string_view name;
    uint32_t recordBytes;
    uint32_t perKiB;  // 0 for `_tokens`: its estimate is its count
};
const StyleTableInfo& StyleTableInfoOf(uint32_t table);

// What the selector index of the current document holds beside its side arrays.
struct SelectorIndexInfo {
    uint32_t ruleEntries = 0;  // the rule part, first in the index
    uint32_t hasEntries = 0;   // the has() part, after it
    uint32_t elementBitRows = 0;
    uint32_t dirRow = 0;
    uint8_t testsChecked = 0;
    uint8_t testsDefaultOrIndeterminate = 0;
    uint8_t testsDir = 0;
    uint8_t testsLang = 0;
    // Attribute names with a slot, per index part: spans in `_text`.
    uint32_t attributeSlotCount[2] = {};
    uint32_t attributeSlots[2][32][2] = {};
};

class StyleContext {
public:
    static StyleContext Create(const StyleLimits& limits, const Quorvane::ArenaBackend* backend);

    StyleContext() = default;
    StyleContext(StyleContext&& other) noexcept;
    StyleContext& operator=(StyleContext&& other) noexcept;
    StyleContext(const StyleContext&) = delete;
    StyleContext& operator=(const StyleContext&) = delete;
    ~StyleContext();

    bool HasStorage() const { return arena_ != nullptr; }
    const StyleLimits& Limits() const { return limits_; }
    Quorvane::Arena* Arena() const { return arena_; }

    void Reset();
    StyleCheckpoint Checkpoint() const;
    void Restore(const StyleCheckpoint& c);
    void Rollback(const StyleCheckpoint& c);
    void ClearDemand();
    // Rebuilds the context with larger limits from the tables' demands, counts and the
    // byte length of the text about to be parsed again; false when nothing grew.
    bool Grow(uint64_t sizeHint);
    // Appends every table of `source` to the empty `destination`; on failure the
    // destination is left empty and ArenaFull returned.
    static Core::Status CopyFrom(const StyleContext& source, StyleContext& destination);
    // "StyleContext::_rules" for the first table with a demand, or empty.
    std::string_view FirstFullTable() const;
    void TrimAfterPage();
    // The page is in quirks mode: author values take hashless colours and unitless lengths.
    bool quirksMode = false;
    // Appends a report, or counts it as dropped; true when appended.
    bool Report(uint8_t kind, uint32_t a, uint32_t b, uint32_t c);
    bool Report(uint8_t kind, uint32_t a, uint32_t b, uint32_t c, uint64_t extra);
    void SetDroppedReports(uint32_t v) { droppedReports_ = v; }

    // Custom property names, interned byte for byte; index into `_customNames`.
    Core::Result<uint32_t> InternCustomName(std::string_view name);
    // The name's index, or -1 when not interned.
    int64_t FindCustomName(std::string_view name) const;
    // Token helpers for the parsers.
    std::string_view TokenText(uint32_t token) const {
        return TextAt(_tokens.items[token].textOffset, _tokens.items[token].textLength);
    }
    bool TokenIs(uint32_t token, CssTokenKind kind, std::string_view text) const;
    uint32_t NextComponent(uint32_t token) const;
    uint32_t SkipWhitespace(uint32_t token, uint32_t end) const;
    // A "var" function anywhere in [first, end), nested ones included.
    bool ContainsVar(uint32_t first, uint32_t end) const;
    std::string_view TextAt(uint32_t offset, uint32_t length) const {
        return std::string_view(_text.items + offset, length);
    }

    // Makes room for `elements` of a side array (committing as needed); false when the
    // array cannot hold them.
    template <typename T>
    static bool EnsureSide(StyleContext& c, SideArray<T>& side, uint64_t elements);

    uint32_t DroppedReports() const { return droppedReports_; }
    uint32_t SheetCounter() const { return sheetCounter_; }
    void SetSheetCounter(uint32_t v) { sheetCounter_ = v; }
    uint32_t CustomIndexSlots() const { return customSlotCount_; }
    uint32_t HistoryPosition() const { return ring_; }
    uint32_t HistoryEntry(uint32_t row, uint32_t column) const { return history_[row][column]; }

    // The tables, in table order.
    ArenaTable<CssToken> _tokens;
    ArenaTable<char> _text;
    ArenaTable<RuleRecord> _rules;
    ArenaTable<SelectorRecord> _selectors;
    ArenaTable<CompoundRecord> _compounds;
    ArenaTable<ClassSelectorRecord> _classes;
    ArenaTable<AttributeSelectorRecord> _attributes;
    ArenaTable<DeclarationRecord> _declarations;
    ArenaTable<CssValue> _listValues;
    ArenaTable<MediaConditionRecord> _mediaConditions;
    ArenaTable<MediaQueryRecord> _mediaQueries;
    ArenaTable<MediaFeatureRecord> _mediaFeatures;
    ArenaTable<ReportRecord> _reports;
    ArenaTable<CustomNameRecord> _customNames;
    ArenaTable<FontFaceRecord> _fontFaces;
    ArenaTable<FontSourceRecord> _fontSources;
    ArenaTable<UnicodeRangeRecord> _fontRanges;
    ArenaTable<KeyframeRecord> _keyframes;
    ArenaTable<KeyframesRecord> _keyframesRules;
    ArenaTable<LayerRecord> _layers;
    ArenaTable<SelectorRecord> _argumentSelectors;
    ArenaTable<LogicalRecord> _logicals;
    ArenaTable<PropertyRegistration> _registrations;
    ArenaTable<SyntaxComponent> _syntaxComponents;

    // Side arrays.
    SideArray<CompoundNames> compoundNames;
    SideArray<uint32_t> classKeys;
    SideArray<AncestorHashes> ancestorHashes;
    SideArray<SelectorIndexSlot> selectorIndex;
    SideArray<uint64_t> candidateList;
    SelectorIndexInfo indexInfo;

    // Calls f(tableIndex, table) for the 24 tables in order.
    template <typename F>
    void ForEachTable(F&& f);
    template <typename F>
    void ForEachTable(F&& f) const;
    // Calls f(column, side array) for the five side arrays (history columns 24..28).
    template <typename F>
    void ForEachSide(F&& f);

    // Memory plan: the arena's reserve bytes for the given limits.
    static uint64_t MemoryPlan(const StyleLimits& limits);
    // The limits Grow would choose; equal to the current ones when nothing would grow.
    StyleLimits GrownLimits(uint64_t sizeHint) const;

private:
    void Release();
    void CarveAll();
    bool RebuildCustomIndex(uint32_t slots);
    uint32_t CustomSlotFor(std::string_view name, uint32_t slots) const;

    StyleLimits limits_{};
    const Quorvane::ArenaBackend* backend_ = nullptr;
    Quorvane::Arena* arena_ = nullptr;
    uint32_t* customSlots_ = nullptr;
    uint64_t customSlotLimit_ = 0;   // slots the index region can hold
    uint32_t customSlotCount_ = 0;   // slots in use (a power of two)
    uint64_t customCommitted_ = 0;   // slots committed
    uint32_t droppedReports_ = 0;
    uint32_t sheetCounter_ = 0;
    uint32_t history_[4][kStyleHistoryColumns] = {};
    uint32_t ring_ = 0;
};

template <typename F>
void StyleContext::ForEachTable(F&& f) {
    f(0u, _tokens); f(1u, _text); f(2u, _rules); f(3u, _selectors); f(4u, _compounds); f(5u, _classes);
    f(6u, _attributes); f(7u, _declarations); f(8u, _listValues); f(9u, _mediaConditions);
    f(10u, _mediaQueries); f(11u, _mediaFeatures); f(12u, _reports); f(13u, _customNames);
    f(14u, _fontFaces); f(15u, _fontSources); f(16u, _fontRanges); f(17u, _keyframes);
    f(18u, _keyframesRules); f(19u, _layers); f(20u, _argumentSelectors); f(21u, _logicals);
    f(22u, _registrations); f(23u, _syntaxComponents);
}
template <typename F>
void StyleContext::ForEachTable(F&& f) const {
    const_cast<StyleContext*>(this)->ForEachTable([&](uint32_t i, auto& t) { f(i, std::as_const(t)); });
}
template <typename F>
void StyleContext::ForEachSide(F&& f) {
    f(24u, compoundNames); f(25u, classKeys); f(26u, ancestorHashes); f(27u, selectorIndex); f(28u, candidateList);
}

template <typename T>
bool StyleContext::EnsureSide(StyleContext& c, SideArray<T>& side, uint64_t elements) {
    side.used = std::max(side.used, elements);
    if (elements <= side.committed) return true;
    if (!c.arena_ || !side.items || elements > side.elements) return false;
    const uint64_t now = Quorvane::Arena::GrowRegion(c.arena_, side.items, sizeof(T), elements, side.elements);
    side.committed = std::max(side.committed, now);
    return side.committed >= elements;
}

}  // namespace Oskeldar::Brevanta::Css
