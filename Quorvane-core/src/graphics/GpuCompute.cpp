// Compute kernels and buffers over the process-wide device and immediate context.
#include "graphics/GpuCompute.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"

#include <cfloat>
#include <cstring>

namespace Oskeldar::Quorvane::Graphics {

namespace {
int32_t g_persistentMapping = -1;
std::string g_failBufferName;  // test hook: the next buffer of this name is not created

RefCntAutoPtr<IBuffer> MakeBuffer(const char* name, Uint64 size, BIND_FLAGS bind, USAGE usage, CPU_ACCESS_FLAGS cpu,
                                  BUFFER_MODE mode, Uint32 stride, const void* data, Uint64 dataSize) {
    RefCntAutoPtr<IBuffer> buf;
    IRenderDevice* dev = RenderDevice();
    if (!dev) return buf;
    if (!g_failBufferName.empty() && name && g_failBufferName == name) {
        g_failBufferName.clear();
        return buf;
    }
    BufferDesc d;
    d.Name = name;
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = usage;
    d.CPUAccessFlags = cpu;
    d.Mode = mode;
    d.ElementByteStride = stride;
    d.ImmediateContextMask = 1;
    BufferData bd;
    bd.pData = data;
    bd.DataSize = dataSize;
    dev->CreateBuffer(d, data ? &bd : nullptr, &buf);
    return buf;
}
}  // namespace

bool GpuCompute::IsAvailable() { return RenderDevice() && ImmediateContext(); }

bool GpuCompute::PersistentMappingRule(const GraphicsAdapterInfo& info) {
    return (info.UnifiedMemory >> 20) > 512 && (info.UnifiedMemoryCPUAccess & CPU_ACCESS_WRITE);
}

bool GpuCompute::PersistentMappingAvailable() {
    if (g_persistentMapping >= 0) return g_persistentMapping == 1;
    IRenderDevice* dev = RenderDevice();
    if (!dev) return false;
    g_persistentMapping = PersistentMappingRule(dev->GetAdapterInfo()) ? 1 : 0;
    return g_persistentMapping == 1;
}

void GpuCompute::Detail::ForgetPersistentMappingAnswer() { g_persistentMapping = -1; }
void GpuCompute::Detail::FailNextBufferNamed(const char* name) { g_failBufferName = name ? name : ""; }

std::vector<ShaderMacro> GpuCompute::ShaderMacroList(const Graphics::ShaderMacroList& list) {
    std::vector<ShaderMacro> out;
    out.reserve(list.items.size());
    for (const auto& m : list.items) out.push_back(ShaderMacro{m.name.c_str(), m.definition.c_str()});
    return out;
}

void GpuCompute::CreateComputeStage(RefCntAutoPtr<IShader>& out, const char* name, const char* entryPoint,
                                    const std::string& source, IShaderSourceInputStreamFactory* factory,
                                    const std::vector<ShaderMacro>& macros) {
    const std::string stageName = std::string(name ? name : "") + "_CS";
    ShaderCreateInfo ci;
    ci.Desc.Name = stageName.c_str();
    ci.Desc.ShaderType = SHADER_TYPE_COMPUTE;
    ci.Desc.UseCombinedTextureSamplers = false;
    ci.Desc.CombinedSamplerSuffix = "_sampler";
    ci.EntryPoint = entryPoint;
    ci.Source = source.c_str();
    ci.SourceLength = source.size();
    ci.pShaderSourceStreamFactory = factory;
    ci.Macros = macros.data();
    ci.NumMacros = Uint32(macros.size());
    ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    RefCntAutoPtr<IShader> s;
    if (IRenderDevice* dev = RenderDevice()) dev->CreateShader(ci, &s);
    out = s;
}

void ComputeKernel::ListResources(IShader* shader, SHADER_RESOURCE_VARIABLE_TYPE type, std::vector<std::string>& names,
                                  std::vector<ShaderResourceVariableDesc>& out) {
    if (!shader) return;
    const Uint32 n = shader->GetResourceCount();
    const size_t first = names.size();
    names.reserve(first + n);
    for (Uint32 i = 0; i < n; ++i) {
        ShaderResourceDesc d;
        shader->GetResourceDesc(i, d);
        if (d.Type != SHADER_RESOURCE_TYPE_BUFFER_SRV && d.Type != SHADER_RESOURCE_TYPE_BUFFER_UAV) continue;
        names.emplace_back(d.Name ? d.Name : "");
    }
    for (size_t i = first; i < names.size(); ++i) {
        ShaderResourceVariableDesc v;
        v.Name = names[i].c_str();
        v.ShaderStages = SHADER_TYPE_COMPUTE;
        v.Type = type;
        v.Flags = SHADER_VARIABLE_FLAG_NO_DYNAMIC_BUFFERS;
        out.push_back(v);
    }
}

ComputeKernel GpuCompute::CreateKernel(const char* name, RefCntAutoPtr<IShader>& shader, NameSpan samplers,
                                       SHADER_RESOURCE_VARIABLE_TYPE varType, NameSpan unfilterable) {
    ComputeKernel k;
    if (!shader) return k;
    k.shader = std::move(shader);
    const std::string psoName = std::string(name ? name : "") + "_CSPSO";
    ComputePipelineStateCreateInfo ci;
    ci.PSODesc.Name = psoName.c_str();
    ci.PSODesc.PipelineType = PIPELINE_TYPE_COMPUTE;
    ci.PSODesc.SRBAllocationGranularity = 1;
    ci.PSODesc.ImmediateContextMask = 1;
    ci.PSODesc.ResourceLayout.DefaultVariableType = varType;
    ci.PSODesc.ResourceLayout.DefaultVariableMergeStages = SHADER_TYPE_UNKNOWN;
    ci.pCS = k.shader;
    std::vector<ShaderResourceVariableDesc> vars;
    std::vector<std::string> names;
    for (auto it = unfilterable.first; it && it != unfilterable.second; ++it)
        vars.push_back({SHADER_TYPE_COMPUTE, *it, varType, SHADER_VARIABLE_FLAG_UNFILTERABLE_FLOAT_TEXTURE_WEBGPU});
    ComputeKernel::ListResources(k.shader, varType, names, vars);
    std::vector<ImmutableSamplerDesc> imm;
    for (auto it = samplers.first; it && it != samplers.second; ++it) {
        ImmutableSamplerDesc s;
        s.ShaderStages = SHADER_TYPE_COMPUTE;
        s.SamplerOrTextureName = *it;
        s.Desc.MinFilter = s.Desc.MagFilter = s.Desc.MipFilter = FILTER_TYPE_POINT;
        s.Desc.AddressU = s.Desc.AddressV = s.Desc.AddressW = TEXTURE_ADDRESS_CLAMP;
        s.Desc.Flags = 0;
        s.Desc.UnnormalizedCoords = false;
        s.Desc.MipLODBias = 0;
        s.Desc.MaxAnisotropy = 0;
        s.Desc.ComparisonFunc = COMPARISON_FUNC_NEVER;
        s.Desc.MinLOD = 0;
        s.Desc.MaxLOD = FLT_MAX;
        imm.push_back(s);
    }
    ci.PSODesc.ResourceLayout.NumVariables = Uint32(vars.size());
    ci.PSODesc.ResourceLayout.Variables = vars.data();
    ci.PSODesc.ResourceLayout.NumImmutableSamplers = Uint32(imm.size());
    ci.PSODesc.ResourceLayout.ImmutableSamplers = imm.data();
    if (IRenderDevice* dev = RenderDevice()) dev->CreateComputePipelineState(ci, &k.pipeline);
    if (!k.pipeline) {
        LogError(std::string("Compute PSO creation failed: ") + (name ? name : ""));
        return k;
    }
    k.pipeline->CreateShaderResourceBinding(&k.bindings, true);
    if (!k.bindings) LogError(std::string("Compute SRB creation failed: ") + (name ? name : ""));
    return k;
}

ComputeKernel GpuCompute::CreateComputeShader(const char* name, const char* filePath, const char* entryPoint,
                                              const Graphics::ShaderMacroList& macros, NameSpan samplers,
                                              SHADER_RESOURCE_VARIABLE_TYPE varType, NameSpan unfilterable) {
    const std::string path = filePath ? filePath : "";
    const std::string text = readTextFile(path);
    if (text.empty()) {
        LogError("Failed to read compute shader file: " + path);
        return {};
    }
    RefCntAutoPtr<IShaderSourceInputStreamFactory> factory;
    // Includes come from the engine root's shader folder, as the file itself does.
    CreateDefaultShaderSourceStreamFactory(ResolveEnginePath("CoreShaders/HLSL").c_str(), &factory);
    const auto m = ShaderMacroList(macros);
    RefCntAutoPtr<IShader> shader;
    CreateComputeStage(shader, name, entryPoint, text, factory, m);
    if (!shader) {
        LogError(std::string("Failed to create compute shader: ") + (name ? name : "") + " (" + path + ")");
        return {};
    }
    return CreateKernel(name, shader, samplers, varType, unfilterable);
}

ComputeKernel GpuCompute::CreateComputeShaderFromSource(const char* name, const std::string& hlsl, const char* entryPoint,
                                                        const Graphics::ShaderMacroList& macros, NameSpan samplers,
                                                        SHADER_RESOURCE_VARIABLE_TYPE varType, NameSpan unfilterable) {
    const auto m = ShaderMacroList(macros);
    RefCntAutoPtr<IShader> shader;
    CreateComputeStage(shader, name, entryPoint, hlsl, nullptr, m);
    if (!shader) {
        LogError(std::string("Failed to create compute shader: ") + (name ? name : ""));
        return {};
    }
    return CreateKernel(name, shader, samplers, varType, unfilterable);
}

ComputeKernel GpuCompute::RefuseWgslKernel(const char* name, const char*, const void*) {
    LogError(std::string("[GpuCompute] cannot create compute kernel '") + (name ? name : "") +
             "' from WGSL: this build targets Vulkan, not WebGPU");
    return {};
}

bool ComputeKernel::SetVariable(const char* name, IDeviceObject* object) {
    if (!pipeline || !bindings || !object) return false;
    IShaderResourceVariable* v = bindings->GetVariableByName(SHADER_TYPE_COMPUTE, name);
    if (!v) return false;
    IDeviceObject* held = v->Get(0);
    if (held == object) return true;
    if (held && v->GetType() != SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC) {
        LogError(std::string("Mutable compute binding changed: ") + (name ? name : ""));
        return false;
    }
    v->Set(object, SET_SHADER_RESOURCE_FLAG_NONE);
    return true;
}

bool ComputeKernel::BindBufferView(const char* name, IBuffer* buffer, BUFFER_VIEW_TYPE viewType) {
    if (!pipeline || !bindings || !buffer) return false;
    IBufferView* view = buffer->GetDefaultView(viewType);
    if (!view) return false;
    return SetVariable(name, view);
}

namespace {
std::function<void(const GpuCompute::Detail::DispatchRecord&)> g_dispatchHook;
void GpuComputeReport(IPipelineState* pipeline, Uint32 x, Uint32 y, Uint32 z, Int64 offset) {
    if (!g_dispatchHook) return;
    GpuCompute::Detail::DispatchRecord r;
    if (pipeline && pipeline->GetDesc().Name) r.pipeline = pipeline->GetDesc().Name;
    r.x = x, r.y = y, r.z = z, r.indirectOffset = offset;
    g_dispatchHook(r);
}
}  // namespace

void GpuCompute::Detail::SetDispatchHook(std::function<void(const DispatchRecord&)> hook) {
    g_dispatchHook = std::move(hook);
}

void ComputeKernel::Dispatch(Uint32 x, Uint32 y, Uint32 z) {
    GpuComputeReport(pipeline, x, y, z, -1);
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetPipelineState(pipeline);
    ctx->CommitShaderResources(bindings, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DispatchComputeAttribs a;
    a.ThreadGroupCountX = x;
    a.ThreadGroupCountY = y;
    a.ThreadGroupCountZ = z;
    ctx->DispatchCompute(a);
}

void ComputeKernel::DispatchIndirect(IBuffer* args, Uint64 byteOffset) {
    if (!args) return;
    GpuComputeReport(pipeline, 0, 0, 0, Int64(byteOffset));
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetPipelineState(pipeline);
    ctx->CommitShaderResources(bindings, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DispatchComputeIndirectAttribs a;
    a.pAttribsBuffer = args;
    a.AttribsBufferStateTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    a.DispatchArgsByteOffset = byteOffset;
    ctx->DispatchComputeIndirect(a);
}

RefCntAutoPtr<IBuffer> GpuCompute::CreateConstantBuffer(const char* name, Uint64 size, const void* data) {
    auto b = MakeBuffer(name, size, BIND_UNIFORM_BUFFER, USAGE_IMMUTABLE, CPU_ACCESS_NONE, BUFFER_MODE_UNDEFINED, 0, data, size);
    if (!b) LogError(std::string("CreateConstantBuffer failed: ") + (name ? name : ""));
    return b;
}
RefCntAutoPtr<IBuffer> GpuCompute::CreateDynamicConstantBuffer(const char* name, Uint64 size) {
    auto b = MakeBuffer(name, size, BIND_UNIFORM_BUFFER, USAGE_DYNAMIC, CPU_ACCESS_WRITE, BUFFER_MODE_UNDEFINED, 0, nullptr, 0);
    if (!b) LogError(std::string("CreateDynamicConstantBuffer failed: ") + (name ? name : ""));
    return b;
}
RefCntAutoPtr<IBuffer> GpuCompute::CreateIndirectArgsBuffer(const char* name, Uint64 size) {
    auto b = MakeBuffer(name, size, BIND_UNORDERED_ACCESS | BIND_INDIRECT_DRAW_ARGS, USAGE_DEFAULT, CPU_ACCESS_NONE,
                        BUFFER_MODE_RAW, 4, nullptr, 0);
    if (!b) LogError(std::string("CreateIndirectArgsBuffer failed: ") + (name ? name : ""));
    return b;
}
RefCntAutoPtr<IBuffer> GpuCompute::CreateRawBuffer(const char* name, Uint64 size, bool srv, const void* data) {
    auto b = MakeBuffer(name, size, srv ? BIND_UNORDERED_ACCESS | BIND_SHADER_RESOURCE : BIND_UNORDERED_ACCESS,
                        USAGE_DEFAULT, CPU_ACCESS_NONE, BUFFER_MODE_RAW, 4, data, data ? size : 0);
    if (!b) LogError(std::string("CreateRawBuffer failed: ") + (name ? name : ""));
    return b;
}
RefCntAutoPtr<IBuffer> GpuCompute::CreateStructuredBuffer(const char* name, Uint64 byteSize, Uint32 stride, bool srv) {
    if (!RenderDevice() || stride == 0) return {};
    const Uint64 t = byteSize + stride - 1;
    const Uint64 size = t - (t % stride);
    auto b = MakeBuffer(name, size, srv ? BIND_UNORDERED_ACCESS | BIND_SHADER_RESOURCE : BIND_UNORDERED_ACCESS,
                        USAGE_DEFAULT, CPU_ACCESS_NONE, BUFFER_MODE_STRUCTURED, stride, nullptr, 0);
    if (!b) LogError(std::string("CreateStructuredBuffer failed: ") + (name ? name : ""));
    return b;
}
RefCntAutoPtr<IBuffer> GpuCompute::CreateMappedRawBuffer(const char* name, Uint64 size, void** mapped) {
    if (mapped) *mapped = nullptr;
    if (!RenderDevice() || !ImmediateContext() || !PersistentMappingAvailable()) return {};
    auto b = MakeBuffer(name, size, BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS, USAGE_UNIFIED, CPU_ACCESS_WRITE,
                        BUFFER_MODE_RAW, 4, nullptr, 0);
    if (!b) return {};
    void* p = nullptr;
    ImmediateContext()->MapBuffer(b, MAP_WRITE, MAP_FLAG_NONE, p);
    if (!p) {
        LogWarn(std::string("CreateMappedRawBuffer: MapBuffer returned null for ") + (name ? name : "") +
                " -- falling back to the staged path.");
        return {};
    }
    if (mapped) *mapped = p;
    return b;
}
void GpuCompute::WriteDynamicBuffer(IBuffer* buffer, const void* data, Uint64 size) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !buffer) return;
    void* p = nullptr;
    ctx->MapBuffer(buffer, MAP_WRITE, MAP_FLAG_DISCARD, p);
    if (!p) return;
    std::memcpy(p, data, size);
    ctx->UnmapBuffer(buffer, MAP_WRITE);
}
void GpuCompute::UpdateBuffer(IBuffer* buffer, const void* data, Uint64 size) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !buffer) return;
    ctx->UpdateBuffer(buffer, 0, size, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}
void GpuCompute::UpdateBufferRange(IBuffer* buffer, Uint64 offset, const void* data, Uint64 size) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !buffer || size == 0) return;
    ctx->UpdateBuffer(buffer, offset, size, data, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

}  // namespace Oskeldar::Quorvane::Graphics
