// Render queries over tables made through CREATE TABLE: the context and its setters, the
// build's column conventions and codes, runs against a per-row model (culling, filters,
// level-of-detail keys, key ranges, limits, groups, gather) on every forced CPU level,
// the parallel run on four job workers against the run on one thread, and the scratch
// that stops growing after the first run.
#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../DoDbTestUtil.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"
#include "Ecs/DoDB/Engine/DoDBExternalPool.h"
#include "Ecs/DoDB/Engine/RenderQueryEngine.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Jobs/JobScheduler.h"
#include "StoreFixture.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Quorvane;
using dodbtest::Levels;

namespace {

// Expands FLOAT16 bits to a float with the F16C instruction. The target attribute enables it for
// this one function, so the CPU running the test needs F16C.
__attribute__((target("f16c"))) float RenderQueryEngineWiden(uint16_t h) { return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h))); }
// Rounding mode 0 is round to nearest. The result can differ slightly from the float it came from,
// so the model reads extents and radii back through the widening function instead of keeping the
// original floats.
__attribute__((target("f16c"))) uint16_t RenderQueryEngineNarrow(float v) { return uint16_t(_cvtss_sh(v, 0)); }

// Runs one statement and takes any positive return as success. The ASSERT leaves only this helper,
// so a caller carries on after a failure that has already been recorded.
void Sql(const std::string& text) {
    std::vector<uint8_t> out(4096);
    const int64_t rc = dodb_exec(text.data(), text.size(), out.data(), out.size());
    ASSERT_GT(rc, 0) << text;
}

// ---- the tables: kind 0 bounds in bsx.., kind 1 centre in pos (a VEC3), kind 2 boxes

struct Row {
    // The centre feeds both the pos lanes and bsx, bsy, bsz, so a row means the same whichever
    // columns its table has.
    float c[3];
    // Radius and half-extents as raw FLOAT16 bits, exactly as they go into the table.
    uint16_t r, e[3];
    // Minimum x, y, z and then maximum x, y, z. It is filled for every kind of table, because
    // block bounds are worked out from it even where the table has no box columns.
    float box[6];
    // Holds a squared distance, so it is compared with the squares of lo and hi and of the level
    // thresholds.
    float dist;
    uint16_t lo, hi;
    int64_t tag;
    int32_t k;
    int32_t val;
};

// The flags decide which columns the table gets and which tests the model applies. The rows are
// kept in insertion order, so an index into this vector is also the row number used for block
// numbers and for the spatial mask.
struct RenderQueryEngineTable {
    std::string name;
    int kind = 0;
    bool lod = false, dist = false, tag = false, spatial = false;
    std::vector<Row> rows;
};

// Every kind has pos. Kind 1 gets a radius and extents but no bsx, bsy, bsz, which leaves the pos
// lanes as its only centre.
std::string Schema(const RenderQueryEngineTable& t) {
    std::string s = "CREATE TABLE " + t.name + " (val INT, k INT, pos VEC3";
    if (t.kind == 0) s += ", bsx FLOAT, bsy FLOAT, bsz FLOAT";
    if (t.kind <= 1) s += ", bsr FLOAT16, bex FLOAT16, bey FLOAT16, bez FLOAT16";
    if (t.kind == 2) s += ", mnx FLOAT, mny FLOAT, mnz FLOAT, mxx FLOAT, mxy FLOAT, mxz FLOAT";
    if (t.dist) s += ", dist_sq FLOAT";
    if (t.lod) s += ", lod_min FLOAT16, lod_max FLOAT16";
    if (t.tag) s += ", tag BIGINT";
    return s + ")";
}

// One row through dodb_insert_row, cells in the table's column order.
void Insert(const RenderQueryEngineTable& t, const Row& r) {
    const dodb_table* rec = dodb_find_table(t.name.data(), t.name.size());
    ASSERT_NE(rec, nullptr);
    const void* cells[kDoDbMaxColumns] = {};
    // A VEC3 column appears in the table's record as three columns with the suffixes _0, _1 and
    // _2, hence the pos_0 to pos_2 entries.
    const std::map<std::string, const void*> by = {
        {"val", &r.val},    {"k", &r.k},        {"pos_0", &r.c[0]},   {"pos_1", &r.c[1]},   {"pos_2", &r.c[2]},
        {"bsx", &r.c[0]},   {"bsy", &r.c[1]},   {"bsz", &r.c[2]},     {"bsr", &r.r},        {"bex", &r.e[0]},
        {"bey", &r.e[1]},   {"bez", &r.e[2]},   {"mnx", &r.box[0]},   {"mny", &r.box[1]},   {"mnz", &r.box[2]},
        {"mxx", &r.box[3]}, {"mxy", &r.box[4]}, {"mxz", &r.box[5]},   {"dist_sq", &r.dist}, {"lod_min", &r.lo},
        {"lod_max", &r.hi}, {"tag", &r.tag}};
    // at() throws for a column missing from the map, so a column added to the schema must be added
    // here as well.
    for (uint32_t i = 0; i < rec->columnCount; ++i) cells[i] = by.at(std::string(rec->columns[i].name));
    ASSERT_GE(dodb_insert_row(t.name.data(), t.name.size(), cells), 0);
}

// Each draw advances the shared generator, so adding, removing or reordering a draw changes every
// later row and the queries' expected data with it.
Row RandomRow(std::mt19937& g, int32_t keys, bool negative) {
    std::uniform_real_distribution<float> u(-100, 100), rad(0.5f, 8), d(0, 250);
    Row r{};
    for (float& v : r.c) v = u(g);
    r.r = RenderQueryEngineNarrow(rad(g));
    for (int k = 0; k < 3; ++k) {
        const float e = rad(g);
        r.e[k] = RenderQueryEngineNarrow(e);
        // The box uses the unrounded extent while r.e holds the rounded one, so the two can differ
        // in the last bits. Each kind of table is tested against its own columns only.
        r.box[k] = r.c[k] - e;
        r.box[3 + k] = r.c[k] + e;
    }
    const float dist = d(g);
    r.dist = dist * dist;
    // lo is 0 to 59 and hi is 60 to 249, so the window is never empty. Whole numbers this small
    // are exact in FLOAT16.
    r.lo = RenderQueryEngineNarrow(float(g() % 60));
    r.hi = RenderQueryEngineNarrow(60.0f + float(g() % 190));
    // Four bits, enough for the queries' required bits 0 and 1 and the excluded bit 3.
    r.tag = int64_t(g() % 16);
    r.k = int32_t(g() % uint32_t(keys));
    // About a quarter of the rows turn negative. The extra -1 keeps key 0 from staying 0: 0
    // becomes -1 and 7 becomes -8.
    if (negative && g() % 4 == 0) r.k = -r.k - 1;
    // A random 32-bit value that all but identifies the row, so a wrong row or a wrong order shows
    // up in the gathered val column.
    r.val = int32_t(g());
    return r;
}

