/*
 * Builds, for each camera, a CPU depth buffer from the nearest and largest-looking occluder
 * meshes, then tests boxes against it. RunFrame does the main-thread half: it harvests rows, turns
 * them into candidates, sorts them and schedules jobs. Those jobs pass data through the
 * OcclusionView: emit fills bins of triangles, raster turns the bins into depth, and FinishJob
 * builds the pyramid and tests the boxes. WaitAndPublish must follow RunFrame, because the query
 * functions return null before it, and it also feeds back which occluders proved useful. A view
 * whose camera and candidate list are unchanged skips emit and raster and keeps its old depth.
 */
#include "Rendering/Occlusion/OcclusionCuller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {

namespace DoDB = Ecs::DoDB;

namespace {
constexpr uint64_t kOcclusionCullerFnvBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kOcclusionCullerFnvPrime = 0x100000001b3ull;
// Triangles allowed per view when QUORVANE_OCCLUDER_TRIANGLE_BUDGET is unset or not a positive
// number.
constexpr uint32_t kDefaultBudget = 200000;
constexpr uint64_t kTagDrawn = 1ull << 1, kTagAuto = 1ull << 10, kTagOccluder = 1ull << 12;

// 0 stands for profile A and 1 for B. LogContentProfile and ResetContentProfile write it.
uint8_t g_sceneProfile = 0;
// Both flags keep a failure that can recur from filling the log: the first one is reported, later
// ones are silent for the life of the process.
bool g_harvestErrorLogged = false;
bool g_autoWarningLogged = false;

// The steady clock cannot run backwards, so the unsigned differences taken from these stamps do
// not wrap.
uint64_t NowNs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// XOR comes before the multiply (the FNV-1a order), so the result depends on the order of the
// bytes as well as their values. The hash is carried in h, which lets several fields be chained
// into one value.
void Feed(uint64_t& h, const void* data, size_t n) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= kOcclusionCullerFnvPrime;
    }
}
// Splits the value low byte first by shifting, so the bytes fed do not depend on the machine's
// byte order.
void Feed64(uint64_t& h, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    Feed(h, b, 8);
}

float Length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// NaN sorts last so that the orders stay strict.
float DepthKey(float v) { return std::isnan(v) ? INFINITY : v; }
// Scores sort in descending order, so a NaN has to become the smallest value to land at the end,
// where DepthKey needs the largest.
float ScoreKey(float v) { return std::isnan(v) ? -INFINITY : v; }
}  // namespace

// ---- usefulness (least form) ----

OccluderUsefulness::OccluderUsefulness() {
    map.max_load_factor(1.0f);
    map.rehash(8);
}

// Must run before Skips and Report in a frame, since both stamp entries with the frame number
// stored here. It compares the new camera with the last one, re-enables everything after a large
// change, and otherwise picks a few disabled occluders to try again.
void OccluderUsefulness::BeginFrame(uint64_t f, const float p[3], const float d[3]) {
    frame = f;
    if (hasLastCamera) {
        float d2 = 0, dot = 0;
        for (int a = 0; a < 3; ++a) {
            d2 += (p[a] - position[a]) * (p[a] - position[a]);
            dot += direction[a] * d[a];
        }
        // moveThreshold is compared with the squared distance, and turnThreshold with the dot
        // product of the two directions, so a smaller dot means a larger turn. lastUseful is left
        // alone here, so an occluder that still hides nothing is disabled again at its next
        // report.
        if (d2 > moveThreshold || dot < turnThreshold) {
            for (auto& [id, e] : map) e.disabled = 0;
            disabledCount = 0;
        }
    }
    // Exact equality is wanted: this asks whether the camera stood still, not whether it moved
    // little.
    bool unchanged = hasLastCamera != 0;
    for (int a = 0; a < 3; ++a) unchanged = unchanged && p[a] == position[a] && d[a] == direction[a];
    std::memcpy(position, p, sizeof(position));
    std::memcpy(direction, d, sizeof(direction));
    hasLastCamera = 1;
    retest.clear();
    // With a still camera, retests run only once per retestInterval. A retested occluder changes
    // the candidate list and so its hash, which would otherwise defeat the reuse in
    // MatchesLastFrame frame after frame.
    if (unchanged && f - lastRetestFrame < retestInterval) {
        Age();
        return;
    }
    if (retestsPerFrame > 0 && !keys.empty() && disabledCount > 0) {
        // Round robin over keys. The cursor survives between frames, so the disabled entries take
        // turns, and n stops the walk after one full lap, so an id cannot enter retest twice. With
        // 10 keys, the cursor at 8 and a limit of 2, keys 8, 9, 0 and so on are looked at until
        // two disabled ones are found.
        for (size_t n = 0; n < keys.size() && retest.size() < retestsPerFrame; ++n) {
            if (cursor >= keys.size()) cursor = 0;
            const uint64_t id = keys[cursor++];
            const auto it = map.find(id);
            if (it != map.end() && it->second.disabled) retest.push_back(id);
        }
    }
    lastRetestFrame = f;
    Age();
}

// Returns the id's entry, creating it on first sight. A new entry counts as useful in the current
// frame, which gives it idleFrames frames before it can be disabled. Its id goes into keys at the
// same moment: map and keys must hold the same ids, or the retest walk would miss some.
OccluderUsefulness::Entry& OccluderUsefulness::Touch(uint64_t id) {
    auto [it, inserted] = map.try_emplace(id, Entry{frame, frame, 0});
    if (inserted)
        keys.push_back(id);
    else
        it->second.lastSeen = frame;
    return it->second;
}

// Even a skipped occluder is touched, so its entry stays fresh and its disabled state is not
// forgotten while it keeps turning up in the harvest. Ids in this frame's retest list are let
// through although they are disabled.
bool OccluderUsefulness::Skips(uint64_t id) {
    const Entry& e = Touch(id);
    return e.disabled && std::find(retest.begin(), retest.end(), id) == retest.end();
}

// Sweeps only on frames whose number is a multiple of 256. Entries not seen for more than
// forgetAfter frames go, disabledCount follows, and keys is pruned in the same call to stay in
// step with map.
void OccluderUsefulness::Age() {
    if (map.empty() || (frame & 0xFF) != 0) return;
    for (auto it = map.begin(); it != map.end();) {
        if (frame - it->second.lastSeen > forgetAfter) {
            if (it->second.disabled && disabledCount > 0) --disabledCount;
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    keys.erase(std::remove_if(keys.begin(), keys.end(), [this](uint64_t id) { return !map.count(id); }), keys.end());
    // The list may have shrunk below the cursor, so it starts again at the front.
    if (cursor >= keys.size()) cursor = 0;
}

// ids must be in the order in which the candidates were rasterised, since bit k of the 512-bit set
// belongs to ids[k]: k = 70 is bit 6 of word 1. An id past 511 has no bit and counts as not
// useful. One useful frame re-enables an entry at once, while disabling takes idleFrames frames
// without use.
void OccluderUsefulness::Report(const std::vector<uint64_t>& ids, const uint64_t useful[8]) {
    for (size_t k = 0; k < ids.size(); ++k) {
        Entry& e = Touch(ids[k]);
        e.lastSeen = frame;
        if (k < 512 && (useful[k >> 6] >> (k & 63) & 1)) {
            e.lastUseful = frame;
            if (e.disabled) {
                e.disabled = 0;
                if (disabledCount > 0) --disabledCount;
            }
        } else if (!e.disabled && frame - e.lastUseful >= idleFrames) {
            e.disabled = 1;
            ++disabledCount;
        }
    }
}

// ---- candidates ----

void OccluderCandidate::TransformClusters(const OccluderCandidate& c, OccluderWorldClusters& out) {
    // The world matrix is row-major with the translation in column 3, so the length of a column is
    // the scale along one local axis.
    const float* m = c.world;
    const float s0 = std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]);
    const float s1 = std::sqrt(m[1] * m[1] + m[5] * m[5] + m[9] * m[9]);
    const float s2 = std::sqrt(m[2] * m[2] + m[6] * m[6] + m[10] * m[10]);
    // The largest axis scale keeps the sphere around its cluster under uneven scaling. With scales
    // 1, 1 and 3, a radius of 2 becomes 6.
    const float smax = std::max(s0, std::max(s1, s2));
    // The tolerance grows with the scale. At scale 1 it is 0.0002, so axes of 1 and 1.0001 count
    // as equal and axes of 1 and 1.001 do not.
    const float tolerance = (s0 + 1) * 1e-4f;
    const bool uniform = std::fabs(s0 - s1) < tolerance && std::fabs(s0 - s2) < tolerance;
    const uint32_t n = c.clusterCount;
    out.centre.resize(size_t(3) * n);
    out.radius.resize(n);
    out.coneAxis.resize(size_t(3) * n);
    out.coneCos.resize(n);
    // A null source pointer gives an empty range, and so an empty vector, instead of a read
    // through null.
    out.firstTriangle.assign(c.clusterFirst, c.clusterFirst + (c.clusterFirst ? n : 0));
    out.triangleCount.assign(c.clusterTriangles, c.clusterTriangles + (c.clusterTriangles ? n : 0));
    for (uint32_t k = 0; k < n; ++k) {
        const float* p = c.clusterCentre + 3 * k;
        const float* a = c.clusterAxis + 3 * k;
        float axis[3];
        for (int r = 0; r < 3; ++r) {
            const float* row = m + 4 * r;
            out.centre[3 * k + r] = row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + row[3];
            axis[r] = row[0] * a[0] + row[1] * a[1] + row[2] * a[2];
        }
        const float len = Length3(axis);
        // A near-zero axis stays as it is, because dividing by its length would give infinities or
        // NaN.
        for (int r = 0; r < 3; ++r) out.coneAxis[3 * k + r] = len > 1e-8f ? axis[r] / len : axis[r];
        out.radius[k] = smax * c.clusterRadius[k];
        // Uneven scaling bends normals away from the transformed axis and changes the cone's
        // angle, so the stored cosine would no longer hold. -1 makes CullClusters leave out the
        // facing test for this cluster.
        out.coneCos[k] = uniform ? c.clusterCone[k] : -1.0f;
    }
}

