// The C-callable interface: lifecycle and log control, catalogue and column reads, cell
// entries, row and bulk entries, the schema entries the row paths need, and the platform
// shims. Every entry checks its arguments before it changes anything.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbBlob.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbRows.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/DoDbStore.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Host/Log.h"

namespace {

bool g_snapshotFlag = false;
int64_t g_lastReplay = 0;

constexpr uint32_t kProbeTag = 0;
constexpr uint64_t kProbeBytes = 16384;
constexpr uint64_t kArchetypeBlockBytes = 143360;

struct Probe {
    char name[64];
    uint32_t length;
    uint32_t tag;
    int64_t version;
    uint32_t count;
    uint32_t pad;
    dodb_table* tables[1024];
    uint32_t columns[1024];
    uint64_t walks;
};
static_assert(sizeof(Probe) <= kProbeBytes, "a probe fits its 16 KiB page");

bool Ready() {
    return DoDbStoreState().ready;
}

int64_t LogWriteRefused(const char* what) {
    Oskeldar::Quorvane::LogError(std::string("[DoDB] the log record of a ") + what + " could not be written to " +
                                 dodb_wal_path() + "; the change was refused");
    return DODB_E_LOG_WRITE;
}

dodb_table* Table(const char* name, uint64_t length) {
    return dodb_name_index_find(name, length);
}

bool IndexableKind(uint32_t k) {
    return k <= DODB_UINT64 || k == DODB_TIMESTAMP || k == DODB_VARCHAR;
}

bool RangeKind(uint32_t k) {
    return k <= DODB_UINT64 || k == DODB_TIMESTAMP;
}

void ReleaseRowStorage(dodb_table* t, uint64_t from, uint64_t to) {
    dodb_arena* arena = dodb_cell_arena();
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.kind != DODB_VARCHAR && c.kind != DODB_BLOB) continue;
        for (uint64_t r = from; r < to; ++r) {
            if (!dodb_bit_get(c.validity, r)) continue;
            if (c.kind == DODB_VARCHAR) {
                dodb_text_cell_release(c.data + r * 32, arena);
                std::memset(c.data + r * 32, 0, 32);
            } else {
                auto* b = reinterpret_cast<dodb_blob_slot*>(c.data + r * 16);
                if (b->data) dodb_arena_free(arena, b->data, b->capacity);
                *b = dodb_blob_slot{nullptr, 0, 0};
            }
        }
    }
    // slots past the row count read as present, as after growth
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (t->columns[i].validity && to > from) dodb_bits_set_range(t->columns[i].validity, from, to);
}

int64_t SetCapacity(dodb_table* t, uint64_t cap) {
    return dodb_table_set_capacity(t, cap) == 0 ? 0 : DODB_E_INTERNAL;
}

int64_t Commit(const char* name, uint64_t length, uint64_t n, bool zoneMaps) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (t->rows + n < t->rows || t->rows + n > t->capacity) return DODB_E_BOUND;
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (t->columns[i].hashIndex || t->columns[i].bitmapIndex) return DODB_E_INVALID;
    if (dodb_fk_table_is_child(t)) return DODB_E_FK_RESTRICT;
    uint64_t old = t->rows;
    if (!zoneMaps) t->layoutEpoch += 1;
    t->rows = old + n;
    dodb_mark_rows_dirty(t, old, n);
    if (zoneMaps) {
        for (uint32_t i = 0; i < t->columnCount; ++i) dodb_zone_map_build(&t->columns[i], t->rows);
        t->layoutEpoch += 1;
    }
    int64_t sp = dodb_table_spatial_after_commit(t);
    if (sp < 0) {
        dodb_table_spatial_release(t);
        return sp;
    }
    return int64_t(t->rows);
}

}  // namespace

