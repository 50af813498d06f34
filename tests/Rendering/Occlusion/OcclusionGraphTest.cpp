// The profile-A job graph on a hand-built view: emit, band raster, seam fill and finish
// give the same depth buffer, pyramid and occludee results with 0, 1, 4 and 8 workers;
// boxes behind a wall are hidden, boxes beside it and in front of it are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Ecs/DoDB/Engine/RenderQuery.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/Occlusion/OcclusionCuller.h"

using namespace Oskeldar::Quorvane;

namespace {

// A grid of n x n quads in the plane z = depth, spanning [x0, x1] x [y0, y1].
struct Grid {
    std::vector<float> x, y, z;
    std::vector<uint16_t> idx;
    std::vector<int32_t> neighbours;
    Grid(float x0, float x1, float y0, float y1, float depth, uint32_t n) {
        for (uint32_t j = 0; j <= n; ++j)
            for (uint32_t i = 0; i <= n; ++i) {
                x.push_back(x0 + (x1 - x0) * float(i) / float(n));
                y.push_back(y0 + (y1 - y0) * float(j) / float(n));
                z.push_back(depth);
            }
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t a = uint16_t(j * (n + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + n + 2),
                               d = uint16_t(a + n + 1);
                idx.insert(idx.end(), {a, c, b, a, d, c});  // clockwise seen from the camera, as asset meshes
            }
        OccluderMeshCache::BuildAdjacency(x.data(), y.data(), z.data(), 1, uint32_t(x.size()), idx.data(),
                                          uint32_t(idx.size() / 3), neighbours);
    }
};

OccluderCandidate CandidateOf(const Grid& g, float nearest) {
    OccluderCandidate c{};
    c.x = g.x.data();
    c.y = g.y.data();
    c.z = g.z.data();
    c.vertexCount = uint32_t(g.x.size());
    c.indices = g.idx.data();
    c.neighbours = g.neighbours.data();
    c.triangleCount = uint32_t(g.idx.size() / 3);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(c.world, identity, sizeof(identity));
    c.nearestDepth = nearest;
    c.score = 1;
    return c;
}

struct Outcome {
    std::vector<float> depth, pyramid;
    std::vector<uint8_t> results, skip;
    uint32_t emitted;
    uint32_t cascadeHidden;
    uint64_t nodes;  // scheduler nodes the graph submitted: jobs and one completion per loop
    uint32_t batches;
};

// A graph's jobs without the loops' completion nodes: profile A runs 4 emit chunks, 8 band
// rasters, 8 seam fills and the finish (3 loops); profile B per batch 4 emit chunks and 8
// band rasters, 4 cascade quarters between batches, 8 resolves and the finish.
uint64_t WorkJobs(const Outcome& o, uint8_t profile) {
    const uint64_t loops = profile == 1 ? 2 * o.batches + (o.batches - 1) + 1 : 3;
    return o.nodes - loops;
}

// lastRadius > 0 replaces the last candidate's sphere radius.
Outcome RunGraph(const std::vector<Grid>& grids, const std::vector<float>& boxes, uint8_t profile = 0,
                 float lastRadius = 0) {
    auto view = std::make_unique<OcclusionView>();
    OcclusionView& v = *view;
    v.width = 128;
    v.height = 72;
    v.profile = profile;
    // Camera at the origin looking down +z; clip w is the view depth, depth = 1 - 0.2 / z.
    const float rowMajor[16] = {1, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 1, -0.2f, 0, 0, 1, 0};
    std::memcpy(v.rowMajor, rowMajor, sizeof(rowMajor));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) v.columnMajor[4 * c + r] = rowMajor[4 * r + c];
    Ecs::DoDB::RenderQuery::ExtractFrustumPlanes(v.columnMajor, v.planes);
    v.nearThreshold = 0.5f;
    for (const Grid& g : grids) {
        OccluderCandidate c = CandidateOf(g, g.z[0]);
        // The bounding sphere for the cascade test.
        c.hasBounds = 1;
        c.sphere[0] = (g.x.front() + g.x.back()) / 2;
        c.sphere[1] = (g.y.front() + g.y.back()) / 2;
        c.sphere[2] = g.z[0];
        c.sphere[3] = 0.5f * std::hypot(g.x.back() - g.x.front(), g.y.back() - g.y.front());
        v.candidates.push_back(c);
    }
    if (lastRadius > 0) v.candidates.back().sphere[3] = lastRadius;
    v.PrepareCandidates();
    v.PrepareBuffers(profile == 1);
    v.ResetStats();
    v.TakeOccludees(OccludeeBoxSet{"boxes", boxes.data(), boxes.size() / 6});
    const uint64_t before = Detail::SubmittedNodeCount();
    JobHandle finish = profile == 1 ? OcclusionCuller::ScheduleCascaded(v) : OcclusionCuller::ScheduleSerial(v);
    JobScheduler::Wait(finish);
    const uint64_t nodes = Detail::SubmittedNodeCount() - before;
    uint32_t hidden = 0;
    for (uint32_t h : v.cascadeHidden) hidden += h;
    return Outcome{v.depth, v.pyramidStorage, v.results, v.skip,
                   v.emitted[0] + v.emitted[1] + v.emitted[2] + v.emitted[3], hidden, nodes, v.batches.count};
}

