// Acoustic rays against a brute-force reference: random segments through random chunk
// sets, whose plane crossings are found by scanning every voxel plane and whose materials
// are read straight from the fixture's blobs; then the fixed cases: open air, one voxel on
// the direct segment, coincident ends, the jitter placement, the walk limits, probes, the
// underwater amount and blobs shorter than their chunk edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "AcousticWorld.h"
#include "Audio/AcousticRay.h"

using namespace Oskeldar::Quorvane::Audio;
using QvAudioTest::World;

namespace {

// Every parameter along A->B where the segment crosses a plane of multiples of s.
std::vector<double> Crossings(const float a[3], const float b[3], double s) {
    // The work is done in double so that the reference's own rounding stays well below the
    // tolerances used against the float walk.
    double d[3], L2 = 0;
    for (int k = 0; k < 3; ++k) d[k] = double(b[k]) - a[k], L2 += d[k] * d[k];
    const double L = std::sqrt(L2);
    // Both ends are in the list from the start. After sorting, the last entry is therefore the
    // length, which ReferenceTransmission reads with back(), and even a segment that crosses no
    // plane has one interval.
    std::vector<double> t{0, L};
    for (int k = 0; k < 3; ++k) {
        // A segment parallel to these planes crosses none of them, and going on would divide by
        // zero.
        if (d[k] == 0) continue;
        const double lo = std::min<double>(a[k], b[k]), hi = std::max<double>(a[k], b[k]);
        for (double p = std::ceil(lo / s) * s; p <= hi; p += s) {
            const double u = (p - a[k]) / d[k] * L;
            // The strict comparison keeps a crossing right at an end from repeating the 0 or L
            // already listed.
            if (u > 0 && u < L) t.push_back(u);
        }
    }
    std::sort(t.begin(), t.end());
    return t;
}

struct Reference {
    double low = 1, high = 1;
};
Reference ReferenceTransmission(const World& w, const float a[3], const float b[3]) {
    const std::vector<double> t = Crossings(a, b, 1);
    const double L = t.back();
    Reference r;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        const double len = t[i + 1] - t[i];
        // Crossing an edge or corner lists the same parameter more than once; such empty intervals
        // lie in no voxel.
        if (len <= 0) continue;
        // The middle of an interval lies inside one voxel, away from its faces, so floor cannot
        // pick the neighbour through rounding.
        const double m = (t[i] + t[i + 1]) / 2 / L;
        const uint8_t mat = w.Material(int(std::floor(a[0] + (b[0] - a[0]) * m)), int(std::floor(a[1] + (b[1] - a[1]) * m)),
                                       int(std::floor(a[2] + (b[2] - a[2]) * m)), true);
        // Transmission is given per unit of length, so the path within the voxel is the exponent.
        // A material of 0.001 crossed for half a unit lets through 0.001^0.5, about 0.032.
        r.low *= std::pow(double(AcousticMaterial::Get(mat).transmissionLow), len);
        r.high *= std::pow(double(AcousticMaterial::Get(mat).transmissionHigh), len);
    }
    return r;
}

// The comparison is relative because transmissions span many orders of magnitude. Below 1e-5 the
// walk may have stopped early, so there it is enough that both values are tiny.
void ExpectRelative(double got, double want, const char* what) {
    if (want >= 1e-5) {
        EXPECT_NEAR(got, want, 1e-3 * want) << what;
    } else {
        EXPECT_LT(got, 2e-5) << what;  // the walk stops once below 1e-6
    }
}

