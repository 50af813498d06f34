#include "graphics/Vk/VkObjects.h"
#include "graphics/Vk/VkPipelineObjects.h"

#include <algorithm>
#include <cstring>

namespace Oskeldar::Quorvane::Graphics::Vk {
namespace {
constexpr VkAccessFlags kAllAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

TextureVk* AsTexture(ITexture* t) { return static_cast<TextureVk*>(t); }
BufferVk* AsBuffer(IBuffer* b) { return static_cast<BufferVk*>(b); }

void FullBarrier(const Functions& F, VkCommandBuffer cb) {
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = kAllAccess;
    mb.dstAccessMask = kAllAccess;
    F.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                           nullptr, 0, nullptr);
}
}  // namespace

DeviceContextVk::DeviceContextVk(RenderDeviceVk* device, Uint32 index, bool deferred)
    : ObjectBase<IDeviceContext>(IID_Unknown), device_(device), index_(index), deferred_(deferred) {
    device_->AddRef();
}

DeviceContextVk::~DeviceContextVk() {
    const auto& F = device_->F();
    VkDevice dev = device_->Handle();
    if (!deferred_) {
        Submit(VK_NULL_HANDLE);
        F.vkQueueWaitIdle(device_->Queue());
    } else {
        // Command lists still referenced keep their command buffers; wait for all work.
        F.vkDeviceWaitIdle(dev);
    }
    if (page_.buffer) usedPages_.push_back(page_);
    if (!usedPages_.empty()) device_->ReturnPages(usedPages_, 0);
    if (pool_) F.vkDestroyCommandPool(dev, pool_, nullptr);
    auto& list = device_->contexts_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    device_->Release();
}

bool DeviceContextVk::Init() {
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = device_->GetQueueFamilyIndex();
    if (device_->F().vkCreateCommandPool(device_->Handle(), &pci, nullptr, &pool_) != VK_SUCCESS) return false;
    if (!deferred_) device_->contexts_.insert(device_->contexts_.begin(), this);
    else device_->RegisterContext(this);
    return true;
}

void DeviceContextVk::RecycleFinished() {
    const Uint64 done = device_->CompletedValue();
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        Uint64 v = (*it)->submitValue.load();
        // A deferred list that was never executed can be reused once its list object is gone.
        bool orphan = deferred_ && v == 0 && it->use_count() == 1;
        if ((v != 0 && v <= done) || orphan) {
            device_->F().vkResetCommandBuffer((*it)->cb, 0);
            freeCbs_.push_back((*it)->cb);
            if (orphan && !(*it)->pages.empty()) device_->ReturnPages((*it)->pages, 0);
            it = inFlight_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceContextVk::EndRendering() {
    if (rendering_ && current_) device_->F().vkCmdEndRenderingKHR(current_->cb);
    rendering_ = false;
}

VkCommandBuffer DeviceContextVk::Cmd() {
    if (rendering_) EndRendering();
    if (deferred_ && !recording_) {
        QV_VK_ERROR("A deferred context records only between Begin and FinishCommandList");
        return VK_NULL_HANDLE;
    }
    if (current_) return current_->cb;
    RecycleFinished();
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!freeCbs_.empty()) {
        cb = freeCbs_.back();
        freeCbs_.pop_back();
    } else {
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = pool_;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        if (device_->F().vkAllocateCommandBuffers(device_->Handle(), &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    }
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    device_->F().vkBeginCommandBuffer(cb, &bi);
    current_ = std::make_shared<CommandListRecord>();
    current_->cb = cb;
    // Work of earlier submissions and host writes become visible to this buffer.
    FullBarrier(device_->F(), cb);
    return cb;
}

DynamicAllocation DeviceContextVk::AllocateDynamic(Uint64 size, Uint64 alignment) {
    Uint64 offset = (page_.used + alignment - 1) / alignment * alignment;
    if (!page_.buffer || offset + size > page_.size) {
        if (page_.buffer) usedPages_.push_back(page_);
        page_ = device_->TakePage(size);
        offset = 0;
        if (!page_.buffer) return {};
    }
    page_.used = offset + size;
    return DynamicAllocation{page_.buffer, offset, page_.mapped + offset, size};
}

void DeviceContextVk::TransitionTexture(TextureVk* tex, RESOURCE_STATE newState) {
    if (!tex || tex->IsStaging()) return;
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    const RESOURCE_STATE old = tex->GetState();
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = kAllAccess;
    b.dstAccessMask = kAllAccess;
    b.oldLayout = LayoutOf(old);
    b.newLayout = LayoutOf(newState);
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = tex->Image();
    b.subresourceRange.aspectMask = AspectOf(tex->GetDesc().Format);
    b.subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
    b.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
    device_->F().vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                      nullptr, 0, nullptr, 1, &b);
    tex->SetState(newState);
}

void DeviceContextVk::TransitionBuffer(BufferVk* buf, RESOURCE_STATE newState) {
    if (!buf) return;
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    if (buf->GetState() != newState) FullBarrier(device_->F(), cb);
    buf->SetState(newState);
}

void DeviceContextVk::Begin(Uint32 immediateContextId) {
    if (!deferred_) return;
    if (immediateContextId != 0) QV_VK_ERROR("There is one immediate context (index 0)");
    recording_ = true;
}

void DeviceContextVk::FinishCommandList(ICommandList** pp) {
    if (!pp) return;
    *pp = nullptr;
    if (!deferred_) {
        QV_VK_ERROR("FinishCommandList is for deferred contexts");
        return;
    }
    if (!recording_) {
        QV_VK_ERROR("FinishCommandList without Begin");
        return;
    }
    Cmd();
    EndRendering();
    device_->F().vkEndCommandBuffer(current_->cb);
    if (page_.buffer) {
        usedPages_.push_back(page_);
        page_ = {};
    }
    current_->pages = std::move(usedPages_);
    usedPages_.clear();
    inFlight_.push_back(current_);
    *pp = MakeNewRCObj<CommandListVk>(device_, current_);
    current_.reset();
    recording_ = false;
}

void DeviceContextVk::ExecuteCommandLists(Uint32 count, ICommandList* const* lists) {
    if (deferred_) {
        QV_VK_ERROR("Command lists run on the immediate context");
        return;
    }
    if (current_) {
        EndRendering();
        device_->F().vkEndCommandBuffer(current_->cb);
        pendingSubmit_.push_back(current_->cb);
        inFlight_.push_back(current_);
        current_.reset();
    }
    std::vector<std::shared_ptr<CommandListRecord>> records;
    for (Uint32 i = 0; i < count; ++i) {
        auto* cl = static_cast<CommandListVk*>(lists[i]);
        if (!cl) continue;
        if (cl->executed) {
            QV_VK_ERROR("A command list runs once");
            continue;
        }
        cl->executed = true;
        pendingSubmit_.push_back(cl->Record()->cb);
        records.push_back(cl->Record());
    }
    const Uint64 value = device_->NextSubmitValue();
    Submit(VK_NULL_HANDLE);
    for (auto& r : records) {
        device_->ReturnPages(r->pages, value);
        r->submitValue.store(value);
    }
}

void DeviceContextVk::RetirePages(Uint64 submitValue) {
    if (page_.buffer) {
        usedPages_.push_back(page_);
        page_ = {};
    }
    if (!usedPages_.empty()) device_->ReturnPages(usedPages_, submitValue);
}

void DeviceContextVk::Submit(VkSemaphore binarySignal) {
    if (deferred_) {
        QV_VK_ERROR("Deferred contexts are not submitted directly");
        return;
    }
    const auto& F = device_->F();
    if (current_) {
        EndRendering();
        F.vkEndCommandBuffer(current_->cb);
        pendingSubmit_.push_back(current_->cb);
        inFlight_.push_back(current_);
        current_.reset();
    }
    std::lock_guard<std::mutex> lock(device_->QueueMutex());
    const Uint64 value = device_->TakeSubmitValue();
    for (auto& r : inFlight_)
        if (r->submitValue.load() == 0) r->submitValue.store(value);
    std::vector<VkSemaphore> sems{device_->Timeline()};
    std::vector<uint64_t> values{value};
    for (auto& [fence, v] : pendingSignals_) {
        sems.push_back(fence->Handle());
        values.push_back(v);
    }
    if (binarySignal) {
        sems.push_back(binarySignal);
        values.push_back(0);
    }
    VkTimelineSemaphoreSubmitInfo tsi{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    tsi.signalSemaphoreValueCount = uint32_t(values.size());
    tsi.pSignalSemaphoreValues = values.data();
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.pNext = &tsi;
    si.commandBufferCount = uint32_t(pendingSubmit_.size());
    si.pCommandBuffers = pendingSubmit_.data();
    si.signalSemaphoreCount = uint32_t(sems.size());
    si.pSignalSemaphores = sems.data();
    VkResult r = F.vkQueueSubmit(device_->Queue(), 1, &si, VK_NULL_HANDLE);
    if (r != VK_SUCCESS) Report(DEBUG_MESSAGE_SEVERITY_ERROR, "vkQueueSubmit failed (" + std::to_string(int(r)) + ")");
    pendingSubmit_.clear();
    pendingSignals_.clear();
    pendingSignalRefs_.clear();
    RetirePages(value);
}

void DeviceContextVk::FinishFrame() {
    ++frameNumber_;
    if (deferred_) return;
    RecycleFinished();
    device_->ReleaseStaleResources(false);
}

void DeviceContextVk::WaitForIdle() {
    if (deferred_) return;
    Submit(VK_NULL_HANDLE);
    {
        std::lock_guard<std::mutex> lock(device_->QueueMutex());
        device_->F().vkQueueWaitIdle(device_->Queue());
    }
    RecycleFinished();
}

void DeviceContextVk::SetRenderTargets(Uint32 num, ITextureView* const* rtvs, ITextureView* dsv,
                                       RESOURCE_STATE_TRANSITION_MODE mode) {
    // The same attachments again keep the open rendering instance: a new one would only store
    // them and load them back (the driver flushes its binned draws at each end).
    const Uint32 n = std::min<Uint32>(num, MAX_RENDER_TARGETS);
    bool same = rendering_ && n == numRtvs_ && dsv == dsv_.RawPtr();
    for (Uint32 i = 0; same && i < MAX_RENDER_TARGETS; ++i) same = rtvs_[i].RawPtr() == ((rtvs && i < n) ? rtvs[i] : nullptr);
    if (!same) EndRendering();
    numRtvs_ = n;
    for (Uint32 i = 0; i < MAX_RENDER_TARGETS; ++i) rtvs_[i] = (rtvs && i < numRtvs_) ? rtvs[i] : nullptr;
    dsv_ = dsv;
    viewportSet_ = false;
    scissorSet_ = false;
    if (mode != RESOURCE_STATE_TRANSITION_MODE_TRANSITION) return;
    for (Uint32 i = 0; i < num; ++i) {
        if (!rtvs || !rtvs[i]) continue;
        auto* t = static_cast<TextureViewVk*>(rtvs[i])->Texture();
        if (t->GetState() != RESOURCE_STATE_RENDER_TARGET) TransitionTexture(t, RESOURCE_STATE_RENDER_TARGET);
    }
    if (dsv) {
        auto* t = static_cast<TextureViewVk*>(dsv)->Texture();
        if (t->GetState() != RESOURCE_STATE_DEPTH_WRITE) TransitionTexture(t, RESOURCE_STATE_DEPTH_WRITE);
    }
}

// Viewport and scissor are kept as state: each draw records both, inside the rendering
// instance that is open, which a change of either therefore does not end.
void DeviceContextVk::SetViewports(Uint32 num, const Viewport* vps, Uint32 rtWidth, Uint32 rtHeight) {
    if (num == 0) return;
    Viewport whole;
    whole.Width = float(rtWidth);
    whole.Height = float(rtHeight);
    const Viewport& s = vps ? vps[0] : whole;
    // Flipped, so that clip-space y points up as HLSL shaders expect.
    viewport_ = VkViewport{s.TopLeftX, s.TopLeftY + s.Height, s.Width, -s.Height, s.MinDepth, s.MaxDepth};
    viewportSet_ = true;
}

void DeviceContextVk::SetScissorRects(Uint32 num, const Rect* rects, Uint32, Uint32) {
    if (num == 0 || !rects) return;
    scissor_ = VkRect2D{{rects[0].left, rects[0].top},
                        {Uint32(std::max(0, rects[0].right - rects[0].left)), Uint32(std::max(0, rects[0].bottom - rects[0].top))}};
    scissorSet_ = true;
}

void DeviceContextVk::ClearRenderTarget(ITextureView* view, const float* rgba, RESOURCE_STATE_TRANSITION_MODE) {
    if (!view) return;
    auto* v = static_cast<TextureViewVk*>(view);
    TextureVk* t = v->Texture();
    if (AspectOf(t->GetDesc().Format) != VK_IMAGE_ASPECT_COLOR_BIT) {
        QV_VK_ERROR("ClearRenderTarget needs a colour view");
        return;
    }
    const RESOURCE_STATE back = t->GetState() == RESOURCE_STATE_UNDEFINED ? RESOURCE_STATE_RENDER_TARGET : t->GetState();
    TransitionTexture(t, RESOURCE_STATE_COPY_DEST);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    VkClearColorValue c{};
    const float zero[4] = {0, 0, 0, 0};
    const float* src = rgba ? rgba : zero;
    const auto type = GetTextureFormatAttribs(t->GetDesc().Format).ComponentType;
    for (int i = 0; i < 4; ++i) {
        if (type == COMPONENT_TYPE_UINT) c.uint32[i] = Uint32(src[i]);
        else if (type == COMPONENT_TYPE_SINT) c.int32[i] = Int32(src[i]);
        else c.float32[i] = src[i];
    }
    const Uint32 slices = v->GetDesc().NumArraySlices ? v->GetDesc().NumArraySlices : VK_REMAINING_ARRAY_LAYERS;
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, v->GetDesc().MostDetailedMip, 1,
                                  v->GetDesc().FirstArraySlice, slices};
    device_->F().vkCmdClearColorImage(cb, t->Image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &range);
    TransitionTexture(t, back);
}

void DeviceContextVk::ClearDepthStencil(ITextureView* view, CLEAR_DEPTH_STENCIL_FLAGS flags, float depth,
                                        Uint8 stencil, RESOURCE_STATE_TRANSITION_MODE) {
    if (!view) return;
    auto* dv = static_cast<TextureViewVk*>(view);
    TextureVk* t = dv->Texture();
    VkImageAspectFlags all = AspectOf(t->GetDesc().Format);
    if (!(all & VK_IMAGE_ASPECT_DEPTH_BIT)) {
        QV_VK_ERROR("ClearDepthStencil needs a depth view");
        return;
    }
    VkImageAspectFlags aspect = 0;
    if (flags & CLEAR_DEPTH_FLAG) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if ((flags & CLEAR_STENCIL_FLAG) && (all & VK_IMAGE_ASPECT_STENCIL_BIT)) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
    if (!aspect) return;
    const RESOURCE_STATE back = t->GetState() == RESOURCE_STATE_UNDEFINED ? RESOURCE_STATE_DEPTH_WRITE : t->GetState();
    TransitionTexture(t, RESOURCE_STATE_COPY_DEST);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    VkClearDepthStencilValue v{depth, stencil};
    // Only the view's slices: one cascade of an array must not wipe the others.
    const Uint32 slices = dv->GetDesc().NumArraySlices ? dv->GetDesc().NumArraySlices : VK_REMAINING_ARRAY_LAYERS;
    VkImageSubresourceRange range{aspect, dv->GetDesc().MostDetailedMip, 1, dv->GetDesc().FirstArraySlice, slices};
    device_->F().vkCmdClearDepthStencilImage(cb, t->Image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &range);
    TransitionTexture(t, back);
}

void DeviceContextVk::UpdateBuffer(IBuffer* pBuffer, Uint64 offset, Uint64 size, const void* data,
                                   RESOURCE_STATE_TRANSITION_MODE) {
    auto* b = AsBuffer(pBuffer);
    if (!b || !data || size == 0) return;
    if (offset + size > b->GetDesc().Size) {
        QV_VK_ERROR("UpdateBuffer: range outside the buffer '" + std::string(b->GetName()) + "'");
        return;
    }
    if (b->IsDynamic()) {
        QV_VK_ERROR("UpdateBuffer: dynamic buffers are written through MapBuffer");
        return;
    }
    DynamicAllocation a = AllocateDynamic(size, 16);
    if (!a.buffer) return;
    std::memcpy(a.cpu, data, size);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    TransitionBuffer(b, RESOURCE_STATE_COPY_DEST);
    VkBufferCopy region{a.offset, offset, size};
    device_->F().vkCmdCopyBuffer(cb, a.buffer, b->Handle(), 1, &region);
    FullBarrier(device_->F(), cb);
}

void DeviceContextVk::CopyBuffer(IBuffer* pSrc, Uint64 srcOffset, RESOURCE_STATE_TRANSITION_MODE, IBuffer* pDst,
                                 Uint64 dstOffset, Uint64 size, RESOURCE_STATE_TRANSITION_MODE) {
    auto* s = AsBuffer(pSrc);
    auto* d = AsBuffer(pDst);
    if (!s || !d || size == 0) return;
    if (srcOffset + size > s->GetDesc().Size || dstOffset + size > d->GetDesc().Size) {
        QV_VK_ERROR("CopyBuffer: range outside a buffer");
        return;
    }
    if (d->IsDynamic()) {
        QV_VK_ERROR("CopyBuffer: a dynamic buffer is no copy destination");
        return;
    }
    VkBuffer sb;
    Uint64 so;
    if (!s->Resolve(index_, sb, so)) {
        QV_VK_ERROR("CopyBuffer: the dynamic buffer '" + std::string(s->GetName()) + "' was not mapped in this context");
        return;
    }
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    FullBarrier(device_->F(), cb);
    VkBufferCopy region{so + srcOffset, dstOffset, size};
    device_->F().vkCmdCopyBuffer(cb, sb, d->Handle(), 1, &region);
    FullBarrier(device_->F(), cb);
    s->SetState(RESOURCE_STATE_COPY_SOURCE);
    d->SetState(RESOURCE_STATE_COPY_DEST);
}

void DeviceContextVk::MapBuffer(IBuffer* pBuffer, MAP_TYPE mapType, MAP_FLAGS flags, void*& out) {
    out = nullptr;
    auto* b = AsBuffer(pBuffer);
    if (!b) return;
    if (b->IsDynamic()) {
        if (mapType != MAP_WRITE) {
            QV_VK_ERROR("Dynamic buffers are mapped for writing only");
            return;
        }
        if (!(flags & (MAP_FLAG_DISCARD | MAP_FLAG_NO_OVERWRITE))) {
            QV_VK_ERROR("Dynamic buffers are mapped with MAP_FLAG_DISCARD or MAP_FLAG_NO_OVERWRITE");
            return;
        }
        if ((flags & MAP_FLAG_NO_OVERWRITE) && !(flags & MAP_FLAG_DISCARD)) {
            // The same region again: the caller promises not to touch data in use.
            const DynamicAllocation* cur = b->DynamicFor(index_);
            if (cur && cur->cpu) {
                out = cur->cpu;
                return;
            }
        }
        // Every discard gets fresh storage, so commands recorded before keep their data.
        DynamicAllocation a = AllocateDynamic(b->GetDesc().Size, 256);
        if (!a.buffer) return;
        b->SetDynamic(index_, a);
        out = a.cpu;
        return;
    }
    if (!b->Mapped()) {
        QV_VK_ERROR("Buffer '" + std::string(b->GetName()) + "' has no CPU access");
        return;
    }
    if ((mapType & MAP_READ) && !b->MemoryCoherent()) {
        VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        r.memory = b->Memory();
        r.size = VK_WHOLE_SIZE;
        device_->F().vkInvalidateMappedMemoryRanges(device_->Handle(), 1, &r);
    }
    out = b->Mapped();
}

void DeviceContextVk::UnmapBuffer(IBuffer* pBuffer, MAP_TYPE mapType) {
    auto* b = AsBuffer(pBuffer);
    if (!b || b->IsDynamic() || !b->Mapped() || b->MemoryCoherent() || !(mapType & MAP_WRITE)) return;
    VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    r.memory = b->Memory();
    r.size = VK_WHOLE_SIZE;
    device_->F().vkFlushMappedMemoryRanges(device_->Handle(), 1, &r);
}

void DeviceContextVk::FlushMappedBufferRange(IBuffer* pBuffer, Uint64 offset, Uint64 size) {
    auto* b = AsBuffer(pBuffer);
    if (!b || b->IsDynamic() || !b->Mapped() || b->MemoryCoherent() || size == 0) return;
    // The range must start and end on the device's non-coherent atom, or at the end.
    const Uint64 atom = std::max<Uint64>(1, device_->Properties().limits.nonCoherentAtomSize);
    const Uint64 total = b->GetDesc().Size;
    if (offset >= total) return;
    VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    r.memory = b->Memory();
    r.offset = offset / atom * atom;
    const Uint64 end = std::min(total, offset + size);
    r.size = (end + atom - 1) / atom * atom >= total ? VK_WHOLE_SIZE : (end + atom - 1) / atom * atom - r.offset;
    device_->F().vkFlushMappedMemoryRanges(device_->Handle(), 1, &r);
}

void DeviceContextVk::UpdateTexture(ITexture* pTexture, Uint32 mip, Uint32 slice, const Box& box,
                                    const TextureSubResData& data, RESOURCE_STATE_TRANSITION_MODE,
                                    RESOURCE_STATE_TRANSITION_MODE) {
    auto* t = AsTexture(pTexture);
    if (!t || (!data.pData && !data.pSrcBuffer) || t->IsStaging()) return;
    const auto& d = t->GetDesc();
    const auto& fa = GetTextureFormatAttribs(d.Format);
    if (mip >= d.MipLevels || box.MaxX <= box.MinX || box.MaxY <= box.MinY) return;
    const Uint32 w = box.MaxX - box.MinX, h = box.MaxY - box.MinY;
    const Uint32 bw = fa.BlockWidth, bh = fa.BlockHeight;
    const Uint64 rowBytes = Uint64((w + bw - 1) / bw) * fa.GetElementSize();
    const Uint32 rows = (h + bh - 1) / bh;
    const Uint64 stride = data.Stride ? data.Stride : rowBytes;
    if (!data.pData) {
        CopyBufferToTexture(t, mip, slice, box, data.pSrcBuffer, data.SrcOffset, stride);
        return;
    }
    // A 3D texture takes the box's depth range, one slice of rows after another.
    const bool is3D = d.Type == RESOURCE_DIM_TEX_3D;
    const Uint32 depth = is3D && box.MaxZ > box.MinZ ? box.MaxZ - box.MinZ : 1;
    const Uint64 depthStride = data.DepthStride ? data.DepthStride : stride * rows;
    DynamicAllocation a = AllocateDynamic(rowBytes * rows * depth, 16);
    if (!a.buffer) return;
    for (Uint32 z = 0; z < depth; ++z)
        for (Uint32 r = 0; r < rows; ++r)
            std::memcpy(a.cpu + (Uint64(z) * rows + r) * rowBytes,
                        static_cast<const uint8_t*>(data.pData) + z * depthStride + r * stride, rowBytes);
    const RESOURCE_STATE back = t->GetState() == RESOURCE_STATE_UNDEFINED ? RESOURCE_STATE_SHADER_RESOURCE : t->GetState();
    TransitionTexture(t, RESOURCE_STATE_COPY_DEST);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    VkBufferImageCopy c{};
    c.bufferOffset = a.offset;
    c.imageSubresource = {AspectOf(d.Format) & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT), mip, is3D ? 0 : slice, 1};
    c.imageOffset = {Int32(box.MinX), Int32(box.MinY), is3D ? Int32(box.MinZ) : 0};
    c.imageExtent = {w, h, depth};
    device_->F().vkCmdCopyBufferToImage(cb, a.buffer, t->Image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    TransitionTexture(t, back);
}

void DeviceContextVk::CopyBufferToTexture(TextureVk* t, Uint32 mip, Uint32 slice, const Box& box, IBuffer* src,
                                          Uint64 offset, Uint64 stride) {
    auto* b = AsBuffer(src);
    const auto& d = t->GetDesc();
    const auto& fa = GetTextureFormatAttribs(d.Format);
    const Uint32 texel = fa.GetElementSize();
    const Uint32 w = box.MaxX - box.MinX, h = box.MaxY - box.MinY;
    const Uint32 bw = fa.BlockWidth, bh = fa.BlockHeight;
    const Uint64 rowBytes = Uint64((w + bw - 1) / bw) * texel;
    const Uint32 rows = (h + bh - 1) / bh;
    VkBuffer handle = VK_NULL_HANDLE;
    Uint64 base = 0;
    if (!b || !b->Resolve(index_, handle, base) || handle == VK_NULL_HANDLE) {
        QV_VK_ERROR("UpdateTexture: the source buffer has no storage");
        return;
    }
    if (texel == 0 || stride % texel != 0 || stride < rowBytes || (base + offset) % texel != 0) {
        QV_VK_ERROR("UpdateTexture: a buffer source needs a row pitch and offset of whole texels");
        return;
    }
    if (offset + stride * (rows - 1) + rowBytes > b->GetDesc().Size) {
        QV_VK_ERROR("UpdateTexture: the rows reach past the source buffer");
        return;
    }
    const RESOURCE_STATE back = t->GetState() == RESOURCE_STATE_UNDEFINED ? RESOURCE_STATE_SHADER_RESOURCE : t->GetState();
    TransitionTexture(t, RESOURCE_STATE_COPY_DEST);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    // Host writes into the mapped staging must be visible to the copy.
    VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    host.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    device_->F().vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &host, 0,
                                      nullptr, 0, nullptr);
    VkBufferImageCopy c{};
    c.bufferOffset = base + offset;
    c.bufferRowLength = Uint32(stride / texel) * bw;
    c.imageSubresource = {AspectOf(d.Format) & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT), mip, slice, 1};
    c.imageOffset = {Int32(box.MinX), Int32(box.MinY), 0};
    c.imageExtent = {w, h, 1};
    device_->F().vkCmdCopyBufferToImage(cb, handle, t->Image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    TransitionTexture(t, back);
}

void DeviceContextVk::CopyTexture(const CopyTextureAttribs& a) {
    auto* s = AsTexture(a.pSrcTexture);
    auto* d = AsTexture(a.pDstTexture);
    if (!s || !d) return;
    const auto& sd = s->GetDesc();
    const auto& dd = d->GetDesc();
    if (GetTextureFormatAttribs(sd.Format).GetElementSize() != GetTextureFormatAttribs(dd.Format).GetElementSize()) {
        QV_VK_ERROR("CopyTexture: texel sizes differ");
        return;
    }
    if (sd.SampleCount != dd.SampleCount) {
        QV_VK_ERROR("CopyTexture: sample counts differ (resolve multisampled textures instead)");
        return;
    }
    Box box;
    if (a.pSrcBox) box = *a.pSrcBox;
    else {
        box.MaxX = std::max<Uint32>(1, sd.Width >> a.SrcMipLevel);
        box.MaxY = std::max<Uint32>(1, sd.Height >> a.SrcMipLevel);
    }
    const Uint32 w = box.MaxX - box.MinX, h = box.MaxY - box.MinY;
    if (w == 0 || h == 0) return;
    const VkImageAspectFlags aspect = AspectOf(sd.Format) & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT);
    if (s->IsStaging() && d->IsStaging()) {
        QV_VK_ERROR("CopyTexture: between two staging textures");
        return;
    }
    if (!s->IsStaging()) TransitionTexture(s, RESOURCE_STATE_COPY_SOURCE);
    if (!d->IsStaging()) TransitionTexture(d, RESOURCE_STATE_COPY_DEST);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    const Uint32 texel = GetTextureFormatAttribs(sd.Format).GetElementSize();
    if (d->IsStaging()) {
        if (a.DstX + w > dd.Width || a.DstY + h > dd.Height) {
            QV_VK_ERROR("CopyTexture: destination box outside the staging texture");
            return;
        }
        VkBufferImageCopy c{};
        c.bufferOffset = (Uint64(a.DstSlice) * dd.Height + a.DstY) * d->StagingRowPitch() + Uint64(a.DstX) * texel;
        c.bufferRowLength = dd.Width;
        // From a 3D texture the box's depth range lands in consecutive staging slices.
        const bool from3D = sd.Type == RESOURCE_DIM_TEX_3D;
        const Uint32 depth = from3D && box.MaxZ > box.MinZ ? box.MaxZ - box.MinZ : 1;
        if (from3D && a.DstSlice + depth > dd.ArraySize) {
            QV_VK_ERROR("CopyTexture: depth range outside the staging texture's slices");
            return;
        }
        c.bufferImageHeight = dd.Height;
        c.imageSubresource = {aspect, a.SrcMipLevel, from3D ? 0 : a.SrcSlice, 1};
        c.imageOffset = {Int32(box.MinX), Int32(box.MinY), from3D ? Int32(box.MinZ) : 0};
        c.imageExtent = {w, h, depth};
        device_->F().vkCmdCopyImageToBuffer(cb, s->Image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->StagingBuffer(), 1, &c);
        VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        device_->F().vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0,
                                          nullptr, 0, nullptr);
    } else if (s->IsStaging()) {
        VkBufferImageCopy c{};
        c.bufferOffset = (Uint64(a.SrcSlice) * sd.Height + box.MinY) * s->StagingRowPitch() + Uint64(box.MinX) * texel;
        c.bufferRowLength = sd.Width;
        c.imageSubresource = {aspect, a.DstMipLevel, a.DstSlice, 1};
        c.imageOffset = {Int32(a.DstX), Int32(a.DstY), 0};
        c.imageExtent = {w, h, 1};
        device_->F().vkCmdCopyBufferToImage(cb, s->StagingBuffer(), d->Image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    } else {
        VkImageCopy c{};
        c.srcSubresource = {aspect, a.SrcMipLevel, a.SrcSlice, 1};
        c.srcOffset = {Int32(box.MinX), Int32(box.MinY), 0};
        c.dstSubresource = {aspect, a.DstMipLevel, a.DstSlice, 1};
        c.dstOffset = {Int32(a.DstX), Int32(a.DstY), 0};
        c.extent = {w, h, 1};
        device_->F().vkCmdCopyImage(cb, s->Image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->Image(),
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    }
}

void DeviceContextVk::MapTextureSubresource(ITexture* pTexture, Uint32 mip, Uint32 slice, MAP_TYPE mapType,
                                            MAP_FLAGS, const Box* region, MappedTextureSubresource& out) {
    out = {};
    auto* t = AsTexture(pTexture);
    if (!t) return;
    if (!t->IsStaging() || !t->StagingData()) {
        QV_VK_ERROR("MapTextureSubresource: only staging textures are mapped");
        return;
    }
    if (mip != 0 || slice >= t->GetDesc().ArraySize) return;
    if ((mapType & MAP_READ) && !t->MemoryCoherent()) {
        VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        r.memory = t->Memory();
        r.size = VK_WHOLE_SIZE;
        device_->F().vkInvalidateMappedMemoryRanges(device_->Handle(), 1, &r);
    }
    const Uint64 pitch = t->StagingRowPitch();
    Uint64 offset = Uint64(slice) * pitch * t->GetDesc().Height;
    if (region)
        offset += Uint64(region->MinY) * pitch +
                  Uint64(region->MinX) * GetTextureFormatAttribs(t->GetDesc().Format).GetElementSize();
    out.pData = t->StagingData() + offset;
    out.Stride = pitch;
    out.DepthStride = pitch * t->GetDesc().Height;
}

void DeviceContextVk::UnmapTextureSubresource(ITexture* pTexture, Uint32, Uint32) {
    auto* t = AsTexture(pTexture);
    if (!t || !t->IsStaging() || t->MemoryCoherent()) return;
    VkMappedMemoryRange r{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    r.memory = t->Memory();
    r.size = VK_WHOLE_SIZE;
    device_->F().vkFlushMappedMemoryRanges(device_->Handle(), 1, &r);
}

void DeviceContextVk::ResolveTextureSubresource(ITexture* pSrc, ITexture* pDst,
                                                const ResolveTextureSubresourceAttribs& a) {
    auto* s = AsTexture(pSrc);
    auto* d = AsTexture(pDst);
    if (!s || !d) return;
    if (s->GetDesc().SampleCount <= 1 || d->GetDesc().SampleCount != 1) {
        QV_VK_ERROR("ResolveTextureSubresource: from a multisampled texture into a single-sample one");
        return;
    }
    if (s->GetDesc().Width != d->GetDesc().Width || s->GetDesc().Height != d->GetDesc().Height) {
        QV_VK_ERROR("ResolveTextureSubresource: sizes differ");
        return;
    }
    TransitionTexture(s, RESOURCE_STATE_RESOLVE_SOURCE);
    TransitionTexture(d, RESOURCE_STATE_RESOLVE_DEST);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    VkImageResolve r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, a.SrcMipLevel, a.SrcSlice, 1};
    r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, a.DstMipLevel, a.DstSlice, 1};
    r.extent = {s->GetDesc().Width, s->GetDesc().Height, 1};
    device_->F().vkCmdResolveImage(cb, s->Image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->Image(),
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
}

void DeviceContextVk::GenerateMips(ITextureView* pView) {
    if (!pView) return;
    auto* t = AsTexture(pView->GetTexture());
    if (!t || t->IsStaging()) return;
    const TextureDesc& d = t->GetDesc();
    if (!(d.MiscFlags & MISC_TEXTURE_FLAG_GENERATE_MIPS)) {
        QV_VK_ERROR(std::string("GenerateMips: texture '") + t->GetName() + "' was not created with MISC_TEXTURE_FLAG_GENERATE_MIPS");
        return;
    }
    const TextureViewDesc& vd = pView->GetDesc();
    const Uint32 first = vd.MostDetailedMip;
    if (first >= d.MipLevels) return;
    const Uint32 last = vd.NumMipLevels ? std::min(d.MipLevels, first + vd.NumMipLevels) : d.MipLevels;
    if (last - first < 2) return;
    const bool is3D = d.Type == RESOURCE_DIM_TEX_3D;
    const Uint32 layers = is3D ? 1 : d.ArraySize;
    const Uint32 baseLayer = std::min(vd.FirstArraySlice, layers - 1);
    const Uint32 layerCount = vd.NumArraySlices ? std::min(vd.NumArraySlices, layers - baseLayer) : layers - baseLayer;
    const RESOURCE_STATE back =
        t->GetState() == RESOURCE_STATE_UNDEFINED || t->GetState() == RESOURCE_STATE_COPY_DEST ? RESOURCE_STATE_SHADER_RESOURCE
                                                                                              : t->GetState();
    TransitionTexture(t, RESOURCE_STATE_COPY_DEST);
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    const auto& F = device_->F();
    const VkImageAspectFlags aspect = AspectOf(d.Format);
    auto levelBarrier = [&](Uint32 level, VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst) {
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = src;
        b.dstAccessMask = dst;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = t->Image();
        b.subresourceRange = {aspect, level, 1, baseLayer, layerCount};
        F.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                               nullptr, 1, &b);
    };
    auto side = [](Uint32 s, Uint32 level) { return Int32(std::max<Uint32>(1, s >> level)); };
    // Each level is read once it is complete, so level i+1 comes from the filtered level i.
    for (Uint32 level = first + 1; level < last; ++level) {
        levelBarrier(level - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        VkImageBlit blit{};
        blit.srcSubresource = {aspect, level - 1, baseLayer, layerCount};
        blit.srcOffsets[1] = {side(d.Width, level - 1), side(d.Height, level - 1), is3D ? side(d.ArraySize, level - 1) : 1};
        blit.dstSubresource = {aspect, level, baseLayer, layerCount};
        blit.dstOffsets[1] = {side(d.Width, level), side(d.Height, level), is3D ? side(d.ArraySize, level) : 1};
        F.vkCmdBlitImage(cb, t->Image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->Image(),
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    }
    // Back to one layout for the whole image, as the tracked state says.
    for (Uint32 level = first; level + 1 < last; ++level)
        levelBarrier(level, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    TransitionTexture(t, back);
}

void DeviceContextVk::TransitionResourceStates(Uint32 count, const StateTransitionDesc* barriers) {
    for (Uint32 i = 0; i < count; ++i) {
        const auto& b = barriers[i];
        if (!b.pResource) continue;
        IObject* probe = b.pResource;
        if (auto* t = dynamic_cast<TextureVk*>(probe)) {
            if (b.OldState != RESOURCE_STATE_UNKNOWN) t->SetState(b.OldState);
            const RESOURCE_STATE keep = t->GetState();
            TransitionTexture(t, b.NewState);
            if (!b.UpdateResourceState) t->SetState(keep);
        } else if (auto* buf = dynamic_cast<BufferVk*>(probe)) {
            TransitionBuffer(buf, b.NewState);
        }
    }
}

void DeviceContextVk::BeginQuery(IQuery* pQuery) {
    auto* q = static_cast<QueryVk*>(pQuery);
    if (!q) return;
    if (q->GetDesc().Type == QUERY_TYPE_TIMESTAMP) {
        QV_VK_ERROR("Timestamp queries are only ended");
        return;
    }
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    device_->F().vkCmdResetQueryPool(cb, q->Pool(), 0, 2);
    device_->F().vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, q->Pool(), 0);
    q->MarkBegun();
}

void DeviceContextVk::EndQuery(IQuery* pQuery) {
    auto* q = static_cast<QueryVk*>(pQuery);
    if (!q) return;
    VkCommandBuffer cb = Cmd();
    if (!cb) return;
    if (q->GetDesc().Type == QUERY_TYPE_TIMESTAMP) device_->F().vkCmdResetQueryPool(cb, q->Pool(), 1, 1);
    else if (q->State() != 1) {
        QV_VK_ERROR("EndQuery without BeginQuery");
        return;
    }
    device_->F().vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, q->Pool(), 1);
    q->MarkEnded();
}

void DeviceContextVk::EnqueueSignal(IFence* pFence, Uint64 value) {
    if (!pFence) return;
    if (deferred_) {
        QV_VK_ERROR("Fences are signalled by the immediate context");
        return;
    }
    pendingSignals_.emplace_back(static_cast<FenceVk*>(pFence), value);
    pendingSignalRefs_.emplace_back(pFence);
}

void DeviceContextVk::DeviceWaitForFence(IFence* pFence, Uint64 value) {
    if (!pFence) return;
    for (auto& [f, v] : pendingSignals_)
        if (f == pFence) {
            Submit(VK_NULL_HANDLE);
            break;
        }
    pFence->Wait(value);
}


// ---- Pipelines, bindings, draws and dispatches ----

void DeviceContextVk::SetPipelineState(IPipelineState* pso) { pso_ = pso; }

void DeviceContextVk::TransitionShaderResources(IShaderResourceBinding* srb) {
    auto* b = static_cast<ShaderResourceBindingVk*>(srb);
    if (!b) return;
    const auto& res = b->Pso()->Resources();
    for (size_t i = 0; i < res.size(); ++i) {
        for (const auto& o : b->Slots()[i]) {
            if (!o) continue;
            IDeviceObject* obj = o.RawPtr();
            switch (res[i].type) {
                case SHADER_RESOURCE_TYPE_TEXTURE_SRV: case SHADER_RESOURCE_TYPE_TEXTURE_UAV: {
                    auto* t = static_cast<TextureViewVk*>(dynamic_cast<ITextureView*>(obj))->Texture();
                    const auto want = res[i].type == SHADER_RESOURCE_TYPE_TEXTURE_SRV ? RESOURCE_STATE_SHADER_RESOURCE
                                                                                       : RESOURCE_STATE_UNORDERED_ACCESS;
                    if (t->GetState() != want) TransitionTexture(t, want);
                    break;
                }
                case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: case SHADER_RESOURCE_TYPE_BUFFER_SRV:
                case SHADER_RESOURCE_TYPE_BUFFER_UAV: {
                    IBuffer* buf = dynamic_cast<IBuffer*>(obj);
                    if (auto* v = dynamic_cast<IBufferView*>(obj)) buf = v->GetBuffer();
                    auto* bv = static_cast<BufferVk*>(buf);
                    if (!bv || bv->IsDynamic()) break;
                    const auto want = res[i].type == SHADER_RESOURCE_TYPE_CONSTANT_BUFFER ? RESOURCE_STATE_CONSTANT_BUFFER
                                      : res[i].type == SHADER_RESOURCE_TYPE_BUFFER_SRV ? RESOURCE_STATE_SHADER_RESOURCE
                                                                                       : RESOURCE_STATE_UNORDERED_ACCESS;
                    if (bv->GetState() != want) TransitionBuffer(bv, want);
                    break;
                }
                default: break;
            }
        }
    }
}

void DeviceContextVk::CommitShaderResources(IShaderResourceBinding* srb, RESOURCE_STATE_TRANSITION_MODE mode) {
    committed_ = srb;
    committedSet_ = VK_NULL_HANDLE;
    if (!srb) return;
    if (mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION) TransitionShaderResources(srb);
    committedSet_ = static_cast<ShaderResourceBindingVk*>(srb)->Prepare(index_);
}

void DeviceContextVk::SetVertexBuffers(Uint32 start, Uint32 num, IBuffer* const* bufs, const Uint64* offsets,
                                       RESOURCE_STATE_TRANSITION_MODE mode, SET_VERTEX_BUFFERS_FLAGS flags) {
    if (flags & SET_VERTEX_BUFFERS_FLAG_RESET)
        for (auto& b : vertexBuffers_) b.Release();
    for (Uint32 i = 0; i < num && start + i < 16; ++i) {
        vertexBuffers_[start + i] = bufs ? bufs[i] : nullptr;
        vertexOffsets_[start + i] = offsets ? offsets[i] : 0;
        auto* b = static_cast<BufferVk*>(vertexBuffers_[start + i].RawPtr());
        if (b && mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION && !b->IsDynamic() &&
            b->GetState() != RESOURCE_STATE_VERTEX_BUFFER)
            TransitionBuffer(b, RESOURCE_STATE_VERTEX_BUFFER);
    }
}

void DeviceContextVk::SetIndexBuffer(IBuffer* buf, Uint64 offset, RESOURCE_STATE_TRANSITION_MODE mode) {
    indexBuffer_ = buf;
    indexOffset_ = offset;
    auto* b = static_cast<BufferVk*>(buf);
    if (b && mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION && !b->IsDynamic() &&
        b->GetState() != RESOURCE_STATE_INDEX_BUFFER)
        TransitionBuffer(b, RESOURCE_STATE_INDEX_BUFFER);
}

VkCommandBuffer DeviceContextVk::PrepareDraw() {
    auto* pso = static_cast<PipelineStateVk*>(pso_.RawPtr());
    if (!pso || pso->GetDesc().PipelineType != PIPELINE_TYPE_GRAPHICS) {
        QV_VK_ERROR("Draw without a graphics pipeline");
        return VK_NULL_HANDLE;
    }
    if (!device_->HasDynamicRendering()) {
        QV_VK_ERROR("Drawing needs VK_KHR_dynamic_rendering, which this device lacks");
        return VK_NULL_HANDLE;
    }
    ITextureView* first = numRtvs_ ? rtvs_[0].RawPtr() : dsv_.RawPtr();
    if (!first) {
        QV_VK_ERROR("Draw without render targets");
        return VK_NULL_HANDLE;
    }
    for (Uint32 i = 0; i < numRtvs_; ++i) {
        if (!rtvs_[i]) continue;
        auto* t = static_cast<TextureViewVk*>(rtvs_[i].RawPtr())->Texture();
        if (t->GetState() != RESOURCE_STATE_RENDER_TARGET) TransitionTexture(t, RESOURCE_STATE_RENDER_TARGET);
    }
    if (dsv_) {
        auto* t = static_cast<TextureViewVk*>(dsv_.RawPtr())->Texture();
        if (t->GetState() != RESOURCE_STATE_DEPTH_WRITE) TransitionTexture(t, RESOURCE_STATE_DEPTH_WRITE);
    }
    if (committed_) committedSet_ = static_cast<ShaderResourceBindingVk*>(committed_.RawPtr())->Prepare(index_);
    const auto& F = device_->F();
    const auto& fd = static_cast<TextureViewVk*>(first)->Texture()->GetDesc();
    const Uint32 mip = first->GetDesc().MostDetailedMip;
    const Uint32 w = std::max<Uint32>(1, fd.Width >> mip), h = std::max<Uint32>(1, fd.Height >> mip);
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (rendering_ && current_) {
        cb = current_->cb;
    } else {
        cb = Cmd();
        if (!cb) return VK_NULL_HANDLE;
        VkRenderingAttachmentInfoKHR colors[MAX_RENDER_TARGETS]{};
        for (Uint32 i = 0; i < numRtvs_; ++i) {
            colors[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR;
            colors[i].imageView = rtvs_[i] ? static_cast<TextureViewVk*>(rtvs_[i].RawPtr())->Handle() : VK_NULL_HANDLE;
            colors[i].imageLayout = LayoutOf(RESOURCE_STATE_RENDER_TARGET);
            colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        }
        VkRenderingAttachmentInfoKHR depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO_KHR};
        VkRenderingInfoKHR ri{VK_STRUCTURE_TYPE_RENDERING_INFO_KHR};
        ri.renderArea = {{0, 0}, {w, h}};
        ri.layerCount = 1;
        ri.colorAttachmentCount = numRtvs_;
        ri.pColorAttachments = colors;
        if (dsv_) {
            auto* dv = static_cast<TextureViewVk*>(dsv_.RawPtr());
            depth.imageView = dv->Handle();
            depth.imageLayout = LayoutOf(RESOURCE_STATE_DEPTH_WRITE);
            depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            const auto aspect = AspectOf(dv->Texture()->GetDesc().Format);
            if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ri.pDepthAttachment = &depth;
            if (aspect & VK_IMAGE_ASPECT_STENCIL_BIT) ri.pStencilAttachment = &depth;
        }
        F.vkCmdBeginRenderingKHR(cb, &ri);
        rendering_ = true;
        ++renderingsBegun_;
    }
    F.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pso->Handle());
    const VkViewport full{0, float(h), float(w), -float(h), 0.0f, 1.0f};
    F.vkCmdSetViewport(cb, 0, 1, viewportSet_ ? &viewport_ : &full);
    const VkRect2D whole{{0, 0}, {w, h}};
    F.vkCmdSetScissor(cb, 0, 1, (scissorSet_ && pso->GetGraphicsPipelineDesc().RasterizerDesc.ScissorEnable) ? &scissor_ : &whole);
    if (!pso->Resources().empty()) {
        if (!committedSet_) {
            QV_VK_ERROR(std::string("Pipeline '") + pso->GetName() + "' has resources but no binding was committed");
            return VK_NULL_HANDLE;
        }
        auto* binding = static_cast<ShaderResourceBindingVk*>(committed_.RawPtr());
        const auto& offsets = binding->DynamicOffsets();
        F.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pso->Layout(), 0, 1, &committedSet_,
                                  Uint32(offsets.size()), offsets.data());
        binding->NoteBound(current_);
    }
    const auto& strides = pso->Strides();
    for (Uint32 slot = 0; slot < strides.size(); ++slot) {
        if (!strides[slot]) continue;
        auto* b = static_cast<BufferVk*>(vertexBuffers_[slot].RawPtr());
        VkBuffer vb = VK_NULL_HANDLE;
        Uint64 off = 0;
        if (!b || !b->Resolve(index_, vb, off)) {
            QV_VK_ERROR("No vertex buffer in slot " + std::to_string(slot));
            return VK_NULL_HANDLE;
        }
        off += vertexOffsets_[slot];
        F.vkCmdBindVertexBuffers(cb, slot, 1, &vb, &off);
    }
    return cb;
}

