// Bitmap indexes for low-cardinality INT8, UINT8, INT16, UINT16, INT and text columns:
// per distinct value (at most 1,024, kept in order of first appearance) one row bitmap
// sized for the table's capacity. Equality and inequality become a copy or a complement
// of one bitmap and a population count. Text values are stored as cells that own their
// text: a row's text block may be freed by a delete or update while the value stays.
#include <cstring>

#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

int64_t SlotOf(const DoDbBitmapIndex* x, int32_t v) {
    auto* vals = static_cast<const int32_t*>(x->values);
    for (uint32_t i = 0; i < x->count; ++i)
        if (vals[i] == v) return i;
    return -1;
}

int64_t SlotOfText(const DoDbBitmapIndex* x, const void* bytes, uint32_t len) {
    auto* cells = static_cast<const uint8_t*>(x->values);
    for (uint32_t i = 0; i < x->count; ++i)
        if (dodb_text_cell_equals(cells + uint64_t(i) * 32, bytes, len)) return i;
    return -1;
}

int NewSlot(DoDbBitmapIndex* x) {
    if (x->count >= x->maximum) return DODB_E_BITMAP_FULL;
    auto* b = static_cast<uint8_t*>(dodb_page_alloc(x->bitmapBytes ? x->bitmapBytes : 1));
    if (!b) return -1;
    x->bitmaps[x->count] = b;
    return 0;
}

uint64_t Select(const uint8_t* bitmap, uint8_t* out, uint64_t n, bool invert) {
    uint64_t bytes = (n + 7) / 8, count = 0;
    for (uint64_t i = 0; i < bytes; ++i) {
        uint8_t b = bitmap ? bitmap[i] : 0;
        if (invert) b = uint8_t(~b);
        if (i == bytes - 1 && (n & 7)) b &= uint8_t((1u << (n & 7)) - 1u);
        out[i] = b;
        count += uint64_t(__builtin_popcount(b));
    }
    return count;
}

}  // namespace

