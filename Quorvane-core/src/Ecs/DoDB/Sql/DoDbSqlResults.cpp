// Columnar result writers: one routine measures and writes, the fitting keeps the longest
// prefix of rows that fits, and the executors' status-7 entries build their column
// sources over it.
#include "Ecs/DoDB/Sql/DoDbSqlResults.h"

#include "Ecs/DoDB/DoDbKernels.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

std::atomic<uint64_t> g_sliceCount{0};

// Bytes go out only while they fit; the position always advances.
struct ResultsSink {
    dodb_result_output* out;

    bool Writable(uint64_t n) {
        if (out->position + n > out->capacity) out->overflow = 1;
        return out->buffer && !out->overflow;
    }
    // Pointer to n bytes at the position (null when measuring or past the capacity).
    uint8_t* Take(uint64_t n) {
        uint8_t* p = Writable(n) ? out->buffer + out->position : nullptr;
        out->position += n;
        return p;
    }
    void Zero(uint64_t n) {
        if (uint8_t* p = Take(n)) std::memset(p, 0, n);
    }
    void Byte(uint8_t v) {
        if (uint8_t* p = Take(1)) *p = v;
    }
    void Align(uint64_t alignment) {
        uint64_t rest = out->position % alignment;
        if (rest) Zero(alignment - rest);
    }
};

// Which table row (or slot) output row i reads.
struct RowPick {
    const uint32_t* list;
    int64_t first;
    uint64_t At(uint64_t i) const { return list ? list[i] : uint64_t(first) + i; }
};

uint64_t Alignment(uint32_t kind, uint32_t width) {
    if (kind == DODB_MAT4) return 16;
    if (width >= 8) return 8;
    if (width >= 4) return 4;
    if (width >= 2) return 2;
    return 1;
}

bool IsText(uint32_t kind) { return kind == DODB_VARCHAR || kind == DODB_BLOB; }

bool RowValid(const dodb_column* c, uint64_t row) { return !c->validity || dodb_bit_get(c->validity, row); }

const uint8_t* CellBytes(const dodb_column* c, uint64_t row, uint32_t* length) {
    const uint8_t* cell = c->data + row * (c->kind == DODB_BLOB ? 16 : 32);
    if (c->kind == DODB_BLOB) {
        dodb_blob_slot slot;
        std::memcpy(&slot, cell, sizeof slot);
        *length = slot.data ? slot.length : 0;
        return slot.data;
    }
    return dodb_text_cell_bytes(cell, length);
}

// Validity bitmap of one column record; a run from row 0 copies the bytes.
template <class Valid>
void WriteBitmap(ResultsSink& sink, uint64_t rows, const uint8_t* runBits, Valid valid) {
    uint64_t bytes = (rows + 7) / 8;
    uint8_t* p = sink.Take(bytes);
    if (!p) return;
    if (runBits) {
        std::memcpy(p, runBits, bytes);
        if (rows & 7) p[bytes - 1] = uint8_t(p[bytes - 1] & ((1u << (rows & 7)) - 1));
        return;
    }
    std::memset(p, 0, bytes);
    for (uint64_t i = 0; i < rows; ++i)
        if (valid(i)) p[i >> 3] = uint8_t(p[i >> 3] | (1u << (i & 7)));
}

// Text or BLOB data: offsets then bytes. Lengths that the u32 offsets cannot carry are
// reported as an overflow, so the fitting drops rows.
template <class Get>
void WriteVarData(ResultsSink& sink, uint64_t rows, Get get) {
    sink.Align(4);
    uint8_t* offsets = sink.Take((rows + 1) * 4);
    uint64_t total = 0;
    for (uint64_t i = 0; i < rows; ++i) {
        if (offsets) {
            uint32_t o = uint32_t(total);
            std::memcpy(offsets + i * 4, &o, 4);
        }
        uint32_t length = 0;
        get(i, &length);
        total += length;
    }
    if (total > std::numeric_limits<uint32_t>::max()) {
        sink.out->overflow = 1;
        sink.out->position += total;
        return;
    }
    if (offsets) {
        uint32_t o = uint32_t(total);
        std::memcpy(offsets + rows * 4, &o, 4);
    }
    uint8_t* p = sink.Take(total);
    if (!p) return;
    for (uint64_t i = 0; i < rows; ++i) {
        uint32_t length = 0;
        const uint8_t* bytes = get(i, &length);
        if (length) std::memcpy(p, bytes, length);
        p += length;
    }
}

