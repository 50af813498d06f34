/*
 * Decides which rows each camera draws. The budget update sizes the buffers of every pass and must
 * precede the cull, which returns at once on a zero budget. The cull runs the query into
 * `visibleSlots` and `runs`, may drop occluded instances, and then packs what is left. A run is a
 * sort key plus a contiguous range of `visibleSlots`, so the two arrays have to be changed
 * together. Metrics are summed over the passes once their culls are done.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "Host/Log.h"
#include "graphics/Mesh/MeshTypes.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/LodChainTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/SortedSubmission/CameraPass.h"
#include "Systems/SortedSubmission/OcclusionSeams.h"
#include "Systems/SortedSubmission/RendererSeams.h"
#include "Rendering/Sky/SkyPassDraw.h"
#include "Rendering/Systems/ShadowCascadeRecorder.h"
#include "Particles/ParticlePass.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace {

uint64_t NowNs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Rounds up to a whole number of steps, within one step and the cap. If the step were 1000, 2500
// rows would give (2500 + 999) / 1000 * 1000 = 3000. The last `min` matters when the cap is not
// itself a multiple of the step.
uint32_t BudgetTarget(uint64_t rows) {
    if (rows < kVisibleBudgetStep) return kVisibleBudgetStep;
    if (rows > kVisibleBudgetCap) return kVisibleBudgetCap;
    return uint32_t(std::min<uint64_t>((rows + kVisibleBudgetStep - 1) / kVisibleBudgetStep * kVisibleBudgetStep,
                                       kVisibleBudgetCap));
}

// The arrays only grow and old contents stay in them, so `visibleCount` and `runCount`, not the
// vector sizes, tell how much is valid.
void GrowBuffers(CameraPass& pass, uint32_t budget) {
    if (pass.visibleSlots.size() < budget) pass.visibleSlots.resize(budget, 0);
    if (pass.runs.size() < budget) pass.runs.resize(budget, RunRecord{});
}

// The world box of a local box through m: centre M.c + t, half-extent |M|.h per axis.
void TransformBox(const float m[16], const float lo[3], const float hi[3], float centre[3], float half[3]) {
    const float c[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f};
    const float h[3] = {(hi[0] - lo[0]) * 0.5f, (hi[1] - lo[1]) * 0.5f, (hi[2] - lo[2]) * 0.5f};
    // The absolute values keep the box large enough under rotation, where signed terms could
    // cancel. A quarter turn about z takes the half-extent (2, 1, 0) to (1, 2, 0).
    for (int a = 0; a < 3; ++a) {
        centre[a] = c[0] * m[a] + c[1] * m[4 + a] + c[2] * m[8 + a] + m[12 + a];
        half[a] = h[0] * std::fabs(m[a]) + h[1] * std::fabs(m[4 + a]) + h[2] * std::fabs(m[8 + a]);
    }
}

// The store with the most rows among the eligible ones with blocks (the first on a tie).
const Ecs::DoDB::BlockBoundsStore* LargestEligibleStore() {
    const Ecs::DoDB::BlockBoundsStore* best = nullptr;
    for (const auto& e : Ecs::DoDB::BlockBoundsRegistry::Instance().Entries()) {
        if (!e->eligible || e->store.blockCount == 0) continue;
        if (!best || e->store.rowCount > best->rowCount) best = &e->store;
    }
    return best;
}

// Counts the blocks lying wholly behind at least one plane. It feeds the metrics only; the query
// does its own culling.
uint64_t FrustumCulledBlocks(const float planesIn[6][4], const float* blocks, uint64_t blockCount, uint64_t rows) {
    float planes[6][4];
    for (int p = 0; p < 6; ++p) {
        const float* q = planesIn[p];
        const float len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
        // A plane with a near-zero normal is left unscaled rather than divided by zero.
        const float inv = len2 > 1e-30f ? 1.0f / std::sqrt(len2) : 1.0f;
        for (int k = 0; k < 4; ++k) planes[p][k] = q[k] * inv;
    }
    // Limits the walk to blocks that hold rows, counting a partly filled last block as one.
    const uint64_t n = std::min<uint64_t>(blockCount, (rows + Ecs::DoDB::kBoundsBlockRows - 1) /
                                                          Ecs::DoDB::kBoundsBlockRows);
    uint64_t culled = 0;
    for (uint64_t b = 0; b < n; ++b) {
        // Six floats per block: the minimum x, y, z, then the maximum x, y, z.
        const float* box = blocks + b * 6;
        float c[3], h[3];
        for (int a = 0; a < 3; ++a) c[a] = (box[a] + box[3 + a]) * 0.5f, h[a] = (box[3 + a] - box[a]) * 0.5f;
        for (int p = 0; p < 6; ++p) {
            const float* q = planes[p];
            // `reach` is how far the box extends from its centre along the plane normal. For the
            // plane (1, 0, 0, 0), a box from x = -3 to -1 gives 1 - 2 = -1 and is culled, while
            // one from -3 to 1 gives 2 - 1 = 1 and is kept.
            const float reach = std::fabs(q[0]) * h[0] + std::fabs(q[1]) * h[1] + std::fabs(q[2]) * h[2];
            if (reach + q[0] * c[0] + q[1] * c[1] + q[2] * c[2] + q[3] < 0) {
                ++culled;
                // Stopping at the first failing plane counts a block once even when several planes
                // reject it.
                break;
            }
        }
    }
    return culled;
}

}  // namespace

VisibleRowMetrics& VisibleRowMetrics::Current() {
    static VisibleRowMetrics metrics;
    return metrics;
}

int64_t BuildRenderQuery(Ecs::DoDB::RenderQuery& query, const std::vector<std::string>& tables) {
    for (const std::string& t : tables) query.From(t.c_str());
    // The select order fixes the order of `outputs` in `CullAndPackCamera`: `sort_key` first,
    // `gpu_slot` second.
    query.Select("sort_key").Select("gpu_slot").CullByBounds().OrderBy("sort_key", 0);
    // Every renderable row spawns with bits 0 and 1 set; a row without bit 1 is not drawn.
    query.WhereMask("tags", 2, 0);
    return query.Build();
}

void UpdateVisibleRowBudget(VisibleRowBudget& state, std::vector<CameraPass>& passes, uint32_t cameras) {
    const uint64_t rows = state.candidateRows;
    const uint32_t old = state.budget;
    // The budget never shrinks, so a row count that goes up and down does not resize the buffers
    // each time.
    state.budget = std::max(old, BudgetTarget(rows));
    // Once the budget covers the rows again the warning is re-armed, so it appears once per
    // overflow episode and not every frame.
    if (state.budget >= rows) state.ceilingWarned = 0;
    VisibleRowMetrics& m = VisibleRowMetrics::Current();
    m.candidateRows = rows;
    m.budget = state.budget;
    m.budgetBytesPerCamera = uint64_t(state.budget) * kBudgetBytesPerRow;
    if (state.budget != old)
        LogInfo("[#377] visible-row budget " + std::to_string(old) + " -> " + std::to_string(state.budget) +
                " rows/camera (" + std::to_string(rows) + " candidate rows, " +
                std::to_string(m.budgetBytesPerCamera / 1048576) + " MB per camera x " + std::to_string(cameras) +
                " cameras)");
    // Reached only when the rows exceed the cap, since below it `BudgetTarget` rounds up to at
    // least `rows`.
    if (state.budget < rows && !state.ceilingWarned) {
        state.ceilingWarned = 1;
        LogWarn("[#377] visible-row budget is CEILING-BOUND: " + std::to_string(rows) + " candidate rows vs a " +
                std::to_string(state.budget) + "-row per-camera budget (hard cap " + std::to_string(kVisibleBudgetCap) +
                "). The cull WILL drop rows -- objects past the budget are simulated but never drawn. Watch "
                "visibleTruncationEvents in GET /metrics.");
    }
    for (uint32_t i = 0; i < cameras && i < passes.size(); ++i) GrowBuffers(passes[i], state.budget);
}

void CullAndPackCamera(const VisibleRowBudget& state, CameraPass& pass, Ecs::DoDB::RenderQuery& query, bool pack,
                       bool indirect, uint32_t threads, const PackRoutes* routes) {
    // Every result is reset before the first return, so a camera that exits early does not draw or
    // publish the previous frame's values.
    pass.hasVisible = 0;
    pass.frustumCulledBlocks = 0;
    pass.frustumCountValid = 1;
    pass.visibleCount = pass.packedInstances = 0;
    pass.runCount = 0;
    pass.truncated = 0;
    pass.routeA = pass.routeB = pass.routeC = 0;
    pass.occlusionDropped = pass.occlusionTestNs = pass.meshletsTested = pass.meshletRejected = 0;
    pass.stateChanges = pass.drawCalls = pass.triangles = pass.vertices = 0;
    pass.cullNs = pass.packNs = 0;
    pass.packets.clear();
    pass.indirect.clear();
    const uint32_t budget = state.budget;
    if (budget == 0) return;
    GrowBuffers(pass, budget);
    const uint64_t start = NowNs();

    query.SetKeyCount(BatchRegistry::BoundedCount());
    query.BindLodTable(LodChainTable::Offsets(), LodChainTable::Counts(), nullptr, LodChainTable::Capacity(),
                       LodChainTable::Thresholds(), nullptr, LodChainTable::LevelKeys(), LodChainTable::LevelCount());

    const Ecs::DoDB::BlockBoundsStore* store = LargestEligibleStore();
    const float* blocks = nullptr;
    uint64_t blockCount = 0, blockRows = 0;
    if (store) {
        blocks = store->blocks.data();
        blockCount = store->blockCount;
        blockRows = store->rowCount;
        // The pass may carry its own boxes for this table. They are used only if the block count
        // matches too, because `blockCount` is bound together with the pointer and a shorter array
        // would be read past its end.
        for (const PassOcclusionTable& t : pass.occlusionTables)
            if (t.table == store->tableName && t.blockCount == store->blockCount && t.blocks) {
                blocks = t.blocks;
                break;
            }
        query.BindBlockBounds(store->tableName.c_str(), blocks, blockCount);
    } else {
        // Clears a binding that an earlier call may have left on the same query object.
        query.BindBlockBounds(nullptr, nullptr, 0);
    }

    // The threaded path makes no block count, and the flag tells `PublishVisibleRowMetrics` to
    // leave this camera out of the sum.
    if (threads >= 2) {
        pass.frustumCulledBlocks = 0;
        pass.frustumCountValid = 0;
    } else if (blocks) {
        pass.frustumCulledBlocks = FrustumCulledBlocks(pass.planes, blocks, blockCount, blockRows);
    }

    // The sort key column gets no buffer because each run record already carries its key.
    void* outputs[2] = {nullptr, pass.visibleSlots.data()};
    uint32_t visible = 0, runs = 0;
    const int64_t rc =
        threads >= 2 ? query.ExecuteLodEx(&pass.planes[0][0], outputs, budget, &visible, pass.runs.data(), budget,
                                          &runs, threads)
                     : query.ExecuteLod(&pass.planes[0][0], outputs, budget, &visible, pass.runs.data(), budget, &runs);
    pass.cullNs = NowNs() - start;
    // A full buffer alone does not prove a loss. With a budget of 1000, 1000 candidates that are
    // all visible are not flagged, but 1000 visible out of 1001 candidates are.
    pass.truncated = visible >= budget && state.candidateRows > budget;
    // A failed query counts as an empty camera with a valid block count of zero, so it does not
    // spoil the totals; `hasVisible` stays 0.
    if (rc < 0) {
        pass.frustumCulledBlocks = 0;
        pass.frustumCountValid = 1;
        pass.visibleCount = pass.runCount = 0;
        return;
    }
    pass.visibleCount = visible;
    // `runs` holds records only up to the budget passed in, so the count is held to that.
    pass.runCount = std::min(runs, budget);
    if (visible >= budget) pass.frustumCountValid = 0;
    if (visible == 0) return;
    pass.hasVisible = 1;
    // Filtering comes before packing so that packets are built from the compacted runs.
    // `hasVisible` reflects the query result and stays 1 even if the filter drops everything.
    if (pass.occlusion && pass.runCount > 0) OcclusionFilter(pass);
    if (pack) PackCamera(pass, indirect, routes ? *routes : PackRoutes::Device());
}

// Returns true to keep the instance. Wherever a mesh, a transform, a projection or a seam is
// absent the answer is true, so an instance is dropped only when a test reports it hidden.
bool OccludedInstanceTest(OcclusionTestContext& context, uint32_t run, uint32_t visible) {
    OcclusionTestCache& c = context.cache;
    CameraPass& pass = *context.pass;
    // Instances of one run share a key and so a mesh. The mesh data is looked up once per run,
    // which pays off because `OcclusionFilter` goes through the runs in order.
    if (c.run != int64_t(run)) {
        c = OcclusionTestCache{};
        c.run = run;
        c.meshletParameter = INFINITY;
        uint32_t materialKey = 0, meshId = 0;
        Graphics::Mesh* mesh = nullptr;
        if (run < pass.runCount && BatchRegistry::Decode(uint32_t(pass.runs[run].key), materialKey, meshId))
            mesh = MeshRegistry::Get(meshId);
        if (mesh) {
            // Bounds whose minimum exceeds their maximum on x are treated as having no box.
            if (mesh->bounds.min[0] <= mesh->bounds.max[0]) {
                c.hasBox = true;
                std::memcpy(c.boxMin, mesh->bounds.min, sizeof c.boxMin);
                std::memcpy(c.boxMax, mesh->bounds.max, sizeof c.boxMax);
            }
            const Graphics::BoundingSphere s = Graphics::BoundingSphereFromAabb(mesh->bounds);
            if (s.radius > 0) {
                c.hasSphere = true;
                std::memcpy(c.centre, s.centre, sizeof c.centre);
                c.radius = s.radius;
            }
            if (c.hasSphere && mesh->meshlets && !mesh->meshlets->bounds.empty()) {
                c.meshlets = mesh->meshlets->bounds.data();
                c.meshletCount = uint32_t(mesh->meshlets->bounds.size());
                c.meshletParameter = mesh->meshletRadiusRatio;
            }
        }
    }
    // Also keeps instances whose mesh was not found, or whose bounds have zero radius.
    if (!c.hasSphere) return true;
    float world[16];
    if (visible >= pass.visibleSlots.size() || !GpuInstanceTable::ReadSlot(pass.visibleSlots[visible], world))
        return true;
    const RendererSeams& seams = RendererSeams::Installed();
    float rect[5] = {};
    bool projected = false;
    if (c.hasBox) {
        float centre[3], half[3];
        TransformBox(world, c.boxMin, c.boxMax, centre, half);
        projected = seams.projectBox && seams.projectBox(pass.occlusion, centre, half, rect);
    } else {
        float centre[3], radius = 0;
        TransformSphere(world, c.centre, c.radius, centre, radius);
        projected = seams.projectSphere && seams.projectSphere(pass.occlusion, centre, radius, rect);
    }
    if (!projected) return true;
    // One rectangle for the whole object is tried first. If it is not hidden, the meshlets may
    // still all be, each behind a different occluder, so they are tested next when the seam judges
    // it worthwhile.
    if (seams.rectOccluded && seams.rectOccluded(pass.occlusion, rect)) return false;
    if (c.meshlets && seams.meshletTestWorthwhile && seams.allMeshletsOccluded &&
        seams.meshletTestWorthwhile(pass.occlusion, rect, c.meshletCount, c.meshletParameter)) {
        // The four arrays always grow together, so checking the size of one is enough.
        if (pass.meshletX.size() < c.meshletCount) {
            pass.meshletX.resize(c.meshletCount), pass.meshletY.resize(c.meshletCount);
            pass.meshletZ.resize(c.meshletCount), pass.meshletR.resize(c.meshletCount);
        }
        TransformMeshletSpheres(world, c.meshlets, c.meshletCount, pass.meshletX.data(), pass.meshletY.data(),
                                pass.meshletZ.data(), pass.meshletR.data());
        uint32_t tested = 0;
        const bool all = seams.allMeshletsOccluded(pass.occlusion, pass.meshletX.data(), pass.meshletY.data(),
                                                   pass.meshletZ.data(), pass.meshletR.data(), c.meshletCount,
                                                   tested);
        pass.meshletsTested += tested;
        if (all) {
            ++pass.meshletRejected;
            return false;
        }
    }
    return true;
}

// Compacts slots and runs in place. With runs (first 0, count 3) and (first 3, count 2) and
// instances 1 and 3 hidden, the slots kept are 0, 2 and 4, the runs become (0, 2) and (2, 1), and
// two instances are counted as dropped. This relies on runs being in ascending order without
// overlap, so that `out` never passes the slot being read.
void OcclusionFilter(CameraPass& pass) {
    const uint64_t start = NowNs();
    OcclusionTestContext context;
    context.pass = &pass;
    const uint32_t before = pass.visibleCount;
    uint32_t out = 0, runsOut = 0;
    for (uint32_t j = 0; j < pass.runCount; ++j) {
        const RunRecord run = pass.runs[j];
        const uint32_t first = out;
        for (uint32_t k = 0; k < run.count; ++k) {
            const uint32_t index = run.first + k;
            // Guards against a run that reaches beyond the visible count.
            if (index >= before) break;
            if (OccludedInstanceTest(context, j, index)) pass.visibleSlots[out++] = pass.visibleSlots[index];
        }
        // Written only after the whole run is tested, because `OccludedInstanceTest` reads the key
        // from `runs[j]`, which this may overwrite. Runs left empty vanish.
        if (out > first) pass.runs[runsOut++] = RunRecord{run.key, first, out - first};
    }
    pass.runCount = runsOut;
    pass.visibleCount = out;
    pass.occlusionDropped += before - out;
    pass.occlusionTestNs += NowNs() - start;
}

void PublishVisibleRowMetrics(const std::vector<CameraPass>& passes, uint32_t cameras) {
    VisibleRowMetrics& m = VisibleRowMetrics::Current();
    uint64_t visible = 0, culled = 0;
    uint32_t truncated = 0;
    bool valid = true;
    for (uint32_t i = 0; i < cameras && i < passes.size(); ++i) {
        const CameraPass& p = passes[i];
        visible += p.visibleCount;
        // Cameras without a valid count are skipped, so when `allCountsValid` is 0 the sum covers
        // only some of them.
        if (p.frustumCountValid) culled += p.frustumCulledBlocks;
        else valid = false;
        truncated += p.truncated ? 1 : 0;
    }
    m.visibleRows = visible;
    m.frustumCulledBlocks = culled;
    m.allCountsValid = valid ? 1 : 0;
    m.truncatedCameras = truncated;
    // Rises by one per call however many cameras were truncated, whereas the fields above are
    // overwritten.
    if (truncated > 0) m.visibleTruncationEvents.fetch_add(1, std::memory_order_relaxed);
}

float MaxAxisScale(const float m[16]) { return Graphics::MaxAxisScale(m); }

// The radius is multiplied by a single scale for all axes, so the result stays a sphere: radius 2
// at scale 3 gives 6. That scale is also returned.
float TransformSphere(const float m[16], const float centre[3], float radius, float outCentre[3], float& outRadius) {
    for (int a = 0; a < 3; ++a)
        outCentre[a] = centre[0] * m[a] + centre[1] * m[4 + a] + centre[2] * m[8 + a] + m[12 + a];
    const float scale = MaxAxisScale(m);
    outRadius = radius * scale;
    return scale;
}

void TransformMeshletSpheres(const float m[16], const void* meshletBounds, uint32_t count, float* x, float* y,
                             float* z, float* r) {
    const float scale = MaxAxisScale(m);
    const uint8_t* bytes = static_cast<const uint8_t*>(meshletBounds);
    for (uint32_t i = 0; i < count; ++i) {
        // Records are 20 bytes apart, with the centre as three floats at byte 0 and a half-float
        // radius at byte 12, so record 2 starts at byte 40 and its radius at 52. `memcpy` avoids
        // any demand on the alignment of the input.
        const uint8_t* rec = bytes + size_t(i) * 20;
        float c[3];
        uint16_t half;
        std::memcpy(c, rec, 12);
        std::memcpy(&half, rec + 12, 2);
        x[i] = c[0] * m[0] + c[1] * m[4] + c[2] * m[8] + m[12];
        y[i] = c[0] * m[1] + c[1] * m[5] + c[2] * m[9] + m[13];
        z[i] = c[0] * m[2] + c[1] * m[6] + c[2] * m[10] + m[14];
        // The slight enlargement keeps rounding from making the sphere too small: radius 2 at
        // scale 3 gives 6.00006.
        r[i] = scale * 1.00001f * Graphics::HalfToFloat(half);
    }
}

// A null or unknown name gives 0xFFFFFFFF, which callers must check before indexing; among
// duplicates the first wins.
uint32_t ColumnIndexByName(const std::vector<std::string>& columns, const char* name) {
    if (!name) return 0xFFFFFFFFu;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return uint32_t(i);
    return 0xFFFFFFFFu;
}

// Filled once, on the first call. The reference is to the one shared table, so a change made
// through it reaches every later user, and entries may be null, which is why callers test them.
RendererSeams& RendererSeams::Installed() {
    static RendererSeams seams = [] {
        RendererSeams r;
        r.skyDraw = &Graphics::SkyPass::Draw;
        r.skyRefreshDayNight = &Graphics::SkyPass::UpdateSkyConstants;
        // Into the target the pass has bound, with the camera's matrices already uploaded.
        r.particleDraw = [](Graphics::FrameBuffer*, const float*, const float*) { ParticlePass::Draw(); };
        r.executeCascadeCommandLists = &ShadowCascadeRecorder::ExecuteCascadeCommandLists;
        InstallOcclusionSeams(r);
        return r;
    }();
    return seams;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
