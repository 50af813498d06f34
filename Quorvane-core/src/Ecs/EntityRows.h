#pragma once
// Entity row operations: rows by table name (a table the boot deferred is created on its
// first use and the operation repeated) and rows by entity across every table, kept in
// small fixed buffers and per-thread scratch so the common case allocates nothing.
//
// Thread rules: the operations by entity (locate, find, visit, has, delete) may be called
// from any thread; the table names they return stay valid until the catalogue changes.
// The operations by table name take no lock of their own: callers order writes to one
// table. An EntityRowList belongs to the thread that fills it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Ecs/DoDB/Query/DoDbQuery.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

struct EntityRowRef {
    uint32_t tableId = 0;
    uint32_t row = 0;
    const char* tableName = nullptr;
};

class EntityRowList {
public:
    static constexpr uint32_t kInline = 16;
    void Clear() {
        count_ = 0;
        overflow_.clear();
    }
    void Push(const EntityRowRef& ref);
    uint32_t Count() const { return count_; }
    const EntityRowRef& operator[](uint32_t i) const { return count_ > kInline ? overflow_[i] : inline_[i]; }
    bool UsesOverflow() const { return count_ > kInline; }

private:
    EntityRowRef inline_[kInline];
    std::vector<EntityRowRef> overflow_;
    uint32_t count_ = 0;
};

struct TableColumnInfo {
    std::string name;
    uint32_t width = 0;
};

int64_t InsertRow(const char* table, const void* const* cells);
int64_t ReserveRows(const char* table, uint64_t n);
int64_t EnsureCapacity(const char* table, uint64_t n);
int64_t CommitRowsNoZonemap(const char* table, uint64_t n);
int64_t RebuildColumnZonemap(const char* table, uint64_t column);
int64_t DeleteRow(const char* table, uint64_t row);
int64_t ClearTable(const char* table);
int64_t TruncateTable(const char* table, uint64_t keep);
bool ListTableColumns(const char* table, std::vector<TableColumnInfo>& out);

uint32_t LocateEntityRows(uint64_t entity, EntityRowList& out);
uint32_t FindEntityRows(uint64_t entity, EntityRowList& out);
uint32_t LocateEntityRowsRaw(uint64_t entity, std::vector<dodb_entity_location>& scratch);
bool TryFindEntityRowInTable(uint64_t entity, const char* table, uint32_t* outRow);
bool EntityHasRows(uint64_t entity);
void ForEachEntityRow(uint64_t entity, const std::function<void(const char* table, uint32_t row)>& visit);
uint32_t DeleteEntityRows(uint64_t entity);

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