// Depends on the order of the list, so the list has to be sorted first. The address of the x
// positions stands in for the vertex data: a mesh moved to new storage changes the hash, while
// positions edited in place do not. The address also makes the value meaningless outside this
// process.
uint64_t CandidateListHash(const OccluderCandidate* candidates, uint64_t count) {
    uint64_t h = kOcclusionCullerFnvBasis;
    Feed64(h, count);
    for (uint64_t i = 0; i < count; ++i) {
        const OccluderCandidate& c = candidates[i];
        Feed64(h, c.entityId);
        Feed64(h, c.triangleCount);
        Feed(h, c.world, sizeof(c.world));
        Feed64(h, c.vertexCount);
        Feed64(h, c.sourceIndexCount);
        Feed64(h, uint64_t(reinterpret_cast<uintptr_t>(c.x)));
    }
    return h;
}

// ---- view ----

void OcclusionView::PrepareCandidates() {
    entityIds.clear();
    sphereX.clear();
    sphereY.clear();
    sphereZ.clear();
    sphereR.clear();
    sphereHasBounds.clear();
    scores.clear();
    lodPicked = 0;
    for (const OccluderCandidate& c : candidates) {
        entityIds.push_back(c.entityId);
        sphereX.push_back(c.sphere[0]);
        sphereY.push_back(c.sphere[1]);
        sphereZ.push_back(c.sphere[2]);
        sphereR.push_back(c.sphere[3]);
        sphereHasBounds.push_back(c.hasBounds);
        scores.push_back(c.score);
        lodPicked += c.lodMatched;
    }
}

void OcclusionView::PrepareBuffers(bool profileB) {
    const size_t pixels = size_t(width) * height;
    // resize leaves existing pixels alone, and that matters: this runs before the reuse decision,
    // and a reused frame still needs last frame's depth. Clearing belongs to the raster jobs.
    depth.resize(pixels, 1.0f);
    if (profileB) {
        // The per-pixel layers serve only the other profile. Emptying them makes LayersOf return
        // null layers here.
        partialLayer.clear();
        pixelFlags.clear();
        occluderIds.clear();
        touchedLayer.clear();
        std::fill(std::begin(layerPointers), std::end(layerPointers), nullptr);
        if (tileWidth != width || tileHeight != height) {
            tileWidth = width;
            tileHeight = height;
            // A tile covers 8 x 4 pixels, one per bit of its 32-bit mask. ChooseDepthSize rounds
            // to these steps, so the division leaves no remainder: 680 x 384 gives 85 x 96 tiles.
            tilesPerRow = width / 8;
            tileRows = height / 4;
            const size_t tiles = size_t(tilesPerRow) * tileRows;
            tileLayer1.resize(tiles, 1.0f);
            tileLayer0.resize(tiles, 1.0f);
            tileMasks.resize(tiles, 0);
        }
    } else {
        partialLayer.resize(pixels);
        pixelFlags.resize(pixels);
        occluderIds.resize(pixels);
        touchedLayer.resize(pixels);
        layerPointers[0] = partialLayer.data();
        layerPointers[1] = pixelFlags.data();
        layerPointers[2] = occluderIds.data();
        layerPointers[3] = touchedLayer.data();
    }
    pyramidStorage.resize(DepthPyramid::StorageSize(width, height));
    emitScratch.resize(4);
    // One bit set of 8 words per raster band, so that bands can mark useful occluders in parallel
    // without sharing memory. FinishJob merges them.
    bandUseful.resize(8);
    for (auto& set : bandUseful) set.resize(8, 0);
    if (seamTime.size() != 8) {
        seamTime.assign(8, 0);
        seamPixels.assign(8, 0);
        rasterPixelTotals.assign(8, 0);
    }
}

// Kept apart from ResetStats because a reused frame calls only this: its times must start from
// zero, while its counts stay those of the last full frame.
void OcclusionView::ResetTimers() {
    std::fill(std::begin(emitTime), std::end(emitTime), 0);
    std::fill(std::begin(rasterTime), std::end(rasterTime), 0);
    std::fill(std::begin(resolveTime), std::end(resolveTime), 0);
    std::fill(seamTime.begin(), seamTime.end(), 0);
}

void OcclusionView::ResetStats() {
    std::fill(std::begin(emitted), std::end(emitted), 0);
    std::memset(chunkCounters, 0, sizeof(chunkCounters));
    ResetTimers();
    std::fill(seamPixels.begin(), seamPixels.end(), 0);
    std::fill(rasterPixelTotals.begin(), rasterPixelTotals.end(), 0);
    std::fill(std::begin(rasterPixels), std::end(rasterPixels), 0);
    // One row of counters per band: band b and candidate c use index b * n + c, so no two bands
    // write the same element.
    bandCandidatePixels.assign(size_t(8) * candidates.size(), 0);
    candidatePixels.assign(candidates.size(), 0);
    // 32 bins are 4 emit chunks times 8 bands. Clearing the inner vectors, instead of assigning
    // new bins, keeps their memory for the next frame.
    if (chunkCount == 4 && bandCount == 8 && bins.size() == 32) {
        for (OcclusionBin& b : bins) {
            b.runs.clear();
            b.triangles.clear();
        }
    } else {
        chunkCount = 4;
        bandCount = 8;
        bins.assign(32, OcclusionBin{});
    }
}

// Copies the boxes (6 floats each), so the jobs do not read the render table. The name stays a
// borrowed pointer, so the owner's string has to live until the last FindOccludeeBoxes of the
// frame. An empty set leaves the view without occludees.
void OcclusionView::TakeOccludees(const OccludeeBoxSet& set) {
    occludeeBoxes.clear();
    occludeeSets.clear();
    occludeeCount = 0;
    if (!set.boxes || set.count == 0) return;
    occludeeSets.push_back(OccludeeSet{set.name, 0, set.count});
    occludeeBoxes.assign(set.boxes, set.boxes + 6 * set.count);
    occludeeCount = set.count;
}

// True only if the depth already in the view is what a new raster would give. SetupFrame clears
// recordValid on a size change, so a record made at another resolution is not used.
bool OcclusionView::MatchesLastFrame(const float position[3], uint64_t hash) const {
    if (!recordValid || hash != lastHash || !positionValid) return false;
    float d2 = 0;
    for (int a = 0; a < 3; ++a) {
        const float d = position[a] - lastPosition[a];
        d2 += d * d;
    }
    // Written as a negated comparison so that a NaN counts as a difference and forces a new
    // raster. The matrix test below does the same.
    if (!(d2 <= 0)) return false;
    for (int k = 0; k < 16; ++k)
        if (!(std::fabs(rowMajor[k] - lastMatrix[k]) <= 0)) return false;
    return true;
}

// The last job of both schedules, and the only one on a reused frame. It sets up the pyramid over
// the depth buffer, merges the usefulness bits, builds the test context and then tests the
// occludee boxes, in that order because each step reads what an earlier one made.
void FinishJob::Execute() {
    OcclusionView& v = *view;
    const uint64_t start = NowNs();
    // Runs on reused frames too, while the level data in pyramidStorage is still there from the
    // last full frame, so BuildLevels can be left out.
    DepthPyramid::Init(v.pyramid, v.depth.data(), v.width, v.height, v.pyramidStorage.data());
    if (!v.reused) {
        DepthPyramid::BuildLevels(v.pyramid);
        std::fill(std::begin(v.usefulUnion), std::end(v.usefulUnion), 0);
        // An occluder that was useful in a single band is useful for the view.
        for (const auto& set : v.bandUseful)
            for (size_t w = 0; w < 8 && w < set.size(); ++w) v.usefulUnion[w] |= set[w];
    }
    OcclusionTestContext::Build(v.context, &v.pyramid, v.columnMajor, v.nearThreshold);
    v.contextReady = 1;
    const uint64_t n = v.occludeeCount;
    if (n > 0) {
        v.results.assign(n, 0);
        OcclusionTestContext::TestBoxes(v.context, v.occludeeBoxes.data(), 0, n, v.results.data());
        // Sized for the case where every box is hidden.
        v.hiddenBoxes.resize(6 * n);
        v.hiddenCount = WriteHiddenBoxes(v.results.data(), v.occludeeBoxes.data(), n, v.hiddenBoxes.data());
    } else {
        v.hiddenCount = 0;
    }
    v.emittedTotal = uint64_t(v.emitted[0]) + v.emitted[1] + v.emitted[2] + v.emitted[3];
    v.finishDuration = NowNs() - start;
}

