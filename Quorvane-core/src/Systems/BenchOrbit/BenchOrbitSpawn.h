#pragma once
// The benchmark orbit spawner ("BenchOrbitSpawn", update phase, one shot): each scene
// "BenchOrbit" record becomes up to millions of small instanced meshes on circular orbits
// about a common centre, written straight into the reserved rows of "RenderableDynamic"
// on the job workers from a per-row hash, committed in one step, with the zone maps
// rebuilt column by column afterwards, the attractor the orbital motion system pulls
// towards, and one INFO line of timings. Main thread; the fill runs on the workers.
#include <cstdint>
#include <string>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Systems {

struct BenchOrbitParams;

// The values of instance j of a record, as the fill writes them.
struct BenchOrbitInstance {
    float pos[3];
    float rot[4];
    float vel[3];
    uint16_t avh[3];
    uint32_t meshIndex, materialIndex, classIndex;
};
BenchOrbitInstance BenchOrbitInstanceOf(const BenchOrbitParams& p, uint64_t j);
// The record's hash of stream k for instance j.
uint32_t BenchOrbitHash(uint64_t seed, uint64_t j, uint32_t k);

// N on success, 0 when nothing was spawned.
uint32_t SpawnBenchOrbitBulk(const BenchOrbitParams& params);

class BenchOrbitSpawnSystem final : public ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "BenchOrbitSpawn"; }
    uint8_t spawned = 0;
};

namespace BenchTextureCache {
// The cached texture of the path, made on first use and kept for the process.
Graphics::Texture* Get(const std::string& path);
}

namespace Detail {
// Test seam: replaces the commit of the reserved rows (null restores it).
void SetBenchOrbitCommitForTesting(int64_t (*commit)(const char* table, uint64_t n));

// Where the fill writes the generated cells of instance j: element j of each array
// (a null `avh` lane is not written).
struct BenchOrbitTargets {
    float *pos[3], *rot[4], *vel[3];
    uint16_t *avh[3], *sortKey;
};
// The generated cells of instances [from, to) of the record, with `batches` its L x K x M
// table of sort keys. `wide`: eight instances per step in 256-bit arithmetic where the CPU
// has it (the rest one at a time); otherwise one at a time. Both give the same bits.
void FillBenchOrbitInstances(const BenchOrbitParams& params, const uint16_t* batches, const BenchOrbitTargets& out,
                             uint32_t from, uint32_t to, bool wide);
// Whether this CPU runs the eight-wide steps (AVX2 and F16C).
bool BenchOrbitWideAvailable();
// The generator's single-precision sine and cosine.
void BenchOrbitSinCos(float x, float& sine, float& cosine);
}

}  // namespace Oskeldar::Quorvane::Systems