extern "C" {

int dodb_cell_equals_value(const dodb_column* column, uint64_t row, const void* cell) {
    const dodb_column& c = *column;
    if (c.kind == DODB_VARCHAR) {
        uint32_t len = 0;
        const uint8_t* t = dodb_text_cell_bytes(cell, &len);
        return dodb_text_cell_equals(c.data + row * 32, t, len) != 0;
    }
    return std::memcmp(c.data + row * c.width, cell, c.width) == 0;
}

int dodb_hash_index_has_value(const dodb_column* column, const void* cell) {
    const dodb_column& c = *column;
    if (c.kind == DODB_VARCHAR) {
        uint32_t len = 0;
        const uint8_t* text = dodb_text_cell_bytes(cell, &len);
        return dodb_hash_index_find_text(c.hashIndex, c.data, text, len) >= 0;
    }
    if (c.hashIndex->keyKind == DODB_KEY_U64) return dodb_hash_index_find_u64(c.hashIndex, dodb_column_hash_key(&c, cell)) >= 0;
    return dodb_hash_index_find_u32(c.hashIndex, uint32_t(dodb_column_hash_key(&c, cell))) >= 0;
}

int64_t dodb_row_check_constraints(const dodb_table* t, const void* const* cells) {
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if ((t->columns[i].flags & DODB_COL_NOT_NULL) && !cells[i] && t->columns[i].kind != DODB_ZEROSIZE)
            return DODB_E_NOT_NULL;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const dodb_column& c = t->columns[i];
        if (!(c.flags & DODB_COL_UNIQUE) || !cells[i] || !IndexableKind(c.kind)) continue;
        if (c.hashIndex) {
            if (dodb_hash_index_has_value(&c, cells[i])) return DODB_E_DUPLICATE;
            continue;
        }
        // the index was lost (memory ran out while it grew): check by scanning
        for (uint64_t r = 0; r < t->rows; ++r)
            if (dodb_bit_get(c.validity, r) && dodb_cell_equals_value(&c, r, cells[i])) return DODB_E_DUPLICATE;
    }
    if (dodb_keys_check_insert(t, cells) < 0) return DODB_E_DUPLICATE;
    return dodb_fk_check_insert(t, cells);
}


// ---------------------------------------------------------------------------------------
// Lifecycle

bool dodb_is_ready(void) {
    return Ready();
}

int64_t dodb_init(void) {
    DoDbStore& s = DoDbStoreState();
    if (s.ready) return 0;
    dodb_detect_cpu_features();
    dodb_spatial_set_tree_ops(dodb_spatial_tree_default_ops());
    if (dodb_store_arenas_ensure() != 0) return DODB_E_INTERNAL;
    dodb_catalogue_reset();
    dodb_keys_reset_all();
    dodb_fk_reset();
    // A manifest may name the log that continues its snapshots, so it is read first.
    const bool manifest = s.dataDirLength && g_snapshotFlag && dodb_manifest_load() == 1;
    int64_t rc = dodb_wal_open();
    if (rc < 0) return rc;
    // The log's lock is held: no other store uses this folder now.
    if (s.dataDirLength) dodb_column_files_remove_leftovers();
    dodb_hook_reset();
    dodb_function_registry_reset();
    // Nothing points into the catalogue's arena now (tables, defaults, hooks and functions
    // are gone), so an earlier start's records are returned instead of kept behind.
    dodb_arena_reset(dodb_catalog_arena());
    s.ready = true;
    dodb_wal_set_checkpoint(8);
    if (manifest) {
        const int64_t loaded = dodb_snapshot_load_all();
        if (loaded < 0) {
            dodb_wal_close();
            s.ready = false;
            return loaded;
        }
        if (loaded > 0) dodb_wal_set_checkpoint(std::max<uint64_t>(dodb_snapshot_checkpoint(), 8));
    }
    g_lastReplay = dodb_wal_replay();
    // a damaged log whose rest could not be kept aside is left closed and untouched: a store
    // that cannot log must not start as if it could
    if (g_lastReplay < 0 && !dodb_wal_is_open()) {
        s.ready = false;
        return DODB_E_INTERNAL;
    }
    return 0;
}

int64_t dodb_store_reload(void) {
    DoDbStore& s = DoDbStoreState();
    if (!s.ready || !dodb_wal_is_open()) return DODB_E_NOT_OPEN;
    dodb_catalogue_reset();
    dodb_keys_reset_all();
    dodb_fk_reset();
    dodb_wal_set_checkpoint(8);
    const uint64_t depth = dodb_wal_depth();
    if (s.dataDirLength && g_snapshotFlag && dodb_manifest_load() == 1) {
        const int64_t loaded = dodb_snapshot_load_all();
        if (loaded < 0) return loaded;
        if (loaded > 0) dodb_wal_set_checkpoint(std::max<uint64_t>(dodb_snapshot_checkpoint(), 8));
    }
    g_lastReplay = dodb_wal_replay();
    dodb_wal_set_depth(depth);
    return g_lastReplay < 0 ? g_lastReplay : 0;
}

int64_t dodb_shutdown(void) {
    dodb_wal_close();
    dodb_solver_scratch_release_all();
    DoDbStoreState().ready = false;
    return 0;
}

