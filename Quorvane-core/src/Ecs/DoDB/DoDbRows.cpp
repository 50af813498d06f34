// Single-row insert (append) and delete (the last row moves into the hole). Both keep
// everything derived from the values in step: validity bits, hash and bitmap indexes,
// zone maps, composite keys, the spatial index, dirty bits, the IDENTITY high-water mark,
// the row count and the layout epoch. Constraint checks and log records are the callers'.
#include <climits>
#include <cstring>

#include "Ecs/DoDB/DoDbBlob.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbEntityIndex.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbRows.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

// Widens a cell to the signed 64-bit form that zone maps take. Unsigned kinds stay positive: a
// DODB_UINT16 cell of 65535 gives 65535, not -1. The default case loads 8 bytes, so callers ask
// dodb_zone_kind first. The memcpy avoids any demand on the alignment of the cell.
int64_t ZoneValue(const dodb_column& c, const uint8_t* cell) {
    switch (c.kind) {
    case DODB_INT: { int32_t v; std::memcpy(&v, cell, 4); return v; }
    case DODB_UINT8: return cell[0];
    case DODB_UINT16: { uint16_t v; std::memcpy(&v, cell, 2); return v; }
    default: { int64_t v; std::memcpy(&v, cell, 8); return v; }
    }
}

int32_t BitmapValue(const dodb_column& c, const uint8_t* cell) {
    if (c.kind == DODB_INT) {
        int32_t v;
        std::memcpy(&v, cell, 4);
        return v;
    }
    // The row argument is 0 because cell already points at the value itself.
    return dodb_cell_read_small_int(c.kind, cell, 0);
}

void DropBitmapIndex(dodb_column& c) {
    dodb_bitmap_index_destroy(c.bitmapIndex);
    // Clearing the pointer makes later rows skip the index, since every use in these routines
    // tests it for null first.
    c.bitmapIndex = nullptr;
}

void DropHashIndex(dodb_column& c) {
    dodb_hash_index_destroy(c.hashIndex);
    c.hashIndex = nullptr;
}

// An index that cannot take a row is dropped: it must never answer without that row.
void BitmapAdd(dodb_column& c, const uint8_t* cell, uint64_t row) {
    if (!c.bitmapIndex) return;
    int rc = c.kind == DODB_VARCHAR ? dodb_bitmap_index_add_text(c.bitmapIndex, cell, row)
                                    : dodb_bitmap_index_add(c.bitmapIndex, BitmapValue(c, cell), row);
    if (rc != 0) DropBitmapIndex(c);
}

// The key kind of the index, not the column alone, decides between the 32-bit and 64-bit insert;
// text takes its own path and also passes the column data. Call it after the cell is stored in the
// column.
void HashAdd(dodb_column& c, const uint8_t* cell, uint64_t row) {
    if (!c.hashIndex) return;
    int rc;
    if (c.kind == DODB_VARCHAR) {
        uint32_t len = 0;
        const uint8_t* t = dodb_text_cell_bytes(cell, &len);
        rc = dodb_hash_index_insert_text(c.hashIndex, c.data, t, len, uint32_t(row));
    } else if (c.hashIndex->keyKind == DODB_KEY_U64) {
        rc = dodb_hash_index_insert_u64(c.hashIndex, dodb_column_hash_key(&c, cell), uint32_t(row));
    } else {
        rc = dodb_hash_index_insert_u32(c.hashIndex, uint32_t(dodb_column_hash_key(&c, cell)), uint32_t(row));
    }
    if (rc != 0) DropHashIndex(c);
}

// Valid only for columns with a byte width. Bit-packed columns have width 0, which would give the
// same address for every row, so callers skip them beforehand.
const uint8_t* CellAt(const dodb_column& c, uint64_t row) {
    return c.data + row * c.width;
}

// Doubles the capacity, for example from 1024 to 2048, column by column. The table's capacity is
// raised last, so a failure on the way returns with the old figure still in place.
int GrowTable(dodb_table* t) {
    uint64_t cap = t->capacity;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind == DODB_ZEROSIZE) continue;
        if (dodb_column_grow_double(&c, t->rows, cap) != 0) return -1;
        uint8_t* v = dodb_bitmap_grow_set(c.validity, cap, cap * 2);
        if (!v) return -1;
        c.validity = v;
        if (c.bitmapIndex) {
            DropBitmapIndex(c);
            int64_t code = 0;
            // The bitmap index is rebuilt from the stored rows for the new capacity. If the build
            // returns null, the insert still goes on and the column simply has no bitmap index.
            c.bitmapIndex = dodb_bitmap_index_build_column(&c, t->rows, cap * 2, &code);
        }
    }
    if (dodb_dirty_bitmaps_grow(t, cap, cap * 2) != 0) return -1;
    t->capacity = cap * 2;
    return 0;
}

}  // namespace

