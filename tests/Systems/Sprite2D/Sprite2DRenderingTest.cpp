// The sprite renderer's steps before the device: the batches it takes from the engine
// manifest's sprite tables, the cull by the circle around each sprite, the sort by `z`
// then texture that keeps table and row order on ties, the instance records and the draws
// of the per-texture path, and the view of a camera row.
#include "Systems/Sprite2D/Sprite2DRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Scene/SceneRows/Rows2D.h"
#include "Scene/SceneRows/SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using Rendering::Systems::Sprite2DDraw;
using Rendering::Systems::Sprite2DRenderingSystem;
using Rendering::Systems::Sprite2DSortKey;
using Rendering::Systems::Sprite2DView;

namespace {

const float kSprite2DRenderingWhite[4] = {1, 1, 1, 1};

// Each test spawns rows and then calls `GatherBatches` followed by `PrepareView`, which returns
// how many sprites it kept and leaves the results in `Instances()` and `Draws()`. The manifest has
// to be applied after the base `SetUp`, since every spawn inserts into a table it declares.
class Sprite2DRendering : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
    }
    // A still sprite; `table` 1 puts it in the moving-sprite table instead.
    static void Sprite(uint64_t entity, float x, float y, int16_t z, uint32_t sprite, float scale = 1, int table = 0,
                       uint64_t tags = 1) {
        // One `scale` serves both axes and the velocity is zero, so the two tables get equal
        // placement. Table 1 is `Sprite2DAnimated`, whose rows also have a `frame` cell.
        const float at[2] = {x, y}, s[2] = {scale, scale}, v[2] = {0, 0};
        const int64_t rc = table == 0 ? Spawn2D::SpawnSprite2D(entity, at, 0, s, z, sprite, kSprite2DRenderingWhite, tags)
                                      : Spawn2D::SpawnSprite2DAnimated(entity, at, v, 0, s, z, sprite, kSprite2DRenderingWhite, 100, tags);
        // A failed assertion returns from this helper only; the calling test runs on with the row
        // missing.
        ASSERT_GE(rc, 0);
    }
    // Only the half extents are set. The centre keeps the struct's default, which the cull cases
    // take to be the origin.
    static Sprite2DView View(float halfWidth, float halfHeight) {
        Sprite2DView v;
        v.halfWidth = halfWidth;
        v.halfHeight = halfHeight;
        return v;
    }
    // The low entity bits of the packed instances, in draw order.
    static std::vector<uint32_t> Order(const Sprite2DRenderingSystem& s) {
        std::vector<uint32_t> out;
        for (const auto& i : s.Instances()) out.push_back(i.entity);
        return out;
    }
};

bool SameDraw(const Sprite2DDraw& a, const Sprite2DDraw& b) {
    return a.texture == b.texture && a.first == b.first && a.count == b.count && a.bindless == b.bindless;
}

TEST_F(Sprite2DRendering, EqualZAndTextureInTwoTablesIsOneDrawInTableOrder) {
    Sprite(1, 0, 0, 0, 7, 1, /*table*/ 0);
    Sprite(2, 0, 0, 0, 7, 1, /*table*/ 1);
    Sprite(3, 1, 0, 0, 7, 1, /*table*/ 0);
    Sprite2DRenderingSystem s;
    // The batches must be gathered after the last spawn and before `PrepareView`, which picks its
    // instances from them.
    s.GatherBatches();
    ASSERT_EQ(s.Batches().size(), 2u);
    ASSERT_EQ(s.PrepareView(View(8, 5)), 3u);
    // The table order is read from the batches instead of being assumed: only the batch of the
    // animated table has a `frame` column. With `Sprite2D` first, entities 1 and 3 precede 2
    // although 3 was spawned last.
    const std::string first = s.Batches()[0].frame ? "Sprite2DAnimated" : "Sprite2D";
    // Ties keep table order, then row order.
    const std::vector<uint32_t> want = first == "Sprite2D" ? std::vector<uint32_t>{1, 3, 2} : std::vector<uint32_t>{2, 1, 3};
    EXPECT_EQ(Order(s), want);
    ASSERT_EQ(s.Draws().size(), 1u);
    EXPECT_TRUE(SameDraw(s.Draws()[0], {7, 0, 3, false}));
}

