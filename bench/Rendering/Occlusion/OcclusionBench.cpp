// The software occlusion culler on the main thread: the rectangle max against a naive max
// over the same texels; the pyramid build with 1000 occludee boxes tested against a naive
// per-box reference; and a whole frame (collection over 10,000 static rows of the real
// store, then the finish job on 1000 boxes) full against reused. Each benchmark checks
// its result against its reference before it times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane;

namespace {

// ---- pyramid and occludee test ----

struct Depth {
    // Declared ahead of the vectors because their initialisers read w and h, and members are
    // initialised in declaration order.
    uint32_t w = 256, h = 144;
    std::vector<float> depth, storage;
    // Refers to the two vectors' memory, so a copied Depth would still point into the original;
    // the benchmarks keep theirs as function statics and pass them by reference.
    DepthPyramid p{};
    Depth() : depth(size_t(w) * h), storage(DepthPyramid::StorageSize(w, h)) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(0.9f, 1.0f);
        for (float& v : depth) v = d(rng);
        DepthPyramid::Init(p, depth.data(), w, h, storage.data());
        DepthPyramid::BuildLevels(p);
    }
};

// The naive max over the level-0 pixels that the chosen level's texels cover.
float NaiveFootprintMax(const Depth& d, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // Picks the finest level at which the rectangle touches at most two texels on each axis, or
    // the coarsest if none does. For x 10 to 20 and y 5 to 9, level 2 still spans texels 2 to 5
    // across, while level 3 spans 1 to 2 and 0 to 1, so k = 3.
    uint32_t k = d.p.count - 1;
    for (uint32_t l = 0; l < d.p.count; ++l) {
        const uint32_t mx = d.p.widths[l] - 1, my = d.p.heights[l] - 1;
        if (std::min(mx, x1 >> l) - std::min(mx, x0 >> l) < 2 && std::min(my, y1 >> l) - std::min(my, y0 >> l) < 2) {
            k = l;
            break;
        }
    }
    const uint32_t wk = d.p.widths[k], hk = d.p.heights[k];
    const uint32_t tx0 = std::min(wk - 1, x0 >> k), tx1 = std::min(wk - 1, x1 >> k);
    const uint32_t ty0 = std::min(hk - 1, y0 >> k), ty1 = std::min(hk - 1, y1 >> k);
    // Turns the texels back into level-0 pixels: texels 1 to 2 at level 3 are columns 8 to 23. The
    // last texel runs on to the image's edge, because sizes that do not halve evenly leave pixels
    // over. Where 144 rows have become 4 at level 5, row 143 shifts to 4, is clamped to 3, and
    // texel 3 stands for rows 96 to 143.
    const uint32_t px1 = tx1 == wk - 1 ? d.w - 1 : ((tx1 + 1) << k) - 1;
    const uint32_t py1 = ty1 == hk - 1 ? d.h - 1 : ((ty1 + 1) << k) - 1;
    float m = -3.4e38f;
    for (uint32_t y = ty0 << k; y <= py1; ++y)
        for (uint32_t x = tx0 << k; x <= px1; ++x) m = std::max(m, d.depth[size_t(y) * d.w + x]);
    return m;
}

// Four values per rectangle, x0, y0, x1, y1, with both ends inclusive. The ranges 256 and 144 are
// Depth's size, so all corners lie in the image, and the swaps guarantee x0 <= x1 and y0 <= y1.
std::vector<uint32_t> Rects(uint32_t n) {
    std::mt19937 rng(2);
    std::vector<uint32_t> r;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t x0 = rng() % 256, x1 = rng() % 256, y0 = rng() % 144, y1 = rng() % 144;
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        r.insert(r.end(), {x0, y0, x1, y1});
    }
    return r;
}

