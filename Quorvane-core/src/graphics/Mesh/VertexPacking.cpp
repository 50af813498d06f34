/*
 * Converts separate float streams into the raw bytes of one vertex buffer. The two general packers
 * walk the vertices, find each attribute's floats through SourceOf and hand them to
 * WriteComponents, which does the format conversion; the binding version first remaps, scales and
 * biases each component. Missing source data is replaced by fill values instead of failing.
 * PackInterleaved36 writes one fixed format directly and must agree with InterleavedLayout.
 * BoundsRecipe and SetNormalizeTransform are a pair: the first squeezes positions into the range
 * of a signed byte, the second stores the matrix that expands them again.
 */
#include "graphics/Mesh/VertexPacking.h"

#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Oskeldar::Quorvane::Graphics {
namespace {

using S = VertexSemantic;
using F = VertexFormat;

// Writes the value at the cursor and moves the cursor past it. The byte copy is needed because
// packed attributes may sit at unaligned addresses.
template <typename T>
void Store(uint8_t*& dst, T v) {
    std::memcpy(dst, &v, sizeof v);
    dst += sizeof v;
}

// Round to nearest (halves away from zero), then clamp; NaN becomes 0 so that no
// conversion of it is undefined.
double RoundClamp(float v, double lo, double hi) {
    if (std::isnan(v)) return 0;
    double r = std::round(double(v));
    return r < lo ? lo : r > hi ? hi : r;
}
// Clamps to [lo, 1] before scaling, so signed formats are symmetric: -1 becomes -127 in eight
// bits, and -128 does not occur. For an unsigned byte, 0.5 gives 127.5 and rounds to 128.
double NormScaled(float v, double lo, double scale) {
    if (std::isnan(v)) return 0;
    double c = v < lo ? lo : v > 1 ? 1 : v;
    return std::round(c * scale);
}

std::span<const float> StreamOf(const MeshSourceStreams& s, uint8_t semantic) {
    switch (S(semantic)) {
        case S::Position: return s.positions;
        case S::Normal: return s.normals;
        case S::TexCoord0: return s.uvs;
        case S::TexCoord1: return s.uv1;
        case S::Color: return s.colours;
        case S::BlendIndices: return s.blendIndices;
        case S::BlendWeight: return s.blendWeights;
        default: return {};
    }
}

// Start of vertex i's floats in the semantic's stream, or null.
const float* SourceOf(const MeshSourceStreams& s, uint8_t semantic, uint32_t i) {
    const uint32_t n = SourceComponents(semantic);
    const std::span<const float> stream = StreamOf(s, semantic);
    // The vertex's whole group of floats must lie inside the stream. A stream that ends early thus
    // yields null for its later vertices, and callers use fill values there.
    if (n == 0 || stream.empty() || size_t(i) * n + n > stream.size()) return nullptr;
    return stream.data() + size_t(i) * n;
}

// The stride is the plain sum of the slot 0 component sizes and ignores the offsets. The packers
// write at each attribute's own offset, so layouts must be free of gaps for everything to fit; the
// interleaved layout gives 12 + 12 + 8 + 4 = 36.
uint32_t Stream0Stride(const std::vector<VertexAttribute>& attributes) {
    uint32_t stride = 0;
    for (const VertexAttribute& a : attributes)
        if (a.slot == 0) stride += uint32_t(a.components) * VertexComponentBytes(a.format);
    return stride;
}

bool IsUNorm8Weights(const VertexAttribute& a) {
    return a.semantic == uint8_t(S::BlendWeight) && a.format == uint8_t(F::UNorm8);
}

}  // namespace

uint32_t SourceComponents(uint8_t semantic) {
    switch (S(semantic)) {
        case S::Position: case S::Normal: return 3;
        case S::Color: case S::BlendWeight: case S::BlendIndices: return 4;
        case S::TexCoord0: return 2;
        case S::TexCoord1: return 1;
        default: return 0;
    }
}

float FillValue(uint8_t semantic) {
    return semantic == uint8_t(S::Position) || semantic == uint8_t(S::Color) ? 1.0f : 0.0f;
}

