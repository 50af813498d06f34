#include "graphics/Vk/VkLoader.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::Vk {
namespace {
Functions g_fn;
std::mutex g_loadMutex;
void* g_library = nullptr;
bool g_tried = false;
std::string g_failure;
std::string g_libraryName = "libvulkan.so.1";
}  // namespace

Functions& Fn() { return g_fn; }

void SetLoaderLibraryNameForTesting(const char* name) {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_tried) g_libraryName = name ? name : "libvulkan.so.1";
}

bool LoadLoader(std::string* reason) {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_tried) {
        g_tried = true;
        g_library = ::dlopen(g_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!g_library) {
            const char* err = ::dlerror();
            g_failure = std::string("cannot open ") + g_libraryName + ": " + (err ? err : "unknown error");
        } else {
            g_fn.vkGetInstanceProcAddr =
                reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(g_library, "vkGetInstanceProcAddr"));
            if (!g_fn.vkGetInstanceProcAddr) {
                g_failure = g_libraryName + " has no vkGetInstanceProcAddr";
            } else {
#define QV_VK_LOAD_GLOBAL(name) \
    g_fn.name = reinterpret_cast<PFN_##name>(g_fn.vkGetInstanceProcAddr(VK_NULL_HANDLE, #name));
                QV_VK_GLOBAL_FUNCS(QV_VK_LOAD_GLOBAL)
#undef QV_VK_LOAD_GLOBAL
                if (!g_fn.vkCreateInstance) g_failure = g_libraryName + " exports no vkCreateInstance";
            }
        }
    }
    if (!g_failure.empty() && reason) *reason = g_failure;
    return g_failure.empty();
}

void KeepDriversLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    // The loader unloads the driver at vkDestroyInstance, before the leak check at exit:
    // what the driver's globals still held then reads as leaked from "<unknown module>".
    // Names first, opened after: dlopen inside dl_iterate_phdr's callback risks its lock.
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names) ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

void LoadInstanceFunctions(VkInstance instance) {
#define QV_VK_LOAD_INSTANCE(name) \
    g_fn.name = reinterpret_cast<PFN_##name>(g_fn.vkGetInstanceProcAddr(instance, #name));
    QV_VK_INSTANCE_FUNCS(QV_VK_LOAD_INSTANCE)
#undef QV_VK_LOAD_INSTANCE
    g_fn.vkCreateXlibSurfaceKHR = g_fn.vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR");
}

void LoadDeviceFunctions(VkDevice device, Functions& table) {
    table = g_fn;
#define QV_VK_LOAD_DEVICE(name) \
    table.name = reinterpret_cast<PFN_##name>(g_fn.vkGetDeviceProcAddr(device, #name));
    QV_VK_DEVICE_FUNCS(QV_VK_LOAD_DEVICE)
#undef QV_VK_LOAD_DEVICE
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk
