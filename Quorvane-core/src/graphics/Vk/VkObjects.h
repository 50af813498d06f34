#pragma once
// Internal classes of the Vulkan implementation of the render device layer.
#include "graphics/RenderObjects.h"
#include "graphics/Vk/VkLoader.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::Vk {

class RenderDeviceVk;
class DeviceContextVk;

// Reports a message of the layer itself through the process-wide debug callback.
void Report(DEBUG_MESSAGE_SEVERITY severity, const std::string& message, const char* function = nullptr,
            const char* file = nullptr, int line = 0);
#define QV_VK_ERROR(msg) ::Oskeldar::Quorvane::Graphics::Vk::Report(DEBUG_MESSAGE_SEVERITY_ERROR, (msg), __func__, __FILE__, __LINE__)

VkFormat ToVkFormat(TEXTURE_FORMAT format);
TEXTURE_FORMAT FromVkFormat(VkFormat format);
VkImageAspectFlags AspectOf(TEXTURE_FORMAT format);
VkImageLayout LayoutOf(RESOURCE_STATE state);
void CountLiveObject(Int64 delta);
Int64 LiveObjects();

// Host-visible memory handed out by the contexts' dynamic heaps.
struct DynamicPage {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
    Uint64 size = 0;
    Uint64 used = 0;
};

struct DynamicAllocation {
    VkBuffer buffer = VK_NULL_HANDLE;
    Uint64 offset = 0;
    uint8_t* cpu = nullptr;
    Uint64 size = 0;
};

template <typename Interface>
class DeviceObjectVk : public ObjectBase<Interface> {
public:
    DeviceObjectVk(RenderDeviceVk* device, const char* name);
    ~DeviceObjectVk() override;
    const char* GetName() const override { return name_.c_str(); }
    Int32 GetUniqueID() const override { return id_; }
    RenderDeviceVk* Device() const { return device_; }

protected:
    RenderDeviceVk* device_;  // holds a counted reference
    std::string name_;
    Int32 id_;
};

class TextureVk;

class TextureViewVk final : public ITextureView {
public:
    TextureViewVk(TextureVk* texture, const TextureViewDesc& desc, VkImageView view, bool isDefault);
    ~TextureViewVk() override;
    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override;
    long AddRef() override;
    long Release() override;
    IReferenceCounters* GetReferenceCounters() const override;
    const char* GetName() const override { return name_.c_str(); }
    Int32 GetUniqueID() const override { return id_; }
    const TextureViewDesc& GetDesc() const override { return desc_; }
    ITexture* GetTexture() const override;
    TextureVk* Texture() const { return texture_; }
    VkImageView Handle() const { return view_; }

private:
    TextureVk* texture_;
    TextureViewDesc desc_;
    VkImageView view_;
    bool isDefault_;
    std::atomic<long> refs_{0};
    std::string name_;
    Int32 id_;
};

class TextureVk final : public DeviceObjectVk<ITexture> {
public:
    TextureVk(RenderDeviceVk* device, const TextureDesc& desc);
    ~TextureVk() override;
    bool Init(VkImage externalImage);
    const TextureDesc& GetDesc() const override { return desc_; }
    void CreateView(const TextureViewDesc& desc, ITextureView** ppView) override;
    ITextureView* GetDefaultView(TEXTURE_VIEW_TYPE type) override;
    RESOURCE_STATE GetState() const override { return state_; }
    void SetState(RESOURCE_STATE state) override { state_ = state; }

    VkImage Image() const { return image_; }
    VkFormat Format() const { return format_; }
    bool IsStaging() const { return desc_.Usage == USAGE_STAGING; }
    VkBuffer StagingBuffer() const { return stagingBuffer_; }
    uint8_t* StagingData() const { return stagingMapped_; }
    Uint64 StagingRowPitch() const { return stagingRowPitch_; }
    VkDeviceMemory Memory() const { return memory_; }
    bool MemoryCoherent() const { return coherent_; }
    VkImageView MakeView(const TextureViewDesc& desc);

private:
    TextureDesc desc_;
    VkImage image_ = VK_NULL_HANDLE;
    bool ownsImage_ = true;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    VkBuffer stagingBuffer_ = VK_NULL_HANDLE;
    uint8_t* stagingMapped_ = nullptr;
    Uint64 stagingRowPitch_ = 0;
    bool coherent_ = true;
    RESOURCE_STATE state_ = RESOURCE_STATE_UNDEFINED;
    std::unique_ptr<TextureViewVk> defaultViews_[TEXTURE_VIEW_NUM_VIEWS];
};

