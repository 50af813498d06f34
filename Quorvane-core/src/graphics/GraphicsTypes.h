#pragma once
// Descriptions, enumerations and the texture-format table of the render device layer.
// The numbering of TEXTURE_FORMAT is part of the pipeline descriptor dump's text and of
// the cache files, so values never move.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

using Uint8 = uint8_t;
using Uint16 = uint16_t;
using Uint32 = uint32_t;
using Uint64 = uint64_t;
using Int32 = int32_t;
using Int64 = int64_t;

enum TEXTURE_FORMAT : Uint16 {
    TEX_FORMAT_UNKNOWN = 0,
    TEX_FORMAT_RGBA32_TYPELESS, TEX_FORMAT_RGBA32_FLOAT, TEX_FORMAT_RGBA32_UINT, TEX_FORMAT_RGBA32_SINT,
    TEX_FORMAT_RGB32_TYPELESS, TEX_FORMAT_RGB32_FLOAT, TEX_FORMAT_RGB32_UINT, TEX_FORMAT_RGB32_SINT,
    TEX_FORMAT_RGBA16_TYPELESS, TEX_FORMAT_RGBA16_FLOAT, TEX_FORMAT_RGBA16_UNORM, TEX_FORMAT_RGBA16_UINT,
    TEX_FORMAT_RGBA16_SNORM, TEX_FORMAT_RGBA16_SINT,
    TEX_FORMAT_RG32_TYPELESS, TEX_FORMAT_RG32_FLOAT, TEX_FORMAT_RG32_UINT, TEX_FORMAT_RG32_SINT,
    TEX_FORMAT_R32G8X24_TYPELESS, TEX_FORMAT_D32_FLOAT_S8X24_UINT, TEX_FORMAT_R32_FLOAT_X8X24_TYPELESS,
    TEX_FORMAT_X32_TYPELESS_G8X24_UINT,
    TEX_FORMAT_RGB10A2_TYPELESS, TEX_FORMAT_RGB10A2_UNORM, TEX_FORMAT_RGB10A2_UINT, TEX_FORMAT_R11G11B10_FLOAT,
    TEX_FORMAT_RGBA8_TYPELESS, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM_SRGB, TEX_FORMAT_RGBA8_UINT,
    TEX_FORMAT_RGBA8_SNORM, TEX_FORMAT_RGBA8_SINT,
    TEX_FORMAT_RG16_TYPELESS, TEX_FORMAT_RG16_FLOAT, TEX_FORMAT_RG16_UNORM, TEX_FORMAT_RG16_UINT,
    TEX_FORMAT_RG16_SNORM, TEX_FORMAT_RG16_SINT,
    TEX_FORMAT_R32_TYPELESS, TEX_FORMAT_D32_FLOAT, TEX_FORMAT_R32_FLOAT, TEX_FORMAT_R32_UINT, TEX_FORMAT_R32_SINT,
    TEX_FORMAT_R24G8_TYPELESS, TEX_FORMAT_D24_UNORM_S8_UINT, TEX_FORMAT_R24_UNORM_X8_TYPELESS,
    TEX_FORMAT_X24_TYPELESS_G8_UINT,
    TEX_FORMAT_RG8_TYPELESS, TEX_FORMAT_RG8_UNORM, TEX_FORMAT_RG8_UINT, TEX_FORMAT_RG8_SNORM, TEX_FORMAT_RG8_SINT,
    TEX_FORMAT_R16_TYPELESS, TEX_FORMAT_R16_FLOAT, TEX_FORMAT_D16_UNORM, TEX_FORMAT_R16_UNORM,
    TEX_FORMAT_R16_UINT, TEX_FORMAT_R16_SNORM, TEX_FORMAT_R16_SINT,
    TEX_FORMAT_R8_TYPELESS, TEX_FORMAT_R8_UNORM, TEX_FORMAT_R8_UINT, TEX_FORMAT_R8_SNORM, TEX_FORMAT_R8_SINT,
    TEX_FORMAT_A8_UNORM, TEX_FORMAT_R1_UNORM, TEX_FORMAT_RGB9E5_SHAREDEXP, TEX_FORMAT_RG8_B8G8_UNORM,
    TEX_FORMAT_G8R8_G8B8_UNORM,
    TEX_FORMAT_BC1_TYPELESS, TEX_FORMAT_BC1_UNORM, TEX_FORMAT_BC1_UNORM_SRGB,
    TEX_FORMAT_BC2_TYPELESS, TEX_FORMAT_BC2_UNORM, TEX_FORMAT_BC2_UNORM_SRGB,
    TEX_FORMAT_BC3_TYPELESS, TEX_FORMAT_BC3_UNORM, TEX_FORMAT_BC3_UNORM_SRGB,
    TEX_FORMAT_BC4_TYPELESS, TEX_FORMAT_BC4_UNORM, TEX_FORMAT_BC4_SNORM,
    TEX_FORMAT_BC5_TYPELESS, TEX_FORMAT_BC5_UNORM, TEX_FORMAT_BC5_SNORM,
    TEX_FORMAT_B5G6R5_UNORM, TEX_FORMAT_B5G5R5A1_UNORM, TEX_FORMAT_BGRA8_UNORM, TEX_FORMAT_BGRX8_UNORM,
    TEX_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, TEX_FORMAT_BGRA8_TYPELESS, TEX_FORMAT_BGRA8_UNORM_SRGB,
    TEX_FORMAT_BGRX8_TYPELESS, TEX_FORMAT_BGRX8_UNORM_SRGB,
    TEX_FORMAT_BC6H_TYPELESS, TEX_FORMAT_BC6H_UF16, TEX_FORMAT_BC6H_SF16,
    TEX_FORMAT_BC7_TYPELESS, TEX_FORMAT_BC7_UNORM, TEX_FORMAT_BC7_UNORM_SRGB,
    TEX_FORMAT_ETC2_RGB8_UNORM, TEX_FORMAT_ETC2_RGB8_UNORM_SRGB, TEX_FORMAT_ETC2_RGB8A1_UNORM,
    TEX_FORMAT_ETC2_RGB8A1_UNORM_SRGB, TEX_FORMAT_ETC2_RGBA8_UNORM, TEX_FORMAT_ETC2_RGBA8_UNORM_SRGB,
    TEX_FORMAT_NUM_FORMATS
};
static_assert(TEX_FORMAT_NUM_FORMATS == 106);

