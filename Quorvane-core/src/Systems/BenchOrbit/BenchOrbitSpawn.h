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
}

}  // namespace Oskeldar::Quorvane::Systems