class BufferVk;

class BufferViewVk final : public DeviceObjectVk<IBufferView> {
public:
    BufferViewVk(RenderDeviceVk* device, BufferVk* buffer, const BufferViewDesc& desc, VkBufferView view);
    ~BufferViewVk() override;
    const BufferViewDesc& GetDesc() const override { return desc_; }
    IBuffer* GetBuffer() const override;
    VkBufferView Handle() const { return view_; }

private:
    RefCntAutoPtr<IBuffer> buffer_;
    BufferViewDesc desc_;
    VkBufferView view_;
};

// A structured or raw buffer's whole-buffer view; counted through its buffer.
class DefaultBufferViewVk final : public IBufferView {
public:
    DefaultBufferViewVk(IBuffer* buffer, const BufferViewDesc& desc) : buffer_(buffer), desc_(desc) {}
    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override { buffer_->QueryInterface(iid, pp); }
    long AddRef() override { return buffer_->AddRef(); }
    long Release() override { return buffer_->Release(); }
    IReferenceCounters* GetReferenceCounters() const override { return buffer_->GetReferenceCounters(); }
    const char* GetName() const override { return buffer_->GetName(); }
    Int32 GetUniqueID() const override { return buffer_->GetUniqueID(); }
    const BufferViewDesc& GetDesc() const override { return desc_; }
    IBuffer* GetBuffer() const override { return buffer_; }

private:
    IBuffer* buffer_;
    BufferViewDesc desc_;
};

class BufferVk final : public DeviceObjectVk<IBuffer> {
public:
    BufferVk(RenderDeviceVk* device, const BufferDesc& desc);
    ~BufferVk() override;
    bool Init(const BufferData* data);
    const BufferDesc& GetDesc() const override { return desc_; }
    void CreateView(const BufferViewDesc& desc, IBufferView** ppView) override;
    IBufferView* GetDefaultView(BUFFER_VIEW_TYPE type) override;
    RESOURCE_STATE GetState() const override { return state_; }
    void SetState(RESOURCE_STATE state) override { state_ = state; }

    bool IsDynamic() const { return desc_.Usage == USAGE_DYNAMIC; }
    VkBuffer Handle() const { return buffer_; }
    uint8_t* Mapped() const { return mapped_; }
    bool MemoryCoherent() const { return coherent_; }
    bool IsMemoryHostCoherent() const override { return coherent_; }
    VkDeviceMemory Memory() const { return memory_; }
    // Where the buffer's data lives for the commands of one context (a dynamic buffer's
    // storage is the last region that context mapped with discard).
    bool Resolve(Uint32 contextIndex, VkBuffer& buffer, Uint64& offset) const;
    void SetDynamic(Uint32 contextIndex, const DynamicAllocation& alloc);
    const DynamicAllocation* DynamicFor(Uint32 contextIndex) const {
        return contextIndex < dynamic_.size() ? &dynamic_[contextIndex] : nullptr;
    }

private:
    BufferDesc desc_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    uint8_t* mapped_ = nullptr;
    bool coherent_ = true;
    RESOURCE_STATE state_ = RESOURCE_STATE_UNDEFINED;
    std::vector<DynamicAllocation> dynamic_;  // by context index
    std::unique_ptr<DefaultBufferViewVk> defaultSrv_, defaultUav_;
};

class FenceVk final : public DeviceObjectVk<IFence> {
public:
    FenceVk(RenderDeviceVk* device, const FenceDesc& desc);
    ~FenceVk() override;
    bool Init();
    const FenceDesc& GetDesc() const override { return desc_; }
    Uint64 GetCompletedValue() override;
    void Signal(Uint64 value) override;
    void Wait(Uint64 value) override;
    VkSemaphore Handle() const { return semaphore_; }

private:
    FenceDesc desc_;
    VkSemaphore semaphore_ = VK_NULL_HANDLE;
};

