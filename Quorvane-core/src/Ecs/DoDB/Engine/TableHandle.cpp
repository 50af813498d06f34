/*
 * Answers questions about one DoDB table by passing the borrowed name and length to the runtime on
 * each call, so nothing but the name, its length and a found flag is kept between calls. The
 * constructor settles whether the table exists, and the later queries return empty results when it
 * does not. Typed column views come from View, which separates reads from writes, while the lane
 * getters build numbered column names and go through View as well. Plain write requests for a
 * DIRTY column are refused and reported through a process-wide list guarded by a mutex.
 */
#include "Ecs/DoDB/Engine/TableHandle.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

namespace {
std::mutex g_refusedMutex;
// Holds the "table.column" keys already logged. It grows by one entry per distinct refused column
// and is read or changed only under g_refusedMutex.
std::vector<std::string> g_refused;

// Counts null as length 0, so a caller's single test for zero length covers both a null and an
// empty column name.
uint64_t Len(const char* s) { return s ? std::strlen(s) : 0; }
}  // namespace

void ReportDirtyColumnWriteRefused(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength) {
    std::string text;
    if (table) text.append(table, tableLength);
    text += '.';
    if (column) text.append(column, columnLength);
    {
        // The search and the insert share one lock, so two threads refused on the same column at
        // once produce one log line. The lock is released before LogError runs.
        std::lock_guard<std::mutex> lock(g_refusedMutex);
        for (const std::string& s : g_refused)
            if (s == text) return;
        g_refused.push_back(text);
    }
    LogError("[#338] GetColumnForWrite('" + text +
             "') REFUSED: the column declares DIRTY, so a write pointer can only be acquired together with its "
             "dirty-bit base. Use GetColumnForWriteDirty(), dodb_column_write_cell(), or the read-only GetColumn() if "
             "the caller never writes.");
}

namespace Detail {
void ResetDirtyColumnWriteRefusalsForTesting() {
    std::lock_guard<std::mutex> lock(g_refusedMutex);
    g_refused.clear();
}
}  // namespace Detail

// A null name becomes an empty string, so name_ is never null. Only the sign of the row query
// decides found_, which means a table with zero rows still counts as found. The flag is not
// refreshed, so a table created later needs a new handle.
TableHandle::TableHandle(const char* name, uint64_t length) {
    if (!name) {
        name = "";
        length = 0;
    }
    name_ = name;
    length_ = length;
    if (*name && length && EnsureRuntime()) {
        uint64_t rows = 0;
        found_ = dodb_table_rows(name, length, &rows) >= 0;
    }
}

TableHandle TableHandle::FromName(const char* name) {
    if (!name || !*name) return TableHandle();
    return TableHandle(name, std::strlen(name));
}

// Asks the runtime again on each call. Zero can mean an empty table, a missing one or a failed
// query; Found() tells the missing one apart.
uint64_t TableHandle::RowCount() const {
    if (!found_) return 0;
    uint64_t rows = 0;
    return dodb_table_rows(name_, length_, &rows) >= 0 ? rows : 0;
}

// Also returns false when the table was not found or the runtime is not available, so false alone
// does not prove that a pointer is still valid.
bool TableHandle::LayoutChanged(uint64_t epoch) const {
    if (!found_ || !EnsureRuntime()) return false;
    return dodb_table_epoch_changed(name_, length_, epoch) != 0;
}

ColumnView TableHandle::View(const char* column, uint64_t length, bool write) const {
    ColumnView v;
    if (!found_ || !column || length == 0 || length_ == 0 || !EnsureRuntime()) return v;
    void* data = nullptr;
    dodb_rows_epoch re{};
    // Only the write path uses LookupTableColumn, whose DODB_E_DIRTY_COLUMN answer becomes a
    // logged refusal and an empty view below.
    int64_t r = write ? ::Oskeldar::Quorvane::DoDB::LookupTableColumn(name_, length_, column, length, &data, &re)
                      : dodb_column_get(name_, length_, column, length, &data, &re);
    if (r == DODB_E_DIRTY_COLUMN && write) {
        ReportDirtyColumnWriteRefused(name_, length_, column, length);
        return v;
    }
    if (r < 0 || !data) return v;
    v.data = data;
    v.rows = re.rows;
    v.epoch = re.epoch;
    // The type is extra information: if the cache has no entry, the view still carries its data,
    // with kind 255 and width 0.
    if (const auto* cols = ColumnTypeCache::FindTable(name_, length_))
        if (const ColumnTypeEntry* e = FindColumnType(*cols, column, length)) {
            v.kind = e->kind;
            v.width = e->width;
        }
    return v;
}

ColumnView TableHandle::GetColumn(const char* column) const { return View(column, Len(column), false); }
ColumnView TableHandle::GetColumnLen(const char* column, uint64_t length) const { return View(column, length, false); }
ColumnView TableHandle::GetColumnForWrite(const char* column) const { return View(column, Len(column), true); }
ColumnView TableHandle::GetColumnForWriteLen(const char* column, uint64_t length) const {
    return View(column, length, true);
}

ColumnView TableHandle::GetColumnForWriteDirty(const char* column, uint8_t** outDirty) const {
    // Cleared before any check, so each early return leaves the caller with a null bitmap rather
    // than a stale pointer.
    if (outDirty) *outDirty = nullptr;
    ColumnView v;
    uint64_t length = Len(column);
    if (!found_ || length == 0 || !EnsureRuntime()) return v;
    void* data = nullptr;
    uint8_t* dirty = nullptr;
    dodb_rows_epoch re{};
    int64_t r = dodb_column_get_dirty(name_, length_, column, length, &data, &dirty, &re);
    if (r < 0 || !data) return v;
    v.data = data;
    v.rows = re.rows;
    v.epoch = re.epoch;
    if (const auto* cols = ColumnTypeCache::FindTable(name_, length_))
        if (const ColumnTypeEntry* e = FindColumnType(*cols, column, length)) {
            v.kind = e->kind;
            v.width = e->width;
        }
    if (outDirty) *outDirty = dirty;
    return v;
}

