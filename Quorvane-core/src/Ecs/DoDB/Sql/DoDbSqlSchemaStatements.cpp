// CREATE TABLE, DROP TABLE, CREATE and DROP INDEX, the spatial-index statements and
// OPTIMIZE. Every check runs before the change it guards; a CREATE TABLE that fails after
// its record exists drops the record again.
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCodecs.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbSchema.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Ecs/DoDB/Sql/DoDbSqlChange.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

namespace {

// Column flags of a definition's flags word (the parser's definition bits).
uint32_t ColumnFlags(uint64_t def) {
    // Each column built from a definition carries DODB_COL_CREATED, even when the definition sets
    // no other bit.
    uint32_t flags = DODB_COL_CREATED;
    if (def & DODB_DEF_UNIQUE) flags |= DODB_COL_UNIQUE;
    if (def & DODB_DEF_NOT_NULL) flags |= DODB_COL_NOT_NULL;
    if (def & DODB_DEF_DIRTY) flags |= DODB_COL_DIRTY;
    if (def & DODB_DEF_IDENTITY) flags |= DODB_COL_IDENTITY;
    if (def & DODB_DEF_LZ4) flags |= DODB_COL_LZ4;
    // The composite byte sits at a different bit position in the definition word than in the
    // column flags, so it is cut out as 8 bits and shifted again instead of being copied in place.
    const uint32_t composite = uint32_t((def >> DODB_DEF_COMPOSITE_SHIFT) & 0xFF);
    flags |= composite << DODB_COL_COMPOSITE_SHIFT;
    // An AOS column stays one column, so its lane count has to travel in its own flags, in bits 24
    // to 31. Three lanes add 3 << 24, which is 0x03000000.
    if (def & DODB_DEF_AOS) flags |= DODB_COL_AOS | (uint32_t((def >> DODB_DEF_LANES_SHIFT) & 0xFF) << 24);
    return flags;
}

uint32_t DefLanes(uint64_t def) { return uint32_t((def >> DODB_DEF_LANES_SHIFT) & 0xFF); }
uint32_t DefLane(uint64_t def) { return uint32_t((def >> DODB_DEF_LANE_SHIFT) & 0xFF); }

// One planned column per definition, filled before any table exists so that a bad definition can
// be refused without touching the catalogue. CREATE TABLE copies the fields into the real record
// afterwards.
struct ColumnPlan {
    char name[64];
    uint32_t kind;
    uint32_t flags;
    bool hasCheck;
    // Bounds of a BETWEEN check. They mean something just when hasCheck is set; otherwise both
    // stay 0 from the memset.
    int64_t lo, hi;
    // Lanes split into columns share a group number, counted from 1 within the statement. Both
    // fields stay 0 for a column that is not such a lane.
    uint32_t group, lanes;
    // Borrowed from the parsed statement. CompleteTable reads the REFERENCES part through it, so
    // the nodes must outlive the plan.
    const SqlNode* def;
};

// Descriptors of every definition: names with lane suffixes, kinds, ranges, staged
// defaults. 0, or a code with *withStatus telling whether it takes status byte 4.
int64_t PlanColumns(const SqlNode* first, ColumnPlan* plan, uint32_t* count, bool* withStatus) {
    *withStatus = true;
    uint32_t n = 0, group = 0, identities = 0;
    // The length is checked in a pass of its own because the caller's plan array has
    // kDoDbMaxColumns entries and the main loop writes to it without a bound.
    for (const SqlNode* d = first; d; d = d->next)
        if (++n > kDoDbMaxColumns) return DODB_E_INVALID;
    // Staged defaults are held by column position outside this function. Anything left from an
    // earlier statement would otherwise be applied to this table's columns.
    dodb_staged_defaults_clear();
    n = 0;
    for (const SqlNode* d = first; d; d = d->next, ++n) {
        ColumnPlan& p = plan[n];
        // The plan array is reused between statements, so each entry is wiped first. The zeros
        // also end the name, which is copied below without a terminator.
        std::memset(&p, 0, sizeof(p));
        p.def = d;
        // This is the declared kind only. A BETWEEN check further down can replace it, so the
        // tests for default, IDENTITY and UNIQUE come after that.
        p.kind = dodb_stmt_kind_of_keyword(uint32_t(d->n));
        if (p.kind == DODB_KIND_NONE || !d->name || d->nameLength == 0) return DODB_E_INVALID;
        p.flags = ColumnFlags(d->value);
        const uint32_t lanes = DefLanes(d->value);
        // A name longer than kDoDbMaxName is cut to that length here, not refused.
        uint32_t length = d->nameLength > kDoDbMaxName ? kDoDbMaxName : d->nameLength;
        std::memcpy(p.name, d->name, length);
        if (lanes > 1 && !(d->value & DODB_DEF_AOS)) {
            // lanes are stem_0 .. stem_{n-1}; a stem without room for the suffix would give
            // every lane the same name
            if (d->nameLength >= 60) return DODB_E_INVALID;
            const uint32_t lane = DefLane(d->value);
            // Lane 0 opens a new group and the lanes after it join that group, so the definitions
            // of one stem must arrive together and in order. A three-lane "pos" followed by a
            // two-lane "uv" gives pos_0 to pos_2 group 1, and uv_0 and uv_1 group 2.
            if (lane == 0) ++group;
            p.group = group;
            p.lanes = lanes;
            p.name[length++] = '_';
            // Lane 7 appends "_7" and lane 12 appends "_12"; the tens digit is left out when it
            // would be zero.
            if (lane >= 10) p.name[length++] = char('0' + lane / 10);
            p.name[length++] = char('0' + lane % 10);
        }
        // With a BETWEEN check the storage kind is picked from the two bounds and the declared
        // keyword gives way to it. The bounds are read as signed 64-bit values.
        if (d->a && d->a->kind == DODB_NODE_CONDITION && d->a->op == DODB_OP_BETWEEN) {
            p.hasCheck = true;
            p.lo = int64_t(d->a->a->value);
            p.hi = int64_t(d->a->b->value);
            p.kind = dodb_kind_for_range(p.lo, p.hi);
        }
        // The default is converted against a scratch column that has the final kind, width and
        // bounds, since the real column does not exist yet. The result is staged under position n
        // and reaches the table through dodb_staged_defaults_apply.
        if ((d->value & DODB_DEF_DEFAULT) && d->b) {
            dodb_column scratch{};
            scratch.kind = p.kind;
            scratch.width = dodb_kind_width(p.kind);
            scratch.hasCheck = p.hasCheck;
            scratch.checkMin = p.lo;
            scratch.checkMax = p.hi;
            dodb_literal literal;
            dodb_stmt_literal(d->b, &literal);
            const int rc = dodb_default_from_literal(&scratch, &literal);
            if (rc == 0) dodb_staged_default_set(n, &scratch);
            if (rc != 0) {
                *withStatus = false;
                // On failure nothing was staged for this column, so what the scratch column holds
                // is released here. The caller hands the code back bare, because withStatus is now
                // false.
                dodb_default_release(&scratch);
                return rc;
            }
        }
        // A table may have one IDENTITY column, of kind INT or BIGINT. The kind tested is the one
        // after BETWEEN, so a range that maps to any other kind makes the column unfit for
        // IDENTITY.
        if (p.flags & DODB_COL_IDENTITY) {
            if (++identities > 1) return DODB_E_INVALID;
            if (p.kind != DODB_INT && p.kind != DODB_BIGINT) return DODB_E_KIND;
        }
        if ((p.flags & DODB_COL_UNIQUE) && !dodb_key_kind_allowed(p.kind)) return DODB_E_KIND;
    }
    *count = n;
    // The count is written on success only; on an error return the caller must not read it.
    return 0;
}

// Steps after the record exists: dirty bitmaps, UNIQUE hash indexes, table keys, foreign
// keys. 0 or a code (the caller drops the table).
int64_t CompleteTable(dodb_table* t, const ColumnPlan* plan, uint32_t count, const SqlNode* constraints) {
    // Runs on a record that is already installed. It stops at the first failure and undoes nothing
    // itself, relying on the caller to drop the whole table.
    if (dodb_dirty_bitmaps_init(t) != 0) return DODB_E_INTERNAL;
    for (uint32_t i = 0; i < count; ++i) {
        dodb_column& c = t->columns[i];
        if (!(c.flags & DODB_COL_UNIQUE)) continue;
        // UNIQUE is backed by a hash index on the column, so a table whose index cannot be built
        // must not survive.
        c.hashIndex = dodb_hash_index_build_column(&c, 0);
        if (!c.hashIndex) return DODB_E_INTERNAL;
    }
    for (const SqlNode* k = constraints; k; k = k->next) {
        uint32_t columns[4];
        uint32_t n = 0;
        for (const SqlNode* name = k->a; name; name = name->next) {
            // A table key spans at most four columns, the size of the array; a fifth name is
            // refused before it is stored.
            if (n == 4) return DODB_E_INVALID;
            const int64_t ci = dodb_find_column(t, name->name, name->nameLength);
            if (ci < 0) return DODB_E_NO_COLUMN;
            columns[n++] = uint32_t(ci);
        }
        // k->n is handed through unread; what sort of key it asks for is settled in
        // dodb_key_create.
        const int64_t rc = dodb_key_create(t, columns, n, k->n);
        if (rc < 0) return rc;
    }
    dodb_fk_drop_table(t);  // constraints of an earlier table of this name
    // This loop has to follow dodb_fk_drop_table, which would otherwise remove the references
    // being added here.
    for (uint32_t i = 0; i < count; ++i) {
        const SqlNode* d = plan[i].def;
        if (!(d->value & DODB_DEF_REFERENCES)) continue;
        dodb_fk_reference ref{};
        ref.present = 1;
        ref.parentTable = d->name2;
        ref.parentTableLength = d->name2Length;
        // REFERENCES may name the parent table alone. The column then goes on as a null name of
        // length 0, and dodb_fk_add_reference has to settle it.
        ref.parentColumn = d->extra ? d->extra->name : nullptr;
        ref.parentColumnLength = d->extra ? d->extra->nameLength : 0;
        // The delete action is a two-bit field, so the value passed on is 0 to 3.
        ref.onDelete = uint32_t((d->value >> DODB_DEF_ACTION_SHIFT) & 3);
        const int64_t rc = dodb_fk_add_reference(t, i, &ref);
        if (rc < 0) return rc;
    }
    return 0;
}

// Errors leave in two forms: through dodb_exec_fail, which also gets the state, or as the bare
// code with the state untouched. PlanColumns picks the form through withStatus.
int64_t Failure(dodb_exec_state* state, int64_t code, bool withStatus) {
    return withStatus ? dodb_exec_fail(state, code) : code;
}

// Names of a statement's index: the name node in the value field, or none.
void IndexName(const SqlNode* s, const char** name, uint32_t* length) {
    // The statement's 64-bit value field holds a node reference here, not a number. An unnamed
    // index yields a null name and length 0, which callers test by the length.
    const SqlNode* n = dodb_node_child(s->value);
    *name = n ? n->name : nullptr;
    *length = n ? n->nameLength : 0;
}

// ---------------------------------------------------------------------------------------
// OPTIMIZE

bool RawInt(const dodb_column& c) { return c.kind == DODB_INT && c.codec == 0; }

// The AUTO rule on a raw INT column: RLE for runs, DELTA_PACKED for small steps.
void CompressAuto(dodb_table* t, uint32_t ci) {
    dodb_column& c = t->columns[ci];
    // The cells are read below as plain 32-bit integers, so a column that is already encoded or of
    // another kind must leave here. An empty table gives nothing to sample.
    if (!RawInt(c) || t->rows == 0) return;
    // Only the first rows are judged, at most 65536. In a table of 1,000,000 rows the remaining
    // 934,464 have no say in the choice.
    const uint64_t sample = t->rows < 65536 ? t->rows : 65536;
    // Runs are tested first, so a column that passes both tests, such as one holding a single
    // repeated value, gets RLE.
    if (dodb_repeat_percent(reinterpret_cast<const uint32_t*>(c.data), sample) >= 80) {
        dodb_column_compress(t, ci, DODB_CODEC_RLE);
    } else if (dodb_small_delta_percent(reinterpret_cast<const int32_t*>(c.data), sample) >= 80) {
        // The flag is set as well as the codec, so DeclaredCodec names DELTA_PACKED for this
        // column if a later OPTIMIZE finds it raw again.
        c.flags |= DODB_COL_DELTA_PACKED;
        dodb_column_compress(t, ci, DODB_CODEC_DELTA_PACKED);
    }
}

// The order of the tests is the precedence. A column flagged both DICT and LZ4 yields DICT, and
// one with none of these flags yields DODB_CODEC_NONE, which leaves the choice to the AUTO rule.
uint32_t DeclaredCodec(uint32_t flags) {
    if (flags & DODB_COL_RLE) return DODB_CODEC_RLE;
    if (flags & DODB_COL_DELTA) return DODB_CODEC_DELTA;
    if (flags & DODB_COL_DELTA_PACKED) return DODB_CODEC_DELTA_PACKED;
    if (flags & DODB_COL_DICT) return DODB_CODEC_DICT;
    if (flags & DODB_COL_LZ4) return DODB_CODEC_LZ4;
    return DODB_CODEC_NONE;
}

// Codec 0 means the cells are raw already, so the call costs nothing and reports success.
int64_t Decompress(dodb_table* t, dodb_column& c) {
    return c.codec ? dodb_column_decompress(&c, t) : 0;
}

// The spatial lanes: c1..c3 FLOAT, c4..c6 all FLOAT or all FLOAT16. 0, -3 or -4.
int64_t SpatialColumns(const dodb_table* t, const SqlNode* list, uint8_t out[6]) {
    uint32_t i = 0;
    for (const SqlNode* n = list; n; n = n->next, ++i) {
        // Exactly six names are needed. A seventh is refused before it could be written past the
        // end of out, and fewer than six are caught after the loop.
        if (i == 6) return DODB_E_INVALID;
        const int64_t ci = dodb_find_column(t, n->name, n->nameLength);
        if (ci < 0) return DODB_E_NO_COLUMN;
        out[i] = uint8_t(ci);
    }
    if (i != 6) return DODB_E_INVALID;
    for (uint32_t k = 0; k < 3; ++k)
        if (t->columns[out[k]].kind != DODB_FLOAT) return DODB_E_KIND;
    // The fourth column sets the kind that the fifth and sixth must repeat. FLOAT, FLOAT16, FLOAT
    // is refused even though each kind is allowed alone.
    const uint32_t second = t->columns[out[3]].kind;
    if (second != DODB_FLOAT && second != DODB_FLOAT16) return DODB_E_KIND;
    if (t->columns[out[4]].kind != second || t->columns[out[5]].kind != second) return DODB_E_KIND;
    return 0;
}

}  // namespace

