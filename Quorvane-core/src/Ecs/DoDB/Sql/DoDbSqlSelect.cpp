// Single-table SELECT: select list, WHERE by the fastest path that fits, ORDER BY, OFFSET
// and LIMIT, and the row set. Aggregates and joins continue in their own files.
#include <cstring>

#include "Ecs/DoDB/DoDbCodecs.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbKernels.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSqlColumns.h"
#include "Ecs/DoDB/Sql/DoDbSqlCompressed.h"
#include "Ecs/DoDB/Sql/DoDbSqlPredicates.h"
#include "Ecs/DoDB/Sql/DoDbSqlResults.h"
#include "Ecs/DoDB/Sql/DoDbSqlSelectInternal.h"

namespace {

// The statement's value field holds a node reference. A SELECT without WHERE gives null, which
// dodb_select_where answers with all rows.
const SqlNode* WhereOf(const SqlNode* s) { return dodb_node_child(s->value); }

// Leans on the comparison operators being numbered from 0 up to DODB_OP_GE. The same numbers are
// cast to the scan's compare codes, so the order of that enumeration matters here.
bool IsComparisonCode(uint32_t op) { return op <= DODB_OP_GE; }


// One bit per row, rounded up to whole bytes: 8 rows take 1 byte, 9 rows take 2, and 0 rows take
// none.
uint64_t BitmapBytes(uint64_t rows) { return (rows + 7) / 8; }

// Clears the selection's bits from `rows` to the end of its last byte and three more
// bytes, so that the row walk and popcounts never see stale bits.
void SelectClearTail(uint8_t* bitmap, uint64_t rows) {
    // With 13 rows, byte 1 is masked with 0x1F to keep rows 8 to 12, and bytes 2 to 5 are then
    // zeroed. A selection buffer therefore needs room for BitmapBytes(rows) + 4 bytes.
    if (rows & 7) bitmap[rows >> 3] = uint8_t(bitmap[rows >> 3] & ((1u << (rows & 7)) - 1));
    std::memset(bitmap + BitmapBytes(rows), 0, 4);
}

// Whole 64-row words are counted at once and the rest bit by bit, so bits past rows are not
// counted. For 130 rows that is two words plus rows 128 and 129.
uint64_t CountBits(const uint8_t* bitmap, uint64_t rows) {
    uint64_t count = 0, i = 0;
    const uint64_t whole = rows / 64;
    for (; i < whole; ++i) {
        uint64_t w;
        std::memcpy(&w, bitmap + 8 * i, 8);
        count += uint64_t(__builtin_popcountll(w));
    }
    for (uint64_t r = whole * 64; r < rows; ++r) count += dodb_bit_get(bitmap, r);
    return count;
}

// The validity bits are consulted only when the column is also flagged as having NULLs. Code that
// stores a NULL has to set the flag too, or the scans here treat its cell as a value.
bool HasNullsFlag(const dodb_column& c) { return c.validity && (c.flags & DODB_COL_HAS_NULLS); }

// The const_cast is there because bringing the map up to date can write to the column, so even a
// read-only SELECT may modify the table's scan data.
const dodb_zone_entry* ZoneFor(const dodb_column& c, uint64_t rows) {
    // A stale map is rebuilt here, so scans answer from the cells as they are.
    return dodb_zone_map_current(const_cast<dodb_column*>(&c), rows);
}

// One leaf "column op literal" scanned into `bitmap` by the kernels' compare; false when
// the scan cannot answer it exactly (the caller then goes row by row).
bool ScanLeaf(dodb_exec_state* st, dodb_table* t, int64_t column, const SqlNode* literal, uint32_t op,
              uint8_t* bitmap, int* codeOut, uint64_t* constantOut) {
    const dodb_column& c = t->columns[column];
    // The operator is only the starting value. Fitting the literal to the column's kind may change
    // the compare code along with the constant, so the scan must use the pair that comes back.
    int code = int(op);
    uint64_t constant = 0;
    if (dodb_scan_constant_for_literal(c.kind, literal, &code, &constant) != 0) return false;
    // dodb_scan_column gets neither the kind nor the index as an argument. Both are put into the
    // state right before the call and must describe the same column as c.data.
    st->scanKind = c.kind;
    // An index over text cannot serve a numeric comparison, so it is hidden from the scan here.
    st->scanBitmapIndex = (c.bitmapIndex && !c.bitmapIndex->isText) ? c.bitmapIndex : nullptr;
    dodb_scan_column(c.data, t->rows, constant, code, bitmap, ZoneFor(c, t->rows));
    SelectClearTail(bitmap, t->rows);
    // The scan compares whatever bytes a NULL cell holds, so its hits on NULL rows are removed
    // afterwards. Without this step "<>" in particular would return them.
    if (HasNullsFlag(c)) dodb_bitmap_and(bitmap, c.validity, t->rows);
    if (codeOut) *codeOut = code;
    if (constantOut) *constantOut = constant;
    return true;
}

// The column a condition's left side names (a scalar column), or -1.
int64_t LeftColumn(const dodb_table* t, const SqlNode* leaf) {
    // A literal or expression on the left gives -1, as does a name that stands for a whole
    // compound. Callers take that as a shape they cannot handle.
    if (!leaf || !leaf->a || leaf->a->kind != DODB_NODE_NAME) return -1;
    const int64_t c = dodb_resolve_node_column(t, leaf->a);
    if (c < 0 || (c & kDoDbWholeCompoundBit) || c >= int64_t(t->columnCount)) return -1;
    return c;
}

bool SuitsNumericScan(uint32_t kind, const SqlNode* literal) {
    // The test leans on the numbering of the kinds up to DODB_DOUBLE. A decimal literal is
    // accepted for FLOAT and DOUBLE only, so an INT column compared with 1.5 is left to the
    // row-by-row path.
    if (literal->kind == DODB_NODE_INTEGER)
        return (kind <= DODB_DOUBLE) || kind == DODB_TIMESTAMP;
    if (literal->kind == DODB_NODE_DECIMAL) return kind == DODB_FLOAT || kind == DODB_DOUBLE;
    return false;
}

// LIKE / ILIKE pattern forms: 0 prefix ("x%" or "%"), 1 suffix ("%x"), 2 contains
// ("%x%"); -1 refused. *text/*length receive the literal part.
int LikeMode(const SqlNode* pattern, const char** text, uint32_t* length) {
    const char* p = pattern->name;
    const uint32_t n = pattern->nameLength;
    if (n == 0) return -1;
    // A percent sign anywhere but first or last is refused, so "a%b" gives -1.
    for (uint32_t i = 1; i + 1 < n; ++i)
        if (p[i] == '%') return -1;
    const bool head = p[0] == '%';
    const bool tail = p[n - 1] == '%';
    // The lone "%" is handled before the next test, where it would count as both head and tail and
    // n - 2 would wrap around. It becomes a prefix of length 0.
    if (n == 1 && head) {
        *text = p;
        *length = 0;
        return 0;
    }
    // "%ab%" gives the text "ab" with length 2.
    if (head && tail) {
        *text = p + 1;
        *length = n - 2;
        return 2;
    }
    if (tail) {
        *text = p;
        *length = n - 1;
        return 0;
    }
    if (head) {
        *text = p + 1;
        *length = n - 1;
        return 1;
    }
    // Reached by a pattern without any percent sign: "abc" is refused, not treated as equality.
    return -1;
}

// A bit-mask test anywhere but alone at the top on a BIGINT / UINT64 column.
bool HasUnsupportedMask(const SqlNode* c, const dodb_table* t, bool top) {
    if (!c || c->kind != DODB_NODE_CONDITION) return false;
    // Anything below an AND or OR is no longer at the top, so a mask test there is refused
    // whatever its column is. The caller turns that into DODB_E_WHERE before any path is tried.
    if (c->op == DODB_OP_AND || c->op == DODB_OP_OR)
        return HasUnsupportedMask(c->a, t, false) || HasUnsupportedMask(c->b, t, false);
    if (c->op != DODB_OP_MASK_EQ && c->op != DODB_OP_MASK_NE) return false;
    if (!top) return true;
    const int64_t col = LeftColumn(t, c);
    if (col < 0) return true;
    const uint32_t kind = t->columns[col].kind;
    return kind != DODB_BIGINT && kind != DODB_UINT64;
}

// Single comparison on the vector paths; 1 taken, 0 not this shape, or a negative code.
int64_t SingleComparison(dodb_exec_state* st, dodb_table* t, const SqlNode* w, dodb_plan_step* step,
                         dodb_where_outcome* out) {
    if (w->kind != DODB_NODE_CONDITION || !w->b) return 0;
    const int64_t col = LeftColumn(t, w);
    if (col < 0) return 0;
    dodb_column& c = t->columns[col];
    // The result is built in the first selection bitmap and is handed out by pointer, so it lasts
    // only until the next WHERE on this context.
    uint8_t* bm = st->context->selection[0];
    const uint64_t rows = t->rows;
    const SqlNode* lit = w->b;
    bool taken = false;
    if (IsComparisonCode(w->op) && SuitsNumericScan(c.kind, lit)) {
        int code = int(w->op);
        uint64_t constant = 0;
        // A literal that cannot be fitted to the column is not an error here. Returning 0 lets the
        // later, slower paths answer the condition.
        if (dodb_scan_constant_for_literal(c.kind, lit, &code, &constant) != 0) return 0;
        // An INT column in RLE can be filtered on its runs without being decoded. When the page
        // data is not at hand, runs is null and the ordinary scan takes over.
        const uint8_t* runs = (c.kind == DODB_INT && c.codec == DODB_CODEC_RLE) ? dodb_rle_pages(&c) : nullptr;
        const auto* pages = static_cast<const dodb_page_entry*>(c.pageTable);
        if (runs && pages) {
            // The direct filter understands one page made of runs. Several pages or a page stored
            // raw need the paged filter, which is also taken when the column is sorted or has a
            // zone map.
            const bool single = c.pageCount == 1 && !(pages[0].rawBytes & kDoDbPageRaw);
            if ((c.flags & DODB_COL_SORTED) || c.zoneMap || !single) {
                step->op = 5;
                dodb_rle_paged_filter(&c, runs, rows, int32_t(uint32_t(constant)), code, bm);
            } else {
                step->op = 4;
                // Each run takes 8 bytes of the page, so 80 encoded bytes are passed on as 10
                // runs.
                dodb_rle_filter(reinterpret_cast<const dodb_rle_run*>(runs + pages[0].offset),
                                pages[0].encodedBytes / 8, rows, int32_t(uint32_t(constant)), code, bm);
            }
            SelectClearTail(bm, rows);
            if (HasNullsFlag(c)) dodb_bitmap_and(bm, c.validity, rows);
        } else {
            st->scanKind = c.kind;
            st->scanBitmapIndex = (c.bitmapIndex && !c.bitmapIndex->isText) ? c.bitmapIndex : nullptr;
            dodb_scan_column(c.data, rows, constant, code, bm, ZoneFor(c, rows));
            SelectClearTail(bm, rows);
            if (HasNullsFlag(c)) dodb_bitmap_and(bm, c.validity, rows);
            // Only the ordinary scan reports its code and constant. The RLE branch leaves
            // plainScan false, as dodb_select_where zeroed it, so a reader of the outcome must
            // test it before using the other two.
            out->plainScan = true;
            out->code = code;
            out->constant = constant;
        }
        taken = true;
    } else if (c.kind == DODB_VARCHAR && lit->kind == DODB_NODE_STRING &&
               (w->op == DODB_OP_EQ || w->op == DODB_OP_NE)) {
        // The bitmap still holds the previous statement's bits. It is cleared, with its four spare
        // bytes, before the text kernels mark their matches.
        std::memset(bm, 0, BitmapBytes(rows) + 4);
        // A text bitmap index answers equality and inequality without reading the strings.
        if (c.bitmapIndex && c.bitmapIndex->isText) {
            step->op = 6;
            if (w->op == DODB_OP_EQ) dodb_bitmap_index_select_text_equal(c.bitmapIndex, lit->name, lit->nameLength, bm, rows);
            else dodb_bitmap_index_select_text_not_equal(c.bitmapIndex, lit->name, lit->nameLength, bm, rows);
        } else {
            step->op = 8;
            if (w->op == DODB_OP_EQ) dodb_text_eq_kernel(c.data, rows, lit->name, lit->nameLength, bm);
            else dodb_text_ne_kernel(c.data, rows, lit->name, lit->nameLength, bm);
        }
        SelectClearTail(bm, rows);
        if (HasNullsFlag(c)) dodb_bitmap_and(bm, c.validity, rows);
        taken = true;
    } else if (c.kind == DODB_VARCHAR && lit->kind == DODB_NODE_STRING &&
               (w->op == DODB_OP_LIKE || w->op == DODB_OP_ILIKE)) {
        const char* text = nullptr;
        uint32_t length = 0;
        const int mode = LikeMode(lit, &text, &length);
        // An unsupported pattern form ends the statement with a code. It does not return 0, so the
        // condition is not retried row by row.
        if (mode < 0) return DODB_E_LIKE;
        std::memset(bm, 0, BitmapBytes(rows) + 4);
        // One case-insensitive kernel covers prefix, suffix and contains through mode, whereas
        // LIKE has a kernel for each form.
        if (w->op == DODB_OP_ILIKE) {
            step->op = 12;
            dodb_text_ci_kernel(c.data, rows, text, length, bm, mode);
        } else if (mode == 0) {
            step->op = 9;
            dodb_text_prefix_kernel(c.data, rows, text, length, bm);
        } else if (mode == 1) {
            step->op = 10;
            dodb_text_suffix_kernel(c.data, rows, text, length, bm);
        } else {
            step->op = 11;
            dodb_text_contains_kernel(c.data, rows, text, length, bm);
        }
        SelectClearTail(bm, rows);
        if (HasNullsFlag(c)) dodb_bitmap_and(bm, c.validity, rows);
        taken = true;
    } else if ((w->op == DODB_OP_MASK_EQ || w->op == DODB_OP_MASK_NE) && lit->kind == DODB_NODE_INTEGER &&
               (c.kind == DODB_BIGINT || c.kind == DODB_UINT64)) {
        std::memset(bm, 0, BitmapBytes(rows) + 4);
        // BIGINT cells are read as unsigned too. A mask test looks at bits, so the sign makes no
        // difference.
        const auto* values = reinterpret_cast<const uint64_t*>(c.data);
        // The mask comes from the literal node, while the value to compare with is kept in the
        // condition node itself.
        const uint64_t mask = lit->value;
        const uint64_t value = w->value;
        const bool eq = w->op == DODB_OP_MASK_EQ;
        step->op = eq ? 13 : 14;
        if (dodb_cpu_level() >= 2) {
            step->simd = 3;
            eq ? dodb_mask_filter_eq_avx512(values, rows, value, bm, mask)
               : dodb_mask_filter_ne_avx512(values, rows, value, bm, mask);
        } else {
            step->simd = dodb_cpu_level() >= 1 ? 2 : 0;
            eq ? dodb_mask_filter_eq_avx2(values, rows, value, bm, mask)
               : dodb_mask_filter_ne_avx2(values, rows, value, bm, mask);
        }
        SelectClearTail(bm, rows);
        if (HasNullsFlag(c)) dodb_bitmap_and(bm, c.validity, rows);
        taken = true;
    }
    if (!taken) return 0;
    step->columnA = uint16_t(col);
    out->path = DODB_WHERE_SINGLE;
    out->column = col;
    out->bitmap = bm;
    // The count is known here, but no row list exists yet. dodb_select_make_rows builds it from
    // the bitmap if the caller wants rows.
    out->count = CountBits(bm, rows);
    return 1;
}

// Two integer comparisons under one AND or OR; true when taken.
bool TwoLeaf(dodb_exec_state* st, dodb_table* t, const SqlNode* w, dodb_plan_step* step, dodb_where_outcome* out) {
    if (w->kind != DODB_NODE_CONDITION || (w->op != DODB_OP_AND && w->op != DODB_OP_OR)) return false;
    const SqlNode* leaves[2] = {w->a, w->b};
    int64_t cols[2];
    for (int i = 0; i < 2; ++i) {
        const SqlNode* l = leaves[i];
        // Both sides must be a plain "column op integer". A name with name2 set is turned away
        // here but can still be taken under AND by SelectConjunction, which resolves names through
        // LeftColumn.
        if (!l || l->kind != DODB_NODE_CONDITION || !IsComparisonCode(l->op) || !l->a ||
            l->a->kind != DODB_NODE_NAME || l->a->name2 || !l->b || l->b->kind != DODB_NODE_INTEGER)
            return false;
        cols[i] = dodb_find_column(t, l->a->name, l->a->nameLength);
        if (cols[i] < 0) return false;
        // This is a trial conversion with the result thrown away. It makes sure that both literals
        // fit before a whole column is scanned for the first one.
        int code = int(l->op);
        uint64_t constant = 0;
        if (dodb_scan_constant_for_literal(t->columns[cols[i]].kind, l->b, &code, &constant) != 0) return false;
    }
    uint8_t* a = st->context->selection[0];
    uint8_t* b = st->context->selection[1];
    // Each leaf removes its own column's NULL rows before the two are combined. Under OR, a row
    // with NULL on one side is therefore still kept when the other side matches.
    if (!ScanLeaf(st, t, cols[0], leaves[0]->b, leaves[0]->op, a, nullptr, nullptr)) return false;
    if (!ScanLeaf(st, t, cols[1], leaves[1]->b, leaves[1]->op, b, nullptr, nullptr)) return false;
    const uint64_t bytes = BitmapBytes(t->rows);
    const bool isAnd = w->op == DODB_OP_AND;
    uint64_t i = 0;
    // Combines 32 bytes, or 256 rows, per step and leaves the rest to the byte loop. For 300 rows,
    // which take 38 bytes, that is one step plus 6 single bytes.
    for (; i + 32 <= bytes; i += 32) {
        uint64_t x[4], y[4];
        std::memcpy(x, a + i, 32);
        std::memcpy(y, b + i, 32);
        for (int k = 0; k < 4; ++k) x[k] = isAnd ? (x[k] & y[k]) : (x[k] | y[k]);
        std::memcpy(a + i, x, 32);
    }
    for (; i < bytes; ++i) a[i] = isAnd ? uint8_t(a[i] & b[i]) : uint8_t(a[i] | b[i]);
    step->op = 16;
    step->simd = dodb_cpu_level() >= 2 ? 3 : 2;
    step->columnA = uint16_t(cols[0]);
    step->columnB = uint16_t(cols[1]);
    out->path = DODB_WHERE_TWO_LEAF;
    out->bitmap = a;
    // Both bitmaps had their tails cleared by ScanLeaf, so neither AND nor OR can bring in bits
    // past the last row.
    out->count = CountBits(a, t->rows);
    return true;
}

// An AND of integer comparisons ("column op integer" leaves, nested any way): each leaf
// narrows one selection bitmap through the column scans, narrower columns first. Once
// 1/32 of the rows or fewer are left, the remaining leaves are tested on those rows alone,
// which costs less than scanning their columns whole.
constexpr uint32_t kMaxConjunctionLeaves = 16;

// Code and constant serve the row-by-row test in LeafHolds. The column scans start again from the
// node, because ScanLeaf does its own conversion.
struct ConjunctionLeaf {
    int64_t column;
    const SqlNode* node;
    int code;           // after the scan constant's adjustment for the column's kind
    // Stored as raw 64 bits; LeafHolds reads it as signed or unsigned according to the column's
    // kind.
    uint64_t constant;
};

// The range test depends on how the kinds are numbered. A kind let in here also has to be read
// correctly by LeafHolds.
bool IntegerScanKind(uint32_t kind) {
    return (kind <= DODB_UINT64 && kind != DODB_BOOL) || kind == DODB_TIMESTAMP;
}

// Leaves of an AND tree; false for any other shape or past the leaf limit.
bool CollectConjunction(const dodb_table* t, const SqlNode* w, ConjunctionLeaf* leaves, uint32_t* count) {
    if (!w || w->kind != DODB_NODE_CONDITION) return false;
    // Both branches append to the same list, left side first, so the leaves come out in text
    // order. After a false return the list may be partly filled and must be ignored.
    if (w->op == DODB_OP_AND)
        return CollectConjunction(t, w->a, leaves, count) && CollectConjunction(t, w->b, leaves, count);
    if (!IsComparisonCode(w->op) || !w->b || w->b->kind != DODB_NODE_INTEGER) return false;
    const int64_t col = LeftColumn(t, w);
    if (col < 0) return false;
    const dodb_column& c = t->columns[col];
    // LeafHolds finds a cell at row times width, so a column that is encoded, has several lanes or
    // has no data cannot take part.
    if (!IntegerScanKind(c.kind) || c.codec != 0 || c.lanes > 1 || !c.data) return false;
    // A seventeenth leaf makes the whole shape unfit. Dropping it instead would let rows through
    // that fail it.
    if (*count == kMaxConjunctionLeaves) return false;
    ConjunctionLeaf& l = leaves[*count];
    l.column = col;
    l.node = w;
    l.code = int(w->op);
    if (dodb_scan_constant_for_literal(c.kind, w->b, &l.code, &l.constant) != 0) return false;
    ++*count;
    return true;
}

// T decides the signedness of the comparison. A UINT64 cell of 2^63 is greater than 1 as uint64_t,
// but would be negative, and so smaller, as int64_t. A code without a case of its own means "not
// equal".
template <typename T>
bool CompareCell(T x, T c, int code) {
    switch (code) {
        case 0: return x == c;
        case 2: return x < c;
        case 3: return x <= c;
        case 4: return x > c;
        case 5: return x >= c;
        default: return x != c;
    }
}

// One leaf on one row, as the scan would answer it (NULL cells never match).
bool LeafHolds(const dodb_column& c, const ConjunctionLeaf& l, uint64_t row) {
    if (HasNullsFlag(c) && !dodb_bit_get(c.validity, row)) return false;
    // Cells are copied out with memcpy below, which works at any alignment.
    const uint8_t* cell = c.data + row * c.width;
    switch (c.kind) {
        case DODB_INT8: return CompareCell<int64_t>(int8_t(cell[0]), int64_t(l.constant), l.code);
        case DODB_UINT8: return CompareCell<uint64_t>(cell[0], l.constant, l.code);
        case DODB_INT16: { int16_t v; std::memcpy(&v, cell, 2); return CompareCell<int64_t>(v, int64_t(l.constant), l.code); }
        case DODB_UINT16: { uint16_t v; std::memcpy(&v, cell, 2); return CompareCell<uint64_t>(v, l.constant, l.code); }
        case DODB_INT: { int32_t v; std::memcpy(&v, cell, 4); return CompareCell<int64_t>(v, int64_t(l.constant), l.code); }
        case DODB_UINT32: { uint32_t v; std::memcpy(&v, cell, 4); return CompareCell<uint64_t>(v, l.constant, l.code); }
        case DODB_UINT64: { uint64_t v; std::memcpy(&v, cell, 8); return CompareCell<uint64_t>(v, l.constant, l.code); }
        // Serves the signed kinds of 8 bytes. A narrower kind added to IntegerScanKind needs its
        // own case, or this would read past its cell.
        default: { int64_t v; std::memcpy(&v, cell, 8); return CompareCell<int64_t>(v, int64_t(l.constant), l.code); }
    }
}

bool SelectConjunction(dodb_exec_state* st, dodb_table* t, const SqlNode* w, dodb_plan_step* step,
                 dodb_where_outcome* out) {
    if (!w || w->kind != DODB_NODE_CONDITION || w->op != DODB_OP_AND) return false;
    ConjunctionLeaf leaves[kMaxConjunctionLeaves];
    uint32_t n = 0;
    if (!CollectConjunction(t, w, leaves, &n) || n < 2) return false;
    // narrower cells first: their scans read fewer bytes (stable, so ties keep text order)
    for (uint32_t i = 1; i < n; ++i) {
        // Insertion sort by cell width: columns of 8, 2 and 4 bytes are scanned as 2, 4, 8. The
        // strict comparison is what keeps equal widths in place.
        const ConjunctionLeaf l = leaves[i];
        uint32_t j = i;
        for (; j > 0 && t->columns[leaves[j - 1].column].width > t->columns[l.column].width; --j)
            leaves[j] = leaves[j - 1];
        leaves[j] = l;
    }
    const uint64_t rows = t->rows;
    // Bitmap a gathers the result, while b holds one leaf's scan at a time.
    uint8_t* a = st->context->selection[0];
    uint8_t* b = st->context->selection[1];
    // Giving up here or in the loop below is harmless to the result: out is still untouched, and
    // the row-by-row path does not read the bitmaps.
    if (!ScanLeaf(st, t, leaves[0].column, leaves[0].node->b, leaves[0].node->op, a, nullptr, nullptr)) return false;
    uint64_t count = CountBits(a, rows);
    const uint64_t bytes = BitmapBytes(rows);
    uint32_t next = 1;
    // With 1,000,000 rows the limit is 31,250: at 40,000 rows left the next column is still
    // scanned whole, at 31,250 the loop stops. next is then the first leaf not yet tested.
    for (; next < n && count > rows / 32; ++next) {
        const ConjunctionLeaf& l = leaves[next];
        if (!ScanLeaf(st, t, l.column, l.node->b, l.node->op, b, nullptr, nullptr)) return false;
        dodb_bitmap_and(a, b, rows);
        count = CountBits(a, rows);
    }
    if (next < n) {
        // few rows left: the remaining leaves row by row over the set bits
        count = 0;
        for (uint64_t base = 0; base < bytes * 8; base += 64) {
            uint64_t word = 0;
            // The last word may be short. For 100 rows the bitmap has 13 bytes, so the second
            // round copies 5, and word keeps zeros in the rest.
            const uint64_t take = bytes - base / 8 < 8 ? bytes - base / 8 : 8;
            std::memcpy(&word, a + base / 8, take);
            uint64_t kept = word;
            // Visits the set bits only, as m &= m - 1 clears the lowest one each time. Failing
            // rows are cleared in kept, so the loop's own copy is not disturbed.
            for (uint64_t m = word; m; m &= m - 1) {
                const uint64_t bit = uint64_t(__builtin_ctzll(m));
                const uint64_t r = base + bit;
                // Testing starts at next, since the earlier leaves are already part of the bitmap.
                // The first leaf that fails settles the row.
                for (uint32_t k = next; k < n; ++k) {
                    if (!LeafHolds(t->columns[leaves[k].column], leaves[k], r)) {
                        kept &= ~(uint64_t(1) << bit);
                        break;
                    }
                }
            }
            std::memcpy(a + base / 8, &kept, take);
            count += uint64_t(__builtin_popcountll(kept));
        }
    }
    step->op = 16;
    step->simd = dodb_cpu_level() >= 2 ? 3 : 2;
    // The plan step has room for two columns, so it names the first two after sorting by width;
    // further leaves do not show in it.
    step->columnA = uint16_t(leaves[0].column);
    step->columnB = uint16_t(leaves[1].column);
    out->path = DODB_WHERE_CONJUNCTION;
    out->bitmap = a;
    out->count = count;
    return true;
}

// Direction is 1 for ascending and 2 for descending, the same values the general row sort
// receives.
struct OrderKey {
    int64_t column;
    uint32_t direction;
};

// ORDER BY keys: a column of the table, else a select item's alias. 0 or -3 / -4.
int64_t ResolveOrder(const SqlNode* s, const dodb_table* t, OrderKey* keys, uint32_t* count) {
    *count = 0;
    for (const SqlNode* k = s->order; k; k = k->next) {
        // Four keys is the size of the arrays in dodb_exec_select, so the limit and those arrays
        // must change together.
        if (*count >= 4) return DODB_E_ORDER_BY;
        int64_t col = dodb_find_column(t, k->name, k->nameLength);
        // A real column wins over an alias of the same name, because aliases are searched only
        // after the lookup fails. SELECT * has no items to search.
        if (col < 0 && s->a && s->a->kind != DODB_NODE_STAR) {
            for (const SqlNode* item = s->a; item; item = item->next) {
                if (item->kind != DODB_NODE_NAME || !item->value) continue;
                if (!dodb_ascii_equal_ci(reinterpret_cast<const char*>(uintptr_t(item->value)), uint32_t(item->n), k->name,
                                      k->nameLength))
                    continue;
                const int64_t r = dodb_resolve_node_column(t, item);
                // An alias for a whole compound has no single value to sort by, so it is refused.
                if (r >= 0 && (r & kDoDbWholeCompoundBit)) return DODB_E_KIND;
                col = r;
                break;
            }
        }
        if (col < 0) return DODB_E_NO_COLUMN;
        const uint32_t kind = t->columns[col].kind;
        // BLOB and the kinds numbered after TIMESTAMP cannot be ordered.
        if (kind == DODB_BLOB || kind > DODB_TIMESTAMP) return DODB_E_KIND;
        keys[*count] = OrderKey{col, k->op == 2 ? 2u : 1u};
        ++*count;
    }
    return 0;
}

bool NoNullCells(const dodb_column& c, uint64_t rows) { return !dodb_column_has_null_cells(&c, rows); }

}  // namespace

