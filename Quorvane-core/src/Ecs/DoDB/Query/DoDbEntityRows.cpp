// Entity rows across tables: where an entity lives (with a process-wide hint cache),
// every row that carries it, deletion everywhere, and spawning a row into the table whose
// columns are exactly entity_id plus a shape.
//
// The hot path is a locate per entity per frame (a world-transform read, a bounds read)
// over a catalogue of a few hundred declared tables, most of them empty. Each thread keeps
// the tables that have an entity_id column with the places of their entity columns, made
// again only when the catalogue version moves, so a locate compares no names and skips
// empty tables; kinds, storage and codecs are still read on every use.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Ecs/DoDB/DoDbEntityIndex.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/DoDB/Query/DoDbQueryInternal.h"

using Oskeldar::Quorvane::Ecs::DoDB::Detail::ColumnUnavailable;

namespace {

struct CacheEntry {
    uint64_t entity;
    uint64_t row;
    const dodb_table* table;
    uint32_t tableId;
    uint8_t occupied;
};

struct LocationCache {
    CacheEntry entries[kDoDbLocationCacheSlots];
    uint32_t fill;
};

// Locates run on any thread: the cache's entries are read and written under this lock
// (a hit is copied out and verified against its table after the lock is let go).
LocationCache g_entityRowsCache{};
std::mutex g_cacheMutex;
std::atomic<uint64_t> g_scans{0};
std::atomic<uint64_t> g_shapeLookups{0};

uint32_t CacheSlot(uint64_t v) {
    uint64_t a = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    a ^= a >> 27;
    a *= 0x94D049BB133111EBull;
    return uint32_t((a ^ (a >> 31)) & (kDoDbLocationCacheSlots - 1));
}

bool IdKindUsable(uint32_t kind) {
    return kind == DODB_INT || kind == DODB_BIGINT || kind == DODB_UINT64 || kind == DODB_TIMESTAMP;
}
bool GenerationKindUsable(uint32_t kind) {
    return kind == DODB_BIGINT || kind == DODB_UINT64 || kind == DODB_TIMESTAMP;
}

// The table's usable entity columns: id column index or -1, generation index or -1.
struct EntityColumns {
    int32_t id = -1;
    int32_t generation = -1;
};

std::atomic<uint64_t> g_columnLookups{0};

// The entity columns' places by name, usable or not.
EntityColumns EntityColumnsByName(const dodb_table* t) {
    g_columnLookups.fetch_add(1, std::memory_order_relaxed);
    return EntityColumns{int32_t(dodb_table_find_column_exact(t, "entity_id")),
                         int32_t(dodb_table_find_column_exact(t, "entity_generation"))};
}

// Kinds and storage can change between schema changes (storage appears with the first
// rows), so they are checked on every use; only the places by name are remembered.
EntityColumns UsableEntityColumns(const dodb_table* t, const EntityColumns& byName) {
    EntityColumns e;
    const int32_t id = byName.id, g = byName.generation;
    if (id >= 0 && IdKindUsable(t->columns[id].kind) && t->columns[id].data) e.id = id;
    if (g >= 0 && GenerationKindUsable(t->columns[g].kind) && t->columns[g].data) e.generation = g;
    return e;
}

struct EntityTable {
    const dodb_table* table;
    EntityColumns byName;
};

// Per thread, the installed tables that have an entity_id column, in slot order, with the
// places of their entity columns. Every change to a table's columns, and every table
// created, dropped or renamed, raises the catalogue version, so the list is made again
// only when the version moves: a locate then compares no names.
struct EntityTableList {
    const dodb_catalogue* catalogue = nullptr;
    uint64_t version = ~uint64_t(0);
    std::vector<EntityTable> tables;
    int16_t bySlot[kDoDbMaxTables];
};

const EntityTableList& EntityTables() {
    thread_local EntityTableList list;
    const dodb_catalogue* cat = dodb_catalogue_get();
    if (list.catalogue == cat && list.version == cat->version) return list;
    list.tables.clear();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        list.bySlot[s] = -1;
        const dodb_table* t = cat->slots[s];
        if (!t) continue;
        const EntityColumns byName = EntityColumnsByName(t);
        if (byName.id < 0) continue;
        list.bySlot[s] = int16_t(list.tables.size());
        list.tables.push_back(EntityTable{t, byName});
    }
    list.catalogue = cat;
    list.version = cat->version;
    return list;
}

