#pragma once
// One camera's share of the sorted-submission renderer: the pass record that persists from
// frame to frame, the visible-row budget that sizes its buffers, the cull through the
// camera's render query (block bounds, LOD table, occlusion filter) and the packing of the
// culled runs into draw packets with their texture-slot words and indirect records.
//
// A cull and pack touches only its own pass and its own render query, so passes of
// different cameras may run on different threads; the registries, the block bounds stores
// and the LOD table are read-only meanwhile. The budget and the metrics are main thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/RenderQuery.h"
#include "Rendering/RenderPath/PacketDraw.h"

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
}

namespace Oskeldar::Quorvane::Rendering::Systems {

inline constexpr uint32_t kVisibleBudgetStep = 65536;
inline constexpr uint32_t kVisibleBudgetCap = 8388608;
// Four bytes of slot and sixteen of run record per visible row.
inline constexpr uint64_t kBudgetBytesPerRow = 20;

using RunRecord = dodb_rq_group;  // key (low 32 bits: sort_key), first visible slot, count

struct PassOcclusionTable {
    std::string table;
    const float* blocks = nullptr;
    uint64_t blockCount = 0;
};

struct alignas(64) CameraPass {
    float fov = 1.5707964f;
    Graphics::FrameBuffer* frameBuffer = nullptr;
    float viewportWidth = 0, viewportHeight = 0;
    float nearPlane = 0.01f, farPlane = 1000.0f;
    float view[16] = {};
    float clearColour[3] = {};
    float projection[16] = {};
    float planes[6][4] = {};
    uint32_t visibleCount = 0;
    uint8_t hasVisible = 0;
    std::vector<uint32_t> visibleSlots;
    std::vector<uint32_t> texSlotWords;
    uint32_t routeA = 0, routeB = 0, routeC = 0;
    std::vector<RunRecord> runs;
    uint32_t runCount = 0;
    std::vector<DrawPacket> packets;
    std::vector<uint32_t> indirect;  // five u32 a record
    uint32_t packedInstances = 0;
    uint8_t truncated = 0;
    const void* occlusion = nullptr;  // the occlusion culler's result for this camera
    std::vector<PassOcclusionTable> occlusionTables;
    uint64_t frustumCulledBlocks = 0;
    uint8_t frustumCountValid = 1;
    uint64_t occlusionDropped = 0, occlusionTestNs = 0, meshletsTested = 0, meshletRejected = 0;
    std::vector<float> meshletX, meshletY, meshletZ, meshletR;
    uint32_t stateChanges = 0, drawCalls = 0, triangles = 0, vertices = 0;
    uint64_t cullNs = 0, packNs = 0;
};

// The renderer's side of the budget: the candidate rows its start hook copies, the budget
// (it only grows) and whether the ceiling warning was given since it last caught up.
struct VisibleRowBudget {
    uint64_t candidateRows = 0;
    uint32_t budget = 0;
    uint8_t ceilingWarned = 0;
};

struct VisibleRowMetrics {
    uint64_t candidateRows = 0;
    uint32_t budget = 0;
    uint64_t budgetBytesPerCamera = 0;
    uint32_t truncatedCameras = 0;
    std::atomic<uint64_t> visibleTruncationEvents{0};
    uint64_t visibleRows = 0;
    uint64_t frustumCulledBlocks = 0;
    uint8_t allCountsValid = 0;
    static VisibleRowMetrics& Current();
};

// The route decisions packing asks for; Device() answers with the render path's own.
struct PackRoutes {
    bool (*useBindless)() = nullptr;
    bool (*bindlessAccepts)(Graphics::Mesh*, const RunMaterial&, uint8_t) = nullptr;
    bool (*bindlessMergeAllowed)() = nullptr;
    bool (*useTexArray)() = nullptr;
    bool (*texArrayAccepts)(Graphics::Mesh*, const RunMaterial&, uint8_t) = nullptr;
    bool (*hasInstanced)(Graphics::Mesh*, const RunMaterial&, uint8_t) = nullptr;
    static PackRoutes Device();
};

// The renderer's query over the renderable tables: sort_key and gpu_slot of the rows in
// view, ordered by sort_key, rows without tag bit 1 left out. Build's result.
int64_t BuildRenderQuery(Ecs::DoDB::RenderQuery& query, const std::vector<std::string>& tables);

// Grows the budget to the candidate rows' target, logs the change and the ceiling, and
// grows the slot and run buffers of the first `cameras` passes.
void UpdateVisibleRowBudget(VisibleRowBudget& state, std::vector<CameraPass>& passes, uint32_t cameras);

// Threads 0 means one. `routes` null: the device's.
void CullAndPackCamera(const VisibleRowBudget& state, CameraPass& pass, Ecs::DoDB::RenderQuery& query, bool pack,
                       bool indirect, uint32_t threads, const PackRoutes* routes = nullptr);

// The packing half alone, over the pass's runs and visible slots: packets from the runs,
// then RoutePackets.
void PackCamera(CameraPass& pass, bool indirect, const PackRoutes& routes);
// Over the pass's packets: texture-slot words and state words of routes A, B and C, the
// merges, the cost counts and the indirect records. The route counters start where they are.
void RoutePackets(CameraPass& pass, bool indirect, const PackRoutes& routes);

// Draws one culled and packed pass on the main thread: binds its target (the frame
// buffer's scene targets cleared once a frame, or the swap chain's back buffer and depth),
// uploads the camera matrices, then the packets through SortedRenderPath::DrawPackets with
// the sky, particle and world-UI passes before the first blend packet (or after the last
// packet). The upload and draw times are added to the accumulators. The sun arguments are
// not read: the frame's light was set before. `stats` (optional) receives the draw's.
void DrawCameraPass(CameraPass& pass, bool packed, const float sunDirection[3], const float sunColour[3],
                    uint64_t& uploadNs, uint64_t& drawNs, PacketDrawStats* stats = nullptr);

// The per-run cache of the occlusion test.
struct OcclusionTestCache {
    int64_t run = -1;
    bool hasBox = false, hasSphere = false;
    float boxMin[3] = {}, boxMax[3] = {};
    float centre[3] = {}, radius = 0;
    const void* meshlets = nullptr;  // 20-byte records
    uint32_t meshletCount = 0;
    float meshletParameter = 0;
};
struct OcclusionTestContext {
    CameraPass* pass = nullptr;
    OcclusionTestCache cache;
};
// True when visible slot k of run j stays visible.
bool OccludedInstanceTest(OcclusionTestContext& context, uint32_t run, uint32_t visible);

// The cull's occlusion step: keeps the slots OccludedInstanceTest keeps, closing the gaps
// in order; a run left without slots is removed.
void OcclusionFilter(CameraPass& pass);

void PublishVisibleRowMetrics(const std::vector<CameraPass>& passes, uint32_t cameras);

// Matrices are 16 f32 with the axes in elements 0-2, 4-6, 8-10 and the translation in 12-14.
// The mesh layer's `Graphics::MaxAxisScale`, under the renderer's name.
float MaxAxisScale(const float m[16]);
// The centre through m into `outCentre`, the radius times the scale into `outRadius`;
// returns the scale.
float TransformSphere(const float m[16], const float centre[3], float radius, float outCentre[3],
                      float& outRadius);
// Meshlet records of 20 bytes: centre (3 f32), radius as a half float at byte 12.
void TransformMeshletSpheres(const float m[16], const void* meshletBounds, uint32_t count, float* x, float* y,
                             float* z, float* r);

// The first entry named `name`, or all ones (also for a null name).
uint32_t ColumnIndexByName(const std::vector<std::string>& columns, const char* name);

// The texture-slot word keeps 14 bits of the material id.
inline constexpr uint32_t kSlotWordMaterialLimit = 16383;
// The id as the word keeps it; the first id clamped in the process is logged at WARN.
uint32_t SlotWordMaterial(uint32_t materialId);

namespace Detail {
// Re-arms the once-per-process clamp warning.
void RearmSlotWordWarningForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Rendering::Systems
