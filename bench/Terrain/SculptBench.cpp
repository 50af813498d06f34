// One sculpt click of radius 5 and strength 8 at the corner shared by eight chunks of size 32
// on the engine's chunk table in DoDB: SculptTerrain against a naive click that walks every
// sample of the eight chunks, after checking that both leave the same densities, types and
// bits. Clicks alternate between raising and digging so that every click changes samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelEdits.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

constexpr int32_t kN = 32;
constexpr uint32_t kM = kN + 1, kSamples = kM * kM * kM;
// The far corner of the chunk at the origin and the near corner of the one at (32, 32, 32), so the
// brush reaches into all eight.
const float kCorner[3] = {32.0f, 32.0f, 32.0f};

// Pointers into the blobs of one chunk row, which the table owns. Ground, NaiveClick and Snapshot
// go through them, so they must stay valid for the whole run.
struct Blobs {
    uint16_t* density;
    uint8_t* types;
    uint64_t* bits;
    int32_t origin[3];
};
std::vector<Blobs> g_chunks;

// The engine's tables and eight chunks of ground (rock below y = 32) around the corner.
bool Setup() {
    if (!Ecs::DoDB::EnsureRuntime()) return false;
    InstallTableSqlExecutor({[] { return dodb_is_ready(); },
                             [](std::string_view sql, uint32_t capacity) {
                                 return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                             }});
    const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    if (DeferredTables::ApplyManifest(manifest, {}).failed) return false;
    const ChunkBlobSizes s = BlobSizesFor(kN);
    for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy)
            for (int cz = 0; cz < 2; ++cz) {
                // A negative row means the chunk could not be declared, and it is tested before
                // being used as an unsigned row number.
                const int64_t row = VoxelTerrainChunkColumns::Declare({float(cx * kN), float(cy * kN), float(cz * kN)}, 1);
                void *d = nullptr, *t = nullptr, *b = nullptr;
                if (row < 0 || !VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), s.densityBytes, s.typeBytes,
                                                                    s.bitmaskBytes, &d, &t, &b))
                    return false;
                VoxelTerrainChunkView view;
                VoxelTerrainChunkColumns::Bind(view);
                // The rows are marked as built before they hold any samples. CheckSame fills them
                // with Ground before the first click.
                VoxelTerrainChunkColumns::MarkDensityBuilt(view, uint64_t(row), false);
                g_chunks.push_back({static_cast<uint16_t*>(d), static_cast<uint8_t*>(t), static_cast<uint64_t*>(b),
                                    {cx * kN, cy * kN, cz * kN}});
            }
    return true;
}

void Ground() {
    for (Blobs& c : g_chunks) {
        // Bits are only ever set in the loop below, so those left by earlier clicks have to go
        // first.
        std::memset(c.bits, 0, BlobSizesFor(kN).bitmaskBytes);
        for (uint32_t x = 0; x < kM; ++x)
            for (uint32_t z = 0; z < kM; ++z)
                for (uint32_t y = 0; y < kM; ++y) {
                    const uint32_t i = SampleIndex(kM, x, y, z);
                    // Decided by world height, so samples stored in two chunks agree: y = 32 of a
                    // lower chunk and y = 0 of the one above are both air.
                    const bool rock = c.origin[1] + int32_t(y) < 32;
                    c.density[i] = dodb_float_to_half_rne(rock ? 1.0f : -1.0f);
                    c.types[i] = rock ? 3 : 0;
                    // Sample 70 is bit 6 of word 1.
                    if (rock) c.bits[i >> 6] |= uint64_t(1) << (i & 63);
                }
    }
}

