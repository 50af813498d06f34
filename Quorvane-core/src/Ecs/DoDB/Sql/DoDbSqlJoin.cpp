// SELECT over joined tables: two tables by a unique-index probe or a nested loop, three to
// eight tables by an odometer over one row per table; the WHERE over the joined rows, the
// row set or the compact layout, and GROUP BY over a pair of tables. ON compares for
// equality only, and join keys compare by value across kinds.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbKernels.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"
#include "Ecs/DoDB/Sql/DoDbSqlResults.h"
#include "Ecs/DoDB/Sql/DoDbSqlSelectInternal.h"

namespace {

// Bounds every per-table array in this code. The FROM walk in dodb_select_join refuses a longer
// chain before it stores an item, so the loops that run to n need no check of their own.
constexpr uint32_t kMaxJoinTables = 8;


// Leans on the numeric order of the kind constants: everything up to DODB_UINT64 must be an
// integer kind. A new non-integer kind numbered below it would be taken for a join key and read as
// raw integer bytes.
bool IsIntegerKind(uint32_t k) { return k <= DODB_UINT64 || k == DODB_TIMESTAMP || k == DODB_BOOL; }
// The ON check admits just these kinds, which lets JoinReadKey treat whatever falls to its default
// case as an 8-byte signed integer.
bool IsKeyKind(uint32_t k) { return IsIntegerKind(k) || k == DODB_FLOAT || k == DODB_DOUBLE || k == DODB_VARCHAR; }

// A join key as a value: integers exactly (128 bits hold every signed and unsigned 64-bit
// value), floating point as long double (exact for both doubles and 64-bit integers).
struct Key {
    // A zeroed Key is already a NULL key, because class 0 means NULL. JoinReadKey relies on this
    // for its early return.
    uint8_t cls;                 // 0 NULL, 1 integer, 2 floating, 3 text
    __int128 i;
    long double f;
    // Borrowed, not owned: this is the pointer dodb_text_cell_bytes returned, so a Key must not
    // outlive the column data it was read from.
    const uint8_t* text;
    uint32_t length;
};

// Widens one cell to a class and a value, so that columns of different kinds can be compared
// without a case for each pair of kinds. The row must be below the table's row count, as nothing
// here checks it.
Key JoinReadKey(const dodb_column& c, uint64_t row) {
    Key k{};
    if (c.validity && !dodb_bit_get(c.validity, row)) return k;
    // Meaningful for kinds stored in cells of c.width bytes. BOOL and VARCHAR work out their own
    // position below and ignore p.
    const uint8_t* p = c.data + row * c.width;
    k.cls = 1;
    switch (c.kind) {
        case DODB_INT8: k.i = int8_t(*p); break;
        case DODB_UINT8: k.i = *p; break;
        // Cells wider than a byte are copied out with memcpy, which avoids any demand on the
        // alignment of the column data.
        case DODB_INT16: { int16_t v; std::memcpy(&v, p, 2); k.i = v; break; }
        case DODB_UINT16: { uint16_t v; std::memcpy(&v, p, 2); k.i = v; break; }
        case DODB_INT: { int32_t v; std::memcpy(&v, p, 4); k.i = v; break; }
        case DODB_UINT32: { uint32_t v; std::memcpy(&v, p, 4); k.i = v; break; }
        case DODB_UINT64: { uint64_t v; std::memcpy(&v, p, 8); k.i = v; break; }
        // Booleans are packed one bit per row, so the row number itself is the bit index.
        case DODB_BOOL: k.i = dodb_bit_get(c.data, row) ? 1 : 0; break;
        case DODB_FLOAT: { float v; std::memcpy(&v, p, 4); k.cls = 2; k.f = v; break; }
        case DODB_DOUBLE: { double v; std::memcpy(&v, p, 8); k.cls = 2; k.f = v; break; }
        case DODB_VARCHAR: k.cls = 3; k.text = dodb_text_cell_bytes(c.data + row * 32, &k.length); break;
        // Reached by DODB_BIGINT and DODB_TIMESTAMP, both read as signed 64-bit values.
        default: { int64_t v; std::memcpy(&v, p, 8); k.i = v; break; }
    }
    return k;
}

// Equality as ON means it. A NULL key equals nothing, not even another NULL, so rows with a NULL
// key drop out of the join.
bool KeysEqual(const Key& a, const Key& b) {
    if (a.cls == 0 || b.cls == 0) return false;
    // Text matches text only. The length test comes first, both to reject cheaply and so that two
    // empty strings compare equal without handing memcmp their pointers.
    if (a.cls == 3 || b.cls == 3) {
        return a.cls == b.cls && a.length == b.length && (a.length == 0 || std::memcmp(a.text, b.text, a.length) == 0);
    }
    // At 128 bits a signed -1 and an unsigned 18446744073709551615 stay different, although their
    // 64-bit patterns are the same.
    if (a.cls == 1 && b.cls == 1) return a.i == b.i;
    // An integer against a floating key is compared as long double. With a 64-bit mantissa
    // 9007199254740993 stays distinct from the double 9007199254740992, where a conversion to
    // double would make them equal. NaN matches nothing, itself included.
    const long double x = a.cls == 1 ? (long double)a.i : a.f;
    const long double y = b.cls == 1 ? (long double)b.i : b.f;
    return x == y;
}

// One FROM item. The same table may appear in several entries of a self-join, so the position in
// the array, not the table pointer, identifies a side. The alias is null when none was given and
// points into the parsed statement.
struct JoinInput {
    dodb_table* table;
    const char* alias;
    uint32_t aliasLength;
};

// An ON condition after its operands have been put in FROM order, whichever way round the query
// wrote them. The odometer depends on that order: by the time it reaches tableB it has already
// chosen a row for tableA.
struct OnPair {
    uint32_t tableA, tableB;     // tableA < tableB
    int64_t columnA, columnB;
};

// Index of the table a qualifier names among the first `upto`, alias first; -1.
int64_t QualifiedTable(const JoinInput* in, uint32_t upto, const char* q, uint32_t length) {
    // All aliases are tried before any table name, so an alias wins even over an earlier table
    // whose real name is the same.
    for (uint32_t i = 0; i < upto; ++i)
        if (in[i].alias && dodb_ascii_equal_ci(in[i].alias, in[i].aliasLength, q, length)) return i;
    // An aliased table still answers to its own name. In a self-join "t JOIN t b", the qualifier t
    // finds entry 0 and b finds entry 1.
    for (uint32_t i = 0; i < upto; ++i)
        if (dodb_name_field_matches(in[i].table->name, q, length)) return i;
    return -1;
}

// A column name in the joined tables: qualified by a table name or alias, else the first
// table in `order` that has it. false when not found.
bool ResolveJoined(const JoinInput* in, uint32_t count, const SqlNode* name, const uint32_t* order, uint32_t orderCount,
                   uint32_t* side, int64_t* column) {
    // side and column are written on success only, so a caller's defaults survive a failed lookup.
    if (!name || name->kind != DODB_NODE_NAME) return false;
    // A qualifier is binding: if the table it names lacks the column, the lookup fails and does
    // not go on to the other tables.
    if (name->name2) {
        const int64_t t = QualifiedTable(in, count, name->name2, name->name2Length);
        if (t < 0) return false;
        const int64_t c = dodb_find_column(in[t].table, name->name, name->nameLength);
        if (c < 0) return false;
        *side = uint32_t(t);
        *column = c;
        return true;
    }
    // An unqualified name found in several tables is not an error; the first table in order takes
    // it. That is why the ON clause passes different orders for its two operands.
    for (uint32_t k = 0; k < orderCount; ++k) {
        const int64_t c = dodb_find_column(in[order[k]].table, name->name, name->nameLength);
        if (c >= 0) {
            *side = order[k];
            *column = c;
            return true;
        }
    }
    return false;
}

// The lookup used outside ON: for the select list, the WHERE prefilter, GROUP BY and HAVING. An
// ambiguous name goes to the leftmost table that has it. count may not exceed kMaxJoinTables.
bool ResolveInFromOrder(const JoinInput* in, uint32_t count, const SqlNode* name, uint32_t* side, int64_t* column) {
    uint32_t order[kMaxJoinTables];
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    return ResolveJoined(in, count, name, order, count, side, column);
}

// Range check and the cell bytes of `value` in an integer kind, for index probes.
bool JoinIntegerCell(uint32_t kind, __int128 value, uint8_t* cell) {
    __int128 lo, hi;
    switch (kind) {
        case DODB_INT8: lo = -128; hi = 127; break;
        case DODB_UINT8: lo = 0; hi = 255; break;
        case DODB_INT16: lo = -32768; hi = 32767; break;
        case DODB_UINT16: lo = 0; hi = 65535; break;
        case DODB_INT: lo = INT32_MIN; hi = INT32_MAX; break;
        case DODB_UINT32: lo = 0; hi = UINT32_MAX; break;
        case DODB_UINT64: lo = 0; hi = (__int128)UINT64_MAX; break;
        case DODB_BIGINT:
        case DODB_TIMESTAMP: lo = INT64_MIN; hi = INT64_MAX; break;
        // Kinds with no integer cell, DODB_BOOL among them, are refused; the caller then has
        // nothing to probe with.
        default: return false;
    }
    // A value outside the kind's range cannot equal any cell of that kind. Without this test 300
    // would be cut to 44 in a DODB_UINT8 cell and the index would be asked for the wrong key.
    if (value < lo || value > hi) return false;
    // Negative values wrap modulo 2^64, which keeps two's complement in the low bytes: -2 becomes
    // FE FF in a DODB_INT16 cell.
    const uint64_t bits = uint64_t(value);
    // Eight bytes are written whatever the kind, so cell must have room for eight even for a
    // one-byte column.
    std::memcpy(cell, &bits, 8);  // little-endian: the low bytes are the narrower cell
    return true;
}

// Steps written before the join step become its children.
void AdoptSteps(dodb_context* cx, dodb_plan_step* join) {
    // With two scans recorded as steps 0 and 1 and the join as step 2, both scans get parent 2.
    // Steps numbered after the join are left alone, unless its number is 0xFF, in which case every
    // other recorded step is given that parent.
    const uint8_t number = dodb_plan_step_number(cx, join);
    // recordCount can run past the number of records kept, so it is clamped before it bounds the
    // loop.
    const uint32_t count = cx->plan.recordCount < kDoDbPlanRecords ? cx->plan.recordCount : kDoDbPlanRecords;
    for (uint32_t i = 0; i < count; ++i) {
        auto* step = reinterpret_cast<dodb_plan_step*>(cx->plan.records[i]);
        if (step != join && (number == 0xFF || i < number)) step->parent = number;
    }
}

// A name that fills all kDoDbMaxName bytes may have no terminator, so the scan is bounded where
// strlen would run on.
uint32_t JoinNameLength(const char* field) {
    uint32_t n = 0;
    while (n < kDoDbMaxName && field[n]) ++n;
    return n;
}

// Fewer rows follow than the join produced: say so in the row set's header.
void MarkCut(dodb_exec_state* st) {
    // Touches bytes 1 to 4 of the header, the column count. The header is 9 bytes: a tag, the
    // column count and the row count. It must have been written already, and a shorter buffer
    // cannot hold one.
    if (!st->out || st->capacity < 9) return;
    uint32_t columns = 0;
    std::memcpy(&columns, st->out + 1, 4);
    // The flag shares the word with the column count, so it is ORed in and the count stays
    // readable beneath it.
    columns |= kDoDbResultCut;
    std::memcpy(st->out + 1, &columns, 4);
}

// Where matching rows of a join go.
struct Sink {
    dodb_exec_state* st;
    const dodb_out_column* cols;
    uint32_t colCount;
    // Offset in the output buffer where the next tuple goes. It starts just after the header, and
    // dodb_exec_append_tuple moves it on.
    uint64_t position;
    // Counts tuples appended to the buffer. It stays 0 while pairs are being collected, when the
    // size of left is the count.
    uint64_t written;
    int64_t limit;               // -1 none
    // WHERE
    const SqlNode* where;
    // Otherwise 0 or 1, the side whose row number is looked up in fastBits. A zeroed Sink would
    // therefore claim side 0, so this has to be set to -1 explicitly.
    int fastSide;                // -1 none: the pair predicate (when where is set)
    const uint8_t* fastBits;
    // compact or grouped: pairs collected
    bool collect;
    // Ceiling on the collected pairs. overflow is raised when one more passing pair arrives, so a
    // join that yields exactly maxPairs is not counted as cut.
    uint64_t maxPairs;
    bool overflow;
    bool full;                   // a row did not fit the buffer: the answer is cut
    // Parallel lists: left[j] and right[j] form pair j. They hold rows[0] and rows[1] only, so
    // collecting works for two tables, and row numbers are narrowed to 32 bits.
    std::vector<uint32_t> left, right;
    // The signal the producing loops obey. They ignore what Emit returns and test this flag, so
    // each way of stopping has to set it.
    bool stopped;

