#pragma once
// The text of every UI entity that shows text, outside DoDB: one entry per entity, sorted
// by entity, with the localisation state, the lists the rich-text pass and the layout
// attach, and three caches of layout work under exact keys (the layout, the measure and the
// min-content width). Every change of an entry's text is published as its revision in the
// entity's ui_text_rev cell.
//
// Main thread only. Entry pointers stay valid until the next insertion, removal, merge or
// clear. Entries removed in bulk are destroyed on a background worker when there is one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/RichRows/UiInline.h"
#include "Ui/Text/LineBreak.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/TextStore/UiTextLayout.h"

namespace Oskeldar::Quorvane::Ui {

struct UiInlineBoxSize {
    float v[3] = {};
    bool operator==(const UiInlineBoxSize&) const = default;
};
struct UiTextRect {
    float v[4] = {};
    bool operator==(const UiTextRect&) const = default;
};

struct UiTextEntry {
    uint64_t entity = 0;
    uint8_t localized = 0;
    std::string source;
    uint32_t textRevision = 0;
    int32_t locId = -1;
    uint32_t locRevisionSeen = 0;
    uint32_t locRefreshCount = 0;
    uint8_t locResolved = 0;
    std::string marker;
    std::string language;  // the text's language tag ("ja"), weighed by font fallback
    uint8_t layoutValid = 0;
    std::vector<UiTextSpanRun> spanRuns;
    std::vector<UiInlineRow> inlineItems;
    std::vector<UiInlineBoxSize> inlineBoxes;
    uint32_t spanRevision = 0;
    uint32_t inlineBoxRevision = 0;
    std::vector<UiTextRect> rects;
    uint32_t rectRevision = 0;
    UiTextLayoutKey layoutKey;
    UiTextLayoutResult layout;
    uint8_t measureValid = 0;
    UiTextLayoutKey measureKey;
    float measured[2] = {};
    // The widest unbreakable piece under minContentKey (min-content before the max-content
    // bound): every solve of a canvas asks it again of every wrapping text.
    uint8_t minContentValid = 0;
    UiTextLayoutKey minContentKey;
    float minContent = 0;
    // The line break opportunities of the text as last laid out; it checks itself against the
    // text and rules it is asked for.
    LineBreak::Memo breakMemo;

    UiTextEntry() = default;
    UiTextEntry(uint64_t entity, uint8_t localized, std::string text)
        : entity(entity), localized(localized), source(std::move(text)) {}
    UiTextEntry(UiTextEntry&& other) noexcept;
    UiTextEntry& operator=(UiTextEntry&& other) noexcept;
    UiTextEntry(const UiTextEntry&) = delete;
    UiTextEntry& operator=(const UiTextEntry&) = delete;
    ~UiTextEntry();

    // The display text: the source of a literal entry, else the translation or the marker.
    // Valid until the entry changes or the localisation table is filled again.
    std::string_view Text();
    void RefreshLocalized();
    // A text or flag change: new revision, caches dropped, ui_text_rev written; the layout
    // measures the element again (contentOnly) or lays out its canvas again.
    void Invalidate(bool contentOnly = false);

    const UiTextLayoutResult* CachedLayout(const UiTextLayoutKey& key) const;
    UiTextLayoutResult* MutableLayout() { return &layout; }
    void SetLayoutKey(const UiTextLayoutKey& key);
    bool CachedMeasure(const UiTextLayoutKey& key, float out[2]) const;
    void SetCachedMeasure(const UiTextLayoutKey& key, const float size[2]);
    bool CachedMinContent(const UiTextLayoutKey& key, float& out) const;
    void SetCachedMinContent(const UiTextLayoutKey& key, float width);

    bool SetInlineBoxes(const UiInlineBoxSize* boxes, uint32_t count);
    bool SetRects(const UiTextRect* rects, uint32_t count);
    // By entity; false also when the entity has no entry.
    static bool SetSpanRuns(uint64_t entity, const UiTextSpanRun* runs, uint32_t count);
    static bool SetInlineItems(uint64_t entity, const UiInlineRow* items, uint32_t count);

    // The entity under a point in text coordinates of the cached layout, or 0.
    static uint64_t ItemAt(const UiTextEntry& entry, float x, float y);

    // Test seam: called with the entity whenever a live (not moved-from) entry is destroyed.
    using DestroyHook = void (*)(uint64_t entity);
    static void SetDestroyHookForTesting(DestroyHook hook);

private:
    bool live_ = true;
};

struct UiTextBatchRecord {
    uint64_t entity = 0;
    uint8_t localized = 0;
    std::string text;
    uint32_t revision = 0;
    std::string language = {};
};

namespace UiTextStore {
UiTextEntry* FindByEntity(uint64_t entity);
inline UiTextEntry* FindEntry(uint64_t entity) { return FindByEntity(entity); }
UiTextEntry* At(uint32_t slot, uint64_t entity);
UiTextEntry* EntryAt(uint32_t position);
uint32_t Count();
// The glyphs the entries' last layouts drew as boxes (code points no face had), summed.
uint32_t MissingGlyphCount();
uint32_t Revision();
bool Has(uint64_t entity);
UiTextEntry* FindWithLayout(uint64_t entity);
uint32_t TextRevisionOf(uint64_t entity);
std::string CopyText(uint64_t entity);
bool SetText(uint64_t entity, std::string_view text);
bool Upsert(uint64_t entity, uint8_t localized, std::string_view text);
// The entry's language tag; a change drops its layouts. False without an entry.
bool SetLanguage(uint64_t entity, std::string_view language);
// Records in any order; a later record of one entity wins. The number of records merged.
uint32_t MergeBatch(std::vector<UiTextBatchRecord>& records);
bool Remove(uint64_t entity);
// Entities in ascending order; the number of entries removed.
uint32_t RemoveMany(const std::vector<uint64_t>& entities);
void Retire(std::vector<UiTextEntry>&& entries);
void Clear();
uint32_t SlotCount();
}  // namespace UiTextStore

}  // namespace Oskeldar::Quorvane::Ui
