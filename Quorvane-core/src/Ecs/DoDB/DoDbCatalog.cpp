// The catalogue: 1,024 table slots, the catalogue version, the kind table, name matching,
// table drop, the catalogue dump and probe, dirty bitmap set-up, CPU feature flags.
// Lookups here are linear scans; the C core keeps a hashed name index on top.
#include <cpuid.h>
#include <cstring>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbEntityIndex.h"
#include "Ecs/DoDB/DoDbSchema.h"
#include "Ecs/DoDB/DoDbStore.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

dodb_catalogue g_catalogue{};
DoDbStore g_store{};

constexpr uint32_t kWidths[kDoDbKindCount] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 0, 32, 16, 8, 64, 2, 0, 0};
constexpr const char* kKindNames[kDoDbKindCount] = {
    "INT8", "INT16", "INT", "BIGINT", "UINT8", "UINT16", "UINT32", "UINT64", "FLOAT",
    "DOUBLE", "BOOL", "VARCHAR", "BLOB", "TIMESTAMP", "MAT4", "FLOAT16", "", "ZEROSIZE"};
constexpr uint32_t kCompositeLanes[13] = {0, 2, 3, 4, 4, 3, 2, 3, 4, 6, 3, 4, 9};

struct TypeKeyword {
    const char* text;
    uint32_t kind;
};
constexpr TypeKeyword kTypeKeywords[] = {
    {"INT8", DODB_INT8}, {"TINYINT", DODB_INT8}, {"INT16", DODB_INT16}, {"SMALLINT", DODB_INT16},
    {"INT", DODB_INT}, {"INTEGER", DODB_INT}, {"INT32", DODB_INT}, {"BIGINT", DODB_BIGINT},
    {"INT64", DODB_BIGINT}, {"UINT8", DODB_UINT8}, {"UINT16", DODB_UINT16}, {"UINT32", DODB_UINT32},
    {"UINT64", DODB_UINT64}, {"FLOAT", DODB_FLOAT}, {"FLOAT32", DODB_FLOAT}, {"DOUBLE", DODB_DOUBLE},
    {"FLOAT64", DODB_DOUBLE}, {"BOOL", DODB_BOOL}, {"BOOLEAN", DODB_BOOL}, {"VARCHAR", DODB_VARCHAR},
    {"BLOB", DODB_BLOB}, {"TIMESTAMP", DODB_TIMESTAMP}, {"MAT4", DODB_MAT4}, {"FLOAT16", DODB_FLOAT16},
    {"ZEROSIZE", DODB_ZEROSIZE},
};

inline uint8_t Fold(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? uint8_t(c & 0xDF) : c;
}

void PutU16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
void PutU32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

}  // namespace

DoDbStore& DoDbStoreState() {
    return g_store;
}