enum COMPONENT_TYPE : Uint8 {
    COMPONENT_TYPE_UNDEFINED = 0, COMPONENT_TYPE_FLOAT, COMPONENT_TYPE_SNORM, COMPONENT_TYPE_UNORM,
    COMPONENT_TYPE_UNORM_SRGB, COMPONENT_TYPE_SINT, COMPONENT_TYPE_UINT, COMPONENT_TYPE_DEPTH,
    COMPONENT_TYPE_DEPTH_STENCIL, COMPONENT_TYPE_COMPOUND, COMPONENT_TYPE_COMPRESSED
};

struct TextureFormatAttribs {
    const char* Name = "TEX_FORMAT_UNKNOWN";
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
    Uint8 ComponentSize = 0;  // bytes of one component; bytes of a block for compressed formats
    Uint8 NumComponents = 0;
    COMPONENT_TYPE ComponentType = COMPONENT_TYPE_UNDEFINED;
    bool IsTypeless = false;
    Uint8 BlockWidth = 1;
    Uint8 BlockHeight = 1;
    // Bytes of one texel (of one block for compressed formats).
    Uint32 GetElementSize() const {
        return ComponentType == COMPONENT_TYPE_COMPRESSED || ComponentType == COMPONENT_TYPE_COMPOUND ||
                       ComponentType == COMPONENT_TYPE_DEPTH_STENCIL
                   ? ComponentSize
                   : Uint32(ComponentSize) * NumComponents;
    }
};

