/*
 * Reorders the rows of the table named by the current frame cull record so that rows close in
 * space lie close in memory. The three position columns become 18-bit Morton keys, a counting sort
 * turns the keys into a permutation, and that one permutation is applied to the fixed-width
 * columns, the packed booleans and the validity bits. The checks come before the first row moves,
 * because a table with only some columns permuted would mix up its rows. Afterwards the dirty
 * ranges, keys, zone maps and GPU slots are brought in line with the new order. The working
 * buffers and the cached plan are shared statics without a lock, so calls must not overlap.
 */
#include "Systems/SpatialResort/SpatialResort.h"

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/GpuInstanceTable.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {
namespace {

namespace Git = Rendering::GpuInstanceTable;

// Rows per job range; tables below kMinRows are not re-sorted. The key count is 64 cubed, one key
// for each cell of a grid with 6 bits per axis.
constexpr uint32_t kRange = 4096;
constexpr uint32_t kMinRows = 8192;
constexpr uint32_t kKeyCount = 1u << 18;

// Element width of a kind that can be permuted; 0 for BOOL and ZEROSIZE; -1 refused.
int32_t WidthOfKind(uint32_t kind) {
    switch (kind) {
    case DODB_INT8: case DODB_UINT8: return 1;
    case DODB_INT16: case DODB_UINT16: case DODB_FLOAT16: return 2;
    case DODB_INT: case DODB_UINT32: case DODB_FLOAT: return 4;
    case DODB_BIGINT: case DODB_UINT64: case DODB_DOUBLE: case DODB_TIMESTAMP: return 8;
    case DODB_BOOL: case DODB_ZEROSIZE: return 0;
    default: return -1;
    }
}

struct RangeJob final : ParallelForJob {
    const std::function<void(uint32_t, uint32_t)>* body = nullptr;
    uint32_t count = 0;
    void Execute(uint32_t range) override {
        // The last range is cut at the row count: with 10000 rows, range 2 covers 8192 to 9999.
        const uint32_t begin = range * kRange;
        (*body)(begin, std::min(count, begin + kRange));
    }
};

// Buffers kept between calls so that a repeated re-sort can reuse their capacity instead of
// allocating again.
struct Work {
    std::vector<uint32_t> keys, counts, permutation;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> bits;
};
Work& Scratch() {
    static Work* w = new Work();
    return *w;
}

// Moves a bit array with the rows: bit j takes old bit permutation[j].
void PermuteBits(uint8_t* bits, const uint32_t* permutation, uint32_t n, std::vector<uint8_t>& copy) {
    if (!bits) return;
    // Reads come from this snapshot because the loop overwrites bits that later rows may still
    // need. Ten rows take two bytes, and the unused bits of the last byte keep their values.
    copy.assign(bits, bits + (n + 7) / 8);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t i = permutation[j];
        const bool v = (copy[i / 8] >> (i % 8)) & 1u;
        // For j = 9 with permutation[9] = 3, bit 3 of old byte 0 lands in bit 1 of byte 1.
        bits[j / 8] = uint8_t(v ? bits[j / 8] | (1u << (j % 8)) : bits[j / 8] & ~(1u << (j % 8)));
    }
}

}  // namespace

namespace ResortDetail {

// Runs the body over consecutive ranges and returns only when all are done. The body may run on
// several threads at once, so it must write only to its own range.
void ForChunks(uint32_t count, const std::function<void(uint32_t, uint32_t)>& body) {
    const uint32_t ranges = (count + kRange - 1) / kRange;
    // Four ranges, that is 12289 rows or more, are needed before jobs are used; smaller counts run
    // inline on the caller.
    if (JobScheduler::WorkerCount() > 0 && ranges > 3) {
        RangeJob job;
        job.body = &body;
        job.count = count;
        // The job lives on this stack frame and points to the caller's body, so the wait has to
        // finish before returning.
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, ranges, 0));
        return;
    }
    for (uint32_t begin = 0; begin < count; begin += kRange) body(begin, std::min(count, begin + kRange));
}

