// Statement support: the leading-SELECT test, tree copies for the statement cache, literal
// counting and binding, typed parameter binding and the statement-cache try-lock.
#include <atomic>
#include <cstring>

#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Host/AsciiText.h"

namespace {

// Holds 0 when free and 1 when held; dodb_stmt_cache_trylock and dodb_stmt_cache_unlock are the
// functions here that change it.
std::atomic<uint32_t> g_stmtCacheLock{0};

// The copy has no terminating zero, so the length must travel with the pointer. A null or empty
// text is handed back as it is, without touching the arena or the error flag.
const char* CopyText(const char* text, uint64_t length, dodb_arena* arena, int* error) {
    if (!text || length == 0) return text;
    char* p = static_cast<char*>(dodb_arena_alloc(arena, length, 1));
    if (!p) {
        *error = 1;
        return nullptr;
    }
    std::memcpy(p, text, length);
    return p;
}

bool IsSignedKind(uint32_t kind) {
    return kind == DODB_INT8 || kind == DODB_INT16 || kind == DODB_INT || kind == DODB_BIGINT || kind == DODB_TIMESTAMP;
}

// The sign is read at the kind's own width: 0xFF is -1 as DODB_INT8 but 255 as a 64-bit number.
// The default case covers BIGINT and TIMESTAMP; callers test IsSignedKind first, since an unsigned
// kind would land there too.
bool SignedNegative(uint32_t kind, uint64_t v) {
    switch (kind) {
        case DODB_INT8: return int8_t(v) < 0;
        case DODB_INT16: return int16_t(v) < 0;
        case DODB_INT: return int32_t(v) < 0;
        default: return int64_t(v) < 0;
    }
}

// Turns a marker into a literal in place, using the marker's n as a zero-based index into params.
// Each error return comes before the first write, so a refused marker stays a marker. A bound one
// no longer has the PARAM kind, so binding again needs a fresh copy of the tree.
int64_t BindMarker(SqlNode* n, const dodb_param* params, uint64_t count, uint64_t* bound) {
    const uint64_t k = uint64_t(uint32_t(n->n));
    if (n->n < 0 || k >= count) return DODB_E_PARAM_COUNT;
    const dodb_param& p = params[k];
    if (p.zero != 0) return DODB_E_PARAM_KIND;
    switch (p.kind) {
        case DODB_INT8: case DODB_INT16: case DODB_INT: case DODB_BIGINT:
        case DODB_UINT8: case DODB_UINT16: case DODB_UINT32: case DODB_UINT64: case DODB_TIMESTAMP: {
            // Signed values arrive in the kind's width; widen them so that the literal
            // carries the true 64-bit value.
            uint64_t v = p.value;
            switch (p.kind) {
                case DODB_INT8: v = uint64_t(int64_t(int8_t(v))); break;
                case DODB_INT16: v = uint64_t(int64_t(int16_t(v))); break;
                case DODB_INT: v = uint64_t(int64_t(int32_t(v))); break;
                // Bits above the kind's width are dropped, so 0x1FF passed as UINT8 binds as 255.
                case DODB_UINT8: v &= 0xFF; break;
                case DODB_UINT16: v &= 0xFFFF; break;
                case DODB_UINT32: v &= 0xFFFFFFFFull; break;
                default: break;
            }
            n->kind = DODB_NODE_INTEGER;
            n->value = v;
            // From here n is the sign flag and no longer the index. It separates BIGINT -1 from
            // the largest UINT64, whose value bits are the same.
            n->n = (IsSignedKind(p.kind) && SignedNegative(p.kind, p.value)) ? 1 : 0;
            break;
        }
        case DODB_BOOL:
            n->kind = DODB_NODE_INTEGER;
            n->value = p.value ? 1 : 0;
            n->n = 0;
            break;
        case DODB_FLOAT: {
            float f;
            // The float sits in the low 32 bits. It is widened because a DECIMAL node carries
            // double bits: 1.0f arrives as 0x3F800000 and is stored as 0x3FF0000000000000.
            const uint32_t bits = uint32_t(p.value);
            std::memcpy(&f, &bits, 4);
            const double d = double(f);
            n->kind = DODB_NODE_DECIMAL;
            std::memcpy(&n->value, &d, 8);
            n->n = 0;
            break;
        }
        case DODB_DOUBLE:
            n->kind = DODB_NODE_DECIMAL;
            n->value = p.value;
            n->n = 0;
            break;
        case DODB_VARCHAR:
        case DODB_BLOB:
            // nameLength has 32 bits, so a longer text would be cut silently by the cast. A null
            // pointer is accepted only with length 0.
            if (p.length > 0xFFFFFFFFull || (p.length && !p.value)) return DODB_E_INVALID;
            n->kind = DODB_NODE_STRING;
            // The text is borrowed, not copied, so the caller's buffer must outlive every use of
            // the bound tree.
            n->name = reinterpret_cast<const char*>(uintptr_t(p.value));
            n->nameLength = uint32_t(p.length);
            n->n = 0;
            break;
        default: return DODB_E_PARAM_KIND;
    }
    ++*bound;
    return 0;
}

// Stops at the first error and leaves the markers bound so far as literals, so a tree that failed
// must not be used as if it were untouched.
int64_t BindWalk(SqlNode* n, const dodb_param* params, uint64_t count, uint64_t* bound, uint32_t depth) {
    // Iterate along `next` so that long lists (VALUES rows) do not deepen the recursion.
    for (; n; n = n->next) {
        // Depth grows through child links only, and the test runs only for a node that exists, so
        // a null child at the limit is no error.
        if (depth > 4 * kDoDbMaxParseDepth) return DODB_E_INVALID;
        if (n->kind == DODB_NODE_PARAM) {
            int64_t rc = BindMarker(n, params, count, bound);
            if (rc) return rc;
            continue;
        }
        int64_t rc;
        if ((rc = BindWalk(n->a, params, count, bound, depth + 1))) return rc;
        if ((rc = BindWalk(n->b, params, count, bound, depth + 1))) return rc;
        // A ROW's value list is left out here because the INSERT branch below walks it from the
        // statement node.
        if (dodb_node_value_is_tree(n->kind) && n->kind != DODB_NODE_ROW &&
            (rc = BindWalk(dodb_node_child(n->value), params, count, bound, depth + 1)))
            return rc;
        if (n->kind == DODB_NODE_INSERT) {
            // Rows are stepped through in this loop, so each row's values sit at depth + 1 whether
            // there is one row or ten thousand.
            for (SqlNode* row = n->extra; row; row = row->next)
                if ((rc = BindWalk(dodb_node_child(row->value), params, count, bound, depth + 1))) return rc;
        } else if ((rc = BindWalk(n->extra, params, count, bound, depth + 1))) {
            return rc;
        }
    }
    return 0;
}

// Walk order shared by literal counting and binding: the node, a, b, the value tree of
// SELECT and join nodes, extra, next.
template <typename F>
void LiteralWalk(const SqlNode* n, F&& visit) {
    // The order is a contract: the i-th literal visited takes the i-th extracted value. With 5
    // under a and 7 under b, 5 has index 0 and 7 has index 1. Changing the order would put values
    // into the wrong nodes.
    for (; n; n = n->next) {
        if (n->kind == DODB_NODE_INTEGER || n->kind == DODB_NODE_DECIMAL) visit(const_cast<SqlNode*>(n));
        LiteralWalk(n->a, visit);
        LiteralWalk(n->b, visit);
        if (n->kind == DODB_NODE_SELECT || n->kind == DODB_NODE_JOIN) LiteralWalk(dodb_node_child(n->value), visit);
        LiteralWalk(n->extra, visit);
    }
}

}  // namespace