extern "C" {

// Gives narrow integer cells a 4-byte form: the byte 0xFF becomes -1 for DODB_INT8 and 255 for
// DODB_UINT8. The entry in cells is then pointed at slots, so slots needs an element for each
// column handled and must outlive the use of cells. Null cells and other kinds stay as they were.
void dodb_widen_narrow_cells(const dodb_table* t, const void** cells, int32_t* slots) {
    if (!t || !cells || !slots) return;
    for (uint32_t i = 0; i < t->columnCount && i < kDoDbMaxColumns; ++i) {
        const void* p = cells[i];
        if (!p) continue;
        auto* b = static_cast<const uint8_t*>(p);
        switch (t->columns[i].kind) {
        case DODB_INT8: slots[i] = int8_t(b[0]); break;
        case DODB_UINT8: slots[i] = b[0]; break;
        case DODB_INT16: { int16_t v; std::memcpy(&v, b, 2); slots[i] = v; break; }
        case DODB_UINT16: { uint16_t v; std::memcpy(&v, b, 2); slots[i] = v; break; }
        default: continue;
        }
        cells[i] = &slots[i];
    }
}

int64_t dodb_row_insert(dodb_table* t, const void* const* cells, dodb_arena* arena) {
    if (!t || !cells) return DODB_E_INVALID;
    // Growth comes before any cell is written, because it replaces column storage and rebuilds
    // bitmap indexes from the existing rows.
    while (t->rows >= t->capacity)
        if (GrowTable(t) != 0) return -1;
    const uint64_t r = t->rows;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind == DODB_ZEROSIZE) continue;
        // Zeroed before the null test, so a null BLOB cell also leaves an empty slot instead of
        // old contents.
        if (c.kind == DODB_BLOB) std::memset(c.data + r * 16, 0, 16);
        const void* v = cells[i];
        // A null value goes into no index and no zone map, which is why the delete path touches
        // the indexes only for cells that are present.
        if (!v) {
            dodb_bit_clear(c.validity, r);
            c.flags |= DODB_COL_HAS_NULLS;
            continue;
        }
        if (c.kind == DODB_BLOB) {
            const auto* src = static_cast<const dodb_blob_slot*>(v);
            dodb_blob_cell_write(c.data + r * 16, src->data, src->length, arena);
        } else if (c.width == 0) {
            // Bit-packed column: any non-zero byte counts as true, so 7 is stored as 1.
            dodb_bit_put(c.data, r, *static_cast<const uint8_t*>(v) != 0);
        } else {
            // A plain byte copy. For DODB_VARCHAR it takes over the cell as the caller built it,
            // without duplicating any text the cell points to.
            std::memcpy(c.data + r * c.width, v, c.width);
        }
        dodb_bit_set(c.validity, r);
        if (c.width == 0) continue;
        const uint8_t* cell = CellAt(c, r);
        // The row count is passed as r + 1 because t->rows does not include the new row until the
        // loop has ended.
        if (dodb_zone_kind(c.kind)) dodb_zone_map_note_value(&c, r, ZoneValue(c, cell), r + 1);
        BitmapAdd(c, cell, r);
        HashAdd(c, cell, r);
    }
    // The row is counted only once all its cells are written, and the steps below then see it as
    // part of the table. The entity index also receives the epoch from before this insert.
    t->rows = r + 1;
    t->layoutEpoch += 1;
    dodb_entity_index_after_insert(t, r, t->layoutEpoch - 1);
    dodb_mark_rows_dirty(t, r, 1);
    dodb_keys_add_row(t, r);
    // The identity column number is 1-based, with 0 meaning none, hence the subtraction when
    // indexing.
    if (t->identityColumn && t->identityColumn <= t->columnCount && cells[t->identityColumn - 1]) {
        const dodb_column& ic = t->columns[t->identityColumn - 1];
        int64_t v;
        if (ic.kind == DODB_INT) {
            int32_t x;
            std::memcpy(&x, cells[t->identityColumn - 1], 4);
            v = x;
        } else {
            std::memcpy(&v, cells[t->identityColumn - 1], 8);
        }
        // The mark only rises. With the next value at 5, inserting 9 moves it to 10 and inserting
        // 3 leaves it at 5. At INT64_MAX it stays put, since adding one would overflow.
        if (v >= t->nextIdentity) t->nextIdentity = v == INT64_MAX ? INT64_MAX : v + 1;
    }
    dodb_table_spatial_after_row_hook(t, dodb_table_spatial_on_append(t, r));
    return int64_t(r);
}