EntityColumns FindEntityColumns(const dodb_table* t) {
    const EntityTableList& list = EntityTables();
    if (t->slot < kDoDbMaxTables) {
        const int16_t k = list.bySlot[t->slot];
        if (k >= 0 && list.tables[uint32_t(k)].table == t) return UsableEntityColumns(t, list.tables[uint32_t(k)].byName);
        if (k < 0 && dodb_catalogue_get()->slots[t->slot] == t) return EntityColumns{};
    }
    // a record outside the catalogue
    return UsableEntityColumns(t, EntityColumnsByName(t));
}

bool EntityColumnsUnavailable(const dodb_table* t, const EntityColumns& e) {
    return (e.id >= 0 && ColumnUnavailable(t->columns[e.id])) ||
           (e.generation >= 0 && ColumnUnavailable(t->columns[e.generation]));
}

bool CellHolds(const dodb_column& c, uint64_t row, uint64_t entity) {
    if (c.kind == DODB_INT) {
        int32_t v;
        std::memcpy(&v, c.data + row * 4, 4);
        return v == int32_t(uint32_t(entity));
    }
    uint64_t v;
    std::memcpy(&v, c.data + row * 8, 8);
    return v == entity;
}

void FillLocation(const dodb_table* t, const EntityColumns& e, uint64_t row, dodb_entity_location* out) {
    out->table = t->slot;
    out->pad = 0;
    out->row = row;
    if (e.generation >= 0) {
        std::memcpy(&out->generation, t->columns[e.generation].data + row * 8, 8);
    } else {
        out->generation = t->layoutEpoch;
    }
}

void CacheRecord(uint64_t entity, const dodb_table* t, uint64_t row) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    uint32_t slot = CacheSlot(entity);
    for (uint32_t step = 0; step < kDoDbLocationCacheSlots; ++step) {
        CacheEntry& c = g_entityRowsCache.entries[(slot + step) & (kDoDbLocationCacheSlots - 1)];
        if (c.occupied && c.entity == entity) {
            c.row = row;
            c.table = t;
            c.tableId = t->slot;
            return;
        }
        if (!c.occupied) {
            if (g_entityRowsCache.fill >= kDoDbLocationCacheLimit) return;
            c = CacheEntry{entity, row, t, t->slot, 1};
            ++g_entityRowsCache.fill;
            return;
        }
    }
}

// Name of a shape column's lane as a table column would carry it; false past 63 chars.
bool dodb_shape_lane_name(const dodb_shape_column& s, uint32_t lane, char out[64]) {
    const size_t n = strnlen(s.name, 64);
    if (n == 0 || n > kDoDbMaxName) return false;
    const uint32_t lanes = s.lanes == 0 ? 1 : s.lanes;
    std::memcpy(out, s.name, n);
    if (lanes == 1) {
        out[n] = 0;
        return true;
    }
    char digits[4];
    int k = 0;
    uint32_t v = lane;
    do {
        digits[k++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (n + 1 + size_t(k) > kDoDbMaxName) return false;
    out[n] = '_';
    for (int i = 0; i < k; ++i) out[n + 1 + size_t(i)] = digits[k - 1 - i];
    out[n + 1 + size_t(k)] = 0;
    return true;
}

bool KindAllowed(uint32_t kind, uint32_t lanes) {
    if (kind <= 9) return true;
    if (kind == 13 || kind == 14 || kind == 15) return lanes == 1;
    if (kind == DODB_BOOL || kind == DODB_ZEROSIZE) return lanes == 1;
    return false;
}

bool dodb_shape_table_matches(const dodb_table* t, const dodb_shape_column* shape, uint32_t count, uint32_t total) {
    if (t->columnCount != total) return false;
    int64_t id = dodb_table_find_column_exact(t, "entity_id");
    if (id < 0 || t->columns[id].kind != DODB_UINT64) return false;
    char lane[64];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t lanes = shape[i].lanes == 0 ? 1 : shape[i].lanes;
        for (uint32_t l = 0; l < lanes; ++l) {
            if (!dodb_shape_lane_name(shape[i], l, lane)) return false;
            int64_t c = dodb_table_find_column_exact(t, lane);
            if (c < 0) return false;
            const dodb_column& col = t->columns[c];
            if (col.kind != shape[i].kind) return false;
            if (lanes == 1 ? col.lanes >= 2 : col.lanes != lanes) return false;
            // an AOS cell holds several lanes: one lane's value would be read past its end
            if (col.width != dodb_kind_width(col.kind)) return false;
        }
    }
    return true;
}

// The table for a shape: declared before minted, then the lowest id.
const dodb_table* dodb_shape_find_table(const dodb_shape_column* shape, uint32_t count, uint32_t total,
                                        uint32_t* candidates) {
    g_shapeLookups.fetch_add(1, std::memory_order_relaxed);
    const dodb_catalogue* cat = dodb_catalogue_get();
    const dodb_table* best = nullptr;
    uint32_t n = 0;
    // the catalogue counts its tables: stop once every one has been seen
    for (uint32_t s = 0, seen = 0; s < kDoDbMaxTables && seen < cat->tableCount; ++s) {
        const dodb_table* t = cat->slots[s];
        if (!t) continue;
        ++seen;
        if (t->columnCount != total || !dodb_shape_table_matches(t, shape, count, total)) continue;
        ++n;
        if (!best || (dodb_table_is_minted(best->name) && !dodb_table_is_minted(t->name))) best = t;
    }
    if (candidates) *candidates = n;
    return best;
}

}  // namespace