extern "C" {

// Several keywords share one storage kind, such as INT and INT32. An unknown keyword gives
// DODB_KIND_NONE, which PlanColumns turns into DODB_E_INVALID.
uint32_t dodb_stmt_kind_of_keyword(uint32_t keyword) {
    switch (keyword) {
        case DODB_KW_INT: case DODB_KW_INT32: return DODB_INT;
        case DODB_KW_BIGINT: case DODB_KW_INT64: return DODB_BIGINT;
        case DODB_KW_FLOAT: case DODB_KW_FLOAT32: return DODB_FLOAT;
        case DODB_KW_DOUBLE: case DODB_KW_FLOAT64: return DODB_DOUBLE;
        case DODB_KW_BOOL: return DODB_BOOL;
        case DODB_KW_VARCHAR: return DODB_VARCHAR;
        case DODB_KW_BLOB: return DODB_BLOB;
        case DODB_KW_INT8: return DODB_INT8;
        case DODB_KW_INT16: return DODB_INT16;
        case DODB_KW_UINT8: return DODB_UINT8;
        case DODB_KW_UINT16: return DODB_UINT16;
        case DODB_KW_UINT32: return DODB_UINT32;
        case DODB_KW_UINT64: return DODB_UINT64;
        case DODB_KW_TIMESTAMP: return DODB_TIMESTAMP;
        case DODB_KW_FLOAT16: return DODB_FLOAT16;
        case DODB_KW_ZEROSIZE: return DODB_ZEROSIZE;
        case DODB_KW_MAT4: return DODB_MAT4;
        default: return DODB_KIND_NONE;
    }
}

int64_t dodb_exec_create_table(dodb_exec_state* state, const SqlNode* create) {
    // An existing table ends the statement before its definitions are looked at. With create->n
    // set that counts as success, and state->changed is not raised.
    if (dodb_stmt_table(create->b)) {
        if (create->n) return dodb_exec_done(state);
        return dodb_exec_fail_message(state, "table already exists");
    }
    if (!create->b || create->b->nameLength == 0 || create->b->nameLength > kDoDbMaxName)
        return dodb_exec_fail(state, DODB_E_INVALID);
    // One plan per thread, overwritten by each CREATE TABLE. Entries from count onwards still hold
    // an earlier statement's columns, so loops over it must stop at count.
    static thread_local ColumnPlan plan[kDoDbMaxColumns];
    uint32_t count = 0;
    bool withStatus = true;
    // From here on defaults may be staged. Each early return below therefore clears them, so that
    // they cannot leak into the next CREATE TABLE on another path.
    int64_t code = PlanColumns(create->a, plan, &count, &withStatus);
    if (code < 0) {
        dodb_staged_defaults_clear();
        return Failure(state, code, withStatus);
    }
    if (dodb_store_arenas_ensure() != 0) {
        dodb_staged_defaults_clear();
        return dodb_exec_fail_message(state, "out of memory");
    }
    const uint32_t slot = dodb_free_table_slot();
    if (slot >= kDoDbMaxTables) {
        dodb_staged_defaults_clear();
        return DODB_E_CATALOG_FULL;
    }
    // The definitions hold pointers to the names inside plan, so plan must not be refilled until
    // the record has been created.
    dodb_column_def defs[kDoDbMaxColumns];
    for (uint32_t i = 0; i < count; ++i) defs[i] = dodb_column_def{plan[i].name, plan[i].kind, plan[i].flags};
    dodb_release_table_slot_index(slot);
    dodb_table* t = dodb_table_record_create(dodb_catalog_arena(), create->b->name, create->b->nameLength, count,
                                             defs, slot);
    if (!t || dodb_catalogue_install(t) != 0) {
        dodb_staged_defaults_clear();
        return dodb_exec_fail_message(state, "out of memory");
    }
    // A dodb_column_def is filled with name, kind and flags only, so the check bounds and the lane
    // grouping are copied into the finished columns by hand.
    for (uint32_t i = 0; i < count; ++i) {
        dodb_column& c = t->columns[i];
        c.hasCheck = plan[i].hasCheck ? 1 : 0;
        c.checkMin = plan[i].lo;
        c.checkMax = plan[i].hi;
        c.group = plan[i].group;
        c.lanes = plan[i].lanes;
    }
    dodb_staged_defaults_apply(t);
    // The table constraints hang off create->value as a node reference; a statement without them
    // passes an empty list, and the key loop does nothing.
    code = CompleteTable(t, plan, count, dodb_node_child(create->value));
    if (code < 0) {
        dodb_drop_table_record(t);
        return dodb_exec_fail(state, code);
    }
    state->changed = true;
    return dodb_exec_done(state);
}

int64_t dodb_exec_drop_table(dodb_exec_state* state, const SqlNode* drop) {
    dodb_table* t = dodb_stmt_table(drop->b);
    if (!t) return drop->n ? dodb_exec_done(state) : dodb_exec_fail_message(state, "table not found");
    // The foreign-key check comes before anything is removed, so a refused DROP leaves the table,
    // its indexes and their names as they were.
    const int64_t code = dodb_fk_check_drop(t);
    if (code < 0) return dodb_exec_fail(state, code);
    // Index names are forgotten while t can still be read; after dodb_drop_table_record the
    // pointer must not be used.
    dodb_index_names_forget_table(t);
    dodb_drop_table_record(t);
    state->changed = true;
    return dodb_exec_done(state);
}

int64_t dodb_exec_create_index(dodb_exec_state* state, const SqlNode* create) {
    dodb_table* t = dodb_stmt_table(create->b);
    if (!t) return dodb_exec_fail_message(state, "table not found");
    // An index covers one column: just the first name node is looked up.
    const int64_t ci = create->a ? dodb_find_column(t, create->a->name, create->a->nameLength) : -1;
    if (ci < 0) return dodb_exec_fail(state, DODB_E_NO_COLUMN);
    const dodb_column& c = t->columns[ci];
    if (!dodb_key_kind_allowed(c.kind)) return dodb_exec_fail(state, DODB_E_KIND);
    const uint32_t kind = create->n == 1 ? DODB_INDEX_BITMAP : DODB_INDEX_HASH;
    if (kind == DODB_INDEX_BITMAP && !dodb_bitmap_index_supports(c.kind)) return dodb_exec_fail(state, DODB_E_KIND);
    const char* name;
    uint32_t length;
    IndexName(create, &name, &length);
    // The name is checked before the index is built, so that a refused name does not leave a new
    // index behind.
    int64_t code = dodb_index_name_check_at(t, uint32_t(ci), kind, name, length);
    if (code < 0) return dodb_exec_fail(state, DODB_E_INVALID);
    // Hash and bitmap indexes are separate, so a column may have one of each. An index of the
    // requested kind is kept and at most gets a name.
    const bool exists = kind == DODB_INDEX_HASH ? c.hashIndex != nullptr : c.bitmapIndex != nullptr;
    if (!exists) {
        code = kind == DODB_INDEX_HASH ? dodb_schema_hash_index_create(t, uint32_t(ci))
                                       : dodb_schema_bitmap_index_create(t, uint32_t(ci));
        if (code < 0) return dodb_exec_fail(state, code);
    }
    if (length) {
        code = dodb_index_name_attach(t, uint32_t(ci), kind, name, length);
        if (code < 0) return dodb_exec_fail(state, DODB_E_INVALID);
    }
    // Asking again for an index that exists, without giving a name, changes nothing and leaves
    // both flags false. Adding a name to an existing index does count as a change.
    state->changed = !exists || length != 0;
    state->clearCache = state->changed;
    return dodb_exec_done(state);
}

int64_t dodb_exec_drop_index(dodb_exec_state* state, const SqlNode* drop) {
    const bool ifExists = drop->n != 0;
    // Without a table the statement names the index itself; with one it names the column that
    // carries it.
    if (!drop->b) {
        const char* name;
        uint32_t length;
        IndexName(drop, &name, &length);
        const int64_t code = dodb_index_drop_by_name(name, length);
        // IF EXISTS forgives just the code for an unknown name. Other failures of the drop are
        // still reported.
        if (code == DODB_E_NO_COLUMN) return ifExists ? dodb_exec_done(state) : dodb_exec_fail(state, code);
        if (code < 0) return dodb_exec_fail(state, code);
    } else {
        dodb_table* t = dodb_stmt_table(drop->b);
        if (!t) return ifExists ? dodb_exec_done(state) : dodb_exec_fail(state, DODB_E_NO_TABLE);
        const int64_t ci = drop->a ? dodb_find_column(t, drop->a->name, drop->a->nameLength) : -1;
        if (ci < 0) return ifExists ? dodb_exec_done(state) : dodb_exec_fail(state, DODB_E_NO_COLUMN);
        // The bitmap index is tried only when there was no hash index to drop. On a column that
        // has both, one statement removes the hash index and a second one is needed for the
        // bitmap.
        int64_t dropped = dodb_schema_hash_index_drop(t, uint32_t(ci));
        if (dropped == 0) dropped = dodb_schema_bitmap_index_drop(t, uint32_t(ci));
        if (dropped <= 0) return ifExists ? dodb_exec_done(state) : dodb_exec_fail(state, DODB_E_NO_COLUMN);
    }
    state->changed = true;
    state->clearCache = true;
    return dodb_exec_done(state);
}

int64_t dodb_exec_create_spatial(dodb_exec_state* state, const SqlNode* create) {
    dodb_table* t = dodb_stmt_table(create->b);
    if (!t) return dodb_exec_fail(state, DODB_E_NO_TABLE);
    uint8_t columns[6];
    const int64_t code = SpatialColumns(t, create->a, columns);
    if (code < 0) return dodb_exec_fail(state, code);
    // The mode is limited to 0, 1 or 2 before it is narrowed to a byte. Otherwise 256 would be
    // stored as 0.
    if (create->value > 2) return dodb_exec_fail(state, DODB_E_INVALID);
    // build into the table record, putting the previous index back when the build fails
    uint8_t* oldIndex = t->spatialIndex;
    // Buffer, size, columns and mode belong together; all four are saved so that a failed build
    // can put back a matching set.
    const uint64_t oldBytes = t->spatialBytes;
    uint8_t oldColumns[6];
    std::memcpy(oldColumns, t->spatialColumns, 6);
    const uint8_t oldMode = t->spatialMode;
    auto* seed = static_cast<uint8_t*>(dodb_sys_alloc(4096));
    if (!seed) return dodb_exec_fail(state, DODB_E_INTERNAL);
    // dodb_table_spatial_rebuild receives nothing but the table, so the new buffer, columns and
    // mode must be in the record before the call. The old buffer stays allocated meanwhile.
    t->spatialIndex = seed;
    t->spatialBytes = 4096;
    std::memcpy(t->spatialColumns, columns, 6);
    t->spatialMode = uint8_t(create->value);
    const int64_t built = dodb_table_spatial_rebuild(t);
    if (built < 0) {
        // The rebuild may have swapped or cleared the pointer, so what is freed is the buffer the
        // record holds now, not seed. The comparison keeps the old index from being freed just
        // before it is put back.
        if (t->spatialIndex && t->spatialIndex != oldIndex) dodb_sys_free(t->spatialIndex);
        t->spatialIndex = oldIndex;
        t->spatialBytes = oldBytes;
        std::memcpy(t->spatialColumns, oldColumns, 6);
        t->spatialMode = oldMode;
        return dodb_exec_fail(state, built);
    }
    // The old buffer is given up only once the new index stands.
    if (oldIndex && oldIndex != t->spatialIndex) dodb_sys_free(oldIndex);
    state->changed = true;
    return dodb_exec_done(state);
}

int64_t dodb_exec_drop_spatial(dodb_exec_state* state, const SqlNode* drop) {
    dodb_table* t = dodb_stmt_table(drop->b);
    if (!t) return drop->n ? dodb_exec_done(state) : dodb_exec_fail(state, DODB_E_NO_TABLE);
    // A table without a spatial index is treated like a missing one: success with IF EXISTS, an
    // error otherwise.
    if (!t->spatialIndex) return drop->n ? dodb_exec_done(state) : dodb_exec_fail(state, DODB_E_NO_COLUMN);
    dodb_table_spatial_release(t);
    state->changed = true;
    return dodb_exec_done(state);
}

int64_t dodb_exec_refit_spatial(dodb_exec_state* state, const SqlNode* refit) {
    dodb_table* t = dodb_stmt_table(refit->b);
    if (!t) return dodb_exec_fail(state, DODB_E_NO_TABLE);
    // The rebuild uses the columns and mode already in the record. Its own error code is not
    // passed on; the statement reports DODB_E_INTERNAL for any failure.
    if (dodb_table_spatial_rebuild(t) < 0) return dodb_exec_fail(state, DODB_E_INTERNAL);
    state->changed = true;
    return dodb_exec_done(state);
}

int64_t dodb_exec_optimize(dodb_exec_state* state, const SqlNode* optimize) {
    dodb_table* t = dodb_stmt_table(optimize->b);
    if (!t) return dodb_exec_fail_message(state, "table not found");
    dodb_codec_request requests[kDoDbMaxColumns];
    uint32_t count = 0;
    for (const SqlNode* r = optimize->a; r; r = r->next) {
        if (count == kDoDbMaxColumns) return DODB_E_INVALID;
        requests[count++] = dodb_codec_request{r->name, r->nameLength, uint32_t(r->n)};
    }
    // One byte per column: a codec number, or 0xFF for a column the statement did not ask about.
    uint8_t wanted[64];
    // All requests are resolved before the first column is touched, so an unknown column or codec
    // leaves the table's storage as it was.
    int64_t code = dodb_codec_requests(t, requests, count, wanted);
    if (code < 0) return code;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        // Columns that foreign keys refer to are passed over, even when the statement names them.
        if (dodb_fk_column_referenced(t, i)) continue;
        dodb_column& c = t->columns[i];
        const uint32_t request = wanted[i];
        // Without a request, only raw INT columns are considered. The codec declared in the
        // column's flags wins, and the AUTO rule decides when there is none.
        if (request == 0xFF) {
            if (!RawInt(c)) continue;
            const uint32_t declared = DeclaredCodec(c.flags);
            if (declared) dodb_column_compress(t, i, declared);
            else CompressAuto(t, i);
            continue;
        }
        if (request != DODB_CODEC_NONE && request != DODB_CODEC_AUTO && c.codec == request) continue;
        // A column must be raw before it takes another codec. AUTO also passes through here, so an
        // encoded INT column is sampled afresh, while a column of another kind ends up raw because
        // CompressAuto skips it.
        code = Decompress(t, c);
        if (code < 0) return code;
        if (request == DODB_CODEC_AUTO) CompressAuto(t, i);
        else if (request != DODB_CODEC_NONE) dodb_column_compress(t, i, request);
    }
    return dodb_exec_done(state);
}

}  // extern "C"
