#pragma once
// Occluder triangles to screen space: the vertex transform (8-wide FMA), outcodes against
// a guard band, snapping to sixteenths of a pixel, back-face and box rejection, clipping
// of the few triangles that cross the guard band or the near plane, and binning into
// eight horizontal bands per emit chunk.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane {

// Twice-area (y2 - y0)(x1 - x0) - (y1 - y0)(x2 - x0) >= 1 for every emitted triangle.
// Flag bit k: edge k (vertex k to k + 1 mod 3) is internal to its mesh.
struct ScreenTriangle {
    int16_t x0, y0, x1, y1, x2, y2;
    float z0, z1, z2;
    uint8_t flags;
};

struct TriangleRun {
    uint16_t candidate;
    uint32_t triangles;
};

struct OcclusionBin {
    std::vector<ScreenTriangle> triangles;
    std::vector<TriangleRun> runs;  // cover the start of the list; the rest has no occluder
};

// A candidate's clusters in world space; cone -1 means no cone test may be made.
struct OccluderWorldClusters {
    std::vector<float> centre, radius, coneAxis, coneCos;
    std::vector<uint32_t> firstTriangle, triangleCount;
};

struct ClipSetup {
    float planes[6][5];  // inside when a x + b y + c z + d w - e >= 0
    float width, height;
    static ClipSetup Build(uint32_t width, uint32_t height);
};

struct EmitScratch {
    std::vector<float> clipX, clipY, clipZ, clipW;
    std::vector<uint32_t> outcode;
    std::vector<int32_t> screenX, screenY;
    std::vector<float> depth, invW;
    std::vector<uint8_t> facing;
    OccluderWorldClusters clusters;
    std::vector<uint8_t> enable;
    uint32_t backFacing = 0, outside = 0, clippedAway = 0, rejected = 0;
    std::vector<uint16_t> bandOfRow;
    uint32_t bandKey = 0, rowKey = 0, granuleKey = 1;

    void Reserve(uint32_t n);
    // Rows are grouped by granule; the first (groups mod bands) bands hold one more group.
    void BuildBandTable(uint32_t bands, uint32_t rows, uint32_t granule);
};

struct SnappedVertex {
    int32_t x, y;
    float z;
};

// Row-major 4 x 4 product a x b.
void MultiplyMatrix4x4(const float a[16], const float b[16], float out[16]);
void TransformVertices(const float* x, const float* y, const float* z, uint32_t count, const float matrix[16],
                       const ClipSetup& clip, EmitScratch& scratch);
SnappedVertex SnapVertex(const ClipSetup& clip, float x, float y, float z, float w);

struct EmitTarget {
    uint32_t width, height;
    OcclusionBin* bins;  // 32: chunk x 8 + band
    uint32_t chunk;
};

uint32_t EmitTriangles(const uint16_t* indices, uint32_t triangleCount, const ClipSetup& clip,
                       const EmitTarget& target, EmitScratch& scratch, const int32_t* neighbours,
                       const uint8_t* enable);

// viewProjection and world are row-major; returns the source triangles emitted.
uint32_t EmitOccluder(const float* x, const float* y, const float* z, uint32_t vertexCount, const uint16_t* indices,
                      uint32_t triangleCount, const float world[16], const float viewProjection[16],
                      const EmitTarget& target, EmitScratch& scratch, uint16_t candidate,
                      const int32_t* neighbours, uint32_t rowGranule, const uint8_t* enable);

}  // namespace Oskeldar::Quorvane
