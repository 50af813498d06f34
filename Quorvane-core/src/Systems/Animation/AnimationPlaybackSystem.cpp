/*
 * Plays skeletal clips for the rows of the AnimationPlayer table and fills their bone palettes.
 * Tick gathers the usable rows into packed entries, samples them in a parallel job through
 * SamplePose, waits, and then moves each sampled row's clip time on and uploads the palettes once.
 * SamplePose blends two key frames per joint, builds local matrices and chains them from parent to
 * child. Matrices are for row vectors throughout, so in a product the left factor applies first.
 */
#include "Systems/Animation/AnimationPlaybackSystem.h"

#include <cmath>
#include <cstring>
#include <string>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Import/Model/ImportedModel.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/Registries/MeshRegistry.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

namespace Q = Ecs::DoDB;
using Import::ImportedClip;
using Import::ImportedQuat;
using Import::ImportedSkeleton;
using Import::ImportedVec3;

// Initialised for its side effect: it registers the system class under this name during static
// initialisation.
[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("AnimationPlaybackSystem", &MakeSystemOf<AnimationPlaybackSystem>);

// These are positions in the query built by the constructor, so both lists must keep the same
// order. Tick casts each column by slot, and a swap would read one column as another.
enum Slot : uint32_t { kClip, kSkeleton, kTime, kSpeed, kFlags, kBase };

// Row-vector 4 x 4 products: out = a x b.
void Multiply(const float* a, const float* b, float* out) {
    // The product is built in a local, so out may be the same memory as a or b; SamplePose passes
    // the joint's model matrix as both input and output.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
            r[4 * i + j] = s;
        }
    std::memcpy(out, r, sizeof r);
}

// Scale, then rotation, then translation, for row vectors.
void LocalMatrix(const float* t, const float* q, const float* s, float* m) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                           {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                           {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; ++i) {
        // Scale i multiplies the whole of row i, which for row vectors applies it before the
        // rotation.
        for (int j = 0; j < 3; ++j) m[4 * i + j] = s[i] * r[i][j];
        m[4 * i + 3] = 0;
    }
    m[12] = t[0], m[13] = t[1], m[14] = t[2], m[15] = 1;
}

// Each index works on its own entry and its scratch vectors. Entries run at the same time, so
// their palette ranges must not overlap.
struct SamplePoseJob : ParallelForJob {
    std::vector<PoseSampleEntry>* entries = nullptr;
    void Execute(uint32_t i) override { SamplePose((*entries)[i]); }
};

}  // namespace