// On return, permutation[j] is the old row that belongs at new position j. Keys and counts are
// work buffers whose contents are replaced.
void BuildMortonPermutation(const float* x, const float* y, const float* z, uint32_t n, std::vector<uint32_t>& keys,
                            std::vector<uint32_t>& counts, std::vector<uint32_t>& permutation) {
    keys.resize(n);
    permutation.resize(n);
    const float* lanes[3] = {x, y, z};
    float lo[3], scale[3];
    for (int a = 0; a < 3; ++a) {
        float mn = 1e30f, mx = -1e30f;
        for (uint32_t i = 0; i < n; ++i) {
            const float v = lanes[a][i];
            if (v < mn) mn = v;  // NaN compares false and never becomes a bound
            if (v > mx) mx = v;
        }
        const float e = mx - mn;
        lo[a] = mn;
        // Stopping just short of 64 keeps the largest value in cell 63; a full 64 would wrap to 0
        // under the mask. Over an extent of 10, the value 5 scales to about 31.9995 and falls in
        // cell 31. A nearly flat axis divides by 1 instead, which puts its values in cell 0.
        scale[a] = 63.999f / (e > 1e-6f ? e : 1.0f);
    }
    ForChunks(n, [&](uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; ++i) {
            uint32_t q[3];
            for (int a = 0; a < 3; ++a) q[a] = uint32_t(int64_t((lanes[a][i] - lo[a]) * scale[a])) & 63u;
            uint32_t key = 0;
            for (uint32_t b = 0; b < 6; ++b)
                for (uint32_t a = 0; a < 3; ++a) key |= ((q[a] >> b) & 1u) << (3 * b + a);
            keys[i] = key;
        }
    });
    counts.assign(kKeyCount + 1, 0);
    // Counting one place higher makes the running sum leave in counts[k] the first output position
    // of key k.
    for (uint32_t i = 0; i < n; ++i) ++counts[keys[i] + 1];
    for (uint32_t k = 1; k <= kKeyCount; ++k) counts[k] += counts[k - 1];
    // Going through the rows in order keeps rows with equal keys in their old order. Keys 2, 0, 2
    // give the permutation 1, 0, 2.
    for (uint32_t i = 0; i < n; ++i) permutation[counts[keys[i]]++] = i;
}

void PermuteColumn(void* column, uint32_t width, const uint32_t* permutation, uint32_t n, std::vector<uint8_t>& scratch) {
    // Sized for the widest element, 8 bytes, so one buffer serves columns of any permitted width.
    if (scratch.size() < size_t(n) * 8) scratch.resize(size_t(n) * 8);
    auto* data = static_cast<uint8_t*>(column);
    uint8_t* tmp = scratch.data();
    // Gathers into the scratch buffer first, since writing in place would destroy source rows not
    // yet read. The copy back can start only once this pass has finished.
    ForChunks(n, [&](uint32_t begin, uint32_t end) {
        for (uint32_t j = begin; j < end; ++j) std::memcpy(tmp + size_t(j) * width, data + size_t(permutation[j]) * width, width);
    });
    ForChunks(n, [&](uint32_t begin, uint32_t end) {
        std::memcpy(data + size_t(begin) * width, tmp + size_t(begin) * width, size_t(end - begin) * width);
    });
}

}  // namespace ResortDetail

// Holds one plan, for the last table and catalogue version asked for. The returned reference is to
// shared storage, so a call for another table or version replaces what it shows.
const ResortPlan& ResortPlan::For(const std::string& table) {
    static ResortPlan* plan = new ResortPlan();
    static std::string cachedName;
    static uint64_t cachedVersion = ~0ull;
    const uint64_t version = CatalogIfReady();
    if (table == cachedName && version == cachedVersion) return *plan;
    *plan = ResortPlan{};
    cachedName = table;
    cachedVersion = version;
    for (const ListedTable& t : ListTables()) {
        if (t.name != table) continue;
        for (const ListedColumn& c : t.columns) {
            const int32_t w = WidthOfKind(c.kind);
            if (w > 0) {
                plan->permuted.push_back(c.name);
                plan->widths.push_back(uint32_t(w));
            } else if (w == 0) {
                // Booleans are bit-packed and zero-size columns have no elements to move, so both
                // are left out of the byte-wise permutation but still get marked dirty.
                plan->unmoved.push_back(c.name);
            } else if (plan->refused.empty()) {
                // Only the first refused column is kept, for the log message; a single one is
                // enough to stop the whole table from being re-sorted.
                plan->refused = c.name;
            }
        }
        if (!plan->refused.empty())
            LogError("[SpatialResort] refusing to re-sort '" + table + "': column '" + plan->refused +
                     "' is variable-width and cannot be permuted");
        break;
    }
    return *plan;
}

