// Column references, compound lanes, INSERT value lists and TIMESTAMP literals.
#include "Ecs/DoDB/Sql/DoDbSqlColumns.h"

#include <cstring>

#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"
#include "Host/AsciiText.h"

namespace {

bool EqualCi(const char* a, uint64_t aLength, const char* b, uint64_t bLength) {
    return dodb_ascii_equal_ci(a, aLength, b, bLength);
}

// A name may fill all 64 bytes with no terminator, so the scan is bounded instead of using strlen.
uint32_t FieldLength(const char* field64) { return uint32_t(strnlen(field64, 64)); }

// Zero means an ordinary scalar column; the callers test for that before they treat the column as
// part of a lane group.
uint32_t CompoundOf(const dodb_column& c) {
    return (c.flags & DODB_COL_COMPOSITE_MASK) >> DODB_COL_COMPOSITE_SHIFT;
}

// The first lane of a lane group: the compound kind, a lane count and not one AOS cell.
bool IsLeader(const dodb_column* columns, uint32_t index) {
    const dodb_column& c = columns[index];
    if (CompoundOf(c) == 0 || c.lanes == 0 || c.group == 0 || (c.flags & DODB_COL_AOS)) return false;
    // Lanes of one group sit next to each other, so comparing with the preceding column is enough
    // to tell the first lane from the later ones.
    return index == 0 || columns[index - 1].group != c.group;
}

struct LaneNames {
    uint32_t compound;
    uint32_t count;
    const char* names[6];
};

// A name's position is the lane's offset from the leading column, so the order here must follow
// the column order. DODB_MAT3 has no row because dodb_lane_index computes its lanes from the
// digits.
const LaneNames kLaneNames[] = {
    {DODB_VEC2, 2, {"x", "y"}},
    {DODB_VEC3, 3, {"x", "y", "z"}},
    {DODB_VEC4, 4, {"x", "y", "z", "w"}},
    {DODB_QUATERNION, 4, {"x", "y", "z", "w"}},
    {DODB_EULER, 3, {"pitch", "yaw", "roll"}},
    {DODB_POINT2D, 2, {"x", "y"}},
    {DODB_POINT3D, 3, {"x", "y", "z"}},
    {DODB_BOX2D, 4, {"min_x", "min_y", "max_x", "max_y"}},
    {DODB_BOX3D, 6, {"min_x", "min_y", "min_z", "max_x", "max_y", "max_z"}},
    {DODB_CIRCLE, 3, {"center_x", "center_y", "radius"}},
    {DODB_SPHERE, 4, {"center_x", "center_y", "center_z", "radius"}},
    {kDoDbCompoundMat4, 4, {"x", "y", "z", "w"}},
};

// An absent qualifier matches whatever table is passed. An alias adds a second accepted name; the
// table's own name keeps working beside it.
bool QualifierIsTable(const dodb_table* table, const char* qualifier, uint32_t qualifierLength, const char* alias,
                      uint32_t aliasLength) {
    if (!qualifier || qualifierLength == 0) return true;
    if (alias && aliasLength && EqualCi(qualifier, qualifierLength, alias, aliasLength)) return true;
    return EqualCi(qualifier, qualifierLength, table->name, FieldLength(table->name));
}

// NULL counts as a number here, so a tuple such as (1, NULL, 3) can leave a single lane null.
bool IsNumberItem(const SqlNode* n) {
    return n->kind == DODB_NODE_INTEGER || n->kind == DODB_NODE_DECIMAL || n->kind == DODB_NODE_NULL;
}

}  // namespace