extern "C" {

uint32_t dodb_kind_width(uint32_t kind) {
    return kind < kDoDbKindCount ? kWidths[kind] : 0;
}

const char* dodb_kind_name(uint32_t kind) {
    return kind < kDoDbKindCount ? kKindNames[kind] : "";
}

uint32_t dodb_composite_lanes(uint32_t composite) {
    return composite < 13 ? kCompositeLanes[composite] : 0;
}

uint32_t dodb_kind_from_type_token(const char* keyword, uint32_t length) {
    if (!keyword) return 0;
    for (const auto& k : kTypeKeywords)
        if (strlen(k.text) == length && dodb_name_matches(k.text, keyword, length)) return k.kind;
    return 0;
}

uint32_t dodb_kind_for_range(int64_t mn, int64_t mx) {
    if (mn >= 0) {
        if (mx <= 255) return DODB_UINT8;
        if (mx <= 65535) return DODB_UINT16;
        if (mx <= 4294967295LL) return DODB_UINT32;
        return DODB_BIGINT;
    }
    if (mn >= -128 && mx <= 127) return DODB_INT8;
    if (mn >= -32768 && mx <= 32767) return DODB_INT16;
    if (mn >= -2147483648LL && mx <= 2147483647LL) return DODB_INT;
    return DODB_BIGINT;
}

// ---------------------------------------------------------------------------------------

dodb_catalogue* dodb_catalogue_get(void) {
    return &g_catalogue;
}

dodb_arena* dodb_catalog_arena(void) { return g_store.catalogArena; }
dodb_arena* dodb_cell_arena(void) { return g_store.cellArena; }
dodb_arena* dodb_statement_arena(void) { return g_store.statementArena; }
dodb_arena* dodb_stmt_cache_arena(void) { return g_store.stmtCacheArena; }

void dodb_store_set_data_dir(const char* dir, uint64_t length) {
    if (!dir) length = 0;
    if (length > 255) length = 255;
    std::memset(g_store.dataDir, 0, sizeof(g_store.dataDir));
    if (length) std::memcpy(g_store.dataDir, dir, length);
    g_store.dataDirLength = uint32_t(length);
    if (length) dodb_sys_mkdir(g_store.dataDir, 0755);
}

int dodb_store_arenas_ensure(void) {
    if (!g_store.catalogArena && !(g_store.catalogArena = dodb_arena_create())) return -1;
    if (!g_store.statementArena && !(g_store.statementArena = dodb_arena_create())) return -1;
    if (!g_store.cellArena && !(g_store.cellArena = dodb_arena_create())) return -1;
    if (!g_store.stmtCacheArena && !(g_store.stmtCacheArena = dodb_arena_create())) return -1;
    return 0;
}

void dodb_catalogue_reset(void) {
    // The tables of an earlier start still own their column storage, indexes and files:
    // forgetting the slots alone kept every column mapped for the life of the process.
    for (dodb_table* t : g_catalogue.slots)
        if (t) dodb_drop_table_record(t);
    dodb_entity_index_drop_all();
    for (auto& s : g_catalogue.slots) s = nullptr;
    dodb_index_names_reset();
    g_catalogue.tableCount = 0;
    g_catalogue.version += 1;  // every cache keyed by the version must drop what it holds
    g_catalogue.transactionCounter.store(1);
    g_catalogue.sequenceCounter.store(1);
}

int dodb_catalogue_install(dodb_table* t) {
    if (!t || t->slot >= kDoDbMaxTables || g_catalogue.slots[t->slot]) return -1;
    g_catalogue.slots[t->slot] = t;
    g_catalogue.tableCount += 1;
    g_catalogue.version += 1;
    return 0;
}

void dodb_catalogue_bump(void) {
    g_catalogue.version += 1;
}

bool dodb_name_field_matches(const char* stored, const char* name, uint64_t length) {
    // 64-byte name fields: reject on the terminator and the last character before the
    // full folded compare (names often share long prefixes such as "pos_0", "pos_1")
    if (!stored || !name || length == 0 || length > kDoDbMaxName) return false;
    if (stored[length] != 0 || Fold(uint8_t(stored[length - 1])) != Fold(uint8_t(name[length - 1]))) return false;
    return dodb_name_matches(stored, name, length);
}

bool dodb_name_matches(const char* stored, const char* name, uint64_t length) {
    if (!stored || !name || length == 0 || length > kDoDbMaxName) return false;
    for (uint64_t i = 0; i < length; ++i) {
        uint8_t a = uint8_t(stored[i]);
        if (a == 0) return false;
        if (Fold(a) != Fold(uint8_t(name[i]))) return false;
    }
    return stored[length] == 0;
}

dodb_table* dodb_find_table(const char* name, uint64_t length) {
    if (!name || length == 0 || length > kDoDbMaxName) return nullptr;
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i) {
        dodb_table* t = g_catalogue.slots[i];
        if (t && dodb_name_field_matches(t->name, name, length)) return t;
    }
    return nullptr;
}

int64_t dodb_find_column(const dodb_table* t, const char* name, uint64_t length) {
    if (!t || !name || length == 0 || length > kDoDbMaxName) return -1;
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (dodb_name_field_matches(t->columns[i].name, name, length)) return i;
    return -1;
}

uint32_t dodb_free_table_slot(void) {
    for (uint32_t i = 1; i < kDoDbMaxTables; ++i)
        if (!g_catalogue.slots[i]) return i;
    if (!g_catalogue.slots[0]) return 0;
    return kDoDbMaxTables;
}

