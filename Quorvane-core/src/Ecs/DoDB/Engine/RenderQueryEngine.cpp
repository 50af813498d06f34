#include "Ecs/DoDB/Engine/RenderQueryEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"

namespace {

constexpr uint32_t kTables = 16;
constexpr uint32_t kSelects = 64;
constexpr uint32_t kName = 64;
constexpr uint32_t kMaxLanes = 32;
constexpr uint32_t kMaxDenseKeys = 16384;
constexpr uint64_t kBlockRows = 4096;
constexpr uint32_t kHashSlots = 16384;
constexpr uint32_t kMaxSparseKeys = 8192;
constexpr uint32_t kMaxTasks = 64;
constexpr uint64_t kPage = 4096;
constexpr int64_t kInvalid = -9, kNoTable = -2, kNoColumn = -3, kBadColumn = -4, kNoMemory = -1;
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

// The fields in the order the query is described, built and run.
struct dodb_render_query {
    // The context's parts; they are the context's own types, so they share its linkage.
    struct LodBinding {
        uint8_t bound;
        const uint32_t* first;
        const uint8_t* levels;
        const void* kept0;
        uint32_t keyCount;
        const uint16_t* thresholds;
        const uint64_t* kept1;
        const uint16_t* lodKeys;
        uint32_t kept2;
    };

    struct TagFilter {
        char name[kName];
        uint32_t length;
        uint8_t enabled;
        uint64_t required;
        uint64_t excluded;
    };

    struct BlockBounds {
        const float* boxes;
        uint64_t count;
        char table[kName];
        uint32_t length;
    };

    char tableNames[kTables][kName];
    uint32_t tableLengths[kTables];
    uint32_t tableCount;
    char selectNames[kSelects][kName];
    uint32_t selectLengths[kSelects];
    uint32_t selectCount;
    uint32_t cullMode;
    char orderName[kName];
    uint32_t orderLength;
    uint32_t orderDirection;
    uint8_t orderSet;
    uint8_t built;
    dodb_table* tables[kTables];
    uint32_t selectColumn[kSelects][kTables];
    uint32_t selectWidth[kSelects];
    uint32_t selectLanes[kSelects];
    uint32_t selectLaneWidth[kSelects];
    uint8_t laneColumns[kSelects][kTables][kMaxLanes];
    int32_t orderSelect;
    uint64_t catalogueVersion;
    uint32_t boundsColumns[kTables][7];  // centre x, y, z, radius, half extent x, y, z
    uint8_t hasCentreExtent[kTables];
    uint8_t hasBox[kTables];
    uint8_t noSpatialIndex[kTables];
    uint32_t boxColumns[kTables][6];
    int32_t distanceColumns[kTables][3];  // dist_sq (-1 absent), lod_min, lod_max
    uint8_t hasLod[kTables];
    LodBinding lod;
    uint32_t denseKeys;
    uint64_t keyStart;
    uint64_t keyEnd;
    TagFilter tag;
    int32_t tagColumn[kTables];
    BlockBounds blocks;
    void* scratch;
    uint64_t scratchBytes;
    uint64_t parallelRuns;
    uint8_t reserved[8];
};
static_assert(sizeof(dodb_render_query) == 44760, "a render-query context is 44,760 bytes");

namespace {

using Query = dodb_render_query;

uint64_t RoundToPage(uint64_t n) { return (n + kPage - 1) / kPage * kPage; }

bool NameFits(const char* name, uint64_t length) { return name && length >= 1 && length <= 63; }

bool SameName(const char* a, uint64_t aLength, const char* b, uint64_t bLength) {
    return aLength == bLength && dodb_name_prefix_equal_ci(a, b, aLength) == 1;
}

uint32_t ColumnNameLength(const dodb_column& c) { return uint32_t(strnlen(c.name, kName)); }

int32_t FindColumn(const dodb_table* t, const char* name, uint64_t length) {
    const int64_t c = dodb_find_column(t, name, length);
    return c < 0 ? -1 : int32_t(c);
}

// The column when it exists with that width, else -1.
int32_t FindColumnOfWidth(const dodb_table* t, const char* name, uint32_t width) {
    const int32_t c = FindColumn(t, name, std::strlen(name));
    return c >= 0 && t->columns[c].width == width ? c : -1;
}

void CopyName(char* to, uint32_t* toLength, const char* name, uint64_t length) {
    std::memset(to, 0, kName);
    std::memcpy(to, name, size_t(length));
    *toLength = uint32_t(length);
}

// "name_<i>": the lane number, or -1 when the column is not a lane of that name.
int32_t LaneNumber(const dodb_column& c, const char* name, uint32_t length) {
    const uint32_t n = ColumnNameLength(c);
    if (n < length + 2 || c.name[length] != '_' || !SameName(c.name, length, name, length)) return -1;
    const char* digits = c.name + length + 1;
    const uint32_t count = n - length - 1;
    if (count > 2 || (count > 1 && digits[0] == '0')) return -1;
    int32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        v = v * 10 + (digits[i] - '0');
    }
    return v;
}

// ---------------------------------------------------------------------------------------
// Build

int64_t ResolveCompound(Query* q, uint32_t s, uint32_t ti, const dodb_table* t, uint8_t state) {
    const char* name = q->selectNames[s];
    const uint32_t length = q->selectLengths[s];
    int32_t lane[kMaxLanes];
    for (int32_t& l : lane) l = -1;
    uint32_t found = 0, group = 0, width = 0;
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        const int32_t i = LaneNumber(t->columns[c], name, length);
        if (i < 0) continue;
        const dodb_column& col = t->columns[c];
        if (col.group == 0 || i >= int32_t(kMaxLanes)) return kNoColumn;
        if (found == 0) {
            group = col.group;
            width = col.width;
        } else if (col.group != group) {
            return kNoColumn;
        } else if (col.width != width) {
            return kBadColumn;
        }
        if (lane[i] >= 0) return kNoColumn;
        lane[i] = int32_t(c);
        ++found;
    }
    if (found == 0) return kNoColumn;
    for (uint32_t i = 0; i < found; ++i)
        if (lane[i] < 0) return kNoColumn;
    if (t->columns[lane[0]].lanes != 0 && t->columns[lane[0]].lanes != found) return kNoColumn;
    if (state == 1) return kBadColumn;
    if (state == 2 && (q->selectLanes[s] != found || q->selectLaneWidth[s] != width)) return kBadColumn;
    q->selectLanes[s] = found;
    q->selectLaneWidth[s] = width;
    q->selectWidth[s] = found * width;
    q->selectColumn[s][ti] = uint32_t(lane[0]);
    for (uint32_t i = 0; i < found; ++i) q->laneColumns[s][ti][i] = uint8_t(lane[i]);
    return 0;
}

