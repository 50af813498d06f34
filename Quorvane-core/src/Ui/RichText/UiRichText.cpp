#include "Ui/RichText/UiRichText.h"

#include <algorithm>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextStore/UiContextTable.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

struct PassState {
    uint64_t spanRows = ~0ull;
    uint64_t inlineRows = ~0ull;
    uint32_t generation = ~0u;
    uint32_t storeRevision = ~0u;
};

PassState& State() {
    static PassState state;
    return state;
}

struct OwnedSpan {
    uint64_t owner;
    UiTextSpanRun run;
};
struct OwnedItem {
    uint64_t owner;
    UiInlineRow row;
};

bool ParentIn(const UiRichText::ParentMap& map, uint64_t entity, uint64_t& parent) {
    const auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(entity, uint64_t(0)));
    if (it == map.end() || it->first != entity) return false;
    parent = it->second;
    return true;
}

Ecs::DoDB::TableHandle Table(UiTableName name) { return Ecs::DoDB::TableHandle(name.Text(), name.Length()); }

}  // namespace

float AlignOffset(uint32_t mode, float room, float used) {
    const float slack = room - used;
    if (!(slack > 0.0f)) return 0.0f;
    if (mode == 1) return slack / 2.0f;
    if (mode == 2) return slack;
    return 0.0f;
}