void dodb_drop_table_record(dodb_table* t) {
    if (!t || t->slot >= kDoDbMaxTables || g_catalogue.slots[t->slot] != t) return;
    dodb_release_table_slot(t);
    dodb_fk_drop_table(t);
    dodb_index_names_forget_table(t);
    dodb_entity_index_drop(t->slot);
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        if (c.data && (c.storageBytes || c.width == 0)) dodb_column_storage_free(c.data, c.storageBytes);
        c.data = nullptr;
        if (c.altPageData) dodb_sys_free(c.altPageData);
        c.altPageData = nullptr;
        if (c.pageTable) dodb_sys_free(c.pageTable);  // a compressed column's page table
        c.pageTable = nullptr;
        c.pageCount = 0;
        if (c.fd >= 0) dodb_sys_close(c.fd);
        c.fd = -1;
        dodb_bitmap_free(c.validity);
        c.validity = nullptr;
        dodb_zone_map_free(&c);
        dodb_column_release_indexes(&c);
        dodb_default_release(&c);
        if (dodb_column_dirty_mode(t, i) == 1) {
            dodb_bitmap_free(c.dirtyPending);
            dodb_bitmap_free(c.dirtyScanned);
        }
    }
    for (uint32_t i = 0; i < t->columnCount; ++i) dodb_dirty_forget(t, i);
    dodb_table_spatial_release(t);
    dodb_bitmap_free(t->tableBitmap);
    t->tableBitmap = nullptr;
    g_catalogue.slots[t->slot] = nullptr;
    g_catalogue.tableCount -= 1;
    g_catalogue.version += 1;
    t->layoutEpoch += 1;
}

uint64_t dodb_catalog_dump(void* buffer, uint64_t capacity) {
    if (!buffer || capacity < 2) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t pos = 2;
    uint16_t visited = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = g_catalogue.slots[s];
        if (!t) continue;
        ++visited;
        uint64_t n = strnlen(t->name, kDoDbMaxName);
        if (pos + n + 7 > capacity) break;
        out[pos++] = uint8_t(n);
        std::memcpy(out + pos, t->name, n);
        pos += n;
        PutU32(out + pos, uint32_t(t->rows));
        pos += 4;
        PutU16(out + pos, uint16_t(t->columnCount));
        pos += 2;
        bool stopped = false;
        for (uint32_t c = 0; c < t->columnCount; ++c) {
            const dodb_column& col = t->columns[c];
            uint64_t m = strnlen(col.name, kDoDbMaxName);
            if (pos + m + 2 > capacity) {
                stopped = true;
                break;
            }
            out[pos++] = uint8_t(col.kind);
            out[pos++] = uint8_t(m);
            std::memcpy(out + pos, col.name, m);
            pos += m;
        }
        if (stopped) break;
    }
    PutU16(out, visited);
    return pos;
}

uint64_t dodb_catalog_rows(uint32_t* rows, uint64_t capacity) {
    uint64_t visited = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = g_catalogue.slots[s];
        if (!t) continue;
        if (rows && visited < capacity) rows[visited] = uint32_t(t->rows);
        ++visited;
    }
    return visited;
}

uint64_t dodb_catalog(void) {
    return g_catalogue.version;
}

int64_t dodb_catalog_probe(void* out) {
    if (!out) return DODB_E_INVALID;
    auto* p = static_cast<uint8_t*>(out);
    p[0] = 0xDD;
    PutU32(p + 1, g_catalogue.tableCount);
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = g_catalogue.slots[s];
        if (!t) continue;
        PutU32(p + 5, s);
        std::memcpy(p + 9, t->name, 16);
        return 25;
    }
    PutU32(p + 5, 0xFFFFFFFFu);
    return 9;
}

namespace {
int64_t ArenaStats(const dodb_arena* a, uint64_t* bytes, uint64_t* chunks) {
    if (bytes) *bytes = a ? a->bytesInUse : 0;
    if (chunks) *chunks = a ? a->chunkCount : 0;
    return 0;
}
}  // namespace

int64_t dodb_arena_stats(uint64_t* bytes, uint64_t* chunks) {
    return ArenaStats(g_store.catalogArena, bytes, chunks);
}

int64_t dodb_cell_arena_stats(uint64_t* bytes, uint64_t* chunks) {
    return ArenaStats(g_store.cellArena, bytes, chunks);
}