int64_t BuildTable(Query* q, uint32_t ti, uint8_t* selectState) {
    dodb_table* t = nullptr;
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables && !t; ++i) {
        dodb_table* c = cat->slots[i];
        if (c && SameName(c->name, strnlen(c->name, kName), q->tableNames[ti], q->tableLengths[ti])) t = c;
    }
    if (!t) return kNoTable;
    q->tables[ti] = t;
    q->tagColumn[ti] = -1;
    q->noSpatialIndex[ti] = 0;

    if (q->tag.enabled) {
        const int32_t c = FindColumn(t, q->tag.name, q->tag.length);
        if (c < 0) return kNoColumn;
        const dodb_column& col = t->columns[c];
        if (col.width != 8 || (col.kind != DODB_BIGINT && col.kind != DODB_UINT64)) return kBadColumn;
        q->tagColumn[ti] = c;
    }

    const int32_t lodMin = FindColumnOfWidth(t, "lod_min", 2), lodMax = FindColumnOfWidth(t, "lod_max", 2);
    const int32_t distSq = FindColumnOfWidth(t, "dist_sq", 4);
    q->distanceColumns[ti][0] = distSq;
    q->distanceColumns[ti][1] = lodMin;
    q->distanceColumns[ti][2] = lodMax;
    q->hasLod[ti] = lodMin >= 0 && lodMax >= 0 &&
                    (distSq >= 0 || FindColumnOfWidth(t, "bsx", 4) >= 0 || FindColumnOfWidth(t, "pos_0", 4) >= 0);

    q->hasCentreExtent[ti] = 0;
    q->hasBox[ti] = 0;
    if (q->cullMode == 1) {
        q->noSpatialIndex[ti] = t->spatialIndex ? 0 : 1;
        static const char* const centre[3][2] = {{"bsx", "pos_0"}, {"bsy", "pos_1"}, {"bsz", "pos_2"}};
        static const char* const halves[4] = {"bsr", "bex", "bey", "bez"};
        bool all = true;
        for (int k = 0; k < 3; ++k) {
            int32_t c = FindColumnOfWidth(t, centre[k][0], 4);
            if (c < 0) c = FindColumnOfWidth(t, centre[k][1], 4);
            all = all && c >= 0;
            q->boundsColumns[ti][k] = uint32_t(c);
        }
        for (int k = 0; k < 4; ++k) {
            const int32_t c = FindColumnOfWidth(t, halves[k], 2);
            all = all && c >= 0;
            q->boundsColumns[ti][3 + k] = uint32_t(c);
        }
        q->hasCentreExtent[ti] = all;
        static const char* const box[6] = {"mnx", "mny", "mnz", "mxx", "mxy", "mxz"};
        bool boxAll = true;
        for (int k = 0; k < 6; ++k) {
            const int32_t c = FindColumn(t, box[k], 3);
            if (c >= 0 && t->columns[c].width != 4) return kBadColumn;
            boxAll = boxAll && c >= 0;
            q->boxColumns[ti][k] = uint32_t(c);
        }
        q->hasBox[ti] = boxAll;
        if (!all && !boxAll) return kNoColumn;
    }

    for (uint32_t s = 0; s < q->selectCount; ++s) {
        const int32_t c = FindColumn(t, q->selectNames[s], q->selectLengths[s]);
        if (c >= 0) {
            const uint32_t width = t->columns[c].width;
            if (selectState[s] == 2 || (selectState[s] == 1 && q->selectWidth[s] != width)) return kBadColumn;
            q->selectColumn[s][ti] = uint32_t(c);
            q->selectWidth[s] = width;
            q->selectLanes[s] = 0;
            q->selectLaneWidth[s] = width;
            selectState[s] = 1;
            continue;
        }
        if (int64_t rc = ResolveCompound(q, s, ti, t, selectState[s]); rc != 0) return rc;
        selectState[s] = 2;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Run: the per-table columns of one run

struct TableCells {
    const dodb_table* t;
    uint64_t rows;
    const uint8_t* key;
    uint32_t keyWidth;  // 1, 2, 4 or 8; 0: key 0
    const uint64_t* tag;
    const float* dist;  // dist_sq when the table maps keys by distance
    bool mapsByDistance;
    DoDBCullParams cull;  // sphere or box mode with this table's columns
    const float* blockBoxes;
    uint64_t blockCount;
};

struct RunView {
    const Query* q;
    float planes[24];
    TableCells tables[kTables];
    bool lodInForce;
};

const uint8_t* Cells(const dodb_table* t, uint32_t c) { return t->columns[c].data; }

// Compressed columns hand out no raw cells: such a query cannot run.
bool Raw(const dodb_table* t, int64_t c) { return c < 0 || t->columns[c].codec == 0; }

bool PrepareTables(RunView& v) {
    const Query* q = v.q;
    for (uint32_t ti = 0; ti < q->tableCount; ++ti) {
        TableCells& tc = v.tables[ti];
        std::memset(&tc, 0, sizeof tc);
        const dodb_table* t = q->tables[ti];
        tc.t = t;
        tc.rows = t->rows;
        for (uint32_t s = 0; s < q->selectCount; ++s) {
            if (!Raw(t, q->selectColumn[s][ti])) return false;
            for (uint32_t l = 0; l < q->selectLanes[s]; ++l)
                if (!Raw(t, q->laneColumns[s][ti][l])) return false;
        }
        if (q->orderSelect >= 0 && q->selectLanes[q->orderSelect] == 0) {
            const uint32_t w = q->selectWidth[q->orderSelect];
            if (w == 1 || w == 2 || w == 4 || w == 8) {
                tc.key = Cells(t, q->selectColumn[q->orderSelect][ti]);
                tc.keyWidth = w;
            }
        }
        if (q->tagColumn[ti] >= 0) {
            if (!Raw(t, q->tagColumn[ti])) return false;
            tc.tag = reinterpret_cast<const uint64_t*>(Cells(t, uint32_t(q->tagColumn[ti])));
        }
        const int32_t* dc = q->distanceColumns[ti];
        if (q->hasLod[ti] && dc[0] >= 0) {
            if (!Raw(t, dc[0]) || !Raw(t, dc[1]) || !Raw(t, dc[2])) return false;
            tc.dist = reinterpret_cast<const float*>(Cells(t, uint32_t(dc[0])));
            tc.mapsByDistance = true;
        }
        if (q->cullMode != 1) continue;
        DoDBCullParams& p = tc.cull;
        p.planes = v.planes;
        for (int k = 0; k < 6; ++k) {
            p.abs_normals[3 * k + 0] = std::fabs(v.planes[4 * k + 0]);
            p.abs_normals[3 * k + 1] = std::fabs(v.planes[4 * k + 1]);
            p.abs_normals[3 * k + 2] = std::fabs(v.planes[4 * k + 2]);
        }
        if (q->hasCentreExtent[ti]) {
            const uint32_t* b = q->boundsColumns[ti];
            for (int k = 0; k < 7; ++k)
                if (!Raw(t, b[k])) return false;
            for (int k = 0; k < 3; ++k) p.centre[k] = reinterpret_cast<const float*>(Cells(t, b[k]));
            p.radius = reinterpret_cast<const uint16_t*>(Cells(t, b[3]));
            for (int k = 0; k < 3; ++k) p.extent[k] = reinterpret_cast<const uint16_t*>(Cells(t, b[4 + k]));
            if (tc.mapsByDistance) {
                p.distance = tc.dist;
                p.lod_min = reinterpret_cast<const uint16_t*>(Cells(t, uint32_t(dc[1])));
                p.lod_max = reinterpret_cast<const uint16_t*>(Cells(t, uint32_t(dc[2])));
            }
        } else {
            const uint32_t* b = q->boxColumns[ti];
            for (int k = 0; k < 6; ++k)
                if (!Raw(t, b[k])) return false;
            for (int k = 0; k < 6; ++k) {
                const float* pl = v.planes + 4 * k;
                p.pv_x[k] = reinterpret_cast<const float*>(Cells(t, b[pl[0] > 0 ? 3 : 0]));
                p.pv_y[k] = reinterpret_cast<const float*>(Cells(t, b[pl[1] > 0 ? 4 : 1]));
                p.pv_z[k] = reinterpret_cast<const float*>(Cells(t, b[pl[2] > 0 ? 5 : 2]));
            }
        }
        if (q->blocks.boxes && q->blocks.count &&
            SameName(q->blocks.table, q->blocks.length, q->tableNames[ti], q->tableLengths[ti])) {
            tc.blockBoxes = q->blocks.boxes;
            tc.blockCount = q->blocks.count;
        }
    }
    return true;
}

int64_t ReadKey(const TableCells& tc, uint64_t row) {
    const uint8_t* p = tc.key + row * tc.keyWidth;
    switch (tc.keyWidth) {
        case 1: return int8_t(*p);
        case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { int32_t v; std::memcpy(&v, p, 4); return v; }
        case 8: { int64_t v; std::memcpy(&v, p, 8); return v; }
        default: return 0;
    }
}

// The filters after culling; false drops the row. `key` is the row's (mapped) key.
bool Filter(const RunView& v, const TableCells& tc, uint64_t row, int64_t& key) {
    const Query* q = v.q;
    if (tc.tag) {
        const uint64_t tag = tc.tag[row];
        if ((tag & q->tag.required) != q->tag.required || (tag & q->tag.excluded) != 0) return false;
    }
    key = tc.key ? ReadKey(tc, row) : 0;
    if (q->orderSelect < 0) return true;
    if (v.lodInForce && tc.mapsByDistance) {
        const uint64_t k = uint64_t(key);
        const dodb_render_query::LodBinding& lod = q->lod;
        if (k < lod.keyCount && lod.levels[k] > 0) {
            const float d2 = tc.dist[row];
            const uint32_t first = lod.first[k], levels = lod.levels[k];
            uint32_t c = 0;
            for (uint32_t j = 0; j < levels; ++j) {
                const float threshold = dodb_half_to_float(lod.thresholds[first + j]);
                if (d2 > threshold * threshold) ++c;
            }
            if (c == levels) return false;
            key = int64_t(lod.lodKeys[first + c]);
        }
    }
    if (q->keyEnd != 0 && !(q->keyStart <= uint64_t(key) && uint64_t(key) < q->keyEnd)) return false;
    return true;
}

enum class BlockClass { Outside, Inside, Straddles };

BlockClass ClassifyBlock(const float* planes, const float* box) {
    const float c[3] = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f};
    const float h[3] = {(box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f, (box[5] - box[2]) * 0.5f};
    bool inside = true;
    for (int k = 0; k < 6; ++k) {
        const float* p = planes + 4 * k;
        const float d = c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + p[3];
        const float r = std::fabs(p[0]) * h[0] + std::fabs(p[1]) * h[1] + std::fabs(p[2]) * h[2];
        if (d + r < 0) return BlockClass::Outside;
        if (!(d - r >= 0)) inside = false;
    }
    return inside ? BlockClass::Inside : BlockClass::Straddles;
}

// Planes every row lies inside (n = 0, d = +infinity: every distance is +infinity or NaN,
// never below -r nor r): a wholly-inside block still applies each row's own distance
// window through the kernel.
constexpr float kInf = __builtin_inff();
const float kAllInside[24] = {0, 0, 0, kInf, 0, 0, 0, kInf, 0, 0, 0, kInf,
                              0, 0, 0, kInf, 0, 0, 0, kInf, 0, 0, 0, kInf};

// Culls rows [first, first + count) of one table (count <= 4096) into mask bits; false
// when the whole range is outside (mask untouched).
bool CullRange(const TableCells& tc, uint64_t first, uint64_t count, bool blockUsable, uint8_t* mask) {
    DoDBCullParams p = tc.cull;
    p.first_row = first;
    p.count = count;
    p.mask_out = mask;
    const uint64_t block = first / kBlockRows;
    if (blockUsable && tc.blockBoxes && block < tc.blockCount) {
        switch (ClassifyBlock(tc.cull.planes, tc.blockBoxes + 6 * block)) {
            case BlockClass::Outside: return false;
            case BlockClass::Inside:
                if (!p.centre[0] || !p.lod_min) {
                    std::memset(mask, 0, size_t((count + 7) / 8));
                    for (uint64_t i = 0; i < count; ++i) mask[i >> 3] |= uint8_t(1u << (i & 7));
                    return true;
                }
                p.planes = kAllInside;
                for (float& a : p.abs_normals) a = 0;
                break;
            case BlockClass::Straddles: break;
        }
    }
    dodb_render_query_cull(&p);
    return true;
}

// Visits the rows of [begin, end) of one table that pass culling, in row order; `visit`
// returns false to stop. Spatially indexed tables read `spatial` (one byte per row).
template <class Visit>
bool VisitCulled(const RunView& v, uint32_t ti, uint64_t begin, uint64_t end, const uint8_t* spatial, Visit visit) {
    const Query* q = v.q;
    const TableCells& tc = v.tables[ti];
    if (q->cullMode != 1) {
        for (uint64_t r = begin; r < end; ++r)
            if (!visit(r)) return false;
        return true;
    }
    if (spatial) {
        for (uint64_t r = begin; r < end; ++r)
            if (spatial[r] && !visit(r)) return false;
        return true;
    }
    const bool blocksUsable = begin % kBlockRows == 0;
    uint8_t mask[kBlockRows / 8 + 1];
    for (uint64_t s = begin; s < end;) {
        const uint64_t stop = std::min<uint64_t>(end, (s / kBlockRows + 1) * kBlockRows);
        if (CullRange(tc, s, stop - s, blocksUsable, mask)) {
            for (uint64_t i = 0; i < stop - s; ++i)
                if ((mask[i >> 3] >> (i & 7)) & 1)
                    if (!visit(s + i)) return false;
        }
        s = stop;
    }
    return true;
}

bool SpatiallyCulled(const Query* q, uint32_t ti) { return q->cullMode == 1 && !q->noSpatialIndex[ti]; }

// ---------------------------------------------------------------------------------------
// Scratch

bool EnsureScratch(Query* q, uint64_t bytes) {
    if (q->scratchBytes >= bytes) return true;
    const uint64_t size = RoundToPage(bytes);
    void* fresh = dodb_mem_alloc(size);
    if (!fresh) return false;
    if (q->scratch) dodb_mem_free(q->scratch, q->scratchBytes);
    q->scratch = fresh;
    q->scratchBytes = size;
    return true;
}

// ---------------------------------------------------------------------------------------
// Keys: hashing and ordering of distinct keys

struct HashSlot {
    int64_t key;
    uint32_t count;  // 0: empty
    uint32_t cursor;
};
static_assert(sizeof(HashSlot) == 16, "hash slots are 16 bytes");

uint32_t HashStart(int64_t key) { return uint32_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 50); }