// Consults only the type cache and fetches no cells. The found flag separates a real answer from
// the default kind of 255.
ColumnTypeAnswer TableHandle::ColumnType(const char* column) const {
    ColumnTypeAnswer a;
    uint64_t length = Len(column);
    if (!found_ || length == 0 || !EnsureRuntime()) return a;
    if (const auto* cols = ColumnTypeCache::FindTable(name_, length_))
        if (const ColumnTypeEntry* e = FindColumnType(*cols, column, length)) {
            a.kind = e->kind;
            a.width = e->width;
            a.found = true;
        }
    return a;
}

uint8_t* TableHandle::DirtyBits(const char* column, uint64_t* outRows) const {
    if (outRows) *outRows = 0;
    uint64_t length = Len(column);
    if (!found_ || length == 0 || !EnsureRuntime()) return nullptr;
    uint8_t* bits = nullptr;
    uint64_t rows = 0;
    if (dodb_dirty_bits(name_, length_, column, length, &bits, &rows) < 0 || !bits) return nullptr;
    if (outRows) *outRows = rows;
    return bits;
}

// Drops the epoch, so a caller that keeps the pointer has nothing to give LayoutChanged;
// ColumnDataAndEpoch returns both.
void* TableHandle::ColumnData(const char* column) const {
    if (!found_ || Len(column) == 0) return nullptr;
    void* data = nullptr;
    dodb_rows_epoch re{};
    return dodb_column_get(name_, length_, column, Len(column), &data, &re) < 0 ? nullptr : data;
}

void* TableHandle::ColumnDataAndEpoch(const char* column, uint64_t* outEpoch) const {
    if (outEpoch) *outEpoch = 0;
    if (!found_ || Len(column) == 0) return nullptr;
    void* data = nullptr;
    dodb_rows_epoch re{};
    if (dodb_column_get(name_, length_, column, Len(column), &data, &re) < 0) return nullptr;
    if (outEpoch) *outEpoch = re.epoch;
    return data;
}

// Applies the same DIRTY refusal as a write through View, but returns the bare pointer without
// rows, epoch or type.
void* TableHandle::ColumnForWriteData(const char* column) const {
    if (!found_ || Len(column) == 0) return nullptr;
    void* data = nullptr;
    dodb_rows_epoch re{};
    int64_t r = ::Oskeldar::Quorvane::DoDB::LookupTableColumn(name_, length_, column, Len(column), &data, &re);
    if (r == DODB_E_DIRTY_COLUMN) {
        ReportDirtyColumnWriteRefused(name_, length_, column, Len(column));
        return nullptr;
    }
    return r < 0 ? nullptr : data;
}

void* TableHandle::LaneColumn(const char* field, int lane, bool write, uint64_t* outRows) const {
    if (!field) return nullptr;
    char name[80];
    int n = std::snprintf(name, sizeof name, "%s_%d", field, lane);
    // Field "velocity" with lane 2 gives "velocity_2". A name that needs 80 characters or more is
    // rejected, because a truncated one could match a different column.
    if (n <= 0 || n >= int(sizeof name)) return nullptr;
    ColumnView v = View(name, uint64_t(n), write);
    if (!v.data) return nullptr;
    if (outRows) *outRows = v.rows;
    return v.data;
}

float2View TableHandle::GetFloat2(const char* field) const {
    float2View v;
    // Each lane that is found overwrites rows, and a missing lane leaves it alone. A view can
    // therefore have a null lane beside a non-zero row count, so test each pointer before use.
    v.lane0 = static_cast<float*>(LaneColumn(field, 0, false, &v.rows));
    v.lane1 = static_cast<float*>(LaneColumn(field, 1, false, &v.rows));
    return v;
}

float2View TableHandle::GetFloat2ForWrite(const char* field) const {
    float2View v;
    v.lane0 = static_cast<float*>(LaneColumn(field, 0, true, &v.rows));
    v.lane1 = static_cast<float*>(LaneColumn(field, 1, true, &v.rows));
    return v;
}

float3View TableHandle::GetFloat3(const char* field) const {
    float3View v;
    v.x = static_cast<float*>(LaneColumn(field, 0, false, &v.rows));
    v.y = static_cast<float*>(LaneColumn(field, 1, false, &v.rows));
    v.z = static_cast<float*>(LaneColumn(field, 2, false, &v.rows));
    return v;
}

float3View TableHandle::GetFloat3Complete(const char* field) const {
    float3View v = GetFloat3(field);
    // With rows at 0, a loop over the view does nothing when a lane is missing, although the lanes
    // that were found keep their pointers.
    if (!v.x || !v.y || !v.z) v.rows = 0;
    return v;
}

float4View TableHandle::GetFloat4(const char* field) const {
    float4View v;
    v.lane0 = static_cast<float*>(LaneColumn(field, 0, false, &v.rows));
    v.lane1 = static_cast<float*>(LaneColumn(field, 1, false, &v.rows));
    v.lane2 = static_cast<float*>(LaneColumn(field, 2, false, &v.rows));
    v.lane3 = static_cast<float*>(LaneColumn(field, 3, false, &v.rows));
    return v;
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
