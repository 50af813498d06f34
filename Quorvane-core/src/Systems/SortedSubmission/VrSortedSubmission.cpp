/*
 * Each tick turns the two eye views into camera passes, builds one widened frustum from both for a
 * single occlusion run, then culls, packs and draws eye 0 and eye 1 in turn. The matrix helpers
 * work in doubles on row-vector matrices and report failure instead of returning a poor result; a
 * failed stereo frustum costs only the occlusion, not the frame. Passes, render queries and the
 * row budget are the base class's fields, so they carry over between ticks, and the occlusion
 * pointers in them have to be renewed per frame. The order is fixed: eye passes first, then
 * occlusion, render queries, budget and frame constants, and the draws last.
 */
#include "Systems/SortedSubmission/VrSortedSubmission.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Ecs/Systems/SystemClasses.h"
#include "Host/Redraw.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/Systems/ShadowCascades.h"
#include "Rendering/Xr/VrEyeViews.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/SortedSubmission/RendererSeams.h"
#include "Systems/Stats/StatsBoard.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/PipelineStateCache.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace Db = Ecs::DoDB;

namespace {

// Initialising this constant registers the factory under the class name during static
// initialisation; the flag itself is not read here, hence the attribute.
[[maybe_unused]] const bool kVrSortedSubmissionProvided = Quorvane::Systems::ProvideSystemClass(
    "VRSortedSubmissionRenderingSystem", &Quorvane::Systems::MakeSystemOf<VRSortedSubmissionRenderingSystem>);

// With row vectors the left matrix applies first, so view times projection gives the
// view-projection. The output is written while the inputs are still being read, so it must not
// overlap either of them.
template <class T>
void VrSortedSubmissionMultiply(const T a[16], const T b[16], T out[16]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            T s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            out[i * 4 + j] = s;
        }
}

// The eye's position from its row-vector view: -(t . R_r) for the rotation rows R_r.
template <class T>
void EyePosition(const float v[16], T out[3]) {
    // Inverts only the rigid part, so it holds for a view whose rotation is orthonormal, without
    // scale. With an identity rotation and v[12] = -2 the eye sits at x = 2.
    for (int r = 0; r < 3; ++r)
        out[r] = -(T(v[12]) * v[r * 4] + T(v[13]) * v[r * 4 + 1] + T(v[14]) * v[r * 4 + 2]);
}

// The selected mirrored-winding set is cleared on every way out of the eye draws.
struct FlippedSet {
    FlippedSet() { Graphics::PipelineStateCache::SetVRFlippedActive(true); }
    ~FlippedSet() { Graphics::PipelineStateCache::SetVRFlippedActive(false); }
};

}  // namespace

// Row-reduces the input beside an identity matrix until the left half is the identity and the
// right half is the inverse. The input is copied first and the output is written only on success,
// so a false return leaves the output as it was.
bool InvertMatrix4d(const double in[16], double out[16]) {
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? in[r * 4 + c] : (c - 4 == r ? 1.0 : 0.0);
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        // Takes the largest remaining magnitude in the column, which avoids dividing by a tiny
        // value: a first column of 0, 2, -5, 1 picks row 2.
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (!(std::fabs(a[pivot][col]) >= 1e-12)) return false;  // NaN fails too
        if (pivot != col)
            for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
        const double inv = 1.0 / a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0) continue;
            // Copied out because the loop below overwrites a[r][col] with zero while the factor is
            // still needed.
            const double f = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = a[r][c + 4];
    return true;
}

