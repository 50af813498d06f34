// Composite unique keys: per table up to four keys over one to four columns, each an
// open-addressing table of row numbers (0 empty, all ones tombstone, else row + 1) keyed
// by a 64-bit FNV-1a hash of the key values. A key with a NULL in any column takes no part
// in uniqueness. Rows are swap-deleted by the store, so removal renumbers the last row in
// place instead of rebuilding.
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

dodb_key_record g_keys[kDoDbMaxTables][kDoDbKeysPerTable];

constexpr uint64_t kBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kPrime = 0x100000001B3ull;
constexpr uint32_t kKeysEmpty = 0;
constexpr uint32_t kTomb = 0xFFFFFFFFu;

int64_t ReadFixed(const uint8_t* p, uint32_t kind) {
    switch (kind) {
    case DODB_INT8: return int8_t(p[0]);
    case DODB_UINT8: return p[0];
    case DODB_INT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case DODB_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case DODB_INT: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case DODB_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { int64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

void ValueFromCell(const dodb_column& c, const void* cell, dodb_key_value& out) {
    out = dodb_key_value{};
    if (!cell) {
        out.isNull = 1;
        return;
    }
    if (c.kind == DODB_VARCHAR) {
        uint32_t len = 0;
        out.text = dodb_text_cell_bytes(cell, &len);
        out.textLength = len;
        out.isText = 1;
        return;
    }
    out.value = ReadFixed(static_cast<const uint8_t*>(cell), c.kind);
}

uint32_t SlotsNeeded(uint64_t rows) {
    uint64_t cap = 64;
    while (cap * 7 / 8 < rows + 1) cap *= 2;
    return uint32_t(cap);
}

bool ReadKey(const dodb_table* t, const dodb_key_record& k, uint64_t row, dodb_key_value* v) {
    for (uint32_t i = 0; i < k.columnCount; ++i) {
        if (dodb_cell_key_read(t, k.columns[i], row, &v[i]) < 0) v[i].isNull = 1;
        if (v[i].isNull) return false;
    }
    return true;
}

bool KeysEqual(const dodb_key_value* a, const dodb_key_value* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!dodb_key_values_equal(a[i], b[i])) return false;
    return true;
}

bool AllocSlots(dodb_key_record& k, uint32_t capacity) {
    uint64_t bytes = (uint64_t(capacity) * 4 + 4095) & ~uint64_t(4095);
    auto* s = static_cast<uint32_t*>(dodb_sys_alloc(bytes));
    if (!s) return false;
    k.slots = s;
    k.capacity = capacity;
    k.allocated = bytes;
    k.count = 0;
    k.tombstones = 0;
    return true;
}

void FreeSlots(dodb_key_record& k) {
    if (k.slots) dodb_sys_free(k.slots);
    k.slots = nullptr;
    k.capacity = 0;
    k.allocated = 0;
    k.count = 0;
    k.tombstones = 0;
}

void Place(uint32_t* slots, uint32_t capacity, uint64_t h, uint32_t value, uint32_t* tombstones) {
    uint32_t mask = capacity - 1;
    for (uint32_t i = uint32_t(h) & mask;; i = (i + 1) & mask) {
        if (slots[i] == kKeysEmpty) {
            slots[i] = value;
            return;
        }
        if (slots[i] == kTomb) {
            slots[i] = value;
            if (tombstones) --*tombstones;
            return;
        }
    }
}

int64_t InsertRow(const dodb_table* t, dodb_key_record& k, uint64_t row) {
    dodb_key_value v[4];
    if (!ReadKey(t, k, row, v)) return 0;
    if (k.capacity == 0 || uint64_t(k.count + k.tombstones + 1) * 8 >= uint64_t(k.capacity) * 7) {
        uint32_t newCap = k.capacity ? k.capacity * 2 : 64;
        dodb_key_record grown{};
        if (!AllocSlots(grown, newCap)) return -1;
        for (uint32_t i = 0; i < k.capacity; ++i) {
            uint32_t s = k.slots[i];
            if (s == kKeysEmpty || s == kTomb) continue;
            dodb_key_value o[4];
            ReadKey(t, k, s - 1, o);
            Place(grown.slots, newCap, dodb_key_hash(o, k.columnCount), s, nullptr);
        }
        uint32_t count = k.count;
        FreeSlots(k);
        k.slots = grown.slots;
        k.capacity = grown.capacity;
        k.allocated = grown.allocated;
        k.count = count;
        k.tombstones = 0;
    }
    Place(k.slots, k.capacity, dodb_key_hash(v, k.columnCount), uint32_t(row + 1), &k.tombstones);
    k.count += 1;
    return 0;
}

// Probes for the slot holding `value` from hash h; -1 when absent.
int64_t KeysFindSlot(const dodb_key_record& k, uint64_t h, uint32_t value) {
    if (!k.slots) return -1;
    uint32_t mask = k.capacity - 1;
    uint32_t i = uint32_t(h) & mask;
    for (uint32_t probe = 0; probe < k.capacity; ++probe, i = (i + 1) & mask) {
        if (k.slots[i] == kKeysEmpty) return -1;
        if (k.slots[i] == value) return i;
    }
    return -1;
}

bool CastLiteral(const dodb_column& c, const dodb_literal& lit, dodb_key_value& out) {
    out = dodb_key_value{};
    if (lit.kind == DODB_LIT_NULL) {
        out.isNull = 1;
        return true;
    }
    if (c.kind == DODB_VARCHAR) {
        if (lit.kind != DODB_LIT_STRING) return false;
        out.isText = 1;
        out.text = reinterpret_cast<const uint8_t*>(lit.text);
        out.textLength = lit.textLength;
        return true;
    }
    if (lit.kind != DODB_LIT_INTEGER) return false;
    uint64_t v = lit.value;
    switch (c.kind) {
    case DODB_INT8: out.value = int8_t(v); break;
    case DODB_UINT8: out.value = uint8_t(v); break;
    case DODB_INT16: out.value = int16_t(v); break;
    case DODB_UINT16: out.value = uint16_t(v); break;
    case DODB_INT: out.value = int32_t(v); break;
    case DODB_UINT32: out.value = uint32_t(v); break;
    default: out.value = int64_t(v); break;
    }
    return true;
}

}  // namespace

extern "C" {

bool dodb_key_kind_allowed(uint32_t kind) {
    return kind <= DODB_UINT64 || kind == DODB_VARCHAR || kind == DODB_TIMESTAMP;
}

int dodb_cell_key_read(const dodb_table* t, uint32_t ci, uint64_t row, dodb_key_value* out) {
    *out = dodb_key_value{};
    if (!t || ci >= t->columnCount) return DODB_E_FK_UNAVAILABLE;
    const dodb_column& c = t->columns[ci];
    if (c.codec) return DODB_E_FK_UNAVAILABLE;
    if (!c.data) {
        out->isNull = 1;
        return 0;
    }
    if ((c.flags & DODB_COL_HAS_NULLS) && c.validity && !dodb_bit_get(c.validity, row)) {
        out->isNull = 1;
        return 0;
    }
    if (c.kind == DODB_VARCHAR) {
        ValueFromCell(c, c.data + row * 32, *out);
        return 0;
    }
    if (!dodb_key_kind_allowed(c.kind)) return DODB_E_FK_UNAVAILABLE;
    out->value = ReadFixed(c.data + row * c.width, c.kind);
    return 0;
}

bool dodb_key_values_equal(const dodb_key_value& a, const dodb_key_value& b) {
    if (a.isNull || b.isNull) return false;
    if (a.isText != b.isText) return false;
    if (a.isText)
        return a.textLength == b.textLength && (a.textLength == 0 || std::memcmp(a.text, b.text, a.textLength) == 0);
    return a.value == b.value;
}

uint64_t dodb_key_hash(const dodb_key_value* v, uint32_t n) {
    uint64_t h = kBasis;
    for (uint32_t i = 0; i < n; ++i) {
        if (v[i].isText) {
            h = (h ^ 0x53) * kPrime;
            for (uint32_t b = 0; b < v[i].textLength; ++b) h = (h ^ v[i].text[b]) * kPrime;
            h ^= v[i].textLength;
        } else {
            uint64_t x = uint64_t(v[i].value);
            for (int b = 0; b < 8; ++b) h = (h ^ ((x >> (8 * b)) & 0xFF)) * kPrime;
        }
        h *= kPrime;
    }
    return h;
}

dodb_key_record* dodb_keys_of(const dodb_table* t) {
    if (!t || t->slot >= kDoDbMaxTables) return nullptr;
    return g_keys[t->slot];
}

int64_t dodb_key_rebuild(dodb_table* t, dodb_key_record* k) {
    if (!t || !k) return DODB_E_INVALID;
    FreeSlots(*k);
    if (!AllocSlots(*k, SlotsNeeded(t->rows))) return -1;
    for (uint64_t r = 0; r < t->rows; ++r)
        if (InsertRow(t, *k, r) < 0) return -1;
    return 0;
}

int64_t dodb_key_create(dodb_table* t, const uint32_t* cols, uint32_t count, int primary) {
    if (!t || t->slot >= kDoDbMaxTables || !cols || count < 1 || count > 4) return DODB_E_INVALID;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            if (cols[i] == cols[j]) return DODB_E_INVALID;
    dodb_key_record* keys = g_keys[t->slot];
    dodb_key_record* k = nullptr;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i)
        if (!keys[i].active) {
            k = &keys[i];
            break;
        }
    if (!k) return DODB_E_INVALID;
    for (uint32_t i = 0; i < count; ++i) {
        if (cols[i] >= t->columnCount) return DODB_E_NO_COLUMN;
        if (!dodb_key_kind_allowed(t->columns[cols[i]].kind)) return DODB_E_KIND;
    }
    *k = dodb_key_record{};
    k->columnCount = uint8_t(count);
    k->primary = primary ? 1 : 0;
    for (uint32_t i = 0; i < count; ++i) k->columns[i] = uint8_t(cols[i]);
    if (primary)
        for (uint32_t i = 0; i < count; ++i) t->columns[cols[i]].flags |= DODB_COL_NOT_NULL;
    k->active = 1;
    if (dodb_key_rebuild(t, k) < 0) {
        FreeSlots(*k);
        *k = dodb_key_record{};
        return -1;
    }
    return 0;
}

int64_t dodb_keys_check_insert(const dodb_table* t, const void* const* cells) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys || !cells) return 0;
    for (uint32_t ki = 0; ki < kDoDbKeysPerTable; ++ki) {
        const dodb_key_record& k = keys[ki];
        if (!k.active || !k.slots) continue;
        dodb_key_value v[4];
        bool hasNull = false;
        for (uint32_t i = 0; i < k.columnCount; ++i) {
            ValueFromCell(t->columns[k.columns[i]], cells[k.columns[i]], v[i]);
            hasNull |= v[i].isNull != 0;
        }
        if (hasNull) continue;
        uint32_t mask = k.capacity - 1;
        uint32_t s = uint32_t(dodb_key_hash(v, k.columnCount)) & mask;
        for (uint32_t probe = 0; probe < k.capacity; ++probe, s = (s + 1) & mask) {
            uint32_t e = k.slots[s];
            if (e == kKeysEmpty) break;
            if (e == kTomb) continue;
            dodb_key_value o[4];
            if (ReadKey(t, k, e - 1, o) && KeysEqual(v, o, k.columnCount)) return DODB_E_DUPLICATE;
        }
    }
    return 0;
}