int64_t dodb_last_replay_count(void) {
    return g_lastReplay;
}

int64_t dodb_last_replay_damaged_at(void) {
    return dodb_wal_last_damaged_at();
}

const char* dodb_last_replay_damaged_path(void) {
    return dodb_wal_last_damaged_path();
}

int64_t dodb_wal_suppress(uint64_t depth) {
    dodb_wal_set_depth(depth);
    return 0;
}

int64_t dodb_wal_set_path(const char* path, uint64_t length) {
    if (!path && length) return DODB_E_INVALID;
    dodb_wal_path_set(path, length);
    return 0;
}

int64_t dodb_wal_reopen(const char* path, uint64_t length) {
    if (!path && length) return DODB_E_INVALID;
    dodb_wal_close();
    dodb_wal_path_set(path, length);
    return dodb_wal_open();
}

int64_t dodb_wal_detach(void) {
    dodb_wal_close();
    return 0;
}

int64_t dodb_flush(void) {
    dodb_wal_sync();
    return 0;
}

int64_t dodb_sync(void) {
    return dodb_wal_sync();
}

int64_t dodb_wal_record_limit(void) {
    return int64_t(kDoDbWalRecordLimit);
}

int64_t dodb_wal_refused_bytes(void) {
    return int64_t(dodb_wal_last_refused());
}

int64_t dodb_set_data_dir(const char* dir, uint64_t length) {
    if (!dir && length) return DODB_E_INVALID;
    dodb_store_set_data_dir(dir, length);
    DoDbStore& s = DoDbStoreState();
    if (s.dataDirLength) {
        char path[300];
        std::memcpy(path, s.dataDir, s.dataDirLength);
        std::memcpy(path + s.dataDirLength, "/dodb.wal", 9);
        uint64_t n = s.dataDirLength + 9;
        dodb_wal_path_set(path, n > 255 ? 255 : n);
    }
    return 0;
}

int64_t dodb_snapshot_restore_enable(uint32_t flag) {
    g_snapshotFlag = flag != 0;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Catalogue reads

int64_t dodb_table_rows(const char* name, uint64_t length, uint64_t* out) {
    if (!out) return DODB_E_INVALID;
    *out = 0;
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    *out = t->rows;
    return 0;
}

int64_t dodb_table_epoch_changed(const char* name, uint64_t length, uint64_t epoch) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    return t->layoutEpoch != epoch ? 1 : 0;
}

int64_t dodb_table_describe(const char* name, uint64_t length, dodb_column_descriptor* out, uint64_t capacity) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (t->columnCount > capacity) return DODB_E_SMALL_BUFFER;
    if (!out && t->columnCount) return DODB_E_INVALID;
    // An AOS column keeps all lanes in one cell and has no lane group of its own; it is
    // described as a one-member group, numbered after the table's lane groups, so that a
    // reader sees its element kind and lane count.
    uint32_t nextGroup = 1;
    for (uint32_t i = 0; i < t->columnCount; ++i) nextGroup = std::max(nextGroup, t->columns[i].group + 1);
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const dodb_column& c = t->columns[i];
        dodb_column_descriptor d{};
        std::memcpy(d.name, c.name, 64);
        d.kind = c.kind;
        d.width = c.width;
        d.group = c.group;
        d.lanes = c.group ? c.lanes : 0;
        const uint32_t element = dodb_kind_width(c.kind);
        if ((c.flags & DODB_COL_AOS) && c.group == 0 && element != 0 && c.width / element > 1) {
            d.group = nextGroup++;
            d.lanes = c.width / element;
        }
        out[i] = d;
    }
    return t->columnCount;
}

int64_t dodb_column_get_validity(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                 void** outValidity, dodb_rows_epoch* outRowsEpoch) {
    if (outValidity) *outValidity = nullptr;
    if (outRowsEpoch) *outRowsEpoch = dodb_rows_epoch{0, 0};
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (outValidity) *outValidity = c->validity;
    if (outRowsEpoch) *outRowsEpoch = dodb_rows_epoch{t->rows, t->layoutEpoch};
    return 0;
}