void DeviceContextVk::Draw(const DrawAttribs& a) {
    VkCommandBuffer cb = PrepareDraw();
    if (!cb || a.NumVertices == 0 || a.NumInstances == 0) return;
    device_->F().vkCmdDraw(cb, a.NumVertices, a.NumInstances, a.StartVertexLocation, a.FirstInstanceLocation);
}

bool DeviceContextVk::IndexTypeOf(VALUE_TYPE given, VkIndexType& out) const {
    const bool u8 = given == VT_UINT8 && device_->GetEnabledFeatures().IndexUInt8 == DEVICE_FEATURE_STATE_ENABLED;
    if (given != VT_UINT16 && given != VT_UINT32 && !u8) {
        QV_VK_ERROR("Index type must be VT_UINT16 or VT_UINT32 (or VT_UINT8 with the 8-bit index feature)");
        return false;
    }
    out = u8 ? VK_INDEX_TYPE_UINT8_EXT : given == VT_UINT16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
    return true;
}

void DeviceContextVk::DrawIndexed(const DrawIndexedAttribs& a) {
    auto* ib = static_cast<BufferVk*>(indexBuffer_.RawPtr());
    if (!ib) {
        QV_VK_ERROR("DrawIndexed without an index buffer");
        return;
    }
    VkIndexType type = VK_INDEX_TYPE_UINT32;
    if (!IndexTypeOf(a.IndexType, type)) return;
    VkCommandBuffer cb = PrepareDraw();
    if (!cb || a.NumIndices == 0 || a.NumInstances == 0) return;
    VkBuffer b = VK_NULL_HANDLE;
    Uint64 off = 0;
    if (!ib->Resolve(index_, b, off)) return;
    const auto& F = device_->F();
    F.vkCmdBindIndexBuffer(cb, b, off + indexOffset_, type);
    F.vkCmdDrawIndexed(cb, a.NumIndices, a.NumInstances, a.FirstIndexLocation, Int32(a.BaseVertex), a.FirstInstanceLocation);
}

