#include "Ecs/DoDB/Engine/Catalog.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

namespace {

constexpr uint64_t kFirstDump = 65536;
constexpr uint64_t kLargestDump = 67108864;

uint64_t g_lastGoodDump = kFirstDump;  // unsynchronised: a stale value only costs retries
std::atomic<bool> g_warnedPartial{false};

thread_local std::vector<uint8_t> t_dumpBuffer;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
bool EqualNoCase(const char* a, const char* b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

uint64_t Detail::LastGoodDumpSize() { return g_lastGoodDump; }
void Detail::SetLastGoodDumpSize(uint64_t bytes) { g_lastGoodDump = bytes; }

namespace {

void ReadColumns(ListedTable& t, const uint8_t* buf, uint64_t& pos, uint64_t n, uint16_t k, bool& ok) {
    t.columns.assign(k, ListedColumn{});
    for (uint16_t i = 0; i < k; ++i) {
        if (pos + 2 > n) { ok = false; return; }
        uint8_t kind = buf[pos], M = buf[pos + 1];
        pos += 2;
        if (pos + M > n) { ok = false; return; }
        t.columns[i].kind = kind;
        t.columns[i].name.assign(reinterpret_cast<const char*>(buf + pos), M);
        pos += M;
    }
}

// Steps over the column entries without keeping them: a caller of names and rows only
// pays for no column strings.
void ReadColumns(TableRows&, const uint8_t* buf, uint64_t& pos, uint64_t n, uint16_t k, bool& ok) {
    for (uint16_t i = 0; i < k; ++i) {
        if (pos + 2 > n) { ok = false; return; }
        pos += 2 + uint64_t(buf[pos + 1]);
        if (pos > n) { ok = false; return; }
    }
}

// The catalogue dump, read into one entry a table; false when even the largest buffer
// did not hold it (out then has the tables read whole).
template <typename Entry>
bool ReadDump(std::vector<Entry>& out) {
    uint64_t c = std::max(g_lastGoodDump, kFirstDump);
    while (c <= kLargestDump) {
        if (t_dumpBuffer.size() < c) t_dumpBuffer.resize(c, 0);
        const uint8_t* buf = t_dumpBuffer.data();
        uint64_t n = dodb_catalog_dump(t_dumpBuffer.data(), c);
        if (n > c) n = c;
        out.clear();
        if (n < 2) return true;
        uint16_t count = U16(buf);
        out.resize(count);
        uint64_t pos = 2;
        size_t parsed = 0;
        bool ok = true;
        for (; parsed < count; ++parsed) {
            if (pos >= n) { ok = false; break; }
            uint8_t L = buf[pos];
            if (pos + L + 7 > n) { ok = false; break; }
            Entry& t = out[parsed];
            t.name.assign(reinterpret_cast<const char*>(buf + pos + 1), L);
            pos += 1 + L;
            t.rows = U32(buf + pos);
            pos += 4;
            uint16_t k = U16(buf + pos);
            pos += 2;
            ReadColumns(t, buf, pos, n, k, ok);
            if (!ok) break;
        }
        if (ok) {
            g_lastGoodDump = c;
            return true;
        }
        out.resize(parsed);
        c *= 2;
    }
    return false;
}

void WarnPartialOnce(size_t tables) {
    if (g_warnedPartial.exchange(true)) return;
    LogLine::BeginError() << "[DoDB::ListTables] the catalog dump did not fit " << kLargestDump << " bytes; returning "
                          << tables
                          << " table(s), which is NOT the whole catalog. Callers selecting tables from this list "
                             "will miss the rest.";
}

}  // namespace

bool ListTablesRaw(std::vector<ListedTable>& out) { return ReadDump(out); }

// This thread's last whole listing and the catalogue version read before it: while the
// version stands no table was made, dropped or renamed, so only the rows are read again
// (the physics gather lists the tables every step).
struct RowsListing {
    bool valid = false;
    uint64_t version = 0;
    std::vector<TableRows> tables;
    std::vector<uint32_t> rows;
};
thread_local RowsListing t_rowsListing;

std::vector<TableRows> ListTableRows() {
    std::vector<TableRows> tables;
    if (!EnsureRuntime()) return tables;
    RowsListing& last = t_rowsListing;
    const uint64_t version = dodb_catalog();
    if (last.valid && last.version == version) {
        last.rows.resize(last.tables.size());
        if (dodb_catalog_rows(last.rows.data(), last.rows.size()) == last.tables.size()) {
            for (size_t i = 0; i < last.tables.size(); ++i) last.tables[i].rows = last.rows[i];
            return last.tables;
        }
    }
    last.valid = ReadDump(tables);
    if (!last.valid) WarnPartialOnce(tables.size());
    last.version = version;
    if (last.valid) last.tables = tables;
    return tables;
}

std::vector<ListedTable> ListTables() {
    std::vector<ListedTable> tables;
    if (!EnsureRuntime()) return tables;
    if (!ListTablesRaw(tables)) WarnPartialOnce(tables.size());
    std::vector<dodb_column_descriptor> desc;
    for (ListedTable& t : tables) {
        if (t.columns.empty()) continue;
        desc.assign(t.columns.size(), dodb_column_descriptor{});
        int64_t r = dodb_table_describe(t.name.data(), t.name.size(), desc.data(), desc.size());
        if (r < 0) continue;
        size_t m = std::min<size_t>(size_t(r), t.columns.size());
        for (size_t i = 0; i < m; ++i) {
            t.columns[i].compositeGroup = desc[i].group;
            t.columns[i].compositeLanes = desc[i].lanes;
        }
    }
    return tables;
}

bool DescribeColumns(const char* table, uint64_t length, std::vector<ColumnTypeEntry>& out) {
    static constexpr uint64_t kSizes[] = {64, 512, 4096};
    std::vector<dodb_column_descriptor> desc;
    for (uint64_t size : kSizes) {
        desc.assign(size, dodb_column_descriptor{});
        int64_t r = dodb_table_describe(table, length, desc.data(), size);
        if (r == DODB_E_SMALL_BUFFER) continue;
        if (r < 0) return false;
        out.clear();
        out.reserve(size_t(r));
        for (int64_t i = 0; i < r && uint64_t(i) < size; ++i) {
            const dodb_column_descriptor& d = desc[size_t(i)];
            ColumnTypeEntry e;
            e.name.assign(d.name, strnlen(d.name, sizeof d.name));
            e.kind = d.kind;
            e.width = int32_t(d.width) < 1 ? 0 : d.width;
            out.push_back(std::move(e));
        }
        return true;
    }
    return false;
}

bool FieldTypeForKind(uint32_t kind, uint32_t& out) {
    // DoDB column kind -> engine component field type code.
    static constexpr int8_t kMap[18] = {5, 6, 7, 8, 1, 2, 3, 4, 9, 10, 0, 12, 13, 14, -1, 11, -1, 26};
    if (kind >= 18 || kMap[kind] < 0) return false;
    out = uint32_t(kMap[kind]);
    return true;
}

const ColumnTypeEntry* FindColumnType(const std::vector<ColumnTypeEntry>& columns, const char* name, uint64_t length) {
    if (!name) return nullptr;
    for (const ColumnTypeEntry& e : columns)
        if (e.name.size() == length && EqualNoCase(e.name.data(), name, length)) return &e;
    for (const ColumnTypeEntry& e : columns)
        if (e.name.size() == length + 2 && EqualNoCase(e.name.data(), name, length) && e.name[length] == '_' &&
            e.name[length + 1] == '0')
            return &e;
    return nullptr;
}

size_t ColumnTypeCache::Fnv::operator()(const std::string& s) const noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return size_t(h);
}

ColumnTypeCache::ColumnTypeCache() : tables_(8) { tables_.max_load_factor(1.0f); }

ColumnTypeCache& ColumnTypeCache::ForThread() {
    thread_local ColumnTypeCache cache;
    return cache;
}

const std::vector<ColumnTypeEntry>* ColumnTypeCache::FindTable(const char* table, uint64_t length) {
    ColumnTypeCache& c = ForThread();
    ++c.lookups_;
    uint64_t version = dodb_catalog();
    if (!c.valid_ || c.version_ != version) {
        c.tables_.clear();
        c.version_ = version;
        c.valid_ = true;
        ++c.generation_;
    }
    if (!table) return nullptr;
    std::string key(table, length);
    auto it = c.tables_.find(key);
    if (it != c.tables_.end()) return &it->second;
    ++c.misses_;
    std::vector<ColumnTypeEntry> cols;
    if (!DescribeColumns(table, length, cols)) return nullptr;
    return &c.tables_.emplace(std::move(key), std::move(cols)).first->second;
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
