#pragma once
// The engine's procedural meshes (box, sphere, cylinder, capsule, wedge; a quad is a box of
// its sizes) from a small description. Every consumer sanitises the description first, so
// all of them see the same clamped sizes and counts. y is up; each shape fills the box
// -size/2 .. +size/2, and every triangle is wound so that (b - a) x (c - a) points out.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Assets {

enum class PrimitiveShape : uint8_t { Cube = 0, Sphere = 1, Cylinder = 2, Capsule = 3, Wedge = 4, Quad = 5 };

struct PrimitiveDesc {
    float size[3] = {1, 1, 1};
    uint16_t segments = 24;
    uint16_t rings = 16;
    uint8_t shape = 0;

    bool operator==(const PrimitiveDesc&) const = default;
};

struct PrimitiveMeshData {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<uint32_t> indices;
};

struct ProfilePoint {
    float y = 0;
    float radial = 0;
    float normalY = 0;
    float normalRadial = 0;
    float normalScaleY = 1;
    float v = 0;
    uint8_t capMode = 0;  // 0 side ring, 1 top cap, 2 bottom cap
    uint8_t connectNext = 0;
};

namespace PrimitiveMeshes {

PrimitiveDesc Sanitize(const PrimitiveDesc& desc);
// Empties the arrays (keeping their capacity) and builds the sanitised description.
void Build(const PrimitiveDesc& desc, PrimitiveMeshData& out);
// The tokens of a `Primitive` entry, the shape name first; the description is not sanitised.
// A value that is not a number keeps its default and, with `notNumbers`, is listed there.
bool ParseSpec(std::span<const std::string> tokens, PrimitiveDesc& out,
               std::vector<std::string>* notNumbers = nullptr);
// Minimum corner then maximum corner of the sanitised description.
void LocalBounds(const PrimitiveDesc& desc, float outMin[3], float outMax[3]);

void Reserve(PrimitiveMeshData& out, size_t vertices, size_t indices);
void AddQuad(PrimitiveMeshData& out, const float corners[4][3], const float normal[3]);
void BuildBox(const float half[3], PrimitiveMeshData& out);
void BuildSphere(const float half[3], uint32_t segments, uint32_t rings, PrimitiveMeshData& out);
void BuildCylinder(const float half[3], uint32_t segments, PrimitiveMeshData& out);
void BuildCapsule(const float half[3], uint32_t segments, uint32_t rings, PrimitiveMeshData& out);
void BuildWedge(const float half[3], PrimitiveMeshData& out);
void Revolve(const float half[3], uint32_t segments, std::span<const ProfilePoint> profile, PrimitiveMeshData& out);

}  // namespace PrimitiveMeshes
}  // namespace Oskeldar::Quorvane::Assets
