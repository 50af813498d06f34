// Water surfaces of one chunk: the byte blend against a scalar loop, the per-column spans
// (full voxels, partial tops over terrain, merging, short spans, water reaching the block
// top), the field values of the sea and column modes, a dry block, and the surface against
// the naive per-edge reference on the field it was extracted from.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "McMeshChecks.h"
#include "Terrain/Voxel/VoxelWaterMesh.h"

namespace {

using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace W = Oskeldar::Quorvane::Terrain::Voxel::VoxelWaterMesh;

// The lengths 1, 15, 1000 and 1003 are not multiples of 16, so a blend that works on 16 bytes at a
// time also has to get the rest right.
TEST(VoxelWaterMesh, BlendFillAgainstTheScalarLoop) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint64_t length : {1ull, 15ull, 16ull, 1000ull, 1003ull}) {
        std::vector<uint8_t> p(length), c(length), out(length);
        for (uint64_t i = 0; i < length; ++i) p[i] = uint8_t(byte(rng)), c[i] = uint8_t(byte(rng));
        for (float f : {0.0f, 0.1f, 0.25f, 0.5f, 0.73f, 0.998f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << length << " " << f);
            W::BlendFill(p.data(), c.data(), length, f, out.data());
            // The weight is a fraction of 256, and the 128 rounds the shift. For f = 0.73, a is
            // 187, and bytes 100 and 200 give (100 * 69 + 200 * 187 + 128) >> 8 = 173. With a at 0
            // or 256 the formula returns p or c exactly.
            const long a = std::lround(256.0f * f);
            for (uint64_t i = 0; i < length; ++i)
                ASSERT_EQ(out[i], uint8_t((p[i] * (256 - a) + c[i] * a + 128) >> 8)) << i;
            if (f == 0.0f) {
                EXPECT_EQ(out, p);
            }
            if (f == 1.0f) {
                EXPECT_EQ(out, c);
            }
        }
    }
    // The extremes at half weight: 255 * 128 + 128 = 32768, one more than a signed 16-bit value
    // holds. Shifted by 8 it is 128, in both directions.
    const uint8_t lo[32] = {}, hi[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                         255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    uint8_t mid[32];
    W::BlendFill(lo, hi, 32, 0.5f, mid);
    for (uint8_t v : mid) EXPECT_EQ(v, 128);
    W::BlendFill(hi, lo, 32, 0.5f, mid);
    for (uint8_t v : mid) EXPECT_EQ(v, 128);
}

// bytes holds fills with a border of one voxel, so its coordinates run from -1 to n. density holds
// the corner samples 0 to n, with y running fastest. A new block is dry and open.
struct Block {
    uint32_t n;
    std::vector<uint8_t> bytes;
    std::vector<float> density;
    explicit Block(uint32_t size) : n(size), bytes(size_t(size + 2) * (size + 2) * (size + 2), 0),
                                    density(size_t(size + 1) * (size + 1) * (size + 1), -1.0f) {}
    void Set(int x, int y, int z, uint8_t v) { bytes[W::BlockIndex(n, x, y, z)] = v; }
    void Column(int x, int z, int y0, int y1, uint8_t v) {
        for (int y = y0; y <= y1; ++y) Set(x, y, z, v);
    }
};

