// Component attach and detach: an entity's row moves to the table whose columns are its
// old set plus (or minus) a component's lane columns. Targets are found by column names,
// remembered in a 512-slot transition cache keyed by (source table, name hash,
// direction) and, under the Discover policy, minted when none fits.
//
// The cache is shared by every thread that migrates entities (migrations on different
// tables may run at once), so its reset, gets and puts hold one lock. A hit is checked
// against the same fit rule the search uses: name hashes can collide.
#include <atomic>
#include <cstring>
#include <mutex>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbRows.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/DoDB/Query/DoDbQueryInternal.h"

using Oskeldar::Quorvane::Ecs::DoDB::Detail::ColumnUnavailable;

namespace {

// A power of two, because masking with kSlots - 1 stands in for the modulo in hashing and probing.
constexpr uint32_t kSlots = 512;
constexpr uint32_t kAttach = 0, kDetach = 1;

// Source 0 marks a free entry and target 0 means a miss, so transitions from or to table slot 0
// are not cached. Only the name's hash is kept.
struct Transition {
    uint32_t source, hash, target, direction;
};
static_assert(sizeof(Transition) == 16, "transition slots are 16 bytes");

// The slots are valid only for the catalogue and version recorded beside them.
struct TransitionCache {
    Transition slots[kSlots];
    const void* catalogue;
    uint64_t version;
};

// Guards g_hits as well as the cache.
std::mutex g_cacheLock;
TransitionCache g_cache;
uint64_t g_hits = 0;
// How many coming source-row removals Move should fail artificially; 0 in normal running.
std::atomic<uint32_t> g_failRemovals{0};

uint32_t Fnv1a(const char* s) {
    uint32_t h = 0x811C9DC5u;
    for (; *s; ++s) h = (h ^ uint8_t(*s)) * 0x01000193u;
    return h;
}

// Unsigned arithmetic wraps by design: with all inputs 0 the sum is 0 - 71, which masks to entry
// 441. The direction term keeps attach and detach of one name on different home entries.
uint32_t SlotOf(uint32_t s, uint32_t h, uint32_t d) {
    uint32_t k = s * 0x9E3779B1u;
    return (((k << 6) + h + (k >> 2) - 71u) ^ (d * 107u) ^ k) & (kSlots - 1);
}

// Caller holds the lock.
void ResetIfStale() {
    const dodb_catalogue* cat = dodb_catalogue_get();
    if (g_cache.catalogue == cat && g_cache.version == cat->version) return;
    // Targets are table slot numbers, so a changed catalogue invalidates all of them at once.
    // Zeroing also sets each source to 0, the free mark.
    std::memset(g_cache.slots, 0, sizeof(g_cache.slots));
    g_cache.catalogue = cat;
    g_cache.version = cat->version;
}

// Linear probing from the home entry. Stopping at the first free entry is valid because entries
// are never removed singly, only all together by a reset; single removal would cut probe chains.
uint32_t CacheGet(uint32_t s, uint32_t h, uint32_t d) {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    ResetIfStale();
    const uint32_t home = SlotOf(s, h, d);
    for (uint32_t i = 0; i < kSlots; ++i) {
        const Transition& t = g_cache.slots[(home + i) & (kSlots - 1)];
        if (t.source == 0) return 0;
        if (t.source == s && t.hash == h && t.direction == d) return t.target;
    }
    return 0;
}

// An existing key keeps its target, so of two names with colliding hashes the first one stored
// stays until a reset. When the table is full the entry is simply dropped.
void CachePut(uint32_t s, const char* name, uint32_t d, uint32_t target) {
    if (s == 0 || !name || target == 0) return;
    std::lock_guard<std::mutex> lock(g_cacheLock);
    ResetIfStale();
    const uint32_t h = Fnv1a(name), home = SlotOf(s, h, d);
    for (uint32_t i = 0; i < kSlots; ++i) {
        Transition& t = g_cache.slots[(home + i) & (kSlots - 1)];
        if (t.source == s && t.hash == h && t.direction == d) return;
        if (t.source == 0) {
            t = Transition{s, h, target, d};
            return;
        }
    }
}

// True for the bare component name or one of its numbered lanes.
bool Member(const char* column, const char* component) { return dodb_column_lane_of(column, component) >= 0; }

bool MemberOfAny(const char* column, const char* const* components, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (Member(column, components[i])) return true;
    return false;
}

bool HasNamesake(const dodb_table* t, const char* name) { return dodb_table_find_column_exact(t, name) >= 0; }

// T holds every column of S plus only columns of the components, each contributing.
bool FitsWith(const dodb_table* S, const dodb_table* T, const char* const* cs, uint32_t count, bool each) {
    // From {A, B} plus component C, {A, B, C_0, C_1} fits with two new columns, while {A, B, C_0,
    // D} fails on D. The width test rejects equal or narrower tables early.
    if (T == S || T->columnCount <= S->columnCount) return false;
    for (uint32_t i = 0; i < S->columnCount; ++i)
        if (!HasNamesake(T, S->columns[i].name)) return false;
    uint32_t others = 0;
    bool contributed[kDoDbMaxColumns] = {};
    for (uint32_t i = 0; i < T->columnCount; ++i) {
        if (HasNamesake(S, T->columns[i].name)) continue;
        bool any = false;
        // Runs through all components without stopping, as one column can count for two: A_1 is
        // lane 1 of A and lane 0 of A_1.
        for (uint32_t c = 0; c < count; ++c)
            if (Member(T->columns[i].name, cs[c])) {
                contributed[c] = true;
                any = true;
            }
        if (!any) return false;
        ++others;
    }
    if (others != T->columnCount - S->columnCount) return false;
    if (each)
        for (uint32_t c = 0; c < count; ++c)
            if (!contributed[c]) return false;
    return true;
}

// Mirror of FitsWith: T's columns must all exist in S, and each column of S that T lacks must
// belong to the component.
bool FitsWithout(const dodb_table* S, const dodb_table* T, const char* c) {
    if (T == S || T->columnCount >= S->columnCount) return false;
    for (uint32_t i = 0; i < T->columnCount; ++i)
        if (!HasNamesake(S, T->columns[i].name)) return false;
    uint32_t missing = 0;
    for (uint32_t i = 0; i < S->columnCount; ++i) {
        if (HasNamesake(T, S->columns[i].name)) continue;
        if (!Member(S->columns[i].name, c)) return false;
        ++missing;
    }
    return missing == S->columnCount - T->columnCount;
}

// The lowest catalogue slot wins when several tables fit.
template <class F>
const dodb_table* FirstTable(F fits) {
    const dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s)
        if (cat->slots[s] && fits(cat->slots[s])) return cat->slots[s];
    return nullptr;
}

