#pragma once
// The sound propagation flood: from the listener's cell, the cheapest path through the
// occupancy grid to every cell, 26-connected, with the direction in which that path
// leaves the listener. It is Dial's algorithm over integer step costs of at most 224, so
// 512 reused bucket lists hold every pending distance without a heap. A full grid is
// 64 x 64 x 128 cells at most (524,288); the job runs on a scheduler worker, at most one
// at a time, and reads only the occupancy snapshot taken when it was requested.
#include <cstdint>
#include <vector>

#include "Audio/NeighbourOffsets.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Audio {

// Cells of this occupancy or more are never entered.
inline constexpr uint8_t kPropagationSolid = 204;
inline constexpr uint16_t kPropagationUnreached = 65535;
inline constexpr uint8_t kPropagationNoStep = 255;
inline constexpr uint32_t kPropagationBuckets = 512;

// 16 x sqrt(number of non-zero components), in single precision.
float NeighbourBase(uint32_t j);
inline bool NeighbourVertical(uint32_t j) { return NeighbourOffsets[j].dy != 0; }
// The cost of step j into a cell when the denser of the two cells has occupancy m; at
// least 1. 16 for a face step through open space.
uint16_t PropagationStepCost(uint32_t j, uint8_t m);

using PropagationBuckets = std::vector<std::vector<uint32_t>>;

// Where the flood's grid lies: x in originX .. originX + sizeX - 1, z likewise, y in
// 0 .. sizeY - 1. Cell index y + sizeY x ((x - originX) x sizeZ + (z - originZ)).
struct PropagationPlacement {
    int32_t originX = 0, originZ = 0;
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;

    bool Positive() const { return sizeX > 0 && sizeY > 0 && sizeZ > 0; }
    bool Contains(int32_t x, int32_t y, int32_t z) const {
        return x >= originX && x - originX < sizeX && z >= originZ && z - originZ < sizeZ && y >= 0 &&
               y < sizeY;
    }
    uint32_t Index(int32_t x, int32_t y, int32_t z) const {
        return uint32_t(y) + uint32_t(sizeY) * (uint32_t(x - originX) * uint32_t(sizeZ) + uint32_t(z - originZ));
    }
    uint32_t CellCount() const { return Positive() ? uint32_t(sizeX) * uint32_t(sizeY) * uint32_t(sizeZ) : 0; }
    bool operator==(const PropagationPlacement&) const = default;
};

// Fills distance (quarter world units, kPropagationUnreached when unreached) and first
// step (the NeighbourOffsets index of the path's first step, kPropagationNoStep for the
// listener cell and unreached cells) from the snapshot. Every cell stays unreached when the
// listener cell lies outside the grid. The listener's own occupancy is not tested.
void SolvePropagation(const PropagationPlacement& grid, const uint8_t* snapshot, const int32_t listener[3],
                      uint16_t* distance, uint8_t* firstStep, PropagationBuckets* buckets);

// The access tag a solve job writes, so two solves never run at once unnoticed.
struct PropagationSolveTag {};

class PropagationSolveJob : public Jobs::Job {
public:
    PropagationPlacement grid;
    const uint8_t* snapshot = nullptr;
    uint16_t* distance = nullptr;
    uint8_t* firstStep = nullptr;
    int32_t listener[3] = {0, 0, 0};
    PropagationBuckets* buckets = nullptr;

    void Execute() override;
    static JobHandle Submit(PropagationSolveJob job, const std::vector<JobHandle>& deps, const AccessDecl& access,
                            JobLane lane);
};

}  // namespace Oskeldar::Quorvane::Audio