// The key's slot (inserted when new); kNone when the table holds kMaxSparseKeys keys
// already and this one is new.
uint32_t HashFind(HashSlot* slots, uint32_t& distinct, int64_t key, bool insert) {
    for (uint32_t i = HashStart(key);; i = (i + 1) & (kHashSlots - 1)) {
        HashSlot& s = slots[i];
        if (s.count == 0 && s.cursor == 0) {
            if (!insert || distinct >= kMaxSparseKeys) return kNone;
            s.key = key;
            s.cursor = 1;  // marks the slot used even before it counts
            ++distinct;
            return i;
        }
        if (s.key == key) return i;
    }
}

void SortRecords(DoDBKeyIndex* records, DoDBKeyIndex* scratch, uint32_t count, bool ascending) {
    if (count <= 64) {
        dodb_render_query_sort_scalar(records, count, ascending ? 1 : 0);
        return;
    }
    const DoDBSortParams p{records, scratch, count, ascending ? 1u : 0u};
    dodb_kernel_radix_sort_keys(&p);
}

// The used slots' keys, {key, slot}, in key order; `keys` holds 2 x 8,192 records (the
// second half is the sort's scratch).
uint32_t SortedKeys(const HashSlot* slots, DoDBKeyIndex* keys, bool ascending) {
    uint32_t m = 0;
    for (uint32_t s = 0; s < kHashSlots; ++s)
        if (slots[s].count) keys[m++] = DoDBKeyIndex{slots[s].key, s};
    SortRecords(keys, keys + kMaxSparseKeys, m, ascending);
    return m;
}

