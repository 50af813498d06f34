// The window swap chain: an X11 surface, its Vulkan swap chain, back buffers wrapped as
// textures and a depth buffer of the swap chain's own. Images are acquired with a fence
// before the frame is recorded; the last submission of a frame signals a semaphore that
// the present waits on.
#include "graphics/Vk/VkObjects.h"
#include "graphics/Vk/VkSwapChain.h"

#include "Host/BootTimeline.h"

#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include <algorithm>

namespace Oskeldar::Quorvane::Graphics::Vk {
namespace {

// Moves a format between the linear and sRGB members of its pair, so TEX_FORMAT_BGRA8_UNORM with
// srgb true gives TEX_FORMAT_BGRA8_UNORM_SRGB. A format outside the two 8-bit pairs comes back
// unchanged, whatever srgb says.
TEXTURE_FORMAT WithSrgb(TEXTURE_FORMAT f, bool srgb) {
    switch (f) {
        case TEX_FORMAT_RGBA8_UNORM: case TEX_FORMAT_RGBA8_UNORM_SRGB:
            return srgb ? TEX_FORMAT_RGBA8_UNORM_SRGB : TEX_FORMAT_RGBA8_UNORM;
        case TEX_FORMAT_BGRA8_UNORM: case TEX_FORMAT_BGRA8_UNORM_SRGB:
            return srgb ? TEX_FORMAT_BGRA8_UNORM_SRGB : TEX_FORMAT_BGRA8_UNORM;
        default: return f;
    }
}
bool IsSrgb(TEXTURE_FORMAT f) { return GetTextureFormatAttribs(f).ComponentType == COMPONENT_TYPE_UNORM_SRGB; }

// Between calls the object either holds one acquired image, named by imageIndex_, or holds none
// and has imageIndex_ at UINT32_MAX. Present gives the image up and acquires the next one, so
// rendering code can fetch the current view straight afterwards. When no image could be had, the
// next Present tries to rebuild the chain.
class SwapChainVk final : public ObjectBase<ISwapChainVk> {
public:
    SwapChainVk(RenderDeviceVk* device, DeviceContextVk* ctx, const SwapChainDesc& desc)
        : ObjectBase<ISwapChainVk>(IID_SwapChain), device_(device), ctx_(ctx), desc_(desc) {
        // Both pointers are raw, so these references keep the device and context alive until the
        // destructor gives them back.
        device_->AddRef();
        ctx_->AddRef();
    }
    // Also runs after a failed Init, so each handle may still be null. The swap chain has to go
    // before its surface, and the device reference is dropped last because the calls above it
    // still use the device's handles and function table.
    ~SwapChainVk() override {
        const auto& F = device_->F();
        ctx_->Flush();
        F.vkDeviceWaitIdle(device_->Handle());
        DestroyChain();
        if (acquireFence_) F.vkDestroyFence(device_->Handle(), acquireFence_, nullptr);
        if (surface_) Fn().vkDestroySurfaceKHR(static_cast<VkInstance>(device_->GetVkInstance()), surface_, nullptr);
        ctx_->Release();
        device_->Release();
    }

    // Builds the surface, the fence and the first chain, then acquires an image, so success means
    // a back buffer is ready to draw to. A false return can leave some of these created; the
    // destructor cleans them up.
    bool Init(const NativeWindow& window) {
        auto& G = Fn();
        if (!window.pDisplay || !window.WindowId || !G.vkCreateXlibSurfaceKHR) {
            Report(DEBUG_MESSAGE_SEVERITY_ERROR, "No X11 window or no xlib surface support to present to");
            return false;
        }
        VkXlibSurfaceCreateInfoKHR sci{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
        sci.dpy = static_cast<Display*>(window.pDisplay);
        sci.window = static_cast<::Window>(window.WindowId);
        auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(G.vkCreateXlibSurfaceKHR);
        if (create(static_cast<VkInstance>(device_->GetVkInstance()), &sci, nullptr, &surface_) != VK_SUCCESS) {
            // Keeps the destructor from destroying a surface that was never made.
            surface_ = VK_NULL_HANDLE;
            Report(DEBUG_MESSAGE_SEVERITY_ERROR, "vkCreateXlibSurfaceKHR failed");
            return false;
        }
        // Support depends on the pair of queue family and surface, so it can only be asked once
        // the surface exists.
        VkBool32 supported = VK_FALSE;
        G.vkGetPhysicalDeviceSurfaceSupportKHR(static_cast<VkPhysicalDevice>(device_->GetVkPhysicalDevice()),
                                               device_->GetQueueFamilyIndex(), surface_, &supported);
        if (!supported) {
            Report(DEBUG_MESSAGE_SEVERITY_ERROR, "The device's queue cannot present to this window");
            return false;
        }
        // Created unsignalled, as vkAcquireNextImageKHR requires of the fence it is given.
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        device_->F().vkCreateFence(device_->Handle(), &fci, nullptr, &acquireFence_);
        // Must be set before CreateChain, which picks the present mode from it.
        vsyncActive_ = desc_.VSync;
        return CreateChain() && Acquire();
    }

    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
        ObjectBase<ISwapChainVk>::QueryInterface(iid, pp);
    }