int64_t dodb_keys_check_update(const dodb_table* t, const uint64_t* rows, uint64_t rowCount,
                               const dodb_assignment* as, uint32_t asCount) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys) return 0;
    bool any = false;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i) any |= keys[i].active != 0;
    if (!any || !as || asCount == 0) return 0;
    dodb_key_value assigned[kDoDbMaxColumns];
    bool isAssigned[kDoDbMaxColumns] = {};
    bool badType = false, touches = false;
    for (uint32_t a = 0; a < asCount; ++a) {
        int64_t ci = dodb_column_find_ci(t, as[a].column, as[a].columnLength);
        if (ci < 0) continue;
        bool used = dodb_keys_column_used(t, uint32_t(ci)) != 0;
        if (!CastLiteral(t->columns[ci], as[a].value, assigned[ci])) {
            if (used) badType = true;
            continue;
        }
        isAssigned[ci] = true;
        touches |= used;
    }
    if (badType) return DODB_E_EXPRESSION;
    if (!touches) return 0;
    std::vector<uint8_t> affected(t->rows, rows ? 0 : 1);
    if (rows)
        for (uint64_t i = 0; i < rowCount; ++i)
            if (rows[i] < t->rows) affected[rows[i]] = 1;
    for (uint32_t ki = 0; ki < kDoDbKeysPerTable; ++ki) {
        const dodb_key_record& k = keys[ki];
        if (!k.active) continue;
        auto keyOf = [&](uint64_t r, dodb_key_value* v) {
            for (uint32_t i = 0; i < k.columnCount; ++i) {
                uint32_t ci = k.columns[i];
                if (affected[r] && isAssigned[ci]) v[i] = assigned[ci];
                else if (dodb_cell_key_read(t, ci, r, &v[i]) < 0) v[i].isNull = 1;
                if (v[i].isNull) return false;
            }
            return true;
        };
        uint32_t cap = SlotsNeeded(t->rows);
        std::vector<uint32_t> slots;
        try {
            slots.assign(cap, 0);
        } catch (...) {
            return -1;
        }
        for (uint64_t r = 0; r < t->rows; ++r) {
            dodb_key_value v[4];
            if (!keyOf(r, v)) continue;
            uint32_t s = uint32_t(dodb_key_hash(v, k.columnCount)) & (cap - 1);
            for (;; s = (s + 1) & (cap - 1)) {
                if (slots[s] == 0) {
                    slots[s] = uint32_t(r + 1);
                    break;
                }
                dodb_key_value o[4];
                keyOf(slots[s] - 1, o);
                if (KeysEqual(v, o, k.columnCount)) return DODB_E_DUPLICATE;
            }
        }
    }
    return 0;
}

