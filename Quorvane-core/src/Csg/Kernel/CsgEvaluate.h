#pragma once
// The mesh boolean of one receiver and its operands, all solids in the receiver's space.
//
// Thread rules: one call per scratch at a time; solids are read only.
#include <cstdint>
#include <vector>

#include "Csg/Kernel/CsgRecords.h"

namespace Oskeldar::Quorvane::CsgKernel {

CsgEvalStatus Evaluate(const CsgSolid& receiver, const CsgOperand* operands, uint32_t count,
                       const CsgEvalOptions& options, CsgKernelScratch& scratch, CsgMeshData& out);
float MaxAbsCoordinate(const CsgSolid& solid);
bool SolidsSeparated(const CsgSolid& a, const CsgSolid& b, float tolerance);
bool FaceOutsideSolid(const CsgSolid& solid, uint32_t face, const CsgSolid& receiver, float tolerance);
// With the fragment's vertices, one vertex beyond the tolerance of a solid's plane that is
// not parallel to the face puts the fragment outside that solid: no cut plane crosses a
// fragment, so a sliver whose centroid lies in the tolerance band is still on one side.
bool ClassifyFragment(const float centroid[3], const float normal[3], const std::vector<CsgConstraint>& constraints,
                      float tolerance, const float* vertices = nullptr, uint32_t vertexCount = 0);
// True when the fragment lies on a face of the solid with the same facing (the solid's face
// normal negated when `flip`), inside or on every other plane of it; vertices as above.
bool OnFaceOfSolid(const float centroid[3], const float normal[3], const CsgSolid& solid, bool flip, float tolerance,
                   const float* vertices, uint32_t vertexCount);
// Adds to each polygon from `first` on the vertices of the other such polygons lying inside
// one of its edges (farther than `weld` from both ends, within `onLine` of the edge), so
// fragments of one face meet vertex to vertex. `copy` is scratch.
void SplitEdgesAtNeighbourVertices(PolygonSoup& soup, uint32_t first, float weld, float onLine, PolygonSoup& copy);
// After welding: the two ends of every polygon edge shorter than `limit` become one welded
// vertex (the lower id, everywhere it occurs), positions moved onto it. `roots` is scratch.
void CollapseShortEdges(PolygonSoup& soup, std::vector<uint32_t>& ids, const VertexWelder& welder, float limit,
                        std::vector<uint32_t>& roots);

}  // namespace Oskeldar::Quorvane::CsgKernel