void WriteColumnRecord(ResultsSink& sink, const dodb_column* c, uint64_t rows, const RowPick& pick) {
    const bool run = !pick.list;
    WriteBitmap(sink, rows, run && pick.first == 0 && c->validity ? c->validity : nullptr,
                [&](uint64_t i) { return RowValid(c, pick.At(i)); });
    if (c->kind == DODB_BOOL || c->width == 0) {
        uint8_t* p = sink.Take(rows);
        if (p)
            for (uint64_t i = 0; i < rows; ++i) {
                uint64_t r = pick.At(i);
                p[i] = uint8_t(RowValid(c, r) && c->data && dodb_bit_get(c->data, r));
            }
        return;
    }
    if (IsText(c->kind)) {
        WriteVarData(sink, rows, [&](uint64_t i, uint32_t* length) -> const uint8_t* {
            uint64_t r = pick.At(i);
            if (!RowValid(c, r)) {
                *length = 0;
                return nullptr;
            }
            return CellBytes(c, r, length);
        });
        return;
    }
    const uint64_t width = c->width;
    sink.Align(Alignment(c->kind, c->width));
    uint8_t* p = sink.Take(rows * width);
    if (!p || rows == 0) return;
    if (run) {
        std::memcpy(p, c->data + uint64_t(pick.first) * width, rows * width);
        if (pick.first != 0) g_sliceCount.fetch_add(1, std::memory_order_relaxed);
        if (c->validity)
            for (uint64_t i = 0; i < rows; ++i)
                if (!dodb_bit_get(c->validity, uint64_t(pick.first) + i)) std::memset(p + i * width, 0, width);
        return;
    }
    for (uint64_t i = 0; i < rows; ++i) {
        uint64_t r = pick.At(i);
        if (RowValid(c, r)) std::memcpy(p + i * width, c->data + r * width, width);
        else std::memset(p + i * width, 0, width);
    }
}

void WriteSource(ResultsSink& sink, const dodb_result_source& s, uint64_t rows, const RowPick& pick) {
    if (s.lanes == 0) {
        WriteColumnRecord(sink, s.column, rows, pick);
        return;
    }
    WriteBitmap(sink, rows, nullptr, [&](uint64_t i) {
        uint64_t r = pick.At(i);
        for (uint32_t l = 0; l < s.lanes; ++l)
            if (RowValid(&s.column[l], r)) return true;
        return false;
    });
    sink.Byte(s.composite);
    sink.Byte(s.lanes);
    for (uint32_t l = 0; l < s.lanes; ++l) {
        sink.Byte(uint8_t(s.column[l].kind));
        WriteColumnRecord(sink, &s.column[l], rows, pick);
    }
}

// ---------------------------------------------------------------------------------------
// Slot columns

uint32_t SlotKindWidth(uint32_t kind) {
    switch (kind) {
        case DODB_INT8: case DODB_UINT8: return 1;
        case DODB_INT16: case DODB_UINT16: case DODB_FLOAT16: return 2;
        case DODB_INT: case DODB_UINT32: case DODB_FLOAT: return 4;
        default: return 8;
    }
}

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

bool SlotValid(const dodb_slot_column& col, const uint8_t* slot) {
    return !col.presenceMarker || Load64(slot + col.presenceOffset) != 0;
}

uint64_t DoubleBits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

}  // namespace

extern "C" {

uint64_t dodb_slot_fetch_value(const dodb_slot_column* col, const uint8_t* slot, uint64_t position) {
    switch (col->mode) {
        case DODB_FETCH_U32: {
            uint32_t v;
            std::memcpy(&v, slot + col->valueOffset, 4);
            return v;
        }
        case DODB_FETCH_POSITION: return position + col->base;
        case DODB_FETCH_AVG_INT: {
            int64_t divisor = int64_t(Load64(slot + col->secondOffset));
            if (divisor == 0) return 0;
            return DoubleBits(double(int64_t(Load64(slot + col->valueOffset))) / double(divisor));
        }
        case DODB_FETCH_AVG_DOUBLE: {
            int64_t divisor = int64_t(Load64(slot + col->secondOffset));
            if (divisor == 0) return 0;
            double d;
            std::memcpy(&d, slot + col->valueOffset, 8);
            return DoubleBits(d / double(divisor));
        }
        default: return Load64(slot + col->valueOffset);
    }
}

}  // extern "C"