bool KindSupported(uint32_t k) { return k <= DODB_BOOL || k == DODB_TIMESTAMP || k == DODB_MAT4 || k == DODB_FLOAT16 || k == DODB_ZEROSIZE; }
// Kinds that Move reads and stamps as a single eight-byte value.
bool GenerationKind(uint32_t k) { return k == DODB_BIGINT || k == DODB_UINT64 || k == DODB_TIMESTAMP; }

int64_t Unavailable(const dodb_table* t) {
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (ColumnUnavailable(t->columns[i])) return DODB_E_COMPRESSED;
    return 0;
}

struct Located {
    dodb_table* table;
    uint64_t row;
};

// The location is checked against the catalogue again, so callers get a live table and a row
// inside it, or an error.
int64_t Locate(uint64_t entity, Located* out) {
    dodb_entity_location loc{};
    int64_t rc = dodb_locate_entity(entity, &loc);
    if (rc < 0) return rc;
    dodb_table* t = loc.table < kDoDbMaxTables ? dodb_catalogue_get()->slots[loc.table] : nullptr;
    if (!t || loc.row >= t->rows) return DODB_E_INVALID;
    *out = Located{t, loc.row};
    return 0;
}

// Where a new column's lanes come from: component index and lane, or -9.
struct NewValues {
    const char* const* names;
    const void* const* values;
    uint32_t count;
};

