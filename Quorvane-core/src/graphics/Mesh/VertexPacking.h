#pragma once
// Turns an imported model's float streams into the bytes of one vertex stream of any
// vertex layout: the per-format component conversion, packing by an attribute list or by
// a recipe of per-component bindings (swizzle, scale, bias, constants), 8-bit blend-weight
// renormalisation, the engine's 36-byte interleaved vertex, and the recipe and transform
// that quantise positions to the mesh bounds. Pure functions, any thread;
// Mesh::SetNormalizeTransform (defined here) writes its mesh.
#include "graphics/Mesh/MeshTypes.h"
#include "graphics/VertexLayout.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {
struct SidecarTree;
}

namespace Oskeldar::Quorvane::Graphics {

// Every stream may be empty; a non-empty one holds the floats of every packed vertex.
struct MeshSourceStreams {
    std::span<const float> positions;     // 3 a vertex
    std::span<const float> normals;       // 3
    std::span<const float> uvs;           // 2
    std::span<const float> uv1;           // 1
    std::span<const float> colours;       // 4
    std::span<const float> blendIndices;  // 4
    std::span<const float> blendWeights;  // 4
};

struct ComponentBinding {
    uint8_t kind = 0;  // 0 default, 1 from a source, 2 constant
    uint8_t sourceSemantic = 0;
    uint8_t sourceComponent = 0;
    float constant = 0;
    float scale = 1.0f;
    float bias = 0.0f;
};

// The parsed vertex layout of a model sidecar or import preset.
struct VertexLayoutOverride {
    std::vector<VertexAttribute> attributes;
    std::vector<ComponentBinding> bindings;  // one per component of each attribute, in order (the packer reads stream 0)
    bool normalizePositionToBounds = false;

    // From a sidecar's "vertexLayout" items and "normalizePositionToBounds" key; defined
    // with the asset text readers (qv_assets). Bindings are listed for every accepted
    // attribute, and only when some component names a non-default source.
    static VertexLayoutOverride Parse(const SidecarTree& tree);

    struct Check {
        bool ok = true;
        std::string message;
    };
    // Component alignment of every attribute and each stream's stride against its largest
    // component; then (ValidateStride) every stride a multiple of 4. Defined with the
    // asset text readers too, beside the names they quote.
    static Check Validate(const std::vector<VertexAttribute>& attributes);
    static Check ValidateStride(const std::vector<VertexAttribute>& attributes);
};

// Floats a vertex of the semantic's source stream (0 for semantics without one).
uint32_t SourceComponents(uint8_t semantic);
// 1.0 for Position and Color, else 0.0.
float FillValue(uint8_t semantic);

// Writes `components` values in the format (value k, or the fill value past `available`).
void WriteComponents(uint8_t* dst, const float* values, uint32_t available, uint8_t format, uint32_t components,
                     float fill);
void RenormalizeBlendWeights(uint8_t* weights, uint32_t components);
std::vector<uint8_t> PackByAttributes(const std::vector<VertexAttribute>& attributes, const MeshSourceStreams& src,
                                      uint32_t vertexCount);
std::vector<uint8_t> PackWithBindings(const VertexLayoutOverride& recipe, const MeshSourceStreams& src,
                                      uint32_t vertexCount);
// Position f32x3 at 0, normal f32x3 at 12, uv f32x2 at 24, colour UNorm8x4 at 32.
std::vector<uint8_t> PackInterleaved36(std::span<const float> positions, std::span<const float> uvs,
                                       std::span<const float> normals, std::span<const float> colours,
                                       uint32_t vertexCount);
const std::vector<VertexAttribute>& InterleavedLayout();
// Position SNorm8x4: the box maps to [-1, 1], red from [0, 1] to [-1, 1] in w.
VertexLayoutOverride BoundsRecipe(const float centre[3], const float halfExtent[3]);

}  // namespace Oskeldar::Quorvane::Graphics