// Row numbers are not stable across a delete: with 10 rows, deleting row 3 puts row 9 in its place
// and leaves 9 rows. Deleting row 9 moves nothing.
int64_t dodb_row_delete(dodb_table* t, uint64_t r, dodb_arena* arena) {
    if (!t || t->rows == 0 || r >= t->rows) return DODB_E_INVALID;
    const uint64_t last = t->rows - 1;
    // The entity index and the composite keys are told first, while row r still has its own cells.
    dodb_entity_index_before_delete(t, r);
    dodb_keys_remove_row(t, r);
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind == DODB_ZEROSIZE || c.width == 0) continue;
        bool present = dodb_bit_get(c.validity, r);
        const uint8_t* cell = CellAt(c, r);
        // The index entry goes before the text is released further down, because finding it needs
        // the key bytes that the cell refers to.
        if (c.hashIndex && present) {
            uint32_t len = 0;
            const uint8_t* text = c.kind == DODB_VARCHAR ? dodb_text_cell_bytes(cell, &len) : nullptr;
            dodb_hash_index_remove_row(c.hashIndex, c.data, dodb_column_hash_key(&c, cell), text, len, uint32_t(r));
        }
        if (c.bitmapIndex && present) {
            // A bitmap index covers rows only up to its rowCapacity. If the row lies beyond that,
            // the index is dropped rather than updated.
            if (r < c.bitmapIndex->rowCapacity) {
                if (c.kind == DODB_VARCHAR) dodb_bitmap_index_remove_text(c.bitmapIndex, cell, r);
                else dodb_bitmap_index_remove(c.bitmapIndex, BitmapValue(c, cell), r);
            } else {
                DropBitmapIndex(c);
            }
        }
        // Without an arena the storage behind text and BLOB cells is not released here.
        if (arena && present) {
            if (c.kind == DODB_VARCHAR) {
                dodb_text_cell_release(c.data + r * 32, arena);
            } else if (c.kind == DODB_BLOB) {
                auto* b = reinterpret_cast<dodb_blob_slot*>(c.data + r * 16);
                if (b->data) dodb_arena_free(arena, b->data, b->capacity);
            }
        }
    }
    if (r != last) {
        for (uint32_t i = 0; i < t->columnCount; ++i) {
            dodb_column& c = t->columns[i];
            if (c.kind == DODB_ZEROSIZE) continue;
            bool present = dodb_bit_get(c.validity, last);
            if (c.width == 0) {
                dodb_bit_put(c.data, r, dodb_bit_get(c.data, last));
                dodb_bit_put(c.validity, r, present);
                continue;
            }
            // Only the cell itself is copied, so for text and BLOB cells row r takes over the
            // storage and both slots refer to it until the old one is cleared below.
            std::memcpy(c.data + r * c.width, c.data + last * c.width, c.width);
            dodb_bit_put(c.validity, r, present);
            if (!present) continue;
            const uint8_t* moved = CellAt(c, r);
            if (dodb_zone_kind(c.kind)) dodb_zone_map_note_value(&c, r, ZoneValue(c, moved), t->rows);
            if (c.bitmapIndex) {
                if (last < c.bitmapIndex->rowCapacity) {
                    // Row last is taken out under the same value before row r is added. The value
                    // is read from the copy in row r, which is identical.
                    if (c.kind == DODB_VARCHAR) dodb_bitmap_index_remove_text(c.bitmapIndex, moved, last);
                    else dodb_bitmap_index_remove(c.bitmapIndex, BitmapValue(c, moved), last);
                    BitmapAdd(c, moved, r);
                } else {
                    DropBitmapIndex(c);
                }
            }
            if (c.hashIndex) {
                uint32_t len = 0;
                const uint8_t* text = c.kind == DODB_VARCHAR ? dodb_text_cell_bytes(moved, &len) : nullptr;
                // The entry keeps its key and only its row number changes, for example from 9 to
                // 3. The old entry for row r was removed in the first loop, so two entries do not
                // end up sharing the number.
                dodb_hash_index_renumber(c.hashIndex, c.data, dodb_column_hash_key(&c, moved), text, len,
                                         uint32_t(last), uint32_t(r));
            }
        }
    }
    // The vacated slot past the new row count reads as an empty, present cell, as after
    // growth: a bulk fill that commits it without writing a text or BLOB cell must not
    // inherit a pointer that another row (or the arena) now owns.
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind == DODB_ZEROSIZE) continue;
        if (c.kind == DODB_VARCHAR || c.kind == DODB_BLOB) std::memset(c.data + last * c.width, 0, c.width);
        dodb_bit_set(c.validity, last);
    }
    // Runs before the count drops, while last is still a row of the table.
    dodb_dirty_move_row(t, r, last);
    t->rows -= 1;
    t->layoutEpoch += 1;
    // the last row's cells are in row r by now, as the tree's renumbering expects
    dodb_table_spatial_after_row_hook(t, dodb_table_spatial_on_remove(t, r));
    return 0;
}

int64_t dodb_append_row(dodb_table* t, const void* const* cells, dodb_arena* arena) {
    return dodb_row_insert(t, cells, arena);
}

int64_t dodb_remove_row(dodb_table* t, uint64_t row, dodb_arena* arena) {
    return dodb_row_delete(t, row, arena);
}

// Returns the start of the column's storage. Growth can replace that storage, so fetch the pointer
// again after an insert.
uint8_t* dodb_column_data_at(const dodb_table* t, uint32_t column) {
    if (!t || column >= t->columnCount) return nullptr;
    return t->columns[column].data;
}

// A null table gives a null result and a row count of 0, so a loop over the rows simply does not
// run.
dodb_column* dodb_table_rows_and_columns(const dodb_table* t, uint64_t* rows) {
    if (rows) *rows = t ? t->rows : 0;
    return t ? t->columns : nullptr;
}

}  // extern "C"
