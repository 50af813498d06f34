#include "Ui/DocRows/UiRelease.h"

#include <algorithm>
#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/RowStage/UiRowStage.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextStore/UiContextTable.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

UiReleaseSlots g_slots;

// Entity to its place in the sorted release list: open addressing, linear probing.
class EntitySet {
public:
    void Fill(const std::vector<uint64_t>& entities) {
        size_t size = 64;
        while (size < entities.size() * 2) size *= 2;
        slots_.assign(size, Slot{});
        for (size_t i = 0; i < entities.size(); ++i)
            if (entities[i] != 0) Insert(entities[i], uint32_t(i));
    }
    bool Contains(uint64_t entity) const {
        if (entity == 0 || slots_.empty()) return false;
        for (size_t s = Home(entity);; s = (s + 1) & (slots_.size() - 1)) {
            if (slots_[s].entity == entity) return true;
            if (slots_[s].entity == 0) return false;
        }
    }

private:
    struct Slot {
        uint64_t entity = 0;
        uint32_t index = 0;
    };
    size_t Home(uint64_t e) const { return size_t((e * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1); }
    void Insert(uint64_t e, uint32_t index) {
        size_t s = Home(e);
        while (slots_[s].entity != 0 && slots_[s].entity != e) s = (s + 1) & (slots_.size() - 1);
        slots_[s] = {e, index};
    }
    std::vector<Slot> slots_;
};

struct Scratch {
    std::vector<uint64_t> list;
    EntitySet set;
    std::vector<uint32_t> rows;
    std::vector<UiParentRecord> parents;
};

Scratch& TheScratch() {
    static Scratch* scratch = new Scratch();
    return *scratch;
}

void SortUnique(std::vector<uint64_t>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (!list.empty() && list.front() == 0) list.erase(list.begin());
}

template <class T>
const T* ColumnOf(const Ecs::DoDB::TableHandle& handle, const char* column) {
    const Ecs::DoDB::ColumnView view = handle.GetColumn(column);
    return view.data && view.width == sizeof(T) ? static_cast<const T*>(view.data) : nullptr;
}

// The release order of the tables.
constexpr UiTableName kReleaseOrder[] = {
    UiTables::kCanvas, UiTables::kElement, UiTables::kText,   UiTables::kFlex,  UiTables::kViewport,
    UiTables::kTextSpan, UiTables::kImage, UiTables::kBox,    UiTables::kInline, UiTables::kVector,
    UiTables::kPaint,  UiTables::kTextInput, UiTables::kModel};

bool CollectRows(UiTableName table, const EntitySet& set, std::vector<uint32_t>& out) {
    out.clear();
    const Ecs::DoDB::TableHandle handle(table.Text(), table.Length());
    const uint64_t rows = handle.RowCount();
    const uint64_t* ids = ColumnOf<uint64_t>(handle, "entity_id");
    if (rows == 0 || !ids) return false;
    for (uint64_t r = 0; r < rows; ++r)
        if (set.Contains(ids[r])) out.push_back(uint32_t(r));
    return !out.empty();
}

}  // namespace