void BM_MaxInRect(benchmark::State& state) {
    static const Depth d;
    static const std::vector<uint32_t> rects = Rects(4096);
    // Compared with exact equality: a maximum is one of the stored depths, so no rounding can
    // separate the two results.
    for (size_t i = 0; i < rects.size(); i += 4)
        if (DepthPyramid::MaxInRect(d.p, rects[i], rects[i + 1], rects[i + 2], rects[i + 3]) !=
            NaiveFootprintMax(d, rects[i], rects[i + 1], rects[i + 2], rects[i + 3]))
            return state.SkipWithError("MaxInRect differs from the naive max");
    for (auto _ : state)
        for (size_t i = 0; i < rects.size(); i += 4)
            benchmark::DoNotOptimize(DepthPyramid::MaxInRect(d.p, rects[i], rects[i + 1], rects[i + 2], rects[i + 3]));
    state.SetItemsProcessed(state.iterations() * int64_t(rects.size() / 4));
}
BENCHMARK(BM_MaxInRect);

// Depth and Rects use fixed seeds, so this copy of the data equals that of BM_MaxInRect and the
// two times can be compared directly.
void BM_NaiveRectMax(benchmark::State& state) {
    static const Depth d;
    static const std::vector<uint32_t> rects = Rects(4096);
    for (auto _ : state)
        for (size_t i = 0; i < rects.size(); i += 4)
            benchmark::DoNotOptimize(NaiveFootprintMax(d, rects[i], rects[i + 1], rects[i + 2], rects[i + 3]));
    state.SetItemsProcessed(state.iterations() * int64_t(rects.size() / 4));
}
BENCHMARK(BM_NaiveRectMax);

// A perspective camera at the origin looking down +z, column-major.
void Perspective(float m[16]) {
    std::memset(m, 0, 16 * sizeof(float));
    // The half angle is 0.5 radians vertically. Clip w is the view z, and depth goes from 0 at z =
    // 0.5 to 1 at z = 500; z = 10 gives about 0.951. The pyramid's random depths of 0.9 to 1 thus
    // correspond to z of about 5 and beyond, within the range where the boxes lie.
    const float f = 1.0f / std::tan(0.5f), nearZ = 0.5f, farZ = 500;
    m[0] = f / (16.0f / 9);
    m[5] = f;
    m[10] = farZ / (farZ - nearZ);
    m[11] = 1;
    m[14] = -farZ * nearZ / (farZ - nearZ);
}

// Six floats per box, the minimum corner and then the maximum, which is the layout TestBoxes and
// ProjectAabb are given. The boxes are cubes with edges of 0.2 to 4.
std::vector<float> Boxes(uint32_t n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> xy(-40, 40), z(3, 300), e(0.2f, 4);
    std::vector<float> b;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = xy(rng), y = xy(rng) * 0.5f, zz = z(rng), s = e(rng);
        b.insert(b.end(), {x, y, zz, x + s, y + s, zz + s});
    }
    return b;
}

void BM_PyramidBuildAndOccludeeTest(benchmark::State& state) {
    // Not const, since the timed loop rebuilds the levels in place; the context was built on this
    // same pyramid and stays valid across the rebuilds.
    static Depth d;
    static const std::vector<float> boxes = Boxes(1000);
    float m[16];
    Perspective(m);
    OcclusionTestContext ctx;
    OcclusionTestContext::Build(ctx, &d.p, m, 2);
    std::vector<uint8_t> results(1000);
    OcclusionTestContext::TestBoxes(ctx, boxes.data(), 0, 1000, results.data());
    for (uint32_t i = 0; i < 1000; ++i) {
        // The expected code is 0 for a box that crosses the near limit or lies off screen, 2 when
        // even the farthest depth in its footprint is nearer than the box's nearest point, so it
        // is hidden, and 1 otherwise. Equal depths count as visible. The rectangle comes from
        // ProjectAabb itself, so the comparison concerns the footprint's max and the
        // classification.
        const ProjectedRect r = OcclusionTestContext::ProjectAabb(ctx, &boxes[6 * i], &boxes[6 * i + 3]);
        const uint8_t want = r.straddlesNear || r.offScreen                                        ? 0
                             : NaiveFootprintMax(d, r.x0, r.y0, r.x1, r.y1) < r.nearestDepth ? 2
                                                                                                 : 1;
        if (results[i] != want) return state.SkipWithError("occludee result differs from the naive test");
    }
    for (auto _ : state) {
        // The source depths never change, so the rebuild yields the same levels and the results
        // checked above hold for the timed iterations.
        DepthPyramid::BuildLevels(d.p);
        OcclusionTestContext::TestBoxes(ctx, boxes.data(), 0, 1000, results.data());
        benchmark::DoNotOptimize(results.data());
    }
}
BENCHMARK(BM_PyramidBuildAndOccludeeTest);