// ---- culler ----

OcclusionCuller::OcclusionCuller()
    : staticTables_({DoDB::Present("static"), DoDB::Exact("sort_key", 1), DoDB::Exact("gpu_slot", 1),
                     DoDB::Exact("dist_sq", 1)}) {}

OcclusionCuller& OcclusionCuller::Instance() {
    static OcclusionCuller culler;
    return culler;
}

// Views are built with placement new in memory from aligned_alloc, so a plain delete would not
// match: the destructor runs first, then free.
void OcclusionCuller::AlignedFree::operator()(OcclusionView* v) const {
    v->~OcclusionView();
    std::free(v);
}

// ---- content profile and frame set-up ----

bool OcclusionCuller::IsEnabled() { return OcclusionSwitchEnabled() != 0; }

// Besides logging, this stores the profile that SceneContentProfile returns. A non-zero argument
// counts as B.
void OcclusionCuller::LogContentProfile(uint8_t profile) {
    g_sceneProfile = profile ? 1 : 0;
    LogInfo(g_sceneProfile ? "[Occlusion] content profile: B -- bounded-error culling granted by the scene; the "
                             "pixel-identical A/B invariant does NOT apply to this scene"
                           : "[Occlusion] content profile: A");
}

void OcclusionCuller::ResetContentProfile() { g_sceneProfile = 0; }

uint8_t OcclusionCuller::SceneContentProfile() { return g_sceneProfile; }

// Fills the view's matrix, profile, aspect and depth size. The pixel scale in RunFrame and the
// buffers in PrepareBuffers depend on these, so it has to come first.
void OcclusionCuller::SetupFrame(OcclusionView& view, const OcclusionCamera& camera) {
    // The camera matrix is column-major. Transposed, its clip-space rows lie contiguous, which the
    // code below relies on.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) view.rowMajor[4 * r + c] = camera.matrix[4 * c + r];
    // Read once per process, so a later change to the variable has no effect. It can force profile
    // B but not A.
    static const bool forceB = [] {
        const char* v = std::getenv("QUORVANE_OCCLUSION_PROFILE");
        return v && (v[0] == 'B' || v[0] == 'b');
    }();
    view.profile = forceB ? 1 : camera.profile;
    const float* r0 = view.rowMajor;
    const float* r1 = view.rowMajor + 4;
    const float* r3 = view.rowMajor + 12;
    float aspect = 0;
    // Row 3 yields clip w, so its first three elements point along the view direction. A matrix
    // without such a direction leaves the aspect at 0, and ChooseDepthSize then falls back to its
    // default.
    const float len2 = r3[0] * r3[0] + r3[1] * r3[1] + r3[2] * r3[2];
    if (len2 > 0) {
        const float len = std::sqrt(len2);
        const float n[3] = {r3[0] / len, r3[1] / len, r3[2] / len};
        const float d0 = r0[0] * n[0] + r0[1] * n[1] + r0[2] * n[2];
        const float d1 = r1[0] * n[0] + r1[1] * n[1] + r1[2] * n[2];
        // Takes the part along the view direction out of rows 0 and 1, so that an off-centre
        // projection does not distort the result. What remains is the horizontal and vertical
        // focal scale, and the vertical over the horizontal one is width over height.
        const float a0 = r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2] - d0 * d0;
        const float a1 = r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2] - d1 * d1;
        if (a0 > 0) aspect = a1 > 0 ? std::sqrt(a1 / a0) : 0;
    }
    view.aspect = aspect;
    uint32_t w = 0, h = 0;
    ChooseDepthSize(view.profile, aspect, camera.requestedWidth, camera.requestedHeight, w, h);
    // The depth of the previous frame has other dimensions now and must not be reused.
    if (w != view.width || h != view.height) view.recordValid = 0;
    view.width = w;
    view.height = h;
}

// A requested size wins and is limited only to 1024 per side. Otherwise the size comes from a
// pixel budget and the aspect: profile A has 36864 pixels, so at 16:9 the width is sqrt(36864 *
// 1.7778) = 256 and the height 144.
void OcclusionCuller::ChooseDepthSize(uint8_t profile, float aspect, uint32_t rw, uint32_t rh, uint32_t& width,
                                      uint32_t& height) {
    // Rounds to the nearest multiple of 8, and clampH to the nearest multiple of 4, so that whole
    // tiles fit. 682.67 / 8 + 0.5 is 85.83, cut to 85, which gives 680. The lower clamp rules out
    // an empty buffer.
    auto clampW = [](float v) { return std::clamp<int64_t>(int64_t(std::trunc(v * 0.125f + 0.5f)) * 8, 8, 1024); };
    auto clampH = [](float v) { return std::clamp<int64_t>(int64_t(std::trunc(v * 0.25f + 0.5f)) * 4, 4, 1024); };
    if (rw != 0 && rh != 0) {
        float w = float(rw), h = float(rh);
        // Scales both sides by the same factor to keep the shape: 1920 x 1080 becomes 1024 x 576.
        if (w > 1024) {
            h = h * 1024 / w;
            w = 1024;
        }
        if (h > 1024) {
            w = w * 1024 / h;
            h = 1024;
        }
        width = uint32_t(clampW(w));
        height = uint32_t(clampH(h));
        return;
    }
    const uint32_t budget = profile == 1 ? 0x40000u : 0x9000u;
    // The negated test also catches NaN, and infinity is excluded apart, since either would spoil
    // the roots below.
    if (!(aspect > 0) || std::isinf(aspect)) aspect = 1.7777778f;
    const float ew = std::sqrt(float(budget) * aspect), eh = std::sqrt(float(budget) / aspect);
    // When one side runs into the limit of 1024, the other is derived from it through the aspect.
    // For profile B at aspect 8 the ideal width is 1448, so the height becomes 1024 / 8 = 128.
    const float h0 = ew > 1024 ? 1024 / aspect : eh;
    const float w0 = h0 > 1024 ? 1024 * aspect : std::min(ew, 1024.0f);
    width = uint32_t(clampW(w0));
    height = uint32_t(clampH(std::min(h0, 1024.0f)));
    // Rounding up can pass the budget again, so the result is trimmed.
    FitPixelBudget(width, height, aspect, budget, 8, 4);
}

// Takes one step at a time off the side that keeps the shape closer to the aspect, and ties go to
// the width. At aspect 1.25, 216 x 172 is 37152 pixels, over 36864. A width of 208 would be off by
// a factor of 1.034 and a height of 168 by 1.029, so the height shrinks and 216 x 168 fits. It
// stops over budget if both sides are down to one step.
void OcclusionCuller::FitPixelBudget(uint32_t& width, uint32_t& height, float aspect, uint32_t budget,
                                     uint32_t widthStep, uint32_t heightStep) {
    // Measures how far a ratio is from 1 in either direction: 0.5 and 2 both give 2.
    auto error = [](float r) { return !(r > 0) ? 1.0f : r >= 1 ? r : 1 / r; };
    while (uint64_t(width) * height > budget) {
        const bool canW = width > widthStep, canH = height > heightStep;
        if (!canW && !canH) break;
        const float errW = canW ? error(float(height) * aspect / float(width - widthStep)) : 0;
        const float errH = canH ? error(float(height - heightStep) * aspect / float(width)) : 0;
        if (canW && (!canH || !(errH < errW)))
            width -= widthStep;
        else
            height -= heightStep;
    }
}

// ---- configuration ----

uint32_t OcclusionCuller::ParseTriangleLimit(const char* text, uint32_t fallback) {
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || v <= 0) return fallback;
    return uint32_t(std::min<long long>(v, 100000000));
}

uint32_t OcclusionCuller::TriangleBudget() {
    static const uint32_t budget =
        ParseTriangleLimit(std::getenv("QUORVANE_OCCLUDER_TRIANGLE_BUDGET"), kDefaultBudget);
    return budget;
}

uint32_t OcclusionCuller::MeshTriangleCap() {
    static const uint32_t cap = ParseTriangleLimit(std::getenv("QUORVANE_OCCLUDER_MESH_TRIANGLE_CAP"), 0);
    // 0 means that no cap was set, and then a single mesh may use the whole budget.
    return cap == 0 ? TriangleBudget() : cap;
}

// ---- queries ----

bool OcclusionCuller::RefreshTables() {
    if (!staticTables_.Built()) return false;
    std::vector<std::string> names;
    for (const DoDB::QueryBatch& b : staticTables_.Fetch())
        if (b.tableName && b.tableName[0]) names.emplace_back(b.tableName);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names == tableNames_) return false;
    tableNames_ = std::move(names);
    return true;
}

