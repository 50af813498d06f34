// Foreign keys: single-column references from a child column to a UNIQUE parent column,
// ON DELETE RESTRICT only (any other action is refused when declared). A process-wide
// registry of 64 constraints answers the store's questions before inserts, cell writes,
// updates, deletes and schema changes; every check is a linear scan, and all of them are
// free while no constraint exists.
#include <cstring>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Host/AsciiText.h"

namespace {

// A slot's active flag, not its position, tells whether it holds a constraint. Tables are recorded
// by name rather than pointer, so each check resolves the name again and renames must be carried
// into the slots.
dodb_fk_constraint g_fk[kDoDbMaxForeignKeys];
// High-water mark: one past the highest slot used since the last reset. Removing a constraint does
// not lower it, so loops below it must test active. Filling slots 0, 1 and 2 and clearing slot 1
// leaves it at 3 while g_live is 2.
uint32_t g_slotCount = 0;
uint32_t g_live = 0;
// Consulted by the insert and cell-write checks only; update, delete and drop checks still apply
// while it is set.
uint32_t g_suspended = 0;

inline uint8_t ForeignKeysFold(uint8_t c) {
    return uint8_t(Oskeldar::Quorvane::AsciiUpper(char(c)));
}

// Case-insensitive for ASCII letters, over fields of at most 64 bytes. The zero test comes after
// the equality test, so reaching it means both names ended together; a field filled without a
// terminator stops at 64.
bool Name64Equal(const char* a, const char* b) {
    for (int i = 0; i < 64; ++i) {
        if (ForeignKeysFold(uint8_t(a[i])) != ForeignKeysFold(uint8_t(b[i]))) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

// Clears the whole field first and copies at most 63 bytes, so the result is zero-terminated and a
// shorter name leaves no tail of the previous one.
void CopyName64(char* dst, const char* src) {
    std::memset(dst, 0, 64);
    std::memcpy(dst, src, strnlen(src, 63));
}

const dodb_table* FindTable64(const char* name64) {
    const dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i) {
        const dodb_table* t = cat->slots[i];
        if (t && Name64Equal(t->name, name64)) return t;
    }
    return nullptr;
}

bool IsChild(const dodb_fk_constraint& c, const dodb_table* t) {
    return c.active && Name64Equal(c.childTable, t->name);
}

bool IsParent(const dodb_fk_constraint& c, const dodb_table* t) {
    return c.active && Name64Equal(c.parentTable, t->name);
}

// A column counts as encoded if either its codec field or the codec bits in its flags are set.
// Used only when a constraint is declared; later checks look at codec alone.
bool Unavailable(const dodb_column& c) {
    return c.codec != 0 || (c.flags & DODB_COL_CODEC_MASK) != 0;
}

// A value handed to an insert or cell write, decoded by the column's kind.
bool DecodeValue(const dodb_column& c, const void* value, uint64_t length, bool raw, dodb_key_value& out) {
    // Returns false only for a null value, leaving out at its defaults. Text is not copied:
    // out.text points into the caller's buffer or cell, so the result must not outlive it.
    out = dodb_key_value{};
    if (!value) return false;
    if (c.kind == DODB_VARCHAR) {
        out.isText = 1;
        // Raw text is a plain byte pointer whose size is given by length, capped at 65535.
        // Otherwise value is a stored text cell that knows its own size, and length is ignored.
        if (raw) {
            out.text = static_cast<const uint8_t*>(value);
            out.textLength = uint32_t(length > 65535 ? 65535 : length);
        } else {
            uint32_t len = 0;
            out.text = dodb_text_cell_bytes(value, &len);
            out.textLength = len;
        }
        return true;
    }
    // Integers of every width are widened to 64 bits so that one comparison serves all kinds.
    // Signedness comes from the kind: byte 0xFF becomes -1 for DODB_INT8 but 255 for DODB_UINT8.
    // The memcpy calls allow a value at an unaligned address.
    auto* p = static_cast<const uint8_t*>(value);
    switch (c.kind) {
    case DODB_INT8: out.value = int8_t(p[0]); break;
    case DODB_UINT8: out.value = p[0]; break;
    case DODB_INT16: { int16_t v; std::memcpy(&v, p, 2); out.value = v; break; }
    case DODB_UINT16: { uint16_t v; std::memcpy(&v, p, 2); out.value = v; break; }
    case DODB_INT: { int32_t v; std::memcpy(&v, p, 4); out.value = v; break; }
    case DODB_UINT32: { uint32_t v; std::memcpy(&v, p, 4); out.value = v; break; }
    default: { int64_t v; std::memcpy(&v, p, 8); out.value = v; break; }
    }
    return true;
}

// Whether the child table still holds rows referring to `value` (any non-NULL reference
// when value is null).
int64_t ChildHolds(const dodb_fk_constraint& c, const dodb_key_value* value) {
    // Returns 1 when held, 0 when not, or a negative error, so callers must test for below zero
    // before treating the result as a yes. A child table that is not in the catalogue holds
    // nothing.
    const dodb_table* child = FindTable64(c.childTable);
    if (!child || child->rows == 0) return 0;
    if (!value) {
        for (uint64_t r = 0; r < child->rows; ++r) {
            dodb_key_value v;
            int rc = dodb_cell_key_read(child, c.childColumn, r, &v);
            if (rc < 0) return rc;
            if (!v.isNull) return 1;
        }
        return 0;
    }
    return dodb_column_contains(child, c.childColumn, value, -1);
}

// Rows of a parent about to go: a list, a range [first, end), or the whole table (then
// any non-NULL child reference refuses, matching a parent row or not).
int64_t CheckParentRows(const dodb_table* parent, const uint64_t* list, uint64_t count, uint64_t first,
                        uint64_t end) {
    if (g_live == 0 || !parent) return 0;
    // A null list with a range covering every row counts as the whole table. With 10 rows, [0, 10)
    // and [0, UINT64_MAX) are whole, while [1, 10) is checked row by row.
    bool whole = !list && first == 0 && end >= parent->rows;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        const dodb_fk_constraint& c = g_fk[i];
        if (!IsParent(c, parent)) continue;
        const dodb_table* child = FindTable64(c.childTable);
        if (!child || child->rows == 0) continue;
        // One pass over the child replaces a search per parent row, at the price of being stricter
        // about references that match no parent row.
        if (whole) {
            int64_t h = ChildHolds(c, nullptr);
            if (h < 0) return h;
            if (h) return DODB_E_FK_RESTRICT;
            continue;
        }
        // For a list, n is the number of entries and k indexes it; for a range, k is the row
        // itself and n is clipped to the table. Each non-NULL key costs a child scan, so 3 listed
        // rows can mean 3 scans per constraint.
        uint64_t n = list ? count : (end < parent->rows ? end : parent->rows);
        for (uint64_t k = list ? 0 : first; k < n; ++k) {
            uint64_t r = list ? list[k] : k;
            if (r >= parent->rows) continue;
            dodb_key_value v;
            int rc = dodb_cell_key_read(parent, c.parentColumn, r, &v);
            if (rc < 0) return rc;
            // A NULL parent key cannot be referenced, so removing its row breaks nothing.
            if (v.isNull) continue;
            int64_t h = ChildHolds(c, &v);
            if (h < 0) return h;
            if (h) return DODB_E_FK_RESTRICT;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

void dodb_fk_reset(void) {
    for (auto& c : g_fk) c = dodb_fk_constraint{};
    g_slotCount = 0;
    g_live = 0;
    g_suspended = 0;
}

// Returns the previous state so that a caller can put it back afterwards, which keeps nested
// suspensions working.
uint32_t dodb_fk_suspend(uint32_t on) {
    uint32_t old = g_suspended;
    g_suspended = on ? 1 : 0;
    return old;
}

uint32_t dodb_fk_live_count(void) {
    return g_live;
}

// May return an inactive slot, so the caller has to look at active; null is returned only past the
// end of the array.
const dodb_fk_constraint* dodb_fk_slot(uint32_t i) {
    return i < kDoDbMaxForeignKeys ? &g_fk[i] : nullptr;
}

int64_t dodb_column_find_ci(const dodb_table* t, const char* name, uint64_t length) {
    if (!t || !name || length < 1 || length > kDoDbMaxName) return -1;
    return dodb_find_column(t, name, length);
}

// Shared by both directions: looking for a parent key and looking for a child that still refers to
// one. A NULL key matches nothing and gives 0. Any failed cell read is reported as
// DODB_E_FK_UNAVAILABLE, whatever the reader returned.
int64_t dodb_column_contains(const dodb_table* t, uint32_t column, const dodb_key_value* key, int64_t excluded) {
    if (!t || column >= t->columnCount) return DODB_E_FK_UNAVAILABLE;
    if (!key || key->isNull) return 0;
    if (t->columns[column].codec) return DODB_E_FK_UNAVAILABLE;
    for (uint64_t r = 0; r < t->rows; ++r) {
        // Passing -1 excludes no row, since row numbers start at 0.
        if (int64_t(r) == excluded) continue;
        dodb_key_value v;
        int rc = dodb_cell_key_read(t, column, r, &v);
        if (rc < 0) return DODB_E_FK_UNAVAILABLE;
        if (dodb_key_values_equal(v, *key)) return 1;
    }
    return 0;
}

int64_t dodb_fk_add(dodb_table* child, uint32_t childColumn, const char* parentName64, uint32_t parentColumn,
                    uint32_t action) {
    if (!child || !parentName64) return DODB_E_INVALID;
    // Column numbers are stored in a uint8_t and limited to 0 through 63. The parent column is
    // checked against that limit only, because the parent is known here just by name.
    if (childColumn >= child->columnCount || childColumn > 63 || parentColumn > 63) return DODB_E_FK_REFERENCE;
    if (action != DODB_FK_RESTRICT) return DODB_E_FK_ACTION;
    // A child column has at most one constraint: declaring another overwrites the parent in the
    // same slot, and g_live stays as it is. The checks that keep a single child pointer depend on
    // this.
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        dodb_fk_constraint& c = g_fk[i];
        if (IsChild(c, child) && c.childColumn == childColumn) {
            CopyName64(c.parentTable, parentName64);
            c.parentColumn = uint8_t(parentColumn);
            c.onDelete = 0;
            return 0;
        }
    }
    // Takes the first inactive slot, so gaps left by removals are filled before the mark moves.
    // Using slot 3 for the first time raises g_slotCount to 4; reusing slot 1 leaves it alone.
    // With all slots active the call ends in DODB_E_FK_REFERENCE.
    for (uint32_t i = 0; i < kDoDbMaxForeignKeys; ++i) {
        dodb_fk_constraint& c = g_fk[i];
        if (c.active) continue;
        CopyName64(c.childTable, child->name);
        CopyName64(c.parentTable, parentName64);
        c.childColumn = uint8_t(childColumn);
        c.parentColumn = uint8_t(parentColumn);
        c.onDelete = 0;
        c.active = 1;
        if (i + 1 > g_slotCount) g_slotCount = i + 1;
        g_live += 1;
        return 0;
    }
    return DODB_E_FK_REFERENCE;
}

int64_t dodb_fk_register(dodb_table* child, uint32_t childColumn, const char* parentName64, uint32_t parentColumn,
                         uint32_t action) {
    // Records the constraint without requiring the parent to exist, to be UNIQUE or to match in
    // kind, and without looking at the child's rows; dodb_fk_add_reference does all of that.
    if (!child || !parentName64) return DODB_E_INVALID;
    return dodb_fk_add(child, childColumn, parentName64, parentColumn, action);
}

int64_t dodb_fk_add_reference(dodb_table* child, uint32_t ci, const dodb_fk_reference* ref) {
    // A column declared without a reference is a success, not an error.
    if (!ref || !ref->present) return 0;
    if (!child || !ref->parentTable || !ref->parentColumn) return DODB_E_INVALID;
    if (ref->onDelete != DODB_FK_RESTRICT) return DODB_E_FK_ACTION;
    if (ref->parentTableLength < 1 || ref->parentTableLength > kDoDbMaxName) return DODB_E_FK_REFERENCE;
    if (ci >= child->columnCount) return DODB_E_FK_REFERENCE;
    const dodb_column& cc = child->columns[ci];
    if (!dodb_key_kind_allowed(cc.kind)) return DODB_E_KIND;
    if (Unavailable(cc)) return DODB_E_FK_UNAVAILABLE;
    if (ref->parentColumnLength < 1 || ref->parentColumnLength > kDoDbMaxName) return DODB_E_FK_REFERENCE;
    dodb_table* parent = dodb_find_table(ref->parentTable, ref->parentTableLength);
    if (!parent) return DODB_E_FK_REFERENCE;
    int64_t pi = dodb_find_column(parent, ref->parentColumn, ref->parentColumnLength);
    if (pi < 0) return DODB_E_FK_REFERENCE;
    const dodb_column& pc = parent->columns[pi];
    // Uniqueness is required so that a child value names at most one parent row.
    if (!(pc.flags & DODB_COL_UNIQUE)) return DODB_E_FK_REFERENCE;
    if (Unavailable(pc)) return DODB_E_FK_UNAVAILABLE;
    // Kinds must be identical, not just both integers: a DODB_INT child cannot refer to a
    // DODB_UINT32 parent.
    if (pc.kind != cc.kind) return DODB_E_KIND;
    int64_t r = dodb_fk_add(child, ci, parent->name, uint32_t(pi), DODB_FK_RESTRICT);
    if (r < 0) return r;
    // Rows already in the child must satisfy the new constraint. It is registered before this
    // scan, so every failing exit has to remove it again.
    for (uint64_t row = 0; row < child->rows; ++row) {
        dodb_key_value v;
        if (dodb_cell_key_read(child, ci, row, &v) < 0) {
            dodb_fk_remove_child_column(child, ci);
            return DODB_E_FK_UNAVAILABLE;
        }
        if (v.isNull) continue;
        int64_t h = dodb_column_contains(parent, uint32_t(pi), &v, -1);
        // Zero means a value without a parent and becomes DODB_E_FK_RESTRICT; a negative result is
        // passed on as it is.
        if (h <= 0) {
            dodb_fk_remove_child_column(child, ci);
            return h < 0 ? h : int64_t(DODB_E_FK_RESTRICT);
        }
    }
    return 0;
}

void dodb_fk_remove_child_column(const dodb_table* child, uint32_t column) {
    if (!child) return;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        dodb_fk_constraint& c = g_fk[i];
        if (IsChild(c, child) && c.childColumn == column) {
            // Clearing active is enough to free the slot; the old names stay in it but are
            // skipped. g_live must drop in step, because the checks use it for their early exit.
            c.active = 0;
            g_live -= 1;
        }
    }
}

void dodb_fk_drop_table(const dodb_table* t) {
    if (!t) return;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        dodb_fk_constraint& c = g_fk[i];
        // Constraints go whether the table is the child or the parent. The match is by t->name, so
        // the table must still be readable when this is called.
        if (c.active && (Name64Equal(c.childTable, t->name) || Name64Equal(c.parentTable, t->name))) {
            c.active = 0;
            g_live -= 1;
        }
    }
}

// Must run while t->name still holds the old name, since that is what the slots are matched
// against. A self-referencing table has both of its names rewritten.
void dodb_fk_rename_table(const dodb_table* t, const char* newName, uint32_t length) {
    if (!t || !newName || length < 1 || length > kDoDbMaxName) return;
    char name[64] = {};
    std::memcpy(name, newName, length);
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        dodb_fk_constraint& c = g_fk[i];
        if (!c.active) continue;
        if (Name64Equal(c.childTable, t->name)) CopyName64(c.childTable, name);
        if (Name64Equal(c.parentTable, t->name)) CopyName64(c.parentTable, name);
    }
}

