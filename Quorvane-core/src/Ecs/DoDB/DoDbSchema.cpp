// Schema changes without SQL: rename tables and columns, add and drop columns, change the
// kind of an integer column. The record-level routines are shared with the SQL schema
// statements; the named entries resolve names and forward. Each checks everything it can
// refuse before the first change, so a refused call leaves the table as it was.
#include <cstring>

#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbSchema.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

bool SchemaIndexableKind(uint32_t k) {
    return k <= DODB_UINT64 || k == DODB_TIMESTAMP || k == DODB_VARCHAR;
}

bool SchemaRangeKind(uint32_t k) {
    return k <= DODB_UINT64 || k == DODB_TIMESTAMP;
}

bool ValidKind(uint32_t k) {
    return k < kDoDbKindCount && k != DODB_KIND_NONE;
}

// 1 .. 63 bytes without a NUL inside (a NUL would cut the stored name short).
bool GoodName(const char* name, uint64_t length) {
    return name && length >= 1 && length <= kDoDbMaxName && !std::memchr(name, 0, length);
}

void WriteName(char* field64, const char* name, uint64_t length) {
    std::memset(field64, 0, 64);
    std::memcpy(field64, name, length);
}

void ClearBits(uint8_t* b, uint64_t first, uint64_t end) {
    for (uint64_t r = first; r < end;) {
        if ((r & 7) == 0 && end - r >= 8) {
            uint64_t bytes = (end - r) / 8;
            std::memset(b + r / 8, 0, bytes);
            r += bytes * 8;
        } else {
            dodb_bit_clear(b, r++);
        }
    }
}

void FreeCells(uint8_t* data, uint64_t bytes, int32_t fd) {
    if (data) dodb_column_storage_free(data, bytes);
    if (fd >= 0) dodb_sys_close(fd);
}

// Conversions of the kind-change entry: 1 sign extension into wider cells, 2 top-bit flip
// in place, 0 refused.
int Conversion(uint32_t from, uint32_t to) {
    switch (from) {
    case DODB_INT8: return to == DODB_INT16 || to == DODB_INT || to == DODB_BIGINT ? 1 : to == DODB_UINT8 ? 2 : 0;
    case DODB_INT16: return to == DODB_INT || to == DODB_BIGINT ? 1 : to == DODB_UINT16 ? 2 : 0;
    case DODB_INT: return to == DODB_BIGINT ? 1 : to == DODB_UINT32 ? 2 : 0;
    case DODB_BIGINT: return to == DODB_UINT64 ? 2 : 0;
    case DODB_UINT8: return to == DODB_INT8 ? 2 : 0;
    case DODB_UINT16: return to == DODB_INT16 ? 2 : 0;
    case DODB_UINT32: return to == DODB_INT ? 2 : 0;
    case DODB_UINT64: return to == DODB_BIGINT ? 2 : 0;
    default: return 0;
    }
}

int64_t ReadSigned(const uint8_t* p, uint32_t width) {
    switch (width) {
    case 1: return int8_t(p[0]);
    case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, p, 4); return v; }
    default: { int64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

void WriteSigned(uint8_t* p, uint32_t width, int64_t v) {
    switch (width) {
    case 1: p[0] = uint8_t(v); break;
    case 2: { int16_t x = int16_t(v); std::memcpy(p, &x, 2); break; }
    case 4: { int32_t x = int32_t(v); std::memcpy(p, &x, 4); break; }
    default: std::memcpy(p, &v, 8); break;
    }
}

// Inverts the top bit of each of the first `rows` cells: its own inverse.
void FlipTopBits(uint8_t* data, uint64_t rows, uint32_t width) {
    for (uint64_t r = 0; r < rows; ++r) data[r * width + width - 1] ^= 0x80u;
}

// The same order-preserving shift on a CHECK bound, so the range keeps meaning the same
// values after the kind changed sign.
int64_t FlipBound(int64_t v, uint32_t width, bool fromSigned) {
    if (width == 8) return int64_t(uint64_t(v) ^ (uint64_t(1) << 63));
    const int64_t half = int64_t(1) << (width * 8 - 1);
    return fromSigned ? v + half : v - half;
}

bool SignedKind(uint32_t k) {
    return k <= DODB_BIGINT;
}

}  // namespace