TEST(AcousticRay, RandomSegmentsMatchTheBruteForceReference) {
    // The fixed seed makes a failing segment come up again at the same index on the next run.
    std::mt19937 rng(777);
    for (int32_t n : {16, 32}) {
        SCOPED_TRACE(n);
        World w(n);
        std::uniform_real_distribution<float> unit(0, 1);
        for (int cx = -1; cx <= 1; ++cx)
            for (int cy = -1; cy <= 0; ++cy)
                for (int cz = -1; cz <= 1; ++cz) {
                    const uint32_t kind = rng() % 5;  // 0 missing, 1 bitmask only, 2 types only, else both
                    if (kind == 0) continue;
                    w.Add(cx, cy, cz, kind != 2, kind != 1);
                    for (int x = 0; x < n; ++x)
                        for (int y = 0; y < n; ++y)
                            for (int z = 0; z < n; ++z)
                                if (unit(rng) < 0.08f)
                                    w.Set(cx * n + x, cy * n + y, cz * n + z, unit(rng) < 0.6f, uint8_t(rng() % 8));
                }
        w.Cache();
        // In x and z the chunks reach from -n to 2n, so starts down to -1.4n also cover space
        // outside the set, where nothing is cached.
        std::uniform_real_distribution<float> coord(-1.4f * n, 1.4f * n);
        for (int i = 0; i < 500; ++i) {
            const float a[3] = {coord(rng), coord(rng) * 0.7f, coord(rng)};
            float b[3] = {a[0] + (unit(rng) - 0.5f) * 40, a[1] + (unit(rng) - 0.5f) * 40, a[2] + (unit(rng) - 0.5f) * 40};
            // Ten segments per edge length run along x alone, the case with zero components that
            // would otherwise hardly come up at random.
            if (i % 50 == 0) b[1] = a[1], b[2] = a[2];  // axis-parallel
            double sum = 0;
            // The visited lengths must add up to the whole segment, which catches gaps and
            // overlaps even where all is air. The visitor's comma expression ends in true, which
            // keeps the walk going.
            AcousticRay::Walk(a, b, 1.0f, true, [&](const int32_t*, float len) { return sum += len, true; });
            const double L = std::sqrt(double(b[0] - a[0]) * (b[0] - a[0]) + double(b[1] - a[1]) * (b[1] - a[1]) +
                                       double(b[2] - a[2]) * (b[2] - a[2]));
            ASSERT_NEAR(sum, L, 1e-4) << i;
            const AcousticRay::Transmission t = AcousticRay::WalkTransmission(w.cache, a, b, true);
            const Reference r = ReferenceTransmission(w, a, b);
            ExpectRelative(t.low, r.low, "low");
            // The low band decides when the walk stops. Once it is under 1e-6 the rest of the path
            // is missing from the high band too, so that value can no longer be compared.
            if (t.low >= 1e-6f) ExpectRelative(t.high, r.high, "high");
            // The chunks a walk of chunk cells visits are the chunks the brute force finds.
            std::set<ChunkKey> walked, want;
            AcousticRay::Walk(a, b, float(n), false, [&](const int32_t* c, float) {
                return walked.insert(MakeChunkKey(c[0], c[1], c[2])), true;
            });
            const std::vector<double> ct = Crossings(a, b, n);
            for (size_t k = 0; k + 1 < ct.size(); ++k) {
                // Dividing before floor gives the right chunk on the negative side too: with n =
                // 16, x = -3 lies in chunk -1.
                const double m = (ct[k] + ct[k + 1]) / 2 / L;
                want.insert(MakeChunkKey(int(std::floor((a[0] + (b[0] - a[0]) * m) / n)),
                                         int(std::floor((a[1] + (b[1] - a[1]) * m) / n)),
                                         int(std::floor((a[2] + (b[2] - a[2]) * m) / n))));
            }
            ASSERT_EQ(walked, want) << i;
        }
    }
}

TEST(AcousticRay, OpenAirIsClear) {
    World w(32);
    w.Add(0, 0, 0, true, true);
    w.Cache();
    const AcousticRayRequest q{{1, 2, 3}, {30, 10, -20}, 5};
    const OcclusionResult r = AcousticRay::TraceOcclusion(w.cache, q, true);
    EXPECT_FLOAT_EQ(r.low, 1);
    EXPECT_FLOAT_EQ(r.high, 1);
    // Nine is the full set: the direct segment and eight jittered ones.
    EXPECT_EQ(r.clearRays, 9u);
    EXPECT_EQ(CutoffFromTransmission(r.low, r.high), 0.0f);
    // With no chunk edge every segment counts as clear.
    AcousticChunkCache none;
    // An edge of 0 means that no voxel can be looked up, and the result is full clarity rather
    // than silence.
    none.Reset(0);
    EXPECT_EQ(AcousticRay::TraceOcclusion(none, q, true).clearRays, 9u);
}