TEST_F(Sprite2DRendering, TexturesABAAtEqualZSortIntoTwoDrawsAndLowerZComesFirst) {
    Sprite(1, 0, 0, 0, 5);  // A
    Sprite(2, 0, 0, 0, 9);  // B
    Sprite(3, 0, 0, 0, 5);  // A
    Sprite(4, 0, 0, -1, 9);
    Sprite(5, 0, 0, 32767, 1);
    Sprite(6, 0, 0, -32767, 9);
    Sprite2DRenderingSystem s;
    s.GatherBatches();
    ASSERT_EQ(s.PrepareView(View(8, 5)), 6u);
    // By `z`: 6 (-32767), 4 (-1), then the three at 0, then 5 (32767). Within `z` 0 texture 5 goes
    // before 9, giving 1, 3, 2.
    EXPECT_EQ(Order(s), (std::vector<uint32_t>{6, 4, 1, 3, 2, 5}));
    // Entities 6 and 4 differ in `z` but are neighbours with texture 9, so they share a draw.
    // Entity 2 has texture 9 too, yet needs its own draw because texture 5 lies between.
    const std::vector<Sprite2DDraw> want = {{9, 0, 2, false}, {5, 2, 2, false}, {9, 4, 1, false}, {1, 5, 1, false}};
    ASSERT_EQ(s.Draws().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameDraw(s.Draws()[i], want[i])) << i;
    EXPECT_FALSE(s.AtlasReady());
}

// Worked edges: 8.5 - 0.7072 = 7.79 is inside the half width 8, while 8.71 - 0.7072 = 8.003 is
// past it. Scale -2 must count as 2: -9.3 + 1.4144 = -7.89 reaches in. A NaN position has to be
// dropped, though every ordered comparison with it is false.
TEST_F(Sprite2DRendering, TheCullKeepsEverySpriteWhoseCircleReachesTheView) {
    struct Case {
        const char* what;
        float x, y, scale;
        uint32_t sprite;
        uint64_t tags;
        bool drawn;
    };
    // The view: 8 by 5 half extents around the origin. r = scale x 0.7072.
    const Case cases[] = {
        {"inside", 0, 0, 1, 3, 1, true},
        {"centre outside, circle in", 8.5f, 0, 1, 3, 1, true},       // r 0.7072
        {"just past the circle", 8.71f, 0, 1, 3, 1, false},
        {"above, circle in", 0, -6.4f, 2, 3, 1, true},               // r 1.4144
        {"above, out", 0, -6.45f, 2, 3, 1, false},
        {"mirrored scale counts its size", -9.3f, 0, -2, 3, 1, true},
        {"sprite 0", 0, 0, 1, 0, 1, false},
        {"not visible", 0, 0, 1, 3, 2, false},
        {"NaN position", NAN, 0, 1, 3, 1, false},
    };
    uint64_t e = 1;
    for (const Case& c : cases) Sprite(e++, c.x, c.y, 0, c.sprite, c.scale, 0, c.tags);
    Sprite2DRenderingSystem s;
    s.GatherBatches();
    s.PrepareView(View(8, 5));
    const std::vector<uint32_t> drawn = Order(s);
    e = 1;
    for (const Case& c : cases) {
        // Counting, not just searching, also catches a sprite packed twice.
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), uint32_t(e)), c.drawn ? 1 : 0) << c.what;
        ++e;
    }
}

