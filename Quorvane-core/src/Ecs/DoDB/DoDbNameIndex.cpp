// The C core's table name index (open addressing over catalogue indexes, rebuilt lazily
// when the catalogue version moves), name-based column access under the DIRTY rule, and
// the dirty bits of DIRTY columns: pending marks, scans that move them into a scanned set
// under a token, clears with that token, and the hooks the storage engine calls.
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Host/AsciiText.h"

namespace {

// Shared by all name lookups. A lookup may rebuild it, so even finding a table can write here.
dodb_name_index g_index{};

// Folding to upper case makes names that differ only in ASCII case hash alike.
inline uint8_t NameIndexFold(uint8_t c) {
    return uint8_t(Oskeldar::Quorvane::AsciiUpper(char(c)));
}

// A usable name has 1 to 63 characters. A 64-byte field with no terminator in it measures 64 and
// is left out of the index.
bool NamedTable(const dodb_table* t) {
    if (!t) return false;
    size_t n = strnlen(t->name, 64);
    return n >= 1 && n <= 63;
}

// A change of the catalogue version is the only thing that triggers a rebuild, so code that adds,
// drops or renames a table must move the version or lookups keep using the old entries.
void EnsureIndex() {
    const dodb_catalogue* cat = dodb_catalogue_get();
    if (!g_index.built || g_index.version != cat->version) dodb_name_index_build(&g_index, cat);
}

// Columns of a group stand side by side with the same nonzero number, and the leftmost is the
// leader that holds the dirty state. With groups 0, 7, 7, 7, column 3 leads back to column 1.
// Group 0 means the column stands alone.
dodb_column* Leader(dodb_table* t, uint32_t i) {
    uint32_t g = t->columns[i].group;
    if (g == 0) return &t->columns[i];
    while (i > 0 && t->columns[i - 1].group == g) --i;
    return &t->columns[i];
}

bool ColumnUnavailable(const dodb_column* c) {
    return c->codec != 0;
}

}  // namespace

extern "C" {

// FNV-1a over the folded bytes, with the length mixed in as a last round. The build and the lookup
// must both use this function, or entries would not be found where they were placed.
uint32_t dodb_name_hash(const char* name, uint64_t length) {
    uint32_t h = 0x811C9DC5u;
    for (uint64_t i = 0; i < length; ++i) {
        h ^= NameIndexFold(uint8_t(name[i]));
        h *= 0x01000193u;
    }
    h ^= uint32_t(length);
    h *= 0x01000193u;
    return h;
}

int dodb_name_equal(const char* stored, const char* name, uint64_t length) {
    return dodb_name_matches(stored, name, length) ? 1 : 0;
}

void dodb_name_index_build(dodb_name_index* idx, const dodb_catalogue* cat) {
    uint32_t named = 0;
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (NamedTable(cat->slots[i])) ++named;
    // The size stays a power of two because probing wraps with a mask. 100 named tables need at
    // least 200 slots and get 256, so the index is at most half full until the 2048 limit is
    // reached.
    uint32_t slots = 64;
    while (slots < 2 * named && slots < 2048) slots *= 2;
    idx->slotCount = slots;
    // 0xFFFF marks an empty slot, so it cannot be used as a catalogue index.
    for (uint32_t i = 0; i < slots; ++i) idx->slots[i] = 0xFFFF;
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i) {
        const dodb_table* t = cat->slots[i];
        if (!NamedTable(t)) continue;
        // A taken slot moves the entry to the next one. Tables enter in catalogue order, so of two
        // with the same name the lower index is met first on lookup.
        uint32_t h = dodb_name_hash(t->name, strnlen(t->name, 64)) & (slots - 1);
        while (idx->slots[h] != 0xFFFF) h = (h + 1) & (slots - 1);
        idx->slots[h] = uint16_t(i);
    }
    idx->version = cat->version;
    idx->built = true;
    idx->rebuilds += 1;
}