void Make(RenderQueryEngineTable& t, std::mt19937& g, size_t rows, int32_t keys, bool negative) {
    Sql(Schema(t));
    for (size_t i = 0; i < rows; ++i) {
        // The row is stored first and inserted from the stored copy, so the model and the table
        // hold the same bits.
        t.rows.push_back(RandomRow(g, keys, negative));
        Insert(t, t.rows.back());
    }
    // The index is made once all the rows are in, over the six box columns that only kind 2 has.
    if (t.spatial) Sql("CREATE SPATIAL INDEX ON " + t.name + " (mnx, mny, mnz, mxx, mxy, mxz)");
}

// ---- the model of a run

struct Lod {
    // For key k, first[k] is the offset of its entries in thresholds and keys, and levels[k] is
    // how many there are. A count of 0 means the key is used unmapped.
    std::vector<uint32_t> first;
    std::vector<uint8_t> levels;
    std::vector<uint16_t> thresholds, keys;
};

// One description drives both the model and the engine, so every option set here has to be handled
// by both unless it must not change the results.
struct Query {
    std::vector<int> tables;
    std::vector<std::string> selects;
    // -1 leaves the results in scan order: the tables in the order listed, and rows by index
    // within each.
    int order = -1;  // select index
    uint32_t direction = 0;
    bool cull = false;
    float planes[24] = {};
    uint64_t required = 0, excluded = 0;
    // Passed to the engine as its key count. The model ignores it, since it may change how the
    // engine sorts but not what comes out.
    uint32_t dense = 0;
    // Half open, and an end of 0 turns the range off.
    uint64_t rangeStart = 0, rangeEnd = 0;
    const Lod* lod = nullptr;
    int blockTable = -1;  // index into tables
    // Six floats for each block of 4,096 rows, minimum corner first.
    std::vector<float> blocks;
    // Limits the rows accepted in scan order, before any sorting.
    uint32_t maxResults = 1u << 30;
    bool groups = false;
    uint32_t groupCapacity = 1u << 20;
};

// Filled by the model and by the engine alike. The model leaves rc at 0, and both leave groupCount
// at 0 when no groups are asked for.
struct Result {
    int64_t rc = 0;
    uint32_t count = 0, groupCount = 0;
    std::vector<std::vector<uint8_t>> columns;
    std::vector<dodb_rq_group> groups;
};

// Scales each plane to a unit normal, so that distances can be compared with radii. A plane with a
// near-zero normal is copied unchanged, which avoids a division by zero.
void Normalise(const float* in, float* out) {
    for (int k = 0; k < 6; ++k) {
        const float* p = in + 4 * k;
        const float len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        const float len = len2 > 1e-30f ? std::sqrt(len2) : 1.0f;
        for (int i = 0; i < 4; ++i) out[4 * k + i] = len2 > 1e-30f ? p[i] / len : p[i];
    }
}

// The nesting of the fused operations fixes the rounding. Results are compared byte for byte, so
// regrouping the sum could flip a row that just touches a plane.
float Dist(const float* p, float x, float y, float z) { return std::fma(p[2], z, std::fma(p[1], y, p[0] * x)) + p[3]; }

// The distance window applies only to sphere tables with both the dist_sq and lod columns; other
// rows pass. Both ends are inclusive: with lo 10 and hi 100, a dist of 100 or 10,000 is kept and
// 99 is dropped.
bool Window(const RenderQueryEngineTable& t, const Row& r) {
    if (!(t.lod && t.dist) || t.kind == 2) return true;
    const float lo = RenderQueryEngineWiden(r.lo), hi = RenderQueryEngineWiden(r.hi);
    return !(r.dist < lo * lo || hi * hi < r.dist);
}

// The exact per-row test, on normalised planes. Box tables return early and never reach the
// distance window.
bool RowTest(const RenderQueryEngineTable& t, const Row& r, const float* planes) {
    if (t.kind == 2) {
        for (int k = 0; k < 6; ++k) {
            const float* p = planes + 4 * k;
            // Takes the box corner farthest along the plane's normal: the maximum on an axis where
            // the normal is positive, otherwise the minimum. If even that corner lies behind the
            // plane, the whole box is outside.
            if (Dist(p, p[0] > 0 ? r.box[3] : r.box[0], p[1] > 0 ? r.box[4] : r.box[1], p[2] > 0 ? r.box[5] : r.box[2]) <
                0)
                return false;
        }
        return true;
    }
    const float rad = RenderQueryEngineWiden(r.r);
    bool straddle = false;
    float d[6];
    for (int k = 0; k < 6; ++k) {
        d[k] = Dist(planes + 4 * k, r.c[0], r.c[1], r.c[2]);
        // With radius 2, a distance of -3 drops the row, 1 makes it straddle, and 2 counts as
        // wholly in front of this plane.
        if (d[k] < -rad) return false;
        straddle |= d[k] < rad;
    }
    // The tighter extents test runs only when the sphere crosses some plane, but then it covers
    // all six. A row at distance -1 with radius 2 passes the sphere test, yet is dropped here if
    // its extents reach only 0.5 along the normal.
    if (straddle)
        for (int k = 0; k < 6; ++k) {
            const float* p = planes + 4 * k;
            const float proj = std::fma(std::fabs(p[2]), RenderQueryEngineWiden(r.e[2]),
                                        std::fma(std::fabs(p[1]), RenderQueryEngineWiden(r.e[1]), std::fabs(p[0]) * RenderQueryEngineWiden(r.e[0])));
            if (d[k] + proj < 0) return false;
        }
    return Window(t, r);
}

