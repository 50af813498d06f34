// Index names. A name belongs to a place (table record, column position, hash or bitmap
// slot) rather than to an index object: rebuilds replace the objects (growth, clear,
// truncate) and the name must survive them. A place whose slot is empty holds no name;
// the schema routines forget names when they drop an index, a column or a table, so an
// index made later in the same place starts unnamed.
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDbSchema.h"
#include "Host/AsciiText.h"

namespace {

// The key is the triple of table, column and kind, and the list holds at most one entry per triple
// because dodb_index_name_attach looks for one before adding. The table pointer is dereferenced by
// Live, so the entries of a table must be forgotten before its record is freed.
struct NameEntry {
    const dodb_table* table;
    uint32_t column;
    uint32_t kind;
    char name[64];
    uint32_t length;
};

std::vector<NameEntry> g_names;

inline uint8_t NamedIndexFold(uint8_t c) {
    return uint8_t(Oskeldar::Quorvane::AsciiUpper(char(c)));
}

// Compares exactly n bytes after folding ASCII case, with no stop at a zero byte. With n of 0 it
// returns true and touches neither pointer.
bool FoldedEqual(const char* a, const char* b, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (NamedIndexFold(uint8_t(a[i])) != NamedIndexFold(uint8_t(b[i]))) return false;
    return true;
}

// The length is compared first, so "ab" does not match a stored "abc" and the loop does not run
// past the stored name.
bool SameName(const NameEntry& e, const char* name, uint64_t length) {
    return e.length == length && FoldedEqual(e.name, name, length);
}

// Serves as a presence test and as an identity to compare against, and the result is not
// dereferenced here. Null covers a missing table, a column out of range and an empty slot alike. A
// kind other than DODB_INDEX_HASH reads the bitmap slot.
const void* SlotObject(const dodb_table* t, uint32_t column, uint32_t kind) {
    if (!t || !t->columns || column >= t->columnCount) return nullptr;
    const dodb_column& c = t->columns[column];
    return kind == DODB_INDEX_HASH ? static_cast<const void*>(c.hashIndex) : static_cast<const void*>(c.bitmapIndex);
}

// A name counts only while its table is in the catalogue and its slot holds an index.
bool Live(const NameEntry& e) {
    const dodb_catalogue* cat = dodb_catalogue_get();
    // The slot number is bounded before it indexes the catalogue. Comparing the record pointer
    // also rules out a table whose slot is now empty or held by another record.
    if (!e.table || e.table->slot >= kDoDbMaxTables || cat->slots[e.table->slot] != e.table) return false;
    return SlotObject(e.table, e.column, e.kind) != nullptr;
}

// Compacts in place: w never overtakes i, so no unread entry is overwritten and the order is kept.
void PurgeDead() {
    size_t w = 0;
    for (size_t i = 0; i < g_names.size(); ++i)
        if (Live(g_names[i])) g_names[w++] = g_names[i];
    g_names.resize(w);
}

// Finds an entry whether or not it is live, so a caller that needs a live one must check. The
// pointer goes into the vector and is good only until the list next changes.
NameEntry* EntryAt(const dodb_table* t, uint32_t column, uint32_t kind) {
    for (auto& e : g_names)
        if (e.table == t && e.column == column && e.kind == kind) return &e;
    return nullptr;
}

// The first live holder of the name in catalogue order (slot, column, hash before bitmap).
const NameEntry* FindName(const char* name, uint64_t length) {
    const NameEntry* best = nullptr;
    for (const auto& e : g_names) {
        if (!SameName(e, name, length) || !Live(e)) continue;
        // The smallest triple wins, whatever the order of the list: between slot 2, column 5, hash
        // and slot 2, column 3, bitmap, the second is chosen because the column is compared before
        // the kind.
        if (!best || e.table->slot < best->table->slot ||
            (e.table->slot == best->table->slot &&
             (e.column < best->column || (e.column == best->column && e.kind < best->kind))))
            best = &e;
    }
    return best;
}

// The limit of 63 bytes leaves room for a final zero in the 64-byte field, and a zero inside the
// name is refused so that the stored text reads the same as a C string. A length of 0 with a
// non-null pointer passes, so callers handle the empty name themselves.
bool BadName(const char* name, uint64_t length) {
    return length >= 64 || !name || std::memchr(name, 0, length) != nullptr;
}

}  // namespace