TEST(VoxelWaterMesh, ColumnSpans) {
    const float oy = 40.0f;
    const float snap = 1.0f / 64.0f;
    // Sample column (4, 4) touches the voxel columns (3, 3) to (4, 4), so water in either one
    // reaches it. A full voxel's top is held 1/64 under the next voxel: a run over y 1 and 2 spans
    // 41 to 43 - 1/64. A depth of 4/255 is dropped and 6/255 is kept. Layer 8 is the block's
    // border, and water reaching it gets a top 8 higher, so no surface forms inside the block.
    struct Case {
        const char* name;
        std::function<void(Block&)> fill;
        std::vector<WaterSpan> expect;  // of sample column (4, 4)
    } cases[] = {
        {"full voxel run", [](Block& b) { b.Column(3, 3, 1, 2, 255); }, {{oy + 3 - snap, oy + 1}}},
        {"partial top", [](Block& b) { b.Column(3, 3, 1, 1, 255), b.Set(3, 2, 3, 128); }, {{oy + 2 + 128 / 255.0f, oy + 1}}},
        {"one dry voxel between", [](Block& b) { b.Column(3, 3, 1, 1, 255), b.Column(3, 3, 3, 3, 255); },
         {{oy + 4 - snap, oy + 1}}},
        {"two dry voxels between", [](Block& b) { b.Column(3, 3, 1, 1, 255), b.Column(3, 3, 4, 4, 255); },
         {{oy + 2 - snap, oy + 1}, {oy + 5 - snap, oy + 4}}},
        {"neighbour columns merge", [](Block& b) { b.Column(3, 3, 1, 1, 255), b.Column(4, 4, 2, 2, 255); },
         {{oy + 3 - snap, oy + 1}}},
        {"too thin (3)", [](Block& b) { b.Set(3, 2, 3, 3); }, {}},
        {"too thin (4)", [](Block& b) { b.Set(3, 2, 3, 4); }, {}},
        {"thin but kept (6)", [](Block& b) { b.Set(3, 2, 3, 6); }, {{oy + 2 + 6 / 255.0f, oy + 2}}},
        {"reaches the block top", [](Block& b) { b.Column(3, 3, 5, 8, 40); }, {{oy + 8 + 8, oy + 5}}},
        {"over terrain", [](Block& b) {
             // Solid below 2.5: the cell at y = 2 is half terrain, so the top rises by 0.5.
             for (uint32_t x = 0; x <= b.n; ++x)
                 for (uint32_t z = 0; z <= b.n; ++z)
                     for (uint32_t y = 0; y <= b.n; ++y) b.density[y + (b.n + 1) * (z + (b.n + 1) * x)] = 2.5f - y;
             b.Set(3, 2, 3, 25);
         },
         {{oy + 2 + 25 / 255.0f + 0.5f, oy + 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b(8);
        c.fill(b);
        const auto box = W::WetBox(b.bytes.data(), b.n);
        ASSERT_TRUE(box.has_value());
        const auto& table = W::ColumnSpans(b.bytes.data(), b.n, b.density.data(), oy, &*box);
        const auto& got = table.At(b.n, 4, 4);
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].top, c.expect[i].top) << i;
            EXPECT_FLOAT_EQ(got[i].bottom, c.expect[i].bottom) << i;
        }
        // Columns that touch no water column with water get nothing.
        EXPECT_TRUE(table.At(b.n, 6, 6).empty());
    }
}

// The box starts one below the lowest wet voxel on each axis. It ends two above the highest on x
// and z (2 to 4, 6 to 8) and three above on y (4 to 7). A fill of 1 in the border counts as wet,
// and x0 = -2 shows that the box is not clamped to the block.
TEST(VoxelWaterMesh, WetBoxMargins) {
    Block b(8);
    EXPECT_FALSE(W::WetBox(b.bytes.data(), b.n).has_value());
    b.Set(2, 3, 5, 9);
    b.Set(-1, 4, 6, 1);
    const auto box = W::WetBox(b.bytes.data(), b.n);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->x0, -2);
    EXPECT_EQ(box->x1, 4);
    EXPECT_EQ(box->y0, 2);
    EXPECT_EQ(box->y1, 7);
    EXPECT_EQ(box->z0, 4);
    EXPECT_EQ(box->z1, 8);
}

