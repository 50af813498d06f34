#pragma once
// Every way DoDB's SQL differs from SQLite's that the differential harness knows of, and
// how the harness translates or avoids it. A difference found outside this list is a bug.
//
//  1. Clause order. DoDB: WHERE, ORDER BY (1-4 plain keys), GROUP BY, HAVING, one ORDER BY
//     item, LIMIT, OFFSET; SQLite: WHERE, GROUP BY, HAVING, ORDER BY, LIMIT, OFFSET. The
//     generators build both texts from one description (RenderSelect in the harness).
//  2. Fixed kinds. DoDB's integer kinds refuse values outside their range (-20); SQLite
//     tables are STRICT and every integer column carries CHECK (c BETWEEN lo AND hi) for
//     its DoDB kind (Kinds() below), so out-of-range INSERTs and UPDATEs fail in both.
//     UINT64 is kept within [0, 2^40] and BIGINT within +-10^15 so that SQLite's signed
//     64-bit integers and its overflow-checked SUM hold every value; TIMESTAMP is an
//     integer (microseconds) in both, and timestamp strings are not generated.
//  3. Literals are cut to the column's width in DoDB's comparisons (WHERE i8 = 300 tests
//     44); generated literals always lie within the compared column's range.
//  4. FLOAT is single precision in DoDB. Generated FLOAT values are multiples of 0.25 or of
//     1/1024 written out exactly (the same number as a float and as a REAL); DOUBLE values
//     are multiples of 0.25 or decimals of up to 12 significant digits (0.1, -3.14159),
//     which both read correctly rounded. FLOAT results are compared after rounding SQLite's
//     value to float; DOUBLE results (sums and averages, added in another order) agree to
//     1e-9 of their size. FLOAT
//     arithmetic runs in its own test (FloatArithmetic): DoDB computes in double and
//     stores a float, SQLite keeps the double, so only statements whose every result is an
//     exact float (a multiple of 1/1024 below 2^14) are run. FLOAT columns take no part in
//     the integer UPDATE arithmetic test and none in ALTER ... TYPE from integers.
//  5. Comparisons DoDB does not define by value are not generated: an integer literal
//     against FLOAT or DOUBLE (decimal literals are used: 3.0), a decimal literal against
//     an integer column, a string against a number, a literal on the left, and a numeric
//     column against another column. VARCHAR compares bytewise in both (SQLite's BINARY
//     collation): =, <>, <, <=, >, >= against a text literal and, in SELECT, against a
//     text column of the same row are generated.
//  6. LIKE: DoDB accepts only '%' at the ends ('%', 'x%', '%x', '%x%'; others -23), treats
//     '_' as an ordinary byte and is case-sensitive. The harness runs SQLite with
//     PRAGMA case_sensitive_like = ON and generates neither '_' nor '%' inside texts or
//     patterns. ILIKE (ASCII case-insensitive) becomes lower(c) LIKE lower('p') in SQLite.
//  7. BOOL is 0/1 in both; TRUE and FALSE are written as keywords in both dialects and a
//     BOOL column in SQLite carries CHECK (b IN (0, 1)).
//  8. Integer division truncates toward zero in both. Division by zero: DoDB -51, SQLite
//     NULL; arithmetic tables are NOT NULL in both, so SQLite's NULL fails the constraint
//     and both refuse the statement. 64-bit overflow: DoDB -50, SQLite converts to REAL;
//     generated values stay far from it and DoDB's refusal is asserted on its own.
//  9. Mixed arithmetic: an UPDATE expression with any FLOAT or DOUBLE operand is computed
//     wholly in double precision by DoDB (7 / 2 + d is 3.5 + d). The SQLite text casts
//     integer columns to REAL and writes integer literals as n.0 in such expressions. A
//     floating-point value into an integer column is refused by DoDB (-4) and is not
//     generated.
// 10. UPDATE arithmetic needs columns without NULLs, indexes or UNIQUE (DoDB -52); the
//     harness keeps its arithmetic table NOT NULL and unindexed.
// 11. UPDATE and DELETE take only WHERE shapes DoDB's vector path accepts (-47 otherwise):
//     a leaf per column against a literal of its kind (texts with any of the six
//     comparisons), IS [NOT] NULL, AND/OR of such leaves, LIKE or ILIKE only as the whole
//     condition; no column against a column. SELECT takes any AND/OR tree.
// 12. UPDATE ... SET c = NULL on a column with a hash or bitmap index is refused by DoDB
//     (-48); it is not generated.
// 13. Row order. DoDB deletes by moving the last row into the hole, so its physical order
//     differs from SQLite's rowid order. Results are compared as multisets; under ORDER BY
//     the sequence of sort-key values is compared as well, and with LIMIT or OFFSET on an
//     order that is not total only that key sequence; LIMIT without ORDER BY checks the
//     row count and that every row returned is a row of SQLite's unlimited result.
// 14. Aggregates. COUNT(col) skips NULLs, SUM/MIN/MAX/AVG of no (non-NULL) values are NULL
//     in both; SUM of integers is BIGINT in DoDB and INTEGER in SQLite, AVG DOUBLE/REAL.
//     Aggregates are generated only over numeric columns. In a grouped query DoDB outputs
//     the GROUP BY columns first, then the aggregates: the generated select lists are in
//     that order already. ORDER BY of an aggregate after GROUP BY names it by function, so
//     a grouped query holds each aggregate function at most once when it is ordered by one.
// 15. Joins. DoDB joins on equality only, with no ORDER BY or OFFSET (-53/-54), takes the
//     left table's column for an unqualified name (SQLite: ambiguous): every generated
//     column is qualified, except GROUP BY names (plain names only in DoDB), which are
//     columns of the first table and qualified with it in SQLite. A GROUP BY over a join
//     computes one aggregate; DoDB refuses (-5, with a message) a select list with more,
//     and aggregates over a join without GROUP BY: neither is generated. LEFT, RIGHT,
//     FULL, INNER, OUTER, CROSS and NATURAL are refused as aliases (-5): DoDB has no outer
//     joins.
// 16. ALTER TABLE ... ALTER COLUMN c TYPE t has no SQLite form: the SQLite table gets a new
//     column, the harness converts every value in C++ by DoDB's conversion rules
//     (ConvertForAlter below), drops the old column and renames the new one. The column
//     then sits last in SQLite, so comparisons name columns explicitly from then on.
//     DoDB makes a negative FLOAT/DOUBLE value NULL in an unsigned target and cuts other
//     values that do not fit (here and from VARCHAR) to the target's width; the model does
//     the same. SQLite refuses DROP COLUMN of an indexed or UNIQUE column: not generated.
//     A grouped ORDER BY on a VARCHAR column is refused by DoDB (-4): not generated.
// 17. UNIQUE with NULLs: both admit any number of NULLs.
// 18. Statements SQLite has no counterpart for (OPTIMIZE TABLE, CREATE INDEX ... USING
//     BITMAP as a plain index) run in DoDB only, or as a plain CREATE INDEX in SQLite.
// 19. The sign of a zero: SQLite stores an integral REAL as an integer, so -0.0 comes back
//     as 0; FLOAT and DOUBLE results compare -0 equal to 0.
// 20. A row set DoDB cuts (more than 50,000 rows, or a buffer too small) is marked in its
//     header and counts as a mismatch; generated tables stay far below the limit.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "Ecs/DoDB/DoDbCore.h"