// ---------------------------------------------------------------------------------------
// Gather

void Gather(const Query* q, void* const* outputs, const DoDBKeyIndex* results, uint32_t count) {
    for (uint32_t s = 0; s < q->selectCount; ++s) {
        uint8_t* out = static_cast<uint8_t*>(outputs[s]);
        const uint32_t w = q->selectWidth[s];
        if (!out || w == 0) continue;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t ti = uint32_t(results[i].index >> 32);
            const uint64_t row = results[i].index & 0xFFFFFFFFu;
            const dodb_table* t = q->tables[ti];
            uint8_t* to = out + uint64_t(i) * w;
            if (q->selectLanes[s] == 0) {
                std::memcpy(to, Cells(t, q->selectColumn[s][ti]) + row * w, w);
                continue;
            }
            const uint32_t lw = q->selectLaneWidth[s];
            for (uint32_t l = 0; l < q->selectLanes[s]; ++l)
                std::memcpy(to + l * lw, Cells(t, q->laneColumns[s][ti][l]) + row * lw, lw);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Grouping in the sequential run: candidates reordered by key (stable), groups written.

struct GroupOut {
    dodb_rq_group* groups;
    uint32_t capacity;
    uint32_t written;
    uint32_t total;
    void Add(int64_t key, uint32_t first, uint32_t count) {
        if (written < capacity) groups[written++] = dodb_rq_group{uint64_t(key), first, count};
        ++total;
    }
};

// Returns the array that holds the ordered candidates (cand or aux).
DoDBKeyIndex* GroupCandidates(const Query* q, DoDBKeyIndex* cand, DoDBKeyIndex* aux, uint32_t r, uint8_t* area,
                              GroupOut& g) {
    const bool ascending = q->orderDirection == 0;
    const uint32_t n = q->denseKeys;
    bool dense = n != 0;
    for (uint32_t i = 0; i < r && dense; ++i) dense = uint64_t(cand[i].key) < n;
    if (dense) {
        uint32_t* counts = reinterpret_cast<uint32_t*>(area);
        std::memset(counts, 0, n * sizeof(uint32_t));
        for (uint32_t i = 0; i < r; ++i) ++counts[cand[i].key];
        uint32_t at = 0;
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t k = ascending ? j : n - 1 - j;
            const uint32_t c = counts[k];
            if (!c) continue;
            g.Add(k, at, c);
            counts[k] = at;
            at += c;
        }
        for (uint32_t i = 0; i < r; ++i) aux[counts[cand[i].key]++] = cand[i];
        return aux;
    }
    HashSlot* slots = reinterpret_cast<HashSlot*>(area);
    std::memset(slots, 0, kHashSlots * sizeof(HashSlot));
    uint32_t distinct = 0;
    bool fits = true;
    for (uint32_t i = 0; i < r; ++i) {
        const uint32_t s = HashFind(slots, distinct, cand[i].key, true);
        if (s == kNone) {
            fits = false;
            break;
        }
        ++slots[s].count;
    }
    if (fits) {
        DoDBKeyIndex* keys = reinterpret_cast<DoDBKeyIndex*>(area + kHashSlots * sizeof(HashSlot));
        const uint32_t m = SortedKeys(slots, keys, ascending);
        uint32_t at = 0;
        for (uint32_t j = 0; j < m; ++j) {
            HashSlot& s = slots[keys[j].index];
            g.Add(s.key, at, s.count);
            s.cursor = at;
            at += s.count;
        }
        for (uint32_t i = 0; i < r; ++i) {
            HashSlot& s = slots[HashFind(slots, distinct, cand[i].key, false)];
            aux[s.cursor++] = cand[i];
        }
        return aux;
    }
    SortRecords(cand, aux, r, ascending);
    for (uint32_t i = 0; i < r;) {
        uint32_t j = i + 1;
        while (j < r && cand[j].key == cand[i].key) ++j;
        g.Add(cand[i].key, i, j - i);
        i = j;
    }
    return cand;
}

// ---------------------------------------------------------------------------------------
// The parallel run

constexpr uint64_t kTaskBytes = 0x48000;
constexpr uint64_t kSharedBytes = 0x81000;

struct ParallelShared;

struct Chunk {
    ParallelShared* shared;
    uint32_t table;
    uint64_t begin, end;
    uint64_t rowBase;      // offset of the table's first row in the per-row arrays
    uint8_t* area;         // kTaskBytes
    uint32_t distinct;
    bool failed;
};

struct ParallelShared {
    const RunView* view;
    void* const* outputs;
    uint8_t* pass;        // one byte per row of all tables
    int64_t* keys;        // one key per row
    const uint8_t* spatial[kTables];  // pass bytes already culled, or null
};

uint32_t* DenseCounts(Chunk& c) { return reinterpret_cast<uint32_t*>(c.area); }
uint32_t* DenseCursors(Chunk& c) { return reinterpret_cast<uint32_t*>(c.area) + kMaxDenseKeys; }
HashSlot* ChunkSlots(Chunk& c) { return reinterpret_cast<HashSlot*>(c.area); }

void CountChunk(void* argument, void*) {
    Chunk& c = *static_cast<Chunk*>(argument);
    const ParallelShared& sh = *c.shared;
    const RunView& v = *sh.view;
    const Query* q = v.q;
    const uint32_t n = q->denseKeys;
    c.distinct = 0;
    c.failed = false;
    if (n) std::memset(c.area, 0, n * sizeof(uint32_t));
    else std::memset(c.area, 0, kHashSlots * sizeof(HashSlot));
    uint8_t* pass = sh.pass + c.rowBase;
    int64_t* keys = sh.keys + c.rowBase;
    if (!sh.spatial[c.table]) std::memset(pass + c.begin, 0, size_t(c.end - c.begin));
    const TableCells& tc = v.tables[c.table];
    VisitCulled(v, c.table, c.begin, c.end, sh.spatial[c.table] ? pass : nullptr, [&](uint64_t row) {
        int64_t key;
        if (!Filter(v, tc, row, key)) {
            pass[row] = 0;
            return true;
        }
        if (n) {
            if (uint64_t(key) >= n) {
                c.failed = true;
                return false;
            }
            ++DenseCounts(c)[key];
        } else {
            const uint32_t s = HashFind(ChunkSlots(c), c.distinct, key, true);
            if (s == kNone) {
                c.failed = true;
                return false;
            }
            ++ChunkSlots(c)[s].count;
        }
        pass[row] = 1;
        keys[row] = key;
        return true;
    });
}

void PlaceChunk(void* argument, void*) {
    Chunk& c = *static_cast<Chunk*>(argument);
    const ParallelShared& sh = *c.shared;
    const Query* q = sh.view->q;
    const dodb_table* t = q->tables[c.table];
    const uint8_t* pass = sh.pass + c.rowBase;
    const int64_t* keys = sh.keys + c.rowBase;
    const uint32_t n = q->denseKeys;
    for (uint64_t row = c.begin; row < c.end; ++row) {
        if (!pass[row]) continue;
        uint32_t at;
        if (n) {
            at = DenseCursors(c)[keys[row]]++;
        } else {
            HashSlot& s = ChunkSlots(c)[HashFind(ChunkSlots(c), c.distinct, keys[row], false)];
            at = s.cursor++;
        }
        for (uint32_t sel = 0; sel < q->selectCount; ++sel) {
            uint8_t* out = static_cast<uint8_t*>(sh.outputs[sel]);
            const uint32_t w = q->selectWidth[sel];
            if (!out || w == 0) continue;
            std::memcpy(out + uint64_t(at) * w, Cells(t, q->selectColumn[sel][c.table]) + row * w, w);
        }
    }
}

// True when the parallel run produced the whole result.
bool RunParallel(Query* q, RunView& v, void* const* outputs, uint32_t maxResults, uint32_t* outCount,
                 dodb_rq_group* groups, uint32_t groupCapacity, uint32_t* outGroups, uint32_t tasks) {
    dodb_pool_dispatch_fn dispatch = nullptr;
    dodb_pool_wait_fn wait = nullptr;
    void* user = nullptr;
    dodb_get_worker_pool(&dispatch, &wait, &user);
    if (!dispatch || !wait || q->tableCount < 1 || q->tableCount > kTables || q->orderSelect < 0 || !groups)
        return false;
    for (uint32_t s = 0; s < q->selectCount; ++s)
        if (outputs[s] && q->selectLanes[s] != 0) return false;
    uint64_t rows = 0;
    for (uint32_t ti = 0; ti < q->tableCount; ++ti) {
        if (v.tables[ti].rows >= (1ull << 32)) return false;
        rows += v.tables[ti].rows;
    }
    if (rows == 0 || rows >= (1ull << 32) || maxResults < rows) return false;

    uint64_t taskCount = std::min<uint64_t>({tasks, kMaxTasks, rows});
    taskCount = std::min<uint64_t>(taskCount, kMaxTasks - q->tableCount);
    if (taskCount < 1) return false;
    const uint64_t chunkRows = (rows + taskCount - 1) / taskCount;
    uint64_t chunkCount = 0;
    for (uint32_t ti = 0; ti < q->tableCount; ++ti) chunkCount += (v.tables[ti].rows + chunkRows - 1) / chunkRows;

    const uint64_t rowBytes = (rows * 9 + 63) / 64 * 64;
    if (!EnsureScratch(q, rowBytes + kTaskBytes * chunkCount + kSharedBytes)) return false;
    uint8_t* base = static_cast<uint8_t*>(q->scratch);
    ParallelShared sh{};
    sh.view = &v;
    sh.outputs = outputs;
    sh.keys = reinterpret_cast<int64_t*>(base);
    sh.pass = base + rows * 8;
    uint8_t* taskAreas = base + rowBytes;
    uint8_t* shared = taskAreas + kTaskBytes * chunkCount;

    Chunk chunks[kMaxTasks];
    uint32_t made = 0;
    uint64_t rowBase = 0;
    for (uint32_t ti = 0; ti < q->tableCount; ++ti) {
        const uint64_t tr = v.tables[ti].rows;
        if (SpatiallyCulled(q, ti) && tr) {
            const int64_t rc = dodb_spatial_cull(sh.pass + rowBase, v.tables[ti].t->spatialIndex, v.planes, tr);
            if (rc < 0) return false;  // the run on one thread reports it
            sh.spatial[ti] = sh.pass + rowBase;
        }
        for (uint64_t b = 0; b < tr; b += chunkRows) {
            Chunk& c = chunks[made];
            c = Chunk{&sh, ti, b, std::min(tr, b + chunkRows), rowBase, taskAreas + kTaskBytes * made, 0, false};
            ++made;
        }
        rowBase += tr;
    }
    dodb_pool_run_chunks(CountChunk, chunks, sizeof(Chunk), made, nullptr);
    for (uint32_t i = 0; i < made; ++i)
        if (chunks[i].failed) return false;

    const bool ascending = q->orderDirection == 0;
    const uint32_t n = q->denseKeys;
    GroupOut g{groups, groupCapacity, 0, 0};
    uint32_t at = 0;
    if (n) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t k = ascending ? j : n - 1 - j;
            uint32_t total = 0;
            for (uint32_t i = 0; i < made; ++i) {
                DenseCursors(chunks[i])[k] = at + total;
                total += DenseCounts(chunks[i])[k];
            }
            if (!total) continue;
            g.Add(k, at, total);
            at += total;
        }
    } else {
        HashSlot* merged = reinterpret_cast<HashSlot*>(shared);
        std::memset(merged, 0, kHashSlots * sizeof(HashSlot));
        uint32_t distinct = 0;
        for (uint32_t i = 0; i < made; ++i) {
            HashSlot* slots = ChunkSlots(chunks[i]);
            for (uint32_t s = 0; s < kHashSlots; ++s) {
                if (!slots[s].count) continue;
                const uint32_t m = HashFind(merged, distinct, slots[s].key, true);
                if (m == kNone) return false;
                merged[m].count += slots[s].count;
            }
        }
        DoDBKeyIndex* keys = reinterpret_cast<DoDBKeyIndex*>(shared + kHashSlots * sizeof(HashSlot));
        const uint32_t m = SortedKeys(merged, keys, ascending);
        for (uint32_t j = 0; j < m; ++j) {
            const int64_t key = keys[j].key;
            uint32_t total = 0;
            for (uint32_t i = 0; i < made; ++i) {
                const uint32_t s = HashFind(ChunkSlots(chunks[i]), chunks[i].distinct, key, false);
                if (s == kNone) continue;
                HashSlot& slot = ChunkSlots(chunks[i])[s];
                slot.cursor = at + total;
                total += slot.count;
            }
            g.Add(key, at, total);
            at += total;
        }
    }
    dodb_pool_run_chunks(PlaceChunk, chunks, sizeof(Chunk), made, nullptr);
    *outCount = at;
    *outGroups = g.written;
    ++q->parallelRuns;
    return true;
}