// Builds the query for rows marked as occluders. If the ordered form cannot be built, the same
// query is tried without the order, and the budget cut in CollectExplicitOccluders then follows
// whatever order the rows come in. After a failure harvestReady_ stays false, so the next frame
// tries again.
bool OcclusionCuller::HarvestOccluders() {
    auto attempt = [&](bool ordered) -> int64_t {
        // Each attempt starts from a fresh query, so nothing of a failed attempt carries over.
        harvest_ = DoDB::RenderQuery();
        for (const std::string& name : tableNames_) harvest_.From(name.c_str());
        harvest_.Select("sort_key").Select("gpu_slot").Select("dist_sq").CullByBounds();
        if (ordered) harvest_.OrderBy("dist_sq", 0);
        if (const int64_t rc = harvest_.WhereMask("tags", kTagDrawn | kTagOccluder, 0); rc < 0) return rc;
        return harvest_.Build();
    };
    int64_t rc = attempt(true);
    if (rc < 0) rc = attempt(false);
    if (rc < 0) {
        if (!g_harvestErrorLogged) {
            g_harvestErrorLogged = true;
            LogError("[Occlusion] occluder harvest query build failed rc=" + std::to_string(rc) +
                     " -- occlusion culling inactive");
        }
        harvestReady_ = false;
        return false;
    }
    harvestReady_ = true;
    return true;
}

// Unlike the occluder harvest, a failed build here is remembered in autoFailed_, and RunFrame does
// not try again until the table set changes. The frame goes on with explicit occluders alone.
bool OcclusionCuller::AutoCandidates() {
    auto_ = DoDB::RenderQuery();
    for (const std::string& name : tableNames_) auto_.From(name.c_str());
    auto_.Select("sort_key").Select("gpu_slot").Select("dist_sq").CullByBounds().OrderBy("dist_sq", 0);
    int64_t rc = auto_.WhereMask("tags", kTagDrawn | kTagAuto, kTagOccluder);
    if (rc >= 0) rc = auto_.Build();
    if (rc < 0) {
        autoFailed_ = true;
        autoReady_ = false;
        if (!g_autoWarningLogged) {
            g_autoWarningLogged = true;
            LogWarn("[Occlusion] auto-candidate query build failed rc=" + std::to_string(rc) +
                    " -- explicit -Occluder rows only");
        }
        return false;
    }
    autoReady_ = true;
    return true;
}

// A query that built can still fail to run, so it is rebuilt and run once more before giving up.
// On failure rows is 0 and harvestReady_ is false. The three arrays must already hold kMaxRows
// elements.
bool OcclusionCuller::ExecuteHarvest(const float planes[24], uint32_t& rows) {
    void* outs[3] = {explicitKeys_.data(), explicitSlots_.data(), explicitDist_.data()};
    rows = 0;
    if (harvest_.Execute(planes, outs, kMaxRows, &rows) >= 0) return true;
    harvestReady_ = false;
    rows = 0;
    if (!HarvestOccluders()) return false;
    if (harvest_.Execute(planes, outs, kMaxRows, &rows) >= 0) return true;
    harvestReady_ = false;
    rows = 0;
    return false;
}

// Turns one harvested row into a candidate, or returns false if it cannot serve as an occluder:
// beyond its last LOD level, no decodable mesh, no triangles, or no readable instance slot. On
// failure out may be partly filled and must be dropped.
bool OcclusionCuller::BuildCandidate(uint16_t sortKey, uint32_t gpuSlot, const float cam[3], const LodSnapshot& lod,
                                     float squaredDistance, const float dir[3], float nearThreshold,
                                     OccluderCandidate& out) {
    const LodPick pick = LodTable::Pick(lod, sortKey, squaredDistance);
    if (pick.status == 2) return false;
    uint32_t materialKey = 0, meshId = 0;
    if (!Rendering::BatchRegistry::Decode(pick.key, materialKey, meshId) || meshId == 0) return false;
    const OccluderMeshEntry& entry = meshCache_.Get(meshId);
    if (!entry.hasTriangles) return false;
    float m[16];
    if (!Rendering::GpuInstanceTable::ReadSlot(gpuSlot, m)) return false;
    out.lodMatched = pick.status == 1;
    // The pointers borrow from the cache entry and become invalid when that entry is rebuilt. This
    // is why RunFrame waits for the previous jobs before it gets here.
    out.x = entry.x;
    out.y = entry.y;
    out.z = entry.z;
    out.vertexCount = entry.vertexCount;
    out.sourceIndexCount = entry.sourceIndexCount;
    out.indices = entry.indices.data();
    out.neighbours = entry.adjacency.empty() ? nullptr : entry.adjacency.data();
    out.triangleCount = entry.triangleCount;
    if (entry.hasClusters) {
        const OccluderClusters& c = entry.clusters;
        out.clusterFirst = c.firstTriangle.data();
        out.clusterTriangles = c.triangleCount.data();
        out.clusterCentre = c.centre.data();
        out.clusterRadius = c.radius.data();
        out.clusterAxis = c.coneAxis.data();
        out.clusterCone = c.coneCos.data();
        out.clusterCount = c.Count();
    }
    // The instance matrix is column-major, the candidate's world matrix row-major.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.world[4 * r + c] = m[4 * c + r];
    const uint32_t entity = Rendering::GpuInstanceTable::EntityOfSlot(gpuSlot);
    out.entityLow = uint16_t(entity);
    out.entityId = entity;
    Graphics::BoundingSphere sphere;
    // Without usable bounds the instance's translation serves as the centre, which still gives a
    // depth to sort by.
    sphere.centre[0] = m[12];
    sphere.centre[1] = m[13];
    sphere.centre[2] = m[14];
    out.hasBounds = 0;
    if (const Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(meshId)) {
        const Graphics::BoundingSphere local = Graphics::BoundingSphereFromAabb(mesh->bounds);
        if (local.radius > 0) {
            sphere = Graphics::TransformSphere(m, local);
            out.hasBounds = 1;
        }
    }
    out.sphere[0] = sphere.centre[0];
    out.sphere[1] = sphere.centre[1];
    out.sphere[2] = sphere.centre[2];
    out.sphere[3] = sphere.radius;
    // Depth of the sphere's centre along the view direction, negative behind the camera.
    const float c = (sphere.centre[0] - cam[0]) * dir[0] + (sphere.centre[1] - cam[1]) * dir[1] +
                    (sphere.centre[2] - cam[2]) * dir[2];
    const float r = out.hasBounds ? sphere.radius : 0.0f;
    out.centreDepth = c;
    out.nearestDepth = c - r;
    out.radius = r;
    // The score is the squared ratio of radius to depth, so it grows with the apparent size:
    // radius 2 at depth 10 gives 0.04. Without bounds the size is unknown, and the huge value
    // keeps the occluder from being ranked as small.
    if (!out.hasBounds) {
        out.score = 1e30f;
    } else if (c + r <= 0) {
        // The whole sphere lies at or behind the camera plane.
        out.score = 0;
    } else {
        // The near threshold keeps the division finite for a sphere around the camera. With centre
        // depth -1, radius 3 and a threshold of 0.1, the score is 9 / 0.01 = 900.
        const float mdepth = std::max(c, nearThreshold);
        out.score = mdepth > 0 ? r * r / (mdepth * mdepth) : 1e30f;
    }
    return true;
}

// Fills the candidate list from the explicit rows in query order and returns the triangles used.
// It clears the list, so it must run before SelectAutoCandidates, which appends.
uint64_t OcclusionCuller::CollectExplicitOccluders(OcclusionView& view, const OcclusionCamera& camera,
                                                   uint32_t rowCount, const LodSnapshot& lod, float s,
                                                   const float dir[3], OccluderUsefulness& usefulness) {
    view.candidates.clear();
    view.counters.explicitRows = rowCount;
    if (rowCount == 0) return 0;
    const uint32_t budget = TriangleBudget();
    uint64_t used = 0;
    for (uint32_t i = 0; i < rowCount; ++i) {
        OccluderCandidate c{};
        if (!BuildCandidate(explicitKeys_[i], explicitSlots_[i], camera.position, lod, explicitDist_[i], dir,
                            camera.nearThreshold, c)) {
            ++view.counters.rejected;
            continue;
        }
        // s converts radius over depth into pixels, so this drops spheres with a projected radius
        // below 2 pixels. With s = 125 and radius 1, depth 100 gives 1.25 pixels and is dropped,
        // and depth 50 gives 2.5 and stays.
        if (c.hasBounds && c.score * s * s < 4) {
            ++view.counters.tooSmall;
            continue;
        }
        // Asked after the size test, so an occluder that is too small does not refresh its
        // usefulness entry.
        if (usefulness.Skips(c.entityId)) {
            ++view.counters.disabled;
            continue;
        }
        // The first row that does not fit ends the collection, even if a smaller one further on
        // would fit, and all remaining rows are counted as over budget.
        if (used + c.triangleCount > budget) {
            view.counters.overBudget += rowCount - i;
            break;
        }
        view.candidates.push_back(c);
        used += c.triangleCount;
    }
    return used;
}

