#pragma once
// The graphics tests share the engine's scratch-directory fixture and log readers, and the
// one device a test program makes for its suites.
#include "Support/EngineTestSupport.h"
#include "Jobs/JobScheduler.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PsoDump.h"
#include "graphics/RenderStateCache.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace QvGfxTest {
using namespace QvTest;

// The device with an offscreen swap chain and the Khronos validation layer (when it is
// installed), made and shut down in a folder of its own: shutdown persists the working
// archive into the current directory.
struct DeviceSuite {
    static void Start(uint32_t workers, const std::string& shaderRoot) {
        using namespace Oskeldar::Quorvane;
        old = std::filesystem::current_path();
        // A child run is given its folder, so that two runs share one working archive.
        const char* given = std::getenv("QV_GFX_SUITE_DIR");
        keep = given && *given;
        char tmpl[] = "/tmp/qvgfx-suite-XXXXXX";
        dir = keep ? std::filesystem::path(given) : std::filesystem::path(::mkdtemp(tmpl));
        std::filesystem::current_path(dir);
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        JobScheduler::Init(workers);
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(shaderRoot);
        Graphics::GraphicsDevice::BeginCreatingDevice();
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        Graphics::JoinDeviceTask();
    }
    // beforeShutdown runs in the suite's folder with the device still there.
    static void Stop(void (*beforeShutdown)() = nullptr) {
        using namespace Oskeldar::Quorvane;
        std::filesystem::current_path(dir);
        if (beforeShutdown) beforeShutdown();
        Graphics::GraphicsDevice::Shutdown();
        JobScheduler::Shutdown();
        std::filesystem::current_path(old);
        std::error_code ec;
        if (!keep) std::filesystem::remove_all(dir, ec);
    }
    static inline std::filesystem::path dir, old;
    static inline bool keep = false;
};

// An IEEE half as a float (an independent model for reading RGBA16F targets).
inline float HalfToFloat(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, man = h & 0x3FF;
    float v;
    if (exp == 0) v = std::ldexp(float(man), -24);
    else if (exp == 31) v = man ? NAN : INFINITY;
    else v = std::ldexp(float(man | 0x400), int(exp) - 25);
    return sign ? -v : v;
}

// One range of a GPU buffer to read back.
struct BufferRange {
    Oskeldar::Quorvane::Graphics::IBuffer* buffer = nullptr;
    uint64_t offset = 0, size = 0;
};

// The bytes of several buffer ranges through one staging buffer, one submission and one
// wait (a test reading many buffers a step pays for one round trip, not one a buffer): the
// bytes of each range in order, an empty range empty; all empty when the copy could not
// be made.
inline std::vector<std::vector<uint8_t>> ReadBufferRanges(const std::vector<BufferRange>& ranges) {
    using namespace Oskeldar::Quorvane::Graphics;
    std::vector<std::vector<uint8_t>> out(ranges.size());
    std::vector<uint64_t> at(ranges.size(), 0);
    uint64_t total = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        at[i] = total;
        total += (ranges[i].size + 15) & ~uint64_t(15);
    }
    if (total == 0) return out;
    BufferDesc d;
    d.Name = "read-back ranges";
    d.Size = total;
    d.Usage = USAGE_STAGING;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<IBuffer> staging;
    RenderDevice()->CreateBuffer(d, nullptr, &staging);
    if (!staging) return out;
    for (size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].size)
            ImmediateContext()->CopyBuffer(ranges[i].buffer, ranges[i].offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                           staging, at[i], ranges[i].size, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (!GpuReadback::WaitIdleFence(ImmediateContext(), nullptr)) return out;
    void* p = nullptr;
    ImmediateContext()->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    if (p)
        for (size_t i = 0; i < ranges.size(); ++i) {
            const uint8_t* from = static_cast<const uint8_t*>(p) + at[i];
            out[i].assign(from, from + ranges[i].size);
        }
    ImmediateContext()->UnmapBuffer(staging, MAP_READ);
    return out;
}

// The bytes [offset, offset + size) of a GPU buffer, through a staging copy; empty when the
// copy could not be made.
inline std::vector<uint8_t> ReadBufferBytes(Oskeldar::Quorvane::Graphics::IBuffer* src, uint64_t offset,
                                            uint64_t size) {
    return std::move(ReadBufferRanges({{src, offset, size}})[0]);
}

// The pipeline descriptor dump switched on for one test, writing into the current folder;
// its records are forgotten before and after.
struct ScopedPsoDump {
    explicit ScopedPsoDump(const std::string& file = "pso-dump.txt")
        : path(std::filesystem::current_path() / file) {
        using namespace Oskeldar::Quorvane::Graphics;
        PsoDump::Detail::ResetForTesting();
        PsoDump::MutableSettings() = {true, path.string()};
    }
    ~ScopedPsoDump() {
        using namespace Oskeldar::Quorvane::Graphics;
        PsoDump::MutableSettings() = {};
        PsoDump::Detail::ResetForTesting();
    }
    ScopedPsoDump(const ScopedPsoDump&) = delete;
    ScopedPsoDump& operator=(const ScopedPsoDump&) = delete;
    std::filesystem::path path;
};

// The record of one type in a descriptor dump: its "===" line up to the empty line.
inline std::string DumpRecord(const std::string& file, int type) {
    const std::string head = "\n=== [" + std::to_string(type) + "] ";
    const size_t at = file.find(head);
    if (at == std::string::npos) return {};
    const size_t end = file.find("\n\n", at + 1);
    return file.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace QvGfxTest
