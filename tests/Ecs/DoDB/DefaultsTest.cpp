// DEFAULT literals per kind and CHECK range, staging, fill and validity bits, timestamps.
#include "DoDbTestUtil.h"

namespace {

using namespace dodbtest;

dodb_literal Int(int64_t v, bool overflow = false) {
    dodb_literal l{};
    l.kind = DODB_LIT_INTEGER;
    l.value = uint64_t(v);
    l.flags = (v < 0 ? uint32_t(DODB_LIT_NEGATIVE) : 0u) | (overflow ? uint32_t(DODB_LIT_OVERFLOW) : 0u);
    return l;
}

dodb_literal UInt(uint64_t v) {
    dodb_literal l{};
    l.kind = DODB_LIT_INTEGER;
    l.value = v;
    return l;
}

dodb_literal Real(double d) {
    dodb_literal l{};
    l.kind = DODB_LIT_FLOAT;
    std::memcpy(&l.value, &d, 8);
    return l;
}

dodb_literal Str(const std::string& s) {
    static std::vector<std::string> keep;
    keep.push_back(s);
    dodb_literal l{};
    l.kind = DODB_LIT_STRING;
    l.text = keep.back().data();
    l.textLength = uint32_t(s.size());
    return l;
}

struct DefaultCase {
    const char* what;
    uint32_t kind;
    dodb_literal lit;
    int result;
    uint64_t stored;
    bool hasCheck = false;
    int64_t checkMin = 0, checkMax = 0;
};

class DoDbDefaults : public ::testing::Test {
protected:
    void SetUp() override { FreshStore(); }
};

TEST_F(DoDbDefaults, AcceptedAndRefusedByKind) {
    float f15 = 1.5f;
    uint32_t f15bits;
    std::memcpy(&f15bits, &f15, 4);
    double two = 2.0;
    uint64_t twoBits;
    std::memcpy(&twoBits, &two, 8);
    float big = float(18446744073709551615.0);
    uint32_t bigBits;
    std::memcpy(&bigBits, &big, 4);
    std::vector<DefaultCase> cases = {
        {"INT8 128", DODB_INT8, Int(128), -56, 0},
        {"INT8 -128", DODB_INT8, Int(-128), 0, uint64_t(-128)},
        {"INT8 127", DODB_INT8, Int(127), 0, 127},
        {"UINT8 -1", DODB_UINT8, Int(-1), -56, 0},
        {"UINT8 255", DODB_UINT8, Int(255), 0, 255},
        {"UINT8 256", DODB_UINT8, Int(256), -56, 0},
        {"INT16 -32769", DODB_INT16, Int(-32769), -56, 0},
        {"UINT64 max", DODB_UINT64, UInt(18446744073709551615ull), 0, 18446744073709551615ull},
        {"BIGINT 2^64-1", DODB_BIGINT, UInt(18446744073709551615ull), -56, 0},
        {"BIGINT overflow", DODB_BIGINT, Int(1, true), -56, 0},
        {"INT 5 check 10..20", DODB_INT, Int(5), -56, 0, true, 10, 20},
        {"INT 5 check 0..10", DODB_INT, Int(5), 0, 5, true, 0, 10},
        {"INT 1.5", DODB_INT, Real(1.5), -56, 0},
        {"DOUBLE 2", DODB_DOUBLE, Int(2), 0, twoBits},
        {"FLOAT 1.5", DODB_FLOAT, Real(1.5), 0, f15bits},
        {"FLOAT 2^64-1", DODB_FLOAT, UInt(18446744073709551615ull), 0, bigBits},
        {"BOOL 2", DODB_BOOL, Int(2), 0, 2},
        {"VARCHAR 1", DODB_VARCHAR, Int(1), -56, 0},
        {"BLOB 1", DODB_BLOB, Int(1), -56, 0},
        {"MAT4 1", DODB_MAT4, Int(1), -56, 0},
        {"INT 'x'", DODB_INT, Str("x"), -56, 0},
        {"TIMESTAMP text", DODB_TIMESTAMP, Str("1970-01-02 00:00:01"), 0, 86401000000ull},
        {"TIMESTAMP bad", DODB_TIMESTAMP, Str("1970-13-02"), -56, 0},
        {"TIMESTAMP int", DODB_TIMESTAMP, Int(-5), 0, uint64_t(-5)},
    };
    if (g_dodb_cpu.f16c) {
        cases.push_back({"FLOAT16 1.5", DODB_FLOAT16, Real(1.5), 0, 0x3E00});
        cases.push_back({"FLOAT16 3", DODB_FLOAT16, Int(3), 0, 0x4200});
    }
    for (const auto& c : cases) {
        dodb_column col{};
        col.kind = c.kind;
        col.width = dodb_kind_width(c.kind);
        col.hasCheck = c.hasCheck;
        col.checkMin = c.checkMin;
        col.checkMax = c.checkMax;
        int r = dodb_default_from_literal(&col, &c.lit);
        EXPECT_EQ(r, c.result) << c.what;
        if (r == 0) {
            EXPECT_TRUE(col.flags & DODB_COL_HAS_DEFAULT) << c.what;
            EXPECT_EQ(col.defaultValue, c.stored) << c.what;
        } else {
            EXPECT_FALSE(col.flags & DODB_COL_HAS_DEFAULT) << c.what;
        }
    }
    dodb_column col{};
    col.kind = DODB_INT;
    dodb_literal null{};
    null.kind = DODB_LIT_NULL;
    EXPECT_EQ(dodb_default_from_literal(&col, &null), 0);
    EXPECT_FALSE(col.flags & DODB_COL_HAS_DEFAULT);
    dodb_literal other{};
    other.kind = DODB_LIT_OTHER;
    EXPECT_EQ(dodb_default_from_literal(&col, &other), -56);
    EXPECT_EQ(dodb_default_from_literal(nullptr, &null), -56);
}

TEST_F(DoDbDefaults, Float16NeedsF16c) {
    dodb_cpu_flags saved = g_dodb_cpu;
    g_dodb_cpu.f16c = 0;
    dodb_column col{};
    col.kind = DODB_FLOAT16;
    dodb_literal one = Real(1.0);
    EXPECT_EQ(dodb_default_from_literal(&col, &one), -56);
    g_dodb_cpu = saved;
}

TEST_F(DoDbDefaults, VarcharTexts) {
    dodb_column col{};
    col.kind = DODB_VARCHAR;
    dodb_literal s255 = Str(std::string(255, 'a')), s256 = Str(std::string(256, 'a')), empty = Str("");
    EXPECT_EQ(dodb_default_from_literal(&col, &s256), -56);
    EXPECT_EQ(dodb_default_from_literal(&col, &empty), 0);
    EXPECT_EQ(col.defaultValue, 0u);
    EXPECT_EQ(col.defaultLength, 0u);
    dodb_default_release(&col);
    EXPECT_EQ(dodb_default_from_literal(&col, &s255), 0);
    EXPECT_EQ(col.defaultLength, 255u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(col.defaultValue), std::string(255, 'a').data(), 255), 0);
    dodb_default_release(&col);
    EXPECT_EQ(col.flags & DODB_COL_HAS_DEFAULT, 0u);
    EXPECT_EQ(col.defaultValue, 0u);
}