uint64_t dodb_next_transaction_id(void) {
    return g_catalogue.transactionCounter.fetch_add(1);
}

uint64_t dodb_next_sequence_value(void) {
    return g_catalogue.sequenceCounter.fetch_add(1);
}

int64_t dodb_noop_a(void) { return 0; }
int64_t dodb_noop_b(void) { return 0; }
int64_t dodb_noop_c(void) { return 0; }

int dodb_dirty_bitmaps_init(dodb_table* t) {
    if (!t) return -1;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        int mode = dodb_column_dirty_mode(t, i);
        if (mode == 1) {
            uint8_t* a = dodb_bitmap_alloc(t->capacity);
            uint8_t* b = dodb_bitmap_alloc(t->capacity);
            if (!a || !b) {
                dodb_bitmap_free(a);
                dodb_bitmap_free(b);
                return -1;
            }
            dodb_dirty_install(t, i, a, b);
        } else if (mode == 2) {
            dodb_dirty_share_leader(t, i);
        }
    }
    return 0;
}

int dodb_dirty_bitmaps_grow(dodb_table* t, uint64_t oldCap, uint64_t newCap) {
    if (!t) return -1;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        if (dodb_column_dirty_mode(t, i) != 1) continue;
        dodb_column& c = t->columns[i];
        uint8_t* a = c.dirtyPending ? dodb_bitmap_grow(c.dirtyPending, oldCap, newCap) : dodb_bitmap_alloc(newCap);
        if (!a) return -1;
        c.dirtyPending = a;  // keep the grown one even if the second fails
        uint8_t* b = c.dirtyScanned ? dodb_bitmap_grow(c.dirtyScanned, oldCap, newCap) : dodb_bitmap_alloc(newCap);
        if (!b) {
            dodb_dirty_relink_table(t);
            return -1;
        }
        dodb_dirty_install(t, i, a, b);
    }
    dodb_dirty_relink_table(t);
    return 0;
}

int64_t dodb_create_table_expanded(const char* name, uint32_t nameLength, const dodb_schema_column* cols,
                                   uint32_t count, dodb_table** out) {
    if (out) *out = nullptr;
    if (!name || nameLength == 0 || nameLength > kDoDbMaxName || !cols || count == 0) return DODB_E_INVALID;
    if (dodb_store_arenas_ensure() != 0) return DODB_E_INTERNAL;
    if (dodb_find_table(name, nameLength)) return DODB_E_KIND;
    dodb_column_def defs[kDoDbMaxColumns];
    char names[kDoDbMaxColumns][64];
    uint32_t groups[kDoDbMaxColumns] = {};
    uint32_t laneCounts[kDoDbMaxColumns] = {};
    uint32_t n = 0, group = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const dodb_schema_column& c = cols[i];
        if (!c.name || c.nameLength == 0 || c.nameLength > kDoDbMaxName) return DODB_E_INVALID;
        if (c.kind >= kDoDbKindCount || c.kind == DODB_KIND_NONE) return DODB_E_INVALID;
        uint32_t composite = (c.flags & DODB_COL_COMPOSITE_MASK) >> DODB_COL_COMPOSITE_SHIFT;
        uint32_t lanes = composite ? dodb_composite_lanes(composite) : (c.lanes > 1 ? c.lanes : 1);
        if (composite && lanes == 0) return DODB_E_INVALID;
        bool aos = (c.flags & DODB_COL_AOS) != 0;
        if (lanes > 1 && !aos) {
            // lanes name_0 .. name_{n-1}; a stem that leaves no room for the suffix is refused
            if (c.nameLength + 1 + (lanes > 10 ? 2 : 1) > kDoDbMaxName) return DODB_E_INVALID;
            if (n + lanes > kDoDbMaxColumns) return DODB_E_INVALID;
            ++group;
            for (uint32_t l = 0; l < lanes; ++l) {
                std::memset(names[n], 0, 64);
                std::memcpy(names[n], c.name, c.nameLength);
                uint32_t p = c.nameLength;
                names[n][p++] = '_';
                if (l >= 10) names[n][p++] = char('0' + l / 10);
                names[n][p++] = char('0' + l % 10);
                defs[n] = dodb_column_def{names[n], c.kind, c.flags};
                groups[n] = group;
                laneCounts[n] = lanes;
                ++n;
            }
        } else {
            if (n + 1 > kDoDbMaxColumns) return DODB_E_INVALID;
            std::memset(names[n], 0, 64);
            std::memcpy(names[n], c.name, c.nameLength);
            uint32_t flags = c.flags;
            if (aos && lanes > 1) flags = (flags & 0x00FFFFFFu) | (lanes << 24);
            defs[n] = dodb_column_def{names[n], c.kind, flags};
            ++n;
        }
    }
    uint32_t slot = dodb_free_table_slot();
    if (slot >= kDoDbMaxTables) return DODB_E_CATALOG_FULL;
    dodb_release_table_slot_index(slot);
    dodb_table* t = dodb_table_record_create(g_store.catalogArena, name, nameLength, n, defs, slot);
    if (!t) return DODB_E_INTERNAL;
    for (uint32_t i = 0; i < n; ++i) {
        t->columns[i].group = groups[i];
        t->columns[i].lanes = laneCounts[i];
    }
    dodb_catalogue_install(t);
    if (dodb_dirty_bitmaps_init(t) != 0) return DODB_E_INTERNAL;
    if (out) *out = t;
    return 0;
}