// Every sample of every chunk, the brush rule applied where it reaches.
void NaiveClick(float strength, int32_t height) {
    // The height rounded down to a whole number of chunks; 256 stays 256.
    const int32_t hq = height - height % kN;
    // A sample on a shared face is stored in several chunks, and the corner itself in all eight.
    // Visiting each chunk in full keeps those copies equal.
    for (Blobs& c : g_chunks) {
        bool changed = false;
        for (uint32_t x = 0; x < kM; ++x)
            for (uint32_t z = 0; z < kM; ++z)
                for (uint32_t y = 0; y < kM; ++y) {
                    const float w[3] = {float(c.origin[0] + int32_t(x)), float(c.origin[1] + int32_t(y)),
                                        float(c.origin[2] + int32_t(z))};
                    const float dx = w[0] - kCorner[0], dy = w[1] - kCorner[1], dz = w[2] - kCorner[2];
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    if (d > 5.0f) continue;
                    // Strength falls off in a straight line to zero at radius 5: at distance 2.5,
                    // strength 8 adds 4.
                    const float delta = (1.0f - d / 5.0f) * strength;
                    const int32_t wy = c.origin[1] + int32_t(y);
                    // Digging stops at world height 2 and raising at hq - 2, which is 254 here.
                    // This brush covers heights 27 to 37 and meets neither limit.
                    if (delta == 0 || (delta < 0 && wy <= 2) || (delta > 0 && wy >= hq - 2)) continue;
                    const uint32_t i = SampleIndex(kM, x, y, z);
                    const float o = dodb_half_to_float(c.density[i]);
                    const uint16_t h = dodb_float_to_half_rne(std::min(1.0f, std::max(-1.0f, o + delta)));
                    const float now = dodb_half_to_float(h);
                    // Compared after clamping and rounding to half, so a change that does not
                    // survive storage is no change. Raising rock that is already at 1 ends here.
                    if (now == o) continue;
                    c.density[i] = h;
                    // The type changes only when the sample crosses the surface: new ground
                    // becomes type 3, dug ground becomes 0. A sample that stays solid keeps its
                    // type.
                    if (now > 0 && o <= 0) c.types[i] = 3;
                    else if (now <= 0 && o > 0) c.types[i] = 0;
                    const uint64_t bit = uint64_t(1) << (i & 63);
                    // The bit means solid and of type 3, so it is worked out after the type has
                    // been updated.
                    if (now > 0 && c.types[i] == 3) c.bits[i >> 6] |= bit;
                    else c.bits[i >> 6] &= ~bit;
                    changed = true;
                }
        // Done once per chunk, and skipped for a chunk in which no sample changed.
        if (changed) VoxelTerrainChunkColumns::BindMeshId({float(c.origin[0]), float(c.origin[1]), float(c.origin[2])});
    }
}

// Densities, types and bits of all eight chunks in one array, so a single comparison covers
// everything a click writes.
std::vector<uint8_t> Snapshot() {
    std::vector<uint8_t> out;
    const ChunkBlobSizes s = BlobSizesFor(kN);
    for (const Blobs& c : g_chunks) {
        const auto* d = reinterpret_cast<const uint8_t*>(c.density);
        out.insert(out.end(), d, d + s.densityBytes);
        out.insert(out.end(), c.types, c.types + kSamples);
        const auto* b = reinterpret_cast<const uint8_t*>(c.bits);
        out.insert(out.end(), b, b + s.bitmaskBytes);
    }
    return out;
}

void CheckSame() {
    // The static makes the setup and the check run once, before whichever benchmark comes first.
    static bool checked = [] {
        if (!Setup()) {
            std::fprintf(stderr, "the chunk rows could not be made\n");
            std::abort();
        }
        for (float strength : {8.0f, -8.0f, 3.0f}) {
            Ground();
            SculptTerrain(kCorner, 5.0f, strength, kN, 256);
            // A second click of half the strength and opposite sign starts from the ground the
            // first one left, so partly filled samples are covered too: 8 then -4, -8 then 4, 3
            // then -1.5.
            SculptTerrain(kCorner, 5.0f, -strength / 2, kN, 256);
            const std::vector<uint8_t> a = Snapshot();
            // Both ways work on the same rows, so the ground is restored before the second one
            // starts.
            Ground();
            NaiveClick(strength, 256);
            NaiveClick(-strength / 2, 256);
            // Equal bytes, with no tolerance: the half floats must match to the last bit.
            if (Snapshot() != a) {
                std::fprintf(stderr, "the sculpt and the naive click differ at strength %g\n", strength);
                std::abort();
            }
        }
        return true;
    }();
    (void)checked;
}

void BM_SculptClick(benchmark::State& state) {
    CheckSame();
    // Earlier runs leave sculpted ground behind. Resetting it gives each run the same start,
    // outside the timed loop.
    Ground();
    float strength = 8.0f;
    for (auto _ : state) {
        SculptTerrain(kCorner, 5.0f, strength, kN, 256);
        strength = -strength;
    }
}
BENCHMARK(BM_SculptClick)->Unit(benchmark::kMicrosecond);

void BM_NaiveClick(benchmark::State& state) {
    CheckSame();
    Ground();
    float strength = 8.0f;
    for (auto _ : state) {
        // Walks 8 * 35937 = 287496 samples per click, though just those within 5 of the corner can
        // change.
        NaiveClick(strength, 256);
        strength = -strength;
    }
}
BENCHMARK(BM_NaiveClick)->Unit(benchmark::kMicrosecond);

}  // namespace
