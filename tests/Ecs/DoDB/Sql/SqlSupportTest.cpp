// Statement support: leading-SELECT test, tree copies that outlive the statement arena,
// literal counting and binding, typed parameters and the cache try-lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbSql.h"

namespace {

struct Parsed {
    dodb_arena* arena = dodb_arena_create();
    std::vector<dodb_token> tokens = std::vector<dodb_token>(kDoDbMaxTokens);
    std::string text;
    ~Parsed() { dodb_arena_destroy(arena); }
    SqlNode* Run(const std::string& s) {
        text = s;
        dodb_arena_reset(arena);
        const int64_t n = dodb_sql_tokenize(text.data(), text.size(), tokens.data());
        return n < 0 ? nullptr : dodb_sql_parse(tokens.data(), uint64_t(n), text.data(), arena);
    }
};

TEST(DoDbSqlSupport, LeadingSelect) {
    struct { const char* text; int expect; } cases[] = {
        {"  select*from t", 1}, {"SELECT\nx FROM t", 1}, {"\t\r\nSeLeCt", 1}, {"selection", 0},
        {"select_x", 0}, {"select1", 0}, {"sel", 0}, {"", 0}, {"insert into t", 0}, {"select(", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(dodb_text_is_select(c.text, std::strlen(c.text)), c.expect) << c.text;
}

// Writes a readable form of the tree, so a copy can be compared with its original.
void Dump(const SqlNode* n, std::string* out, int depth = 0) {
    for (; n; n = n->next) {
        *out += "(" + std::to_string(n->kind) + ":" + std::to_string(n->op) + ":" + std::to_string(n->n) + ":" +
                std::to_string(n->offset);
        if (n->name) *out += ":" + std::string(n->name, n->nameLength);
        if (n->kind == DODB_NODE_SELECT) {
            Dump(dodb_select_group_rest(n), out, depth + 1);
        } else if (n->name2) {
            *out += "/" + std::string(n->name2, n->name2Length);
        }
        if (dodb_node_value_is_tree(n->kind)) Dump(dodb_node_child(n->value), out, depth + 1);
        else if ((n->kind == DODB_NODE_NAME || n->kind == DODB_NODE_AGGREGATE) && n->value && n->n > 0)
            *out += "@" + std::string(reinterpret_cast<const char*>(uintptr_t(n->value)), size_t(n->n));
        else if (n->kind != DODB_NODE_MAT4) *out += "=" + std::to_string(n->value);
        Dump(n->a, out, depth + 1);
        Dump(n->b, out, depth + 1);
        Dump(n->extra, out, depth + 1);
        Dump(n->order, out, depth + 1);
        *out += ")";
    }
}

TEST(DoDbSqlSupport, TreeCopySurvivesArenaReset) {
    const char* statements[] = {
        "SELECT t.a AS x, SUM(b) AS s FROM tab AS t WHERE a > 1 AND c = 'q''q' "
        "GROUP BY a, b HAVING COUNT(*) > 2 ORDER BY s DESC LIMIT 3",
        "SELECT a FROM \"Quoted Tab\" ORDER BY a, b OFFSET 4",
        "SELECT x.a FROM t x JOIN u ON x.a = u.a JOIN w ON u.b = w.b WHERE w.c <> 2.5",
        "INSERT INTO t (a, b) VALUES (1, 'x'), ((1, 2), ?)",
        "UPDATE t SET a = a * 2 - 1 WHERE (flags & 8) = 8",
    };
    dodb_arena* cache = dodb_arena_create();
    for (const char* s : statements) {
        Parsed p;
        SqlNode* root = p.Run(s);
        ASSERT_NE(root, nullptr) << s;
        std::string before;
        Dump(root, &before);
        int error = 0;
        SqlNode* copy = dodb_tree_copy(root, cache, &error);
        ASSERT_EQ(error, 0);
        // wipe the statement's arena, text and pool: the copy must not point into them
        dodb_arena_reset(p.arena);
        std::vector<dodb_token> scratch(kDoDbMaxTokens);
        const std::string other(4000, 'z');
        dodb_sql_tokenize(("'" + other + "''x'").data(), other.size() + 5, scratch.data());
        p.text.assign(p.text.size(), '#');
        void* junk = dodb_arena_alloc(p.arena, 1 << 16, 64);
        std::memset(junk, 0x5A, 1 << 16);
        std::string after;
        Dump(copy, &after);
        EXPECT_EQ(before, after) << s;
    }
    dodb_arena_destroy(cache);
}

TEST(DoDbSqlSupport, LiteralCountAndBind) {
    Parsed p;
    SqlNode* s = p.Run("SELECT * FROM t WHERE a = 5 AND b > 2.5 OR c = 'x' LIMIT 3");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dodb_tree_literal_count(s), 2u);
    double d = 9.25;
    dodb_extracted_literal lits[2] = {{77, 0}, {0, 0}};
    std::memcpy(&lits[1].value, &d, 8);
    dodb_tree_bind_literals(s, lits, 2);
    const SqlNode* w = dodb_node_child(s->value);
    EXPECT_EQ(w->a->a->b->value, 77u);
    EXPECT_EQ(w->a->b->b->value, lits[1].value);
}

TEST(DoDbSqlSupport, ParameterBinding) {
    Parsed p;
    SqlNode* s = p.Run("SELECT * FROM t WHERE a = ? AND b = ?");
    ASSERT_NE(s, nullptr);
    dodb_param three[3] = {{DODB_INT, 0, 1, 0}, {DODB_INT, 0, 2, 0}, {DODB_INT, 0, 3, 0}};
    EXPECT_EQ(dodb_bind_parameters(s, three, 3), -41);
    s = p.Run("SELECT * FROM t WHERE a = ? AND b = ?");
    dodb_param two[2] = {{DODB_INT, 0, 1, 0}, {DODB_BLOB, 0, 0, 0}};
    EXPECT_EQ(dodb_bind_parameters(s, two, 2), 0);
    EXPECT_EQ(dodb_node_child(s->value)->b->b->kind, uint32_t(DODB_NODE_STRING));
    EXPECT_EQ(dodb_bind_parameters(nullptr, two, 1), -41);
    EXPECT_EQ(dodb_bind_parameters(nullptr, nullptr, 0), 0);

    struct Case {
        dodb_param param;
        int64_t rc;
        uint32_t kind;
        uint64_t value;
        int32_t flags;
    };
    float f = 1.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    double widened = 1.5;
    uint64_t dbits;
    std::memcpy(&dbits, &widened, 8);
    const char* text = "hello";
    const Case cases[] = {
        {{DODB_FLOAT, 0, fbits, 0}, 0, DODB_NODE_DECIMAL, dbits, 0},
        {{DODB_DOUBLE, 0, dbits, 0}, 0, DODB_NODE_DECIMAL, dbits, 0},
        {{DODB_INT8, 0, uint64_t(int64_t(-3)), 0}, 0, DODB_NODE_INTEGER, uint64_t(int64_t(-3)), 1},
        {{DODB_INT8, 0, 0xFD, 0}, 0, DODB_NODE_INTEGER, uint64_t(int64_t(-3)), 1},
        {{DODB_UINT64, 0, 0x8000000000000000ull, 0}, 0, DODB_NODE_INTEGER, 0x8000000000000000ull, 0},
        {{DODB_TIMESTAMP, 0, uint64_t(int64_t(-10)), 0}, 0, DODB_NODE_INTEGER, uint64_t(int64_t(-10)), 1},
        {{DODB_BOOL, 0, 42, 0}, 0, DODB_NODE_INTEGER, 1, 0},
        {{DODB_VARCHAR, 0, uint64_t(uintptr_t(text)), 5}, 0, DODB_NODE_STRING, 0, 0},
        {{DODB_MAT4, 0, 0, 0}, -42, 0, 0, 0},
        {{DODB_INT, 1, 0, 0}, -42, 0, 0, 0},
        {{DODB_VARCHAR, 0, 0, 3}, -9, 0, 0, 0},
        {{DODB_BLOB, 0, uint64_t(uintptr_t(text)), 1ull << 32}, -9, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SqlNode* u = p.Run("DELETE FROM t WHERE a = ?");
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(dodb_bind_parameters(u, &c.param, 1), c.rc) << c.param.kind;
        if (c.rc) continue;
        const SqlNode* m = dodb_node_child(u->value)->b;
        EXPECT_EQ(m->kind, c.kind) << c.param.kind;
        if (c.kind == DODB_NODE_STRING) {
            EXPECT_EQ(std::string(m->name, m->nameLength), "hello");
        } else {
            EXPECT_EQ(m->value, c.value) << c.param.kind;
            EXPECT_EQ(m->n, c.flags) << c.param.kind;
        }
    }
    // markers in every statement kind and every INSERT row
    SqlNode* ins = p.Run("INSERT INTO t VALUES (?, ?), (?, (?, ?))");
    ASSERT_NE(ins, nullptr);
    dodb_param five[5];
    for (int i = 0; i < 5; ++i) five[i] = {DODB_INT, 0, uint64_t(i + 10), 0};
    EXPECT_EQ(dodb_bind_parameters(ins, five, 5), 0);
    EXPECT_EQ(dodb_node_child(ins->extra->value)->next->a->next->value, 14u);
    SqlNode* upd = p.Run("UPDATE t SET a = ? + 1 WHERE b = ?");
    EXPECT_EQ(dodb_bind_parameters(upd, five, 2), 0);
    EXPECT_EQ(upd->a->a->a->value, 10u);
}

TEST(DoDbSqlSupport, CacheTryLock) {
    EXPECT_EQ(dodb_stmt_cache_trylock(), 1);
    EXPECT_EQ(dodb_stmt_cache_trylock(), 0);
    dodb_stmt_cache_unlock();
    EXPECT_EQ(dodb_stmt_cache_trylock(), 1);
    dodb_stmt_cache_unlock();
}

}  // namespace
