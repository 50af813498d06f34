/*
 * Creates and tears down the Vulkan side of textures, buffers, their views, fences and queries.
 * Constructors only copy the description; Init then makes the Vulkan objects and returns false
 * when it cannot, so an object is usable only after Init has returned true. A texture or buffer
 * turns a view description into a Vulkan view and wraps the handle in a view object. Destructors
 * copy their raw handles into a lambda for the device's DeferDestroy instead of destroying them on
 * the spot, because the object itself is gone by the time the lambda runs.
 */
#include "graphics/Vk/VkObjects.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Oskeldar::Quorvane::Graphics::Vk {

namespace {
// A plain tally that orders no other memory, so relaxed atomics are enough for the add and the
// load.
std::atomic<Int64> g_liveObjects{0};
}  // namespace
void CountLiveObject(Int64 delta) { g_liveObjects.fetch_add(delta, std::memory_order_relaxed); }
Int64 LiveObjects() { return g_liveObjects.load(std::memory_order_relaxed); }

// ---- Texture views ----

TextureViewVk::TextureViewVk(TextureVk* texture, const TextureViewDesc& desc, VkImageView view, bool isDefault)
    : texture_(texture), desc_(desc), view_(view), isDefault_(isDefault), name_(desc.Name ? desc.Name : ""),
      id_(texture->Device()->NextObjectId()) {
    // The copied description still points at the caller's string. It is turned to name_ here
    // because that string may be short-lived: TextureVk::Init passes the buffer of a local
    // std::string.
    desc_.Name = name_.c_str();
    // A created view keeps its texture alive with a reference. A default view must not, since the
    // texture owns it: the reference would form a cycle and the texture's count could never reach
    // zero.
    if (!isDefault_) {
        texture_->AddRef();
        CountLiveObject(1);
    }
}

TextureViewVk::~TextureViewVk() {
    if (view_) {
        // The device pointer and the handle are read into locals first. The lambda must not
        // capture this, and texture_ may be gone after the Release at the end of this destructor.
        RenderDeviceVk* dev = texture_->Device();
        VkImageView v = view_;
        dev->DeferDestroy([dev, v] { dev->F().vkDestroyImageView(dev->Handle(), v, nullptr); });
    }
    if (!isDefault_) {
        CountLiveObject(-1);
        // Has to stay the last step: this may drop the final reference and delete the texture,
        // after which texture_ dangles.
        texture_->Release();
    }
}

void TextureViewVk::QueryInterface(const INTERFACE_ID& iid, IObject** pp) {
    if (!pp) return;
    *pp = nullptr;
    // Only IID_Unknown is answered. For another id the output stays null and no reference is
    // taken.
    if (iid == IID_Unknown) {
        *pp = this;
        AddRef();
    }
}

// A default view lives inside its texture and shares the texture's count.
long TextureViewVk::AddRef() {
    if (isDefault_) return texture_->AddRef();
    return refs_.fetch_add(1) + 1;
}
long TextureViewVk::Release() {
    // The texture's count decides the lifetime here, so a default view never deletes itself; the
    // texture's unique_ptr does that.
    if (isDefault_) return texture_->Release();
    // fetch_sub returns the count before the subtraction, hence the extra - 1. The result is held
    // in a local because refs_ no longer exists after delete this.
    long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}
IReferenceCounters* TextureViewVk::GetReferenceCounters() const { return texture_->GetReferenceCounters(); }
ITexture* TextureViewVk::GetTexture() const { return texture_; }

// ---- Textures ----

TextureVk::TextureVk(RenderDeviceVk* device, const TextureDesc& desc) : DeviceObjectVk(device, desc.Name), desc_(desc) {
    desc_.Name = name_.c_str();
}

