// Heap sorts: row lists by up to four key columns, slot positions by fetched values, and
// the rows of a written row-encoding result in place. Every comparison breaks ties by row
// number or position, so the order is total and equal keys keep their input order.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Ecs/DoDB/Sql/DoDbSqlResults.h"

namespace {

// Reads through memcpy because the callers also point it into packed result buffers, where a
// number can start at an odd offset, such as the column count at byte 1. A plain typed load there
// would break alignment rules.
template <class T>
T SortLoad(const void* base, uint64_t index) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + index * sizeof(T), sizeof(T));
    return v;
}

// Compares with < only and never subtracts, so values at opposite ends of a type's range cannot
// overflow into the wrong sign. NaN would compare equal to everything here, which is why floating
// kinds go through dodb_compare_double.
template <class T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Sift-down of a max-heap over items[0 .. end), `greater(a, b)` true when a sorts after b.
template <class T, class Greater>
void SiftDown(T* items, uint64_t start, uint64_t end, Greater greater) {
    uint64_t parent = start;
    for (;;) {
        uint64_t child = 2 * parent + 1;
        if (child >= end) return;
        // Descends to the larger child, so that after a swap the new parent is not below its other
        // child. The bound check covers a last parent that has a left child only.
        if (child + 1 < end && greater(items[child + 1], items[child])) child += 1;
        if (!greater(items[child], items[parent])) return;
        T t = items[parent];
        items[parent] = items[child];
        items[child] = t;
        parent = child;
    }
}

// Sorts in place in ascending order of `greater`, with no extra memory and no recursion. Heap sort
// is not stable by itself, so the comparers must break ties themselves to keep equal keys in input
// order.
template <class T, class Greater>
void HeapSort(T* items, uint64_t count, Greater greater) {
    if (count < 2) return;
    // Builds the heap from the last parent back to the root, since leaves are heaps already. With
    // 5 items i starts at 1, whose children are 3 and 4, and then 0 follows. Testing i-- > 0 lets
    // the unsigned index stop cleanly after 0.
    for (uint64_t i = count / 2; i-- > 0;) SiftDown(items, i, count, greater);
    // The root is the largest item left, so it moves to the end of the unsorted range. That range
    // then shrinks by one and the heap is repaired from the root.
    for (uint64_t end = count - 1; end > 0; --end) {
        T t = items[0];
        items[0] = items[end];
        items[end] = t;
        SiftDown(items, 0, end, greater);
    }
}

// Orders texts by unsigned bytes, not by locale or case, and puts a text before any longer one it
// is a prefix of: "ab" sorts before "abc". Cells are 32 bytes wide, and the row number is widened
// to 64 bits first because row 134217728 times 32 would wrap to 0 in 32 bits.
int CompareText(const void* cells, uint32_t a, uint32_t b) {
    uint32_t la = 0, lb = 0;
    const uint8_t* ta = dodb_text_cell_bytes(static_cast<const uint8_t*>(cells) + uint64_t(a) * 32, &la);
    const uint8_t* tb = dodb_text_cell_bytes(static_cast<const uint8_t*>(cells) + uint64_t(b) * 32, &lb);
    uint32_t common = la < lb ? la : lb;
    int c = common ? std::memcmp(ta, tb, common) : 0;
    if (c) return c < 0 ? -1 : 1;
    return Order(la, lb);
}