// The attribute row of a format; a value outside the table gives the row of format 0.
const TextureFormatAttribs& GetTextureFormatAttribs(TEXTURE_FORMAT format);
inline const TextureFormatAttribs& GetTextureFormatAttribs(Uint32 format) {
    return GetTextureFormatAttribs(static_cast<TEXTURE_FORMAT>(format < TEX_FORMAT_NUM_FORMATS ? format : 0));
}

enum RESOURCE_DIMENSION : Uint8 {
    RESOURCE_DIM_UNDEFINED = 0, RESOURCE_DIM_BUFFER, RESOURCE_DIM_TEX_1D, RESOURCE_DIM_TEX_1D_ARRAY,
    RESOURCE_DIM_TEX_2D, RESOURCE_DIM_TEX_2D_ARRAY, RESOURCE_DIM_TEX_3D, RESOURCE_DIM_TEX_CUBE,
    RESOURCE_DIM_TEX_CUBE_ARRAY
};

enum BIND_FLAGS : Uint32 {
    BIND_NONE = 0, BIND_VERTEX_BUFFER = 1u << 0, BIND_INDEX_BUFFER = 1u << 1, BIND_UNIFORM_BUFFER = 1u << 2,
    BIND_SHADER_RESOURCE = 1u << 3, BIND_STREAM_OUTPUT = 1u << 4, BIND_RENDER_TARGET = 1u << 5,
    BIND_DEPTH_STENCIL = 1u << 6, BIND_UNORDERED_ACCESS = 1u << 7, BIND_INDIRECT_DRAW_ARGS = 1u << 8,
    BIND_INPUT_ATTACHMENT = 1u << 9
};
inline BIND_FLAGS operator|(BIND_FLAGS a, BIND_FLAGS b) { return BIND_FLAGS(Uint32(a) | Uint32(b)); }

enum USAGE : Uint8 { USAGE_IMMUTABLE = 0, USAGE_DEFAULT, USAGE_DYNAMIC, USAGE_STAGING, USAGE_UNIFIED, USAGE_SPARSE };

enum CPU_ACCESS_FLAGS : Uint8 { CPU_ACCESS_NONE = 0, CPU_ACCESS_READ = 1, CPU_ACCESS_WRITE = 2 };

// GENERATE_MIPS: the texture's levels can be filled from level 0 by GenerateMips.
enum MISC_TEXTURE_FLAGS : Uint8 { MISC_TEXTURE_FLAG_NONE = 0, MISC_TEXTURE_FLAG_GENERATE_MIPS = 1 };

enum MAP_TYPE : Uint8 { MAP_READ = 1, MAP_WRITE = 2, MAP_READ_WRITE = 3 };
enum MAP_FLAGS : Uint8 { MAP_FLAG_NONE = 0, MAP_FLAG_DO_NOT_WAIT = 1, MAP_FLAG_DISCARD = 2, MAP_FLAG_NO_OVERWRITE = 4 };
inline MAP_FLAGS operator|(MAP_FLAGS a, MAP_FLAGS b) { return MAP_FLAGS(Uint8(a) | Uint8(b)); }

enum BUFFER_MODE : Uint8 { BUFFER_MODE_UNDEFINED = 0, BUFFER_MODE_FORMATTED, BUFFER_MODE_STRUCTURED, BUFFER_MODE_RAW };

