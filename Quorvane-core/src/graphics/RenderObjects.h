#pragma once
// The objects of the render device layer: counted references, the device, its contexts,
// swap chains, textures, buffers, their views, fences and queries. Objects are created by
// IRenderDevice and held through RefCntAutoPtr; an object stays alive while any counted
// reference exists, and the GPU resources behind it are freed once the GPU is done.
#include "graphics/GraphicsTypes.h"
#include "graphics/PipelineTypes.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace Oskeldar::Quorvane::Graphics {

struct INTERFACE_ID {
    Uint32 Data1 = 0;
    Uint16 Data2 = 0;
    Uint16 Data3 = 0;
    Uint8 Data4[8] = {};
    bool operator==(const INTERFACE_ID& o) const {
        return Data1 == o.Data1 && Data2 == o.Data2 && Data3 == o.Data3 && std::memcmp(Data4, o.Data4, 8) == 0;
    }
};
inline constexpr INTERFACE_ID IID_Unknown{};
inline constexpr INTERFACE_ID IID_SwapChain{0x1c703b77, 0x6607, 0x4eec, {0xb1, 0xfe, 0x15, 0xc8, 0x2d, 0x3b, 0x41, 0x30}};
inline constexpr INTERFACE_ID IID_RenderDeviceVk{0xab8cf3a6, 0xd959, 0x41c1, {0xae, 0x00, 0xa5, 0x8a, 0xe9, 0x82, 0x0e, 0x6a}};

class IReferenceCounters {
public:
    virtual long AddStrongRef() = 0;
    virtual long ReleaseStrongRef() = 0;
    virtual long GetNumStrongRefs() const = 0;
protected:
    ~IReferenceCounters() = default;
};

class IObject {
public:
    virtual void QueryInterface(const INTERFACE_ID& iid, IObject** ppInterface) = 0;
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual IReferenceCounters* GetReferenceCounters() const = 0;
protected:
    virtual ~IObject() = default;
    template <typename> friend class RefCountedObject;
};

