// Arbitrary bytes decoded into replicated records (cell writes, cell deltas, reads and row
// operation deltas) and applied to the process's store with the engine manifest's tables.
// Table names come from the manifest or from the input, columns from the table or from the
// input, entity ids and cell lengths from the input. Every result must be a named error or
// a success, and its ok flag must agree with its error; the sanitizers catch any write
// outside a cell.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Host/Log.h"
#include "Sync/SyncStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;

namespace {

std::vector<std::string>& Tables() {
    static std::vector<std::string> names;
    return names;
}

void Setup() {
    if (!Ecs::DoDB::EnsureRuntime()) __builtin_trap();
    InstallTableSqlExecutor({[] { return dodb_is_ready(); },
                             [](std::string_view sql, uint32_t capacity) {
                                 return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                             }});
    SetLogFilePath("");
    const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    (void)DeferredTables::ApplyManifest(manifest, {});
    for (const TableDecl& t : manifest.archetypes) Tables().push_back(t.name);
    if (Tables().empty()) __builtin_trap();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::string Bytes(size_t len) {
        len = len < n ? len : n;
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len, n -= len;
        return s;
    }
    bool Done() const { return n == 0; }
};

std::string Table(Reader& r) {
    const uint8_t b = r.Byte();
    if (b < 0xC0) return Tables()[b % Tables().size()];
    return r.Bytes(b & 15);
}

std::string Column(Reader& r, const std::string& table) {
    const uint8_t b = r.Byte();
    if (b < 0xC0) {
        std::vector<Net::Detail::StoreColumn> columns;
        if (Net::Detail::DescribeColumns(table, columns) && !columns.empty()) return columns[b % columns.size()].name;
    }
    return r.Bytes(b & 15);
}

uint64_t Entity(Reader& r) { return r.Byte() % 9; }

std::string Value(Reader& r) {
    const uint8_t b = r.Byte();
    return r.Bytes(b < 0xF0 ? b % 17 : size_t(b & 15) * 64);
}

ReplicatedRow Row(Reader& r) {
    ReplicatedRow row;
    row.table = Table(r);
    row.entity = Entity(r);
    const uint8_t cells = r.Byte() % 6;
    for (uint8_t i = 0; i < cells; ++i) {
        std::string column = Column(r, row.table);
        row.cells.push_back({std::move(column), Value(r)});
    }
    return row;
}

void Check(const CellStoreResult& c) {
    if (c.ok != (c.error == kCellNone) || std::strcmp(CellWriteErrorName(c.error), "Unknown") == 0) __builtin_trap();
}
void Check(const DeltaApplyResult& d) {
    if (d.ok != (d.error == kDeltaNone) || std::strcmp(DeltaApplyErrorName(d.error), "Unknown") == 0) __builtin_trap();
}

// The tables keep what earlier inputs inserted; past a few thousand rows they are emptied.
void Trim() {
    uint64_t total = 0;
    for (const std::string& t : Tables()) {
        uint64_t rows = 0;
        if (dodb_table_rows(t.data(), t.size(), &rows) >= 0) total += rows;
    }
    if (total > 4096)
        for (const std::string& t : Tables()) (void)Ecs::DoDB::ClearTable(t.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    ISyncStore& store = DoDBSyncStore::Instance();
    Reader r{data, size};
    for (int records = 0; !r.Done() && records < 16; ++records) {
        switch (r.Byte() & 3) {
            case 0: {
                CellWrite w;
                w.table = Table(r);
                w.entity = Entity(r);
                w.column = Column(r, w.table);
                w.bytes = Value(r);
                Check(store.WriteCell(w));
                break;
            }
            case 1: {
                CellDelta d;
                const uint8_t rows = r.Byte() % 4;
                for (uint8_t i = 0; i < rows; ++i) d.rows.push_back(Row(r));
                Check(store.ApplyCellDelta(d));
                break;
            }
            case 2: {
                RowOpDelta d;
                const uint8_t ops = r.Byte() % 4;
                for (uint8_t i = 0; i < ops; ++i) {
                    const uint8_t kind = r.Byte();
                    d.ops.push_back({uint8_t(kind < 0xF0 ? 1 + kind % 2 : kind), Row(r)});
                }
                Check(store.ApplyRowDelta(d));
                break;
            }
            default: {
                const ReplicatedRow request = Row(r);
                ReplicatedRow reply;
                const CellStoreResult c = store.ReadCells(request, reply);
                Check(c);
                if (c.ok && reply.cells.size() != request.cells.size()) __builtin_trap();
                break;
            }
        }
    }
    Trim();
    return 0;
}
