// The acoustic ray job on two scheduler workers over a cave of 27 chunks: every frame's
// occlusion results, probe hits and rasterised cells equal those of the same items run one
// by one on the main thread (this program is on the ThreadSanitizer list).
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <random>
#include <vector>

#include "AcousticWorld.h"
#include "Audio/AcousticRayJob.h"
#include "Jobs/JobScheduler.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using QvAudioTest::World;

namespace {

class AcousticJob : public ::testing::Test {
protected:
    void SetUp() override { JobScheduler::Init(2); }
    void TearDown() override { JobScheduler::Shutdown(); }
};

TEST_F(AcousticJob, WorkersGiveTheMainThreadsResults) {
    World w(32);
    BuildCave(w);
    ASSERT_EQ(w.cache.Cached(), 27u);
    PropagationGrid grid;
    grid.Configure(32, 96);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<AcousticRayRequest> requests(64);
    std::vector<ProbeSegment> probes(10);
    std::vector<ChunkUpload> uploads(8);
    const AccessDecl access = AcousticRay::MakeAccess();
    ASSERT_EQ(access.reads.size(), 1u);
    EXPECT_EQ(*access.reads[0], typeid(VoxelReadTag));
    EXPECT_TRUE(access.writes.empty());
    float listener[3] = {16, 30, 16};
    uint32_t blocked = 0, hitCount = 0, cells = 0;
    // A quarter of the frames under ThreadSanitizer: each frame is one whole meeting of the
    // workers and the main thread, and the reference run beside it is single-threaded.
#ifdef __SANITIZE_THREAD__
    constexpr int kFrames = 250;
#else
    constexpr int kFrames = 1000;
#endif
    for (int frame = 0; frame < kFrames; ++frame) {
        listener[0] = 16 + 20 * std::sin(frame * 0.01f), listener[2] = 16 + 20 * std::cos(frame * 0.013f);
        listener[1] = 30 + 10 * std::sin(frame * 0.02f);
        grid.Recentre(listener);
        for (uint32_t i = 0; i < 64; ++i) {
            AcousticRayRequest& q = requests[i];
            std::copy(listener, listener + 3, q.listener);
            q.emitter[0] = 16 + 40 * u(rng), q.emitter[1] = 40 + 30 * u(rng), q.emitter[2] = 16 + 40 * u(rng);
            q.seed = TraceSeed(uint64_t(frame), i + 1);
        }
        for (uint32_t i = 0; i < 10; ++i) {
            // Four slanted probes, then the six axes.
            float d[3] = {0, 0, 0};
            if (i < 4) {
                const float a = float(i + 4 * uint32_t(frame)) * 3.8832223f, y = u(rng);
                d[0] = std::cos(a) * std::sqrt(1 - y * y), d[1] = y, d[2] = std::sin(a) * std::sqrt(1 - y * y);
            } else {
                d[(i - 4) / 2] = (i - 4) % 2 ? -1.0f : 1.0f;
            }
            const float reach = i < 4 ? 64.0f : 16.0f;
            std::copy(listener, listener + 3, probes[i].from);
            for (int k = 0; k < 3; ++k) probes[i].to[k] = listener[k] + reach * d[k];
        }
        for (uint32_t i = 0; i < 8; ++i) {
            // Distinct chunks: two items never write the same cells, as the pending list's keys.
            const int idx = (frame * 5 + int(i)) % 27;
            const int c[3] = {idx % 3 - 1, (idx / 3) % 3, idx / 9 - 1};
            const World::Chunk& ch = w.chunks.at({c[0], c[1], c[2]});
            uploads[i] = {MakeChunkKey(c[0], c[1], c[2]), ch.bits.data(), ch.bits.size(), {c[0] * 32, c[1] * 32, c[2] * 32}, 1};
        }
        std::vector<uint8_t> referenceCells = grid.Occupancy();
        std::vector<OcclusionResult> results(64), want(64);
        std::vector<ProbeHit> hits(10), wantHits(10);
        std::vector<uint32_t> written(8, 0), wantWritten(8, 0);

        AcousticRayJob job;
        job.cache = &w.cache, job.requests = requests.data(), job.results = results.data(), job.requestCount = 64;
        job.probes = probes.data(), job.hits = hits.data(), job.probeCount = 10;
        job.uploads = uploads.data(), job.uploadResults = written.data(), job.uploadCount = 8;
        job.occupancy = grid.OccupancyData(), job.placement = grid.Placement(), job.chunkSize = 32;
        AcousticRayJob reference = job;
        reference.results = want.data(), reference.hits = wantHits.data(), reference.uploadResults = wantWritten.data();
        reference.occupancy = referenceCells.data();
        for (uint32_t i = 0; i < reference.ItemCount(); ++i) reference.Execute(i);

        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, job.ItemCount(), AcousticRay::kJobGrain, access));

        for (uint32_t i = 0; i < 64; ++i) {
            ASSERT_EQ(results[i].low, want[i].low) << frame << " " << i;
            ASSERT_EQ(results[i].high, want[i].high) << frame << " " << i;
            ASSERT_EQ(results[i].clearRays, want[i].clearRays) << frame << " " << i;
            blocked += results[i].clearRays < 9;
        }
        for (uint32_t i = 0; i < 10; ++i) {
            const ProbeHit &h = hits[i], &r = wantHits[i];
            ASSERT_EQ(std::tie(h.distance, h.absorptionLow, h.absorptionHigh, h.material, h.miss),
                      std::tie(r.distance, r.absorptionLow, r.absorptionHigh, r.material, r.miss))
                << frame << " " << i;
            hitCount += !hits[i].miss;
        }
        ASSERT_EQ(written, wantWritten) << frame;
        ASSERT_EQ(grid.Occupancy(), referenceCells) << frame;
        for (uint32_t v : written) cells += v;
    }
    // The cave is not open air: rays were blocked, probes hit and cells were written.
    EXPECT_GT(blocked, uint32_t(kFrames));
    EXPECT_GT(hitCount, uint32_t(kFrames));
    EXPECT_GT(cells, 0u);
}

}  // namespace