void SamplePose(PoseSampleEntry& e) {
    const uint32_t n = e.joints;
    // The scratch only grows: an entry reused for a smaller skeleton keeps its larger vectors, and
    // the loops below are bounded by the joint count, not by the vector sizes.
    if (e.translations.size() < size_t(n) * 3) {
        e.translations.resize(size_t(n) * 3);
        const size_t old = e.rotations.size() / 4;
        e.rotations.resize(size_t(n) * 4);
        for (size_t j = old; j < n; ++j) e.rotations[4 * j + 3] = 1;  // identity
        e.scales.resize(size_t(n) * 3);
        e.model.resize(size_t(n) * 16);
    }
    const ImportedClip& c = *e.clip;
    const uint32_t frames = c.frameCount;
    uint32_t a = 0, b = 0;
    float f = 0;
    if (frames != 0) {
        // Time becomes a position in frames, with negative time held at 0. At rate 30, a time of
        // 0.25 gives 7.5, which blends frames 7 and 8 half and half.
        const float u = std::max(e.time, 0.0f) * c.sampleRate;
        // From the last frame on the last key is held, which also keeps b from running past it. A
        // clip of one frame ends up here with both indices 0.
        if (u >= float(frames - 1)) {
            a = b = frames - 1;
        } else {
            a = uint32_t(std::floor(u));
            b = a + 1;
            f = u - std::floor(u);
        }
    }
    const ImportedSkeleton& sk = *e.skeleton;
    for (uint32_t j = 0; j < n; ++j) {
        // Keys lie joint after joint, each with all its frames: with 10 frames, frame 7 of joint 2
        // is at index 27.
        const size_t ka = size_t(j) * frames + a, kb = size_t(j) * frames + b;
        float* t = &e.translations[3 * size_t(j)];
        float* s = &e.scales[3 * size_t(j)];
        float* q = &e.rotations[4 * size_t(j)];
        if (ka < c.translations.size() && kb < c.translations.size()) {
            const ImportedVec3 &pa = c.translations[ka], &pb = c.translations[kb];
            t[0] = pa.x * (1 - f) + pb.x * f, t[1] = pa.y * (1 - f) + pb.y * f, t[2] = pa.z * (1 - f) + pb.z * f;
        }
        if (ka < c.scales.size() && kb < c.scales.size()) {
            const ImportedVec3 &sa = c.scales[ka], &sb = c.scales[kb];
            s[0] = sa.x * (1 - f) + sb.x * f, s[1] = sa.y * (1 - f) + sb.y * f, s[2] = sa.z * (1 - f) + sb.z * f;
        }
        if (ka < c.rotations.size() && kb < c.rotations.size()) {
            const ImportedQuat &qa = c.rotations[ka], &qb = c.rotations[kb];
            // A quaternion and its negative are the same rotation. When the dot product is
            // negative the second key is flipped, so that the blend takes the shorter way round.
            const float sign = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w < 0 ? -1.0f : 1.0f;
            float r[4] = {(1 - f) * qa.x + sign * f * qb.x, (1 - f) * qa.y + sign * f * qb.y,
                          (1 - f) * qa.z + sign * f * qb.z, (1 - f) * qa.w + sign * f * qb.w};
            const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
            // A blend of length zero is left as it is, since dividing by it would give NaN.
            if (len > 0)
                for (float& v : r) v /= len;
            std::memcpy(q, r, sizeof r);
        }
        float* model = &e.model[16 * size_t(j)];
        LocalMatrix(t, q, s, model);
        const int32_t parent = j < sk.parents.size() ? sk.parents[j] : -1;
        // A parent's model matrix is ready only if it comes earlier in the loop. A joint whose
        // parent index is negative or not below its own is treated as a root.
        if (parent >= 0 && uint32_t(parent) < j) Multiply(model, &e.model[16 * size_t(parent)], model);
        const float* inverseBind = j < sk.inverseBindMatrices.size() ? sk.inverseBindMatrices[j].m : nullptr;
        // The inverse bind matrix applies first and takes a bind-pose vertex into the joint's
        // space; the model matrix then poses it. Without one, the model matrix is copied
        // unchanged.
        if (inverseBind) Multiply(inverseBind, model, e.palette + 16 * size_t(j));
        else std::memcpy(e.palette + 16 * size_t(j), model, 64);
    }
}

float AdvanceClipTime(float time, float dt, float speed, bool loop, float d) {
    // Written as a negation so that a NaN duration also returns 0, like zero and negative ones,
    // and never reaches fmod.
    if (!(d > 0)) return 0;
    float t = time + dt * speed;
    if (loop) {
        // fmod keeps the sign of its input, so reverse play needs the correction: with a duration
        // of 2, a time of 5 becomes 1, and -0.5 becomes 1.5.
        t = std::fmod(t, d);
        if (t < 0) t += d;
        return t;
    }
    // Without looping, the time stops at either end: with a duration of 2, 2.3 stays at 2 and -0.1
    // at 0.
    return t <= 0 ? 0.0f : std::min(t, d);
}

AnimationPlaybackSystem::AnimationPlaybackSystem()
    : query_(std::make_unique<Q::ArchetypeQuery>(std::initializer_list<Q::QuerySlot>{
          Q::Exact("anim_clip_id", 1), Q::Exact("skeleton_id", 1), Q::Exact("anim_time", 1), Q::Exact("anim_speed", 1),
          Q::Exact("anim_flags", 1), Q::Exact("palette_base", 1)})) {}

