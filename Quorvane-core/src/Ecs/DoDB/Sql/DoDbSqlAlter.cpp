// ALTER TABLE: renames, ADD/DROP COLUMN, ADD CHECK, ALTER COLUMN TYPE and SET COMPRESSED.
// Codes come without a status byte. ALTER COLUMN TYPE converts into new storage first and
// installs only when every value converted and, for a UNIQUE column, the converted values
// are still distinct; otherwise the column stays exactly as it was.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/DoDbSchema.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Ecs/DoDB/Sql/DoDbSqlChange.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

namespace {

// Relies on the order of the kind codes: the integer kinds fill the range up to DODB_UINT64, with
// the unsigned ones at its upper end. A new kind placed inside that range would be treated as an
// integer by the conversions and checks below.
bool IsIntKind(uint32_t k) { return k <= DODB_UINT64; }
bool IsUnsigned(uint32_t k) { return k >= DODB_UINT8 && k <= DODB_UINT64; }
bool IsReal(uint32_t k) { return k == DODB_FLOAT || k == DODB_DOUBLE; }

// Conversions this executor makes itself (the record layer makes sign extension and the
// signed/unsigned flip of one width).
bool OwnConversion(uint32_t from, uint32_t to) {
    // Integer to integer covers widening with an unsigned side. UINT8 to INT grows from 1 to 4
    // bytes and is accepted; INT to INT8 shrinks, is refused here and in RecordConversion, and so
    // ends as DODB_E_KIND in AlterType.
    if (IsIntKind(from) && IsIntKind(to)) {
        const uint32_t wf = dodb_kind_width(from), wt = dodb_kind_width(to);
        if (wt <= wf) return false;
        return IsUnsigned(from) || IsUnsigned(to);  // zero extension, or widening into unsigned
    }
    if (IsIntKind(from) && (IsReal(to) || to == DODB_VARCHAR)) return true;
    // Real to real means FLOAT to DOUBLE or back. Real to VARCHAR passes this line and is refused
    // by the last one, which admits text as a source for integer targets alone.
    if (IsReal(from) && (IsReal(to) || IsIntKind(to))) return from != to;
    return from == DODB_VARCHAR && IsIntKind(to);
}

// Shares no pair of kinds with OwnConversion. Equal kinds are refused by both, so altering a
// column to the kind it already has does not reach a conversion.
bool RecordConversion(uint32_t from, uint32_t to) {
    if (!IsIntKind(from) || !IsIntKind(to) || from == to) return false;
    const uint32_t wf = dodb_kind_width(from), wt = dodb_kind_width(to);
    if (wf == wt) return true;  // top-bit flip
    return wt > wf && !IsUnsigned(from) && !IsUnsigned(to);
}

// A source cell as an exact integer (integer kinds) or a double (real kinds).
__int128 ReadInt(uint32_t kind, const uint8_t* p) {
    // The 128-bit result holds the full signed and unsigned 64-bit ranges, so callers can compare
    // with negative numbers or int64 bounds without wrap-around. memcpy reads the cell whatever
    // its alignment.
    switch (kind) {
        case DODB_INT8: return int8_t(p[0]);
        case DODB_UINT8: return p[0];
        case DODB_INT16: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case DODB_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case DODB_INT: { int32_t v; std::memcpy(&v, p, 4); return v; }
        case DODB_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case DODB_UINT64: { uint64_t v; std::memcpy(&v, p, 8); return v; }
        // A kind not listed above is read as eight signed bytes, so callers test IsIntKind before
        // they come here.
        default: { int64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

double ReadReal(uint32_t kind, const uint8_t* p) {
    if (kind == DODB_FLOAT) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Decimal text into an integer: optional '+', '-' only for a signed target, digits only,
// at most 2^64 - 1. False for anything else.
bool ParseDecimal(const uint8_t* s, uint32_t n, bool allowMinus, __int128* out) {
    uint32_t i = 0;
    bool negative = false;
    if (i < n && s[i] == '+') ++i;
    else if (i < n && s[i] == '-' && allowMinus) {
        negative = true;
        ++i;
    }
    // Catches empty text and a lone sign. Blanks are not trimmed, so " 12" fails at its first
    // byte, and "1.5" fails at the point.
    if (i == n) return false;
    unsigned __int128 v = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // Tested after each digit, so v is below 2^64 before the next multiplication and cannot
        // overflow 128 bits. 18446744073709551615 passes and 18446744073709551616 is refused.
        // Whether the number suits the target's width is not looked at here.
        if (v > 0xFFFFFFFFFFFFFFFFull) return false;
    }
    *out = negative ? -__int128(v) : __int128(v);
    return true;
}

// Storage and validity belong to this struct until AlterType hands them to the column; until then
// a failure path has to give them back through FreeConverted.
struct Converted {
    dodb_column_storage storage;
    uint8_t* validity;
    bool hasNulls;
};

// `rows` tells how many leading rows may hold text to release, which has to happen while the cells
// can still be read. The 32 is the width of a VARCHAR cell.
void FreeConverted(Converted& n, uint32_t kind, uint64_t rows) {
    if (kind == DODB_VARCHAR && n.storage.data)
        for (uint64_t r = 0; r < rows; ++r) dodb_text_cell_release(n.storage.data + r * 32, dodb_cell_arena());
    if (n.storage.data) dodb_column_storage_free(n.storage.data, n.storage.bytes);
    if (n.storage.fd >= 0) dodb_sys_close(n.storage.fd);
    dodb_bitmap_free(n.validity);
    n = Converted{};
}

// Converts every row of the column into new storage of `kind`. 0 or -1.
int64_t Convert(const dodb_table* t, const dodb_column& c, uint32_t kind, Converted* out) {
    *out = Converted{};
    // Sized by the table's capacity, not its row count, because the column takes over this storage
    // as it is and must have room for as many rows as its neighbours.
    out->storage = dodb_column_storage_alloc(t->capacity, dodb_kind_width(kind));
    // Starts with the bits set, so the loop has to touch the bitmap for NULL rows alone.
    out->validity = dodb_bitmap_alloc_set(t->capacity);
    if (!out->storage.data || !out->validity) {
        // One of the two allocations may have succeeded. Passing DODB_INT and 0 rows frees it
        // without walking text cells that were not written.
        FreeConverted(*out, DODB_INT, 0);
        return DODB_E_INTERNAL;
    }
    const uint32_t width = dodb_kind_width(kind);
    for (uint64_t r = 0; r < t->rows; ++r) {
        uint8_t* cell = out->storage.data + r * width;
        // A value with no form in the target does not stop the conversion: its row becomes NULL.
        // This covers text that does not parse, NaN and infinity, and negative numbers for an
        // unsigned target. The cell itself is left unwritten, so readers must look at the validity
        // bit first.
        auto setNull = [&] {
            dodb_bit_clear(out->validity, r);
            out->hasNulls = true;
        };
        if (c.validity && !dodb_bit_get(c.validity, r)) {
            setNull();
            continue;
        }
        const uint8_t* src = c.data + r * c.width;
        __int128 v = 0;
        bool isInt = IsIntKind(c.kind);
        double d = 0;
        if (c.kind == DODB_VARCHAR) {
            uint32_t len = 0;
            const uint8_t* text = dodb_text_cell_bytes(src, &len);
            // The minus sign is allowed by the target's signedness: "-5" becomes -5 for INT and
            // NULL for UINT32.
            if (!ParseDecimal(text, len, !IsUnsigned(kind), &v)) {
                setNull();
                continue;
            }
            isInt = true;
        } else if (isInt) {
            v = ReadInt(c.kind, src);
        } else {
            d = ReadReal(c.kind, src);
        }
        if (IsIntKind(kind)) {
            if (!isInt) {
                // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
                const double rounded = std::nearbyint(d);  // ties to even
                // The limit lies just under 2^127, about 1.7014e38, so the cast to __int128 below
                // stays within its range.
                if (!std::isfinite(rounded) || std::fabs(rounded) >= 1.7e38) {
                    setNull();
                    continue;
                }
                v = __int128(rounded);
            }
            // Tested after rounding, so -0.4 becomes 0 and is kept for an unsigned target, while
            // -0.6 becomes -1 and turns into NULL.
            if (IsUnsigned(kind) && v < 0) {
                setNull();
                continue;
            }
            // Copying the first `width` bytes keeps the low ones on a little-endian machine. The
            // text "300" for a UINT8 column is 0x12C, and the byte stored is 0x2C, which is 44.
            const uint64_t bits = uint64_t(v);  // cut to the target's width
            std::memcpy(cell, &bits, width);
        } else if (IsReal(kind)) {
            // Large integers round to the nearest representable value: 9007199254740993, which is
            // 2^53 + 1, becomes 9007199254740992 as a double.
            const double value = isInt ? double(v) : d;
            if (kind == DODB_FLOAT) {
                const float f = float(value);
                std::memcpy(cell, &f, 4);
            } else {
                std::memcpy(cell, &value, 8);
            }
        } else {  // VARCHAR
            // Integer sources alone reach this branch, since OwnConversion admits no others for
            // VARCHAR. The longest text has 20 characters, such as 18446744073709551615 or
            // -9223372036854775808. Negating in 128 bits keeps the smallest INT64 from
            // overflowing.
            char text[48];
            const int n = v < 0 ? std::snprintf(text, sizeof(text), "-%llu", (unsigned long long)(-v))
                                : std::snprintf(text, sizeof(text), "%llu", (unsigned long long)v);
            if (dodb_text_cell_set(cell, text, uint32_t(n), dodb_cell_arena()) != 0) {
                // Passing r releases the text of the rows before this one; row r got none.
                FreeConverted(*out, kind, r);
                return DODB_E_INTERNAL;
            }
        }
    }
    return 0;
}

// A hash index over the converted non-NULL values; -24 when two of them are equal, -1
// when memory runs out. `unique` asks for the duplicate check.
int64_t BuildIndex(const dodb_column& shape, uint64_t rows, bool unique, DoDbHashIndex** out) {
    *out = nullptr;
    DoDbHashIndex* x = dodb_hash_index_build_column(&shape, 0);
    if (!x) return DODB_E_INTERNAL;
    for (uint64_t r = 0; r < rows; ++r) {
        // NULL rows are left out of the index, so they do not count as duplicates and a UNIQUE
        // column may hold several.
        if (!dodb_bit_get(shape.validity, r)) continue;
        const uint8_t* cell = shape.data + r * shape.width;
        int64_t hit;
        int rc;
        if (shape.kind == DODB_VARCHAR) {
            uint32_t len = 0;
            const uint8_t* text = dodb_text_cell_bytes(cell, &len);
            hit = dodb_hash_index_find_text(x, shape.data, text, len);
            // A duplicate skips the insertion and leaves rc at 0, which lets the test below tell
            // it from a failed insertion. With "7" and "+7" going into a UNIQUE INT column, the
            // second 7 is found and the answer is DODB_E_DUPLICATE. Without `unique`, equal values
            // are inserted as well.
            rc = hit >= 0 && unique ? 0 : dodb_hash_index_insert_text(x, shape.data, text, len, uint32_t(r));
        } else if (x->keyKind == DODB_KEY_U64) {
            const uint64_t key = dodb_column_hash_key(&shape, cell);
            hit = dodb_hash_index_find_u64(x, key);
            rc = hit >= 0 && unique ? 0 : dodb_hash_index_insert_u64(x, key, uint32_t(r));
        } else {
            const uint32_t key = uint32_t(dodb_column_hash_key(&shape, cell));
            hit = dodb_hash_index_find_u32(x, key);
            rc = hit >= 0 && unique ? 0 : dodb_hash_index_insert_u32(x, key, uint32_t(r));
        }
        if ((unique && hit >= 0) || rc != 0) {
            dodb_hash_index_destroy(x);
            return rc != 0 ? DODB_E_INTERNAL : DODB_E_DUPLICATE;
        }
    }
    *out = x;
    return 0;
}

// Works in three stages: refusals, then new storage and indexes built beside the old ones, then
// the swap. A failure in the first two leaves the column's values and kind in place, though a
// compressed column may already have been decompressed.
int64_t AlterType(dodb_table* t, uint32_t ci, uint32_t kind) {
    dodb_column& c = t->columns[ci];
    if (dodb_schema_is_lane(t, ci)) return DODB_E_KIND;
    // The default is held in the form of the old kind and nothing below converts it.
    if ((c.flags & DODB_COL_HAS_DEFAULT) && c.kind != kind) return DODB_E_DEFAULT;
    if (RecordConversion(c.kind, kind)) return dodb_schema_alter_type(t, ci, kind);
    if (!OwnConversion(c.kind, kind)) return DODB_E_KIND;
    // identityColumn counts from one, so 0 matches no column. Conversions left to the record layer
    // have already returned and do not pass this test.
    if (t->identityColumn == ci + 1) return DODB_E_KIND;  // IDENTITY cells stay INT or BIGINT
    // Convert reads plain cells at r * width, so an encoded column has to be decompressed first.
    if (c.codec) {
        const int64_t rc = dodb_column_decompress(&c, t);
        if (rc < 0) return rc;
    }
    Converted fresh;
    int64_t rc = Convert(t, c, kind, &fresh);
    if (rc < 0) return rc;
    // the converted column as the index builders see it
    dodb_column shape = c;
    // shape is a shallow copy: these four fields describe the new cells, while the others still
    // point at what the old column owns. It must therefore not be freed as a column.
    shape.kind = kind;
    shape.width = dodb_kind_width(kind);
    shape.data = fresh.storage.data;
    shape.validity = fresh.validity;
    const bool unique = (c.flags & DODB_COL_UNIQUE) != 0;
    DoDbHashIndex* hash = nullptr;
    // The hash index is built before the swap because it also proves that the converted values are
    // distinct. A plain column whose new kind cannot be a key carries on without one and loses the
    // index below.
    if ((unique || c.hashIndex) && dodb_key_kind_allowed(kind)) {
        rc = BuildIndex(shape, t->rows, unique, &hash);
        if (rc < 0) {
            FreeConverted(fresh, kind, t->rows);
            return rc;
        }
    } else if (unique) {
        FreeConverted(fresh, kind, t->rows);
        return DODB_E_KIND;  // a UNIQUE column keeps a kind it can be unique in
    }
    DoDbBitmapIndex* bitmap = nullptr;
    if (c.bitmapIndex && dodb_bitmap_index_supports(kind)) {
        int64_t code = 0;
        // The build's code is not read: when no index comes back the change still goes ahead, and
        // the index and its name are dropped during the install.
        bitmap = dodb_schema_bitmap_index_build(&shape, t->rows, t->capacity, &code);
    }
    // install: nothing below can fail
    if (c.kind == DODB_VARCHAR)
        for (uint64_t r = 0; r < t->rows; ++r)
            if (dodb_bit_get(c.validity, r)) dodb_text_cell_release(c.data + r * 32, dodb_cell_arena());
    // The text of old VARCHAR cells was released in the loop above, because the cells that refer
    // to it vanish with this storage.
    if (c.data) dodb_column_storage_free(c.data, c.storageBytes);
    if (c.fd >= 0) dodb_sys_close(c.fd);
    dodb_bitmap_free(c.validity);
    // The zone map summarises the old values and is not rebuilt here.
    dodb_zone_map_free(&c);
    if (c.hashIndex) {
        dodb_hash_index_destroy(c.hashIndex);
        // The name is kept when a rebuilt index takes the old one's place, and forgotten when
        // there is none.
        if (!hash) dodb_index_name_forget(t, ci, DODB_INDEX_HASH);
    }
    if (c.bitmapIndex) {
        dodb_bitmap_index_destroy(c.bitmapIndex);
        if (!bitmap) dodb_index_name_forget(t, ci, DODB_INDEX_BITMAP);
    }
    c.kind = kind;
    c.width = dodb_kind_width(kind);
    c.data = fresh.storage.data;
    c.storageBytes = fresh.storage.bytes;
    c.fd = fresh.storage.fd;
    c.validity = fresh.validity;
    c.hashIndex = hash;
    c.bitmapIndex = bitmap;
    // The flag is raised for NULLs the conversion made, as with "12a" into INT, and is not cleared
    // here.
    if (fresh.hasNulls) c.flags |= DODB_COL_HAS_NULLS;
    // CHECK bounds are integers and AddCheck accepts integer columns alone, so a change to a real
    // or text kind drops the constraint. Between integer kinds it stays.
    if (!IsIntKind(kind)) c.hasCheck = 0;
    // Conversion can change the order: 9 and 10 ascend as numbers, but "9" and "10" do not as
    // text.
    c.flags &= ~uint32_t(DODB_COL_SORTED);
    return 0;
}

// Tells whether both bounds can be held by the kind, so 0 to 300 is refused for UINT8. AddCheck
// has already made sure that lo <= hi. The UINT64 case needs no upper limit, since an int64 bound
// cannot exceed it.
bool RangeFits(uint32_t kind, int64_t lo, int64_t hi) {
    switch (kind) {
        case DODB_INT8: return lo >= -128 && hi <= 127;
        case DODB_INT16: return lo >= -32768 && hi <= 32767;
        case DODB_INT: return lo >= INT32_MIN && hi <= INT32_MAX;
        case DODB_UINT8: return lo >= 0 && hi <= 255;
        case DODB_UINT16: return lo >= 0 && hi <= 65535;
        case DODB_UINT32: return lo >= 0 && hi <= 4294967295ll;
        case DODB_UINT64: return lo >= 0 && hi >= 0;
        default: return true;
    }
}

// The lower bound comes from the ALTER node and the upper one from its child, which also names the
// column. A column has room for one range, so a new CHECK replaces the earlier one.
int64_t AddCheck(dodb_table* t, const SqlNode* alter) {
    const int64_t lo = int64_t(alter->value), hi = int64_t(alter->a->value);
    if (lo > hi) return DODB_E_INVALID;
    const int64_t ci = dodb_find_column(t, alter->a->name, alter->a->nameLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    dodb_column& c = t->columns[ci];
    if (!IsIntKind(c.kind)) return DODB_E_KIND;
    if (!RangeFits(c.kind, lo, hi)) return DODB_E_BOUND;
    if (c.codec) {
        const int64_t rc = dodb_column_decompress(&c, t);
        if (rc < 0) return rc;
    }
    // Existing rows are tested before the constraint is installed, so a violation leaves the old
    // one in force. NULL rows pass.
    for (uint64_t r = 0; r < t->rows; ++r) {
        if (c.validity && !dodb_bit_get(c.validity, r)) continue;
        const __int128 v = ReadInt(c.kind, c.data + r * c.width);
        // Compared in 128 bits, so a UINT64 cell of 2^63 counts as larger than `hi` and not as a
        // negative number.
        if (v < lo || v > hi) return DODB_E_BOUND;
    }
    c.hasCheck = 1;
    c.checkMin = lo;
    c.checkMax = hi;
    return 0;
}

int64_t AddColumn(dodb_table* t, const SqlNode* def) {
    if (t->columnCount >= kDoDbMaxColumns || !def->name || def->nameLength > kDoDbMaxName) return DODB_E_INVALID;
    if (dodb_find_column(t, def->name, def->nameLength) >= 0) return DODB_E_KIND;
    const uint32_t kind = dodb_stmt_kind_of_keyword(uint32_t(def->n));
    if (kind == DODB_KIND_NONE || kind == DODB_ZEROSIZE) return DODB_E_INVALID;
    // The default is first worked out in a scratch column, so a literal that does not suit the
    // kind is refused before the table changes.
    dodb_column scratch{};
    scratch.kind = kind;
    scratch.width = dodb_kind_width(kind);
    if ((def->value & DODB_DEF_DEFAULT) && def->b) {
        dodb_literal literal;
        dodb_stmt_literal(def->b, &literal);
        if (literal.kind == DODB_LIT_OTHER) return DODB_E_DEFAULT;
        const int rc = dodb_default_from_literal(&scratch, &literal);
        if (rc != 0) return rc;
    }
    dodb_column_spec spec{};
    spec.kind = kind;
    const int64_t at = dodb_schema_add_column(t, def->name, def->nameLength, &spec);
    if (at < 0) {
        // The column was not added, so the default is still owned by scratch and has to be
        // released here.
        dodb_default_release(&scratch);
        return at;
    }
    if (!(scratch.flags & DODB_COL_HAS_DEFAULT)) return 0;
    dodb_column& c = t->columns[at];
    // Ownership of the default passes to the new column, which is why scratch is not released from
    // here on.
    c.defaultValue = scratch.defaultValue;
    c.defaultLength = scratch.defaultLength;
    c.flags |= DODB_COL_HAS_DEFAULT;
    // Rows that already exist get the default too. When that fails, the new column is dropped
    // again so that the table does not keep a half-filled one.
    if (dodb_default_fill(&c, t->rows) != 0) {
        dodb_schema_drop_column(t, uint32_t(at));
        return DODB_E_INTERNAL;
    }
    return 0;
}

int64_t SetCompressed(dodb_table* t, const SqlNode* column) {
    const int64_t ci = dodb_find_column(t, column->name, column->nameLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    dodb_column& c = t->columns[ci];
    const uint32_t codec = uint32_t(column->n);
    if (!dodb_codec_allowed(c.kind, codec)) return DODB_E_ENCODING;
    if (dodb_fk_column_referenced(t, uint32_t(ci))) return DODB_E_FK_UNAVAILABLE;
    // Changes flag bits alone; no cell is encoded here. The old codec bit is cleared first, so at
    // most one is set afterwards.
    c.flags &= ~uint32_t(DODB_COL_CODEC_MASK);
    // The codec flags must be neighbouring bits in the order of the codec codes: code 1 gives
    // DODB_COL_LZ4 itself and code 2 the next higher bit. An allowed codec outside this range
    // leaves the column with no codec bit.
    if (codec >= DODB_CODEC_LZ4 && codec <= DODB_CODEC_DELTA_PACKED) c.flags |= uint32_t(DODB_COL_LZ4) << (codec - 1);
    return 0;
}

int64_t Action(dodb_exec_state* state, dodb_table* t, const SqlNode* alter) {
    const SqlNode* a = alter->a;
    switch (alter->n) {
        case 1: {
            if (a->nameLength == 0 || a->nameLength > kDoDbMaxName) return dodb_exec_fail_message(state, "parse error");
            const dodb_table* other = dodb_stmt_table(a);
            // Finding the same table again means it is being renamed to its own name, which is let
            // through.
            if (other && other != t) return dodb_exec_fail_message(state, "table already exists");
            return dodb_schema_rename_table(t, a->name, a->nameLength);
        }
        case 2: {
            // The old name is in the first node and the new one in its sibling.
            const SqlNode* to = a->next;
            if (to->nameLength == 0 || to->nameLength > kDoDbMaxName) return DODB_E_INVALID;
            const int64_t ci = dodb_find_column(t, a->name, a->nameLength);
            if (ci < 0) return DODB_E_NO_COLUMN;
            return dodb_schema_rename_column(t, uint32_t(ci), to->name, to->nameLength);
        }
        case 3: return AddColumn(t, a);
        case 4: {
            const int64_t ci = dodb_find_column(t, a->name, a->nameLength);
            if (ci < 0) return DODB_E_NO_COLUMN;
            return dodb_schema_drop_column(t, uint32_t(ci));
        }
        case 5: return AddCheck(t, alter);
        case 7: {
            const uint32_t kind = dodb_stmt_kind_of_keyword(uint32_t(a->n));
            if (kind == DODB_KIND_NONE) return DODB_E_INVALID;
            const int64_t ci = dodb_find_column(t, a->name, a->nameLength);
            if (ci < 0) return DODB_E_NO_COLUMN;
            // Foreign keys are asked before AlterType starts, so a refusal costs no conversion.
            const int64_t fk = dodb_fk_check_alter_column(t, uint32_t(ci));
            if (fk < 0) return fk;
            return AlterType(t, uint32_t(ci), kind);
        }
        case 8: return SetCompressed(t, a);
        default: return DODB_E_INVALID;
    }
}

}  // namespace

extern "C" {

int64_t dodb_exec_alter_table(dodb_exec_state* state, const SqlNode* alter) {
    dodb_table* t = dodb_stmt_table(alter->b);
    if (!t) return dodb_exec_fail_message(state, "table not found");
    const int64_t rc = Action(state, t, alter);
    if (rc < 0) return rc;
    // Reached on success alone: a refused action leaves the epoch, the catalogue and the changed
    // mark as they were.
    t->layoutEpoch += 1;
    dodb_catalogue_bump();
    state->changed = true;
    return dodb_exec_done(state);
}

}  // extern "C"
