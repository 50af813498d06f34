#include "Ui/TextStore/UiTextStore.h"

#include <algorithm>
#include <memory>

#include "Jobs/JobScheduler.h"
#include "Ui/Loc/UiLocTable.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui {

// Destroys a batch of retired records on a worker, off the frame.
template <typename T>
struct UiFreeJob : Jobs::Job {
    explicit UiFreeJob(std::shared_ptr<std::vector<T>> items) : items(std::move(items)) {}
    void Execute() override {
        if (!items) return;
        std::vector<T> doomed = std::move(*items);
    }
    std::shared_ptr<std::vector<T>> items;
};

namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

struct Store {
    std::vector<UiTextEntry> entries;
    std::vector<uint32_t> slots;
    uint32_t revision = 0;
};

Store& S() {
    static Store store;
    return store;
}

UiTextEntry::DestroyHook g_destroyHook = nullptr;

size_t TextStoreLowerBound(const std::vector<UiTextEntry>& v, uint64_t entity) {
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (v[mid].entity < entity)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The revision cell is plain (not DIRTY); a missing row or column fails quietly.
// A content-only change has the layout measure the element again; any other queues its
// canvas.
void PublishRevision(uint64_t entity, uint32_t revision, bool contentOnly) {
    if (!UiStore::WriteCell(UiTables::kText, entity, "ui_text_rev", &revision, 4)) return;
    if (contentOnly) UiStore::MarkElementTextDirty(entity);
    else UiStore::MarkElementCanvasDirty(entity);
}

template <typename T>
bool ReplaceIfDifferent(std::vector<T>& list, const T* items, uint32_t count, uint32_t& revision) {
    if (count && !items) count = 0;
    if (list.size() == count && std::equal(list.begin(), list.end(), items)) return false;
    list.assign(items, items + count);
    ++revision;
    return true;
}

}  // namespace

UiTextEntry::UiTextEntry(UiTextEntry&& o) noexcept : live_(false) { *this = std::move(o); }

UiTextEntry& UiTextEntry::operator=(UiTextEntry&& o) noexcept {
    if (this == &o) return *this;
    if (live_ && g_destroyHook) g_destroyHook(entity);  // the record overwritten dies here
    entity = o.entity;
    localized = o.localized;
    source = std::move(o.source);
    textRevision = o.textRevision;
    locId = o.locId;
    locRevisionSeen = o.locRevisionSeen;
    locRefreshCount = o.locRefreshCount;
    locResolved = o.locResolved;
    marker = std::move(o.marker);
    language = std::move(o.language);
    layoutValid = o.layoutValid;
    spanRuns = std::move(o.spanRuns);
    inlineItems = std::move(o.inlineItems);
    inlineBoxes = std::move(o.inlineBoxes);
    spanRevision = o.spanRevision;
    inlineBoxRevision = o.inlineBoxRevision;
    rects = std::move(o.rects);
    rectRevision = o.rectRevision;
    layoutKey = o.layoutKey;
    layout = std::move(o.layout);
    measureValid = o.measureValid;
    measureKey = o.measureKey;
    measured[0] = o.measured[0];
    measured[1] = o.measured[1];
    minContentValid = o.minContentValid;
    minContentKey = o.minContentKey;
    minContent = o.minContent;
    breakMemo = std::move(o.breakMemo);
    live_ = o.live_;
    o.live_ = false;
    return *this;
}

UiTextEntry::~UiTextEntry() {
    if (live_ && g_destroyHook) g_destroyHook(entity);
}

void UiTextEntry::SetDestroyHookForTesting(DestroyHook hook) { g_destroyHook = hook; }

void UiTextEntry::Invalidate(bool contentOnly) {
    ++textRevision;
    layoutValid = 0;
    layout.Clear();
    measureValid = 0;
    minContentValid = 0;
    locId = -1;
    locRevisionSeen = 0;
    locResolved = 0;
    PublishRevision(entity, textRevision, contentOnly);
}

void UiTextEntry::RefreshLocalized() {
    const UiLocTable& table = UiLocTable::Instance();
    const uint32_t revision = table.Revision();
    if (locResolved && revision == locRevisionSeen) return;
    locId = table.Find(source);
    locRevisionSeen = revision;
    locResolved = 1;
    ++locRefreshCount;
    if (locId != -1 && !table.TextAt(uint32_t(locId)).empty())
        marker.clear();
    else
        marker = MissingTranslationText(source);
}

std::string_view UiTextEntry::Text() {
    if (!localized) return source;
    RefreshLocalized();
    if (!marker.empty()) return marker;
    return UiLocTable::Instance().TextAt(uint32_t(locId));
}

const UiTextLayoutResult* UiTextEntry::CachedLayout(const UiTextLayoutKey& key) const {
    return layoutValid && UiTextLayoutKey::Equals(layoutKey, key) ? &layout : nullptr;
}

void UiTextEntry::SetLayoutKey(const UiTextLayoutKey& key) {
    layoutKey = key;
    layoutValid = 1;
}

bool UiTextEntry::CachedMeasure(const UiTextLayoutKey& key, float out[2]) const {
    if (!measureValid || !UiTextLayoutKey::Equals(measureKey, key)) return false;
    out[0] = measured[0];
    out[1] = measured[1];
    return true;
}

void UiTextEntry::SetCachedMeasure(const UiTextLayoutKey& key, const float size[2]) {
    measureKey = key;
    measured[0] = size[0];
    measured[1] = size[1];
    measureValid = 1;
}

bool UiTextEntry::CachedMinContent(const UiTextLayoutKey& key, float& out) const {
    if (!minContentValid || !UiTextLayoutKey::Equals(minContentKey, key)) return false;
    out = minContent;
    return true;
}

void UiTextEntry::SetCachedMinContent(const UiTextLayoutKey& key, float width) {
    minContentKey = key;
    minContent = width;
    minContentValid = 1;
}

bool UiTextEntry::SetInlineBoxes(const UiInlineBoxSize* boxes, uint32_t count) {
    return ReplaceIfDifferent(inlineBoxes, boxes, count, inlineBoxRevision);
}

bool UiTextEntry::SetRects(const UiTextRect* r, uint32_t count) { return ReplaceIfDifferent(rects, r, count, rectRevision); }

bool UiTextEntry::SetSpanRuns(uint64_t entity, const UiTextSpanRun* runs, uint32_t count) {
    UiTextEntry* e = UiTextStore::FindByEntity(entity);
    return e && ReplaceIfDifferent(e->spanRuns, runs, count, e->spanRevision);
}

bool UiTextEntry::SetInlineItems(uint64_t entity, const UiInlineRow* items, uint32_t count) {
    UiTextEntry* e = UiTextStore::FindByEntity(entity);
    return e && ReplaceIfDifferent(e->inlineItems, items, count, e->spanRevision);
}

uint64_t UiTextEntry::ItemAt(const UiTextEntry& entry, float x, float y) {
    const auto inside = [x, y](float x0, float y0, float x1, float y1) { return x0 <= x && x < x1 && y0 <= y && y < y1; };
    // The innermost kind-0 item best enclosing `pick`; ties go to the later item.
    const auto innermost = [&entry](auto&& pick) -> const UiInlineRow* {
        const UiInlineRow* best = nullptr;
        uint32_t ordinal = 0;
        for (const UiInlineRow& item : entry.inlineItems) {
            if (UiInline::KindOf(item) != 0) continue;
            if (pick(item, ordinal) && (!best || item.len <= best->len)) best = &item;
            ++ordinal;
        }
        return best;
    };
    for (const SpanSegment& s : entry.layout.spanSegments) {
        if (!inside(s.x0, s.top, s.x1, s.bottom)) continue;
        if (s.span >= entry.spanRuns.size()) continue;
        const UiTextSpanRun& run = entry.spanRuns[s.span];
        if (run.target) return run.target;
        const uint64_t spanEnd = std::min<uint64_t>(uint64_t(run.at) + run.len, 0xFFFFFFFFull);
        const UiInlineRow* box = innermost([&](const UiInlineRow& item, uint32_t) {
            const uint64_t end = std::min<uint64_t>(uint64_t(item.at) + item.len, 0xFFFFFFFFull);
            return item.at <= run.at && end >= spanEnd;
        });
        if (box && box->entity) return box->entity;
        return run.span;
    }
    const UiInlineRow* box = innermost([&](const UiInlineRow&, uint32_t ordinal) {
        for (const InlineBoxRect& f : entry.layout.inlineBoxRects)
            if (f.box == ordinal && inside(f.x0, f.y0, f.x1, f.y1)) return true;
        return false;
    });
    return box ? box->entity : 0;
}