// Default views go first, while the texture is still whole, because their destructors call
// texture_->Device(). It also queues their image views ahead of the image they refer to.
TextureVk::~TextureVk() {
    for (auto& v : defaultViews_) v.reset();
    RenderDeviceVk* dev = device_;
    // An image passed in from outside belongs to its provider, so its handle is masked out and
    // never destroyed here.
    VkImage image = ownsImage_ ? image_ : VK_NULL_HANDLE;
    VkBuffer staging = stagingBuffer_;
    VkDeviceMemory mem = memory_;
    // Init may have stopped half way, so each handle is tested on its own. Inside the lambda the
    // image and buffer are destroyed before the memory they are bound to.
    if (image || staging || mem) {
        dev->DeferDestroy([dev, image, staging, mem] {
            if (image) dev->F().vkDestroyImage(dev->Handle(), image, nullptr);
            if (staging) dev->F().vkDestroyBuffer(dev->Handle(), staging, nullptr);
            if (mem) dev->F().vkFreeMemory(dev->Handle(), mem, nullptr);
        });
    }
}

// Takes one of three routes: a staging texture becomes a mapped buffer and returns early, an
// external image is adopted, or an image is created with its own memory. The last two go on to the
// default views. After a failure the handles made so far stay in the members and the destructor
// queues them for destruction.
bool TextureVk::Init(VkImage external) {
    const auto& F = device_->F();
    VkDevice dev = device_->Handle();
    const bool is3D = desc_.Type == RESOURCE_DIM_TEX_3D;
    const bool isCube = desc_.Type == RESOURCE_DIM_TEX_CUBE || desc_.Type == RESOURCE_DIM_TEX_CUBE_ARRAY;
    if (desc_.Type == RESOURCE_DIM_UNDEFINED || desc_.Type == RESOURCE_DIM_BUFFER) {
        QV_VK_ERROR("Texture '" + name_ + "': no texture dimension given");
        return false;
    }
    // ArraySize counts as well, even for 3D textures, where it carries the depth. For the other
    // types a zero would make layers - 1 in MakeView wrap around to a huge number.
    if (desc_.Width == 0 || desc_.Height == 0 || desc_.ArraySize == 0) {
        QV_VK_ERROR("Texture '" + name_ + "': zero size");
        return false;
    }
    format_ = ToVkFormat(desc_.Format);
    if (format_ == VK_FORMAT_UNDEFINED) {
        QV_VK_ERROR("Texture '" + name_ + "': format " + GetTextureFormatAttribs(desc_.Format).Name +
                    " has no Vulkan image format");
        return false;
    }
    // A limit of zero switches the check off. 3D textures are skipped because the limit read here
    // is the one for 2D images.
    const Uint32 maxSide = device_->GetLimits().MaxTexture2DSize;
    if (maxSide && desc_.Type != RESOURCE_DIM_TEX_3D && (desc_.Width > maxSide || desc_.Height > maxSide)) {
        QV_VK_ERROR("Texture '" + name_ + "': " + std::to_string(desc_.Width) + "x" + std::to_string(desc_.Height) +
                    " is past the device's largest side " + std::to_string(maxSide));
        return false;
    }
    // Zero asks for the full chain, counted by halving the longer side down to 1. For 1000x600 the
    // side goes 1000, 500, 250, 125, 62, 31, 15, 7, 3, 1, which gives 10 levels. This runs before
    // the staging check, so a 256x256 staging texture left at zero becomes 9 levels and is
    // refused; staging callers must ask for 1.
    if (desc_.MipLevels == 0) {
        Uint32 m = 1, s = std::max(desc_.Width, desc_.Height);
        while (s > 1) { s >>= 1; ++m; }
        desc_.MipLevels = m;
    }
    const auto& attribs = GetTextureFormatAttribs(desc_.Format);

    if (desc_.Usage == USAGE_STAGING) {
        // A staging texture is a linear buffer of tightly packed rows in host memory.
        if (desc_.SampleCount > 1 || desc_.MipLevels != 1 || attribs.ComponentType == COMPONENT_TYPE_COMPRESSED) {
            QV_VK_ERROR("Staging texture '" + name_ + "': only single-sample, single-mip uncompressed textures");
            return false;
        }
        // Rows carry no alignment padding: 100 texels of 4 bytes give a pitch of 400. Widening to
        // 64 bits before the multiplication keeps large sizes from wrapping.
        stagingRowPitch_ = Uint64(desc_.Width) * attribs.GetElementSize();
        VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bci.size = stagingRowPitch_ * desc_.Height * (is3D ? desc_.ArraySize : desc_.ArraySize);
        bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        if (F.vkCreateBuffer(dev, &bci, nullptr, &stagingBuffer_) != VK_SUCCESS) return false;
        VkMemoryRequirements reqs;
        F.vkGetBufferMemoryRequirements(dev, stagingBuffer_, &reqs);
        // Host-visible memory is a must because the buffer is mapped just below. Cached memory is
        // asked for only when the CPU will read the texels back.
        if (!device_->AllocateMemory(reqs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                     (desc_.CPUAccessFlags & CPU_ACCESS_READ) ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : 0,
                                     memory_, &coherent_)) {
            QV_VK_ERROR("Staging texture '" + name_ + "': out of host memory");
            return false;
        }
        F.vkBindBufferMemory(dev, stagingBuffer_, memory_, 0);
        void* p = nullptr;
        // Mapped once and left mapped for the texture's whole life, so stagingMapped_ stays valid
        // until the memory is freed, which also ends the mapping.
        F.vkMapMemory(dev, memory_, 0, VK_WHOLE_SIZE, 0, &p);
        stagingMapped_ = static_cast<uint8_t*>(p);
        state_ = RESOURCE_STATE_COPY_DEST;
        return true;
    }

    // Neither the support checks nor the allocation apply to an adopted image. Its real format,
    // layer and mip counts must agree with desc_, because MakeView builds views from desc_ alone.
    if (external) {
        image_ = external;
        ownsImage_ = false;
    } else {
        if (!device_->IsTextureFormatSupported(desc_.Format, desc_.BindFlags, desc_.SampleCount)) {
            QV_VK_ERROR("Texture '" + name_ + "': " + attribs.Name + " with " + std::to_string(desc_.SampleCount) +
                        " samples and these bind flags is not supported by the device");
            return false;
        }
        // Mip generation relies on linearly filtered blits, so a format that cannot do them is
        // refused now instead of failing when the mips are made.
        if ((desc_.MiscFlags & MISC_TEXTURE_FLAG_GENERATE_MIPS) && !device_->CanBlitLinear(format_)) {
            QV_VK_ERROR("Texture '" + name_ + "': " + attribs.Name + " cannot be filtered by blits, so its mips cannot be generated");
            return false;
        }
        VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        ici.imageType = is3D ? VK_IMAGE_TYPE_3D
                             : (desc_.Type == RESOURCE_DIM_TEX_1D || desc_.Type == RESOURCE_DIM_TEX_1D_ARRAY)
                                   ? VK_IMAGE_TYPE_1D
                                   : VK_IMAGE_TYPE_2D;
        ici.format = format_;
        // ArraySize means depth for 3D and layers otherwise. With 64x64 and ArraySize 16, a 3D
        // texture gets depth 16 and one layer, while a 2D array gets depth 1 and 16 layers.
        ici.extent = {desc_.Width, desc_.Height, is3D ? desc_.ArraySize : 1};
        ici.mipLevels = desc_.MipLevels;
        ici.arrayLayers = is3D ? 1 : desc_.ArraySize;
        // Vulkan's sample flags have the same numeric value as the count they stand for (4 samples
        // is the bit with value 4), so the cast needs no table. The count must therefore be a
        // power of two.
        ici.samples = VkSampleCountFlagBits(desc_.SampleCount);
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Both transfer usages are set whatever the bind flags say, so the image can be the source
        // or the target of copies and blits.
        ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (desc_.BindFlags & BIND_SHADER_RESOURCE) ici.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
        if (desc_.BindFlags & BIND_RENDER_TARGET) ici.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        if (desc_.BindFlags & BIND_DEPTH_STENCIL) ici.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        if (desc_.BindFlags & BIND_UNORDERED_ACCESS) ici.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
        if (desc_.BindFlags & BIND_INPUT_ATTACHMENT) ici.usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
        // Vulkan allows cube and cube array views only on images created with this flag, and it
        // cannot be added later.
        if (isCube) ici.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (F.vkCreateImage(dev, &ici, nullptr, &image_) != VK_SUCCESS) {
            // Cleared so that the destructor does not queue an undefined handle after a failed
            // call.
            image_ = VK_NULL_HANDLE;
            QV_VK_ERROR("Texture '" + name_ + "': vkCreateImage failed");
            return false;
        }
        VkMemoryRequirements reqs;
        F.vkGetImageMemoryRequirements(dev, image_, &reqs);
        if (!device_->AllocateMemory(reqs, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory_, nullptr)) {
            QV_VK_ERROR("Texture '" + name_ + "': out of device memory");
            return false;
        }
        // Memory must be bound before the first image view is made, so this has to come before the
        // default views.
        F.vkBindImageMemory(dev, image_, memory_, 0);
    }

    // The local name string dies with the lambda call, which is fine because the view copies it.
    // Fields of the description not set here keep their defaults.
    auto addDefault = [&](TEXTURE_VIEW_TYPE type) {
        TextureViewDesc vd;
        vd.ViewType = type;
        std::string n = name_ + (type == TEXTURE_VIEW_SHADER_RESOURCE ? " SRV" : type == TEXTURE_VIEW_RENDER_TARGET ? " RTV" : " DSV");
        vd.Name = n.c_str();
        VkImageView v = MakeView(vd);
        if (!v) return false;
        defaultViews_[type] = std::make_unique<TextureViewVk>(this, vd, v, true);
        return true;
    };
    // A texture that can be a depth target gets no default shader view, even when it is also bound
    // as a shader resource. GetDefaultView returns null for it, and the caller has to ask
    // CreateView for one.
    if ((desc_.BindFlags & BIND_SHADER_RESOURCE) && !(desc_.BindFlags & BIND_DEPTH_STENCIL) &&
        !addDefault(TEXTURE_VIEW_SHADER_RESOURCE))
        return false;
    if ((desc_.BindFlags & BIND_RENDER_TARGET) && !addDefault(TEXTURE_VIEW_RENDER_TARGET)) return false;
    if ((desc_.BindFlags & BIND_DEPTH_STENCIL) && !addDefault(TEXTURE_VIEW_DEPTH_STENCIL)) return false;
    return true;
}