int64_t dodb_tables_with_column(const char* column, uint64_t length, dodb_table_column_entry* entries,
                                uint32_t capacity, uint32_t* outCount) {
    if (!outCount) return DODB_E_INVALID;
    if (capacity && !entries) return DODB_E_INVALID;
    if (!column || length < 1 || length > kDoDbMaxName) {
        *outCount = 0;
        return 0;
    }
    const dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = cat->slots[s];
        int64_t ci = t ? dodb_find_column(t, column, length) : -1;
        if (ci >= 0 && t->columns[ci].codec) {
            *outCount = 0;
            return DODB_E_COMPRESSED;
        }
    }
    uint32_t count = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        dodb_table* t = cat->slots[s];
        int64_t ci = t ? dodb_find_column(t, column, length) : -1;
        if (ci < 0) continue;
        if (count < capacity)
            entries[count] = dodb_table_column_entry{t->columns[ci].data, t->rows, t->layoutEpoch, t, s, 0};
        ++count;
    }
    *outCount = count;
    return 0;
}

void* dodb_column_probe_create(const char* column, uint64_t length) {
    if (!column || length == 0 || length > kDoDbMaxName) return nullptr;
    auto* p = static_cast<Probe*>(dodb_sys_alloc(kProbeBytes));
    if (!p) return nullptr;
    std::memcpy(p->name, column, length);
    p->length = uint32_t(length);
    p->tag = kProbeTag;
    p->version = -1;
    return p;
}

int64_t dodb_column_probe_match(void* probe, dodb_table_column_entry* entries, uint32_t capacity, uint32_t* outCount) {
    if (!probe || !outCount) return DODB_E_INVALID;
    auto* p = static_cast<Probe*>(probe);
    if (std::memcmp(&p->tag, "AQB2", 4) == 0) return DODB_E_INVALID;
    if (capacity && !entries) return DODB_E_INVALID;
    uint64_t version = dodb_catalog();
    if (p->version != int64_t(version)) {
        const dodb_catalogue* cat = dodb_catalogue_get();
        p->count = 0;
        for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
            dodb_table* t = cat->slots[s];
            int64_t ci = t ? dodb_find_column(t, p->name, p->length) : -1;
            if (ci < 0) continue;
            p->tables[p->count] = t;
            p->columns[p->count] = uint32_t(ci);
            p->count += 1;
        }
        p->version = int64_t(version);
        p->walks += 1;
    }
    for (uint32_t i = 0; i < p->count; ++i) {
        if (p->tables[i]->columns[p->columns[i]].codec) {
            *outCount = 0;
            return DODB_E_COMPRESSED;
        }
    }
    for (uint32_t i = 0; i < p->count && i < capacity; ++i) {
        dodb_table* t = p->tables[i];
        entries[i] = dodb_table_column_entry{t->columns[p->columns[i]].data, t->rows, t->layoutEpoch, t, t->slot, 0};
    }
    *outCount = p->count;
    return 0;
}

int64_t dodb_column_probe_destroy(void* probe) {
    if (probe) dodb_sys_free(probe);  // the layer knows a probe's or an archetype block's size
    return 0;
}

uint64_t dodb_column_probe_walks(const void* probe) {
    return probe ? static_cast<const Probe*>(probe)->walks : 0;
}

// ---------------------------------------------------------------------------------------
// Cells

int64_t dodb_blob_read(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                       uint64_t row, const void** outData) {
    if (!outData) return DODB_E_INVALID;
    *outData = nullptr;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (c->kind != DODB_BLOB) return DODB_E_KIND;
    if (row >= t->rows) return DODB_E_INVALID;
    const auto* b = reinterpret_cast<const dodb_blob_slot*>(c->data + row * 16);
    *outData = b->data;
    return b->length;
}

int64_t dodb_blob_write(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t row, const dodb_byte_source* src) {
    if (!src || (src->length && !src->bytes)) return DODB_E_INVALID;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (c->kind != DODB_BLOB) return DODB_E_KIND;
    if (row >= t->rows) return DODB_E_INVALID;
    bool logged = dodb_wal_depth() == 0;
    uint64_t mark = 0;
    if (logged) {
        int64_t w = dodb_wal_blob_prepare(t, c, row, src->bytes, src->length);
        if (w < 0) return w;
        // the record goes first: a change the log cannot hold is refused, not lost later
        mark = dodb_wal_mark();
        if (dodb_wal_blob_commit() != 0) return LogWriteRefused("BLOB write");
    }
    if (dodb_blob_cell_write(c->data + row * 16, src->bytes, src->length, dodb_cell_arena()) != 0) {
        if (logged) dodb_wal_retract(mark);
        return DODB_E_INTERNAL;
    }
    dodb_bit_set(c->validity, row);
    return 0;
}