TEST(OcclusionGraph, SameResultForEveryWorkerCountAndWallHidesWhatIsBehind) {
    std::vector<Grid> grids;
    grids.emplace_back(-3.0f, 3.0f, -2.0f, 2.0f, 5.0f, 6);  // the wall
    grids.emplace_back(4.0f, 6.0f, -1.0f, 1.0f, 8.0f, 2);   // a panel off to the right
    grids.emplace_back(-1.0f, 1.0f, -0.5f, 0.5f, 12.0f, 3); // behind the wall
    const std::vector<float> boxes = {
        -0.5f, -0.5f, 9, 0.5f, 0.5f, 10,   // behind the wall: hidden
        7.5f, -0.3f, 9, 8.0f, 0.3f, 10,    // beside the wall, past the panel: visible
        -0.5f, -0.5f, 2, 0.5f, 0.5f, 3,    // in front of the wall: visible
        -7.0f, -0.5f, 9, -5.5f, 0.5f, 10,  // straddling the wall's left silhouette: visible
    };
    JobScheduler::Shutdown();
    const Outcome inline0 = RunGraph(grids, boxes);
    ASSERT_EQ(inline0.results.size(), 4u);
    EXPECT_EQ(inline0.results[0], 2);
    EXPECT_EQ(inline0.results[1], 1);
    EXPECT_EQ(inline0.results[2], 1);
    EXPECT_EQ(inline0.results[3], 1);
    // The wall's 72 triangles, the panel's 8 (some may be off-screen) and the hidden grid's 18.
    EXPECT_GE(inline0.emitted, 72u + 18u);
    size_t near = 0;
    for (float d : inline0.depth) near += d < 1.0f;
    EXPECT_GT(near, inline0.depth.size() / 4);
    EXPECT_EQ(WorkJobs(inline0, 0), 21u);
    for (uint32_t workers : {1u, 4u, 8u}) {
        JobScheduler::Init(workers);
        for (int round = 0; round < 3; ++round) {
            const Outcome o = RunGraph(grids, boxes);
            EXPECT_EQ(o.nodes, inline0.nodes) << workers;
            EXPECT_EQ(o.depth, inline0.depth) << workers;
            EXPECT_EQ(o.pyramid, inline0.pyramid) << workers;
            EXPECT_EQ(o.results, inline0.results) << workers;
            EXPECT_EQ(o.emitted, inline0.emitted) << workers;
        }
        JobScheduler::Shutdown();
    }
}