// Result is ascending; dodb_row_compare applies the direction. A NULL sorts below any value and
// two NULLs tie, so the next key decides between them. A missing validity bitmap means no NULLs,
// while missing cells or a kind not listed make every pair tie on this key.
int CompareKey(const dodb_sort_key& k, uint32_t a, uint32_t b) {
    if (k.validity) {
        bool va = dodb_bit_get(k.validity, a), vb = dodb_bit_get(k.validity, b);
        if (!va || !vb) return va == vb ? 0 : (va ? 1 : -1);
    }
    const void* c = k.cells;
    if (!c) return 0;
    switch (k.kind) {
        case DODB_INT8: return Order(SortLoad<int8_t>(c, a), SortLoad<int8_t>(c, b));
        case DODB_INT16: return Order(SortLoad<int16_t>(c, a), SortLoad<int16_t>(c, b));
        case DODB_INT: return Order(SortLoad<int32_t>(c, a), SortLoad<int32_t>(c, b));
        case DODB_BIGINT:
        case DODB_TIMESTAMP: return Order(SortLoad<int64_t>(c, a), SortLoad<int64_t>(c, b));
        case DODB_UINT8: return Order(SortLoad<uint8_t>(c, a), SortLoad<uint8_t>(c, b));
        case DODB_UINT16: return Order(SortLoad<uint16_t>(c, a), SortLoad<uint16_t>(c, b));
        case DODB_UINT32: return Order(SortLoad<uint32_t>(c, a), SortLoad<uint32_t>(c, b));
        case DODB_UINT64: return Order(SortLoad<uint64_t>(c, a), SortLoad<uint64_t>(c, b));
        case DODB_FLOAT: return dodb_compare_double(SortLoad<float>(c, a), SortLoad<float>(c, b));
        case DODB_DOUBLE: return dodb_compare_double(SortLoad<double>(c, a), SortLoad<double>(c, b));
        // Bools are packed one per bit, so the row number is a bit index here and not a byte
        // offset.
        case DODB_BOOL: {
            auto* bits = static_cast<const uint8_t*>(c);
            return int(dodb_bit_get(bits, a)) - int(dodb_bit_get(bits, b));
        }
        case DODB_VARCHAR: return CompareText(c, a, b);
        default: return 0;
    }
}

// Value keys with optional NULL flags (NULL below every value); ties by position.
struct ValueOrder {
    const uint64_t* keys;
    const uint8_t* nulls;
    uint32_t keyClass;
    bool descending;

    // Class 1 compares the 64-bit keys as unsigned, class 2 takes their bits as a double, and any
    // other class compares them as signed. The class must match how the keys were stored: the key
    // for -1 is all one bits and would rank highest under class 1.
    int Keys(uint32_t a, uint32_t b) const {
        if (nulls && (nulls[a] || nulls[b])) return nulls[a] == nulls[b] ? 0 : (nulls[a] ? -1 : 1);
        uint64_t x = keys[a], y = keys[b];
        if (keyClass == 1) return Order(x, y);
        if (keyClass == 2) {
            double dx, dy;
            std::memcpy(&dx, &x, 8);
            std::memcpy(&dy, &y, 8);
            return dodb_compare_double(dx, dy);
        }
        return Order(int64_t(x), int64_t(y));
    }
    bool operator()(uint32_t a, uint32_t b) const {
        int c = Keys(a, b);
        // Only the key order is reversed, which also moves NULLs to the end in a descending sort.
        // The position tie-break below stays ascending, so equal keys keep their input order in
        // both directions.
        if (descending) c = -c;
        return c ? c > 0 : a > b;
    }
};

// ---------------------------------------------------------------------------------------
// Row-encoding results

// Bytes of a value after its marker; 0 for kinds of variable size or that cannot be walked.
uint32_t FixedCellBytes(uint32_t kind) {
    switch (kind) {
        case DODB_INT8: case DODB_UINT8: case DODB_BOOL: return 1;
        case DODB_INT16: case DODB_UINT16: case DODB_FLOAT16: return 2;
        case DODB_INT: case DODB_UINT32: case DODB_FLOAT: return 4;
        case DODB_BIGINT: case DODB_UINT64: case DODB_DOUBLE: case DODB_TIMESTAMP: return 8;
        default: return 0;
    }
}

// Kinds whose cell size can be worked out, either fixed or from a length prefix. Any other kind
// would leave the start of the next cell unknown.
bool Walkable(uint32_t kind) { return FixedCellBytes(kind) || kind == DODB_VARCHAR || kind == DODB_BLOB; }

