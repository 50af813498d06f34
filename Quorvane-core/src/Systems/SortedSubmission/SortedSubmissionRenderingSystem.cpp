/*
 * Runs the sorted-submission renderer's frame. Tick refreshes the table set and block bounds,
 * fills one pass per 3D camera, starts occlusion, culls and packs the passes, possibly on worker
 * threads, and then draws them one after another and publishes the statistics. The order matters:
 * the frustum list must be filled before deferred blocks are refreshed, and the occluders rastered
 * before the culls read their results. Passes, render queries and the row budget persist between
 * frames, and last frame's largest visible count selects how the next cull is threaded.
 */
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"
#include "Host/Redraw.h"
#include "Host/ScreenPixels.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "graphics/FrameUploads.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/BlockRefresh/DeferredBlockRefresh.h"
#include "Systems/SortedSubmission/RendererSeams.h"
#include "Systems/SpatialResort/SpatialResort.h"
#include "Systems/Stats/StatsBoard.h"
#include "Systems/SkyDayNight/SkyDayNightSystem.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "Rendering/Systems/ShadowCascades.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace Db = Ecs::DoDB;
namespace Cq = Ecs::DoDB::CameraQueries;

namespace {

// The lowest coherence limit for a resort, and the row count below which none is tried.
constexpr float kResortFloor = 0.35f;
constexpr uint64_t kResortMinRows = 8192;
constexpr uint32_t kLargeSceneRows = 50000;

// Exists for its initialiser, which registers the class by name at static initialisation.
[[maybe_unused]] const bool kProvided = Quorvane::Systems::ProvideSystemClass(
    "SortedSubmissionRenderingSystem", &Quorvane::Systems::MakeSystemOf<SortedSubmissionRenderingSystem>);

// Reinterprets the bit pattern and does not convert the number: 0x3F800000 becomes 1.0.
float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Row-major product a * b; with row vectors, a is applied first. `out` must not be a or b, since
// it is written while both are still being read.
void Multiply(const float a[16], const float b[16], float out[16]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            out[i * 4 + j] = s;
        }
}

// Kept between frames and rebuilt, with the camera slots fetched again, once the query no longer
// reports itself built.
Db::ArchetypeQuery& CameraQuery() {
    static Db::ArchetypeQuery* query = nullptr;
    if (!query || !query->Built()) {
        delete query;
        const auto slots = Cq::Camera3DSlots(true);
        query = new Db::ArchetypeQuery(slots.data(), uint32_t(slots.size()));
    }
    return *query;
}

// Each index touches only its own pass and query, and the budget is only read, so cameras can run
// in parallel without a lock. Every cull is given one thread because the job already spreads the
// cameras.
struct CameraPrepJob final : ParallelForJob {
    const VisibleRowBudget* budget = nullptr;
    CameraPass* passes = nullptr;
    Db::RenderQuery* queries = nullptr;
    bool indirect = false;
    void Execute(uint32_t camera) override {
        CullAndPackCamera(*budget, passes[camera], queries[camera], true, indirect, 1);
    }
};

// Without a shadow system nobody writes the cascades, and the lit pipelines read them:
// identity cascades put every point in front of the (cleared) shadow map, so nothing is
// shadowed.
// Without a shadow system the lit pipelines still read "Shadows CB": the default block
// (no cascade holds any point, so the sun is unshadowed).
void WriteUnshadowedCascades() { ShadowMath::WriteDefaultConstants(); }

// The renderer the sky capture asks for the sun (the last one made and still alive).
SortedSubmissionRenderingSystem* g_sunOwner = nullptr;

}  // namespace

namespace Detail {
// One value for the process, kept between frames by SpatialUpkeep; ResortRan tells its next call
// that a resort took place.
float& ResortThreshold() {
    static float threshold = kResortFloor;
    return threshold;
}
bool& ResortRan() {
    static bool ran = false;
    return ran;
}
}  // namespace Detail