// Builds T's row from S's row and the new values, then moves it. Every check runs before
// the first write; a failed removal from S takes the row back out of T.
int64_t Move(dodb_table* S, uint64_t row, dodb_table* T, const NewValues* fresh) {
    for (uint32_t i = 0; i < T->columnCount; ++i)
        if (!KindSupported(T->columns[i].kind)) return DODB_E_INVALID;
    if (int64_t rc = Unavailable(T); rc < 0) return rc;
    if (T->columnCount > kDoDbMaxColumns) return DODB_E_INVALID;
    const int64_t tg = dodb_table_find_column_exact(T, "entity_generation");
    const bool stamps = tg >= 0 && GenerationKind(T->columns[tg].kind);
    // The moved row's generation is the source's plus one, so 7 becomes 8. It starts at 1 when the
    // source has no readable generation.
    uint64_t generation = 1;
    const int64_t sg = dodb_table_find_column_exact(S, "entity_generation");
    if (stamps && sg >= 0 && GenerationKind(S->columns[sg].kind) && S->columns[sg].data) {
        std::memcpy(&generation, S->columns[sg].data + row * 8, 8);
        generation += 1;
    }
    // One pointer per column of T. The pointers may aim at generation or scratch, so both must
    // outlive the insert below.
    const void* cells[kDoDbMaxColumns];
    uint8_t scratch[kDoDbMaxColumns];
    for (uint32_t i = 0; i < T->columnCount; ++i) {
        const dodb_column& tc = T->columns[i];
        // Comes before the copy from S, which would otherwise carry over the old generation.
        if (stamps && int64_t(i) == tg) {
            cells[i] = &generation;
            continue;
        }
        const int64_t si = dodb_table_find_column_exact(S, tc.name);
        if (si >= 0) {
            const dodb_column& sc = S->columns[si];
            // the cell is read with T's width: a namesake of another kind or width (an AOS
            // column against a one-lane one) cannot be copied
            if (sc.kind != tc.kind || sc.width != tc.width) return DODB_E_INVALID;
            if (sc.validity && !dodb_bit_get(sc.validity, row)) {
                cells[i] = nullptr;  // NULL stays NULL
            } else if (tc.kind == DODB_BOOL) {
                // Booleans are stored as bits, so the bit is widened to a byte that a cell pointer
                // can address.
                scratch[i] = sc.data ? uint8_t(dodb_bit_get(sc.data, row)) : 0;
                cells[i] = &scratch[i];
            } else if (tc.kind == DODB_ZEROSIZE) {
                scratch[i] = 0;
                cells[i] = &scratch[i];
            } else {
                cells[i] = sc.data + row * sc.width;
            }
            continue;
        }
        // Detach passes no new values, so a column that S lacks cannot be filled.
        if (!fresh) return DODB_E_INVALID;
        int64_t lane = -1;
        uint32_t from = 0;
        for (; from < fresh->count; ++from)
            if ((lane = dodb_column_lane_of(tc.name, fresh->names[from])) >= 0) break;
        if (lane < 0) return DODB_E_INVALID;
        if (tc.kind == DODB_ZEROSIZE) {
            scratch[i] = 0;
            cells[i] = &scratch[i];
        } else {
            // A component's values are its lanes packed back to back: for Pos_2 with width 4 the
            // cell is read 8 bytes in. The caller's buffer must cover the highest lane T has.
            cells[i] = static_cast<const uint8_t*>(fresh->values[from]) + uint64_t(lane) * tc.width;
        }
    }
    // Both foreign-key calls precede the insert, so a refusal by either returns before a row is
    // added to T.
    int64_t rc = dodb_fk_check_insert(T, cells);
    if (rc < 0) return rc;
    rc = dodb_fk_delete_rows(S, row, row + 1);
    if (rc < 0) return rc;
    rc = dodb_row_insert(T, cells, dodb_cell_arena());
    if (rc < 0) return rc;
    // A successful insert returns the new row's index, which the rollback needs.
    const uint64_t appended = uint64_t(rc);
    uint32_t left = g_failRemovals.load();
    // If another thread changes the counter in between, the exchange fails and the real removal
    // runs.
    if (left && g_failRemovals.compare_exchange_strong(left, left - 1)) {
        rc = DODB_E_INTERNAL;
    } else {
        rc = dodb_row_delete(S, row, dodb_cell_arena());
    }
    if (rc < 0) {
        // the entity must not live in two tables: take the new row out again
        dodb_row_delete(T, appended, dodb_cell_arena());
        // Returns the removal's error; the result of the rollback is not reported.
        return rc;
    }
    return 0;
}

