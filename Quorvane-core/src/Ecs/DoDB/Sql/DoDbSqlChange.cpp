// INSERT, UPDATE and DELETE. INSERT adds all rows of its VALUES list or none; UPDATE checks
// every assignment against every selected row before it writes one; DELETE runs the
// foreign-key checks for the selected rows before it removes any. Values may be literals or
// bound parameters (the entry turns '?' markers into literal nodes before dispatch).
#include <climits>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbRows.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Sql/DoDbSqlChange.h"
#include "Ecs/DoDB/Sql/DoDbSqlColumns.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"

namespace {

// ---------------------------------------------------------------------------------------
// Values

enum ValueClass { kValueNull = 0, kValueBits = 1, kValueText = 2, kValueBlob = 3, kValueMat4 = 4 };

// The outcome of converting one node for one column. The cls field says which of the others count:
// bits for numbers, text and length for strings and blobs, mat for a matrix. The pointers refer to
// bytes of the statement's tree and own nothing, so the tree must outlive the value.
struct ChangeValue {
    int cls;
    uint64_t bits;
    const char* text;
    uint32_t length;
    const void* mat;
};

// These are the kinds that FloatCell can fill; ConvertValue uses the test to refuse a decimal such
// as 1.5 for an integer column instead of rounding it.
bool ChangeIsFloatKind(uint32_t k) { return k == DODB_FLOAT || k == DODB_DOUBLE || k == DODB_FLOAT16; }

// The four bytes land in the low half of a 64-bit word, because cells are later written by copying
// the first c.width bytes of that word.
uint64_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A number into a FLOAT, DOUBLE or FLOAT16 cell.
int64_t FloatCell(uint32_t kind, double d, uint64_t* out) {
    switch (kind) {
        case DODB_FLOAT: {
            // A double may be finite and still exceed a float: 1e39 becomes infinity here and is
            // refused as out of range.
            const float f = float(d);
            if (!std::isfinite(f)) return DODB_E_BOUND;
            *out = FloatBits(f);
            return 0;
        }
        case DODB_DOUBLE: std::memcpy(out, &d, 8); return 0;
        case DODB_FLOAT16:
            // On a CPU without F16C a half-float column takes no number at all; the literal is
            // refused with the type code.
            if (!g_dodb_cpu.f16c) return DODB_E_TYPE;
            *out = dodb_float_to_half_rne(float(d));
            return 0;
        default: return DODB_E_TYPE;
    }
}

// Stores an integer literal according to the column's kind. A range of 0 means the bits are a
// signed 64-bit value, 1 means they are unsigned and at least 2^63; a literal outside both is
// refused for every kind, floating columns included.
int64_t IntegerCell(const dodb_column& c, const SqlNode* v, uint64_t* out) {
    uint64_t bits = 0;
    const int range = dodb_integer_literal_range(v, &bits);
    if (range != 0 && range != 1) return DODB_E_BOUND;
    if (c.kind <= DODB_UINT64 || c.kind == DODB_TIMESTAMP) {
        if (range == 1) {
            // 2^63 and above: only an unsigned 64-bit column holds it
            if (c.kind != DODB_UINT64) return DODB_E_BOUND;
            // The sign of checkMax is tested before the cast, since -1 read as unsigned would be
            // 2^64-1 and let every value through.
            if (c.hasCheck && (c.checkMax < 0 || bits > uint64_t(c.checkMax))) return DODB_E_BOUND;
        } else if (dodb_int_fits_column(&c, int64_t(bits)) != 0) {
            return DODB_E_BOUND;
        }
        *out = bits;
        return 0;
    }
    // Any nonzero integer counts as true, so 5 is stored as 1.
    if (c.kind == DODB_BOOL) {
        *out = bits != 0 ? 1 : 0;
        return 0;
    }
    // The same 64 bits mean different numbers by range: all ones is -1 in range 0 but 2^64-1 in
    // range 1, so each case converts from its own type.
    const double d = range == 1 ? double(bits) : double(int64_t(bits));
    return FloatCell(c.kind, d, out);
}

// The value a node gives a column. INSERT also takes strings into BLOB and TIMESTAMP
// cells; UPDATE takes strings only into VARCHAR. 0, -19 or -20.
int64_t ConvertValue(const dodb_column& c, const SqlNode* v, bool update, ChangeValue* out) {
    *out = ChangeValue{};
    // The cleared result already has the class kValueNull, so returning here yields NULL. A
    // zero-size column takes this way whatever the node holds.
    if (!v || v->kind == DODB_NODE_NULL || c.kind == DODB_ZEROSIZE) return 0;
    if (c.kind == DODB_MAT4) {
        // A matrix column accepts nothing but a matrix node that carries its values; the result
        // points at the node's child and copies nothing.
        if (v->kind != DODB_NODE_MAT4 || !v->value) return DODB_E_TYPE;
        out->cls = kValueMat4;
        out->mat = dodb_node_child(v->value);
        return 0;
    }
    // a composite kept in one column takes no scalar value
    if (v->kind == DODB_NODE_MAT4 || (c.flags & DODB_COL_AOS)) return DODB_E_TYPE;
    // Set ahead of the switch for the number cases; the string cases replace it where needed. On a
    // negative return the contents of out are not to be used.
    out->cls = kValueBits;
    switch (v->kind) {
        case DODB_NODE_INTEGER:
            if (c.kind == DODB_VARCHAR || c.kind == DODB_BLOB) return DODB_E_TYPE;
            return IntegerCell(c, v, &out->bits);
        case DODB_NODE_DECIMAL: {
            if (!ChangeIsFloatKind(c.kind)) return DODB_E_TYPE;
            double d;
            // A decimal node keeps the double's bit pattern in its integer value field, so it is
            // copied bytewise; a plain cast would convert the pattern as a number.
            std::memcpy(&d, &v->value, 8);
            return FloatCell(c.kind, d, &out->bits);
        }
        case DODB_NODE_STRING:
            out->text = v->name;
            out->length = v->nameLength;
            if (c.kind == DODB_VARCHAR) {
                // Text of 65535 bytes is the longest that fits; 65536 gives the range code, not
                // the type code.
                if (v->nameLength > 0xFFFFu) return DODB_E_BOUND;
                out->cls = kValueText;
                return 0;
            }
            // From here on the string would need a BLOB or TIMESTAMP column, which only INSERT
            // fills from text.
            if (update) return DODB_E_TYPE;
            if (c.kind == DODB_BLOB) {
                out->cls = kValueBlob;
                return 0;
            }
            if (c.kind == DODB_TIMESTAMP) {
                int64_t micros = 0;
                if (dodb_parse_timestamp(v->name, v->nameLength, &micros) != 0) return DODB_E_TYPE;
                out->bits = uint64_t(micros);
                return 0;
            }
            return DODB_E_TYPE;
        default: return DODB_E_TYPE;
    }
}

// ---------------------------------------------------------------------------------------
// Shared steps

int64_t EnsureRowList(dodb_exec_state* state, uint64_t rows) {
    // The row list needs room for every row of the table, since a WHERE may match them all. Only
    // the default context can grow; the capacity is tested again after the reserve because that is
    // what SelectRows relies on. Callers fetch rowIndex after this call, not before.
    dodb_context* ctx = state->context;
    if (rows <= ctx->rowCapacity) return 0;
    if (ctx == dodb_context_default() && dodb_scratch_reserve(rows) == 0 && rows <= ctx->rowCapacity) return 0;
    return DODB_E_INTERNAL;
}

// Per-column state an INSERT puts back when it undoes itself.
struct TableMemo {
    int64_t nextIdentity;
    uint64_t rows;
    uint32_t flags[kDoDbMaxColumns];
    // Only the fact that an index existed is remembered. Restore builds a missing one anew from
    // the column's remaining cells.
    bool hadHash[kDoDbMaxColumns];
    bool hadBitmap[kDoDbMaxColumns];
};

// Runs once per INSERT, before its first row, so that a failure in row 3 also takes out rows 1 and
// 2. The arrays hold kDoDbMaxColumns entries; the caller has refused wider tables by then.
void Remember(const dodb_table* t, TableMemo* m) {
    m->nextIdentity = t->nextIdentity;
    m->rows = t->rows;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        m->flags[i] = t->columns[i].flags;
        m->hadHash[i] = t->columns[i].hashIndex != nullptr;
        m->hadBitmap[i] = t->columns[i].bitmapIndex != nullptr;
    }
}

