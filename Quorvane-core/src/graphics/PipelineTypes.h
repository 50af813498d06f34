/*
 * Holds the plain structs a caller fills in to create shaders and pipelines or to issue draws and
 * dispatches. Small descriptions nest inside larger ones: blend, depth, rasterizer and
 * vertex-layout state sit in a graphics description, which joins the resource layout and the
 * shaders in one create-info. Default values give a working baseline, so a caller sets only what
 * differs. The structs own nothing: strings, arrays, shaders and buffers are raw pointers that the
 * caller must keep alive while the description is in use.
 */
#pragma once
// Descriptions of shaders, samplers, resource layouts and pipeline states.
#include "graphics/GraphicsTypes.h"

#include <cfloat>
#include <cstddef>

namespace Oskeldar::Quorvane::Graphics {

class IShader;
class IDataBlob;
class IShaderSourceInputStreamFactory;

// Each stage is one bit, so a single value can name several. The graphics mask comes to 0x1F and
// leaves out compute (0x20).
enum SHADER_TYPE : Uint32 {
    SHADER_TYPE_UNKNOWN = 0, SHADER_TYPE_VERTEX = 1u << 0, SHADER_TYPE_PIXEL = 1u << 1,
    SHADER_TYPE_GEOMETRY = 1u << 2, SHADER_TYPE_HULL = 1u << 3, SHADER_TYPE_DOMAIN = 1u << 4,
    SHADER_TYPE_COMPUTE = 1u << 5,
    SHADER_TYPE_ALL_GRAPHICS = SHADER_TYPE_VERTEX | SHADER_TYPE_PIXEL | SHADER_TYPE_GEOMETRY | SHADER_TYPE_HULL | SHADER_TYPE_DOMAIN,
};
// The built-in | on these values yields an integer, which C++ does not convert back to the enum.
// This overload keeps the type, so VERTEX | PIXEL (3) can be assigned straight to a ShaderStages
// field.
inline SHADER_TYPE operator|(SHADER_TYPE a, SHADER_TYPE b) { return SHADER_TYPE(Uint32(a) | Uint32(b)); }

enum SHADER_SOURCE_LANGUAGE : Uint8 { SHADER_SOURCE_LANGUAGE_DEFAULT = 0, SHADER_SOURCE_LANGUAGE_HLSL, SHADER_SOURCE_LANGUAGE_GLSL };
enum SHADER_COMPILER : Uint8 { SHADER_COMPILER_DEFAULT = 0, SHADER_COMPILER_GLSLANG, SHADER_COMPILER_DXC };
enum SHADER_COMPILE_FLAGS : Uint32 { SHADER_COMPILE_FLAG_NONE = 0, SHADER_COMPILE_FLAG_ENABLE_UNBOUNDED_ARRAYS = 1u << 0 };

struct ShaderMacro {
    const char* Name = nullptr;
    const char* Definition = nullptr;
};
struct ShaderVersion {
    Uint8 Major = 0, Minor = 0;
};

struct ShaderDesc : DeviceObjectAttribs {
    SHADER_TYPE ShaderType = SHADER_TYPE_UNKNOWN;
    bool UseCombinedTextureSamplers = false;
    // Appended to a texture's name to find its sampler: with the default, g_Albedo pairs with
    // g_Albedo_sampler.
    const char* CombinedSamplerSuffix = "_sampler";
};

// The code comes from Source, from the file at FilePath, or from ByteCode; the remaining fields
// say how to compile it.
struct ShaderCreateInfo {
    ShaderDesc Desc;
    const char* EntryPoint = "main";
    const char* Source = nullptr;  // HLSL text
    size_t SourceLength = 0;       // 0: up to the terminating NUL
    const char* FilePath = nullptr;  // read through the stream factory when there is no Source
    IShaderSourceInputStreamFactory* pShaderSourceStreamFactory = nullptr;  // includes
    const ShaderMacro* Macros = nullptr;
    // Bounds the Macros array, which needs no terminating entry; it must be set along with the
    // pointer.
    Uint32 NumMacros = 0;
    SHADER_SOURCE_LANGUAGE SourceLanguage = SHADER_SOURCE_LANGUAGE_DEFAULT;
    SHADER_COMPILER ShaderCompiler = SHADER_COMPILER_DEFAULT;
    ShaderVersion HLSLVersion;
    SHADER_COMPILE_FLAGS CompileFlags = SHADER_COMPILE_FLAG_NONE;
    const void* ByteCode = nullptr;  // SPIR-V words instead of a source
    size_t ByteCodeSize = 0;         // bytes
    IDataBlob** ppCompilerOutput = nullptr;  // receives the compiler's text on failure
};

enum SHADER_RESOURCE_TYPE : Uint8 {
    SHADER_RESOURCE_TYPE_UNKNOWN = 0, SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, SHADER_RESOURCE_TYPE_TEXTURE_SRV,
    SHADER_RESOURCE_TYPE_BUFFER_SRV, SHADER_RESOURCE_TYPE_TEXTURE_UAV, SHADER_RESOURCE_TYPE_BUFFER_UAV,
    SHADER_RESOURCE_TYPE_SAMPLER
};
const char* ShaderResourceTypeName(SHADER_RESOURCE_TYPE type);

struct ShaderResourceDesc {
    const char* Name = nullptr;
    SHADER_RESOURCE_TYPE Type = SHADER_RESOURCE_TYPE_UNKNOWN;
    Uint32 ArraySize = 1;  // 0: a runtime-sized array
};

// Static objects are set on the pipeline itself and so are shared by whatever draws with it.
// Static is also the zero value and the default in the descriptions below.
enum SHADER_RESOURCE_VARIABLE_TYPE : Uint8 {
    SHADER_RESOURCE_VARIABLE_TYPE_STATIC = 0, SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC
};
enum SHADER_VARIABLE_FLAGS : Uint8 {
    SHADER_VARIABLE_FLAG_NONE = 0, SHADER_VARIABLE_FLAG_NO_DYNAMIC_BUFFERS = 1,
    SHADER_VARIABLE_FLAG_GENERAL_INPUT_ATTACHMENT = 2, SHADER_VARIABLE_FLAG_UNFILTERABLE_FLOAT_TEXTURE_WEBGPU = 8
};
enum SET_SHADER_RESOURCE_FLAGS : Uint8 { SET_SHADER_RESOURCE_FLAG_NONE = 0, SET_SHADER_RESOURCE_FLAG_ALLOW_OVERWRITE = 1 };

// Gives one shader variable, found by name and stages, a type other than the layout's default.
struct ShaderResourceVariableDesc {
    SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
    const char* Name = nullptr;
    SHADER_RESOURCE_VARIABLE_TYPE Type = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    SHADER_VARIABLE_FLAGS Flags = SHADER_VARIABLE_FLAG_NONE;
};

enum FILTER_TYPE : Uint8 { FILTER_TYPE_UNKNOWN = 0, FILTER_TYPE_POINT, FILTER_TYPE_LINEAR, FILTER_TYPE_ANISOTROPIC };
enum TEXTURE_ADDRESS_MODE : Uint8 {
    TEXTURE_ADDRESS_UNKNOWN = 0, TEXTURE_ADDRESS_WRAP, TEXTURE_ADDRESS_MIRROR, TEXTURE_ADDRESS_CLAMP, TEXTURE_ADDRESS_BORDER
};
enum COMPARISON_FUNCTION : Uint8 {
    COMPARISON_FUNC_UNKNOWN = 0, COMPARISON_FUNC_NEVER, COMPARISON_FUNC_LESS, COMPARISON_FUNC_EQUAL,
    COMPARISON_FUNC_LESS_EQUAL, COMPARISON_FUNC_GREATER, COMPARISON_FUNC_NOT_EQUAL, COMPARISON_FUNC_GREATER_EQUAL,
    COMPARISON_FUNC_ALWAYS
};

// The defaults give trilinear filtering with clamped edges; a tiling texture needs its address
// modes set to wrap.
struct SamplerDesc : DeviceObjectAttribs {
    FILTER_TYPE MinFilter = FILTER_TYPE_LINEAR, MagFilter = FILTER_TYPE_LINEAR, MipFilter = FILTER_TYPE_LINEAR;
    TEXTURE_ADDRESS_MODE AddressU = TEXTURE_ADDRESS_CLAMP, AddressV = TEXTURE_ADDRESS_CLAMP, AddressW = TEXTURE_ADDRESS_CLAMP;
    Uint8 Flags = 0;
    bool UnnormalizedCoords = false;
    float MipLODBias = 0;
    Uint32 MaxAnisotropy = 0;
    COMPARISON_FUNCTION ComparisonFunc = COMPARISON_FUNC_NEVER;
    float BorderColor[4] = {0, 0, 0, 0};
    float MinLOD = 0;
    // No upper limit, so the whole mip chain can be used; 0 here would hold sampling at the top
    // level.
    float MaxLOD = FLT_MAX;
};

// A sampler fixed when the pipeline is created, so none has to be bound for it at draw time.
struct ImmutableSamplerDesc {
    SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
    // The sampler's name, or the name of the texture it serves (texture + the sampler suffix).
    const char* SamplerOrTextureName = nullptr;
    SamplerDesc Desc;
};

struct PipelineResourceLayoutDesc {
    // Applies to the shader variables that the Variables array does not list.
    SHADER_RESOURCE_VARIABLE_TYPE DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    SHADER_TYPE DefaultVariableMergeStages = SHADER_TYPE_UNKNOWN;
    Uint32 NumVariables = 0;
    const ShaderResourceVariableDesc* Variables = nullptr;
    Uint32 NumImmutableSamplers = 0;
    const ImmutableSamplerDesc* ImmutableSamplers = nullptr;
};

enum PIPELINE_TYPE : Uint8 { PIPELINE_TYPE_GRAPHICS = 0, PIPELINE_TYPE_COMPUTE };

struct PipelineStateDesc : DeviceObjectAttribs {
    // Graphics or compute, not the engine's PipelineType enum, whose name this member hides inside
    // the struct.
    PIPELINE_TYPE PipelineType = PIPELINE_TYPE_GRAPHICS;
    Uint32 SRBAllocationGranularity = 1;
    Uint64 ImmediateContextMask = 1;
    PipelineResourceLayoutDesc ResourceLayout;
};

enum BLEND_FACTOR : Uint8 {
    BLEND_FACTOR_UNDEFINED = 0, BLEND_FACTOR_ZERO, BLEND_FACTOR_ONE, BLEND_FACTOR_SRC_COLOR, BLEND_FACTOR_INV_SRC_COLOR,
    BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_FACTOR_DEST_ALPHA, BLEND_FACTOR_INV_DEST_ALPHA,
    BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_INV_DEST_COLOR, BLEND_FACTOR_SRC_ALPHA_SAT, BLEND_FACTOR_BLEND_FACTOR,
    BLEND_FACTOR_INV_BLEND_FACTOR
};
enum BLEND_OPERATION : Uint8 {
    BLEND_OPERATION_UNDEFINED = 0, BLEND_OPERATION_ADD, BLEND_OPERATION_SUBTRACT, BLEND_OPERATION_REV_SUBTRACT,
    BLEND_OPERATION_MIN, BLEND_OPERATION_MAX
};
enum COLOR_MASK : Uint8 { COLOR_MASK_NONE = 0, COLOR_MASK_RED = 1, COLOR_MASK_GREEN = 2, COLOR_MASK_BLUE = 4, COLOR_MASK_ALPHA = 8, COLOR_MASK_ALL = 15 };

// The default factors compute source * 1 + destination * 0, so switching BlendEnable on alone
// changes nothing. With SRC_ALPHA and INV_SRC_ALPHA, a source of 0.8 at alpha 0.25 over 0.4 gives
// 0.2 + 0.3 = 0.5. Colour and alpha have separate factors, and both sets need a value.
struct RenderTargetBlendDesc {
    bool BlendEnable = false;
    BLEND_FACTOR SrcBlend = BLEND_FACTOR_ONE, DestBlend = BLEND_FACTOR_ZERO;
    BLEND_OPERATION BlendOp = BLEND_OPERATION_ADD;
    BLEND_FACTOR SrcBlendAlpha = BLEND_FACTOR_ONE, DestBlendAlpha = BLEND_FACTOR_ZERO;
    BLEND_OPERATION BlendOpAlpha = BLEND_OPERATION_ADD;
    Uint8 RenderTargetWriteMask = COLOR_MASK_ALL;
};
inline constexpr Uint32 MAX_RENDER_TARGETS = 8;
struct BlendStateDesc {
    bool AlphaToCoverageEnable = false;
    // While false, RenderTargets[0] governs every target and the other entries are ignored.
    bool IndependentBlendEnable = false;
    RenderTargetBlendDesc RenderTargets[MAX_RENDER_TARGETS];
};

enum FILL_MODE : Uint8 { FILL_MODE_UNDEFINED = 0, FILL_MODE_WIREFRAME, FILL_MODE_SOLID };
enum CULL_MODE : Uint8 { CULL_MODE_UNDEFINED = 0, CULL_MODE_NONE, CULL_MODE_FRONT, CULL_MODE_BACK };
struct RasterizerStateDesc {
    FILL_MODE FillMode = FILL_MODE_SOLID;
    CULL_MODE CullMode = CULL_MODE_BACK;
    // False makes clockwise triangles the front faces. A mirrored view reverses the winding, so it
    // needs the opposite value or back-face culling drops the visible side.
    bool FrontCounterClockwise = false;
    bool DepthClipEnable = true;
    bool ScissorEnable = false;
    bool AntialiasedLineEnable = false;
    // A constant offset added to the slope-scaled one below; a clamp of 0 leaves the sum
    // unlimited.
    Int32 DepthBias = 0;
    float DepthBiasClamp = 0;
    float SlopeScaledDepthBias = 0;
};

enum STENCIL_OP : Uint8 {
    STENCIL_OP_UNDEFINED = 0, STENCIL_OP_KEEP, STENCIL_OP_ZERO, STENCIL_OP_REPLACE, STENCIL_OP_INCR_SAT,
    STENCIL_OP_DECR_SAT, STENCIL_OP_INVERT, STENCIL_OP_INCR_WRAP, STENCIL_OP_DECR_WRAP
};
// With these defaults the stencil test passes and keeps the stored value, so StencilEnable alone
// has no visible effect.
struct StencilOpDesc {
    STENCIL_OP StencilFailOp = STENCIL_OP_KEEP, StencilDepthFailOp = STENCIL_OP_KEEP, StencilPassOp = STENCIL_OP_KEEP;
    COMPARISON_FUNCTION StencilFunc = COMPARISON_FUNC_ALWAYS;
};
struct DepthStencilStateDesc {
    bool DepthEnable = true;
    bool DepthWriteEnable = true;
    // LESS rejects equal depths, so a second pass over the same geometry needs LESS_EQUAL or
    // EQUAL.
    COMPARISON_FUNCTION DepthFunc = COMPARISON_FUNC_LESS;
    bool StencilEnable = false;
    Uint8 StencilReadMask = 0xFF, StencilWriteMask = 0xFF;
    StencilOpDesc FrontFace, BackFace;
};

enum VALUE_TYPE : Uint8 {
    VT_UNDEFINED = 0, VT_INT8, VT_INT16, VT_INT32, VT_UINT8, VT_UINT16, VT_UINT32, VT_FLOAT16, VT_FLOAT32
};
enum INPUT_ELEMENT_FREQUENCY : Uint8 {
    INPUT_ELEMENT_FREQUENCY_UNDEFINED = 0, INPUT_ELEMENT_FREQUENCY_PER_VERTEX, INPUT_ELEMENT_FREQUENCY_PER_INSTANCE
};
// All bits set marks "work it out", because 0 is a valid offset. Packed elements follow one
// another within a buffer slot: three floats then two give offsets 0 and 12 and a stride of 20.
inline constexpr Uint32 LAYOUT_ELEMENT_AUTO_OFFSET = 0xFFFFFFFFu;
inline constexpr Uint32 LAYOUT_ELEMENT_AUTO_STRIDE = 0xFFFFFFFFu;
struct LayoutElement {
    Uint32 InputIndex = 0;  // the shader's input location (ATTRIBn)
    Uint32 BufferSlot = 0;
    Uint32 NumComponents = 0;
    VALUE_TYPE ValueType = VT_FLOAT32;
    // Matters for integer types only: a VT_UINT8 of 255 reaches the shader as 1.0. Indices and ids
    // must set this to false to arrive as whole numbers.
    bool IsNormalized = true;
    Uint32 RelativeOffset = LAYOUT_ELEMENT_AUTO_OFFSET;
    Uint32 Stride = LAYOUT_ELEMENT_AUTO_STRIDE;
    INPUT_ELEMENT_FREQUENCY Frequency = INPUT_ELEMENT_FREQUENCY_PER_VERTEX;
    // Used with per-instance elements only: 1 moves to the next record at each instance.
    Uint32 InstanceDataStepRate = 1;
};
struct InputLayoutDesc {
    const LayoutElement* LayoutElements = nullptr;
    Uint32 NumElements = 0;
};

enum PRIMITIVE_TOPOLOGY : Uint8 {
    PRIMITIVE_TOPOLOGY_UNDEFINED = 0, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
    PRIMITIVE_TOPOLOGY_POINT_LIST, PRIMITIVE_TOPOLOGY_LINE_LIST, PRIMITIVE_TOPOLOGY_LINE_STRIP
};
// A count of 1 means no multisampling. It must match the targets drawn into, so pipelines have to
// be rebuilt when the sample count changes.
struct SampleDesc {
    Uint8 Count = 1;
    Uint8 Quality = 0;
};

struct GraphicsPipelineDesc {
    BlendStateDesc BlendDesc;
    Uint32 SampleMask = 0xFFFFFFFFu;
    RasterizerStateDesc RasterizerDesc;
    DepthStencilStateDesc DepthStencilDesc;
    InputLayoutDesc InputLayout;
    PRIMITIVE_TOPOLOGY PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    Uint8 NumViewports = 1;
    // Says how many RTVFormats entries count. It starts at 0, which suits a depth-only pass, so a
    // colour pass must set both.
    Uint8 NumRenderTargets = 0;
    TEXTURE_FORMAT RTVFormats[MAX_RENDER_TARGETS] = {};
    TEXTURE_FORMAT DSVFormat = TEX_FORMAT_UNKNOWN;
    SampleDesc SmplDesc;
};

struct GraphicsPipelineStateCreateInfo {
    PipelineStateDesc PSODesc;
    GraphicsPipelineDesc GraphicsPipeline;
    IShader* pVS = nullptr;
    IShader* pPS = nullptr;
    IShader* pGS = nullptr;
};
struct ComputePipelineStateCreateInfo {
    // PSODesc starts out as graphics, so the type has to be overwritten here. Having a constructor
    // also means the struct cannot be filled with an aggregate brace list.
    ComputePipelineStateCreateInfo() { PSODesc.PipelineType = PIPELINE_TYPE_COMPUTE; }
    PipelineStateDesc PSODesc;
    IShader* pCS = nullptr;
};

// Draw and dispatch attributes.
enum DRAW_FLAGS : Uint8 { DRAW_FLAG_NONE = 0, DRAW_FLAG_VERIFY_STATES = 1 };
enum SET_VERTEX_BUFFERS_FLAGS : Uint8 { SET_VERTEX_BUFFERS_FLAG_NONE = 0, SET_VERTEX_BUFFERS_FLAG_RESET = 1 };
struct DrawAttribs {
    Uint32 NumVertices = 0;
    DRAW_FLAGS Flags = DRAW_FLAG_NONE;
    Uint32 NumInstances = 1;
    Uint32 StartVertexLocation = 0;
    Uint32 FirstInstanceLocation = 0;
};
struct DrawIndexedAttribs {
    Uint32 NumIndices = 0;
    // Must match the index buffer: reading 16-bit indices with this default would fuse each pair
    // into one index.
    VALUE_TYPE IndexType = VT_UINT32;
    DRAW_FLAGS Flags = DRAW_FLAG_NONE;
    Uint32 NumInstances = 1;
    Uint32 FirstIndexLocation = 0;
    // Added to each index before the vertex fetch: index 5 with a base of 100 reads vertex 105.
    Uint32 BaseVertex = 0;
    Uint32 FirstInstanceLocation = 0;
};
struct DispatchComputeAttribs {
    // Counts of groups, not threads: covering 1920 x 1080 with 8 x 8 groups takes 240 x 135. Sizes
    // that do not divide evenly must be rounded up.
    Uint32 ThreadGroupCountX = 1, ThreadGroupCountY = 1, ThreadGroupCountZ = 1;
    Uint32 MtlThreadGroupSizeX = 0, MtlThreadGroupSizeY = 0, MtlThreadGroupSizeZ = 0;
};
class IBuffer;
struct DispatchComputeIndirectAttribs {
    IBuffer* pAttribsBuffer = nullptr;
    RESOURCE_STATE_TRANSITION_MODE AttribsBufferStateTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
    // Where the three 32-bit group counts start, 12 bytes in all.
    Uint64 DispatchArgsByteOffset = 0;
};
// Indexed draws whose arguments sit in a buffer: DrawCount records of five 32-bit values
// (index count, instance count, first index, vertex offset, first instance), DrawArgsStride
// bytes apart from DrawArgsOffset.
struct DrawIndexedIndirectAttribs {
    VALUE_TYPE IndexType = VT_UINT32;
    DRAW_FLAGS Flags = DRAW_FLAG_NONE;
    IBuffer* pAttribsBuffer = nullptr;
    RESOURCE_STATE_TRANSITION_MODE AttribsBufferStateTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
    Uint64 DrawArgsOffset = 0;
    Uint32 DrawCount = 1;
    // Five values of 4 bytes, tightly packed. With an offset of 64, the third record starts at 64
    // + 2 * 20 = 104. Records with extra data between them need a larger stride.
    Uint32 DrawArgsStride = 20;
};

// Non-indexed draws whose arguments sit in a buffer: DrawCount records of four 32-bit
// values (vertex count, instance count, first vertex, first instance), DrawArgsStride
// bytes apart from DrawArgsOffset.
struct DrawIndirectAttribs {
    DRAW_FLAGS Flags = DRAW_FLAG_NONE;
    IBuffer* pAttribsBuffer = nullptr;
    RESOURCE_STATE_TRANSITION_MODE AttribsBufferStateTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
    Uint64 DrawArgsOffset = 0;
    Uint32 DrawCount = 1;
    // Four values of 4 bytes; one fewer than the indexed record, so the two kinds cannot share a
    // buffer region at their default strides.
    Uint32 DrawArgsStride = 16;
};

struct GraphicsAdapterInfo {
    Uint32 VendorId = 0;
    Uint32 DeviceId = 0;
    Uint64 UnifiedMemory = 0;  // bytes
    CPU_ACCESS_FLAGS UnifiedMemoryCPUAccess = CPU_ACCESS_NONE;
    // Copies from a buffer into an image run best at these row pitches and offsets (bytes;
    // 0 when the device does not say).
    Uint32 OptimalBufferCopyRowPitchAlignment = 0;
    // Check for 0 before rounding to either alignment. With a row alignment of 256, a row of 300
    // four-byte texels grows from 1200 to 1280 bytes.
    Uint32 OptimalBufferCopyOffsetAlignment = 0;
};

}  // namespace Oskeldar::Quorvane::Graphics
