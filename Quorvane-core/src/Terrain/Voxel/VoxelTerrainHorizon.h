#pragma once
// The distant terrain beyond the loaded chunks: the generated columns between the loaded
// radius and the column radius become four height-field meshes, one per quadrant around
// the camera's chunk column, each drawn by one renderable entity at that column's origin.
// Rebuilt only when the camera enters another column or more columns have been generated.
// Main thread.
#include <cstdint>

#include "Ecs/Systems/ISystem.h"
#include "Terrain/Voxel/HorizonTile.h"

namespace Oskeldar::Quorvane {
struct VoxelTerrainConfiguration;
}

namespace Oskeldar::Quorvane::Terrain::Voxel {

// The Chebyshev distances, in chunk columns, of the columns the horizon draws: from one
// beyond the loaded chunks to the generated column radius.
struct HorizonRing {
    int32_t inner = 0;
    int32_t outer = 0;
};
HorizonRing HorizonRingOf(const VoxelTerrainConfiguration& cfg);
// The skirt bits of the column at (dx, dz) from the camera's: the edges whose neighbour
// has a finer level of detail.
uint8_t HorizonSkirtEdges(int32_t dx, int32_t dz);

// Process-wide, forgotten at every scene load.
struct HorizonState {
    struct Slot {
        uint64_t entity = 0;
        bool inUse = false;
        // Kept across rebuilds: each quadrant reuses its own mesh, so crossing columns never
        // adds meshes. 0 until the quadrant first has triangles.
        uint32_t meshId = 0;
    };
    Slot slots[4];
    int32_t lastX = INT32_MIN;  // the key of the last build; matches no camera after a reset
    int32_t lastZ = INT32_MIN;
    uint64_t lastCount = 0;

    static HorizonState& Instance();
    // The entities and meshes are the old scene's; the loader frees them.
    static void Reset() { Instance() = HorizonState{}; }
};

class VoxelTerrainHorizonSystem : public Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "VoxelTerrainHorizon"; }

    // The arrays of the last build, kept for their capacity.
    HorizonQuadrantArrays quadrants[4];
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
