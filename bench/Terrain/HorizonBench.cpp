// The terrain horizon's rebuild with column radius 20 (1,681 columns of size 32 from the terrain
// function, the camera crossing one column each iteration) on the engine's tables with the
// device (lavapipe), against one 60 Hz frame. Before timing, each quadrant's arrays are checked
// equal to a naive peer that emits every ring column by the formulas with its own loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/SceneTables.h"
#include "Jobs/JobScheduler.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelTerrainHorizon.h"
#include "graphics/GraphicsDevice.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

namespace {

// kD is the number of surface samples along a column side, 4 units apart. Sample 8 lies on the far
// edge at 32 and sample 9 one step past it, at 36.
constexpr int32_t kN = 32, kD = 10, kRadius = 20;
constexpr const char* kColumns = "VoxelTerrainColumn";

// Runs one statement and keeps just its status: 0 for a result of zero or more, otherwise the
// negative code, clamped to 32 bits. The output goes to a scratch buffer of at least 64 bytes,
// even for a capacity of 0.
int32_t Run(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : rc < INT32_MIN ? INT32_MIN : int32_t(rc);
}

// The surface type by height in voxels: 50 gives 5, 65 gives 4, 100 gives 1 and 130 gives 3. Peer
// draws type 5 as a flat sheet.
uint8_t TypeOf(float voxels) { return voxels < 64 ? 5 : voxels <= 66 ? 4 : voxels >= 130 ? 3 : 1; }

// Writes straight into row 0 of the camera table, so that row must have been committed first, as
// World does. The height is fixed; only x and z vary.
void MoveCamera(float x, float z) {
    const Ecs::DoDB::TableHandle cam = Ecs::DoDB::TableHandle::FromName("Camera3D");
    static_cast<float*>(cam.ColumnData("pos_0"))[0] = x;
    static_cast<float*>(cam.ColumnData("pos_1"))[0] = 120.0f;
    static_cast<float*>(cam.ColumnData("pos_2"))[0] = z;
}

// The device, the store with the engine's tables, a chunk row with the terrain material, a
// camera and the columns x -20..21, z -20..20 with their surfaces; once.
bool World() {
    static const bool built = [] {
        const std::string dir = (std::filesystem::temp_directory_path() / "qv-horizon-bench").string();
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        Graphics::SetRenderProfile(0);
        Graphics::GraphicsDevice::BeginCreatingDevice();
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        Graphics::JoinDeviceTask();
        if (Graphics::RenderDevice() == nullptr) {
            std::fprintf(stderr, "no Vulkan device\n");
            return false;
        }
        if (!Ecs::DoDB::EnsureRuntime()) {
            std::fprintf(stderr, "DoDB did not start\n");
            return false;
        }
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &Run});
        const EngineManifest manifest = EngineManifest::ReadFile(EngineManifest::ResolvePath());
        // A manifest with no archetypes, or a single table that fails, ends the setup, since the
        // inserts below need those tables.
        if (manifest.archetypes.empty() || DeferredTables::ApplyManifest(manifest, {}).failed != 0) {
            std::fprintf(stderr, "the engine tables could not be made\n");
            return false;
        }
        VoxelTerrainConfiguration& cfg = VoxelTerrainConfiguration::Storage();
        // Starts from the default settings so that the radius is the one value that differs.
        cfg = VoxelTerrainConfiguration{};
        cfg.columnRadius = kRadius;
        VoxelTerrainConfiguration::Declared() = true;
        if (VoxelTerrainChunkColumns::Declare({0, 0, 0}, 7) < 0) return false;
        // The row must exist before its cells are written through ColumnData. The 8 is the length
        // of the table name, as 18, 12 and 17 are name lengths in the blob calls below.
        if (dodb_table_grow("Camera3D", 8, 1) < 0 || dodb_table_commit_rows("Camera3D", 8, 1) < 0) return false;
        const Ecs::DoDB::TableHandle cam = Ecs::DoDB::TableHandle::FromName("Camera3D");
        static_cast<uint64_t*>(cam.ColumnData("entity_id"))[0] = 900000;
        static_cast<uint64_t*>(cam.ColumnData("tags"))[0] = 0x100;
        MoveCamera(5, 7);
        std::vector<float> h(kD * kD);
        std::vector<uint8_t> t(kD * kD);
        static const dodb_blob_slot kEmpty{};
        // One column further on the x side, because the benchmark puts the camera in column 0 or 1
        // and radius 20 around column 1 reaches 21. That makes 42 by 41 columns.
        for (int32_t gx = -kRadius; gx <= kRadius + 1; ++gx)
            for (int32_t gz = -kRadius; gz <= kRadius; ++gz) {
                for (int a = 0; a < kD; ++a)
                    for (int b = 0; b < kD; ++b) {
                        // Samples are taken at world positions: column 1 with a = 2 is x = 40.
                        const float s = TerrainSurface::Height01(float(gx * kN + 4 * a), float(gz * kN + 4 * b));
                        // The index runs fastest along z, a * 10 + b, the same for heights and
                        // types.
                        h[size_t(a * kD + b)] = s;
                        t[size_t(a * kD + b)] = TypeOf(TerrainSurface::HeightVoxels(s));
                    }
                uint64_t e = 0;
                if (!TryAllocateEntityId(&e)) return false;
                const float maxNum = 1.0f;
                // One pointer per cell, in column order. Both blobs start empty and are filled
                // through dodb_blob_cell once the row number is known.
                const void* cells[6] = {&e, &gx, &gz, &kEmpty, &kEmpty, &maxNum};
                const int64_t row = Ecs::DoDB::InsertRow(kColumns, cells);
                if (row < 0) return false;
                // 100 heights of four bytes, then 100 type bytes.
                void* hp = dodb_blob_cell(kColumns, 18, "surface_blob", 12, uint64_t(row), kD * kD * 4);
                void* tp = dodb_blob_cell(kColumns, 18, "surface_type_blob", 17, uint64_t(row), kD * kD);
                if (!hp || !tp) return false;
                std::memcpy(hp, h.data(), h.size() * 4);
                std::memcpy(tp, t.data(), t.size());
                VoxelTerrainConfiguration::GeneratedColumns().insert(ColumnKey(gx, gz));
            }
        return true;
    }();
    return built;
}