class QueryVk final : public DeviceObjectVk<IQuery> {
public:
    QueryVk(RenderDeviceVk* device, const QueryDesc& desc);
    ~QueryVk() override;
    bool Init();
    const QueryDesc& GetDesc() const override { return desc_; }
    bool GetData(void* pData, Uint32 dataSize, bool autoInvalidate) override;
    void Invalidate() override { state_ = 0; }
    VkQueryPool Pool() const { return pool_; }
    void MarkBegun() { state_ = 1; }
    void MarkEnded() { state_ = 2; }
    int State() const { return state_; }

private:
    QueryDesc desc_;
    VkQueryPool pool_ = VK_NULL_HANDLE;
    int state_ = 0;  // 0 idle, 1 begun, 2 ended
};

// Command buffers waiting for their submission to finish before reuse.
struct CommandListRecord {
    VkCommandBuffer cb = VK_NULL_HANDLE;
    std::vector<DynamicPage> pages;
    std::atomic<Uint64> submitValue{0};  // 0: not yet submitted
};

// The command buffers that bound sets of one descriptor pool: the latest submission among
// those already submitted, and the ones still recording or waiting to be executed (their
// submission is not known yet). A record that is gone has finished or was never run.
struct DescriptorPoolUse {
    Uint64 lastSubmit = 0;
    std::vector<std::weak_ptr<CommandListRecord>> unsubmitted;
    // Called for every command buffer that binds one of the pool's sets.
    void Note(const std::shared_ptr<CommandListRecord>& record);
    // No command buffer that bound a set can still run, given the last completed submission.
    bool Finished(Uint64 completed) const;
};

class CommandListVk final : public DeviceObjectVk<ICommandList> {
public:
    CommandListVk(RenderDeviceVk* device, std::shared_ptr<CommandListRecord> record)
        : DeviceObjectVk(device, "Command list"), record_(std::move(record)) {}
    std::shared_ptr<CommandListRecord>& Record() { return record_; }
    bool executed = false;

private:
    std::shared_ptr<CommandListRecord> record_;
};

class DeviceContextVk final : public ObjectBase<IDeviceContext> {
public:
    DeviceContextVk(RenderDeviceVk* device, Uint32 index, bool deferred);
    ~DeviceContextVk() override;
    bool Init();