extern "C" {

void* dodb_page_alloc(uint64_t bytes) {
    return dodb_sys_alloc((bytes + 4095) & ~uint64_t(4095));
}

int dodb_bitmap_index_supports(uint32_t kind) {
    return kind == DODB_INT8 || kind == DODB_UINT8 || kind == DODB_INT16 || kind == DODB_UINT16 ||
           kind == DODB_INT || kind == DODB_VARCHAR;
}

int dodb_kind_is_small_int(uint32_t kind) {
    return kind == DODB_INT8 || kind == DODB_UINT8 || kind == DODB_INT16 || kind == DODB_UINT16;
}

int32_t dodb_cell_read_small_int(uint32_t kind, const void* values, uint64_t row) {
    auto* p = static_cast<const uint8_t*>(values);
    switch (kind) {
    case DODB_UINT8: return p[row];
    case DODB_INT8: return int8_t(p[row]);
    case DODB_UINT16: { uint16_t v; std::memcpy(&v, p + row * 2, 2); return v; }
    default: { int16_t v; std::memcpy(&v, p + row * 2, 2); return v; }
    }
}

int32_t dodb_small_int_narrow(uint32_t kind, int32_t v) {
    switch (kind) {
    case DODB_UINT8: return uint8_t(v);
    case DODB_INT8: return int8_t(v);
    case DODB_UINT16: return uint16_t(v);
    default: return int16_t(v);
    }
}

int dodb_small_int_fits(uint32_t kind, int64_t v) {
    switch (kind) {
    case DODB_INT8: return v >= -128 && v <= 127;
    case DODB_UINT8: return v >= 0 && v <= 255;
    case DODB_INT16: return v >= -32768 && v <= 32767;
    case DODB_UINT16: return v >= 0 && v <= 65535;
    default: return 0;
    }
}

void dodb_bitmap_index_free(DoDbBitmapIndex* x) {
    if (!x) return;
    for (uint32_t i = 0; i < x->count; ++i) {
        if (x->bitmaps && x->bitmaps[i]) dodb_sys_free(x->bitmaps[i]);
        if (x->isText && x->values)
            dodb_text_cell_release(static_cast<uint8_t*>(x->values) + uint64_t(i) * 32, dodb_cell_arena());
    }
    if (x->bitmaps && x->count < x->maximum && x->bitmaps[x->count]) dodb_sys_free(x->bitmaps[x->count]);
    if (x->values) dodb_sys_free(x->values);
    if (x->bitmaps) dodb_sys_free(x->bitmaps);
    x->values = nullptr;
    x->bitmaps = nullptr;
    x->count = 0;
}

int dodb_bitmap_index_add(DoDbBitmapIndex* x, int32_t v, uint64_t row) {
    if (!x || !x->values || row >= x->rowCapacity) return -1;
    int64_t s = SlotOf(x, v);
    if (s < 0) {
        int rc = NewSlot(x);
        if (rc != 0) return rc;
        s = x->count;
        static_cast<int32_t*>(x->values)[s] = v;
        x->count += 1;
    }
    dodb_bit_set(x->bitmaps[s], row);
    return 0;
}

int dodb_bitmap_index_add_text(DoDbBitmapIndex* x, const void* cell, uint64_t row) {
    if (!x || !x->values || !cell || row >= x->rowCapacity) return -1;
    uint32_t len = 0;
    const uint8_t* t = dodb_text_cell_bytes(cell, &len);
    int64_t s = SlotOfText(x, t, len);
    if (s < 0) {
        int rc = NewSlot(x);
        if (rc != 0) return rc;
        s = x->count;
        uint8_t* own = static_cast<uint8_t*>(x->values) + uint64_t(s) * 32;
        if (dodb_text_cell_set(own, t, len, dodb_cell_arena()) != 0) {
            dodb_sys_free(x->bitmaps[s]);
            x->bitmaps[s] = nullptr;
            return -1;
        }
        x->count += 1;
    }
    dodb_bit_set(x->bitmaps[s], row);
    return 0;
}

int dodb_bitmap_index_remove(DoDbBitmapIndex* x, int32_t v, uint64_t row) {
    if (!x || !x->values || row >= x->rowCapacity) return 0;
    int64_t s = SlotOf(x, v);
    if (s >= 0) dodb_bit_clear(x->bitmaps[s], row);
    return 0;
}

int dodb_bitmap_index_remove_text(DoDbBitmapIndex* x, const void* cell, uint64_t row) {
    if (!x || !x->values || !cell || row >= x->rowCapacity) return 0;
    uint32_t len = 0;
    const uint8_t* t = dodb_text_cell_bytes(cell, &len);
    int64_t s = SlotOfText(x, t, len);
    if (s >= 0) dodb_bit_clear(x->bitmaps[s], row);
    return 0;
}

const uint8_t* dodb_bitmap_index_bitmap(const DoDbBitmapIndex* x, int32_t v) {
    if (!x || !x->values || x->isText) return nullptr;
    int64_t s = SlotOf(x, v);
    return s < 0 ? nullptr : x->bitmaps[s];
}

const uint8_t* dodb_bitmap_index_text_bitmap(const DoDbBitmapIndex* x, const void* bytes, uint32_t length) {
    if (!x || !x->values || !x->isText) return nullptr;
    int64_t s = SlotOfText(x, bytes, length);
    return s < 0 ? nullptr : x->bitmaps[s];
}

uint64_t dodb_bitmap_index_select_equal(const DoDbBitmapIndex* x, int32_t v, uint8_t* out, uint64_t n) {
    if (!x || !out || n > x->rowCapacity) return 0;
    return Select(dodb_bitmap_index_bitmap(x, v), out, n, false);
}

uint64_t dodb_bitmap_index_select_not_equal(const DoDbBitmapIndex* x, int32_t v, uint8_t* out, uint64_t n) {
    if (!x || !out || n > x->rowCapacity) return 0;
    return Select(dodb_bitmap_index_bitmap(x, v), out, n, true);
}

uint64_t dodb_bitmap_index_select_text_equal(const DoDbBitmapIndex* x, const void* bytes, uint32_t length,
                                             uint8_t* out, uint64_t n) {
    if (!x || !out || n > x->rowCapacity) return 0;
    return Select(dodb_bitmap_index_text_bitmap(x, bytes, length), out, n, false);
}

uint64_t dodb_bitmap_index_select_text_not_equal(const DoDbBitmapIndex* x, const void* bytes, uint32_t length,
                                                 uint8_t* out, uint64_t n) {
    if (!x || !out || n > x->rowCapacity) return 0;
    return Select(dodb_bitmap_index_text_bitmap(x, bytes, length), out, n, true);
}

int dodb_bitmap_index_build(DoDbBitmapIndex* x, const void* values, uint64_t rows, uint64_t capacity, uint32_t kind,
                            const uint8_t* validity) {
    if (!x || !dodb_bitmap_index_supports(kind) || (rows && !values)) return -1;
    *x = DoDbBitmapIndex{};
    x->maximum = kDoDbBitmapMaxValues;
    x->rowCapacity = capacity > rows ? capacity : rows;
    x->bitmapBytes = (x->rowCapacity + 7) / 8;
    x->isText = kind == DODB_VARCHAR;
    x->valuesSize = x->isText ? 32768 : 4096;
    x->bitmapsSize = 8192;
    x->values = dodb_page_alloc(x->valuesSize);
    x->bitmaps = static_cast<uint8_t**>(dodb_page_alloc(x->bitmapsSize));
    if (!x->values || !x->bitmaps) {
        dodb_bitmap_index_free(x);
        return -1;
    }
    auto* p = static_cast<const uint8_t*>(values);
    for (uint64_t r = 0; r < rows; ++r) {
        // A NULL row is in no value's bitmap: its cell holds whatever was there before, and
        // delete and move clear bits only for present cells.
        if (validity && !dodb_bit_get(validity, r)) continue;
        int rc;
        if (x->isText) {
            rc = dodb_bitmap_index_add_text(x, p + r * 32, r);
        } else {
            int32_t v;
            if (kind == DODB_INT) std::memcpy(&v, p + r * 4, 4);
            else v = dodb_cell_read_small_int(kind, values, r);
            rc = dodb_bitmap_index_add(x, v, r);
        }
        if (rc != 0) {
            dodb_bitmap_index_free(x);
            return rc;
        }
    }
    return 0;
}

DoDbBitmapIndex* dodb_bitmap_index_build_column(const dodb_column* c, uint64_t rows, uint64_t capacity,
                                                int64_t* code) {
    if (code) *code = -1;
    if (!c || !dodb_bitmap_index_supports(c->kind)) return nullptr;
    auto* x = static_cast<DoDbBitmapIndex*>(dodb_sys_alloc(sizeof(DoDbBitmapIndex)));
    if (!x) return nullptr;
    int rc = dodb_bitmap_index_build(x, c->data, rows, capacity, c->kind, c->validity);
    if (rc != 0) {
        if (code) *code = rc;
        dodb_sys_free(x);
        return nullptr;
    }
    if (code) *code = 0;
    return x;
}

void dodb_bitmap_index_destroy(DoDbBitmapIndex* x) {
    if (!x) return;
    dodb_bitmap_index_free(x);
    dodb_sys_free(x);
}

}  // extern "C"