namespace UiStore {

void SetReleaseSlots(const UiReleaseSlots& slots) { g_slots = slots; }

void CollectCanvasElements(uint64_t canvas, std::vector<uint64_t>& out) {
    out.clear();
    if (canvas == 0) return;
    UiHierarchy::Update();
    const Ecs::DoDB::TableHandle handle(UiTables::kElement.Text(), UiTables::kElement.Length());
    const uint64_t* ids = ColumnOf<uint64_t>(handle, "entity_id");
    const uint64_t* canvases = ColumnOf<uint64_t>(handle, "ui_canvas");
    if (!ids || !canvases) return;
    for (uint64_t r = 0; r < handle.RowCount(); ++r)
        if (canvases[r] == canvas) out.push_back(ids[r]);
}

const std::vector<UiParentRecord>& SortedParentIndex(const uint64_t* entities, const uint64_t* parents, uint64_t rows) {
    std::vector<UiParentRecord>& index = TheScratch().parents;
    index.clear();
    if (!entities || !parents) return index;
    index.reserve(rows);
    for (uint64_t r = 0; r < rows; ++r) index.push_back({parents[r], r, entities[r]});
    std::sort(index.begin(), index.end(), [](const UiParentRecord& a, const UiParentRecord& b) {
        return a.parent != b.parent ? a.parent < b.parent : a.row < b.row;
    });
    return index;
}

void CollectSubtree(uint64_t root, std::vector<uint64_t>& out) {
    out.clear();
    if (root == 0) return;
    out.push_back(root);
    const Ecs::DoDB::TableHandle handle(UiTables::kElement.Text(), UiTables::kElement.Length());
    const uint64_t rows = handle.RowCount();
    const std::vector<UiParentRecord>& index =
        SortedParentIndex(ColumnOf<uint64_t>(handle, "entity_id"), ColumnOf<uint64_t>(handle, "ui_parent"), rows);
    if (index.empty()) return;
    for (size_t i = 0; i < out.size() && out.size() < rows + 1; ++i) {
        const uint64_t e = out[i];
        if (HasUiTextInput(e)) continue;  // an input's children are its own parts
        auto it = std::lower_bound(index.begin(), index.end(), e,
                                   [](const UiParentRecord& r, uint64_t parent) { return r.parent < parent; });
        for (; it != index.end() && it->parent == e && out.size() < rows + 1; ++it)
            if (it->entity != e) out.push_back(it->entity);
    }
}

bool CollectEntityRows(UiTableName table, const std::vector<uint64_t>& ascendingEntities, std::vector<uint32_t>& out) {
    EntitySet set;
    set.Fill(ascendingEntities);
    return CollectRows(table, set, out);
}

UiReleaseResult ReleaseEntities(const std::vector<uint64_t>& entities, bool keepNames) {
    UiReleaseResult result;
    Scratch& s = TheScratch();
    s.list.assign(entities.begin(), entities.end());
    SortUnique(s.list);
    if (g_slots.takeTextInput) {
        const size_t listed = s.list.size();
        for (size_t i = 0; i < listed; ++i) {
            uint64_t auxiliary[3] = {0, 0, 0};
            if (!g_slots.takeTextInput(s.list[i], auxiliary)) continue;
            for (uint64_t a : auxiliary)
                if (a != 0) s.list.push_back(a);
        }
        SortUnique(s.list);
    }
    if (s.list.empty()) return result;

    s.set.Fill(s.list);
    for (const UiTableName& table : kReleaseOrder) {
        if (!CollectRows(table, s.set, s.rows)) continue;
        if (UiRowStage::RemoveRows(table.Text(), s.rows)) {
            ++result.tablesCompacted;
        } else {
            // From the highest row down: each delete moves only the table's last row.
            for (size_t k = s.rows.size(); k-- > 0;) Ecs::DoDB::DeleteRow(table.Text(), s.rows[k]);
        }
        UiRowCache::Invalidate(table);
        result.rowsRemoved += s.rows.size();
    }

    UiTextStore::RemoveMany(s.list);
    UiContextTable::Instance().RemoveMany(s.list);
    UiInlineFragments::RemoveMany(s.list);
    if (g_slots.forgetImages) g_slots.forgetImages(s.list);
    if (g_slots.forgetVectors) g_slots.forgetVectors(s.list);
    if (g_slots.forgetModels) g_slots.forgetModels(s.list);
    if (g_slots.forgetPaints) g_slots.forgetPaints(s.list);
    UiGridTrackTable::EraseMany(s.list);
    if (!keepNames)
        for (uint64_t e : s.list) EntityRegistry::Instance().Remove(e);
    EntityHandles& handles = EntityHandles::Instance();
    if (handles.Count() > 0)
        for (uint64_t e : s.list) handles.ReleaseEntity(e);
    UiRichText::NoteRowsChanged();
    UiHierarchy::NoteParentWrite();
    result.released = static_cast<uint32_t>(s.list.size());
    return result;
}

}  // namespace UiStore
}  // namespace Oskeldar::Quorvane::Ui