    bool IsDeferred() const override { return deferred_; }
    void Begin(Uint32 immediateContextId) override;
    void FinishCommandList(ICommandList** ppCommandList) override;
    void ExecuteCommandLists(Uint32 count, ICommandList* const* ppCommandLists) override;
    void SetRenderTargets(Uint32 num, ITextureView* const* ppRTVs, ITextureView* pDSV,
                          RESOURCE_STATE_TRANSITION_MODE mode) override;
    void SetViewports(Uint32 num, const Viewport* pViewports, Uint32 rtWidth, Uint32 rtHeight) override;
    void SetScissorRects(Uint32 num, const Rect* pRects, Uint32 rtWidth, Uint32 rtHeight) override;
    void ClearRenderTarget(ITextureView* pView, const float* rgba, RESOURCE_STATE_TRANSITION_MODE mode) override;
    void ClearDepthStencil(ITextureView* pView, CLEAR_DEPTH_STENCIL_FLAGS flags, float depth, Uint8 stencil,
                           RESOURCE_STATE_TRANSITION_MODE mode) override;
    void UpdateBuffer(IBuffer* pBuffer, Uint64 offset, Uint64 size, const void* pData,
                      RESOURCE_STATE_TRANSITION_MODE mode) override;
    void CopyBuffer(IBuffer* pSrc, Uint64 srcOffset, RESOURCE_STATE_TRANSITION_MODE srcMode, IBuffer* pDst,
                    Uint64 dstOffset, Uint64 size, RESOURCE_STATE_TRANSITION_MODE dstMode) override;
    void MapBuffer(IBuffer* pBuffer, MAP_TYPE mapType, MAP_FLAGS flags, void*& pMappedData) override;
    void UnmapBuffer(IBuffer* pBuffer, MAP_TYPE mapType) override;
    void FlushMappedBufferRange(IBuffer* pBuffer, Uint64 offset, Uint64 size) override;
    void UpdateTexture(ITexture* pTexture, Uint32 mipLevel, Uint32 slice, const Box& dstBox,
                       const TextureSubResData& data, RESOURCE_STATE_TRANSITION_MODE srcBufferMode,
                       RESOURCE_STATE_TRANSITION_MODE textureMode) override;
    void CopyTexture(const CopyTextureAttribs& attribs) override;
    void MapTextureSubresource(ITexture* pTexture, Uint32 mipLevel, Uint32 arraySlice, MAP_TYPE mapType,
                               MAP_FLAGS flags, const Box* pMapRegion, MappedTextureSubresource& mapped) override;
    void UnmapTextureSubresource(ITexture* pTexture, Uint32 mipLevel, Uint32 arraySlice) override;
    void ResolveTextureSubresource(ITexture* pSrc, ITexture* pDst,
                                   const ResolveTextureSubresourceAttribs& attribs) override;
    void TransitionResourceStates(Uint32 count, const StateTransitionDesc* pBarriers) override;
    void GenerateMips(ITextureView* pView) override;
    void SetPipelineState(IPipelineState* pPipelineState) override;
    void CommitShaderResources(IShaderResourceBinding* pSRB, RESOURCE_STATE_TRANSITION_MODE mode) override;
    void TransitionShaderResources(IShaderResourceBinding* pSRB) override;
    void SetVertexBuffers(Uint32 startSlot, Uint32 numBuffers, IBuffer* const* ppBuffers, const Uint64* pOffsets,
                          RESOURCE_STATE_TRANSITION_MODE mode, SET_VERTEX_BUFFERS_FLAGS flags) override;
    void SetIndexBuffer(IBuffer* pIndexBuffer, Uint64 byteOffset, RESOURCE_STATE_TRANSITION_MODE mode) override;
    void Draw(const DrawAttribs& attribs) override;
    void DrawIndexed(const DrawIndexedAttribs& attribs) override;
    void DispatchCompute(const DispatchComputeAttribs& attribs) override;
    void DispatchComputeIndirect(const DispatchComputeIndirectAttribs& attribs) override;
    void DrawIndexedIndirect(const DrawIndexedIndirectAttribs& attribs) override;
    void DrawIndirect(const DrawIndirectAttribs& attribs) override;
    // The Vulkan index type of a draw's value type; false (reported) for one the device cannot use.
    bool IndexTypeOf(VALUE_TYPE given, VkIndexType& out) const;
    void BeginQuery(IQuery* pQuery) override;
    void EndQuery(IQuery* pQuery) override;
    void EnqueueSignal(IFence* pFence, Uint64 value) override;
    void DeviceWaitForFence(IFence* pFence, Uint64 value) override;
    void Flush() override { Submit(VK_NULL_HANDLE); }
    void FinishFrame() override;
    void WaitForIdle() override;
    Uint64 GetFrameNumber() const override { return frameNumber_; }
    bool HasUnsubmittedCommands() const override { return current_ != nullptr || !pendingSubmit_.empty(); }

    // Submits what is recorded, signalling `binarySignal` too when given (presentation).
    void Submit(VkSemaphore binarySignal);
    void TransitionTexture(TextureVk* texture, RESOURCE_STATE newState);
    void CopyBufferToTexture(TextureVk* texture, Uint32 mip, Uint32 slice, const Box& box, IBuffer* src, Uint64 offset,
                             Uint64 stride);
    // The rendering instances begun on this context so far.
    Uint64 RenderingsBegun() const { return renderingsBegun_; }

private:
    VkCommandBuffer Cmd();
    void EndRendering();
    // The command buffer inside a rendering instance over the bound targets, with the
    // pipeline, descriptor set and vertex input bound; null when a draw is impossible.
    VkCommandBuffer PrepareDraw();
    VkCommandBuffer PrepareDispatch();
    DynamicAllocation AllocateDynamic(Uint64 size, Uint64 alignment);
    void TransitionBuffer(BufferVk* buffer, RESOURCE_STATE newState);
    void RecycleFinished();
    void RetirePages(Uint64 submitValue);