    // Decides the WHERE for one joined row, by one bit test when FastWhere could answer for a
    // single side and by evaluating the whole tree otherwise.
    bool Passes(const uint64_t* rows) {
        if (!where) return true;
        if (fastSide >= 0) return dodb_bit_get(fastBits, rows[fastSide]);
        // dodb_join_row_matches is handed only the condition, so the current row of each table has
        // to be in the statement's state before the call.
        for (uint32_t i = 0; i < st->joinCount; ++i) st->joinRows[i] = rows[i];
        return dodb_join_row_matches(where) != 0;
    }
    // false: stop producing.
    bool Emit(const uint64_t* rows) {
        // A row the WHERE rejects is not a reason to stop, so the answer is true and production
        // goes on.
        if (!Passes(rows)) return true;
        // Only LIMIT 0 can trip this, since the check after storing already stops the join once a
        // positive limit is reached.
        if (limit >= 0 && (collect ? left.size() : written) >= uint64_t(limit)) {  // LIMIT 0
            stopped = true;
            return false;
        }
        if (collect) {
            if (left.size() >= maxPairs) {
                overflow = true;
                stopped = true;
                return false;
            }
            left.push_back(uint32_t(rows[0]));
            right.push_back(uint32_t(rows[1]));
        } else if (!dodb_exec_append_tuple(st, &position, cols, colCount, rows)) {
            full = true;
            stopped = true;
            return false;
        } else {
            ++written;
        }
        // Stopping on the row that reaches the limit, not on the next match, spares the rest of
        // the scan. It also means rows beyond a LIMIT never raise overflow or full, so such an
        // answer is not marked as cut.
        const uint64_t produced = collect ? left.size() : written;
        if (limit >= 0 && produced >= uint64_t(limit)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

// Prefilter of a single comparison on one side of a two-table join; -1 when the WHERE
// needs the pair predicate.
int FastWhere(dodb_exec_state* st, const JoinInput* in, const SqlNode* w, uint8_t* bits) {
    // AND and OR nodes are left to the pair predicate because their two halves may concern
    // different tables. Returning -1 is always correct, merely slower, and bits may then be half
    // filled, as Passes reads them only for a side of 0 or 1.
    if (!w || w->kind != DODB_NODE_CONDITION || w->op == DODB_OP_AND || w->op == DODB_OP_OR) return -1;
    if (!w->a || w->a->kind != DODB_NODE_NAME || !w->b) return -1;
    uint32_t side;
    int64_t column;
    if (!ResolveInFromOrder(in, 2, w->a, &side, &column)) return -1;
    dodb_table* t = in[side].table;
    const dodb_column& c = t->columns[column];
    const uint64_t rows = t->rows;
    // Clears one bit per row, rounded up to bytes, plus four bytes more, so the buffer needs that
    // extra room as well.
    std::memset(bits, 0, (rows + 7) / 8 + 4);
    if (w->b->kind == DODB_NODE_INTEGER && w->op <= DODB_OP_GE) {
        int code = int(w->op);
        uint64_t constant = 0;
        // The conversion may change the comparison code as well as the constant, so both go in by
        // address and the scan uses what comes back. A literal it cannot express for this column
        // falls back to the pair predicate.
        if (dodb_scan_constant_for_literal(c.kind, w->b, &code, &constant) != 0) return -1;
        // dodb_scan_column is not told the column's kind or index in its arguments; they travel in
        // the statement's state and must be set before the call. An index over text is withheld
        // from this integer scan.
        st->scanKind = c.kind;
        st->scanBitmapIndex = (c.bitmapIndex && !c.bitmapIndex->isText) ? c.bitmapIndex : nullptr;
        dodb_plan_step* current = dodb_plan_current_step(st->context);
        // The current plan step is copied here and put back after the scan, so nothing the scan
        // records there shows up in the join's plan.
        const dodb_plan_step saved = *current;
        dodb_scan_column(c.data, rows, constant, code, bits, nullptr);
        *current = saved;
    } else if (w->b->kind == DODB_NODE_STRING && c.kind == DODB_VARCHAR && (w->op == DODB_OP_EQ || w->op == DODB_OP_NE)) {
        if (w->op == DODB_OP_EQ) dodb_text_eq_kernel(c.data, rows, w->b->name, w->b->nameLength, bits);
        else dodb_text_ne_kernel(c.data, rows, w->b->name, w->b->nameLength, bits);
    } else {
        return -1;
    }
    // Clears the bits past the last row in the final byte. With 10 rows, 10 & 7 is 2 and the mask
    // is 3, so only the bits of rows 8 and 9 survive in byte 1.
    if (rows & 7) bits[rows >> 3] = uint8_t(bits[rows >> 3] & ((1u << (rows & 7)) - 1));
    // A NULL cell still holds some bytes and could satisfy a comparison, <> above all. ANDing with
    // the validity bitmap makes it fail, as it must in a WHERE.
    if (c.validity) dodb_bitmap_and(bits, c.validity, rows);
    return int(side);
}

}  // namespace

extern "C" {

// Runs in stages that depend on each other: unpack FROM, open the tables, resolve ON and the
// select list, write the header, produce rows into a Sink, then finish the answer as groups,
// compact columns or a row set. Returns the length of the answer in st->out, or a negative code.
int64_t dodb_select_join(dodb_exec_state* st, const SqlNode* s) {
    dodb_context* cx = st->context;

    // FROM items in order (the parser nests joins to the left) and their ON conditions.
    const SqlNode* items[kMaxJoinTables];
    // ons[k] is the condition that brought in items[k]. Entry 0 stays null, because the first
    // table is joined to nothing.
    const SqlNode* ons[kMaxJoinTables] = {};
    uint32_t n = 0;
    {
        // Nesting to the left puts the last join at the root, so the walk down meets the joins in
        // reverse and the stack turns them round. For a, b, c it pushes the join of c, then that
        // of b, and pops b first.
        const SqlNode* stack[kMaxJoinTables];
        uint32_t depth = 0;
        const SqlNode* f = s->b;
        while (f && f->kind == DODB_NODE_JOIN) {
            // Seven joins make eight tables. The eighth join node arrives with depth 7, and 7 + 1
            // reaches the limit before the stack is written.
            if (depth + 1 >= kMaxJoinTables)
                return dodb_exec_fail_message(st, "more than eight joined tables are not part of this dialect");
            stack[depth++] = f;
            f = f->a;
        }
        if (!f || f->kind != DODB_NODE_NAME) return dodb_exec_fail_message(st, "parse error");
        items[n++] = f;
        while (depth) {
            const SqlNode* j = stack[--depth];
            if (!j->b || j->b->kind != DODB_NODE_NAME) return dodb_exec_fail_message(st, "parse error");
            ons[n] = dodb_node_child(j->value);
            items[n++] = j->b;
        }
    }
    JoinInput in[kMaxJoinTables];
    uint64_t maxRows = 0;
    for (uint32_t i = 0; i < n; ++i) {
        dodb_table* t = dodb_find_table(items[i]->name, items[i]->nameLength);
        if (!t) return dodb_exec_fail_message(st, "table not found");
        in[i] = JoinInput{t, items[i]->name2, items[i]->name2Length};
        if (t->rows > maxRows) maxRows = t->rows;
    }
    // Must precede FastWhere, which fills a selection bitmap with a bit per row of either table;
    // the longest table therefore sets the size.
    if (!dodb_select_row_room(st, maxRows)) return dodb_exec_fail_message(st, "out of memory");
    // The st->join fields describe the joined tables to dodb_join_row_matches. They follow FROM
    // order, the same order as the rows array that Passes copies in.
    st->joinCount = n;
    for (uint32_t i = 0; i < n; ++i) {
        st->joinTables[i] = in[i].table;
        st->joinAliases[i] = in[i].alias;
        st->joinAliasLengths[i] = in[i].aliasLength;
        st->joinRows[i] = 0;
        // A self-join lists one table several times, and its columns are pinned only at the first
        // appearance.
        bool seen = false;
        for (uint32_t k = 0; k < i; ++k) seen = seen || in[k].table == in[i].table;
        // A compressed column left undecoded holds codec bytes, not cells.
        if (!seen && dodb_pin_columns(0, in[i].table, ~uint64_t(0), nullptr).failed)
            return dodb_exec_fail_message(st, "out of memory");
    }
    st->table = in[0].table;
    st->tableAlias = in[0].alias;
    st->tableAliasLength = in[0].aliasLength;

    // ON: equality of a column of an earlier table with one of the table joined.
    OnPair pairs[kMaxJoinTables];
    // pairs[0] is never filled, so every loop over pairs has to start at 1.
    for (uint32_t k = 1; k < n; ++k) {
        const SqlNode* on = ons[k];
        if (!on || on->kind != DODB_NODE_CONDITION || on->op > DODB_OP_GE || !on->a || !on->b ||
            on->a->kind != DODB_NODE_NAME || on->b->kind != DODB_NODE_NAME)
            return dodb_exec_fail_message(st, "a join's ON compares a column of an earlier table with one of the joined table in this dialect");
        // The other comparison operators are well-formed conditions but not joinable ones, so they
        // get their own error code.
        if (on->op != DODB_OP_EQ) return dodb_exec_fail(st, DODB_E_WHERE);
        // Unqualified: the left operand in the earlier tables first, the right in the new one.
        uint32_t leftOrder[kMaxJoinTables], rightOrder[kMaxJoinTables];
        // For the third table, k = 2, the left order is 0, 1, 2 and the right order is 2, 0, 1. In
        // "ON id = id" the left id is thus sought in the earlier tables and the right id in the
        // new one.
        for (uint32_t i = 0; i <= k; ++i) {
            leftOrder[i] = i;
            rightOrder[i] = i == 0 ? k : i - 1;
        }
        uint32_t sa, sb;
        int64_t ca, cb;
        if (!ResolveJoined(in, k + 1, on->a, leftOrder, k + 1, &sa, &ca) ||
            !ResolveJoined(in, k + 1, on->b, rightOrder, k + 1, &sb, &cb) || sa == sb)
            return dodb_exec_fail_message(st, "a join's ON compares a column of an earlier table with one of the joined table in this dialect");
        const dodb_column& a = in[sa].table->columns[ca];
        const dodb_column& b = in[sb].table->columns[cb];
        if (a.kind == DODB_ZEROSIZE || b.kind == DODB_ZEROSIZE) return dodb_exec_fail(st, DODB_E_INVALID);
        // Numeric kinds may be mixed freely, since KeysEqual compares values, but text joins only
        // with text.
        if (!IsKeyKind(a.kind) || !IsKeyKind(b.kind) || ((a.kind == DODB_VARCHAR) != (b.kind == DODB_VARCHAR)))
            return dodb_exec_fail(st, DODB_E_KIND);
        // Swaps the columns together with the tables, so each column index keeps pointing into its
        // own table.
        pairs[k] = sa < sb ? OnPair{sa, sb, ca, cb} : OnPair{sb, sa, cb, ca};
    }

    // Select list (aggregates give no column; they serve GROUP BY).
    dodb_out_column cols[kDoDbMaxOutputColumns];
    uint32_t colCount = 0;
    const SqlNode* firstAggregate = nullptr;
    uint32_t aggregates = 0;
    // A star expands to the columns of every table in FROM order.
    if (!s->a || s->a->kind == DODB_NODE_STAR) {
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t c = 0; c < in[i].table->columnCount; ++c) {
                if (in[i].table->columns[c].kind == DODB_ZEROSIZE) return dodb_exec_fail(st, DODB_E_INVALID);
                if (colCount == kDoDbMaxOutputColumns) return DODB_E_OUTPUT_COLUMNS;
                dodb_out_column_init(&cols[colCount], in[i].table, c, false, nullptr, 0);
                // side tells the row writers which of the joined row numbers applies to this
                // column. It must be set after dodb_out_column_init, which is not given the side.
                cols[colCount++].side = uint8_t(i);
            }
        }
    } else {
        for (const SqlNode* item = s->a; item; item = item->next) {
            uint32_t side;
            int64_t column;
            if (item->kind == DODB_NODE_AGGREGATE) {
                if (!firstAggregate) firstAggregate = item;
                ++aggregates;
                // COUNT(*) needs no column, so there is nothing to resolve.
                if (!item->a || item->a->kind == DODB_NODE_STAR) {
                    if (item->op != DODB_KW_COUNT)
                        return dodb_exec_fail_message(st, "only COUNT takes * in this dialect; SUM, MIN, MAX and AVG take a column");
                    continue;
                }
                // Only a check that the column exists and can be read. The position found is
                // dropped here and looked up again once GROUP BY is being prepared.
                if (!ResolveInFromOrder(in, n, item->a, &side, &column)) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
                if (in[side].table->columns[column].kind == DODB_ZEROSIZE) return dodb_exec_fail(st, DODB_E_INVALID);
                continue;
            }
            if (colCount == kDoDbMaxOutputColumns) return DODB_E_OUTPUT_COLUMNS;
            if (!ResolveInFromOrder(in, n, item, &side, &column)) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
            if (in[side].table->columns[column].kind == DODB_ZEROSIZE) return dodb_exec_fail(st, DODB_E_INVALID);
            // The parser keeps an alias as a pointer in the node's integer value field, with its
            // length in n; zero means no alias.
            const char* alias = item->value ? reinterpret_cast<const char*>(uintptr_t(item->value)) : nullptr;
            dodb_out_column_init(&cols[colCount], in[side].table, uint32_t(column), false, alias,
                                 alias ? uint32_t(item->n) : 0);
            cols[colCount++].side = uint8_t(side);
        }
    }

    const SqlNode* where = dodb_node_child(s->value);
    const bool grouped = s->name != nullptr && n == 2;
    if (s->name && n != 2) return dodb_exec_fail_message(st, "GROUP BY over more than two joined tables is not supported");
    // only one aggregate is computed over joined pairs; a select list asking for more, or for
    // one without GROUP BY, is refused rather than answered short
    if (aggregates && !grouped)
        return dodb_exec_fail_message(st, "aggregates over a join need GROUP BY (not supported without it)");
    if (aggregates > 1)
        return dodb_exec_fail_message(st, "a GROUP BY over a join computes one aggregate; more are not supported");

    // GROUP BY over the pair: the group column and the first aggregate.
    uint32_t groupSide = 0, valueSide = 0;
    int64_t groupColumn = -1, valueColumn = -1;
    if (grouped) {
        if (!firstAggregate || dodb_select_group_rest(s))
            return dodb_exec_fail_message(st, "a GROUP BY over a join takes one column in this dialect");
        // A name node built on the spot, so that the GROUP BY column follows the same qualifier
        // and FROM-order rules as any other name.
        SqlNode groupName{};
        groupName.kind = DODB_NODE_NAME;
        groupName.name = s->name;
        groupName.nameLength = s->nameLength;
        groupName.name2 = s->groupQualifier;
        groupName.name2Length = s->groupQualifierLength;
        if (!ResolveInFromOrder(in, 2, &groupName, &groupSide, &groupColumn)) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
        if (in[groupSide].table->columns[groupColumn].kind == DODB_ZEROSIZE) return dodb_exec_fail(st, DODB_E_INVALID);
        // The result can be ignored because the select list pass has already resolved this very
        // name. For COUNT(*) valueColumn stays -1, which later means that there is no value
        // column.
        if (firstAggregate->a && firstAggregate->a->kind != DODB_NODE_STAR)
            ResolveInFromOrder(in, 2, firstAggregate->a, &valueSide, &valueColumn);
    }

    int64_t header = 0;
    if (!grouped) {
        // Written with a row count of 0 that is filled in at the end. A grouped answer has other
        // columns, so its own writer produces the header.
        header = dodb_exec_write_header(st, cols, colCount, 0);
        if (header < 0) return header;
    }

    Sink sink{};
    sink.st = st;
    sink.cols = cols;
    sink.colCount = colCount;
    sink.position = uint64_t(header);
    // Under GROUP BY the limit counts groups, not pairs. Applying it here would aggregate only the
    // first few pairs.
    sink.limit = grouped ? -1 : s->n;
    sink.where = where;
    sink.fastSide = -1;
    if (where && n == 2) {
        sink.fastSide = FastWhere(st, in, where, cx->selection[1]);
        sink.fastBits = cx->selection[1];
    }
    const bool compact = !grouped && n == 2 && (st->flags & DODB_EXEC_COMPACT);
    if (compact || grouped) {
        sink.collect = true;
        // A compact answer collects at most as many pairs as the buffer has bytes, and never over
        // 16777216. Two tables of 1000 rows and a 65536-byte buffer give 1000000 cut to 65536. An
        // empty table gives 0, raised to 1.
        const uint64_t all = in[0].table->rows * in[1].table->rows;
        uint64_t cap = all;
        if (compact && cap > st->capacity) cap = st->capacity;
        if (cap > 16777216) cap = 16777216;
        if (cap < 1) cap = 1;
        sink.maxPairs = grouped ? UINT32_MAX : cap;
    }

    dodb_plan_step* joinStep;
    uint64_t tuple[kMaxJoinTables] = {};
    if (n == 2) {
        dodb_table* L = in[0].table;
        dodb_table* R = in[1].table;
        const OnPair& on = pairs[1];
        const dodb_column& lk = L->columns[on.tableA == 0 ? on.columnA : on.columnB];
        const dodb_column& rk = R->columns[on.tableA == 0 ? on.columnB : on.columnA];
        // Only an index on the second table is considered; the first is read row by row, so
        // matches come out in its row order.
        const DoDbHashIndex* index = rk.hashIndex;
        const bool textKeys = lk.kind == DODB_VARCHAR;
        // The probe returns one row per key, so it needs a unique index; with duplicates the other
        // matches would be lost. Integer kinds may differ between the sides, as JoinIntegerCell
        // converts. Booleans and floating keys go to the nested loop.
        const bool probe = index && (index->flags & DODB_HASH_UNIQUE) && dodb_hash_index_answers(index) &&
                           (textKeys ? index->keyKind == DODB_KEY_TEXT
                                     : (index->keyKind != DODB_KEY_TEXT && IsIntegerKind(lk.kind) &&
                                        IsIntegerKind(rk.kind) && lk.kind != DODB_BOOL && rk.kind != DODB_BOOL));
        dodb_plan_step* ls = dodb_plan_step_begin(cx, 1, 1, L);
        dodb_plan_step_end(cx, ls, L->rows, L->rows);
        if (probe) {
            dodb_plan_step* is = dodb_plan_step_begin(cx, 8, 7, R);
            is->columnA = uint16_t(&rk - R->columns);
            dodb_plan_step_end(cx, is, R->rows, R->rows);
            joinStep = dodb_plan_step_begin(cx, 7, 27, L);
            uint64_t l0 = 0;
            while (l0 < L->rows && !sink.stopped) {
                // Up to 64 rows are looked up together: 130 rows go as 64, 64 and 2.
                const uint64_t batch = L->rows - l0 < 64 ? L->rows - l0 : 64;
                // Rows with no usable key are left out, so the arrays are packed. slot[j]
                // remembers which row of the batch probe j came from: if row 0 is NULL, probe 0
                // has slot 1.
                uint32_t keys32[64], found[64], slot[64];
                uint64_t keys64[64];
                uint32_t count = 0;
                for (uint64_t i = 0; i < batch; ++i) {
                    const uint64_t l = l0 + i;
                    const Key key = JoinReadKey(lk, l);
                    if (key.cls == 0) continue;
                    if (textKeys) {
                        const int64_t r = dodb_hash_index_find_text(index, rk.data, key.text, key.length);
                        // Text is looked up one key at a time, and a miss is turned into the
                        // 0xFFFFFFFF that the loop below skips.
                        found[count] = r < 0 ? 0xFFFFFFFFu : uint32_t(r);
                        slot[count++] = uint32_t(i);
                        continue;
                    }
                    uint8_t cell[8];
                    // A left key that does not fit the right column's kind has no match. For
                    // example, a BIGINT of 5000000000 cannot occur in an INT column, so no probe
                    // is made.
                    if (!JoinIntegerCell(rk.kind, key.i, cell)) continue;
                    // The key is formed as the right column would form it from a cell of its own,
                    // because the index was keyed by that column. The narrower array holds the low
                    // 32 bits of the same value.
                    const uint64_t h = dodb_column_hash_key(&rk, cell);
                    keys32[count] = uint32_t(h);
                    keys64[count] = h;
                    slot[count++] = uint32_t(i);
                }
                if (!textKeys && count) {
                    if (index->keyKind == DODB_KEY_U64) dodb_hash_index_find_many_u64(index, keys64, count, found);
                    else dodb_hash_index_find_many_u32(index, keys32, count, found);
                }
                for (uint32_t j = 0; j < count && !sink.stopped; ++j) {
                    const uint64_t l = l0 + slot[j];
                    const uint32_t r = found[j];
                    if (r == 0xFFFFFFFFu || r >= R->rows) continue;
                    // The index only proposes a row. Comparing the real cells rejects a right cell
                    // that is NULL and keys that agree only in the form the index uses.
                    if (!KeysEqual(JoinReadKey(lk, l), JoinReadKey(rk, r))) continue;
                    tuple[0] = l;
                    tuple[1] = r;
                    sink.Emit(tuple);
                }
                l0 += batch;
            }
        } else {
            dodb_plan_step* rs = dodb_plan_step_begin(cx, 1, 1, R);
            dodb_plan_step_end(cx, rs, R->rows, R->rows);
            // These two flags choose which number the plan step records; the comparison below is
            // the same for all kinds.
            const bool narrow = (lk.kind == DODB_INT || lk.kind == DODB_UINT32) && (rk.kind == DODB_INT || rk.kind == DODB_UINT32);
            const bool widened = IsIntegerKind(lk.kind) && IsIntegerKind(rk.kind) && !narrow;
            joinStep = dodb_plan_step_begin(cx, 7, widened ? 29 : 26, L);
            // Right keys are decoded once up front. Otherwise each would be decoded again for
            // every left row, at the price of one Key per right row in memory.
            std::vector<Key> right(R->rows);
            for (uint64_t r = 0; r < R->rows; ++r) right[r] = JoinReadKey(rk, r);
            for (uint64_t l = 0; l < L->rows && !sink.stopped; ++l) {
                const Key key = JoinReadKey(lk, l);
                // A NULL left key can match nothing, so the whole pass over the right table is
                // skipped.
                if (key.cls == 0) continue;
                for (uint64_t r = 0; r < R->rows && !sink.stopped; ++r) {
                    if (!KeysEqual(key, right[r])) continue;
                    tuple[0] = l;
                    tuple[1] = r;
                    sink.Emit(tuple);
                }
            }
        }
        joinStep->columnA = uint16_t(&lk - L->columns);
        joinStep->columnB = uint16_t(&rk - R->columns);
        AdoptSteps(cx, joinStep);
        // Rows in are all the pairs the join stands for, even when the probe or a LIMIT spared
        // most of them; rows out are those that passed the WHERE and were kept.
        dodb_plan_step_end(cx, joinStep, L->rows * R->rows, sink.collect ? sink.left.size() : sink.written);
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            dodb_plan_step* ts = dodb_plan_step_begin(cx, 1, 1, in[i].table);
            dodb_plan_step_end(cx, ts, in[i].table->rows, in[i].table->rows);
        }
        joinStep = dodb_plan_step_begin(cx, 7, 30, in[0].table);
        // Odometer: one row per table, the first outermost; a level is accepted when every
        // ON pair whose later table is this level holds.
        bool empty = false;
        // One empty table makes the whole join empty, so the search is not started at all.
        for (uint32_t i = 0; i < n; ++i) empty = empty || in[i].table->rows == 0;
        // Signed on purpose: when the first table runs out, the step back from level 0 gives -1,
        // which ends the loop.
        int64_t level = 0;
        uint64_t rows[kMaxJoinTables] = {};
        while (!empty && level >= 0 && !sink.stopped) {
            const uint32_t lv = uint32_t(level);
            // This table is exhausted for the current outer rows. It is reset and the table before
            // it advances, like a carry: with three rows each, position 1, 3 becomes 2, 0.
            if (rows[lv] >= in[lv].table->rows) {
                rows[lv] = 0;
                --level;
                if (level >= 0) ++rows[level];
                continue;
            }
            bool ok = true;
            // Testing a condition at the first level where both its rows are known prunes early.
            // If tables 0 and 1 disagree, no row of table 2 is tried for them.
            for (uint32_t k = 1; k < n && ok; ++k) {
                if (pairs[k].tableB != lv) continue;
                const Key a = JoinReadKey(in[pairs[k].tableA].table->columns[pairs[k].columnA], rows[pairs[k].tableA]);
                const Key b = JoinReadKey(in[lv].table->columns[pairs[k].columnB], rows[lv]);
                ok = KeysEqual(a, b);
            }
            if (!ok) {
                ++rows[lv];
                continue;
            }
            if (lv + 1 < n) {
                ++level;
                // The next table starts from its first row for each newly accepted outer
                // combination.
                rows[lv + 1] = 0;
                continue;
            }
            // Every level has been accepted, so this is a complete joined row. Only the innermost
            // counter then advances; the carry above deals with the outer ones.
            for (uint32_t i = 0; i < n; ++i) tuple[i] = rows[i];
            sink.Emit(tuple);
            ++rows[lv];
        }
        AdoptSteps(cx, joinStep);
        dodb_plan_step_end(cx, joinStep, 0, sink.written);
    }

