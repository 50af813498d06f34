// Hash and bitmap indexes by table and column name: create, drop, probe, probe handles,
// bitmap counts, the UPDATE step of a bitmap index, and the named-function forwards.
// Indexes are built over the column's non-NULL rows only, as the row routines keep them.
#include <cstring>

#include "Ecs/DoDB/DoDbBlob.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbSchema.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

uint64_t IndexApiRoundPow2(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

bool Present(const dodb_column& c, uint64_t r) {
    return !c.validity || dodb_bit_get(c.validity, r);
}

// Table and column by name: 0, -2 or -3.
int64_t Resolve(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength, dodb_table** t,
                uint32_t* ci) {
    *t = dodb_name_index_find(table, tableLength);
    if (!*t) return DODB_E_NO_TABLE;
    int64_t i = dodb_find_column(*t, column, columnLength);
    if (i < 0) return DODB_E_NO_COLUMN;
    *ci = uint32_t(i);
    return 0;
}

// Runs a record-level create or drop on the named column; drops answer 0 either way.
int64_t OnColumn(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                 int64_t (*op)(dodb_table*, uint32_t), bool isDrop) {
    dodb_table* t;
    uint32_t ci;
    int64_t rc = Resolve(table, tableLength, column, columnLength, &t, &ci);
    if (rc < 0) return rc;
    rc = op(t, ci);
    return isDrop ? 0 : rc;
}

int64_t MakeRaw(dodb_table* t, dodb_column& c) {
    if (!c.codec) return 0;
    return dodb_column_decompress(&c, t) < 0 ? DODB_E_INTERNAL : 0;
}

// A bitmap index over the present rows, sized for `capacity`; null with *code set.
DoDbBitmapIndex* BuildBitmap(const dodb_column& c, uint64_t rows, uint64_t capacity, int64_t* code) {
    *code = DODB_E_INTERNAL;
    auto* x = static_cast<DoDbBitmapIndex*>(dodb_sys_alloc(sizeof(DoDbBitmapIndex)));
    if (!x) return nullptr;
    int rc = dodb_bitmap_index_build(x, c.data, 0, capacity > rows ? capacity : rows, c.kind);
    for (uint64_t r = 0; rc == 0 && r < rows; ++r) {
        if (!Present(c, r)) continue;
        if (c.kind == DODB_VARCHAR) {
            rc = dodb_bitmap_index_add_text(x, c.data + r * 32, r);
        } else {
            int32_t v;
            if (c.kind == DODB_INT) std::memcpy(&v, c.data + r * 4, 4);
            else v = dodb_cell_read_small_int(c.kind, c.data, r);
            rc = dodb_bitmap_index_add(x, v, r);
        }
    }
    if (rc != 0) {
        dodb_bitmap_index_destroy(x);
        *code = rc < 0 ? int64_t(rc) : int64_t(DODB_E_INTERNAL);
        return nullptr;
    }
    *code = 0;
    return x;
}

int64_t CountBits(const uint8_t* bitmap, uint64_t rows) {
    if (!bitmap) return 0;
    uint64_t n = 0, full = rows / 8;
    for (uint64_t i = 0; i < full; ++i) n += uint64_t(__builtin_popcount(bitmap[i]));
    if (rows & 7) n += uint64_t(__builtin_popcount(bitmap[full] & ((1u << (rows & 7)) - 1u)));
    return int64_t(n);
}

// The handle's index when it is still current: -9 malformed, -26 stale.
int64_t HandleIndex(const dodb_index_handle* h, uint32_t keyForm, const DoDbHashIndex** out) {
    if (!h || !h->index || !h->table) return DODB_E_INVALID;
    const dodb_table* t = h->table;
    if (t->layoutEpoch != h->epoch || h->column >= t->columnCount || t->columns[h->column].hashIndex != h->index)
        return DODB_E_STALE;
    if (h->keyForm != keyForm) return DODB_E_KIND;
    *out = h->index;
    return 0;
}

}  // namespace