// Profile B: three batches by score; the grid behind the wall is skipped by the cascade
// test before it is emitted, and the results are the same for every worker count.
TEST(OcclusionGraph, CascadedScheduleSkipsHiddenBatchesAndMatchesAcrossWorkers) {
    std::vector<Grid> grids;
    grids.emplace_back(-3.0f, 3.0f, -2.0f, 2.0f, 5.0f, 6);
    grids.emplace_back(4.0f, 6.0f, -1.0f, 1.0f, 8.0f, 2);
    grids.emplace_back(-1.0f, 1.0f, -0.5f, 0.5f, 12.0f, 3);
    // Behind the wall too, but its sphere reaches past the near threshold: never skipped.
    grids.emplace_back(-0.5f, 0.5f, -0.5f, 0.5f, 12.0f, 1);
    const std::vector<float> boxes = {-0.5f, -0.5f, 9, 0.5f, 0.5f, 10, -0.5f, -0.5f, 2, 0.5f, 0.5f, 3};
    JobScheduler::Shutdown();
    const Outcome inline0 = RunGraph(grids, boxes, 1, 12.0f);
    ASSERT_EQ(inline0.skip.size(), 4u);
    EXPECT_EQ(inline0.skip[0], 0);
    EXPECT_EQ(inline0.skip[2], 1);
    EXPECT_EQ(inline0.skip[3], 0);
    EXPECT_EQ(inline0.cascadeHidden, 1u);
    ASSERT_EQ(inline0.results.size(), 2u);
    EXPECT_EQ(inline0.results[0], 2);
    EXPECT_EQ(inline0.results[1], 1);
    EXPECT_EQ(inline0.emitted, 72u + 8u + 2u);  // the hidden grid's 18 never emitted
    // Three batches with two cascade tests: the most jobs a view's graph can have.
    ASSERT_EQ(inline0.batches, 3u);
    EXPECT_EQ(WorkJobs(inline0, 1), 53u);
    for (uint32_t workers : {1u, 4u, 8u}) {
        JobScheduler::Init(workers);
        const Outcome o = RunGraph(grids, boxes, 1, 12.0f);
        EXPECT_EQ(o.depth, inline0.depth) << workers;
        EXPECT_EQ(o.pyramid, inline0.pyramid) << workers;
        EXPECT_EQ(o.results, inline0.results) << workers;
        EXPECT_EQ(o.skip, inline0.skip) << workers;
        EXPECT_EQ(o.nodes, inline0.nodes) << workers;
        JobScheduler::Shutdown();
    }
}

// Random scenes through the whole profile-A graph (no workers): cubes as occluders with
// welded adjacency, a perspective camera, small occludee boxes. Every box the finish job
// reports hidden is checked by casting rays through a 33 x 33 grid over its screen
// rectangle: no ray may reach the box before it meets an occluder. The same holds for the
// per-draw sphere test (the box's inscribed sphere) on the view's test context. Profile B
// (bounded error) runs on the same scenes; its hidden boxes a ray still sees are printed.
struct Cube {
    std::vector<float> x, y, z;
    std::vector<uint16_t> idx;
    std::vector<int32_t> neighbours;
    float lo[3], hi[3];
    Cube(const float c[3], const float h[3]) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = c[k] - h[k];
            hi[k] = c[k] + h[k];
        }
        for (int v = 0; v < 8; ++v) {
            x.push_back(v & 1 ? hi[0] : lo[0]);
            y.push_back(v & 2 ? hi[1] : lo[1]);
            z.push_back(v & 4 ? hi[2] : lo[2]);
        }
        // Two triangles per face; each wound so that it faces a viewer outside the cube.
        const uint16_t faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        for (const auto& f : faces) {
            const uint16_t tris[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
            for (const auto& t : tris) {
                uint16_t a = t[0], b = t[1], d = t[2];
                const float e1[3] = {x[b] - x[a], y[b] - y[a], z[b] - z[a]}, e2[3] = {x[d] - x[a], y[d] - y[a], z[d] - z[a]};
                const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                const float out[3] = {(x[a] + x[b] + x[d]) / 3 - c[0], (y[a] + y[b] + y[d]) / 3 - c[1],
                                      (z[a] + z[b] + z[d]) / 3 - c[2]};
                // Front faces of this camera (x right, y up, looking down +z) have the
                // cross product pointing into the solid.
                if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] > 0) std::swap(b, d);
                idx.insert(idx.end(), {a, b, d});
            }
        }
        OccluderMeshCache::BuildAdjacency(x.data(), y.data(), z.data(), 1, 8, idx.data(), 12, neighbours);
    }
};

