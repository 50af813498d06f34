// Generated rows: a number of rows appended to a table in one call, every cell drawn from a
// seeded xorshift64 generator (text columns take random words or a caller's strings), for
// load and benchmark tables. Without a text source the log holds one record (table, count,
// seed) and replay draws the same rows again; with one, the rows are logged as row records.
// Generated rows pass the checks inserted rows pass, and every index includes them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Host/Log.h"

namespace {

constexpr uint64_t kDefaultSeed = 0x123456789ABCDEF0ull;

struct TextSource {
    const char* const* strings;
    const uint64_t* lengths;
    uint64_t count;
    uint32_t column;
};

uint64_t Next(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

bool IntegerKind(uint32_t k) { return k <= DODB_UINT64 || k == DODB_TIMESTAMP; }

// An integer cell as the key reader widens it (new rows are never NULL).
int64_t IntegerCell(const dodb_table* t, uint32_t column, uint64_t row) {
    dodb_key_value v;
    dodb_cell_key_read(t, column, row, &v);
    return v.value;
}

// A random word of 5 to 8 letters, inline in the cell.
void RandomWord(uint8_t* cell, uint64_t& x) {
    const uint64_t draw = Next(x);
    const uint16_t length = uint16_t((draw & 3) + 5);
    std::memset(cell, 0, 32);
    std::memcpy(cell, &length, 2);
    cell[2] = uint8_t('A' + (draw >> 8) % 26);
    uint64_t y = draw;
    for (uint16_t i = 1; i < length; ++i) {
        y = y * 0x5851F42D4C957F2Dull + 1;
        cell[2 + i] = uint8_t('a' + (uint32_t(y) >> 16) % 26);
    }
    x = y;
}

// Draws the cells of rows [first, first + n); false when a text could not be stored.
bool Fill(dodb_table* t, uint64_t first, uint64_t n, uint64_t& x, const TextSource* text, dodb_arena* arena) {
    for (uint64_t r = first; r < first + n; ++r) {
        for (uint32_t i = 0; i < t->columnCount; ++i) {
            dodb_column& c = t->columns[i];
            if (c.kind == DODB_ZEROSIZE) continue;
            dodb_bit_set(c.validity, r);
            uint8_t* cell = c.width ? c.data + r * c.width : nullptr;
            switch (c.kind) {
                case DODB_INT: {
                    const int32_t v = i == 0 ? int32_t(r + 1) : int32_t(Next(x) % 63 + 18);
                    std::memcpy(cell, &v, 4);
                    break;
                }
                case DODB_BIGINT: case DODB_UINT64: case DODB_TIMESTAMP: {
                    const uint64_t v = Next(x);
                    std::memcpy(cell, &v, 8);
                    break;
                }
                case DODB_INT8: case DODB_UINT8: cell[0] = uint8_t(Next(x)); break;
                case DODB_INT16: case DODB_UINT16: {
                    const uint16_t v = uint16_t(Next(x));
                    std::memcpy(cell, &v, 2);
                    break;
                }
                case DODB_UINT32: {
                    const uint32_t v = uint32_t(Next(x));
                    std::memcpy(cell, &v, 4);
                    break;
                }
                case DODB_FLOAT: {
                    const float v = float(Next(x) % 100);
                    std::memcpy(cell, &v, 4);
                    break;
                }
                case DODB_DOUBLE: {
                    const double v = double(Next(x) % 100);
                    std::memcpy(cell, &v, 8);
                    break;
                }
                case DODB_BOOL:
                    // a clear draw clears the bit: the rows do not depend on earlier contents
                    dodb_bit_put(c.data, r, (Next(x) & 1) != 0);
                    break;
                case DODB_VARCHAR:
                    if (text && text->column == i) {
                        const uint64_t s = r % text->count;
                        std::memset(cell, 0, 32);
                        if (text->lengths[s] > UINT32_MAX ||
                            dodb_text_cell_set(cell, text->strings[s], uint32_t(text->lengths[s]), arena) != 0)
                            return false;
                    } else {
                        RandomWord(cell, x);
                    }
                    break;
                default:
                    if (cell) cell[0] = 0;
                    break;
            }
        }
    }
    return true;
}

// Gives back the long texts stored for rows that will not be kept.
void ReleaseTexts(dodb_table* t, uint64_t first, uint64_t n, dodb_arena* arena) {
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind != DODB_VARCHAR) continue;
        for (uint64_t r = first; r < first + n; ++r) {
            dodb_text_cell_release(c.data + r * 32, arena);
            dodb_text_cell_clear(c.data + r * 32);
        }
    }
}