void dodb_fk_column_dropped(const dodb_table* t, uint32_t column) {
    if (!t) return;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        dodb_fk_constraint& c = g_fk[i];
        if (!c.active) continue;
        // Columns after the dropped one move down by one: dropping column 2 turns a stored 5 into
        // 4 and leaves 1 alone. A constraint on the dropped column itself is not touched, so it
        // has to be refused or removed beforehand.
        if (Name64Equal(c.childTable, t->name) && c.childColumn > column) c.childColumn -= 1;
        if (Name64Equal(c.parentTable, t->name) && c.parentColumn > column) c.parentColumn -= 1;
    }
}

int64_t dodb_fk_check_insert(const dodb_table* child, const void* const* cells) {
    if (g_live == 0 || g_suspended || !child || !cells) return 0;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        const dodb_fk_constraint& c = g_fk[i];
        if (!IsChild(c, child) || c.childColumn >= child->columnCount) continue;
        const void* cell = cells[c.childColumn];
        // A null cell pointer is a NULL reference, which needs no parent.
        if (!cell) continue;
        dodb_key_value v;
        DecodeValue(child->columns[c.childColumn], cell, 0, false, v);
        const dodb_table* parent = FindTable64(c.parentTable);
        if (!parent) return DODB_E_FK_RESTRICT;
        if (c.parentColumn >= parent->columnCount || parent->columns[c.parentColumn].codec)
            return DODB_E_FK_UNAVAILABLE;
        // Only rows already stored in the parent are searched, and this also holds when the parent
        // is the child table itself.
        int64_t h = dodb_column_contains(parent, c.parentColumn, &v, -1);
        if (h < 0) return DODB_E_FK_UNAVAILABLE;
        if (h == 0) return DODB_E_FK_RESTRICT;
    }
    return 0;
}