namespace UiRichText {

void BuildParentMap(ParentMap& out) {
    out.clear();
    const Ecs::DoDB::TableHandle table = Table(UiTables::kElement);
    if (!table.Found()) return;
    const uint64_t rows = table.RowCount();
    const Ecs::DoDB::ColumnView ids = table.GetColumn("entity_id");
    const Ecs::DoDB::ColumnView parents = table.GetColumn("ui_parent");
    if (!ids.data || !parents.data || ids.width != 8 || parents.width != 8 || ids.rows < rows || parents.rows < rows)
        return;
    const auto* e = static_cast<const uint64_t*>(ids.data);
    const auto* p = static_cast<const uint64_t*>(parents.data);
    out.reserve(rows);
    for (uint64_t i = 0; i < rows; ++i) out.emplace_back(e[i], p[i]);
    std::sort(out.begin(), out.end());
}

uint64_t OwnerOf(const ParentMap& map, uint64_t entity) {
    uint64_t at = 0;
    if (!ParentIn(map, entity, at) || at == 0) return 0;
    for (uint32_t step = 0; step < kMaxAncestors; ++step) {
        if (UiTextStore::Has(at)) return at;
        uint64_t next = 0;
        if (!ParentIn(map, at, next) || next == 0) return 0;
        at = next;
    }
    return 0;
}

uint64_t NearestTextAncestor(uint64_t entity) {
    uint64_t at = UiStore::GetElementParent(entity);
    for (uint32_t step = 0; step < kMaxAncestors && at != 0; ++step) {
        if (UiTextStore::Has(at)) return at;
        at = UiStore::GetElementParent(at);
    }
    return 0;
}

uint32_t Resolve() {
    const Ecs::DoDB::TableHandle spans = Table(UiTables::kTextSpan);
    const Ecs::DoDB::TableHandle inlines = Table(UiTables::kInline);
    const uint64_t a = spans.Found() ? spans.RowCount() : 0;
    const uint64_t b = inlines.Found() ? inlines.RowCount() : 0;
    const uint32_t c = UiHierarchy::Generation();
    const uint32_t d = UiTextStore::Revision();
    PassState& st = State();
    if (!RowsChanged() && a == st.spanRows && b == st.inlineRows && c == st.generation && d == st.storeRevision) {
        const bool spanEdits =
            spans.Found() && UiRichRows::AnyDirty(UiTables::kTextSpan.Text(), UiTextSpan::kColumns, UiTextSpan::kColumnCount, a);
        if (!spanEdits && !(b != 0 && UiInline::AnyDirty(b))) return 0;
    }
    ClearRowsChanged();
    st = {a, b, c, d};

    ParentMap map;
    BuildParentMap(map);

    std::vector<UiInlineRow> rows;
    UiInline::ReadAll(rows);
    std::vector<OwnedItem> items;
    items.reserve(rows.size());
    for (UiInlineRow& row : rows) {
        const uint64_t owner = OwnerOf(map, row.entity);
        if (owner == 0) continue;
        const uint8_t kind = UiInline::KindOf(row);
        if (kind == 2 || kind == 3) {
            uint64_t parent = 0;
            row.link = ParentIn(map, row.entity, parent) ? parent : 0;
        }
        items.push_back({owner, row});
    }
    std::sort(items.begin(), items.end(), [](const OwnedItem& x, const OwnedItem& y) {
        if (x.owner != y.owner) return x.owner < y.owner;
        if (x.row.at != y.row.at) return x.row.at < y.row.at;
        if (x.row.len != y.row.len) return x.row.len > y.row.len;
        return x.row.entity < y.row.entity;
    });

    std::vector<OwnedSpan> runs;
    const UiTextSpanColumns cols = UiStore::BindTextSpanColumns(spans);
    if (cols.Complete()) {
        runs.reserve(cols.rows);
        for (uint64_t i = 0; i < cols.rows; ++i) {
            const uint64_t span = cols.entity[i];
            const uint64_t owner = OwnerOf(map, span);
            if (owner == 0) continue;
            const UiTextSpanCells cell = cols.CellsAt(i);
            UiTextSpanRun run;
            run.span = span;
            run.target = cell.target;
            run.at = cell.at;
            run.len = cell.len;
            run.tint = cell.tint;
            run.sizePx = cell.fpx;
            run.letterSpacing = cell.track;
            run.overrides = cell.set;
            run.font = cell.font;
            run.decoration = cell.deco;
            run.weight = cell.wt;
            run.sizeFraction = cell.fpxf;
            run.verticalAlign = cell.va;
            run.verticalShift = cell.vs;
            run.sizeWritten = cell.fsz;
            runs.push_back({owner, run});
        }
    }
    std::sort(runs.begin(), runs.end(), [](const OwnedSpan& x, const OwnedSpan& y) {
        if (x.owner != y.owner) return x.owner < y.owner;
        if (x.run.at != y.run.at) return x.run.at < y.run.at;
        return x.run.span < y.run.span;
    });

    // Flat copies in sorted order, so each entry's records are one contiguous range.
    std::vector<UiTextSpanRun> flatRuns(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) flatRuns[i] = runs[i].run;
    std::vector<UiInlineRow> flatItems(items.size());
    for (size_t i = 0; i < items.size(); ++i) flatItems[i] = items[i].row;

    uint32_t changed = 0;
    const uint32_t count = UiTextStore::Count();
    for (uint32_t p = 0; p < count; ++p) {
        const uint64_t entity = UiTextStore::EntryAt(p)->entity;
        const auto s0 = std::lower_bound(runs.begin(), runs.end(), entity,
                                         [](const OwnedSpan& x, uint64_t e) { return x.owner < e; });
        const auto s1 = std::upper_bound(s0, runs.end(), entity, [](uint64_t e, const OwnedSpan& x) { return e < x.owner; });
        const auto i0 = std::lower_bound(items.begin(), items.end(), entity,
                                         [](const OwnedItem& x, uint64_t e) { return x.owner < e; });
        const auto i1 = std::upper_bound(i0, items.end(), entity, [](uint64_t e, const OwnedItem& x) { return e < x.owner; });
        const size_t sBegin = size_t(s0 - runs.begin()), iBegin = size_t(i0 - items.begin());
        const bool spansChanged = UiTextEntry::SetSpanRuns(entity, flatRuns.data() + sBegin, uint32_t(s1 - s0));
        const bool itemsChanged = UiTextEntry::SetInlineItems(entity, flatItems.data() + iBegin, uint32_t(i1 - i0));
        if (spansChanged || itemsChanged) ++changed;
    }

    if (spans.Found()) UiRichRows::ClearDirty(UiTables::kTextSpan.Text(), UiTextSpan::kColumns, UiTextSpan::kColumnCount);
    if (b != 0) UiInline::ClearDirty();
    return changed;
}

bool ElementRect(uint64_t entity, float w, float h, float out[4]) {
    static const char* const kColumns[4] = {"ui_rx", "ui_ry", "ui_rw", "ui_rh"};
    uint16_t cells[4];
    for (int i = 0; i < 4; ++i)
        if (!UiStore::ReadCell(UiTables::kElement, entity, kColumns[i], &cells[i], 2)) return false;
    for (int i = 0; i < 4; ++i) {
        const double unit = double(int32_t(cells[i]) - 21845) * 196611.0 / 4294967296.0;
        out[i] = float(unit * ((i % 2 == 0) ? w : h));
    }
    uint8_t state = 0;
    UiContextRect exact;
    if (UiStore::ReadCell(UiTables::kElement, entity, "ui_state", &state, 1) && (state & UiContextTable::kCutBit) &&
        UiContextTable::Instance().Find(entity, exact)) {
        out[0] = exact.x;
        out[1] = exact.y;
        out[2] = exact.width;
        out[3] = exact.height;
    }
    return true;
}

bool ContentOrigin(uint64_t entity, const UiTextEntry& entry, float w, float h, float origin[2]) {
    float rect[4];
    if (!entry.layoutValid || !ElementRect(entity, w, h, rect)) return false;
    uint8_t align = 0;
    if (!UiStore::ReadCell(UiTables::kText, entity, "ui_talign", &align, 1)) align = 0;
    origin[0] = rect[0] + AlignOffset(align & 3u, rect[2], entry.layout.layoutWidth);
    origin[1] = rect[1] + AlignOffset((align >> 2) & 3u, rect[3], entry.layout.height);
    return true;
}

uint64_t HitTest(uint64_t entity, float x, float y, float w, float h) {
    uint64_t paragraph = entity;
    bool fromChild = false;
    uint8_t kind = 0;
    const bool isInline = UiStore::ReadCell(UiTables::kInline, entity, "ui_il_kind", &kind, 1);
    if (isInline && kind == 1) {
        if (!UiTextStore::Has(entity)) return entity;
    } else if (!UiTextStore::Has(entity) && (UiStore::HasTextSpan(entity) || isInline)) {
        paragraph = NearestTextAncestor(entity);
        fromChild = true;
    }
    UiTextEntry* entry = paragraph ? UiTextStore::FindByEntity(paragraph) : nullptr;
    float origin[2];
    if (entry && (!entry->spanRuns.empty() || !entry->inlineItems.empty()) &&
        ContentOrigin(paragraph, *entry, w, h, origin)) {
        const uint64_t item = UiTextEntry::ItemAt(*entry, x - origin[0], y - origin[1]);
        if (item) return item;
        return fromChild ? paragraph : entity;
    }
    return entity;
}

}  // namespace UiRichText
}  // namespace Oskeldar::Quorvane::Ui
