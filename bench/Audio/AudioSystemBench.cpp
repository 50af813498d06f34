// The audio system's frame step over 1,000 and 10,000 emitter rows with 64 voices selected,
// in open air and inside the tests' cave of voxel chunk rows, in milliseconds per frame (the
// frame of a 60 Hz engine is 16.7 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioTables.h"
#include "Audio/VoiceBudget.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Host/FrameClock.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Audio/AcousticWorld.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {

// The shipped manifest's tables (the emitter table and the voxel terrain's chunk table).
bool ApplyManifest() {
    static const bool applied = [] {
        InstallTableSqlExecutor({[] { return dodb_is_ready(); },
                                 [](std::string_view sql, uint32_t capacity) {
                                     return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                                 }});
        const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
        return DeferredTables::ApplyManifest(manifest, {}).failed == 0;
    }();
    return applied;
}

// The tests' cave of 27 chunks of edge 32 written as chunk rows through the terrain's chunk
// operations, and the voxel configuration that makes the audio system read them.
bool WriteCave() {
    namespace Voxel = Terrain::Voxel;
    QvAudioTest::World w(32);
    QvAudioTest::BuildCave(w);
    VoxelTerrainConfiguration::Storage().chunkSize = 32;
    VoxelTerrainConfiguration::Storage().terrainHeight = 96;
    VoxelTerrainConfiguration::Declared() = true;
    const Voxel::ChunkBlobSizes sz = Voxel::BlobSizesFor(32);
    for (const auto& [key, chunk] : w.chunks) {
        const auto [cx, cy, cz] = key;
        // One chunk lower, so the listener at the origin stands in the hollow.
        const int64_t row =
            Voxel::VoxelTerrainChunkColumns::Declare({float(cx * 32), float((cy - 1) * 32), float(cz * 32)}, 0);
        void *density = nullptr, *types = nullptr, *mask = nullptr;
        if (row < 0 || !Voxel::VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), sz.densityBytes, sz.typeBytes,
                                                                   sz.bitmaskBytes, &density, &types, &mask))
            return false;
        std::memcpy(mask, chunk.bits.data(), std::min<size_t>(sz.bitmaskBytes, chunk.bits.size() * 8));
        std::memcpy(types, chunk.types.data(), std::min<size_t>(sz.typeBytes, chunk.types.size()));
        Voxel::VoxelTerrainChunkView v;
        if (!Voxel::VoxelTerrainChunkColumns::Bind(v)) return false;
        v.tags[row] = Voxel::kDensityBuilt;
    }
    return true;
}

void BM_AudioSystemUpdate(benchmark::State& state) {
    const uint32_t rows = uint32_t(state.range(0));
    const bool cave = state.range(1) != 0;
    if (!Ecs::DoDB::EnsureRuntime() || !ApplyManifest()) {
        state.SkipWithError("no DoDB runtime or manifest tables");
        return;
    }
    Ecs::DoDB::ClearTable("AudioEmitter");
    Ecs::DoDB::ClearTable("VoxelTerrainChunk");
    Terrain::Voxel::VoxelChunkIndex::Instance().clear();
    VoxelTerrainConfiguration::Declared() = false;
    if (cave && !WriteCave()) {
        state.SkipWithError("the cave's chunk rows were not written");
        return;
    }
    static AudioClip clip;
    clip.frames = 48000;
    clip.samples.assign(48000, 0.1f);
    const uint32_t clipId = AudioClipRegistry::IdFor(&clip);
    Engine().Reset();
    VoiceBudget::Instance().SetTier(GetPlatformProfile(0));
    uint64_t next = 1;
    for (uint32_t i = 0; i < rows; ++i) {
        EmitterRowValues v;
        // A ring of emitters, most of them in range, so the ranking has real work.
        v.position[0] = float((i * 37) % 101) - 50.0f;
        v.position[2] = float((i * 53) % 97) - 48.0f;
        v.clipId = clipId;
        v.aflags = 0x03;
        v.priority = 1.0f + float(i % 7);
        if (AudioSystem::InsertEmitterRow(next++, v) < 0) {
            state.SkipWithError("insert refused");
            return;
        }
    }
    FrameClock clock;
    clock.Init();
    AudioSystem system;
    // Before timing: a frame publishes its 64 voices; in the cave the rays read its chunk rows
    // (the far emitters of the 1,000 behind its pillars and rock are occluded), in open air
    // nothing is.
    for (int f = 0; f < 4; ++f) {
        clock.TickFixed(1.0f / 60.0f);
        system.Update();
        Engine().ProcessCommands();
    }
    const float* occl = static_cast<const float*>(Ecs::DoDB::TableHandle::FromName("AudioEmitter").ColumnForWriteData("occl"));
    float most = 0;
    for (uint32_t i = 0; occl && i < rows; ++i) most = std::max(most, occl[i]);
    const uint32_t cached = AudioSystem::ChunkCache().Cached();
    if (system.PublishedCount() != 64 || (cave && cached == 0) || (cave && rows == 1000 && !(most > 0.5f)) ||
        (!cave && (most > 1e-4f || cached != 0))) {
        state.SkipWithError("the frame did not publish 64 voices with the expected occlusion");
        return;
    }
    for (auto _ : state) {
        clock.TickFixed(1.0f / 60.0f);
        system.Update();
        Engine().ProcessCommands();  // the audio thread's share, so the ring never fills
        benchmark::DoNotOptimize(system.PublishedCount());
    }
    state.counters["published"] = system.PublishedCount();
    state.counters["most_occluded"] = most;
    state.counters["chunks_cached"] = cached;
    AudioSystem::SceneTeardown();
    Engine().Reset();
    AudioClipRegistry::Clear();
    VoxelTerrainConfiguration::Declared() = false;
}

}  // namespace

// (rows, with the cave's chunk rows)
BENCHMARK(BM_AudioSystemUpdate)->Args({1000, 0})->Args({10000, 0})->Args({1000, 1})->Args({10000, 1})->Unit(benchmark::kMillisecond);