int64_t dodb_fk_check_write(const dodb_table* t, uint32_t column, uint64_t row, const void* value,
                            uint64_t length, int raw) {
    if (g_live == 0 || g_suspended || !t || row >= t->rows || column >= t->columnCount) return 0;
    // One pointer is enough for the child role, but many constraints may share a parent column, so
    // that role is only flagged here and the slots are walked again below.
    const dodb_fk_constraint* asChild = nullptr;
    bool asParent = false;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        const dodb_fk_constraint& c = g_fk[i];
        if (IsChild(c, t) && c.childColumn == column) asChild = &c;
        if (IsParent(c, t) && c.parentColumn == column) asParent = true;
    }
    if (!asChild && !asParent) return 0;
    const dodb_column& col = t->columns[column];
    if (col.codec) return DODB_E_FK_UNAVAILABLE;
    dodb_key_value nv;
    // A null value pointer cannot be decoded and is refused, unlike a null cell in an insert.
    if (!DecodeValue(col, value, length, raw != 0, nv)) return DODB_E_FK_RESTRICT;
    if (asChild) {
        const dodb_table* parent = FindTable64(asChild->parentTable);
        if (!parent) return DODB_E_FK_RESTRICT;
        int64_t h = dodb_column_contains(parent, asChild->parentColumn, &nv, -1);
        if (h < 0) return h;
        if (h == 0) return DODB_E_FK_RESTRICT;
    }
    if (asParent) {
        dodb_key_value old;
        int rc = dodb_cell_key_read(t, column, row, &old);
        if (rc < 0) return rc;
        // Rewriting the same key orphans no child, so the scan is skipped.
        if (old.isNull || dodb_key_values_equal(old, nv)) return 0;
        for (uint32_t i = 0; i < g_slotCount; ++i) {
            const dodb_fk_constraint& c = g_fk[i];
            if (!IsParent(c, t) || c.parentColumn != column) continue;
            int64_t h = ChildHolds(c, &old);
            if (h < 0) return h;
            if (h) return DODB_E_FK_RESTRICT;
        }
    }
    return 0;
}