TEST_F(DoDbDefaults, FillWritesCellsAndValidity) {
    dodb_table* t = MakeTable("f", {{"i", DODB_INT}, {"b", DODB_BOOL}, {"v", DODB_VARCHAR}, {"m", DODB_MAT4}});
    for (uint32_t c = 0; c < 4; ++c) std::memset(t->columns[c].validity, 0, 128);
    dodb_literal i7 = Int(7), b2 = Int(2), txt = Str("a default text longer than 22");
    ASSERT_EQ(dodb_default_from_literal(&t->columns[0], &i7), 0);
    ASSERT_EQ(dodb_default_from_literal(&t->columns[1], &b2), 0);
    ASSERT_EQ(dodb_default_from_literal(&t->columns[2], &txt), 0);
    std::memset(t->columns[1].data, 0xFF, 4);
    ASSERT_EQ(dodb_default_fill(&t->columns[0], 10), 0);
    EXPECT_EQ(t->columns[0].validity[0], 0xFF);
    EXPECT_EQ(t->columns[0].validity[1], 0x03);
    EXPECT_EQ(t->columns[0].validity[2], 0x00);
    for (int r = 0; r < 10; ++r) {
        int32_t v;
        std::memcpy(&v, t->columns[0].data + 4 * r, 4);
        EXPECT_EQ(v, 7);
    }
    ASSERT_EQ(dodb_default_fill(&t->columns[1], 10), 0);  // bit 0 of 2: false
    EXPECT_EQ(t->columns[1].data[0], 0x00);
    EXPECT_EQ(t->columns[1].data[1] & 0x03, 0x00);
    ASSERT_EQ(dodb_default_fill(&t->columns[2], 3), 0);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(dodb_text_cell_equals(t->columns[2].data + 32 * r, txt.text, txt.textLength), 1);
    // MAT4 cannot carry a default; a column without one is left alone
    t->columns[3].flags |= DODB_COL_HAS_DEFAULT;
    EXPECT_EQ(dodb_default_fill(&t->columns[3], 3), -56);
    t->columns[3].flags &= ~uint32_t(DODB_COL_HAS_DEFAULT);
    EXPECT_EQ(dodb_default_fill(&t->columns[3], 3), 0);
    EXPECT_EQ(t->columns[3].validity[0], 0);
}

