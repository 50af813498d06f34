// The cell box of a fill grid, the frustum test of a chunk box, the per-draw block and the
// draw order, without a device.
#include "GpuWaterTestSupport.h"

using namespace QvGpuWaterTest;

namespace {

// A cell given in chunk coordinates. It may lie in the halo, so -1 and n are valid as well as 0 to
// n - 1.
struct Wet {
    int x, y, z;
};
// The box is listed as x, y, z pairs of low and high bound, and is compared only when any is true.
struct BoxCase {
    const char* name;
    uint32_t n;
    std::vector<Wet> wet;
    bool any;
    GW::CellBox box;
};

// The low bounds lie one below the lowest wet cell; the high bounds lie two above the highest in x
// and z and three above in y, all clamped to 0..n. A wet cell at y 7 gives 6 to 10, while one at y
// 14 with n 16 gives 13 to 16 instead of 17.
TEST(GpuWaterBox, CellBoundsGrowsTheWetCellsAndClampsToTheChunk) {
    const BoxCase cases[] = {
        {"one wet cell", 32, {{5, 7, 9}}, true, {{4, 7, 6, 10, 8, 11}}},
        {"dry grid", 32, {}, false, {}},
        {"halo cells clamp to the chunk", 32, {{-1, -1, -1}, {32, 32, 32}}, true, {{0, 32, 0, 32, 0, 32}}},
        {"two cells span the box", 16, {{2, 3, 4}, {9, 1, 12}}, true, {{1, 11, 0, 6, 3, 14}}},
        {"top cell gets three above, clamped", 16, {{8, 14, 8}}, true, {{7, 10, 13, 16, 7, 10}}},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        WaterChunk chunk(c.n);
        for (const Wet& w : c.wet) chunk.At(chunk.fill, w.x, w.y, w.z) = 1;
        // No clamped bound can be -9, so a component left unwritten fails the comparison.
        GW::CellBox box{{-9, -9, -9, -9, -9, -9}};
        ASSERT_EQ(GW::CellBounds(chunk.fill.data(), c.n, box), c.any);
        if (c.any) {
            for (int k = 0; k < 6; ++k) EXPECT_EQ(box.v[k], c.box.v[k]) << k;
        }
    }
}

GW::Frustum AxisBox(float lo, float hi) {
    // Outward planes of the cube [lo, hi]^3: n . p + d > 0 outside.
    GW::Frustum f{};
    // Planes 2a and 2a + 1 bound axis a from below and above. With hi = 10, a point at 12 gives 12
    // - 10 = 2, which is outside.
    for (int a = 0; a < 3; ++a) {
        float nlo[3] = {0, 0, 0}, nhi[3] = {0, 0, 0};
        nlo[a] = -1, nhi[a] = 1;
        f.planes[2 * a] = {nlo[0], nlo[1], nlo[2], lo};
        f.planes[2 * a + 1] = {nhi[0], nhi[1], nhi[2], -hi};
    }
    return f;
}

TEST(GpuWaterBox, FrustumVisibleNeedsOneFrustumThatHoldsPartOfTheBox) {
    const GW::Frustum near = AxisBox(0, 10), far = AxisBox(100, 110);
    const GW::Frustum both[2] = {near, far};
    struct Case {
        const char* name;
        const GW::Frustum* frusta;
        uint32_t count;
        float lo[3], hi[3];
        bool visible;
    };
    // With count 1 only the near cube is tested. The empty box has its low x above its high x and
    // must count as visible, although both values lie outside both cubes.
    const Case cases[] = {
        {"no frusta", nullptr, 0, {500, 500, 500}, {532, 532, 532}, true},
        {"inside the first", both, 2, {1, 1, 1}, {3, 3, 3}, true},
        {"inside the second only", both, 2, {101, 101, 101}, {103, 103, 103}, true},
        {"overlapping a face", both, 1, {9, 9, 9}, {20, 20, 20}, true},
        {"outside every frustum", both, 2, {40, 40, 40}, {72, 72, 72}, false},
        {"outside on one axis only", both, 1, {1, 1, 11}, {3, 3, 12}, false},
        {"an empty box", both, 2, {50, 0, 0}, {40, 1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GW::FrustumVisible(c.frusta, c.count, c.lo, c.hi), c.visible);
    }
}

TEST(GpuWaterBox, PerDrawBlockPlacesTheChunkAndOrderRunsFarthestFirst) {
    auto& slots = GW::GpuWaterChunkSlots();
    const float origins[4][3] = {{0, 0, 64}, {0, 0, 320}, {0, 0, 128}, {0, 0, 999}};
    for (int i = 0; i < 4; ++i) {
        slots[i].active = 1;
        slots[i].hasWater = 1;
        slots[i].resolution = 32;
        slots[i].chunkEntity = (uint64_t(0xABCD) << 32) | uint64_t(100 + i);
        std::copy(origins[i], origins[i] + 3, slots[i].origin);
    }
    // At z 999 this slot would lead the order if it were not left out.
    slots[3].freshThisFrame = 1;  // adopted this frame: not drawn yet
    slots[4].parked = 1;          // handing back without cells: nothing to draw
    // Row vectors put the translation in the last row, so view z is world z - 10: 54, 310 and 118
    // for the origins of slots 0 to 2.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1};
    EXPECT_EQ(GW::Detail::DrawOrder(view), std::vector<uint32_t>({1, 2, 0}));
    slots[0].parked = 1;  // handing back with cells: still drawn
    slots[0].active = 0;
    EXPECT_EQ(GW::Detail::DrawOrder(view), std::vector<uint32_t>({1, 2, 0}));
    // Looking along -z turns the order round.
    const float back[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    EXPECT_EQ(GW::Detail::DrawOrder(back), std::vector<uint32_t>({0, 2, 1}));

    uint8_t block[128];
    GW::Detail::PerDrawBlock(slots[1], block);
    float world[16];
    std::memcpy(world, block, 64);
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 320, 1};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(world[k], expected[k]) << k;
    uint32_t words[16];
    std::memcpy(words, block + 64, 64);
    // Only the low 32 bits of chunkEntity arrive: 100 + 1, without the 0xABCD above them.
    EXPECT_EQ(words[0], 101u);
    EXPECT_EQ(words[1] | words[2] | words[3], 0u);
    float colour[4];
    std::memcpy(colour, block + 80, 16);
    for (float v : colour) EXPECT_EQ(v, 1.0f);
    for (int k = 8; k < 16; ++k) EXPECT_EQ(words[k], 0u);
    // The slots are shared state that outlives the test. The checks above are EXPECTs, which do
    // not return, so this reset runs even after a failed one.
    for (auto& s : slots) s = GW::GpuWaterChunkSlot{};
}

}  // namespace