// Row-vector perspective with w = z, mapping depth n to -1 and f to 1. At 90 degrees and 1600 by
// 900, c is 1, so out[0] is 0.5625 and out[5] is 1. A size that is not positive falls back to a
// square aspect; n and f must differ, as their difference is a divisor.
void CameraProjection(float fov, float n, float f, float width, float height, float out[16]) {
    std::fill(out, out + 16, 0.0f);
    const float c = 1.0f / std::tan(fov * 0.5f);
    out[0] = height > 0 && width > 0 ? c * height / width : c;
    out[5] = c;
    out[10] = (f + n) / (f - n);
    out[11] = 1.0f;
    out[14] = 2.0f * n * f / (n - f);
}

SortedSubmissionRenderingSystem::SortedSubmissionRenderingSystem()
    : sunQuery_{Db::Exact("dir", 3), Db::Exact("col", 3)} {
    tables_.query = Db::ArchetypeQuery{Db::Exact("sort_key", 1)};
    // The culler sits below the stats board; its three raster timings reach it through here.
    OcclusionCuller::SetPublishHook([](const char* name, uint64_t value) { StatsBoard::Publish(name, value); });
    RefreshTableSet();
    budget_.candidateRows = tables_.totalRows;
    // A sky capture on an undrawn frame asks the live renderer for the sun it would write.
    g_sunOwner = this;
    EnvironmentIBL::SetSunSource([](float toward[3], float colour[3]) {
        if (!g_sunOwner) return false;
        float direction[3];
        g_sunOwner->SceneSun(direction, colour);
        // SceneSun gives the direction the light travels, while the capture wants the direction
        // towards the sun.
        for (int k = 0; k < 3; ++k) toward[k] = -direction[k];
        return true;
    });
}

SortedSubmissionRenderingSystem::~SortedSubmissionRenderingSystem() {
    // A newer renderer may have taken over as sun source; destroying an older one must not
    // disconnect it.
    if (g_sunOwner != this) return;
    g_sunOwner = nullptr;
    EnvironmentIBL::SetSunSource(nullptr);
}

// Returns whether the catalogue version moved, which is not the same as the names differing:
// `generation` advances only when the list of names changes. The row total is recounted on every
// call, since rows can change while the tables stay the same.
bool SortedSubmissionRenderingSystem::RefreshTableSet() {
    const uint64_t version = dodb_catalog();
    tables_.scratch.clear();
    tables_.totalRows = 0;
    for (const Db::QueryBatch& b : tables_.query.Fetch()) {
        if (!b.tableName || !*b.tableName) continue;
        tables_.scratch.push_back(b.tableName);
        tables_.totalRows += b.rows;
    }
    // Orders the pointers by address, not by text; the comparison with the stored names below is
    // by text.
    std::sort(tables_.scratch.begin(), tables_.scratch.end(), std::less<const char*>());
    bool same = tables_.scratch.size() == tables_.names.size();
    for (size_t i = 0; same && i < tables_.scratch.size(); ++i) same = tables_.names[i] == tables_.scratch[i];
    if (!same) {
        tables_.names.assign(tables_.scratch.begin(), tables_.scratch.end());
        ++tables_.generation;
    }
    const bool changed = version != tables_.catalogueVersion;
    tables_.catalogueVersion = version;
    return changed;
}

// Only marks the queries as outdated; EnsureRenderQueries rebuilds them when they are next needed.
// The flag is set and not cleared here, so an earlier request is not lost.
void SortedSubmissionRenderingSystem::Start() {
    if (RefreshTableSet()) queriesDirty_ = 1;
    budget_.candidateRows = tables_.totalRows;
}

