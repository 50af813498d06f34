#pragma once
// Compute kernels (shader, compute pipeline, resource binding) and the buffer kinds that
// compute work needs, on the process-wide device and immediate context.
#include "graphics/RenderObjects.h"
#include "graphics/ShaderLoader.h"

#include <functional>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct ComputeKernel {
    RefCntAutoPtr<IShader> shader;
    RefCntAutoPtr<IPipelineState> pipeline;
    RefCntAutoPtr<IShaderResourceBinding> bindings;

    ComputeKernel() = default;
    ComputeKernel(ComputeKernel&&) = default;
    ComputeKernel& operator=(ComputeKernel&& o) noexcept { return MoveFrom(*this, o); }
    // Member by member: one that differs is released in dst and taken from src (which is
    // left null); one that is the same object in both stays, and src keeps its reference.
    static ComputeKernel& MoveFrom(ComputeKernel& dst, ComputeKernel& src) {
        if (&dst == &src) return dst;
        TakeIfDifferent(dst.shader, src.shader);
        TakeIfDifferent(dst.pipeline, src.pipeline);
        TakeIfDifferent(dst.bindings, src.bindings);
        return dst;
    }
    ~ComputeKernel() { Reset(); }
    void Reset() {
        bindings.Release();
        pipeline.Release();
        shader.Release();
    }
    bool IsUsable() const { return pipeline && bindings; }
    bool IsValid() const { return IsUsable(); }

    static void ListResources(IShader* shader, SHADER_RESOURCE_VARIABLE_TYPE type, std::vector<std::string>& names,
                              std::vector<ShaderResourceVariableDesc>& out);
    bool SetVariable(const char* name, IDeviceObject* object);
    bool BindBufferView(const char* name, IBuffer* buffer, BUFFER_VIEW_TYPE viewType);
    bool BindBufferSRV(const char* name, IBuffer* buffer) { return BindBufferView(name, buffer, BUFFER_VIEW_SHADER_RESOURCE); }
    bool BindBufferUAV(const char* name, IBuffer* buffer) { return BindBufferView(name, buffer, BUFFER_VIEW_UNORDERED_ACCESS); }
    void Dispatch(Uint32 x, Uint32 y, Uint32 z);
    void DispatchIndirect(IBuffer* args, Uint64 byteOffset);

private:
    template <typename T>
    static void TakeIfDifferent(RefCntAutoPtr<T>& dst, RefCntAutoPtr<T>& src) {
        if (dst.RawPtr() == src.RawPtr()) return;
        dst.Release();
        dst = std::move(src);
        src.Release();
    }
};

// Unmaps mip 0 of a texture slice on scope exit when `mapped` is set.
struct ScopedSubresourceUnmap {
    IDeviceContext* context = nullptr;
    ITexture* texture = nullptr;
    Uint32 slice = 0;
    Uint8 mapped = 0;
    ~ScopedSubresourceUnmap() {
        if (mapped && context && texture) context->UnmapTextureSubresource(texture, 0, slice);
    }
};

using NameSpan = std::pair<const char* const*, const char* const*>;  // begin, end

namespace GpuCompute {
bool IsAvailable();
bool PersistentMappingAvailable();
std::vector<ShaderMacro> ShaderMacroList(const Graphics::ShaderMacroList& list);

ComputeKernel CreateComputeShader(const char* name, const char* filePath, const char* entryPoint,
                                  const Graphics::ShaderMacroList& macros, NameSpan samplers,
                                  SHADER_RESOURCE_VARIABLE_TYPE varType, NameSpan unfilterable);
ComputeKernel CreateComputeShaderFromSource(const char* name, const std::string& hlsl, const char* entryPoint,
                                            const Graphics::ShaderMacroList& macros, NameSpan samplers,
                                            SHADER_RESOURCE_VARIABLE_TYPE varType, NameSpan unfilterable);
ComputeKernel RefuseWgslKernel(const char* name, const char* wgsl, const void* unused);
void CreateComputeStage(RefCntAutoPtr<IShader>& out, const char* name, const char* entryPoint, const std::string& source,
                        IShaderSourceInputStreamFactory* factory, const std::vector<ShaderMacro>& macros);
ComputeKernel CreateKernel(const char* name, RefCntAutoPtr<IShader>& shader, NameSpan samplers,
                           SHADER_RESOURCE_VARIABLE_TYPE varType, NameSpan unfilterable);

RefCntAutoPtr<IBuffer> CreateConstantBuffer(const char* name, Uint64 size, const void* data);
RefCntAutoPtr<IBuffer> CreateDynamicConstantBuffer(const char* name, Uint64 size);
RefCntAutoPtr<IBuffer> CreateIndirectArgsBuffer(const char* name, Uint64 size);
RefCntAutoPtr<IBuffer> CreateRawBuffer(const char* name, Uint64 size, bool alsoShaderResource, const void* data);
RefCntAutoPtr<IBuffer> CreateStructuredBuffer(const char* name, Uint64 byteSize, Uint32 stride, bool alsoShaderResource);
RefCntAutoPtr<IBuffer> CreateMappedRawBuffer(const char* name, Uint64 size, void** mapped);
void WriteDynamicBuffer(IBuffer* buffer, const void* data, Uint64 size);
void UpdateBuffer(IBuffer* buffer, const void* data, Uint64 size);
void UpdateBufferRange(IBuffer* buffer, Uint64 offset, const void* data, Uint64 size);

// The persistent-mapping rule on an adapter description (bytes of unified memory).
bool PersistentMappingRule(const GraphicsAdapterInfo& info);
namespace Detail {
void ForgetPersistentMappingAnswer();
// Tests: the next creation of a buffer with this name fails as a device refusal would.
void FailNextBufferNamed(const char* name);
// Tests: every kernel dispatch as it is recorded, with the pipeline's name and either the
// group counts or the indirect argument offset (-1 for a direct dispatch); empty to stop.
struct DispatchRecord {
    std::string pipeline;
    Uint32 x = 0, y = 0, z = 0;
    Int64 indirectOffset = -1;
};
void SetDispatchHook(std::function<void(const DispatchRecord&)> hook);
}
}  // namespace GpuCompute

}  // namespace Oskeldar::Quorvane::Graphics
