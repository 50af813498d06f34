// One chunk's smooth surface: LOD 0 against the naive per-edge reference on random and
// analytic fields, the sphere's topology, area, volume and outward normals, the retry to
// finer LODs, the decimated type scan, the shell pass across a built neighbour and the
// terrain function standing in for a missing one, the squeeze and the transition cells
// toward a finer neighbour with no crack on the shared face, sizes that are not a multiple
// of the step, and the water-box pass against the full pass.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "Ecs/DoDB/DoDbCore.h"
#include "McMeshChecks.h"
#include "Terrain/Voxel/McExtract.h"
#include "Terrain/Voxel/VoxelDensity.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
using McMeshChecks::Pos;

// Each test samples a density field on a cubic grid, hands the raw array to McExtract and judges
// the returned ChunkSurface by mesh checks, closed-form values or a second extraction. Density
// above 0 counts as solid. Density, type and neighbour grids are all flat arrays with y running
// fastest, then z, then x, so a helper that changes that order breaks the others. Vertex positions
// are local to the chunk, so tests that compare two chunks must allow for their origins. Many
// checks also lean on the order of the output: regular vertices first, transition vertices after
// them.
constexpr uint8_t kNone[6] = {255, 255, 255, 255, 255, 255};
constexpr float kZero[3] = {0, 0, 0};

using Field3 = std::function<float(float, float, float)>;

// Samples f at world origin + (x, y, z), rounded through half precision like stored densities.
std::vector<float> Sample(uint32_t n, const float o[3], const Field3& f, bool half = true) {
    // n cells need n + 1 samples per axis, so the last plane of one chunk is the first plane of
    // the next. With n = 16, sample 16 here and sample 0 of the chunk at origin + 16 read the same
    // world point.
    const uint32_t m = n + 1;
    std::vector<float> g(size_t(m) * m * m);
    for (uint32_t x = 0; x < m; ++x)
        for (uint32_t z = 0; z < m; ++z)
            for (uint32_t y = 0; y < m; ++y) {
                float v = f(o[0] + x, o[1] + y, o[2] + z);
                if (half) v = dodb_half_to_float(dodb_float_to_half_rne(v));
                // With m = 17 the sample (x, y, z) = (1, 2, 3) lands at 2 + 17 * (3 + 17 * 1) =
                // 342.
                g[y + size_t(m) * (z + size_t(m) * x)] = v;
            }
    return g;
}

// Loses nothing on a grid that Sample already rounded, because a half value widened to float
// converts back to itself. Chunk and neighbour therefore agree on their shared plane.
std::vector<uint16_t> Halves(const std::vector<float>& g) {
    std::vector<uint16_t> h(g.size());
    for (size_t i = 0; i < g.size(); ++i) h[i] = dodb_float_to_half_rne(g[i]);
    return h;
}

// Both inputs must be unit vectors. Rounding can push the dot product of two equal normals just
// past 1, where acos gives NaN, hence the clamp.
float AngleDeg(const float* a, const float* b) {
    const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::clamp(d, -1.0f, 1.0f)) * 57.29578f;
}

// A failed ASSERT leaves only this helper, which must return void for that; the calling test
// carries on. The array sizes are checked first because the loops below index by them.
void ExpectWellFormed(const ChunkSurface& s) {
    ASSERT_EQ(s.positions.size(), 3 * s.VertexCount());
    ASSERT_EQ(s.normals.size(), 3 * s.VertexCount());
    ASSERT_EQ(s.indices.size() % 3, 0u);
    for (size_t t = 0; t < s.indices.size(); t += 3) {
        const uint32_t a = s.indices[t], b = s.indices[t + 1], c = s.indices[t + 2];
        ASSERT_LT(std::max({a, b, c}), s.VertexCount());
        // Only the indices must differ. Two distinct vertices at the same position still pass, so
        // this does not rule out a triangle of zero area.
        ASSERT_TRUE(a != b && b != c && a != c) << "triangle " << t / 3;
    }
    for (size_t v = 0; v < s.VertexCount(); ++v) {
        const float* n = &s.normals[3 * v];
        ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f) << "vertex " << v;
    }
}

