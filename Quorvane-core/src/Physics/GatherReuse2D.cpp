// Gather reuse: row signatures folded over raw bits, the sleeping fold in chunks, the
// restored layout of the last full build and the marking of ranges that did not change.
#include <algorithm>
#include <bit>

#include "Jobs/JobScheduler.h"
#include "Physics/Gather2D.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsJobs2D.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr uint64_t kP = 0x100000001B3ull;
uint32_t g_sceneEpoch = 0;

uint64_t Mix(uint64_t x) {
    x *= kP;
    return x ^ (x >> 32);
}
// Raw bits make the comparison exact: 0.0 and -0.0 count as different, while a NaN with the same
// bits counts as equal.
uint64_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
// A missing column hashes like one filled with the fallback, so no colDim equals a row of 0.5 and
// 0.5.
uint64_t PairBits(const FloatPair2D& v, uint32_t r, float fallback) {
    return v.Both() ? (Bits(v.y[r]) << 32) | Bits(v.x[r]) : (Bits(fallback) << 32) | Bits(fallback);
}

// Each index writes only out[i], and FoldChunk is const, so chunks can run in any order.
struct FoldJob : ParallelForJob {
    const Gather2D* gather = nullptr;
    const GatherSource2D* source = nullptr;
    SourceFold2D* out = nullptr;
    uint32_t sourceIndex = 0;
    uint32_t chunkRows = 0;
    void Execute(uint32_t i) override { out[i] = gather->FoldChunk(sourceIndex, *source, i, chunkRows); }
};

}  // namespace

// The epoch enters the seed of each static cell, so advancing it makes static ranges fail the
// signature match and fill again.
void Physics2D::AdvanceSceneEpoch() {
    Physics2D::Detail::Note("scene-epoch.advance");
    ++g_sceneEpoch;
}
uint32_t Physics2D::SceneEpoch() { return g_sceneEpoch; }

// Chains one row into both running signatures, so the order of calls matters. The shape signature
// covers entity, position, size, offset, type and rotation. The full one adds velocity, mass,
// overrides, material index, flags, source and row. A column newly read by FillRowRange must be
// folded here too, or its changes go unnoticed in reused ranges.
void Gather2D::FoldRow(SourceFold2D& pair, const GatherSource2D& s, uint32_t a, uint32_t r) {
    const uint64_t e = s.entityIds ? s.entityIds[r] : 0;
    const uint64_t pos = (Bits(s.pos.y[r]) << 32) | Bits(s.pos.x[r]);
    const uint64_t dim = PairBits(s.colDim, r, 0.5f);
    const uint64_t off = PairBits(s.colOff, r, 0.0f);
    const uint64_t t = (uint64_t(s.colType[r]) << 16) | (s.rot ? s.rot[r] : 0u);
    const uint64_t vel = PairBits(s.vel, r, 0.0f);
    const uint64_t m = ((s.invMass ? Bits(s.invMass[r]) : 0) << 32) | (s.angVel ? Bits(s.angVel[r]) : 0);
    const uint64_t o = ((s.ovrRestitution ? Bits(s.ovrRestitution[r]) : Bits(-1.0f)) << 32) |
                       (s.ovrFriction ? Bits(s.ovrFriction[r]) : Bits(-1.0f));
    const uint64_t f = (uint64_t(s.colMat ? s.colMat[r] : 0) << 32) | (s.bodyFlags ? s.bodyFlags[r] : 0);
    const uint64_t g = (uint64_t(a) << 32) | (s.colFlags ? s.colFlags[r] : 0);
    const auto shape = [&](uint64_t x) {
        x = (e ^ x) * kP;
        x = x ^ pos ^ (x >> 32);
        x *= kP;
        x = x ^ dim ^ (x >> 32);
        x *= kP;
        x = x ^ off ^ (x >> 32);
        x *= kP;
        return x;
    };
    uint64_t x = shape(pair.shapeSignature);
    x = (x ^ (x >> 32) ^ t) * kP;
    pair.shapeSignature = x ^ (x >> 32);
    uint64_t y = shape(pair.fullSignature);
    y = (y ^ (y >> 32) ^ t) * kP;
    y = y ^ vel ^ (y >> 32);
    y = Mix(y);
    y = Mix(y ^ m);
    y = Mix(y ^ o);
    y = Mix(y ^ f);
    y ^= g;
    y *= kP;
    // The row number is part of the full signature because a body that moves to another row needs
    // its sourceRow written again, even if all its values are the same.
    y = y ^ (y >> 32) ^ r;
    pair.fullSignature = Mix(y);
}

SourceFold2D Gather2D::FoldChunk(uint32_t a, const GatherSource2D& s, uint32_t chunk, uint32_t b) const {
    const uint64_t h = (a ^ 0x14650FB0739D0383ull) * kP, hi = h >> 32;
    // The seed depends on source and chunk number, so equal rows in different chunks do not give
    // equal results.
    const uint64_t seed = Mix(hi ^ chunk ^ h);
    SourceFold2D pair{seed, seed};
    // Widened before multiplying, so a high chunk number cannot overflow 32 bits.
    const uint64_t begin = uint64_t(chunk) * b, end = std::min<uint64_t>(s.rows, begin + b);
    // Only sleeping rows that own a slot are folded. An awake row can change without touching this
    // signature.
    for (uint64_t r = begin; r < end; ++r)
        if (s.asleep && s.asleep[r] != 0 && s.rowMap && s.rowMap[r] != -1) FoldRow(pair, s, a, uint32_t(r));
    return pair;
}

// The rows are split the same way with or without workers, and the chunk results are joined in
// index order, so the signature does not depend on the thread count. It does depend on the chunk
// size, which feeds the seeds.
SourceFold2D Gather2D::SleepFoldOfSource(uint32_t a, const GatherSource2D& s) {
    ++report.sourcesFolded;
    uint32_t b = PhysicsTunables2D::SleepFoldChunkRows();
    if (b < 2) b = 1;
    // Rounds up: 2500 rows at 1024 give 3 chunks of 1024, 1024 and 452. A source with no rows
    // gives none, and the result is the bare seed.
    const uint32_t n = uint32_t((uint64_t(s.rows) + b - 1) / b);
    foldChunks_.assign(n, SourceFold2D{});
    lastFoldChunkRows.clear();
    for (uint32_t i = 0; i < n; ++i) lastFoldChunkRows.push_back(std::min(b, s.rows - i * b));
    if (JobScheduler::WorkerCount() != 0 && n > 1 && s.rows >= PhysicsTunables2D::GatherParallelMinRows()) {
        FoldJob job;
        job.gather = this;
        job.source = &s;
        job.out = foldChunks_.data();
        job.sourceIndex = a;
        job.chunkRows = b;
        AccessDecl access = Physics::MakeGatherAccess();
        Physics::Dispatch(job, n, 1, access);
    } else {
        for (uint32_t i = 0; i < n; ++i) foldChunks_[i] = FoldChunk(a, s, i, b);
    }
    const uint64_t h = (a ^ 0x14650FB0739D0383ull) * kP, hi = h >> 32;
    const uint64_t x = h ^ hi;
    SourceFold2D result{x, x};
    for (const SourceFold2D& c : foldChunks_) {
        result.fullSignature = Mix(result.fullSignature ^ c.fullSignature);
        result.shapeSignature = Mix(result.shapeSignature ^ c.shapeSignature);
    }
    return result;
}

void Gather2D::SaveLayout() {
    savedReport_ = report;
    savedAwake_ = awakeRanges;
    savedSleeping_ = sleepingRanges;
    savedStatic_ = staticRanges;
    savedGeneration_ = generation_;
    hasSavedLayout_ = true;
}

// The early return leaves everything untouched. On success the current ranges are swapped into the
// previous lists first, because MarkUnchangedRanges compares against them. A generation of
// UINT64_MAX never matches, even if it was saved.
bool Gather2D::TryReuseLayout() {
    if (!Physics2DConfiguration::Current().reuseGatherLayout || !hasSavedLayout_ || generation_ == UINT64_MAX ||
        generation_ != savedGeneration_)
        return false;
    previousAwake.swap(awakeRanges);
    previousSleeping.swap(sleepingRanges);
    previousStatic.swap(staticRanges);
    awakeRanges = savedAwake_;
    sleepingRanges = savedSleeping_;
    staticRanges = savedStatic_;
    report = savedReport_;
    return true;
}

// Decides which slots FillRowRange may leave alone, so it must run after the ranges are laid out
// and before the fill. Both range lists must be ascending by key.
void Gather2D::MarkUnchangedRanges() {
    const bool reuse = Physics2DConfiguration::Current().reuseUnchangedRanges != 0;
    const auto mark = [&](std::vector<GatherRange2D>& current, const std::vector<GatherRange2D>& previous,
                          std::vector<uint8_t>& flags, std::vector<uint8_t>& previousFlags) {
        for (size_t k = 0; k < previous.size() && k < previousFlags.size(); ++k)
            if (previousFlags[k])
                std::fill_n(slotUnchanged.begin() + previous[k].first, previous[k].count, uint8_t(0));
        flags.assign(current.size(), 0);
        if (reuse) {
            size_t k = 0;
            for (size_t c = 0; c < current.size(); ++c) {
                GatherRange2D& g = current[c];
                while (k < previous.size() && previous[k].key < g.key) ++k;
                // k only moves forward, so both lists are walked once. With previous keys 2, 5, 9
                // and current keys 5, 7, the scan stops at 5 for a match, then at 9, where 7 finds
                // none.
                if (k == previous.size()) break;
                // A full signature of 0 marks a range that is not to be reused.
                if (g.fullSignature == 0) continue;
                const GatherRange2D& p = previous[k];
                // Equal content is not enough: the slots stay where they are, so first and count
                // must match as well.
                if (p.fullSignature != g.fullSignature || p.first != g.first || p.count != g.count || p.key != g.key)
                    continue;
                // Copied because ComputeRangeBounds skips ranges marked unchanged.
                g.minX = p.minX;
                g.minY = p.minY;
                g.maxX = p.maxX;
                g.maxY = p.maxY;
                g.hasBounds = p.hasBounds;
                flags[c] = 1;
                std::fill_n(slotUnchanged.begin() + g.first, g.count, uint8_t(1));
                for (uint32_t i = g.first; i < g.first + g.count; ++i) {
                    // The fill that would reset the working velocities is skipped, so they are put
                    // back to the gathered values here. Any change left from the previous step
                    // would otherwise count as new.
                    scratch.velX[i] = scratch.gatheredVelX[i];
                    scratch.velY[i] = scratch.gatheredVelY[i];
                    scratch.angVelZ[i] = scratch.gatheredAngVel[i];
                }
            }
        }
        previousFlags = flags;
    };
    mark(awakeRanges, previousAwake, awakeUnchanged, previousAwakeUnchanged);
    mark(sleepingRanges, previousSleeping, sleepingUnchanged, previousSleepingUnchanged);
    mark(staticRanges, previousStatic, staticUnchanged, previousStaticUnchanged);
}

}  // namespace Oskeldar::Quorvane
