// The audio system's frame step over 1,000 and 10,000 emitter rows with 64 voices selected,
// in milliseconds per frame (the frame of a 60 Hz engine is 16.7 ms).
#include <benchmark/benchmark.h>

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
#include "Host/FrameClock.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {

uint32_t KindOf(ManifestColumnType t, uint32_t& lanes) {
    lanes = 0;
    switch (t) {
    case ManifestColumnType::UInt8: return DODB_UINT8;
    case ManifestColumnType::UInt32: return DODB_UINT32;
    case ManifestColumnType::UInt64: return DODB_UINT64;
    case ManifestColumnType::Vec3: lanes = 3; return DODB_FLOAT;
    default: return DODB_FLOAT;
    }
}

bool MakeEmitterTable() {
    static const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    const TableDecl* decl = EngineManifest::FindArchetype(manifest, "AudioEmitter");
    if (!decl) return false;
    std::vector<dodb_schema_column> spec;
    for (const ColumnDecl& c : decl->columns) {
        uint32_t lanes = 0;
        const uint32_t kind = KindOf(c.type, lanes);
        spec.push_back({c.name.c_str(), uint32_t(c.name.size()), kind, 0, lanes});
    }
    dodb_table* t = nullptr;
    return dodb_create_table_expanded("AudioEmitter", 12, spec.data(), uint32_t(spec.size()), &t) == 0;
}

void BM_AudioSystemUpdate(benchmark::State& state) {
    const uint32_t rows = uint32_t(state.range(0));
    if (!Ecs::DoDB::EnsureRuntime()) {
        state.SkipWithError("no DoDB runtime");
        return;
    }
    if (Ecs::DoDB::TableHandle::FromName("AudioEmitter").Found()) Ecs::DoDB::ClearTable("AudioEmitter");
    else if (!MakeEmitterTable()) {
        state.SkipWithError("no emitter table");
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
    for (auto _ : state) {
        clock.TickFixed(1.0f / 60.0f);
        system.Update();
        Engine().ProcessCommands();  // the audio thread's share, so the ring never fills
        benchmark::DoNotOptimize(system.PublishedCount());
    }
    state.counters["published"] = system.PublishedCount();
    AudioSystem::SceneTeardown();
    Engine().Reset();
    AudioClipRegistry::Clear();
}

}  // namespace

BENCHMARK(BM_AudioSystemUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