// Edges used once must lie in one face plane of the chunk; none is used more than twice.
void ExpectInteriorEdgesShared(const ChunkSurface& s, float n) {
    for (const auto& [e, count] : McMeshChecks::EdgeUse(s)) {
        ASSERT_LE(count, 2);
        if (count == 2) continue;
        const auto p = Pos(s, e.first), q = Pos(s, e.second);
        bool onFace = false;
        // Both ends must lie on the same plane: an edge from the x = 0 face to the y = 0 face is
        // still reported. The comparison is exact because a vertex in a face keeps the
        // whole-number coordinate of that face.
        for (int k = 0; k < 3; ++k)
            for (float plane : {0.0f, n})
                if (p[k] == plane && q[k] == plane) onFace = true;
        ASSERT_TRUE(onFace) << "open edge (" << p[0] << "," << p[1] << "," << p[2] << ")-(" << q[0] << "," << q[1]
                            << "," << q[2] << ")";
    }
}

// Each random field has 12 * 12 * 12 = 1728 cells with independent corner signs, so 50 of them
// give 86400 cells spread over the 256 possible sign patterns. The fixed seed makes a failure
// repeatable.
TEST(McExtract, LodZeroMatchesTheNaiveReference) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> val(-1.0f, 1.0f);
    const uint32_t n = 12, m = n + 1;
    std::vector<std::pair<const char*, std::vector<float>>> fields;
    for (int i = 0; i < 50; ++i) {
        std::vector<float> f(m * m * m);
        for (float& v : f) v = val(rng);
        fields.emplace_back("random", std::move(f));
    }
    // Extractor and reference read the same rounded array, so rounding cannot separate them. At x
    // = z = 0 the samples at y = 5 and 6 are about 0.3 and -0.7, which puts the vertex at 5 + 0.3
    // / (0.3 + 0.7) = 5.3.
    fields.emplace_back("plane", Sample(n, kZero, [](float x, float y, float z) { return 5.3f + 0.2f * x - y + 0.1f * z; }));
    // The ball reaches from 1.3 to 11.0 at its extremes and so stays inside the chunk's 0 to 12,
    // while the plane and the waves run out through its side faces.
    fields.emplace_back("ball", Sample(n, kZero, [](float x, float y, float z) {
                            return 4.6f - std::sqrt((x - 6.2f) * (x - 6.2f) + (y - 5.9f) * (y - 5.9f) + (z - 6.4f) * (z - 6.4f));
                        }));
    fields.emplace_back("waves", Sample(n, kZero, [](float x, float y, float z) {
                            return 6.0f + 2.0f * std::sin(0.7f * x) * std::cos(0.5f * z) - y;
                        }));
    for (const auto& [name, f] : fields) {
        SCOPED_TRACE(name);
        ChunkSurface s;
        McExtract::ExtractChunk(n, 0, f.data(), nullptr, kNone, nullptr, kZero, s);
        ASSERT_GT(s.VertexCount(), 0u);
        // Vertex order is left free, but the list sizes must match first, so a vertex emitted
        // twice on one grid edge fails even though its position is right.
        EXPECT_TRUE(McMeshChecks::SamePointSets(McMeshChecks::Vertices(s), McMeshChecks::NaiveVertices(n, f), 1e-5f));
        ExpectWellFormed(s);
        ExpectInteriorEdgesShared(s, float(n));
    }
}

// The radius of 10 around this centre spans 5.8 to 26.3, clear of the faces at 0 and 32, so the
// surface must close without touching a chunk boundary.
TEST(McExtract, SphereIsClosedWithTheRightAreaVolumeAndOutwardNormals) {
    const uint32_t n = 32;
    const float c[3] = {16.3f, 15.8f, 16.1f};
    const auto f = Sample(n, kZero, [&](float x, float y, float z) {
        return 10.0f - std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) + (z - c[2]) * (z - c[2]));
    }, false);
    ChunkSurface s;
    McExtract::ExtractChunk(n, 0, f.data(), nullptr, kNone, nullptr, kZero, s);
    ExpectWellFormed(s);
    EXPECT_TRUE(McMeshChecks::ClosedAndOriented(s));
    // Vertices minus edges plus triangles is 2 for a single sphere; one tunnel through it would
    // give 0 and two separate spheres 4.
    EXPECT_EQ(McMeshChecks::EulerCharacteristic(s), 2);
    const double pi = 3.14159265358979;
    EXPECT_NEAR(McMeshChecks::Area(s), 4 * pi * 100, 0.02 * 4 * pi * 100);
    // The absolute value accepts either winding, and the closedness check above only asks that the
    // winding be consistent. Which way is out is tested through the normals below.
    EXPECT_NEAR(std::fabs(McMeshChecks::SignedVolume(s)), 4.0 / 3 * pi * 1000, 0.02 * 4.0 / 3 * pi * 1000);
    for (uint32_t v = 0; v < s.VertexCount(); ++v) {
        const auto p = Pos(s, v);
        const float* nr = &s.normals[3 * v];
        // Density rises toward the centre, so the outward normal runs against the gradient.
        // Comparing with the radius vector catches a flipped sign as an angle near 180 degrees.
        const float r[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        const float out[3] = {r[0] / len, r[1] / len, r[2] / len};
        ASSERT_LT(AngleDeg(nr, out), 15.0f) << "vertex " << v;
    }
}

