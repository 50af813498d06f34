#pragma once
// The Vulkan loader, opened at run time: every entry point the graphics layer calls is
// resolved through "libvulkan.so.1" (dlopen), never linked. Global functions come from
// vkGetInstanceProcAddr(null), instance functions after the instance exists, device
// functions through vkGetDeviceProcAddr. Only the graphics layer includes this header.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <string>

namespace Oskeldar::Quorvane::Graphics::Vk {

#define QV_VK_GLOBAL_FUNCS(X)                                                                    \
    X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties)                               \
    X(vkEnumerateInstanceLayerProperties) X(vkEnumerateInstanceVersion)

#define QV_VK_INSTANCE_FUNCS(X)                                                                  \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)         \
    X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceFeatures2)                              \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)          \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceImageFormatProperties)          \
    X(vkEnumerateDeviceExtensionProperties) X(vkCreateDevice) X(vkGetDeviceProcAddr)            \
    X(vkDestroySurfaceKHR) X(vkGetPhysicalDeviceSurfaceSupportKHR)                              \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)        \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)                                                \
    X(vkCreateDebugUtilsMessengerEXT) X(vkDestroyDebugUtilsMessengerEXT)                        \
    X(vkSubmitDebugUtilsMessageEXT)

#define QV_VK_DEVICE_FUNCS(X)                                                                    \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueSubmit)                 \
    X(vkQueueWaitIdle) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory)      \
    X(vkInvalidateMappedMemoryRanges) X(vkFlushMappedMemoryRanges) X(vkCreateBuffer)            \
    X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) X(vkCreateImage)  \
    X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory)                      \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateBufferView) X(vkDestroyBufferView)     \
    X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkResetCommandPool)                        \
    X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers) X(vkBeginCommandBuffer)                 \
    X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkCreateFence) X(vkDestroyFence)            \
    X(vkWaitForFences) X(vkResetFences) X(vkCreateSemaphore) X(vkDestroySemaphore)              \
    X(vkGetSemaphoreCounterValue) X(vkWaitSemaphores) X(vkSignalSemaphore)                      \
    X(vkCreateQueryPool) X(vkDestroyQueryPool) X(vkGetQueryPoolResults) X(vkResetQueryPool)     \
    X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage)              \
    X(vkCmdCopyBuffer) X(vkCmdCopyImage) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer)    \
    X(vkCmdResolveImage) X(vkCmdBlitImage) X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdWriteTimestamp)          \
    X(vkCmdResetQueryPool) X(vkCmdFillBuffer) X(vkCreateSwapchainKHR)                           \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR)                \
    X(vkQueuePresentKHR)                                                                       \
    X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout)                  \
    X(vkDestroyPipelineLayout) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout)   \
    X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets)            \
    X(vkFreeDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateGraphicsPipelines)              \
    X(vkCreateComputePipelines) X(vkDestroyPipeline) X(vkCreatePipelineCache)                   \
    X(vkDestroyPipelineCache) X(vkGetPipelineCacheData) X(vkCreateSampler) X(vkDestroySampler)  \
    X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets) X(vkCmdBindVertexBuffers)                   \
    X(vkCmdBindIndexBuffer) X(vkCmdDraw) X(vkCmdDrawIndexed) X(vkCmdDrawIndexedIndirect)        \
    X(vkCmdDrawIndirect) X(vkCmdDispatch)                                                       \
    X(vkCmdDispatchIndirect) X(vkCmdBeginRenderingKHR) X(vkCmdEndRenderingKHR)

struct Functions {
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
#define QV_VK_DECLARE(name) PFN_##name name = nullptr;
    QV_VK_GLOBAL_FUNCS(QV_VK_DECLARE)
    QV_VK_INSTANCE_FUNCS(QV_VK_DECLARE)
    QV_VK_DEVICE_FUNCS(QV_VK_DECLARE)
#undef QV_VK_DECLARE
    // Its prototype needs the Xlib headers; callers cast it.
    PFN_vkVoidFunction vkCreateXlibSurfaceKHR = nullptr;
};

// Opens the loader once per process. False (with a reason) when the library or its
// vkGetInstanceProcAddr is missing. The table stays valid until the process ends.
bool LoadLoader(std::string* reason);
// Under AddressSanitizer: keeps every library loaded so far (the driver and layers the
// loader opened for an instance among them) until the process ends.
void KeepDriversLoaded();
// Resolves the instance functions of `instance`; missing extension functions stay null.
void LoadInstanceFunctions(VkInstance instance);
// Resolves the device functions of `device` into a fresh table for that device.
void LoadDeviceFunctions(VkDevice device, Functions& table);
// The process-wide table (global and instance functions; device functions of the last
// device loaded through LoadDeviceFunctions into it).
Functions& Fn();

// Test seam: the library name to open (default "libvulkan.so.1"); set before the first
// LoadLoader call to simulate a machine without a Vulkan driver.
void SetLoaderLibraryNameForTesting(const char* name);

}  // namespace Oskeldar::Quorvane::Graphics::Vk