bool NameOk(const char* c) { return c && c[0] && strnlen(c, 64) <= kDoDbMaxName; }

// Tries the cache, then a scan of the catalogue, then discovery. A cached target that fails the
// fit rule falls through to the scan, so a hash collision costs time and not correctness.
int64_t Search(dodb_table* S, const char* c, uint32_t direction, dodb_table** out) {
    const uint32_t hit = CacheGet(S->slot, Fnv1a(c), direction);
    if (hit) {
        dodb_table* t = hit < kDoDbMaxTables ? dodb_catalogue_get()->slots[hit] : nullptr;
        if (t && (direction == kAttach ? FitsWith(S, t, &c, 1, false) : FitsWithout(S, t, c))) {
            // The lock is taken again because CacheGet has already released it; only hits that
            // pass the fit rule are counted.
            std::lock_guard<std::mutex> lock(g_cacheLock);
            ++g_hits;
            *out = t;
            return 0;
        }
    }
    auto find = [&] {
        return const_cast<dodb_table*>(FirstTable([&](const dodb_table* t) {
            return direction == kAttach ? FitsWith(S, t, &c, 1, false) : FitsWithout(S, t, c);
        }));
    };
    dodb_table* t = find();
    if (!t) {
        if (dodb_composition_policy() != DODB_POLICY_DISCOVER) return DODB_E_POLICY;
        int64_t rc = direction == kAttach ? dodb_discover_attach(S, c) : dodb_discover_detach(S, c);
        // Searches again after discovery, so the result has passed the fit rule. Even if discovery
        // returned an error, a table that now fits is used.
        t = find();
        if (!t) return rc < 0 ? rc : int64_t(DODB_E_POLICY);
    }
    CachePut(S->slot, c, direction, t->slot);
    *out = t;
    return 0;
}

}  // namespace