TEST(AcousticRay, OneVoxelOnTheDirectSegmentOnly) {
    World w(32);
    w.Add(0, 0, 0, true, false);
    w.Set(15, 5, 5, true, 0);  // no type blob: the default solid
    w.Cache();
    // Along +x at (y, z) = (5.99, 5.99): the jittered segments pass beside the voxel.
    const AcousticRayRequest q{{0.5f, 5.99f, 5.99f}, {30.5f, 5.99f, 5.99f}, 0};
    const auto segments = AcousticRay::BuildSegments(q);
    for (size_t j = 0; j < 9; ++j) {
        const Reference r = ReferenceTransmission(w, segments[j].from, segments[j].to);
        // This checks the setup itself against the reference: the direct segment alone crosses the
        // voxel, for one unit at 0.001. The totals expected below rest on that.
        EXPECT_NEAR(r.low, j == 0 ? 0.001 : 1.0, 1e-6) << j;
    }
    const OcclusionResult r = AcousticRay::TraceOcclusion(w.cache, q, true);
    // The direct segment weighs 0.4 and the eight others 0.6 together, so the low band is 0.4 x
    // 0.001 + 0.6 = 0.6004.
    EXPECT_NEAR(r.low, 0.6004f, 1e-5f);
    EXPECT_NEAR(r.high, 0.4f * 0.0005f + 0.6f, 1e-5f);
    EXPECT_EQ(r.clearRays, 8u);
}

TEST(AcousticRay, SegmentsAndCoincidentEnds) {
    // Ends 0.00005 apart count as coincident. They give no usable direction to set the jitter at
    // right angles to, so all nine segments are plain copies of the request.
    const AcousticRayRequest same{{3, 4, 5}, {3, 4, 5.00005f}, 9};
    const auto copies = AcousticRay::BuildSegments(same);
    for (const ProbeSegment& s : copies)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(s.from[k], same.listener[k]);
            EXPECT_EQ(s.to[k], same.emitter[k]);
        }
    int visits = 0;
    // Starting at -1 lets the check for 0 below tell a visit of no length from no visit at all.
    // Even such a segment visits the cell it starts in, so the material there still counts.
    float length = -1;
    AcousticRay::Walk(copies[0].from, copies[0].to, 1, true, [&](const int32_t* c, float len) {
        EXPECT_EQ(c[0], 3);
        EXPECT_EQ(c[1], 4);
        EXPECT_EQ(c[2], 5);
        return ++visits, length = len, true;
    });
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(length, 0.0f);
    // Seed 0 along +x: u = (0, 0, -1), v = (0, -1, 0); segment 1 at radius 0.75 sqrt(0.5), angle 2 pi / 3.
    const AcousticRayRequest q{{1, 2, 3}, {11, 2, 3}, 0};
    const auto s = AcousticRay::BuildSegments(q);
    // In numbers r = 0.530 and a = 120 degrees, so segment 1 starts at y = 2 - 0.459 = 1.541 and z
    // = 3 + 0.265 = 3.265.
    const float r = 0.75f * std::sqrt(0.5f), a = 2 * float(M_PI) / 3;
    EXPECT_NEAR(s[1].from[0], 1, 1e-6f);
    EXPECT_NEAR(s[1].from[1], 2 - r * std::sin(a), 1e-5f);
    EXPECT_NEAR(s[1].from[2], 3 - r * std::cos(a), 1e-5f);
    // At both ends the jitter stays in a disc of radius 0.75 at right angles to the direct
    // segment, so x does not change.
    for (size_t j = 1; j < 9; ++j) {
        const float dy = s[j].from[1] - 2, dz = s[j].from[2] - 3, ey = s[j].to[1] - 2, ez = s[j].to[2] - 3;
        EXPECT_LE(std::sqrt(dy * dy + dz * dz), 0.75f + 1e-6f);
        EXPECT_LE(std::sqrt(ey * ey + ez * ez), 0.75f + 1e-6f);
        EXPECT_NEAR(s[j].to[0], 11, 1e-6f);
    }
    // A different seed moves the jitter.
    EXPECT_NE(AcousticRay::BuildSegments({{1, 2, 3}, {11, 2, 3}, 1})[1].from[1], s[1].from[1]);
    // Ties go to x, then y.
    std::vector<std::array<int32_t, 3>> cells;
    // The diagonal runs through voxel corners, where all three axes are due at once. The walk
    // steps them one at a time, so two corners give 1 + 2 x 3 = 7 cells and no diagonal jumps.
    const float p[3] = {0.5f, 0.5f, 0.5f}, e[3] = {2.5f, 2.5f, 2.5f};
    AcousticRay::Walk(p, e, 1, true, [&](const int32_t* c, float) { return cells.push_back({c[0], c[1], c[2]}), true; });
    const std::vector<std::array<int32_t, 3>> want = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {2, 2, 2}};
    EXPECT_EQ(cells, want);
}