    RenderDeviceVk* device_;  // borrowed: the device owns its contexts' lifetime
    Uint32 index_;
    bool deferred_;
    bool recording_ = false;  // deferred: between Begin and FinishCommandList
    VkCommandPool pool_ = VK_NULL_HANDLE;
    std::shared_ptr<CommandListRecord> current_;
    std::vector<std::shared_ptr<CommandListRecord>> inFlight_;
    std::vector<VkCommandBuffer> freeCbs_;
    std::vector<VkCommandBuffer> pendingSubmit_;  // ended command buffers of this submission
    std::vector<std::pair<FenceVk*, Uint64>> pendingSignals_;
    std::vector<RefCntAutoPtr<IFence>> pendingSignalRefs_;
    DynamicPage page_;
    std::vector<DynamicPage> usedPages_;  // pages filled since the last submission
    Uint64 frameNumber_ = 0;
    bool rendering_ = false;
    Uint64 renderingsBegun_ = 0;
    RefCntAutoPtr<ITextureView> rtvs_[MAX_RENDER_TARGETS];
    Uint32 numRtvs_ = 0;
    RefCntAutoPtr<ITextureView> dsv_;
    bool viewportSet_ = false;
    bool scissorSet_ = false;
    VkViewport viewport_{};
    VkRect2D scissor_{};
    RefCntAutoPtr<IPipelineState> pso_;
    RefCntAutoPtr<IShaderResourceBinding> committed_;
    VkDescriptorSet committedSet_ = VK_NULL_HANDLE;
    RefCntAutoPtr<IBuffer> vertexBuffers_[16];
    Uint64 vertexOffsets_[16] = {};
    RefCntAutoPtr<IBuffer> indexBuffer_;
    Uint64 indexOffset_ = 0;
    friend class RenderDeviceVk;
};

class RenderDeviceVk final : public ObjectBase<IRenderDeviceVk> {
public:
    RenderDeviceVk();
    ~RenderDeviceVk() override;
    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override;
    bool Init(const EngineVkCreateInfo& ci);

    void CreateTexture(const TextureDesc& desc, const TextureData* pData, ITexture** ppTexture) override;
    void CreateBuffer(const BufferDesc& desc, const BufferData* pData, IBuffer** ppBuffer) override;
    void CreateFence(const FenceDesc& desc, IFence** ppFence) override;
    void CreateQuery(const QueryDesc& desc, IQuery** ppQuery) override;
    const DeviceFeatures& GetEnabledFeatures() const override { return features_; }
    const DeviceLimits& GetLimits() const override { return limits_; }
    const char* GetAdapterName() const override { return adapterName_.c_str(); }
    bool IsTextureFormatSupported(TEXTURE_FORMAT format, BIND_FLAGS bindFlags, Uint32 sampleCount) const override;
    // True when optimal-tiling images of the format can be blitted with linear filtering.
    bool CanBlitLinear(VkFormat format) const;
    void IdleGPU() override;
    void ReleaseStaleResources(bool forceRelease) override;
    void* GetVkInstance() const override { return instance_; }
    void* GetVkPhysicalDevice() const override { return physical_; }
    void* GetVkDevice() const override { return device_; }
    Uint32 GetQueueFamilyIndex() const override { return queueFamily_; }

    const Functions& F() const { return fn_; }
    VkDevice Handle() const { return device_; }
    VkQueue Queue() const { return queue_; }
    std::mutex& QueueMutex() { return queueMutex_; }
    VkSemaphore Timeline() const { return timeline_; }
    Uint64 CompletedValue();
    Uint64 NextSubmitValue() const { return nextSubmitValue_.load(); }
    // Caller holds QueueMutex(): values go to the queue in increasing order.
    Uint64 TakeSubmitValue() { return nextSubmitValue_.fetch_add(1); }
    // Copies `size` bytes into a staging buffer, records `record` with it in a command
    // buffer of the device's own and submits it without waiting: initial data of resources
    // created on any thread, without touching the immediate context. Later submissions
    // see the data; the staging is freed once the copy has run.
    bool RunUpload(const void* data, Uint64 size, const std::function<void(VkCommandBuffer, VkBuffer)>& record);
    // Copies submitted by RunUpload whose staging is still held.
    size_t UploadsInFlight();
    Uint32 ContextCount() const { return contextCount_; }
    bool AllocateMemory(const VkMemoryRequirements& reqs, VkMemoryPropertyFlags required,
                        VkMemoryPropertyFlags preferred, VkDeviceMemory& out, bool* coherent);
    // Destroys the object once the GPU has finished the work submitted so far.
    void DeferDestroy(std::function<void()> destroy);
    // Destroys a descriptor pool holding `sets` sets once every command buffer that bound
    // one of them has run (which may be submitted well after the next submission).
    void RetireDescriptorPool(VkDescriptorPool pool, DescriptorPoolUse use, Uint32 sets);
    // Counts a set taken from a descriptor pool not yet destroyed.
    void CountDescriptorSet() { descriptorSetsHeld_.fetch_add(1); }
    // Descriptor sets held by pools not yet destroyed, retired ones included.
    Uint64 DescriptorSetsHeld() const { return descriptorSetsHeld_.load(); }
    Int32 NextObjectId() { return objectIds_.fetch_add(1) + 1; }
    float TimestampPeriod() const { return limits_.TimestampPeriodNs; }
    const EngineVkCreateInfo& CreateInfo() const { return ci_; }
    const VkPhysicalDeviceProperties& Properties() const { return props_; }
    bool HasDynamicRendering() const { return dynamicRendering_; }