// Returns true only when the rows were reordered; at each false return no row has been moved.
bool SpatialResort() {
    const std::string name = Quorvane::Systems::FrameCullRecord::Current().table;
    if (name.empty()) return false;
    const ResortPlan& plan = ResortPlan::For(name);
    if (!plan.refused.empty() || plan.permuted.empty()) return false;
    const TableHandle handle = TableHandle::FromName(name.c_str());
    dodb_table* t = dodb_table_find_exact(name.c_str(), name.size());
    if (!t) return false;
    std::vector<void*> data(plan.permuted.size(), nullptr);
    uint64_t rows = 0;
    int32_t pos[3] = {-1, -1, -1}, gpuSlot = -1;
    for (size_t i = 0; i < plan.permuted.size(); ++i) {
        uint8_t* dirty = nullptr;
        const ColumnView v = handle.GetColumnForWriteDirty(plan.permuted[i].c_str(), &dirty);
        // One permutation serves all columns, so they must agree on the row count.
        if (!v.data || (i > 0 && v.rows != rows)) return false;
        rows = v.rows;
        data[i] = v.data;
        for (int a = 0; a < 3; ++a)
            if (plan.permuted[i] == "pos_" + std::to_string(a)) pos[a] = int32_t(i);
        if (plan.permuted[i] == "gpu_slot") gpuSlot = int32_t(i);
    }
    // Row numbers are stored in 32 bits, which sets the upper limit.
    if (rows < kMinRows || rows > 0xFFFFFFFFull) return false;
    if (pos[0] < 0 || pos[1] < 0 || pos[2] < 0) return false;
    const uint32_t n = uint32_t(rows);
    Work& w = Scratch();
    ResortDetail::BuildMortonPermutation(static_cast<const float*>(data[pos[0]]), static_cast<const float*>(data[pos[1]]),
                                         static_cast<const float*>(data[pos[2]]), n, w.keys, w.counts, w.permutation);
    for (size_t i = 0; i < plan.permuted.size(); ++i)
        ResortDetail::PermuteColumn(data[i], plan.widths[i], w.permutation.data(), n, w.scratch);
    // Bit-packed booleans and every column's validity bits move with their rows.
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        dodb_column& col = t->columns[c];
        if (col.kind == DODB_ZEROSIZE) continue;
        if (col.kind == DODB_BOOL) {
            uint8_t* dirty = nullptr;
            handle.GetColumnForWriteDirty(col.name, &dirty);
            PermuteBits(col.data, w.permutation.data(), n, w.bits);
        }
        // Validity moves for booleans as well as for other kinds, otherwise a null would stay at
        // its old position and attach to a different row.
        PermuteBits(col.validity, w.permutation.data(), n, w.bits);
    }
    // The permutation wrote through raw pointers and can change any row, so the full range is
    // marked.
    for (const std::string& c : plan.permuted) MarkDirty(name.c_str(), c.c_str(), 0, n);
    for (const std::string& c : plan.unmoved) MarkDirty(name.c_str(), c.c_str(), 0, n);
    // The entity index and unique keys hold row numbers; a new layout epoch rebuilds the
    // index on its next use, and the zone maps are built again from the new order.
    t->layoutEpoch += 1;
    dodb_keys_rebuild_all(t);
    for (uint32_t c = 0; c < t->columnCount; ++c) dodb_column_rebuild_zonemap(name.c_str(), name.size(), c);
    // The GPU table is reordered only when its dynamic count equals this table's row count, so
    // that rows and instances can pair one to one.
    if (gpuSlot >= 0 && n == Git::DynamicCount()) {
        auto* slots = static_cast<uint32_t*>(data[gpuSlot]);
        // Receives the slot numbers as they moved with their rows, so it must run before the loop
        // below replaces them. In append-only mode slots then follow row order, with row 5 holding
        // kDynamicSlotBit | 5.
        Git::ReorderDynamic(slots, n);
        if (Git::DynamicAppendOnly())
            for (uint32_t i = 0; i < n; ++i) slots[i] = Rendering::kDynamicSlotBit | i;
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
