// The render state cache files: loading the shipped and working archives, the atomic
// rewrite of the working archive, the cached creation entry points and their statistics.
#include "graphics/RenderStateCache.h"
#include "Host/Concat.h"
#include "Host/FileUtils.h"
#include "Host/MonotonicClock.h"

#include "graphics/GraphicsDevice.h"
#include "Host/Log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace Oskeldar::Quorvane::Graphics {

namespace {

constexpr Uint32 kContentVersion = ~0u;

struct Stats {
    std::atomic<uint32_t> newEntries{0}, hits{0}, misses{0}, persists{0}, pipelines{0};
    std::atomic<uint64_t> shaderTime{0}, pipelineTime{0};
};
Stats& RenderStateCacheStatics() {
    static Stats s;
    return s;
}

std::mutex g_cacheMutex;
RefCntAutoPtr<IRenderStateCache> g_cache;
std::string g_root;
// Installed by the boot on the main thread while pipeline build jobs already call it.
std::atomic<void (*)()> g_pump{nullptr};

IRenderStateCache* CacheRef(RefCntAutoPtr<IRenderStateCache>& out) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    out = g_cache;
    return out.RawPtr();
}

uint64_t NowNs() { return uint64_t(SteadyNowNs()); }

std::string CurrentDir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string(".") : p.string();
}

}  // namespace

void SetEngineRootDirectory(const std::string& root) { g_root = root; }
std::string ResolveEnginePath(const std::string& relative) {
    if (relative.empty() || relative[0] == '/' || g_root.empty()) return relative;
    return (std::filesystem::path(g_root) / relative).string();
}

void SetBlockingWorkPump(void (*pump)()) { g_pump.store(pump, std::memory_order_release); }
void (*BlockingWorkPump())() { return g_pump.load(std::memory_order_acquire); }
void PumpBlockingWork() {
    if (auto pump = g_pump.load(std::memory_order_acquire)) pump();
}

RenderStateCacheStats GetRenderStateCacheStats() {
    RenderStateCacheStats r;
    r.newEntries = RenderStateCacheStatics().newEntries.load();
    r.hits = RenderStateCacheStatics().hits.load();
    r.misses = RenderStateCacheStatics().misses.load();
    r.persists = RenderStateCacheStatics().persists.load();
    r.pipelines = RenderStateCacheStatics().pipelines.load();
    r.shaderTime = RenderStateCacheStatics().shaderTime.load();
    r.pipelineTime = RenderStateCacheStatics().pipelineTime.load();
    return r;
}

void Detail::ResetRenderStateCacheStatsForTesting() {
    RenderStateCacheStatics().newEntries = 0;
    RenderStateCacheStatics().hits = 0;
    RenderStateCacheStatics().misses = 0;
    RenderStateCacheStatics().persists = 0;
    RenderStateCacheStatics().pipelines = 0;
    RenderStateCacheStatics().shaderTime = 0;
    RenderStateCacheStatics().pipelineTime = 0;
}

IRenderStateCache* RenderStateCache::Get() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_cache.RawPtr();
}

bool RenderStateCache::LoadArchive(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.empty()) return false;
    RefCntAutoPtr<IRenderStateCache> cache;
    bool accepted = false;
    if (CacheRef(cache)) {
        RefCntAutoPtr<IDataBlob> blob(MakeDataBlob(bytes.data(), bytes.size()));
        blob->Release();  // MakeDataBlob's reference; the counted pointer holds its own
        accepted = cache->Load(blob, kContentVersion, true);
    }
    LogLine::BeginInfo() << "[RenderStateCache] " << (accepted ? "loaded " : "ignored stale ") << bytes.size()
                         << " bytes from " << path;
    return true;
}

void RenderStateCache::Persist() {
    RefCntAutoPtr<IRenderStateCache> cache;
    if (!CacheRef(cache) || RenderStateCacheStatics().newEntries.load() == 0) return;
    const std::string name = kWorkingArchiveName;
    // One temporary per process: test programs booting in one folder persist side by side,
    // and a shared name would let one rename another's half-written bytes into place.
    const std::string tmp = name + ".tmp." + std::to_string(::getpid());
    const std::string tail = ". Shaders and PSOs will recompile from source on every boot.";
    RefCntAutoPtr<IDataBlob> blob;
    if (!cache->WriteToBlob(kContentVersion, &blob)) {
        LogWarn("[RenderStateCache] WriteToBlob failed -- nothing persisted to " + name + tail);
        return;
    }
    if (!blob || blob->GetSize() == 0) {
        LogWarn("[RenderStateCache] WriteToBlob succeeded but produced an empty archive -- nothing persisted to " + name + tail);
        return;
    }
    const size_t size = blob->GetSize();
    bool good = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            LogWarn("[RenderStateCache] could not open " + tmp + " for writing in " + CurrentDir() + " -- " +
                    std::to_string(size) + " bytes of compiled state discarded.");
            return;
        }
        out.write(static_cast<const char*>(blob->GetConstDataPtr()), std::streamsize(size));
        out.flush();
        good = bool(out);
    }
    if (!good) {
        LogWarn("[RenderStateCache] write of " + std::to_string(size) + " bytes to " + tmp + " failed -- keeping the previous " +
                name + ".");
        std::remove(tmp.c_str());
        return;
    }
    if (std::rename(tmp.c_str(), name.c_str()) != 0) {
        const int err = errno;
        std::remove(tmp.c_str());
        LogWarn("[RenderStateCache] could not replace " + name + " with the freshly written " + tmp + " -- " +
                std::strerror(err) + ". The previous cache (if any) is unchanged.");
        return;
    }
    const uint32_t fresh = RenderStateCacheStatics().newEntries.load();
    LogLine::BeginInfo() << "[RenderStateCache] wrote " << size << " bytes to " << name << " (" << fresh
                         << " new entries, " << RenderStateCacheStatics().hits.load() << " hits)";
    RenderStateCacheStatics().newEntries = 0;
    RenderStateCacheStatics().persists += 1;
}