extern "C" {

int64_t dodb_table_find_column_exact(const dodb_table* t, const char* name) {
    if (!t || !name) return -1;
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (std::strncmp(t->columns[i].name, name, 64) == 0) return int64_t(i);
    return -1;
}

uint64_t dodb_table_entity_rows(const dodb_table* t, uint64_t entity, uint64_t start, uint64_t* rows,
                                uint64_t limit) {
    if (!t) return 0;
    EntityColumns e = FindEntityColumns(t);
    if (e.id < 0) return 0;
    const dodb_column& c = t->columns[e.id];
    uint64_t total = 0;
    for (uint64_t r = start; r < t->rows; ++r) {
        if (!CellHolds(c, r, entity)) continue;
        if (rows && total < limit) rows[total] = r;
        ++total;
    }
    return total;
}

int64_t dodb_locate_entity(uint64_t entity, dodb_entity_location* out) {
    if (!out) return DODB_E_INVALID;
    const dodb_catalogue* cat = dodb_catalogue_get();
    // 1-2: the hint, verified against the table before it is trusted
    const uint32_t home = CacheSlot(entity);
    CacheEntry h{};
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        for (uint32_t step = 0; step < kDoDbLocationCacheSlots; ++step) {
            const CacheEntry& c = g_entityRowsCache.entries[(home + step) & (kDoDbLocationCacheSlots - 1)];
            if (!c.occupied) break;
            if (c.entity != entity) continue;
            h = c;
            break;
        }
    }
    if (h.occupied) {
        const dodb_table* t = h.tableId < kDoDbMaxTables ? cat->slots[h.tableId] : nullptr;
        if (t && t == h.table && h.row < t->rows) {
            EntityColumns e = FindEntityColumns(t);
            if (e.id >= 0) {
                if (EntityColumnsUnavailable(t, e)) return DODB_E_COMPRESSED;
                if (CellHolds(t->columns[e.id], h.row, entity)) {
                    FillLocation(t, e, h.row, out);
                    return 0;
                }
            }
        }
    }
    // 3: every table in catalogue order, through its entity index where it has one
    g_scans.fetch_add(1, std::memory_order_relaxed);
    for (const EntityTable& et : EntityTables().tables) {
        const dodb_table* t = et.table;
        EntityColumns e = UsableEntityColumns(t, et.byName);
        if (e.id < 0) continue;
        if (EntityColumnsUnavailable(t, e)) return DODB_E_COMPRESSED;
        uint64_t first = 0;
        const int64_t n = dodb_entity_index_rows(t, uint32_t(e.id), entity, &first, 1);
        if (n == 0) continue;
        if (n > 0) {
            FillLocation(t, e, first, out);
            CacheRecord(entity, t, first);
            return 0;
        }
        const dodb_column& c = t->columns[e.id];
        for (uint64_t r = 0; r < t->rows; ++r) {
            if (!CellHolds(c, r, entity)) continue;
            FillLocation(t, e, r, out);
            CacheRecord(entity, t, r);
            return 0;
        }
    }
    return DODB_E_NO_ENTITY;
}