// ---------------------------------------------------------------------------------------

dodb_cpu_flags g_dodb_cpu{};

namespace {
dodb_cpu_flags g_detected{};
bool g_detectedOnce = false;

uint64_t ReadXcr0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}
}  // namespace

void dodb_detect_cpu_features(void) {
    if (g_detectedOnce) return;
    dodb_cpu_flags f{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool osAvx = false, osAvx512 = false;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.sse42 = (c >> 20) & 1;
        f.popcnt = (c >> 23) & 1;
        bool osxsave = (c >> 27) & 1;
        if (osxsave) {
            uint64_t xcr0 = ReadXcr0();
            osAvx = (xcr0 & 0x6) == 0x6;
            osAvx512 = osAvx && (xcr0 & 0xE0) == 0xE0;
        }
        f.f16c = ((c >> 29) & 1) && osAvx;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        f.avx2 = ((b >> 5) & 1) && osAvx;
        bool all = ((b >> 16) & 1) && ((b >> 17) & 1) && ((b >> 30) & 1) && ((b >> 31) & 1);
        f.avx512 = all && osAvx512 && f.avx2;
        f.avx512bw = ((b >> 30) & 1) && osAvx512;
        f.bmi2 = (b >> 8) & 1;
    }
    g_detected = f;
    g_detectedOnce = true;
    g_dodb_cpu = f;
}

int dodb_cpu_level(void) {
    return g_dodb_cpu.avx512 ? 2 : g_dodb_cpu.avx2 ? 1 : 0;
}

int dodb_cpu_force_level(int level) {
    dodb_detect_cpu_features();
    dodb_cpu_flags f = g_detected;
    if (level >= 0) {
        if (level < 2) {
            f.avx512 = 0;
            f.avx512bw = 0;
        }
        if (level < 1) f.avx2 = 0;
    }
    g_dodb_cpu = f;
    return dodb_cpu_level();
}

// ---------------------------------------------------------------------------------------

namespace {
struct StatusEntry {
    int32_t code;
    const char* text;
    const char* name;
};
constexpr StatusEntry kStatus[] = {
#define DODB_STATUS_ROW(name, value, text) {value, text, #name},
    DODB_STATUS_LIST(DODB_STATUS_ROW)
#undef DODB_STATUS_ROW
};
}  // namespace

const char* dodb_status_text(int64_t code) {
    for (const auto& e : kStatus)
        if (e.code == code) return e.text;
    return nullptr;
}

const char* dodb_status_name(int64_t code) {
    for (const auto& e : kStatus)
        if (e.code == code) return e.name;
    return nullptr;
}

uint32_t dodb_status_count(void) {
    return uint32_t(sizeof(kStatus) / sizeof(kStatus[0]));
}

int32_t dodb_status_at(uint32_t i) {
    return i < dodb_status_count() ? kStatus[i].code : 1;
}

}  // extern "C"