enum RESOURCE_STATE : Uint32 {
    RESOURCE_STATE_UNKNOWN = 0, RESOURCE_STATE_UNDEFINED = 1u << 0, RESOURCE_STATE_VERTEX_BUFFER = 1u << 1,
    RESOURCE_STATE_CONSTANT_BUFFER = 1u << 2, RESOURCE_STATE_INDEX_BUFFER = 1u << 3,
    RESOURCE_STATE_RENDER_TARGET = 1u << 4, RESOURCE_STATE_UNORDERED_ACCESS = 1u << 5,
    RESOURCE_STATE_DEPTH_WRITE = 1u << 6, RESOURCE_STATE_DEPTH_READ = 1u << 7,
    RESOURCE_STATE_SHADER_RESOURCE = 1u << 8, RESOURCE_STATE_STREAM_OUT = 1u << 9,
    RESOURCE_STATE_INDIRECT_ARGUMENT = 1u << 10, RESOURCE_STATE_COPY_DEST = 1u << 11,
    RESOURCE_STATE_COPY_SOURCE = 1u << 12, RESOURCE_STATE_RESOLVE_DEST = 1u << 13,
    RESOURCE_STATE_RESOLVE_SOURCE = 1u << 14, RESOURCE_STATE_INPUT_ATTACHMENT = 1u << 15,
    RESOURCE_STATE_PRESENT = 1u << 16, RESOURCE_STATE_GENERIC_READ = 1u << 21,
};

enum RESOURCE_STATE_TRANSITION_MODE : Uint8 {
    RESOURCE_STATE_TRANSITION_MODE_NONE = 0,
    RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
    RESOURCE_STATE_TRANSITION_MODE_VERIFY
};

enum CLEAR_DEPTH_STENCIL_FLAGS : Uint32 { CLEAR_DEPTH_FLAG_NONE = 0, CLEAR_DEPTH_FLAG = 1, CLEAR_STENCIL_FLAG = 2 };
inline CLEAR_DEPTH_STENCIL_FLAGS operator|(CLEAR_DEPTH_STENCIL_FLAGS a, CLEAR_DEPTH_STENCIL_FLAGS b) {
    return CLEAR_DEPTH_STENCIL_FLAGS(Uint32(a) | Uint32(b));
}

enum TEXTURE_VIEW_TYPE : Uint8 {
    TEXTURE_VIEW_UNDEFINED = 0, TEXTURE_VIEW_SHADER_RESOURCE, TEXTURE_VIEW_RENDER_TARGET,
    TEXTURE_VIEW_DEPTH_STENCIL, TEXTURE_VIEW_READ_ONLY_DEPTH_STENCIL, TEXTURE_VIEW_UNORDERED_ACCESS,
    TEXTURE_VIEW_NUM_VIEWS
};
enum BUFFER_VIEW_TYPE : Uint8 { BUFFER_VIEW_UNDEFINED = 0, BUFFER_VIEW_SHADER_RESOURCE, BUFFER_VIEW_UNORDERED_ACCESS };

enum FENCE_TYPE : Uint8 { FENCE_TYPE_CPU_WAIT_ONLY = 0, FENCE_TYPE_GENERAL = 1 };
enum QUERY_TYPE : Uint8 {
    QUERY_TYPE_UNDEFINED = 0, QUERY_TYPE_OCCLUSION, QUERY_TYPE_BINARY_OCCLUSION, QUERY_TYPE_TIMESTAMP,
    QUERY_TYPE_PIPELINE_STATISTICS, QUERY_TYPE_DURATION
};

enum SURFACE_TRANSFORM : Uint32 { SURFACE_TRANSFORM_OPTIMAL = 0, SURFACE_TRANSFORM_IDENTITY = 1 };

enum SWAP_CHAIN_USAGE_FLAGS : Uint32 {
    SWAP_CHAIN_USAGE_NONE = 0, SWAP_CHAIN_USAGE_RENDER_TARGET = 1, SWAP_CHAIN_USAGE_SHADER_RESOURCE = 2,
    SWAP_CHAIN_USAGE_INPUT_ATTACHMENT = 4, SWAP_CHAIN_USAGE_COPY_SOURCE = 8
};
inline SWAP_CHAIN_USAGE_FLAGS operator|(SWAP_CHAIN_USAGE_FLAGS a, SWAP_CHAIN_USAGE_FLAGS b) {
    return SWAP_CHAIN_USAGE_FLAGS(Uint32(a) | Uint32(b));
}

enum DEVICE_FEATURE_STATE : Uint8 {
    DEVICE_FEATURE_STATE_DISABLED = 0, DEVICE_FEATURE_STATE_ENABLED, DEVICE_FEATURE_STATE_OPTIONAL
};

