#pragma once
// One generated terrain column as a coarse height-field tile of the horizon: its samples,
// level of detail and skirt edges, and the emitter that appends the tile's vertices,
// triangles and skirts to a quadrant's arrays. Pure arithmetic on the caller's arrays.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Terrain::Voxel {

// The arrays of one quadrant mesh: positions relative to the camera's chunk column origin.
struct HorizonQuadrantArrays {
    std::vector<float> positions;   // x, y, z per vertex
    std::vector<uint32_t> indices;  // three per triangle
    std::vector<float> normals;     // x, y, z per vertex
    std::vector<uint8_t> materials; // surface type - 1 per vertex

    void Clear() {
        positions.clear();
        indices.clear();
        normals.clear();
        materials.clear();
    }
    uint32_t VertexCount() const { return uint32_t(materials.size()); }
};

inline constexpr uint8_t kSkirtMinusX = 1;
inline constexpr uint8_t kSkirtPlusX = 2;
inline constexpr uint8_t kSkirtMinusZ = 4;
inline constexpr uint8_t kSkirtPlusZ = 8;

struct HorizonTile {
    int32_t sidePoints = 0;           // n / 4 + 1: the samples across one chunk edge
    int32_t gridSide = 0;             // D: samples per side of the blobs
    const float* heights = nullptr;   // D * D surface values in [0, 1], row along x
    const uint8_t* types = nullptr;   // D * D surface types, or null (every sample type 1)
    int32_t lodStep = 4;              // 16, 8 or 4
    uint8_t skirtEdges = 0;           // kSkirt* bits

    // Appends the tile at offset (ox, oz) voxels; nothing for a tile without heights or
    // with fewer than two samples a side.
    static void Emit(const HorizonTile& tile, float ox, float oz, HorizonQuadrantArrays& out);
};

// The horizon's voxel heights: land is drawn 1.5 below its surface, water flat.
inline constexpr float kHorizonWaterY = 62.5f;
inline float HorizonLandY(float s) { return 160.0f * s + 16.0f - 1.5f; }

// The level of detail of a column m chunk columns (Chebyshev) from the camera's.
inline int32_t HorizonLodStep(int32_t m) { return m >= 14 ? 16 : (m <= 10 ? 4 : 8); }
// The sample stride of a level: halved until it divides min(D, sidePoints) - 1, at least 1.
int32_t HorizonStride(int32_t lodStep, int32_t gridSide, int32_t sidePoints);
// The quadrant mesh a column at (dx, dz) from the camera's column goes to.
inline int HorizonQuadrant(int32_t dx, int32_t dz) { return dz >= 0 ? (dx >= 0 ? 0 : 1) : (dx >= 0 ? 3 : 2); }

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