extern "C" {

bool dodb_schema_is_lane(const dodb_table* t, uint32_t ci) {
    if (!t || ci >= t->columnCount) return false;
    const dodb_column& c = t->columns[ci];
    return (c.flags & DODB_COL_COMPOSITE_MASK) != 0 || c.group != 0;
}

int64_t dodb_schema_rename_table(dodb_table* t, const char* name, uint64_t length) {
    if (!t || !GoodName(name, length)) return DODB_E_INVALID;
    dodb_table* other = dodb_find_table(name, length);
    if (other && other != t) return DODB_E_KIND;
    dodb_fk_rename_table(t, name, uint32_t(length));  // matches on the old name: before the write
    WriteName(t->name, name, length);
    dodb_catalogue_bump();
    return 0;
}

int64_t dodb_schema_rename_column(dodb_table* t, uint32_t ci, const char* name, uint64_t length) {
    if (!t || !GoodName(name, length)) return DODB_E_INVALID;
    if (ci >= t->columnCount) return DODB_E_NO_COLUMN;
    int64_t other = dodb_find_column(t, name, length);
    if (other >= 0 && uint32_t(other) != ci) return DODB_E_KIND;
    if (dodb_schema_is_lane(t, ci)) return DODB_E_INVALID;
    WriteName(t->columns[ci].name, name, length);
    dodb_catalogue_bump();
    return 0;
}

int64_t dodb_schema_add_column(dodb_table* t, const char* name, uint64_t length, const dodb_column_spec* s) {
    if (!t || !s) return DODB_E_INVALID;
    const uint32_t kind = s->hasRange ? dodb_kind_for_range(s->rangeMin, s->rangeMax) : s->kind;
    if ((s->flags & DODB_COL_UNIQUE) && !SchemaIndexableKind(kind)) return DODB_E_KIND;
    if (s->hasRange && !SchemaRangeKind(s->kind)) return DODB_E_KIND;
    if (!ValidKind(s->kind)) return DODB_E_INVALID;
    if (t->columnCount >= kDoDbMaxColumns || !GoodName(name, length)) return DODB_E_INVALID;
    if (dodb_find_column(t, name, length) >= 0) return DODB_E_KIND;

    dodb_column c{};
    WriteName(c.name, name, length);
    c.kind = kind;
    c.width = dodb_kind_width(kind);
    c.fd = -1;
    c.flags = s->flags & 0x107u;
    if (!(c.flags & DODB_COL_NOT_NULL)) c.flags |= DODB_COL_CREATED;
    if (kind != DODB_ZEROSIZE) {  // zero-size columns hold nothing, as at table creation
        if (c.width == 0) {
            c.data = dodb_bitmap_alloc(t->capacity);
            if (!c.data) return DODB_E_INTERNAL;
        } else {
            dodb_column_storage st = dodb_column_storage_alloc(t->capacity, c.width);
            if (!st.data) return DODB_E_INTERNAL;
            c.data = st.data;
            c.storageBytes = st.bytes;
            c.fd = st.fd;
        }
        c.validity = dodb_bitmap_alloc_set(t->capacity);
        if (!c.validity) {
            FreeCells(c.data, c.storageBytes, c.fd);
            return DODB_E_INTERNAL;
        }
        ClearBits(c.validity, 0, t->rows);  // the existing rows read NULL
        if (t->rows) c.flags |= DODB_COL_HAS_NULLS;
    }
    if (s->hasRange) {
        c.hasCheck = 1;
        c.checkMin = s->rangeMin;
        c.checkMax = s->rangeMax;
    }
    if (c.flags & DODB_COL_UNIQUE) {
        c.hashIndex = dodb_schema_hash_index_build(&c, t->rows);
        if (!c.hashIndex) {
            FreeCells(c.data, c.storageBytes, c.fd);
            dodb_bitmap_free(c.validity);
            return DODB_E_INTERNAL;
        }
    }
    const uint32_t at = t->columnCount;
    t->columns[at] = c;
    dodb_index_name_forget(t, at, DODB_INDEX_HASH);  // a dropped column's place starts unnamed
    dodb_index_name_forget(t, at, DODB_INDEX_BITMAP);
    t->columnCount = at + 1;
    dodb_catalogue_bump();
    return at;
}

int64_t dodb_schema_drop_column(dodb_table* t, uint32_t ci) {
    if (!t) return DODB_E_INVALID;
    if (ci >= t->columnCount) return DODB_E_NO_COLUMN;
    if (t->columnCount < 2 || dodb_schema_is_lane(t, ci)) return DODB_E_INVALID;
    if (dodb_keys_check_drop_column(t, ci) < 0 || dodb_fk_check_drop_column(t, ci) < 0) return DODB_E_INVALID;

    dodb_column& c = t->columns[ci];
    dodb_index_names_column_dropped(t, ci);
    if (c.data) dodb_column_storage_free(c.data, c.storageBytes);  // raw, bit or encoded cells
    if (c.altPageData) dodb_sys_free(c.altPageData);
    if (c.pageTable) dodb_sys_free(c.pageTable);
    if (c.fd >= 0) dodb_sys_close(c.fd);
    dodb_bitmap_free(c.validity);
    dodb_zone_map_free(&c);
    dodb_column_release_indexes(&c);
    dodb_default_release(&c);
    if (dodb_column_dirty_mode(t, ci) == 1) {
        dodb_bitmap_free(c.dirtyPending);
        dodb_bitmap_free(c.dirtyScanned);
    }

    const uint32_t n = t->columnCount;
    std::memmove(&t->columns[ci], &t->columns[ci + 1], sizeof(dodb_column) * (n - 1 - ci));
    std::memset(&t->columns[n - 1], 0, sizeof(dodb_column));
    t->columns[n - 1].fd = -1;
    t->columnCount = n - 1;
    dodb_dirty_relink_table(t);

    if (t->specialColumn == int32_t(ci)) t->specialColumn = -1;
    else if (t->specialColumn > int32_t(ci)) t->specialColumn -= 1;
    if (t->identityColumn == ci + 1) t->identityColumn = 0;
    else if (t->identityColumn > ci + 1) t->identityColumn -= 1;
    if (t->spatialIndex) {
        // the tree was built over this column: it cannot stay
        bool used = false;
        for (uint8_t& s : t->spatialColumns) {
            if (s == ci) used = true;
            else if (s > ci) s -= 1;
        }
        if (used) dodb_table_spatial_release(t);
    }
    dodb_keys_column_dropped(t, ci);
    dodb_fk_column_dropped(t, ci);
    t->layoutEpoch += 1;
    dodb_catalogue_bump();
    return 0;
}

int64_t dodb_schema_alter_type(dodb_table* t, uint32_t ci, uint32_t kind) {
    if (!t || !ValidKind(kind)) return DODB_E_INVALID;
    if (ci >= t->columnCount) return DODB_E_NO_COLUMN;
    dodb_column& c = t->columns[ci];
    if (dodb_schema_is_lane(t, ci) || c.kind == kind) return DODB_E_KIND;
    if (c.flags & DODB_COL_HAS_DEFAULT) return DODB_E_DEFAULT;
    int64_t rc = dodb_fk_check_alter_column(t, ci);
    if (rc < 0) return rc;
    const int conversion = Conversion(c.kind, kind);
    if (conversion == 0) return DODB_E_KIND;
    // IDENTITY values are read as INT or BIGINT cells: the column keeps a signed kind
    if (t->identityColumn == ci + 1 && kind != DODB_INT && kind != DODB_BIGINT) return DODB_E_KIND;
    if (c.codec) {
        rc = dodb_column_decompress(&c, t);
        if (rc < 0) return rc;
    }

    // New cells first; nothing of the column changes until every index is built for them.
    const uint64_t rows = t->rows;
    const uint32_t oldWidth = c.width, newWidth = dodb_kind_width(kind);
    dodb_column_storage fresh{nullptr, 0, -1};
    if (conversion == 1) {
        fresh = dodb_column_storage_alloc(t->capacity, newWidth);
        if (!fresh.data) return DODB_E_INTERNAL;
        for (uint64_t r = 0; r < rows; ++r)
            WriteSigned(fresh.data + r * newWidth, newWidth, ReadSigned(c.data + r * oldWidth, oldWidth));
    } else {
        FlipTopBits(c.data, rows, oldWidth);
    }
    auto undo = [&](int64_t code) {
        if (conversion == 1) FreeCells(fresh.data, fresh.bytes, fresh.fd);
        else FlipTopBits(c.data, rows, oldWidth);
        return code;
    };
    dodb_column view = c;
    view.kind = kind;
    view.width = newWidth;
    if (conversion == 1) view.data = fresh.data;

    DoDbHashIndex* hash = nullptr;
    if (c.hashIndex || (c.flags & DODB_COL_UNIQUE)) {
        hash = dodb_schema_hash_index_build(&view, rows);
        if (!hash) return undo(DODB_E_INTERNAL);
        if ((c.flags & DODB_COL_UNIQUE) && !dodb_hash_index_answers(hash)) {
            dodb_hash_index_destroy(hash);
            return undo(DODB_E_DUPLICATE);
        }
        if (c.hashIndex) std::memcpy(hash->trailing, c.hashIndex->trailing, sizeof(hash->trailing));
    }
    DoDbBitmapIndex* bitmap = nullptr;
    const bool keepBitmap = c.bitmapIndex && dodb_bitmap_index_supports(kind);
    if (keepBitmap) {
        int64_t code = 0;
        bitmap = dodb_schema_bitmap_index_build(&view, rows, t->capacity, &code);
        if (!bitmap) {
            dodb_hash_index_destroy(hash);
            return undo(code < 0 ? code : int64_t(DODB_E_INTERNAL));
        }
    }

    // Install.
    if (conversion == 1) {
        FreeCells(c.data, c.storageBytes, c.fd);
        c.data = fresh.data;
        c.storageBytes = fresh.bytes;
        c.fd = fresh.fd;
        c.width = newWidth;
    } else if (c.hasCheck) {
        c.checkMin = FlipBound(c.checkMin, oldWidth, SignedKind(c.kind));
        c.checkMax = FlipBound(c.checkMax, oldWidth, SignedKind(c.kind));
    }
    c.kind = kind;
    c.flags &= ~uint32_t(DODB_COL_SORTED);
    dodb_zone_map_free(&c);
    dodb_hash_index_destroy(c.hashIndex);
    c.hashIndex = hash;
    if (c.bitmapIndex) {
        dodb_bitmap_index_destroy(c.bitmapIndex);
        if (!keepBitmap) dodb_index_name_forget(t, ci, DODB_INDEX_BITMAP);
    }
    c.bitmapIndex = bitmap;
    t->layoutEpoch += 1;
    dodb_catalogue_bump();
    // composite keys hash the values, which the flip changed
    if (dodb_keys_column_used(t, ci) && dodb_keys_rebuild_all(t) < 0) return DODB_E_INTERNAL;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Entries by name

int64_t dodb_table_rename(const char* name, uint64_t length, const char* newName, uint64_t newLength) {
    if (!name || !length || !newName || !newLength || newLength > kDoDbMaxName) return DODB_E_INVALID;
    dodb_table* t = dodb_name_index_find(name, length);
    if (!t) return DODB_E_NO_TABLE;
    return dodb_schema_rename_table(t, newName, newLength);
}

int64_t dodb_column_rename(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                           const char* newName, uint64_t newLength) {
    if (!table || !tableLength || !column || !columnLength || !newName || !newLength || newLength > kDoDbMaxName)
        return DODB_E_INVALID;
    dodb_table* t = dodb_name_index_find(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    int64_t ci = dodb_find_column(t, column, columnLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    return dodb_schema_rename_column(t, uint32_t(ci), newName, newLength);
}

int64_t dodb_column_add(const char* table, uint64_t tableLength, const dodb_column_spec* spec) {
    if (!table || !tableLength || !spec) return DODB_E_INVALID;
    const uint32_t kind = spec->hasRange ? dodb_kind_for_range(spec->rangeMin, spec->rangeMax) : spec->kind;
    // the column description is judged before the table is looked up
    if ((spec->flags & DODB_COL_UNIQUE) && !SchemaIndexableKind(kind)) return DODB_E_KIND;
    if (spec->hasRange && !SchemaRangeKind(spec->kind)) return DODB_E_KIND;
    if (!ValidKind(spec->kind) || !spec->name) return DODB_E_INVALID;
    dodb_table* t = dodb_name_index_find(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    int64_t rc = dodb_schema_add_column(t, spec->name, strnlen(spec->name, 64), spec);
    return rc < 0 ? rc : 0;
}

int64_t dodb_column_drop(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength) {
    if (!table || !tableLength || !column || !columnLength) return DODB_E_INVALID;
    dodb_table* t = dodb_name_index_find(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    int64_t ci = dodb_find_column(t, column, columnLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    return dodb_schema_drop_column(t, uint32_t(ci));
}

int64_t dodb_column_alter_type(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               uint32_t kind) {
    if (!table || !tableLength || !column || !columnLength || !ValidKind(kind)) return DODB_E_INVALID;
    dodb_table* t = dodb_name_index_find(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    int64_t ci = dodb_find_column(t, column, columnLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    return dodb_schema_alter_type(t, uint32_t(ci), kind);
}

}  // extern "C"
