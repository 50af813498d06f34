// The audio system's terrain steps: changed chunks, the propagation grid's chunk uploads,
// occlusion rays for the selected emitters, the underwater amounts and the ray job.
#include <algorithm>
#include <memory>

#include "Audio/AcousticDirtyChunks.h"
#include "Audio/AcousticEnvironment.h"
#include "Audio/AcousticState.h"
#include "Audio/AcousticVoxelSource.h"
#include "Audio/AudioPropagation.h"
#include "Audio/AudioTables.h"
#include "Audio/ListenerColumn.h"
#include "Audio/PropagationGrid.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Must equal the pool bit used in AudioSystem.cpp, since the candidate ids tested below are made
// there.
constexpr uint32_t kSystemRaysPoolBit = 0x80000000u;

AcousticChunkCache& Cache() {
    // One cache serves the whole process and is built on first use. Its contents are those of the
    // latest TraceTerrain, which rebuilds it in place.
    static std::unique_ptr<AcousticChunkCache> cache = std::make_unique<AcousticChunkCache>();
    return *cache;
}

}  // namespace

const AcousticChunkCache& AudioSystem::ChunkCache() { return Cache(); }

uint32_t AudioSystem::ResolveChunkUploads(const ChunkKey* keys, uint32_t count, int32_t n, ChunkUpload* out) {
    const AcousticVoxelSource& src = AcousticVoxelSource::Get();
    if (n < 1 || !keys || !out || !src.bind || !src.lookup || !src.bind()) return 0;
    const size_t need = AcousticChunkCache::BitmaskBytes(n);
    uint32_t valid = 0;
    // Accepted chunks are packed from the front of out, so a skipped key leaves no gap. The limit
    // of 8 applies to accepted chunks and matches the size of the upload arrays.
    for (uint32_t i = 0; i < count && valid < 8; ++i) {
        ChunkUpload u;
        u.key = keys[i];
        // Chunk coordinates times the edge give the chunk's corner in voxels: x = -2 with an edge
        // of 32 gives -64. The lookup finds the chunk by this corner.
        u.origin[0] = ChunkKeyX(u.key) * n;
        u.origin[1] = ChunkKeyY(u.key) * n;
        u.origin[2] = ChunkKeyZ(u.key) * n;
        const float origin[3] = {float(u.origin[0]), float(u.origin[1]), float(u.origin[2])};
        VoxelChunkBlobs b;
        if (!src.lookup(origin, &b) || !(b.tags & kChunkDensityBuilt)) continue;
        // A pending chunk is still passed on as valid, but without a mask from the lookup.
        if (!(b.tags & kChunkPending)) {
            // A mask shorter than the edge needs would be read past its end by the rasteriser.
            if (!b.bitmask || b.bitmaskBytes < need) continue;
            u.bitmask = static_cast<const uint64_t*>(b.bitmask);
            // The mask is read as 64-bit words, so 4096 bytes make 512 words.
            u.bitWords = b.bitmaskBytes / 8;
        }
        u.valid = 1;
        out[valid++] = u;
    }
    return valid;
}

void AudioSystem::TraceTerrain(const EmitterColumns& c, uint32_t n, const float listener[3], float dt) {
    clock_ += dt;
    requests_.clear();
    requestEntities_.clear();
    // Point 0 is the listener, tagged with entity 0. The submersion loop below tells it from the
    // emitters by that id.
    points_.assign(listener, listener + 3);
    pointEntities_.assign(1, 0);

    const int32_t edge = AcousticVoxelSource::ChunkSize();
    ChunkKey drained[AcousticDirtyChunks::kDrainCapacity];
    const AcousticDirtyChunks::Drained d = AcousticDirtyChunks::Drain(drained, AcousticDirtyChunks::kDrainCapacity);
    AcousticStateMap& states = AcousticStateMap::Instance();
    // After an overflow the drained keys no longer name every change, so all states are marked for
    // retracing and the grid queues all its chunks.
    if (d.overflow) states.MarkAllDirty();

    PropagationGrid& grid = PropagationGrid::Instance();
    grid.Configure(edge, AcousticVoxelSource::WorldHeight());
    grid.Recentre(listener);
    if (d.overflow) {
        grid.QueueAllChunks();
    } else {
        for (uint32_t k = 0; k < d.count; ++k) grid.QueueChunk(drained[k]);
    }

    uint32_t uploads = 0;
    // With propagation off, nothing is taken from the grid's queue.
    if (edge >= 1 && AudioPropagation::Enabled()) {
        ChunkKey pending[8];
        const uint32_t taken = grid.TakePending(pending, 8);
        uploads = ResolveChunkUploads(pending, taken, edge, uploads_);
    }

    for (uint32_t rank = 0; rank < selection_.size(); ++rank) {
        const uint32_t id = candidates_[selection_[rank]].id;
        if ((id & kSystemRaysPoolBit) || id >= n || (c.aflags[id] & kEmitterNoOcclusion)) continue;
        const uint64_t e = c.entityId[id];
        const int32_t slot = states.Insert(e);
        if (slot < 0) continue;
        AcousticState& s = states.Value(slot);
        const float emitter[3] = {c.pos[0][id], c.pos[1][id], c.pos[2][id]};
        // The point is added before the retrace test, because the underwater amount is sampled
        // every frame even when the occlusion rays are not.
        points_.insert(points_.end(), emitter, emitter + 3);
        pointEntities_.push_back(e);
        if (!d.overflow && d.count > 0 && ChunkInBox(listener, emitter, edge, drained, d.count))
            s.dirty = true;
        if (!s.NeedsRetrace(emitter, listener, rank, e, frame_)) continue;
        AcousticRayRequest r;
        std::copy(listener, listener + 3, r.listener);
        std::copy(emitter, emitter + 3, r.emitter);
        r.seed = TraceSeed(frame_, e);
        requests_.push_back(r);
        requestEntities_.push_back(e);
    }

    const ListenerColumn column = ListenerColumn::Query(listener);
    surfaceType_ = column.surfaceType;
    above_ = ListenerColumn::IsAboveTerrain(column, listener[1]);
    float moved2 = 0;
    for (int k = 0; k < 3; ++k) moved2 += (listener[k] - lastListener_[k]) * (listener[k] - lastListener_[k]);
    // The limit is a squared distance, so a move of more than 8 units in one frame drops the old
    // probes: (5, 5, 5) gives 75 and clears, (4, 4, 4) gives 48 and does not. Going from above the
    // terrain to below it clears them too.
    if (!haveListener_ || moved2 > 64.0f || (lastAbove_ && !above_)) ProbeTable::Instance().Clear();
    std::copy(listener, listener + 3, lastListener_);
    haveListener_ = true;
    lastAbove_ = above_;
    probeCount_ = 0;
    if (!above_ && edge >= 1) {
        const auto& sphere = SphereProbeDirections();
        const auto& axes = AxisProbeDirections();
        for (uint32_t j = 0; j < 4; ++j) {
            // Four of the 64 directions are refreshed per frame, so a full turn takes 16 frames:
            // frame 15 covers 60 to 63 and frame 16 starts again at 0.
            sphereIndex_[j] = uint32_t(j + 4 * frame_) & 63u;
            ProbeSegment& seg = probes_[probeCount_++];
            for (int k = 0; k < 3; ++k) {
                seg.from[k] = listener[k];
                seg.to[k] = listener[k] + 64.0f * sphere[sphereIndex_[j]][k];
            }
        }
        for (uint32_t j = 0; j < 6; ++j) {
            ProbeSegment& seg = probes_[probeCount_++];
            for (int k = 0; k < 3; ++k) {
                seg.from[k] = listener[k];
                seg.to[k] = listener[k] + 16.0f * axes[j][k];
            }
        }
    }

    AcousticChunkCache& cache = Cache();
    // Must come before the submersion samples and the ray job, as both read this cache.
    cache.Rebuild(requests_.data(), uint32_t(requests_.size()), edge, points_.data(),
                  uint32_t(pointEntities_.size()), probes_, probeCount_);

    for (size_t p = 0; p < pointEntities_.size(); ++p) {
        const AcousticRay::Amount a = AcousticRay::SubmersionAt(cache, &points_[3 * p]);
        if (!a.ok) continue;
        if (pointEntities_[p] == 0) {
            listenerUnderwater_ = SmoothTowards(listenerUnderwater_, a.amount, dt);
            continue;
        }
        const int32_t slot = states.Find(pointEntities_[p]);
        if (slot < 0) continue;
        AcousticState& s = states.Value(slot);
        // The first sample is taken as it is, so an emitter that starts under water does not fade
        // in from dry.
        s.underwater = s.underwaterSet ? SmoothTowards(s.underwater, a.amount, dt) : a.amount;
        s.underwaterSet = true;
    }

    // Cleared even when no job runs, so hits from an earlier frame cannot linger.
    std::fill(hits_, hits_ + 10, ProbeHit{});
    if (!requests_.empty() || probeCount_ > 0 || uploads > 0) {
        results_.assign(requests_.size(), OcclusionResult{1, 1, 0});
        AcousticRayJob job;
        job.cache = &cache;
        job.requests = requests_.data();
        job.results = results_.data();
        job.requestCount = uint32_t(requests_.size());
        job.probes = probes_;
        job.hits = hits_;
        job.probeCount = probeCount_;
        // Without a terrain column the ceiling is set so high that it sets no practical limit.
        job.ceiling = column.found ? SkyHeight(column.maxNum) : 1e30f;
        job.uploads = uploads_;
        job.uploadResults = uploadResults_;
        job.uploadCount = uploads;
        job.occupancy = grid.OccupancyData();
        job.placement = grid.Placement();
        job.chunkSize = edge;
        std::fill(uploadResults_, uploadResults_ + 8, 0u);
        // The job holds bare pointers into this object's arrays and the cache, so it has to finish
        // before any of them is read or changed.
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, job.ItemCount(), AcousticRay::kJobGrain,
                                                             AcousticRay::MakeAccess()));
        for (uint32_t u = 0; u < uploads; ++u) grid.ChunkRasterized(uploads_[u].key, uploadResults_[u]);
        if (probeCount_ == 10)
            for (uint32_t j = 0; j < 4; ++j) ProbeTable::Instance().Set(sphereIndex_[j], hits_[j]);
        for (size_t k = 0; k < requests_.size(); ++k) {
            // The state is looked up again by entity, and a result whose state is gone is dropped.
            const int32_t slot = states.Find(requestEntities_[k]);
            if (slot >= 0) states.Value(slot).Merge(results_[k], requests_[k].emitter, requests_[k].listener);
        }
    }
    requestEntities_.clear();

    // Finished solves are collected even while propagation is off; a new one is requested only
    // when it is on.
    grid.CollectSolve();
    if (AudioPropagation::Enabled()) grid.RequestSolve(listener, clock_);
}

}  // namespace Oskeldar::Quorvane::Audio