    if (grouped) {
        // Entry j of keyRows and of valueRows belongs to the same pair, even when both name the
        // same list. With COUNT(*) valueSide keeps its default of 0.
        const std::vector<uint32_t>& keyRows = groupSide == 0 ? sink.left : sink.right;
        const std::vector<uint32_t>& valueRows = valueSide == 0 ? sink.left : sink.right;
        const dodb_column& gc = in[groupSide].table->columns[groupColumn];
        const dodb_column* vc = valueColumn >= 0 ? &in[valueSide].table->columns[valueColumn] : nullptr;
        const uint32_t function = dodb_aggregate_function(firstAggregate->op);
        const char* aggName = firstAggregate->value ? reinterpret_cast<const char*>(uintptr_t(firstAggregate->value))
                                                    : dodb_aggregate_default_name(firstAggregate->op);
        uint32_t aggNameLength = firstAggregate->value ? uint32_t(firstAggregate->n) : uint32_t(std::strlen(aggName));
        if (aggNameLength > kDoDbMaxName) aggNameLength = kDoDbMaxName;
        const uint64_t count = sink.left.size();
        // HAVING over the pairs: its column and the rows it reads.
        const SqlNode* having = s->extra;
        uint32_t havingSide = 0;
        int64_t havingColumn = -1;
        // HAVING COUNT(*) has no column, so havingColumn stays -1 and the later steps see a null
        // column.
        if (having && having->a->a && having->a->a->kind != DODB_NODE_STAR &&
            !ResolveInFromOrder(in, 2, having->a->a, &havingSide, &havingColumn))
            return dodb_exec_fail(st, DODB_E_NO_COLUMN);
        const dodb_column* hc = havingColumn >= 0 ? &in[havingSide].table->columns[havingColumn] : nullptr;
        const std::vector<uint32_t>& havingRows = havingSide == 0 ? sink.left : sink.right;
        const uint32_t havingFunction = having ? dodb_aggregate_function(having->a->op) : 0;

        // COUNT of a column reads no value but must still skip the pairs whose cell is NULL.
        auto intNoNulls = [&](const dodb_column* c, const std::vector<uint32_t>& rowsOf, uint32_t fn) {
            // Tells whether the integer path can use this column. No column at all qualifies, as
            // for COUNT(*).
            if (!c) return true;
            if (fn != DODB_AGG_COUNT && c->kind != DODB_INT) return false;
            // Looks only at rows that occur in the pairs, so a NULL in a row that found no partner
            // does not rule out the fast path.
            for (uint64_t j = 0; j < count; ++j)
                if (c->validity && !dodb_bit_get(c->validity, rowsOf[j])) return false;
            return true;
        };
        // The key is tested as if it were summed, which forces both the DODB_INT check and the
        // NULL check. AVG goes to the general path.
        const bool fast = function != DODB_AGG_AVG && gc.kind == DODB_INT && intNoNulls(&gc, keyRows, DODB_AGG_SUM) &&
                          intNoNulls(vc, valueRows, function) && (!having || intNoNulls(hc, havingRows, havingFunction));
        if (fast) {
            // COUNT needs no values, so its arrays stay empty and are passed on as null.
            std::vector<int32_t> keys(count), values(vc && function != DODB_AGG_COUNT ? count : 0),
                havingValues(hc && havingFunction != DODB_AGG_COUNT ? count : 0);
            const auto* gk = reinterpret_cast<const int32_t*>(gc.data);
            // Gathers one key per pair. Key rows 0, 0, 2 over the cells 7, 8, 9 give 7, 7, 9. The
            // request points into these vectors, so they must live until the grouping returns.
            for (uint64_t j = 0; j < count; ++j) keys[j] = gk[keyRows[j]];
            for (uint64_t j = 0; j < values.size(); ++j) values[j] = reinterpret_cast<const int32_t*>(vc->data)[valueRows[j]];
            for (uint64_t j = 0; j < havingValues.size(); ++j)
                havingValues[j] = reinterpret_cast<const int32_t*>(hc->data)[havingRows[j]];
            dodb_fast_group_request req{};
            req.table = in[groupSide].table;
            req.keyColumn = uint16_t(groupColumn);
            req.keys = keys.data();
            req.count = count;
            req.keyName = gc.name;
            req.keyNameLength = JoinNameLength(gc.name);
            req.aggregateCount = 1;
            req.aggregates[0] = dodb_fast_aggregate{function, values.empty() ? nullptr : values.data(), aggName, aggNameLength};
            if (having) {
                req.having = true;
                req.havingFunction = havingFunction;
                req.havingValues = havingValues.empty() ? nullptr : havingValues.data();
                req.havingOp = int32_t(having->op);
                req.havingConstant = int64_t(having->value);
            }
            req.limit = s->n;
            return dodb_group_int_fast(st, &req);
        }
        // The general path hands over the raw cells, their validity and the row lists instead of
        // gathered values, which lets it deal with other kinds and with NULLs.
        dodb_pair_group_request req{};
        req.keyCells = gc.data;
        req.keyKind = gc.kind;
        req.keyName = gc.name;
        req.keyNameLength = JoinNameLength(gc.name);
        req.keyValidity = gc.validity;
        req.valueCells = vc ? vc->data : nullptr;
        req.valueKind = vc ? vc->kind : 0;
        req.function = function;
        req.valueValidity = vc ? vc->validity : nullptr;
        req.aggregateName = aggName;
        req.aggregateNameLength = aggNameLength;
        req.keyRows = keyRows.data();
        req.valueRows = valueRows.data();
        req.pairCount = count;
        req.buffer = st->out;
        req.capacity = st->capacity;
        req.flags = st->flags;
        req.orderIndex = -1;
        // Zero is passed both for no limit and for LIMIT 0. The two are told apart after the call,
        // where s->n is tested for being at least 0.
        req.limit = s->n > 0 ? s->n : 0;
        if (having) {
            req.having = dodb_group_having{1, havingFunction, hc ? hc->data : nullptr, hc ? hc->kind : 0u,
                                           int32_t(having->op), hc ? hc->validity : nullptr, int64_t(having->value)};
            req.havingRows = havingRows.data();
        }
        dodb_plan_step* gs = dodb_plan_step_begin(cx, 5, 25, in[groupSide].table);
        int64_t length = dodb_group_join_pairs(&req);
        if (length < 0) {
            if (length == DODB_E_SMALL_BUFFER && st->capacity >= 3) std::memset(st->out + 1, 0, 2);
            return dodb_exec_fail(st, length);
        }
        uint32_t groups = 0;
        // The number of groups is read back from bytes 5 to 8 of the header the grouping wrote.
        if (length >= 9) std::memcpy(&groups, st->out + 5, 4);
        dodb_plan_step_end(cx, gs, count, groups);
        // Cuts a row set to the limit after the fact: find where row number n ends, shorten the
        // answer to there and correct the count. If that end cannot be found, the answer is left
        // whole.
        if (s->n >= 0 && st->out[0] == DODB_RESULT_ROWS && uint64_t(s->n) < groups) {
            const int64_t end = dodb_result_rows_end(st->out, uint64_t(length), uint64_t(s->n));
            if (end >= 0) {
                length = end;
                dodb_exec_set_row_count(st, uint32_t(s->n));
            }
        }
        dodb_plan_step* os = dodb_plan_step_begin(cx, 13, st->out[0] == DODB_RESULT_COMPACT ? 35 : 34, in[0].table);
        dodb_plan_step_end(cx, os, groups, groups);
        return length;
    }