const dodb_name_index* dodb_name_index_get(void) {
    return &g_index;
}

// Returns null for an unknown name as well as for a null, empty or overlong one.
dodb_table* dodb_name_index_find(const char* name, uint64_t length) {
    if (!name || length < 1 || length > kDoDbMaxName) return nullptr;
    EnsureIndex();
    const dodb_catalogue* cat = dodb_catalogue_get();
    uint32_t mask = g_index.slotCount - 1;
    uint32_t h = dodb_name_hash(name, length) & mask;
    for (uint32_t probe = 0; probe < g_index.slotCount; ++probe, h = (h + 1) & mask) {
        uint16_t s = g_index.slots[h];
        // An empty slot ends the search, because the build would have placed the name there at the
        // latest.
        if (s == 0xFFFF) return nullptr;
        dodb_table* t = cat->slots[s];
        // An entry whose table is gone is stepped over, not treated as the end, since names that
        // collided with it lie further on.
        if (!t) continue;
        if (dodb_name_field_matches(t->name, name, length)) return t;
    }
    return nullptr;
}

int64_t dodb_resolve_column(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                            dodb_table** outTable, dodb_column** outColumn) {
    // Table names go through the index, while columns are searched one by one and the first match
    // wins. The out pointers are optional and written only on success.
    dodb_table* t = dodb_name_index_find(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    if (!column || columnLength < 1 || columnLength > kDoDbMaxName || t->columnCount == 0) return DODB_E_NO_COLUMN;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        if (dodb_name_field_matches(t->columns[i].name, column, columnLength)) {
            if (outTable) *outTable = t;
            if (outColumn) *outColumn = &t->columns[i];
            return 0;
        }
    }
    return DODB_E_NO_COLUMN;
}

int64_t dodb_column_get(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        void** outData, dodb_rows_epoch* outRowsEpoch) {
    // Outputs are cleared before anything can fail, so a caller that ignores the error sees null
    // and zeros, not old values.
    if (outData) *outData = nullptr;
    if (outRowsEpoch) *outRowsEpoch = dodb_rows_epoch{0, 0};
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (ColumnUnavailable(c)) return DODB_E_COMPRESSED;
    if (outData) *outData = c->data;
    // The epoch belongs to the pointer: once the table's layout epoch differs, the column data may
    // have moved and must be fetched again.
    if (outRowsEpoch) *outRowsEpoch = dodb_rows_epoch{t->rows, t->layoutEpoch};
    return 0;
}

int64_t dodb_column_get_dirty(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                              void** outData, uint8_t** outDirty, dodb_rows_epoch* outRowsEpoch) {
    if (outData) *outData = nullptr;
    if (outDirty) *outDirty = nullptr;
    if (!outData || !outDirty || !outRowsEpoch) return DODB_E_INVALID;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (ColumnUnavailable(c)) return DODB_E_COMPRESSED;
    // The caller receives a writable pointer and can change cells unseen, so the minimum and
    // maximum kept for the column can no longer be relied on.
    dodb_zone_map_mark_stale(c);
    *outData = c->data;
    *outDirty = (c->flags & DODB_COL_DIRTY) ? c->dirtyPending : nullptr;
    *outRowsEpoch = dodb_rows_epoch{t->rows, t->layoutEpoch};
    return 0;
}

int64_t dodb_column_write_cell(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               uint64_t row, const void* value, uint64_t size) {
    if (!value) return DODB_E_INVALID;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (ColumnUnavailable(c)) return DODB_E_COMPRESSED;
    // Bit columns have no whole-byte cells and are refused here. The size must match exactly: 8
    // bytes for a 4-byte column is an error, not a truncation.
    if (c->width == 0 || size != c->width) return DODB_E_INVALID;
    // The limit is the number of live rows, not the reserved capacity.
    if (row >= t->rows) return DODB_E_BOUND;
    uint32_t index = uint32_t(c - t->columns);
    // The foreign key check comes before the copy, so a refused value leaves the cell unchanged.
    int64_t fk = dodb_fk_check_write(t, index, row, value, size, 0);
    if (fk < 0) return fk;
    std::memcpy(c->data + row * c->width, value, size);
    if ((c->flags & DODB_COL_DIRTY) && c->dirtyPending) dodb_bit_set(c->dirtyPending, row);
    return 0;
}