// Spends what the explicit occluders left of the triangle budget and the candidate slots. The rows
// are filtered first, then ranked by score and taken greedily, so the occluders with the largest
// apparent size come first.
void OcclusionCuller::SelectAutoCandidates(OcclusionView& view, const OcclusionCamera& camera, float s,
                                           const float dir[3], const LodSnapshot& lod,
                                           OccluderUsefulness& usefulness, uint64_t& used) {
    const uint32_t budget = TriangleBudget();
    // This also guarantees that the subtractions for room and remaining below cannot wrap.
    if (!autoReady_ || view.candidates.size() >= kMaxCandidates || used >= budget) return;
    void* outs[3] = {autoKeys_.data(), autoSlots_.data(), autoDist_.data()};
    uint32_t rows = 0;
    if (auto_.Execute(view.planes, outs, kMaxRows, &rows) < 0) {
        // The query may have gone stale, so it is rebuilt and run once more. If that fails too,
        // the view keeps just its explicit candidates.
        autoReady_ = autoFailed_ = false;
        rows = 0;
        if (!AutoCandidates() || auto_.Execute(view.planes, outs, kMaxRows, &rows) < 0) return;
    }
    view.counters.autoRows = rows;
    pending_.clear();
    selection_.clear();
    for (uint32_t i = 0; i < rows; ++i) {
        OccluderCandidate c{};
        if (!BuildCandidate(autoKeys_[i], autoSlots_[i], camera.position, lod, autoDist_[i], dir,
                            camera.nearThreshold, c)) {
            ++view.counters.rejected;
        } else if (!c.hasBounds) {
            // Bounds are required here, unlike for explicit rows: the placeholder score of 1e30
            // would put such a row ahead of all measured ones.
            ++view.counters.withoutBounds;
        } else if (c.score * s * s < 4) {
            ++view.counters.tooSmall;
        } else if (usefulness.Skips(c.entityId)) {
            ++view.counters.disabled;
        } else {
            selection_.push_back(Selection{uint32_t(pending_.size()), c.score, c.triangleCount});
            pending_.push_back(c);
        }
    }
    if (selection_.empty()) return;
    const uint32_t room = kMaxCandidates - uint32_t(view.candidates.size());
    const uint32_t remaining = uint32_t(budget - used);
    const uint32_t cap = MeshTriangleCap();
    order_.resize(selection_.size());
    for (uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Sorts indices, which is cheaper than moving candidates. Equal scores keep the query order,
    // so the choice is the same from run to run.
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
        const float sa = ScoreKey(selection_[a].score), sb = ScoreKey(selection_[b].score);
        if (sa != sb) return sa > sb;
        return selection_[a].pending < selection_[b].pending;
    });
    picked_.clear();
    uint64_t total = 0;
    size_t j = 0;
    // A candidate that does not fit is passed over and the walk goes on. With 1000 triangles left
    // and 700, 500 and 200 in score order, 700 and 200 are taken and 500 is counted as over
    // budget.
    for (; j < order_.size() && picked_.size() < room; ++j) {
        const Selection& e = selection_[order_[j]];
        if (e.triangles == 0)
            ++view.counters.withoutTriangles;
        else if (e.triangles > cap)
            ++view.counters.overMeshCap;
        else if (total + e.triangles > remaining)
            ++view.counters.overBudget;
        else {
            picked_.push_back(e.pending);
            total += e.triangles;
        }
    }
    // Entries not reached because the slots ran out are counted here as well.
    view.counters.overBudget += uint32_t(order_.size() - j);
    for (uint32_t p : picked_) {
        view.candidates.push_back(pending_[p]);
        used += pending_[p].triangleCount;
    }
}

// Nearest first, so that the cascade can rasterise close occluders before it tests farther ones.
// The entity id breaks ties, which gives the same set of candidates the same order and so the same
// hash. Cutting the list to kMaxCandidates drops the farthest.
void OcclusionCuller::SortCandidates(std::vector<OccluderCandidate>& list) {
    std::sort(list.begin(), list.end(), [](const OccluderCandidate& a, const OccluderCandidate& b) {
        const float da = DepthKey(a.nearestDepth), db = DepthKey(b.nearestDepth);
        if (da != db) return da < db;
        return a.entityId < b.entityId;
    });
    if (list.size() > kMaxCandidates) list.resize(kMaxCandidates);
}

namespace {

// A job is a dependency only while it is unfinished.
std::vector<JobHandle> After(const JobHandle& h) {
    if (h && !h->IsDone()) return {h};
    return {};
}

// Gives the optional pixel layers, each only if its size matches the view. Without both the
// partial and the flag layer none are given, as in profile B, where PrepareBuffers empties them.
PixelLayers LayersOf(OcclusionView& v) {
    PixelLayers l;
    const size_t n = size_t(v.width) * v.height;
    if (v.partialLayer.size() == n && v.pixelFlags.size() == n) {
        l.partial = v.partialLayer.data();
        l.flags = v.pixelFlags.data();
        if (v.occluderIds.size() == n) l.ids = v.occluderIds.data();
        if (v.touchedLayer.size() == n) l.touched = v.touchedLayer.data();
    }
    return l;
}

// Clusters outside the frustum or wholly facing away switch off their triangles.
void CullClusters(const OcclusionView& v, const OccluderCandidate& c, EmitScratch& s, uint32_t& culled,
                  uint32_t& cleared) {
    OccluderCandidate::TransformClusters(c, s.clusters);
    // One byte per triangle in the mesh's cell order, the same order that the cluster ranges refer
    // to.
    s.enable.assign(c.triangleCount, 1);
    const OccluderWorldClusters& w = s.clusters;
    for (uint32_t k = 0; k < c.clusterCount; ++k) {
        const float* p = &w.centre[3 * size_t(k)];
        const float r = w.radius[k];
        bool cull = false;
        for (int q = 0; q < 6 && !cull; ++q) {
            const float* pl = v.planes + 4 * q;
            // The sphere is outside if its centre lies more than r behind one plane. Comparing
            // with r this way takes plane normals of unit length for granted.
            cull = pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3] + r < 0;
        }
        const float cone = w.coneCos[k];
        // Cosines of 0 and -1 mean that the cone cannot be tested, so both are left out here.
        if (!cull && cone > 0) {
            const float d[3] = {p[0] - v.cameraPosition[0], p[1] - v.cameraPosition[1], p[2] - v.cameraPosition[2]};
            const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // With the camera inside the sphere, the cluster can be seen from directions on all
            // sides, and r / len below would reach 1 or more.
            if (d2 > r * r) {
                const float len = std::sqrt(d2);
                const float* u = &w.coneAxis[3 * size_t(k)];
                const float t = (d[0] * u[0] + d[1] * u[1] + d[2] * u[2]) / len;
                const float sn = r / len;
                // t is the cosine between the view ray and the cone axis. The right side is the
                // sine of the cone's half-angle plus the angle the sphere covers. For a 30 degree
                // cone and r / len = 0.1 it is 0.995 * 0.5 + 0.1 * 0.866 = 0.584, so the cluster
                // is culled when the ray is within about 54 degrees of the axis.
                cull = t > 0 && t > std::sqrt(std::max(0.0f, 1 - sn * sn)) * std::sqrt(std::max(0.0f, 1 - cone * cone)) +
                                       sn * cone;
            }
        }
        if (!cull) continue;
        ++culled;
        const uint32_t from = std::min(w.firstTriangle[k], c.triangleCount);
        // Added in 64 bits and clamped, so a range cannot wrap or run past the enable array.
        const uint32_t to = uint32_t(std::min<uint64_t>(uint64_t(from) + w.triangleCount[k], c.triangleCount));
        for (uint32_t i = from; i < to; ++i)
            if (s.enable[i]) {
                // Counted only when the byte changes, so a triangle is not counted twice.
                s.enable[i] = 0;
                ++cleared;
            }
    }
}

}  // namespace

// Handles quarter k of the candidates in [first, end). It writes only bins k * 8 to k * 8 + 7 and
// slot k of the scratch, counters and timers, so the four quarters need no locks.
void EmitRangeJob::Execute(uint32_t k) {
    OcclusionView& v = *view;
    const uint64_t start = NowNs();
    OcclusionBin* bins = v.bins.data();
    // Later cascade batches reuse the bins, and triangles already rasterised must not be drawn
    // again. The serial path relies on ResetStats instead.
    if (clearBins)
        for (uint32_t b = 0; b < 8; ++b) {
            bins[k * 8 + b].triangles.clear();
            bins[k * 8 + b].runs.clear();
        }
    EmitScratch& s = v.emitScratch[k];
    const uint64_t span = end - first;
    // Each end is the next quarter's start, so nothing is lost to rounding. For the range 10 to 20
    // the quarters are 10-12, 12-15, 15-17 and 17-20.
    const uint32_t from = uint32_t(first + (span * k >> 2)), to = uint32_t(first + (span * (k + 1) >> 2));
    const EmitTarget target{v.width, v.height, bins, k};
    const uint32_t granule = v.profile == 1 ? 4 : 1;
    uint32_t emitted = 0;
    for (uint32_t i = from; i < to && i < v.candidates.size(); ++i) {
        // skip is empty on the serial path. In a cascade it holds what CascadeTestJob found hidden
        // behind earlier batches.
        if (!v.skip.empty() && v.skip[i]) continue;
        const OccluderCandidate& c = v.candidates[i];
        ++v.chunkCounters[0][k];
        v.chunkCounters[1][k] += c.triangleCount;
        const uint8_t* enable = nullptr;
        if (c.clusterCount > 0) {
            ++v.chunkCounters[2][k];
            CullClusters(v, c, s, v.chunkCounters[3][k], v.chunkCounters[4][k]);
            enable = s.enable.data();
        }
        // The candidate index travels as a 16-bit id, so the list may not grow past 65536 entries.
        // A null enable means that no cluster test was made.
        emitted += EmitOccluder(c.x, c.y, c.z, c.vertexCount, c.indices, c.triangleCount, c.world, v.rowMajor,
                                target, s, uint16_t(i), c.neighbours, granule, enable);
    }
    // Added, not assigned, because each cascade batch passes through here again. ResetStats sets
    // the starting zero.
    v.emitted[k] += emitted;
    v.chunkCounters[5][k] += s.backFacing;
    v.chunkCounters[6][k] += s.outside;
    v.chunkCounters[7][k] += s.clippedAway;
    v.chunkCounters[8][k] += s.rejected;
    // The scratch outlives this job, so its counts are cleared to keep the next batch from adding
    // them again.
    s.backFacing = s.outside = s.clippedAway = s.rejected = 0;
    v.emitTime[k] += NowNs() - start;
}

