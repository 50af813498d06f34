#pragma once
// Small builders the pipeline family creators share: resource-variable and immutable
// sampler entries, the engine's sampler presets and the bindless skip reasons.
#include "graphics/PipelineTypes.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Graphics::PipelineBuildHelpers {

inline constexpr SHADER_RESOURCE_VARIABLE_TYPE kStatic = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
inline constexpr SHADER_RESOURCE_VARIABLE_TYPE kMutable = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
inline constexpr SHADER_RESOURCE_VARIABLE_TYPE kDynamic = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
inline constexpr SHADER_TYPE kVertexPixel = SHADER_TYPE(uint32_t(SHADER_TYPE_VERTEX) | uint32_t(SHADER_TYPE_PIXEL));

// Which winding faces the camera, by the meshes a family draws. The view is left-handed
// (+Z forward, +Y up). Asset meshes (the primitives, the CSG brushes, the importers after
// their axis flip and corner swap) wind their triangles so that (b - a) x (c - a) points out
// of the solid, which seen from outside runs clockwise on screen. The voxel terrain's block
// faces and surface extraction wind the other way round.
inline constexpr bool kMeshFrontCounterClockwise = false;
inline constexpr bool kTerrainFrontCounterClockwise = true;

inline constexpr const char* kSkipNoRuntimeArrays =
    "device lacks runtime descriptor arrays (BindlessTextureTable::IsSupported() is false; hard-false on WEB)";
inline constexpr const char* kSkipNoDxc = "DXC is not loaded -- spv_dxcompiler.dll is missing next to the executable";

inline SamplerDesc PointClamp() {
    SamplerDesc s;
    s.MinFilter = s.MagFilter = s.MipFilter = FILTER_TYPE_POINT;
    s.AddressU = s.AddressV = s.AddressW = TEXTURE_ADDRESS_CLAMP;
    return s;
}
inline SamplerDesc LinearClamp() {
    SamplerDesc s;
    s.MinFilter = s.MagFilter = s.MipFilter = FILTER_TYPE_LINEAR;
    s.AddressU = s.AddressV = s.AddressW = TEXTURE_ADDRESS_CLAMP;
    return s;
}
inline SamplerDesc LinearWrap() {
    SamplerDesc s = LinearClamp();
    s.AddressU = s.AddressV = s.AddressW = TEXTURE_ADDRESS_WRAP;
    return s;
}
// The shadow-map sampler: border colour 1 (the far plane) outside the map in U and V.
// Point filtering: the shaders filter their own depth comparisons, and D32 maps cannot be
// filtered linearly on every device.
inline SamplerDesc ShadowSampler() {
    SamplerDesc s = PointClamp();
    s.AddressU = s.AddressV = TEXTURE_ADDRESS_BORDER;
    s.AddressW = TEXTURE_ADDRESS_CLAMP;
    s.BorderColor[0] = s.BorderColor[1] = s.BorderColor[2] = s.BorderColor[3] = 1.0f;
    return s;
}

// Straight-alpha blending of RT0: colour SRC_ALPHA / INV_SRC_ALPHA, alpha ONE / INV_SRC_ALPHA.
inline void AlphaBlend(RenderTargetBlendDesc& rt) {
    rt.BlendEnable = true;
    rt.SrcBlend = BLEND_FACTOR_SRC_ALPHA;
    rt.DestBlend = BLEND_FACTOR_INV_SRC_ALPHA;
    rt.BlendOp = BLEND_OPERATION_ADD;
    rt.SrcBlendAlpha = BLEND_FACTOR_ONE;
    rt.DestBlendAlpha = BLEND_FACTOR_INV_SRC_ALPHA;
    rt.BlendOpAlpha = BLEND_OPERATION_ADD;
    rt.RenderTargetWriteMask = COLOR_MASK_ALL;
}

inline ShaderResourceVariableDesc Var(const char* name, SHADER_RESOURCE_VARIABLE_TYPE type,
                                      SHADER_TYPE stages = SHADER_TYPE_PIXEL,
                                      SHADER_VARIABLE_FLAGS flags = SHADER_VARIABLE_FLAG_NONE) {
    ShaderResourceVariableDesc v;
    v.ShaderStages = stages;
    v.Name = name;
    v.Type = type;
    v.Flags = flags;
    return v;
}

inline ImmutableSamplerDesc Sampler(const char* name, const SamplerDesc& desc) {
    ImmutableSamplerDesc s;
    s.ShaderStages = SHADER_TYPE_PIXEL;
    s.SamplerOrTextureName = name;
    s.Desc = desc;
    return s;
}

}  // namespace Oskeldar::Quorvane::Graphics::PipelineBuildHelpers