extern "C" {

// For "Pos", the columns Pos and Pos_0 both give lane 0 and Pos_2 gives 2, while Position, Pos_
// and Pos_02 give -1.
int64_t dodb_column_lane_of(const char* column, const char* component) {
    if (!column || !component || !component[0]) return -1;
    const size_t n = strnlen(component, 64);
    if (std::strncmp(column, component, n) != 0) return -1;
    const char* rest = column + n;
    if (*rest == 0) return 0;
    if (*rest != '_' || !rest[1]) return -1;
    ++rest;
    if (rest[0] == '0' && rest[1]) return -1;  // no leading zeros
    int64_t lane = 0;
    for (; *rest; ++rest) {
        if (*rest < '0' || *rest > '9') return -1;
        lane = lane * 10 + (*rest - '0');
        // Checked after each digit, so a long run of digits ends early and cannot overflow; 63 is
        // the highest lane.
        if (lane > 63) return -1;
    }
    return lane;
}

const dodb_table* dodb_find_table_with(const dodb_table* S, const char* c) {
    if (!S || !NameOk(c)) return nullptr;
    return FirstTable([&](const dodb_table* t) { return FitsWith(S, t, &c, 1, false); });
}

// Unlike the single search, this asks that each component contribute at least one column.
const dodb_table* dodb_find_table_with_all(const dodb_table* S, const char* const* cs, uint32_t count) {
    if (!S || !cs || count == 0 || count > kDoDbMaxColumns) return nullptr;
    return FirstTable([&](const dodb_table* t) { return FitsWith(S, t, cs, count, true); });
}

const dodb_table* dodb_find_table_without(const dodb_table* S, const char* c) {
    if (!S || !NameOk(c)) return nullptr;
    return FirstTable([&](const dodb_table* t) { return FitsWithout(S, t, c); });
}

// Returns 2 when the table already has the component, 1 when a table to attach into exists, and 0
// when none does. It mints nothing, so 0 does not rule out an attach under the Discover policy.
int64_t dodb_composition_probe(const char* table, uint64_t tableLength, const char* component,
                               uint64_t componentLength) {
    if (!table || !component || tableLength == 0 || componentLength == 0 || componentLength > kDoDbMaxName)
        return DODB_E_INVALID;
    if (tableLength > kDoDbMaxName) return DODB_E_NO_TABLE;
    const dodb_table* t = dodb_find_table(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    char c[64];
    // The name comes with a length and need not be terminated, so it is copied and closed before
    // the string comparisons.
    std::memcpy(c, component, componentLength);
    c[componentLength] = 0;
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (Member(t->columns[i].name, c)) return 2;
    return dodb_find_table_with(t, c) ? 1 : 0;
}

int64_t dodb_entity_attach(uint64_t entity, const char* component, const void* values) {
    if (!NameOk(component) || !values) return DODB_E_INVALID;
    Located at{};
    if (int64_t rc = Locate(entity, &at); rc < 0) return rc;
    dodb_table* S = at.table;
    // Attaching a component the entity already has is an error, not an overwrite of its values.
    for (uint32_t i = 0; i < S->columnCount; ++i)
        if (Member(S->columns[i].name, component)) return DODB_E_INVALID;
    // Move reads cells from S but checks only T's columns for availability, so S must be checked
    // here.
    if (int64_t rc = Unavailable(S); rc < 0) return rc;
    dodb_table* T = nullptr;
    if (int64_t rc = Search(S, component, kAttach, &T); rc < 0) return rc;
    NewValues fresh{&component, &values, 1};
    return Move(S, at.row, T, &fresh);
}

int64_t dodb_entity_attach_many(uint64_t entity, const char* const* components, const void* const* values,
                                uint32_t count) {
    if (!components || !values || count == 0 || count > kDoDbMaxColumns) return DODB_E_INVALID;
    for (uint32_t i = 0; i < count; ++i)
        if (!NameOk(components[i]) || !values[i]) return DODB_E_INVALID;
    // Tests both orders because membership is one-sided: A_1 belongs to A, but A does not belong
    // to A_1. Duplicate names are refused too.
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = 0; j < count; ++j)
            if (i != j && Member(components[i], components[j])) return DODB_E_INVALID;
    Located at{};
    if (int64_t rc = Locate(entity, &at); rc < 0) return rc;
    dodb_table* S = at.table;
    for (uint32_t i = 0; i < S->columnCount; ++i)
        if (MemberOfAny(S->columns[i].name, components, count)) return DODB_E_INVALID;
    if (int64_t rc = Unavailable(S); rc < 0) return rc;
    // Bypasses the transition cache, whose key holds the hash of a single name.
    auto find = [&] { return const_cast<dodb_table*>(dodb_find_table_with_all(S, components, count)); };
    dodb_table* T = find();
    if (!T) {
        if (dodb_composition_policy() != DODB_POLICY_DISCOVER) return DODB_E_POLICY;
        int64_t rc = dodb_discover_attach_many(S, components, count);
        T = find();
        if (!T) return rc < 0 ? rc : int64_t(DODB_E_POLICY);
    }
    NewValues fresh{components, values, count};
    return Move(S, at.row, T, &fresh);
}

int64_t dodb_entity_detach(uint64_t entity, const char* component) {
    if (!NameOk(component)) return DODB_E_INVALID;
    Located at{};
    if (int64_t rc = Locate(entity, &at); rc < 0) return rc;
    dodb_table* S = at.table;
    bool has = false;
    // One lane column is enough to count as having the component.
    for (uint32_t i = 0; i < S->columnCount; ++i) has |= Member(S->columns[i].name, component);
    if (!has) return DODB_E_INVALID;
    if (int64_t rc = Unavailable(S); rc < 0) return rc;
    dodb_table* T = nullptr;
    if (int64_t rc = Search(S, component, kDetach, &T); rc < 0) return rc;
    return Move(S, at.row, T, nullptr);
}

uint64_t dodb_transition_hits(void) {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    return g_hits;
}

// With 2, the next two moves that reach the removal step fail with DODB_E_INTERNAL and take the
// rollback path.
void dodb_composition_fail_removals(uint32_t count) { g_failRemovals = count; }

}  // extern "C"