enum DEBUG_MESSAGE_SEVERITY : Uint8 {
    DEBUG_MESSAGE_SEVERITY_INFO = 0, DEBUG_MESSAGE_SEVERITY_WARNING, DEBUG_MESSAGE_SEVERITY_ERROR,
    DEBUG_MESSAGE_SEVERITY_FATAL_ERROR
};
using DebugMessageCallbackType = void (*)(DEBUG_MESSAGE_SEVERITY severity, const char* message,
                                          const char* function, const char* file, int line);

struct DeviceObjectAttribs {
    const char* Name = nullptr;
};

struct TextureDesc : DeviceObjectAttribs {
    RESOURCE_DIMENSION Type = RESOURCE_DIM_UNDEFINED;
    Uint32 Width = 0;
    Uint32 Height = 0;
    Uint32 ArraySize = 1;  // depth for 3D textures
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
    Uint32 MipLevels = 1;
    Uint32 SampleCount = 1;
    BIND_FLAGS BindFlags = BIND_NONE;
    USAGE Usage = USAGE_DEFAULT;
    CPU_ACCESS_FLAGS CPUAccessFlags = CPU_ACCESS_NONE;
    Uint64 ImmediateContextMask = 1;
    struct {
        TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
        float Color[4] = {0, 0, 0, 0};
        float Depth = 1.0f;
        Uint8 Stencil = 0;
    } ClearValue;
    MISC_TEXTURE_FLAGS MiscFlags = MISC_TEXTURE_FLAG_NONE;
};

class IBuffer;
// CPU memory at pData, or (pData null) a buffer at SrcOffset; Stride is the row pitch in
// bytes, a whole number of texels for a buffer source.
struct TextureSubResData {
    const void* pData = nullptr;
    Uint64 Stride = 0;
    Uint64 DepthStride = 0;
    IBuffer* pSrcBuffer = nullptr;
    Uint64 SrcOffset = 0;
};
struct TextureData {
    const TextureSubResData* pSubResources = nullptr;
    Uint32 NumSubresources = 0;
};

struct BufferDesc : DeviceObjectAttribs {
    Uint64 Size = 0;
    BIND_FLAGS BindFlags = BIND_NONE;
    USAGE Usage = USAGE_DEFAULT;
    CPU_ACCESS_FLAGS CPUAccessFlags = CPU_ACCESS_NONE;
    BUFFER_MODE Mode = BUFFER_MODE_UNDEFINED;
    Uint32 ElementByteStride = 0;
    Uint64 ImmediateContextMask = 1;
};
struct BufferData {
    const void* pData = nullptr;
    Uint64 DataSize = 0;
};

struct TextureViewDesc : DeviceObjectAttribs {
    TEXTURE_VIEW_TYPE ViewType = TEXTURE_VIEW_UNDEFINED;
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;  // unknown: the texture's format
    Uint32 MostDetailedMip = 0;
    Uint32 NumMipLevels = 0;  // 0: all remaining
    Uint32 FirstArraySlice = 0;
    Uint32 NumArraySlices = 0;  // 0: all remaining
};

struct BufferViewDesc : DeviceObjectAttribs {
    BUFFER_VIEW_TYPE ViewType = BUFFER_VIEW_UNDEFINED;
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;  // formatted buffers only
    Uint64 ByteOffset = 0;
    Uint64 ByteWidth = 0;  // 0: to the end
};

struct FenceDesc : DeviceObjectAttribs {
    FENCE_TYPE Type = FENCE_TYPE_CPU_WAIT_ONLY;
};
struct QueryDesc : DeviceObjectAttribs {
    QUERY_TYPE Type = QUERY_TYPE_UNDEFINED;
};

struct QueryDataDuration {
    QUERY_TYPE Type = QUERY_TYPE_DURATION;
    Uint64 Duration = 0;
    Uint64 Frequency = 0;
};
static_assert(sizeof(QueryDataDuration) == 24);