TEST_F(DoDbDefaults, EmptyTextFillZeroesCells) {
    dodb_table* t = MakeTable("e", {{"v", DODB_VARCHAR}});
    std::memset(t->columns[0].data, 0x33, 96);
    dodb_literal empty = Str("");
    ASSERT_EQ(dodb_default_from_literal(&t->columns[0], &empty), 0);
    ASSERT_EQ(dodb_default_fill(&t->columns[0], 3), 0);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(t->columns[0].data[i], 0);
}

TEST_F(DoDbDefaults, StagingMovesIntoColumns) {
    dodb_column scratch{};
    scratch.kind = DODB_INT;
    dodb_literal v = Int(42);
    ASSERT_EQ(dodb_default_from_literal(&scratch, &v), 0);
    dodb_staged_defaults_clear();
    ASSERT_EQ(dodb_staged_default_set(1, &scratch), 0);
    EXPECT_EQ(dodb_staged_default_set(64, &scratch), DODB_E_INVALID);
    dodb_table* t = MakeTable("s", {{"a", DODB_INT}, {"b", DODB_INT}});
    dodb_staged_defaults_apply(t);
    EXPECT_FALSE(t->columns[0].flags & DODB_COL_HAS_DEFAULT);
    EXPECT_TRUE(t->columns[1].flags & DODB_COL_HAS_DEFAULT);
    EXPECT_EQ(t->columns[1].defaultValue, 42u);
    dodb_table* u = MakeTable("s2", {{"a", DODB_INT}, {"b", DODB_INT}});
    dodb_staged_defaults_apply(u);  // the stage was emptied
    EXPECT_FALSE(u->columns[1].flags & DODB_COL_HAS_DEFAULT);
}

TEST(DoDbTimestamp, Parser) {
    struct Case {
        const char* text;
        int result;
        int64_t value;
    } cases[] = {
        {"1970-01-01", 0, 0},
        {"1970-01-01 00:00:00", 0, 0},
        {"1970-01-01T00:00:01.5", 0, 1500000},
        {"2000-03-01 12:34:56.123456789", 0, 951914096123456},
        {"1969-12-31 23:59:59", 0, -1000000},
        {"1600-02-29 00:00:00", 0, -11670998400000000},
        {"1970-01-01 00:00:60", 0, 60000000},
        {"1970-1-01", -1, 0},
        {"1970-01-0", -1, 0},
        {"1970-00-01", -1, 0},
        {"1970-01-32", -1, 0},
        {"1970-01-01X00:00:00", -1, 0},
        {"1970-01-01 24:00:00", -1, 0},
        {"1970-01-01 00:00", -1, 0},
        {"1970-01-01 00:00:00.", -1, 0},
        {"1970-01-01 00:00:00,1", -1, 0},
        {"1970-01-01 00:00:00.1a", -1, 0},
    };
    for (const auto& c : cases) {
        int64_t v = 12345;
        EXPECT_EQ(dodb_parse_timestamp(c.text, strlen(c.text), &v), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int64_t v;
    EXPECT_EQ(dodb_parse_timestamp(nullptr, 10, &v), -1);
}

}  // namespace