// Returns an empty description if the tile arrays do not match the tile grid. Callers check masks
// before they use it.
static TileBuffers TilesOf(OcclusionView& v) {
    TileBuffers t;
    const size_t n = size_t(v.tilesPerRow) * v.tileRows;
    if (v.tileMasks.size() != n || v.tileLayer0.size() != n || v.tileLayer1.size() != n) return t;
    return TileBuffers{v.tileWidth, v.tileHeight, v.tilesPerRow, v.tileRows, v.tileLayer0.data(),
                       v.tileLayer1.data(), v.tileMasks.data()};
}

// Rasterises one band of the tile buffer for profile B. The band owns its tile rows, its useful
// bits and its row of candidate counters, so the bands run side by side.
void BandRasterJob::RasterTiles(uint32_t b) {
    OcclusionView& v = *view;
    const TileBuffers tiles = TilesOf(v);
    if (!tiles.masks) return;
    uint32_t s, e;
    TileBandRows(tiles.height, b, s, e);
    // Only the first batch clears. Later batches add their occluders to the same tiles.
    if (clearTiles) {
        TileRaster::FillTiles(tiles, (s / 4) * tiles.tilesPerRow, (e / 4) * tiles.tilesPerRow, 1.0f);
        std::fill(v.bandUseful[b].begin(), v.bandUseful[b].end(), 0);
    }
    const uint32_t n = uint32_t(v.candidates.size());
    // Stays null if the counters were not sized for this list, and the raster then runs without
    // them.
    uint32_t* perCandidate =
        n > 0 && v.bandCandidatePixels.size() >= size_t(b + 1) * n ? v.bandCandidatePixels.data() + size_t(b) * n
                                                                    : nullptr;
    TileRaster::RasterBand(tiles, v.bins.data(), b, v.bandUseful[b].data(), perCandidate, n);
}

// Turns the finished tiles of one band into per-pixel depth. It runs after the last batch, since
// FinishJob builds the pyramid from the pixel buffer and not from the tiles.
void BandResolveJob::Execute(uint32_t b) {
    OcclusionView& v = *view;
    const uint64_t start = NowNs();
    const TileBuffers tiles = TilesOf(v);
    if (tiles.masks && v.depth.size() == size_t(v.width) * v.height && tiles.width == v.width)
        TileRaster::ResolveBand(tiles, v.depth.data(), b);
    v.resolveTime[b] += NowNs() - start;
}

// Tests the spheres of the next batch against the tiles that earlier batches have filled, and
// marks the hidden ones in skip. It must run after those batches are rasterised and before the
// next batch is emitted, which reads skip.
void CascadeTestJob::Execute(uint32_t k) {
    OcclusionView& v = *view;
    const uint64_t start = NowNs();
    uint32_t tested = 0, hidden = 0;
    const TileBuffers tiles = TilesOf(v);
    if (!v.sphereX.empty() && !v.skip.empty() && tiles.masks) {
        const uint64_t span = end - first;
        const uint32_t from = uint32_t(first + (span * k >> 2)), to = uint32_t(first + (span * (k + 1) >> 2));
        for (uint32_t i = from; i < to && i < v.sphereX.size() && i < v.skip.size(); ++i) {
            // Without bounds there is nothing to test, so the occluder is drawn.
            if (!v.sphereHasBounds.empty() && !v.sphereHasBounds[i]) continue;
            ++tested;
            const ProjectedRect r =
                OcclusionTestContext::ProjectSphere(v.cascadeContext, v.sphereX[i], v.sphereY[i], v.sphereZ[i], v.sphereR[i]);
            // A sphere across the near plane has no usable screen rectangle, and one off the
            // screen covers no tile. Both are left for the emit job to deal with.
            if (r.straddlesNear || r.offScreen) continue;
            const uint32_t x1 = std::min(r.x1, tiles.width - 1), y1 = std::min(r.y1, tiles.height - 1);
            if (x1 < r.x0 || y1 < r.y0) continue;
            bool behind = true;
            for (uint32_t ty = r.y0 / 4; ty <= y1 / 4 && behind; ++ty)
                for (uint32_t tx = r.x0 / 8; tx <= x1 / 8 && behind; ++tx) {
                    const size_t tile = size_t(ty) * tiles.tilesPerRow + tx;
                    // A tile with all 32 mask bits set is judged by layer0, any other by layer1.
                    const float d = tiles.masks[tile] == 0xFFFFFFFFu ? tiles.layer0[tile] : tiles.layer1[tile];
                    // The comparison is strict, so equal depth does not count as hidden. One tile
                    // that is not in front ends both loops.
                    behind = r.nearestDepth > d;
                }
            if (behind) {
                v.skip[i] = 1;
                ++hidden;
            }
        }
    }
    // Four slots per batch: quarter 3 of batch 2 writes slot 11. With at most 8 batches this stays
    // within the 32 slots that WaitAndPublish sums.
    v.cascadeTested[k + 4 * batch] = tested;
    v.cascadeHidden[k + 4 * batch] = hidden;
    v.emitTime[k] += NowNs() - start;
}

// Profile B goes through the tiles. Otherwise the band clears its own rows of depth, layers and
// useful bits before drawing, so no separate clearing pass is needed.
void BandRasterJob::Execute(uint32_t b) {
    OcclusionView& v = *view;
    const uint64_t start = NowNs();
    if (v.profile == 1) {
        RasterTiles(b);
        v.rasterPixelTotals[b] = 0;
        v.rasterTime[b] += NowNs() - start;
        return;
    }
    uint32_t s, e;
    PixelBandRows(v.height, b, s, e);
    std::fill(v.depth.begin() + size_t(s) * v.width, v.depth.begin() + size_t(e) * v.width, 1.0f);
    const PixelLayers layers = LayersOf(v);
    layers.ClearRows(v.width, s, e);
    std::fill(v.bandUseful[b].begin(), v.bandUseful[b].end(), 0);
    uint32_t pixels = 0;
    PixelRaster::RasterBand(v.depth.data(), v.width, v.height, v.bins.data(), b, v.bandUseful[b].data(), layers,
                            pixels);
    v.rasterPixelTotals[b] = pixels;
    v.rasterTime[b] += NowNs() - start;
}

void SeamFillJob::Execute(uint32_t b) {
    OcclusionView& v = *view;
    const uint64_t start = NowNs();
    uint32_t s, e;
    PixelBandRows(v.height, b, s, e);
    const uint32_t filled =
        SeamFill(v.depth.data(), v.width, v.height, s, e, LayersOf(v), v.bandUseful[b].data());
    // Holds the filled pixels plus those the raster job reported for the same band, so that job
    // has to be finished.
    v.seamPixels[b] = filled + v.rasterPixelTotals[b];
    v.seamTime[b] += NowNs() - start;
}

// Cuts the candidates into at most 8 consecutive batches by cost, giving batch i about the share
// f[i] of the total. Costs 4, 1, 1 with three thirds give targets of 2 and 4, and so the ranges
// 0-1, 1-2 and 2-3. The first batch reaches at least to forcedEnd, and empty ranges are not added.
void OcclusionCuller::SplitBatches(const float* costs, uint32_t n, const float* f, uint32_t wanted,
                                   OcclusionBatchTable& out, uint32_t forcedEnd) {
    out.count = 0;
    if (n == 0 || wanted == 0) return;
    const uint32_t m = std::min(wanted, 8u), e = std::min(forcedEnd, n);
    // The 1e30 placeholder, NaN and negative scores count as zero, so an occluder of unknown size
    // does not swallow the whole share.
    auto cost = [costs](uint32_t i) { return costs[i] >= 1e30f || !(costs[i] > 0) ? 0.0 : double(costs[i]); };
    auto append = [&out](uint32_t s, uint32_t t) {
        out.begin[out.count] = s;
        out.end[out.count] = t;
        ++out.count;
    };
    double total = 0;
    for (uint32_t i = 0; i < n; ++i) total += cost(i);
    if (total > 0) {
        double target = 0, running = 0;
        uint32_t start = 0;
        for (uint32_t i = 0; i < m && start < n; ++i) {
            target += double(f[i]) * total;
            uint32_t end = start;
            // The last batch takes the rest, whatever the fractions add up to, so no candidate is
            // left out.
            if (i == m - 1) {
                end = n;
            } else {
                while (end < n) {
                    // The fractions are floats: 1/3 rounds up, and three thirds must
                    // still close on whole costs.
                    if (end > start && running >= target * (1 - 1e-6) && (i > 0 || end >= e)) break;
                    running += cost(end);
                    ++end;
                }
            }
            if (start < end) append(start, end);
            start = end;
        }
        return;
    }
    // Without usable costs the list is cut into even sizes, rounded up. 10 candidates in 3 batches
    // give 0-4, 4-8 and 8-10, and with a forced end of 5 they give 0-5, 5-9 and 9-10.
    const uint32_t size = (n + m - 1) / m;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t s = i * size;
        if (i > 0 && s < e) s = e;
        s = std::max(s, previous);  // a forced end past several even sizes must not repeat a range
        if (s >= n) break;
        uint32_t t = std::min(s + size, n);
        if (i == 0 && t < e) t = e;
        if (s < t) append(s, t);
        previous = std::max(previous, t);
    }
}