namespace {

// The archives a device loads, in load order: the shipped one, then the working one.
std::array<std::string, 2> ArchivePaths() { return {ResolveEnginePath(kShippedArchivePath), kWorkingArchiveName}; }

}  // namespace

void RenderStateCache::CreateForDevice(IRenderDevice* device) {
    RefCntAutoPtr<IRenderStateCache> cache;
    CreateRenderStateCache(device, &cache);
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        g_cache = cache;
    }
    if (!cache) {
        LogWarn("[RenderStateCache] archiver factory unavailable -- pipeline caching disabled (shaders/PSOs still "
                "build directly, just uncached)");
        return;
    }
    const std::array<std::string, 2> paths = ArchivePaths();
    LoadArchive(paths[0]);
    if (!LoadArchive(paths[1]))
        LogInfo(Concat({"[RenderStateCache] cold: no ", kWorkingArchiveName, " in ", CurrentDir()}));
}

namespace {

struct ArchiveCheckJob : Jobs::Job {
    std::array<std::string, 2> paths;
    void Execute() override {
        for (const std::string& path : paths) {
            std::string bytes;
            if (ReadWholeFile(path, bytes) && !bytes.empty()) (void)CheckArchivedShaders(bytes.data(), bytes.size());
        }
    }
};

}  // namespace

JobHandle RenderStateCache::BeginCheckingArchives() {
    ArchiveCheckJob job;
    job.paths = ArchivePaths();
    return JobScheduler::SubmitJobImpl(std::move(job), {}, AccessDecl{}, JobLane::Background);
}

void RenderStateCache::ShutdownCache() {
    Persist();
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.Release();
}

void CreatePipelineCached(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) {
    if (!pp) return;
    const uint64_t t0 = NowNs();
    RefCntAutoPtr<IRenderStateCache> cache;
    if (CacheRef(cache)) {
        const bool held = cache->CreateGraphicsPipelineState(ci, pp);
        if (*pp) {
            if (held) RenderStateCacheStatics().hits += 1;
            else { RenderStateCacheStatics().newEntries += 1; RenderStateCacheStatics().misses += 1; }
        }
    } else if (IRenderDevice* d = RenderDevice()) {
        d->CreateGraphicsPipelineState(ci, pp);
    } else {
        *pp = nullptr;
    }
    if (*pp) RenderStateCacheStatics().pipelines += 1;
    RenderStateCacheStatics().pipelineTime += NowNs() - t0;
    PumpBlockingWork();
}

void CreateComputePipelineCached(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) {
    if (!pp) return;
    const uint64_t t0 = NowNs();
    RefCntAutoPtr<IRenderStateCache> cache;
    if (CacheRef(cache)) {
        const bool held = cache->CreateComputePipelineState(ci, pp);
        if (*pp) {
            if (held) RenderStateCacheStatics().hits += 1;
            else { RenderStateCacheStatics().newEntries += 1; RenderStateCacheStatics().misses += 1; }
        }
    } else if (IRenderDevice* d = RenderDevice()) {
        d->CreateComputePipelineState(ci, pp);
    } else {
        *pp = nullptr;
    }
    if (*pp) RenderStateCacheStatics().pipelines += 1;
    RenderStateCacheStatics().pipelineTime += NowNs() - t0;
    PumpBlockingWork();
}

void CreateShaderCached(const ShaderCreateInfo& ci, IShader** pp) {
    if (!pp) return;
    const uint64_t t0 = NowNs();
    RefCntAutoPtr<IRenderStateCache> cache;
    if (CacheRef(cache)) {
        const bool held = cache->CreateShader(ci, pp);
        if (*pp) {
            if (held) RenderStateCacheStatics().hits += 1;
            else { RenderStateCacheStatics().newEntries += 1; RenderStateCacheStatics().misses += 1; }
        }
    } else if (IRenderDevice* d = RenderDevice()) {
        ShaderCreateInfo direct = ci;
        direct.ppCompilerOutput = nullptr;
        d->CreateShader(direct, pp);
    } else {
        *pp = nullptr;
    }
    RenderStateCacheStatics().shaderTime += NowNs() - t0;
    PumpBlockingWork();
}

}  // namespace Oskeldar::Quorvane::Graphics