extern "C" {

int dodb_qualifier_names_table(const dodb_table* table, const char* qualifier, uint32_t qualifierLength,
                               const char* alias, uint32_t aliasLength) {
    return table && QualifierIsTable(table, qualifier, qualifierLength, alias, aliasLength) ? 1 : 0;
}

// Returns the position of the first match, ignoring ASCII case, or -1.
int64_t dodb_columns_find_ci(const dodb_column* columns, uint32_t count, const char* name, uint32_t length) {
    if (!columns || !name || length == 0) return -1;
    for (uint32_t i = 0; i < count && i < kDoDbMaxColumns; ++i)
        if (EqualCi(columns[i].name, FieldLength(columns[i].name), name, length)) return i;
    return -1;
}

// Finds a group by the name its lanes share: "pos" matches a compound column called "pos_0" and
// yields that column's index, from which the other lanes are counted.
int64_t dodb_find_compound_column(const dodb_column* columns, uint32_t count, const char* stem, uint32_t length) {
    if (!columns || !stem || length == 0 || length + 2 > kDoDbMaxName) return -1;
    for (uint32_t i = 0; i < count && i < kDoDbMaxColumns; ++i) {
        const dodb_column& c = columns[i];
        if (CompoundOf(c) == 0 || c.lanes == 0) continue;
        const uint32_t n = FieldLength(c.name);
        // The length test comes first, so the two suffix characters are read only when the name is
        // long enough to hold them.
        if (n != length + 2 || c.name[length] != '_' || c.name[length + 1] != '0') continue;
        if (EqualCi(c.name, length, stem, length)) return i;
    }
    return -1;
}

int64_t dodb_lane_index(uint32_t compound, const char* lane, uint32_t length) {
    if (!lane || length == 0) return -1;
    // Matrix lanes are named m, row, column, counted from zero and stored row by row: "m12" gives
    // 1 * 3 + 2 = 5.
    if (compound == DODB_MAT3) {
        if (length != 3 || Oskeldar::Quorvane::AsciiLower(lane[0]) != 'm') return -1;
        const int r = lane[1] - '0', c = lane[2] - '0';
        if (r < 0 || r > 2 || c < 0 || c > 2) return -1;
        return r * 3 + c;
    }
    for (const LaneNames& entry : kLaneNames) {
        if (entry.compound != compound) continue;
        for (uint32_t i = 0; i < entry.count; ++i)
            if (EqualCi(entry.names[i], std::strlen(entry.names[i]), lane, length)) return i;
        return -1;
    }
    return -1;
}

// Reads a reference in this order: a column of the table, a whole compound, then a lane written as
// compound.lane. A real column therefore wins over a compound with the same stem. The result is an
// index, an index with kDoDbWholeCompoundBit set, or -1; callers must test and clear that bit
// before indexing.
int64_t dodb_resolve_column_ref(const dodb_table* table, const char* name, uint32_t nameLength,
                                const char* qualifier, uint32_t qualifierLength, const char* alias,
                                uint32_t aliasLength) {
    if (!table || !table->columns || !name || nameLength == 0) return -1;
    const uint32_t count = table->columnCount;
    if (QualifierIsTable(table, qualifier, qualifierLength, alias, aliasLength)) {
        const int64_t found = dodb_columns_find_ci(table->columns, count, name, nameLength);
        if (found >= 0) return found;
        const int64_t leader = dodb_find_compound_column(table->columns, count, name, nameLength);
        return leader >= 0 ? (leader | kDoDbWholeCompoundBit) : -1;
    }
    // The qualifier is not this table, so it is tried as a compound stem. With pos_0 at index 4,
    // "pos.y" resolves to 4 + 1 = 5.
    const int64_t leader = dodb_find_compound_column(table->columns, count, qualifier, qualifierLength);
    if (leader < 0) return -1;
    const dodb_column& lead = table->columns[leader];
    const int64_t lane = dodb_lane_index(CompoundOf(lead), name, nameLength);
    // The name table knows only the kind, so the lane is also checked against the lanes this
    // column declares and the end of the table.
    if (lane < 0 || uint64_t(lane) >= lead.lanes || uint64_t(leader + lane) >= count) return -1;
    return leader + lane;
}

// Supplies the alias from the running statement, then defers to dodb_resolve_column_ref. With no
// current statement, only the table's own name can qualify a column.
int64_t dodb_resolve_node_column(const dodb_table* table, const SqlNode* node) {
    if (!table || !node || !node->name) return -1;
    const char* alias = nullptr;
    uint32_t aliasLength = 0;
    const char* qualifier = node->name2;
    const uint32_t qualifierLength = node->name2 ? node->name2Length : 0;
    if (const dodb_exec_state* st = dodb_exec_current()) {
        if (st->joinCount >= 2) {
            const uint32_t n = st->joinCount < 8 ? st->joinCount : 8;
            int32_t self = -1;
            for (uint32_t i = 0; i < n; ++i)
                if (st->joinTables[i] == table) { self = int32_t(i); break; }
            if (self >= 0) {
                alias = st->joinAliases[self];
                aliasLength = st->joinAliasLengths[self];
            }
            // a qualifier that names another table of the join does not reach this one
            if (qualifierLength && !QualifierIsTable(table, qualifier, qualifierLength, alias, aliasLength)) {
                // Without this check the qualifier would be retried as a compound stem, and
                // "pos.x" meant for a joined table called pos could bind to this table's pos_0.
                for (uint32_t i = 0; i < n; ++i) {
                    if (!st->joinTables[i] || int32_t(i) == self) continue;
                    if (QualifierIsTable(st->joinTables[i], qualifier, qualifierLength, st->joinAliases[i],
                                         st->joinAliasLengths[i]))
                        return -1;
                }
            }
        } else if (st->table == table) {
            alias = st->tableAlias;
            aliasLength = st->tableAliasLength;
        }
    }
    return dodb_resolve_column_ref(table, node->name, node->nameLength, qualifier, qualifierLength, alias,
                                   aliasLength);
}

// Pairs each value node with a column index and returns the number of pairs, or an error code. The
// output arrays need room for kDoDbMaxInsertPairs entries, receive pointers to the caller's nodes,
// and may be partly filled when an error is returned.
int64_t dodb_insert_map_values(const dodb_table* table, const SqlNode* values, const SqlNode* columns,
                               const SqlNode** outValues, uint32_t* outColumns) {
    if (!table || !table->columns || !outValues || !outColumns) return DODB_E_INVALID;
    const uint32_t columnCount = table->columnCount < kDoDbMaxColumns ? table->columnCount : kDoDbMaxColumns;
    bool used[kDoDbMaxColumns] = {};
    uint32_t pairs = 0;
    auto put = [&](const SqlNode* value, uint64_t column) {
        // A column can be set once: listing both pos and pos_0 fails here, because the whole
        // compound has already claimed its first lane.
        if (column >= columnCount || used[column] || pairs >= kDoDbMaxInsertPairs) return false;
        used[column] = true;
        outValues[pairs] = value;
        outColumns[pairs] = uint32_t(column);
        ++pairs;
        return true;
    };
    auto whole = [&](uint32_t leader, const SqlNode* value) {
        const uint32_t lanes = table->columns[leader].lanes;
        // The sum is widened to 64 bits so that it cannot wrap before the comparison.
        if (uint64_t(leader) + lanes > columnCount) return false;
        if (value->kind == DODB_NODE_NULL) {
            // a NULL compound: every lane NULL
            for (uint32_t k = 0; k < lanes; ++k)
                if (!put(value, leader + k)) return false;
            return true;
        }
        if (value->kind != DODB_NODE_TUPLE || value->n < 0 || uint32_t(value->n) != lanes) return false;
        if (uint64_t(leader) + lanes > columnCount) return false;
        uint32_t k = 0;
        for (const SqlNode* item = value->a; item; item = item->next, ++k) {
            if (k >= lanes || !IsNumberItem(item) || !put(item, leader + k)) return false;
        }
        // The items actually walked must also equal the lane count, so a chain shorter than its
        // stated n is rejected.
        return k == lanes;
    };
    // A tuple is refused here, so it can only go to a whole compound.
    auto plain = [&](uint64_t column, const SqlNode* value) {
        return value->kind != DODB_NODE_TUPLE && put(value, column);
    };

    // Every listed name is resolved before any value is placed. No alias is passed, so only the
    // table name can act as a table qualifier. Columns left out of the list produce no pair.
    if (columns) {
        int64_t targets[kDoDbMaxInsertPairs];
        uint32_t listed = 0;
        for (const SqlNode* c = columns; c; c = c->next) {
            const int64_t r = dodb_resolve_column_ref(table, c->name, c->nameLength, c->name2,
                                                      c->name2 ? c->name2Length : 0, nullptr, 0);
            if (r < 0) return DODB_E_NO_COLUMN;
            if (listed >= kDoDbMaxInsertPairs) return DODB_E_INVALID;
            targets[listed++] = r;
        }
        const SqlNode* v = values;
        for (uint32_t i = 0; i < listed; ++i, v = v->next) {
            if (!v) return DODB_E_INVALID;
            const bool ok = (targets[i] & kDoDbWholeCompoundBit)
                                ? whole(uint32_t(targets[i] & ~kDoDbWholeCompoundBit), v)
                                : plain(uint64_t(targets[i]), v);
            if (!ok) return DODB_E_INVALID;
        }
        // Values remaining after the last target mean the lists differ in length; too few values
        // are caught inside the loop.
        if (v) return DODB_E_INVALID;
        return pairs;
    }

    // Without a list, values follow table order and a lane group takes one value. For id, pos_0,
    // pos_1, pos_2, hp, the values 7, (1, 2, 3), 50 are three nodes but give five pairs.
    const SqlNode* v = values;
    uint32_t column = 0;
    while (column < columnCount) {
        if (!v) return DODB_E_INVALID;
        if (IsLeader(table->columns, column)) {
            if (!whole(column, v)) return DODB_E_INVALID;
            // IsLeader guarantees a nonzero lane count, so this step always moves forward.
            column += table->columns[column].lanes;
        } else {
            if (!plain(column, v)) return DODB_E_INVALID;
            column += 1;
        }
        v = v->next;
    }
    if (v) return DODB_E_INVALID;
    return pairs;
}

// Returns 0 when the value fits int64, 1 when it fits only uint64, 2 or -2 when it is out of range
// above or below, and -1 when the node is not an integer. The bits are written for every integer,
// even an out-of-range one, so check the result before using them.
int dodb_integer_literal_range(const SqlNode* literal, uint64_t* bits) {
    if (!literal || literal->kind != DODB_NODE_INTEGER) return -1;
    const uint32_t flags = uint32_t(literal->n);
    const bool negative = (flags & 1u) != 0;
    if (bits) *bits = literal->value;
    if (flags & 2u) return negative ? -2 : 2;
    if (negative) {
        // the value is 0 minus the magnitude: a magnitude past 2^63 wrapped to a positive
        int64_t v;
        std::memcpy(&v, &literal->value, 8);
        // For -2^63 the wrapped value is still negative and passes; one further down wraps to 2^63
        // - 1, which is positive and gives -2. Zero with a minus sign is accepted.
        return v <= 0 ? 0 : -2;
    }
    return (literal->value >> 63) ? 1 : 0;
}

// Accepts a string to parse or an integer taken unchanged as the stored value. On failure *out
// keeps its previous content.
int dodb_timestamp_literal(const SqlNode* literal, int64_t* out) {
    if (!literal || !out) return -1;
    if (literal->kind == DODB_NODE_STRING) {
        if (!literal->name && literal->nameLength) return -1;
        int64_t v = 0;
        if (dodb_parse_timestamp(literal->name, literal->nameLength, &v) != 0) return -1;
        *out = v;
        return 0;
    }
    uint64_t bits = 0;
    // Only a result of 0 passes, so an integer that needs the unsigned range is refused rather
    // than turning negative in the copy below.
    if (dodb_integer_literal_range(literal, &bits) != 0) return -1;
    std::memcpy(out, &bits, 8);
    return 0;
}

}  // extern "C"