// The peer: every ring column around (cx, cz), emitted with plain loops straight from the
// formulas, into the quadrant arrays; false where a column would need a skirt, which the peer
// does not draw.
bool Peer(int32_t cx, int32_t cz, HorizonQuadrantArrays out[4]) {
    for (int q = 0; q < 4; ++q) out[q].Clear();
    // 448 units are 14 columns of 32, rounded up, and one more gives 15. Rings 15 to 20 are drawn,
    // which is 41 * 41 - 29 * 29 = 840 columns.
    const int32_t inner = (448 + kN - 1) / kN + 1;
    // The sample step from the larger of the two column offsets: 4 up to ring 10, 8 for rings 11
    // to 13, 16 from ring 14.
    auto lod = [](int32_t dx, int32_t dz) {
        const int32_t m = std::max(std::abs(dx), std::abs(dz));
        return m >= 14 ? 16 : m <= 10 ? 4 : 8;
    };
    // The loop order is part of the check. Indices and materials are compared element by element,
    // so columns must be emitted in the same order as in the system.
    for (int32_t dx = -kRadius; dx <= kRadius; ++dx)
        for (int32_t dz = -kRadius; dz <= kRadius; ++dz) {
            const int32_t m = std::max(std::abs(dx), std::abs(dz));
            if (m < inner) continue;
            const int32_t gx = cx + dx, gz = cz + dz;
            // Quadrants go round from +x +z as 0 to -x +z, -x -z and +x -z. An offset of zero
            // counts as positive.
            HorizonQuadrantArrays& o = out[dz >= 0 ? (dx >= 0 ? 0 : 1) : (dx >= 0 ? 3 : 2)];
            // A column has 8 sample steps per side, so a step that does not divide 8 is halved
            // until it does. 16 becomes 8, c is 1, and each ring column is a single square of four
            // vertices.
            int k = lod(dx, dz);
            while (k > 1 && 8 % k != 0) k /= 2;
            const int c = 8 / k;
            const uint32_t base = o.VertexCount();
            // Asks the terrain function again and does not read the stored blobs, so a sample
            // stored in the wrong place shows up as a difference.
            auto s01 = [&](int A, int B) { return TerrainSurface::Height01(float(gx * kN + 4 * A), float(gz * kN + 4 * B)); };
            auto land = [&](int A, int B) { return 160.0f * s01(A, B) + 14.5f; };
            for (int a = 0; a <= c; ++a)
                for (int b = 0; b <= c; ++b) {
                    const int A = a * k, B = b * k;
                    const uint8_t t = TypeOf(TerrainSurface::HeightVoxels(s01(A, B)));
                    // Type 5 keeps this level surface and upward normal; other types replace both
                    // from the land height.
                    float n[3] = {0, 1, 0}, y = 62.5f;
                    if (t != 5) {
                        y = land(A, B);
                        // Neighbours are clamped to the column, so slopes at its edge are
                        // one-sided. With one square per side, both ends of the difference are the
                        // column's edges, 32 units apart.
                        const int a1 = std::min(a + 1, c) * k, a0 = std::max(a - 1, 0) * k;
                        const int b1 = std::min(b + 1, c) * k, b0 = std::max(b - 1, 0) * k;
                        const float hx = (land(a1, B) - land(a0, B)) / float(4 * (a1 - a0));
                        const float hz = (land(A, b1) - land(A, b0)) / float(4 * (b1 - b0));
                        // The normal is (-hx, 1, -hz) scaled to length 1. A slope hx of 0.75 with
                        // hz = 0 gives (-0.6, 0.8, 0).
                        const float len = std::sqrt(hx * hx + 1 + hz * hz);
                        n[0] = -hx / len, n[1] = 1 / len, n[2] = -hz / len;
                    }
                    // x and z are relative to the corner of the camera's column, while y is a
                    // world height.
                    o.positions.insert(o.positions.end(), {float(dx * kN + 4 * A), y, float(dz * kN + 4 * B)});
                    o.normals.insert(o.normals.end(), {n[0], n[1], n[2]});
                    // Materials count from 0 and types from 1.
                    o.materials.push_back(uint8_t(t - 1));
                }
            const uint32_t s = uint32_t(c + 1);
            for (int a = 0; a < c; ++a)
                for (int b = 0; b < c; ++b) {
                    const uint32_t v = base + uint32_t(a) * s + uint32_t(b);
                    // Two triangles per square sharing the diagonal from v to v + s + 1. For s = 2
                    // and v = 0 they are 0, 3, 2 and 0, 1, 3.
                    o.indices.insert(o.indices.end(), {v, v + s + 1, v + s, v, v + 1, v + s + 1});
                }
            // Skirts only where a neighbour is finer: from radius 15 on every column is at
            // step 16, so there are none to add.
            const int me = lod(dx, dz);
            // The innermost drawn ring is 15, and its nearest neighbour in ring 14 already has
            // step 16, so this refuses nothing at the present radius.
            if (lod(dx - 1, dz) < me || lod(dx + 1, dz) < me || lod(dx, dz - 1) < me || lod(dx, dz + 1) < me)
                return false;
        }
    return true;
}

