// Plan records and statement contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Sql/DoDbSqlContext.h"
#include "Ecs/DoDB/Sql/DoDbSqlPlan.h"

namespace {

class DoDbSqlPlan : public ::testing::Test {
protected:
    void SetUp() override {
        dodb_detect_cpu_features();
        ASSERT_EQ(dodb_store_arenas_ensure(), 0);
        Drop();
        dodb_catalogue_reset();
        arena_ = dodb_arena_create();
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
    dodb_table* Table(const char* name, uint64_t rows) {
        dodb_schema_column cols[3] = {{"k", 1, DODB_INT, 0, 0}, {"g", 1, DODB_BIGINT, 0, 0}, {"b", 1, DODB_BOOL, 0, 0}};
        dodb_table* t = nullptr;
        EXPECT_EQ(dodb_create_table_expanded(name, uint32_t(std::strlen(name)), cols, 3, &t), 0);
        if (rows > t->capacity) {
            EXPECT_EQ(dodb_table_set_capacity(t, rows), 0);
        }
        t->rows = rows;
        return t;
    }
    const SqlNode* Parse(const std::string& s) {
        text_ = s;
        dodb_arena_reset(arena_);
        const int64_t n = dodb_sql_tokenize(text_.data(), text_.size(), tokens_.data());
        return n < 0 ? nullptr : dodb_sql_parse(tokens_.data(), uint64_t(n), text_.data(), arena_);
    }
    dodb_arena* arena_ = nullptr;
    std::string text_;
    std::vector<dodb_token> tokens_ = std::vector<dodb_token>(kDoDbMaxTokens);
};

TEST_F(DoDbSqlPlan, Classify) {
    Table("small", 100000);
    Table("big", 100001);
    dodb_plan_record plan;
    struct { const char* text; bool planned; uint8_t kind, strategy, aggregate, order, large; uint32_t limit; } cases[] = {
        {"SELECT * FROM small", true, 1, 0, 0, 0xFF, 0, 0xFFFFFFFF},
        {"SELECT k FROM big ORDER BY k DESC LIMIT 7", true, 1, 0, 0, 0, 1, 7},
        {"SELECT COUNT(*) FROM small WHERE k > 1", true, 2, 0, 33, 0xFF, 0, 0},
        {"SELECT k, SUM(g) FROM small GROUP BY k", true, 3, 1, 32, 0xFF, 0, 0},
        {"SELECT g, MAX(k) FROM small GROUP BY g", true, 3, 2, 35, 0xFF, 0, 0},
        {"SELECT q, COUNT(*) FROM small GROUP BY q", false, 0, 0, 0, 0, 0, 0},
        {"SELECT * FROM missing", false, 0, 0, 0, 0, 0, 0},
        {"SELECT * FROM small JOIN big ON small.k = big.k", true, 6, 0, 0, 0xFF, 0, 0},
        {"INSERT INTO small VALUES (1, 2, TRUE)", true, 4, 0, 0, 0xFF, 0, 0},
        {"DROP TABLE small", true, 5, 0, 0, 0xFF, 0, 0},
        {"BEGIN", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const SqlNode* s = Parse(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        dodb_plan_record* r = dodb_plan_classify(s, &plan);
        EXPECT_EQ(r != nullptr, c.planned) << c.text;
        if (!r) continue;
        EXPECT_EQ(plan.kind, c.kind) << c.text;
        EXPECT_EQ(plan.groupStrategy, c.strategy) << c.text;
        EXPECT_EQ(plan.aggregate, c.aggregate) << c.text;
        EXPECT_EQ(plan.order, c.order) << c.text;
        if (c.kind <= 3) {
            EXPECT_EQ(plan.largeTable, c.large) << c.text;
        }
        if (c.kind == 1) {
            EXPECT_EQ(plan.limit, c.limit) << c.text;
        }
    }
    ASSERT_NE(dodb_plan_classify(Parse("SELECT k, COUNT(*) FROM small GROUP BY k"), &plan), nullptr);
    EXPECT_EQ(dodb_plan_group_strategy(&plan, 10, 4106, 1000000), 1);
    EXPECT_EQ(plan.expectedGroups, 4097u);
    EXPECT_EQ(dodb_plan_group_strategy(&plan, 10, 4107, 1000000), 2);
    EXPECT_EQ(dodb_plan_group_strategy(&plan, 10, 4107, 20), 2);
    EXPECT_EQ(plan.expectedGroups, 20u);
    EXPECT_EQ(dodb_plan_group_strategy(&plan, 0, 0, 0), 1);
    EXPECT_EQ(plan.expectedGroups, 0u);
    EXPECT_EQ(dodb_plan_measure(&plan), 100000u * 12 + 12500);
    EXPECT_EQ(plan.rowWidth, 12u);
}

TEST_F(DoDbSqlPlan, ContextsAndScratch) {
    dodb_context* def = dodb_context_default();
    ASSERT_NE(def, nullptr);
    EXPECT_GE(def->rowCapacity, kDoDbInitialScratchRows);
    EXPECT_EQ(dodb_scratch_reserve(1000), 0);
    const uint64_t cap = dodb_scratch_capacity();
    dodb_context* c = dodb_context_create(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->rowCapacity, cap);
    dodb_context* small = dodb_context_create(100);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->rowCapacity, 100u);
    small->selection[0][dodb_selection_bytes(100) - 1] = 1;  // the whole area is usable
    EXPECT_EQ(dodb_selection_bytes(100), 4096u);
    EXPECT_EQ(dodb_row_index_bytes(1024), 8192u);
    EXPECT_EQ(dodb_scratch_reserve(cap + 1), 0);
    EXPECT_EQ(dodb_scratch_capacity(), cap + 1);
    EXPECT_EQ(def->rowCapacity, cap + 1);
    def->rowIndex[cap] = 7;
    EXPECT_EQ(dodb_context_destroy(c), 0);
    dodb_plan_state_reset(def);
    EXPECT_EQ(def->plan.current, def->plan.overflow);
    def->plan.valid = 1;
    dodb_statement_timer_start(def);
    EXPECT_TRUE(def->plan.flags & DODB_PLAN_TIMING);
    EXPECT_GT(def->plan.startNs, 0u);
    uint8_t planOut[2080];
    EXPECT_EQ(dodb_context_plan(nullptr, planOut, sizeof(planOut)), 2080);
    uint64_t startNs;
    std::memcpy(&startNs, planOut + 2064, 8);
    EXPECT_EQ(startNs, def->plan.startNs);
    EXPECT_EQ(planOut[0], 1);
    EXPECT_EQ(dodb_context_plan(nullptr, planOut, 2079), DODB_E_SMALL_BUFFER);
    EXPECT_EQ(dodb_context_plan(nullptr, nullptr, 4096), DODB_E_INVALID);
}

TEST_F(DoDbSqlPlan, StagingCopiesOnlyOnCommit) {
    dodb_context* c = dodb_context_create(64);
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> out(16, 0xEE);
    c->output = out.data();
    c->outputCapacity = out.size();
    EXPECT_EQ(dodb_stage_message(c, "parse error", 11), 14);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 11);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + 3), 11), "parse error");
    std::fill(out.begin(), out.end(), 0xEE);
    c->output = out.data();
    c->outputCapacity = 8;
    EXPECT_EQ(dodb_stage_message(c, "parse error", 11), DODB_E_SMALL_BUFFER);
    EXPECT_EQ(out[0], 0xEE);  // nothing copied
    std::vector<uint8_t> big(40000);
    dodb_stage_begin(c, big.data(), big.size());
    std::memset(dodb_stage_area(c), 1, kDoDbStageLimit);
    EXPECT_EQ(dodb_stage_commit(c, kDoDbStageLimit + 1), DODB_E_SMALL_BUFFER);
    dodb_stage_begin(c, big.data(), big.size());
    EXPECT_EQ(dodb_stage_commit(c, kDoDbStageLimit), 0);
    EXPECT_EQ(big[kDoDbStageLimit - 1], 1);
}

}  // namespace