// Keeps one query per camera, because parallel culls may not share one. Queries are kept when
// cameras disappear, so the result can exceed `cameras`; after a failed build or without tables it
// can be lower. Callers must take the smaller of the two.
uint32_t SortedSubmissionRenderingSystem::EnsureRenderQueries(uint32_t cameras) {
    if (queriesDirty_) {
        queries_.clear();
        builtQueries_ = 0;
        queriesDirty_ = 0;
    }
    while (builtQueries_ < cameras) {
        if (tables_.names.empty()) break;
        queries_.emplace_back();
        const int64_t rc = BuildRenderQuery(queries_.back(), tables_.names);
        if (rc < 0) {
            LogError("[SortedSubmissionRS] RenderQuery build failed rc=" + std::to_string(rc) +
                     " (archetypes=" + std::to_string(tables_.names.size()) + ")");
            queries_.pop_back();
            break;
        }
        ++builtQueries_;
        ++queryBuilds_;
    }
    return builtQueries_;
}

// Leaves both outputs untouched when there is no sun row or a column is missing, which SceneSun
// relies on for its defaults. The direction is normalised, (0, -2, 0) becoming (0, -1, 0), and a
// zero vector stays zero instead of dividing by zero.
void SortedSubmissionRenderingSystem::SelectSun(float direction[3], float colour[3]) {
    const Db::QueryBatch* sun = Quorvane::Systems::ChooseSunRow(sunQuery_.Fetch(), reportedLightRows_);
    if (!sun) return;
    float* dir[3];
    float* col[3];
    if (!sun->Float3Column(0, dir) || !sun->Float3Column(1, col)) return;
    const float d[3] = {dir[0][0], dir[1][0], dir[2][0]};
    const float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float inv = len2 > 0 ? 1.0f / std::sqrt(len2) : 0.0f;
    for (int k = 0; k < 3; ++k) direction[k] = d[k] * inv, colour[k] = col[k][0];
}

void SortedSubmissionRenderingSystem::SceneSun(float direction[3], float colour[3]) {
    const float fallback[3] = {0.472f, -0.595f, 0.65f};
    std::memcpy(direction, fallback, sizeof fallback);
    colour[0] = colour[1] = colour[2] = 1.0f;
    SelectSun(direction, colour);
}

// Resorts the recorded table when its coherence value rises above the threshold. After a resort
// the threshold becomes 1.15 times the value then found, but at least the floor: 0.4 gives 0.46,
// while 0.2 gives 0.23 and so 0.35. Without this margin, a table whose value stays above the floor
// even after sorting would be resorted again and again.
void SortedSubmissionRenderingSystem::SpatialUpkeep() {
    Quorvane::Systems::FrameCullRecord& record = Quorvane::Systems::FrameCullRecord::Current();
    const Db::BlockBoundsStore& store =
        Db::BlockBoundsRegistry::Instance().Find(record.table.c_str(), record.table.size());
    float& threshold = Detail::ResortThreshold();
    if (Detail::ResortRan()) {
        threshold = std::max(store.coherence * 1.15f, kResortFloor);
        Detail::ResortRan() = false;
    }
    if (store.rowCount >= kResortMinRows && store.coherence > threshold && Db::SpatialResort()) {
        Detail::ResortRan() = true;
        // The resort may have changed the pending bytes, so the summary flag is recomputed from
        // them for RefreshDeferredBlocks.
        record.anyPending = std::any_of(record.pending.begin(), record.pending.end(), [](uint8_t p) { return p; });
    }
}