// Unprojects the eight clip corners of each eye, measures all sixteen from the midpoint between
// the eyes, and fits one off-centre projection around them. The output is untouched when it
// returns false.
bool StereoOcclusionCamera(const float view0[16], const float projection0[16], const float view1[16],
                           const float projection1[16], float out[16]) {
    const float* views[2] = {view0, view1};
    const float* projections[2] = {projection0, projection1};
    double corners[16][3];
    for (int e = 0; e < 2; ++e) {
        double v[16], p[16], vp[16], inv[16];
        for (int k = 0; k < 16; ++k) v[k] = views[e][k], p[k] = projections[e][k];
        VrSortedSubmissionMultiply(v, p, vp);
        if (!InvertMatrix4d(vp, inv)) return false;
        for (int k = 0; k < 8; ++k) {
            // The bits of k choose the signs, so k = 5 is the corner (1, -1, 1). Depth runs from
            // -1 to 1 here, matching the projection built below.
            const double c[4] = {k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0, 1.0};
            double w[4];
            for (int j = 0; j < 4; ++j) w[j] = c[0] * inv[j] + c[1] * inv[4 + j] + c[2] * inv[8 + j] + c[3] * inv[12 + j];
            // A w near zero would put the corner at infinity; the negated test also rejects NaN.
            if (!(std::fabs(w[3]) >= 1e-12)) return false;
            for (int j = 0; j < 3; ++j) corners[e * 8 + k][j] = w[j] / w[3];
        }
    }
    double origin[3], p0[3], p1[3];
    EyePosition(view0, p0);
    EyePosition(view1, p1);
    for (int j = 0; j < 3; ++j) origin[j] = (p0[j] + p1[j]) * 0.5;
    double axis[3][3];  // right, up, forward: the columns of eye 0's rotation
    for (int a = 0; a < 3; ++a)
        for (int r = 0; r < 3; ++r) axis[a][r] = view0[r * 4 + a];
    const double inf = std::numeric_limits<double>::infinity();
    double minX = inf, maxX = -inf, minY = inf, maxY = -inf, minE = inf, maxE = -inf;
    for (const auto& c : corners) {
        const double d[3] = {c[0] - origin[0], c[1] - origin[1], c[2] - origin[2]};
        const double e = d[0] * axis[2][0] + d[1] * axis[2][1] + d[2] * axis[2][2];
        // The slopes below divide by this depth, and a corner beside or behind the midpoint has no
        // usable slope.
        if (!(e >= 1e-6)) return false;
        // Slopes, meaning offset per unit of depth, let near and far corners share one set of side
        // planes.
        const double x = (d[0] * axis[0][0] + d[1] * axis[0][1] + d[2] * axis[0][2]) / e;
        const double y = (d[0] * axis[1][0] + d[1] * axis[1][1] + d[2] * axis[1][2]) / e;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        minE = std::min(minE, e), maxE = std::max(maxE, e);
    }
    // The small margins keep the corners inside after rounding to float, and the added 1e-6 keeps
    // the width and height above zero.
    const double n = minE * 0.999, f = maxE * 1.001;
    const double wx = (maxX - minX) * 0.001 + 1e-6, wy = (maxY - minY) * 0.001 + 1e-6;
    const double l = minX - wx, r = maxX + wx, b = minY - wy, t = maxY + wy;
    if (!(n > 0) || !(f > n)) return false;
    double proj[16] = {}, view[16] = {}, result[16];
    proj[0] = 2 / (r - l);
    proj[5] = 2 / (t - b);
    // Shifts the off-centre window onto -1 to 1. With l = -1 and r = 3 the scale is 0.5 and this
    // term is -0.5, so slope 3 gives 1.5 - 0.5 = 1 and slope -1 gives -1.
    proj[8] = -(r + l) / (r - l);
    proj[9] = -(t + b) / (t - b);
    proj[10] = (f + n) / (f - n);
    proj[11] = 1;
    // Together with proj[10] this maps depth n to -1 and depth f to 1 after the divide by w, which
    // proj[11] sets to the view depth.
    proj[14] = 2 * n * f / (n - f);
    for (int a = 0; a < 3; ++a) {
        for (int r2 = 0; r2 < 3; ++r2) view[r2 * 4 + a] = axis[a][r2];
        // The translation is the negated midpoint expressed in the shared axes, so the midpoint
        // becomes the view's origin.
        view[12 + a] = -(origin[0] * axis[a][0] + origin[1] * axis[a][1] + origin[2] * axis[a][2]);
    }
    view[15] = 1;
    VrSortedSubmissionMultiply(view, proj, result);
    for (int k = 0; k < 16; ++k) out[k] = float(result[k]);
    return true;
}