// Removes the rows added since the memo, last first, and puts back the identity counter,
// the column flags and any index that a failed index insert let go.
void Restore(dodb_table* t, const TableMemo& m) {
    while (t->rows > m.rows) dodb_row_delete(t, t->rows - 1, dodb_cell_arena());
    // BuildRow draws identity values from this counter, so a failed INSERT leaves no gap: the next
    // one starts with the number the failed one started with.
    t->nextIdentity = m.nextIdentity;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column& c = t->columns[i];
        c.flags = m.flags[i];
        // The rebuild comes after the added rows are gone, so t->rows is the old count and the new
        // index covers just the surviving rows.
        if (m.hadHash[i] && !c.hashIndex) c.hashIndex = dodb_hash_index_build_column(&c, t->rows);
        if (m.hadBitmap[i] && !c.bitmapIndex) {
            int64_t code = 0;
            c.bitmapIndex = dodb_bitmap_index_build_column(&c, t->rows, t->capacity, &code);
        }
    }
}

// ---------------------------------------------------------------------------------------
// INSERT

struct RowCells {
    // A null entry means a NULL cell. The others point into the arrays below, or into the parse
    // tree for a matrix, so a filled RowCells must not be copied or moved: the pointers would
    // still lead to the old one.
    const void* cells[kDoDbMaxColumns];
    uint64_t bits[kDoDbMaxColumns];
    dodb_text_cell texts[kDoDbMaxColumns];
    dodb_blob_slot blobs[kDoDbMaxColumns];
    // True only for a text longer than the inline size, whose bytes lie in the cell arena and must
    // be given back if the row is not inserted.
    bool ownsText[kDoDbMaxColumns];
};

// Meant for a row that failed. After a successful dodb_row_insert it is not called, as the long
// texts then belong to the table's row.
void ReleaseTexts(RowCells& rc, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (rc.ownsText[i]) dodb_text_cell_release(&rc.texts[i], dodb_cell_arena());
}

// On a failed allocation ownsText stays false, so a later ReleaseTexts skips this cell.
int64_t SetText(RowCells& rc, uint32_t i, const char* text, uint32_t length) {
    if (dodb_text_cell_set(&rc.texts[i], text, length, dodb_cell_arena()) != 0) return DODB_E_NO_MEMORY;
    rc.ownsText[i] = length > kDoDbTextInline;
    rc.cells[i] = &rc.texts[i];
    return 0;
}