extern "C" {

// Lengths are compared before any byte is read, and two empty texts are equal whatever their
// pointers are.
bool dodb_ascii_equal_ci(const char* a, uint64_t n, const char* b, uint64_t m) {
    if (n != m) return false;
    if (n == 0) return true;
    return Oskeldar::Quorvane::EqualsIgnoreAsciiCase(std::string_view(a, n), std::string_view(b, m));
}

// Only blanks, tabs and line ends are skipped first, so a text that opens with a parenthesis gives
// 0. "SELECT*" gives 1 and "selection" gives 0.
int dodb_text_is_select(const char* text, uint64_t length) {
    if (!text) return 0;
    uint64_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (length - i < 6) return 0;
    static const char kSelect[] = "select";
    for (int k = 0; k < 6; ++k)
        if ((uint8_t(text[i + k]) | 0x20) != uint8_t(kSelect[k])) return 0;
    if (i + 6 < length) {
        const uint8_t c = uint8_t(text[i + 6]);
        const uint8_t l = uint8_t(c | 0x20);
        // The digit and underscore tests use the unfolded byte, because setting bit 0x20 turns '_'
        // into 0x7F.
        if ((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '_') return 0;
    }
    return 1;
}

// Siblings are copied in a loop and children by recursion. The error flag is set but not cleared
// here, so the caller must zero it beforehand and check it afterwards: a failed copy can still
// return a non-null, incomplete tree.
SqlNode* dodb_tree_copy(const SqlNode* node, dodb_arena* arena, int* error) {
    if (!node) return nullptr;
    SqlNode* head = nullptr;
    SqlNode** tail = &head;
    for (const SqlNode* n = node; n; n = n->next) {
        SqlNode* c = static_cast<SqlNode*>(dodb_arena_alloc(arena, sizeof(SqlNode), 64));
        if (!c) {
            *error = 1;
            return head;
        }
        // The raw copy brings over the scalar fields along with the source's pointers; the steps
        // below replace those pointers so that the copy does not depend on the source tree.
        std::memcpy(c, n, sizeof(SqlNode));
        c->next = nullptr;
        c->name = CopyText(n->name, n->nameLength, arena, error);
        if (n->kind == DODB_NODE_SELECT) {
            // In a SELECT node the name2 slot holds a node list instead of text, so it needs a
            // tree copy.
            c->name2 = reinterpret_cast<const char*>(dodb_tree_copy(dodb_select_group_rest(n), arena, error));
            c->groupQualifier = CopyText(n->groupQualifier, n->groupQualifierLength, arena, error);
        } else {
            c->name2 = CopyText(n->name2, n->name2Length, arena, error);
        }
        c->order = dodb_tree_copy(n->order, arena, error);
        c->a = dodb_tree_copy(n->a, arena, error);
        c->b = dodb_tree_copy(n->b, arena, error);
        c->extra = dodb_tree_copy(n->extra, arena, error);
        if (dodb_node_value_is_tree(n->kind)) {
            c->value = dodb_node_bits(dodb_tree_copy(dodb_node_child(n->value), arena, error));
        } else if ((n->kind == DODB_NODE_NAME || n->kind == DODB_NODE_AGGREGATE) && n->value && n->n > 0) {
            // For these two kinds value is a text pointer and n its length. For kinds that none of
            // these branches handles, value is a plain number that the raw copy already carried
            // over.
            c->value = dodb_node_bits(
                CopyText(reinterpret_cast<const char*>(uintptr_t(n->value)), uint64_t(n->n), arena, error));
        } else if (n->kind == DODB_NODE_MAT4 && n->value) {
            void* m = dodb_arena_alloc(arena, 64, 16);
            if (m) std::memcpy(m, dodb_node_child(n->value), 64);
            else *error = 1;
            c->value = dodb_node_bits(m);
        }
        *tail = c;
        tail = &c->next;
    }
    return head;
}

uint64_t dodb_tree_literal_count(const SqlNode* node) {
    uint64_t count = 0;
    LiteralWalk(node, [&](SqlNode*) { ++count; });
    return count;
}

// Only value is replaced; kind and n stay as they are in the tree. Literals beyond count keep
// their old value, so count should equal dodb_tree_literal_count for the same tree.
void dodb_tree_bind_literals(SqlNode* node, const dodb_extracted_literal* literals, uint64_t count) {
    uint64_t i = 0;
    LiteralWalk(node, [&](SqlNode* n) {
        if (i < count) n->value = literals[i].value;
        ++i;
    });
}

int64_t dodb_bind_parameters(SqlNode* node, const dodb_param* params, uint64_t count) {
    if (!node) return count ? DODB_E_PARAM_COUNT : 0;
    if (count && !params) return DODB_E_INVALID;
    uint64_t bound = 0;
    int64_t rc = BindWalk(node, params, count, &bound, 0);
    if (rc) return rc;
    // Compares the number of markers bound with the number of parameters: two markers and three
    // parameters give DODB_E_PARAM_COUNT, though the tree has been changed by then.
    return bound == count ? 0 : DODB_E_PARAM_COUNT;
}

// Does not wait: 0 means the lock is already held, even by the same thread, and the caller must
// then neither use the cache nor unlock it.
int dodb_stmt_cache_trylock(void) {
    uint32_t expected = 0;
    return g_stmtCacheLock.compare_exchange_strong(expected, 1, std::memory_order_acquire) ? 1 : 0;
}
// The release store pairs with the acquire above, so the next holder sees the writes made under
// the lock. Ownership is not checked; call it only after a try-lock that returned 1.
void dodb_stmt_cache_unlock(void) { g_stmtCacheLock.store(0, std::memory_order_release); }

}  // extern "C"
