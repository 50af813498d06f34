// An AND of integer comparisons, nested any way, on the column-scan path: the rows and
// the COUNT equal a plain model's on random tables of every integer kind with NULLs,
// bitmap indexes and growth past the zone-map page, with the combined-bitmap step in the
// plan (selective first leaves end row by row, the others scan every column).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"
#include "ResultDecode.h"

namespace {

using namespace dodbtest;
using resultdecode::FindStep;
using resultdecode::Ok;
using resultdecode::PlanSteps;
using Int128 = __int128;

struct KindColumn {
    const char* name;
    const char* type;
    Int128 lo, hi;
};

const KindColumn kColumns[] = {
    {"a8", "INT8", -128, 127},
    {"a16", "INT16", -32768, 32767},
    {"a32", "INT", INT32_MIN, INT32_MAX},
    {"a64", "BIGINT", INT64_MIN, INT64_MAX},
    {"u8", "UINT8", 0, 255},
    {"u16", "UINT16", 0, 65535},
    {"u32", "UINT32", 0, UINT32_MAX},
    {"u64", "UINT64", 0, Int128(UINT64_MAX)},
};
constexpr int kKinds = sizeof(kColumns) / sizeof(kColumns[0]);

std::string ConjunctionText(Int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    unsigned __int128 m = negative ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
    std::string s;
    while (m) {
        s.insert(s.begin(), char('0' + int(m % 10)));
        m /= 10;
    }
    return negative ? "-" + s : s;
}

bool Holds(Int128 x, Int128 c, int op) {
    switch (op) {
        case 0: return x == c;
        case 1: return x != c;
        case 2: return x < c;
        case 3: return x <= c;
        case 4: return x > c;
        default: return x >= c;
    }
}

const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};

struct Leaf {
    int column;
    int op;
    Int128 constant;
};

class Conjunction : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        dodb_wal_suppress(1);
        dodb_stmt_cache_clear();
    }
};

TEST_F(Conjunction, AndsOfIntegerComparisonsMatchAModelOnTheScanPath) {
    std::mt19937_64 rng(139);
    std::string create = "CREATE TABLE c (id BIGINT";
    for (const auto& k : kColumns) create += std::string(", ") + k.name + " " + k.type;
    Ok(create + ")");
    Ok("CREATE INDEX ON c (a16) USING BITMAP");
    // values near a few centres, so comparisons select anywhere from no rows to all
    std::vector<std::vector<Int128>> cells(kKinds);
    std::vector<std::vector<bool>> nulls(kKinds);
    auto draw = [&](const KindColumn& k) {
        const Int128 span = k.hi - k.lo;
        switch (rng() % 4) {
            case 0: return k.lo + Int128(rng() % 8);
            case 1: return k.hi - Int128(rng() % 8);
            case 2: return k.lo + span / 2 + Int128(rng() % 64) - 32;
            default: return k.lo + Int128((unsigned __int128)rng() % (unsigned __int128)(span + 1));
        }
    };
    const int kRows = 9000;  // past 1,024-row growth steps and two 4,096-row pages
    for (int at = 0; at < kRows; at += 100) {
        std::string sql = "INSERT INTO c VALUES ";
        for (int r = at; r < at + 100; ++r) {
            sql += r > at ? ", (" : "(";
            sql += std::to_string(r);
            for (int k = 0; k < kKinds; ++k) {
                const bool isNull = rng() % 20 == 0;
                const Int128 v = draw(kColumns[k]);
                cells[k].push_back(v);
                nulls[k].push_back(isNull);
                sql += ", " + (isNull ? std::string("NULL") : ConjunctionText(v));
            }
            sql += ")";
        }
        Ok(sql);
    }
    int sparse = 0;
    for (int q = 0; q < 300; ++q) {
        const int n = 2 + int(rng() % 15);  // 2 .. 16 leaves
        std::vector<Leaf> leaves;
        for (int i = 0; i < n; ++i) {
            const int column = int(rng() % kKinds);
            // mostly wide-open comparisons, so that many leaves are scanned before few rows remain
            int op = int(rng() % 6);
            Int128 constant = draw(kColumns[column]);
            if (rng() % 3) {
                op = rng() % 2 ? 4 : 2;
                constant = op == 4 ? kColumns[column].lo + 3 : kColumns[column].hi - 3;
            }
            if (rng() % 10 == 0) constant += rng() % 2 ? Int128(1) << 70 : -(Int128(1) << 70);  // past every kind
            leaves.push_back(Leaf{column, op, constant});
        }
        // the leaves nested as a random binary AND tree
        std::vector<std::string> parts;
        for (const Leaf& l : leaves) parts.push_back(std::string(kColumns[l.column].name) + " " + kOps[l.op] + " " + ConjunctionText(l.constant));
        while (parts.size() > 1) {
            const size_t i = rng() % (parts.size() - 1);
            parts[i] = "(" + parts[i] + " AND " + parts[i + 1] + ")";
            parts.erase(parts.begin() + long(i) + 1);
        }
        std::vector<int64_t> want;
        for (int r = 0; r < kRows; ++r) {
            bool ok = true;
            for (const Leaf& l : leaves) ok = ok && !nulls[l.column][r] && Holds(cells[l.column][r], l.constant, l.op);
            if (ok) want.push_back(r);
        }
        if (want.size() * 32 <= size_t(kRows)) ++sparse;
        const std::string where = " FROM c WHERE " + parts[0];
        const auto count = Ok("SELECT COUNT(*)" + where);
        ASSERT_EQ(count.rows.size(), 1u) << where;
        EXPECT_EQ(count.at(0, 0).i, int64_t(want.size())) << where;
        const auto* filter = FindStep(PlanSteps(), 3);
        ASSERT_NE(filter, nullptr) << where;
        EXPECT_EQ(filter->op, 16) << "not the combined-bitmap path: " << where;
        const auto ids = Ok("SELECT id" + where + " ORDER BY id");
        EXPECT_EQ(ids.Ints(0), want) << where;
    }
    EXPECT_GT(sparse, 30);
    EXPECT_LT(sparse, 270);
}

TEST_F(Conjunction, OtherShapesStayOnTheRowPath) {
    Ok("CREATE TABLE d (x INT, y INT, f DOUBLE, s VARCHAR)");
    Ok("INSERT INTO d VALUES (1, 2, 0.5, 'a'), (3, 4, 1.5, 'b'), (5, 6, 2.5, 'c'), (7, 8, 3.5, 'd')");
    struct Case {
        const char* where;
        int64_t count;
    };
    const Case cases[] = {
        {"x > 1 AND y < 8 AND f > 1.0", 2},      // a DOUBLE leaf
        {"x > 1 AND y < 8 AND s <> 'b'", 1},     // a text leaf
        {"x > 1 AND (y < 4 OR y > 6) AND x < 9", 1},  // an OR inside
        {"x > 1 AND y < 8 AND y IS NOT NULL", 2},  // a NULL test
    };
    for (const Case& c : cases) {
        const auto r = Ok(std::string("SELECT COUNT(*) FROM d WHERE ") + c.where);
        EXPECT_EQ(r.at(0, 0).i, c.count) << c.where;
        const auto* filter = FindStep(PlanSteps(), 3);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->op, 15) << c.where;
    }
}

}  // namespace
