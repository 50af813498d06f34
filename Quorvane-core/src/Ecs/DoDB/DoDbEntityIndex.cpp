// Entity-id index of one table: an open-addressing map from the id to the first row of a
// chain, and one `next` link per row. Most entities have one row a table, so a look-up
// is a probe and a chain of one; delete and move walk only their entity's chain. Sizes:
// 4 bytes a row plus 16 bytes a map slot (at most half the slots full), for tables up to
// the 2^32 rows row numbers allow.
#include "Ecs/DoDB/DoDbEntityIndex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFFu;

struct Slot {
    uint64_t key;
    uint32_t head;  // first row of the chain; kEnd marks a free slot
    uint32_t pad;
};

struct Index {
    const dodb_table* table = nullptr;
    uint32_t idColumn = 0;
    uint32_t kind = 0;
    uint64_t epoch = 0;  // the table's layout epoch the index reflects
    uint64_t rows = 0;   // and its row count
    std::vector<Slot> slots;      // power of two
    std::vector<uint32_t> next;   // per row, kEnd ends a chain
    uint64_t used = 0;
    uint32_t staleQueries = 0;  // answered by the caller's scan since the index went stale
};

// A stale index is rebuilt only after this many queries since it went stale, so that a
// caller alternating untracked changes and look-ups pays about a scan each, not a build.
constexpr uint32_t kStaleScans = 8;

std::mutex g_mutex;
std::atomic<Index*> g_indexes[kDoDbMaxTables];
std::atomic<uint64_t> g_builds{0};

uint64_t Mix(uint64_t v) {
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDull;
    v ^= v >> 33;
    return v;
}

uint64_t CellKey(const dodb_column& c, uint64_t row) {
    if (c.kind == DODB_INT) {
        uint32_t v;
        std::memcpy(&v, c.data + row * 4, 4);
        return v;
    }
    uint64_t v;
    std::memcpy(&v, c.data + row * 8, 8);
    return v;
}

uint64_t QueryKey(uint32_t kind, uint64_t entity) { return kind == DODB_INT ? uint64_t(uint32_t(entity)) : entity; }

size_t Find(const Index& x, uint64_t key) {
    const size_t mask = x.slots.size() - 1;
    for (size_t i = Mix(key) & mask;; i = (i + 1) & mask) {
        const Slot& s = x.slots[i];
        if (s.head == kEnd || s.key == key) return i;
    }
}

// Backward-shift removal keeps every probe run unbroken without tombstones.
void Erase(Index& x, size_t i) {
    const size_t mask = x.slots.size() - 1;
    size_t hole = i;
    for (size_t j = (i + 1) & mask; x.slots[j].head != kEnd; j = (j + 1) & mask) {
        const size_t home = Mix(x.slots[j].key) & mask;
        // j may fill the hole when its home is not cyclically inside (hole, j]
        const bool inside = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (inside) continue;
        x.slots[hole] = x.slots[j];
        hole = j;
    }
    x.slots[hole].head = kEnd;
    --x.used;
}

void Grow(Index& x) {
    std::vector<Slot> old;
    old.swap(x.slots);
    x.slots.assign(old.empty() ? 64 : old.size() * 2, Slot{0, kEnd, 0});
    for (const Slot& s : old) {
        if (s.head == kEnd) continue;
        x.slots[Find(x, s.key)] = s;
    }
}

void EntityIndexPush(Index& x, uint64_t key, uint32_t row) {
    if ((x.used + 1) * 2 > x.slots.size()) Grow(x);
    Slot& s = x.slots[Find(x, key)];
    if (s.head == kEnd) {
        s.key = key;
        ++x.used;
    }
    x.next[row] = s.head;
    s.head = row;
}

// Unlinks `row` from its key's chain; false when it is not there.
bool Unlink(Index& x, uint64_t key, uint32_t row) {
    const size_t i = Find(x, key);
    Slot& s = x.slots[i];
    if (s.head == kEnd) return false;
    if (s.head == row) {
        s.head = x.next[row];
        if (s.head == kEnd) Erase(x, i);
        return true;
    }
    for (uint32_t r = s.head; r != kEnd; r = x.next[r]) {
        if (x.next[r] == row) {
            x.next[r] = x.next[row];
            return true;
        }
    }
    return false;
}

// Puts `to` where `from` stood in its key's chain.
bool Renumber(Index& x, uint64_t key, uint32_t from, uint32_t to) {
    Slot& s = x.slots[Find(x, key)];
    if (s.head == kEnd) return false;
    x.next[to] = x.next[from];
    if (s.head == from) {
        s.head = to;
        return true;
    }
    for (uint32_t r = s.head; r != kEnd; r = x.next[r]) {
        if (x.next[r] == from) {
            x.next[r] = to;
            return true;
        }
    }
    return false;
}

bool Current(const Index* x, const dodb_table* t) {
    return x && x->table == t && x->epoch == t->layoutEpoch && x->rows == t->rows;
}