struct RetryCase {
    const char* name;
    Field3 f;
    uint32_t lod;
    // True when no surface may come out at any level; false when the result must equal the LOD 0
    // mesh of the same field.
    bool empty;
};

// Step 4 samples y = 0, 4, 8, 12, 16 and step 2 the even values, so both see only air in the sheet
// fields. A surface can then come only from LOD 0, where the edges 4 to 5 and 5 to 6 change sign.
TEST(McExtract, EmptyChunksAndTheRetryAtFinerLods) {
    const uint32_t n = 16;
    const RetryCase cases[] = {
        {"all positive", [](float, float, float) { return 0.7f; }, 2, true},
        {"all positive lod 1", [](float, float, float) { return 0.7f; }, 1, true},
        {"all negative", [](float, float, float) { return -0.4f; }, 2, true},
        {"all negative lod 0", [](float, float, float) { return -0.4f; }, 0, true},
        // Solid only at y = 5: the steps 4 and 2 never sample it.
        {"sheet at lod 2", [](float, float y, float) { return y == 5.0f ? 1.0f : -1.0f; }, 2, false},
        {"sheet at lod 1", [](float, float y, float) { return y == 5.0f ? 1.0f : -1.0f; }, 1, false},
    };
    for (const RetryCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        const auto f = Sample(n, kZero, rc.f);
        ChunkSurface s;
        s.positions = {1, 2, 3};  // left over from an earlier call: cleared
        s.normals = {0, 1, 0};
        s.materials = {4};
        s.indices = {0, 0, 0};
        McExtract::ExtractChunk(n, rc.lod, f.data(), nullptr, kNone, nullptr, kZero, s);
        if (rc.empty) {
            // All four arrays went in non-empty, so an early exit that forgets to clear one of
            // them fails here.
            EXPECT_TRUE(s.positions.empty() && s.normals.empty() && s.indices.empty() && s.materials.empty());
            continue;
        }
        ChunkSurface fine;
        McExtract::ExtractChunk(n, 0, f.data(), nullptr, kNone, nullptr, kZero, fine);
        // Without this, two empty meshes would compare equal below and the sheet cases would prove
        // nothing.
        ASSERT_GT(fine.VertexCount(), 0u);
        // Exact equality, order included: the retried result has to be the LOD 0 output itself,
        // not merely a similar surface.
        EXPECT_EQ(s.positions, fine.positions);
        EXPECT_EQ(s.indices, fine.indices);
    }
}