int64_t dodb_fk_check_update(const dodb_table* t, const uint64_t* rows, uint64_t rowCount,
                             const dodb_assignment* as, uint32_t asCount) {
    // A null rows pointer means every row of the table, whereas a list with a count of zero means
    // there is nothing to update.
    if (g_live == 0 || !t || t->rows == 0 || (rows && rowCount == 0) || !as) return 0;
    bool involved = false;
    // Tables outside any constraint leave here, before assignments are resolved, so an unknown
    // column name is reported from this function only for tables that take part in one.
    for (uint32_t i = 0; i < g_slotCount; ++i) involved |= IsChild(g_fk[i], t) || IsParent(g_fk[i], t);
    if (!involved) return 0;
    for (uint32_t a = 0; a < asCount; ++a) {
        int64_t ci = dodb_column_find_ci(t, as[a].column, as[a].columnLength);
        if (ci < 0) return DODB_E_EXPRESSION;
        const dodb_fk_constraint* child = nullptr;
        bool parent = false;
        for (uint32_t i = 0; i < g_slotCount; ++i) {
            if (IsChild(g_fk[i], t) && g_fk[i].childColumn == ci) child = &g_fk[i];
            if (IsParent(g_fk[i], t) && g_fk[i].parentColumn == ci) parent = true;
        }
        if (!child && !parent) continue;
        const dodb_column& col = t->columns[ci];
        const dodb_literal& lit = as[a].value;
        // The literal is brought into the same form as a decoded cell so both can be compared.
        // Text is borrowed from the assignment, and a literal that does not suit the column's kind
        // is refused.
        dodb_key_value nv{};
        if (lit.kind == DODB_LIT_NULL) {
            nv.isNull = 1;
        } else if (lit.kind == DODB_LIT_INTEGER && col.kind != DODB_VARCHAR) {
            nv.value = int64_t(lit.value);
        } else if (lit.kind == DODB_LIT_STRING && col.kind == DODB_VARCHAR) {
            nv.isText = 1;
            nv.text = reinterpret_cast<const uint8_t*>(lit.text);
            nv.textLength = lit.textLength;
        } else {
            return DODB_E_EXPRESSION;
        }
        // One literal goes to every updated row, so a single parent search covers them all.
        // Setting NULL drops the reference and needs no parent.
        if (child && !nv.isNull) {
            const dodb_table* p = FindTable64(child->parentTable);
            if (!p) return DODB_E_FK_RESTRICT;
            if (child->parentColumn >= p->columnCount || p->columns[child->parentColumn].codec)
                return DODB_E_FK_UNAVAILABLE;
            int64_t h = dodb_column_contains(p, child->parentColumn, &nv, -1);
            if (h < 0) return h;
            if (h == 0) return DODB_E_FK_RESTRICT;
        }
        // Each old key that would disappear must have no child left. Changing keys 7 and 8 to 8
        // checks only 7, because the row already holding 8 keeps its value.
        if (parent) {
            uint64_t n = rows ? rowCount : t->rows;
            for (uint64_t k = 0; k < n; ++k) {
                uint64_t r = rows ? rows[k] : k;
                if (r >= t->rows) continue;
                dodb_key_value old;
                int rc = dodb_cell_key_read(t, uint32_t(ci), r, &old);
                if (rc < 0) return rc;
                if (old.isNull) continue;
                if (!nv.isNull && dodb_key_values_equal(old, nv)) continue;
                for (uint32_t i = 0; i < g_slotCount; ++i) {
                    const dodb_fk_constraint& c = g_fk[i];
                    if (!IsParent(c, t) || c.parentColumn != ci) continue;
                    int64_t h = ChildHolds(c, &old);
                    if (h < 0) return h;
                    if (h) return DODB_E_FK_RESTRICT;
                }
            }
        }
    }
    return 0;
}