    void CreateShader(const ShaderCreateInfo& ci, IShader** ppShader) override;
    void CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) override;
    void CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) override;
    void CreateSampler(const SamplerDesc& desc, ISampler** ppSampler) override;
    const GraphicsAdapterInfo& GetAdapterInfo() const override { return adapterInfo_; }
    // The same through a Vulkan pipeline cache (the render state cache's).
    void CreateGraphicsPipelineIn(VkPipelineCache cache, const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp);
    void CreateComputePipelineIn(VkPipelineCache cache, const ComputePipelineStateCreateInfo& ci, IPipelineState** pp);

    DynamicPage TakePage(Uint64 minSize);
    void ReturnPages(std::vector<DynamicPage>& pages, Uint64 submitValue);
    void RegisterContext(DeviceContextVk* ctx) { contexts_.push_back(ctx); }

private:
    void DestroyAll();
    Functions fn_;
    EngineVkCreateInfo ci_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    Uint32 queueFamily_ = 0;
    std::mutex queueMutex_;
    VkSemaphore timeline_ = VK_NULL_HANDLE;
    std::atomic<Uint64> nextSubmitValue_{1};
    std::mutex uploadMutex_;
    VkCommandPool uploadPool_ = VK_NULL_HANDLE;
    struct UploadInFlight {
        Uint64 value;
        VkCommandBuffer cb;
        VkBuffer staging;
        VkDeviceMemory memory;
    };
    std::vector<UploadInFlight> uploadsInFlight_;
    void ReclaimUploads(Uint64 done);
    VkPhysicalDeviceMemoryProperties memProps_{};
    DeviceFeatures features_;
    DeviceLimits limits_;
    std::string adapterName_;
    VkPhysicalDeviceProperties props_{};
    bool dynamicRendering_ = false;
    GraphicsAdapterInfo adapterInfo_;
    Uint32 contextCount_ = 1;
    std::atomic<Int32> objectIds_{0};
    std::mutex releaseMutex_;
    std::vector<std::pair<Uint64, std::function<void()>>> releaseQueue_;
    struct RetiredPool {
        VkDescriptorPool pool;
        DescriptorPoolUse use;
        Uint32 sets;
    };
    std::vector<RetiredPool> retiredPools_;  // under releaseMutex_
    std::atomic<Uint64> descriptorSetsHeld_{0};
    std::mutex pageMutex_;
    std::vector<DynamicPage> freePages_;
    std::vector<std::pair<Uint64, DynamicPage>> busyPages_;
    Uint64 pageBytes_ = 0;
    std::vector<DeviceContextVk*> contexts_;
    friend class DeviceContextVk;
};

template <typename Interface>
DeviceObjectVk<Interface>::DeviceObjectVk(RenderDeviceVk* device, const char* name)
    : ObjectBase<Interface>(IID_Unknown), device_(device), name_(name ? name : ""), id_(device->NextObjectId()) {
    device_->AddRef();
    CountLiveObject(1);
}
template <typename Interface>
DeviceObjectVk<Interface>::~DeviceObjectVk() {
    CountLiveObject(-1);
    device_->Release();
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk
