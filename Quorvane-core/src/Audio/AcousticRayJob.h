#pragma once
// One parallel job per frame over the acoustic work items, in this order: occlusion rays,
// probe rays and chunk rasterisations for the propagation grid. Each item writes only its
// own result; the cache, the requests and the blobs are read-only while it runs.
#include <cstddef>
#include <cstdint>

#include "Audio/AcousticRay.h"
#include "Audio/PropagationGrid.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Audio {

// Declared read by the ray job so the scheduler keeps it apart from jobs writing voxels.
struct VoxelReadTag {};

struct ChunkUpload {
    ChunkKey key = 0;
    const uint64_t* bitmask = nullptr;  // none: rasterised as empty
    size_t bitWords = 0;
    int32_t origin[3] = {0, 0, 0};
    uint8_t valid = 0;
};

class AcousticRayJob final : public ParallelForJob {
public:
    const AcousticChunkCache* cache = nullptr;
    const AcousticRayRequest* requests = nullptr;
    OcclusionResult* results = nullptr;
    uint32_t requestCount = 0;
    const ProbeSegment* probes = nullptr;
    ProbeHit* hits = nullptr;
    float ceiling = 1e30f;
    uint32_t probeCount = 0;
    const ChunkUpload* uploads = nullptr;
    uint32_t* uploadResults = nullptr;
    uint32_t uploadCount = 0;
    uint8_t* occupancy = nullptr;
    PropagationPlacement placement;
    int32_t chunkSize = 0;

    uint32_t ItemCount() const { return requestCount + probeCount + uploadCount; }
    void Execute(uint32_t index) override;
};

namespace AcousticRay {
constexpr uint32_t kJobGrain = 4;
AccessDecl MakeAccess();
}  // namespace AcousticRay

}  // namespace Oskeldar::Quorvane::Audio
