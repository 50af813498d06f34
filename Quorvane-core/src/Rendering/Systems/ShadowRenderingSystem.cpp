/*
 * Drives the sun's shadows once per tick, from choosing camera and sun to recording the casters.
 * Tick first finishes the work still pending, then brings the render query up to date, then runs
 * FrameWork. FrameWork fits the cascades, culls with one box around all of them, and hands the
 * resulting list to the recorder. The query's output buffers, the pipeline cache and the fitted
 * frame are members reused from frame to frame.
 */
#include "Rendering/Systems/ShadowRenderingSystem.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"
#include "Systems/SkyDayNight/SkyDayNightSystem.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Systems/ShadowCascadeRecorder.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace Db = Ecs::DoDB;
namespace Cq = Ecs::DoDB::CameraQueries;

namespace {

[[maybe_unused]] const bool kProvided = Quorvane::Systems::ProvideSystemClass(
    "ShadowRenderingSystem", &Quorvane::Systems::MakeSystemOf<ShadowRenderingSystem>);

// FrameWork reinterprets the query's groups as ShadowBatch. Only the size is checked here, so the
// field order must be kept equal by hand.
static_assert(sizeof(dodb_rq_group) == sizeof(ShadowBatch));

Db::ArchetypeQuery& CameraQuery() {
    static Db::ArchetypeQuery* query = nullptr;
    if (!query || !query->Built()) {
        delete query;
        const auto slots = Cq::Camera3DSlots(true);
        query = new Db::ArchetypeQuery(slots.data(), uint32_t(slots.size()));
    }
    return *query;
}

}  // namespace

ShadowRenderingSystem::ShadowRenderingSystem()
    : renderables_{Db::Exact("sort_key", 1)}, sortKeys_(kMaxShadowRows), batches_(kMaxShadowRows),
      slots_(kMaxShadowRows), suns_{Db::Exact("dir", 3)} {
    Count();
    BuildQuery();
}

ShadowRenderingSystem::~ShadowRenderingSystem() {
    if (counted_) --Quorvane::Systems::LiveShadowRenderingSystems();
}

// Both the constructor and Start call this. The flag lets each object count once, which the single
// decrement in the destructor relies on.
void ShadowRenderingSystem::Count() {
    if (counted_) return;
    ++Quorvane::Systems::LiveShadowRenderingSystems();
    counted_ = true;
}

void ShadowRenderingSystem::Start() {
    Count();
    BuildQuery();
}

void ShadowRenderingSystem::ExecuteCascadeCommandLists() { ShadowCascadeRecorder::ExecuteCascadeCommandLists(); }

void ShadowRenderingSystem::BuildQuery() {
    const uint64_t version = dodb_catalog();
    const bool changed = version != catalogueVersion_;
    catalogueVersion_ = version;
    std::vector<std::string> names;
    for (const Db::QueryBatch& b : renderables_.Fetch())
        if (b.tableName && *b.tableName) names.emplace_back(b.tableName);
    // Sorted, so that a mere change in fetch order doesn't pass for a new set of tables.
    std::sort(names.begin(), names.end());
    if (names != names_) {
        names_ = std::move(names);
        ++namesGeneration_;
    }
    // While the catalogue is unchanged a built query is kept, and an unbuilt one is tried again
    // only after the table names change. The saved versions start at ~0, which lets the first call
    // through.
    if (!changed && (queryBuilt_ || namesGeneration_ == lastBuildGeneration_)) return;
    query_.~RenderQuery();
    new (&query_) Db::RenderQuery();
    queryBuilt_ = false;
    lastBuildGeneration_ = namesGeneration_;
    if (names_.empty()) return;
    for (const std::string& t : names_) query_.From(t.c_str());
    query_.Select("sort_key").Select("gpu_slot").CullByBounds().OrderBy("sort_key", 0);
    query_.WhereMask("tags", 2, 0);
    const int64_t rc = query_.Build();
    queryBuilt_ = rc >= 0;
    if (rc < 0) LogError("[ShadowRenderingSystem] RenderQuery build failed rc=" + std::to_string(rc));
}

// On false, dir is left as it was. Otherwise it comes from the first row of the chosen batch.
bool ShadowRenderingSystem::PickSun(float dir[3]) {
    const Db::QueryBatch* sun = Quorvane::Systems::ChooseSunRow(suns_.Fetch(), lastSunRows_);
    if (!sun) return false;
    float* lanes[3];
    if (!sun->Float3Column(0, lanes)) return false;
    for (int k = 0; k < 3; ++k) dir[k] = lanes[k][0];
    return true;
}

void ShadowRenderingSystem::Tick() {
    Quorvane::Systems::WaitPendingRecompose();
    // Must come before FrameWork: recorded lists may still need the caster items, and FrameWork
    // clears that list.
    ShadowCascadeRecorder::ExecuteCascadeCommandLists();
    BuildQuery();
    FrameWork();
}

void ShadowRenderingSystem::FrameWork() {
    cache_.ResetOnNewGeneration();
    lastFitted_ = false;
    lastCasters_ = lastVisible_ = 0;
    ShadowFrameInputs in;
    static std::vector<Cq::Camera3DRecord> cameras;
    Cq::Collect3DCameras(CameraQuery(), cameras);
    const Cq::Camera3DRecord* camera = nullptr;
    for (const Cq::Camera3DRecord& c : cameras)
        if (!camera || (c.tags & 0x100)) camera = &c;
    if (camera) {
        in.hasCamera = true;
        in.camera = ShadowMath::BasisFromView(camera->view);
        in.fov = camera->fov;
        in.hasSun = PickSun(in.sunDir);
    }
    lastFitted_ = BeginShadowFrame(in, settings_, frame_);
    std::vector<ShadowDrawItem>& casters = ThreadCasterList();
    casters.clear();
    // The constants are already written by now, so leaving here skips only the query and the
    // recording.
    if (!lastFitted_ || !queryBuilt_) return;

    uint32_t visible = 0, batchCount = 0;
    // With n = 0, or when the query fails, the counts stay 0 and Record still runs with an empty
    // list.
    const uint32_t n = BatchRegistry::FirstOfClass(2);
    if (n > 0) {
        float planes[6][4];
        ShadowMath::UnionBoxPlanes(frame_.records, kShadowCascades, planes);
        query_.SetKeyCount(BatchRegistry::BoundedCount());
        query_.SetKeyRange(0, n);
        void* outputs[2] = {sortKeys_.data(), slots_.data()};
        const int64_t rc = query_.ExecuteLod(&planes[0][0], outputs, kMaxShadowRows, &visible, batches_.data(),
                                             kMaxShadowRows, &batchCount);
        if (rc < 0) visible = batchCount = 0;
    }
    // The buffers hold kMaxShadowRows entries. A larger reported count, say 9000, is cut to 8192
    // so that BuildCasterList doesn't read past their end.
    visible = std::min(visible, kMaxShadowRows);
    batchCount = std::min(batchCount, kMaxShadowRows);
    lastVisible_ = visible;
    cache_.BuildCasterList(slots_.data(), visible, reinterpret_cast<const ShadowBatch*>(batches_.data()), batchCount,
                           casters);
    lastCasters_ = uint32_t(casters.size());
    ShadowCascadeRecorder::Record(casters.data(), uint32_t(casters.size()), frame_);
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