AnimationPlaybackSystem::~AnimationPlaybackSystem() = default;

void AnimationPlaybackSystem::Tick() {
    // Cleared first, so a tick that returns early reports no sampled rows.
    sampled_ = 0;
    const float dt = GetDeltaTime();
    if (!query_->Built()) return;
    const Q::QueryBatch* batch = nullptr;
    // Other tables may hold the same six columns; only the batch with this table name is played.
    for (const Q::QueryBatch& b : query_->Fetch())
        if (std::strcmp(b.tableName, "AnimationPlayer") == 0) {
            batch = &b;
            break;
        }
    if (batch == nullptr || batch->rows == 0) return;
    auto* clips = static_cast<const uint32_t*>(batch->Column(kClip));
    auto* skeletons = static_cast<const uint32_t*>(batch->Column(kSkeleton));
    auto* times = static_cast<float*>(batch->Column(kTime));
    auto* speeds = static_cast<const float*>(batch->Column(kSpeed));
    auto* flags = static_cast<const uint32_t*>(batch->Column(kFlags));
    auto* bases = static_cast<const uint32_t*>(batch->Column(kBase));
    if (!clips || !skeletons || !times || !speeds || !flags || !bases) return;
    const uint64_t rows = batch->rows;
    if (entries_.size() < rows) entries_.resize(rows);
    sampledRows_.assign(rows, 0);
    uint32_t count = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        const auto* clip = static_cast<const ImportedClip*>(Rendering::AnimationClipRegistry::Get(clips[r]));
        const auto* skeleton = static_cast<const ImportedSkeleton*>(Rendering::SkeletonRegistry::Get(skeletons[r]));
        float* palette = Rendering::BonePaletteTable::PaletteAt(bases[r]);
        if (!clip || !skeleton || !palette) continue;
        const uint32_t joints = uint32_t(skeleton->parents.size());
        const uint32_t range = Rendering::BonePaletteTable::RangeCount(bases[r]);
        // SamplePose writes 16 floats for every joint from the palette's start, so a skeleton
        // larger than the palette's range would write into memory past it.
        if (joints == 0 || joints != range) {
            if (!warned_) {
                warned_ = true;
                LogWarn("AnimationPlayback: palette " + std::to_string(bases[r]) + " bone count " + std::to_string(range) +
                        " != skeleton joint count " + std::to_string(joints) +
                        " -- row skipped (further mismatches silenced).");
            }
            continue;
        }
        // Entries are packed while rows are not: if row 1 is skipped, row 2 uses entry 1. This is
        // why sampledRows_ records the rows separately.
        PoseSampleEntry& e = entries_[count++];
        e.clip = clip, e.skeleton = skeleton, e.time = times[r], e.joints = joints, e.palette = palette;
        sampledRows_[r] = 1;
    }
    if (count > 0) {
        // Only the entries of this frame: the vector keeps older scratch past them.
        std::vector<PoseSampleEntry>* entries = &entries_;
        SamplePoseJob job;
        job.entries = entries;
        // The wait must stay before the end of this block, because the job is a local that the
        // workers use. It also ensures that the palettes are complete before the upload.
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, count, 1, AccessDecl{}.Write<Animation::BonePaletteTag>()));
    }
    // Time moves after sampling, so the frame shows the pose at the stored time and the step
    // counts for the next tick. Skipped rows keep their time.
    for (uint64_t r = 0; r < rows; ++r) {
        if (!sampledRows_[r]) continue;
        const auto* clip = static_cast<const ImportedClip*>(Rendering::AnimationClipRegistry::Get(clips[r]));
        // Bit 0 of the flags selects looping; other bits are ignored here.
        times[r] = AdvanceClipTime(times[r], dt, speeds[r], flags[r] & 1u, clip->duration);
    }
    sampled_ = count;
    if (count > 0) Rendering::BonePaletteTable::Upload();
}

}  // namespace Oskeldar::Quorvane::Systems