// Equal length and each element within 1e-4. The tolerance is for rounding, as the two sides may
// evaluate the formulas in a different order.
bool Near(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-4f) return false;
    return true;
}

void BM_HorizonRebuild(benchmark::State& state) {
    if (!World()) {
        state.SkipWithError("no world");
        return;
    }
    VoxelTerrainHorizonSystem sys;
    // The library runs this function more than once; each run starts with a build, reusing the
    // slots' meshes of the run before.
    HorizonState::Instance().lastX = INT32_MIN;
    HorizonQuadrantArrays peer[4];
    // Both camera columns used by the timed loop are checked.
    for (int32_t cx : {0, 1}) {
        MoveCamera(float(cx * kN + 5), 7);
        sys.Tick();
        if (!Peer(cx, 0, peer)) {
            state.SkipWithError("the peer cannot draw skirts");
            return;
        }
        // Floats may differ by rounding; indices and materials must be identical. The slot must
        // also be in use, so arrays that never reached a mesh slot do not pass.
        for (int q = 0; q < 4; ++q)
            if (!Near(sys.quadrants[q].positions, peer[q].positions) || !Near(sys.quadrants[q].normals, peer[q].normals) ||
                sys.quadrants[q].indices != peer[q].indices || sys.quadrants[q].materials != peer[q].materials ||
                !HorizonState::Instance().slots[q].inUse) {
                state.SkipWithError("the rebuild differs from the peer");
                return;
            }
    }
    uint64_t vertices = 0;
    // By the peer's rules this is 840 columns of four vertices, 3360 in all.
    for (const HorizonQuadrantArrays& q : sys.quadrants) vertices += q.VertexCount();
    int32_t cx = 0;
    for (auto _ : state) {
        // Alternates between 0 and 1, which puts the camera at x = 37 or 5, on either side of the
        // column border at 32.
        cx ^= 1;
        MoveCamera(float(cx * kN + 5), 7);
        sys.Tick();
        benchmark::DoNotOptimize(HorizonState::Instance().slots[0].entity);
    }
    state.counters["vertices"] = double(vertices);
    // An inverted rate: elapsed time divided by iterations / 60. A rebuild of 4 ms gives 0.24,
    // about a quarter of a frame.
    state.counters["frame_share"] =
        benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall time, so waiting and work on other threads are counted as well.
BENCHMARK(BM_HorizonRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so it may appear once in an executable; the benchmarks above it are registered by
// static objects before main runs.
BENCHMARK_MAIN();
