#pragma once
// Brush solids in a receiver's local space: the primitive's triangle mesh mapped through
// the brush-to-receiver transform, welded, grouped by plane, and each plane group's
// boundary taken as one convex polygon face with an outward plane.
//
// Thread rules: every call works on its arguments only; builds may run on several threads
// at once, each with its own output.
#include <cstdint>
#include <vector>

#include "Assets/Primitives/PrimitiveMeshes.h"

namespace Oskeldar::Quorvane {

struct CsgQuat {
    float x = 0, y = 0, z = 0, w = 1;
};

struct BrushTransform {
    float position[3] = {0, 0, 0};
    CsgQuat rotation;
    float scale[3] = {1, 1, 1};
};

struct CsgBrushDesc {
    Assets::PrimitiveDesc primitive;
    BrushTransform transform;
    uint16_t csgSegments = 16;
    uint16_t csgRings = 8;
    uint8_t op = 0;  // 0 subtract, 1 intersect
    uint64_t orderKey = 0;
};

struct CsgPlane {
    float nx = 0, ny = 0, nz = 0, d = 0;  // outside where n·p + d > 0
};

struct CsgSolid {
    std::vector<CsgPlane> facePlanes;
    std::vector<float> positions;  // xyz, face by face
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<uint32_t> faceOffsets;  // face count + 1 entries; none when emptied
    float bounds[6];                    // min xyz, max xyz

    CsgSolid() { Clear(); }
    void Clear();
    uint32_t FaceCount() const { return faceOffsets.empty() ? 0 : uint32_t(faceOffsets.size() - 1); }
};

struct BrushToReceiver {
    float brushScale[3];
    CsgQuat rotation;
    float translation[3];
    float inverseReceiverScale[3];
    float inverseBrushScale[3];
    float receiverScale[3];
    uint8_t mirror = 0;

    BrushToReceiver(const BrushTransform& brush, const BrushTransform& receiver);
};

struct PlaneGroup {
    float accumulated[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float d = 0;
    uint32_t head = 0xFFFFFFFFu;
    uint32_t count = 0;
};

// One grouped triangle: welded ids and source vertices in (possibly mirrored) corner order,
// and the next triangle of its group.
struct GroupTriangle {
    uint32_t welded[3];
    uint32_t source[3];
    uint32_t next = 0xFFFFFFFFu;
};

namespace CsgKernel {

CsgBrushDesc SanitizeBrushDesc(const CsgBrushDesc& desc);
CsgQuat NormalizeQuaternion(const CsgQuat& q);
void TransformPoint(const BrushToReceiver& t, const float p[3], float out[3]);
void TransformNormal(const BrushToReceiver& t, const float n[3], float out[3]);
void BuildBrushMeshes(const CsgBrushDesc& desc, const BrushTransform& receiverTransform, CsgSolid& out);
// The group's single boundary loop in its triangles' winding, from its smallest welded id;
// false when the group has no loop, several, or touching ones.
bool FaceBoundaryLoop(const PlaneGroup& group, const std::vector<GroupTriangle>& triangles,
                      std::vector<uint32_t>& loopIds, std::vector<uint32_t>& loopSources);
// Rows of a row-vector rotation matrix; the result is not normalised.
CsgQuat QuaternionFromRows(const float r0[3], const float r1[3], const float r2[3]);

}  // namespace CsgKernel
}  // namespace Oskeldar::Quorvane