TEST_F(Sprite2DRendering, InstancesCarryTheRowsCellsAndFrameZeroWithoutAFrameColumn) {
    // The id needs more than 32 bits; the instance keeps the low half, 7. Scale 2 is stored in 8.8
    // fixed point as 2 x 256 = 512.
    Sprite(0x1'0000'0007ull, 1.5f, -2.25f, 3, 4, 2, 0);
    Sprite(8, 0, 0, 3, 4, 1, 1);
    uint32_t row = 0;
    // Row and column pointer are looked up after both inserts, so no later insert can move the
    // cell being written.
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(8, "Sprite2DAnimated", &row));
    void* frames = nullptr;
    dodb_rows_epoch epoch{};
    ASSERT_GE(dodb_column_get("Sprite2DAnimated", 16, "frame", 5, &frames, &epoch), 0);
    static_cast<uint16_t*>(frames)[row] = 3;
    Sprite2DRenderingSystem s;
    s.GatherBatches();
    ASSERT_EQ(s.PrepareView(View(8, 5)), 2u);
    for (const auto& i : s.Instances()) {
        if (i.entity == 7) {
            EXPECT_EQ(i.x, 1.5f);
            EXPECT_EQ(i.y, -2.25f);
            EXPECT_EQ(i.scaleX, 512);
            EXPECT_EQ(i.scaleY, 512);
            EXPECT_EQ(i.frame, 0);
            EXPECT_EQ(i.tint, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(i.entity, 8u);
            EXPECT_EQ(i.frame, 3);
        }
    }
}

TEST_F(Sprite2DRendering, TheViewTakesTheCameraAspectOrTheTargetsAndAFloorOnTheHeight) {
    struct Case {
        float ortho, vw, vh;
        uint32_t tw, th;
        float halfWidth, halfHeight;
    };
    // Half height is `ortho` / 2 and half width is that times the aspect: 5 x 160 / 100 = 8, or 5
    // x 300 / 100 = 15 from the target. The negative height meets the same floor as 0: 0.005 x 2 =
    // 0.01.
    const Case cases[] = {
        {10, 160, 100, 50, 50, 8, 5},     // the camera's own aspect
        {10, 0, 100, 300, 100, 15, 5},    // no viewport: the target's
        {0, 100, 100, 1, 1, 0.005f, 0.005f},  // height 0 acts as 0.01
        {-3, 200, 100, 1, 1, 0.01f, 0.005f},
    };
    for (const Case& c : cases) {
        Ecs::Camera2DRecord cam{};
        cam.pos[0] = 3;
        cam.pos[1] = -1;
        cam.orthoHeight = c.ortho;
        cam.viewportW = c.vw;
        cam.viewportH = c.vh;
        const Sprite2DView v = Rendering::Systems::Sprite2DViewOf(cam, c.tw, c.th);
        EXPECT_FLOAT_EQ(v.halfWidth, c.halfWidth) << c.ortho << " " << c.vw;
        EXPECT_FLOAT_EQ(v.halfHeight, c.halfHeight) << c.ortho;
        EXPECT_EQ(v.x, 3.0f);
        EXPECT_EQ(v.y, -1.0f);
    }
}

TEST_F(Sprite2DRendering, TheSortIsStableAtEverySizeAgainstStableSort) {
    std::mt19937 rng(42);
    // Shared by all sizes on purpose of the check: each call gets the scratch as the previous size
    // left it.
    std::vector<Sprite2DSortKey> scratch;
    for (size_t n : {0u, 1u, 2u, 31u, 32u, 33u, 64u, 65u, 1000u, 4097u}) {
        std::vector<Sprite2DSortKey> keys;
        // Seven `z` values and four sprites make 28 distinct keys, so the larger sizes are full of
        // ties. The second field is random and takes no part in the expected order, so a sort that
        // compared it would fail. `row` records the starting position.
        for (size_t i = 0; i < n; ++i)
            keys.push_back({int16_t(int(rng() % 7) - 3), uint16_t(rng() % 3), uint32_t(rng() % 4), uint32_t(i)});
        std::vector<Sprite2DSortKey> want = keys;
        std::stable_sort(want.begin(), want.end(), [](const Sprite2DSortKey& a, const Sprite2DSortKey& b) {
            return a.z != b.z ? a.z < b.z : a.sprite < b.sprite;
        });
        Rendering::Systems::SortSprite2DKeys(keys, scratch);
        ASSERT_EQ(keys.size(), want.size());
        // As `row` is unique within a run, equal rows at every index prove both the order and its
        // stability, and that no key was lost or doubled.
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(keys[i].row, want[i].row) << n << " at " << i;
    }
}

}  // namespace