// ---------------------------------------------------------------------------------------

int64_t Run(Query* q, const float* planes, void* const* outputs, uint32_t maxResults, uint32_t* outCount,
            dodb_rq_group* groups, uint32_t groupCapacity, uint32_t* outGroups, uint32_t tasks) {
    if (!q || !outputs || !outCount || !q->built || (q->cullMode == 1 && !planes)) return kInvalid;
    if (groups && (!outGroups || !q->orderSet)) return kInvalid;
    *outCount = 0;
    if (outGroups) *outGroups = 0;
    if (q->catalogueVersion != dodb_catalogue_get()->version) return kInvalid;

    RunView v;
    v.q = q;
    std::memset(v.planes, 0, sizeof v.planes);
    if (q->cullMode == 1) {
        for (int k = 0; k < 6; ++k) {
            const float* p = planes + 4 * k;
            float* o = v.planes + 4 * k;
            const float len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            const float len = len2 > 1e-30f ? std::sqrt(len2) : 1.0f;
            for (int i = 0; i < 4; ++i) o[i] = len2 > 1e-30f ? p[i] / len : p[i];
        }
    }
    const dodb_render_query::LodBinding& lod = q->lod;
    v.lodInForce = lod.first && lod.levels && lod.thresholds && lod.lodKeys && lod.keyCount != 0;
    if (!PrepareTables(v)) return kInvalid;

    if (groups && tasks > 1 &&
        RunParallel(q, v, outputs, maxResults, outCount, groups, groupCapacity, outGroups, tasks))
        return 0;

    uint64_t rows = 0;
    for (uint32_t ti = 0; ti < q->tableCount; ++ti) rows += v.tables[ti].rows;
    if (rows == 0) return 0;
    const uint64_t half = (rows + 128) * 16;
    if (!EnsureScratch(q, half * 2 + (groups ? 512 * 1024 : 0))) return kNoMemory;
    uint8_t* base = static_cast<uint8_t*>(q->scratch);
    DoDBKeyIndex* cand = reinterpret_cast<DoDBKeyIndex*>(base);
    DoDBKeyIndex* aux = reinterpret_cast<DoDBKeyIndex*>(base + half);
    uint8_t* groupArea = base + half * 2;

    uint32_t r = 0;
    bool full = maxResults == 0;
    for (uint32_t ti = 0; ti < q->tableCount && !full; ++ti) {
        const TableCells& tc = v.tables[ti];
        if (tc.rows == 0) continue;
        const uint64_t tableTag = uint64_t(ti) << 32;
        const uint8_t* spatial = nullptr;
        if (SpatiallyCulled(q, ti)) {
            uint8_t* bytes = reinterpret_cast<uint8_t*>(aux);
            const int64_t rc = dodb_spatial_cull(bytes, tc.t->spatialIndex, v.planes, tc.rows);
            if (rc < 0) return rc;
            if (!v.lodInForce && !tc.tag && q->keyEnd == 0 && g_dodb_cpu.avx2) {
                const DoDBCompactParams p{bytes, tc.rows, tc.key, tc.keyWidth, tableTag, cand, &r, maxResults};
                if (dodb_kernel_compact_visible(&p) == 1 || r >= maxResults) full = true;
                continue;
            }
            spatial = bytes;
        }
        VisitCulled(v, ti, 0, tc.rows, spatial, [&](uint64_t row) {
            int64_t key;
            if (!Filter(v, tc, row, key)) return true;
            cand[r++] = DoDBKeyIndex{key, tableTag | row};
            if (r >= maxResults) {
                full = true;
                return false;
            }
            return true;
        });
    }

    const DoDBKeyIndex* results = cand;
    if (groups) {
        GroupOut g{groups, groupCapacity, 0, 0};
        results = GroupCandidates(q, cand, aux, r, groupArea, g);
        *outGroups = g.written;
    } else if (q->orderSelect >= 0 && r > 1) {
        SortRecords(cand, aux, r, q->orderDirection == 0);
    }
    Gather(q, outputs, results, r);
    *outCount = r;
    return 0;
}

}  // namespace