// Builds the cells of one VALUES row. 0, or a code (-3, -9, -19, -20, -12 for memory).
int64_t BuildRow(dodb_table* t, const SqlNode* columns, const SqlNode* values, RowCells& rc) {
    // only the table's columns are read: clearing all 64 slots was most of a small insert
    const uint32_t used = t->columnCount < kDoDbMaxColumns ? t->columnCount : kDoDbMaxColumns;
    std::memset(rc.cells, 0, sizeof(rc.cells[0]) * used);
    std::memset(rc.bits, 0, sizeof(rc.bits[0]) * used);
    std::memset(rc.texts, 0, sizeof(rc.texts[0]) * used);
    std::memset(rc.blobs, 0, sizeof(rc.blobs[0]) * used);
    // This must be cleared before the first possible return. The caller reuses one RowCells for
    // all rows, and a flag left from the previous row would make ReleaseTexts free a text that the
    // table now holds.
    std::memset(rc.ownsText, 0, sizeof(rc.ownsText[0]) * used);
    const SqlNode* mapped[kDoDbMaxInsertPairs];
    uint32_t targets[kDoDbMaxInsertPairs];
    // Pairs each value with its target column: mapped[i] is meant for column targets[i]. An
    // unknown column name keeps its own code, and any other mapping error becomes the general
    // invalid code.
    const int64_t n = dodb_insert_map_values(t, values, columns, mapped, targets);
    if (n < 0) return n == DODB_E_NO_COLUMN ? n : int64_t(DODB_E_INVALID);
    const SqlNode* valueOf[kDoDbMaxColumns] = {};
    bool given[kDoDbMaxColumns] = {};
    for (int64_t i = 0; i < n; ++i) {
        if (targets[i] >= t->columnCount) return DODB_E_INVALID;
        valueOf[targets[i]] = mapped[i];
        // A separate flag is needed because an explicit NULL and an omitted column differ: only
        // the omitted one may receive the default.
        given[targets[i]] = true;
    }
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const dodb_column& c = t->columns[i];
        // The identity column is kept counting from one, with 0 for none: identityColumn 3 is the
        // column with i = 2.
        const bool identity = t->identityColumn == i + 1;
        ChangeValue v{};
        if (given[i]) {
            const int64_t code = ConvertValue(c, valueOf[i], false, &v);
            if (code < 0) return code;
        }
        // Defaults apply to omitted columns only. With a default of 7, leaving the column out
        // stores 7, while writing NULL stores NULL. An identity column takes the counter below
        // instead.
        if (!given[i] && !identity && (c.flags & DODB_COL_HAS_DEFAULT)) {
            if (c.kind == DODB_VARCHAR) {
                // For a text column defaultValue holds the address of the default's bytes, for
                // other kinds the cell's bits. SetText has filled the cell, so the switch below is
                // skipped.
                const int64_t code = SetText(rc, i, reinterpret_cast<const char*>(uintptr_t(c.defaultValue)),
                                             c.defaultLength);
                if (code < 0) return code;
                continue;
            }
            v.cls = kValueBits;
            v.bits = c.defaultValue;
        }
        if (v.cls == kValueNull && identity) {
            // the row brings no value: the next one, within the column's range
            const int64_t next = t->nextIdentity;
            // The counter is wider than an INT column: 2147483647 is still handed out, 2147483648
            // is refused. For 64-bit columns the largest value itself is refused, so a counter one
            // past any value handed out still fits.
            if (c.kind == DODB_INT ? next > INT32_MAX : next >= INT64_MAX) return DODB_E_BOUND;
            v.cls = kValueBits;
            v.bits = uint64_t(next);
        }
        switch (v.cls) {
            case kValueNull: break;
            case kValueBits:
                // Only the lowest bit counts for a BOOL. Literals arrive as 0 or 1 from
                // IntegerCell, but default bits come straight from the column.
                rc.bits[i] = c.kind == DODB_BOOL ? (v.bits & 1) : v.bits;
                rc.cells[i] = &rc.bits[i];
                break;
            case kValueText: {
                const int64_t code = SetText(rc, i, v.text, v.length);
                if (code < 0) return code;
                break;
            }
            case kValueBlob:
                // The slot borrows the statement's bytes; const is cast away only to fit the
                // slot's pointer type.
                rc.blobs[i] = dodb_blob_slot{reinterpret_cast<uint8_t*>(const_cast<char*>(v.text)), v.length, 0};
                rc.cells[i] = &rc.blobs[i];
                break;
            case kValueMat4: rc.cells[i] = v.mat; break;
        }
    }
    return 0;
}

// Turns a row's failure into the statement's result, after the table has been put back. Type and
// range errors are returned as bare codes, memory trouble becomes a message, and the rest goes out
// as a status with its code.
int64_t InsertFailure(dodb_exec_state* state, int64_t code) {
    switch (code) {
        case DODB_E_TYPE:
        case DODB_E_BOUND: return code;  // these come without a status byte
        case DODB_E_NO_MEMORY:
        case DODB_E_INTERNAL: return dodb_exec_fail_message(state, "out of memory");
        default: return dodb_exec_fail(state, code);
    }
}

// Reads the value from the stored cell, not from the counter, because the last row may have
// brought its own number: after inserting an explicit 50 the answer is 50. The table needs an
// identity column and at least one row; the caller tests both.
int64_t IdentityOfLastRow(const dodb_table* t) {
    const dodb_column& c = t->columns[t->identityColumn - 1];
    const uint8_t* cell = c.data + (t->rows - 1) * c.width;
    if (c.kind == DODB_INT) {
        int32_t v;
        std::memcpy(&v, cell, 4);
        return v;
    }
    int64_t v;
    std::memcpy(&v, cell, 8);
    return v;
}

// ---------------------------------------------------------------------------------------
// Row selection of UPDATE and DELETE

int64_t CellAsWide(const dodb_column& c, uint64_t row, __int128* out) {
    // A 128-bit result holds every signed and unsigned 64-bit value exactly, so -1 and 2^64-1 stay
    // apart although their bytes are equal.
    const uint8_t* p = c.data + row * c.width;
    switch (c.kind) {
        case DODB_INT8: *out = int8_t(p[0]); return 0;
        case DODB_UINT8: *out = p[0]; return 0;
        case DODB_INT16: { int16_t v; std::memcpy(&v, p, 2); *out = v; return 0; }
        case DODB_UINT16: { uint16_t v; std::memcpy(&v, p, 2); *out = v; return 0; }
        case DODB_INT: { int32_t v; std::memcpy(&v, p, 4); *out = v; return 0; }
        case DODB_UINT32: { uint32_t v; std::memcpy(&v, p, 4); *out = v; return 0; }
        case DODB_UINT64: { uint64_t v; std::memcpy(&v, p, 8); *out = v; return 0; }
        case DODB_BIGINT:
        case DODB_TIMESTAMP: { int64_t v; std::memcpy(&v, p, 8); *out = v; return 0; }
        // The result is left unset for other kinds, so callers either test the kind first or start
        // from a value of their own.
        default: return -1;
    }
}

// The last case stands for >= and would also catch any unrelated operator; SelectRows therefore
// tests the operator against DODB_OP_GE before it calls this.
bool CompareWide(__int128 a, __int128 b, uint32_t op) {
    switch (op) {
        case DODB_OP_EQ: return a == b;
        case DODB_OP_NE: return a != b;
        case DODB_OP_LT: return a < b;
        case DODB_OP_LE: return a <= b;
        case DODB_OP_GT: return a > b;
        default: return a >= b;
    }
}

// The column a comparison's left side names, by plain name (or -1).
int64_t PlainColumn(const dodb_table* t, const SqlNode* n) {
    // Anything but a single named column gives -1, including a name that stands for a whole
    // compound, so that SelectRows falls back to row-by-row evaluation.
    if (!n || n->kind != DODB_NODE_NAME) return -1;
    const int64_t ci = dodb_resolve_node_column(t, n);
    return (ci < 0 || (ci & kDoDbWholeCompoundBit)) ? -1 : ci;
}

// Rows come out in ascending order, which DELETE depends on. The list must have room for n
// entries.
uint64_t BitmapRows(const uint8_t* bitmap, uint64_t n, uint32_t* rows) {
    uint64_t count = 0;
    for (uint64_t r = 0; r < n; ++r)
        if (dodb_bit_get(bitmap, r)) rows[count++] = uint32_t(r);
    return count;
}

// LIKE patterns: '%' alone, x%, %x or %x%. Mode 0 prefix, 1 suffix, 2 contains; -23 else.
int LikeShape(const char* p, uint32_t n, const char** body, uint32_t* length) {
    // Traced: 'ab%' gives body 'ab' in mode 0, '%ab' gives it in mode 1, '%ab%' in mode 2. 'a%b'
    // and plain 'ab' are refused, as is an empty pattern. A lone '%' is a prefix match with an
    // empty body.
    if (n == 0) return DODB_E_LIKE;
    const bool lead = p[0] == '%';
    const bool trail = n > 1 && p[n - 1] == '%';
    if (n == 1 && lead) {
        *body = p;
        *length = 0;
        return 0;
    }
    if (!lead && !trail) return DODB_E_LIKE;
    // Cuts off the outer percent signs; for '%ab%' with n = 4 the body runs from 1 up to but
    // excluding 3. For '%%' both bounds are 1 and the body is empty.
    const uint32_t from = lead ? 1 : 0, to = trail ? n - 1 : n;
    for (uint32_t i = from; i < to; ++i)
        if (p[i] == '%') return DODB_E_LIKE;
    *body = p + from;
    *length = to - from;
    return lead && trail ? 2 : lead ? 1 : 0;
}

// Selects the rows a WHERE condition matches into the context's row list. Returns the
// count, or a negative code (*withStatus tells whether it comes with status byte 4).
int64_t SelectRows(dodb_exec_state* state, dodb_table* t, const SqlNode* where, bool* withStatus) {
    *withStatus = true;
    // The list is filled in ascending row order on the paths that loop here. Three shapes have a
    // direct path: an integer column against an integer literal, a column against a string, and
    // the NULL tests. Everything else is evaluated row by row.
    uint32_t* rows = state->context->rowIndex;
    const uint64_t n = t->rows;
    if (!where) {
        for (uint64_t r = 0; r < n; ++r) rows[r] = uint32_t(r);
        return int64_t(n);
    }
    const SqlNode* left = where->a;
    const SqlNode* right = where->b;
    const int64_t ci = where->kind == DODB_NODE_CONDITION ? PlainColumn(t, left) : -1;
    if (ci >= 0) {
        const dodb_column& c = t->columns[ci];
        // Validity bits are consulted only when the column is flagged as having nulls, so whoever
        // clears such a bit must also raise the flag, as ApplyAssignment does.
        const bool nulls = (c.flags & DODB_COL_HAS_NULLS) && c.validity;
        if (where->op <= DODB_OP_GE && right && right->kind == DODB_NODE_INTEGER && c.kind != DODB_BOOL) {
            uint64_t bits = 0;
            const int range = dodb_integer_literal_range(right, &bits);
            // A literal too large for 64 bits becomes 2^64 or -2^64, just beyond any cell. So x <
            // 99999999999999999999 matches every row that is not NULL, and x =
            // 99999999999999999999 matches none.
            __int128 literal = range == 0   ? __int128(int64_t(bits))
                               : range == 1 ? __int128(bits)
                               : range == 2 ? (__int128(1) << 64)
                                            : -(__int128(1) << 64);
            if (c.kind <= DODB_UINT64 || c.kind == DODB_TIMESTAMP) {
                // exact comparison of the cell's value with the literal's, signed or unsigned by kind
                uint64_t count = 0;
                for (uint64_t r = 0; r < n; ++r) {
                    // A NULL cell matches no comparison, not even <>.
                    if (nulls && !dodb_bit_get(c.validity, r)) continue;
                    __int128 v;
                    CellAsWide(c, r, &v);
                    if (CompareWide(v, literal, where->op)) rows[count++] = uint32_t(r);
                }
                return int64_t(count);
            }
        }
        if (right && right->kind == DODB_NODE_STRING &&
            (where->op == DODB_OP_EQ || where->op == DODB_OP_NE || where->op == DODB_OP_LIKE ||
             where->op == DODB_OP_ILIKE)) {
            if (c.kind != DODB_VARCHAR) return 0;
            // The text kernels write one bit per row into this scratch bitmap, which is then
            // turned into row numbers.
            uint8_t* sel = state->context->selection[0];
            const char* pattern = right->name;
            uint32_t length = right->nameLength;
            if (where->op == DODB_OP_EQ) dodb_text_eq_kernel(c.data, n, pattern, length, sel);
            else if (where->op == DODB_OP_NE) dodb_text_ne_kernel(c.data, n, pattern, length, sel);
            else {
                const char* body = nullptr;
                uint32_t bodyLength = 0;
                const int mode = LikeShape(pattern, length, &body, &bodyLength);
                // A pattern of an unsupported shape ends the statement with the bare code, which
                // is why the flag for the status byte is lowered first.
                if (mode < 0) {
                    *withStatus = false;
                    return mode;
                }
                if (where->op == DODB_OP_ILIKE) dodb_text_ci_kernel(c.data, n, body, bodyLength, sel, mode);
                else if (mode == 0) dodb_text_prefix_kernel(c.data, n, body, bodyLength, sel);
                else if (mode == 1) dodb_text_suffix_kernel(c.data, n, body, bodyLength, sel);
                else dodb_text_contains_kernel(c.data, n, body, bodyLength, sel);
            }
            // The kernels see only the cells' bytes, and a cell that UPDATE set to NULL is all
            // zero bytes. Without this mask a <> condition could pick such rows.
            if (nulls) dodb_bitmap_and(sel, c.validity, n);
            return int64_t(BitmapRows(sel, n, rows));
        }
        if (where->op == DODB_OP_IS_NULL || where->op == DODB_OP_IS_NOT_NULL)
            return int64_t(dodb_null_rows(c.validity, n, rows, where->op == DODB_OP_IS_NULL ? 1 : 0));
    }
    // row by row; an evaluation error fails the statement instead of skipping the row
    state->table = t;
    state->tableAlias = nullptr;
    state->tableAliasLength = 0;
    // Discards an error parked by earlier work, so that the one taken after the loop can only stem
    // from this WHERE.
    dodb_first_row_error_take();
    uint64_t count = 0;
    for (uint64_t r = 0; r < n; ++r)
        if (dodb_row_matches(where, r)) rows[count++] = uint32_t(r);
    // An error makes the rows collected so far worthless; the caller then changes nothing.
    const int64_t parked = dodb_first_row_error_take();
    if (parked < 0) return parked;
    return int64_t(count);
}