namespace {

void WriteSlotColumn(ResultsSink& sink, const dodb_slot_table& table, const dodb_slot_column& col, uint64_t rows,
                     const RowPick& pick) {
    auto slotAt = [&](uint64_t i) { return table.base + pick.At(i) * table.stride; };
    WriteBitmap(sink, rows, nullptr, [&](uint64_t i) { return SlotValid(col, slotAt(i)); });
    if (IsText(col.kind)) {
        WriteVarData(sink, rows, [&](uint64_t i, uint32_t* length) -> const uint8_t* {
            const uint8_t* slot = slotAt(i);
            *length = 0;
            if (!SlotValid(col, slot)) return nullptr;
            const uint8_t* text;
            std::memcpy(&text, slot + col.valueOffset, sizeof text);
            std::memcpy(length, slot + col.secondOffset, 4);
            if (!text) *length = 0;
            return text;
        });
        return;
    }
    if (col.kind == DODB_BOOL) {
        uint8_t* p = sink.Take(rows);
        if (p)
            for (uint64_t i = 0; i < rows; ++i) {
                const uint8_t* slot = slotAt(i);
                p[i] = uint8_t(SlotValid(col, slot) && dodb_slot_fetch_value(&col, slot, pick.At(i)) != 0);
            }
        return;
    }
    const uint32_t width = SlotKindWidth(col.kind);
    sink.Align(Alignment(col.kind, width));
    uint8_t* p = sink.Take(rows * width);
    if (!p) return;
    for (uint64_t i = 0; i < rows; ++i) {
        const uint8_t* slot = slotAt(i);
        uint64_t v = SlotValid(col, slot) ? dodb_slot_fetch_value(&col, slot, pick.At(i)) : 0;
        std::memcpy(p + i * width, &v, width);  // the low bytes (little-endian)
    }
}

void ResultsPutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int ColumnWeight(const dodb_column* c) {
    if (!c || c->kind == DODB_BOOL || IsText(c->kind) || c->width == 0) return 0;
    return c->width < 8 ? 4 : 2;
}

int SourcesWorthSlicing(const dodb_result_source* sources, uint32_t count) {
    int weight = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (sources[i].lanes == 0) weight += ColumnWeight(sources[i].column);
        else
            for (uint32_t l = 0; l < sources[i].lanes; ++l) weight += ColumnWeight(&sources[i].column[l]);
    }
    return weight > 4;
}

// Plain (non-join) rows: a run is copied by slices, anything else gathered.
int64_t FitRows(uint8_t* buffer, uint64_t capacity, uint64_t start, const dodb_result_source* sources, uint32_t count,
                const uint32_t* rows, uint64_t rowCount) {
    int64_t first = 0;
    if (rows) {
        first = dodb_rows_contiguous_start(rows, rowCount, SourcesWorthSlicing(sources, count));
        if (first >= 0) rows = nullptr;
    }
    return dodb_result_fit_columns(buffer, capacity, start, sources, count, rows, rowCount, rows ? -1 : first,
                                   nullptr, nullptr, nullptr);
}

// Sources of the executor's output columns (composite entries as kind-16 columns).
bool SourcesFromOutColumns(const dodb_out_column* columns, uint32_t count, dodb_result_source* sources) {
    for (uint32_t i = 0; i < count; ++i) {
        const dodb_out_column& o = columns[i];
        if (!o.table || o.column >= o.table->columnCount) return false;
        const dodb_column* c = &o.table->columns[o.column];
        sources[i] = dodb_result_source{c, o.side, 0, 0, 0};
        if (o.kind == kDoDbCompositeOutputKind && !(c->flags & DODB_COL_AOS)) {
            if (o.lanes == 0 || uint64_t(o.column) + o.lanes > o.table->columnCount) return false;
            sources[i].composite = o.composite;
            sources[i].lanes = o.lanes;
        }
    }
    return true;
}

}  // namespace