VkCommandBuffer DeviceContextVk::PrepareDispatch() {
    auto* pso = static_cast<PipelineStateVk*>(pso_.RawPtr());
    if (!pso || pso->GetDesc().PipelineType != PIPELINE_TYPE_COMPUTE) {
        QV_VK_ERROR("Dispatch without a compute pipeline");
        return VK_NULL_HANDLE;
    }
    if (committed_) committedSet_ = static_cast<ShaderResourceBindingVk*>(committed_.RawPtr())->Prepare(index_);
    VkCommandBuffer cb = Cmd();
    if (!cb) return VK_NULL_HANDLE;
    const auto& F = device_->F();
    // Dispatches that share storage see each other's writes in order.
    FullBarrier(F, cb);
    F.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pso->Handle());
    if (!pso->Resources().empty()) {
        if (!committedSet_) {
            QV_VK_ERROR(std::string("Pipeline '") + pso->GetName() + "' has resources but no binding was committed");
            return VK_NULL_HANDLE;
        }
        auto* binding = static_cast<ShaderResourceBindingVk*>(committed_.RawPtr());
        const auto& offsets = binding->DynamicOffsets();
        F.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pso->Layout(), 0, 1, &committedSet_,
                                  Uint32(offsets.size()), offsets.data());
        binding->NoteBound(current_);
    }
    return cb;
}

