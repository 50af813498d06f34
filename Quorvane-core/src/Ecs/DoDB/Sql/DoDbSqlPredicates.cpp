// Row-at-a-time WHERE evaluation for one table and for joined rows, the checks that pick
// between it and the vector path, and the expression evaluators of UPDATE ... SET.
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Sql/DoDbSqlColumns.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"
#include "Host/AsciiText.h"

namespace {

using i128 = __int128;

thread_local int64_t t_firstRowError = 0;

// Deepest arithmetic the evaluators follow (the parser bounds nesting well below).
constexpr int kMaxEvalDepth = 256;
constexpr int kMaxTypeDepth = 32;

bool PredicatesIsIntegerKind(uint32_t k) { return k <= DODB_UINT64; }

// ---------------------------------------------------------------------------------------
// Where a name's cell is: one table and row, or one of the joined rows.

struct Cell {
    const dodb_table* table;
    const dodb_column* column;
    uint32_t index;
    uint64_t row;
};

struct RowScope {
    const dodb_table* table;     // single-table scope
    uint64_t row;
    const dodb_exec_state* join; // joined rows instead, when set
    bool sawNull;                // an operand cell was NULL
};

bool ResolveJoin(const dodb_exec_state* st, const SqlNode* n, Cell* out) {
    const uint32_t count = st->joinCount < 8 ? st->joinCount : 8;
    auto tryIn = [&](uint32_t i, bool qualified) {
        const dodb_table* t = st->joinTables[i];
        if (!t || st->joinRows[i] >= t->rows) return false;
        const int64_t r = dodb_resolve_column_ref(t, n->name, n->nameLength, qualified ? n->name2 : nullptr,
                                                  qualified ? n->name2Length : 0, st->joinAliases[i],
                                                  st->joinAliasLengths[i]);
        if (r < 0 || (r & kDoDbWholeCompoundBit)) return false;
        *out = Cell{t, &t->columns[r], uint32_t(r), st->joinRows[i]};
        return true;
    };
    if (n->name2 && n->name2Length) {
        // the table its qualifier names (alias first, then the table's own name)
        for (uint32_t i = 0; i < count; ++i) {
            if (st->joinTables[i] && dodb_qualifier_names_table(st->joinTables[i], n->name2, n->name2Length,
                                                                st->joinAliases[i], st->joinAliasLengths[i]))
                return tryIn(i, true);
        }
        // else a compound stem with a lane name, in FROM order
        for (uint32_t i = 0; i < count; ++i)
            if (tryIn(i, true)) return true;
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (tryIn(i, false)) return true;
    return false;
}

bool Resolve(const RowScope& s, const SqlNode* n, Cell* out) {
    if (!n || n->kind != DODB_NODE_NAME) return false;
    if (s.join) return ResolveJoin(s.join, n, out);
    if (!s.table) return false;
    const int64_t r = dodb_resolve_node_column(s.table, n);
    if (r < 0 || (r & kDoDbWholeCompoundBit)) return false;
    *out = Cell{s.table, &s.table->columns[r], uint32_t(r), s.row};
    return true;
}

template <typename T>
T PredicatesLoad(const dodb_column* c, uint64_t row) {
    T v;
    std::memcpy(&v, c->data + row * sizeof(T), sizeof(T));
    return v;
}

// The cell of an integer kind, TIMESTAMP or BOOL as its exact value.
bool CellInteger(const Cell& c, i128* out) {
    const dodb_column* col = c.column;
    if (!col->data) return false;
    switch (col->kind) {
        case DODB_INT8: *out = PredicatesLoad<int8_t>(col, c.row); return true;
        case DODB_INT16: *out = PredicatesLoad<int16_t>(col, c.row); return true;
        case DODB_INT: *out = PredicatesLoad<int32_t>(col, c.row); return true;
        case DODB_BIGINT:
        case DODB_TIMESTAMP: *out = PredicatesLoad<int64_t>(col, c.row); return true;
        case DODB_UINT8: *out = PredicatesLoad<uint8_t>(col, c.row); return true;
        case DODB_UINT16: *out = PredicatesLoad<uint16_t>(col, c.row); return true;
        case DODB_UINT32: *out = PredicatesLoad<uint32_t>(col, c.row); return true;
        case DODB_UINT64: *out = PredicatesLoad<uint64_t>(col, c.row); return true;
        case DODB_BOOL: *out = dodb_bit_get(col->data, c.row) ? 1 : 0; return true;
        default: return false;
    }
}

double HalfToDouble(uint16_t h) {
    const int sign = (h >> 15) ? -1 : 1;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    if (exponent == 0) return sign * std::ldexp(double(mantissa), -24);
    if (exponent == 31) return mantissa ? double(NAN) : sign * double(INFINITY);
    return sign * std::ldexp(double(1024 + mantissa), exponent - 25);
}

bool CellReal(const Cell& c, long double* out) {
    const dodb_column* col = c.column;
    if (!col->data) return false;
    switch (col->kind) {
        case DODB_FLOAT: *out = PredicatesLoad<float>(col, c.row); return true;
        case DODB_DOUBLE: *out = PredicatesLoad<double>(col, c.row); return true;
        case DODB_FLOAT16: *out = HalfToDouble(PredicatesLoad<uint16_t>(col, c.row)); return true;
        default: return false;
    }
}

// An exact number: an integer (i128) or a real (long double holds every double and every
// 64-bit integer exactly). `beyond` marks an integer literal past 64 bits.
struct PredicatesNumber {
    bool isInteger;
    bool beyond;
    i128 integer;
    long double real;
};

bool CellNumber(const Cell& c, PredicatesNumber* out) {
    *out = PredicatesNumber{true, false, 0, 0};
    if (CellInteger(c, &out->integer)) return true;
    out->isInteger = false;
    return CellReal(c, &out->real);
}

bool LiteralNumber(const SqlNode* lit, PredicatesNumber* out) {
    *out = PredicatesNumber{true, false, 0, 0};
    if (lit->kind == DODB_NODE_DECIMAL) {
        double d;
        std::memcpy(&d, &lit->value, 8);
        out->isInteger = false;
        out->real = d;
        return true;
    }
    uint64_t bits = 0;
    switch (dodb_integer_literal_range(lit, &bits)) {
        case 0: { int64_t v; std::memcpy(&v, &bits, 8); out->integer = v; return true; }
        case 1: out->integer = i128(bits); return true;
        case 2: out->beyond = true; out->integer = i128(UINT64_MAX) + 2; return true;
        case -2: out->beyond = true; out->integer = i128(INT64_MIN) - 2; return true;
        default: return false;
    }
}

template <typename T>
bool CompareBy(T a, T b, int code) {
    switch (code) {
        case 0: return a == b;
        case 1: return a != b;  // NaN is unequal to everything
        case 2: return a < b;
        case 3: return a <= b;
        case 4: return a > b;
        case 5: return a >= b;
        default: return false;
    }
}

bool CompareNumbers(const PredicatesNumber& a, const PredicatesNumber& b, int code) {
    if (a.isInteger && b.isInteger) return CompareBy(a.integer, b.integer, code);
    const long double x = a.isInteger ? (long double)a.integer : a.real;
    const long double y = b.isInteger ? (long double)b.integer : b.real;
    // an integer literal past 64 bits kept only its sign: its order against a real is
    // known for NaN, infinities and magnitudes below 2^64, unknown (no match) otherwise
    if (a.beyond || b.beyond) {
        const long double real = a.beyond ? y : x;
        constexpr long double kTwo64 = 18446744073709551616.0L;
        if (!std::isnan(real) && !std::isinf(real) && std::fabs(real) >= kTwo64) return false;
    }
    return CompareBy(x, y, code);
}

int FlipCode(int code) {
    switch (code) {
        case 2: return 4;
        case 3: return 5;
        case 4: return 2;
        case 5: return 3;
        default: return code;
    }
}

// ---------------------------------------------------------------------------------------
// Evaluation

int CellI64(const RowScope& s, const SqlNode* n, int64_t* out, bool* wasNull) {
    Cell c;
    if (!Resolve(s, n, &c)) return DODB_E_NO_COLUMN;
    const uint32_t k = c.column->kind;
    if (!PredicatesIsIntegerKind(k) && k != DODB_TIMESTAMP) return DODB_E_EXPRESSION;
    if (!c.column->data) return DODB_E_EXPRESSION;
    if (wasNull && dodb_cell_is_null(c.column, c.row)) *wasNull = true;
    i128 v = 0;
    CellInteger(c, &v);
    if (v > INT64_MAX) return DODB_E_OVERFLOW;
    *out = int64_t(v);
    return 0;
}

int EvalInt(RowScope& s, const SqlNode* e, int depth, int64_t* out) {
    if (!e || depth > kMaxEvalDepth) return DODB_E_EXPRESSION;
    switch (e->kind) {
        case DODB_NODE_INTEGER: {
            uint64_t bits = 0;
            if (dodb_integer_literal_range(e, &bits) != 0) return DODB_E_OVERFLOW;
            std::memcpy(out, &bits, 8);
            return 0;
        }
        case DODB_NODE_NAME: return CellI64(s, e, out, &s.sawNull);
        case DODB_NODE_ARITH: break;
        default: return DODB_E_EXPRESSION;
    }
    if (e->op < 1 || e->op > 4) return DODB_E_EXPRESSION;
    int64_t a = 0, b = 0;
    int rc = EvalInt(s, e->a, depth + 1, &a);
    if (rc) return rc;
    rc = EvalInt(s, e->b, depth + 1, &b);
    if (rc) return rc;
    switch (e->op) {
        case 1: return __builtin_add_overflow(a, b, out) ? DODB_E_OVERFLOW : 0;
        case 2: return __builtin_sub_overflow(a, b, out) ? DODB_E_OVERFLOW : 0;
        case 3: return __builtin_mul_overflow(a, b, out) ? DODB_E_OVERFLOW : 0;
        default:
            if (b == 0) return DODB_E_DIVISION;
            if (a == INT64_MIN && b == -1) return DODB_E_OVERFLOW;
            *out = a / b;
            return 0;
    }
}

int EvalDouble(RowScope& s, const SqlNode* e, int depth, double* out) {
    if (!e || depth > kMaxEvalDepth) return DODB_E_EXPRESSION;
    switch (e->kind) {
        case DODB_NODE_DECIMAL: std::memcpy(out, &e->value, 8); return 0;
        case DODB_NODE_INTEGER: {
            uint64_t bits = 0;
            const int range = dodb_integer_literal_range(e, &bits);
            if (range == 0) {
                int64_t v;
                std::memcpy(&v, &bits, 8);
                *out = double(v);
                return 0;
            }
            if (range == 1) {
                *out = double(bits);
                return 0;
            }
            return DODB_E_OVERFLOW;
        }
        case DODB_NODE_NAME: {
            Cell c;
            if (!Resolve(s, e, &c)) return DODB_E_NO_COLUMN;
            if (c.column->kind == DODB_FLOAT || c.column->kind == DODB_DOUBLE) {
                if (!c.column->data) return DODB_E_EXPRESSION;
                if (dodb_cell_is_null(c.column, c.row)) s.sawNull = true;
                *out = c.column->kind == DODB_FLOAT ? double(PredicatesLoad<float>(c.column, c.row))
                                                    : PredicatesLoad<double>(c.column, c.row);
                return 0;
            }
            int64_t v = 0;
            const int rc = CellI64(s, e, &v, &s.sawNull);
            if (rc) return rc;
            *out = double(v);
            return 0;
        }
        case DODB_NODE_ARITH: break;
        default: return DODB_E_EXPRESSION;
    }
    if (e->op < 1 || e->op > 4) return DODB_E_EXPRESSION;
    double a = 0, b = 0;
    int rc = EvalDouble(s, e->a, depth + 1, &a);
    if (rc) return rc;
    rc = EvalDouble(s, e->b, depth + 1, &b);
    if (rc) return rc;
    const bool inputsFinite = std::isfinite(a) && std::isfinite(b);
    double r;
    switch (e->op) {
        case 1: r = a + b; break;
        case 2: r = a - b; break;
        case 3: r = a * b; break;
        default:
            if (b == 0.0) return DODB_E_DIVISION;
            r = a / b;
            break;
    }
    if (inputsFinite && !std::isfinite(r)) return DODB_E_OVERFLOW;
    *out = r;
    return 0;
}

// The value type of an expression for the row predicates: 0 integer, 1 real, -1 unknown
// column, -2 other forms.
int ValueType(const RowScope& s, const SqlNode* e, int depth) {
    if (!e || depth > kMaxTypeDepth) return -2;
    switch (e->kind) {
        case DODB_NODE_INTEGER: return 0;
        case DODB_NODE_DECIMAL: return 1;
        case DODB_NODE_NAME: {
            Cell c;
            if (!Resolve(s, e, &c)) return -1;
            return c.column->kind == DODB_FLOAT || c.column->kind == DODB_DOUBLE ? 1 : 0;
        }
        case DODB_NODE_ARITH: {
            if (e->op < 1 || e->op > 4) return -2;
            const int a = ValueType(s, e->a, depth + 1);
            if (a < 0) return a;
            const int b = ValueType(s, e->b, depth + 1);
            if (b < 0) return b;
            return a | b;
        }
        default: return -2;
    }
}

// ---------------------------------------------------------------------------------------
// Row predicates

bool MaskLeaf(const RowScope& s, const SqlNode* c) {
    Cell cell;
    if (!Resolve(s, c->a, &cell) || !c->b || c->b->kind != DODB_NODE_INTEGER) return false;
    if (dodb_cell_is_null(cell.column, cell.row)) return false;
    i128 v = 0;
    if (!CellInteger(cell, &v)) return false;
    const uint64_t masked = uint64_t(v) & c->b->value;
    return (masked == c->value) == (c->op == DODB_OP_MASK_EQ);
}

// «a op b» over two columns of the row (or of the joined rows): numbers by value, texts
// bytewise (unsigned bytes, a prefix before the longer text); a NULL on either side, or
// a number against a text, never matches.
// Bytewise order of two texts: unsigned bytes, a prefix before the longer text.
int TextOrder(const uint8_t* x, uint32_t na, const uint8_t* y, uint32_t nb) {
    const int head = (na && nb) ? std::memcmp(x, y, na < nb ? na : nb) : 0;
    return head != 0 ? head : (na < nb ? -1 : na > nb ? 1 : 0);
}

bool ColumnsCompare(const RowScope& s, const Cell& a, const SqlNode* other, int code) {
    Cell b;
    if (!Resolve(s, other, &b) || !b.column->data || dodb_cell_is_null(b.column, b.row)) return false;
    const bool textA = a.column->kind == DODB_VARCHAR, textB = b.column->kind == DODB_VARCHAR;
    if (textA || textB) {
        if (!textA || !textB) return false;
        uint32_t na = 0, nb = 0;
        const uint8_t* x = dodb_text_cell_bytes(a.column->data + a.row * sizeof(dodb_text_cell), &na);
        const uint8_t* y = dodb_text_cell_bytes(b.column->data + b.row * sizeof(dodb_text_cell), &nb);
        return CompareBy(TextOrder(x, na, y, nb), 0, code);
    }
    PredicatesNumber x, y;
    if (!CellNumber(a, &x) || !CellNumber(b, &y)) return false;
    return CompareNumbers(x, y, code);
}

bool ColumnLeaf(const RowScope& s, const SqlNode* name, const SqlNode* right, int code) {
    Cell c;
    if (!Resolve(s, name, &c) || !right) return false;
    if (dodb_cell_is_null(c.column, c.row) || !c.column->data) return false;
    switch (right->kind) {
        case DODB_NODE_INTEGER:
        case DODB_NODE_DECIMAL: {
            PredicatesNumber cell, lit;
            if (!CellNumber(c, &cell) || !LiteralNumber(right, &lit)) return false;
            if (!lit.isInteger && c.column->kind == DODB_FLOAT) lit.real = dodb_decimal_as_float(lit.real);
            return CompareNumbers(cell, lit, code);
        }
        case DODB_NODE_NAME: return ColumnsCompare(s, c, right, code);
        case DODB_NODE_STRING: {
            if (c.column->kind == DODB_VARCHAR) {
                if (!right->name && right->nameLength) return false;
                uint32_t n = 0;
                const uint8_t* x = dodb_text_cell_bytes(c.column->data + c.row * sizeof(dodb_text_cell), &n);
                const int order = TextOrder(x, n, reinterpret_cast<const uint8_t*>(right->name), right->nameLength);
                return CompareBy(order, 0, code);
            }
            if (c.column->kind == DODB_TIMESTAMP) {
                int64_t when = 0;
                if (dodb_timestamp_literal(right, &when) != 0) return false;
                return CompareBy(i128(PredicatesLoad<int64_t>(c.column, c.row)), i128(when), code);
            }
            return false;
        }
        default: return false;
    }
}

bool ArithmeticLeaf(RowScope& s, const SqlNode* expression, const SqlNode* right, int code) {
    if (!right || (right->kind != DODB_NODE_INTEGER && right->kind != DODB_NODE_DECIMAL)) return false;
    PredicatesNumber lit;
    if (!LiteralNumber(right, &lit)) return false;
    const int type = ValueType(s, expression, 0);
    s.sawNull = false;
    PredicatesNumber value{true, false, 0, 0};
    int rc;
    if (type == 0) {
        int64_t v = 0;
        rc = EvalInt(s, expression, 0, &v);
        value.integer = v;
    } else {
        double v = 0;
        rc = EvalDouble(s, expression, 0, &v);
        value.isInteger = false;
        value.real = v;
    }
    if (rc) {
        dodb_first_row_error_park(rc);
        return false;
    }
    if (s.sawNull) return false;
    return CompareNumbers(value, lit, code);
}

inline uint8_t FoldAscii(uint8_t c) { return uint8_t(Oskeldar::Quorvane::AsciiLower(char(c))); }

// LIKE with '%' as its one wildcard (any run of bytes), as the text kernels read patterns;
// every other byte matches itself (ASCII case folded for ILIKE).
bool LikeMatch(const uint8_t* text, uint32_t n, const uint8_t* pattern, uint32_t m, bool fold) {
    uint32_t t = 0, p = 0;
    uint32_t starP = UINT32_MAX, starT = 0;
    while (t < n) {
        if (p < m && pattern[p] == '%') {
            starP = p++;
            starT = t;
        } else if (p < m && (fold ? FoldAscii(pattern[p]) == FoldAscii(text[t]) : pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP != UINT32_MAX) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < m && pattern[p] == '%') ++p;
    return p == m;
}

bool LikeLeaf(const RowScope& s, const SqlNode* c) {
    Cell cell;
    const SqlNode* right = c->b;
    if (!Resolve(s, c->a, &cell) || !right || right->kind != DODB_NODE_STRING) return false;
    if (cell.column->kind != DODB_VARCHAR || !cell.column->data || dodb_cell_is_null(cell.column, cell.row))
        return false;
    if (!right->name && right->nameLength) return false;
    uint32_t length = 0;
    const uint8_t* text = dodb_text_cell_bytes(cell.column->data + cell.row * sizeof(dodb_text_cell), &length);
    if (!text && length) return false;
    return LikeMatch(text, length, reinterpret_cast<const uint8_t*>(right->name), right->nameLength,
                     c->op == DODB_OP_ILIKE);
}

bool PredicatesMatches(RowScope& s, const SqlNode* c) {
    if (!c || c->kind != DODB_NODE_CONDITION) return false;
    switch (c->op) {
        case DODB_OP_AND: return PredicatesMatches(s, c->a) && PredicatesMatches(s, c->b);
        case DODB_OP_OR: return PredicatesMatches(s, c->a) || PredicatesMatches(s, c->b);
        case DODB_OP_IS_NULL:
        case DODB_OP_IS_NOT_NULL: {
            Cell cell;
            if (!Resolve(s, c->a, &cell)) return false;
            const bool isNull = dodb_cell_is_null(cell.column, cell.row) != 0;
            return c->op == DODB_OP_IS_NULL ? isNull : !isNull;
        }
        case DODB_OP_MASK_EQ:
        case DODB_OP_MASK_NE: return MaskLeaf(s, c);
        case DODB_OP_LIKE:
        case DODB_OP_ILIKE: return LikeLeaf(s, c);
        default: break;
    }
    if (c->op > DODB_OP_GE || !c->a) return false;
    const int code = int(c->op);
    const SqlNode* left = c->a;
    const SqlNode* right = c->b;
    // «5 < x» reads as «x > 5»
    if (right && (left->kind == DODB_NODE_INTEGER || left->kind == DODB_NODE_DECIMAL ||
                  left->kind == DODB_NODE_STRING) &&
        (right->kind == DODB_NODE_NAME || right->kind == DODB_NODE_ARITH)) {
        const SqlNode* t = left;
        left = right;
        right = t;
        return left->kind == DODB_NODE_NAME ? ColumnLeaf(s, left, right, FlipCode(code))
                                            : ArithmeticLeaf(s, left, right, FlipCode(code));
    }
    if (left->kind == DODB_NODE_NAME) return ColumnLeaf(s, left, right, code);
    if (left->kind == DODB_NODE_ARITH) return ArithmeticLeaf(s, left, right, code);
    return false;
}

// ---------------------------------------------------------------------------------------
// UPDATE helpers

int ExprKindCheck(const dodb_table* t, const SqlNode* n, int64_t* index) {
    const int64_t r = dodb_resolve_node_column(t, n);
    if (r < 0) return -1;
    if (r & kDoDbWholeCompoundBit) return -2;
    const dodb_column& c = t->columns[r];
    const uint32_t k = c.kind;
    if (!PredicatesIsIntegerKind(k) && k != DODB_FLOAT && k != DODB_DOUBLE && k != DODB_TIMESTAMP) return -2;
    if (dodb_keys_column_used(t, uint32_t(r))) return -2;
    if (c.flags & (DODB_COL_UNIQUE | DODB_COL_HAS_NULLS | DODB_COL_AOS)) return -2;
    if (c.hashIndex || c.bitmapIndex) return -2;
    if (index) *index = r;
    return int(k);
}

// A double rounded to single precision without an out-of-range conversion: false when
// the result would be infinite (or the input is not finite).
bool RoundToFloat(double v, float* out) {
    if (!std::isfinite(v)) {
        *out = float(v);
        return false;
    }
    // below FLT_MAX plus half its last unit, rounding gives FLT_MAX at most
    const double limit = double(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::fabs(v) >= limit) {
        *out = v > 0 ? INFINITY : -INFINITY;
        return false;
    }
    if (std::fabs(v) > double(FLT_MAX)) {
        *out = v > 0 ? FLT_MAX : -FLT_MAX;
        return true;
    }
    *out = float(v);
    return true;
}

int64_t SaturatedInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v < -9223372036854775808.0) return INT64_MIN;
    return int64_t(v);
}

}  // namespace