int64_t dodb_column_set_null(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                             uint64_t row) {
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (c->kind == DODB_ZEROSIZE || !c->validity) return DODB_E_INVALID;
    if (row >= t->rows) return DODB_E_BOUND;
    // A cleared validity bit means null; the cell's old bytes stay where they are. The flag set
    // next is not taken back here, so it says only that nulls may exist.
    dodb_bit_clear(c->validity, row);
    c->flags |= DODB_COL_HAS_NULLS;
    return 0;
}

int64_t dodb_dirty_bits(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint8_t** outBitmap, uint64_t* outRows) {
    if (outBitmap) *outBitmap = nullptr;
    if (outRows) *outRows = 0;
    if (!outBitmap) return DODB_E_INVALID;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    // A column without the DIRTY flag is not an error: the call succeeds with a null bitmap, so
    // callers must test the pointer as well as the result.
    if (!(c->flags & DODB_COL_DIRTY)) return 0;
    *outBitmap = c->dirtyPending;
    if (outRows) *outRows = t->rows;
    return 0;
}

int64_t dodb_dirty_mark(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t first, uint64_t count) {
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (!(c->flags & DODB_COL_DIRTY) || count == 0) return 0;
    if (!c->dirtyPending) return DODB_E_INVALID;
    // A sum that wraps counts as "to the end", so a huge count marks everything from first on.
    // With 100 rows, first 90 and count 50 mark rows 90 to 99.
    uint64_t end = first + count < first ? t->rows : first + count;
    if (end > t->rows) end = t->rows;
    if (first < end) dodb_bits_set_range(c->dirtyPending, first, end);
    return 0;
}

int64_t dodb_column_mark_dirty(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                               uint64_t first, uint64_t count) {
    return dodb_dirty_mark(table, tableLength, column, columnLength, first, count);
}

