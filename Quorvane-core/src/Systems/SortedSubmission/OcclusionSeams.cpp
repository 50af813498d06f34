/*
 * Connects the renderer's function-pointer hooks to the software occlusion culler. At frame start
 * the block bounds are mirrored into the culler's table registry and the cameras converted; later
 * the per-draw tests cast the opaque camera result back to the culler's context and pass screen
 * bounds as five floats. Whenever a result is missing or a bound does not project, the answer is
 * the one that keeps the object visible.
 */
#include "Systems/SortedSubmission/OcclusionSeams.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <cstring>
#include <vector>

#include "Rendering/Occlusion/OcclusionServices.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/SortedSubmission/RendererSeams.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace {

// The renderer has its own per-run test cache of a similar name.
using Context = Quorvane::OcclusionTestContext;
using Rect = Quorvane::ProjectedRect;

const Context* ContextOf(const void* result) { return static_cast<const Context*>(result); }

uint32_t SizeOf(int32_t v) { return v > 0 ? uint32_t(v) : 0; }

// The tables are published before the culler starts its frame, so it works from the current block
// boxes and not those of the frame before.
int RunFrame(const OcclusionCamera* cameras, uint32_t count) {
    PublishOccludeeTables();
    // Main thread only; kept to spare an allocation a frame.
    static std::vector<Quorvane::OcclusionCamera> records;
    records.clear();
    for (uint32_t i = 0; i < count; ++i) records.push_back(CullerCameraOf(cameras[i]));
    return int(OcclusionCuller::RunFrame(records.data(), count));
}

// On false `rect` is left unwritten, so a caller may read it only after true.
bool Project(const Rect& r, float rect[5]) {
    if (r.straddlesNear || r.offScreen) return false;
    RectOf(r, rect);
    return true;
}

bool ProjectBox(const void* result, const float centre[3], const float half[3], float rect[5]) {
    const Context* c = ContextOf(result);
    if (!c) return false;
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // A negative half extent would swap the corners; with the absolute value, centre 5 and
        // half -2 still give 3 to 7.
        const float h = std::fabs(half[a]);
        lo[a] = centre[a] - h;
        hi[a] = centre[a] + h;
    }
    return Project(Context::ProjectAabb(*c, lo, hi), rect);
}

bool ProjectSphere(const void* result, const float centre[3], float radius, float rect[5]) {
    const Context* c = ContextOf(result);
    if (!c) return false;
    return Project(Context::ProjectSphere(*c, centre[0], centre[1], centre[2], radius), rect);
}

bool RectOccluded(const void* result, const float rect[5]) {
    const Context* c = ContextOf(result);
    return c && Context::IsHidden(*c, ProjectedRectOf(rect));
}

// The result is only checked for null; the decision rests on the rectangle, the meshlet count and
// the parameter.
bool MeshletTestWorthwhile(const void* result, const float rect[5], uint32_t meshlets, float parameter) {
    return result && Rect::WorthTesting(ProjectedRectOf(rect), meshlets, parameter);
}

bool AllMeshletsOccluded(const void* result, const float* x, const float* y, const float* z, const float* r,
                         uint32_t count, uint32_t& tested) {
    // Zeroed first, so a null result reports no tested meshlets.
    tested = 0;
    const Context* c = ContextOf(result);
    return c && Context::AllSpheresHidden(*c, x, y, z, r, count, &tested);
}

}  // namespace

// Every entry is first marked unusable, then those whose store still exists get their flag back,
// which is how entries of vanished tables end up disabled without being erased. Entries are
// matched by table name; appending to the deque does not move the existing ones.
void PublishOccludeeTables() {
    std::deque<RenderTableEntry>& out = RenderTableRegistry::Entries();
    for (RenderTableEntry& e : out) e.usable = 0;
    for (const auto& in : Ecs::DoDB::BlockBoundsRegistry::Instance().Entries()) {
        const Ecs::DoDB::BlockBoundsStore& store = in->store;
        if (store.tableName.empty()) continue;
        RenderTableEntry* e = nullptr;
        for (RenderTableEntry& x : out)
            if (x.tableName == store.tableName) e = &x;
        if (!e) {
            out.emplace_back();
            e = &out.back();
            e->tableName = store.tableName;
        }
        // A box is six floats, and the count is limited to the boxes really stored: a blockCount
        // of 6 with 30 floats copies 5.
        const uint64_t count = std::min<uint64_t>(store.blockCount, store.blocks.size() / 6);
        e->boxes.assign(store.blocks.begin(), store.blocks.begin() + ptrdiff_t(6 * count));
        e->boxCount = count;
        e->sizeValue = store.rowCount;
        e->usable = in->eligible;
    }
}

