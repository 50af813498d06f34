#pragma once
// The render state cache: compiled shaders and pipelines kept between runs in archive
// files. Pipeline families and the shader loader create through CreatePipelineCached and
// CreateShaderCached; device creation loads the archives and Persist rewrites the working
// one ("quorvane_pso_cache.bin") through a temporary file.
//
// Archive format (little-endian), version 1:
//   0   "QVRSCACH"                     8 bytes
//   8   format version                 u32 (1)
//   12  content version                u32
//   16  vendor id, device id, driver   3 x u32 (VkPhysicalDeviceProperties)
//   28  pipeline-cache UUID            16 bytes
//   44  shader count, pipeline count   2 x u32
//   52  pipeline-cache data size       u64
//   60  XXH64 of everything after the header (seed 0)  u64
//   68  shaders: key u64, stage u32, include count u32, includes {name length u32, name,
//       content hash u64}, SPIR-V word count u32, words
//       pipelines: key u64 each
//       the Vulkan pipeline-cache data
// An archive whose identity (format, content version, vendor, device, driver, UUID) differs
// from the running device's, or whose bytes do not add up, is stale and ignored whole.
#include "Jobs/JobScheduler.h"
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

class IRenderStateCache : public IObject {
public:
    // False when the archive is refused (stale, foreign or damaged).
    virtual bool Load(const IDataBlob* pArchive, Uint32 contentVersion, bool makeCopy) = 0;
    // The bool says whether the cache already held the object.
    virtual bool CreateShader(const ShaderCreateInfo& ci, IShader** ppShader) = 0;
    virtual bool CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) = 0;
    virtual bool CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) = 0;
    virtual bool WriteToBlob(Uint32 contentVersion, IDataBlob** ppBlob) = 0;
};
void CreateRenderStateCache(IRenderDevice* device, IRenderStateCache** ppCache);
// Runs the SPIR-V validator over an archive's shaders, so that the device's own check of
// each finds it already done (no device needed; any thread). The count of modules the
// validator accepted; 0 for bytes that are no archive.
size_t CheckArchivedShaders(const void* data, size_t size);

struct RenderStateArchiveIdentity {
    uint32_t contentVersion = 0;
    uint32_t vendorId = 0, deviceId = 0, driverVersion = 0;
    uint8_t cacheUuid[16] = {};
    bool operator==(const RenderStateArchiveIdentity& o) const;
};
struct ArchivedInclude {
    std::string name;
    uint64_t hash = 0;
};
struct ArchivedShader {
    uint64_t key = 0;
    uint32_t stage = 0;
    std::vector<ArchivedInclude> includes;
    std::vector<uint32_t> spirv;
};
struct RenderStateArchive {
    RenderStateArchiveIdentity identity;
    std::vector<ArchivedShader> shaders;
    std::vector<uint64_t> pipelines;
    std::string pipelineCacheData;
};
inline constexpr uint32_t kRenderStateArchiveVersion = 1;
// Parses outside bytes; false with a reason for anything short, inconsistent or damaged.
bool ParseRenderStateArchive(const void* data, size_t size, RenderStateArchive& out, std::string* why);
std::string SerializeRenderStateArchive(const RenderStateArchive& archive);

struct RenderStateCacheStats {
    uint32_t newEntries = 0;
    uint32_t hits = 0;
    uint32_t misses = 0;
    uint32_t persists = 0;
    uint32_t pipelines = 0;  // graphics and compute pipelines made through this cache, held or not
    uint64_t shaderTime = 0;    // ns
    uint64_t pipelineTime = 0;  // ns
};
RenderStateCacheStats GetRenderStateCacheStats();

inline constexpr const char* kWorkingArchiveName = "quorvane_pso_cache.bin";
inline constexpr const char* kShippedArchivePath = "CoreShaders/Precompiled/render-state-cache.vulkan.bin";

namespace RenderStateCache {
bool LoadArchive(const std::string& path);
void Persist();
// The process-wide cache (null without a device).
IRenderStateCache* Get();
// Device creation: makes the cache for the device and loads the shipped and working archives.
void CreateForDevice(IRenderDevice* device);
// Checks the shaders of the archives CreateForDevice will load on a background job, while
// the device is still being made: on a warm boot the validator's work is then off the
// device worker, whose pipelines the first frame waits for. Main thread; the job's handle.
JobHandle BeginCheckingArchives();
// Shutdown: persists once more and releases the cache.
void ShutdownCache();
}  // namespace RenderStateCache

void CreatePipelineCached(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp);
void CreateComputePipelineCached(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp);
void CreateShaderCached(const ShaderCreateInfo& ci, IShader** pp);

// Where engine-relative paths ("CoreShaders/...") are resolved; the working directory unless set.
void SetEngineRootDirectory(const std::string& root);
std::string ResolveEnginePath(const std::string& relative);

// Called after each cached creation so a window can answer while many are built (the
// window layer installs its event pump; none by default).
void SetBlockingWorkPump(void (*pump)());
// The installed pump, or null.
void (*BlockingWorkPump())();
// Runs the installed pump once (before each announced pipeline-family step).
void PumpBlockingWork();

namespace Detail {
void ResetRenderStateCacheStatsForTesting();
}

}  // namespace Oskeldar::Quorvane::Graphics