// Moves the pending marks into the scanned set, then reports on that whole set. Writers can keep
// marking pending bits while the consumer works, and dodb_dirty_clear with the returned token
// completes the round.
int64_t dodb_dirty_scan(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                        uint64_t* outFirst, uint64_t* outEnd, uint64_t* outCount, uint64_t* outToken) {
    if (outFirst) *outFirst = 0;
    if (outEnd) *outEnd = 0;
    if (outCount) *outCount = 0;
    if (outToken) *outToken = 0;
    if (!outFirst || !outEnd || !outToken) return DODB_E_INVALID;
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (!(c->flags & DODB_COL_DIRTY)) return DODB_E_INVALID;
    // The group shares its leader's bitmaps, and the token is kept only there, so scanning any
    // member scans the group.
    dodb_column* lead = Leader(t, uint32_t(c - t->columns));
    if (!lead->dirtyPending || !lead->dirtyScanned) return DODB_E_INVALID;
    const uint64_t n = t->rows;
    uint64_t* pend = reinterpret_cast<uint64_t*>(lead->dirtyPending);
    uint64_t* scan = reinterpret_cast<uint64_t*>(lead->dirtyScanned);
    const uint64_t words = n / 64;
    uint64_t w = 0;
    for (; w + 8 <= words; w += 8) {
        uint64_t any = 0;
        for (int k = 0; k < 8; ++k) any |= pend[w + k];
        if (!any) continue;  // a clean 512-row block: nothing to move
        for (int k = 0; k < 8; ++k) {
            // Merging with OR keeps rows from an earlier scan that was never cleared, so a
            // consumer that gave up halfway gets them reported again.
            scan[w + k] |= pend[w + k];
            pend[w + k] = 0;
        }
    }
    for (; w < words; ++w) {
        scan[w] |= pend[w];
        pend[w] = 0;
    }
    // The rows after the last full word are moved by the byte. With 1000 rows there are 15 words
    // (960 rows), and bytes 120 to 124 cover the rest.
    for (uint64_t b = words * 8; b < (n + 7) / 8; ++b) {
        lead->dirtyScanned[b] |= lead->dirtyPending[b];
        lead->dirtyPending[b] = 0;
    }
    // Counted over the scanned set, so rows left from earlier scans are included. The end reported
    // is one past the last row, and both bounds are 0 when nothing is marked.
    uint64_t count = 0, firstRow = 0, lastRow = 0;
    bool any = false;
    for (w = 0; w < words; ++w) {
        uint64_t v = scan[w];
        if (!v) continue;
        count += uint64_t(__builtin_popcountll(v));
        if (!any) {
            // Trailing zeros give the first marked row and leading zeros the last. If word 2 has
            // bits 3 and 10 set, these are rows 131 and 138.
            firstRow = w * 64 + uint64_t(__builtin_ctzll(v));
            any = true;
        }
        lastRow = w * 64 + 63 - uint64_t(__builtin_clzll(v));
    }
    // Going row by row keeps bits beyond the row count out of the result, even when they share the
    // last byte.
    for (uint64_t row = words * 64; row < n; ++row) {
        if (!dodb_bit_get(lead->dirtyScanned, row)) continue;
        ++count;
        if (!any) {
            firstRow = row;
            any = true;
        }
        lastRow = row;
    }
    // Each scan replaces the token, which makes the one before it stale. Zero is skipped because
    // it stands for no open scan.
    uint64_t token = lead->scanToken + 1;
    if (token == 0) token = 1;
    lead->scanToken = token;
    *outFirst = any ? firstRow : 0;
    *outEnd = any ? lastRow + 1 : 0;
    if (outCount) *outCount = count;
    *outToken = token;
    return 0;
}