// Entry distance along the ray from the origin, or -1 when it misses the box.
float RayEntry(const float d[3], const float lo[3], const float hi[3]) {
    float t0 = 0, t1 = 1e30f;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(d[k]) < 1e-12f) {
            if (0 < lo[k] || 0 > hi[k]) return -1;
            continue;
        }
        float a = lo[k] / d[k], b = hi[k] / d[k];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    return t0 <= t1 ? t0 : -1;
}

// Entry distance along the ray from the origin into the sphere, or -1 when it misses.
float SphereEntry(const float d[3], const float c[3], float r) {
    const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], b = d[0] * c[0] + d[1] * c[1] + d[2] * c[2];
    const float cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2] - r * r, disc = b * b - a * cc;
    if (disc < 0) return -1;
    const float t = (b - std::sqrt(disc)) / a;
    return t >= 0 ? t : -1;
}

// The box's screen bound in x / z and y / z, over its corners.
void ScreenBounds(const float lo[3], const float hi[3], float& nx0, float& nx1, float& ny0, float& ny1) {
    nx0 = ny0 = 1e30f;
    nx1 = ny1 = -1e30f;
    for (int corner = 0; corner < 8; ++corner) {
        const float p[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
        nx0 = std::min(nx0, p[0] / p[2]);
        nx1 = std::max(nx1, p[0] / p[2]);
        ny0 = std::min(ny0, p[1] / p[2]);
        ny1 = std::max(ny1, p[1] / p[2]);
    }
}

// Whether some ray from the origin through a point of the bound reaches it before every
// cube; entry gives the bound's distance along a ray (-1 for a miss). Neighbouring rays are
// mostly stopped by the same cube, so the cube that stopped the last one is tried first.
template <typename Entry>
bool SeenThrough(const std::vector<Cube>& cubes, float nx0, float nx1, float ny0, float ny1, Entry entry,
                 float seen[2]) {
    size_t last = 0;
    const auto stops = [&](const float* d, float tBound, size_t k) {
        const float t = RayEntry(d, cubes[k].lo, cubes[k].hi);
        return t >= 0 && t < tBound;
    };
    for (int i = 0; i <= 32; ++i)
        for (int j = 0; j <= 32; ++j) {
            const float d[3] = {nx0 + (nx1 - nx0) * i / 32.0f, ny0 + (ny1 - ny0) * j / 32.0f, 1};
            const float tBound = entry(d);
            if (tBound < 0) continue;
            bool blocked = !cubes.empty() && stops(d, tBound, last);
            for (size_t k = 0; k < cubes.size() && !blocked; ++k)
                if (k != last && stops(d, tBound, k)) blocked = true, last = k;
            if (!blocked) {
                seen[0] = d[0], seen[1] = d[1];
                return true;
            }
        }
    return false;
}

TEST(OcclusionGraph, ProfileANeverHidesABoxARayCanSee) {
    JobScheduler::Shutdown();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 1);
    const float aspect = 16.0f / 9, f = 1.5f, nearZ = 0.5f, farZ = 100;
    const float a = farZ / (farZ - nearZ), b = -farZ * nearZ / (farZ - nearZ);
    const float rowMajor[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, a, b, 0, 0, 1, 0};
    uint32_t hiddenTotal = 0, tested = 0, spheresHidden = 0, tileHidden = 0, tileSeen = 0;
    for (int scene = 0; scene < 60; ++scene) {
        std::vector<Cube> cubes;
        for (int o = 0; o < 30; ++o) {
            const float zc = 4 + 30 * u(rng);
            const float c[3] = {(u(rng) * 2 - 1) * zc * 0.6f, (u(rng) * 2 - 1) * zc * 0.4f, zc};
            const float h[3] = {0.3f + 2.5f * u(rng), 0.3f + 2.5f * u(rng), 0.2f + 1.5f * u(rng)};
            cubes.emplace_back(c, h);
        }
        std::vector<float> boxes;
        for (int k = 0; k < 200; ++k) {
            const float zc = 6 + 40 * u(rng);
            const float c[3] = {(u(rng) * 2 - 1) * zc * 0.5f, (u(rng) * 2 - 1) * zc * 0.3f, zc};
            const float h = 0.1f + 0.6f * u(rng);
            boxes.insert(boxes.end(), {c[0] - h, c[1] - h, c[2] - h, c[0] + h, c[1] + h, c[2] + h});
        }
        auto makeView = [&](uint8_t profile) {
            auto view = std::make_unique<OcclusionView>();
            OcclusionView& v = *view;
            v.width = 256;
            v.height = 144;
            v.profile = profile;
            std::memcpy(v.rowMajor, rowMajor, sizeof(rowMajor));
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) v.columnMajor[4 * c + r] = rowMajor[4 * r + c];
            Ecs::DoDB::RenderQuery::ExtractFrustumPlanes(v.columnMajor, v.planes);
            v.nearThreshold = nearZ;
            for (const Cube& cube : cubes) {
                OccluderCandidate c{};
                c.x = cube.x.data();
                c.y = cube.y.data();
                c.z = cube.z.data();
                c.vertexCount = 8;
                c.indices = cube.idx.data();
                c.neighbours = cube.neighbours.data();
                c.triangleCount = 12;
                const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                std::memcpy(c.world, identity, sizeof(identity));
                c.nearestDepth = cube.lo[2];
                c.score = 1;
                v.candidates.push_back(c);
            }
            v.PrepareCandidates();
            v.PrepareBuffers(profile == 1);
            v.ResetStats();
            v.TakeOccludees(OccludeeBoxSet{"boxes", boxes.data(), boxes.size() / 6});
            JobScheduler::Wait(profile == 1 ? OcclusionCuller::ScheduleCascaded(v)
                                            : OcclusionCuller::ScheduleSerial(v));
            return view;
        };
        const auto view = makeView(0);
        const OcclusionView& v = *view;
        // Profile B (bounded error) on the same scene: its hidden boxes and those a ray sees.
        const auto tiles = makeView(1);
        ASSERT_EQ(tiles->results.size(), boxes.size() / 6);
        for (size_t k = 0; k < tiles->results.size(); ++k) {
            if (tiles->results[k] != 2) continue;
            ++tileHidden;
            const float* lo = &boxes[6 * k];
            const float* hi = lo + 3;
            float seen[2] = {};
            const auto entry = [&](const float* d) { return RayEntry(d, lo, hi); };
            float nx0, nx1, ny0, ny1;
            ScreenBounds(lo, hi, nx0, nx1, ny0, ny1);
            tileSeen += SeenThrough(cubes, nx0, nx1, ny0, ny1, entry, seen);
        }
        ASSERT_EQ(v.results.size(), boxes.size() / 6);
        for (size_t k = 0; k < v.results.size(); ++k) {
            ++tested;
            const float* lo = &boxes[6 * k];
            const float* hi = lo + 3;
            float seen[2] = {};
            // The renderer's per-draw test on the box's inscribed sphere.
            const float c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
            const float r = (hi[0] - lo[0]) / 2;
            const ProjectedRect sphere = OcclusionTestContext::ProjectSphere(v.context, c[0], c[1], c[2], r);
            if (OcclusionTestContext::IsHidden(v.context, sphere)) {
                ++spheresHidden;
                // Rays through the disc facing the camera all meet the sphere.
                const float nx0 = (c[0] - r) / c[2], nx1 = (c[0] + r) / c[2], ny0 = (c[1] - r) / c[2],
                            ny1 = (c[1] + r) / c[2];
                const auto entry = [&](const float* d) { return SphereEntry(d, c, r); };
                ASSERT_FALSE(SeenThrough(cubes, nx0, nx1, ny0, ny1, entry, seen))
                    << "scene " << scene << " sphere " << k << " seen along " << seen[0] << "," << seen[1];
            }
            if (v.results[k] != 2) continue;
            ++hiddenTotal;
            float nx0, nx1, ny0, ny1;
            ScreenBounds(lo, hi, nx0, nx1, ny0, ny1);
            ASSERT_FALSE(SeenThrough(cubes, nx0, nx1, ny0, ny1, [&](const float* d) { return RayEntry(d, lo, hi); },
                                     seen))
                << "scene " << scene << " box " << k << " seen along " << seen[0] << "," << seen[1];
        }
    }
    EXPECT_GT(hiddenTotal, tested / 20) << "hidden " << hiddenTotal << " of " << tested;
    EXPECT_GT(spheresHidden, tested / 20) << "hidden " << spheresHidden << " of " << tested;
    EXPECT_GT(tileHidden, tested / 20) << "profile B hid " << tileHidden << " of " << tested;
    std::printf("%u of %u boxes and %u spheres hidden; profile B hid %u boxes, %u of them seen by a ray\n",
                hiddenTotal, tested, spheresHidden, tileHidden, tileSeen);
}

