#pragma once
// The mouse edits the voxel terrain where the view ray meets its surface: left digs, right
// builds, middle pours water (block water on block terrain, voxel water on smooth terrain).
// Also the density sampler and ray cast the brush preview shares, and the voxel water pour.
// Main thread, input phase.
#include <cstdint>
#include <unordered_set>

#include "Ecs/Systems/ISystem.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct DensityRayHit {
    bool hit = false;
    float position[3] = {};
    float distance = 0;
};

// Trilinear density at a world position from the chunk that covers it; -1 (open) where no
// built chunk with a density blob of the right length covers it.
float SampleDensity(const VoxelTerrainChunkView& columns, const float position[3], int32_t n);
// Marches in steps of 0.5 to the first crossing from open space into the terrain, then
// bisects it 12 times. A ray that starts inside finds the next surface it enters.
DensityRayHit RaycastDensity(const float origin[3], const float direction[3], float maxDistance, int32_t n);
// Adds up to amount to every voxel whose centre lies within radius, capped by its capacity;
// every overlapped loaded chunk not yet imported gets its terrain water first, and every
// overlapped chunk counts as imported afterwards. The changed chunks (with the lower-face
// neighbours of face voxels) go into changed. Returns the fill added.
uint64_t PourVoxelWater(const float centre[3], float radius, uint8_t amount, const VoxelTerrainChunkView& columns,
                        int32_t n, std::unordered_set<uint64_t>& changed);

// Pours the scene's water sources (VoxelWaterSource lines) as the middle button pours:
// block water on block terrain (switching the block water on),
// voxel water at full amount on smooth terrain (switching the simulation on). A source
// whose block-water pour waits in the edit queue for a chunk in mesh flight is skipped
// until the queue has replayed it. The flow systems call it at the start of their ticks.
// Returns the cells (block) or fill units (smooth) added.
uint64_t PourSceneWaterSources(bool blocks, int32_t n);

// The view direction of the free-look angles in degrees (a positive pitch looks down).
void FreeLookDirection(float pitchDegrees, float yawDegrees, float out[3]);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel

namespace Oskeldar::Quorvane::System {

class VoxelEditInputSystem final : public Quorvane::Systems::ISystem {
public:
    static constexpr float kRayLength = 256.0f;
    static constexpr float kEditRadius = 5.0f;
    static constexpr float kSculptStrength = 8.0f;
    static constexpr uint8_t kPlacedType = 3;
    static constexpr float kPourRadius = 6.0f;
    static constexpr float kPourLift = 6.0f;
    static constexpr uint8_t kVoxelWaterPerVoxel = 255;

    bool leftWasDown = false;
    bool rightWasDown = false;
    bool middleWasDown = false;

    void Tick() override;
    const char* GetName() const override { return "VoxelEditInputSystem"; }
};

}  // namespace Oskeldar::Quorvane::System