// Refreshes the pending blocks that some camera can see; the others stay pending until a camera
// reaches them.
void SortedSubmissionRenderingSystem::RefreshDeferredBlocks() {
    Quorvane::Systems::FrameCullRecord& record = Quorvane::Systems::FrameCullRecord::Current();
    const Db::BlockBoundsStore& store =
        Db::BlockBoundsRegistry::Instance().Find(record.table.c_str(), record.table.size());
    if (record.anyPending) {
        // Blocks added since the bytes were last sized start as pending.
        record.pending.resize(store.blockCount, 1);
        record.anyPending = false;
    }
    // Bytes that do not match the block count cannot be assigned to blocks, so nothing is
    // refreshed.
    if (record.pending.empty() || record.pending.size() != store.blockCount) return;
    const Quorvane::Systems::CameraFrustumList& list = Quorvane::Systems::CameraFrustumList::Current();
    for (uint32_t j = 0; j < record.pending.size(); ++j) {
        if (!record.pending[j]) continue;
        const float* box = store.blocks.data() + size_t(j) * 6;
        float c[3], e[3];
        for (int a = 0; a < 3; ++a) c[a] = (box[a] + box[3 + a]) * 0.5f, e[a] = (box[3 + a] - box[a]) * 0.5f;
        // With no camera in the list, every pending block counts as seen.
        bool seen = list.count == 0;
        for (uint32_t f = 0; f < list.count && !seen; ++f) {
            bool inside = true;
            for (int p = 0; p < 6 && inside; ++p) {
                const float* q = list.planes[f][p];
                // The box is outside a plane when its centre lies further behind than the box
                // reaches along the normal. For the plane x >= 0, a box from -3 to 1 has centre -1
                // and extent 2, so 1 >= 0 keeps it; from -3 to -1 the sum is -1 and the block is
                // skipped.
                inside = std::fabs(q[0]) * e[0] + std::fabs(q[1]) * e[1] + std::fabs(q[2]) * e[2] +
                             (q[0] * c[0] + q[1] * c[1] + q[2] * c[2] + q[3]) >=
                         0;
            }
            seen = inside;
        }
        if (!seen) continue;
        Quorvane::Systems::RefreshDeferredBlock(j);  // clears the pending byte, counts the flush
    }
}

// True only when the culler accepted the frame, and Tick then asks for the raster and the results.
// The records live just for this call.
bool SortedSubmissionRenderingSystem::RunOcclusion(uint32_t cameras) {
    const RendererSeams& seams = RendererSeams::Installed();
    if (!seams.occlusionEnabled || !seams.occlusionEnabled() || cameras == 0 || !seams.occlusionRunFrame) return false;
    std::vector<OcclusionCamera> records(cameras);
    for (uint32_t i = 0; i < cameras; ++i) {
        const CameraPass& p = passes_[i];
        OcclusionCamera& o = records[i];
        Multiply(p.view, p.projection, o.viewProjection);
        const float* t = p.view + 12;
        // Recovers the camera position by undoing the view's translation through its transposed
        // rotation, which assumes axes of unit length at right angles. With no rotation and a
        // translation of (0, 0, -5) the position is (0, 0, 5).
        for (int r = 0; r < 3; ++r) o.position[r] = -(t[0] * p.view[r * 4] + t[1] * p.view[r * 4 + 1] +
                                                      t[2] * p.view[r * 4 + 2]);
        o.nearPlus2 = p.nearPlane + 2.0f;
        o.contentProfile = seams.occlusionContentProfileFlag ? seams.occlusionContentProfileFlag() : 0;
        o.frameBuffer = p.frameBuffer;
        o.width = int32_t(p.viewportWidth);
        o.height = int32_t(p.viewportHeight);
    }
    return seams.occlusionRunFrame(records.data(), cameras) != 0;
}

// Picks the threading from last frame's largest visible count. From 50000 rows on, cameras go one
// by one with the worker count plus one as threads, so with 7 workers each cull gets 8; otherwise
// two or more cameras run as one job each, and everything else stays on this thread.
void SortedSubmissionRenderingSystem::CullAndPackAll(uint32_t cameras, bool indirect) {
    const uint32_t workers = JobScheduler::WorkerCount();
    if (workers > 0 && previousMaxVisible_ >= kLargeSceneRows) {
        lastCullMode_ = 2;
        for (uint32_t i = 0; i < cameras; ++i)
            CullAndPackCamera(budget_, passes_[i], queries_[i], true, indirect, workers + 1);
    } else if (cameras >= 2 && workers > 0) {
        lastCullMode_ = 1;
        CameraPrepJob job;
        job.budget = &budget_;
        job.passes = passes_.data();
        job.queries = queries_.data();
        job.indirect = indirect;
        JobHandle handle = JobScheduler::ScheduleParallelFor(job, cameras, 1, {});
        // The job sits on this stack frame and points into the passes and queries, so it must
        // finish before the function goes on.
        JobScheduler::Wait(handle);
        handle.reset();
    } else {
        lastCullMode_ = 0;
        for (uint32_t i = 0; i < cameras; ++i) CullAndPackCamera(budget_, passes_[i], queries_[i], true, indirect, 1);
    }
    const RendererSeams& seams = RendererSeams::Installed();
    // Runs after the culls in all three modes and before Tick draws the first camera.
    if (seams.executeCascadeCommandLists) seams.executeCascadeCommandLists();
}