// On by default: only text starting with 0, n or N turns it off, and null or empty text leaves it
// on.
bool OcclusionCuller::ParseCascadeSwitch(const char* text) {
    return !(text && (text[0] == '0' || text[0] == 'n' || text[0] == 'N'));
}

// Text starting with F or f selects shares of 0.1, 0.3 and 0.6, which keep the first batches
// small. Null and other text give equal thirds.
void OcclusionCuller::ParseBatchFractions(const char* text, float out[3]) {
    const bool front = text && (text[0] == 'F' || text[0] == 'f');
    out[0] = front ? 0.1f : 1.0f / 3;
    out[1] = front ? 0.3f : 1.0f / 3;
    out[2] = front ? 0.6f : 1.0f / 3;
}

bool OcclusionCuller::CascadeEnabled() {
    static const bool on = ParseCascadeSwitch(std::getenv("QUORVANE_OCCLUSION_CASCADE"));
    return on;
}

const float* OcclusionCuller::BatchFractions() {
    // The wrapper lets a static local fill its array in a constructor, so the variable is read
    // once and the returned pointer stays valid.
    struct Fractions {
        float v[3];
        Fractions() { ParseBatchFractions(std::getenv("QUORVANE_OCCLUSION_BATCH_FRACTIONS"), v); }
    };
    static const Fractions fractions;
    return fractions.v;
}

// One job per band, emit chunk and quarter: the automatic grain never splits loops below
// 32 items, which would run all eight bands in one job.
constexpr uint32_t kOneItem = 1;

// Profile A: emit, raster, seam fill and finish, each waiting for the whole stage before it,
// because a raster band reads the bins of all four emit chunks.
JobHandle OcclusionCuller::ScheduleSerial(OcclusionView& view) {
    // An empty skip list tells the emit job to draw all candidates, even if the view last ran a
    // cascade.
    view.skip.clear();
    std::fill(std::begin(view.cascadeTested), std::end(view.cascadeTested), 0);
    std::fill(std::begin(view.cascadeHidden), std::end(view.cascadeHidden), 0);
    const uint32_t n = uint32_t(view.candidates.size());
    const JobHandle emit = JobScheduler::ScheduleParallelFor(EmitRangeJob(&view, 0, n, 0), 4, kOneItem);
    const JobHandle raster = JobScheduler::ParallelForBuilder<BandRasterJob>(BandRasterJob(&view, 1), 8)
                                 .Grain(kOneItem)
                                 .DependsOn(After(emit))
                                 .Access(AccessDecl{})
                                 .Lane(JobLane::Frame)
                                 .Submit();
    const JobHandle seam = JobScheduler::ParallelForBuilder<SeamFillJob>(SeamFillJob(&view), 8)
                               .Grain(kOneItem)
                               .DependsOn(After(raster))
                               .Access(AccessDecl{})
                               .Lane(JobLane::Frame)
                               .Submit();
    return JobScheduler::SubmitJobImpl(FinishJob(&view), After(seam), AccessDecl{}, JobLane::Frame);
}

// Profile B: for each batch emit, raster and then test the next batch against the tiles, so that
// occluders hidden by nearer ones are never emitted. The stages form one chain, since the batches
// share bins and tiles. Resolve and finish follow once.
JobHandle OcclusionCuller::ScheduleCascaded(OcclusionView& view) {
    const uint32_t n = uint32_t(view.candidates.size());
    const bool cascade = CascadeEnabled() && n > 1;
    // Counts the leading candidates that reach behind the camera. The list is sorted by
    // nearestDepth, so they are all at the front, and they go into the first batch, which is not
    // tested.
    uint32_t forced = 0;
    while (forced < n && view.candidates[forced].nearestDepth < 0) ++forced;
    SplitBatches(view.scores.data(), n, BatchFractions(), cascade ? 3 : 1, view.batches, forced);
    // Keeps one batch, if an empty one, so that the first raster job still clears the tiles.
    if (view.batches.count == 0) {
        view.batches.count = 1;
        view.batches.begin[0] = 0;
        view.batches.end[0] = n;
    }
    view.skip.assign(n, 0);
    std::fill(std::begin(view.cascadeTested), std::end(view.cascadeTested), 0);
    std::fill(std::begin(view.cascadeHidden), std::end(view.cascadeHidden), 0);
    // Only the size of level 0 is filled in: CascadeTestJob uses this context to project spheres
    // and reads depth from the tiles itself.
    view.cascadePyramid = DepthPyramid{};
    view.cascadePyramid.count = 1;
    view.cascadePyramid.widths[0] = view.tileWidth;
    view.cascadePyramid.heights[0] = view.tileHeight;
    OcclusionTestContext::Build(view.cascadeContext, &view.cascadePyramid, view.columnMajor, view.nearThreshold);
    JobHandle last;
    for (uint32_t k = 0; k < view.batches.count; ++k) {
        const JobHandle emit = JobScheduler::ParallelForBuilder<EmitRangeJob>(
                                   EmitRangeJob(&view, view.batches.begin[k], view.batches.end[k], 1), 4)
                                   .Grain(kOneItem)
                                   .DependsOn(After(last))
                                   .Access(AccessDecl{})
                                   .Lane(JobLane::Frame)
                                   .Submit();
        // The first batch alone clears the tiles.
        last = JobScheduler::ParallelForBuilder<BandRasterJob>(BandRasterJob(&view, k == 0), 8)
                   .Grain(kOneItem)
                   .DependsOn(After(emit))
                   .Access(AccessDecl{})
                   .Lane(JobLane::Frame)
                   .Submit();
        // After the last batch there is nothing left to test.
        if (cascade && k + 1 < view.batches.count)
            last = JobScheduler::ParallelForBuilder<CascadeTestJob>(
                       CascadeTestJob(&view, view.batches.begin[k + 1], view.batches.end[k + 1], k + 1), 4)
                       .Grain(kOneItem)
                       .DependsOn(After(last))
                       .Access(AccessDecl{})
                       .Lane(JobLane::Frame)
                       .Submit();
    }
    const JobHandle resolve = JobScheduler::ParallelForBuilder<BandResolveJob>(BandResolveJob(&view), 8)
                                  .Grain(kOneItem)
                                  .DependsOn(After(last))
                                  .Access(AccessDecl{})
                                  .Lane(JobLane::Frame)
                                  .Submit();
    return JobScheduler::SubmitJobImpl(FinishJob(&view), After(resolve), AccessDecl{}, JobLane::Frame);
}

// ---- frame ----