int64_t dodb_dirty_clear(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                         uint64_t token) {
    dodb_table* t = nullptr;
    dodb_column* c = nullptr;
    int64_t r = dodb_resolve_column(table, tableLength, column, columnLength, &t, &c);
    if (r < 0) return r;
    if (!(c->flags & DODB_COL_DIRTY)) return DODB_E_INVALID;
    dodb_column* lead = Leader(t, uint32_t(c - t->columns));
    if (!lead->dirtyScanned) return DODB_E_INVALID;
    // If one scan returned 4 and a later one 5, clearing with 4 is refused, as the scanned set may
    // now hold rows the first consumer never saw.
    if (token == 0 || token != lead->scanToken) return DODB_E_STALE;
    // Only the scanned set is wiped. Rows marked since the scan are still pending and come up in
    // the next one.
    std::memset(lead->dirtyScanned, 0, (t->rows + 7) / 8);
    // With the token back at zero, the same clear cannot be done twice.
    lead->scanToken = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------

int dodb_column_dirty_mode(const dodb_table* t, uint32_t i) {
    if (!t || !t->columns || i >= t->columnCount) return 0;
    const dodb_column& c = t->columns[i];
    if (!(c.flags & DODB_COL_DIRTY)) return 0;
    // The answer is 0 for a column without dirty tracking, 1 for one that stands alone or leads
    // its group, and 2 for a follower. Only mode 1 columns are worked on directly; followers point
    // to the same bitmaps.
    if (c.group == 0 || i == 0 || t->columns[i - 1].group != c.group) return 1;
    return 2;
}

// Replaces the pointers without freeing the old bitmaps, which remain the caller's concern.
// Followers still hold the former pointers until dodb_dirty_share_leader or
// dodb_dirty_relink_table runs.
void dodb_dirty_install(dodb_table* t, uint32_t i, uint8_t* pending, uint8_t* scanned) {
    if (!t || !t->columns || i >= t->columnCount) return;
    t->columns[i].dirtyPending = pending;
    t->columns[i].dirtyScanned = scanned;
}

// Does nothing for leaders and single columns. It has to run again whenever the leader's bitmaps
// are replaced, since followers keep plain copies of the pointers.
void dodb_dirty_share_leader(dodb_table* t, uint32_t i) {
    if (!t || !t->columns || i >= t->columnCount) return;
    if (dodb_column_dirty_mode(t, i) != 2) return;
    dodb_column* lead = Leader(t, i);
    t->columns[i].dirtyPending = lead->dirtyPending;
    t->columns[i].dirtyScanned = lead->dirtyScanned;
}

void dodb_dirty_relink_table(dodb_table* t) {
    if (!t || !t->columns) return;
    for (uint32_t i = 0; i < t->columnCount; ++i) dodb_dirty_share_leader(t, i);
}

// Drops the pointers without freeing them, and resets the token along with them.
void dodb_dirty_forget(dodb_table* t, uint32_t i) {
    if (!t || !t->columns || i >= t->columnCount) return;
    t->columns[i].dirtyPending = nullptr;
    t->columns[i].dirtyScanned = nullptr;
    t->columns[i].scanToken = 0;
}

void dodb_mark_rows_dirty(dodb_table* t, uint64_t first, uint64_t count) {
    if (!t || !t->columns || t->columnCount == 0 || count == 0) return;
    // Clamped to the capacity, unlike dodb_dirty_mark, which stops at the row count, so rows can
    // be marked before the count includes them.
    uint64_t end = first + count < first ? t->capacity : first + count;
    if (end > t->capacity) end = t->capacity;
    if (first >= end) return;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        // followers hold their leader's pointer: marking the leader marks the group
        if ((c.flags & DODB_COL_DIRTY) && c.dirtyPending && dodb_column_dirty_mode(t, i) == 1)
            dodb_bits_set_range(c.dirtyPending, first, end);
    }
}

// Carries the marks along when row s takes the place of row d. The target becomes pending, because
// its content has changed, and both rows leave the scanned set. With d equal to s, the row's marks
// are simply removed.
void dodb_dirty_move_row(dodb_table* t, uint64_t d, uint64_t s) {
    if (!t || !t->columns) return;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        // Followers share the leader's bitmaps, so handling the leader alone covers the group.
        if (dodb_column_dirty_mode(t, i) != 1) continue;
        dodb_column& c = t->columns[i];
        if (c.dirtyPending) {
            dodb_bit_clear(c.dirtyPending, s);
            if (d != s) dodb_bit_set(c.dirtyPending, d);
        }
        if (c.dirtyScanned) {
            dodb_bit_clear(c.dirtyScanned, s);
            dodb_bit_clear(c.dirtyScanned, d);
        }
    }
}

}  // extern "C"

namespace Oskeldar::Quorvane::DoDB {

int64_t LookupTableColumn(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                          void** outData, dodb_rows_epoch* outRowsEpoch) {
    dodb_table* t = dodb_name_index_find(table, tableLength);
    if (t && column) {
        int64_t ci = dodb_find_column(t, column, columnLength);
        // A DIRTY column is refused here, since writes through a bare pointer would leave no mark;
        // dodb_column_get_dirty hands out the pointer together with the bitmap.
        if (ci >= 0 && (t->columns[ci].flags & DODB_COL_DIRTY)) {
            if (outData) *outData = nullptr;
            if (outRowsEpoch) *outRowsEpoch = dodb_rows_epoch{0, 0};
            return DODB_E_DIRTY_COLUMN;
        }
        if (ci >= 0) dodb_zone_map_mark_stale(&t->columns[ci]);
    }
    // Unknown tables and columns fall through to this call, which supplies their error codes.
    return dodb_column_get(table, tableLength, column, columnLength, outData, outRowsEpoch);
}

}  // namespace Oskeldar::Quorvane::DoDB