extern "C" {

void dodb_index_names_reset(void) {
    g_names.clear();
}

void dodb_index_names_forget_table(const dodb_table* t) {
    size_t w = 0;
    for (size_t i = 0; i < g_names.size(); ++i)
        if (g_names[i].table != t) g_names[w++] = g_names[i];
    g_names.resize(w);
}

// Later columns move down by one and their names must follow. Dropping column 2 removes the
// entries of column 2, turns 3 into 2 and 5 into 4, and leaves 1 alone. Calling it twice for one
// drop would shift the names onto the wrong columns.
void dodb_index_names_column_dropped(const dodb_table* t, uint32_t column) {
    size_t w = 0;
    for (size_t i = 0; i < g_names.size(); ++i) {
        NameEntry e = g_names[i];
        if (e.table == t && e.column == column) continue;
        if (e.table == t && e.column > column) e.column -= 1;
        g_names[w++] = e;
    }
    g_names.resize(w);
}

void dodb_index_name_forget(const dodb_table* t, uint32_t column, uint32_t kind) {
    for (size_t i = 0; i < g_names.size(); ++i) {
        const NameEntry& e = g_names[i];
        if (e.table == t && e.column == column && e.kind == kind) {
            g_names.erase(g_names.begin() + std::ptrdiff_t(i));
            // Returning at once is enough because a place has at most one entry, and it is needed
            // because the erase invalidates the reference e.
            return;
        }
    }
}

// A result of 0 means unnamed, since an empty name is never stored. The buffer must hold 64 bytes;
// it is cleared first, so the copied name of at most 63 bytes ends in a zero.
uint32_t dodb_index_name_get(const dodb_table* t, uint32_t column, uint32_t kind, char* out64) {
    if (out64) std::memset(out64, 0, 64);
    const NameEntry* e = EntryAt(t, column, kind);
    if (!e || !Live(*e)) return 0;
    if (out64) std::memcpy(out64, e->name, e->length);
    return e->length;
}

// Asks whether the place could bear the name. The place itself may already hold it, in any ASCII
// case, and it need not contain an index yet.
int64_t dodb_index_name_check_at(const dodb_table* t, uint32_t column, uint32_t kind, const char* name,
                                 uint64_t length) {
    if (length == 0) return 0;
    if (BadName(name, length)) return DODB_E_INVALID;
    const NameEntry* e = FindName(name, length);
    if (!e) return 0;
    return e->table == t && e->column == column && e->kind == kind ? 0 : DODB_E_INVALID;
}

// Naming happens once per place. If the place is called IX_A, attaching ix_a succeeds and keeps
// the stored spelling, while attaching IX_B is refused. An empty name succeeds without storing
// anything, but only if the slot holds an index.
int64_t dodb_index_name_attach(const dodb_table* t, uint32_t column, uint32_t kind, const char* name,
                               uint64_t length) {
    if (!SlotObject(t, column, kind)) return DODB_E_INVALID;
    if (length == 0) return 0;
    if (BadName(name, length)) return DODB_E_INVALID;
    // A dead entry comes back to life if its slot is filled again. Purging before the name is
    // given out stops such an entry from returning later as a second holder of the same name.
    PurgeDead();
    if (NameEntry* own = EntryAt(t, column, kind)) return SameName(*own, name, length) ? 0 : DODB_E_INVALID;
    if (FindName(name, length)) return DODB_E_INVALID;
    NameEntry e{};
    e.table = t;
    e.column = column;
    e.kind = kind;
    std::memcpy(e.name, name, length);
    e.length = uint32_t(length);
    g_names.push_back(e);
    return 0;
}

// Every failure, a malformed name included, gives DODB_E_NO_COLUMN. On failure outTable is null,
// but outColumn and outKind keep their earlier values.
int64_t dodb_index_name_find(const char* name, uint64_t length, dodb_table** outTable, uint32_t* outColumn,
                             uint32_t* outKind) {
    if (outTable) *outTable = nullptr;
    if (length < 1 || length > kDoDbMaxName || BadName(name, length)) return DODB_E_NO_COLUMN;
    const NameEntry* e = FindName(name, length);
    if (!e) return DODB_E_NO_COLUMN;
    if (outTable) *outTable = const_cast<dodb_table*>(e->table);
    if (outColumn) *outColumn = e->column;
    if (outKind) *outKind = e->kind;
    return 0;
}

// Scans the catalogue for the slot that holds this very pointer. Null is refused first because it
// would equal the first empty slot.
int64_t dodb_index_locate(const void* index, dodb_table** outTable, uint32_t* outColumn, uint32_t* outKind) {
    if (outTable) *outTable = nullptr;
    if (!index) return DODB_E_INVALID;
    const dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        dodb_table* t = cat->slots[s];
        if (!t) continue;
        for (uint32_t c = 0; c < t->columnCount; ++c) {
            for (uint32_t k = DODB_INDEX_HASH; k <= DODB_INDEX_BITMAP; ++k) {
                if (SlotObject(t, c, k) != index) continue;
                if (outTable) *outTable = t;
                if (outColumn) *outColumn = c;
                if (outKind) *outKind = k;
                return 0;
            }
        }
    }
    return DODB_E_INVALID;
}