// Duplicates of one key over rows [0, end) where at least one of the two rows is new (at
// or past `first`); rows with a NULL component take no part.
bool HasDuplicate(const dodb_table* t, const uint32_t* columns, uint32_t count, uint64_t first, uint64_t end) {
    struct Entry {
        uint64_t hash;
        uint64_t row;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(end));
    dodb_key_value v[8];
    auto read = [&](uint64_t row) {
        for (uint32_t k = 0; k < count; ++k)
            if (dodb_cell_key_read(t, columns[k], row, &v[k]) != 0 || v[k].isNull) return false;
        return true;
    };
    for (uint64_t r = 0; r < end; ++r)
        if (read(r)) entries.push_back(Entry{dodb_key_hash(v, count), r});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.hash != b.hash ? a.hash < b.hash : a.row < b.row; });
    dodb_key_value w[8];
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].hash == entries[i].hash) ++j;
        for (size_t a = i; a < j; ++a)
            for (size_t b = a + 1; b < j; ++b) {
                if (entries[a].row < first && entries[b].row < first) continue;
                read(entries[a].row);
                for (uint32_t k = 0; k < count; ++k) w[k] = v[k];
                read(entries[b].row);
                bool same = true;
                for (uint32_t k = 0; k < count && same; ++k) same = dodb_key_values_equal(w[k], v[k]);
                if (same) return true;
            }
        i = j;
    }
    return false;
}

// The checks an insert makes, over the new rows: range checks, UNIQUE columns and keys.
int64_t CheckRows(const dodb_table* t, uint64_t first, uint64_t n) {
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const dodb_column& c = t->columns[i];
        if (!c.hasCheck || !IntegerKind(c.kind)) continue;
        for (uint64_t r = first; r < first + n; ++r) {
            const int64_t v = IntegerCell(t, i, r);
            if (v < c.checkMin || v > c.checkMax) return DODB_E_BOUND;
        }
    }
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const dodb_column& c = t->columns[i];
        if ((c.flags & DODB_COL_UNIQUE) && dodb_key_kind_allowed(c.kind) && HasDuplicate(t, &i, 1, first, first + n))
            return DODB_E_DUPLICATE;
    }
    const dodb_key_record* keys = dodb_keys_of(t);
    for (uint32_t k = 0; keys && k < kDoDbKeysPerTable; ++k) {
        if (!keys[k].active) continue;
        uint32_t columns[8];
        for (uint32_t j = 0; j < keys[k].columnCount; ++j) columns[j] = keys[k].columns[j];
        if (HasDuplicate(t, columns, keys[k].columnCount, first, first + n)) return DODB_E_DUPLICATE;
    }
    return 0;
}

int64_t LogRows(dodb_table* t, const char* name, uint64_t length, uint64_t first, uint64_t n, uint64_t seed,
                bool rowRecords) {
    if (!rowRecords) {
        if (dodb_wal_log_generated_rows(name, uint32_t(length), n, seed) < 0 || dodb_wal_sync() < 0)
            return DODB_E_LOG_WRITE;
        return 0;
    }
    const void* cells[kDoDbMaxColumns];
    uint8_t bools[kDoDbMaxColumns];
    for (uint64_t r = first; r < first + n; ++r) {
        for (uint32_t i = 0; i < t->columnCount; ++i) {
            dodb_column& c = t->columns[i];
            if (c.kind == DODB_ZEROSIZE) cells[i] = nullptr;
            else if (c.width == 0) {
                bools[i] = dodb_bit_get(c.data, r) ? 1 : 0;
                cells[i] = &bools[i];
            } else {
                cells[i] = c.data + r * c.width;
            }
        }
        if (dodb_wal_row_prepare(t, cells) < 0 || dodb_wal_row_commit() != 0) return DODB_E_LOG_WRITE;
    }
    return 0;
}

