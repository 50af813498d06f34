#include "Csg/Kernel/CsgRecords.h"

namespace Oskeldar::Quorvane {

void CsgOutputSoup::Clear() {
    soup.Reset();
    polygonPlanes.clear();
    polygonNormals.clear();
    polygonRoles.clear();
    nextSameCentroid.clear();
    lastByCentroid.clear();
    vertexWelded.clear();
    faceFirstPolygon.clear();
    faceOutlineOffset.clear();
    outlinePositions.clear();
}

void CsgKernelScratch::Reset() {
    liveOperands.clear();
    constraints.clear();
    subtractOperands.clear();
    intersectOperands.clear();
    cutPlanes.clear();
    ownerPairs.clear();
    faceSources.clear();
    output.Clear();
}

void CsgMeshData::Clear() {
    positions.clear();
    normals.clear();
    uvs.clear();
    indices.clear();
    submeshes.clear();
}

}  // namespace Oskeldar::Quorvane
