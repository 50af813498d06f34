// Canvas size resolution and world placement frames over the engine manifest's UiCanvas
// table: scale modes, clamping and rounding, writes only on change, world frames by own
// placement and by a missing follow target.
#include <gtest/gtest.h>

#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/ScreenPixels.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using UiCanvasMetricsTest = uirowstest::UiTablesTest;

// Checks canvas sizing and world frames first as pure calculations with plain inputs, then through
// Tick, which reads the UiCanvas table, writes sizes back, marks changed canvases dirty and lists
// frames for the world ones. The table test fills columns by row index in append order, so row 2
// is canvas 30. The column cast is unchecked: T must match the column's stored type. Screen size
// and the dirty list are shared state, so the table test sets or clears them before the ticks that
// depend on them.
template <typename T>
T* Cells(const char* column) {
    return static_cast<T*>(Ecs::DoDB::TableHandle::FromName("UiCanvas").ColumnForWriteData(column));
}

// In mode 1 a screen canvas takes the reference height and a width of refH * W / H, so 720 * 1920
// / 1080 gives 1280. Results must fit 16 bits, hence the 65535 cap. The 100.5 row tells rounding
// away from zero apart from rounding to even, which would give 100. Negative and NaN screen sizes
// become 0 instead of reaching the integer conversion.
TEST(UiCanvasSizes, ScaleModesClampingAndRounding) {
    const struct {
        uint8_t space, mode;
        uint16_t refH, sizeX, sizeY;
        float W, H;
        uint16_t w, h;
        const char* what;
    } cases[] = {
        {0, 1, 720, 0, 0, 1920, 1080, 1280, 720, "scale with height"},
        {0, 1, 720, 0, 0, 1920, 0, 720, 720, "no screen height: square"},
        {0, 0, 0, 0, 0, 70000, 1080, 65535, 1080, "clamped width"},
        {0, 0, 0, 0, 0, 100.5f, 20.49f, 101, 20, "halves away from zero"},
        {0, 1, 1, 0, 0, 3, 2, 2, 1, "1.5 rounds up"},
        {0, 1, 1000, 0, 0, 100000, 1, 65535, 1000, "scaled width clamped"},
        {1, 1, 720, 300, 200, 1920, 1080, 300, 200, "world canvas: its own size"},
        {0, 0, 0, 0, 0, -5, std::nanf(""), 0, 0, "no screen"},
    };
    for (const auto& c : cases) {
        const UiCanvasSize s = UiCanvasMetrics::ResolveSize(c.space, c.mode, c.refH, c.sizeX, c.sizeY, c.W, c.H);
        EXPECT_EQ(s.width, c.w) << c.what;
        EXPECT_EQ(s.height, c.h) << c.what;
    }
}

void ExpectV3(const float v[3], float x, float y, float z, const char* what) {
    EXPECT_NEAR(v[0], x, 1e-6f) << what;
    EXPECT_NEAR(v[1], y, 1e-6f) << what;
    EXPECT_NEAR(v[2], z, 1e-6f) << what;
}

TEST(UiWorldFrames, OwnPlacementAndItsFailures) {
    UiWorldCanvasPlacement p;
    p.pixelsPerMetre = 100;
    UiWorldCanvasFrame f;
    UiCanvasMetrics::ComposeFrame(p, 200, 100, f);
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(f.followed, 0);
    ExpectV3(f.origin, -1, 0.5f, 0, "origin");
    ExpectV3(f.xStep, 0.01f, 0, 0, "x step");
    ExpectV3(f.yStep, 0, -0.01f, 0, "y step");
    // The fourth float of the first two rows carries the canvas width and height in pixels.
    EXPECT_EQ(f.gpuRows[3], 200);
    EXPECT_EQ(f.gpuRows[7], 100);
    EXPECT_EQ(f.gpuRows[11], 0);

    // A quarter turn about z, at (1, 2, 3): right is +y, down is +x.
    p.position[0] = 1, p.position[1] = 2, p.position[2] = 3;
    // The rotation is a quaternion with w last; a 90 degree turn needs the sine and cosine of 45
    // degrees, both the square root of 0.5.
    const float h = std::sqrt(0.5f);
    p.rotation[2] = h, p.rotation[3] = h;
    // p keeps its 100 pixels per metre from the first half, so only position and rotation differ.
    UiCanvasMetrics::ComposeFrame(p, 200, 100, f);
    EXPECT_EQ(f.valid, 1);
    ExpectV3(f.xStep, 0, 0.01f, 0, "turned x step");
    ExpectV3(f.yStep, 0.01f, 0, 0, "turned y step");
    ExpectV3(f.gpuRows + 12, 1, 2, 3, "centre");
    // With the axes turned, half the height moves the origin along x (50 * 0.01 = 0.5) and half
    // the width along y (100 * 0.01 = 1).
    ExpectV3(f.origin, 1 - 0.5f, 2 - 1, 3, "turned origin");

    // Each row breaks one input and leaves the others usable, so a failure points at a single
    // check.
    const struct {
        float ppm, w, h, pos0, rot3;
        const char* what;
    } bad[] = {{0, 200, 100, 0, 1, "no pixels per metre"},
               {100, 0, 100, 0, 1, "zero width"},
               {100, 200, 100, std::nanf(""), 1, "position not finite"},
               {100, 200, 100, 0, std::nanf(""), "a rotation that is not a number"}};
    for (const auto& c : bad) {
        UiWorldCanvasPlacement q;
        q.pixelsPerMetre = c.ppm;
        q.position[0] = c.pos0;
        q.rotation[3] = c.rot3;
        UiWorldCanvasFrame g;
        UiCanvasMetrics::ComposeFrame(q, c.w, c.h, g);
        EXPECT_EQ(g.valid, 0) << c.what;
        // An invalid frame still gets finite fallback values: a zero origin and unit steps, x to
        // the right and y down.
        ExpectV3(g.origin, 0, 0, 0, c.what);
        ExpectV3(g.xStep, 1, 0, 0, c.what);
        ExpectV3(g.yStep, 0, -1, 0, c.what);
    }
}