int64_t dodb_keys_add_row(dodb_table* t, uint64_t row) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys) return 0;
    int64_t result = 0;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i)
        if (keys[i].active && InsertRow(t, keys[i], row) < 0) result = -1;
    return result;
}

void dodb_keys_remove_row(dodb_table* t, uint64_t r) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys || r >= t->rows) return;
    uint64_t last = t->rows - 1;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i) {
        dodb_key_record& k = keys[i];
        if (!k.active || !k.slots) continue;
        dodb_key_value v[4];
        if (ReadKey(t, k, r, v)) {
            int64_t s = KeysFindSlot(k, dodb_key_hash(v, k.columnCount), uint32_t(r + 1));
            if (s >= 0) {
                k.slots[s] = kTomb;
                k.count -= 1;
                k.tombstones += 1;
            }
        }
        if (r != last && ReadKey(t, k, last, v)) {
            int64_t s = KeysFindSlot(k, dodb_key_hash(v, k.columnCount), uint32_t(last + 1));
            if (s >= 0) k.slots[s] = uint32_t(r + 1);
        }
    }
}

int64_t dodb_keys_reindex(dodb_table* t) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys) return 0;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i) {
        dodb_key_record& k = keys[i];
        if (!k.active) continue;
        if (!k.slots) {
            if (dodb_key_rebuild(t, &k) < 0) return -1;
            continue;
        }
        std::memset(k.slots, 0, uint64_t(k.capacity) * 4);
        k.count = 0;
        k.tombstones = 0;
        for (uint64_t r = 0; r < t->rows; ++r)
            if (InsertRow(t, k, r) < 0) return -1;
    }
    return 0;
}