void* dodb_blob_cell(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength, uint64_t row,
                     uint32_t n) {
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    if (dodb_resolve_column(table, tableLength, column, columnLength, &t, &c) < 0) return nullptr;
    if (c->kind != DODB_BLOB || row >= t->rows) return nullptr;
    auto* cell = reinterpret_cast<dodb_blob_slot*>(c->data + row * 16);
    if (n == 0) {
        if (cell->data) dodb_arena_free(dodb_cell_arena(), cell->data, cell->capacity);
        *cell = dodb_blob_slot{nullptr, 0, 0};
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(dodb_arena_alloc(dodb_cell_arena(), n, 8));
    if (!block) return nullptr;
    if (cell->data) dodb_arena_free(dodb_cell_arena(), cell->data, cell->capacity);
    *cell = dodb_blob_slot{block, n, n};
    dodb_bit_set(c->validity, row);
    return block;
}

int64_t dodb_text_write(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t row, const dodb_byte_source* src) {
    if (!src || (src->length && !src->bytes)) return DODB_E_INVALID;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (c->kind != DODB_VARCHAR) return DODB_E_KIND;
    if (row >= t->rows || src->length > 0xFFFFu || c->hashIndex || c->bitmapIndex || (c->flags & DODB_COL_UNIQUE))
        return DODB_E_INVALID;
    int64_t fk = dodb_fk_check_write(t, uint32_t(c - t->columns), row, src->bytes, src->length, 1);
    if (fk < 0) return fk;
    uint8_t* cell = c->data + row * 32;
    dodb_text_cell fresh{};
    if (dodb_text_cell_set(&fresh, src->bytes, src->length, dodb_cell_arena()) != 0) return DODB_E_INTERNAL;
    if (dodb_bit_get(c->validity, row)) dodb_text_cell_release(cell, dodb_cell_arena());
    std::memcpy(cell, &fresh, 32);
    dodb_bit_set(c->validity, row);
    return 0;
}

int64_t dodb_text_cell_put(void* cell, const void* bytes, uint32_t length) {
    if (!cell) return DODB_E_INTERNAL;
    return dodb_text_cell_set(cell, bytes, length, dodb_cell_arena()) == 0 ? 0 : DODB_E_INTERNAL;
}

void* dodb_arena_copy(const void* bytes, uint64_t length) {
    if (!bytes || length == 0) return nullptr;
    void* p = dodb_arena_alloc(dodb_catalog_arena(), length, 8);
    if (p) std::memcpy(p, bytes, length);
    return p;
}

// ---------------------------------------------------------------------------------------
// Rows and bulk changes


int64_t dodb_table_reserve(const char* name, uint64_t length, uint64_t capacity) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (capacity <= t->capacity) return 0;
    return SetCapacity(t, capacity);
}

int64_t dodb_table_grow(const char* name, uint64_t length, uint64_t n) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    uint64_t c = t->rows + n;
    if (c < t->rows) return DODB_E_INTERNAL;
    if (c > t->capacity && SetCapacity(t, c) != 0) return DODB_E_INTERNAL;
    return int64_t(t->rows);
}

int64_t dodb_table_commit_rows(const char* name, uint64_t length, uint64_t n) {
    return Commit(name, length, n, true);
}

int64_t dodb_table_commit_rows_nozonemap(const char* name, uint64_t length, uint64_t n) {
    return Commit(name, length, n, false);
}

int64_t dodb_column_rebuild_zonemap(const char* name, uint64_t length, uint64_t column) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (column >= t->columnCount) return DODB_E_BOUND;
    dodb_zone_map_build(&t->columns[column], t->rows);
    return 0;
}

int64_t dodb_column_zonemap_entry(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                  uint64_t page, uint64_t* out) {
    if (!out) return DODB_E_INVALID;
    out[0] = out[1] = out[2] = out[3] = 0;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (!c->zoneMap) return 0;
    uint64_t room = c->zoneBytes / sizeof(dodb_zone_entry);
    out[3] = room;
    if (page >= room) return DODB_E_BOUND;
    out[0] = c->zoneMap[page].min;
    out[1] = c->zoneMap[page].max;
    out[2] = c->zoneMap[page].reserved0;
    return int64_t(c->zonePages);
}