void SortedSubmissionRenderingSystem::Tick() {
    Quorvane::Systems::WaitPendingRecompose();
    Start();
    const RendererSeams& seams = RendererSeams::Installed();
    BonePaletteTable::RefreshEntityMap();
    if (seams.skyRefreshDayNight) seams.skyRefreshDayNight();
    SpatialUpkeep();
    Db::FillBlockBoundsStores();

    static std::vector<Cq::Camera3DRecord> cameras;
    Cq::Collect3DCameras(CameraQuery(), cameras);
    const uint32_t cameraCount = uint32_t(cameras.size());
    // The list only grows, so a pass keeps its buffers while its camera is missing.
    if (passes_.size() < cameraCount) passes_.resize(cameraCount);
    const float width = ScreenPixelWidth(), height = ScreenPixelHeight();
    for (uint32_t i = 0; i < cameraCount; ++i) {
        const Cq::Camera3DRecord& c = cameras[i];
        CameraPass& p = passes_[i];
        p.fov = c.fov;
        p.frameBuffer = static_cast<Graphics::FrameBuffer*>(c.frameBuffer);
        // The camera record holds the viewport and the two plane distances as raw float bits.
        p.viewportWidth = FromBits(c.viewportW);
        p.viewportHeight = FromBits(c.viewportH);
        p.nearPlane = FromBits(c.nearPlane);
        p.farPlane = FromBits(c.farPlane);
        std::memcpy(p.view, c.view, sizeof p.view);
        p.clearColour[0] = c.clearR, p.clearColour[1] = c.clearG, p.clearColour[2] = c.clearB;
        CameraProjection(p.fov, p.nearPlane, p.farPlane, width, height, p.projection);
        float vp[16];
        Multiply(p.view, p.projection, vp);
        Db::RenderQuery::ExtractFrustumPlanes(vp, &p.planes[0][0]);
    }
    Quorvane::Systems::CameraFrustumList& list = Quorvane::Systems::CameraFrustumList::Current();
    // Rebuilt each frame from the planes just extracted, up to the fixed capacity of the list;
    // RefreshDeferredBlocks below reads it.
    list.count = 0;
    for (uint32_t i = 0; i < cameraCount && list.count < Quorvane::Systems::CameraFrustumList::kMaxCameras; ++i)
        std::memcpy(list.planes[list.count++], passes_[i].planes, sizeof list.planes[0]);
    RefreshDeferredBlocks();
    RendererFrameCounter::Increment();
    const bool occlusion = RunOcclusion(cameraCount);

    const uint32_t built = EnsureRenderQueries(cameraCount);
    if (cameraCount == 0 || built == 0) {
        // The occlusion frame has already been started, so its raster step still runs although
        // nothing will be drawn.
        if (occlusion && seams.occlusionRasterOccluders) seams.occlusionRasterOccluders();
        lastDrawn_ = 0;
        return;
    }
    // Either count can be the larger one: queries outlast removed cameras, and a failed build
    // leaves cameras without one.
    const uint32_t c = std::min(cameraCount, built);
    lastDrawn_ = c;
    // Must precede the culls, which work in the slot and run buffers grown here.
    UpdateVisibleRowBudget(budget_, passes_, c);

    float sunDirection[3], sunColour[3];
    SceneSun(sunDirection, sunColour);
    const float toward[3] = {-sunDirection[0], -sunDirection[1], -sunDirection[2]};
    FrameConstants::WriteSunAndTime(toward, sunColour);
    if (Quorvane::Systems::LiveShadowRenderingSystems() == 0) WriteUnshadowedCascades();
    const bool indirect = SortedRenderPath::IndirectDrawSupported();

    // Covers all passes, including those without a camera this frame, so that none keeps a pointer
    // into an earlier frame's occlusion data.
    for (CameraPass& p : passes_) {
        p.occlusion = nullptr;
        p.occlusionTables.clear();
    }
    if (occlusion) {
        // The raster step comes before the camera results and table data are requested, since the
        // culls test against them.
        if (seams.occlusionRasterOccluders) seams.occlusionRasterOccluders();
        for (uint32_t j = 0; j < c; ++j) {
            CameraPass& p = passes_[j];
            p.occlusion = seams.occlusionCameraResult ? seams.occlusionCameraResult(j) : nullptr;
            if (!seams.occlusionTableData) continue;
            for (const auto& e : Db::BlockBoundsRegistry::Instance().Entries()) {
                if (e->store.blockCount == 0) continue;
                uint64_t blocks = 0;
                const float* data = seams.occlusionTableData(j, e->store.tableName.c_str(), blocks);
                // A table without data for this camera gets no entry in the pass.
                if (data) p.occlusionTables.push_back({e->store.tableName, data, blocks});
            }
        }
    }

    CullAndPackAll(c, indirect);

    uint64_t uploadNs = 0, drawNs = 0;
    for (uint32_t i = 0; i < c; ++i) DrawCameraPass(passes_[i], true, sunDirection, sunColour, uploadNs, drawNs);

    uint64_t cull = 0, pack = 0, occlusionTest = 0, dropped = 0, meshlets = 0, rejected = 0;
    uint32_t maxVisible = 0;
    for (uint32_t i = 0; i < c; ++i) {
        const CameraPass& p = passes_[i];
        cull += p.cullNs, pack += p.packNs, occlusionTest += p.occlusionTestNs;
        dropped += p.occlusionDropped, meshlets += p.meshletsTested, rejected += p.meshletRejected;
        maxVisible = std::max(maxVisible, p.visibleCount);
    }
    StatsBoard::Publish("SortedRS.Cull", cull);
    // The render query returns its rows already ordered by sort_key, so there is no separate sort
    // to time.
    StatsBoard::Publish("SortedRS.Sort", 0);
    StatsBoard::Publish("SortedRS.Pack", pack);
    StatsBoard::Publish("SortedRS.Upload", uploadNs);
    StatsBoard::Publish("SortedRS.Draw", drawNs);
    StatsBoard::Publish("SortedRS.OcclusionTest", occlusionTest);
    // Without an occlusion frame these three timings are set to zero here, so the board does not
    // go on showing older values.
    if (!occlusion) {
        StatsBoard::Publish("SortedRS.OccluderRaster", 0);
        StatsBoard::Publish("SortedRS.OccluderRasterWorkerSum", 0);
        StatsBoard::Publish("SortedRS.OccluderRasterStall", 0);
    }
    OcclusionFrameStats& stats = OcclusionFrameStats::Instance();
    stats.BeginFrame(DrawnFrameCount());
    OcclusionFrameStats::Add(stats.rowsOccluded, dropped);
    OcclusionFrameStats::Add(stats.meshletsTested, meshlets);
    OcclusionFrameStats::Add(stats.instancesRejectedByMeshlet, rejected);
    if (occlusion) {
        // The culler's own sums of the wait this frame.
        const OcclusionCuller::FrameSums& sums = OcclusionCuller::Instance().LastFrameSums();
        OcclusionFrameStats::Add(stats.occludersRasterised, sums.candidates);
        OcclusionFrameStats::Add(stats.trianglesRasterised, sums.emittedTriangles);
    }
    PublishVisibleRowMetrics(passes_, c);
    // Chooses the threading mode of the next Tick; a frame that returns early leaves the old value
    // in place.
    previousMaxVisible_ = maxVisible;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