    if (compact) {
        dodb_plan_step* os = dodb_plan_step_begin(cx, 13, 35, in[0].table);
        const uint64_t pairCount = sink.left.size();
        const int64_t length = dodb_write_compact_join(st->out, st->capacity, uint64_t(header), cols, colCount,
                                                       sink.left.data(), sink.right.data(), pairCount);
        if (length < 0) return dodb_exec_fail(st, length);
        uint32_t written = 0;
        // The header's row count says how many pairs the writer fitted in, which can be fewer than
        // were collected.
        std::memcpy(&written, st->out + 5, 4);
        // In strict mode a shortened answer is an error instead of a marked result. Pairs may be
        // missing because collection hit its ceiling or because the writer ran out of room.
        if ((st->flags & DODB_EXEC_STRICT) && (sink.overflow || written < pairCount)) {
            if (st->capacity >= 3) std::memset(st->out + 1, 0, 2);
            return dodb_exec_fail(st, DODB_E_SMALL_BUFFER);
        }
        if (sink.overflow || written < pairCount) MarkCut(st);
        dodb_plan_step_end(cx, os, pairCount, written);
        return length;
    }
    // Fills in the row count that was written as 0 before the number of matches was known.
    dodb_exec_set_row_count(st, uint32_t(sink.written));
    if (sink.full) MarkCut(st);
    dodb_plan_step* os = dodb_plan_step_begin(cx, 13, 34, in[0].table);
    dodb_plan_step_end(cx, os, sink.written, sink.written);
    // The position after the last tuple is also the total length, because it started at the end of
    // the header.
    return int64_t(sink.position);
}

}  // extern "C"
