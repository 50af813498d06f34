// Hash grouping with SUM, COUNT, MIN, MAX and AVG per group, the slot materialiser that
// turns a slot table into a columnar result, and grouping of join pairs.
//
// NULL cells take no part in an aggregate: COUNT(column) counts the values, SUM, MIN, MAX
// and AVG of a group without any value are NULL. A NULL key is a key of its own (all NULL
// keys of a column form one group), never equal to a stored value.
#include <cstdlib>
#include <cstring>

#include "Ecs/DoDB/Sql/DoDbSqlResults.h"

namespace {

// Goes through memcpy because values sit at unaligned places: the result header, for one, holds
// its 32-bit counts at byte offsets 1 and 5. Dereferencing a cast pointer there would be undefined
// behaviour.
template <class T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <class T>
void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// Cell width for grouping inputs; 0 for kinds that are not read.
uint32_t GroupCellWidth(uint32_t kind) {
    // BOOL lands in the default with width 0 because its cells are single bits, not bytes. Callers
    // that accept BOOL have to test for it before they use the width.
    switch (kind) {
        case DODB_INT8: case DODB_UINT8: return 1;
        case DODB_INT16: case DODB_UINT16: return 2;
        case DODB_INT: case DODB_UINT32: case DODB_FLOAT: return 4;
        case DODB_BIGINT: case DODB_UINT64: case DODB_DOUBLE: case DODB_TIMESTAMP: return 8;
        case DODB_VARCHAR: return 32;
        default: return 0;
    }
}

// FLOAT is refused as a key because ReadKey fetches values through dodb_cell_as_integer, whose
// default branch reads eight bytes at row * 8, while a FLOAT cell is four bytes wide.
bool KeyKindAllowed(uint32_t kind) {
    return kind == DODB_BOOL || (GroupCellWidth(kind) != 0 && kind != DODB_FLOAT);
}
// Text has no place in an eight-byte accumulator, so VARCHAR is refused. FLOAT is accepted here,
// unlike for keys, because SourceBits widens it to double first.
bool SourceKindAllowed(uint32_t kind) {
    return kind == DODB_BOOL || (GroupCellWidth(kind) != 0 && kind != DODB_VARCHAR);
}
bool IsDoubleKind(uint32_t kind) { return kind == DODB_FLOAT || kind == DODB_DOUBLE; }

// Header kind of an aggregate's column.
uint32_t AggregateKind(uint32_t function, uint32_t sourceKind, bool hasSource) {
    // The order of the tests matters: AVG is DOUBLE even over integers, and COUNT is BIGINT
    // whatever it counts. SUM over INT8 therefore reports BIGINT, the width in which it is
    // accumulated.
    if (function == DODB_AGG_AVG) return DODB_DOUBLE;
    if (function == DODB_AGG_COUNT || !hasSource) return DODB_BIGINT;
    if (IsDoubleKind(sourceKind)) return DODB_DOUBLE;
    // An unsigned 64-bit minimum or maximum keeps its kind so that it reads back unsigned.
    if (sourceKind == DODB_UINT64 && (function == DODB_AGG_MIN || function == DODB_AGG_MAX)) return DODB_UINT64;
    return DODB_BIGINT;
}

// A null bitmap means that the column has a value in every row.
bool HasValue(const uint8_t* validity, uint64_t row) { return !validity || dodb_bit_get(validity, row); }

// Brings a source cell to the one 64-bit form the accumulators use: the bit pattern of a double
// for FLOAT and DOUBLE, a sign- or zero-extended integer otherwise. Accumulate and HavingHolds
// must be given the same kind to read those bits back correctly.
uint64_t SourceBits(const void* cells, uint64_t row, uint32_t kind) {
    auto* p = static_cast<const uint8_t*>(cells);
    if (kind == DODB_FLOAT) {
        double d = Load<float>(p + row * 4);
        return Load<uint64_t>(reinterpret_cast<const uint8_t*>(&d));
    }
    if (kind == DODB_DOUBLE) return Load<uint64_t>(p + row * 8);
    return uint64_t(dodb_cell_as_integer(cells, row, kind));
}

// Reinterprets the stored bits and converts nothing; an integer accumulator needs a numeric cast
// instead.
double AsDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
uint64_t Bits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

// Folds one value into an accumulator that already holds `count` values.
void Accumulate(uint8_t* acc, uint8_t* countField, uint32_t function, uint32_t kind, uint64_t v) {
    // The count is raised before the function is looked at, since COUNT needs nothing else and the
    // other functions use it later to tell NULL from a value and, for AVG, as the divisor.
    uint64_t count = Load<uint64_t>(countField);
    Store<uint64_t>(countField, count + 1);
    if (function == DODB_AGG_COUNT) return;
    // The first value is copied, not folded, because the slot starts zeroed: MIN over 5 and 7
    // would otherwise compare with 0 and yield 0.
    if (count == 0) {
        Store<uint64_t>(acc, v);
        return;
    }
    uint64_t a = Load<uint64_t>(acc);
    if (IsDoubleKind(kind)) {
        double x = AsDouble(a), y = AsDouble(v);
        if (function == DODB_AGG_MIN) x = y < x ? y : x;
        else if (function == DODB_AGG_MAX) x = y > x ? y : x;
        else x += y;
        Store<uint64_t>(acc, Bits(x));
        return;
    }
    // AVG keeps a plain sum here; the division by the value count waits until the result is read
    // or the HAVING test runs.
    if (function == DODB_AGG_SUM || function == DODB_AGG_AVG) a += v;  // wraps modulo 2^64
    else if (kind == DODB_UINT64) a = (function == DODB_AGG_MIN) == (v < a) ? v : a;
    else {
        int64_t x = int64_t(a), y = int64_t(v);
        // One expression serves both functions. With 3 held and 5 arriving, y < x is false: for
        // MIN the two sides differ and 3 stays, for MAX they agree and 5 is taken. Equal values
        // make no difference either way.
        a = (function == DODB_AGG_MIN) == (y < x) ? v : a;
    }
    Store<uint64_t>(acc, a);
}

// One key of the current row. Text keys use text and length, the others value; the fields not used
// stay zero, and all three are zero for NULL.
struct KeyRead {
    bool present;
    const uint8_t* text;
    uint32_t length;
    uint64_t value;
};

// NULL returns zeros, so it hashes like the key 0 and starts probing at the same slot; the present
// flag, compared in SlotMatches, keeps the two groups apart. A DOUBLE key is held as its bit
// pattern and matched on those bits, which is why negative zero has to be folded into zero here.
KeyRead ReadKey(const dodb_group_key& k, uint64_t row) {
    KeyRead r{HasValue(k.validity, row), nullptr, 0, 0};
    if (!r.present) return r;
    if (k.kind == DODB_VARCHAR) r.text = dodb_text_cell_bytes(static_cast<const uint8_t*>(k.cells) + row * 32, &r.length);
    else r.value = uint64_t(dodb_cell_as_integer(k.cells, row, k.kind));
    if (k.kind == DODB_DOUBLE && r.value == (uint64_t(1) << 63)) r.value = 0;  // -0.0 groups with 0.0
    return r;
}

// Inside an entry the text pointer is at offset 0, its length at 8 and the non-text value at 16.
// The presence words are kept in a separate array of the slot.
uint8_t* KeyEntry(uint8_t* slot, uint32_t k) { return slot + kDoDbGroupSlotKeys + kDoDbGroupKeyEntry * k; }

// Compares the full key, since different keys can share a hash or meet along a probe path.
// Presence is compared first; two NULLs then match without a look at the entry.
bool SlotMatches(uint8_t* slot, const KeyRead* keys, uint32_t keyCount, const dodb_group_key* specs) {
    for (uint32_t k = 0; k < keyCount; ++k) {
        const bool present = Load<uint64_t>(slot + kDoDbGroupSlotKeyPresent + 8 * k) != 0;
        if (present != keys[k].present) return false;
        if (!present) continue;
        uint8_t* e = KeyEntry(slot, k);
        if (specs[k].kind == DODB_VARCHAR) {
            const uint32_t length = Load<uint32_t>(e + 8);
            if (length != keys[k].length) return false;
            const uint8_t* text = Load<const uint8_t*>(e);
            // The length test keeps memcmp away from the pointers of empty text.
            if (length && std::memcmp(text, keys[k].text, length) != 0) return false;
        } else if (Load<uint64_t>(e + 16) != keys[k].value) {
            return false;
        }
    }
    return true;
}

// Takes a three-way result c (negative, zero, positive) and an operator code: 0 equal, 2 less, 3
// less or equal, 4 greater, 5 greater or equal, anything else not equal. With op 3 and c = 0 the
// answer is true.
bool HavingCompare(int32_t op, int c) {
    switch (op) {
        case 0: return c == 0;
        case 2: return c < 0;
        case 3: return c <= 0;
        case 4: return c > 0;
        case 5: return c >= 0;
        default: return c != 0;
    }
}

// Tests one finished group. The HAVING aggregate has its own accumulator and value count in the
// slot, so it need not appear among the selected aggregates. For COUNT, null cells select the row
// count and non-null cells the count of values.
bool HavingHolds(const dodb_group_having& h, const uint8_t* slot) {
    const uint64_t rows = Load<uint64_t>(slot + kDoDbGroupSlotRowCount);
    const uint64_t count = Load<uint64_t>(slot + kDoDbGroupSlotHaving + 8);
    const uint64_t acc = Load<uint64_t>(slot + kDoDbGroupSlotHaving);
    if (h.function == DODB_AGG_COUNT) {
        const int64_t v = int64_t(h.cells ? count : rows);
        return HavingCompare(h.op, v < h.constant ? -1 : (v > h.constant ? 1 : 0));
    }
    if (count == 0) return false;  // NULL satisfies no comparison
    if (h.function == DODB_AGG_AVG || IsDoubleKind(h.kind)) {
        // The accumulator's form follows the source kind, so an integer sum is cast while a double
        // is reinterpreted. AVG over 3 and 4 holds 7 with count 2 and compares 3.5 with the
        // constant.
        double v = IsDoubleKind(h.kind) ? AsDouble(acc) : double(int64_t(acc));
        if (h.function == DODB_AGG_AVG) v /= double(count);
        const double c = double(h.constant);
        // Only NaN differs from itself. It has no place in a three-way result, so it is settled
        // here: it satisfies "not equal" (op 1) and nothing else.
        if (v != v) return h.op == 1;
        return HavingCompare(h.op, v < c ? -1 : (v > c ? 1 : 0));
    }
    const int64_t v = int64_t(acc);
    return HavingCompare(h.op, v < h.constant ? -1 : (v > h.constant ? 1 : 0));
}

// Row-encoding cell bytes of a key kind.
uint32_t KeyCellBytes(uint32_t kind) {
    if (kind == DODB_BOOL) return 1;
    uint32_t w = GroupCellWidth(kind);
    return w == 0 || w > 8 ? 8 : w;
}

// A kind refused here makes dodb_slot_materialize return DODB_E_KIND before it writes anything,
// and dodb_group_aggregate answers that code by falling back to the row encoding. The range test
// depends on the numeric order of the kind constants.
bool MaterializableKind(uint32_t kind) {
    return kind <= DODB_UINT64 || kind == DODB_DOUBLE || kind == DODB_VARCHAR || kind == DODB_BLOB ||
           kind == DODB_TIMESTAMP;
}

// Bounded cursor over the caller's buffer. Failure sticks: with capacity 20 and position 15 a
// request for 6 bytes fails, and a later request for 1 byte fails too although it would fit, so
// the output cannot have a gap. Callers write only through a non-null pointer and check failed at
// the end.
struct Writer {
    uint8_t* buffer;
    uint64_t capacity;
    uint64_t position;
    bool failed;
    uint8_t* Take(uint64_t n) {
        if (failed || position + n > capacity) {
            failed = true;
            return nullptr;
        }
        uint8_t* p = buffer + position;
        position += n;
        return p;
    }
};

// Indexed by aggregate function code, so the order of the names must follow the order of those
// codes.
const char* const kFunctionNames[5] = {"sum", "count", "min", "max", "avg"};

// The limits of 8 keys and 16 aggregates protect the fixed arrays in dodb_group_aggregate:
// keys[8], and kinds and columns with 24 entries for both together.
int64_t ValidateRequest(const dodb_group_request* q) {
    if (!q || !q->buffer || q->keyCount < 1 || q->keyCount > 8 || q->aggregateCount < 1 || q->aggregateCount > 16)
        return DODB_E_INVALID;
    for (uint32_t k = 0; k < q->keyCount; ++k) {
        if (!q->keys[k].cells) return DODB_E_INVALID;
        if (!KeyKindAllowed(q->keys[k].kind)) return DODB_E_KIND;
    }
    for (uint32_t a = 0; a < q->aggregateCount; ++a) {
        const dodb_group_agg& g = q->aggregates[a];
        if (g.function > DODB_AGG_AVG) return DODB_E_INVALID;
        // COUNT may come with null cells, meaning COUNT(*), or with a column of a kind that is not
        // otherwise readable.
        if (g.function == DODB_AGG_COUNT) continue;  // only validity is read
        if (!g.cells) return DODB_E_INVALID;
        if (!SourceKindAllowed(g.kind)) return DODB_E_KIND;
    }
    if (q->having.present) {
        if (q->having.function > DODB_AGG_AVG) return DODB_E_INVALID;
        if (q->having.function != DODB_AGG_COUNT) {
            if (!q->having.cells) return DODB_E_INVALID;
            if (!SourceKindAllowed(q->having.kind)) return DODB_E_KIND;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

// Signed kinds are sign-extended and unsigned ones zero-extended. The default branch returns eight
// raw bytes, which gives the bit pattern for DOUBLE and UINT64, so callers must keep out kinds of
// another width such as FLOAT and VARCHAR.
int64_t dodb_cell_as_integer(const void* cells, uint64_t row, uint32_t kind) {
    auto* p = static_cast<const uint8_t*>(cells);
    switch (kind) {
        case DODB_INT8: return int8_t(p[row]);
        case DODB_UINT8: return p[row];
        case DODB_INT16: return Load<int16_t>(p + row * 2);
        case DODB_UINT16: return Load<uint16_t>(p + row * 2);
        case DODB_INT: return Load<int32_t>(p + row * 4);
        case DODB_UINT32: return Load<uint32_t>(p + row * 4);
        case DODB_BOOL: return dodb_bit_get(p, row) ? 1 : 0;
        default: return Load<int64_t>(p + row * 8);
    }
}

// Works in three steps: list the occupied slots that pass the filter, sort that list by a column
// named in the header, then have dodb_result_fit_columns write the listed slots. The header's
// column descriptors must already lie in the buffer before `start`, because the sort column is
// looked up there.
int64_t dodb_slot_materialize(uint8_t* buffer, uint64_t capacity, uint64_t start,
                              const dodb_materialize_request* q) {
    if (!q || !q->columns || q->columnCount < 1 || q->columnCount > 24 || !q->scratch) return DODB_E_INVALID;
    if (q->occupancyWidth != 4 && q->occupancyWidth != 8) return DODB_E_INVALID;
    if (q->slotCount && !q->slots) return DODB_E_INVALID;
    for (uint32_t c = 0; c < q->columnCount; ++c)
        if (!MaterializableKind(q->columns[c].kind)) return DODB_E_KIND;
    // The scratch area holds two arrays of scratchSlots entries each: the kept slot numbers, then
    // the sorted list.
    const uint64_t room = q->scratchSlots;
    uint32_t* kept = q->scratch;
    uint32_t* positions = q->scratch + room;
    uint64_t count = 0;
    for (uint64_t s = 0; s < q->slotCount; ++s) {
        const uint8_t* slot = q->slots + s * q->stride;
        uint64_t occupancy = q->occupancyWidth == 4 ? Load<uint32_t>(slot + q->occupancyOffset)
                                                    : Load<uint64_t>(slot + q->occupancyOffset);
        if (occupancy == q->emptyValue) continue;
        if (q->filter.enabled) {
            const int64_t v = Load<int64_t>(slot + q->filter.valueOffset), c = q->filter.constant;
            const int op = q->filter.op;
            // The operator codes are those of HavingCompare, with 1 for "not equal".
            bool pass = op == 0 ? v == c : op == 1 ? v != c : op == 2 ? v < c : op == 3 ? v <= c : op == 4 ? v > c : v >= c;
            if (!pass) continue;
        }
        // Stops before the kept list would run into the second half of the scratch area.
        if (count >= room) return DODB_E_INVALID;
        kept[count++] = uint32_t(s);
    }
    const uint32_t* list = kept;

    if ((q->direction == 1 || q->direction == 2) && count >= 2 && q->orderName && buffer &&
        start >= kDoDbResultHeaderFixed) {
        // Without a match the column stays -1 and the rows keep slot order, which is no error.
        int64_t column = -1;
        uint64_t at = kDoDbResultHeaderFixed;
        for (uint32_t c = 0; c < q->columnCount && at + 2 <= start; ++c) {
            // Each descriptor is a kind byte, a length byte and the name, so a three-byte name
            // moves the cursor by 5. The bounds tests stop the walk at `start`.
            const uint32_t length = buffer[at + 1];
            if (at + 2 + length > start) break;
            if (dodb_name_equal_counted(reinterpret_cast<const char*>(buffer + at + 2), length, q->orderName,
                                        q->orderNameLength)) {
                column = c;
                break;
            }
            at += 2 + length;
        }
        const dodb_slot_column* col = column >= 0 ? &q->columns[column] : nullptr;
        if (col && col->kind != DODB_VARCHAR && col->kind != DODB_BLOB) {
            // One block holds both arrays, eight bytes of key and one null byte per row. The keys
            // come first so that they are aligned: for 3 rows the block is 27 bytes and the null
            // bytes begin at 24.
            uint64_t* keys = static_cast<uint64_t*>(std::malloc(count * 9));
            if (!keys) return DODB_E_NO_MEMORY;
            uint8_t* nulls = reinterpret_cast<uint8_t*>(keys + count);
            // Tells the sort how to read the key bits: 2 for DOUBLE, 1 for the unsigned kinds and
            // BOOL, 0 for the rest.
            uint32_t keyClass = 0;
            if (col->kind == DODB_DOUBLE) keyClass = 2;
            else if ((col->kind >= DODB_UINT8 && col->kind <= DODB_UINT64) || col->kind == DODB_BOOL) keyClass = 1;
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t* slot = q->slots + uint64_t(kept[i]) * q->stride;
                // The presence word may be a flag or a value count; zero means NULL in both cases.
                nulls[i] = col->presenceMarker && Load<uint64_t>(slot + col->presenceOffset) == 0;
                uint64_t v = dodb_slot_fetch_value(col, slot, kept[i]);
                switch (col->kind) {  // the output kind's width and signedness
                    // The order has to agree with what the narrow output cell will show: a fetched
                    // 200 becomes -56 in an INT8 column and must sort as -56.
                    case DODB_INT8: v = uint64_t(int64_t(int8_t(v))); break;
                    case DODB_INT16: v = uint64_t(int64_t(int16_t(v))); break;
                    case DODB_INT: v = uint64_t(int64_t(int32_t(v))); break;
                    case DODB_UINT8: v = uint8_t(v); break;
                    case DODB_UINT16: v = uint16_t(v); break;
                    case DODB_UINT32: v = uint32_t(v); break;
                    default: break;
                }
                keys[i] = v;
                positions[i] = uint32_t(i);
            }
            dodb_sort_by_value_nulls(positions, keys, nulls, count, keyClass, q->direction);
            std::free(keys);
            // The sort permutes indexes into the key arrays, not slot numbers, so they are
            // translated afterwards. Each entry is read before it is overwritten, and the kept
            // list is left as it was.
            for (uint64_t i = 0; i < count; ++i) positions[i] = kept[positions[i]];
            list = positions;
        }
    }
    const uint64_t selected = count;
    // Applied after the sort, so the limit keeps the first rows of the requested order. A limit
    // below 1 keeps all rows.
    if (q->limit >= 1 && uint64_t(q->limit) < count) count = uint64_t(q->limit);

    dodb_slot_table table{q->slots, q->stride, q->columns};
    uint64_t written = 0;
    int64_t r = dodb_result_fit_columns(buffer, capacity, start, nullptr, q->columnCount, list, count, -1, &table,
                                        nullptr, &written);
    (void)selected;
    // A strict request treats a result with fewer rows than asked for as an error; otherwise the
    // shortened result is returned with its length.
    if (r >= 0 && q->strict && written < count) return DODB_E_SMALL_BUFFER;
    return r;
}

// Folds each input row into a hash table slot for its key, drops the groups that fail HAVING,
// writes the header and then encodes the groups, in columns when the flags ask for it or else row
// by row. Returns the bytes written or a negative code. Without an order the groups come out in
// slot order, not input order.
int64_t dodb_group_aggregate(const dodb_group_request* q) {
    if (int64_t bad = ValidateRequest(q)) return bad;
    // Without a row list the scan covers rows 0 to tableRows - 1.
    const uint64_t rows = q->rows ? q->rowCount : q->tableRows;
    // Starts at 16 and doubles, so the count stays a power of two, as the mask below requires. 100
    // rows ask for 216 slots and get 256, which leaves the table less than half full; the cap can
    // make large inputs denser.
    uint64_t slots = 16;
    while (slots < 2 * rows + 16 && slots < kDoDbGroupMaxSlots) slots *= 2;
    // Zeroed memory is part of the design: an occupied word of 0 marks a free slot, and counts
    // start at 0 without further setup.
    uint8_t* table = static_cast<uint8_t*>(std::calloc(slots, kDoDbGroupSlotBytes));
    if (!table) return DODB_E_NO_MEMORY;
    const uint64_t mask = slots - 1;
    const uint32_t keyCount = q->keyCount, aggCount = q->aggregateCount;
    uint64_t groups = 0;
    KeyRead keys[8];

    for (uint64_t i = 0; i < rows; ++i) {
        const uint64_t row = q->rows ? q->rows[i] : i;
        // Text is mixed in byte by byte, other keys as one 64-bit value. The keys are chained into
        // a single hash, so their order counts.
        uint64_t h = kDoDbGroupHashSeed;
        for (uint32_t k = 0; k < keyCount; ++k) {
            keys[k] = ReadKey(q->keys[k], row);
            if (q->keys[k].kind == DODB_VARCHAR && keys[k].present)
                for (uint32_t b = 0; b < keys[k].length; ++b) h = (h ^ keys[k].text[b]) * kDoDbGroupHashPrime;
            else h = (h ^ keys[k].value) * kDoDbGroupHashPrime;
        }
        uint64_t index = h & mask;
        uint8_t* slot = nullptr;
        bool fresh = false;
        // Linear probing with wrap-around. The first free slot proves that the group does not
        // exist yet, which holds because no slot is released while rows are being read. The probe
        // limit ends the search when the table is full.
        for (uint64_t probe = 0; probe < slots; ++probe, index = (index + 1) & mask) {
            uint8_t* s = table + index * kDoDbGroupSlotBytes;
            if (Load<uint32_t>(s + kDoDbGroupSlotOccupied) == 0) {
                slot = s;
                fresh = true;
                break;
            }
            if (SlotMatches(s, keys, keyCount, q->keys)) {
                slot = s;
                break;
            }
        }
        if (!slot) {  // every slot holds another group
            std::free(table);
            return DODB_E_NO_MEMORY;
        }
        if (fresh) {
            Store<uint32_t>(slot + kDoDbGroupSlotOccupied, 1);
            for (uint32_t k = 0; k < keyCount; ++k) {
                uint8_t* e = KeyEntry(slot, k);
                // Only the pointer is stored, so the text it refers to must stay in place until
                // the result is written.
                Store<const uint8_t*>(e, keys[k].text);
                Store<uint32_t>(e + 8, keys[k].length);
                Store<uint64_t>(e + 16, keys[k].value);
                Store<uint64_t>(slot + kDoDbGroupSlotKeyPresent + 8 * k, keys[k].present ? 1 : 0);
            }
            groups += 1;
        }
        // Counts rows even when their aggregated cells are NULL; COUNT(*) reads this number.
        Store<int64_t>(slot + kDoDbGroupSlotRowCount, Load<int64_t>(slot + kDoDbGroupSlotRowCount) + 1);
        for (uint32_t a = 0; a < aggCount; ++a) {
            const dodb_group_agg& g = q->aggregates[a];
            if (!HasValue(g.validity, row)) continue;
            // COUNT passes a dummy 0 and never touches the cells, so a column of an unreadable
            // kind can still be counted.
            const uint64_t v = g.function == DODB_AGG_COUNT || !g.cells ? 0 : SourceBits(g.cells, row, g.kind);
            Accumulate(slot + kDoDbGroupSlotAccumulators + 8 * a, slot + kDoDbGroupSlotValueCounts + 8 * a,
                       g.function, g.kind, v);
        }
        if (q->having.present && HasValue(q->having.validity, row)) {
            const dodb_group_having& hv = q->having;
            const uint64_t v = hv.function == DODB_AGG_COUNT || !hv.cells ? 0 : SourceBits(hv.cells, row, hv.kind);
            Accumulate(slot + kDoDbGroupSlotHaving, slot + kDoDbGroupSlotHaving + 8, hv.function, hv.kind, v);
        }
    }
    if (q->having.present)
        for (uint64_t s = 0; s < slots; ++s) {
            uint8_t* slot = table + s * kDoDbGroupSlotBytes;
            // Reads the occupied word at the very start of the slot, as the row encoder below
            // does, so kDoDbGroupSlotOccupied has to stay 0.
            if (Load<uint32_t>(slot) && !HavingHolds(q->having, slot)) {
                // Releasing a slot breaks the probe chains running through it, which is harmless
                // only because no lookup follows. The group count must drop with it, as it sizes
                // the scratch area and goes into the header.
                Store<uint32_t>(slot, 0);
                groups -= 1;
            }
        }

    // Header: tag 1, counts, descriptors.
    Writer w{q->buffer, q->capacity, 0, false};
    uint32_t kinds[24];
    if (uint8_t* p = w.Take(kDoDbResultHeaderFixed)) {
        // The fixed part is the tag byte, a 32-bit column count and a 32-bit row count; one
        // descriptor per column follows, keys before aggregates.
        p[0] = kDoDbTagRows;
        Store<uint32_t>(p + 1, keyCount + aggCount);
        Store<uint32_t>(p + 5, uint32_t(groups));
    }
    for (uint32_t c = 0; c < keyCount + aggCount; ++c) {
        const char* name;
        uint32_t length;
        if (c < keyCount) {
            kinds[c] = q->keys[c].kind;
            name = q->keys[c].name;
            length = q->keys[c].nameLength;
        } else {
            const dodb_group_agg& g = q->aggregates[c - keyCount];
            kinds[c] = AggregateKind(g.function, g.kind, g.cells != nullptr);
            name = g.name;
            length = g.nameLength;
        }
        if (!name) length = 0;
        if (length > kDoDbMaxName) length = kDoDbMaxName;
        if (uint8_t* p = w.Take(2 + length)) {
            p[0] = uint8_t(kinds[c]);
            p[1] = uint8_t(length);
            if (length) std::memcpy(p + 2, name, length);
        }
    }
    if (w.failed) {
        std::free(table);
        return DODB_E_GROUP_FIT;
    }
    const uint64_t headerLength = w.position;

    if (q->flags & DODB_GROUP_MATERIALIZE) {
        dodb_slot_column columns[24];
        // COUNT columns rely on this: their presence marker stays 0, so a count is never shown as
        // NULL.
        std::memset(columns, 0, sizeof columns);
        for (uint32_t k = 0; k < keyCount; ++k) {
            dodb_slot_column& c = columns[k];
            c.kind = kinds[k];
            const uint32_t entry = kDoDbGroupSlotKeys + kDoDbGroupKeyEntry * k;
            c.mode = DODB_FETCH_RAW;
            // A text column points at the stored pointer and finds the length through
            // secondOffset; other keys are read from the value field 16 bytes into the entry.
            c.valueOffset = q->keys[k].kind == DODB_VARCHAR ? entry : entry + 16;
            c.secondOffset = entry + 8;
            c.presenceOffset = kDoDbGroupSlotKeyPresent + 8 * k;
            c.presenceMarker = 1;
        }
        for (uint32_t a = 0; a < aggCount; ++a) {
            const dodb_group_agg& g = q->aggregates[a];
            dodb_slot_column& c = columns[keyCount + a];
            c.kind = kinds[keyCount + a];
            const uint32_t acc = kDoDbGroupSlotAccumulators + 8 * a, cnt = kDoDbGroupSlotValueCounts + 8 * a;
            if (g.function == DODB_AGG_COUNT) {
                c.valueOffset = g.cells ? cnt : kDoDbGroupSlotRowCount;
                continue;
            }
            c.valueOffset = acc;
            // The value count serves twice, as the divisor for AVG and as the presence word that
            // turns a group without values into NULL.
            c.secondOffset = cnt;
            c.presenceOffset = cnt;
            c.presenceMarker = 1;
            if (g.function == DODB_AGG_AVG) c.mode = IsDoubleKind(g.kind) ? DODB_FETCH_AVG_DOUBLE : DODB_FETCH_AVG_INT;
        }
        // Ordering by function: the first aggregate with it, under its own header name.
        const char* orderName = q->orderName;
        uint32_t orderLength = q->orderNameLength;
        // An order by function replaces any order name given. If no aggregate uses that function
        // the name stays null and the materialiser does not sort.
        if (q->orderIndex >= 0) {
            orderName = nullptr;
            for (uint32_t a = 0; a < aggCount; ++a)
                if (int32_t(q->aggregates[a].function) == q->orderIndex) {
                    orderName = q->aggregates[a].name;
                    orderLength = q->aggregates[a].nameLength > kDoDbMaxName ? kDoDbMaxName : q->aggregates[a].nameLength;
                    if (!orderName) {
                        orderName = kFunctionNames[q->orderIndex];
                        orderLength = uint32_t(std::strlen(orderName));
                    }
                    break;
                }
        }
        // The extra entry keeps the allocation non-empty when HAVING has removed all groups, and
        // the size covers both 32-bit lists the materialiser places there.
        uint32_t* scratch = static_cast<uint32_t*>(std::malloc((groups + 1) * 16));
        if (!scratch) {
            std::free(table);
            return DODB_E_NO_MEMORY;
        }
        dodb_materialize_request m{};
        m.slots = table;
        m.stride = kDoDbGroupSlotBytes;
        m.slotCount = slots;
        m.occupancyOffset = kDoDbGroupSlotOccupied;
        m.occupancyWidth = 4;
        m.emptyValue = 0;
        m.strict = (q->flags & DODB_GROUP_STRICT) ? 1 : 0;
        m.columnCount = keyCount + aggCount;
        m.columns = columns;
        m.scratch = scratch;
        m.scratchSlots = groups + 1;
        m.orderName = orderName;
        m.orderNameLength = orderLength;
        m.direction = q->direction;
        m.limit = q->limit;
        int64_t r = dodb_slot_materialize(q->buffer, q->capacity, headerLength, &m);
        std::free(scratch);
        // Only an unsupported kind falls through to the row encoding; success and other errors are
        // final.
        if (r != DODB_E_KIND) {
            std::free(table);
            return r;
        }
        q->buffer[0] = kDoDbTagRows;  // back to the row encoding
        Store<uint32_t>(q->buffer + 5, uint32_t(groups));
    }

    // The writer still stands at the end of the header, so rows start right there. Each cell
    // begins with a byte that is 1 for NULL, with nothing after it, or 0 before a value.
    for (uint64_t s = 0; s < slots && !w.failed; ++s) {
        uint8_t* slot = table + s * kDoDbGroupSlotBytes;
        if (!Load<uint32_t>(slot)) continue;
        for (uint32_t k = 0; k < keyCount; ++k) {
            const uint8_t* e = KeyEntry(slot, k);
            if (!Load<uint64_t>(slot + kDoDbGroupSlotKeyPresent + 8 * k)) {
                if (uint8_t* p = w.Take(1)) p[0] = 1;
                continue;
            }
            if (q->keys[k].kind == DODB_VARCHAR) {
                const uint32_t length = Load<uint32_t>(e + 8);
                // Text takes the marker, a 16-bit length and the bytes, so "abc" needs 6.
                if (uint8_t* p = w.Take(3 + uint64_t(length))) {
                    p[0] = 0;
                    Store<uint16_t>(p + 1, uint16_t(length));
                    if (length) std::memcpy(p + 3, Load<const uint8_t*>(e), length);
                }
                continue;
            }
            const uint32_t bytes = KeyCellBytes(q->keys[k].kind);
            if (uint8_t* p = w.Take(1 + bytes)) {
                p[0] = 0;
                // Copying from the start of the 64-bit value yields its low bytes on a
                // little-endian machine only.
                std::memcpy(p + 1, e + 16, bytes);  // low bytes of the value
            }
        }
        for (uint32_t a = 0; a < aggCount; ++a) {
            const dodb_group_agg& g = q->aggregates[a];
            const uint64_t count = Load<uint64_t>(slot + kDoDbGroupSlotValueCounts + 8 * a);
            uint64_t v = Load<uint64_t>(slot + kDoDbGroupSlotAccumulators + 8 * a);
            // COUNT is handled before the empty test, so a group without values gives 0 where the
            // other functions give NULL.
            if (g.function == DODB_AGG_COUNT) {
                v = g.cells ? count : Load<uint64_t>(slot + kDoDbGroupSlotRowCount);
            } else if (count == 0) {
                if (uint8_t* p = w.Take(1)) p[0] = 1;
                continue;
            } else if (g.function == DODB_AGG_AVG) {
                const double sum = IsDoubleKind(g.kind) ? AsDouble(v) : double(int64_t(v));
                v = Bits(sum / double(count));
            }
            if (uint8_t* p = w.Take(9)) {
                p[0] = 0;
                Store<uint64_t>(p + 1, v);
            }
        }
    }
    std::free(table);
    // The header already promises the full number of groups, so a partial row encoding is not
    // returned as a result.
    if (w.failed) return DODB_E_GROUP_FIT;
    return int64_t(w.position);
}

}  // extern "C"

namespace {

// Dense copies of a column's cells and validity at a row list.
struct Gathered {
    // Both arrays belong to this object and are freed with it, also after a Gather that failed
    // halfway. Null cells mean they were not requested; null validity means that no row is NULL.
    uint8_t* cells = nullptr;
    uint8_t* validity = nullptr;
    ~Gathered() {
        std::free(cells);
        std::free(validity);
    }
    // Entry j of the copy is row rows[j] of the source, so columns gathered through different row
    // lists line up by j. A source row may occur many times.
    bool Gather(const void* source, uint32_t kind, const uint8_t* sourceValidity, const uint32_t* rows, uint64_t n,
                bool withCells) {
        auto* src = static_cast<const uint8_t*>(source);
        // Enough for n bits with room to spare, and never zero: 10 rows get 9 bytes, 0 rows get 8.
        const uint64_t bitBytes = n / 8 + 8;
        if (!withCells) {
        } else if (kind == DODB_BOOL) {
            cells = static_cast<uint8_t*>(std::calloc(bitBytes, 1));
            if (!cells) return false;
            for (uint64_t j = 0; j < n; ++j)
                if (dodb_bit_get(src, rows[j])) dodb_bit_set(cells, j);
        } else {
            const uint32_t width = GroupCellWidth(kind);
            cells = static_cast<uint8_t*>(std::malloc(n * width + 8));
            if (!cells) return false;
            // The row number is widened before the multiplication; in 32 bits, row 134,217,728
            // times a 32-byte cell would wrap to 0.
            for (uint64_t j = 0; j < n; ++j) std::memcpy(cells + j * width, src + uint64_t(rows[j]) * width, width);
        }
        if (sourceValidity) {
            validity = static_cast<uint8_t*>(std::calloc(bitBytes, 1));
            if (!validity) return false;
            for (uint64_t j = 0; j < n; ++j)
                if (dodb_bit_get(sourceValidity, rows[j])) dodb_bit_set(validity, j);
        }
        return true;
    }
};

}  // namespace

extern "C" {

// Pair j takes its key from keyRows[j], its value from valueRows[j] and its HAVING input from
// havingRows[j]. All are gathered into dense columns indexed by j, and the pairs are then grouped
// like a table of pairCount rows with one key and one aggregate.
int64_t dodb_group_pairs(const dodb_pair_group_request* q) {
    if (!q || !q->buffer || !q->keyCells || q->function > DODB_AGG_AVG) return DODB_E_INVALID;
    if (q->pairCount && (!q->keyRows || (q->valueCells && !q->valueRows))) return DODB_E_INVALID;
    // Stricter than grouping a single table: a DOUBLE key is refused here as well as FLOAT.
    if (IsDoubleKind(q->keyKind) || !KeyKindAllowed(q->keyKind)) return DODB_E_KIND;
    const bool countOnly = q->function == DODB_AGG_COUNT;
    if (q->valueCells && !countOnly && !SourceKindAllowed(q->valueKind)) return DODB_E_KIND;
    if (!q->valueCells && !countOnly) return DODB_E_INVALID;
    if (q->having.present && q->having.cells && q->pairCount && !q->havingRows) return DODB_E_INVALID;
    if (q->having.present && q->having.cells && q->having.function != DODB_AGG_COUNT &&
        !SourceKindAllowed(q->having.kind))
        return DODB_E_KIND;

    const uint64_t n = q->pairCount;
    // These must outlive the grouping call at the end, since the request points into them; their
    // destructors free the copies on every return path.
    Gathered key, value, having;
    if (!key.Gather(q->keyCells, q->keyKind, q->keyValidity, q->keyRows, n, true)) return DODB_E_NO_MEMORY;
    // COUNT(column) reads only the validity: its cells are not copied (any kind counts).
    if (q->valueCells && !value.Gather(q->valueCells, q->valueKind, q->valueValidity, q->valueRows, n, !countOnly))
        return DODB_E_NO_MEMORY;
    dodb_group_having h = q->having;
    if (h.present && h.cells) {
        if (!having.Gather(h.cells, h.kind, h.validity, q->havingRows, n, h.function != DODB_AGG_COUNT))
            return DODB_E_NO_MEMORY;
        // For COUNT(column) no cells were copied, so the key cells stand in. The pointer is only
        // tested for null there, never read as HAVING input.
        h.cells = having.cells ? having.cells : key.cells;
        h.validity = having.validity;
    }
    // A non-null stand-in marks COUNT(column) apart from COUNT(*).
    const void* valueCells = q->valueCells ? (value.cells ? value.cells : key.cells) : nullptr;

    // The row list stays null, so the grouping scans the gathered columns from 0 to tableRows - 1.
    dodb_group_request r{};
    r.keys[0] = dodb_group_key{key.cells, q->keyName, q->keyNameLength, q->keyKind, key.validity};
    r.keyCount = 1;
    r.aggregateCount = 1;
    r.aggregates[0] = dodb_group_agg{q->function, q->aggregateNameLength, q->aggregateName,
                                     valueCells, q->valueKind, 0,
                                     q->valueCells ? value.validity : nullptr};
    r.tableRows = n;
    r.buffer = q->buffer;
    r.capacity = q->capacity;
    r.flags = q->flags;
    r.orderIndex = q->orderIndex;
    r.direction = q->direction;
    r.orderName = q->orderName;
    r.orderNameLength = q->orderNameLength;
    r.limit = q->limit;
    r.having = h;
    return dodb_group_aggregate(&r);
}

// Reports a result that does not fit under the general small-buffer code; lengths and other errors
// pass through unchanged.
int64_t dodb_group_rows(const dodb_group_request* request) {
    int64_t r = dodb_group_aggregate(request);
    return r == DODB_E_GROUP_FIT ? int64_t(DODB_E_SMALL_BUFFER) : r;
}

// Applies the same translation of the error code to grouped join pairs.
int64_t dodb_group_join_pairs(const dodb_pair_group_request* request) {
    int64_t r = dodb_group_pairs(request);
    return r == DODB_E_GROUP_FIT ? int64_t(DODB_E_SMALL_BUFFER) : r;
}

}  // extern "C"
