#include "Ui/Rows/UiRowCache.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <deque>
#include <utility>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

// Thirteen UI tables, so the front list stays a short pointer scan.
struct Registry {
    std::deque<UiRowCache> records;  // a deque never moves its elements
    std::vector<std::pair<const char*, UiRowCache*>> front;
};

Registry& TheRegistry() {
    static Registry* r = new Registry();  // kept past exit: static destructors may still look up
    return *r;
}

UiRowCache* Create(Registry& r, UiTableName table) {
    r.records.emplace_back();
    UiRowCache* record = &r.records.back();
    record->tableName.assign(table.Text(), table.Length());
    record->columns.reserve(64);
    return record;
}

// The UI tables get their records up front, so that a first probe of an empty table
// later allocates nothing.
Registry& TheRegistryWithKnownTables() {
    static Registry& r = [] () -> Registry& {
        Registry& made = TheRegistry();
        made.front.reserve(64);
        for (UiTableName table : {UiTables::kCanvas, UiTables::kElement, UiTables::kBox, UiTables::kFlex,
                                  UiTables::kImage, UiTables::kModel, UiTables::kPaint, UiTables::kText,
                                  UiTables::kTextInput, UiTables::kVector, UiTables::kViewport, UiTables::kTextSpan,
                                  UiTables::kInline})
            made.front.emplace_back(table.Text(), Create(made, table));
        return made;
    }();
    return r;
}

}  // namespace

UiRowCache* UiRowCache::For(UiTableName table) {
    if (table.IsNull()) return nullptr;
    // Runs of cell accesses name one table many times over; records never move.
    thread_local const char* lastAddress = nullptr;
    thread_local UiRowCache* lastRecord = nullptr;
    if (table.Text() == lastAddress) return lastRecord;
    Registry& r = TheRegistryWithKnownTables();
    for (const auto& [address, record] : r.front)
        if (address == table.Text()) {
            lastAddress = address;
            lastRecord = record;
            return record;
        }
    UiRowCache* found = nullptr;
    for (UiRowCache& record : r.records)
        if (record.tableName.size() == table.Length() &&
            std::memcmp(record.tableName.data(), table.Text(), table.Length()) == 0) {
            found = &record;
            break;
        }
    if (!found) found = Create(r, table);
    r.front.emplace_back(table.Text(), found);
    return found;
}

UiEntityIndexMap* UiRowCache::Refresh(UiTableName table, const UiRowSignature& current, const uint64_t* entityColumn) {
    UiRowCache* record = For(table);
    return record ? record->RefreshIndex(current, entityColumn) : nullptr;
}

UiEntityIndexMap* UiRowCache::RefreshIndex(const UiRowSignature& current, const uint64_t* entityColumn) {
    if (valid && signature == current) return &index;
    index.Clear();
    index.Reserve(current.rowCount);
    duplicates = 0;
    if (entityColumn)
        for (uint64_t i = 0; i < current.rowCount; ++i)
            if (entityColumn[i] != 0 && !index.Insert(entityColumn[i], i)) duplicates = 1;
    signature = current;
    valid = 1;
    ++rebuilds;
    return &index;
}

void UiRowCache::Invalidate(UiTableName table) {
    if (table.IsNull()) return;
    if (UiRowCache* record = For(table)) record->valid = 0;
}

void* UiRowCache::ResolveTable(UiTableName table, UiRowCache** out) {
    if (out) *out = nullptr;
    UiRowCache* record = For(table);
    if (!record) return nullptr;
    if (out) *out = record;
    const uint64_t catalog = Ecs::DoDB::CatalogIfReady();
    if (catalog == 0) return nullptr;  // the store is not running
    if (record->tableResolved && record->tableCatalog == catalog) return record->table;
    record->table = dodb_name_index_find(table.Text(), table.Length());
    record->tableCatalog = catalog;
    record->tableResolved = 1;
    record->entityIndex = record->table ? int32_t(dodb_find_column(static_cast<const dodb_table*>(record->table), "entity_id", 9)) : -1;
    record->columns.clear();
    std::fill(std::begin(record->columnSlots), std::end(record->columnSlots), Slot{});
    ++record->resolutions;
    return record->table;
}

int32_t UiRowCache::ColumnIndex(const char* column) {
    const auto* t = static_cast<const dodb_table*>(table);
    if (!t || !column || !*column) return -1;
    // Callers pass string constants, so the address nearly always finds the entry; the
    // text confirms it in case a caller's buffer was reused for another name. Slots are
    // probed linearly, since a table's few dozen names, each behind a literal in every
    // file that names it, would often share a slot otherwise.
    constexpr uint32_t kSlots = sizeof(columnSlots) / sizeof(columnSlots[0]);
    const uint32_t home = uint32_t((uint64_t(reinterpret_cast<uintptr_t>(column)) * 0x9E3779B97F4A7C15ull) >> 55);
    Slot* slot = nullptr;
    for (uint32_t probe = 0; probe < kSlots; ++probe) {
        Slot& s = columnSlots[(home + probe) % kSlots];
        if (s.entry == 0 || s.address == column) {
            slot = &s;
            break;
        }
    }
    if (slot && slot->entry > 0) {
        const Column& c = columns[size_t(slot->entry - 1)];
        if (std::strcmp(c.name, column) == 0) return c.index;
    }
    const size_t length = std::strlen(column);
    if (length >= sizeof(Column::name)) return -1;  // longer than any store name
    int32_t entry = 0;
    for (size_t i = 0; i < columns.size() && entry == 0; ++i)
        if (std::strcmp(columns[i].name, column) == 0) entry = int32_t(i + 1);
    if (entry == 0) {
        Column c{{}, int32_t(dodb_find_column(t, column, length))};
        std::memcpy(c.name, column, length + 1);
        columns.push_back(c);
        entry = int32_t(columns.size());
    }
    if (slot) *slot = {column, entry};
    return columns[size_t(entry - 1)].index;
}

bool UiRowCache::TakeSignature(UiTableName table, UiRowSignature& out, const uint64_t** entityColumn) {
    out = {};
    if (entityColumn) *entityColumn = nullptr;
    UiRowCache* record = nullptr;
    const void* t = ResolveTable(table, &record);
    if (!t) return false;
    return record->SignatureOf(t, out, entityColumn);
}

bool UiRowCache::SignatureOf(const void* resolvedTable, UiRowSignature& out, const uint64_t** entityColumn) {
    out = {};
    if (entityColumn) *entityColumn = nullptr;
    const auto* t = static_cast<const dodb_table*>(resolvedTable);
    if (!t) return false;
    out.catalogVersion = tableCatalog;
    out.rowCount = t->rows;
    const int32_t column = entityIndex;
    // A compressed entity column hands out no cells, as a name lookup would not.
    if (column >= 0 && t->columns[column].codec == 0) {
        out.layoutEpoch = t->layoutEpoch;
        out.entityColumn = t->columns[column].data;
    }
    if (entityColumn) *entityColumn = static_cast<const uint64_t*>(out.entityColumn);
    return true;
}

void UiRowCache::FollowAppend(UiTableName table, const UiRowSignature& prior, uint64_t entity, int64_t appendResult) {
    UiRowCache* record = For(table);
    if (!record) return;
    if (appendResult >= 0 && record->valid && record->signature == prior) {
        UiRowSignature after;
        if (TakeSignature(table, after)) {
            if (!record->index.Insert(entity, uint64_t(appendResult))) record->duplicates = 1;
            record->signature = after;
            return;
        }
    }
    record->valid = 0;
}

}  // namespace Oskeldar::Quorvane::Ui