// The WHERE checks both statements run before they change anything.
int64_t CheckWhere(const SqlNode* where, const dodb_table* t) {
    if (!where) return 0;
    // The checker's own small codes are mapped to statement codes; whatever is neither 0, -2 nor
    // -3 counts as an unknown column.
    switch (dodb_where_check_columns(where, t)) {
        case 0: break;
        case -2: return DODB_E_KIND;
        case -3: return DODB_E_INVALID;
        default: return DODB_E_NO_COLUMN;
    }
    // Runs only once the columns are known to exist and to fit.
    return dodb_vector_where_ok(where, t) == 0 ? 0 : DODB_E_WHERE;
}

// ---------------------------------------------------------------------------------------
// UPDATE

struct Assignment {
    // One checked SET item: the column's position and the converted constant that every selected
    // row receives. Its text pointer still refers to the statement.
    uint32_t column;
    ChangeValue value;
};

// Bitmap indexes are keyed by 32-bit values. Checking, removing and adding all form the key here,
// so that an entry is found again under the key it was added with.
int32_t BitmapValueOf(const dodb_column& c, uint64_t bits) {
    return c.kind == DODB_INT ? int32_t(uint32_t(bits)) : dodb_small_int_narrow(c.kind, int32_t(bits));
}

// Validates one constant assignment against the selected rows; 0 or a code.
int64_t ValidateAssignment(const dodb_table* t, const SqlNode* a, const uint32_t* rows, uint64_t count,
                           Assignment* out) {
    // A temporary name node lets the SET target go through the same resolution as a column in
    // WHERE, with the second name part included. The initialiser is positional and must follow the
    // field order of SqlNode.
    const SqlNode target{DODB_NODE_NAME, 0, nullptr, nullptr, nullptr, a->name, a->nameLength, 0, 0,
                         a->name2, a->name2Length, nullptr, nullptr, -1, nullptr, 0};
    const int64_t ci = PlainColumn(t, &target);
    if (ci < 0) return DODB_E_NO_COLUMN;
    const dodb_column& c = t->columns[ci];
    if (c.kind == DODB_ZEROSIZE) return DODB_E_INVALID;
    const SqlNode* v = a->a;
    const bool isNull = !v || v->kind == DODB_NODE_NULL;
    if (isNull && (c.flags & DODB_COL_NOT_NULL)) return DODB_E_NOT_NULL;
    if (c.flags & DODB_COL_AOS) return DODB_E_TYPE;
    out->column = uint32_t(ci);
    const int64_t code = ConvertValue(c, v, true, &out->value);
    if (code < 0) return code;
    // The indexes keep no entry for NULL rows, and an indexed column is not given NULL by UPDATE
    // at all.
    if (isNull && (c.hashIndex || c.bitmapIndex)) return DODB_E_NULL_INDEXED;
    // Matrices and blobs cannot be assigned here; setting such a column to NULL passes.
    if (out->value.cls == kValueMat4 || (!isNull && c.kind == DODB_BLOB)) return DODB_E_TYPE;
    // The remaining checks look at what the value would do to rows, so NULL or an empty selection
    // needs none of them.
    if (isNull || count == 0) return 0;
    // a new value that a full bitmap index cannot take is refused before anything is written
    if (c.bitmapIndex && c.bitmapIndex->count >= c.bitmapIndex->maximum) {
        // A full index can still take a value that already has its bitmap; only a new distinct
        // value is refused.
        const bool known = c.kind == DODB_VARCHAR
                               ? dodb_bitmap_index_text_bitmap(c.bitmapIndex, out->value.text, out->value.length)
                               : dodb_bitmap_index_bitmap(c.bitmapIndex, BitmapValueOf(c, out->value.bits));
        if (!known) return DODB_E_BITMAP_FULL;
    }
    // All selected rows get the same value, so at most one may change. With cells 1, 2, 3: setting
    // 2 where the cell is 2 changes nothing and passes; setting 2 where it is 1 finds 2 taken;
    // setting 9 where it is 2 or more changes two rows and fails although 9 is free.
    if ((c.flags & DODB_COL_UNIQUE) && c.hashIndex && dodb_key_kind_allowed(c.kind)) {
        dodb_text_cell probe{};
        const void* cell = &out->value.bits;
        if (c.kind == DODB_VARCHAR) {
            if (dodb_text_cell_set(&probe, out->value.text, out->value.length, dodb_cell_arena()) != 0)
                return DODB_E_INTERNAL;
            cell = &probe;
        }
        uint64_t differing = 0;
        // Stops at the second differing row, since the outcome is settled by then. A NULL cell
        // counts as differing.
        for (uint64_t k = 0; k < count && differing < 2; ++k) {
            const uint64_t r = rows[k];
            if (!dodb_bit_get(c.validity, r) || !dodb_cell_equals_value(&c, r, cell)) ++differing;
        }
        // If exactly one selected row lacks the value and the index still knows it, some other row
        // holds it.
        const bool taken = differing == 1 && dodb_hash_index_has_value(&c, cell);
        dodb_text_cell_release(&probe, dodb_cell_arena());
        if (differing >= 2 || taken) return DODB_E_DUPLICATE;
    }
    return 0;
}