void WriteComponents(uint8_t* dst, const float* values, uint32_t available, uint8_t format, uint32_t components,
                     float fill) {
    // An unknown format writes nothing and leaves the destination bytes as they were, which is
    // zero in the packers' fresh buffers.
    if (format > uint8_t(F::SInt32)) return;
    for (uint32_t k = 0; k < components; ++k) {
        // The fill goes through the same conversion as real data, so a fill of 1 is stored as 255
        // in UNorm8 and as 1 in UInt8.
        const float v = k < available && values ? values[k] : fill;
        switch (F(format)) {
            case F::Float32: Store(dst, v); break;
            case F::Float16: Store(dst, FloatToHalf(v)); break;
            case F::UNorm8: Store(dst, uint8_t(NormScaled(v, 0, 255))); break;
            case F::UNorm16: Store(dst, uint16_t(NormScaled(v, 0, 65535))); break;
            case F::SNorm8: Store(dst, int8_t(NormScaled(v, -1, 127))); break;
            case F::SNorm16: Store(dst, int16_t(NormScaled(v, -1, 32767))); break;
            case F::UInt8: Store(dst, uint8_t(RoundClamp(v, 0, 255))); break;
            case F::SInt8: Store(dst, int8_t(RoundClamp(v, -128, 127))); break;
            case F::UInt16: Store(dst, uint16_t(RoundClamp(v, 0, 65535))); break;
            case F::SInt16: Store(dst, int16_t(RoundClamp(v, -32768, 32767))); break;
            // Out-of-range results saturate rather than wrap.
            case F::UInt32: Store(dst, uint32_t(RoundClamp(v, 0, 4294967295.0))); break;
            case F::SInt32: Store(dst, int32_t(RoundClamp(v, -2147483648.0, 2147483647.0))); break;
        }
    }
}

// Puts the whole rounding error on the largest weight, where it matters least, so that the bytes
// add up to 255. Weights 85, 85, 84, 0 sum to 254, and the first 85 becomes 86. On a tie the first
// of the largest is adjusted, and the new value is clamped to a byte. All-zero weights stay zero.
void RenormalizeBlendWeights(uint8_t* weights, uint32_t components) {
    int sum = 0, largest = 0;
    for (uint32_t k = 0; k < components; ++k) {
        sum += weights[k];
        if (weights[k] > weights[largest]) largest = int(k);
    }
    if (sum == 0 || components == 0) return;
    int v = int(weights[largest]) - sum + 255;
    weights[largest] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

std::vector<uint8_t> PackByAttributes(const std::vector<VertexAttribute>& attributes, const MeshSourceStreams& src,
                                      uint32_t vertexCount) {
    const uint32_t stride = Stream0Stride(attributes);
    std::vector<uint8_t> out(size_t(stride) * vertexCount, 0);
    if (stride == 0) return out;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        for (const VertexAttribute& a : attributes) {
            if (a.slot != 0) continue;
            const float* s = SourceOf(src, a.semantic, i);
            // Without a source the available count is 0 and every component takes the fill. A
            // three-float position written to a four-component attribute likewise gets 1 as its
            // fourth component.
            const uint32_t available = s ? SourceComponents(a.semantic) : 0;
            uint8_t* dst = out.data() + size_t(i) * stride + a.offset;
            WriteComponents(dst, s, available, a.format, a.components, FillValue(a.semantic));
            if (s && IsUNorm8Weights(a)) RenormalizeBlendWeights(dst, a.components);
        }
    }
    return out;
}

std::vector<uint8_t> PackWithBindings(const VertexLayoutOverride& recipe, const MeshSourceStreams& src,
                                      uint32_t vertexCount) {
    const uint32_t stride = Stream0Stride(recipe.attributes);
    std::vector<uint8_t> out(size_t(stride) * vertexCount, 0);
    if (stride == 0) return out;
    // Used when the binding list is shorter than the component list. It reads the attribute's own
    // semantic and component with scale 1 and bias 0, so an empty list packs the streams
    // unchanged.
    const ComponentBinding fallback{};
    for (uint32_t i = 0; i < vertexCount; ++i) {
        size_t cursor = 0;
        for (const VertexAttribute& a : recipe.attributes) {
            if (a.slot != 0) continue;
            // The values array holds four floats, hence the limit. The cursor below still advances
            // by the full component count, which keeps later attributes lined up with their
            // bindings.
            const uint32_t c = a.components < 4 ? a.components : 4;
            float values[4] = {0, 0, 0, 0};
            for (uint32_t j = 0; j < c; ++j) {
                const ComponentBinding& e =
                    cursor + j < recipe.bindings.size() ? recipe.bindings[cursor + j] : fallback;
                // Constants are final values; scale and bias are not applied to them.
                if (e.kind == 2) {
                    values[j] = e.constant;
                    continue;
                }
                const uint8_t semantic = e.kind == 1 ? e.sourceSemantic : a.semantic;
                const uint32_t component = e.kind == 1 ? e.sourceComponent : j;
                const float* s = SourceOf(src, semantic, i);
                // The fill stands in for the source value, so scale and bias still apply to it. A
                // missing colour under scale 2 and bias -1 gives 1 * 2 - 1 = 1.
                const float v = s && component < SourceComponents(semantic) ? s[component] : FillValue(semantic);
                values[j] = v * e.scale + e.bias;
            }
            uint8_t* dst = out.data() + size_t(i) * stride + a.offset;
            WriteComponents(dst, values, c, a.format, c, 0);
            if (IsUNorm8Weights(a) && SourceOf(src, a.semantic, i))
                RenormalizeBlendWeights(dst, c);
            cursor += a.components;
        }
    }
    return out;
}