Quorvane::OcclusionCamera CullerCameraOf(const OcclusionCamera& camera) {
    Quorvane::OcclusionCamera o{};
    std::memcpy(o.matrix, camera.viewProjection, sizeof o.matrix);
    std::memcpy(o.position, camera.position, sizeof o.position);
    o.nearThreshold = camera.nearPlus2;
    o.profile = camera.contentProfile;
    o.handles[0] = uint64_t(reinterpret_cast<uintptr_t>(camera.depth));
    o.handles[1] = uint64_t(reinterpret_cast<uintptr_t>(camera.frameBuffer));
    o.requestedWidth = SizeOf(camera.width);
    o.requestedHeight = SizeOf(camera.height);
    // The size is kept only as a pair: 1920 by 0 becomes 0 by 0.
    if (o.requestedWidth == 0 || o.requestedHeight == 0) o.requestedWidth = o.requestedHeight = 0;
    return o;
}

// Pixel bounds below 2^24 fit a float exactly, so ProjectedRectOf can restore them without
// rounding.
void RectOf(const Quorvane::ProjectedRect& r, float rect[5]) {
    rect[0] = float(r.x0);
    rect[1] = float(r.y0);
    rect[2] = float(r.x1);
    rect[3] = float(r.y1);
    rect[4] = r.nearestDepth;
}

// The inverse of RectOf, for rectangles that passed through the renderer. The range test is
// written negated so that a NaN fails it as well. A bound of 12.5, or a minimum above its maximum,
// marks the rectangle off screen and leaves the other fields at their defaults.
Quorvane::ProjectedRect ProjectedRectOf(const float rect[5]) {
    Quorvane::ProjectedRect r;
    // Pixel bounds are whole numbers below 2^24; anything else does not come from a
    // projection and is treated as off the screen (never hidden).
    for (int k = 0; k < 4; ++k)
        if (!(rect[k] >= 0 && rect[k] < 16777216.0f) || rect[k] != std::floor(rect[k])) r.offScreen = 1;
    if (!r.offScreen && (rect[0] > rect[2] || rect[1] > rect[3])) r.offScreen = 1;
    if (r.offScreen) return r;
    r.x0 = uint32_t(rect[0]);
    r.y0 = uint32_t(rect[1]);
    r.x1 = uint32_t(rect[2]);
    r.y1 = uint32_t(rect[3]);
    r.nearestDepth = rect[4];
    return r;
}

void InstallOcclusionSeams(RendererSeams& s) {
    s.occlusionEnabled = &OcclusionCuller::IsEnabled;
    s.occlusionContentProfileFlag = &OcclusionCuller::ContentProfileFlag;
    s.occlusionRunFrame = &RunFrame;
    s.occlusionRasterOccluders = &OcclusionCuller::RasterOccluders;
    // The captureless lambdas adapt signatures: this one returns the result as an untyped pointer,
    // the next turns the block count reference into the pointer the culler takes.
    s.occlusionCameraResult = [](uint32_t camera) -> const void* { return OcclusionCuller::CameraResult(camera); };
    s.occlusionTableData = [](uint32_t camera, const char* table, uint64_t& blocks) {
        return OcclusionCuller::TableData(camera, table, &blocks);
    };
    s.projectBox = &ProjectBox;
    s.projectSphere = &ProjectSphere;
    s.rectOccluded = &RectOccluded;
    s.meshletTestWorthwhile = &MeshletTestWorthwhile;
    s.allMeshletsOccluded = &AllMeshletsOccluded;
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