// ---- a whole frame on the store ----

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    // At least 64 bytes of output, even when the caller asks for none. The output is dropped; the
    // caller learns just success (0) or failure (-1).
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    return dodb_exec(sql.data(), sql.size(), out.data(), out.size()) >= 0 ? 0 : -1;
}

bool Scene() {
    // Set up once and remembered, failure included, so the full and the reused benchmark share one
    // store and its rows are not added twice.
    static const bool ok = [] {
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        if (!Graphics::RenderDevice() || !Ecs::DoDB::EnsureRuntime()) return false;
        // Installed before the manifest is applied and the table is created, so that statements
        // issued by those steps can reach the store.
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        if (!ApplyManifestAtBoot(1, 0x01).applied) return false;
        DeferredTables::CreateOnFirstUse("Renderable");
        // 50 meshes of 12 to 600 triangles; 10,000 rows, one in ten an explicit occluder.
        static std::vector<std::unique_ptr<Graphics::Mesh>> meshes;
        std::vector<uint32_t> keys;
        std::vector<float> radii;
        std::mt19937 rng(4);
        for (uint32_t k = 0; k < 50; ++k) {
            // Held by pointer in a static vector: the registry is given the mesh's address, which
            // must stay the same while the vector grows and after this setup returns.
            auto m = std::make_unique<Graphics::Mesh>();
            // A strip of n triangles needs n + 2 vertices, so the last index used below, tris - 1
            // + 2, is the last vertex.
            const uint32_t tris = 12 + (rng() % 590), verts = tris + 2;
            const float h = 0.5f + float(rng() % 40) / 10.0f;
            for (uint32_t v = 0; v < verts; ++v) {
                // Vertices zigzag between -h and h in y while x advances once every two. The
                // divisor is larger than the last column, so x stays below h: 14 vertices end at
                // 0.5 * h. z is at most 0.2 and h at least 0.5, so the bounds of ±h enclose the
                // mesh.
                m->cpuX.push_back(-h + 2 * h * float(v / 2) / float(verts / 2 + 1));
                m->cpuY.push_back(v % 2 ? h : -h);
                m->cpuZ.push_back(float(v % 3) * 0.1f);
            }
            for (uint32_t t = 0; t < tris; ++t) m->cpuIndices.insert(m->cpuIndices.end(), {t, t + 1, t + 2});
            for (int a = 0; a < 3; ++a) m->bounds.min[a] = -h, m->bounds.max[a] = h;
            keys.push_back(Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 1),
                                                            Rendering::MeshRegistry::IdOf(m.get())));
            // h times the square root of 3, the radius of the sphere around the ±h cube.
            radii.push_back(h * 1.7320508f);
            meshes.push_back(std::move(m));
        }
        const char* t = "Renderable";
        const uint64_t rows = 10000;
        // The rows are grown first, then written through the column pointers, and committed once
        // all of them are filled. The 10 is the length of the table's name.
        if (dodb_table_grow(t, 10, rows) < 0) return false;
        auto column = [&](const char* name) {
            void* data = nullptr;
            dodb_rows_epoch re{};
            dodb_column_get(t, 10, name, std::strlen(name), &data, &re);
            return static_cast<uint8_t*>(data);
        };
        std::uniform_real_distribution<float> xy(-60, 60), z(3, 250);
        for (uint64_t r = 0; r < rows; ++r) {
            const uint32_t mesh = rng() % 50;
            const float pos[3] = {xy(rng), xy(rng) * 0.3f, z(rng)};
            const Rendering::GpuInstance record{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, pos[0], pos[1], pos[2], 1},
                                                uint32_t(r + 1)};
            const uint32_t slot = Rendering::GpuInstanceTable::AllocateSlot(1, &record);
            const uint64_t entity = r + 1, tags = r % 10 == 0 ? 0x1002 : 0x402;
            // The key and radius are narrowed to 16 bits to fit their columns. 0x7C00 is positive
            // infinity as a half, so lod_max sets no upper limit.
            const uint16_t key = uint16_t(keys[mesh]), rad = Graphics::FloatToHalf(radii[mesh]), zero = 0, inf = 0x7C00;
            const float d2 = pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2];
            // The width is both the size copied and the step from row to row, so it must equal the
            // column's element size. A column that is not found is skipped.
            auto put = [&](const char* name, const void* v, size_t width) {
                if (uint8_t* c = column(name)) std::memcpy(c + r * width, v, width);
            };
            put("entity_id", &entity, 8);
            put("sort_key", &key, 2);
            put("gpu_slot", &slot, 4);
            put("bsx", &pos[0], 4);
            put("bsy", &pos[1], 4);
            put("bsz", &pos[2], 4);
            for (const char* c : {"bsr", "bex", "bey", "bez"}) put(c, &rad, 2);
            put("lod_min", &zero, 2);
            put("lod_max", &inf, 2);
            put("dist_sq", &d2, 4);
            put("tags", &tags, 8);
        }
        if (dodb_table_commit_rows(t, 10, rows) < 0) return false;
        RenderTableRegistry::Entries().push_back({"Boxes", Boxes(1000), 1000, 1000, 1});
        SetOcclusionSwitchForTesting(1);
        return true;
    }();
    return ok;
}