int64_t dodb_fk_check_delete(const dodb_table* parent, const uint64_t* rows, uint64_t count) {
    // No list means the whole table: the end of UINT64_MAX covers any row count and selects the
    // stricter whole-table rule.
    if (!rows) return CheckParentRows(parent, nullptr, 0, 0, UINT64_MAX);
    // The zero range is ignored because a list is given.
    return CheckParentRows(parent, rows, count, 0, 0);
}

int64_t dodb_fk_delete_rows(const dodb_table* parent, uint64_t first, uint64_t end) {
    return CheckParentRows(parent, nullptr, 0, first, end);
}

int64_t dodb_fk_check_drop(const dodb_table* t) {
    if (g_live == 0 || !t) return 0;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        const dodb_fk_constraint& c = g_fk[i];
        // A table that refers only to itself may be dropped, and a constraint whose child table is
        // no longer in the catalogue does not block. Otherwise the child's existence is enough to
        // refuse, even if it has no rows.
        if (IsParent(c, t) && !Name64Equal(c.childTable, t->name) && FindTable64(c.childTable))
            return DODB_E_FK_RESTRICT;
    }
    return 0;
}

// Counts either role, as child or as parent, and looks only at the constraints, not at the rows.
int dodb_fk_column_referenced(const dodb_table* t, uint32_t column) {
    if (g_live == 0 || !t) return 0;
    for (uint32_t i = 0; i < g_slotCount; ++i) {
        const dodb_fk_constraint& c = g_fk[i];
        if ((IsChild(c, t) && c.childColumn == column) || (IsParent(c, t) && c.parentColumn == column)) return 1;
    }
    return 0;
}

int64_t dodb_fk_check_drop_column(const dodb_table* t, uint32_t column) {
    return dodb_fk_column_referenced(t, column) ? DODB_E_FK_RESTRICT : 0;
}

int64_t dodb_fk_check_alter_column(const dodb_table* t, uint32_t column) {
    // Altering follows the same rule as dropping: a column in any constraint is refused, whatever
    // the change is.
    return dodb_fk_check_drop_column(t, column);
}

int dodb_fk_table_is_child(const dodb_table* t) {
    if (g_live == 0 || !t) return 0;
    for (uint32_t i = 0; i < g_slotCount; ++i)
        if (IsChild(g_fk[i], t)) return 1;
    return 0;
}

}  // extern "C"