// -1 outside, 1 wholly inside, 0 otherwise.
int Classify(const float* planes, const float* box) {
    // Centre and half-size, which reduce each plane to one distance and one projected radius.
    const float c[3] = {(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f};
    const float h[3] = {(box[3] - box[0]) * 0.5f, (box[4] - box[1]) * 0.5f, (box[5] - box[2]) * 0.5f};
    bool inside = true;
    for (int k = 0; k < 6; ++k) {
        const float* p = planes + 4 * k;
        const float d = c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + p[3];
        const float r = std::fabs(p[0]) * h[0] + std::fabs(p[1]) * h[1] + std::fabs(p[2]) * h[2];
        // For the plane x >= 0, a box from x -5 to 5 gives d 0 and r 5, so it straddles. From 2 to
        // 12 it gives d 7 and r 5, wholly inside. From -12 to -2 it gives d + r = -2 and is
        // outside.
        if (d + r < 0) return -1;
        // Written as a negation so that a NaN counts as not inside and the block's rows are still
        // tested one by one.
        if (!(d - r >= 0)) inside = false;
    }
    return inside ? 1 : 0;
}

// The bytes one select should yield for one row. A name not listed here gives no bytes, so a new
// select must be added here and, if it is not 4 bytes wide, in Width too.
std::vector<uint8_t> Cell(const RenderQueryEngineTable& t, const Row& r, const std::string& s) {
    std::vector<uint8_t> b;
    auto put = [&](const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    if (s == "val") put(&r.val, 4);
    else if (s == "k") put(&r.k, 4);
    else if (s == "pos") put(r.c, 12);
    else if (s == "tag") put(&r.tag, 8);
    return b;
}

// Works row by row in a fixed order: culling, tag mask, level mapping, key range, then the limit.
// Sorting, gathering and grouping follow on the rows that are left.
Result RenderQueryEngineModel(const std::vector<RenderQueryEngineTable>& all, const Query& q) {
    float planes[24];
    Normalise(q.planes, planes);
    struct Cand {
        int64_t key;
        int table;
        uint32_t row;
    };
    std::vector<Cand> cands;
    // A limit of 0 is full from the start, so no table is scanned.
    bool full = q.maxResults == 0;
    for (size_t ti = 0; ti < q.tables.size() && !full; ++ti) {
        const RenderQueryEngineTable& t = all[q.tables[ti]];
        std::vector<uint8_t> spatial;
        if (q.cull && t.spatial) {
            // The extra byte keeps data() pointing at real storage when the table has no rows.
            spatial.resize(t.rows.size() + 1);
            // For indexed tables the expected mask comes from the engine's own standalone cull, so
            // here the test checks that the two entry points agree rather than checking the
            // geometry independently.
            EXPECT_EQ(dodb_table_frustum_cull(t.name.data(), t.name.size(), planes, spatial.data()), 0);
        }
        for (uint32_t i = 0; i < t.rows.size() && !full; ++i) {
            const Row& r = t.rows[i];
            if (q.cull) {
                if (t.spatial) {
                    if (!spatial[i]) continue;
                } else {
                    // Row 9,000 falls in block 2, since blocks 0 and 1 cover rows 0 to 8,191.
                    const uint32_t b = i / 4096;
                    int cls = 0;
                    // Bounds belong to one table of the query. Rows of other tables, or past the
                    // last box, stay at class 0 and get the full row test.
                    if (int(ti) == q.blockTable && b < q.blocks.size() / 6) cls = Classify(planes, &q.blocks[6 * b]);
                    // An outside block drops its rows even if a row alone would pass, and an
                    // inside block skips the plane tests but not the distance window. RowTest
                    // applies that window itself for class 0.
                    if (cls < 0 || (cls == 1 && !Window(t, r)) || (cls == 0 && !RowTest(t, r, planes))) continue;
                }
            }
            if (q.required || q.excluded)
                if ((uint64_t(r.tag) & q.required) != q.required || (uint64_t(r.tag) & q.excluded)) continue;
            // k is the one select the model knows as a sort key. Without an order every key is 0,
            // and the level table and key range are not applied.
            int64_t key = q.order >= 0 && q.selects[q.order] == "k" ? r.k : 0;
            if (q.order >= 0) {
                // The cast turns a negative key into a huge number that fails the size check, so
                // negative keys stay unmapped. Keys past the end of the table stay unmapped in the
                // same way.
                if (q.lod && t.lod && t.dist && uint64_t(key) < q.lod->first.size() && q.lod->levels[key] > 0) {
                    // Counts the thresholds the row has passed. With thresholds 30 and 80, a dist
                    // of 2,500 is over 900 but not over 6,400, so c is 1 and the second key is
                    // used. Exactly 900 gives 0, because the comparison is strict.
                    uint32_t c = 0;
                    for (uint32_t j = 0; j < q.lod->levels[key]; ++j) {
                        const float th = RenderQueryEngineWiden(q.lod->thresholds[q.lod->first[key] + j]);
                        c += r.dist > th * th;
                    }
                    // Past the last threshold the row has no level left and is dropped.
                    if (c == q.lod->levels[key]) continue;
                    // The mapped key takes part in the range test, the sort and the groups, while
                    // a gathered k column still shows the row's own value.
                    key = q.lod->keys[q.lod->first[key] + c];
                }
                // Compared as unsigned, so with a range set a negative key lies far above the ends
                // used here and is dropped.
                if (q.rangeEnd && !(q.rangeStart <= uint64_t(key) && uint64_t(key) < q.rangeEnd)) continue;
            }
            cands.push_back(Cand{key, int(ti), i});
            // The limit counts rows that passed every filter, so a sorted query returns the first
            // N rows in scan order, sorted, and not the N smallest keys.
            full = cands.size() >= q.maxResults;
        }
    }
    // Stable in both directions: rows with equal keys stay in scan order even when the keys
    // descend.
    if (q.order >= 0)
        std::stable_sort(cands.begin(), cands.end(), [&](const Cand& a, const Cand& b) {
            return q.direction == 0 ? a.key < b.key : a.key > b.key;
        });
    Result m;
    m.count = uint32_t(cands.size());
    m.columns.resize(q.selects.size());
    for (const Cand& c : cands)
        for (size_t s = 0; s < q.selects.size(); ++s) {
            const auto b = Cell(all[q.tables[c.table]], all[q.tables[c.table]].rows[c.row], q.selects[s]);
            m.columns[s].insert(m.columns[s].end(), b.begin(), b.end());
        }
    // Each run of equal keys is one group. Keys 3, 3, 5 give {3, first 0, count 2} and {5, first
    // 2, count 1}. Groups beyond the capacity are left out, but the rows themselves stay in the
    // results.
    if (q.groups)
        for (uint32_t i = 0; i < cands.size();) {
            uint32_t j = i + 1;
            while (j < cands.size() && cands[j].key == cands[i].key) ++j;
            // A negative key is sign extended to 64 bits, so -1 is reported as all ones.
            if (m.groups.size() < q.groupCapacity) m.groups.push_back(dodb_rq_group{uint64_t(cands[i].key), i, j - i});
            i = j;
        }
    m.groupCount = uint32_t(m.groups.size());
    return m;
}

// ---- the engine's run of the same query

dodb_render_query* Describe(const std::vector<RenderQueryEngineTable>& all, const Query& q, int64_t* buildRc = nullptr) {
    // Returns a built context that the caller must destroy. Tables are added in query order, which
    // fixes the scan order and so the order among equal keys.
    dodb_render_query* c = dodb_render_query_create();
    for (int ti : q.tables) EXPECT_EQ(dodb_render_query_from(c, all[ti].name.data(), all[ti].name.size()), 0);
    for (const std::string& s : q.selects) EXPECT_EQ(dodb_render_query_select(c, s.data(), s.size()), 0);
    if (q.order >= 0) dodb_render_query_order_by(c, q.selects[q.order].data(), q.selects[q.order].size(), q.direction);
    if (q.cull) dodb_render_query_cull_by_bounds(c);
    if (q.required || q.excluded) {
        EXPECT_EQ(dodb_render_query_where_mask(c, "tag", 3, q.required, q.excluded), 0);
    }
    const int64_t rc = dodb_render_query_build(c);
    if (buildRc) *buildRc = rc;
    else EXPECT_EQ(rc, 0);
    // The key count, key range, level table and block bounds are set after the build and need no
    // second one.
    EXPECT_EQ(dodb_render_query_set_key_count(c, q.dense), 0);
    EXPECT_EQ(dodb_render_query_set_key_range(c, q.rangeStart, q.rangeEnd), 0);
    if (q.lod)
        dodb_render_query_bind_lod(c, q.lod->first.data(), q.lod->levels.data(), nullptr, uint32_t(q.lod->first.size()),
                                   q.lod->thresholds.data(), nullptr, q.lod->keys.data(), 0);
    if (q.blockTable >= 0) {
        const std::string& n = all[q.tables[q.blockTable]].name;
        EXPECT_EQ(dodb_render_query_bind_block_bounds(c, n.data(), n.size(), q.blocks.data(), 4096, q.blocks.size() / 6),
                  0);
    }
    return c;
}

// Must agree with the byte counts in Cell, because buffers are sized and trimmed with it.
uint32_t Width(const std::string& s) { return s == "pos" ? 12 : s == "tag" ? 8 : 4; }

// rows must be at least the number of results the query can give, since the buffers are sized from
// it. tasks matters only when groups are asked for, as the plain run takes no task count.
Result RunQuery(dodb_render_query* c, const Query& q, uint32_t tasks, uint64_t rows) {
    Result r;
    r.columns.resize(q.selects.size());
    std::vector<void*> outs;
    for (size_t s = 0; s < q.selects.size(); ++s) {
        // One spare row keeps the buffer from being empty, and the 0xCD fill makes a cell the
        // engine never wrote very likely to differ from the model.
        r.columns[s].assign(size_t(rows + 1) * Width(q.selects[s]), 0xCD);
        outs.push_back(r.columns[s].data());
    }
    // There can be no more groups than results, so cutting the capacity to rows + 1 never loses a
    // group, while a smaller capacity in the query still takes effect.
    r.groups.assign(std::min<uint64_t>(q.groupCapacity, rows + 1), dodb_rq_group{~0ull, ~0u, ~0u});
    if (!q.groups) r.rc = dodb_render_query_run(c, q.cull ? q.planes : nullptr, outs.data(), q.maxResults, &r.count);
    else
        r.rc = dodb_render_query_run_lod_ex(c, q.cull ? q.planes : nullptr, outs.data(), q.maxResults, &r.count,
                                            r.groups.data(), uint32_t(r.groups.size()), &r.groupCount, tasks);
    // Trims each column to the reported count, so the comparison covers exactly the bytes claimed
    // as results.
    for (size_t s = 0; s < q.selects.size(); ++s) r.columns[s].resize(size_t(r.count) * Width(q.selects[s]));
    r.groups.resize(r.groupCount);
    return r;
}

// Checks rc and the counts with ASSERT first, because the later loops index by the expected sizes.
// Those ASSERTs return only from here, so a caller that must stop has to look at HasFatalFailure.
void ExpectSame(const Result& got, const Result& want, const std::string& what) {
    ASSERT_EQ(got.rc, 0) << what;
    ASSERT_EQ(got.count, want.count) << what;
    // Comparing inside EXPECT_TRUE reports the select's number instead of printing whole columns.
    for (size_t s = 0; s < want.columns.size(); ++s) EXPECT_TRUE(got.columns[s] == want.columns[s]) << what << " select " << s;
    ASSERT_EQ(got.groupCount, want.groupCount) << what;
    for (size_t i = 0; i < want.groups.size(); ++i) {
        EXPECT_EQ(got.groups[i].key, want.groups[i].key) << what << " group " << i;
        EXPECT_EQ(got.groups[i].first, want.groups[i].first) << what << " group " << i;
        EXPECT_EQ(got.groups[i].count, want.groups[i].count) << what << " group " << i;
    }
}

// A random frustum: a tilted box around a random centre.
void RandomPlanes(std::mt19937& g, float* planes) {
    std::uniform_real_distribution<float> u(-60, 60), tilt(-0.3f, 0.3f), size(10, 90), scale(0.5f, 3);
    const float c[3] = {u(g), u(g), u(g)};
    for (int k = 0; k < 6; ++k) {
        float n[3] = {tilt(g), tilt(g), tilt(g)};
        // Planes come in pairs, one for each axis: an even k faces along +axis and an odd k along
        // -axis, with a small tilt left on the other two.
        n[k / 2] = k % 2 ? -1.0f : 1.0f;
        const float s = scale(g);  // planes need not come normalised
        // Puts the centre in front of every plane. With no tilt, centre x 20 and size 30, plane 0
        // gets d = 10, which keeps x >= -10 and leaves the centre 30 inside.
        const float d = size(g) - (n[0] * c[0] + n[1] * c[1] + n[2] * c[2]);
        for (int j = 0; j < 3; ++j) planes[4 * k + j] = n[j] * s;
        planes[4 * k + 3] = d * s;
    }
}

// One box per block of 4,096 rows, the last block possibly partial: 9,000 rows give three boxes,
// the last over 808 rows.
std::vector<float> BlockBounds(const RenderQueryEngineTable& t, std::mt19937& g) {
    std::vector<float> b;
    for (size_t first = 0; first < t.rows.size(); first += 4096) {
        // Starts inverted, so the first row replaces every bound.
        float box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
        for (size_t i = first; i < std::min(t.rows.size(), first + 4096); ++i)
            for (int k = 0; k < 3; ++k) {
                // The margin of 10 leaves the box clearly larger than its rows, so rounding cannot
                // push a row outside it.
                box[k] = std::min(box[k], t.rows[i].box[k] - 10);
                box[3 + k] = std::max(box[3 + k], t.rows[i].box[3 + k] + 10);
            }
        if (g() % 3 == 0)  // a small box: whole blocks skipped or accepted whatever their rows say
            for (int k = 0; k < 3; ++k) {
                const float m = float(int(g() % 120) - 60);
                box[k] = m - 5;
                box[3 + k] = m + 5;
            }
        b.insert(b.end(), box, box + 6);
    }
    return b;
}

// The model rows are static and so outlive each test. A test must call MakePool first, which
// empties them and makes the tables again.
class RenderQueryTest : public enginetest::EngineStore {
protected:
    static std::vector<RenderQueryEngineTable>& Pool() {
        static std::vector<RenderQueryEngineTable> tables;
        return tables;
    }
    // Sixteen tables of every kind, some over 8,192 rows with more than 8,192 keys.
    void MakePool() {
        // The fixed seed gives every test the same pool. Tests refer to tables by number, so
        // changing a draw or a rule below can break what they assume.
        std::mt19937 g(11);
        std::vector<RenderQueryEngineTable>& pool = Pool();
        pool.clear();
        for (int i = 0; i < 16; ++i) {
            // The different divisors mix the features. Table 3 has spheres, dist_sq and the lod
            // columns; table 11 has boxes without an index and negative keys; table 12 has no
            // rows.
            RenderQueryEngineTable t;
            t.name = "rq_t" + std::to_string(i);
            t.kind = i % 3;
            t.dist = i % 4 != 1;
            t.lod = i % 5 != 2;
            t.tag = true;
            t.spatial = t.kind == 2 && i % 2 == 0;
            const size_t rows = i == 3 ? 9000 : i == 7 ? 12000 : i == 12 ? 0 : 200 + g() % 1800;
            // Table 7 draws keys up to 19,999, past the largest key count the setter accepts
            // (16,384), so a query with dense keys can meet one that does not fit.
            const int32_t keys = i == 7 ? 20000 : i % 4 == 0 ? 8 : 300;
            Make(t, g, rows, keys, i % 6 == 5);
            pool.push_back(std::move(t));
        }
    }
};

// ---- context and setters

TEST_F(RenderQueryTest, AContextIsZeroedPagesWithTheOrderIndexUnset) {
    EXPECT_EQ(dodb_render_query_context_size(), 44760u);
    dodb_render_query* c = dodb_render_query_create();
    ASSERT_NE(c, nullptr);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(c);
    size_t nonZero = 0, ones = 0;
    // 45,056 is the context size rounded up to whole 4,096-byte pages (11 of them), so the tail
    // past the context is checked too. Since both counts must be 4, every nonzero byte is 0xFF.
    for (size_t i = 0; i < 45056; ++i) {
        nonZero += b[i] != 0;
        ones += b[i] == 0xFF;
    }
    EXPECT_EQ(nonZero, 4u);  // one 32-bit -1
    EXPECT_EQ(ones, 4u);
    dodb_render_query_destroy(c);
    dodb_render_query_destroy(nullptr);
    EXPECT_EQ(dodb_render_query_context_init(nullptr), -9);
    dodb_render_query_context_release(nullptr);
}

// All the calls share one context, so what an accepted call leaves behind counts towards the
// limits checked at the end.
TEST_F(RenderQueryTest, SettersKeepTheirLimits) {
    dodb_render_query* c = dodb_render_query_create();
    const std::string n63(63, 'a'), n64(64, 'a');
    const float box[6] = {0, 0, 0, 1, 1, 1};
    struct Case {
        const char* what;
        int64_t got, want;
    };
    // The calls run while the array is being initialised, in the order listed. Moving an entry can
    // change its result: the build at the end expects that no select has been accepted by then.
    const Case cases[] = {
        {"from null", dodb_render_query_from(c, nullptr, 3), -9},
        {"from length 0", dodb_render_query_from(c, "t", 0), -9},
        {"from 64", dodb_render_query_from(c, n64.data(), 64), -9},
        {"from 63", dodb_render_query_from(c, n63.data(), 63), 0},
        {"select 64", dodb_render_query_select(c, n64.data(), 64), -9},
        {"order 64", dodb_render_query_order_by(c, n64.data(), 64, 0), -9},
        {"order direction 2", dodb_render_query_order_by(c, "k", 1, 2), -9},
        {"order off", dodb_render_query_order_by(c, nullptr, 0, 7), 0},
        {"mask off ignores the name", dodb_render_query_where_mask(c, nullptr, 0, 0, 0), 0},
        {"mask without a name", dodb_render_query_where_mask(c, nullptr, 0, 1, 0), -9},
        {"blocks of 4095", dodb_render_query_bind_block_bounds(c, "t", 1, box, 4095, 1), -9},
        {"blocks of 4096", dodb_render_query_bind_block_bounds(c, "t", 1, box, 4096, 1), 0},
        {"blocks unbound", dodb_render_query_bind_block_bounds(c, nullptr, 0, nullptr, 7, 0), 0},
        {"key count 16384", dodb_render_query_set_key_count(c, 16384), 0},
        {"key count 16385", dodb_render_query_set_key_count(c, 16385), -9},
        {"key range 5, 5", dodb_render_query_set_key_range(c, 5, 5), -9},
        {"key range off", dodb_render_query_set_key_range(c, 9, 0), 0},
        {"null context", dodb_render_query_from(nullptr, "t", 1), -9},
        {"build without selects", dodb_render_query_build(c), -9},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
    // Starts at 1 because the 63-character name above already took one of the 16 places. No select
    // has been accepted yet, so the next loop starts at 0.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(dodb_render_query_from(c, "t", 1), 0);
    EXPECT_EQ(dodb_render_query_from(c, "t", 1), -9) << "the 17th table";
    for (int i = 0; i < 64; ++i) EXPECT_EQ(dodb_render_query_select(c, "s", 1), 0);
    EXPECT_EQ(dodb_render_query_select(c, "s", 1), -9) << "the 65th column";
    dodb_render_query_destroy(c);
}

// ---- the build

TEST_F(RenderQueryTest, BuildResolvesConventionsAndReportsCodes) {
    // Has no bsx, bsy or bsz, so culling has to take the centre from pos. The three tag columns
    // differ in type to show which ones a mask accepts.
    Sql("CREATE TABLE b_sphere (k INT, pos VEC3, bsr FLOAT16, bex FLOAT16, bey FLOAT16, bez FLOAT16, tag BIGINT, "
        "utag UINT64, itag INT, small INT16)");
    Sql("CREATE TABLE b_box (k INT, pos VEC3, mnx FLOAT, mny FLOAT, mnz FLOAT, mxx FLOAT, mxy FLOAT, mxz FLOAT)");
    // Only mxz is too wide, so a check that looked at the first box columns alone would miss it.
    Sql("CREATE TABLE b_badbox (k INT, mnx FLOAT, mny FLOAT, mnz FLOAT, mxx FLOAT, mxy FLOAT, mxz DOUBLE)");
    Sql("CREATE TABLE b_none (k INT, pos VEC3)");
    Sql("CREATE TABLE b_vec2 (k INT, pos VEC2, bsx FLOAT, bsy FLOAT, bsz FLOAT, bsr FLOAT16, bex FLOAT16, "
        "bey FLOAT16, bez FLOAT16)");
    Sql("CREATE TABLE b_k8 (k BIGINT, pos VEC3, bsr FLOAT16, bex FLOAT16, bey FLOAT16, bez FLOAT16)");
    struct Case {
        const char* what;
        std::vector<std::string> tables, selects;
        const char* order;
        bool cull;
        const char* tag;
        int64_t want;
    };
    // The codes tell the failures apart: -2 for a missing table, -3 for a missing column or an
    // order column that is not selected, -4 for a column of the wrong type or shape. The
    // upper-case entry shows that names match without regard to case.
    const Case cases[] = {
        {"sphere set from the pos lanes", {"b_sphere"}, {"k", "pos"}, "k", true, nullptr, 0},
        {"box set", {"B_BOX"}, {"K", "pos"}, "k", true, nullptr, 0},
        {"both kinds in one query", {"b_sphere", "b_box"}, {"k", "pos"}, "k", true, nullptr, 0},
        {"no such table", {"b_sphere", "nope"}, {"k"}, nullptr, false, nullptr, -2},
        {"no bounds", {"b_none"}, {"k"}, nullptr, true, nullptr, -3},
        {"no bounds without culling", {"b_none"}, {"k", "pos"}, nullptr, false, nullptr, 0},
        {"a box column of 8 bytes", {"b_badbox"}, {"k"}, nullptr, true, nullptr, -4},
        {"a missing select", {"b_sphere"}, {"k", "zz"}, nullptr, false, nullptr, -3},
        {"order by a column not selected", {"b_sphere"}, {"pos"}, "k", false, nullptr, -3},
        {"compound of another shape", {"b_sphere", "b_vec2"}, {"pos"}, nullptr, false, nullptr, -4},
        {"plain of another width", {"b_sphere", "b_k8"}, {"k"}, nullptr, false, nullptr, -4},
        {"BIGINT tag", {"b_sphere"}, {"k"}, nullptr, false, "tag", 0},
        {"UINT64 tag", {"b_sphere"}, {"k"}, nullptr, false, "utag", 0},
        {"INT tag", {"b_sphere"}, {"k"}, nullptr, false, "itag", -4},
        {"missing tag", {"b_box"}, {"k"}, nullptr, false, "tag", -3},
    };
    for (const Case& k : cases) {
        dodb_render_query* c = dodb_render_query_create();
        for (const auto& t : k.tables) dodb_render_query_from(c, t.data(), t.size());
        for (const auto& s : k.selects) dodb_render_query_select(c, s.data(), s.size());
        if (k.order) dodb_render_query_order_by(c, k.order, strlen(k.order), 0);
        if (k.cull) dodb_render_query_cull_by_bounds(c);
        // A nonzero mask is needed, because with both masks 0 the filter is off and the name is
        // not looked at.
        if (k.tag) dodb_render_query_where_mask(c, k.tag, strlen(k.tag), 2, 0);
        EXPECT_EQ(dodb_render_query_build(c), k.want) << k.what;
        uint32_t n = 7;
        // The tables have no rows, so there are no results to write and null outputs are enough.
        void* outs[2] = {nullptr, nullptr};
        const float planes[24] = {};
        const int64_t run = dodb_render_query_run(c, planes, outs, 10, &n);
        EXPECT_EQ(run, k.want == 0 ? 0 : -9) << k.what << ": a failed build leaves the query unbuilt";
        dodb_render_query_destroy(c);
    }
}

// ---- runs against the model

TEST_F(RenderQueryTest, RandomQueriesMatchTheModel) {
    MakePool();
    const std::vector<RenderQueryEngineTable>& pool = Pool();
    std::mt19937 g(5);
    // Covers keys 0 to 399, while the pool also holds larger ones, which must pass through
    // unmapped. Every fifth key has no levels and passes through as well.
    Lod lod;
    for (uint32_t k = 0; k < 400; ++k) {
        lod.first.push_back(uint32_t(lod.thresholds.size()));
        const uint8_t levels = uint8_t(k % 5 == 0 ? 0 : 1 + g() % 4);
        lod.levels.push_back(levels);
        float t = 0;
        for (uint8_t j = 0; j < levels; ++j) {
            // Each step adds at least 20, so a key's thresholds rise strictly. That lets a count
            // of passed thresholds serve as the level index.
            t += 20 + float(g() % 60);
            lod.thresholds.push_back(RenderQueryEngineNarrow(t));
            lod.keys.push_back(uint16_t(g() % 500));
        }
    }
    const std::vector<int> levels = Levels();
    for (int iteration = 0; iteration < 60; ++iteration) {
        Query q;
        const int tableCount = 1 + int(g() % 16);
        // Shuffling gives distinct tables in random order, so scan order does not simply follow
        // the pool's numbering.
        std::vector<int> order(16);
        for (int i = 0; i < 16; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), g);
        q.tables.assign(order.begin(), order.begin() + tableCount);
        q.selects = {"val", "k"};
        if (g() % 2) q.selects.push_back("pos");
        if (g() % 3) {
            q.order = 1;
            q.direction = g() % 2;
        }
        q.cull = g() % 4 != 0;
        if (q.cull) RandomPlanes(g, q.planes);
        if (g() % 3 == 0) {
            q.required = g() % 4;
            q.excluded = g() % 2 ? 8 : 0;
        }
        // Key count, range, levels and groups all act on the sort key, so they are drawn only for
        // ordered queries.
        if (q.order >= 0) {
            // 300 is below many of table 7's keys and 16,384 is below some, so the engine also has
            // to return the right results when keys do not fit the count it was given.
            if (g() % 3 == 0) q.dense = g() % 2 ? 16384 : 300;
            if (g() % 4 == 0) {
                q.rangeStart = g() % 50;
                // The end is always above the start, since an empty range such as 5, 5 is refused
                // by the setter.
                q.rangeEnd = q.rangeStart + 1 + g() % 250;
            }
            if (g() % 3 == 0) q.lod = &lod;
            q.groups = g() % 2;
            if (q.groups && g() % 4 == 0) q.groupCapacity = 1 + g() % 20;
        }
        // Only tables of more than one block without an index qualify. If two of them are picked,
        // the later one replaces the earlier, as a query here binds one table's bounds.
        for (size_t i = 0; i < q.tables.size(); ++i)
            if (pool[q.tables[i]].rows.size() > 4096 && !pool[q.tables[i]].spatial && g() % 2) {
                q.blockTable = int(i);
                q.blocks = BlockBounds(pool[q.tables[i]], g);
            }
        if (g() % 5 == 0) q.maxResults = g() % 300;
        uint64_t rows = 0;
        for (int ti : q.tables) rows += pool[ti].rows.size();
        const std::string what = "query " + std::to_string(iteration);
        const Result want = RenderQueryEngineModel(pool, q);
        dodb_render_query* c = Describe(pool, q);
        // The same context runs at every level, so state left by one run must not change the next.
        for (int level : levels) {
            dodb_cpu_force_level(level);
            ExpectSame(RunQuery(c, q, 1, rows), want, what + " level " + std::to_string(level));
        }
        dodb_cpu_force_level(-1);
        dodb_render_query_destroy(c);
        // A failed ASSERT in the comparison left only that helper, so the loop has to be stopped
        // here.
        if (HasFatalFailure()) return;
    }
}

TEST_F(RenderQueryTest, ThePartsCases) {
    MakePool();
    std::vector<RenderQueryEngineTable>& pool = Pool();
    // A cube from -1,000 to 1,000 on each axis. Every row lies well within it, so the culling path
    // runs without the planes dropping a row.
    const float planes[24] = {1, 0, 0, 1000, -1, 0, 0, 1000, 0, 1, 0, 1000, 0, -1, 0, 1000, 0, 0, 1, 1000, 0, 0, -1, 1000};
    auto base = [&](std::vector<int> tables) {
        Query q;
        q.tables = std::move(tables);
        q.selects = {"val", "k"};
        q.order = 1;
        return q;
    };
    // Runs the query on a fresh context, compares it with the model, and returns the engine's
    // result for further checks.
    auto check = [&](const Query& q, const std::string& what) {
        uint64_t rows = 0;
        for (int ti : q.tables) rows += pool[ti].rows.size();
        dodb_render_query* c = Describe(pool, q);
        const Result got = RunQuery(c, q, 1, rows);
        dodb_render_query_destroy(c);
        ExpectSame(got, RenderQueryEngineModel(pool, q), what);
        return got;
    };
    {
        Query q = base({12});
        q.groups = true;
        const Result r = check(q, "a table without rows");
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(r.groupCount, 0u);
    }
    {
        Query q = base({0});
        q.required = 2;
        const Result r = check(q, "required bit 1");
        // Counted directly from the rows, so this expectation does not rest on the model.
        size_t want = 0;
        for (const Row& row : pool[0].rows) want += (row.tag & 2) != 0;
        EXPECT_EQ(r.count, want);
        EXPECT_GT(want, 0u);
    }
    {
        Query q = base({0, 1});
        q.order = -1;
        q.maxResults = 10;
        const Result r = check(q, "the first ten in scan order");
        ASSERT_EQ(r.count, 10u);
        // Table 0 has at least 200 rows, so the ten come from it alone and the first result is its
        // row 0.
        EXPECT_EQ(std::memcmp(r.columns[0].data(), &pool[0].rows[0].val, 4), 0);
        q.order = 1;
        check(q, "the first ten, sorted");
    }
    {
        // Negative keys sort first and never map through the level table.
        Lod lod{{0}, {1}, {RenderQueryEngineNarrow(1)}, {7}};
        // All 300 keys share the same single entry: a nonnegative key becomes 7 if dist is at most
        // 1, otherwise the row is dropped. The negative rows keep their own keys.
        std::vector<uint32_t> first(300, 0);
        std::vector<uint8_t> levels(300, 1);
        lod.first = first;
        lod.levels = levels;
        ASSERT_TRUE(pool[11].lod && pool[11].dist);
        Query q = base({11});
        q.lod = &lod;
        const Result r = check(q, "negative keys");
        ASSERT_GT(r.count, 0u);
        int32_t k0;
        std::memcpy(&k0, r.columns[1].data(), 4);
        EXPECT_LT(k0, 0);
    }
    {
        Query q = base({0});
        q.cull = true;
        std::memcpy(q.planes, planes, sizeof planes);
        // k stays at index 1 because base orders by select 1.
        q.selects = {"pos", "k"};
        const Result r = check(q, "pos is 12 bytes a result");
        EXPECT_EQ(r.columns[0].size(), size_t(r.count) * 12);
    }
    {
        // A table made anywhere makes the query stale.
        Query q = base({0});
        dodb_render_query* c = Describe(pool, q);
        Sql("CREATE TABLE rq_elsewhere (x INT)");
        // The stale query is refused with the same code as one never built, and building the same
        // context again is enough to run it.
        EXPECT_EQ(RunQuery(c, q, 1, 10000).rc, -9);
        ASSERT_EQ(dodb_render_query_build(c), 0);
        EXPECT_EQ(RunQuery(c, q, 1, 10000).rc, 0);
        dodb_render_query_destroy(c);
    }
    {
        // The fix: a row outside its own distance range is dropped in a wholly-inside block
        // as in a straddling one. Table 3 has 9,000 rows with distance columns.
        ASSERT_TRUE(pool[3].lod && pool[3].dist && pool[3].kind == 0);
        Query q = base({3});
        q.cull = true;
        std::memcpy(q.planes, planes, sizeof planes);
        q.blockTable = 0;
        // Three boxes for the blocks of 4,096, 4,096 and 808 rows, each well inside the planes, so
        // every block is accepted whole and only the distance window can drop a row.
        q.blocks = {-500, -500, -500, 500, 500, 500, -500, -500, -500, 500, 500, 500, -500, -500, -500, 500, 500, 500};
        const Result inside = check(q, "wholly inside blocks");
        size_t kept = 0;
        for (const Row& row : pool[3].rows) kept += Window(pool[3], row);
        EXPECT_EQ(inside.count, kept);
        EXPECT_LT(kept, pool[3].rows.size());
        q.blockTable = -1;
        // Without bounds every row takes the full test. The planes drop none, so the count must be
        // the same.
        EXPECT_EQ(check(q, "no block bounds").count, kept);
    }
}

TEST_F(RenderQueryTest, TheParallelRunEqualsTheRunOnOneThread) {
    MakePool();
    const std::vector<RenderQueryEngineTable>& pool = Pool();
    JobScheduler::Init(4);
    DoDBExternalPool::Register();
    std::mt19937 g(9);
    for (int iteration = 0; iteration < 16; ++iteration) {
        Query q;
        q.tables = {3, 7, int(g() % 16), int(g() % 16)};
        // Uses one to four tables, starting with the two largest. The last two are random and may
        // repeat, so duplicates are removed after sorting.
        q.tables.resize(1 + iteration % 4);
        std::sort(q.tables.begin(), q.tables.end());
        q.tables.erase(std::unique(q.tables.begin(), q.tables.end()), q.tables.end());
        q.selects = {"val", "k"};
        q.order = 1;
        q.direction = iteration % 2;
        q.groups = true;
        q.cull = iteration % 3 != 0;
        if (q.cull) RandomPlanes(g, q.planes);
        // These iterations have exactly tables 3 and 7, so keys of 16,384 and above from table 7
        // can turn up.
        if (iteration % 4 == 1) q.dense = 16384;
        uint64_t rows = 0;
        for (int ti : q.tables) rows += pool[ti].rows.size();
        const Result want = RenderQueryEngineModel(pool, q);
        dodb_render_query* c = Describe(pool, q);
        const Result one = RunQuery(c, q, 1, rows);
        // Read after the one-thread run, so the difference below counts the four-task run alone.
        const uint64_t before = dodb_render_query_parallel_runs(c);
        const Result four = RunQuery(c, q, 4, rows);
        const std::string what = "query " + std::to_string(iteration);
        ExpectSame(one, want, what + " on one thread");
        ExpectSame(four, one, what + " with four tasks");
        bool negative = false, wide = false;
        // No level table is bound here, so the gathered k values are the sort keys themselves.
        for (size_t i = 0; i < want.count; ++i) {
            int32_t k;
            std::memcpy(&k, want.columns[1].data() + 4 * i, 4);
            negative |= k < 0;
            wide |= k >= 16384;
        }
        // Dense keys fail a task that meets a negative or too large key: the run falls back.
        const bool fallsBack = (q.dense && (negative || wide)) || (!q.dense && want.groupCount > 8192);
        // The results must match on either path, so only this counter shows whether the run really
        // was parallel or fell back to one thread.
        EXPECT_EQ(dodb_render_query_parallel_runs(c) - before, fallsBack ? 0u : 1u) << what;
        dodb_render_query_destroy(c);
    }
    // The pool is unregistered while the scheduler is still running, and the scheduler is shut
    // down after that.
    DoDBExternalPool::Unregister();
    JobScheduler::Shutdown();
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
}

TEST_F(RenderQueryTest, FurtherRunsAllocateNothing) {
    MakePool();
    const std::vector<RenderQueryEngineTable>& pool = Pool();
    Query q;
    q.tables = {0, 3, 7};
    q.selects = {"val", "k", "pos"};
    q.order = 1;
    q.groups = true;
    q.cull = true;
    std::mt19937 g(3);
    RandomPlanes(g, q.planes);
    dodb_render_query* c = Describe(pool, q);
    // The run that may grow the scratch. 30,000 is above the combined rows of the three tables, so
    // no result or group can be cut off.
    const Result first = RunQuery(c, q, 1, 30000);
    std::vector<std::vector<uint8_t>> cols(3);
    std::vector<void*> outs;
    // Allocated before the count is taken, and sized for the widest select, pos at 12 bytes.
    for (int s = 0; s < 3; ++s) cols[s].resize(30000 * 12), outs.push_back(cols[s].data());
    std::vector<dodb_rq_group> groups(30000);
    uint32_t n = 0, gn = 0;
    // Any page the runs asked for would now fail them; heap allocations are counted.
    const uint64_t news = QvTest::AllocationCount();
    dodb_sys_fail_allocs_after(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dodb_render_query_run_lod(c, q.planes, outs.data(), 1u << 30, &n, groups.data(), 30000, &gn), 0);
    // Lifts the forced failure before the checks, so it affects nothing but the runs.
    dodb_sys_fail_allocs_after(-1);
    EXPECT_EQ(QvTest::AllocationCount(), news);
    EXPECT_EQ(n, first.count);
    dodb_render_query_destroy(c);

    // A fresh context whose scratch cannot be had: -1 and no results.
    dodb_render_query* fresh = Describe(pool, q);
    // Set only after the context is created and built, so the failure falls on the run's own
    // scratch.
    dodb_sys_fail_allocs_after(0);
    // A value the run must overwrite, which shows that a failed run sets the count to 0 instead of
    // leaving it alone.
    n = 99;
    EXPECT_EQ(dodb_render_query_run_lod(fresh, q.planes, outs.data(), 1u << 30, &n, groups.data(), 30000, &gn), -1);
    dodb_sys_fail_allocs_after(-1);
    EXPECT_EQ(n, 0u);
    dodb_render_query_destroy(fresh);
}

}  // namespace