    void Present(Uint32 syncInterval) override {
        // No image is held, for example after a minimised window made CreateChain give up. Nothing
        // is presented in this call; it only tries to get a chain and an image for the next frame.
        if (!swapchain_ || imageIndex_ == UINT32_MAX) {
            Recreate();
            return;
        }
        TextureVk* back = backBuffers_[imageIndex_].RawPtr();
        // The presentation engine accepts an image only in the present layout, so the transition
        // has to be recorded before the submission that ends the frame.
        ctx_->TransitionTexture(back, RESOURCE_STATE_PRESENT);
        // The semaphore is chosen by image index, not by frame. An image that has been acquired
        // again is no longer held by its earlier present, so that image's semaphore is free to be
        // signalled again.
        ctx_->Submit(renderDone_[imageIndex_]);
        BootMilestone("first frame submitted");
        VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        pi.waitSemaphoreCount = 1;
        pi.pWaitSemaphores = &renderDone_[imageIndex_];
        pi.swapchainCount = 1;
        pi.pSwapchains = &swapchain_;
        pi.pImageIndices = &imageIndex_;
        VkResult r;
        {
            // Vulkan requires access to a queue to be externally synchronised, so the present
            // takes the device's queue lock.
            std::lock_guard<std::mutex> lock(device_->QueueMutex());
            r = device_->F().vkQueuePresentKHR(device_->Queue(), &pi);
        }
        // The image belongs to the window system from here on, so GetCurrentBackBufferRTV returns
        // null until another acquire succeeds.
        imageIndex_ = UINT32_MAX;
        BootMilestone("first frame handed to the window system");
        ctx_->FinishFrame();
        const bool wantVsync = syncInterval != 0;
        // The present mode is fixed when a swap chain is created, so a change of vsync needs a new
        // one. With vsync on, the first Present(0) stores false and rebuilds; the following
        // Present(0) finds the values equal and just acquires.
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR || wantVsync != vsyncActive_) {
            vsyncActive_ = wantVsync;
            Recreate();
            return;
        }
        if (r != VK_SUCCESS) Report(DEBUG_MESSAGE_SEVERITY_ERROR, "vkQueuePresentKHR failed (" + std::to_string(int(r)) + ")");
        if (!Acquire()) Recreate();
    }

    const SwapChainDesc& GetDesc() const override { return desc_; }