TEST_F(UiCanvasMetricsTest, TickWritesChangedSizesAndListsWorldCanvases) {
    SetScreenPixelSize(1920, 1080);
    uirowstest::AppendRows("UiCanvas", {10, 20, 30, 40});
    Cells<uint8_t>("ui_scale_mode")[0] = 1;
    Cells<uint16_t>("ui_ref_h")[0] = 720;
    // 20: a screen canvas at the screen size. 30: a world canvas of 200 x 100 at 100 px a
    // metre. 40: a world canvas that follows an entity that does not exist, without ppm.
    for (int r : {2, 3}) Cells<uint8_t>("ui_space")[r] = 1;
    Cells<uint16_t>("ui_size_x")[2] = 200, Cells<uint16_t>("ui_size_y")[2] = 100;
    Cells<uint16_t>("ui_size_x")[3] = 50, Cells<uint16_t>("ui_size_y")[3] = 50;
    Cells<float>("ui_ppm")[2] = 100;
    // With the other rotation parts at zero, a w of 1 means no turn.
    for (int r : {2, 3}) Cells<float>("rot_3")[r] = 1;
    Cells<uint64_t>("ui_follow")[3] = 987654321;
    Cells<float>("pos_0")[3] = 4;
    Cells<uint64_t>("tags")[2] = 1;
    Cells<int16_t>("ui_sort_layer")[2] = 3;
    // Clearing here keeps marks left by earlier work out of the count after the first tick.
    UiDirtyCanvases::Clear();

    // The count covers canvases whose size was written, world canvases included, since their own
    // size also goes into ui_cw and ui_ch.
    EXPECT_EQ(UiCanvasMetrics::Tick(), 4u);
    EXPECT_EQ(Cells<uint16_t>("ui_cw")[0], 1280);
    EXPECT_EQ(Cells<uint16_t>("ui_ch")[0], 720);
    EXPECT_EQ(Cells<uint16_t>("ui_cw")[1], 1920);
    EXPECT_EQ(Cells<uint16_t>("ui_ch")[1], 1080);
    EXPECT_EQ(Cells<uint16_t>("ui_cw")[2], 200);
    EXPECT_EQ(UiDirtyCanvases::Count(), 4u);
    const std::vector<UiWorldCanvasFrame>& frames = UiCanvasMetrics::WorldFrames();
    ASSERT_EQ(frames.size(), 2u) << "the two world canvases, in row order";
    EXPECT_EQ(frames[0].canvas, 30u);
    EXPECT_EQ(frames[0].valid, 1);
    EXPECT_EQ(frames[0].active, 1);
    EXPECT_EQ(frames[0].sortLayer, 3);
    EXPECT_EQ(frames[0].width, 200);
    ExpectV3(frames[0].origin, -1, 0.5f, 0, "listed origin");
    EXPECT_EQ(frames[1].canvas, 40u);
    EXPECT_EQ(frames[1].followed, 0) << "a follow target that does not exist";
    EXPECT_EQ(frames[1].valid, 0) << "no pixels per metre";
    // The missing target falls back to the canvas's own position, and the centre is filled in even
    // though the frame is invalid.
    ExpectV3(frames[1].gpuRows + 12, 4, 0, 0, "placed by its own position");

    UiDirtyCanvases::Clear();
    EXPECT_EQ(UiCanvasMetrics::Tick(), 0u) << "unchanged screen: nothing written";
    EXPECT_EQ(UiDirtyCanvases::Count(), 0u);
    // World frames are listed on every tick, even when no size changes; only the size writes and
    // dirty marks depend on a change.
    EXPECT_EQ(UiCanvasMetrics::WorldFrames().size(), 2u);

    SetScreenPixelSize(1280, 1024);
    EXPECT_EQ(UiCanvasMetrics::Tick(), 2u) << "the two screen canvases";
    // 720 * 1280 / 1024 = 900. The height of this canvas stays 720, so a change of width alone is
    // enough to count it.
    EXPECT_EQ(Cells<uint16_t>("ui_cw")[0], 900);
    EXPECT_EQ(UiDirtyCanvases::Count(), 2u);
    // The screen size outlives this test, so it goes back to the value set at the start.
    SetScreenPixelSize(1920, 1080);
}

}  // namespace