TEST(AcousticRay, WalkLimitsAndUncachedChunks) {
    int visits = 0;
    // The segment spans 9001 voxels, so the count of 4096 is the walk's own limit and not the end
    // of the path.
    const float a[3] = {0.5f, 0.5f, 0.5f}, b[3] = {9000.5f, 0.5f, 0.5f};
    AcousticRay::Walk(a, b, 1, true, [&](const int32_t*, float) { return ++visits, true; });
    EXPECT_EQ(visits, 4096);
    World w(16);
    w.Add(0, 0, 0, true, false);
    // Ten solid voxels in a row without a type blob: at 0.001 each, a full walk would reach 1e-30.
    for (int x = 2; x < 12; ++x) w.Set(x, 3, 3, true, 0);
    w.Cache();
    const float from[3] = {0.5f, 3.5f, 3.5f}, to[3] = {14.5f, 3.5f, 3.5f};
    // Three default voxels bring the low band to 1e-9 and the walk stops there, not at 1e-30.
    const AcousticRay::Transmission t = AcousticRay::WalkTransmission(w.cache, from, to, true);
    EXPECT_NEAR(t.low, 1e-9f, 1e-12f);
    EXPECT_FALSE(t.clear);
    // The same voxels one chunk over, where nothing is cached, are air.
    const int32_t voxel[3] = {20, 3, 3};
    // The key and slot carry the last chunk lookup from call to call and start out as "nothing
    // looked up". The slot stays -1 here because x = 20 lies in chunk 1, which is not cached.
    ChunkKey key = AcousticChunkCache::kEmpty;
    int32_t slot = -1;
    EXPECT_EQ(AcousticRay::Classify(w.cache, voxel, true, key, slot), 0);
    EXPECT_EQ(slot, -1);
}

TEST(AcousticRay, ClassificationOfTypesAndFluids) {
    World w(16);
    w.Add(0, 0, 0, true, true);
    // Each type is stored twice, once in a solid voxel at y = 0 and once in a voxel that is not
    // solid at y = 1.
    for (uint8_t t = 0; t < 8; ++t) w.Set(t, 0, 0, true, t), w.Set(t, 1, 0, false, t);
    w.Cache();
    // In a solid voxel types 0, 3, 5 and 7 come out as 3, the default solid, and the others keep
    // their own number. Types 5 and 7 are the fluids: they show just where the voxel is not solid,
    // and not at all when the flag asking for fluids is false.
    const uint8_t occupied[8] = {3, 1, 2, 3, 4, 3, 6, 3};
    const uint8_t fluid[8] = {0, 0, 0, 0, 0, 5, 0, 7};
    for (uint8_t t = 0; t < 8; ++t) {
        ChunkKey key = AcousticChunkCache::kEmpty;
        int32_t slot = -1;
        const int32_t solid[3] = {t, 0, 0}, free[3] = {t, 1, 0};
        EXPECT_EQ(AcousticRay::Classify(w.cache, solid, true, key, slot), occupied[t]) << int(t);
        EXPECT_EQ(AcousticRay::Classify(w.cache, free, true, key, slot), fluid[t]) << int(t);
        EXPECT_EQ(AcousticRay::Classify(w.cache, free, false, key, slot), 0) << int(t);
    }
}