extern "C" {

uint64_t dodb_result_write_columns(dodb_result_output* out, const dodb_result_source* sources, uint32_t count,
                                   const uint32_t* rows, uint64_t rowCount, int64_t firstRow,
                                   const dodb_slot_table* slots, const dodb_join_desc* join) {
    ResultsSink sink{out};
    for (uint32_t c = 0; c < count; ++c) {
        if (slots) {
            RowPick pick{firstRow >= 0 ? nullptr : rows, firstRow >= 0 ? firstRow : 0};
            WriteSlotColumn(sink, *slots, slots->columns[c], rowCount, pick);
            continue;
        }
        RowPick pick{rows, firstRow};
        if (join) pick = RowPick{sources[c].side ? join->rightRows : join->leftRows, 0};
        else if (firstRow >= 0) pick.list = nullptr;
        else if (!rows) pick.first = 0;
        WriteSource(sink, sources[c], rowCount, pick);
    }
    return out->position;
}

int64_t dodb_result_fit_columns(uint8_t* buffer, uint64_t capacity, uint64_t start, const dodb_result_source* sources,
                                uint32_t count, const uint32_t* rows, uint64_t rowCount, int64_t firstRow,
                                const dodb_slot_table* slots, const dodb_join_desc* join, uint64_t* written) {
    if (written) *written = 0;
    if (!buffer || start < kDoDbResultHeaderFixed || capacity < start) return DODB_E_SMALL_BUFFER;
    rowCount = std::min<uint64_t>(rowCount, std::numeric_limits<uint32_t>::max());
    auto fits = [&](uint64_t k) {
        dodb_result_output m{nullptr, capacity, start, 0, 0};
        dodb_result_write_columns(&m, sources, count, rows, k, firstRow, slots, join);
        return !m.overflow && m.position <= capacity;
    };
    uint64_t keep = rowCount;
    if (!fits(rowCount)) {
        if (!fits(0)) return DODB_E_SMALL_BUFFER;
        uint64_t lo = 0, hi = rowCount - 1;  // lo fits, hi + 1 does not
        while (lo < hi) {
            uint64_t mid = lo + (hi - lo + 1) / 2;
            if (fits(mid)) lo = mid;
            else hi = mid - 1;
        }
        keep = lo;
    }
    dodb_result_output out{buffer, capacity, start, 0, 0};
    uint64_t end = dodb_result_write_columns(&out, sources, count, rows, keep, firstRow, slots, join);
    buffer[0] = kDoDbTagColumnar;
    ResultsPutU32(buffer + 5, uint32_t(keep));
    if (written) *written = keep;
    return int64_t(end);
}

int64_t dodb_rows_contiguous_start(const uint32_t* rows, uint64_t count, int acceptNonZero) {
    if (count == 0) return 0;
    if (!rows) return -1;
    const uint32_t first = rows[0];
    if (first != 0 && !acceptNonZero) return -1;
    for (uint64_t i = 1; i < count; ++i)
        if (uint64_t(rows[i]) != uint64_t(first) + i) return -1;
    return first;
}

int dodb_result_slice_worthwhile(const dodb_column* const* columns, uint32_t count) {
    int weight = 0;
    for (uint32_t i = 0; i < count; ++i) weight += ColumnWeight(columns ? columns[i] : nullptr);
    return weight > 4;
}

uint64_t dodb_result_slice_count(void) { return g_sliceCount.load(std::memory_order_relaxed); }

int64_t dodb_result_write_rows(uint8_t* buffer, uint64_t capacity, uint64_t start, const dodb_column* const* columns,
                               uint32_t count, const uint32_t* rows, uint64_t rowCount) {
    if (!columns || count == 0) return DODB_E_INVALID;
    dodb_result_source* sources = static_cast<dodb_result_source*>(std::calloc(count, sizeof(dodb_result_source)));
    if (!sources) return DODB_E_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i) {
        if (!columns[i]) {
            std::free(sources);
            return DODB_E_INVALID;
        }
        sources[i].column = columns[i];
    }
    int64_t r = FitRows(buffer, capacity, start, sources, count, rows, rowCount);
    std::free(sources);
    return r;
}

int64_t dodb_result_write_join(uint8_t* buffer, uint64_t capacity, const dodb_join_desc* join, uint64_t start) {
    if (!join || !join->columns || !join->sides || join->columnCount == 0 || join->columnCount > 128)
        return DODB_E_INVALID;
    if (join->pairCount && (!join->leftRows || !join->rightRows)) return DODB_E_INVALID;
    dodb_result_source sources[128];
    for (uint32_t i = 0; i < join->columnCount; ++i) {
        if (!join->columns[i]) return DODB_E_INVALID;
        sources[i] = dodb_result_source{join->columns[i], uint8_t(join->sides[i] ? 1 : 0), 0, 0, 0};
    }
    return dodb_result_fit_columns(buffer, capacity, start, sources, join->columnCount, nullptr, join->pairCount, -1,
                                   nullptr, join, nullptr);
}

