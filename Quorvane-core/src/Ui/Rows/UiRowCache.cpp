#include "Ui/Rows/UiRowCache.h"

#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"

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

}  // namespace

UiRowCache* UiRowCache::For(UiTableName table) {
    if (table.IsNull()) return nullptr;
    Registry& r = TheRegistry();
    for (const auto& [address, record] : r.front)
        if (address == table.Text()) return record;
    UiRowCache* found = nullptr;
    for (UiRowCache& record : r.records)
        if (record.tableName.size() == table.Length() &&
            std::memcmp(record.tableName.data(), table.Text(), table.Length()) == 0) {
            found = &record;
            break;
        }
    if (!found) {
        r.records.emplace_back();
        found = &r.records.back();
        found->tableName.assign(table.Text(), table.Length());
    }
    r.front.emplace_back(table.Text(), found);
    return found;
}

UiEntityIndexMap* UiRowCache::Refresh(UiTableName table, const UiRowSignature& current, const uint64_t* entityColumn) {
    UiRowCache* record = For(table);
    if (!record) return nullptr;
    if (record->valid && record->signature == current) return &record->index;
    record->index.Clear();
    record->index.Reserve(current.rowCount);
    record->duplicates = 0;
    if (entityColumn)
        for (uint64_t i = 0; i < current.rowCount; ++i)
            if (entityColumn[i] != 0 && !record->index.Insert(entityColumn[i], i)) record->duplicates = 1;
    record->signature = current;
    record->valid = 1;
    ++record->rebuilds;
    return &record->index;
}

void UiRowCache::Invalidate(UiTableName table) {
    if (table.IsNull()) return;
    if (UiRowCache* record = For(table)) record->valid = 0;
}

bool UiRowCache::TakeSignature(UiTableName table, UiRowSignature& out, const uint64_t** entityColumn) {
    out = {};
    if (entityColumn) *entityColumn = nullptr;
    if (table.IsNull()) return false;
    const Ecs::DoDB::TableHandle handle(table.Text(), table.Length());
    if (!handle.Found()) return false;
    out.catalogVersion = Ecs::DoDB::CatalogIfReady();
    out.rowCount = handle.RowCount();
    uint64_t epoch = 0;
    void* data = handle.ColumnDataAndEpoch("entity_id", &epoch);
    out.layoutEpoch = epoch;
    out.entityColumn = data;
    if (entityColumn) *entityColumn = static_cast<const uint64_t*>(data);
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