// Widens a half float exactly, by bits. A normal exponent is rebiased by 112, the difference
// between the biases 127 and 15: 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float SortHalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h >> 15) << 31;
    const uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) bits = sign;
        else {
            // A subnormal half is a normal float, so the mantissa is shifted until its leading one
            // reaches bit 10, and the exponent drops with each further shift. For mantissa 0x200
            // one shift is enough, e is 0 and the exponent 112 gives 2^-15. Zero is handled above
            // because this loop would never end on it.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400));
            bits = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
        }
    } else if (exponent == 31) {
        // All exponent bits set means infinity or NaN; keeping the mantissa keeps the two apart.
        bits = sign | 0x7F800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The sort key of a cell's value bytes.
uint64_t CellKey(uint32_t kind, const uint8_t* p) {
    switch (kind) {
        // Signed kinds are sign-extended to 64 bits so that negative values still compare below
        // positive ones as int64.
        case DODB_INT8: return uint64_t(int64_t(int8_t(p[0])));
        case DODB_INT16: return uint64_t(int64_t(SortLoad<int16_t>(p, 0)));
        case DODB_INT: return uint64_t(int64_t(SortLoad<int32_t>(p, 0)));
        case DODB_UINT8: case DODB_BOOL: return p[0];
        case DODB_UINT16: return SortLoad<uint16_t>(p, 0);
        case DODB_UINT32: return SortLoad<uint32_t>(p, 0);
        case DODB_FLOAT: {
            // Both smaller float kinds are widened to double, which is exact, so one comparison in
            // ValueOrder serves every floating kind.
            double d = SortLoad<float>(p, 0);
            uint64_t v;
            std::memcpy(&v, &d, 8);
            return v;
        }
        case DODB_FLOAT16: {
            double d = SortHalfToFloat(SortLoad<uint16_t>(p, 0));
            uint64_t v;
            std::memcpy(&v, &d, 8);
            return v;
        }
        // Eight-byte kinds are their own key; the bits of a double are already in the form that
        // class 2 expects.
        default: return SortLoad<uint64_t>(p, 0);
    }
}

// Must agree with CellKey: 2 for keys holding double bits, 1 for zero-extended keys, 0 for
// sign-extended ones.
uint32_t KeyClass(uint32_t kind) {
    switch (kind) {
        case DODB_FLOAT: case DODB_DOUBLE: case DODB_FLOAT16: return 2;
        case DODB_UINT8: case DODB_UINT16: case DODB_UINT32: case DODB_UINT64: case DODB_BOOL: return 1;
        default: return 0;
    }
}

const char* const kAggregateNames[5] = {"sum", "count", "min", "max", "avg"};

}  // namespace

