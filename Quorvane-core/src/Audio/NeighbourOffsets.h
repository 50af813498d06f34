#pragma once
// The 26 neighbours of a propagation cell, shared by the solve and the direction of a
// path's first step.
#include <cstdint>

namespace Oskeldar::Quorvane::Audio {

struct NeighbourOffset {
    int8_t dx, dy, dz;
};

// Lexicographic order, dx slowest and dz fastest: index 0 is (-1, -1, -1), 4 (-1, 0, 0),
// 12 (0, 0, -1), 13 (0, 0, 1), 21 (1, 0, 0), 25 (1, 1, 1).
inline constexpr NeighbourOffset NeighbourOffsets[26] = {
    {-1, -1, -1}, {-1, -1, 0}, {-1, -1, 1}, {-1, 0, -1}, {-1, 0, 0}, {-1, 0, 1}, {-1, 1, -1}, {-1, 1, 0}, {-1, 1, 1},
    {0, -1, -1},  {0, -1, 0},  {0, -1, 1},  {0, 0, -1},  {0, 0, 1},  {0, 1, -1},  {0, 1, 0},  {0, 1, 1},
    {1, -1, -1},  {1, -1, 0},  {1, -1, 1},  {1, 0, -1},  {1, 0, 0},  {1, 0, 1},  {1, 1, -1},  {1, 1, 0},  {1, 1, 1},
};

}  // namespace Oskeldar::Quorvane::Audio