extern "C" {

DoDbHashIndex* dodb_schema_hash_index_build(const dodb_column* c, uint64_t rows) {
    if (!c) return nullptr;
    int keyKind = dodb_hash_key_kind(c->kind);
    if (keyKind < 0 || (rows && !c->data)) return nullptr;
    auto* x = static_cast<DoDbHashIndex*>(dodb_sys_alloc(sizeof(DoDbHashIndex)));
    if (!x) return nullptr;
    std::memset(x, 0, sizeof(*x));
    // group width as the plain 32-bit build chooses it
    if (c->kind == DODB_INT || c->kind == DODB_UINT32) {
        if (g_dodb_cpu.avx512 && rows >= 4000000) x->flags |= DODB_HASH_GROUP64;
        else if (g_dodb_cpu.avx2) x->flags |= DODB_HASH_GROUP32;
    }
    uint64_t cap = IndexApiRoundPow2(rows * 2 > 32 ? rows * 2 : 32);
    if ((x->flags & DODB_HASH_GROUP64) && cap < 64) cap = 64;
    x->keyKind = uint8_t(keyKind);
    if (dodb_hash_index_init(cap, x) != 0) {
        dodb_sys_free(x);
        return nullptr;
    }
    for (uint64_t r = 0; r < rows; ++r) {
        if (!Present(*c, r)) continue;
        int rc;
        if (keyKind == DODB_KEY_TEXT) {
            uint32_t len = 0;
            const uint8_t* text = dodb_text_cell_bytes(c->data + r * 32, &len);
            rc = dodb_hash_index_insert_text(x, c->data, text, len, uint32_t(r));
        } else if (keyKind == DODB_KEY_U64) {
            rc = dodb_hash_index_insert_u64(x, dodb_column_hash_key(c, c->data + r * c->width), uint32_t(r));
        } else {
            rc = dodb_hash_index_insert_u32(x, uint32_t(dodb_column_hash_key(c, c->data + r * c->width)), uint32_t(r));
        }
        if (rc != 0) {
            dodb_hash_index_destroy(x);
            return nullptr;
        }
    }
    return x;
}

int64_t dodb_schema_hash_index_create(dodb_table* t, uint32_t ci) {
    if (!t) return DODB_E_INVALID;
    if (ci >= t->columnCount) return DODB_E_NO_COLUMN;
    dodb_column& c = t->columns[ci];
    if (dodb_hash_key_kind(c.kind) < 0) return DODB_E_KIND;
    if (c.hashIndex) return 0;
    int64_t rc = MakeRaw(t, c);
    if (rc < 0) return rc;
    DoDbHashIndex* x = dodb_schema_hash_index_build(&c, t->rows);
    if (!x) return DODB_E_INTERNAL;
    dodb_index_name_forget(t, ci, DODB_INDEX_HASH);
    c.hashIndex = x;
    dodb_catalogue_bump();
    return 0;
}

int64_t dodb_schema_bitmap_index_create(dodb_table* t, uint32_t ci) {
    if (!t) return DODB_E_INVALID;
    if (ci >= t->columnCount) return DODB_E_NO_COLUMN;
    dodb_column& c = t->columns[ci];
    if (!dodb_bitmap_index_supports(c.kind)) return DODB_E_KIND;
    if (c.bitmapIndex) return 0;
    int64_t rc = MakeRaw(t, c);
    if (rc < 0) return rc;
    int64_t code = 0;
    DoDbBitmapIndex* x = BuildBitmap(c, t->rows, t->capacity, &code);
    if (!x) return code;
    dodb_index_name_forget(t, ci, DODB_INDEX_BITMAP);
    c.bitmapIndex = x;
    dodb_catalogue_bump();
    return 0;
}

int64_t dodb_schema_hash_index_drop(dodb_table* t, uint32_t ci) {
    if (!t || ci >= t->columnCount || !t->columns[ci].hashIndex) return 0;
    dodb_index_name_forget(t, ci, DODB_INDEX_HASH);
    dodb_hash_index_destroy(t->columns[ci].hashIndex);
    t->columns[ci].hashIndex = nullptr;
    t->layoutEpoch += 1;
    dodb_catalogue_bump();
    return 1;
}

int64_t dodb_schema_bitmap_index_drop(dodb_table* t, uint32_t ci) {
    if (!t || ci >= t->columnCount || !t->columns[ci].bitmapIndex) return 0;
    dodb_index_name_forget(t, ci, DODB_INDEX_BITMAP);
    dodb_bitmap_index_destroy(t->columns[ci].bitmapIndex);
    t->columns[ci].bitmapIndex = nullptr;
    t->layoutEpoch += 1;
    dodb_catalogue_bump();
    return 1;
}

DoDbBitmapIndex* dodb_schema_bitmap_index_build(const dodb_column* c, uint64_t rows, uint64_t capacity,
                                                int64_t* code) {
    int64_t local = 0;
    if (!code) code = &local;
    if (!c || !dodb_bitmap_index_supports(c->kind)) {
        *code = DODB_E_KIND;
        return nullptr;
    }
    return BuildBitmap(*c, rows, capacity, code);
}

int64_t dodb_bitmap_index_move_row(DoDbBitmapIndex* x, uint32_t kind, const void* cells, uint64_t row,
                                   int64_t newValue) {
    if (!x || !cells || x->isText || (kind != DODB_INT && !dodb_kind_is_small_int(kind))) return DODB_E_INVALID;
    int32_t oldValue;
    if (kind == DODB_INT) std::memcpy(&oldValue, static_cast<const uint8_t*>(cells) + row * 4, 4);
    else oldValue = dodb_cell_read_small_int(kind, cells, row);
    const int32_t value = kind == DODB_INT ? int32_t(newValue) : dodb_small_int_narrow(kind, int32_t(newValue));
    // add first: when the new value cannot get a bitmap the row stays where it was
    int rc = dodb_bitmap_index_add(x, value, row);
    if (rc != 0) return rc < 0 ? int64_t(rc) : int64_t(DODB_E_INTERNAL);
    if (value != oldValue) dodb_bitmap_index_remove(x, oldValue, row);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Entries by name



int64_t dodb_hash_index_create(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength) {
    return OnColumn(table, tableLength, column, columnLength, dodb_schema_hash_index_create, false);
}

int64_t dodb_hash_index_drop(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength) {
    return OnColumn(table, tableLength, column, columnLength, dodb_schema_hash_index_drop, true);
}

int64_t dodb_bitmap_index_create(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength) {
    return OnColumn(table, tableLength, column, columnLength, dodb_schema_bitmap_index_create, false);
}

int64_t dodb_bitmap_index_drop(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength) {
    return OnColumn(table, tableLength, column, columnLength, dodb_schema_bitmap_index_drop, true);
}

int64_t dodb_hash_index_find(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                             uint64_t key) {
    dodb_table* t;
    uint32_t ci;
    int64_t rc = Resolve(table, tableLength, column, columnLength, &t, &ci);
    if (rc < 0) return rc;
    const dodb_column& c = t->columns[ci];
    int keyKind = dodb_hash_key_kind(c.kind);
    if (keyKind < 0 || keyKind == DODB_KEY_TEXT) return DODB_E_KIND;
    if (!c.hashIndex) return DODB_E_CHECK_UNSUPPORTED;
    return keyKind == DODB_KEY_U64 ? dodb_hash_index_find_u64(c.hashIndex, key)
                                   : dodb_hash_index_find_u32(c.hashIndex, uint32_t(key));
}

int64_t dodb_hash_index_find_string(const char* table, uint64_t tableLength, const char* column,
                                    uint64_t columnLength, const char* text, uint64_t textLength) {
    dodb_table* t;
    uint32_t ci;
    int64_t rc = Resolve(table, tableLength, column, columnLength, &t, &ci);
    if (rc < 0) return rc;
    const dodb_column& c = t->columns[ci];
    if (c.kind != DODB_VARCHAR) return DODB_E_KIND;
    if (!c.hashIndex) return DODB_E_CHECK_UNSUPPORTED;
    if ((!text && textLength) || textLength > 0xFFFFu) return -1;  // no cell holds it
    return dodb_hash_index_find_text(c.hashIndex, c.data, text, uint32_t(textLength));
}

int64_t dodb_hash_index_handle(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               dodb_index_handle* out) {
    if (out) std::memset(out, 0, sizeof(*out));
    dodb_table* t;
    uint32_t ci;
    int64_t rc = Resolve(table, tableLength, column, columnLength, &t, &ci);
    if (rc < 0) return rc;
    if (!out) return DODB_E_INVALID;
    DoDbHashIndex* x = t->columns[ci].hashIndex;
    if (!x) return DODB_E_CHECK_UNSUPPORTED;
    *out = dodb_index_handle{x, t, t->layoutEpoch, x->keyKind, ci};
    return 0;
}

int64_t dodb_handle_find_u32(const dodb_index_handle* h, uint32_t key) {
    const DoDbHashIndex* x = nullptr;
    int64_t rc = HandleIndex(h, DODB_KEY_U32, &x);
    return rc < 0 ? rc : dodb_hash_index_find_u32(x, key);
}

int64_t dodb_handle_find_u64(const dodb_index_handle* h, uint64_t key) {
    const DoDbHashIndex* x = nullptr;
    int64_t rc = HandleIndex(h, DODB_KEY_U64, &x);
    return rc < 0 ? rc : dodb_hash_index_find_u64(x, key);
}

int64_t dodb_handle_find_text(const dodb_index_handle* h, const char* text, uint64_t textLength) {
    const DoDbHashIndex* x = nullptr;
    int64_t rc = HandleIndex(h, DODB_KEY_TEXT, &x);
    if (rc < 0) return rc;
    if ((!text && textLength) || textLength > 0xFFFFu) return -1;
    return dodb_hash_index_find_text(x, h->table->columns[h->column].data, text, uint32_t(textLength));
}

int64_t dodb_handle_find_many_u32(const dodb_index_handle* h, const uint32_t* keys, uint64_t count,
                                  uint32_t* rowsOut) {
    const DoDbHashIndex* x = nullptr;
    int64_t rc = HandleIndex(h, DODB_KEY_U32, &x);
    if (rc < 0) return rc;
    if (count == 0) return 0;
    if (!keys || !rowsOut) return DODB_E_INVALID;
    return dodb_hash_index_find_many_u32(x, keys, count, rowsOut) == 0 ? 0 : DODB_E_INTERNAL;
}



int64_t dodb_bitmap_index_count(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                int32_t value) {
    dodb_table* t;
    uint32_t ci;
    int64_t rc = Resolve(table, tableLength, column, columnLength, &t, &ci);
    if (rc < 0) return rc;
    const dodb_column& c = t->columns[ci];
    if (c.kind == DODB_VARCHAR) return DODB_E_KIND;
    if (!c.bitmapIndex) return DODB_E_CHECK_UNSUPPORTED;
    uint64_t rows = t->rows < c.bitmapIndex->rowCapacity ? t->rows : c.bitmapIndex->rowCapacity;
    return CountBits(dodb_bitmap_index_bitmap(c.bitmapIndex, value), rows);
}

int64_t dodb_bitmap_index_count_text(const char* table, uint64_t tableLength, const char* column,
                                     uint64_t columnLength, const char* text, uint64_t textLength) {
    dodb_table* t;
    uint32_t ci;
    int64_t rc = Resolve(table, tableLength, column, columnLength, &t, &ci);
    if (rc < 0) return rc;
    const dodb_column& c = t->columns[ci];
    if (c.kind != DODB_VARCHAR) return DODB_E_KIND;
    if (!c.bitmapIndex) return DODB_E_CHECK_UNSUPPORTED;
    if ((!text && textLength) || textLength > 0xFFFFu) return 0;
    uint64_t rows = t->rows < c.bitmapIndex->rowCapacity ? t->rows : c.bitmapIndex->rowCapacity;
    return CountBits(dodb_bitmap_index_text_bitmap(c.bitmapIndex, text, uint32_t(textLength)), rows);
}

int64_t dodb_function_register_entry(dodb_arena* arena, const char* name, uint32_t length,
                                     int64_t (*fn)(uint64_t, uint32_t, uint64_t, uint64_t)) {
    return dodb_function_register(arena ? arena : dodb_catalog_arena(), name, length, fn);
}

int64_t dodb_function_call_entry(const char* name, uint32_t length, uint64_t a, uint32_t b, uint64_t c, uint64_t d) {
    return dodb_function_call(name, length, a, b, c, d);
}

}  // extern "C"