void DeviceContextVk::DispatchCompute(const DispatchComputeAttribs& a) {
    VkCommandBuffer cb = PrepareDispatch();
    if (!cb) return;
    device_->F().vkCmdDispatch(cb, a.ThreadGroupCountX, a.ThreadGroupCountY, a.ThreadGroupCountZ);
    FullBarrier(device_->F(), cb);
}

void DeviceContextVk::DispatchComputeIndirect(const DispatchComputeIndirectAttribs& a) {
    auto* b = static_cast<BufferVk*>(a.pAttribsBuffer);
    if (!b) return;
    if (a.AttribsBufferStateTransitionMode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION &&
        b->GetState() != RESOURCE_STATE_INDIRECT_ARGUMENT)
        TransitionBuffer(b, RESOURCE_STATE_INDIRECT_ARGUMENT);
    VkCommandBuffer cb = PrepareDispatch();
    if (!cb) return;
    VkBuffer vb = VK_NULL_HANDLE;
    Uint64 off = 0;
    if (!b->Resolve(index_, vb, off)) return;
    device_->F().vkCmdDispatchIndirect(cb, vb, off + a.DispatchArgsByteOffset);
    FullBarrier(device_->F(), cb);
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk

namespace Oskeldar::Quorvane::Graphics::Vk {

void DeviceContextVk::DrawIndexedIndirect(const DrawIndexedIndirectAttribs& a) {
    auto* ib = static_cast<BufferVk*>(indexBuffer_.RawPtr());
    auto* args = static_cast<BufferVk*>(a.pAttribsBuffer);
    if (!ib || !args) {
        QV_VK_ERROR("DrawIndexedIndirect without an index buffer or an argument buffer");
        return;
    }
    const DeviceLimits& limits = device_->GetLimits();
    if (a.DrawCount > 1 && (limits.DrawCommandCaps & DRAW_COMMAND_CAP_MULTI_INDIRECT) == 0) {
        QV_VK_ERROR("DrawIndexedIndirect of several draws needs the multi-draw capability");
        return;
    }
    if (a.DrawCount > limits.MaxDrawIndirectCount) {
        QV_VK_ERROR("DrawIndexedIndirect count is past the device's maximum indirect draw count");
        return;
    }
    if (a.DrawCount > 1 && (a.DrawArgsStride < 20 || a.DrawArgsStride % 4 != 0)) {
        QV_VK_ERROR("DrawIndexedIndirect stride must be a multiple of 4 of at least 20 bytes");
        return;
    }
    VkIndexType type = VK_INDEX_TYPE_UINT32;
    if (!IndexTypeOf(a.IndexType, type)) return;
    if (a.AttribsBufferStateTransitionMode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION &&
        args->GetState() != RESOURCE_STATE_INDIRECT_ARGUMENT)
        TransitionBuffer(args, RESOURCE_STATE_INDIRECT_ARGUMENT);
    VkCommandBuffer cb = PrepareDraw();
    if (!cb || a.DrawCount == 0) return;
    VkBuffer b = VK_NULL_HANDLE, ab = VK_NULL_HANDLE;
    Uint64 off = 0, argOff = 0;
    if (!ib->Resolve(index_, b, off) || !args->Resolve(index_, ab, argOff)) return;
    const auto& F = device_->F();
    F.vkCmdBindIndexBuffer(cb, b, off + indexOffset_, type);
    F.vkCmdDrawIndexedIndirect(cb, ab, argOff + a.DrawArgsOffset, a.DrawCount, a.DrawArgsStride);
}

void DeviceContextVk::DrawIndirect(const DrawIndirectAttribs& a) {
    auto* args = static_cast<BufferVk*>(a.pAttribsBuffer);
    if (!args) {
        QV_VK_ERROR("DrawIndirect without an argument buffer");
        return;
    }
    const DeviceLimits& limits = device_->GetLimits();
    if (a.DrawCount > 1 && (limits.DrawCommandCaps & DRAW_COMMAND_CAP_MULTI_INDIRECT) == 0) {
        QV_VK_ERROR("DrawIndirect of several draws needs the multi-draw capability");
        return;
    }
    if (a.DrawCount > limits.MaxDrawIndirectCount) {
        QV_VK_ERROR("DrawIndirect count is past the device's maximum indirect draw count");
        return;
    }
    if (a.DrawCount > 1 && (a.DrawArgsStride < 16 || a.DrawArgsStride % 4 != 0)) {
        QV_VK_ERROR("DrawIndirect stride must be a multiple of 4 of at least 16 bytes");
        return;
    }
    if (a.AttribsBufferStateTransitionMode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION &&
        args->GetState() != RESOURCE_STATE_INDIRECT_ARGUMENT)
        TransitionBuffer(args, RESOURCE_STATE_INDIRECT_ARGUMENT);
    VkCommandBuffer cb = PrepareDraw();
    if (!cb || a.DrawCount == 0) return;
    VkBuffer ab = VK_NULL_HANDLE;
    Uint64 argOff = 0;
    if (!args->Resolve(index_, ab, argOff)) return;
    device_->F().vkCmdDrawIndirect(cb, ab, argOff + a.DrawArgsOffset, a.DrawCount, a.DrawArgsStride);
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk
