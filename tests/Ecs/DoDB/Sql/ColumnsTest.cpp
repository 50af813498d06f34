// Column references (plain, qualified, compound stems and lanes), INSERT value mapping,
// integer literal ranges and TIMESTAMP literals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbSqlColumns.h"
#include "Ecs/DoDB/Sql/PredicateTestUtil.h"

namespace {

uint32_t Compound(uint32_t c) { return c << DODB_COL_COMPOSITE_SHIFT; }

class Columns : public ::testing::Test {
protected:
    void SetUp() override {
        dodbtest::FreshStore();
        // 0 id, 1-3 pos, 4-7 bounds, 8-16 m, 17-18 v (a plain two-lane vector), 19 s
        t_ = dodbtest::MakeTable("things", {{"id", DODB_INT},
                                            {"pos", DODB_FLOAT, Compound(DODB_VEC3)},
                                            {"bounds", DODB_FLOAT, Compound(DODB_BOX2D)},
                                            {"m", DODB_FLOAT, Compound(DODB_MAT3)},
                                            {"v", DODB_FLOAT, 0, 2},
                                            {"s", DODB_VARCHAR}});
        ASSERT_NE(t_, nullptr);
        ASSERT_EQ(t_->columnCount, 20u);
        ASSERT_STREQ(t_->columns[3].name, "pos_2");
    }
    void TearDown() override {
        dodb_exec_set_current(nullptr);
        dodbtest::DropAllTables();
    }
    int64_t Ref(const char* name, const char* qualifier = nullptr, const char* alias = nullptr) {
        return dodb_resolve_column_ref(t_, name, uint32_t(std::strlen(name)), qualifier,
                                       qualifier ? uint32_t(std::strlen(qualifier)) : 0, alias,
                                       alias ? uint32_t(std::strlen(alias)) : 0);
    }
    // Maps an INSERT's first row; pairs as "column=value-kind" words.
    int64_t Map(const std::string& insert, std::vector<uint32_t>* columns = nullptr,
                std::vector<const SqlNode*>* values = nullptr) {
        const SqlNode* s = parser_.Parse(insert);
        EXPECT_NE(s, nullptr) << insert;
        if (!s) return 1;
        const SqlNode* outValues[kDoDbMaxInsertPairs];
        uint32_t outColumns[kDoDbMaxInsertPairs];
        const int64_t n = dodb_insert_map_values(t_, dodb_node_child(s->value), s->a, outValues, outColumns);
        if (n > 0 && columns) columns->assign(outColumns, outColumns + n);
        if (n > 0 && values) values->assign(outValues, outValues + n);
        return n;
    }
    dodb_table* t_ = nullptr;
    predtest::Parser parser_;
    predtest::Nodes nodes_;
};

TEST_F(Columns, LaneNames) {
    struct Case {
        uint32_t compound;
        const char* lane;
        int64_t index;
    } cases[] = {
        {DODB_VEC2, "x", 0},          {DODB_VEC2, "y", 1},        {DODB_VEC2, "z", -1},
        {DODB_VEC3, "Z", 2},          {DODB_VEC3, "w", -1},       {DODB_VEC4, "w", 3},
        {DODB_QUATERNION, "W", 3},    {DODB_POINT2D, "y", 1},     {DODB_POINT3D, "z", 2},
        {DODB_EULER, "pitch", 0},     {DODB_EULER, "YAW", 1},     {DODB_EULER, "roll", 2},
        {DODB_EULER, "x", -1},        {DODB_BOX2D, "min_x", 0},   {DODB_BOX2D, "max_y", 3},
        {DODB_BOX2D, "min_z", -1},    {DODB_BOX3D, "min_z", 2},   {DODB_BOX3D, "max_z", 5},
        {DODB_CIRCLE, "center_y", 1}, {DODB_CIRCLE, "radius", 2}, {DODB_SPHERE, "center_z", 2},
        {DODB_SPHERE, "radius", 3},   {DODB_MAT3, "m00", 0},      {DODB_MAT3, "M21", 7},
        {DODB_MAT3, "m22", 8},        {DODB_MAT3, "m30", -1},     {DODB_MAT3, "m2", -1},
        {kDoDbCompoundMat4, "w", 3},  {DODB_COMPOSITE_NONE, "x", -1}, {99, "x", -1},
        {DODB_VEC3, "xx", -1},        {DODB_VEC3, "", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dodb_lane_index(c.compound, c.lane, uint32_t(std::strlen(c.lane))), c.index)
            << c.compound << " " << c.lane;
}

TEST_F(Columns, FindByNameAndStem) {
    EXPECT_EQ(dodb_columns_find_ci(t_->columns, t_->columnCount, "POS_1", 5), 2);
    EXPECT_EQ(dodb_columns_find_ci(t_->columns, t_->columnCount, "pos", 3), -1);
    EXPECT_EQ(dodb_columns_find_ci(t_->columns, t_->columnCount, "s", 1), 19);
    EXPECT_EQ(dodb_columns_find_ci(t_->columns, 19, "s", 1), -1);  // only the first `count` records
    EXPECT_EQ(dodb_find_compound_column(t_->columns, t_->columnCount, "Bounds", 6), 4);
    EXPECT_EQ(dodb_find_compound_column(t_->columns, t_->columnCount, "m", 1), 8);
    EXPECT_EQ(dodb_find_compound_column(t_->columns, t_->columnCount, "v", 1), -1);  // no compound kind
    EXPECT_EQ(dodb_find_compound_column(t_->columns, t_->columnCount, "id", 2), -1);
    EXPECT_EQ(dodb_find_compound_column(t_->columns, t_->columnCount, "po", 2), -1);
}

TEST_F(Columns, ResolvesReferences) {
    const int64_t whole = kDoDbWholeCompoundBit;
    struct Case {
        const char* name;
        const char* qualifier;
        const char* alias;
        int64_t result;
    } cases[] = {
        {"id", nullptr, nullptr, 0},
        {"ID", nullptr, nullptr, 0},
        {"pos", nullptr, nullptr, 1 | whole},
        {"pos_2", nullptr, nullptr, 3},
        {"x", "pos", nullptr, 1},
        {"z", "pos", nullptr, 3},          // pos.z is pos_2
        {"Y", "POS", nullptr, 2},
        {"w", "pos", nullptr, -1},         // lane 3 of 3
        {"max_y", "bounds", nullptr, 7},
        {"m21", "m", nullptr, 8 + 7},
        {"x", "v", nullptr, -1},           // a plain vector has no lane names
        {"v_1", nullptr, nullptr, 18},
        {"v", nullptr, nullptr, -1},
        {"pos_1", "things", nullptr, 2},
        {"pos", "THINGS", nullptr, 1 | whole},
        {"pos", "th", "th", 1 | whole},
        {"id", "th", "th", 0},
        {"id", "things", "th", 0},         // the table's own name still counts
        {"id", "other", "th", -1},
        {"nothing", nullptr, nullptr, -1},
        {"x", "nothing", nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ref(c.name, c.qualifier, c.alias), c.result)
            << (c.qualifier ? c.qualifier : "") << "." << c.name << " alias " << (c.alias ? c.alias : "");
    EXPECT_EQ(dodb_resolve_column_ref(nullptr, "id", 2, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(dodb_resolve_column_ref(t_, "id", 0, nullptr, 0, nullptr, 0), -1);
}

TEST_F(Columns, NodeReferencesUseTheRunningStatement) {
    dodb_table* u = dodbtest::MakeTable("u", {{"id", DODB_INT}});
    ASSERT_NE(u, nullptr);
    SqlNode* plain = nodes_.Name("pos", nullptr);
    SqlNode* byAlias = nodes_.Name("id", "a");
    SqlNode* other = nodes_.Name("id", "u");
    SqlNode* lane = nodes_.Name("y", "pos");
    // between statements only the table's own name qualifies
    EXPECT_EQ(dodb_resolve_node_column(t_, plain), 1 | kDoDbWholeCompoundBit);
    EXPECT_EQ(dodb_resolve_node_column(t_, byAlias), -1);
    EXPECT_EQ(dodb_resolve_node_column(t_, lane), 2);
    {
        predtest::Running run(t_, "a");
        EXPECT_EQ(dodb_resolve_node_column(t_, byAlias), 0);
        EXPECT_EQ(dodb_resolve_node_column(t_, other), -1);
        EXPECT_EQ(dodb_resolve_node_column(u, byAlias), -1);  // the alias is t's
    }
    dodb_exec_state st{};
    st.joinCount = 2;
    st.joinTables[0] = t_;
    st.joinTables[1] = u;
    st.joinAliases[0] = "a";
    st.joinAliasLengths[0] = 1;
    dodb_exec_set_current(&st);
    EXPECT_EQ(dodb_resolve_node_column(t_, byAlias), 0);
    EXPECT_EQ(dodb_resolve_node_column(u, byAlias), -1);  // a.id names t
    EXPECT_EQ(dodb_resolve_node_column(u, other), 0);
    EXPECT_EQ(dodb_resolve_node_column(t_, other), -1);   // u.id names u
    EXPECT_EQ(dodb_resolve_node_column(t_, lane), 2);     // pos is no table: a lane of t
    EXPECT_EQ(dodb_resolve_node_column(t_, nodes_.Name("id", "things")), 0);
}

TEST_F(Columns, InsertValuesWithoutAColumnList) {
    // id, pos (3), bounds (4), m (9), v_0, v_1, s
    const std::string head = "INSERT INTO things VALUES (1, (1, 2, 3), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), ";
    std::vector<uint32_t> cols;
    std::vector<const SqlNode*> vals;
    ASSERT_EQ(Map(head + "5, 6.5, 'x')", &cols, &vals), 20);
    for (uint32_t k = 0; k < 20; ++k) EXPECT_EQ(cols[k], k);
    EXPECT_EQ(vals[0]->kind, DODB_NODE_INTEGER);
    EXPECT_EQ(vals[3]->value, 3u);            // pos_2 takes the tuple's third item
    EXPECT_EQ(vals[18]->kind, DODB_NODE_DECIMAL);
    EXPECT_EQ(vals[19]->kind, DODB_NODE_STRING);
    ASSERT_EQ(Map("INSERT INTO things VALUES (NULL, (1, NULL, 3.5), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), "
                  "5, 6, NULL)"),
              20);
    const char* bad[] = {
        "INSERT INTO things VALUES (1, (1, 2), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), 5, 6, 'x')",
        "INSERT INTO things VALUES (1, (1, 'a', 3), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), 5, 6, 'x')",
        "INSERT INTO things VALUES (1, 7, (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), 5, 6, 'x')",
        "INSERT INTO things VALUES ((1, 2), (1, 2, 3), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), 5, 6, 'x')",
        "INSERT INTO things VALUES (1, (1, 2, 3), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), 5, 6)",
        "INSERT INTO things VALUES (1, (1, 2, 3), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), 5, 6, 'x', 8)",
        "INSERT INTO things VALUES (1, (1, 2, 3, 4), (0, 0, 1, 1), (1, 0, 0, 0, 1, 0, 0, 0, 1), 5, 6, 'x')",
    };
    for (const char* text : bad) EXPECT_EQ(Map(text), DODB_E_INVALID) << text;
}

TEST_F(Columns, InsertValuesWithAColumnList) {
    std::vector<uint32_t> cols;
    ASSERT_EQ(Map("INSERT INTO things (pos, id) VALUES ((1, 2, 3), 5)", &cols), 4);
    EXPECT_EQ(cols, (std::vector<uint32_t>{1, 2, 3, 0}));
    ASSERT_EQ(Map("INSERT INTO things (pos.y, bounds.max_y, m.m21, v_1) VALUES (7, 8, 9, 10)", &cols), 4);
    EXPECT_EQ(cols, (std::vector<uint32_t>{2, 7, 15, 18}));
    std::vector<const SqlNode*> vals;
    ASSERT_EQ(Map("INSERT INTO things (id, pos) VALUES (1, NULL)", &cols, &vals), 4);  // a NULL compound
    EXPECT_EQ(cols, (std::vector<uint32_t>{0, 1, 2, 3}));
    for (int k = 1; k < 4; ++k) EXPECT_EQ(vals[k]->kind, DODB_NODE_NULL);
    ASSERT_EQ(Map("INSERT INTO things (things.s) VALUES ('q')", &cols), 1);
    EXPECT_EQ(cols[0], 19u);
    struct Case {
        const char* text;
        int64_t rc;
    } cases[] = {
        {"INSERT INTO things (nope) VALUES (1)", DODB_E_NO_COLUMN},
        {"INSERT INTO things (id, nope) VALUES (1)", DODB_E_NO_COLUMN},  // names first, then counts
        {"INSERT INTO things (pos.w) VALUES (1)", DODB_E_NO_COLUMN},
        {"INSERT INTO things (id, id) VALUES (1, 2)", DODB_E_INVALID},
        {"INSERT INTO things (pos_1, pos) VALUES (1, (1, 2, 3))", DODB_E_INVALID},
        {"INSERT INTO things (id, s) VALUES (1)", DODB_E_INVALID},
        {"INSERT INTO things (id) VALUES (1, 2)", DODB_E_INVALID},
        {"INSERT INTO things (pos) VALUES (1)", DODB_E_INVALID},
        {"INSERT INTO things (id) VALUES ((1, 2))", DODB_E_INVALID},
    };
    for (const Case& c : cases) EXPECT_EQ(Map(c.text), c.rc) << c.text;
    const SqlNode* out[kDoDbMaxInsertPairs];
    uint32_t idx[kDoDbMaxInsertPairs];
    EXPECT_EQ(dodb_insert_map_values(nullptr, nullptr, nullptr, out, idx), DODB_E_INVALID);
}

TEST_F(Columns, IntegerLiteralRanges) {
    struct Case {
        const char* literal;
        int range;
        uint64_t bits;
    } cases[] = {
        {"5", 0, 5},
        {"-5", 0, uint64_t(-5)},
        {"-9223372036854775808", 0, uint64_t(INT64_MIN)},
        {"9223372036854775807", 0, uint64_t(INT64_MAX)},
        {"9223372036854775808", 1, uint64_t(1) << 63},
        {"18446744073709551615", 1, ~uint64_t(0)},
        {"18446744073709551616", 2, 0},
        {"-9223372036854775809", -2, 0},
        {"-18446744073709551617", -2, 0},
    };
    for (const Case& c : cases) {
        const SqlNode* w = parser_.Where(std::string("SELECT * FROM things WHERE id = ") + c.literal);
        ASSERT_NE(w, nullptr) << c.literal;
        uint64_t bits = 0;
        EXPECT_EQ(dodb_integer_literal_range(w->b, &bits), c.range) << c.literal;
        if (c.range == 0 || c.range == 1) {
            EXPECT_EQ(bits, c.bits) << c.literal;
        }
    }
    EXPECT_EQ(dodb_integer_literal_range(nodes_.Dec(1.0), nullptr), -1);
}

TEST_F(Columns, TimestampLiterals) {
    struct Case {
        const char* text;
        int rc;
        int64_t value;
    } cases[] = {
        // the parser itself is tested with the defaults; these are what string literals add
        {"1970-01-02T00:00:01.5", 0, 86401500000},
        {"2024-02-31", 0, 1709337600000000},  // the day is not checked against the month
        {"1970-01-01T00:00:00.", -1, 0},
        {"1970-01-01T00:00:00Z", -1, 0},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(dodb_timestamp_literal(nodes_.Str(c.text), &v), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int64_t v = 0;
    EXPECT_EQ(dodb_timestamp_literal(nodes_.Int(-42), &v), 0);
    EXPECT_EQ(v, -42);
    EXPECT_EQ(dodb_timestamp_literal(nodes_.UInt(~uint64_t(0)), &v), -1);
    EXPECT_EQ(dodb_timestamp_literal(nodes_.Dec(1.0), &v), -1);
    EXPECT_EQ(dodb_timestamp_literal(nullptr, &v), -1);
}

}  // namespace