TEST(McExtract, MaterialsSkipWaterAndClearTypesAndStoreTypeMinusOne) {
    // Solid below y = 4.5: every vertex lies on an edge from y = 4 to y = 5.
    const uint32_t n = 8, m = n + 1;
    const auto f = Sample(n, kZero, [](float, float y, float) { return 4.5f - y; });
    struct Case {
        const char* name;
        // The stored material is the chosen type minus one. In the first row the 5 at y = 4 is
        // passed over and the 9 at y = 5 gives 8; in the row with 8 below, taking that 8 would
        // give 7. With 0 on both ends the result stays 0 instead of wrapping to 255.
        uint8_t below, above, expect;
    } cases[] = {
        {"water below", 5, 9, 8},  {"water above", 9, 5, 8},  {"clear below", 0, 9, 8},
        {"type 7 above", 9, 7, 8}, {"type 8 below", 8, 9, 8}, {"nothing", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler type 3 would be stored as 2, which no case expects, so reading a type from
        // any other layer shows up.
        std::vector<uint8_t> types(m * m * m, 3);
        for (uint32_t x = 0; x < m; ++x)
            for (uint32_t z = 0; z < m; ++z) {
                types[4 + m * (z + m * x)] = c.below;
                types[5 + m * (z + m * x)] = c.above;
            }
        ChunkSurface s;
        McExtract::ExtractChunk(n, 0, f.data(), types.data(), kNone, nullptr, kZero, s);
        ASSERT_GT(s.VertexCount(), 0u);
        for (uint8_t mat : s.materials) ASSERT_EQ(mat, c.expect);
    }
}

TEST(McExtract, DecimatedTypesTakeTheFirstSolidTypeDownTheColumn) {
    // At step 2 a coarse sample at y0 = 4 scans y = 6, 5, 4; the surface sits between the
    // coarse samples y = 4 and 6 (at the root 4.5) and its vertices take the type of y = 4.
    const uint32_t n = 8, m = n + 1;
    const auto f = Sample(n, kZero, [](float, float y, float) { return 4.5f - y; });
    struct Case {
        const char* name;
        // The scan runs from y6 down to y4. In "middle" the 0 at y = 6 is skipped and 3 gives 2;
        // in "own type" 5 and 0 are both skipped and the sample's own 2 gives 1.
        uint8_t y4, y5, y6, expect;
    } cases[] = {{"top first", 5, 7, 6, 5},
                 {"middle", 5, 3, 0, 2},
                 {"own type", 2, 0, 5, 1},
                 // None solid: the sample keeps its own 5 and the vertex takes the type above (1).
                 {"no solid type", 5, 7, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> types(m * m * m, 1);
        for (uint32_t x = 0; x < m; ++x)
            for (uint32_t z = 0; z < m; ++z) {
                types[4 + m * (z + m * x)] = c.y4;
                types[5 + m * (z + m * x)] = c.y5;
                types[6 + m * (z + m * x)] = c.y6;
            }
        ChunkSurface s;
        // The second argument here is the step in samples, not the LOD level that ExtractChunk
        // takes.
        McExtract::DecimateAndExtract(n, 2, f.data(), types.data(), s, nullptr, kZero);
        ASSERT_GT(s.VertexCount(), 0u);
        // The coarse samples are 0.5 at y = 4 and -1.5 at y = 6, so the root is 4 + 2 * 0.5 / 2.0
        // = 4.5. The field is linear, so decimation leaves the height unchanged.
        for (size_t v = 0; v < s.VertexCount(); ++v) ASSERT_FLOAT_EQ(s.positions[3 * v + 1], 4.5f);
        for (uint8_t mat : s.materials) ASSERT_EQ(mat, c.expect);
    }
}

// A chunk and its 26 neighbours sampled from one world field.
struct Neighbourhood {
    uint32_t n;
    // Braces still mean a count here: an int does not convert implicitly to a vector, so this
    // makes 27 empty grids. They own the memory the table points into, so this object must outlive
    // every extraction that uses its table.
    std::vector<std::vector<uint16_t>> grids{27};
    NeighbourDensities table{};
    Neighbourhood(uint32_t size, const float o[3], const Field3& f) : n(size) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    // The centre is the chunk itself, whose densities are passed separately, so
                    // its table entry stays null.
                    if (!dx && !dy && !dz) continue;
                    const float no[3] = {o[0] + dx * float(n), o[1] + dy * float(n), o[2] + dz * float(n)};
                    const int slot = NeighbourSlot(dx, dy, dz);
                    grids[slot] = Halves(Sample(n, no, f));
                    // The pointer is taken after the assignment, which replaces the grid's buffer;
                    // taken earlier it would not refer to the new samples.
                    table[slot] = grids[slot].data();
                }
    }
};