struct SwapChainDesc {
    Uint32 Width = 0;
    Uint32 Height = 0;
    TEXTURE_FORMAT ColorBufferFormat = TEX_FORMAT_RGBA8_UNORM_SRGB;
    TEXTURE_FORMAT DepthBufferFormat = TEX_FORMAT_D32_FLOAT;
    SWAP_CHAIN_USAGE_FLAGS Usage = SWAP_CHAIN_USAGE_RENDER_TARGET;
    SURFACE_TRANSFORM PreTransform = SURFACE_TRANSFORM_OPTIMAL;
    Uint32 BufferCount = 2;
    float DefaultDepthValue = 1.0f;
    Uint8 DefaultStencilValue = 0;
    bool IsPrimary = true;
    bool VSync = true;  // our swap chains take the present mode from it; Present(0) overrides
};

struct Viewport {
    float TopLeftX = 0, TopLeftY = 0, Width = 0, Height = 0, MinDepth = 0, MaxDepth = 1;
};
struct Rect {
    Int32 left = 0, top = 0, right = 0, bottom = 0;
};
struct Box {
    Uint32 MinX = 0, MaxX = 0, MinY = 0, MaxY = 0, MinZ = 0, MaxZ = 1;
};

struct MappedTextureSubresource {
    void* pData = nullptr;
    Uint64 Stride = 0;
    Uint64 DepthStride = 0;
};

struct DeviceFeatures {
    DEVICE_FEATURE_STATE WireframeFill = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE GeometryShaders = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE DepthClamp = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE IndependentBlend = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE ShaderResourceRuntimeArrays = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE DurationQueries = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE TimestampQueries = DEVICE_FEATURE_STATE_OPTIONAL;
    // 8-bit index buffers (VT_UINT8 in DrawIndexed).
    DEVICE_FEATURE_STATE IndexUInt8 = DEVICE_FEATURE_STATE_OPTIONAL;
};

// Eleven descriptor counts of one pool kind.
struct DescriptorPoolSize {
    Uint32 MaxDescriptorSets = 0, NumSeparateSamplerDescriptors = 0, NumCombinedSamplerDescriptors = 0,
           NumSampledImageDescriptors = 0, NumStorageImageDescriptors = 0, NumUniformBufferDescriptors = 0,
           NumStorageBufferDescriptors = 0, NumUniformTexelBufferDescriptors = 0,
           NumStorageTexelBufferDescriptors = 0, NumInputAttachmentDescriptors = 0,
           NumAccelStructDescriptors = 0;
    static constexpr int kCount = 11;
    Uint32* Counts() { return &MaxDescriptorSets; }
};
static_assert(sizeof(DescriptorPoolSize) == 11 * sizeof(Uint32));

struct EngineVkCreateInfo {
    DeviceFeatures Features;
    Uint32 NumDeferredContexts = 0;
    bool EnableValidation = false;  // the Khronos validation layer when it is installed
    bool EnableNvInteropExtensions = true;  // push descriptors and NVX image handles when all exist
    Uint32 DynamicHeapSize = 8u << 20;
    Uint32 DynamicHeapPageSize = 256u << 10;
    Uint32 UploadHeapPageSize = 1u << 20;
    Uint32 DeviceLocalMemoryPageSize = 16u << 20;
    Uint32 HostVisibleMemoryPageSize = 16u << 20;
    Uint32 DeviceLocalMemoryReserveSize = 256u << 20;
    Uint32 HostVisibleMemoryReserveSize = 256u << 20;
    DescriptorPoolSize MainDescriptorPoolSize{8192, 1024, 8192, 8192, 1024, 4096, 4096, 1024, 1024, 256, 256};
    DescriptorPoolSize DynamicDescriptorPoolSize{2048, 256, 2048, 2048, 256, 1024, 1024, 256, 256, 64, 64};
};

// An X11 window to present to.
struct NativeWindow {
    void* pDisplay = nullptr;  // Display*
    Uint64 WindowId = 0;       // X11 Window
};

}  // namespace Oskeldar::Quorvane::Graphics