namespace UiTextStore {

UiTextEntry* FindByEntity(uint64_t entity) {
    std::vector<UiTextEntry>& v = S().entries;
    const size_t i = TextStoreLowerBound(v, entity);
    return i < v.size() && v[i].entity == entity ? &v[i] : nullptr;
}

UiTextEntry* At(uint32_t slot, uint64_t entity) {
    Store& s = S();
    if (slot < s.slots.size()) {
        const uint32_t p = s.slots[slot];
        if (p < s.entries.size() && s.entries[p].entity == entity) return &s.entries[p];
    } else {
        s.slots.resize(size_t(slot) + 1, kNoPosition);
    }
    const size_t i = TextStoreLowerBound(s.entries, entity);
    const bool hit = i < s.entries.size() && s.entries[i].entity == entity;
    s.slots[slot] = hit ? uint32_t(i) : kNoPosition;
    return hit ? &s.entries[i] : nullptr;
}

UiTextEntry* EntryAt(uint32_t position) { return position < S().entries.size() ? &S().entries[position] : nullptr; }
uint32_t Count() { return uint32_t(S().entries.size()); }
uint32_t MissingGlyphCount() {
    uint32_t n = 0;
    for (const UiTextEntry& e : S().entries) n += e.layout.missingGlyphs;
    return n;
}
uint32_t Revision() { return S().revision; }
uint32_t SlotCount() { return uint32_t(S().slots.size()); }
bool Has(uint64_t entity) { return FindByEntity(entity) != nullptr; }

UiTextEntry* FindWithLayout(uint64_t entity) {
    UiTextEntry* e = FindByEntity(entity);
    return e && e->layoutValid ? e : nullptr;
}

uint32_t TextRevisionOf(uint64_t entity) {
    const UiTextEntry* e = FindByEntity(entity);
    return e ? e->textRevision : 0;
}

std::string CopyText(uint64_t entity) {
    UiTextEntry* e = FindByEntity(entity);
    return e ? std::string(e->Text()) : std::string();
}

bool Upsert(uint64_t entity, uint8_t localized, std::string_view text) {
    if (entity == 0) return false;
    Store& s = S();
    const size_t i = TextStoreLowerBound(s.entries, entity);
    if (i == s.entries.size() || s.entries[i].entity != entity) {
        auto it = s.entries.insert(s.entries.begin() + i, UiTextEntry(entity, localized, std::string(text)));
        ++s.revision;
        it->Invalidate();
        return true;
    }
    UiTextEntry& e = s.entries[i];
    if (e.localized == localized && e.source == text) return true;
    e.localized = localized;
    e.source.assign(text.data(), text.size());
    e.Invalidate(true);
    return true;
}

bool SetLanguage(uint64_t entity, std::string_view language) {
    UiTextEntry* e = entity ? FindByEntity(entity) : nullptr;
    if (!e) return false;
    if (e->language == language) return true;
    e->language.assign(language.data(), language.size());
    e->Invalidate();
    return true;
}

bool SetText(uint64_t entity, std::string_view text) {
    if (entity == 0) return false;
    UiTextEntry* e = FindByEntity(entity);
    if (!e) return Upsert(entity, 0, text);
    if (!e->localized && e->source == text) return true;
    e->localized = 0;
    e->source.assign(text.data(), text.size());
    e->Invalidate(true);
    return true;
}

uint32_t MergeBatch(std::vector<UiTextBatchRecord>& records) {
    const auto byEntity = [](const UiTextBatchRecord& a, const UiTextBatchRecord& b) { return a.entity < b.entity; };
    if (!std::is_sorted(records.begin(), records.end(), byEntity))
        std::stable_sort(records.begin(), records.end(), byEntity);
    Store& s = S();
    std::vector<UiTextEntry> merged;
    merged.reserve(s.entries.size() + records.size());
    size_t next = 0;
    uint32_t count = 0;
    for (UiTextBatchRecord& r : records) {
        if (r.entity == 0) continue;  // entity 0 never has an entry
        while (next < s.entries.size() && s.entries[next].entity < r.entity) merged.push_back(std::move(s.entries[next++]));
        ++count;
        if (!merged.empty() && merged.back().entity == r.entity) {
            // A second record of one entity: the later one wins, on the entry already made.
            UiTextEntry& e = merged.back();
            e.localized = r.localized;
            e.source = std::move(r.text);
            e.language = std::move(r.language);
            e.Invalidate();
        } else if (next < s.entries.size() && s.entries[next].entity == r.entity) {
            merged.push_back(std::move(s.entries[next++]));
            UiTextEntry& e = merged.back();
            e.localized = r.localized;
            e.source = std::move(r.text);
            e.language = std::move(r.language);
            e.Invalidate();
        } else {
            merged.emplace_back(r.entity, r.localized, std::move(r.text));
            merged.back().textRevision = r.revision;
            merged.back().language = std::move(r.language);
        }
    }
    while (next < s.entries.size()) merged.push_back(std::move(s.entries[next++]));
    s.entries = std::move(merged);
    ++s.revision;
    return count;
}

bool Remove(uint64_t entity) {
    Store& s = S();
    const size_t i = TextStoreLowerBound(s.entries, entity);
    if (i == s.entries.size() || s.entries[i].entity != entity) return false;
    s.entries.erase(s.entries.begin() + i);
    ++s.revision;
    PublishRevision(entity, 0, false);
    return true;
}

uint32_t RemoveMany(const std::vector<uint64_t>& entities) {
    const std::vector<uint64_t>* list = &entities;
    std::vector<uint64_t> sorted;
    if (!std::is_sorted(entities.begin(), entities.end())) {
        sorted = entities;
        std::sort(sorted.begin(), sorted.end());
        list = &sorted;
    }
    Store& s = S();
    std::vector<uint8_t> marks(s.entries.size(), 0);
    uint32_t removed = 0;
    size_t j = 0;
    for (size_t i = 0; i < s.entries.size() && j < list->size(); ++i) {
        while (j < list->size() && (*list)[j] < s.entries[i].entity) ++j;
        if (j < list->size() && (*list)[j] == s.entries[i].entity) {
            marks[i] = 1;
            ++removed;
        }
    }
    if (removed == 0) return 0;
    std::vector<UiTextEntry> kept;
    kept.reserve(s.entries.size() - removed);
    for (size_t i = 0; i < s.entries.size(); ++i)
        if (!marks[i]) kept.push_back(std::move(s.entries[i]));
    std::vector<UiTextEntry> old = std::move(s.entries);
    s.entries = std::move(kept);
    ++s.revision;
    Retire(std::move(old));
    return removed;
}

void Retire(std::vector<UiTextEntry>&& entries) {
    if (entries.empty()) return;
    if (JobScheduler::WorkerCount() == 0) {
        std::vector<UiTextEntry> doomed = std::move(entries);
        return;
    }
    auto shared = std::make_shared<std::vector<UiTextEntry>>(std::move(entries));
    JobScheduler::SubmitJobImpl(UiFreeJob<UiTextEntry>(std::move(shared)), {}, AccessDecl{}, JobLane::Background);
}

void Clear() {
    Store& s = S();
    s.entries.clear();
    s.slots.clear();
    ++s.revision;
}

}  // namespace UiTextStore
}  // namespace Oskeldar::Quorvane::Ui