int64_t dodb_insert_row(const char* name, uint64_t length, const void* const* given) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (t->columnCount > kDoDbMaxColumns || !given) return DODB_E_INVALID;
    const void* cells[kDoDbMaxColumns];
    std::memcpy(cells, given, sizeof(void*) * t->columnCount);
    int64_t identity64 = 0;
    int32_t identity32 = 0;
    if (t->identityColumn && !cells[t->identityColumn - 1]) {
        int64_t v = t->nextIdentity;
        if (t->columns[t->identityColumn - 1].kind == DODB_INT) {
            if (v > INT32_MAX) return DODB_E_BOUND;
            identity32 = int32_t(v);
            cells[t->identityColumn - 1] = &identity32;
        } else {
            if (v >= INT64_MAX) return DODB_E_BOUND;
            identity64 = v;
            cells[t->identityColumn - 1] = &identity64;
        }
    }
    int32_t slots[kDoDbMaxColumns];
    dodb_widen_narrow_cells(t, cells, slots);
    int64_t rc = dodb_table_decompress_all(t);
    if (rc < 0) return rc;
    rc = dodb_row_check_constraints(t, cells);
    if (rc < 0) return rc;
    bool logged = dodb_wal_depth() == 0;
    uint64_t mark = 0;
    if (logged) {
        rc = dodb_wal_row_prepare(t, cells);
        if (rc < 0) return rc;
        // the record goes first: a row the log cannot hold is refused, not lost later
        mark = dodb_wal_mark();
        if (dodb_wal_row_commit() != 0) return LogWriteRefused("row insert");
    }
    rc = dodb_row_insert(t, cells, dodb_cell_arena());
    if (rc < 0) {
        if (logged) dodb_wal_retract(mark);
        return rc;
    }
    return rc;
}

int64_t dodb_delete_row(const char* name, uint64_t length, uint64_t row) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (row >= t->rows) return DODB_E_INVALID;
    int64_t rc = dodb_fk_delete_rows(t, row, row + 1);
    if (rc < 0) return rc;
    rc = dodb_table_decompress_all(t);
    if (rc < 0) return rc;
    return dodb_row_delete(t, row, dodb_cell_arena());
}

int64_t dodb_table_rebuild_indexes(dodb_table* t) {
    if (!t) return DODB_E_INVALID;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (t->rows && (c.hashIndex || c.bitmapIndex || dodb_keys_column_used(t, i)) && dodb_table_decompress_all(t) < 0)
            return DODB_E_INTERNAL;
        if (c.hashIndex) {
            DoDbHashIndex* fresh = dodb_hash_index_build_column(&c, t->rows);
            if (!fresh) return DODB_E_INTERNAL;
            std::memcpy(fresh->trailing, c.hashIndex->trailing, sizeof(fresh->trailing));
            dodb_hash_index_destroy(c.hashIndex);
            c.hashIndex = fresh;
        }
        if (c.bitmapIndex) {
            int64_t code = 0;
            DoDbBitmapIndex* fresh = dodb_bitmap_index_build_column(&c, t->rows, t->capacity, &code);
            if (!fresh) return DODB_E_INTERNAL;
            dodb_bitmap_index_destroy(c.bitmapIndex);
            c.bitmapIndex = fresh;
        }
    }
    return dodb_keys_rebuild_all(t) < 0 ? DODB_E_INTERNAL : 0;
}

int64_t dodb_table_clear(const char* name, uint64_t length) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    int64_t rc = dodb_fk_delete_rows(t, 0, UINT64_MAX);
    if (rc < 0) return rc;
    uint64_t old = t->rows;
    ReleaseRowStorage(t, 0, old);
    t->rows = 0;
    t->layoutEpoch += 1;
    if (dodb_table_rebuild_indexes(t) < 0) return DODB_E_INTERNAL;
    int64_t sp = dodb_table_spatial_after_commit(t);
    return sp < 0 ? sp : 0;
}

int64_t dodb_table_truncate(const char* name, uint64_t length, uint64_t keep) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    if (keep >= t->rows) return int64_t(t->rows);
    int64_t rc = dodb_fk_delete_rows(t, keep, t->rows);
    if (rc < 0) return rc;
    uint64_t old = t->rows;
    ReleaseRowStorage(t, keep, old);
    t->rows = keep;
    t->layoutEpoch += 1;
    if (dodb_table_rebuild_indexes(t) < 0) return DODB_E_INTERNAL;
    int64_t sp = dodb_table_spatial_after_commit(t);
    return sp < 0 ? sp : int64_t(keep);
}

