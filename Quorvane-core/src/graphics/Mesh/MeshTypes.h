#pragma once
// The small records a mesh is made of: boxes, index formats, meshlet sets, the skin's
// clip boxes and the asset life record that lets other holders see a mesh's lifetime.
#include "graphics/AssetLife.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

namespace Import {
struct ImportedSkeleton;
}

namespace Graphics {

// 1 = 8-bit, 2 = 16-bit, 3 = 32-bit indices; any other value counts 0 bytes per index.
inline uint32_t IndexFormatBytes(uint8_t format) { return format == 1 ? 1u : format == 2 ? 2u : format == 3 ? 4u : 0u; }

// Min x, y, z then max x, y, z; empty whenever min x > max x.
struct Aabb {
    float min[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::infinity()};
    float max[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()};
    bool IsEmpty() const { return min[0] > max[0]; }
};

// The bounding sphere of a box: mid-point and half the diagonal; zero for an empty box.
struct BoundingSphere {
    float centre[3] = {0, 0, 0};
    float radius = 0;
};
BoundingSphere BoundingSphereFromAabb(const Aabb& box);
// For a column-major matrix: the largest column length of its 3 x 3 part when the columns
// are orthogonal (within 1e-4 of the squared sum), else the root of the squared sum, which
// bounds any stretch of a sheared matrix.
float MaxAxisScale(const float columnMajor[16]);
// The centre through the matrix as a point, the radius times MaxAxisScale.
BoundingSphere TransformSphere(const float columnMajor[16], const BoundingSphere& sphere);

// triangleOffset counts triangles: the meshlet's corner bytes start at 3 x triangleOffset.
struct MeshletHeader {
    uint32_t vertexOffset = 0;
    uint32_t triangleOffset = 0;
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;
};
// The culling record of one meshlet (20 bytes in cooked images): sphere centre, radius as
// a half float, octahedral cone axis and cutoff as signed bytes. A default record has the
// cutoff -127, a cone that culls nothing.
struct MeshletBounds {
    float centre[3] = {0, 0, 0};
    uint16_t radius = 0;
    int8_t axis[2] = {0, 0};
    int8_t cutoff = -127;
    uint8_t reserved[3] = {0, 0, 0};
};
static_assert(sizeof(MeshletBounds) == 20);
struct MeshletSet {
    std::vector<MeshletHeader> meshlets;
    std::vector<MeshletBounds> bounds;
    std::vector<uint32_t> vertexIndices;
    std::vector<uint8_t> triangles;  // 3 meshlet-local vertex numbers per triangle

    // The largest stored radius (half floats decoded as they are, NaN and infinities
    // included) over the divisor; +inf without records or for a divisor not above 0.
    float MaxRadiusRatio(float divisor) const;
};

// The importer's skeleton and clips as the mesh keeps them: the joint count, and per clip
// its name, box and loop flag; the import's whole skeleton (parents, rest pose, inverse
// binds) beside them for the playback, whose clip tracks are the mesh's takes.
struct Skeleton {
    uint32_t jointCount = 0;
};
struct AnimationClip {
    Aabb bounds;  // object space; empty when the clip has none
    std::string name;
    bool loop = false;
};
struct MeshSkin {
    Skeleton skeleton;
    std::vector<AnimationClip> clips;
    std::shared_ptr<const Import::ImportedSkeleton> imported;  // null for a skin not imported
};

// Clusters of at most 64 vertices and 124 triangles (meshoptimizer's clustering, cone
// weight 0.25), repacked without gaps, each with its bounding sphere and normal cone.
// Positions are three f32 at the byte stride. Stateless; any thread.
namespace MeshletBuilder {
// False, the output untouched, for missing input, no vertices or indices, an index count
// not a multiple of 3 or an index not below the vertex count.
bool Build(const float* positions, uint32_t byteStride, uint32_t vertexCount, const uint32_t* indices,
           uint32_t indexCount, MeshletSet& out);
// The culling record of one meshlet of the set: the radius rounded up to a half float,
// the cone's cutoff below every triangle normal's dot product with the decoded axis.
MeshletBounds ComputeBounds(const MeshletHeader& header, const MeshletSet& set, const float* positions,
                            uint32_t byteStride);
struct Vec3 {
    float x = 0, y = 0, z = 0;
};
// Ritter's sphere centre over the points in order (one growing pass after the widest
// axis pair).
Vec3 RitterSphere(const std::vector<Vec3>& points);
float MaxDistanceSquared(const Vec3& from, const std::vector<Vec3>& points);
// (b - a) x (c - a) normalised; false when its length is not above 1e-20.
bool TriangleNormal(const Vec3& a, const Vec3& b, const Vec3& c, Vec3& normal);
}  // namespace MeshletBuilder

}  // namespace Graphics
}  // namespace Oskeldar::Quorvane
