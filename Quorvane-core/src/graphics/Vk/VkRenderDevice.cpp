#include "graphics/Vk/VkObjects.h"

#include <algorithm>
#include <cstring>

namespace Oskeldar::Quorvane::Graphics::Vk {
namespace {
std::atomic<DebugMessageCallbackType> g_callback{nullptr};

VKAPI_ATTR VkBool32 VKAPI_CALL OnVulkanMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                               VkDebugUtilsMessageTypeFlagsEXT,
                                               const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    DEBUG_MESSAGE_SEVERITY s = DEBUG_MESSAGE_SEVERITY_INFO;
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) s = DEBUG_MESSAGE_SEVERITY_ERROR;
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) s = DEBUG_MESSAGE_SEVERITY_WARNING;
    std::string text;
    if (data && data->pMessageIdName) text = std::string(data->pMessageIdName) + ": ";
    if (data && data->pMessage) text += data->pMessage;
    if (auto cb = g_callback.load()) cb(s, text.c_str(), nullptr, nullptr, 0);
    return VK_FALSE;
}

bool HasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
    for (const auto& e : list)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}
}  // namespace

void Report(DEBUG_MESSAGE_SEVERITY severity, const std::string& message, const char* function, const char* file,
            int line) {
    if (auto cb = g_callback.load()) cb(severity, message.c_str(), function, file, line);
}

RenderDeviceVk::RenderDeviceVk() : ObjectBase<IRenderDeviceVk>(IID_RenderDeviceVk) {}

void RenderDeviceVk::QueryInterface(const INTERFACE_ID& iid, IObject** pp) {
    if (!pp) return;
    *pp = nullptr;
    if (iid == IID_RenderDeviceVk || iid == IID_Unknown) {
        *pp = this;
        AddRef();
    }
}

bool RenderDeviceVk::Init(const EngineVkCreateInfo& ci) {
    ci_ = ci;
    std::string reason;
    if (!LoadLoader(&reason)) {
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "Failed to load the Vulkan loader: " + reason);
        return false;
    }
    Functions& g = Fn();
    uint32_t apiVersion = VK_API_VERSION_1_0;
    if (g.vkEnumerateInstanceVersion) g.vkEnumerateInstanceVersion(&apiVersion);
    if (apiVersion < VK_API_VERSION_1_2) {
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "The Vulkan loader offers no Vulkan 1.2 instance");
        return false;
    }
    uint32_t count = 0;
    g.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> instExts(count);
    g.vkEnumerateInstanceExtensionProperties(nullptr, &count, instExts.data());
    std::vector<const char*> enabled;
    for (const char* name : {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", VK_EXT_DEBUG_UTILS_EXTENSION_NAME})
        if (HasExtension(instExts, name)) enabled.push_back(name);
    const bool debugUtils = HasExtension(instExts, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

    std::vector<const char*> layers;
    if (ci.EnableValidation) {
        g.vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> props(count);
        g.vkEnumerateInstanceLayerProperties(&count, props.data());
        for (const auto& p : props)
            if (std::strcmp(p.layerName, "VK_LAYER_KHRONOS_validation") == 0) layers.push_back("VK_LAYER_KHRONOS_validation");
        if (layers.empty())
            Report(DEBUG_MESSAGE_SEVERITY_WARNING, "Validation was requested but VK_LAYER_KHRONOS_validation is not installed");
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Quorvane";
    app.pEngineName = "Quorvane";
    app.apiVersion = VK_API_VERSION_1_2;
    VkDebugUtilsMessengerCreateInfoEXT dbg{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    dbg.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    dbg.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                      VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    dbg.pfnUserCallback = OnVulkanMessage;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = uint32_t(enabled.size());
    ici.ppEnabledExtensionNames = enabled.data();
    ici.enabledLayerCount = uint32_t(layers.size());
    ici.ppEnabledLayerNames = layers.data();
    if (debugUtils) ici.pNext = &dbg;
    if (g.vkCreateInstance(&ici, nullptr, &instance_) != VK_SUCCESS) {
        instance_ = VK_NULL_HANDLE;
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "vkCreateInstance failed: no Vulkan driver is installed or usable");
        return false;
    }
    KeepDriversLoaded();
    LoadInstanceFunctions(instance_);
    if (debugUtils && g.vkCreateDebugUtilsMessengerEXT)
        g.vkCreateDebugUtilsMessengerEXT(instance_, &dbg, nullptr, &messenger_);

    g.vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> phys(count);
    if (count) g.vkEnumeratePhysicalDevices(instance_, &count, phys.data());
    // Prefer a discrete GPU, then an integrated one, then anything with a graphics queue.
    int bestScore = -1;
    for (VkPhysicalDevice p : phys) {
        VkPhysicalDeviceProperties props;
        g.vkGetPhysicalDeviceProperties(p, &props);
        if (props.apiVersion < VK_API_VERSION_1_2) continue;
        uint32_t qn = 0;
        g.vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, nullptr);
        std::vector<VkQueueFamilyProperties> qs(qn);
        g.vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, qs.data());
        for (uint32_t i = 0; i < qn; ++i) {
            if (!(qs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 3
                        : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                                                                                      : 1;
            if (score > bestScore) {
                bestScore = score;
                physical_ = p;
                queueFamily_ = i;
                adapterName_ = props.deviceName;
                props_ = props;
                limits_.MaxTexture2DSize = props.limits.maxImageDimension2D;
                limits_.MaxSampledImagesPerStage = props.limits.maxPerStageDescriptorSampledImages;
                limits_.MaxDescriptorSetSampledImages = props.limits.maxDescriptorSetSampledImages;
                limits_.TimestampPeriodNs = qs[i].timestampValidBits ? props.limits.timestampPeriod : 0.0f;
            }
            break;
        }
    }
    if (!physical_) {
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "No Vulkan 1.2 adapter with a graphics queue was found");
        return false;
    }
    g.vkGetPhysicalDeviceMemoryProperties(physical_, &memProps_);
    // Unified memory: heaps with a type that is both device-local and host-visible.
    {
        std::vector<bool> unifiedHeap(memProps_.memoryHeapCount, false);
        for (uint32_t i = 0; i < memProps_.memoryTypeCount; ++i) {
            const auto f = memProps_.memoryTypes[i].propertyFlags;
            if ((f & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && (f & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
                unifiedHeap[memProps_.memoryTypes[i].heapIndex] = true;
        }
        adapterInfo_ = {};
        for (uint32_t h = 0; h < memProps_.memoryHeapCount; ++h) {
            if (!unifiedHeap[h]) continue;
            adapterInfo_.UnifiedMemory += memProps_.memoryHeaps[h].size;
            adapterInfo_.UnifiedMemoryCPUAccess = CPU_ACCESS_FLAGS(CPU_ACCESS_READ | CPU_ACCESS_WRITE);
        }
        adapterInfo_.OptimalBufferCopyRowPitchAlignment = Uint32(props_.limits.optimalBufferCopyRowPitchAlignment);
        adapterInfo_.OptimalBufferCopyOffsetAlignment = Uint32(props_.limits.optimalBufferCopyOffsetAlignment);
        adapterInfo_.VendorId = props_.vendorID;
        adapterInfo_.DeviceId = props_.deviceID;
    }

    g.vkEnumerateDeviceExtensionProperties(physical_, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> devExts(count);
    g.vkEnumerateDeviceExtensionProperties(physical_, nullptr, &count, devExts.data());
    std::vector<const char*> devEnabled;
    if (HasExtension(devExts, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) devEnabled.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (ci.EnableNvInteropExtensions && HasExtension(devExts, "VK_KHR_push_descriptor") &&
        HasExtension(devExts, "VK_NVX_binary_import") && HasExtension(devExts, "VK_NVX_image_view_handle")) {
        for (const char* n : {"VK_KHR_push_descriptor", "VK_NVX_binary_import", "VK_NVX_image_view_handle"})
            devEnabled.push_back(n);
    }

    // Pipelines draw through dynamic rendering: no render pass or frame buffer objects.
    const bool dynRenderExt = HasExtension(devExts, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
    if (dynRenderExt) devEnabled.push_back(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
    VkPhysicalDeviceDynamicRenderingFeaturesKHR haveDyn{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR};
    VkPhysicalDeviceVulkan12Features have12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    have12.pNext = dynRenderExt ? &haveDyn : nullptr;
    const bool u8Ext = HasExtension(devExts, VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME);
    VkPhysicalDeviceIndexTypeUint8FeaturesEXT haveU8{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT};
    haveU8.pNext = &have12;
    VkPhysicalDeviceFeatures2 have{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    have.pNext = u8Ext ? static_cast<void*>(&haveU8) : static_cast<void*>(&have12);
    g.vkGetPhysicalDeviceFeatures2(physical_, &have);
    if (!have12.timelineSemaphore) {
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "The adapter has no timeline semaphores");
        return false;
    }
    // Each requested feature: enabled when required or optional and present; a required
    // feature the adapter lacks fails the device.
    VkPhysicalDeviceFeatures want{};
    bool missingRequired = false;
    auto pick = [&](DEVICE_FEATURE_STATE req, VkBool32 avail, VkBool32& dst, DEVICE_FEATURE_STATE& outState,
                    const char* name) {
        if (req == DEVICE_FEATURE_STATE_DISABLED) { outState = DEVICE_FEATURE_STATE_DISABLED; return; }
        if (avail) { dst = VK_TRUE; outState = DEVICE_FEATURE_STATE_ENABLED; return; }
        outState = DEVICE_FEATURE_STATE_DISABLED;
        if (req == DEVICE_FEATURE_STATE_ENABLED) {
            missingRequired = true;
            Report(DEBUG_MESSAGE_SEVERITY_ERROR, std::string("Required device feature ") + name + " is not supported");
        }
    };
    pick(ci.Features.WireframeFill, have.features.fillModeNonSolid, want.fillModeNonSolid, features_.WireframeFill, "WireframeFill");
    pick(ci.Features.GeometryShaders, have.features.geometryShader, want.geometryShader, features_.GeometryShaders, "GeometryShaders");
    pick(ci.Features.DepthClamp, have.features.depthClamp, want.depthClamp, features_.DepthClamp, "DepthClamp");
    pick(ci.Features.IndependentBlend, have.features.independentBlend, want.independentBlend, features_.IndependentBlend, "IndependentBlend");
    VkBool32 runtimeArrays = have12.runtimeDescriptorArray, dummy = VK_FALSE;
    pick(ci.Features.ShaderResourceRuntimeArrays, runtimeArrays, dummy, features_.ShaderResourceRuntimeArrays,
         "ShaderResourceRuntimeArrays");
    VkBool32 timestamps = limits_.TimestampPeriodNs > 0 ? VK_TRUE : VK_FALSE;
    VkBool32 d1 = VK_FALSE, d2 = VK_FALSE;
    pick(ci.Features.DurationQueries, timestamps, d1, features_.DurationQueries, "DurationQueries");
    pick(ci.Features.TimestampQueries, timestamps, d2, features_.TimestampQueries, "TimestampQueries");
    VkPhysicalDeviceIndexTypeUint8FeaturesEXT wantU8{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT};
    pick(ci.Features.IndexUInt8, u8Ext ? haveU8.indexTypeUint8 : VK_FALSE, wantU8.indexTypeUint8,
         features_.IndexUInt8, "IndexUInt8");
    if (missingRequired) return false;
    // Indirect draws are core Vulkan; several per call and a first instance other than 0
    // are features, enabled whenever the adapter has them.
    want.multiDrawIndirect = have.features.multiDrawIndirect;
    want.drawIndirectFirstInstance = have.features.drawIndirectFirstInstance;
    limits_.DrawCommandCaps = DRAW_COMMAND_CAP_INDIRECT |
                              (want.drawIndirectFirstInstance ? DRAW_COMMAND_CAP_INDIRECT_FIRST_INSTANCE : 0u) |
                              (want.multiDrawIndirect ? DRAW_COMMAND_CAP_MULTI_INDIRECT : 0u);
    limits_.MaxDrawIndirectCount = want.multiDrawIndirect ? props_.limits.maxDrawIndirectCount : 1u;
    want.samplerAnisotropy = have.features.samplerAnisotropy;
    limits_.MaxSamplerAnisotropy = want.samplerAnisotropy ? props_.limits.maxSamplerAnisotropy : 0.0f;

    VkPhysicalDeviceVulkan12Features want12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    want12.timelineSemaphore = VK_TRUE;
    want12.hostQueryReset = have12.hostQueryReset;
    want12.runtimeDescriptorArray = dummy;
    VkPhysicalDeviceDynamicRenderingFeaturesKHR wantDyn{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR};
    wantDyn.dynamicRendering = haveDyn.dynamicRendering;
    dynamicRendering_ = dynRenderExt && haveDyn.dynamicRendering;
    if (dynamicRendering_) want12.pNext = &wantDyn;
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = queueFamily_;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.pNext = &want12;
    if (features_.IndexUInt8 == DEVICE_FEATURE_STATE_ENABLED) {
        devEnabled.push_back(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME);
        wantU8.pNext = &want12;
        dci.pNext = &wantU8;
    }
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = uint32_t(devEnabled.size());
    dci.ppEnabledExtensionNames = devEnabled.data();
    dci.pEnabledFeatures = &want;
    if (g.vkCreateDevice(physical_, &dci, nullptr, &device_) != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "vkCreateDevice failed");
        return false;
    }
    LoadDeviceFunctions(device_, fn_);
    fn_.vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);

    VkSemaphoreTypeCreateInfo tci{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    tci.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    sci.pNext = &tci;
    if (fn_.vkCreateSemaphore(device_, &sci, nullptr, &timeline_) != VK_SUCCESS) return false;
    contextCount_ = 1 + ci.NumDeferredContexts;
    return true;
}

RenderDeviceVk::~RenderDeviceVk() { DestroyAll(); }

void RenderDeviceVk::DestroyAll() {
    if (device_) {
        fn_.vkDeviceWaitIdle(device_);
        ReleaseStaleResources(true);
        {
            // Not under the page lock: a submit takes the pages under the queue's lock,
            // which an upload takes under this one.
            std::lock_guard<std::mutex> lock(uploadMutex_);
            ReclaimUploads(UINT64_MAX);
        }
        std::lock_guard<std::mutex> lock(pageMutex_);
        for (auto& [v, p] : busyPages_) freePages_.push_back(p);
        busyPages_.clear();
        for (auto& p : freePages_) {
            fn_.vkDestroyBuffer(device_, p.buffer, nullptr);
            fn_.vkFreeMemory(device_, p.memory, nullptr);
        }
        freePages_.clear();
        if (timeline_) fn_.vkDestroySemaphore(device_, timeline_, nullptr);
        if (uploadPool_) fn_.vkDestroyCommandPool(device_, uploadPool_, nullptr);
        fn_.vkDestroyDevice(device_, nullptr);
        device_ = VK_NULL_HANDLE;
    }
    if (instance_) {
        if (messenger_ && Fn().vkDestroyDebugUtilsMessengerEXT)
            Fn().vkDestroyDebugUtilsMessengerEXT(instance_, messenger_, nullptr);
        Fn().vkDestroyInstance(instance_, nullptr);
        instance_ = VK_NULL_HANDLE;
    }
}

Uint64 RenderDeviceVk::CompletedValue() {
    uint64_t v = 0;
    if (device_ && timeline_) fn_.vkGetSemaphoreCounterValue(device_, timeline_, &v);
    return v;
}

bool RenderDeviceVk::AllocateMemory(const VkMemoryRequirements& reqs, VkMemoryPropertyFlags required,
                                    VkMemoryPropertyFlags preferred, VkDeviceMemory& out, bool* coherent) {
    int chosen = -1;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        VkMemoryPropertyFlags need = pass == 0 ? (required | preferred) : required;
        for (uint32_t i = 0; i < memProps_.memoryTypeCount; ++i) {
            if ((reqs.memoryTypeBits & (1u << i)) && (memProps_.memoryTypes[i].propertyFlags & need) == need) {
                chosen = int(i);
                break;
            }
        }
    }
    if (chosen < 0) return false;
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = reqs.size;
    mai.memoryTypeIndex = uint32_t(chosen);
    if (fn_.vkAllocateMemory(device_, &mai, nullptr, &out) != VK_SUCCESS) return false;
    if (coherent) *coherent = (memProps_.memoryTypes[chosen].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    return true;
}

bool RenderDeviceVk::RunUpload(const void* data, Uint64 size,
                               const std::function<void(VkCommandBuffer, VkBuffer)>& record) {
    std::lock_guard<std::mutex> lock(uploadMutex_);
    if (!uploadPool_) {
        VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        pci.queueFamilyIndex = queueFamily_;
        if (fn_.vkCreateCommandPool(device_, &pci, nullptr, &uploadPool_) != VK_SUCCESS) return false;
    }
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = std::max<Uint64>(size, 16);
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (fn_.vkCreateBuffer(device_, &bci, nullptr, &staging) != VK_SUCCESS) return false;
    VkMemoryRequirements reqs;
    fn_.vkGetBufferMemoryRequirements(device_, staging, &reqs);
    if (!AllocateMemory(reqs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, memory,
                        nullptr)) {
        fn_.vkDestroyBuffer(device_, staging, nullptr);
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "Out of host memory for initial data");
        return false;
    }
    fn_.vkBindBufferMemory(device_, staging, memory, 0);
    void* p = nullptr;
    fn_.vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &p);
    if (size) std::memcpy(p, data, size);
    fn_.vkUnmapMemory(device_, memory);
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = uploadPool_;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    fn_.vkAllocateCommandBuffers(device_, &ai, &cb);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    fn_.vkBeginCommandBuffer(cb, &bi);
    record(cb, staging);
    fn_.vkEndCommandBuffer(cb);
    Uint64 value = 0;
    VkResult r;
    {
        std::lock_guard<std::mutex> q(queueMutex_);
        value = TakeSubmitValue();
        VkTimelineSemaphoreSubmitInfo tsi{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
        tsi.signalSemaphoreValueCount = 1;
        tsi.pSignalSemaphoreValues = &value;
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.pNext = &tsi;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &timeline_;
        r = fn_.vkQueueSubmit(queue_, 1, &si, VK_NULL_HANDLE);
    }
    if (r != VK_SUCCESS) {
        Report(DEBUG_MESSAGE_SEVERITY_ERROR, "vkQueueSubmit of initial data failed");
        fn_.vkQueueWaitIdle(queue_);
        fn_.vkFreeCommandBuffers(device_, uploadPool_, 1, &cb);
        fn_.vkDestroyBuffer(device_, staging, nullptr);
        fn_.vkFreeMemory(device_, memory, nullptr);
        return false;
    }
    // No host wait: the copy's barrier orders it before every later submission, so the
    // caller need not stand behind work queued earlier; the staging goes once it has run.
    uploadsInFlight_.push_back({value, cb, staging, memory});
    ReclaimUploads(CompletedValue());
    return true;
}

void RenderDeviceVk::ReclaimUploads(Uint64 done) {
    // Caller holds uploadMutex_.
    auto it = std::stable_partition(uploadsInFlight_.begin(), uploadsInFlight_.end(),
                                    [&](const UploadInFlight& u) { return u.value > done; });
    for (auto j = it; j != uploadsInFlight_.end(); ++j) {
        fn_.vkFreeCommandBuffers(device_, uploadPool_, 1, &j->cb);
        fn_.vkDestroyBuffer(device_, j->staging, nullptr);
        fn_.vkFreeMemory(device_, j->memory, nullptr);
    }
    uploadsInFlight_.erase(it, uploadsInFlight_.end());
}

size_t RenderDeviceVk::UploadsInFlight() {
    std::lock_guard<std::mutex> lock(uploadMutex_);
    return uploadsInFlight_.size();
}

void RenderDeviceVk::DeferDestroy(std::function<void()> destroy) {
    std::lock_guard<std::mutex> lock(releaseMutex_);
    // Work recorded but not yet submitted goes out with the next submission.
    releaseQueue_.emplace_back(nextSubmitValue_.load(), std::move(destroy));
}

void DescriptorPoolUse::Note(const std::shared_ptr<CommandListRecord>& record) {
    // Same owner both ways: the record is the latest noted one, found without locking it.
    if (!unsubmitted.empty() && !unsubmitted.back().owner_before(record) && !record.owner_before(unsubmitted.back()))
        return;
    // Records that have gone out fold into the latest submission, so a pool bound every
    // frame keeps a short list.
    std::erase_if(unsubmitted, [&](const std::weak_ptr<CommandListRecord>& w) {
        auto r = w.lock();
        if (!r) return true;
        const Uint64 v = r->submitValue.load();
        if (v == 0) return false;
        lastSubmit = std::max(lastSubmit, v);
        return true;
    });
    unsubmitted.push_back(record);
}

bool DescriptorPoolUse::Finished(Uint64 completed) const {
    if (lastSubmit > completed) return false;
    for (const auto& w : unsubmitted) {
        auto r = w.lock();
        if (!r) continue;
        const Uint64 v = r->submitValue.load();
        if (v == 0 || v > completed) return false;
    }
    return true;
}

void RenderDeviceVk::RetireDescriptorPool(VkDescriptorPool pool, DescriptorPoolUse use, Uint32 sets) {
    if (!pool) return;
    std::lock_guard<std::mutex> lock(releaseMutex_);
    retiredPools_.push_back({pool, std::move(use), sets});
}

void RenderDeviceVk::ReleaseStaleResources(bool force) {
    if (!device_) return;
    const Uint64 done = CompletedValue();
    std::vector<std::function<void()>> run;
    std::vector<RetiredPool> pools;
    {
        std::lock_guard<std::mutex> lock(releaseMutex_);
        auto it = std::stable_partition(releaseQueue_.begin(), releaseQueue_.end(),
                                        [&](const auto& e) { return !(force || e.first <= done); });
        for (auto j = it; j != releaseQueue_.end(); ++j) run.push_back(std::move(j->second));
        releaseQueue_.erase(it, releaseQueue_.end());
        auto p = std::stable_partition(retiredPools_.begin(), retiredPools_.end(),
                                       [&](const RetiredPool& r) { return !(force || r.use.Finished(done)); });
        for (auto j = p; j != retiredPools_.end(); ++j) pools.push_back(std::move(*j));
        retiredPools_.erase(p, retiredPools_.end());
    }
    for (auto& f : run) f();
    for (const auto& r : pools) {
        fn_.vkDestroyDescriptorPool(device_, r.pool, nullptr);
        descriptorSetsHeld_.fetch_sub(r.sets);
    }
    {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        ReclaimUploads(done);
    }
    std::lock_guard<std::mutex> lock(pageMutex_);
    for (auto it = busyPages_.begin(); it != busyPages_.end();) {
        if (force || it->first <= done) {
            it->second.used = 0;
            freePages_.push_back(it->second);
            it = busyPages_.erase(it);
        } else {
            ++it;
        }
    }
}

void RenderDeviceVk::IdleGPU() {
    if (!device_) return;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        fn_.vkQueueWaitIdle(queue_);
    }
    ReleaseStaleResources(false);
}

DynamicPage RenderDeviceVk::TakePage(Uint64 minSize) {
    {
        std::lock_guard<std::mutex> lock(pageMutex_);
        const Uint64 done = CompletedValue();
        for (auto it = busyPages_.begin(); it != busyPages_.end();) {
            if (it->first <= done) {
                it->second.used = 0;
                freePages_.push_back(it->second);
                it = busyPages_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = freePages_.begin(); it != freePages_.end(); ++it) {
            if (it->size >= minSize) {
                DynamicPage p = *it;
                freePages_.erase(it);
                return p;
            }
        }
    }
    DynamicPage page;
    page.size = std::max<Uint64>(minSize, ci_.DynamicHeapPageSize ? ci_.DynamicHeapPageSize : (256u << 10));
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = page.size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    if (fn_.vkCreateBuffer(device_, &bci, nullptr, &page.buffer) != VK_SUCCESS) return {};
    VkMemoryRequirements reqs;
    fn_.vkGetBufferMemoryRequirements(device_, page.buffer, &reqs);
    if (!AllocateMemory(reqs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0,
                        page.memory, nullptr)) {
        fn_.vkDestroyBuffer(device_, page.buffer, nullptr);
        return {};
    }
    fn_.vkBindBufferMemory(device_, page.buffer, page.memory, 0);
    void* p = nullptr;
    fn_.vkMapMemory(device_, page.memory, 0, VK_WHOLE_SIZE, 0, &p);
    page.mapped = static_cast<uint8_t*>(p);
    std::lock_guard<std::mutex> lock(pageMutex_);
    pageBytes_ += page.size;
    if (ci_.DynamicHeapSize && pageBytes_ > ci_.DynamicHeapSize)
        Report(DEBUG_MESSAGE_SEVERITY_WARNING, "The dynamic heap grew past its planned size of " +
                                                   std::to_string(ci_.DynamicHeapSize) + " bytes");
    return page;
}

void RenderDeviceVk::ReturnPages(std::vector<DynamicPage>& pages, Uint64 submitValue) {
    std::lock_guard<std::mutex> lock(pageMutex_);
    for (auto& p : pages) busyPages_.emplace_back(submitValue, p);
    pages.clear();
}

bool RenderDeviceVk::IsTextureFormatSupported(TEXTURE_FORMAT format, BIND_FLAGS bind, Uint32 samples) const {
    VkFormat vf = ToVkFormat(format);
    if (vf == VK_FORMAT_UNDEFINED || !physical_) return false;
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (bind & BIND_SHADER_RESOURCE) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (bind & BIND_RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (bind & BIND_DEPTH_STENCIL) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (bind & BIND_UNORDERED_ACCESS) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    VkImageFormatProperties props;
    if (Fn().vkGetPhysicalDeviceImageFormatProperties(physical_, vf, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                                      &props) != VK_SUCCESS)
        return false;
    return (props.sampleCounts & samples) != 0 && (samples & (samples - 1)) == 0;
}

bool RenderDeviceVk::CanBlitLinear(VkFormat format) const {
    if (!physical_) return false;
    VkFormatProperties props{};
    Fn().vkGetPhysicalDeviceFormatProperties(physical_, format, &props);
    const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    return (props.optimalTilingFeatures & need) == need;
}

void RenderDeviceVk::CreateTexture(const TextureDesc& desc, const TextureData* pData, ITexture** pp) {
    if (!pp) return;
    *pp = nullptr;
    auto* tex = MakeNewRCObj<TextureVk>(this, desc);
    if (!tex->Init(VK_NULL_HANDLE)) {
        tex->Release();
        return;
    }
    if (pData && pData->pSubResources && pData->NumSubresources && !tex->IsStaging()) {
        const auto& fa = GetTextureFormatAttribs(desc.Format);
        const Uint32 mips = tex->GetDesc().MipLevels;
        const Uint32 layers = desc.Type == RESOURCE_DIM_TEX_3D ? 1 : desc.ArraySize;
        struct Region {
            Uint64 offset;
            Uint32 mip, slice, w, h;
        };
        std::vector<Region> regions;
        std::vector<uint8_t> packed;
        for (Uint32 i = 0; i < pData->NumSubresources && i < mips * layers; ++i) {
            const TextureSubResData& sub = pData->pSubResources[i];
            if (!sub.pData) continue;
            Region r{packed.size(), i % mips, i / mips, std::max<Uint32>(1, desc.Width >> (i % mips)),
                     std::max<Uint32>(1, desc.Height >> (i % mips))};
            const Uint64 rowBytes = Uint64((r.w + fa.BlockWidth - 1) / fa.BlockWidth) * fa.GetElementSize();
            const Uint32 rows = (r.h + fa.BlockHeight - 1) / fa.BlockHeight;
            const Uint64 stride = sub.Stride ? sub.Stride : rowBytes;
            for (Uint32 y = 0; y < rows; ++y) {
                const auto* src = static_cast<const uint8_t*>(sub.pData) + y * stride;
                packed.insert(packed.end(), src, src + rowBytes);
            }
            while (packed.size() % 16) packed.push_back(0);
            regions.push_back(r);
        }
        const VkImageAspectFlags aspect = AspectOf(desc.Format);
        const bool ok = RunUpload(packed.data(), packed.size(), [&](VkCommandBuffer cb, VkBuffer staging) {
            VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            b.srcAccessMask = 0;
            b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = tex->Image();
            b.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
            fn_.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                     nullptr, 0, nullptr, 1, &b);
            for (const Region& r : regions) {
                VkBufferImageCopy c{};
                c.bufferOffset = r.offset;
                c.imageSubresource = {aspect & ~VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT), r.mip, r.slice, 1};
                c.imageExtent = {r.w, r.h, 1};
                fn_.vkCmdCopyBufferToImage(cb, staging, tex->Image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
            }
            b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            fn_.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                     nullptr, 0, nullptr, 1, &b);
        });
        if (!ok) {
            tex->Release();
            return;
        }
        tex->SetState(RESOURCE_STATE_SHADER_RESOURCE);
    }
    *pp = tex;
}

void RenderDeviceVk::CreateBuffer(const BufferDesc& desc, const BufferData* pData, IBuffer** pp) {
    if (!pp) return;
    *pp = nullptr;
    auto* buf = MakeNewRCObj<BufferVk>(this, desc);
    if (!buf->Init(pData)) {
        buf->Release();
        return;
    }
    if (pData && pData->pData && pData->DataSize && !buf->Mapped() && !buf->IsDynamic()) {
        const Uint64 size = std::min<Uint64>(pData->DataSize, desc.Size);
        const bool ok = RunUpload(pData->pData, size, [&](VkCommandBuffer cb, VkBuffer staging) {
            VkBufferCopy region{0, 0, size};
            fn_.vkCmdCopyBuffer(cb, staging, buf->Handle(), 1, &region);
        });
        if (!ok) {
            buf->Release();
            return;
        }
    }
    *pp = buf;
}

void RenderDeviceVk::CreateFence(const FenceDesc& desc, IFence** pp) {
    if (!pp) return;
    *pp = nullptr;
    auto* f = MakeNewRCObj<FenceVk>(this, desc);
    if (!f->Init()) {
        f->Release();
        return;
    }
    *pp = f;
}

void RenderDeviceVk::CreateQuery(const QueryDesc& desc, IQuery** pp) {
    if (!pp) return;
    *pp = nullptr;
    auto* q = MakeNewRCObj<QueryVk>(this, desc);
    if (!q->Init()) {
        q->Release();
        return;
    }
    *pp = q;
}

// ---- Engine factory ----

namespace {
class EngineFactoryVk final : public IEngineFactoryVk {
public:
    void CreateDeviceAndContextsVk(const EngineVkCreateInfo& ci, IRenderDevice** ppDevice,
                                   IDeviceContext** ppContexts) override {
        if (ppDevice) *ppDevice = nullptr;
        if (ppContexts)
            for (Uint32 i = 0; i < 1 + ci.NumDeferredContexts; ++i) ppContexts[i] = nullptr;
        if (!ppDevice || !ppContexts) return;
        auto* dev = MakeNewRCObj<RenderDeviceVk>();
        if (!dev->Init(ci)) {
            dev->Release();
            return;
        }
        std::vector<DeviceContextVk*> made;
        for (Uint32 i = 0; i < 1 + ci.NumDeferredContexts; ++i) {
            auto* ctx = MakeNewRCObj<DeviceContextVk>(dev, i, i > 0);
            if (!ctx->Init()) {
                ctx->Release();
                for (auto* c : made) c->Release();
                dev->Release();
                return;
            }
            made.push_back(ctx);
        }
        for (Uint32 i = 0; i < made.size(); ++i) ppContexts[i] = made[i];
        *ppDevice = dev;
    }
    void CreateSwapChainVk(IRenderDevice* pDevice, IDeviceContext* pImmediateContext, const SwapChainDesc& desc,
                           const NativeWindow& window, ISwapChain** ppSwapChain) override;
    void AddRef() override {}
    void Release() override {}
};
EngineFactoryVk g_factory;
}  // namespace

// Defined with the swap chain.
void CreateSwapChainVkImpl(IRenderDevice* pDevice, IDeviceContext* pImmediateContext, const SwapChainDesc& desc,
                           const NativeWindow& window, ISwapChain** ppSwapChain);

void EngineFactoryVk::CreateSwapChainVk(IRenderDevice* pDevice, IDeviceContext* pImmediateContext,
                                        const SwapChainDesc& desc, const NativeWindow& window,
                                        ISwapChain** ppSwapChain) {
    CreateSwapChainVkImpl(pDevice, pImmediateContext, desc, window, ppSwapChain);
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk

namespace Oskeldar::Quorvane::Graphics {
IEngineFactoryVk* GetEngineFactoryVk() { return &Vk::g_factory; }
void SetDebugMessageCallback(DebugMessageCallbackType callback) { Vk::g_callback.store(callback); }
DebugMessageCallbackType GetDebugMessageCallback() { return Vk::g_callback.load(); }
}  // namespace Oskeldar::Quorvane::Graphics