int64_t dodb_result_write_values(uint8_t* buffer, uint64_t capacity, uint64_t start, const dodb_result_value* values,
                                 uint32_t count) {
    if (!values || count == 0 || count > 16) return DODB_E_INVALID;
    dodb_column columns[16];
    uint8_t valid[16][8];
    dodb_result_source sources[16];
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i].kind != DODB_BIGINT && values[i].kind != DODB_DOUBLE) return DODB_E_KIND;
        std::memset(&columns[i], 0, sizeof columns[i]);
        std::memset(valid[i], 0, sizeof valid[i]);
        valid[i][0] = values[i].isNull ? 0 : 1;
        columns[i].kind = values[i].kind;
        columns[i].width = 8;
        columns[i].data = reinterpret_cast<uint8_t*>(const_cast<uint64_t*>(&values[i].value));
        columns[i].validity = valid[i];
        sources[i] = dodb_result_source{&columns[i], 0, 0, 0, 0};
    }
    uint64_t written = 0;
    int64_t r = dodb_result_fit_columns(buffer, capacity, start, sources, count, nullptr, 1, 0, nullptr, nullptr,
                                        &written);
    if (r >= 0 && written != 1) return DODB_E_SMALL_BUFFER;
    return r;
}

// ---------------------------------------------------------------------------------------
// Executor entries

int64_t dodb_write_compact_rows(uint8_t* buffer, uint64_t capacity, uint64_t headerLength,
                                const dodb_out_column* columns, uint32_t columnCount, const uint32_t* rows,
                                uint64_t rowCount) {
    if (!columns || columnCount == 0 || columnCount > kDoDbMaxOutputColumns) return DODB_E_INVALID;
    dodb_result_source sources[kDoDbMaxOutputColumns];
    if (!SourcesFromOutColumns(columns, columnCount, sources)) return DODB_E_INVALID;
    return FitRows(buffer, capacity, headerLength, sources, columnCount, rows, rowCount);
}

int64_t dodb_write_compact_scalars(uint8_t* buffer, uint64_t capacity, uint64_t headerLength,
                                   const dodb_result_value* values, uint32_t count) {
    return dodb_result_write_values(buffer, capacity, headerLength, values, count);
}

int64_t dodb_write_compact_join(uint8_t* buffer, uint64_t capacity, uint64_t headerLength,
                                const dodb_out_column* columns, uint32_t columnCount, const uint32_t* leftRows,
                                const uint32_t* rightRows, uint64_t pairCount) {
    if (!columns || columnCount == 0 || columnCount > 128) return DODB_E_INVALID;
    if (pairCount && (!leftRows || !rightRows)) return DODB_E_INVALID;
    dodb_result_source sources[128];
    if (!SourcesFromOutColumns(columns, columnCount, sources)) return DODB_E_INVALID;
    for (uint32_t i = 0; i < columnCount; ++i)
        if (sources[i].side > 1) return DODB_E_INVALID;
    dodb_join_desc join{nullptr, nullptr, columnCount, 0, leftRows, rightRows, pairCount};
    return dodb_result_fit_columns(buffer, capacity, headerLength, sources, columnCount, nullptr, pairCount, -1,
                                   nullptr, &join, nullptr);
}

}  // extern "C"