TEST(VoxelWaterMesh, SeaAndColumnFieldValues) {
    const uint32_t n = 8, m = n + 1;
    const float origin[3] = {0, 60, 0};
    std::vector<float> dens(m * m * m, -1.0f);
    std::vector<uint8_t> types(m * m * m, 5);
    auto at = [&](uint32_t x, uint32_t y, uint32_t z) { return y + m * (z + m * x); };
    types[at(1, 2, 1)] = 0;
    dens[at(2, 1, 2)] = 0.25f;
    std::vector<float> field;
    // Sea mode takes the smaller of 63.5 - Y and the negated density, so rock cuts the water off.
    // At Y = 61 that is min(2.5, -0.25) = -0.25. A sample whose type is not water gets -1000.
    W::BuildField(n, dens.data(), types.data(), origin, false, nullptr, false, nullptr, nullptr, field);
    EXPECT_FLOAT_EQ(field[at(0, 3, 0)], 0.5f);   // Y = 63
    EXPECT_FLOAT_EQ(field[at(0, 4, 0)], -0.5f);  // Y = 64
    EXPECT_FLOAT_EQ(field[at(1, 2, 1)], -1000.0f);
    EXPECT_FLOAT_EQ(field[at(2, 1, 2)], -0.25f);  // below the sea level: the density decides

    // Column water: bounded (bits 0 and 1), free (bit 0) and none.
    std::vector<WaterColumnRecord> records(m * m);
    // A record holds top, bottom and flag bits. The bounded one is capped by the negated density,
    // here 1, while the free one is limited by its own bottom instead and can reach 2. Records
    // left at their defaults give no water.
    records[0 * m + 0] = {66.0f, 62.0f, 3};
    records[1 * m + 1] = {66.0f, 62.0f, 1};
    records[2 * m + 2] = {66.0f, 62.0f, 0};
    types[at(0, 1, 0)] = 0;  // Y = 61, dry terrain below the bottom
    types[at(0, 2, 0)] = 0;  // Y = 62, not below bottom - 0.5
    W::BuildField(n, dens.data(), types.data(), origin, true, &records, false, nullptr, nullptr, field);
    EXPECT_FLOAT_EQ(field[at(0, 1, 0)], -1000.0f);
    EXPECT_FLOAT_EQ(field[at(0, 2, 0)], 1.0f);   // min(66 - 62, 1)
    EXPECT_FLOAT_EQ(field[at(0, 5, 0)], 1.0f);   // type 5 at Y = 65: min(1, 1)
    EXPECT_FLOAT_EQ(field[at(0, 8, 0)], -2.0f);  // Y = 68
    EXPECT_FLOAT_EQ(field[at(1, 1, 1)], -1.0f);  // free: min(66 - 61, 61 - 62)
    EXPECT_FLOAT_EQ(field[at(1, 4, 1)], 2.0f);   // min(66 - 64, 64 - 62)
    EXPECT_FLOAT_EQ(field[at(2, 4, 2)], -1000.0f);
    EXPECT_FLOAT_EQ(field[at(3, 4, 3)], -1000.0f);
}

TEST(VoxelWaterMesh, SurfaceLiesOnTheFieldsZeroLevel) {
    // A pool over a sloped floor, and a dry block.
    const uint32_t n = 16, m = n + 1;
    Block b(n);
    for (uint32_t x = 0; x <= n; ++x)
        for (uint32_t z = 0; z <= n; ++z)
            for (uint32_t y = 0; y <= n; ++y) b.density[y + m * (z + m * x)] = 3.2f + 0.15f * x - y;
    for (int x = 3; x <= 9; ++x)
        for (int z = 4; z <= 11; ++z) b.Column(x, z, 2, 6, 255), b.Set(x, 7, z, uint8_t(60 + 10 * x));
    std::vector<uint8_t> types(m * m * m, 5);
    const float origin[3] = {16, 80, -32};
    const auto box = W::WetBox(b.bytes.data(), n);
    ASSERT_TRUE(box.has_value());
    ChunkSurface s;
    // Build and BuildField get the same inputs, so the reference vertices come from the very field
    // the surface was extracted from.
    W::Build(n, b.density.data(), types.data(), origin, false, nullptr, s, true, b.bytes.data(), &*box);
    std::vector<float> field;
    W::BuildField(n, b.density.data(), types.data(), origin, false, nullptr, true, b.bytes.data(), &*box, field);
    // Two empty point sets would also match, so the surface must first be shown to exist.
    ASSERT_GT(s.VertexCount(), 50u);
    EXPECT_TRUE(McMeshChecks::SamePointSets(McMeshChecks::Vertices(s), McMeshChecks::NaiveVertices(n, field), 1e-5f));
    // The top of the pool: the blended byte per column, under the snap.
    float maxY = 0;
    for (size_t v = 0; v < s.VertexCount(); ++v) maxY = std::max(maxY, s.positions[3 * v + 1]);
    // Positions are relative to the block: the origin's 80 does not appear. The top voxels lie at
    // y = 7 and hold 90 to 150 of 255.
    EXPECT_GT(maxY, 7.0f);
    EXPECT_LT(maxY, 8.0f + 1.0f);

    Block dry(n);
    EXPECT_FALSE(W::WetBox(dry.bytes.data(), n).has_value());
    // s still holds the pool's mesh, so Build has to clear it even when there is no water and the
    // box is null.
    W::Build(n, dry.density.data(), types.data(), origin, false, nullptr, s, true, dry.bytes.data(), nullptr);
    EXPECT_EQ(s.VertexCount(), 0u);
    EXPECT_TRUE(s.indices.empty());
}

}  // namespace