// A counted reference. Attaching takes over a reference the creator handed out.
template <typename T>
class RefCntAutoPtr {
public:
    RefCntAutoPtr() = default;
    explicit RefCntAutoPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
    RefCntAutoPtr(const RefCntAutoPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    RefCntAutoPtr(RefCntAutoPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U> RefCntAutoPtr(const RefCntAutoPtr<U>& o) : p_(o.RawPtr()) { if (p_) p_->AddRef(); }
    ~RefCntAutoPtr() { Release(); }
    RefCntAutoPtr& operator=(const RefCntAutoPtr& o) { if (this != std::addressof(o)) { RefCntAutoPtr t(o); std::swap(p_, t.p_); } return *this; }
    RefCntAutoPtr& operator=(RefCntAutoPtr&& o) noexcept { if (this != std::addressof(o)) { Release(); p_ = std::exchange(o.p_, nullptr); } return *this; }
    RefCntAutoPtr& operator=(T* p) { RefCntAutoPtr t(p); std::swap(p_, t.p_); return *this; }

    void Attach(T* p) { Release(); p_ = p; }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Release() { if (p_) { T* p = std::exchange(p_, nullptr); p->Release(); } }
    T* RawPtr() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    operator T*() const { return p_; }
    // Address for creation calls that write a new reference (an old one is released).
    T** operator&() { Release(); return &p_; }

private:
    T* p_ = nullptr;
};

// The reference counting of every object of this layer: one strong count in the object.
template <typename Base>
class RefCountedObject : public Base, public IReferenceCounters {
public:
    long AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    long Release() override {
        long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    IReferenceCounters* GetReferenceCounters() const override {
        return const_cast<RefCountedObject*>(this);
    }
    long AddStrongRef() override { return AddRef(); }
    long ReleaseStrongRef() override { return Release(); }
    long GetNumStrongRefs() const override { return refs_.load(std::memory_order_relaxed); }

protected:
    virtual ~RefCountedObject() = default;

private:
    std::atomic<long> refs_{0};
};

// An object that answers its own interface id and IID_Unknown.
template <typename Base>
class ObjectBase : public RefCountedObject<Base> {
public:
    explicit ObjectBase(const INTERFACE_ID& iid) : iid_(iid) {}
    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
        if (!pp) return;
        *pp = nullptr;
        if (iid == iid_ || iid == IID_Unknown) {
            *pp = this;
            this->AddRef();
        }
    }
private:
    INTERFACE_ID iid_;
};

// Creates an object with its first counted reference already held by the caller's
// pointer (the pattern every creation call of this layer follows).
template <typename T, typename... Args>
T* MakeNewRCObj(Args&&... args) {
    T* p = new T(std::forward<Args>(args)...);
    p->AddRef();
    return p;
}

class IDeviceObject : public IObject {
public:
    virtual const char* GetName() const = 0;
    virtual Int32 GetUniqueID() const = 0;
};

class ITexture;
class IBuffer;

class ITextureView : public IDeviceObject {
public:
    virtual const TextureViewDesc& GetDesc() const = 0;
    virtual ITexture* GetTexture() const = 0;
};

class ITexture : public IDeviceObject {
public:
    virtual const TextureDesc& GetDesc() const = 0;
    virtual void CreateView(const TextureViewDesc& desc, ITextureView** ppView) = 0;
    virtual ITextureView* GetDefaultView(TEXTURE_VIEW_TYPE type) = 0;
    virtual RESOURCE_STATE GetState() const = 0;
    virtual void SetState(RESOURCE_STATE state) = 0;
};

class IBufferView : public IDeviceObject {
public:
    virtual const BufferViewDesc& GetDesc() const = 0;
    virtual IBuffer* GetBuffer() const = 0;
};

class IBuffer : public IDeviceObject {
public:
    virtual const BufferDesc& GetDesc() const = 0;
    virtual void CreateView(const BufferViewDesc& desc, IBufferView** ppView) = 0;
    virtual IBufferView* GetDefaultView(BUFFER_VIEW_TYPE type) = 0;
    virtual RESOURCE_STATE GetState() const = 0;
    virtual void SetState(RESOURCE_STATE state) = 0;
    // False when CPU writes into the mapped memory need a flush before the GPU sees them.
    virtual bool IsMemoryHostCoherent() const = 0;
};

class IFence : public IDeviceObject {
public:
    virtual const FenceDesc& GetDesc() const = 0;
    virtual Uint64 GetCompletedValue() = 0;
    // Host signal (general fences only).
    virtual void Signal(Uint64 value) = 0;
    // Blocks until the fence reaches the value.
    virtual void Wait(Uint64 value) = 0;
};

class IQuery : public IDeviceObject {
public:
    virtual const QueryDesc& GetDesc() const = 0;
    // True and the result when the GPU has finished the query; never waits.
    virtual bool GetData(void* pData, Uint32 dataSize, bool autoInvalidate = true) = 0;
    virtual void Invalidate() = 0;
};

class ICommandList : public IDeviceObject {};

// Bytes owned by the layer (compiler output, archives).
class IDataBlob : public IObject {
public:
    virtual size_t GetSize() const = 0;
    virtual const void* GetConstDataPtr() const = 0;
};
IDataBlob* MakeDataBlob(const void* data, size_t size);

// Where shader includes come from: a search directory.
class IShaderSourceInputStreamFactory : public IObject {
public:
    // The whole file, or false when it cannot be read.
    virtual bool ReadFile(const char* name, std::string& text, std::string* resolvedPath) = 0;
};
// Search directories separated by ';', each relative to the working directory or absolute.
void CreateDefaultShaderSourceStreamFactory(const char* searchDirectories, IShaderSourceInputStreamFactory** pp);

class IShader : public IDeviceObject {
public:
    virtual const ShaderDesc& GetDesc() const = 0;
    virtual Uint32 GetResourceCount() const = 0;
    virtual void GetResourceDesc(Uint32 index, ShaderResourceDesc& desc) const = 0;
    // The SPIR-V words.
    virtual void GetBytecode(const void** ppBytecode, Uint64& size) const = 0;
};

class ISampler : public IDeviceObject {
public:
    virtual const SamplerDesc& GetDesc() const = 0;
};

class IPipelineState;

class IShaderResourceVariable : public IObject {
public:
    virtual void Set(IDeviceObject* pObject, SET_SHADER_RESOURCE_FLAGS flags = SET_SHADER_RESOURCE_FLAG_NONE) = 0;
    virtual void SetArray(IDeviceObject* const* ppObjects, Uint32 firstElement, Uint32 numElements,
                          SET_SHADER_RESOURCE_FLAGS flags = SET_SHADER_RESOURCE_FLAG_NONE) = 0;
    virtual SHADER_RESOURCE_VARIABLE_TYPE GetType() const = 0;
    virtual void GetResourceDesc(ShaderResourceDesc& desc) const = 0;
    virtual Uint32 GetIndex() const = 0;
    // The object bound to an element (not counted), or null.
    virtual IDeviceObject* Get(Uint32 arrayIndex = 0) const = 0;
};

class IShaderResourceBinding : public IObject {
public:
    virtual IPipelineState* GetPipelineState() = 0;
    virtual IShaderResourceVariable* GetVariableByName(SHADER_TYPE stage, const char* name) = 0;
    virtual Uint32 GetVariableCount(SHADER_TYPE stage) const = 0;
    virtual IShaderResourceVariable* GetVariableByIndex(SHADER_TYPE stage, Uint32 index) = 0;
    // Copies the pipeline's static resources into this binding.
    virtual void InitializeStaticResources(IPipelineState* pPipelineState = nullptr) = 0;
    virtual bool StaticResourcesInitialized() const = 0;
};

class IPipelineState : public IDeviceObject {
public:
    virtual const PipelineStateDesc& GetDesc() const = 0;
    virtual const GraphicsPipelineDesc& GetGraphicsPipelineDesc() const = 0;
    virtual Uint32 GetStaticVariableCount(SHADER_TYPE stage) const = 0;
    virtual IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE stage, const char* name) = 0;
    virtual IShaderResourceVariable* GetStaticVariableByIndex(SHADER_TYPE stage, Uint32 index) = 0;
    virtual void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool initStaticResources = false) = 0;
};