TEST(McExtract, ShellPassGivesFaceVerticesTheNeighboursNormal) {
    const uint32_t n = 16;
    // A small ball cut by the shared face x = 16, so one-sided normals would tilt.
    const Field3 f = [](float x, float y, float z) {
        return 4.2f - std::sqrt((x - 16.0f) * (x - 16.0f) + (y - 8.3f) * (y - 8.3f) + (z - 7.6f) * (z - 7.6f));
    };
    // The two chunks meet at world x = 16, the plane through the ball's centre. Each needs its own
    // neighbour table, because slots are relative to the chunk being extracted.
    const float oa[3] = {0, 0, 0}, ob[3] = {16, 0, 0};
    Neighbourhood na(n, oa, f), nb(n, ob, f);
    const auto fa = Sample(n, oa, f), fb = Sample(n, ob, f);
    ChunkSurface a, b, alone;
    McExtract::ExtractChunk(n, 0, fa.data(), nullptr, kNone, &na.table, oa, a);
    McExtract::ExtractChunk(n, 0, fb.data(), nullptr, kNone, &nb.table, ob, b);
    McExtract::ExtractChunk(n, 0, fa.data(), nullptr, kNone, nullptr, oa, alone);
    int matched = 0;
    float worstAlone = 0;
    for (uint32_t i = 0; i < a.VertexCount(); ++i) {
        const auto p = Pos(a, i);
        // A vertex on the shared face has local x = 16 in the first chunk and 0 in the second. The
        // origins differ only in x, so y and z can be compared directly.
        if (p[0] != float(n)) continue;
        bool found = false;
        for (uint32_t j = 0; j < b.VertexCount(); ++j) {
            const auto q = Pos(b, j);
            if (q[0] != 0.0f || std::fabs(q[1] - p[1]) > 1e-5f || std::fabs(q[2] - p[2]) > 1e-5f) continue;
            found = true;
            EXPECT_LT(AngleDeg(&a.normals[3 * i], &b.normals[3 * j]), 2.0f);
            worstAlone = std::max(worstAlone, AngleDeg(&alone.normals[3 * i], &b.normals[3 * j]));
        }
        EXPECT_TRUE(found) << p[1] << "," << p[2];
        matched += found;
    }
    // Guards against passing with no vertices on the face, since the angle checks run only for
    // matched pairs.
    EXPECT_GT(matched, 8);
    // Without the neighbour, the terrain function (all air here) stands in and the normals tilt.
    EXPECT_GT(worstAlone, 5.0f);
}

TEST(McExtract, ShellDensityFallsBackToTheTerrainFunction) {
    // Where no neighbour is built, the shell samples equal what the density build would
    // store for that neighbour.
    const uint32_t n = 16, m = n + 1;
    const float o[3] = {32, 128, -48};
    const float ox[3] = {48, 128, -48}, oy[3] = {32, 144, -48}, oz[3] = {32, 128, -64};
    const auto own = Sample(n, o, [](float, float, float) { return 0.25f; });
    McExtract::ShellSampler sampler(n, own.data(), nullptr, o);
    struct Side {
        const float* origin;
        int x, y, z;  // sample in the chunk's own coordinates
        int lx, ly, lz;  // the same sample in the neighbour's
    };
    // The neighbours start 16 samples away, so x = 17 here is 17 - 16 = 1 there, and z = -1 is -1
    // + 16 = 15 in the chunk that starts at -64.
    const Side sides[] = {{ox, 17, 3, 5, 1, 3, 5}, {ox, 17, 16, 0, 1, 16, 0}, {oy, 4, 17, 9, 4, 1, 9},
                          {oz, 2, 11, -1, 2, 11, 15}};
    int mixed = 0;
    for (const Side& sd : sides) {
        std::vector<uint16_t> dens(m * m * m);
        std::vector<uint8_t> type(m * m * m);
        // One bit per sample, rounded up to whole words: 17 * 17 * 17 = 4913 samples need (4913 +
        // 63) / 64 = 77 words.
        std::vector<uint64_t> bits((m * m * m + 63) / 64);
        VoxelDensity::BuildChunk(sd.origin, n, m, dens.data(), type.data(), bits.data(), -1.0f,
                                 VoxelDensity::SampleLoop::Scalar);
        // The expected value is read back from the stored halves, so the sampler has to reproduce
        // the rounding of a built chunk as well as the function.
        const float want = dodb_half_to_float(dens[sd.ly + m * (sd.lz + m * sd.lx)]);
        EXPECT_FLOAT_EQ(sampler.ShellDensity(sd.x, sd.y, sd.z), want) << sd.x << "," << sd.y << "," << sd.z;
        mixed += want > -1.0f && want < 1.0f;
    }
    EXPECT_EQ(sampler.ShellDensity(3, 4, 5), 0.25f);
    // With a table, the neighbour's grid is read instead.
    NeighbourDensities table{};
    // -0.75 and the chunk's own 0.25 are both exact in half precision, so the value returned shows
    // which grid was read.
    std::vector<uint16_t> plusX(m * m * m, dodb_float_to_half_rne(-0.75f));
    table[size_t(NeighbourSlot(1, 0, 0))] = plusX.data();
    McExtract::ShellSampler withTable(n, own.data(), &table, o);
    EXPECT_EQ(withTable.ShellDensity(17, 3, 5), -0.75f);
    (void)mixed;
}

