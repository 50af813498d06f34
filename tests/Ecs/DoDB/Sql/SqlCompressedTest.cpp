// SELECT-side helpers of compressed columns: page-skip predicates, column masks, run
// aggregates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbSqlCompressed.h"

namespace {

// Checks what the SELECT helpers conclude from a parsed statement, without running any query.
// SetUp registers table t, Parse turns each text into a tree, and the tests compare the skip
// predicate, column mask and run-aggregate flag with tables of expected values. The catalogue is
// shared state, so the fixture empties it before and after each test.
class DoDbSqlCompressed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dodb_store_arenas_ensure(), 0);
        Drop();
        dodb_catalogue_reset();
        arena_ = dodb_arena_create();
        dodb_schema_column cols[3] = {{"a", 1, DODB_INT, 0, 0}, {"b", 1, DODB_INT, 0, 0}, {"c", 1, DODB_FLOAT, 0, 0}};
        ASSERT_EQ(dodb_create_table_expanded("t", 1, cols, 3, &t_), 0);
        // The row count is set by hand and a alone gets a zone map, which is what separates the
        // cases on a from those on b.
        t_->rows = 10;
        dodb_zone_map_build(&t_->columns[0], 10);
    }
    void TearDown() override {
        Drop();
        dodb_arena_destroy(arena_);
    }
    static void Drop() {
        dodb_catalogue* cat = dodb_catalogue_get();
        for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
            if (cat->slots[i]) dodb_drop_table_record(cat->slots[i]);
    }
    const SqlNode* Parse(const std::string& s) {
        text_ = s;
        // Resetting the arena ends the life of the previous tree, so use a result before the next
        // Parse. The text stays in a member because the tree may refer to it.
        dodb_arena_reset(arena_);
        const int64_t n = dodb_sql_tokenize(text_.data(), text_.size(), tokens_.data());
        return n < 0 ? nullptr : dodb_sql_parse(tokens_.data(), uint64_t(n), text_.data(), arena_);
    }
    dodb_table* t_ = nullptr;
    dodb_arena* arena_ = nullptr;
    std::string text_;
    std::vector<dodb_token> tokens_ = std::vector<dodb_token>(kDoDbMaxTokens);
};

TEST_F(DoDbSqlCompressed, PageSkipPredicate) {
    // The lowest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // before the minus applies.
    struct { const char* text; bool made; int32_t code, constant; } cases[] = {
        {"SELECT * FROM t WHERE a > 100", true, 4, 100},
        {"SELECT * FROM t WHERE a = -3", true, 0, -3},
        {"SELECT * FROM t WHERE a <> 3", false, 0, 0},
        {"SELECT * FROM t WHERE b > 3", false, 0, 0},      // no zone map
        {"SELECT * FROM t WHERE c > 3", false, 0, 0},      // not INT
        {"SELECT * FROM t WHERE a > 1.5", false, 0, 0},
        {"SELECT * FROM t WHERE a < 2147483647", true, 2, 2147483647},
        {"SELECT * FROM t WHERE a = -2147483648", true, 0, -2147483647 - 1},
        // beyond 32 bits: no predicate (4294967296 cut to 32 bits would be 0)
        {"SELECT * FROM t WHERE a < 4294967296", false, 0, 0},
        {"SELECT * FROM t WHERE a > -2147483649", false, 0, 0},
        {"SELECT * FROM t WHERE a > 1 AND a < 5", false, 0, 0},
        {"SELECT * FROM t", false, 0, 0},
        {"SELECT * FROM t JOIN u ON t.a = u.a WHERE a > 1", false, 0, 0},
    };
    for (const auto& c : cases) {
        const SqlNode* s = Parse(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        dodb_page_skip skip{};
        const dodb_page_skip* p = dodb_page_skip_predicate(s, &skip);
        EXPECT_EQ(p != nullptr, c.made) << c.text;
        // A refused predicate has no fields to compare.
        if (!p) continue;
        EXPECT_EQ(p->code, c.code);
        EXPECT_EQ(p->constant, c.constant);
        EXPECT_EQ(p->zone, t_->columns[0].zoneMap);
    }
}

TEST_F(DoDbSqlCompressed, ColumnMaskAndRunAggregates) {
    const uint64_t all = ~uint64_t(0);
    // Bit i stands for column i: a, c and the filter on b give 1 + 4 + 2 = 7. Star, GROUP BY and
    // the AND filter expect all bits, while the unknown zz and the ORDER BY column add none.
    struct { const char* text; uint64_t mask; int run; } cases[] = {
        {"SELECT a FROM t", 1, 0},
        {"SELECT a, c FROM t WHERE b = 2", 7, 0},
        {"SELECT SUM(b) FROM t", 2, 1},
        {"SELECT AVG(a) FROM t WHERE a > 1", 1, 0},
        {"SELECT COUNT(*) FROM t", 0, 1},
        {"SELECT COUNT(*) FROM t WHERE b > 1", 2, 1},
        {"SELECT * FROM t", all, 0},
        {"SELECT a, COUNT(*) FROM t GROUP BY a", all, 0},
        {"SELECT a FROM t WHERE a > 1 AND b > 2", all, 0},
        {"SELECT a, zz FROM t", 1, 0},
        {"SELECT a FROM t ORDER BY b", 1, 0},
        {"SELECT MIN(a) FROM t", 1, 0},
    };
    for (const auto& c : cases) {
        const SqlNode* s = Parse(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_EQ(dodb_select_column_mask(t_, s), c.mask) << c.text;
        EXPECT_EQ(dodb_select_is_run_aggregate(s), c.run) << c.text;
    }
}

}  // namespace