int64_t dodb_locate_entity_rows(uint64_t entity, dodb_entity_location* out, uint64_t capacity) {
    if (!out || capacity == 0) return DODB_E_INVALID;
    const std::vector<EntityTable>& tables = EntityTables().tables;
    for (const EntityTable& et : tables) {
        EntityColumns e = UsableEntityColumns(et.table, et.byName);
        if (e.id >= 0 && EntityColumnsUnavailable(et.table, e)) return DODB_E_COMPRESSED;
    }
    uint64_t total = 0;
    uint64_t rows[64];
    for (const EntityTable& et : tables) {
        const dodb_table* t = et.table;
        if (t->rows == 0) continue;  // most declared tables are empty: no index to ask
        EntityColumns e = UsableEntityColumns(t, et.byName);
        if (e.id < 0) continue;
        const int64_t n = dodb_entity_index_rows(t, uint32_t(e.id), entity, rows, 64);
        if (n >= 0 && n <= 64) {
            for (int64_t k = 0; k < n; ++k, ++total)
                if (total < capacity) FillLocation(t, e, rows[k], &out[total]);
            continue;
        }
        // more than 64 rows in one table, or no memory for the index: scan the table
        const dodb_column& c = t->columns[e.id];
        for (uint64_t r = 0; r < t->rows; ++r) {
            if (!CellHolds(c, r, entity)) continue;
            if (total < capacity) FillLocation(t, e, r, &out[total]);
            ++total;
        }
    }
    return int64_t(total);
}

int64_t dodb_delete_entity_rows(uint64_t entity) {
    const dodb_catalogue* cat = dodb_catalogue_get();
    uint64_t batch[64];
    // 1: every check before anything changes
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = cat->slots[s];
        if (!t) continue;
        EntityColumns e = FindEntityColumns(t);
        if (e.id < 0) continue;
        if (ColumnUnavailable(t->columns[e.id])) return DODB_E_COMPRESSED;
        uint64_t start = 0;
        bool first = true;
        for (;;) {
            const uint64_t total = dodb_table_entity_rows(t, entity, start, batch, 64);
            if (total == 0) break;
            if (first) {
                for (uint32_t i = 0; i < t->columnCount; ++i)
                    if (ColumnUnavailable(t->columns[i])) return DODB_E_COMPRESSED;
                first = false;
            }
            const uint64_t n = total < 64 ? total : 64;
            for (uint64_t i = 0; i < n; ++i) {
                int64_t rc = dodb_fk_delete_rows(t, batch[i], batch[i] + 1);
                if (rc < 0) return rc;
            }
            if (total <= 64) break;
            start = batch[63] + 1;
        }
    }
    // 2: removal, highest row first within each batch (the last row fills the hole)
    int64_t removed = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = cat->slots[s];
        if (!t) continue;
        for (;;) {
            const uint64_t total = dodb_table_entity_rows(t, entity, 0, batch, 64);
            if (total == 0) break;
            const uint64_t n = total < 64 ? total : 64;
            const uint64_t nameLength = strnlen(t->name, 64);
            for (uint64_t i = n; i-- > 0;) {
                int64_t rc = dodb_delete_row(t->name, nameLength, batch[i]);
                if (rc < 0) return rc;
                ++removed;
            }
            if (total <= 64) break;
        }
    }
    return removed;
}

