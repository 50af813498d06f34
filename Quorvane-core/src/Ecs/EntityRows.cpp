#include "Ecs/EntityRows.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/ManifestTables.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

namespace {

constexpr uint32_t kLocateAttempts = 4;
std::atomic<uint32_t> g_gainingLogged{0};

bool Usable(const char* table) { return table && dodb_is_ready(); }

// Runs op; on failure creates the table when the boot deferred it, then runs op again.
template <typename Op>
int64_t WithDeferred(const char* table, Op&& op) {
    int64_t rc = op();
    if (rc >= 0) return rc;
    if (DeferredTables::CreateOnFirstUse(table)) return op();
    return rc;
}

std::vector<dodb_entity_location>& Scratch() {
    thread_local std::vector<dodb_entity_location> scratch;
    return scratch;
}

ArchetypeQuery& EntityTablesQuery() {
    static ArchetypeQuery query{Exact("entity_id", 1)};
    return query;
}

// The shared query's fetch refills its own lists, so lookups on several threads take
// turns with it. The names it hands out stay valid until the catalogue changes.
std::mutex& EntityTablesMutex() {
    static std::mutex m;
    return m;
}

// The query's table names by table id, fetched again only when the catalogue version
// moves (its matches and names change only then). Used under EntityTablesMutex.
struct EntityTableNames {
    uint64_t version = ~uint64_t(0);
    std::vector<const char*> bySlot;
};

const std::vector<const char*>& EntityTableNamesNow() {
    static EntityTableNames names;
    const uint64_t version = dodb_catalog();
    if (names.version == version) return names.bySlot;
    names.bySlot.assign(names.bySlot.size(), nullptr);
    const std::vector<QueryBatch>& batches = EntityTablesQuery().Fetch();
    for (const QueryBatch& b : batches) {
        if (b.tableId >= names.bySlot.size()) names.bySlot.resize(b.tableId + 1, nullptr);
        // the first batch of a table id names it, as a search of the batches would
        if (!names.bySlot[b.tableId]) names.bySlot[b.tableId] = b.tableName;
    }
    // an empty fetch is not kept: a failed fetch is tried again on the next call
    names.version = batches.empty() ? ~uint64_t(0) : version;
    return names.bySlot;
}

}  // namespace

void EntityRowList::Push(const EntityRowRef& ref) {
    if (count_ < kInline) {
        inline_[count_++] = ref;
        return;
    }
    if (count_ == kInline) overflow_.assign(inline_, inline_ + kInline);
    overflow_.push_back(ref);
    ++count_;
}

int64_t InsertRow(const char* table, const void* const* cells) {
    if (!Usable(table) || !cells) return DODB_E_INVALID;
    return WithDeferred(table, [&] { return dodb_insert_row(table, std::strlen(table), cells); });
}

int64_t ReserveRows(const char* table, uint64_t n) {
    if (!Usable(table)) return DODB_E_INVALID;
    return WithDeferred(table, [&] { return dodb_table_grow(table, std::strlen(table), n); });
}

int64_t EnsureCapacity(const char* table, uint64_t n) {
    if (!Usable(table)) return DODB_E_INVALID;
    return WithDeferred(table, [&] { return dodb_table_reserve(table, std::strlen(table), n); });
}

int64_t CommitRowsNoZonemap(const char* table, uint64_t n) {
    if (!Usable(table)) return DODB_E_INVALID;
    return dodb_table_commit_rows_nozonemap(table, std::strlen(table), n);
}

int64_t RebuildColumnZonemap(const char* table, uint64_t column) {
    if (!Usable(table)) return DODB_E_INVALID;
    return dodb_column_rebuild_zonemap(table, std::strlen(table), column);
}

int64_t DeleteRow(const char* table, uint64_t row) {
    if (!Usable(table)) return DODB_E_INVALID;
    return dodb_delete_row(table, std::strlen(table), row);
}

int64_t ClearTable(const char* table) {
    if (!Usable(table)) return DODB_E_INVALID;
    return dodb_table_clear(table, std::strlen(table));
}

int64_t TruncateTable(const char* table, uint64_t keep) {
    if (!Usable(table)) return DODB_E_INVALID;
    return dodb_table_truncate(table, std::strlen(table), keep);
}

bool ListTableColumns(const char* table, std::vector<TableColumnInfo>& out) {
    out.clear();
    if (!Usable(table)) return false;
    std::vector<dodb_column_descriptor> buffer(64);
    for (;;) {
        const int64_t rc = dodb_table_describe(table, std::strlen(table), buffer.data(), buffer.size());
        if (rc == DODB_E_SMALL_BUFFER) {
            if (buffer.size() >= 1024) return false;
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc < 0) return false;
        for (int64_t i = 0; i < rc; ++i) out.push_back(TableColumnInfo{buffer[i].name, buffer[i].width});
        return true;
    }
}

uint32_t LocateEntityRowsRaw(uint64_t entity, std::vector<dodb_entity_location>& scratch) {
    if (scratch.size() < 8) scratch.resize(8);
    int64_t total = 0;
    for (uint32_t attempt = 0; attempt < kLocateAttempts; ++attempt) {
        total = dodb_locate_entity_rows(entity, scratch.data(), scratch.size());
        if (total < 1) return 0;
        if (uint64_t(total) <= scratch.size()) return uint32_t(total);
        if (attempt + 1 < kLocateAttempts) scratch.resize(uint64_t(total));
    }
    if (g_gainingLogged.exchange(1) == 0)
        LogError("[DoDB] entity " + std::to_string(entity) + " kept gaining rows during " +
                 std::to_string(kLocateAttempts) + " locate attempts; reporting " + std::to_string(scratch.size()) +
                 " of " + std::to_string(total) + " rows this call.");
    return uint32_t(scratch.size());
}

uint32_t LocateEntityRows(uint64_t entity, EntityRowList& out) {
    out.Clear();
    std::vector<dodb_entity_location>& scratch = Scratch();
    const uint32_t n = LocateEntityRowsRaw(entity, scratch);
    if (n == 0) return 0;
    std::lock_guard<std::mutex> lock(EntityTablesMutex());
    const std::vector<const char*>& names = EntityTableNamesNow();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t table = scratch[i].table;
        out.Push(EntityRowRef{table, uint32_t(scratch[i].row), table < names.size() ? names[table] : nullptr});
    }
    return n;
}

uint32_t FindEntityRows(uint64_t entity, EntityRowList& out) { return LocateEntityRows(entity, out); }

bool TryFindEntityRowInTable(uint64_t entity, const char* table, uint32_t* outRow) {
    if (!table) return false;
    EntityRowList rows;
    const uint32_t n = LocateEntityRows(entity, rows);
    for (uint32_t i = 0; i < n; ++i)
        if (rows[i].tableName && std::strcmp(rows[i].tableName, table) == 0) {
            if (outRow) *outRow = rows[i].row;
            return true;
        }
    return false;
}

bool EntityHasRows(uint64_t entity) { return LocateEntityRowsRaw(entity, Scratch()) > 0; }

void ForEachEntityRow(uint64_t entity, const std::function<void(const char*, uint32_t)>& visit) {
    EntityRowList rows;
    const uint32_t n = LocateEntityRows(entity, rows);
    for (uint32_t i = 0; i < n; ++i)
        if (rows[i].tableName) visit(rows[i].tableName, rows[i].row);
}

uint32_t DeleteEntityRows(uint64_t entity) {
    const int64_t n = dodb_delete_entity_rows(entity);
    return n > 0 ? uint32_t(n) : 0;
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