uint32_t OcclusionCuller::RunFrame(const OcclusionCamera* cameras, uint32_t count) {
    OcclusionCuller& self = Instance();
    // A caller that skipped the wait must not have last frame's jobs writing into views
    // this frame rewrites.
    for (const auto& v : self.views_)
        if (v->finishJob && !v->finishJob->IsDone()) JobScheduler::Wait(v->finishJob);
    // From here the query functions return null until the next WaitAndPublish.
    self.activeCount_ = 0;
    self.waited_ = 0;
    if (!OcclusionSwitchEnabled() || !cameras || count == 0) return 0;
    // New tables make both queries stale, and clearing autoFailed_ gives the automatic one another
    // chance.
    if (self.RefreshTables()) {
        self.harvestReady_ = false;
        self.autoReady_ = false;
        self.autoFailed_ = false;
    }
    if (!self.harvestReady_ && !self.HarvestOccluders()) return 0;
    if (self.explicitKeys_.size() < kMaxRows) {
        self.explicitKeys_.resize(kMaxRows);
        self.explicitSlots_.resize(kMaxRows);
        self.explicitDist_.resize(kMaxRows);
        self.autoKeys_.resize(kMaxRows);
        self.autoSlots_.resize(kMaxRows);
        self.autoDist_.resize(kMaxRows);
    }
    if (!self.autoReady_ && !self.autoFailed_) self.AutoCandidates();
    // Usefulness history belongs to the camera's index, so a camera should keep its place in the
    // array from frame to frame.
    if (self.usefulness_.size() < count) self.usefulness_.resize(count);
    const LodSnapshot lod = LodSnapshot::Take();

    OccludeeBoxSet boxSet;
    const RenderTableEntry* best = nullptr;
    for (const RenderTableEntry& e : RenderTableRegistry::Entries())
        if (e.usable && e.boxCount != 0 && (!best || e.sizeValue > best->sizeValue)) best = &e;
    if (best) {
        boxSet.name = best->tableName.c_str();
        boxSet.boxes = best->boxes.data();
        // Six floats make one box, so the count is limited to what the array really holds.
        boxSet.count = std::min<uint64_t>(best->boxCount, best->boxes.size() / 6);
    }

    while (self.views_.size() < count) {
        // aligned_alloc wants a size that is a multiple of the alignment, so a size of 100 would
        // be rounded up to 128. Views are kept for later frames and not released when the count
        // drops.
        const size_t bytes = (sizeof(OcclusionView) + 63) / 64 * 64;
        void* raw = std::aligned_alloc(64, bytes);
        if (!raw) throw std::bad_alloc();
        std::memset(raw, 0, bytes);
        self.views_.emplace_back(new (raw) OcclusionView());
    }
    self.activeCount_ = count;
    const uint64_t frame = RendererFrameCounter::Value();
    uint32_t scheduled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const OcclusionCamera& cam = cameras[i];
        OcclusionView& view = *self.views_[i];
        view.handles[0] = cam.handles[0];
        view.handles[1] = cam.handles[1];
        view.scheduled = 0;
        view.contextReady = 0;
        view.hiddenCount = 0;
        view.emittedTotal = 0;
        view.occluderTriangles = 0;
        view.counters = CollectionCounters{};
        view.occludeeCount = 0;
        view.occludeeSets.clear();
        float planes[24];
        DoDB::RenderQuery::ExtractFrustumPlanes(cam.matrix, planes);
        uint32_t rows = 0;
        if (!self.ExecuteHarvest(planes, rows)) return scheduled;
        SetupFrame(view, cam);
        const bool profileB = view.profile == 1;
        // Half the height times the length of row 1 gives the projected size in pixels of one unit
        // at depth 1. The minimum-size tests use it.
        const float pixelScale = Length3(view.rowMajor + 4) * float(view.height) * 0.5f;
        float dir[3] = {0, 0, 0};
        const float* r3 = view.rowMajor + 12;
        if (const float l2 = r3[0] * r3[0] + r3[1] * r3[1] + r3[2] * r3[2]; l2 > 0) {
            const float l = std::sqrt(l2);
            dir[0] = r3[0] / l;
            dir[1] = r3[1] / l;
            dir[2] = r3[2] / l;
        }
        std::memcpy(view.planes, planes, sizeof(planes));
        std::memcpy(view.cameraPosition, cam.position, sizeof(view.cameraPosition));
        self.usefulness_[i].BeginFrame(frame, cam.position, dir);
        uint64_t used =
            self.CollectExplicitOccluders(view, cam, rows, lod, pixelScale, dir, self.usefulness_[i]);
        self.SelectAutoCandidates(view, cam, pixelScale, dir, lod, self.usefulness_[i], used);
        view.occluderTriangles = used;
        // contextReady stays 0 in this case, so GetTestContext returns null for this view.
        if (view.candidates.empty()) continue;
        // The order from here on matters: sorting fixes the indices that PrepareCandidates copies,
        // and also the hash.
        SortCandidates(view.candidates);
        view.PrepareCandidates();
        std::memcpy(view.columnMajor, cam.matrix, sizeof(view.columnMajor));
        view.nearThreshold = cam.nearThreshold;
        view.PrepareBuffers(profileB);
        view.finishDuration = 0;
        view.TakeOccludees(boxSet);
        const uint64_t hash = CandidateListHash(view.candidates.data(), view.candidates.size());
        const bool reuse = view.MatchesLastFrame(cam.position, hash);
        // The depth and pyramid storage are still right, but the occludee boxes were copied anew,
        // so the finish job runs on its own.
        if (reuse) {
            view.reused = 1;
            view.ResetTimers();
            view.finishJob = JobScheduler::SubmitJobImpl(FinishJob(&view));
        } else {
            view.reused = 0;
            view.ResetStats();
            // Records what the depth is about to be built from, for the comparison in the next
            // frame.
            std::memcpy(view.lastMatrix, view.rowMajor, sizeof(view.lastMatrix));
            std::memcpy(view.lastPosition, cam.position, sizeof(view.lastPosition));
            view.positionValid = 1;
            view.lastHash = hash;
            view.recordValid = 1;
            view.finishJob = profileB ? ScheduleCascaded(view) : ScheduleSerial(view);
        }
        view.scheduleStamp = NowNs();
        view.scheduled = 1;
        ++scheduled;
    }
    return scheduled;
}

void OcclusionCuller::SetPublishHook(PublishHook hook) { Instance().publish_ = hook; }

// Blocks until the jobs of all scheduled views are done, then reports usefulness and sums the
// statistics. A second call in the same frame returns at once.
void OcclusionCuller::WaitAndPublish() {
    OcclusionCuller& self = Instance();
    if (self.waited_) return;
    self.waited_ = 1;
    FrameSums sums;
    uint64_t earliest = UINT64_MAX, latest = 0;
    for (uint32_t i = 0; i < self.activeCount_ && i < self.views_.size(); ++i) {
        OcclusionView& v = *self.views_[i];
        if (!v.scheduled) continue;
        const uint64_t t0 = NowNs();
        if (v.finishJob) JobScheduler::Wait(v.finishJob);
        const uint64_t t1 = NowNs();
        v.scheduled = 0;
        v.waitStall = t1 - t0;
        sums.stallNs += v.waitStall;
        v.completionLatency = t1 - v.scheduleStamp;
        earliest = std::min(earliest, v.scheduleStamp);
        latest = std::max(latest, t1);
        ++sums.viewsWaited;
        // On a reused frame usefulUnion is still that of an earlier raster, which would count the
        // same evidence again.
        if (!v.reused && i < self.usefulness_.size()) self.usefulness_[i].Report(v.entityIds, v.usefulUnion);
        // Adds up the time of all jobs, so it can exceed the elapsed time when they run in
        // parallel.
        uint64_t worker = v.finishDuration;
        for (int k = 0; k < 4; ++k) worker += v.emitTime[k];
        for (int b = 0; b < 8; ++b) worker += v.rasterTime[b] + v.resolveTime[b];
        for (uint64_t t : v.seamTime) worker += t;
        sums.workerNs += worker;
        const size_t n = v.candidatePixels.size();
        // Adds the eight rows of band counters into one total per candidate.
        std::fill(v.candidatePixels.begin(), v.candidatePixels.end(), 0);
        if (v.bandCandidatePixels.size() >= 8 * n)
            for (size_t b = 0; b < 8; ++b)
                for (size_t c = 0; c < n; ++c) v.candidatePixels[c] += v.bandCandidatePixels[b * n + c];
        sums.candidates += v.candidates.size();
        sums.hiddenBoxes += v.hiddenCount;
        sums.emittedTriangles += v.emittedTotal;
        for (uint32_t t : v.rasterPixelTotals) sums.rasterPixels += t;
        for (int k = 0; k < 32; ++k) {
            sums.cascadeTested += v.cascadeTested[k];
            sums.cascadeHidden += v.cascadeHidden[k];
        }
        sums.lodPicked += v.lodPicked;
    }
    for (uint32_t i = 0; i < self.activeCount_ && i < self.usefulness_.size(); ++i)
        sums.disabledOccluders += self.usefulness_[i].disabledCount;
    // Elapsed time from the first schedule to the end of the last wait, so it includes main-thread
    // work done in between. Without a waited view, earliest is still UINT64_MAX and the difference
    // would be meaningless.
    sums.rasterNs = sums.viewsWaited ? latest - earliest : 0;
    self.sums_ = sums;
    if (self.publish_) {
        self.publish_("SortedRS.OccluderRaster", sums.rasterNs);
        self.publish_("SortedRS.OccluderRasterWorkerSum", sums.workerNs);
        self.publish_("SortedRS.OccluderRasterStall", sums.stallNs);
    }
}

// Null before WaitAndPublish, for an index out of range, and for a view that had no candidates.
// The pointer refers to the view itself, so it should not be kept past the next RunFrame.
const OcclusionTestContext* OcclusionCuller::GetTestContext(uint32_t i) {
    const OcclusionCuller& self = Instance();
    if (!self.waited_ || i >= self.activeCount_ || i >= self.views_.size()) return nullptr;
    const OcclusionView& v = *self.views_[i];
    return v.contextReady ? &v.context : nullptr;
}

// Finds a box set by its table name, compared by content and not by pointer. On failure it returns
// null with a count of 0. The result points into the view and is overwritten by later frames.
const float* OcclusionCuller::FindOccludeeBoxes(uint32_t i, const char* name, uint64_t* outCount) {
    if (outCount) *outCount = 0;
    const OcclusionCuller& self = Instance();
    if (!name || !self.waited_ || i >= self.activeCount_ || i >= self.views_.size()) return nullptr;
    const OcclusionView& v = *self.views_[i];
    if (!v.contextReady || v.occludeeCount == 0) return nullptr;
    const size_t n = std::strlen(name);
    for (const OccludeeSet& set : v.occludeeSets) {
        if (!set.name || std::strlen(set.name) != n || std::memcmp(set.name, name, n) != 0) continue;
        if (v.hiddenBoxes.size() < 6 * (set.start + set.count)) return nullptr;
        if (outCount) *outCount = set.count;
        return v.hiddenBoxes.data() + 6 * set.start;
    }
    return nullptr;
}

}  // namespace Oskeldar::Quorvane