extern "C" {

uint64_t dodb_render_query_context_size(void) { return sizeof(dodb_render_query); }

int64_t dodb_render_query_context_init(void* context) {
    if (!context) return kInvalid;
    std::memset(context, 0, sizeof(dodb_render_query));
    static_cast<Query*>(context)->orderSelect = -1;
    return 0;
}

void dodb_render_query_context_release(void* context) {
    if (!context) return;
    Query* q = static_cast<Query*>(context);
    if (q->scratch) dodb_mem_free(q->scratch, q->scratchBytes);
    q->scratch = nullptr;
    q->scratchBytes = 0;
}

dodb_render_query* dodb_render_query_create(void) {
    const uint64_t bytes = RoundToPage(dodb_render_query_context_size());
    void* pages = dodb_mem_alloc(bytes);
    if (!pages) return nullptr;
    std::memset(pages, 0, size_t(bytes));
    dodb_render_query_context_init(pages);
    return static_cast<dodb_render_query*>(pages);
}

void dodb_render_query_destroy(dodb_render_query* context) {
    if (!context) return;
    dodb_render_query_context_release(context);
    dodb_mem_free(context, RoundToPage(dodb_render_query_context_size()));
}

int64_t dodb_render_query_from(dodb_render_query* q, const char* name, uint64_t length) {
    if (!q || !NameFits(name, length) || q->tableCount >= kTables) return kInvalid;
    CopyName(q->tableNames[q->tableCount], &q->tableLengths[q->tableCount], name, length);
    ++q->tableCount;
    q->built = 0;
    return 0;
}

int64_t dodb_render_query_select(dodb_render_query* q, const char* name, uint64_t length) {
    if (!q || !NameFits(name, length) || q->selectCount >= kSelects) return kInvalid;
    CopyName(q->selectNames[q->selectCount], &q->selectLengths[q->selectCount], name, length);
    ++q->selectCount;
    q->built = 0;
    return 0;
}

int64_t dodb_render_query_order_by(dodb_render_query* q, const char* name, uint64_t length, uint32_t direction) {
    if (!q) return kInvalid;
    q->built = 0;
    if (!name || length == 0) {
        q->orderSet = 0;
        q->orderLength = 0;
        q->orderSelect = -1;
        return 0;
    }
    if (length >= kName || direction >= 2) return kInvalid;
    CopyName(q->orderName, &q->orderLength, name, length);
    q->orderDirection = direction;
    q->orderSet = 1;
    return 0;
}

int64_t dodb_render_query_cull_by_bounds(dodb_render_query* q) {
    if (!q) return kInvalid;
    q->cullMode = 1;
    q->built = 0;
    return 0;
}

int64_t dodb_render_query_where_mask(dodb_render_query* q, const char* name, uint64_t length, uint64_t required,
                                     uint64_t excluded) {
    if (!q) return kInvalid;
    if (required == 0 && excluded == 0) {
        q->tag.enabled = 0;
        q->built = 0;
        return 0;
    }
    if (!NameFits(name, length)) return kInvalid;
    CopyName(q->tag.name, &q->tag.length, name, length);
    q->tag.enabled = 1;
    q->tag.required = required;
    q->tag.excluded = excluded;
    q->built = 0;
    return 0;
}

int64_t dodb_render_query_bind_block_bounds(dodb_render_query* q, const char* table, uint64_t length,
                                            const float* boxes, uint64_t blockSize, uint64_t blockCount) {
    if (!q) return kInvalid;
    if (!boxes || blockCount == 0) {
        q->blocks.boxes = nullptr;
        q->blocks.count = 0;
        return 0;
    }
    if (!NameFits(table, length) || blockSize != kBlockRows) return kInvalid;
    CopyName(q->blocks.table, &q->blocks.length, table, length);
    q->blocks.boxes = boxes;
    q->blocks.count = blockCount;
    return 0;
}

int64_t dodb_render_query_set_key_count(dodb_render_query* q, uint32_t n) {
    if (!q || n > kMaxDenseKeys) return kInvalid;
    q->denseKeys = n;
    return 0;
}

int64_t dodb_render_query_set_key_range(dodb_render_query* q, uint64_t start, uint64_t end) {
    if (!q || (end != 0 && start >= end)) return kInvalid;
    q->keyStart = start;
    q->keyEnd = end;
    return 0;
}

int64_t dodb_render_query_bind_lod(dodb_render_query* q, const uint32_t* first, const uint8_t* levels,
                                   const void* kept0, uint32_t keyCount, const uint16_t* thresholds,
                                   const uint64_t* kept1, const uint16_t* lodKeys, uint32_t kept2) {
    if (!q) return kInvalid;
    q->lod = dodb_render_query::LodBinding{1, first, levels, kept0, keyCount, thresholds, kept1, lodKeys, kept2};
    return 0;
}

int64_t dodb_render_query_build(dodb_render_query* q) {
    if (!q) return kInvalid;
    q->built = 0;
    if (q->tableCount == 0 || q->selectCount == 0) return kInvalid;
    uint8_t selectState[kSelects] = {};  // 0 unresolved, 1 plain, 2 compound
    for (uint32_t ti = 0; ti < q->tableCount; ++ti)
        if (int64_t rc = BuildTable(q, ti, selectState); rc != 0) return rc;
    q->orderSelect = -1;
    if (q->orderSet) {
        for (uint32_t s = 0; s < q->selectCount && q->orderSelect < 0; ++s)
            if (SameName(q->orderName, q->orderLength, q->selectNames[s], q->selectLengths[s]))
                q->orderSelect = int32_t(s);
        if (q->orderSelect < 0) return kNoColumn;
    }
    q->catalogueVersion = dodb_catalogue_get()->version;
    q->built = 1;
    return 0;
}

int64_t dodb_render_query_run(dodb_render_query* q, const float* planes, void* const* outputs, uint32_t maxResults,
                              uint32_t* outCount) {
    return Run(q, planes, outputs, maxResults, outCount, nullptr, 0, nullptr, 1);
}

int64_t dodb_render_query_run_lod(dodb_render_query* q, const float* planes, void* const* outputs,
                                  uint32_t maxResults, uint32_t* outCount, dodb_rq_group* groups,
                                  uint32_t groupCapacity, uint32_t* outGroups) {
    if (!groups || !outGroups) return kInvalid;
    return Run(q, planes, outputs, maxResults, outCount, groups, groupCapacity, outGroups, 1);
}

int64_t dodb_render_query_run_lod_ex(dodb_render_query* q, const float* planes, void* const* outputs,
                                     uint32_t maxResults, uint32_t* outCount, dodb_rq_group* groups,
                                     uint32_t groupCapacity, uint32_t* outGroups, uint32_t tasks) {
    if (!groups || !outGroups) return kInvalid;
    return Run(q, planes, outputs, maxResults, outCount, groups, groupCapacity, outGroups, tasks);
}

void dodb_render_query_sort_scalar(DoDBKeyIndex* records, uint32_t count, uint32_t ascending) {
    for (uint32_t i = 1; i < count; ++i) {
        const DoDBKeyIndex r = records[i];
        uint32_t j = i;
        while (j > 0 && (ascending ? records[j - 1].key > r.key : records[j - 1].key < r.key)) {
            records[j] = records[j - 1];
            --j;
        }
        records[j] = r;
    }
}

uint64_t dodb_render_query_parallel_runs(const dodb_render_query* q) { return q ? q->parallelRuns : 0; }

}  // extern "C"