struct StateTransitionDesc {
    IDeviceObject* pResource = nullptr;  // a texture or a buffer
    RESOURCE_STATE OldState = RESOURCE_STATE_UNKNOWN;  // unknown: the tracked state
    RESOURCE_STATE NewState = RESOURCE_STATE_UNKNOWN;
    bool UpdateResourceState = true;
};

struct CopyTextureAttribs {
    ITexture* pSrcTexture = nullptr;
    Uint32 SrcMipLevel = 0;
    Uint32 SrcSlice = 0;
    const Box* pSrcBox = nullptr;
    RESOURCE_STATE_TRANSITION_MODE SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
    ITexture* pDstTexture = nullptr;
    Uint32 DstMipLevel = 0;
    Uint32 DstSlice = 0;
    Uint32 DstX = 0, DstY = 0, DstZ = 0;
    RESOURCE_STATE_TRANSITION_MODE DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
};

struct ResolveTextureSubresourceAttribs {
    Uint32 SrcMipLevel = 0, SrcSlice = 0;
    RESOURCE_STATE_TRANSITION_MODE SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    Uint32 DstMipLevel = 0, DstSlice = 0;
    RESOURCE_STATE_TRANSITION_MODE DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
};

class IDeviceContext : public IObject {
public:
    virtual bool IsDeferred() const = 0;
    // Deferred contexts: start recording for the immediate context of the given index.
    virtual void Begin(Uint32 immediateContextId) = 0;
    virtual void FinishCommandList(ICommandList** ppCommandList) = 0;
    virtual void ExecuteCommandLists(Uint32 count, ICommandList* const* ppCommandLists) = 0;

    virtual void SetRenderTargets(Uint32 numRenderTargets, ITextureView* const* ppRTVs, ITextureView* pDSV,
                                  RESOURCE_STATE_TRANSITION_MODE mode) = 0;
    virtual void SetViewports(Uint32 numViewports, const Viewport* pViewports, Uint32 rtWidth, Uint32 rtHeight) = 0;
    virtual void SetScissorRects(Uint32 numRects, const Rect* pRects, Uint32 rtWidth, Uint32 rtHeight) = 0;
    virtual void ClearRenderTarget(ITextureView* pView, const float* rgba, RESOURCE_STATE_TRANSITION_MODE mode) = 0;
    virtual void ClearDepthStencil(ITextureView* pView, CLEAR_DEPTH_STENCIL_FLAGS flags, float depth, Uint8 stencil,
                                   RESOURCE_STATE_TRANSITION_MODE mode) = 0;

    virtual void UpdateBuffer(IBuffer* pBuffer, Uint64 offset, Uint64 size, const void* pData,
                              RESOURCE_STATE_TRANSITION_MODE mode) = 0;
    virtual void CopyBuffer(IBuffer* pSrc, Uint64 srcOffset, RESOURCE_STATE_TRANSITION_MODE srcMode, IBuffer* pDst,
                            Uint64 dstOffset, Uint64 size, RESOURCE_STATE_TRANSITION_MODE dstMode) = 0;
    virtual void MapBuffer(IBuffer* pBuffer, MAP_TYPE mapType, MAP_FLAGS flags, void*& pMappedData) = 0;
    virtual void UnmapBuffer(IBuffer* pBuffer, MAP_TYPE mapType) = 0;
    // Makes CPU writes to [offset, offset + size) of a mapped buffer visible to the GPU; the
    // buffer stays mapped (nothing to do for host-coherent memory).
    virtual void FlushMappedBufferRange(IBuffer* pBuffer, Uint64 offset, Uint64 size) = 0;

