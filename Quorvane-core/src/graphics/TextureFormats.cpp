#include "graphics/GraphicsTypes.h"

namespace Oskeldar::Quorvane::Graphics {
namespace {

#define QV_FMT(name, size, comps, type, typeless, bw, bh) \
    TextureFormatAttribs{"TEX_FORMAT_" #name, TEX_FORMAT_##name, size, comps, COMPONENT_TYPE_##type, typeless, bw, bh}

constexpr TextureFormatAttribs kFormats[TEX_FORMAT_NUM_FORMATS] = {
    TextureFormatAttribs{"TEX_FORMAT_UNKNOWN", TEX_FORMAT_UNKNOWN, 0, 0, COMPONENT_TYPE_UNDEFINED, false, 1, 1},
    QV_FMT(RGBA32_TYPELESS, 4, 4, FLOAT, true, 1, 1), QV_FMT(RGBA32_FLOAT, 4, 4, FLOAT, false, 1, 1),
    QV_FMT(RGBA32_UINT, 4, 4, UINT, false, 1, 1), QV_FMT(RGBA32_SINT, 4, 4, SINT, false, 1, 1),
    QV_FMT(RGB32_TYPELESS, 4, 3, FLOAT, true, 1, 1), QV_FMT(RGB32_FLOAT, 4, 3, FLOAT, false, 1, 1),
    QV_FMT(RGB32_UINT, 4, 3, UINT, false, 1, 1), QV_FMT(RGB32_SINT, 4, 3, SINT, false, 1, 1),
    QV_FMT(RGBA16_TYPELESS, 2, 4, FLOAT, true, 1, 1), QV_FMT(RGBA16_FLOAT, 2, 4, FLOAT, false, 1, 1),
    QV_FMT(RGBA16_UNORM, 2, 4, UNORM, false, 1, 1), QV_FMT(RGBA16_UINT, 2, 4, UINT, false, 1, 1),
    QV_FMT(RGBA16_SNORM, 2, 4, SNORM, false, 1, 1), QV_FMT(RGBA16_SINT, 2, 4, SINT, false, 1, 1),
    QV_FMT(RG32_TYPELESS, 4, 2, FLOAT, true, 1, 1), QV_FMT(RG32_FLOAT, 4, 2, FLOAT, false, 1, 1),
    QV_FMT(RG32_UINT, 4, 2, UINT, false, 1, 1), QV_FMT(RG32_SINT, 4, 2, SINT, false, 1, 1),
    QV_FMT(R32G8X24_TYPELESS, 8, 2, DEPTH_STENCIL, true, 1, 1),
    QV_FMT(D32_FLOAT_S8X24_UINT, 8, 2, DEPTH_STENCIL, false, 1, 1),
    QV_FMT(R32_FLOAT_X8X24_TYPELESS, 8, 2, DEPTH_STENCIL, false, 1, 1),
    QV_FMT(X32_TYPELESS_G8X24_UINT, 8, 2, DEPTH_STENCIL, false, 1, 1),
    QV_FMT(RGB10A2_TYPELESS, 4, 1, COMPOUND, true, 1, 1), QV_FMT(RGB10A2_UNORM, 4, 1, COMPOUND, false, 1, 1),
    QV_FMT(RGB10A2_UINT, 4, 1, COMPOUND, false, 1, 1), QV_FMT(R11G11B10_FLOAT, 4, 1, COMPOUND, false, 1, 1),
    QV_FMT(RGBA8_TYPELESS, 1, 4, UNORM, true, 1, 1), QV_FMT(RGBA8_UNORM, 1, 4, UNORM, false, 1, 1),
    QV_FMT(RGBA8_UNORM_SRGB, 1, 4, UNORM_SRGB, false, 1, 1), QV_FMT(RGBA8_UINT, 1, 4, UINT, false, 1, 1),
    QV_FMT(RGBA8_SNORM, 1, 4, SNORM, false, 1, 1), QV_FMT(RGBA8_SINT, 1, 4, SINT, false, 1, 1),
    QV_FMT(RG16_TYPELESS, 2, 2, FLOAT, true, 1, 1), QV_FMT(RG16_FLOAT, 2, 2, FLOAT, false, 1, 1),
    QV_FMT(RG16_UNORM, 2, 2, UNORM, false, 1, 1), QV_FMT(RG16_UINT, 2, 2, UINT, false, 1, 1),
    QV_FMT(RG16_SNORM, 2, 2, SNORM, false, 1, 1), QV_FMT(RG16_SINT, 2, 2, SINT, false, 1, 1),
    QV_FMT(R32_TYPELESS, 4, 1, FLOAT, true, 1, 1), QV_FMT(D32_FLOAT, 4, 1, DEPTH, false, 1, 1),
    QV_FMT(R32_FLOAT, 4, 1, FLOAT, false, 1, 1), QV_FMT(R32_UINT, 4, 1, UINT, false, 1, 1),
    QV_FMT(R32_SINT, 4, 1, SINT, false, 1, 1),
    QV_FMT(R24G8_TYPELESS, 4, 2, DEPTH_STENCIL, true, 1, 1), QV_FMT(D24_UNORM_S8_UINT, 4, 2, DEPTH_STENCIL, false, 1, 1),
    QV_FMT(R24_UNORM_X8_TYPELESS, 4, 2, DEPTH_STENCIL, false, 1, 1),
    QV_FMT(X24_TYPELESS_G8_UINT, 4, 2, DEPTH_STENCIL, false, 1, 1),
    QV_FMT(RG8_TYPELESS, 1, 2, UNORM, true, 1, 1), QV_FMT(RG8_UNORM, 1, 2, UNORM, false, 1, 1),
    QV_FMT(RG8_UINT, 1, 2, UINT, false, 1, 1), QV_FMT(RG8_SNORM, 1, 2, SNORM, false, 1, 1),
    QV_FMT(RG8_SINT, 1, 2, SINT, false, 1, 1),
    QV_FMT(R16_TYPELESS, 2, 1, FLOAT, true, 1, 1), QV_FMT(R16_FLOAT, 2, 1, FLOAT, false, 1, 1),
    QV_FMT(D16_UNORM, 2, 1, DEPTH, false, 1, 1), QV_FMT(R16_UNORM, 2, 1, UNORM, false, 1, 1),
    QV_FMT(R16_UINT, 2, 1, UINT, false, 1, 1), QV_FMT(R16_SNORM, 2, 1, SNORM, false, 1, 1),
    QV_FMT(R16_SINT, 2, 1, SINT, false, 1, 1),
    QV_FMT(R8_TYPELESS, 1, 1, UNORM, true, 1, 1), QV_FMT(R8_UNORM, 1, 1, UNORM, false, 1, 1),
    QV_FMT(R8_UINT, 1, 1, UINT, false, 1, 1), QV_FMT(R8_SNORM, 1, 1, SNORM, false, 1, 1),
    QV_FMT(R8_SINT, 1, 1, SINT, false, 1, 1), QV_FMT(A8_UNORM, 1, 1, UNORM, false, 1, 1),
    QV_FMT(R1_UNORM, 1, 1, UNORM, false, 1, 1), QV_FMT(RGB9E5_SHAREDEXP, 4, 1, COMPOUND, false, 1, 1),
    QV_FMT(RG8_B8G8_UNORM, 1, 4, UNORM, false, 1, 1), QV_FMT(G8R8_G8B8_UNORM, 1, 4, UNORM, false, 1, 1),
    QV_FMT(BC1_TYPELESS, 8, 3, COMPRESSED, true, 4, 4), QV_FMT(BC1_UNORM, 8, 3, COMPRESSED, false, 4, 4),
    QV_FMT(BC1_UNORM_SRGB, 8, 3, COMPRESSED, false, 4, 4),
    QV_FMT(BC2_TYPELESS, 16, 4, COMPRESSED, true, 4, 4), QV_FMT(BC2_UNORM, 16, 4, COMPRESSED, false, 4, 4),
    QV_FMT(BC2_UNORM_SRGB, 16, 4, COMPRESSED, false, 4, 4),
    QV_FMT(BC3_TYPELESS, 16, 4, COMPRESSED, true, 4, 4), QV_FMT(BC3_UNORM, 16, 4, COMPRESSED, false, 4, 4),
    QV_FMT(BC3_UNORM_SRGB, 16, 4, COMPRESSED, false, 4, 4),
    QV_FMT(BC4_TYPELESS, 8, 1, COMPRESSED, true, 4, 4), QV_FMT(BC4_UNORM, 8, 1, COMPRESSED, false, 4, 4),
    QV_FMT(BC4_SNORM, 8, 1, COMPRESSED, false, 4, 4),
    QV_FMT(BC5_TYPELESS, 16, 2, COMPRESSED, true, 4, 4), QV_FMT(BC5_UNORM, 16, 2, COMPRESSED, false, 4, 4),
    QV_FMT(BC5_SNORM, 16, 2, COMPRESSED, false, 4, 4),
    QV_FMT(B5G6R5_UNORM, 2, 1, COMPOUND, false, 1, 1), QV_FMT(B5G5R5A1_UNORM, 2, 1, COMPOUND, false, 1, 1),
    QV_FMT(BGRA8_UNORM, 1, 4, UNORM, false, 1, 1), QV_FMT(BGRX8_UNORM, 1, 4, UNORM, false, 1, 1),
    QV_FMT(R10G10B10_XR_BIAS_A2_UNORM, 4, 1, COMPOUND, false, 1, 1),
    QV_FMT(BGRA8_TYPELESS, 1, 4, UNORM, true, 1, 1), QV_FMT(BGRA8_UNORM_SRGB, 1, 4, UNORM_SRGB, false, 1, 1),
    QV_FMT(BGRX8_TYPELESS, 1, 4, UNORM, true, 1, 1), QV_FMT(BGRX8_UNORM_SRGB, 1, 4, UNORM_SRGB, false, 1, 1),
    QV_FMT(BC6H_TYPELESS, 16, 3, COMPRESSED, true, 4, 4), QV_FMT(BC6H_UF16, 16, 3, COMPRESSED, false, 4, 4),
    QV_FMT(BC6H_SF16, 16, 3, COMPRESSED, false, 4, 4),
    QV_FMT(BC7_TYPELESS, 16, 4, COMPRESSED, true, 4, 4), QV_FMT(BC7_UNORM, 16, 4, COMPRESSED, false, 4, 4),
    QV_FMT(BC7_UNORM_SRGB, 16, 4, COMPRESSED, false, 4, 4),
    QV_FMT(ETC2_RGB8_UNORM, 8, 3, COMPRESSED, false, 4, 4), QV_FMT(ETC2_RGB8_UNORM_SRGB, 8, 3, COMPRESSED, false, 4, 4),
    QV_FMT(ETC2_RGB8A1_UNORM, 8, 4, COMPRESSED, false, 4, 4),
    QV_FMT(ETC2_RGB8A1_UNORM_SRGB, 8, 4, COMPRESSED, false, 4, 4),
    QV_FMT(ETC2_RGBA8_UNORM, 16, 4, COMPRESSED, false, 4, 4),
    QV_FMT(ETC2_RGBA8_UNORM_SRGB, 16, 4, COMPRESSED, false, 4, 4),
};
#undef QV_FMT

constexpr bool TableIsInOrder() {
    for (int i = 0; i < TEX_FORMAT_NUM_FORMATS; ++i)
        if (kFormats[i].Format != i) return false;
    return true;
}
static_assert(TableIsInOrder(), "each row sits at its format's value");

}  // namespace

const TextureFormatAttribs& GetTextureFormatAttribs(TEXTURE_FORMAT format) {
    return kFormats[format < TEX_FORMAT_NUM_FORMATS ? format : 0];
}

}  // namespace Oskeldar::Quorvane::Graphics