TEST(AcousticRay, ProbesHitWallsAndEscapeAboveTheCeiling) {
    World w(32);
    w.Add(0, 0, 0, true, true);
    // The wall fills the whole chunk at x = 10, so a probe along +x cannot slip past it.
    for (int y = 0; y < 32; ++y)
        for (int z = 0; z < 32; ++z) w.Set(10, y, z, true, 2);
    w.Cache();
    // A hit reports the distance to the wall's face, 10 - 2.5 = 7.5. A miss reports how far the
    // probe got: the full 22.5 when nothing is in the way, 8 - 4.5 = 3.5 up to the ceiling, and 0
    // when it starts above it. The value 1e30 puts the ceiling out of reach.
    struct Case {
        const char* name;
        ProbeSegment s;
        float ceiling;
        float distance;
        uint8_t miss, material;
    } cases[] = {
        {"wall ahead", {{2.5f, 4.5f, 4.5f}, {40, 4.5f, 4.5f}}, 1e30f, 7.5f, 0, 2},
        {"away from the wall", {{2.5f, 4.5f, 4.5f}, {-20, 4.5f, 4.5f}}, 1e30f, 22.5f, 1, 0},
        {"start above the ceiling", {{2.5f, 20.5f, 4.5f}, {40, 20.5f, 4.5f}}, 20, 0, 1, 0},
        {"rises through the ceiling", {{2.5f, 4.5f, 4.5f}, {2.5f, 60, 4.5f}}, 8, 3.5f, 1, 0},
        {"no length", {{2.5f, 4.5f, 4.5f}, {2.5f, 4.5f, 4.5f}}, 1e30f, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeHit h = AcousticRay::TraceProbe(w.cache, c.s, c.ceiling);
        EXPECT_NEAR(h.distance, c.distance, 1e-4f);
        EXPECT_EQ(h.miss, c.miss);
        EXPECT_EQ(h.material, c.material);
        // Absorption is compared for hits alone, where it belongs to the wall's material 2.
        if (!c.miss) {
            EXPECT_EQ(h.absorptionLow, 0.25f);
            EXPECT_EQ(h.absorptionHigh, 0.4f);
        }
    }
}

TEST(AcousticRay, UnderwaterAmountOfAPoint) {
    World w(16);
    w.Add(0, 0, 0, false, true);
    // Fluid fills the layers y = 0 to 5, so its surface lies at y = 6.
    for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 6; ++y) w.Set(x, y, z, false, 5);
    w.Cache();
    // A point just above the surface, at 6.05, counts as half under. No answer (ok false) differs
    // from an amount of 0: -0.05 lies in chunk -1, which is not cached, and 15.9 is 0.1 short of
    // the chunk above, which is not cached either.
    struct Case {
        float y;
        bool ok;
        float amount;
    } cases[] = {{3.5f, true, 1}, {6.05f, true, 0.5f}, {10, true, 0}, {15.9f, false, 0}, {-0.05f, false, 0}};
    for (const Case& c : cases) {
        const float p[3] = {4.5f, c.y, 4.5f};
        const AcousticRay::Amount a = AcousticRay::SubmersionAt(w.cache, p);
        EXPECT_EQ(a.ok, c.ok) << c.y;
        if (c.ok) {
            EXPECT_EQ(a.amount, c.amount) << c.y;
        }
    }
}