// Returns a bare handle that the caller must wrap or destroy, or null on failure. Zero in the
// format, slice count or mip count means the texture's own format or everything that is left.
VkImageView TextureVk::MakeView(const TextureViewDesc& vd) {
    if (!image_) return VK_NULL_HANDLE;
    const bool is3D = desc_.Type == RESOURCE_DIM_TEX_3D;
    TEXTURE_FORMAT fmt = vd.Format ? vd.Format : desc_.Format;
    VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vci.image = image_;
    const Uint32 layers = is3D ? 1 : desc_.ArraySize;
    // The first slice is clamped to the last layer. With 6 layers, first 2 and count 0 cover
    // layers 2 to 5, and first 9 becomes 5 with one layer. An explicit count is passed on as
    // given.
    const Uint32 first = std::min(vd.FirstArraySlice, layers - 1);
    const Uint32 numLayers = vd.NumArraySlices ? vd.NumArraySlices : layers - first;
    switch (desc_.Type) {
        case RESOURCE_DIM_TEX_1D: vci.viewType = VK_IMAGE_VIEW_TYPE_1D; break;
        case RESOURCE_DIM_TEX_1D_ARRAY: vci.viewType = VK_IMAGE_VIEW_TYPE_1D_ARRAY; break;
        case RESOURCE_DIM_TEX_3D: vci.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
        case RESOURCE_DIM_TEX_CUBE: vci.viewType = VK_IMAGE_VIEW_TYPE_CUBE; break;
        case RESOURCE_DIM_TEX_CUBE_ARRAY: vci.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; break;
        case RESOURCE_DIM_TEX_2D_ARRAY: vci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
        default: vci.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
    }
    // Attachments are addressed as plain layers, not as cube faces. A six-layer view of a cube
    // becomes a 2D array and a view of one face becomes 2D.
    if (vd.ViewType == TEXTURE_VIEW_RENDER_TARGET || vd.ViewType == TEXTURE_VIEW_DEPTH_STENCIL ||
        vd.ViewType == TEXTURE_VIEW_READ_ONLY_DEPTH_STENCIL)
        vci.viewType = numLayers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    vci.format = ToVkFormat(fmt);
    if (vci.format == VK_FORMAT_UNDEFINED) return VK_NULL_HANDLE;
    VkImageAspectFlags aspect = AspectOf(desc_.Format);
    // A shader may sample only one aspect through a view, so for a depth-stencil format the
    // stencil aspect is dropped here. The aspect comes from the texture's format, not from the
    // view's.
    if (vd.ViewType == TEXTURE_VIEW_SHADER_RESOURCE && (aspect & VK_IMAGE_ASPECT_DEPTH_BIT))
        aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    vci.subresourceRange.aspectMask = aspect;
    vci.subresourceRange.baseMipLevel = vd.MostDetailedMip;
    // With 10 mips, MostDetailedMip 3 and no count given, this covers 7 levels. MostDetailedMip
    // must be below MipLevels, or the unsigned subtraction wraps.
    vci.subresourceRange.levelCount = vd.NumMipLevels ? vd.NumMipLevels : desc_.MipLevels - vd.MostDetailedMip;
    // Vulkan requires an attachment view to cover exactly one mip, so a larger request is cut down
    // to the most detailed one.
    if (vd.ViewType == TEXTURE_VIEW_RENDER_TARGET || vd.ViewType == TEXTURE_VIEW_DEPTH_STENCIL)
        vci.subresourceRange.levelCount = 1;
    vci.subresourceRange.baseArrayLayer = first;
    vci.subresourceRange.layerCount = numLayers;
    VkImageView view = VK_NULL_HANDLE;
    if (device_->F().vkCreateImageView(device_->Handle(), &vci, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
    return view;
}

void TextureVk::CreateView(const TextureViewDesc& desc, ITextureView** pp) {
    if (!pp) return;
    *pp = nullptr;
    if (IsStaging()) {
        QV_VK_ERROR("Texture '" + name_ + "': staging textures have no views");
        return;
    }
    VkImageView v = MakeView(desc);
    if (!v) {
        QV_VK_ERROR("Texture '" + name_ + "': view creation failed");
        return;
    }
    auto* view = new TextureViewVk(this, desc, v, false);
    // This reference belongs to the caller, who gives it back with Release.
    view->AddRef();
    *pp = view;
}

// Hands out a borrowed pointer without adding a reference. The result is null for a type past the
// end and for views the bind flags did not call for.
ITextureView* TextureVk::GetDefaultView(TEXTURE_VIEW_TYPE type) {
    return type < TEXTURE_VIEW_NUM_VIEWS ? defaultViews_[type].get() : nullptr;
}

// ---- Buffers ----

BufferViewVk::BufferViewVk(RenderDeviceVk* device, BufferVk* buffer, const BufferViewDesc& desc, VkBufferView view)
    : DeviceObjectVk(device, desc.Name), buffer_(buffer), desc_(desc), view_(view) {
    desc_.Name = name_.c_str();
}
BufferViewVk::~BufferViewVk() {
    if (view_) {
        RenderDeviceVk* dev = device_;
        VkBufferView v = view_;
        dev->DeferDestroy([dev, v] { dev->F().vkDestroyBufferView(dev->Handle(), v, nullptr); });
    }
}
IBuffer* BufferViewVk::GetBuffer() const { return buffer_.RawPtr(); }

BufferVk::BufferVk(RenderDeviceVk* device, const BufferDesc& desc) : DeviceObjectVk(device, desc.Name), desc_(desc) {
    desc_.Name = name_.c_str();
}

// A dynamic buffer returns from Init before making a handle of its own, so it has nothing to
// queue.
BufferVk::~BufferVk() {
    RenderDeviceVk* dev = device_;
    VkBuffer b = buffer_;
    VkDeviceMemory m = memory_;
    if (b || m)
        dev->DeferDestroy([dev, b, m] {
            if (b) dev->F().vkDestroyBuffer(dev->Handle(), b, nullptr);
            if (m) dev->F().vkFreeMemory(dev->Handle(), m, nullptr);
        });
}

// Dynamic buffers get only a table of per-context regions. The others get a VkBuffer with its own
// memory, mapped when the usage is staging or unified.
bool BufferVk::Init(const BufferData* data) {
    if (desc_.Size == 0) {
        QV_VK_ERROR("Buffer '" + name_ + "': zero size");
        return false;
    }
    if (desc_.Usage == USAGE_IMMUTABLE && (!data || !data->pData)) {
        QV_VK_ERROR("Buffer '" + name_ + "': an immutable buffer needs initial data");
        return false;
    }
    // No region exists yet and the initial data is not looked at. Until SetDynamic records a
    // region for a context, Resolve returns false for it.
    if (desc_.Usage == USAGE_DYNAMIC) {
        if (!(desc_.CPUAccessFlags & CPU_ACCESS_WRITE)) {
            QV_VK_ERROR("Buffer '" + name_ + "': a dynamic buffer needs CPU write access");
            return false;
        }
        // Storage comes from the contexts' dynamic heaps, one region per map with discard.
        dynamic_.resize(device_->ContextCount());
        return true;
    }
    const auto& F = device_->F();
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = desc_.Size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (desc_.BindFlags & BIND_VERTEX_BUFFER) bci.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (desc_.BindFlags & BIND_INDEX_BUFFER) bci.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (desc_.BindFlags & BIND_UNIFORM_BUFFER) bci.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (desc_.BindFlags & BIND_INDIRECT_DRAW_ARGS) bci.usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    // Formatted buffers are read through texel buffer views, while the other modes are bound as
    // storage buffers, so the usage bit depends on the mode.
    if (desc_.BindFlags & BIND_SHADER_RESOURCE)
        bci.usage |= desc_.Mode == BUFFER_MODE_FORMATTED ? VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT
                                                         : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (desc_.BindFlags & BIND_UNORDERED_ACCESS)
        bci.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    if (F.vkCreateBuffer(device_->Handle(), &bci, nullptr, &buffer_) != VK_SUCCESS) {
        buffer_ = VK_NULL_HANDLE;
        QV_VK_ERROR("Buffer '" + name_ + "': vkCreateBuffer failed");
        return false;
    }
    VkMemoryRequirements reqs;
    F.vkGetBufferMemoryRequirements(device_->Handle(), buffer_, &reqs);
    const bool hostVisible = desc_.Usage == USAGE_STAGING || desc_.Usage == USAGE_UNIFIED;
    // For host memory, CPU readers prefer cached memory, since uncached reads are slow; the rest
    // prefer coherent memory. coherent_ records what kind was obtained, and other usages go to
    // device-local memory.
    bool ok = hostVisible ? device_->AllocateMemory(reqs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                                    (desc_.CPUAccessFlags & CPU_ACCESS_READ) ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT
                                                                                             : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                                    memory_, &coherent_)
                          : device_->AllocateMemory(reqs, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory_, nullptr);
    if (!ok) {
        QV_VK_ERROR("Buffer '" + name_ + "': out of memory");
        return false;
    }
    F.vkBindBufferMemory(device_->Handle(), buffer_, memory_, 0);
    if (hostVisible) {
        void* p = nullptr;
        F.vkMapMemory(device_->Handle(), memory_, 0, VK_WHOLE_SIZE, 0, &p);
        mapped_ = static_cast<uint8_t*>(p);
        // The copy stops at the smaller size: 100 bytes of data for a 64-byte buffer copy 64, and
        // shorter data leaves the tail unset.
        if (data && data->pData) std::memcpy(mapped_, data->pData, std::min<Uint64>(data->DataSize, desc_.Size));
    }
    return true;
}

// Finds the VkBuffer and start offset to bind for a context. A dynamic buffer lives somewhere
// inside a larger heap buffer, so the offset must be added to any offset within the buffer; other
// buffers start at 0.
bool BufferVk::Resolve(Uint32 ctx, VkBuffer& buffer, Uint64& offset) const {
    if (desc_.Usage == USAGE_DYNAMIC) {
        if (ctx >= dynamic_.size() || !dynamic_[ctx].buffer) return false;
        buffer = dynamic_[ctx].buffer;
        offset = dynamic_[ctx].offset;
        return true;
    }
    buffer = buffer_;
    offset = 0;
    return buffer_ != VK_NULL_HANDLE;
}

void BufferVk::SetDynamic(Uint32 ctx, const DynamicAllocation& alloc) {
    // Replaces the region of this context only; other contexts keep theirs. The table is empty for
    // buffers that are not dynamic, which makes the call a no-op for them.
    if (ctx < dynamic_.size()) dynamic_[ctx] = alloc;
}

IBufferView* BufferVk::GetDefaultView(BUFFER_VIEW_TYPE type) {
    // A formatted view needs a format, and there is none to assume here, so such buffers have no
    // default view. The others are built on first request, kept by the buffer and returned without
    // an added reference.
    if (desc_.Mode != BUFFER_MODE_STRUCTURED && desc_.Mode != BUFFER_MODE_RAW) return nullptr;
    BufferViewDesc vd;
    vd.ViewType = type;
    if (type == BUFFER_VIEW_SHADER_RESOURCE && (desc_.BindFlags & BIND_SHADER_RESOURCE)) {
        if (!defaultSrv_) defaultSrv_ = std::make_unique<DefaultBufferViewVk>(this, vd);
        return defaultSrv_.get();
    }
    if (type == BUFFER_VIEW_UNORDERED_ACCESS && (desc_.BindFlags & BIND_UNORDERED_ACCESS)) {
        if (!defaultUav_) defaultUav_ = std::make_unique<DefaultBufferViewVk>(this, vd);
        return defaultUav_.get();
    }
    return nullptr;
}

void BufferVk::CreateView(const BufferViewDesc& desc, IBufferView** pp) {
    if (!pp) return;
    *pp = nullptr;
    // A width of zero means up to the end. For a 256-byte buffer, offset 192 with width 128
    // reaches 320 and is refused, while width 0 covers the last 64 bytes.
    if (desc.ByteOffset > desc_.Size || (desc.ByteWidth && desc.ByteOffset + desc.ByteWidth > desc_.Size)) {
        QV_VK_ERROR("Buffer '" + name_ + "': view range outside the buffer");
        return;
    }
    VkBufferView view = VK_NULL_HANDLE;
    // Vulkan has view objects only for texel buffers. Structured and raw views keep a null handle
    // and just carry the range.
    if (desc_.Mode == BUFFER_MODE_FORMATTED && buffer_) {
        VkBufferViewCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
        ci.buffer = buffer_;
        ci.format = ToVkFormat(desc.Format);
        ci.offset = desc.ByteOffset;
        ci.range = desc.ByteWidth ? desc.ByteWidth : VK_WHOLE_SIZE;
        // The format is tested first so that an undefined one never reaches the Vulkan call.
        if (ci.format == VK_FORMAT_UNDEFINED ||
            device_->F().vkCreateBufferView(device_->Handle(), &ci, nullptr, &view) != VK_SUCCESS) {
            QV_VK_ERROR("Buffer '" + name_ + "': formatted view creation failed");
            return;
        }
    }
    *pp = MakeNewRCObj<BufferViewVk>(device_, this, desc, view);
}

// ---- Fences: timeline semaphores ----

FenceVk::FenceVk(RenderDeviceVk* device, const FenceDesc& desc) : DeviceObjectVk(device, desc.Name), desc_(desc) {
    desc_.Name = name_.c_str();
}
FenceVk::~FenceVk() {
    if (semaphore_) {
        RenderDeviceVk* dev = device_;
        VkSemaphore s = semaphore_;
        dev->DeferDestroy([dev, s] { dev->F().vkDestroySemaphore(dev->Handle(), s, nullptr); });
    }
}
bool FenceVk::Init() {
    VkSemaphoreTypeCreateInfo tci{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    tci.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Chaining the type makes this a timeline semaphore, a counter that only grows, and not a
    // binary one. The brace initialisation leaves its starting value at 0.
    sci.pNext = &tci;
    if (device_->F().vkCreateSemaphore(device_->Handle(), &sci, nullptr, &semaphore_) != VK_SUCCESS) {
        semaphore_ = VK_NULL_HANDLE;
        QV_VK_ERROR("Fence '" + name_ + "': semaphore creation failed");
        return false;
    }
    return true;
}
Uint64 FenceVk::GetCompletedValue() {
    uint64_t v = 0;
    device_->F().vkGetSemaphoreCounterValue(device_->Handle(), semaphore_, &v);
    return v;
}
void FenceVk::Signal(Uint64 value) {
    if (desc_.Type != FENCE_TYPE_GENERAL) {
        QV_VK_ERROR("Fence '" + name_ + "': only general fences are signalled by the host");
        return;
    }
    // A timeline value must go up, and signalling the present value or a lower one is invalid.
    // With the counter at 5, Signal(3) and Signal(5) do nothing and Signal(8) moves it.
    if (value <= GetCompletedValue()) return;
    VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    si.semaphore = semaphore_;
    si.value = value;
    device_->F().vkSignalSemaphore(device_->Handle(), &si);
}
void FenceVk::Wait(Uint64 value) {
    VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wi.semaphoreCount = 1;
    wi.pSemaphores = &semaphore_;
    wi.pValues = &value;
    // Blocks the calling thread with the longest possible timeout, so something must bring the
    // counter to the value or the call does not come back.
    device_->F().vkWaitSemaphores(device_->Handle(), &wi, UINT64_MAX);
}

// ---- Queries ----

QueryVk::QueryVk(RenderDeviceVk* device, const QueryDesc& desc) : DeviceObjectVk(device, desc.Name), desc_(desc) {
    desc_.Name = name_.c_str();
}
QueryVk::~QueryVk() {
    if (pool_) {
        RenderDeviceVk* dev = device_;
        VkQueryPool p = pool_;
        dev->DeferDestroy([dev, p] { dev->F().vkDestroyQueryPool(dev->Handle(), p, nullptr); });
    }
}
bool QueryVk::Init() {
    if (desc_.Type != QUERY_TYPE_DURATION && desc_.Type != QUERY_TYPE_TIMESTAMP) {
        QV_VK_ERROR("Query '" + name_ + "': only duration and timestamp queries are available");
        return false;
    }
    // Also protects GetData, which divides by the period.
    if (device_->TimestampPeriod() <= 0) {
        QV_VK_ERROR("Query '" + name_ + "': the device's queue has no timestamps");
        return false;
    }
    VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    // Every query gets two slots: a duration uses 0 and 1 as start and end, and a timestamp uses
    // only slot 1.
    ci.queryCount = 2;
    if (device_->F().vkCreateQueryPool(device_->Handle(), &ci, nullptr, &pool_) != VK_SUCCESS) {
        pool_ = VK_NULL_HANDLE;
        return false;
    }
    return true;
}
bool QueryVk::GetData(void* pData, Uint32 dataSize, bool autoInvalidate) {
    // Results are read only in state 2. autoInvalidate sets the state to 0 after a good read, so a
    // repeated call then returns false until the query is in state 2 again.
    if (state_ != 2) return false;
    uint64_t ts[2] = {0, 0};
    const Uint32 n = desc_.Type == QUERY_TYPE_DURATION ? 2 : 1;
    // A timestamp is read from slot 1, but it lands in ts[0] because the result array is filled
    // from its start.
    const Uint32 first = desc_.Type == QUERY_TYPE_DURATION ? 0 : 1;
    VkResult r = device_->F().vkGetQueryPoolResults(device_->Handle(), pool_, first, n, sizeof(ts), ts,
                                                    sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    // No wait flag is passed, so results that are not ready come back as a non-success code. The
    // state is left alone and the caller can simply ask again.
    if (r != VK_SUCCESS) return false;
    // The period is in nanoseconds per tick and the result in ticks per second, rounded to
    // nearest: a period of 40 gives 25000000.
    const Uint64 frequency = Uint64(1e9 / double(device_->TimestampPeriod()) + 0.5);
    if (desc_.Type == QUERY_TYPE_DURATION) {
        if (pData && dataSize >= sizeof(QueryDataDuration)) {
            auto* out = static_cast<QueryDataDuration*>(pData);
            out->Type = QUERY_TYPE_DURATION;
            // The subtraction is unsigned, so an end of 40 after a start of 100 would give a huge
            // number; it is reported as 0 instead.
            out->Duration = ts[1] >= ts[0] ? ts[1] - ts[0] : 0;
            out->Frequency = frequency;
        }
    } else if (pData && dataSize >= 24) {
        auto* out = static_cast<Uint64*>(pData);
        out[0] = QUERY_TYPE_TIMESTAMP;
        out[1] = ts[0];
        out[2] = frequency;
    }
    // Reached even when pData is null or too small. Nothing is written then, but the call still
    // returns true and the state can still be reset.
    if (autoInvalidate) state_ = 0;
    return true;
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk

namespace Oskeldar::Quorvane::Graphics {
Int64 LiveDeviceObjectCount() { return Vk::LiveObjects(); }
}  // namespace Oskeldar::Quorvane::Graphics