    virtual void UpdateTexture(ITexture* pTexture, Uint32 mipLevel, Uint32 slice, const Box& dstBox,
                               const TextureSubResData& data, RESOURCE_STATE_TRANSITION_MODE srcBufferMode,
                               RESOURCE_STATE_TRANSITION_MODE textureMode) = 0;
    virtual void CopyTexture(const CopyTextureAttribs& attribs) = 0;
    virtual void MapTextureSubresource(ITexture* pTexture, Uint32 mipLevel, Uint32 arraySlice, MAP_TYPE mapType,
                                       MAP_FLAGS flags, const Box* pMapRegion,
                                       MappedTextureSubresource& mapped) = 0;
    virtual void UnmapTextureSubresource(ITexture* pTexture, Uint32 mipLevel, Uint32 arraySlice) = 0;
    virtual void ResolveTextureSubresource(ITexture* pSrc, ITexture* pDst,
                                           const ResolveTextureSubresourceAttribs& attribs) = 0;
    virtual void TransitionResourceStates(Uint32 count, const StateTransitionDesc* pBarriers) = 0;
    // Fills the view's levels below its most detailed one by linear blits, level by level
    // (sRGB formats filter in linear light); the texture needs MISC_TEXTURE_FLAG_GENERATE_MIPS.
    virtual void GenerateMips(ITextureView* pView) = 0;

    virtual void SetPipelineState(IPipelineState* pPipelineState) = 0;
    // Binds the binding's resources for the next draws or dispatches; TRANSITION moves them
    // into the states the shaders need first.
    virtual void CommitShaderResources(IShaderResourceBinding* pSRB, RESOURCE_STATE_TRANSITION_MODE mode) = 0;
    virtual void TransitionShaderResources(IShaderResourceBinding* pSRB) = 0;
    virtual void SetVertexBuffers(Uint32 startSlot, Uint32 numBuffers, IBuffer* const* ppBuffers, const Uint64* pOffsets,
                                  RESOURCE_STATE_TRANSITION_MODE mode,
                                  SET_VERTEX_BUFFERS_FLAGS flags = SET_VERTEX_BUFFERS_FLAG_NONE) = 0;
    virtual void SetIndexBuffer(IBuffer* pIndexBuffer, Uint64 byteOffset, RESOURCE_STATE_TRANSITION_MODE mode) = 0;
    virtual void Draw(const DrawAttribs& attribs) = 0;
    virtual void DrawIndexed(const DrawIndexedAttribs& attribs) = 0;
    // More than one draw needs the device's multi-draw capability; a count past the
    // device's maximum is refused.
    virtual void DrawIndexedIndirect(const DrawIndexedIndirectAttribs& attribs) = 0;
    // The same rules for non-indexed records.
    virtual void DrawIndirect(const DrawIndirectAttribs& attribs) = 0;
    virtual void DispatchCompute(const DispatchComputeAttribs& attribs) = 0;
    virtual void DispatchComputeIndirect(const DispatchComputeIndirectAttribs& attribs) = 0;

    virtual void BeginQuery(IQuery* pQuery) = 0;
    virtual void EndQuery(IQuery* pQuery) = 0;
    // Signals the fence with the value once the commands recorded so far are done; the
    // signal is submitted with the next Flush.
    virtual void EnqueueSignal(IFence* pFence, Uint64 value) = 0;
    // Waits on the CPU for the fence (the immediate context flushes first when needed).
    virtual void DeviceWaitForFence(IFence* pFence, Uint64 value) = 0;

    virtual void Flush() = 0;
    virtual void FinishFrame() = 0;
    virtual void WaitForIdle() = 0;
    virtual Uint64 GetFrameNumber() const = 0;
    // True while commands are recorded that no submission has taken yet.
    virtual bool HasUnsubmittedCommands() const = 0;
};

