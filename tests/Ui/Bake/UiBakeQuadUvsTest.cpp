// The baked quads' page rectangles: normalisation, sorted replacement and removal.
#include <gtest/gtest.h>

#include "Ui/Bake/UiBakeQuadUvs.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

UiBakeAtlasBlock Block(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t apw, uint32_t aph) {
    UiBakeAtlasBlock b;
    b.paged = true;
    b.ax = ax, b.ay = ay, b.aw = aw, b.ah = ah, b.apw = apw, b.aph = aph;
    return b;
}

TEST(UiBakeQuadUvs, NormalisesTheBlockIntoItsPage) {
    UiBakeQuadUvs& t = UiBakeQuadUvs::Instance();
    t.Clear();
    const struct {
        UiBakeAtlasBlock block;
        uint16_t u0, v0, u1, v1;
    } cases[] = {
        {Block(1024, 0, 1024, 512, 2048, 1024), 32768, 0, 65535, 32768},
        {Block(1024, 10, 1024, 20, 0, 0), 0, 0, 0, 0},
        {Block(1, 3, 1, 1, 3, 4), 21845, 49151, 43690, 65535},  // (3 x 65535 + 2) / 4 = 49151
        {Block(0, 0, 5000, 5000, 4096, 4096), 0, 0, 65535, 65535},  // past the page saturates
        {Block(UINT32_MAX, 0, 10, 1, UINT32_MAX, 1), 65535, 0, 65535, 65535},
    };
    for (const auto& c : cases) {
        t.Set(7, c.block);
        const UiBakeQuadUv* r = t.Find(7);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->u0, c.u0);
        EXPECT_EQ(r->v0, c.v0);
        EXPECT_EQ(r->u1, c.u1);
        EXPECT_EQ(r->v1, c.v1);
        EXPECT_EQ(t.Count(), 1u) << "a second Set replaces";
    }
}

TEST(UiBakeQuadUvs, SortedByQuadAndRemovedByUnpagedBlocks) {
    UiBakeQuadUvs& t = UiBakeQuadUvs::Instance();
    t.Clear();
    for (uint64_t q : {50u, 10u, 30u, 40u, 20u}) t.Set(q, Block(uint32_t(q), 0, 1, 1, 100, 1));
    ASSERT_EQ(t.Count(), 5u);
    for (uint64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.Data()[i].quad, (i + 1) * 10);
        EXPECT_EQ(t.Data()[i].u0, uint16_t(((i + 1) * 10 * 65535 + 50) / 100));
    }
    t.Set(30, UiBakeAtlasBlock{});
    EXPECT_EQ(t.Count(), 4u);
    EXPECT_EQ(t.Find(30), nullptr);
    EXPECT_NE(t.Find(40), nullptr);
    t.Set(35, UiBakeAtlasBlock{});  // a quad without a record: nothing changes
    EXPECT_EQ(t.Count(), 4u);
    EXPECT_TRUE(t.Erase(10));
    EXPECT_FALSE(t.Erase(10));
    EXPECT_EQ(t.Data()[0].quad, 20u);
    EXPECT_EQ(t.Find(5), nullptr);
    EXPECT_EQ(t.Find(60), nullptr);
}

}  // namespace