// Just the position takes x; the matrix stays that of a camera at the origin. Two calls with the
// same x give identical cameras, which is what lets a frame be reused.
OcclusionCamera Camera(float x) {
    OcclusionCamera c{};
    Perspective(c.matrix);
    c.position[0] = x;
    c.nearThreshold = 2;
    return c;
}

// A copy of what a frame published, so it can still be compared after a later frame has replaced
// the view's contents.
struct FrameOutput {
    std::vector<uint64_t> entities;
    std::vector<uint8_t> results;
    bool operator==(const FrameOutput& o) const { return entities == o.entities && results == o.results; }
};

FrameOutput RunOne(const OcclusionCamera& c) {
    OcclusionCuller::RunFrame(&c, 1);
    // RunFrame leaves work to be finished; the view is read after this wait, when its results are
    // complete.
    OcclusionCuller::WaitAndPublish();
    const OcclusionView& v = *OcclusionCuller::Instance().View(0);
    return {v.entityIds, v.results};
}

void BM_Frame(benchmark::State& state) {
    if (!Scene()) return state.SkipWithError("no device or store");
    const bool reuse = state.range(0) != 0;
    // The peer: a full frame's output. A reused frame must give the same.
    const FrameOutput full = RunOne(Camera(0));
    const FrameOutput again = RunOne(Camera(0));
    // Three conditions must hold: the second frame was really reused, its output equals the first,
    // and there are entities at all, since two empty outputs would also be equal.
    if (OcclusionCuller::Instance().View(0)->reused != 1 || !(again == full) || full.entities.empty())
        return state.SkipWithError("the reused frame differs from the full one");
    uint64_t n = 0;
    for (auto _ : state) {
        // A camera that moves by a hair every frame schedules in full.
        const OcclusionCamera c = Camera(reuse ? 0.0f : (n++ % 2 ? 1e-4f : 0.0f));
        OcclusionCuller::RunFrame(&c, 1);
        OcclusionCuller::WaitAndPublish();
    }
    // The counters describe the last frame of the loop; reused shows which path it took.
    const OcclusionView& v = *OcclusionCuller::Instance().View(0);
    state.counters["candidates"] = double(v.candidates.size());
    state.counters["reused"] = double(v.reused);
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

