#pragma once
// Convex polygon fragments of one face and their splitting by planes. Splitting appends
// both halves and leaves the parent in place; split points on a shared edge come out
// bit-identical from either polygon, whichever way it runs along the edge.
//
// Thread rules: a soup, its splitter and its stacks belong to one worker's scratch.
#include <cstdint>
#include <vector>

#include "Csg/Kernel/BrushSolid.h"

namespace Oskeldar::Quorvane {

struct PolygonSplitter {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<float> distances;
    std::vector<uint8_t> settled;  // per constraint, for the piece being fragmented
};

// Which constraints each cut plane is a face plane of: constraint indices of plane i are
// owners[offsets[i] .. offsets[i + 1]).
struct CsgPlaneOwners {
    std::vector<uint32_t> offsets{0};
    std::vector<uint32_t> owners;
};

struct CsgConstraint {
    const CsgSolid* solid = nullptr;
    uint8_t inside = 0;  // 1: kept pieces lie inside the solid, 0: outside it
};

struct PolygonSoup {
    static constexpr uint32_t kMaxPolygons = 4096;

    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<uint32_t> offsets{0};
    std::vector<float> centroids;
    std::vector<float> radii;

    void Reset();
    void AppendVertex(const float position[3], const float normal[3], const float uv[2]);
    void ClosePolygon();
    uint32_t PolygonCount() const { return uint32_t(offsets.size() - 1); }
    bool SplitByPlane(uint32_t polygon, const CsgPlane& plane, float tolerance, PolygonSplitter& splitter);
    // Splits polygon 0 until no cut plane crosses a piece; false past kMaxPolygons. With
    // owners, a piece wholly outside a constraint's solid, or wholly inside it, is not cut
    // again by planes that only that solid (or other such solids) own.
    bool Fragment(const std::vector<CsgPlane>& cutPlanes, const std::vector<CsgConstraint>& constraints, float tolerance,
                  PolygonSplitter& splitter, std::vector<uint64_t>& workStack, std::vector<uint32_t>& kept,
                  const CsgPlaneOwners* owners = nullptr);
};

namespace CsgKernel {

inline float PlaneDistance(const CsgPlane& p, const float* v) { return p.nx * v[0] + p.ny * v[1] + p.nz * v[2] + p.d; }

// Appends the split point of the splitter's edge (i, j) to the soup's open polygon.
void IntersectionVertex(uint32_t i, uint32_t j, const CsgPlane& plane, const PolygonSplitter& splitter, PolygonSoup& soup);

}  // namespace CsgKernel
}  // namespace Oskeldar::Quorvane