// ---------------------------------------------------------------------------------------
// Public entries

int64_t dodb_index_name_check(const void* index, const char* name, uint64_t length) {
    if (length == 0) return 0;
    if (BadName(name, length)) return DODB_E_INVALID;
    dodb_table* t = nullptr;
    uint32_t column = 0, kind = 0;
    if (index && dodb_index_locate(index, &t, &column, &kind) != 0) t = nullptr;
    // a null or unknown object owns no name: every holder is "another index"
    return t ? dodb_index_name_check_at(t, column, kind, name, length) : (FindName(name, length) ? DODB_E_INVALID : 0);
}

int64_t dodb_index_set_name(const void* index, const char* name, uint64_t length) {
    dodb_table* t = nullptr;
    uint32_t column = 0, kind = 0;
    // Unlike the check above, this needs a place to attach to, so a null or unknown index is an
    // error even with an empty name.
    if (!index || dodb_index_locate(index, &t, &column, &kind) != 0) return DODB_E_INVALID;
    return dodb_index_name_attach(t, column, kind, name, length);
}

int64_t dodb_index_name_set(const void* index, const char* name, uint64_t length) {
    return dodb_index_set_name(index, name, length);
}

int64_t dodb_index_create_named(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                                uint32_t kind, const char* name, uint64_t nameLength) {
    // The name is validated and tested for a holder before the index is built, so a bad or taken
    // name leaves no new index behind.
    if (kind > DODB_INDEX_BITMAP || (nameLength && BadName(name, nameLength))) return DODB_E_INVALID;
    dodb_table* t = dodb_name_index_find(table, tableLength);
    int64_t ci = t ? dodb_find_column(t, column, columnLength) : -1;
    if (nameLength) {
        // taken by any index other than the one this call would name
        const NameEntry* holder = FindName(name, nameLength);
        // With an unknown table or column ci is -1, and any holder then counts as a conflict.
        if (holder && !(ci >= 0 && holder->table == t && holder->column == uint32_t(ci) && holder->kind == kind))
            return DODB_E_INVALID;
    }
    int64_t rc = kind == DODB_INDEX_HASH ? dodb_hash_index_create(table, tableLength, column, columnLength)
                                         : dodb_bitmap_index_create(table, tableLength, column, columnLength);
    if (rc < 0) return rc;
    // The table and column are looked up again after the create call, so nothing found before it
    // is relied on when the name is attached.
    t = dodb_name_index_find(table, tableLength);
    ci = t ? dodb_find_column(t, column, columnLength) : -1;
    if (ci < 0) return DODB_E_NO_COLUMN;
    if (!SlotObject(t, uint32_t(ci), kind)) return DODB_E_INTERNAL;
    return dodb_index_name_attach(t, uint32_t(ci), kind, name, nameLength);
}

int64_t dodb_index_drop_named(const char* name, uint64_t length) {
    dodb_table* t = nullptr;
    uint32_t column = 0, kind = 0;
    if (dodb_index_name_find(name, length, &t, &column, &kind) != 0) return DODB_E_NO_COLUMN;
    const char* columnName = t->columns[column].name;
    // A zero in byte 63 guarantees that the strlen calls below stop inside the 64-byte name
    // fields.
    if (t->name[63] != 0 || columnName[63] != 0) return DODB_E_INVALID;
    return kind == DODB_INDEX_HASH ? dodb_hash_index_drop(t->name, strlen(t->name), columnName, strlen(columnName))
                                   : dodb_bitmap_index_drop(t->name, strlen(t->name), columnName, strlen(columnName));
}

int64_t dodb_index_drop_by_name(const char* name, uint64_t length) {
    return dodb_index_drop_named(name, length);
}

int64_t dodb_name_prefix_equal_ci(const char* a, const char* b, uint64_t length) {
    // Zero bytes compare equal even when a pointer is null, so this test must precede the null
    // test.
    if (length == 0) return 1;
    if (!a || !b) return 0;
    return FoldedEqual(a, b, length) ? 1 : 0;
}

}  // extern "C"
