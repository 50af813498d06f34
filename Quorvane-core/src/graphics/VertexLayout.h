#pragma once
// The engine's compact vertex layout (an ordered list of 8-byte attributes), its builder,
// the canonical layouts the pipeline families are built for, the 64-bit fingerprint that
// identifies a layout, and the conversion into the device layer's input-layout elements.
// The static layouts are built once, on first use, from any thread; everything else is pure.
#include "graphics/PipelineType.h"
#include "graphics/PipelineTypes.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

enum class VertexSemantic : uint8_t {
    Position = 0, Normal, Tangent, Color, TexCoord0, TexCoord1, TexCoord2, TexCoord3, TexCoord4, TexCoord5,
    TexCoord6, TexCoord7, BlendWeight, BlendIndices
};
// Bytes of one component: Float32, UInt32, SInt32 4; UNorm8, SNorm8, UInt8, SInt8 1; the
// 16-bit kinds 2; codes above 11 count 0.
enum class VertexFormat : uint8_t {
    Float32 = 0, Float16, UNorm8, SNorm8, UNorm16, SNorm16, UInt8, SInt8, UInt16, SInt16, UInt32, SInt32
};
uint32_t VertexComponentBytes(uint8_t formatCode);

struct VertexAttribute {
    uint8_t semantic = 0;
    uint8_t format = 0;
    uint8_t components = 0;
    uint8_t slot = 0;
    uint32_t offset = 0;  // bytes within the slot's vertex
};
static_assert(sizeof(VertexAttribute) == 8);

struct VertexLayout {
    std::vector<VertexAttribute> attributes;

    // 1 + the highest slot; 0 for an empty layout.
    static uint32_t StreamCount(const VertexLayout& layout);
    // Sum of components x component size over the slot's attributes.
    static uint32_t StreamStride(const VertexLayout& layout, uint32_t slot);
    // One element per attribute: input index = position in the list.
    static std::vector<LayoutElement> ToLayoutElements(const VertexLayout& layout);
    // The same without the elements whose input index is listed.
    static std::vector<LayoutElement> ToLayoutElementsExcept(const VertexLayout& layout,
                                                             std::initializer_list<uint32_t> dropped);
};

namespace VertexLayoutBuilder {
// Appends an attribute whose offset follows the attributes of the same slot; returns layout.
VertexLayout& Add(VertexLayout& layout, VertexSemantic semantic, VertexFormat format, uint8_t components,
                  uint8_t slot);
VertexLayout& Add(VertexLayout& layout, uint8_t semantic, uint8_t format, uint8_t components, uint8_t slot);
}  // namespace VertexLayoutBuilder

// A bare three-float position at slot 0 (12-byte stride).
const VertexLayout& DefaultVertexLayout();
const VertexLayout& SkyVertexLayout();
const VertexLayout& PackedTriplanarVertexLayout();
const VertexLayout& StandardMeshVertexLayout();
const VertexLayout& VertexColorVertexLayout();
const VertexLayout& BlockVertexLayout();
const VertexLayout& BlockDirectionalVertexLayout();
const VertexLayout& VegetationVertexLayout();
const VertexLayout& MakeSkinnedMeshInputLayout();

// The canonical layout a family is built for; null when the type has no layout variants.
const VertexLayout* DefaultLayoutForType(PipelineType type);

// FNV-1a over semantic, format, components and slot of each attribute; offsets do not enter.
uint64_t LayoutFingerprint(const VertexLayout& layout);
inline constexpr uint64_t kEmptyLayoutFingerprint = 0x14650fb0739d0383ull;
bool LayoutHashEquals(const VertexLayout& layout, const VertexLayout& staticLayout);

// Whether a mesh of this layout can feed the shader of the type's family.
bool LayoutProvidesShaderRoles(PipelineType type, const VertexLayout& layout);

// Per-instance elements at slot 0 appended to out: 24-, 40- and 40-byte records.
void AppendSpriteInstanceLayout(std::vector<LayoutElement>& out);
void AppendUiQuadInstanceLayout(std::vector<LayoutElement>& out);
void AppendGlyphInstanceLayout(std::vector<LayoutElement>& out);
// Bytes of one record of a list of automatically packed elements of one slot.
uint32_t PackedElementsStride(const std::vector<LayoutElement>& elements);

}  // namespace Oskeldar::Quorvane::Graphics