// The top face of an LOD-1 chunk against its LOD-0 neighbour above.
struct Seam {
    uint32_t n = 16;
    // The height varies between 14.1 and 18.7, so the surface crosses the shared plane y = 16
    // repeatedly and both chunks have part of it.
    Field3 f = [](float x, float y, float z) { return 16.4f + 1.5f * std::sin(0.45f * x + 0.3f) + 0.8f * std::cos(0.37f * z) - y; };
    float oa[3] = {0, 0, 0}, ob[3] = {0, 16, 0};
    ChunkSurface coarse, fine;
    size_t regular = 0;
    Seam() {
        const auto fa = Sample(n, oa, f), fb = Sample(n, ob, f);
        // Each entry is the neighbour's LOD on that face, and 255 means none. Entry 2 is the
        // coarse chunk's top and entry 3 the fine chunk's bottom, so each chunk names the other's
        // level.
        uint8_t lodsA[6] = {255, 255, 0, 255, 255, 255};
        uint8_t lodsB[6] = {255, 255, 255, 1, 255, 255};
        ChunkSurface plain;
        McExtract::ExtractChunk(n, 1, fa.data(), nullptr, kNone, nullptr, oa, plain);
        // The count without any finer neighbour marks where transition vertices begin in the
        // coarse mesh: an index below it is a regular vertex.
        regular = plain.VertexCount();
        McExtract::ExtractChunk(n, 1, fa.data(), nullptr, lodsA, nullptr, oa, coarse);
        McExtract::ExtractChunk(n, 0, fb.data(), nullptr, lodsB, nullptr, ob, fine);
    }
};