namespace {

// One kept group of the dense or hashed buckets, as the slot writer reads it.
struct GroupRecord {
    int64_t key;
    uint64_t values[16];
};

bool ResultsHavingHolds(int32_t op, int64_t v, int64_t c) {
    switch (op) {
        case 0: return v == c;
        case 2: return v < c;
        case 3: return v <= c;
        case 4: return v > c;
        case 5: return v >= c;
        default: return v != c;
    }
}

struct Bucket {
    int64_t sum, count, min, max;
};

bool ReadBucket(uint32_t layout, const void* buckets, uint64_t index, Bucket* out, int32_t* key) {
    if (layout == DODB_BUCKETS_DENSE) {
        dodb_dense_group g;
        std::memcpy(&g, static_cast<const uint8_t*>(buckets) + index * sizeof g, sizeof g);
        *out = Bucket{g.sum, g.count, g.min, g.max};
        return g.count > 0;
    }
    dodb_hashed_group g;
    std::memcpy(&g, static_cast<const uint8_t*>(buckets) + index * sizeof g, sizeof g);
    *out = Bucket{g.sum, g.count, g.min, g.max};
    *key = int32_t(g.key);
    return g.used != 0 && g.count > 0;
}

int64_t ResultsBucketField(const Bucket& b, uint32_t field) {
    switch (field) {
        case 0: return b.sum;
        case 1: return b.count;
        case 2: return b.min;
        default: return b.max;
    }
}

}  // namespace

extern "C" {

int64_t dodb_write_compact_groups(const dodb_compact_groups* q) {
    if (!q || !q->buffer || q->aggregateCount == 0 || q->aggregateCount > 16) return DODB_E_INVALID;
    if (q->layout != DODB_BUCKETS_DENSE && q->layout != DODB_BUCKETS_HASHED) return DODB_E_KIND;
    for (uint32_t a = 0; a < q->aggregateCount; ++a) {
        if (q->functions[a] > DODB_AGG_AVG) return DODB_E_KIND;
        if (!q->buckets[a] && q->bucketCount) return DODB_E_INVALID;
    }
    if (q->havingPresent && (q->havingField > 3 || (!q->havingBuckets && q->bucketCount))) return DODB_E_KIND;

    uint64_t kept = 0;
    GroupRecord* records = nullptr;
    if (q->bucketCount) {
        records = static_cast<GroupRecord*>(std::malloc(q->bucketCount * sizeof(GroupRecord)));
        if (!records) return DODB_E_NO_MEMORY;
    }
    const uint64_t limit = q->limit > 0 ? uint64_t(q->limit) : UINT64_MAX;
    for (uint64_t i = 0; i < q->bucketCount && kept < limit; ++i) {
        Bucket b;
        int32_t key = 0;
        if (!ReadBucket(q->layout, q->buckets[0], i, &b, &key)) continue;
        if (q->layout == DODB_BUCKETS_DENSE)
            key = int32_t(uint32_t(q->keyBase) + uint32_t(i));  // wraps, never overflows
        if (q->havingPresent) {
            Bucket h;
            int32_t unused = 0;
            if (!ReadBucket(q->layout, q->havingBuckets, i, &h, &unused)) continue;
            if (!ResultsHavingHolds(q->havingOp, ResultsBucketField(h, q->havingField), q->havingConstant)) continue;
        }
        GroupRecord& r = records[kept++];
        r.key = key;
        for (uint32_t a = 0; a < q->aggregateCount; ++a) {
            Bucket v;
            int32_t unused = 0;
            ReadBucket(q->layout, q->buckets[a], i, &v, &unused);
            switch (q->functions[a]) {
                case DODB_AGG_SUM: r.values[a] = uint64_t(v.sum); break;
                case DODB_AGG_COUNT: r.values[a] = uint64_t(v.count); break;
                case DODB_AGG_MIN: r.values[a] = uint64_t(v.min); break;
                case DODB_AGG_MAX: r.values[a] = uint64_t(v.max); break;
                default: r.values[a] = DoubleBits(v.count ? double(v.sum) / double(v.count) : 0.0); break;
            }
        }
    }
    dodb_slot_column columns[17];
    std::memset(columns, 0, sizeof columns);
    columns[0].kind = DODB_INT;
    columns[0].valueOffset = offsetof(GroupRecord, key);
    for (uint32_t a = 0; a < q->aggregateCount; ++a) {
        columns[a + 1].kind = q->functions[a] == DODB_AGG_AVG ? DODB_DOUBLE : DODB_BIGINT;
        columns[a + 1].valueOffset = uint32_t(offsetof(GroupRecord, values) + 8 * a);
    }
    dodb_slot_table table{reinterpret_cast<const uint8_t*>(records), sizeof(GroupRecord), columns};
    int64_t r = dodb_result_fit_columns(q->buffer, q->capacity, q->headerLength, nullptr, q->aggregateCount + 1,
                                        nullptr, kept, 0, &table, nullptr, nullptr);
    std::free(records);
    return r;
}

}  // extern "C"