int64_t Generate(const char* name, uint64_t length, uint64_t n, uint64_t seed, const TextSource* text) {
    if (n == 0) return 0;
    dodb_table* t = dodb_name_index_find(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (dodb_fk_table_is_child(t)) return DODB_E_FK_RESTRICT;
    if (dodb_table_decompress_all(t) < 0) return DODB_E_INTERNAL;
    const uint64_t first = t->rows;
    if (n > (uint64_t(1) << 32) || first + n > (uint64_t(1) << 32)) return DODB_E_BOUND;
    if (first + n > t->capacity) {
        uint64_t capacity = std::max<uint64_t>(t->capacity, 1);
        while (capacity < first + n) capacity *= 2;
        if (dodb_table_set_capacity(t, capacity) != 0) return DODB_E_INTERNAL;
    }
    dodb_arena* arena = dodb_cell_arena();
    uint64_t x = seed;
    if (!Fill(t, first, n, x, text, arena)) {
        ReleaseTexts(t, first, n, arena);
        return DODB_E_INTERNAL;
    }
    if (int64_t rc = CheckRows(t, first, n); rc < 0) {
        ReleaseTexts(t, first, n, arena);
        return rc;
    }
    // The record goes before the rows count: rows the log cannot hold are refused, not lost.
    const bool logged = dodb_wal_depth() == 0;
    if (logged) {
        const uint64_t mark = dodb_wal_mark();
        if (LogRows(t, name, length, first, n, seed, text != nullptr) < 0) {
            dodb_wal_retract(mark);
            ReleaseTexts(t, first, n, arena);
            Oskeldar::Quorvane::LogError(std::string("[DoDB] the log records of generated rows could not be written to ") +
                                         dodb_wal_path() + "; the change was refused");
            return DODB_E_LOG_WRITE;
        }
    }
    t->rows = first + n;
    t->layoutEpoch += 1;
    dodb_mark_rows_dirty(t, first, n);
    for (uint32_t i = 0; i < t->columnCount; ++i) dodb_zone_map_build(&t->columns[i], t->rows);
    if (t->identityColumn && t->identityColumn <= t->columnCount) {
        const dodb_column& ic = t->columns[t->identityColumn - 1];
        if (ic.kind == DODB_INT || ic.kind == DODB_BIGINT)
            for (uint64_t r = first; r < first + n; ++r) {
                const int64_t v = IntegerCell(t, t->identityColumn - 1, r);
                if (v >= t->nextIdentity) t->nextIdentity = v == INT64_MAX ? INT64_MAX : v + 1;
            }
    }
    // Bitmap indexes are rebuilt below, where a failed build leaves the column without one;
    // hash indexes and composite keys over every row, then the spatial index.
    bool hadBitmap[kDoDbMaxColumns] = {};
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        hadBitmap[i] = c.bitmapIndex != nullptr;
        if (c.bitmapIndex) dodb_bitmap_index_destroy(c.bitmapIndex);
        c.bitmapIndex = nullptr;
    }
    if (dodb_table_rebuild_indexes(t) < 0) return DODB_E_INTERNAL;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if ((!hadBitmap[i] && c.kind != DODB_INT) || !dodb_bitmap_index_supports(c.kind)) continue;
        int64_t code = 0;
        c.bitmapIndex = dodb_bitmap_index_build_column(&c, t->rows, t->capacity, &code);
    }
    const int64_t sp = dodb_table_spatial_after_commit(t);
    if (sp < 0) return sp;
    return int64_t(n);
}

}  // namespace

extern "C" {

int64_t dodb_generate_rows(const char* table, uint64_t length, uint64_t rows) {
    return Generate(table, length, rows, kDefaultSeed, nullptr);
}

int64_t dodb_generate_rows_text(const char* table, uint64_t length, uint64_t rows, const char* const* strings,
                                const uint64_t* lengths, uint64_t count, uint32_t column) {
    if (count == 0 || !strings || !lengths) return DODB_E_INVALID;
    const TextSource source{strings, lengths, count, column};
    return Generate(table, length, rows, kDefaultSeed, &source);
}

int64_t dodb_generate_rows_replay(const char* table, uint64_t length, uint64_t rows, uint64_t seed) {
    dodb_wal_set_depth(dodb_wal_depth() + 1);
    const int64_t rc = Generate(table, length, rows, seed, nullptr);
    dodb_wal_set_depth(dodb_wal_depth() - 1);
    return rc;
}

int64_t dodb_generate_rows_replay_hook(const char* table, uint32_t length, uint64_t rows, uint64_t seed) {
    return dodb_generate_rows_replay(table, length, rows, seed);
}

}  // extern "C"