extern "C" {

bool dodb_column_has_null_cells(const dodb_column* c, uint64_t rows) {
    if (!c->validity || rows == 0) return false;
    // Counts the validity bits instead of trusting the flag that HasNullsFlag reads, so the answer
    // holds for the cells as they are, at the price of a pass over the bits.
    return CountBits(c->validity, rows) != rows;
}

bool dodb_select_row_room(dodb_exec_state* st, uint64_t rows) {
    dodb_context* cx = st->context;
    if (rows <= cx->rowCapacity && cx->selection[0] && cx->selection[1] && cx->rowIndex) return true;
    // Only the default context can grow its buffers here, and the sizes are tested again after the
    // reservation. Any other context must already have room, or the statement fails as out of
    // memory.
    if (cx == dodb_context_default() && dodb_scratch_reserve(rows) == 0)
        return rows <= cx->rowCapacity && cx->selection[0] && cx->selection[1] && cx->rowIndex;
    return false;
}

void dodb_select_make_rows(dodb_exec_state* st, dodb_table* t, dodb_where_outcome* out) {
    // Makes a second call harmless. It also protects the row-by-row path, which has no bitmap:
    // without this test its list would be overwritten with all rows.
    if (out->rowsMade) return;
    uint32_t* rows = st->context->rowIndex;
    if (out->bitmap) {
        out->count = dodb_bitmap_to_rows(out->bitmap, t->rows, rows);
    } else {
        // Row numbers are stored in 32 bits, and the list is in ascending order before any sort.
        for (uint64_t r = 0; r < t->rows; ++r) rows[r] = uint32_t(r);
        out->count = t->rows;
    }
    out->rowsMade = true;
}

int64_t dodb_select_where(dodb_exec_state* st, dodb_table* t, const SqlNode* w, bool makeRows,
                          dodb_where_outcome* out) {
    std::memset(out, 0, sizeof(*out));
    out->column = -1;
    dodb_context* cx = st->context;
    // The row evaluators work from the state, so the table must be set there before a path runs.
    st->table = t;
    if (!w) {
        dodb_plan_step* step = dodb_plan_step_begin(cx, 1, 1, t);
        out->path = DODB_WHERE_ALL;
        out->count = t->rows;
        if (makeRows) dodb_select_make_rows(st, t, out);
        dodb_plan_step_end(cx, step, t->rows, t->rows);
        return 0;
    }
    // Checked before any path is tried, so that a mask test in an unsupported place is reported
    // and not passed to the row evaluator.
    if (HasUnsupportedMask(w, t, true)) return dodb_exec_fail(st, DODB_E_WHERE);
    dodb_plan_step* step = dodb_plan_step_begin(cx, 3, 2, t);
    // The paths are tried from the narrowest shape to the widest. A result of 1 means the bitmap
    // is ready, and the short-circuit below then skips the others.
    int64_t rc = SingleComparison(st, t, w, step, out);
    if (rc < 0) return rc;
    if (rc == 0 && !TwoLeaf(st, t, w, step, out) && !SelectConjunction(st, t, w, step, out)) {
        step->op = 15;
        // Takes away an error left by earlier work before the loop; the call after the loop does
        // the same for this one. Both results are ignored, so an error noted on a row does not
        // fail the SELECT.
        dodb_first_row_error_take();
        uint32_t* rows = cx->rowIndex;
        uint64_t n = 0;
        for (uint64_t r = 0; r < t->rows; ++r) {
            // dodb_row_matches gets the row as an argument, and the state is kept on the same row
            // for whatever reads it from there.
            st->row = r;
            if (dodb_row_matches(w, r)) rows[n++] = uint32_t(r);
        }
        dodb_first_row_error_take();
        out->path = DODB_WHERE_ROWS;
        out->count = n;
        // This path writes the row list directly and leaves bitmap null, so consumers must not
        // expect a bitmap for each outcome.
        out->rowsMade = true;
    }
    if (makeRows) dodb_select_make_rows(st, t, out);
    dodb_plan_step_end(cx, step, t->rows, out->count);
    return 0;
}

int64_t dodb_exec_select(dodb_exec_state* st, const SqlNode* s) {
    dodb_context* cx = st->context;
    cx->plan.kind = 1;
    const SqlNode* from = s->b;
    if (!from) return dodb_exec_fail_message(st, "parse error");
    // Joins leave before the table lookup, since their FROM node is not a table name.
    if (from->kind == DODB_NODE_JOIN) return dodb_select_join(st, s);
    // A table already found by the statement's plan is used as it is; the lookup by name is the
    // fallback.
    dodb_table* t = (st->planFound && st->plan.table) ? st->plan.table : nullptr;
    if (!t) t = dodb_find_table(from->name, from->nameLength);
    if (!t) return dodb_exec_fail_message(st, "table not found");
    st->table = t;
    st->tableAlias = from->name2;
    st->tableAliasLength = from->name2Length;
    st->joinCount = 0;
    // Room is needed for the whole table, not for the expected result, because the bitmaps and the
    // row list are indexed by the table's rows.
    if (!dodb_select_row_room(st, t->rows)) return dodb_exec_fail_message(st, "out of memory");

    // Decoded copies of the compressed columns the statement reads (ORDER BY keys too).
    OrderKey keys[4];
    uint32_t keyCount = 0;
    const bool hasAggregate = [&] {
        for (const SqlNode* i = s->a; i && i->kind != DODB_NODE_STAR; i = i->next)
            if (i->kind == DODB_NODE_AGGREGATE) return true;
        return false;
    }();
    // A failure to resolve ORDER BY is only remembered here. Errors in the WHERE columns and the
    // select list are reported first, and orderRc is returned after them.
    const int64_t orderRc = hasAggregate || s->name ? 0 : ResolveOrder(s, t, keys, &keyCount);
    uint64_t mask = dodb_select_column_mask(t, s);
    for (uint32_t k = 0; k < keyCount; ++k)
        if (keys[k].column < 64) mask |= uint64_t(1) << keys[k].column;
    dodb_page_skip skipRecord{};
    const dodb_page_skip* skip = dodb_page_skip_predicate(s, &skipRecord);
    if (skip) {
        // The predicate carries the literal in 32 bits: only an INT-range literal may skip pages.
        const SqlNode* lit = WhereOf(s)->b;
        const int64_t v = int64_t(lit->value);
        // Cut to 32 bits, a literal of 4294967301 would turn into 5, and pages would be skipped
        // for the wrong value.
        if ((lit->n & 2) || v < INT32_MIN || v > INT32_MAX) skip = nullptr;
    }
    const int runAggregate = dodb_select_is_run_aggregate(s);
    // Must come before any path reads cells. With a skip predicate, pages that cannot match may be
    // passed over.
    const dodb_pin_result pins = dodb_pin_columns(runAggregate, t, mask, skip);
    // A compressed column left undecoded holds codec bytes, not cells.
    if (pins.failed) return dodb_exec_fail_message(st, "out of memory");
    if (pins.leftEncoded) {
        dodb_plan_step* root = dodb_plan_step_begin(cx, 2, 36, t);
        root->bytesDecoded = pins.decodedBytes;
        dodb_plan_step_end(cx, root, t->rows, t->rows);
    } else if (mask) {
        dodb_plan_step* root = dodb_plan_step_begin(cx, 2, 37, t);
        dodb_plan_step_end(cx, root, t->rows, t->rows);
    }

    const SqlNode* where = WhereOf(s);
    if (where) {
        // Runs before the aggregate branch as well, so that both kinds of SELECT refuse bad WHERE
        // columns with the same codes.
        const int check = dodb_where_check_columns(where, t);
        if (check == -1) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
        if (check == -2) return dodb_exec_fail(st, DODB_E_KIND);
        if (check == -3) return dodb_exec_fail(st, DODB_E_INVALID);
    }
    if (hasAggregate || s->name) return dodb_select_aggregate(st, s, t);

    // Select list.
    dodb_out_column cols[kDoDbMaxOutputColumns];
    uint32_t colCount = 0;
    bool anyComposite = false;
    if (!s->a || s->a->kind == DODB_NODE_STAR) {
        for (uint32_t i = 0; i < t->columnCount;) {
            const dodb_column& c = t->columns[i];
            const bool composite = (c.flags & DODB_COL_COMPOSITE_MASK) != 0;
            dodb_out_column_init(&cols[colCount], t, i, composite, nullptr, 0);
            // A composite is one output column but covers several table columns. One that starts
            // at column 2 with 3 lanes is followed by column 5; a lane count of 0 still advances
            // by one.
            i += composite && cols[colCount].lanes ? cols[colCount].lanes : 1;
            anyComposite = anyComposite || composite;
            ++colCount;
        }
    } else {
        for (const SqlNode* item = s->a; item; item = item->next) {
            if (colCount == kDoDbMaxOutputColumns) return DODB_E_OUTPUT_COLUMNS;
            const int64_t r = dodb_resolve_node_column(t, item);
            if (r < 0) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
            const bool composite = (r & kDoDbWholeCompoundBit) != 0;
            // The resolved value carries the whole-compound mark in one bit, which has to be
            // removed before it can be used as an index.
            const uint32_t index = uint32_t(r & ~kDoDbWholeCompoundBit);
            if (index >= t->columnCount) return dodb_exec_fail(st, DODB_E_NO_COLUMN);
            // The alias travels as a pointer inside the node's integer value, with its length in
            // n. No alias leaves the column under its own name.
            const char* alias = item->value ? reinterpret_cast<const char*>(uintptr_t(item->value)) : nullptr;
            dodb_out_column_init(&cols[colCount], t, index, composite, alias, alias ? uint32_t(item->n) : 0);
            anyComposite = anyComposite || composite;
            ++colCount;
        }
    }
    for (uint32_t i = 0; i < colCount; ++i)
        if (cols[i].kind == DODB_ZEROSIZE) return DODB_E_INVALID;
    if (orderRc < 0) return orderRc;

    // The WHERE runs before the header goes out, so that a refused pattern leaves no row-set front.
    dodb_where_outcome sel;
    const int64_t rc = dodb_select_where(st, t, where, true, &sel);
    if (rc < 0) return rc;
    const int64_t header = dodb_exec_write_header(st, cols, colCount, uint32_t(t->rows > 0xFFFFFFFFull ? 0xFFFFFFFFull : t->rows));
    if (header < 0) return header;
    uint32_t* rows = cx->rowIndex;
    uint64_t count = sel.count;

    const int64_t limit = s->n;  // -1: none
    const int64_t offset = s->offset;
    bool limitDone = false;
    // Without ORDER BY or OFFSET the limit can cut the list at once. limitDone keeps the later
    // LIMIT step from running a second time.
    if (keyCount == 0 && offset < 0 && limit >= 0) {
        dodb_plan_step* step = dodb_plan_step_begin(cx, 12, 38, t);
        const uint64_t before = count;
        if (uint64_t(limit) < count) count = uint64_t(limit);
        dodb_plan_step_end(cx, step, before, count);
        limitDone = true;
    }

    if (keyCount) {
        dodb_plan_step* step = dodb_plan_step_begin(cx, 9, 32, t);
        step->columnA = uint16_t(keys[0].column);
        if (keyCount > 1) step->columnB = uint16_t(keys[1].column);
        const uint64_t before = count;
        const dodb_column& k0 = t->columns[keys[0].column];
        const int desc = keys[0].direction == 2 ? 1 : 0;
        // The integer sorts look at the bare values and know nothing of NULL, so they are used
        // only for a single key column without NULL cells.
        if (keyCount == 1 && (k0.kind == DODB_INT || k0.kind == DODB_BIGINT) && NoNullCells(k0, t->rows)) {
            uint64_t k = 0;
            // The rows that OFFSET will discard must be among the top rows too: LIMIT 10 OFFSET 20
            // needs k = 30. LIMIT 0 or no limit leaves k at 0 and takes the full sort.
            if (limit > 0) k = uint64_t(limit) + (offset > 0 ? uint64_t(offset) : 0);
            // Picking the top rows is chosen only when they are at most a quarter of the
            // selection. With 1000 rows, k = 30 qualifies (120 <= 1000) and k = 300 does not.
            // Testing the row cap first keeps 4 * k from overflowing.
            if (k > 0 && k <= kDoDbMaxResultRows && 4 * k <= count) {
                step->type = 10;
                step->op = 33;
                if (k0.kind == DODB_INT) dodb_top_rows_i32(reinterpret_cast<const int32_t*>(k0.data), rows, count, desc, k);
                else dodb_top_rows_i64(reinterpret_cast<const int64_t*>(k0.data), rows, count, desc, k);
                // The list now holds offset plus limit rows. The OFFSET step below removes the
                // front part.
                count = k;
            } else {
                step->op = 31;
                if (k0.kind == DODB_INT) dodb_sort_rows_i32(reinterpret_cast<const int32_t*>(k0.data), rows, count, desc);
                else dodb_sort_rows_i64(reinterpret_cast<const int64_t*>(k0.data), rows, count, desc);
            }
        } else {
            dodb_sort_key sk[4];
            for (uint32_t i = 0; i < keyCount; ++i) {
                const dodb_column& c = t->columns[keys[i].column];
                // The validity bits go along with each key, so this sort can tell NULL cells from
                // values.
                sk[i] = dodb_sort_key{c.validity, c.data, c.kind, keys[i].direction};
            }
            dodb_sort_row_list(rows, count, sk, keyCount);
        }
        dodb_plan_step_end(cx, step, before, count);
    }
    // OFFSET has to come before LIMIT. The other way round, LIMIT 10 OFFSET 20 would cut to 10
    // rows and then skip them all.
    if (offset >= 0) {
        dodb_plan_step* step = dodb_plan_step_begin(cx, 11, 38, t);
        const uint64_t before = count;
        if (uint64_t(offset) >= count) {
            count = 0;
        } else if (offset > 0) {
            // Source and target can overlap, hence memmove. With 30 rows and offset 20, the last
            // 10 entries move to the front.
            std::memmove(rows, rows + offset, (count - uint64_t(offset)) * sizeof(uint32_t));
            count -= uint64_t(offset);
        }
        dodb_plan_step_end(cx, step, before, count);
    }
    if (!limitDone && limit >= 0) {
        dodb_plan_step* step = dodb_plan_step_begin(cx, 12, 38, t);
        const uint64_t before = count;
        if (uint64_t(limit) < count) count = uint64_t(limit);
        dodb_plan_step_end(cx, step, before, count);
    }

    // Keeps the number of rows before the cap, which is compared below with the number written to
    // detect a cut result.
    const uint64_t selected = count;
    if (count > kDoDbMaxResultRows) count = kDoDbMaxResultRows;
    dodb_exec_set_row_count(st, uint32_t(count));
    dodb_plan_step* outStep = dodb_plan_step_begin(cx, 13, 34, t);
    int64_t length;
    // The compact layout is used only when the caller asked for it and a composite is in the list;
    // otherwise the ordinary row writer runs.
    if ((st->flags & DODB_EXEC_COMPACT) && anyComposite) {
        outStep->op = 35;
        length = dodb_write_compact_rows(st->out, st->capacity, uint64_t(header), cols, colCount, rows, count);
        if (length < 0) return dodb_exec_fail(st, length);
        uint32_t written = 0;
        std::memcpy(&written, st->out + 5, 4);
        // A strict caller gets an error instead of a shortened result, whether the row cap or the
        // buffer cut it.
        if ((st->flags & DODB_EXEC_STRICT) && written < selected) {
            if (st->capacity >= 3) std::memset(st->out + 1, 0, 2);
            return dodb_exec_fail(st, DODB_E_SMALL_BUFFER);
        }
        dodb_plan_step_end(cx, outStep, selected, written);
    } else {
        length = dodb_exec_write_rows(st, uint64_t(header), cols, colCount, rows, count);
        uint32_t written = 0;
        if (st->capacity >= 9) std::memcpy(&written, st->out + 5, 4);
        dodb_plan_step_end(cx, outStep, selected, written);
    }
    // fewer rows than selected (the row limit or the capacity): say so in the header
    if (length >= 9 && st->capacity >= 9) {
        uint32_t written = 0, columns = 0;
        std::memcpy(&written, st->out + 5, 4);
        std::memcpy(&columns, st->out + 1, 4);
        if (written < selected) {
            // The cut mark shares the word with the column count, so readers have to mask it off
            // first, as dodb_result_rows_end does.
            columns |= kDoDbResultCut;
            std::memcpy(st->out + 1, &columns, 4);
        }
    }
    return length;
}

int64_t dodb_result_rows_end(const uint8_t* b, uint64_t length, uint64_t keep) {
    // The header is 9 bytes: one leading byte, the column word at 1 and the row count at 5. With
    // keep at 0, the result is the offset where the first row would start.
    if (length < 9) return -1;
    uint32_t columns = 0, rows = 0;
    std::memcpy(&columns, b + 1, 4);
    std::memcpy(&rows, b + 5, 4);
    columns &= ~kDoDbResultCut;
    // The count comes from the buffer, so it is bounded before kinds is filled.
    if (columns > kDoDbMaxOutputColumns) return -1;
    uint8_t kinds[kDoDbMaxOutputColumns];
    uint64_t p = 9;
    for (uint32_t i = 0; i < columns; ++i) {
        if (p + 2 > length) return -1;
        kinds[i] = b[p];
        // A column entry is a kind byte, a length byte and that many bytes of name. A name of 4
        // letters takes 6 bytes.
        p += 2 + b[p + 1];
    }
    // Asking for more rows than the set holds is fine; the walk then stops after the last row.
    for (uint64_t r = 0; r < keep && r < rows; ++r) {
        for (uint32_t i = 0; i < columns; ++i) {
            if (p >= length) return -1;
            // Each cell starts with a marker byte. The value 1 means that no data follows, so the
            // walk moves on to the next cell.
            if (b[p++] == 1) continue;
            const uint32_t kind = kinds[i];
            uint64_t size;
            if (kind == DODB_VARCHAR) {
                uint16_t n;
                if (p + 2 > length) return -1;
                std::memcpy(&n, b + p, 2);
                // The stored length does not include its own two bytes: a text of 3 bytes takes 5
                // after the marker.
                size = 2 + uint64_t(n);
            } else if (kind == DODB_BLOB) {
                uint32_t n;
                if (p + 4 > length) return -1;
                std::memcpy(&n, b + p, 4);
                size = 4 + uint64_t(n);
            } else if (kind == kDoDbCompositeOutputKind) {
                if (p + 2 > length) return -1;
                // The size depends on the second byte of the cell, so two bytes must be present
                // before it is read. A 3 there gives 6 + 12 = 18 bytes.
                size = 6 + 4 * uint64_t(b[p + 1]);
            } else if (kind == DODB_BOOL) {
                size = 1;
            } else {
                size = dodb_kind_width(kind);
            }
            p += size;
            // Checked after each cell, so a set that was cut off in the middle of a value gives -1
            // and not an offset beyond the buffer.
            if (p > length) return -1;
        }
    }
    return int64_t(p);
}

}  // extern "C"