extern "C" {

// Gives NaN a fixed place above every number and equal to other NaNs. With the plain operators NaN
// would tie with everything, the order would not be transitive, and the heap sort could leave
// other values out of order.
int dodb_compare_double(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The first key that differs decides, and direction 2 reverses that key alone. The final row
// number comparison is never reversed and returns 0 only when a and b are the same row.
int dodb_row_compare(const dodb_row_sort* request, uint32_t a, uint32_t b) {
    for (uint32_t k = 0; k < request->keyCount && k < 4; ++k) {
        int c = CompareKey(request->keys[k], a, b);
        if (c) return request->keys[k].direction == 2 ? -c : c;
    }
    return Order(a, b);
}

// One heap step over rows[start .. end) under the same order as dodb_sort_rows, for callers that
// maintain a heap of rows themselves.
void dodb_sort_sift_down(const dodb_row_sort* request, uint32_t* rows, uint64_t start, uint64_t end) {
    SiftDown(rows, start, end, [request](uint32_t a, uint32_t b) { return dodb_row_compare(request, a, b) > 0; });
}

// A request that fails these checks leaves the row list untouched and reports nothing;
// dodb_sort_row_list is the entry that returns a code for bad arguments.
void dodb_sort_rows(const dodb_row_sort* request) {
    if (!request || !request->rows || request->count < 2 || request->keyCount < 1 || request->keyCount > 4) return;
    HeapSort(request->rows, request->count,
             [request](uint32_t a, uint32_t b) { return dodb_row_compare(request, a, b) > 0; });
}

// Rearranges only `positions`; the keys stay where they are and are looked up through it. Each
// entry must therefore be a valid index into `keys`, and `count` is the number of positions.
void dodb_sort_by_value(uint32_t* positions, const uint64_t* keys, uint64_t count, uint32_t keyClass,
                        uint32_t direction) {
    if (!positions || !keys || count < 2) return;
    HeapSort(positions, count, ValueOrder{keys, nullptr, keyClass, direction == 2});
}

void dodb_sort_by_value_nulls(uint32_t* positions, const uint64_t* keys, const uint8_t* nulls, uint64_t count,
                              uint32_t keyClass, uint32_t direction) {
    if (!positions || !keys || count < 2) return;
    HeapSort(positions, count, ValueOrder{keys, nulls, keyClass, direction == 2});
}

int dodb_name_equal_counted(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
    return dodb_ascii_equal_ci(a, aLength, b, bLength) ? 1 : 0;
}

// Sorts by one column and cuts to the limit inside the caller's buffer, returning the new end
// offset of the result or a negative code. Structure errors are found before anything is written,
// so a rejected buffer is unchanged.
int64_t dodb_result_sort_rows(const dodb_result_sort* q) {
    if (!q || !q->buffer || q->length < kDoDbResultHeaderFixed) return DODB_E_INVALID;
    uint8_t* buf = q->buffer;
    const uint32_t columns = SortLoad<uint32_t>(buf + 1, 0);
    const uint32_t rowCount = SortLoad<uint32_t>(buf + 5, 0);
    if (columns > 64) return DODB_E_INTERNAL;
    uint32_t kinds[64];
    int64_t sortColumn = -1;
    const char* wanted = q->name;
    uint32_t wantedLength = q->nameLength;
    // An aggregate index of 0 to 4 replaces the given name with the default header of that
    // aggregate, so 1 looks for a column called "count". A negative index searches by name.
    if (q->aggregate >= 0) {
        if (q->aggregate > 4) return DODB_E_INVALID;
        wanted = kAggregateNames[q->aggregate];
        wantedLength = uint32_t(std::strlen(wanted));
    }
    uint64_t pos = kDoDbResultHeaderFixed;
    for (uint32_t c = 0; c < columns; ++c) {
        if (pos + 2 > q->length) return DODB_E_INVALID;
        kinds[c] = buf[pos];
        const uint32_t nameLength = buf[pos + 1];
        if (pos + 2 + nameLength > q->length) return DODB_E_INVALID;
        if (!Walkable(kinds[c])) return DODB_E_INTERNAL;
        // With duplicate names the leftmost column wins, since later matches are skipped once
        // sortColumn is set.
        if (sortColumn < 0 && wanted &&
            dodb_name_equal_counted(reinterpret_cast<const char*>(buf + pos + 2), nameLength, wanted, wantedLength))
            sortColumn = c;
        pos += 2 + nameLength;
    }
    const uint64_t headerLength = pos;
    // Texts and blobs have no 64-bit key, so they may appear in the rows but cannot be the sort
    // column.
    if (sortColumn >= 0 && FixedCellBytes(kinds[sortColumn]) == 0) return DODB_E_INTERNAL;

    // Row boundaries (NULL cells are a lone marker, texts carry their length).
    auto rowEnd = [&](uint64_t at, uint64_t* keyAt) -> int64_t {
        for (uint32_t c = 0; c < columns; ++c) {
            if (at >= q->length) return -1;
            const uint8_t marker = buf[at++];
            // Offset 0 can stand for NULL because every cell lies behind the header. The caller
            // must set the variable to 0 or ignore it, as it is written only when a sort column
            // exists.
            if (c == sortColumn) *keyAt = marker ? 0 : at;
            if (marker) continue;
            uint64_t bytes = FixedCellBytes(kinds[c]);
            if (kinds[c] == DODB_VARCHAR) {
                if (at + 2 > q->length) return -1;
                // The length prefix counts as part of the cell: with its marker, the text "abc"
                // takes 1 + 2 + 3 = 6 bytes, and a NULL text takes 1.
                bytes = 2 + uint64_t(SortLoad<uint16_t>(buf + at, 0));
            } else if (kinds[c] == DODB_BLOB) {
                if (at + 4 > q->length) return -1;
                bytes = 4 + uint64_t(SortLoad<uint32_t>(buf + at, 0));
            }
            if (at + bytes > q->length) return -1;
            at += bytes;
        }
        return int64_t(at);
    };

    uint64_t keep = rowCount;
    if (q->limit >= 1 && uint64_t(q->limit) < rowCount) keep = uint64_t(q->limit);
    // Nothing to reorder, so only the kept rows are walked to find where the result now ends.
    if (sortColumn < 0 || rowCount < 2) {
        uint64_t at = headerLength, unused = 0;
        for (uint64_t r = 0; r < keep; ++r) {
            int64_t e = rowEnd(at, &unused);
            if (e < 0) return DODB_E_INVALID;
            at = uint64_t(e);
        }
        if (keep != rowCount) std::memcpy(buf + 5, &keep, 4);
        return int64_t(at);
    }

    // offsets (n + 1), keys, NULL flags, positions, then the copied rows.
    const uint64_t n = rowCount;
    uint64_t rowsEnd = headerLength;
    {
        uint64_t unused = 0;
        // This first pass checks every row and measures the total, which the allocation below
        // needs.
        for (uint64_t r = 0; r < n; ++r) {
            int64_t e = rowEnd(rowsEnd, &unused);
            if (e < 0) return DODB_E_INVALID;
            rowsEnd = uint64_t(e);
        }
    }
    const uint64_t rowBytes = rowsEnd - headerLength;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(n * (8 + 8 + 1 + 4) + 8 + rowBytes + 64));
    if (!block) return int64_t(rowsEnd);
    // The arrays share one block, ordered from 8-byte to 1-byte elements so each is aligned
    // without padding. For 3 rows they take 32 + 24 + 12 + 3 = 71 bytes, and the row copy follows.
    uint64_t* offsets = reinterpret_cast<uint64_t*>(block);
    uint64_t* keys = offsets + (n + 1);
    uint32_t* positions = reinterpret_cast<uint32_t*>(keys + n);
    uint8_t* nulls = reinterpret_cast<uint8_t*>(positions + n);
    uint8_t* copy = nulls + n;
    const uint32_t kind = kinds[sortColumn];
    uint64_t at = headerLength;
    for (uint64_t r = 0; r < n; ++r) {
        uint64_t keyAt = 0;
        offsets[r] = at;
        // The walk cannot fail here, because the first pass accepted the same unchanged bytes.
        at = uint64_t(rowEnd(at, &keyAt));
        nulls[r] = keyAt == 0;
        keys[r] = keyAt ? CellKey(kind, buf + keyAt) : 0;
        positions[r] = uint32_t(r);
    }
    // The extra last offset lets the size of any row, including the final one, be read as
    // offsets[r + 1] - offsets[r].
    offsets[n] = at;
    std::memcpy(copy, buf + headerLength, rowBytes);
    HeapSort(positions, n, ValueOrder{keys, nulls, KeyClass(kind), q->direction == 2});
    uint64_t out = headerLength;
    for (uint64_t i = 0; i < keep; ++i) {
        const uint64_t r = positions[i];
        const uint64_t bytes = offsets[r + 1] - offsets[r];
        // Reads from the copy, since rows differ in length and writing into the buffer overwrites
        // rows that are still to be moved. Offsets count from the buffer start, so the header
        // length is taken off.
        std::memcpy(buf + out, copy + (offsets[r] - headerLength), bytes);
        out += bytes;
    }
    std::free(block);
    const uint32_t kept = uint32_t(keep);
    std::memcpy(buf + 5, &kept, 4);
    return int64_t(out);
}

// Accepts a null row list only when count is 0. The keys are copied into a local request, and the
// rows are sorted in place.
int64_t dodb_sort_row_list(uint32_t* rows, uint64_t count, const dodb_sort_key* keys, uint32_t keyCount) {
    if (!keys || keyCount < 1 || keyCount > 4 || (count && !rows)) return DODB_E_INVALID;
    dodb_row_sort request{};
    request.rows = rows;
    request.count = count;
    request.keyCount = keyCount;
    for (uint32_t k = 0; k < keyCount; ++k) request.keys[k] = keys[k];
    dodb_sort_rows(&request);
    return 0;
}

int64_t dodb_sort_result_rows(uint8_t* buffer, uint64_t length, int32_t aggregate, const char* name,
                              uint32_t nameLength, uint32_t direction, int64_t limit) {
    dodb_result_sort q{buffer, length, aggregate, direction, name, nameLength, 0, limit};
    return dodb_result_sort_rows(&q);
}

}  // extern "C"