namespace difftest {

struct KindInfo {
    uint32_t kind;
    const char* dodbType;
    const char* sqliteType;
    int64_t lo, hi;   // integer range the harness generates within (and checks in SQLite)
    bool integer;     // an integer kind or TIMESTAMP
};

inline const KindInfo& Kind(uint32_t kind) {
    static const KindInfo table[] = {
        {DODB_INT8, "INT8", "INTEGER", -128, 127, true},
        {DODB_INT16, "INT16", "INTEGER", -32768, 32767, true},
        {DODB_INT, "INT", "INTEGER", INT32_MIN, INT32_MAX, true},
        {DODB_BIGINT, "BIGINT", "INTEGER", -1000000000000000LL, 1000000000000000LL, true},
        {DODB_UINT8, "UINT8", "INTEGER", 0, 255, true},
        {DODB_UINT16, "UINT16", "INTEGER", 0, 65535, true},
        {DODB_UINT32, "UINT32", "INTEGER", 0, 4294967295LL, true},
        {DODB_UINT64, "UINT64", "INTEGER", 0, 1LL << 40, true},
        {DODB_FLOAT, "FLOAT", "REAL", 0, 0, false},
        {DODB_DOUBLE, "DOUBLE", "REAL", 0, 0, false},
        {DODB_BOOL, "BOOL", "INTEGER", 0, 1, false},
        {DODB_VARCHAR, "VARCHAR", "TEXT", 0, 0, false},
        {DODB_TIMESTAMP, "TIMESTAMP", "INTEGER", -1000000000000000LL, 1000000000000000LL, true},
    };
    for (const KindInfo& k : table)
        if (k.kind == kind) return k;
    return table[2];
}

// The range DoDB itself enforces for an integer kind (BIGINT, UINT64 and TIMESTAMP wider
// than what the harness generates).
inline bool DoDbKindHolds(uint32_t kind, int64_t v) {
    switch (kind) {
        case DODB_INT8: return v >= -128 && v <= 127;
        case DODB_INT16: return v >= -32768 && v <= 32767;
        case DODB_INT: return v >= INT32_MIN && v <= INT32_MAX;
        case DODB_UINT8: return v >= 0 && v <= 255;
        case DODB_UINT16: return v >= 0 && v <= 65535;
        case DODB_UINT32: return v >= 0 && v <= 4294967295LL;
        case DODB_UINT64: return v >= 0;
        default: return true;
    }
}

// SQLite's column definition for a DoDB column: type and the range check of its kind.
inline std::string SqliteColumnDef(const std::string& name, uint32_t kind) {
    const KindInfo& k = Kind(kind);
    std::string def = name + " " + k.sqliteType;
    if (k.integer)
        def += " CHECK (" + name + " BETWEEN " + std::to_string(k.lo) + " AND " + std::to_string(k.hi) + ")";
    else if (kind == DODB_BOOL)
        def += " CHECK (" + name + " IN (0, 1))";
    return def;
}

// ILIKE has no SQLite form.
inline std::string SqliteIlike(const std::string& column, const std::string& quotedPattern) {
    return "lower(" + column + ") LIKE lower(" + quotedPattern + ")";
}

// One stored value for ALTER COLUMN TYPE conversions.
struct Cell {
    bool null = true;
    bool isText = false, isReal = false;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

inline bool SignedKind(uint32_t k) { return k <= DODB_BIGINT || k == DODB_TIMESTAMP; }
inline bool UnsignedKind(uint32_t k) { return k >= DODB_UINT8 && k <= DODB_UINT64; }
inline bool IntegerKind(uint32_t k) { return SignedKind(k) || UnsignedKind(k); }
inline int KindBytes(uint32_t k) {
    switch (k) {
        case DODB_INT8: case DODB_UINT8: return 1;
        case DODB_INT16: case DODB_UINT16: return 2;
        case DODB_INT: case DODB_UINT32: return 4;
        default: return 8;
    }
}

// A 64-bit value cut to the width of kind k and read back by its signedness.
inline int64_t CutToKind(uint64_t v, uint32_t k) {
    const int bytes = KindBytes(k);
    if (bytes == 8) return int64_t(v);
    const uint64_t mask = (uint64_t(1) << (8 * bytes)) - 1;
    v &= mask;
    if (SignedKind(k) && (v >> (8 * bytes - 1)) & 1) v |= ~mask;
    return int64_t(v);
}

// Whether DoDB converts kind `from` to kind `to` (the pairs the harness generates).
inline bool AlterSupported(uint32_t from, uint32_t to) {
    if (from == to) return false;
    if (IntegerKind(from) && IntegerKind(to)) {
        if (from == DODB_TIMESTAMP || to == DODB_TIMESTAMP) return false;
        const int fb = KindBytes(from), tb = KindBytes(to);
        if (fb == tb) return from != DODB_BIGINT && from != DODB_UINT64;  // top-bit inversion
        return tb > fb;
    }
    if (IntegerKind(from) && to == DODB_DOUBLE) return from != DODB_TIMESTAMP;
    if (from == DODB_FLOAT && to == DODB_DOUBLE) return true;
    if (from == DODB_DOUBLE && to == DODB_FLOAT) return true;
    if ((from == DODB_FLOAT || from == DODB_DOUBLE) && IntegerKind(to)) return to != DODB_TIMESTAMP;
    if (IntegerKind(from) && to == DODB_VARCHAR) return from != DODB_TIMESTAMP;
    if (from == DODB_VARCHAR && IntegerKind(to)) return to != DODB_TIMESTAMP;
    return false;
}

// DoDB's ALTER COLUMN TYPE conversion of one value, as the harness expects it.
inline Cell ConvertForAlter(const Cell& c, uint32_t from, uint32_t to) {
    Cell out;
    if (c.null) return out;
    out.null = false;
    if (IntegerKind(from) && IntegerKind(to)) {
        const int fb = KindBytes(from), tb = KindBytes(to);
        if (fb == tb) {  // order-preserving shift between signed and unsigned
            const int64_t half = int64_t(1) << (8 * fb - 1);
            out.i = SignedKind(from) ? c.i + half : c.i - half;
        } else if (SignedKind(from) && UnsignedKind(to) && c.i < 0) {
            out.null = true;
        } else {
            out.i = c.i;
        }
        return out;
    }
    if (to == DODB_DOUBLE || to == DODB_FLOAT) {
        out.isReal = true;
        out.d = c.isReal ? c.d : double(c.i);
        if (to == DODB_FLOAT) out.d = double(float(out.d));
        return out;
    }
    if (IntegerKind(to) && (from == DODB_FLOAT || from == DODB_DOUBLE)) {
        const double r = std::nearbyint(c.d);  // ties to even in the default rounding mode
        if (r < 0 && UnsignedKind(to)) return Cell{};
        out.i = CutToKind(uint64_t(int64_t(r)), to);
        return out;
    }
    if (to == DODB_VARCHAR) {
        out.isText = true;
        out.s = std::to_string(c.i);
        return out;
    }
    // VARCHAR to an integer kind: [+|-]digits, '-' only for signed targets; else NULL.
    const std::string& s = c.s;
    size_t at = 0;
    bool negative = false;
    if (at < s.size() && s[at] == '+') ++at;
    else if (at < s.size() && s[at] == '-' && SignedKind(to)) negative = true, ++at;
    if (at == s.size()) return Cell{};
    unsigned __int128 v = 0;
    for (; at < s.size(); ++at) {
        if (s[at] < '0' || s[at] > '9') return Cell{};
        v = v * 10 + unsigned(s[at] - '0');
        if (v > ~uint64_t(0)) return Cell{};
    }
    uint64_t u = uint64_t(v);
    if (negative) u = uint64_t(0) - u;
    out.i = CutToKind(u, to);
    return out;
}

}  // namespace difftest