TEST(AcousticChunkCache, ShortBlobsCountAsAbsentAndTheCacheHoldsFiveHundredTwelve) {
    const int32_t n = 16;
    AcousticChunkCache cache;
    cache.Reset(n);
    // A chunk of edge 16 stores 17 samples per axis, 4913 in all. As bits rounded up to whole
    // 64-bit words that is 77 words or 616 bytes; types take one byte per sample.
    EXPECT_EQ(AcousticChunkCache::BitmaskBytes(n), (17u * 17 * 17 + 63) / 64 * 8);
    EXPECT_EQ(AcousticChunkCache::TypeBytes(n), 17u * 17 * 17);
    // A bitmask written for edge 8, alone in its own allocation so a read past it is caught
    // under AddressSanitizer.
    const size_t shortBytes = AcousticChunkCache::BitmaskBytes(8);
    std::unique_ptr<uint64_t[]> shortBits(new uint64_t[shortBytes / 8]);
    // With all bits set, any voxel read from this blob would come out solid, so using it by
    // mistake would show.
    std::fill(shortBits.get(), shortBits.get() + shortBytes / 8, ~0ull);
    // Neither blob is usable, so the insert is refused and takes no slot, as the lookup after it
    // confirms.
    EXPECT_FALSE(cache.InsertBlobs(MakeChunkKey(0, 0, 0), shortBits.get(), shortBytes, nullptr, 0));
    EXPECT_EQ(cache.Find(MakeChunkKey(0, 0, 0)), -1);
    // With a full type blob beside it the chunk is cached without its bitmask: nothing is solid.
    std::vector<uint8_t> types(AcousticChunkCache::TypeBytes(n), 2);
    ASSERT_TRUE(cache.InsertBlobs(MakeChunkKey(0, 0, 0), shortBits.get(), shortBytes, types.data(), types.size()));
    // The chunk's last voxel lies far beyond the end of the short bitmask.
    const int32_t corner[3] = {15, 15, 15};
    ChunkKey key = AcousticChunkCache::kEmpty;
    int32_t slot = -1;
    EXPECT_FALSE(AcousticRay::Occupied(cache, corner, key, slot));
    // The valid slot shows that the chunk was found, so "not occupied" comes from the dropped
    // bitmask and not from a missing chunk.
    EXPECT_GE(slot, 0);
    // A short type blob is dropped too.
    EXPECT_FALSE(cache.InsertBlobs(MakeChunkKey(1, 0, 0), nullptr, 0, types.data(), types.size() - 1));
    // Nothing without a chunk edge.
    AcousticChunkCache none;
    none.Reset(0);
    EXPECT_FALSE(none.InsertBlobs(MakeChunkKey(0, 0, 0), nullptr, 0, types.data(), types.size()));
    // 600 distinct chunks: the first 512 are kept.
    cache.Reset(n);
    // The first coordinate alone makes these keys distinct. Once 512 are in, later inserts are
    // dropped and nothing already cached is pushed out.
    for (int i = 0; i < 600; ++i) cache.InsertBlobs(MakeChunkKey(i, -i, i % 7), nullptr, 0, types.data(), types.size());
    EXPECT_EQ(cache.Cached(), 512u);
    // Looking up all 600 keys checks both sides: the first 512 are found and the other 88 give -1.
    for (int i = 0; i < 600; ++i) EXPECT_EQ(cache.Find(MakeChunkKey(i, -i, i % 7)) >= 0, i < 512) << i;
    // A key inserted twice takes one slot.
    cache.Reset(n);
    cache.InsertBlobs(MakeChunkKey(3, 3, 3), nullptr, 0, types.data(), types.size());
    cache.InsertBlobs(MakeChunkKey(3, 3, 3), nullptr, 0, types.data(), types.size());
    EXPECT_EQ(cache.Cached(), 1u);
}

}  // namespace