    // A zero or unchanged size is ignored. The new size is only a request: CreateChain overwrites
    // it with the surface's own extent when the surface reports one, so GetDesc may return
    // something else afterwards.
    void Resize(Uint32 w, Uint32 h, SURFACE_TRANSFORM) override {
        if (w == 0 || h == 0 || (w == desc_.Width && h == desc_.Height)) return;
        desc_.Width = w;
        desc_.Height = h;
        Recreate();
    }
    void SetFullscreenMode() override {}
    void SetWindowedMode() override {}
    void SetMaximumFrameLatency(Uint32) override {}
    // Null while no image is held, so callers have to check. The view belongs to the current image
    // and must be fetched again after each Present or Resize.
    ITextureView* GetCurrentBackBufferRTV() override {
        if (imageIndex_ == UINT32_MAX || imageIndex_ >= backBuffers_.size()) return nullptr;
        return backBuffers_[imageIndex_]->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    }
    // Null when no depth format was asked for or none of the candidates could be created.
    ITextureView* GetDepthBufferDSV() override {
        return depth_ ? depth_->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL) : nullptr;
    }
    // Rises with each swap chain created, so a changed value tells a caller that earlier back
    // buffer and depth views are out of date.
    Uint32 GetCreationCount() const override { return creations_; }
    bool IsVSyncActive() const override { return vsyncActive_; }

private:
    // Builds a chain from desc_ and the surface's current limits, then writes the format, size and
    // buffer count really obtained back into desc_. A later rebuild therefore starts from those
    // values, not from the ones first requested. It acquires nothing; callers follow it with
    // Acquire.
    bool CreateChain() {
        auto& G = Fn();
        auto phys = static_cast<VkPhysicalDevice>(device_->GetVkPhysicalDevice());
        VkSurfaceCapabilitiesKHR caps;
        if (G.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(phys, surface_, &caps) != VK_SUCCESS) return false;
        uint32_t n = 0;
        G.vkGetPhysicalDeviceSurfaceFormatsKHR(phys, surface_, &n, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(n);
        G.vkGetPhysicalDeviceSurfaceFormatsKHR(phys, surface_, &n, formats.data());
        if (formats.empty()) return false;
        // The requested format, else its channel-swapped twin of the same sRGB-ness, else
        // the surface's first.
        const bool srgb = IsSrgb(desc_.ColorBufferFormat);
        // A request for TEX_FORMAT_RGBA8_UNORM_SRGB yields TEX_FORMAT_BGRA8_UNORM_SRGB as second
        // choice. Any format other than the two RGBA8 ones gets an RGBA8 format as its second
        // choice.
        const TEXTURE_FORMAT wanted[] = {desc_.ColorBufferFormat,
                                         WithSrgb(desc_.ColorBufferFormat == TEX_FORMAT_RGBA8_UNORM ||
                                                          desc_.ColorBufferFormat == TEX_FORMAT_RGBA8_UNORM_SRGB
                                                      ? TEX_FORMAT_BGRA8_UNORM
                                                      : TEX_FORMAT_RGBA8_UNORM,
                                                  srgb)};
        VkSurfaceFormatKHR chosen = formats[0];
        bool found = false;
        for (TEXTURE_FORMAT w : wanted) {
            // The outer loop runs over the wanted formats, so preference follows their order and
            // not the surface's. Only the format is compared; the colour space comes along with
            // the entry that matched.
            for (const auto& f : formats)
                if (f.format == ToVkFormat(w)) {
                    chosen = f;
                    found = true;
                    break;
                }
            if (found) break;
        }
        TEXTURE_FORMAT colour = FromVkFormat(chosen.format);
        // Reached when the surface's format has no TEXTURE_FORMAT equivalent, in which case the
        // images could not be described as textures.
        if (colour == TEX_FORMAT_UNKNOWN) return false;
        desc_.ColorBufferFormat = colour;

        uint32_t pm = 0;
        G.vkGetPhysicalDeviceSurfacePresentModesKHR(phys, surface_, &pm, nullptr);
        std::vector<VkPresentModeKHR> modes(pm);
        G.vkGetPhysicalDeviceSurfacePresentModesKHR(phys, surface_, &pm, modes.data());
        // Vulkan guarantees FIFO on a surface that can be presented to, so it needs no lookup.
        // Without vsync, immediate is preferred over mailbox, and FIFO stays if neither is
        // offered.
        VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
        if (!vsyncActive_) {
            for (VkPresentModeKHR m : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR})
                if (std::find(modes.begin(), modes.end(), m) != modes.end()) {
                    mode = m;
                    break;
                }
        }
        presentMode_ = mode;

        if (caps.maxImageExtent.width == 0 || caps.maxImageExtent.height == 0) {
            // A minimised window has no size to present at; try again on a later present.
            DestroyChain();
            return false;
        }
        VkExtent2D extent = caps.currentExtent;
        // A width of 0xFFFFFFFF is Vulkan's way of saying that the swap chain decides the size, so
        // the requested one is used.
        if (extent.width == 0xFFFFFFFFu) extent = {desc_.Width, desc_.Height};
        // The lower bound is raised to 1 because a swap chain extent may not be zero.
        extent.width = std::clamp(extent.width, std::max(1u, caps.minImageExtent.width), std::max(1u, caps.maxImageExtent.width));
        extent.height = std::clamp(extent.height, std::max(1u, caps.minImageExtent.height), std::max(1u, caps.maxImageExtent.height));
        desc_.Width = extent.width;
        desc_.Height = extent.height;
        // With BufferCount 2 and a surface minimum of 3 this asks for 3; with BufferCount 8 and a
        // maximum of 4 it asks for 4. A maximum of 0 means the surface sets no upper limit.
        uint32_t count = std::max(desc_.BufferCount, caps.minImageCount);
        if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);

        VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
        ci.surface = surface_;
        ci.minImageCount = count;
        ci.imageFormat = chosen.format;
        ci.imageColorSpace = chosen.colorSpace;
        ci.imageExtent = extent;
        ci.imageArrayLayers = 1;
        // Colour attachment use is guaranteed for surfaces, while copying and sampling are
        // optional and are requested only where the surface reports them.
        ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                        (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                     VK_IMAGE_USAGE_SAMPLED_BIT));
        ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        ci.preTransform = caps.currentTransform;
        ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        if (!(caps.supportedCompositeAlpha & ci.compositeAlpha)) {
            // Takes the lowest supported bit when opaque is not available: a mask of 12 (4 and 8)
            // gives 4.
            for (uint32_t bit = 1; bit <= 8; bit <<= 1)
                if (caps.supportedCompositeAlpha & bit) {
                    ci.compositeAlpha = VkCompositeAlphaFlagBitsKHR(bit);
                    break;
                }
        }
        ci.presentMode = mode;
        ci.clipped = VK_TRUE;
        // The old chain is handed over while it still exists, so DestroyChain may only run after
        // the create call. It runs before the result is checked because Vulkan retires the old
        // chain even if creation fails.
        ci.oldSwapchain = swapchain_;
        const auto& F = device_->F();
        VkSwapchainKHR created = VK_NULL_HANDLE;
        VkResult r = F.vkCreateSwapchainKHR(device_->Handle(), &ci, nullptr, &created);
        DestroyChain();
        if (r != VK_SUCCESS) {
            Report(DEBUG_MESSAGE_SEVERITY_ERROR, "vkCreateSwapchainKHR failed (" + std::to_string(int(r)) + ")");
            return false;
        }
        // Assigned after DestroyChain, which would otherwise destroy the new handle.
        swapchain_ = created;
        ++creations_;
        desc_.VSync = vsyncActive_;

        // The requested count was only a minimum, so the real number of images is read back and
        // stored in desc_.
        F.vkGetSwapchainImagesKHR(device_->Handle(), swapchain_, &count, nullptr);
        std::vector<VkImage> images(count);
        F.vkGetSwapchainImagesKHR(device_->Handle(), swapchain_, &count, images.data());
        desc_.BufferCount = count;
        for (uint32_t i = 0; i < count; ++i) {
            TextureDesc td;
            std::string name = "Swap chain back buffer " + std::to_string(i);
            td.Name = name.c_str();
            td.Type = RESOURCE_DIM_TEX_2D;
            td.Width = extent.width;
            td.Height = extent.height;
            td.Format = colour;
            td.BindFlags = BIND_RENDER_TARGET;
            RefCntAutoPtr<TextureVk> t;
            t.Attach(MakeNewRCObj<TextureVk>(device_, td));
            // The texture wraps an image owned by the swap chain. On failure imageIndex_ is still
            // UINT32_MAX from DestroyChain, so the next Present rebuilds.
            if (!t->Init(images[i])) return false;
            backBuffers_.push_back(t);
            VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            VkSemaphore s = VK_NULL_HANDLE;
            F.vkCreateSemaphore(device_->Handle(), &sci, nullptr, &s);
            // Pushed in step with backBuffers_, so one image index addresses both lists.
            renderDone_.push_back(s);
        }
        if (desc_.DepthBufferFormat != TEX_FORMAT_UNKNOWN) {
            // The planned depth format, else the closest one the device renders to.
            TEXTURE_FORMAT depthFormats[] = {desc_.DepthBufferFormat, TEX_FORMAT_D32_FLOAT_S8X24_UINT,
                                             TEX_FORMAT_D24_UNORM_S8_UINT, TEX_FORMAT_D32_FLOAT};
            // Stops at the first format that is supported and whose texture is really created. If
            // none works the chain still counts as built, without a depth buffer.
            for (TEXTURE_FORMAT f : depthFormats) {
                if (!device_->IsTextureFormatSupported(f, BIND_DEPTH_STENCIL, 1)) continue;
                TextureDesc td;
                td.Name = "Swap chain depth buffer";
                td.Type = RESOURCE_DIM_TEX_2D;
                td.Width = extent.width;
                td.Height = extent.height;
                td.Format = f;
                td.BindFlags = BIND_DEPTH_STENCIL;
                td.ClearValue.Depth = desc_.DefaultDepthValue;
                device_->CreateTexture(td, nullptr, reinterpret_cast<ITexture**>(&depth_));
                if (depth_) {
                    desc_.DepthBufferFormat = f;
                    break;
                }
            }
        }
        return true;
    }

    // Tears down in dependency order: pending work is submitted and finished, the wrapping
    // textures are released, and only then are the semaphores and the swap chain that owns the
    // images destroyed. It may be called with nothing built, and leaves the members ready for a
    // new chain.
    void DestroyChain() {
        const auto& F = device_->F();
        if (!backBuffers_.empty() || swapchain_) {
            ctx_->Flush();
            F.vkDeviceWaitIdle(device_->Handle());
            device_->ReleaseStaleResources(true);
        }
        backBuffers_.clear();
        depth_.Release();
        // Repeated because the references were dropped only just above, and this has to happen
        // before the swap chain is destroyed.
        device_->ReleaseStaleResources(true);
        for (VkSemaphore s : renderDone_) F.vkDestroySemaphore(device_->Handle(), s, nullptr);
        renderDone_.clear();
        if (swapchain_) F.vkDestroySwapchainKHR(device_->Handle(), swapchain_, nullptr);
        swapchain_ = VK_NULL_HANDLE;
        imageIndex_ = UINT32_MAX;
    }

    // Gets the next image and blocks on the CPU until it can be used, so the frame's submission
    // needs no acquire semaphore. A false return after the acquire call leaves imageIndex_ at
    // UINT32_MAX.
    bool Acquire() {
        if (!swapchain_) return false;
        const auto& F = device_->F();
        // The previous acquire left the fence signalled, and it must be unsignalled before it is
        // passed in again.
        F.vkResetFences(device_->Handle(), 1, &acquireFence_);
        VkResult r = F.vkAcquireNextImageKHR(device_->Handle(), swapchain_, 5'000'000'000ull, VK_NULL_HANDLE,
                                             acquireFence_, &imageIndex_);
        // A suboptimal result still delivers an image, so it is used and the rebuild is left to
        // Present. A timeout after five seconds counts as a failure.
        if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
            imageIndex_ = UINT32_MAX;
            return false;
        }
        F.vkWaitForFences(device_->Handle(), 1, &acquireFence_, VK_TRUE, 5'000'000'000ull);
        if (imageIndex_ >= backBuffers_.size()) {
            imageIndex_ = UINT32_MAX;
            return false;
        }
        // A presented image's contents are gone; it starts over.
        backBuffers_[imageIndex_]->SetState(RESOURCE_STATE_UNDEFINED);
        return true;
    }

    // The outcome is not reported; Present notices a missing chain or image and calls this again.
    void Recreate() {
        if (CreateChain()) Acquire();
    }

    RenderDeviceVk* device_;
    DeviceContextVk* ctx_;
    SwapChainDesc desc_;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkPresentModeKHR presentMode_ = VK_PRESENT_MODE_FIFO_KHR;
    VkFence acquireFence_ = VK_NULL_HANDLE;
    // Indexed by swap chain image, as is renderDone_.
    std::vector<RefCntAutoPtr<TextureVk>> backBuffers_;
    std::vector<VkSemaphore> renderDone_;
    RefCntAutoPtr<TextureVk> depth_;
    // UINT32_MAX means that no image is currently acquired.
    uint32_t imageIndex_ = UINT32_MAX;
    // Holds the vsync setting last asked for, which Present compares with its syncInterval.
    bool vsyncActive_ = true;
    Uint32 creations_ = 0;
};

}  // namespace

// Leaves *pp null on every failure, and does nothing at all when pp is null. On success the caller
// receives the new object's reference.
void CreateSwapChainVkImpl(IRenderDevice* pDevice, IDeviceContext* pContext, const SwapChainDesc& desc,
                           const NativeWindow& window, ISwapChain** pp) {
    if (!pp) return;
    *pp = nullptr;
    // A null pointer or an object from another backend both give null here and end in the same
    // error below.
    auto* dev = dynamic_cast<RenderDeviceVk*>(pDevice);
    auto* ctx = dynamic_cast<DeviceContextVk*>(pContext);
    if (!dev || !ctx || ctx->IsDeferred()) {
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "A swap chain needs the device and its immediate context");
        return;
    }
    auto* sc = MakeNewRCObj<SwapChainVk>(dev, ctx, desc);
    if (!sc->Init(window)) {
        // Drops the only reference, so the destructor frees whatever Init had already created.
        sc->Release();
        return;
    }
    *pp = sc;
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk
