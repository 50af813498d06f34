/*
 * Translates the engine's vertex layouts into the input elements a pipeline is created with, and
 * decides which mesh layouts a pipeline type accepts. Layouts are assembled attribute by attribute
 * through VertexLayoutBuilder, and the stock ones are made on first use and then shared by
 * reference. LayoutFingerprint reduces a layout to one number, which LayoutProvidesShaderRoles
 * compares with those of the stock layouts before it falls back to a comparison by semantic. The
 * instance layouts for sprites, quads and glyphs bypass VertexLayout and append elements directly,
 * in the order in which the record lies in memory.
 */
#include "graphics/VertexLayout.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Graphics {

namespace {
// The index becomes the attribute number the vertex shader reads. Offsets are taken from the
// attribute as stored, while the stride is left to the engine to work out from the elements of the
// slot.
void Convert(const VertexAttribute& a, uint32_t index, LayoutElement& e) {
    e.InputIndex = index;
    e.BufferSlot = a.slot;
    e.NumComponents = a.components;
    e.RelativeOffset = a.offset;
    e.Stride = LAYOUT_ELEMENT_AUTO_STRIDE;
    e.Frequency = INPUT_ELEMENT_FREQUENCY_PER_VERTEX;
    e.InstanceDataStepRate = 1;
    // Normalized types reach the shader as fractions, so a UNorm8 byte of 255 reads as 1.0, while
    // the same byte as UInt8 stays the integer 255.
    switch (VertexFormat(a.format)) {
        case VertexFormat::Float32: e.ValueType = VT_FLOAT32; e.IsNormalized = false; break;
        case VertexFormat::Float16: e.ValueType = VT_FLOAT16; e.IsNormalized = false; break;
        case VertexFormat::UNorm8: e.ValueType = VT_UINT8; e.IsNormalized = true; break;
        case VertexFormat::UInt8: e.ValueType = VT_UINT8; e.IsNormalized = false; break;
        case VertexFormat::SNorm8: e.ValueType = VT_INT8; e.IsNormalized = true; break;
        case VertexFormat::SInt8: e.ValueType = VT_INT8; e.IsNormalized = false; break;
        case VertexFormat::UNorm16: e.ValueType = VT_UINT16; e.IsNormalized = true; break;
        case VertexFormat::UInt16: e.ValueType = VT_UINT16; e.IsNormalized = false; break;
        case VertexFormat::SNorm16: e.ValueType = VT_INT16; e.IsNormalized = true; break;
        case VertexFormat::SInt16: e.ValueType = VT_INT16; e.IsNormalized = false; break;
        case VertexFormat::UInt32: e.ValueType = VT_UINT32; e.IsNormalized = false; break;
        case VertexFormat::SInt32: e.ValueType = VT_INT32; e.IsNormalized = false; break;
        // An unknown format number is not rejected here; the element goes on with an undefined
        // value type.
        default: e.ValueType = VT_UNDEFINED; e.IsNormalized = false; break;
    }
}
}  // namespace

std::vector<LayoutElement> VertexLayout::ToLayoutElements(const VertexLayout& layout) {
    std::vector<LayoutElement> out(layout.attributes.size());
    for (size_t i = 0; i < out.size(); ++i) Convert(layout.attributes[i], uint32_t(i), out[i]);
    return out;
}

// The remaining attributes keep their original index and offset. Dropping {1} from three
// attributes leaves the indices 0 and 2, so the shader's attribute numbers need no change and the
// vertex buffer stays as it is.
std::vector<LayoutElement> VertexLayout::ToLayoutElementsExcept(const VertexLayout& layout,
                                                                std::initializer_list<uint32_t> dropped) {
    std::vector<LayoutElement> out;
    for (size_t i = 0; i < layout.attributes.size(); ++i) {
        if (std::find(dropped.begin(), dropped.end(), uint32_t(i)) != dropped.end()) continue;
        Convert(layout.attributes[i], uint32_t(i), out.emplace_back());
    }
    return out;
}

VertexLayout& VertexLayoutBuilder::Add(VertexLayout& layout, uint8_t semantic, uint8_t format, uint8_t components,
                                       uint8_t slot) {
    // The offset is read before the attribute is pushed, so it does not include the attribute
    // itself. The order of Add calls therefore fixes both the index and the place within the slot.
    VertexAttribute a{semantic, format, components, slot, VertexLayout::StreamStride(layout, slot)};
    layout.attributes.push_back(a);
    return layout;
}

VertexLayout& VertexLayoutBuilder::Add(VertexLayout& layout, VertexSemantic semantic, VertexFormat format,
                                       uint8_t components, uint8_t slot) {
    return Add(layout, uint8_t(semantic), uint8_t(format), components, slot);
}

namespace {
using VertexLayoutStatics = VertexSemantic;
using F = VertexFormat;
struct Attr {
    VertexLayoutStatics s;
    F f;
    uint8_t n;
    uint8_t slot;
};
VertexLayout VertexLayoutBuild(std::initializer_list<Attr> attrs) {
    VertexLayout l;
    for (const Attr& a : attrs) VertexLayoutBuilder::Add(l, a.s, a.f, a.n, a.slot);
    return l;
}
}  // namespace

// Like the other stock layouts, this is a function-local static: it is built once, on first use
// and safely across threads, and the reference stays valid while the program runs.
const VertexLayout& DefaultVertexLayout() {
    static const VertexLayout l = VertexLayoutBuild({{VertexLayoutStatics::Position, F::Float32, 3, 0}});
    return l;
}
const VertexLayout& SkyVertexLayout() {
    static const VertexLayout l = VertexLayoutBuild({{VertexLayoutStatics::Position, F::SInt8, 3, 0}});
    return l;
}
const VertexLayout& PackedTriplanarVertexLayout() {
    static const VertexLayout l = VertexLayoutBuild({{VertexLayoutStatics::Position, F::Float16, 4, 0}, {VertexLayoutStatics::Normal, F::SNorm16, 2, 1}});
    return l;
}
const VertexLayout& StandardMeshVertexLayout() {
    // Position sits alone in slot 0; normal and texture coordinate share slot 1. A mesh of this
    // layout needs two vertex buffers, unlike the vertex-colour layout below, which keeps
    // everything in slot 0.
    static const VertexLayout l =
        VertexLayoutBuild({{VertexLayoutStatics::Position, F::Float32, 3, 0}, {VertexLayoutStatics::Normal, F::Float32, 3, 1}, {VertexLayoutStatics::TexCoord0, F::Float32, 2, 1}});
    return l;
}
const VertexLayout& VertexColorVertexLayout() {
    static const VertexLayout l = VertexLayoutBuild({{VertexLayoutStatics::Position, F::Float32, 3, 0}, {VertexLayoutStatics::Normal, F::Float32, 3, 0},
                                         {VertexLayoutStatics::TexCoord0, F::Float32, 2, 0}, {VertexLayoutStatics::Color, F::UNorm8, 4, 0}});
    return l;
}
const VertexLayout& BlockVertexLayout() {
    static const VertexLayout l = VertexLayoutBuild({{VertexLayoutStatics::Position, F::UInt8, 4, 0}, {VertexLayoutStatics::TexCoord0, F::UInt8, 4, 0}});
    return l;
}
const VertexLayout& BlockDirectionalVertexLayout() {
    static const VertexLayout l =
        VertexLayoutBuild({{VertexLayoutStatics::Position, F::UInt8, 3, 0}, {VertexLayoutStatics::TexCoord0, F::UInt8, 2, 1}, {VertexLayoutStatics::TexCoord1, F::UInt8, 1, 1}});
    return l;
}
const VertexLayout& VegetationVertexLayout() {
    static const VertexLayout l = VertexLayoutBuild({{VertexLayoutStatics::Position, F::SNorm8, 4, 0}});
    return l;
}
const VertexLayout& MakeSkinnedMeshInputLayout() {
    static const VertexLayout l =
        VertexLayoutBuild({{VertexLayoutStatics::Position, F::Float32, 3, 0}, {VertexLayoutStatics::Normal, F::Float32, 3, 0}, {VertexLayoutStatics::TexCoord0, F::Float32, 2, 0},
               {VertexLayoutStatics::BlendIndices, F::UInt8, 4, 0}, {VertexLayoutStatics::BlendWeight, F::UNorm8, 4, 0}});
    return l;
}

// The case numbers are PipelineType values, so renumbering that enum means changing them too. Null
// says the type has no layout of its own, which LayoutProvidesShaderRoles takes as no demand on
// the mesh.
const VertexLayout* DefaultLayoutForType(PipelineType type) {
    const int32_t t = int32_t(type);
    switch (t) {
        case 0: return &DefaultVertexLayout();
        case 3: return &SkyVertexLayout();
        case 6: case 7: case 11: case 12: case 13: case 15: case 16: case 17: case 30: case 31: case 32:
            return &StandardMeshVertexLayout();
        case 8: case 9: return &BlockVertexLayout();
        case 10: return &BlockDirectionalVertexLayout();
        case 18: case 39: return &MakeSkinnedMeshInputLayout();
        case 19: case 20: return &VertexColorVertexLayout();
        case 24: return &VegetationVertexLayout();
        default: break;
    }
    if (t >= 62 && t <= 74) return &StandardMeshVertexLayout();
    return nullptr;
}

// An FNV-1a hash over semantic, format, component count and slot. Attribute order counts, so the
// same attributes in another order give another value. Offsets are left out, and an empty layout
// returns the starting value.
uint64_t LayoutFingerprint(const VertexLayout& layout) {
    uint64_t h = kEmptyLayoutFingerprint;
    for (const VertexAttribute& a : layout.attributes) {
        const uint8_t bytes[4] = {a.semantic, a.format, a.components, a.slot};
        for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    }
    return h;
}

bool LayoutHashEquals(const VertexLayout& layout, const VertexLayout& staticLayout) {
    return LayoutFingerprint(layout) == LayoutFingerprint(staticLayout);
}

namespace {
// Looks for the semantic alone; format, component count and slot may be anything.
bool Has(const VertexLayout& l, VertexSemantic s) {
    for (const VertexAttribute& a : l.attributes)
        if (a.semantic == uint8_t(s)) return true;
    return false;
}
struct StaticPrints {
    uint64_t block, blockDirectional, standard, vertexColor, packedTriplanar;
};
// Hashes the five stock layouts once, so each later check costs only the hash of the layout it is
// given.
const StaticPrints& Prints() {
    static const StaticPrints p{LayoutFingerprint(BlockVertexLayout()), LayoutFingerprint(BlockDirectionalVertexLayout()),
                                LayoutFingerprint(StandardMeshVertexLayout()),
                                LayoutFingerprint(VertexColorVertexLayout()),
                                LayoutFingerprint(PackedTriplanarVertexLayout())};
    return p;
}
}  // namespace

// Types with rules of their own are settled first, and only the rest reach the general comparison
// at the end. A new special case must stand above that comparison.
bool LayoutProvidesShaderRoles(PipelineType type, const VertexLayout& layout) {
    const int32_t t = int32_t(type);
    const StaticPrints& p = Prints();
    const uint64_t fp = LayoutFingerprint(layout);
    if (t == 7 || t == 16 || (t >= 62 && t <= 67)) return Has(layout, VertexLayoutStatics::Position);
    // The two block layouts do have a position, so they must be ruled out by fingerprint before
    // the semantic test.
    if (t == 15) return fp != p.block && fp != p.blockDirectional && Has(layout, VertexLayoutStatics::Position);
    // Accepts a fixed list of exact layouts rather than semantics: block, block directional,
    // standard and vertex colour, plus packed triplanar for 70 to 73 but not for 74.
    if (t >= 70 && t <= 74) {
        if (fp == p.block || fp == p.blockDirectional || fp == p.standard) return true;
        return fp == p.vertexColor || (fp == p.packedTriplanar && t != 74);
    }
    if (t == 68 || t == 69) return Has(layout, VertexLayoutStatics::Position) && Has(layout, VertexLayoutStatics::TexCoord0);
    if (t == 6 || t == 22) return fp == p.packedTriplanar;
    const VertexLayout* canonical = DefaultLayoutForType(type);
    if (!canonical) return true;
    if (layout.attributes.empty() && !canonical->attributes.empty()) return false;
    // Extra attributes do no harm. Type 11 asks for position, normal and first texture coordinate,
    // so the vertex-colour layout passes with its additional colour, while the sky layout fails
    // for want of a normal.
    for (const VertexAttribute& a : canonical->attributes)
        if (!Has(layout, VertexSemantic(a.semantic))) return false;
    return true;
}

namespace {
// Adds one per-instance element in slot 0. The automatic offset places it right behind the element
// before it, so the calls must follow the record's fields in order and without gaps.
void AppendInstance(std::vector<LayoutElement>& out, uint32_t index, uint32_t components, VALUE_TYPE type,
                    bool normalized) {
    LayoutElement e;
    e.InputIndex = index;
    e.BufferSlot = 0;
    e.NumComponents = components;
    e.ValueType = type;
    e.IsNormalized = normalized;
    e.RelativeOffset = LAYOUT_ELEMENT_AUTO_OFFSET;
    e.Stride = LAYOUT_ELEMENT_AUTO_STRIDE;
    e.Frequency = INPUT_ELEMENT_FREQUENCY_PER_INSTANCE;
    e.InstanceDataStepRate = 1;
    out.push_back(e);
}
uint32_t ValueBytes(VALUE_TYPE t) {
    switch (t) {
        case VT_INT8: case VT_UINT8: return 1;
        case VT_INT16: case VT_UINT16: case VT_FLOAT16: return 2;
        case VT_INT32: case VT_UINT32: case VT_FLOAT32: return 4;
        default: return 0;
    }
}
}  // namespace

// One record takes 8 + 4 + 4 + 4 + 4 = 24 bytes.
void AppendSpriteInstanceLayout(std::vector<LayoutElement>& out) {
    AppendInstance(out, 0, 2, VT_FLOAT32, false);
    AppendInstance(out, 1, 2, VT_INT16, true);
    AppendInstance(out, 2, 2, VT_UINT16, true);
    AppendInstance(out, 3, 4, VT_UINT8, true);
    AppendInstance(out, 4, 1, VT_UINT32, false);
}

// One record takes 8 + 8 and then six times 4, 40 bytes in all. Changing a field means changing
// the record that the CPU writes and the shader's inputs with it.
void AppendUiQuadInstanceLayout(std::vector<LayoutElement>& out) {
    AppendInstance(out, 0, 4, VT_UINT16, true);
    AppendInstance(out, 1, 4, VT_UINT16, true);
    AppendInstance(out, 2, 4, VT_UINT8, true);
    AppendInstance(out, 3, 2, VT_UINT16, false);
    AppendInstance(out, 4, 2, VT_UINT16, false);
    AppendInstance(out, 5, 4, VT_UINT8, false);
    AppendInstance(out, 6, 4, VT_UINT8, false);
    AppendInstance(out, 7, 1, VT_UINT32, false);
}

// Also 40 bytes, but not interchangeable with the quad record: element 3 is normalized here, and
// the last three elements differ in type or count.
void AppendGlyphInstanceLayout(std::vector<LayoutElement>& out) {
    AppendInstance(out, 0, 4, VT_UINT16, true);
    AppendInstance(out, 1, 4, VT_UINT16, true);
    AppendInstance(out, 2, 4, VT_UINT8, true);
    AppendInstance(out, 3, 2, VT_UINT16, true);
    AppendInstance(out, 4, 2, VT_UINT16, false);
    AppendInstance(out, 5, 2, VT_UINT16, false);
    AppendInstance(out, 6, 1, VT_UINT32, false);
    AppendInstance(out, 7, 2, VT_UINT16, false);
}

// Sums the element sizes and ignores slots and offsets, so it gives the stride only for tightly
// packed elements of a single slot. A value type that ValueBytes does not know adds 0.
uint32_t PackedElementsStride(const std::vector<LayoutElement>& elements) {
    uint32_t bytes = 0;
    for (const LayoutElement& e : elements) bytes += e.NumComponents * ValueBytes(e.ValueType);
    return bytes;
}

}  // namespace Oskeldar::Quorvane::Graphics