int64_t dodb_row_move(const char* source, uint64_t sourceLength, uint64_t row, const char* target,
                      uint64_t targetLength, const void* const* extra) {
    if (!source || !target) return DODB_E_INVALID;
    dodb_table* s = Table(source, sourceLength);
    dodb_table* d = Table(target, targetLength);
    if (!s || !d) return DODB_E_NO_TABLE;
    if (row >= s->rows || s == d) return DODB_E_INVALID;
    int64_t rc = dodb_table_decompress_all(s);
    if (rc == 0) rc = dodb_table_decompress_all(d);
    if (rc < 0) return rc;
    const void* cells[kDoDbMaxColumns] = {};
    dodb_text_cell texts[kDoDbMaxColumns];
    bool copied[kDoDbMaxColumns] = {};
    uint8_t bools[kDoDbMaxColumns];
    dodb_blob_slot blobs[kDoDbMaxColumns];
    uint32_t nextExtra = 0;
    auto fail = [&](int64_t code) {
        for (uint32_t i = 0; i < d->columnCount; ++i)
            if (copied[i]) dodb_text_cell_release(&texts[i], dodb_cell_arena());
        return code;
    };
    for (uint32_t i = 0; i < d->columnCount; ++i) {
        const dodb_column& dc = d->columns[i];
        if (dc.kind == DODB_ZEROSIZE) continue;
        int64_t si = dodb_find_column(s, dc.name, strnlen(dc.name, 63));
        if (si < 0) {
            if (!extra) return fail(DODB_E_INVALID);
            cells[i] = extra[nextExtra++];
            continue;
        }
        const dodb_column& sc = s->columns[si];
        if (sc.kind != dc.kind || sc.width != dc.width) return fail(DODB_E_KIND);
        if (!dodb_bit_get(sc.validity, row)) continue;
        if (sc.kind == DODB_VARCHAR) {
            if (dodb_text_cell_copy(&texts[i], sc.data + row * 32, dodb_cell_arena()) != 0)
                return fail(DODB_E_INTERNAL);
            copied[i] = dodb_text_cell_length(&texts[i]) > kDoDbTextInline;
            cells[i] = &texts[i];
        } else if (sc.kind == DODB_BOOL) {
            bools[i] = dodb_bit_get(sc.data, row) ? 1 : 0;
            cells[i] = &bools[i];
        } else if (sc.kind == DODB_BLOB) {
            blobs[i] = *reinterpret_cast<const dodb_blob_slot*>(sc.data + row * 16);
            cells[i] = &blobs[i];
        } else {
            cells[i] = sc.data + row * sc.width;
        }
    }
    int32_t slots[kDoDbMaxColumns];
    dodb_widen_narrow_cells(d, cells, slots);
    rc = dodb_row_check_constraints(d, cells);
    if (rc < 0) return fail(rc);
    // RESTRICT only: nothing of the source's children changes before the move succeeds
    rc = dodb_fk_delete_rows(s, row, row + 1);
    if (rc < 0) return fail(rc);
    int64_t at = dodb_row_insert(d, cells, dodb_cell_arena());
    if (at < 0) return fail(at);
    rc = dodb_row_delete(s, row, dodb_cell_arena());
    if (rc < 0) {
        dodb_row_delete(d, uint64_t(at), dodb_cell_arena());
        return rc;
    }
    return at;
}

// ---------------------------------------------------------------------------------------
// Schema