class ISwapChain : public IObject {
public:
    virtual void Present(Uint32 syncInterval = 1) = 0;
    virtual const SwapChainDesc& GetDesc() const = 0;
    virtual void Resize(Uint32 newWidth, Uint32 newHeight, SURFACE_TRANSFORM newTransform = SURFACE_TRANSFORM_OPTIMAL) = 0;
    virtual void SetFullscreenMode() = 0;
    virtual void SetWindowedMode() = 0;
    virtual void SetMaximumFrameLatency(Uint32 maxLatency) = 0;
    virtual ITextureView* GetCurrentBackBufferRTV() = 0;
    virtual ITextureView* GetDepthBufferDSV() = 0;
};

struct DeviceLimits {
    Uint32 MaxTexture2DSize = 0;
    Uint32 MaxSampledImagesPerStage = 0;
    Uint32 MaxDescriptorSetSampledImages = 0;
    float TimestampPeriodNs = 0;
    // Draw-command capabilities: DRAW_COMMAND_CAP_* bits and the most draws one indirect
    // call may issue (1 without multi-draw).
    Uint32 DrawCommandCaps = 0;
    Uint32 MaxDrawIndirectCount = 0;
    // The highest anisotropy an anisotropic sampler gets; 0 when the device has none.
    float MaxSamplerAnisotropy = 0;
};
inline constexpr Uint32 DRAW_COMMAND_CAP_INDIRECT = 0x1;
inline constexpr Uint32 DRAW_COMMAND_CAP_INDIRECT_FIRST_INSTANCE = 0x2;
inline constexpr Uint32 DRAW_COMMAND_CAP_MULTI_INDIRECT = 0x4;

class IRenderDevice : public IObject {
public:
    virtual void CreateTexture(const TextureDesc& desc, const TextureData* pData, ITexture** ppTexture) = 0;
    virtual void CreateBuffer(const BufferDesc& desc, const BufferData* pData, IBuffer** ppBuffer) = 0;
    virtual void CreateFence(const FenceDesc& desc, IFence** ppFence) = 0;
    virtual void CreateQuery(const QueryDesc& desc, IQuery** ppQuery) = 0;
    virtual const DeviceFeatures& GetEnabledFeatures() const = 0;
    virtual const DeviceLimits& GetLimits() const = 0;
    virtual const char* GetAdapterName() const = 0;
    // True when textures of the format can be created with the sample count and bind flags.
    virtual bool IsTextureFormatSupported(TEXTURE_FORMAT format, BIND_FLAGS bindFlags, Uint32 sampleCount) const = 0;
    // A shader that does not compile gives null and the compiler's text on standard error
    // (and in ppCompilerOutput when asked).
    virtual void CreateShader(const ShaderCreateInfo& ci, IShader** ppShader) = 0;
    virtual void CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) = 0;
    virtual void CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) = 0;
    virtual void CreateSampler(const SamplerDesc& desc, ISampler** ppSampler) = 0;
    virtual const GraphicsAdapterInfo& GetAdapterInfo() const = 0;
    virtual void IdleGPU() = 0;
    // Frees resources released earlier whose GPU work has finished (all when forced after
    // an idle).
    virtual void ReleaseStaleResources(bool forceRelease = false) = 0;
};

// The raw Vulkan handles behind a device, for code that talks to Vulkan itself.
class IRenderDeviceVk : public IRenderDevice {
public:
    virtual void* GetVkInstance() const = 0;        // VkInstance
    virtual void* GetVkPhysicalDevice() const = 0;  // VkPhysicalDevice
    virtual void* GetVkDevice() const = 0;          // VkDevice
    virtual Uint32 GetQueueFamilyIndex() const = 0;
};

class IEngineFactoryVk {
public:
    // ppContexts receives 1 + NumDeferredContexts entries: the immediate context first.
    // All stay null when no device can be made.
    virtual void CreateDeviceAndContextsVk(const EngineVkCreateInfo& ci, IRenderDevice** ppDevice,
                                           IDeviceContext** ppContexts) = 0;
    virtual void CreateSwapChainVk(IRenderDevice* pDevice, IDeviceContext* pImmediateContext,
                                   const SwapChainDesc& desc, const NativeWindow& window,
                                   ISwapChain** ppSwapChain) = 0;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
protected:
    ~IEngineFactoryVk() = default;
};

IEngineFactoryVk* GetEngineFactoryVk();
// Device objects (textures, buffers, their own views, fences, queries and so on) alive in
// the process, for leak checks.
Int64 LiveDeviceObjectCount();
// The process-wide receiver of the layer's own messages and of the Vulkan driver's and
// layers' messages; null prints nothing.
void SetDebugMessageCallback(DebugMessageCallbackType callback);
DebugMessageCallbackType GetDebugMessageCallback();

}  // namespace Oskeldar::Quorvane::Graphics
