#pragma once
// Catalogue listing (every table with its row count and columns) and the per-thread cache
// of each table's column kinds and widths behind column views. Both rebuild themselves
// when the catalogue version moves.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane::Ecs::DoDB {

struct ListedColumn {
    std::string name;
    uint8_t kind = 0;
    uint32_t compositeGroup = 0;  // 0 for an ordinary column
    uint32_t compositeLanes = 0;
};

struct ListedTable {
    std::string name;
    uint32_t rows = 0;  // low 32 bits
    std::vector<ListedColumn> columns;
};

// A table's name and row count (low 32 bits), for a caller that needs no columns.
struct TableRows {
    std::string name;
    uint32_t rows = 0;
};

struct ColumnTypeEntry {
    std::string name;
    uint32_t kind = 0;
    uint32_t width = 0;
};

std::vector<ListedTable> ListTables();
// ListTables without the columns: the same tables in the same order, and the same
// warning once when the dump does not fit.
std::vector<TableRows> ListTableRows();
bool ListTablesRaw(std::vector<ListedTable>& out);
bool DescribeColumns(const char* table, uint64_t length, std::vector<ColumnTypeEntry>& out);
bool FieldTypeForKind(uint32_t kind, uint32_t& outFieldType);

// The entry for a column in a cached list: the name itself (ASCII case ignored), else its
// first lane (name + "_0"); null when neither is there.
const ColumnTypeEntry* FindColumnType(const std::vector<ColumnTypeEntry>& columns, const char* name, uint64_t length);

class ColumnTypeCache {
public:
    // This thread's cache.
    static ColumnTypeCache& ForThread();
    // The table's column list (exact bytes of the name), described on a miss; null when
    // it cannot be described. Valid until this thread's next lookup under a newer
    // catalogue version.
    static const std::vector<ColumnTypeEntry>* FindTable(const char* table, uint64_t length);

    uint64_t Lookups() const { return lookups_; }
    uint64_t Misses() const { return misses_; }
    uint64_t Generation() const { return generation_; }

private:
    struct Fnv {
        size_t operator()(const std::string& s) const noexcept;
    };
    ColumnTypeCache();
    std::unordered_map<std::string, std::vector<ColumnTypeEntry>, Fnv> tables_;
    uint64_t version_ = 0;
    bool valid_ = false;
    uint64_t lookups_ = 0, misses_ = 0, generation_ = 0;
};

namespace Detail {
uint64_t LastGoodDumpSize();
void SetLastGoodDumpSize(uint64_t bytes);
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