void Build(Index& x, const dodb_table* t, uint32_t idColumn) {
    g_builds.fetch_add(1, std::memory_order_relaxed);
    const dodb_column& c = t->columns[idColumn];
    x.table = t;
    x.idColumn = idColumn;
    x.kind = c.kind;
    x.epoch = t->layoutEpoch;
    x.rows = t->rows;
    x.used = 0;
    x.staleQueries = 0;
    x.slots.clear();
    size_t want = 64;
    while (want < t->rows * 2) want *= 2;
    x.slots.assign(want, Slot{0, kEnd, 0});
    x.next.assign(std::max<uint64_t>(t->rows, 16), kEnd);
    // from the last row down, so each chain comes out ascending
    for (uint64_t r = t->rows; r-- > 0;) EntityIndexPush(x, CellKey(c, r), uint32_t(r));
}

void Free(Index* x) { delete x; }

}  // namespace

extern "C" {

int64_t dodb_entity_index_rows(const dodb_table* t, uint32_t idColumn, uint64_t entity, uint64_t* rows,
                               uint64_t limit) {
    if (!t || idColumn >= t->columnCount || t->slot >= kDoDbMaxTables) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    Index* x = g_indexes[t->slot].load(std::memory_order_relaxed);
    const dodb_column& c = t->columns[idColumn];
    try {
        if (!x) {
            x = new Index();
            g_indexes[t->slot].store(x, std::memory_order_release);
        }
        const bool fresh = x->table == nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!Current(x, t) || x->idColumn != idColumn || x->kind != c.kind) {
                if (!fresh && x->staleQueries < kStaleScans) {
                    ++x->staleQueries;
                    return -1;
                }
                Build(*x, t, idColumn);
            }
            const uint64_t key = QueryKey(x->kind, entity);
            const Slot& s = x->slots[Find(*x, key)];
            uint64_t scratch[64];
            std::vector<uint64_t> found;
            uint64_t total = 0;
            bool sound = true;
            for (uint32_t r = s.head; r != kEnd; r = x->next[r]) {
                // a raw write to the id cell is invisible to the hooks: listed rows are re-checked
                if (r >= t->rows || CellKey(c, r) != key) {
                    sound = false;
                    break;
                }
                if (total < 64) scratch[total] = r;
                else {
                    if (total == 64) found.assign(scratch, scratch + 64);
                    found.push_back(r);
                }
                ++total;
            }
            if (!sound) {
                x->epoch = ~t->layoutEpoch;  // forces the rebuild
                continue;
            }
            uint64_t* list = total <= 64 ? scratch : found.data();
            std::sort(list, list + total);
            if (rows) std::copy(list, list + std::min(total, limit), rows);
            return int64_t(total);
        }
    } catch (const std::bad_alloc&) {
        if (x) x->epoch = ~t->layoutEpoch;
        return -1;
    }
    return -1;
}

void dodb_entity_index_after_insert(const dodb_table* t, uint64_t row, uint64_t epochBefore) {
    if (!t || t->slot >= kDoDbMaxTables || !g_indexes[t->slot].load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Index* x = g_indexes[t->slot].load(std::memory_order_relaxed);
    if (!x || x->table != t || x->epoch != epochBefore || x->rows != row || row + 1 != t->rows) {
        if (x) x->epoch = ~t->layoutEpoch;
        return;
    }
    try {
        if (x->next.size() <= row) x->next.resize(std::max<size_t>(x->next.size() * 2, row + 1), kEnd);
        EntityIndexPush(*x, CellKey(t->columns[x->idColumn], row), uint32_t(row));
    } catch (const std::bad_alloc&) {
        x->epoch = ~t->layoutEpoch;
        return;
    }
    x->rows = t->rows;
    x->epoch = t->layoutEpoch;
}

void dodb_entity_index_before_delete(const dodb_table* t, uint64_t row) {
    if (!t || t->slot >= kDoDbMaxTables || !g_indexes[t->slot].load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Index* x = g_indexes[t->slot].load(std::memory_order_relaxed);
    if (!x) return;
    if (!Current(x, t) || row >= t->rows) {
        x->epoch = ~t->layoutEpoch;
        return;
    }
    const dodb_column& c = t->columns[x->idColumn];
    const uint64_t last = t->rows - 1;
    bool sound = Unlink(*x, CellKey(c, row), uint32_t(row));
    if (sound && row != last) sound = Renumber(*x, CellKey(c, last), uint32_t(last), uint32_t(row));
    if (!sound) {
        x->epoch = ~t->layoutEpoch;
        return;
    }
    x->rows = last;
    x->epoch = t->layoutEpoch + 1;
}

void dodb_entity_index_drop(uint32_t slot) {
    if (slot >= kDoDbMaxTables || !g_indexes[slot].load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Free(g_indexes[slot].exchange(nullptr));
}

void dodb_entity_index_drop_all(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& x : g_indexes) Free(x.exchange(nullptr));
}

uint64_t dodb_entity_index_builds(void) { return g_builds.load(std::memory_order_relaxed); }

}  // extern "C"