TEST(McExtract, SqueezeAndTransitionCellsTowardAFinerNeighbour) {
    Seam s;
    const float n = float(s.n);
    ASSERT_GT(s.coarse.VertexCount(), s.regular);
    ExpectWellFormed(s.coarse);
    // Regular vertices near the face moved into [n - 2, n - 1]; the rest stayed.
    ChunkSurface plain;
    const auto fa = Sample(s.n, s.oa, s.f);
    McExtract::ExtractChunk(s.n, 1, fa.data(), nullptr, kNone, nullptr, s.oa, plain);
    // The squeeze may move regular vertices but not reorder them, which is what allows comparing
    // the two meshes index by index.
    for (size_t v = 0; v < s.regular; ++v) {
        const float before = plain.positions[3 * v + 1], after = s.coarse.positions[3 * v + 1];
        if (before >= n - 2 && before <= n) {
            EXPECT_GE(after, n - 2);
            EXPECT_LE(after, n - 1);
            // With n = 16, a vertex at 16 moves to 15, one at 15 to 14.5, and one at 14 stays put.
            // The last cell shrinks to half its height and stays joined to the cells below.
            EXPECT_FLOAT_EQ(after, n - ((n - before) / 2 + 1));
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(s.coarse.positions[3 * v], plain.positions[3 * v]);
    }
    // Transition vertices fill the layer [n - 1, n], one group per mixed 2 x 2 face cell.
    std::set<std::pair<int, int>> cellsWithTriangles;
    for (size_t v = s.regular; v < s.coarse.VertexCount(); ++v) {
        const float y = s.coarse.positions[3 * v + 1];
        EXPECT_GE(y, n - 1);
        EXPECT_LE(y, n);
    }
    for (size_t t = 0; t < s.coarse.indices.size(); t += 3) {
        if (s.coarse.indices[t] < s.regular) continue;
        float cx = 0, cz = 0;
        for (int k = 0; k < 3; ++k) {
            cx += s.coarse.positions[3 * size_t(s.coarse.indices[t + k])] / 3;
            cz += s.coarse.positions[3 * size_t(s.coarse.indices[t + k]) + 2] / 3;
        }
        // The centroid picks the cell because single vertices can lie on a border between two
        // cells. A centroid at x = 5.3 falls in cell 2, which covers 4 to 6.
        cellsWithTriangles.insert({int(cx / 2), int(cz / 2)});
    }
    const uint32_t m = s.n + 1;
    int mixedCells = 0;
    for (uint32_t su = 0; su + 2 <= s.n; su += 2)
        for (uint32_t sv = 0; sv + 2 <= s.n; sv += 2) {
            // Counts the solid samples among the nine at full resolution. Four solid corners with
            // an air midpoint still make a mixed cell, because the LOD 0 neighbour sees that
            // midpoint.
            int pos = 0;
            for (uint32_t du = 0; du <= 2; ++du)
                for (uint32_t dv = 0; dv <= 2; ++dv) pos += fa[s.n + m * ((sv + dv) + m * (su + du))] > 0;
            if (pos != 0 && pos != 9) {
                ++mixedCells;
                EXPECT_TRUE(cellsWithTriangles.count({int(su / 2), int(sv / 2)})) << su << "," << sv;
            }
        }
    // Every mixed cell was found in the set above, so equal counts also prove that no triangle
    // sits in an unmixed cell.
    EXPECT_EQ(int(cellsWithTriangles.size()), mixedCells);
    EXPECT_GT(mixedCells, 8);
    // Every transition triangle comes with its reverse.
    std::multiset<std::array<uint32_t, 3>> tris;
    for (size_t t = 0; t < s.coarse.indices.size(); t += 3)
        if (s.coarse.indices[t] >= s.regular)
            tris.insert({s.coarse.indices[t], s.coarse.indices[t + 1], s.coarse.indices[t + 2]});
    // The reverse must start at the same vertex with the other two swapped; a rotated copy of it
    // would not be found.
    for (const auto& tr : tris) EXPECT_EQ(tris.count({tr[0], tr[2], tr[1]}), 1u);
}

TEST(McExtract, SharedFaceHasNoCrack) {
    Seam s;
    const float n = float(s.n);
    using Seg = std::pair<std::array<long, 3>, std::array<long, 3>>;
    // Shifts y into the coarse chunk's frame and rounds to 1/10000, so tiny float differences
    // between the two meshes do not split equal points. A fine vertex at y = 0 becomes 160000.
    auto q = [](std::array<float, 3> p, float dy) {
        return std::array<long, 3>{std::lround(p[0] * 1e4f), std::lround((p[1] + dy) * 1e4f), std::lround(p[2] * 1e4f)};
    };
    // Sorting the ends makes direction irrelevant, as triangles on either side of an edge run
    // along it in opposite directions.
    auto seg = [](std::array<long, 3> a, std::array<long, 3> b) { return a < b ? Seg{a, b} : Seg{b, a}; };
    std::set<Seg> coarseFace, fineBoundary;
    for (size_t t = 0; t < s.coarse.indices.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            const auto p = Pos(s.coarse, s.coarse.indices[t + e]), r = Pos(s.coarse, s.coarse.indices[t + (e + 1) % 3]);
            if (p[1] == n && r[1] == n) coarseFace.insert(seg(q(p, 0), q(r, 0)));
        }
    for (const auto& [e, count] : McMeshChecks::EdgeUse(s.fine)) {
        const auto p = Pos(s.fine, e.first), r = Pos(s.fine, e.second);
        // A fine edge used by one triangle is where that mesh stops at the face; an edge shared by
        // two is closed already and needs no partner.
        if (count == 1 && p[1] == 0.0f && r[1] == 0.0f) fineBoundary.insert(seg(q(p, n), q(r, n)));
    }
    ASSERT_GT(fineBoundary.size(), 10u);
    // Equality works both ways: a fine edge without a coarse partner and a surplus coarse edge
    // both fail.
    EXPECT_EQ(coarseFace, fineBoundary);
}

TEST(McExtract, SizeNotAMultipleOfTheStep) {
    // n = 42 at LOD 2: coarse cells end at 40, the squeeze and the transition cells use 42.
    const uint32_t n = 42;
    const auto f = Sample(n, kZero, [](float x, float y, float) { return 20.5f + 0.1f * x - y; });
    ChunkSurface plain, seam;
    McExtract::ExtractChunk(n, 2, f.data(), nullptr, kNone, nullptr, kZero, plain);
    ASSERT_GT(plain.VertexCount(), 0u);
    float maxX = 0;
    for (size_t v = 0; v < plain.VertexCount(); ++v) maxX = std::max(maxX, plain.positions[3 * v]);
    EXPECT_EQ(maxX, 40.0f);
    const uint8_t lods[6] = {0, 255, 255, 255, 255, 255};
    McExtract::ExtractChunk(n, 2, f.data(), nullptr, lods, nullptr, kZero, seam);
    ASSERT_GT(seam.VertexCount(), plain.VertexCount());
    for (size_t v = 0; v < plain.VertexCount(); ++v) {
        const float x = plain.positions[3 * v];
        // At step 4 the transition layer is 2 wide. A vertex at x = 40 moves to 42 - (1 + 2) = 39,
        // while x = 38 gives 42 - (2 + 2) = 38, so the squeeze joins the unmoved part without a
        // jump.
        EXPECT_FLOAT_EQ(seam.positions[3 * v], x >= 38.0f ? 42.0f - ((42.0f - x) / 2 + 2) : x);
    }
    float lo = 1e9f, hi = -1e9f;
    for (size_t v = plain.VertexCount(); v < seam.VertexCount(); ++v) {
        lo = std::min(lo, seam.positions[3 * v]);
        hi = std::max(hi, seam.positions[3 * v]);
    }
    // The layer must start at 40 and reach the real face at 42, although the coarse cells
    // themselves end at 40.
    EXPECT_EQ(lo, 40.0f);
    EXPECT_EQ(hi, 42.0f);
}

TEST(McExtract, WaterBoxPassEqualsTheFullPass) {
    // A pond in one corner: the masked pass over a box around it gives the full pass's
    // surface, at sizes below, at and above the 64-cell mask width.
    for (uint32_t c : {20u, 63u, 64u, 80u}) {
        SCOPED_TRACE(c);
        // The pond lies at high x and y. At c = 80 it spans x from 70.6 to 76.8, wholly past
        // sample 64, while at the three smaller sizes it stays below 64.
        const float px = float(c) - 6.3f, py = float(c) - 5.2f, pz = 4.7f;
        const auto f = Sample(c, kZero, [&](float x, float y, float z) {
            return 3.1f - std::sqrt((x - px) * (x - px) + (y - py) * (y - py) + (z - pz) * (z - pz));
        }, false);
        ChunkSurface full, boxed, wide;
        McExtract::RegularCells(c, f.data(), nullptr, full, false, nullptr, kZero, nullptr);
        // The upper x bound c + 3 lies beyond the last sample, so the pass has to limit the box to
        // the grid.
        const WaterBox pond{int32_t(c) - 11, int32_t(c) + 3, int32_t(c) - 10, int32_t(c), 0, 9};
        McExtract::RegularCells(c, f.data(), nullptr, boxed, false, nullptr, kZero, &pond);
        const WaterBox all{-5, 1000, -5, 1000, -5, 1000};
        McExtract::RegularCells(c, f.data(), nullptr, wide, false, nullptr, kZero, &all);
        ASSERT_GT(full.VertexCount(), 20u);
        // The tolerance is 0: the masked pass must give exactly the same coordinates, though the
        // vertex order may differ.
        EXPECT_TRUE(McMeshChecks::SamePointSets(McMeshChecks::Vertices(boxed), McMeshChecks::Vertices(full), 0.0f));
        EXPECT_TRUE(McMeshChecks::SamePointSets(McMeshChecks::Vertices(wide), McMeshChecks::Vertices(full), 0.0f));
        EXPECT_EQ(boxed.indices.size(), full.indices.size());
        EXPECT_TRUE(McMeshChecks::ClosedAndOriented(boxed));
        // A box that misses the pond sees nothing.
        const WaterBox away{0, 5, 0, 5, 10, 15};
        ChunkSurface none;
        McExtract::RegularCells(c, f.data(), nullptr, none, false, nullptr, kZero, &away);
        EXPECT_EQ(none.VertexCount(), 0u);
    }
}

}  // namespace
