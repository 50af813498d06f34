// Bitmap and hash indexes through NULLs, deletes and the capacity rebuilds: the same table
// with a BITMAP index, a HASH index and no index is changed at random (NULLs included)
// past 1,024 and 4,096 rows, and every kind of WHERE is compared among the three and with
// SQLite after each round.
#include <gtest/gtest.h>

#include "Ecs/DoDB/Sql/Differential/DiffHarness.h"

using namespace difftest;

namespace {

// Both dialects share these statements' text.
bool IndexNullsBoth(Harness& h, const std::string& text, bool query = false) {
    Stmt st;
    st.query = query;
    st.d = st.s = text;
    return h.Run(st);
}

std::string IndexNullsCell(Harness& h) { return h.Chance(0.1) ? "NULL" : std::to_string(h.Int(0, 7)); }

TEST(DoDbIndexNulls, ANullRowLeftBehindByARebuildAndADelete) {
    Harness h("bitmap-null-rebuild", 7000);
    ASSERT_TRUE(IndexNullsBoth(h, "CREATE TABLE t (id INT, g INT);"));
    Stmt index;
    index.d = "CREATE INDEX ON t (g) USING BITMAP;";
    index.s = "CREATE INDEX tg ON t (g);";
    ASSERT_TRUE(h.Run(index));
    for (int id = 1; id <= 1100; ++id)
        ASSERT_TRUE(IndexNullsBoth(h, "INSERT INTO t (id, g) VALUES (" + std::to_string(id) + ", " + (id == 10 ? "NULL" : "5") + ");"));
    ASSERT_TRUE(IndexNullsBoth(h, "DELETE FROM t WHERE id = 10;"));
    for (const char* q : {"SELECT id, g FROM t WHERE g = 0;", "SELECT COUNT(*) FROM t WHERE g = 0;",
                          "SELECT COUNT(*) FROM t WHERE g = 5;", "SELECT COUNT(*) FROM t WHERE g <> 5;",
                          "SELECT COUNT(*) FROM t WHERE g IS NULL;"})
        EXPECT_TRUE(IndexNullsBoth(h, q, true)) << q;
    EXPECT_FALSE(h.failed);
}

TEST(DoDbIndexNulls, BitmapHashAndNoIndexAgreeThroughGrowthAndDeletes) {
    Harness h("index-nulls-model", 7001);
    const char* tables[] = {"tb", "th", "tn"};
    for (const char* t : tables) ASSERT_TRUE(IndexNullsBoth(h, std::string("CREATE TABLE ") + t + " (id INT, g INT, k INT);"));
    Stmt bitmap, hash;
    bitmap.d = "CREATE INDEX ON tb (g) USING BITMAP;";
    bitmap.s = "CREATE INDEX tbg ON tb (g);";
    hash.d = "CREATE INDEX ON th (g) USING HASH;";
    hash.s = "CREATE INDEX thg ON th (g);";
    ASSERT_TRUE(h.Run(bitmap));
    ASSERT_TRUE(h.Run(hash));
    int next = 1;
    // Rounds of inserts (growing past 1,024 then 4,096 rows), updates and deletes. NULLs come
    // in through inserts: the dialect refuses an UPDATE that writes NULL to an indexed column.
    for (int round = 0; round < 12 && !h.failed; ++round) {
        const int inserts = round < 8 ? 700 : 150;
        for (int i = 0; i < inserts && !h.failed; i += 50) {
            std::string values;
            for (int j = 0; j < 50; ++j, ++next)
                values += (j ? ", (" : "(") + std::to_string(next) + ", " + IndexNullsCell(h) + ", " + std::to_string(next % 13) + ")";
            for (const char* t : tables) IndexNullsBoth(h, std::string("INSERT INTO ") + t + " (id, g, k) VALUES " + values + ";");
        }
        for (int i = 0; i < 20 && !h.failed; ++i) {
            const std::string id = std::to_string(h.Int(1, next));
            const std::string change = h.Chance(0.5) ? "DELETE FROM @ WHERE id = " + id + ";"
                                                     : "UPDATE @ SET g = " + std::to_string(h.Int(0, 7)) +
                                                           " WHERE id = " + id + ";";
            for (const char* t : tables) {
                std::string text = change;
                text.replace(text.find('@'), 1, t);
                IndexNullsBoth(h, text);
            }
            // Whole stretches too, so rows move from the end into many holes.
            if (i % 10 == 0)
                for (const char* t : tables)
                    IndexNullsBoth(h, std::string("DELETE FROM ") + t + " WHERE k = " + std::to_string(h.Int(0, 12)) + ";");
        }
        for (const char* t : tables) {
            const std::string from = std::string(" FROM ") + t + " WHERE ";
            for (int v = 0; v < 8 && !h.failed; ++v) {
                const std::string n = std::to_string(v);
                IndexNullsBoth(h, "SELECT COUNT(*)" + from + "g = " + n + ";", true);
                IndexNullsBoth(h, "SELECT id" + from + "g = " + n + " ORDER BY id;", true);
                IndexNullsBoth(h, "SELECT COUNT(*)" + from + "g <> " + n + ";", true);
            }
            IndexNullsBoth(h, "SELECT COUNT(*)" + from + "g IS NULL;", true);
            IndexNullsBoth(h, "SELECT id" + from + "g IS NULL ORDER BY id;", true);
            IndexNullsBoth(h, "SELECT COUNT(*)" + from + "(g = 1 OR g = 3 OR g = 6);", true);
            IndexNullsBoth(h, std::string("SELECT g, COUNT(*) FROM ") + t + " GROUP BY g;", true);
        }
        // Joins that select through the indexed column on either side.
        IndexNullsBoth(h, "SELECT tb.id, th.g FROM tb JOIN th ON tb.id = th.id WHERE tb.g = 2;", true);
        IndexNullsBoth(h, "SELECT tn.id, tb.k FROM tn JOIN tb ON tn.id = tb.id WHERE tb.g = 4;", true);
        IndexNullsBoth(h, "SELECT tb.id FROM tb JOIN th ON tb.id = th.id WHERE th.g IS NULL;", true);
    }
    EXPECT_FALSE(h.failed);
}

}  // namespace