TEST(OcclusionBatches, SplitTable) {
    const float ones[6] = {1, 1, 1, 1, 1, 1};
    const float sentinel[6] = {1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f};
    const float thirds[3] = {1.0f / 3, 1.0f / 3, 1.0f / 3};
    const float front[3] = {0.1f, 0.3f, 0.6f};
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* name;
        const float* costs;
        uint32_t n;
        const float* fractions;
        uint32_t wanted, forcedEnd;
        Ranges expect;
    };
    const Case cases[] = {
        {"thirds", ones, 6, thirds, 3, 0, {{0, 2}, {2, 4}, {4, 6}}},
        {"front-loaded", ones, 6, front, 3, 0, {{0, 1}, {1, 3}, {3, 6}}},
        {"forced end 3", ones, 6, thirds, 3, 3, {{0, 3}, {3, 4}, {4, 6}}},
        {"forced end n", ones, 6, thirds, 3, 6, {{0, 6}}},
        {"sentinel scores split evenly", sentinel, 6, thirds, 3, 0, {{0, 2}, {2, 4}, {4, 6}}},
        {"sentinel scores with forced end", sentinel, 6, thirds, 3, 5, {{0, 5}, {5, 6}}},
        {"one batch", ones, 6, thirds, 1, 0, {{0, 6}}},
        {"one candidate", ones, 1, thirds, 3, 0, {{0, 1}}},
        {"none", ones, 0, thirds, 3, 0, {}},
    };
    for (const Case& c : cases) {
        OcclusionBatchTable t;
        t.count = 99;
        OcclusionCuller::SplitBatches(c.costs, c.n, c.fractions, c.wanted, t, c.forcedEnd);
        Ranges got;
        for (uint32_t k = 0; k < t.count; ++k) got.emplace_back(t.begin[k], t.end[k]);
        EXPECT_EQ(got, c.expect) << c.name;
    }
}

TEST(OcclusionBatches, Switches) {
    for (const char* off : {"0", "no", "N", "nope"}) EXPECT_FALSE(OcclusionCuller::ParseCascadeSwitch(off)) << off;
    for (const char* on : {"1", "yes", "", "Y"}) EXPECT_TRUE(OcclusionCuller::ParseCascadeSwitch(on)) << on;
    EXPECT_TRUE(OcclusionCuller::ParseCascadeSwitch(nullptr));
    float f[3];
    OcclusionCuller::ParseBatchFractions("F", f);
    EXPECT_FLOAT_EQ(f[0], 0.1f);
    EXPECT_FLOAT_EQ(f[2], 0.6f);
    OcclusionCuller::ParseBatchFractions("front", f);
    EXPECT_FLOAT_EQ(f[1], 0.3f);
    OcclusionCuller::ParseBatchFractions(nullptr, f);
    EXPECT_FLOAT_EQ(f[0], 1.0f / 3);
    OcclusionCuller::ParseBatchFractions("x", f);
    EXPECT_FLOAT_EQ(f[2], 1.0f / 3);
}

}  // namespace