// Must run while the cell still holds its old value, because the entry is looked up by that value.
// A NULL row has no entry and is skipped.
void IndexRemove(dodb_column& c, uint64_t row) {
    if (!dodb_bit_get(c.validity, row)) return;
    const uint8_t* cell = c.data + row * c.width;
    if (c.hashIndex) {
        uint32_t len = 0;
        const uint8_t* text = c.kind == DODB_VARCHAR ? dodb_text_cell_bytes(cell, &len) : nullptr;
        dodb_hash_index_remove_row(c.hashIndex, c.data, dodb_column_hash_key(&c, cell), text, len, uint32_t(row));
    }
    if (c.bitmapIndex) {
        if (c.kind == DODB_VARCHAR) dodb_bitmap_index_remove_text(c.bitmapIndex, cell, row);
        else dodb_bitmap_index_remove(c.bitmapIndex, BitmapValueOf(c, dodb_column_hash_key(&c, cell)), row);
    }
}

// The counterpart of IndexRemove, run once the new value is in the cell. A failed hash insert only
// drops that index and the statement goes on; a failed bitmap insert is reported to the caller.
int64_t IndexAdd(dodb_column& c, uint64_t row) {
    const uint8_t* cell = c.data + row * c.width;
    if (c.hashIndex) {
        int rc;
        if (c.kind == DODB_VARCHAR) {
            uint32_t len = 0;
            const uint8_t* text = dodb_text_cell_bytes(cell, &len);
            rc = dodb_hash_index_insert_text(c.hashIndex, c.data, text, len, uint32_t(row));
        } else if (c.hashIndex->keyKind == DODB_KEY_U64) {
            rc = dodb_hash_index_insert_u64(c.hashIndex, dodb_column_hash_key(&c, cell), uint32_t(row));
        } else {
            rc = dodb_hash_index_insert_u32(c.hashIndex, uint32_t(dodb_column_hash_key(&c, cell)), uint32_t(row));
        }
        if (rc != 0) {  // an index that misses a row must not answer: let it go
            dodb_hash_index_destroy(c.hashIndex);
            // With the pointer cleared, the following rows skip the hash index in both IndexRemove
            // and here.
            c.hashIndex = nullptr;
        }
    }
    if (c.bitmapIndex) {
        const int rc = c.kind == DODB_VARCHAR
                           ? dodb_bitmap_index_add_text(c.bitmapIndex, cell, row)
                           : dodb_bitmap_index_add(c.bitmapIndex, BitmapValueOf(c, dodb_column_hash_key(&c, cell)), row);
        if (rc != 0) return DODB_E_BITMAP_FULL;
    }
    return 0;
}

// The value a zone map keeps for a cell (zone kinds are INT, UINT8, UINT16 and UINT64).
int64_t ZoneValueOf(const dodb_column& c, uint64_t row) {
    __int128 v = 0;
    CellAsWide(c, row, &v);
    return int64_t(v);
}

// Writes one assignment into every selected row, indexes and zone map kept in step.
int64_t ApplyAssignment(dodb_table* t, const Assignment& as, const uint32_t* rows, uint64_t count) {
    dodb_column& c = t->columns[as.column];
    if (!c.validity) return DODB_E_INTERNAL;
    const ChangeValue& v = as.value;
    // The flag goes up before any bit is cleared, as SelectRows ignores the validity bits of a
    // column without it.
    if (v.cls == kValueNull) c.flags |= DODB_COL_HAS_NULLS;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t r = rows[k];
        // The order per row matters: take the old value out of the indexes, release its text,
        // write the new value, then index it again. Releasing first would leave the index lookup
        // reading freed text.
        IndexRemove(c, r);
        uint8_t* cell = c.data + r * c.width;
        if (c.kind == DODB_VARCHAR && dodb_bit_get(c.validity, r)) dodb_text_cell_release(cell, dodb_cell_arena());
        if (v.cls == kValueNull) {
            // Bit-packed columns have width 0 and no bytes of their own to clear; for them the
            // validity bit alone marks the NULL.
            if (c.width) std::memset(cell, 0, c.width);
            dodb_bit_clear(c.validity, r);
            continue;
        }
        if (c.kind == DODB_VARCHAR) {
            if (dodb_text_cell_set(cell, v.text, v.length, dodb_cell_arena()) != 0) {
                // The old text is already released, so the cell is emptied and marked NULL;
                // otherwise it could keep a pointer to freed bytes.
                std::memset(cell, 0, 32);
                dodb_bit_clear(c.validity, r);
                c.flags |= DODB_COL_HAS_NULLS;
                return DODB_E_INTERNAL;
            }
        } else if (c.width == 0) {
            // A width of 0 means one bit per row, addressed by the row number; the cell pointer
            // computed above is of no use for it.
            dodb_bit_put(c.data, r, (v.bits & 1) != 0);
        } else {
            // Copies the low bytes of the 64-bit value, which works because the platform stores
            // the low byte first: a UINT8 takes one byte, an INT four.
            std::memcpy(cell, &v.bits, c.width);
        }
        dodb_bit_set(c.validity, r);
        if (c.width && dodb_zone_kind(c.kind)) dodb_zone_map_note_value(&c, r, ZoneValueOf(c, r), t->rows);
        const int64_t code = IndexAdd(c, r);
        if (code < 0) return code;
    }
    return 0;
}

// Rows are marked one at a time since the selection may have gaps.
void MarkDirtyRows(dodb_table* t, const uint32_t* rows, uint64_t count) {
    for (uint64_t k = 0; k < count; ++k) dodb_mark_rows_dirty(t, rows[k], 1);
}

// The row list as the 64-bit list the key checks take, in the statement arena.
uint64_t* WideRows(dodb_exec_state* state, const uint32_t* rows, uint64_t count) {
    // Null also stands for an empty selection, so callers must look at the count before they treat
    // it as a failed allocation. The list lives in the arena and is not freed here.
    if (!count) return nullptr;
    auto* wide = static_cast<uint64_t*>(dodb_arena_alloc(state->context->arena, count * 8, 8));
    if (wide)
        for (uint64_t k = 0; k < count; ++k) wide[k] = rows[k];
    return wide;
}

bool WritesSpatialColumn(const dodb_table* t, uint32_t column) {
    if (!t->spatialIndex || t->spatialMode != 2) return false;
    // One matching column is enough to have the updated rows passed to the spatial index in
    // FinishUpdate.
    for (uint8_t c : t->spatialColumns)
        if (c == column) return true;
    return false;
}