void VRSortedSubmissionRenderingSystem::Tick() {
    VrEyeViews& views = VrEyeViews::Instance();
    if (!views.active) return;
    // Cleared ahead of the returns below, so a tick that stops early reports no drawn eyes and no
    // occlusion.
    lastDrawn_ = 0;
    lastOcclusion_ = false;
    Start();
    if (passes_.size() < 2) passes_.resize(2);
    for (uint32_t i = 0; i < 2; ++i) {
        const VrEye& eye = views.eyes[i];
        // Both eyes must be usable before the frame counter moves; one missing target or matrix
        // skips the whole stereo frame.
        if (!eye.matricesValid || !eye.renderTarget) return;
        CameraPass& p = passes_[i];
        p.fov = kVrEyeFov;
        p.nearPlane = kVrEyeNear;
        p.farPlane = kVrEyeFar;
        p.frameBuffer = eye.renderTarget;
        p.viewportWidth = float(eye.width);
        p.viewportHeight = float(eye.height);
        std::memcpy(p.view, eye.view, sizeof p.view);
        std::memcpy(p.projection, eye.projection, sizeof p.projection);
        std::memcpy(p.clearColour, kVrClearColour, sizeof p.clearColour);
        float vp[16];
        VrSortedSubmissionMultiply(p.view, p.projection, vp);
        Db::RenderQuery::ExtractFrustumPlanes(vp, &p.planes[0][0]);
    }
    RendererFrameCounter::Increment();

    const RendererSeams& seams = RendererSeams::Installed();
    bool occlusion = false;
    if (seams.occlusionEnabled && seams.occlusionEnabled() && seams.occlusionRunFrame) {
        OcclusionCamera camera;
        // On failure the culler is not run and both eyes are drawn without occlusion results.
        if (StereoOcclusionCamera(passes_[0].view, passes_[0].projection, passes_[1].view, passes_[1].projection,
                                  camera.viewProjection)) {
            float a[3], b[3];
            EyePosition(passes_[0].view, a);
            EyePosition(passes_[1].view, b);
            for (int k = 0; k < 3; ++k) camera.position[k] = (a[k] + b[k]) * 0.5f;
            camera.nearPlus2 = 2.0f;
            camera.contentProfile = seams.occlusionContentProfileFlag ? seams.occlusionContentProfileFlag() : 0;
            occlusion = seams.occlusionRunFrame(&camera, 1) != 0;
        }
    }
    lastOcclusion_ = occlusion;

    if (EnsureRenderQueries(2) < 2) {
        // A run that answered is followed by the occluder raster call on this early exit too, as
        // on the normal path.
        if (occlusion && seams.occlusionRasterOccluders) seams.occlusionRasterOccluders();
        return;
    }
    UpdateVisibleRowBudget(budget_, passes_, 2);
    float sunDirection[3], sunColour[3];
    SceneSun(sunDirection, sunColour);
    // SceneSun gives the direction the light travels, while the frame constants take the direction
    // to the sun: (0, -1, 0) becomes (0, 1, 0). The draws below still get the original direction.
    const float toward[3] = {-sunDirection[0], -sunDirection[1], -sunDirection[2]};
    FrameConstants::WriteSunAndTime(toward, sunColour);
    // With no live shadow system to supply the shadow constants, defaults are written before the
    // eyes are drawn.
    if (Quorvane::Systems::LiveShadowRenderingSystems() == 0) ShadowMath::WriteDefaultConstants();
    const bool indirect = SortedRenderPath::IndirectDrawSupported();

    // Passes outlive the frame, so last frame's result pointers are dropped from all of them, even
    // when occlusion did not run this time.
    for (CameraPass& p : passes_) {
        p.occlusion = nullptr;
        p.occlusionTables.clear();
    }
    if (occlusion) {
        if (seams.occlusionRasterOccluders) seams.occlusionRasterOccluders();
        const void* result = seams.occlusionCameraResult ? seams.occlusionCameraResult(0) : nullptr;
        std::vector<PassOcclusionTable> tables;
        // Collected once for occlusion camera 0, the only one submitted, and then copied to both
        // eyes. Tables without blocks or without data get no entry.
        if (seams.occlusionTableData)
            for (const auto& e : Db::BlockBoundsRegistry::Instance().Entries()) {
                if (e->store.blockCount == 0) continue;
                uint64_t blocks = 0;
                const float* data = seams.occlusionTableData(0, e->store.tableName.c_str(), blocks);
                if (data) tables.push_back({e->store.tableName, data, blocks});
            }
        for (uint32_t i = 0; i < 2; ++i) passes_[i].occlusion = result, passes_[i].occlusionTables = tables;
    }

    uint64_t uploadNs = 0, drawNs = 0;
    {
        // The inner scope ends the mirrored-winding selection right after the second eye, before
        // any later work.
        FlippedSet flipped;
        for (uint32_t i = 0; i < 2; ++i) {
            CullAndPackCamera(budget_, passes_[i], queries_[i], true, indirect, 1);
            DrawCameraPass(passes_[i], true, sunDirection, sunColour, uploadNs, drawNs);
        }
    }
    lastDrawn_ = 2;
    PublishVisibleRowMetrics(passes_, 2);

    // Summed over both eyes, so a row dropped in each of them counts twice.
    uint64_t occlusionTest = 0, dropped = 0, meshlets = 0, rejected = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const CameraPass& p = passes_[i];
        occlusionTest += p.occlusionTestNs;
        dropped += p.occlusionDropped, meshlets += p.meshletsTested, rejected += p.meshletRejected;
    }
    StatsBoard::Publish("SortedRS.OcclusionTest", occlusionTest);
    OcclusionFrameStats& stats = OcclusionFrameStats::Instance();
    stats.BeginFrame(DrawnFrameCount());
    OcclusionFrameStats::Add(stats.rowsOccluded, dropped);
    OcclusionFrameStats::Add(stats.meshletsTested, meshlets);
    OcclusionFrameStats::Add(stats.instancesRejectedByMeshlet, rejected);
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