int64_t dodb_shape_validate(const dodb_shape_column* shape, uint32_t count) {
    if (!shape || count == 0 || count > kDoDbMaxShapeColumns) return DODB_E_INVALID;
    uint64_t total = 1;
    char lane[64], earlier[64];
    for (uint32_t i = 0; i < count; ++i) {
        const dodb_shape_column& s = shape[i];
        if (!s.name || !s.name[0] || !s.values) return DODB_E_INVALID;
        const uint32_t lanes = s.lanes == 0 ? 1 : s.lanes;
        if (lanes > 64 || !KindAllowed(s.kind, lanes)) return DODB_E_INVALID;
        if (std::strncmp(s.name, "entity_id", 64) == 0) return DODB_E_INVALID;
        if (std::strncmp(s.name, "entity_generation", 64) == 0 && (lanes != 1 || !GenerationKindUsable(s.kind)))
            return DODB_E_INVALID;
        total += lanes;
        if (total > 64) return DODB_E_INVALID;
        // two shape columns of one name would both claim it (pos with 3 lanes and pos with 1)
        for (uint32_t j = 0; j < i; ++j)
            if (std::strncmp(shape[j].name, s.name, 64) == 0) return DODB_E_INVALID;
        for (uint32_t l = 0; l < lanes; ++l) {
            if (!dodb_shape_lane_name(s, l, lane)) return DODB_E_INVALID;
            for (uint32_t j = 0; j < i; ++j) {
                const uint32_t otherLanes = shape[j].lanes == 0 ? 1 : shape[j].lanes;
                for (uint32_t m = 0; m < otherLanes; ++m)
                    if (dodb_shape_lane_name(shape[j], m, earlier) && std::strcmp(lane, earlier) == 0)
                        return DODB_E_INVALID;
            }
        }
    }
    return int64_t(total);
}

int64_t dodb_shape_table_count(const dodb_shape_column* shape, uint32_t count) {
    const int64_t total = dodb_shape_validate(shape, count);
    if (total < 0) return total;
    uint32_t n = 0;
    dodb_shape_find_table(shape, count, uint32_t(total), &n);
    return n;
}

int64_t dodb_spawn_by_shape(uint64_t entity, const dodb_shape_column* shape, uint32_t count, uint32_t* outTable,
                            uint32_t* outCandidates) {
    if (outCandidates) *outCandidates = 0;
    if (entity == 0) return DODB_E_INVALID;
    const int64_t total = dodb_shape_validate(shape, count);
    if (total < 0) return total;
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strncmp(shape[i].name, "entity_generation", 64) != 0) continue;
        uint64_t g;
        std::memcpy(&g, shape[i].values, 8);
        if (g != 0) return DODB_E_INVALID;
    }
    uint32_t candidates = 0;
    const dodb_table* t = dodb_shape_find_table(shape, count, uint32_t(total), &candidates);
    if (!t) {
        if (dodb_composition_policy() != DODB_POLICY_DISCOVER) return DODB_E_POLICY;
        int64_t rc = dodb_create_shape_table(shape, count, uint32_t(total));
        (void)rc;  // the look-up below decides
        t = dodb_shape_find_table(shape, count, uint32_t(total), &candidates);
        if (!t) return DODB_E_POLICY;
    }
    if (outCandidates) *outCandidates = candidates;
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (ColumnUnavailable(t->columns[i])) return DODB_E_COMPRESSED;
    const void* cells[kDoDbMaxColumns];
    char lane[64];
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        const dodb_column& col = t->columns[c];
        if (std::strncmp(col.name, "entity_id", 64) == 0) {
            cells[c] = &entity;
            continue;
        }
        cells[c] = nullptr;
        for (uint32_t i = 0; i < count && !cells[c]; ++i) {
            const uint32_t lanes = shape[i].lanes == 0 ? 1 : shape[i].lanes;
            const uint32_t width = dodb_kind_width(shape[i].kind);
            for (uint32_t l = 0; l < lanes; ++l) {
                if (dodb_shape_lane_name(shape[i], l, lane) && std::strncmp(lane, col.name, 64) == 0) {
                    cells[c] = static_cast<const uint8_t*>(shape[i].values) + uint64_t(l) * width;
                    break;
                }
            }
        }
        if (!cells[c]) return DODB_E_INVALID;
    }
    int64_t rc = dodb_fk_check_insert(t, cells);
    if (rc < 0) return rc;
    rc = dodb_insert_row(t->name, strnlen(t->name, 64), cells);
    if (rc < 0) return rc;
    if (outTable) *outTable = t->slot;
    return 0;
}

uint32_t dodb_location_cache_fill(void) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_entityRowsCache.fill;
}
uint64_t dodb_location_cache_scans(void) { return g_scans.load(std::memory_order_relaxed); }
uint64_t dodb_shape_lookups(void) { return g_shapeLookups.load(std::memory_order_relaxed); }
uint64_t dodb_entity_column_lookups(void) { return g_columnLookups.load(std::memory_order_relaxed); }

}  // extern "C"