int64_t dodb_table_create(const char* name, uint64_t length, const dodb_column_spec* specs, uint32_t count) {
    if (!name || !specs || length < 1 || length > kDoDbMaxName || count < 1 || count > kDoDbMaxColumns)
        return DODB_E_INVALID;
    for (uint32_t i = 0; i < count; ++i) {
        const dodb_column_spec& s = specs[i];
        uint32_t kind = s.hasRange ? dodb_kind_for_range(s.rangeMin, s.rangeMax) : s.kind;
        if ((s.flags & DODB_COL_UNIQUE) && !IndexableKind(kind)) return DODB_E_KIND;
        if ((s.flags & DODB_COL_IDENTITY) && (s.hasRange || (s.kind != DODB_INT && s.kind != DODB_BIGINT)))
            return DODB_E_KIND;
        if (s.hasRange && !RangeKind(s.kind)) return DODB_E_KIND;
        if (s.kind >= kDoDbKindCount || s.kind == DODB_KIND_NONE || !s.name) return DODB_E_INVALID;
    }
    // a column that no name reaches, or a second IDENTITY the table could not track, is refused
    uint32_t identities = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t n = strnlen(specs[i].name, kDoDbMaxName);
        if (n == 0) return DODB_E_INVALID;
        if ((specs[i].flags & DODB_COL_IDENTITY) && ++identities > 1) return DODB_E_INVALID;
        for (uint32_t j = 0; j < i; ++j)
            if (strnlen(specs[j].name, kDoDbMaxName) == n && dodb_name_matches(specs[j].name, specs[i].name, n))
                return DODB_E_KIND;
    }
    if (dodb_store_arenas_ensure() != 0) return DODB_E_INTERNAL;
    if (Table(name, length)) return DODB_E_KIND;
    dodb_column_def defs[kDoDbMaxColumns];
    for (uint32_t i = 0; i < count; ++i) {
        const dodb_column_spec& s = specs[i];
        uint32_t flags = s.flags & 0xFF1F57u;
        if (!(flags & DODB_COL_NOT_NULL)) flags |= DODB_COL_CREATED;
        defs[i] = dodb_column_def{s.name, s.hasRange ? dodb_kind_for_range(s.rangeMin, s.rangeMax) : s.kind, flags};
    }
    uint32_t slot = dodb_free_table_slot();
    if (slot >= kDoDbMaxTables) return DODB_E_CATALOG_FULL;
    dodb_release_table_slot_index(slot);
    dodb_table* t = dodb_table_record_create(dodb_catalog_arena(), name, uint32_t(length), count, defs, slot);
    if (!t) return DODB_E_INTERNAL;
    dodb_catalogue_install(t);
    for (uint32_t i = 0; i < count; ++i) {
        if (!specs[i].hasRange) continue;
        t->columns[i].hasCheck = 1;
        t->columns[i].checkMin = specs[i].rangeMin;
        t->columns[i].checkMax = specs[i].rangeMax;
    }
    // a table that cannot have its dirty bitmaps or unique indexes is taken out again, so
    // the caller may try the same name again
    if (dodb_dirty_bitmaps_init(t) != 0) {
        dodb_drop_table_record(t);
        return DODB_E_INTERNAL;
    }
    for (uint32_t i = 0; i < count; ++i) {
        dodb_column& c = t->columns[i];
        if (!(c.flags & DODB_COL_UNIQUE)) continue;
        c.hashIndex = dodb_hash_index_build_column(&c, 0);
        if (!c.hashIndex) {
            dodb_drop_table_record(t);
            return DODB_E_INTERNAL;
        }
    }
    return 0;
}

int64_t dodb_table_drop(const char* name, uint64_t length) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    int64_t rc = dodb_fk_check_drop(t);
    if (rc < 0) return rc;
    dodb_drop_table_record(t);
    return 0;
}

int64_t dodb_table_drop_if_exists(const char* name, uint64_t length) {
    if (!Table(name, length)) return 0;
    return dodb_table_drop(name, length);
}

int64_t dodb_spatial_rebuild_by_name(const char* name, uint64_t length) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    return dodb_table_spatial_rebuild(t);
}

int64_t dodb_spatial_refit_by_name(const char* name, uint64_t length) {
    dodb_table* t = Table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    return dodb_table_spatial_refit(t);
}

// ---------------------------------------------------------------------------------------
// Platform shims

void* dodb_mem_alloc(uint64_t bytes) { return dodb_sys_alloc(bytes); }
int64_t dodb_mem_free(void* p, uint64_t) { return p ? dodb_sys_free(p) : 0; }
int64_t dodb_file_open(const char* path, int32_t flags, int32_t mode) { return dodb_sys_open(path, flags, mode); }
int64_t dodb_file_read(int64_t fd, void* b, uint64_t n) { return dodb_sys_read(fd, b, n); }
int64_t dodb_file_write(int64_t fd, const void* b, uint64_t n) { return dodb_sys_write(fd, b, n); }
int64_t dodb_file_seek(int64_t fd, int64_t o, int32_t w) { return dodb_sys_lseek(fd, o, w); }
int64_t dodb_file_close(int64_t fd) { return dodb_sys_close(fd); }
int64_t dodb_file_fsync(int64_t fd) { return dodb_sys_fsync(fd); }
int64_t dodb_file_rename(const char* a, const char* b) { return dodb_sys_rename(a, b); }
int64_t dodb_file_unlink(const char* p) { return dodb_sys_unlink(p); }
int64_t dodb_mem_sync(void* p, uint64_t n) { return dodb_sys_msync(p, n); }

}  // extern "C"