// Tells whether any SET target takes part in a key, in which case the keys are built again once
// after all rows are written.
bool KeysTouched(const dodb_table* t, const SqlNode* update) {
    for (const SqlNode* a = update->a; a; a = a->next) {
        const int64_t ci = dodb_column_find_ci(t, a->name, a->nameLength);
        if (ci >= 0 && dodb_keys_column_used(t, uint32_t(ci))) return true;
    }
    return false;
}

int64_t FinishUpdate(dodb_exec_state* state, dodb_table* t, const SqlNode* update, bool spatial,
                     const uint32_t* rows, uint64_t count) {
    // Both UPDATE paths end here, after the cells hold their new values: keys and spatial index
    // are refreshed from those values before the result is written.
    if (KeysTouched(t, update)) dodb_keys_reindex(t);
    if (spatial) dodb_table_spatial_after_row_hook(t, dodb_table_spatial_on_update(t, rows, count));
    state->changed = true;
    dodb_table_spatial_after_statement(t);
    return dodb_exec_changed(state, uint64_t(uint32_t(count)), false, 0);
}

}  // namespace

extern "C" {

// Yields null for a missing name as well as for an unknown table; all three statements answer
// either with the same message.
dodb_table* dodb_stmt_table(const SqlNode* name) {
    if (!name || !name->name) return nullptr;
    return dodb_name_index_find(name->name, name->nameLength);
}

// Gives a value node the form that the key and foreign-key checks take. An absent node or an
// unlisted kind stays DODB_LIT_OTHER. Texts are referred to, not copied.
void dodb_stmt_literal(const SqlNode* n, dodb_literal* out) {
    *out = dodb_literal{};
    out->kind = DODB_LIT_OTHER;
    if (!n) return;
    switch (n->kind) {
        case DODB_NODE_INTEGER:
            out->kind = DODB_LIT_INTEGER;
            out->value = n->value;
            // Only the sign and overflow marks are passed on; other bits of the node's field are
            // masked out.
            out->flags = uint32_t(n->n) & (DODB_LIT_NEGATIVE | DODB_LIT_OVERFLOW);
            break;
        case DODB_NODE_DECIMAL:
            out->kind = DODB_LIT_FLOAT;
            out->value = n->value;
            break;
        case DODB_NODE_STRING:
            out->kind = DODB_LIT_STRING;
            out->text = n->name;
            out->textLength = n->nameLength;
            break;
        case DODB_NODE_NULL: out->kind = DODB_LIT_NULL; break;
        default: break;
    }
}

int64_t dodb_exec_insert(dodb_exec_state* state, const SqlNode* insert) {
    dodb_table* t = dodb_stmt_table(insert->b);
    if (!t) return dodb_exec_fail_message(state, "table not found");
    // The result buffer is tested before anything changes, so a table is never altered by a
    // statement whose result would have no room.
    if (!state->out || state->capacity < 9) return dodb_exec_fail(state, DODB_E_SMALL_BUFFER);
    // TableMemo and RowCells have a fixed number of column slots, so wider tables must be turned
    // away before either is used.
    if (t->columnCount > kDoDbMaxColumns) return dodb_exec_fail(state, DODB_E_INVALID);
    const int64_t decoded = dodb_table_decompress_all(t);
    if (decoded < 0) return dodb_exec_fail(state, decoded);
    TableMemo memo;
    Remember(t, &memo);
    // Kept per thread because the struct is large. It holds leftovers of the previous row, which
    // BuildRow clears for the columns in use.
    static thread_local RowCells cells;
    uint64_t inserted = 0;
    const SqlNode* row = nullptr;  // the ROW node of the values after the first list
    // The first VALUES list hangs on the statement node, later ones on a chain of row nodes. For
    // three rows: the first list, then insert->extra, then its next, then null ends the loop.
    for (const SqlNode* values = dodb_node_child(insert->value);;) {
        int64_t code = BuildRow(t, insert->a, values, cells);
        const uint64_t need = t->rows + 1, capacity = state->context->rowCapacity;
        // Grows the row list ahead of need, at least doubling it: with a capacity of 1000, row
        // 1001 asks for 2000. That keeps a long series of inserts from reserving for each row.
        if (code == 0 && need > capacity && state->context == dodb_context_default())
            dodb_scratch_reserve(need > 2 * capacity ? need : 2 * capacity);  // UPDATE and DELETE check it
        // Earlier rows of the same VALUES list are already in the table at this point, so a row is
        // also checked against them.
        if (code == 0) code = dodb_row_check_constraints(t, cells.cells);
        if (code == 0 && dodb_row_insert(t, cells.cells, dodb_cell_arena()) < 0) code = DODB_E_NO_MEMORY;
        if (code < 0) {
            // Gives back the texts of the row that failed; Restore then removes the rows that did
            // get in. The failed row never became part of the table, so the two do not overlap.
            ReleaseTexts(cells, t->columnCount);
            Restore(t, memo);
            return InsertFailure(state, code);
        }
        ++inserted;
        row = row ? row->next : insert->extra;
        if (!row) break;
        values = dodb_node_child(row->value);
    }
    state->changed = true;
    dodb_table_spatial_after_statement(t);
    const bool identity = t->identityColumn != 0 && t->rows > 0;
    return dodb_exec_changed(state, inserted, identity, identity ? IdentityOfLastRow(t) : 0);
}

int64_t dodb_exec_update(dodb_exec_state* state, const SqlNode* update) {
    dodb_table* t = dodb_stmt_table(update->b);
    if (!t) return dodb_exec_fail_message(state, "table not found");
    if (!state->out || state->capacity < 9) return dodb_exec_fail(state, DODB_E_SMALL_BUFFER);
    // Row evaluation reads the table from the state, and an alias left by another statement must
    // not take part in name resolution.
    state->table = t;
    state->tableAlias = nullptr;
    state->tableAliasLength = 0;
    const SqlNode* where = dodb_node_child(update->value);
    int64_t code = CheckWhere(where, t);
    if (code < 0) return dodb_exec_fail(state, code);
    if (dodb_set_targets_identity(update, t)) return dodb_exec_fail(state, DODB_E_IDENTITY_SET);
    // A result of 1 means the list holds expressions to be computed per row; otherwise the items
    // are constants, and negative values are errors.
    const int exprs = dodb_set_list_check(update, t);
    if (exprs < 0) return dodb_exec_fail(state, exprs);
    if (EnsureRowList(state, t->rows) < 0) return dodb_exec_fail_message(state, "out of memory");
    t->layoutEpoch += 1;
    code = dodb_table_decompress_all(t);
    if (code < 0) return dodb_exec_fail(state, code);
    bool withStatus = true;
    // The selection is fixed here, before any write, so SET a = 2 WHERE a = 1 cannot change which
    // rows it applies to while it runs.
    const int64_t selected = SelectRows(state, t, where, &withStatus);
    if (selected < 0) return withStatus ? dodb_exec_fail(state, selected) : selected;
    const uint32_t* rows = state->context->rowIndex;
    const uint64_t count = uint64_t(selected);
    bool spatial = false;
    if (exprs == 1) {
        // The same function runs twice over the rows, told apart by the last argument; the second
        // run happens only if the first returned 0.
        code = dodb_update_apply_exprs(update, t, rows, count, 0);
        if (code == 0) code = dodb_update_apply_exprs(update, t, rows, count, 1);
        if (code < 0) return dodb_exec_fail(state, code);
        for (const SqlNode* a = update->a; a; a = a->next) {
            const int64_t ci = dodb_column_find_ci(t, a->name, a->nameLength);
            if (ci >= 0) spatial |= WritesSpatialColumn(t, uint32_t(ci));
        }
        MarkDirtyRows(t, rows, count);
        return FinishUpdate(state, t, update, spatial, rows, count);
    }
    Assignment assignments[kDoDbMaxColumns];
    dodb_assignment checks[kDoDbMaxColumns];
    uint32_t n = 0;
    for (const SqlNode* a = update->a; a; a = a->next) {
        // The arrays have one slot per possible column, so a longer SET list is refused before it
        // could write past them.
        if (n == kDoDbMaxColumns) return dodb_exec_fail(state, DODB_E_EXPRESSION);
        // Every item passes this check before the first one is applied below, so a bad second item
        // leaves the first unwritten.
        code = ValidateAssignment(t, a, rows, count, &assignments[n]);
        if (code < 0) return dodb_exec_fail(state, code);
        checks[n].column = a->name;
        checks[n].columnLength = a->nameLength;
        dodb_stmt_literal(a->a, &checks[n].value);
        ++n;
    }
    uint64_t* wide = WideRows(state, rows, count);
    // Null is expected when nothing was selected, hence the test of the count.
    if (count && !wide) return dodb_exec_fail_message(state, "out of memory");
    if (count) {
        // Any failure of the key check is reported as a duplicate, whereas the foreign-key check
        // passes on its own code.
        if (dodb_keys_check_update(t, wide, count, checks, n) < 0) return dodb_exec_fail(state, DODB_E_DUPLICATE);
        code = dodb_fk_check_update(t, wide, count, checks, n);
        if (code < 0) return dodb_exec_fail(state, code);
    }
    // Works column by column: each assignment goes through all selected rows before the next
    // starts.
    for (uint32_t i = 0; i < n; ++i) {
        spatial |= WritesSpatialColumn(t, assignments[i].column);
        code = ApplyAssignment(t, assignments[i], rows, count);
        if (code < 0) return dodb_exec_fail(state, code);
    }
    MarkDirtyRows(t, rows, count);
    return FinishUpdate(state, t, update, spatial, rows, count);
}

int64_t dodb_exec_delete(dodb_exec_state* state, const SqlNode* remove) {
    dodb_table* t = dodb_stmt_table(remove->b);
    if (!t) return dodb_exec_fail_message(state, "table not found");
    if (!state->out || state->capacity < 9) return dodb_exec_fail(state, DODB_E_SMALL_BUFFER);
    state->table = t;
    state->tableAlias = nullptr;
    state->tableAliasLength = 0;
    const SqlNode* where = dodb_node_child(remove->value);
    // Without a WHERE the table is emptied in one step and no row list is needed. Foreign keys are
    // dealt with first, while the rows still exist.
    if (!where) {
        // Read now because the count is gone once the table is cleared.
        const uint64_t before = t->rows;
        int64_t code = dodb_fk_delete_rows(t, 0, UINT64_MAX);
        if (code < 0) return dodb_exec_fail(state, code);
        code = dodb_table_decompress_all(t);
        if (code < 0) return dodb_exec_fail(state, code);
        // The length is bounded by the size of the name field, so a name that fills it without a
        // terminator is not read past its end.
        code = dodb_table_clear(t->name, strnlen(t->name, kDoDbMaxName));
        // Codes at or below DODB_E_FK_RESTRICT reach the caller as they are; other failures become
        // the internal code.
        if (code < 0) return dodb_exec_fail(state, code <= DODB_E_FK_RESTRICT ? code : int64_t(DODB_E_INTERNAL));
        state->changed = true;
        return dodb_exec_changed(state, before, false, 0);
    }
    int64_t code = CheckWhere(where, t);
    if (code < 0) return dodb_exec_fail(state, code);
    if (EnsureRowList(state, t->rows) < 0) return dodb_exec_fail_message(state, "out of memory");
    code = dodb_table_decompress_all(t);
    if (code < 0) return dodb_exec_fail(state, code);
    bool withStatus = true;
    const int64_t selected = SelectRows(state, t, where, &withStatus);
    if (selected < 0) return withStatus ? dodb_exec_fail(state, selected) : selected;
    const uint32_t* rows = state->context->rowIndex;
    const uint64_t count = uint64_t(selected);
    if (count) {
        uint64_t* wide = WideRows(state, rows, count);
        if (!wide) return dodb_exec_fail_message(state, "out of memory");
        // Covers the whole selection before the first removal, so a refusal leaves every row in
        // place.
        code = dodb_fk_check_delete(t, wide, count);
        if (code < 0) return dodb_exec_fail(state, code);
        // Goes from the highest row number down, because removing a row can change the numbers of
        // rows behind it but not of those before. For rows 2, 5 and 7 the order is 7, 5, 2;
        // starting with 2 could make 5 and 7 name other rows.
        for (uint64_t k = count; k-- > 0;) dodb_row_delete(t, rows[k], dodb_cell_arena());
    }
    state->changed = true;
    dodb_table_spatial_after_statement(t);
    return dodb_exec_changed(state, uint64_t(uint32_t(count)), false, 0);
}

}  // extern "C"