int64_t dodb_keys_rebuild_all(dodb_table* t) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys) return 0;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i)
        if (keys[i].active && dodb_key_rebuild(t, &keys[i]) < 0) return -1;
    return 0;
}

int dodb_keys_column_used(const dodb_table* t, uint32_t column) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys) return 0;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i) {
        if (!keys[i].active) continue;
        for (uint32_t c = 0; c < keys[i].columnCount; ++c)
            if (keys[i].columns[c] == column) return 1;
    }
    return 0;
}

int64_t dodb_keys_check_drop_column(const dodb_table* t, uint32_t column) {
    return dodb_keys_column_used(t, column) ? DODB_E_INVALID : 0;
}

void dodb_keys_column_dropped(dodb_table* t, uint32_t column) {
    dodb_key_record* keys = dodb_keys_of(t);
    if (!keys) return;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i)
        for (uint32_t c = 0; c < keys[i].columnCount; ++c)
            if (keys[i].columns[c] > column) keys[i].columns[c] -= 1;
}

void dodb_release_table_slot_index(uint32_t slot) {
    if (slot >= kDoDbMaxTables) return;
    for (uint32_t i = 0; i < kDoDbKeysPerTable; ++i) {
        FreeSlots(g_keys[slot][i]);
        g_keys[slot][i] = dodb_key_record{};
    }
}

void dodb_release_table_slot(const dodb_table* t) {
    if (t) dodb_release_table_slot_index(t->slot);
}

void dodb_keys_reset_all(void) {
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) dodb_release_table_slot_index(s);
}

}  // extern "C"