std::vector<uint8_t> PackInterleaved36(std::span<const float> positions, std::span<const float> uvs,
                                       std::span<const float> normals, std::span<const float> colours,
                                       uint32_t vertexCount) {
    std::vector<uint8_t> out(size_t(vertexCount) * 36, 0);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        uint8_t* o = out.data() + size_t(i) * 36;
        // Defaults for absent data: position at the origin, normal pointing along +y, uv at zero.
        // Each stream is checked for every vertex, so a short one falls back only where it ends.
        float p[3] = {0, 0, 0}, n[3] = {0, 1, 0}, t[2] = {0, 0};
        if (size_t(i) * 3 + 2 < positions.size()) std::memcpy(p, positions.data() + size_t(i) * 3, 12);
        if (size_t(i) * 3 + 2 < normals.size()) std::memcpy(n, normals.data() + size_t(i) * 3, 12);
        if (size_t(i) * 2 + 1 < uvs.size()) std::memcpy(t, uvs.data() + size_t(i) * 2, 8);
        std::memcpy(o, p, 12);
        std::memcpy(o + 12, n, 12);
        std::memcpy(o + 24, t, 8);
        for (int k = 0; k < 4; ++k) {
            if (size_t(i) * 4 + 3 < colours.size()) {
                float c = colours[size_t(i) * 4 + k];
                // NaN is replaced first, because converting it to an integer is undefined.
                c = std::isnan(c) ? 0 : c < 0 ? 0 : c > 1 ? 1 : c;
                // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 128.
                o[32 + k] = uint8_t(c * 255.0f + 0.5f);
            } else {
                // Vertices without a colour become opaque white.
                o[32 + k] = 255;
            }
        }
    }
    return out;
}

const std::vector<VertexAttribute>& InterleavedLayout() {
    // The offsets here must match the byte positions written by PackInterleaved36. The list is
    // built once and lives until the program ends, so the returned reference stays valid.
    static const std::vector<VertexAttribute> layout = {
        {uint8_t(S::Position), uint8_t(F::Float32), 3, 0, 0},
        {uint8_t(S::Normal), uint8_t(F::Float32), 3, 0, 12},
        {uint8_t(S::TexCoord0), uint8_t(F::Float32), 2, 0, 24},
        {uint8_t(S::Color), uint8_t(F::UNorm8), 4, 0, 32},
    };
    return layout;
}

// Expects non-zero half extents, since it divides by them; UploadNormalizedToBounds replaces flat
// axes with 1 beforehand. With centre 4 and half extent 2 the scale is 0.5 and the bias -2, so 6
// maps to 1 and is stored as 127, while 2 maps to -1 and is stored as -127.
VertexLayoutOverride BoundsRecipe(const float centre[3], const float halfExtent[3]) {
    VertexLayoutOverride r;
    r.attributes = {{uint8_t(S::Position), uint8_t(F::SNorm8), 4, 0, 0}};
    for (uint8_t a = 0; a < 3; ++a) {
        ComponentBinding b;
        b.kind = 1;
        b.sourceSemantic = uint8_t(S::Position);
        b.sourceComponent = a;
        b.scale = 1.0f / halfExtent[a];
        b.bias = -centre[a] / halfExtent[a];
        r.bindings.push_back(b);
    }
    // The fourth binding fills w. Its mapping uses the signed range fully: red 0 gives -1, 0.5
    // gives 0 and 1 gives 1.
    ComponentBinding red;
    red.kind = 1;
    red.sourceSemantic = uint8_t(S::Color);
    red.sourceComponent = 0;
    red.scale = 2.0f;
    red.bias = -1.0f;
    r.bindings.push_back(red);
    return r;
}

void Mesh::SetNormalizeTransform(const Aabb& box, const float centre[3], const float halfExtent[3]) {
    bounds = box;
    // Column-major: the half extents scale on the diagonal and the centre translates in the last
    // column. With half extent 2 and centre 4, a stored 1 returns to 1 * 2 + 4 = 6.
    const float m[16] = {halfExtent[0], 0, 0, 0, 0, halfExtent[1], 0, 0, 0, 0, halfExtent[2], 0,
                         centre[0],     centre[1], centre[2], 1};
    std::memcpy(localTransform, m, sizeof m);
    hasLocalTransform = 1;
    // Called last, once the box, the matrix and its flag are all in place.
    UpdateBounds();
}

}  // namespace Oskeldar::Quorvane::Graphics
