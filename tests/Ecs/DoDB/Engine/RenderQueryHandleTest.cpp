// The engine's render-query handle: the refusal report (one message per handle, for its
// first refused table), inert handles, moves, the key setters, and a query described,
// built and executed through the handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/Engine/RenderQuery.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "StoreFixture.h"

using Oskeldar::Quorvane::Ecs::DoDB::RenderQuery;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

class RenderQueryHandle : public enginetest::EngineStore {};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(RenderQueryHandle, TheFirstRefusalIsLoggedOnce) {
    const std::string name(64, 'n');
    RenderQuery q;
    ASSERT_TRUE(q.HasContext());
    CaptureStderr();
    q.From(name.c_str());
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("[ERROR] [#1267] RenderQuery::From REFUSED table '" + name +
                       "' rc=-9 -- the table name is too long for the query builder. This query scans only 0 "
                       "table(s); every refused table is NOT drawn, culled or shadowed. Caps: 16 tables per query, 63 "
                       "chars per table name.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(q.FirstRefusalReason(), 2u);
    EXPECT_EQ(q.FirstRefusalCode(), -9);
    EXPECT_EQ(q.FirstRefusedTable(), name);

    RenderQuery full;
    CaptureStderr();
    for (int i = 0; i < 18; ++i) full.From(("t" + std::to_string(i)).c_str());
    full.From(name.c_str());
    const std::string second = GetCapturedStderr();
    EXPECT_EQ(Count(second, "[#1267]"), 1u) << second;
    EXPECT_NE(second.find("REFUSED table 't16' rc=-9 -- the per-query table cap is already full. This query scans "
                          "only 16 table(s)"),
              std::string::npos)
        << second;
    EXPECT_EQ(full.AcceptedTables(), 16u);
    EXPECT_EQ(full.RefusedTables(), 3u);
    EXPECT_EQ(full.FirstRefusalReason(), 1u);
    EXPECT_EQ(full.FirstRefusedTable(), "t16");
}

TEST_F(RenderQueryHandle, EmptyNamesAndInertHandlesDoNothing) {
    RenderQuery q;
    CaptureStderr();
    q.From("").From(nullptr).Select("").OrderBy(nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(q.AcceptedTables() + q.RefusedTables(), 0u);

    RenderQuery target;
    target.From("x");
    RenderQuery moved(std::move(q));
    target = std::move(moved);  // destroys target's own context
    EXPECT_TRUE(target.HasContext());
    EXPECT_EQ(target.AcceptedTables(), 0u);
    for (RenderQuery* inert : {&q, &moved}) {
        EXPECT_FALSE(inert->HasContext());
        CaptureStderr();
        inert->From(std::string(70, 'z').c_str()).Select("a").OrderBy("a").CullByBounds();
        EXPECT_EQ(GetCapturedStderr(), "");
        uint32_t n = 0, gn = 0;
        void* outs[1] = {&n};
        dodb_rq_group g[1];
        const float planes[24] = {};
        EXPECT_EQ(inert->WhereMask("a", 1, 0), -1);
        EXPECT_EQ(inert->Build(), -1);
        EXPECT_EQ(inert->BindBlockBounds("a", planes, 1), -1);
        EXPECT_EQ(inert->SetKeyCount(1), -1);
        EXPECT_EQ(inert->SetKeyRange(0, 1), -1);
        EXPECT_EQ(inert->BindLodTable(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0), -1);
        EXPECT_EQ(inert->Execute(planes, outs, 1, &n), -1);
        EXPECT_EQ(inert->ExecuteLod(planes, outs, 1, &n, g, 1, &gn), -1);
        EXPECT_EQ(inert->ExecuteLodEx(planes, outs, 1, &n, g, 1, &gn, 4), -1);
    }
}

TEST_F(RenderQueryHandle, KeySettersAndAQueryEndToEnd) {
    std::vector<uint8_t> out(4096);
    for (const char* sql : {"CREATE TABLE h_items (k INT, val INT, mnx FLOAT, mny FLOAT, mnz FLOAT, mxx FLOAT, "
                            "mxy FLOAT, mxz FLOAT)",
                            "INSERT INTO h_items VALUES (3, 30, -1, -1, -1, 1, 1, 1), (1, 10, -1, -1, -1, 1, 1, 1), "
                            "(2, 20, 50, 50, 50, 51, 51, 51), (1, 11, 0, 0, 0, 1, 1, 1)"})
        ASSERT_GT(dodb_exec(sql, strlen(sql), out.data(), out.size()), 0) << sql;
    RenderQuery q;
    EXPECT_EQ(q.SetKeyCount(16384), 0);
    EXPECT_EQ(q.SetKeyCount(16385), -9);
    EXPECT_EQ(q.SetKeyRange(5, 5), -9);
    EXPECT_EQ(q.SetKeyRange(5, 0), 0);
    EXPECT_EQ(q.SetKeyCount(0), 0);
    q.From("h_items").Select("val").Select("k").OrderBy("k", 0).CullByBounds();
    EXPECT_EQ(q.Execute(nullptr, nullptr, 4, nullptr), -1);
    ASSERT_EQ(q.Build(), 0);
    // An orthographic box of half size 10 around the origin (column-major).
    float m[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1};
    float planes[24];
    RenderQuery::ExtractFrustumPlanes(m, planes);
    int32_t vals[4] = {}, keys[4] = {};
    void* outs[2] = {vals, keys};
    uint32_t n = 0, gn = 0;
    dodb_rq_group groups[4];
    ASSERT_EQ(q.ExecuteLod(planes, outs, 4, &n, groups, 4, &gn), 0);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(vals[0], 10);
    EXPECT_EQ(vals[1], 11);
    EXPECT_EQ(vals[2], 30);
    ASSERT_EQ(gn, 2u);
    EXPECT_EQ(groups[0].key, 1u);
    EXPECT_EQ(groups[0].count, 2u);
    EXPECT_EQ(groups[1].key, 3u);
    EXPECT_EQ(groups[1].first, 2u);

    // A compressed column hands out no raw cells: the run refuses instead of reading them.
    ASSERT_EQ(dodb_column_compress_rle("h_items", 7, "val", 3), 0);
    ASSERT_EQ(q.Build(), 0);
    n = 7;
    EXPECT_EQ(q.ExecuteLod(planes, outs, 4, &n, groups, 4, &gn), -9);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(dodb_table_decompress_all(dodb_find_table("h_items", 7)), 0);
    ASSERT_EQ(q.Build(), 0);
    EXPECT_EQ(q.ExecuteLod(planes, outs, 4, &n, groups, 4, &gn), 0);
    EXPECT_EQ(n, 3u);
}

}  // namespace