extern "C" {

int64_t dodb_first_row_error_take(void) {
    const int64_t code = t_firstRowError;
    t_firstRowError = 0;
    return code;
}

void dodb_first_row_error_park(int64_t code) {
    if (t_firstRowError == 0) t_firstRowError = code;
}

int dodb_column_kind_of(const dodb_table* table, const SqlNode* column) {
    if (!table || !column || column->kind != DODB_NODE_NAME) return -1;
    const int64_t r = dodb_resolve_node_column(table, column);
    if (r < 0 || (r & kDoDbWholeCompoundBit)) return -1;
    return int(table->columns[r].kind);
}

int dodb_expr_column_kind(const dodb_table* table, const SqlNode* column) {
    if (!table || !column) return -1;
    return ExprKindCheck(table, column, nullptr);
}

int dodb_expr_type(const SqlNode* e, const dodb_table* table, int depth) {
    if (!e || depth > kMaxTypeDepth) return -2;
    switch (e->kind) {
        case DODB_NODE_INTEGER: return 0;
        case DODB_NODE_DECIMAL: return 1;
        case DODB_NODE_NAME: {
            const int k = dodb_expr_column_kind(table, e);
            if (k < 0) return k;
            return k == DODB_FLOAT || k == DODB_DOUBLE ? 1 : 0;
        }
        case DODB_NODE_ARITH: {
            if (e->op < 1 || e->op > 4) return -2;
            const int a = dodb_expr_type(e->a, table, depth + 1);
            if (a < 0) return a;
            const int b = dodb_expr_type(e->b, table, depth + 1);
            if (b < 0) return b;
            return a | b;
        }
        default: return -2;
    }
}

int dodb_where_check_columns(const SqlNode* c, const dodb_table* table) {
    if (!c || c->kind != DODB_NODE_CONDITION) return 0;
    if (c->op == DODB_OP_AND || c->op == DODB_OP_OR) {
        const int a = dodb_where_check_columns(c->a, table);
        return a ? a : dodb_where_check_columns(c->b, table);
    }
    const SqlNode* left = c->a;
    if (!left) return 0;
    if (left->kind == DODB_NODE_NAME) {
        const int64_t r = dodb_resolve_node_column(table, left);
        if (r < 0) return -1;
        if (r & kDoDbWholeCompoundBit) return -2;
        if (table->columns[r].kind == DODB_ZEROSIZE) return -3;
        return 0;
    }
    if (left->kind == DODB_NODE_ARITH && dodb_expr_type(left, table, 0) == -1) return -1;
    return 0;
}

namespace {
int VectorLeafOk(const SqlNode* c, const dodb_table* table) {
    if (!c || c->kind != DODB_NODE_CONDITION) return -1;
    if (c->op == DODB_OP_AND || c->op == DODB_OP_OR)
        return VectorLeafOk(c->a, table) == 0 && VectorLeafOk(c->b, table) == 0 ? 0 : -1;
    const SqlNode* left = c->a;
    const SqlNode* right = c->b;
    if (!left || (left->kind != DODB_NODE_NAME && left->kind != DODB_NODE_ARITH)) return -1;
    if (c->op == DODB_OP_IS_NULL || c->op == DODB_OP_IS_NOT_NULL)
        return left->kind == DODB_NODE_NAME && dodb_column_kind_of(table, left) >= 0 ? 0 : -1;
    if (c->op > DODB_OP_GE || !right) return -1;
    if (left->kind == DODB_NODE_NAME) {
        const int kind = dodb_column_kind_of(table, left);
        if (kind < 0) return -1;
        if (right->kind == DODB_NODE_STRING)
            return kind == DODB_VARCHAR ? 0 : -1;
        const bool real = kind == DODB_FLOAT || kind == DODB_DOUBLE;
        if (right->kind == DODB_NODE_INTEGER) {
            if (!PredicatesIsIntegerKind(uint32_t(kind)) && kind != DODB_BOOL && kind != DODB_TIMESTAMP && !real) return -1;
        } else if (right->kind == DODB_NODE_DECIMAL) {
            if (!real) return -1;
        } else {
            return -1;
        }
        // only what the scan can answer exactly
        int code = int(c->op);
        uint64_t constant = 0;
        return dodb_scan_constant_for_literal(uint32_t(kind), right, &code, &constant) == 0 ? 0 : -1;
    }
    const int type = dodb_expr_type(left, table, 0);
    if (type == 0 && right->kind == DODB_NODE_INTEGER) return 0;
    if (type == 1 && right->kind == DODB_NODE_DECIMAL) return 0;
    return -1;
}
}  // namespace

int dodb_vector_where_ok(const SqlNode* c, const dodb_table* table) {
    if (!c || !table) return -1;
    if (c->kind == DODB_NODE_CONDITION && (c->op == DODB_OP_LIKE || c->op == DODB_OP_ILIKE)) {
        return c->a && c->a->kind == DODB_NODE_NAME && dodb_column_kind_of(table, c->a) == DODB_VARCHAR && c->b &&
                       c->b->kind == DODB_NODE_STRING
                   ? 0
                   : -1;
    }
    return VectorLeafOk(c, table);
}

int dodb_cell_as_i64(const SqlNode* column, uint64_t row, const dodb_table* table, int64_t* out) {
    if (!table || !out || row >= table->rows) return DODB_E_INVALID;
    RowScope s{table, row, nullptr, false};
    return CellI64(s, column, out, nullptr);
}

int dodb_eval_int(const SqlNode* e, uint64_t row, const dodb_table* table, int64_t* out) {
    if (!table || !out || row >= table->rows) return DODB_E_INVALID;
    RowScope s{table, row, nullptr, false};
    return EvalInt(s, e, 0, out);
}

int dodb_eval_double(const SqlNode* e, uint64_t row, const dodb_table* table, double* out) {
    if (!table || !out || row >= table->rows) return DODB_E_INVALID;
    RowScope s{table, row, nullptr, false};
    return EvalDouble(s, e, 0, out);
}

int dodb_set_targets_identity(const SqlNode* update, const dodb_table* table) {
    if (!update || !table || table->identityColumn == 0) return 0;
    for (const SqlNode* a = update->a; a; a = a->next)
        if (dodb_resolve_node_column(table, a) == int64_t(table->identityColumn) - 1) return 1;
    return 0;
}

int dodb_set_list_check(const SqlNode* update, const dodb_table* table) {
    if (!update || !table) return DODB_E_INVALID;
    uint32_t count = 0;
    bool arithmetic = false;
    for (const SqlNode* a = update->a; a; a = a->next) {
        ++count;
        // a bare column is an expression too: SET a = b copies, SET a = b, b = a swaps
        if (a->a && (a->a->kind == DODB_NODE_ARITH || a->a->kind == DODB_NODE_NAME)) arithmetic = true;
    }
    if (!arithmetic) return 0;
    if (count > kDoDbMaxExprAssignments) return DODB_E_EXPRESSION;
    for (const SqlNode* a = update->a; a; a = a->next) {
        const int type = dodb_expr_type(a->a, table, 0);
        if (type == -1) return DODB_E_NO_COLUMN;
        if (type < 0) return DODB_E_EXPRESSION;
        const int kind = ExprKindCheck(table, a, nullptr);
        if (kind == -1) return DODB_E_NO_COLUMN;
        if (kind < 0) return DODB_E_EXPRESSION;
        if (type == 1 && kind != DODB_FLOAT && kind != DODB_DOUBLE) return DODB_E_KIND;
    }
    return 1;
}

int dodb_int_fits_column(const dodb_column* column, int64_t v) {
    if (!column) return DODB_E_BOUND;
    bool fits;
    switch (column->kind) {
        case DODB_INT8: fits = v >= INT8_MIN && v <= INT8_MAX; break;
        case DODB_INT16: fits = v >= INT16_MIN && v <= INT16_MAX; break;
        case DODB_INT: fits = v >= INT32_MIN && v <= INT32_MAX; break;
        case DODB_UINT8: fits = v >= 0 && v <= UINT8_MAX; break;
        case DODB_UINT16: fits = v >= 0 && v <= UINT16_MAX; break;
        case DODB_UINT32: fits = v >= 0 && v <= int64_t(UINT32_MAX); break;
        case DODB_UINT64: fits = v >= 0; break;
        default: fits = true; break;
    }
    if (fits && column->hasCheck) fits = v >= column->checkMin && v <= column->checkMax;
    return fits ? 0 : DODB_E_BOUND;
}

int dodb_double_fits_column(const dodb_column* column, double v) {
    if (!column) return DODB_E_BOUND;
    if (column->kind == DODB_FLOAT) {
        float f;
        return RoundToFloat(v, &f) ? 0 : DODB_E_BOUND;
    }
    return std::isfinite(v) ? 0 : DODB_E_BOUND;
}

void dodb_store_value(dodb_column* column, uint64_t row, uint64_t bits, int isDouble) {
    if (!column || !column->data) return;
    double d = 0;
    int64_t i = 0;
    if (isDouble) {
        std::memcpy(&d, &bits, 8);
        i = SaturatedInt(d);
    } else {
        std::memcpy(&i, &bits, 8);
        d = double(i);
    }
    uint8_t* cell = column->data + row * column->width;
    switch (column->kind) {
        case DODB_INT8:
        case DODB_UINT8: { const uint8_t v = uint8_t(uint64_t(i)); std::memcpy(cell, &v, 1); break; }
        case DODB_INT16:
        case DODB_UINT16: { const uint16_t v = uint16_t(uint64_t(i)); std::memcpy(cell, &v, 2); break; }
        case DODB_INT:
        case DODB_UINT32: { const uint32_t v = uint32_t(uint64_t(i)); std::memcpy(cell, &v, 4); break; }
        case DODB_BIGINT:
        case DODB_UINT64:
        case DODB_TIMESTAMP: std::memcpy(cell, &i, 8); break;
        case DODB_FLOAT: { float f; RoundToFloat(d, &f); std::memcpy(cell, &f, 4); break; }
        case DODB_DOUBLE: std::memcpy(cell, &d, 8); break;
        case DODB_BOOL: dodb_bit_put(column->data, row, isDouble ? d != 0.0 : i != 0); break;
        default: return;
    }
    if (column->validity) dodb_bit_set(column->validity, row);
}

int64_t dodb_update_apply_exprs(const SqlNode* update, dodb_table* table, const uint32_t* rows, uint64_t count,
                                int apply) {
    if (!update || !table || (count && !rows)) return DODB_E_INVALID;
    struct Assignment {
        const SqlNode* value;
        int type;
        int64_t target;
    } list[kDoDbMaxExprAssignments];
    uint32_t n = 0;
    for (const SqlNode* a = update->a; a; a = a->next) {
        if (n >= kDoDbMaxExprAssignments) return DODB_E_EXPRESSION;
        const int type = dodb_expr_type(a->a, table, 0);
        if (type == -1) return DODB_E_NO_COLUMN;
        if (type < 0) return DODB_E_EXPRESSION;
        int64_t target = -1;
        const int kind = ExprKindCheck(table, a, &target);
        if (kind == -1) return DODB_E_NO_COLUMN;
        if (kind < 0) return DODB_E_EXPRESSION;
        if (type == 1 && kind != DODB_FLOAT && kind != DODB_DOUBLE) return DODB_E_KIND;
        list[n++] = Assignment{a->a, type, target};
    }
    uint64_t values[kDoDbMaxExprAssignments];
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t row = rows[i];
        if (row >= table->rows) return DODB_E_INVALID;
        RowScope s{table, row, nullptr, false};
        for (uint32_t k = 0; k < n; ++k) {
            const dodb_column* target = &table->columns[list[k].target];
            int rc;
            if (list[k].type == 0) {
                int64_t v = 0;
                rc = EvalInt(s, list[k].value, 0, &v);
                if (!rc) rc = dodb_int_fits_column(target, v);
                std::memcpy(&values[k], &v, 8);
            } else {
                double v = 0;
                rc = EvalDouble(s, list[k].value, 0, &v);
                if (!rc) rc = dodb_double_fits_column(target, v);
                std::memcpy(&values[k], &v, 8);
            }
            if (rc) return rc;
        }
        if (apply != 1) continue;
        for (uint32_t k = 0; k < n; ++k) {
            dodb_column* target = &table->columns[list[k].target];
            dodb_store_value(target, row, values[k], list[k].type);
            if (list[k].type == 0 && dodb_zone_kind(target->kind)) {
                int64_t v;
                std::memcpy(&v, &values[k], 8);
                dodb_zone_map_note_value(target, row, v, table->rows);
            }
        }
    }
    return 0;
}

int dodb_row_matches(const SqlNode* condition, uint64_t row) {
    const dodb_exec_state* st = dodb_exec_current();
    if (!st || !st->table || row >= st->table->rows) return 0;
    RowScope s{st->table, row, nullptr, false};
    return PredicatesMatches(s, condition) ? 1 : 0;
}

int dodb_join_row_matches(const SqlNode* condition) {
    const dodb_exec_state* st = dodb_exec_current();
    if (!st || st->joinCount < 2) return 0;
    RowScope s{nullptr, 0, st, false};
    return PredicatesMatches(s, condition) ? 1 : 0;
}

}  // extern "C"
