// One acoustic ray job frame (64 occlusion requests, 10 probes, 8 chunk uploads) over the
// tests' cave of 27 chunks of edge 32, on 1, 2 and all workers, against a naive marcher that
// samples every segment each 1/1000 voxel and multiplies the sampled materials' factors
// raised to the sample length. Before anything is timed the marcher and the job must agree
// on every request and probe.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Audio/AcousticRay.h"
#include "Audio/AcousticRayJob.h"
#include "Audio/AcousticWorld.h"
#include "Audio/PropagationGrid.h"
#include "Jobs/JobScheduler.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using QvAudioTest::World;

namespace {

constexpr double kStep = 1e-3;  // voxels

struct Frame {
    World world{32};
    PropagationGrid grid;
    std::vector<AcousticRayRequest> requests = std::vector<AcousticRayRequest>(64);
    std::vector<ProbeSegment> probes = std::vector<ProbeSegment>(10);
    std::vector<ChunkUpload> uploads = std::vector<ChunkUpload>(8);
    Frame() {
        QvAudioTest::BuildCave(world);
        grid.Configure(32, 96);
        const float listener[3] = {16, 30, 16};
        grid.Recentre(listener);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1, 1);
        for (uint32_t i = 0; i < 64; ++i) {
            AcousticRayRequest& q = requests[i];
            std::copy(listener, listener + 3, q.listener);
            q.emitter[0] = 16 + 40 * u(rng), q.emitter[1] = 40 + 30 * u(rng), q.emitter[2] = 16 + 40 * u(rng);
            q.seed = TraceSeed(1, i + 1);
        }
        for (uint32_t i = 0; i < 10; ++i) {
            float d[3] = {0, 0, 0};
            if (i < 4) {
                const float a = float(i) * 3.8832223f, y = u(rng);
                d[0] = std::cos(a) * std::sqrt(1 - y * y), d[1] = y, d[2] = std::sin(a) * std::sqrt(1 - y * y);
            } else {
                d[(i - 4) / 2] = (i - 4) % 2 ? -1.0f : 1.0f;
            }
            const float reach = i < 4 ? 64.0f : 16.0f;
            std::copy(listener, listener + 3, probes[i].from);
            for (int k = 0; k < 3; ++k) probes[i].to[k] = listener[k] + reach * d[k];
        }
        for (uint32_t i = 0; i < 8; ++i) {
            const int idx = int(i) * 3;
            const int c[3] = {idx % 3 - 1, (idx / 3) % 3, idx / 9 - 1};
            const World::Chunk& ch = world.chunks.at({c[0], c[1], c[2]});
            uploads[i] = {MakeChunkKey(c[0], c[1], c[2]), ch.bits.data(), ch.bits.size(), {c[0] * 32, c[1] * 32, c[2] * 32}, 1};
        }
    }
};

Frame& TheFrame() {
    static Frame f;
    return f;
}

// The material at a point sampled along a segment, read straight from the blobs.
uint8_t MaterialAt(const World& w, const float a[3], const double d[3], double t, bool fluids) {
    return w.Material(int(std::floor(a[0] + d[0] * t)), int(std::floor(a[1] + d[1] * t)),
                      int(std::floor(a[2] + d[2] * t)), fluids);
}

// One segment sampled: the logarithms of its two transmissions, whether it met no material,
// and how many times the sampled material changed (each change places a boundary within one
// sample, so the sampled length of a material is off by at most a sample per change).
struct NaiveSegment {
    double logLow = 0, logHigh = 0;
    bool clear = true;
    uint32_t changes = 0;
};

NaiveSegment SampleSegment(const World& w, const ProbeSegment& s) {
    const float* a = s.from;
    const double d[3] = {double(s.to[0]) - a[0], double(s.to[1]) - a[1], double(s.to[2]) - a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const uint64_t steps = std::max<uint64_t>(1, uint64_t(std::ceil(len / kStep)));
    const double ds = len / double(steps);
    NaiveSegment r;
    uint8_t last = 0;
    for (uint64_t k = 0; k < steps; ++k) {
        const uint8_t m = MaterialAt(w, a, d, (double(k) + 0.5) / double(steps), true);
        if (m != last) ++r.changes, last = m;
        if (m == 0) continue;
        r.clear = false;
        r.logLow += ds * std::log(double(AcousticMaterial::Get(m).transmissionLow));
        r.logHigh += ds * std::log(double(AcousticMaterial::Get(m).transmissionHigh));
    }
    return r;
}

OcclusionResult NaiveOcclusion(const World& w, const AcousticRayRequest& q) {
    const auto segments = AcousticRay::BuildSegments(q);
    OcclusionResult r{0, 0, 0};
    for (size_t j = 0; j < 9; ++j) {
        const NaiveSegment n = SampleSegment(w, segments[j]);
        const float weight = j == 0 ? 0.4f : 0.075f;
        r.low += weight * float(std::exp(n.logLow));
        r.high += weight * float(std::exp(n.logHigh));
        r.clearRays += n.clear ? 1 : 0;
    }
    return r;
}

// A walked transmission against the sampled one: within the sampling's bound in the
// logarithm (the most opaque factor, 0.0005, over one sample per change), or both below
// the walk's stopping point.
bool SegmentAgrees(float walked, double logSampled, uint32_t changes) {
    if (logSampled < std::log(1e-5) && walked < 2e-5f) return true;
    if (!(walked > 0)) return false;
    const double bound = double(changes + 1) * kStep * -std::log(0.0005) + 1e-5;
    return std::fabs(std::log(double(walked)) - logSampled) <= bound;
}

// The distance to the first solid sample, or the segment's length as a miss.
ProbeHit NaiveProbe(const World& w, const ProbeSegment& s) {
    const double d[3] = {double(s.to[0]) - s.from[0], double(s.to[1]) - s.from[1], double(s.to[2]) - s.from[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const uint64_t steps = uint64_t(std::ceil(len / kStep));
    ProbeHit hit;
    hit.distance = float(len);
    for (uint64_t k = 0; k < steps; ++k) {
        const double t = (double(k) + 0.5) / double(steps);
        const uint8_t m = MaterialAt(w, s.from, d, t, false);
        if (m == 0) continue;
        const AcousticMaterial& mat = AcousticMaterial::Get(m);
        return {float(t * len), mat.absorptionLow, mat.absorptionHigh, m, 0};
    }
    return hit;
}

struct NaiveResults {
    std::vector<OcclusionResult> occlusion;
    std::vector<ProbeHit> hits;
};

NaiveResults RunNaive(const Frame& f) {
    NaiveResults r;
    for (const AcousticRayRequest& q : f.requests) r.occlusion.push_back(NaiveOcclusion(f.world, q));
    for (const ProbeSegment& s : f.probes) r.hits.push_back(NaiveProbe(f.world, s));
    return r;
}

struct JobRun {
    std::vector<OcclusionResult> results = std::vector<OcclusionResult>(64);
    std::vector<ProbeHit> hits = std::vector<ProbeHit>(10);
    std::vector<uint32_t> written = std::vector<uint32_t>(8);
    AcousticRayJob job;
    explicit JobRun(Frame& f) {
        job.cache = &f.world.cache, job.requests = f.requests.data(), job.results = results.data();
        job.requestCount = 64;
        job.probes = f.probes.data(), job.hits = hits.data(), job.probeCount = 10;
        job.uploads = f.uploads.data(), job.uploadResults = written.data(), job.uploadCount = 8;
        job.occupancy = f.grid.OccupancyData(), job.placement = f.grid.Placement(), job.chunkSize = 32;
    }
    void Run() {
        JobScheduler::Wait(
            JobScheduler::ScheduleParallelFor(job, job.ItemCount(), AcousticRay::kJobGrain, AcousticRay::MakeAccess()));
    }
};

// The job's frame against the marcher's, before any timing: every request equal to the
// serial trace, each of its segments' walks within the sampling bound of the marcher, every
// probe at the marcher's first solid sample.
bool Agrees(JobRun& run, const Frame& f, const NaiveResults& want) {
    run.Run();
    for (size_t i = 0; i < f.requests.size(); ++i) {
        const OcclusionResult g = run.results[i], serial = AcousticRay::TraceOcclusion(f.world.cache, f.requests[i], true);
        if (g.low != serial.low || g.high != serial.high || g.clearRays != serial.clearRays) return false;
        if (g.clearRays != want.occlusion[i].clearRays) return false;
        for (const ProbeSegment& s : AcousticRay::BuildSegments(f.requests[i])) {
            const AcousticRay::Transmission t = AcousticRay::WalkTransmission(f.world.cache, s.from, s.to, true);
            const NaiveSegment n = SampleSegment(f.world, s);
            if (t.clear != n.clear || !SegmentAgrees(t.low, n.logLow, n.changes) ||
                !SegmentAgrees(t.high, n.logHigh, n.changes))
                return false;
        }
    }
    for (size_t i = 0; i < want.hits.size(); ++i) {
        const ProbeHit &g = run.hits[i], &w = want.hits[i];
        if (g.miss != w.miss || g.material != w.material || std::fabs(g.distance - w.distance) > 2e-3f) return false;
    }
    for (uint32_t v : run.written)
        if (v == 0) return false;
    return true;
}

void BM_AcousticRayJobFrame(benchmark::State& state) {
    const uint32_t workers = state.range(0) > 0 ? uint32_t(state.range(0)) : std::max(1u, std::thread::hardware_concurrency());
    Frame& f = TheFrame();
    static const NaiveResults want = RunNaive(f);
    JobScheduler::Init(workers);
    JobRun run(f);
    if (!Agrees(run, f, want)) {
        JobScheduler::Shutdown();
        state.SkipWithError("the job and the naive marcher disagree");
        return;
    }
    for (auto _ : state) {
        run.Run();
        benchmark::DoNotOptimize(run.results.data());
    }
    state.counters["workers"] = workers;
    JobScheduler::Shutdown();
}

void BM_NaiveMarcherFrame(benchmark::State& state) {
    Frame& f = TheFrame();
    for (auto _ : state) {
        NaiveResults r = RunNaive(f);
        benchmark::DoNotOptimize(r.occlusion.data());
    }
}

}  // namespace

BENCHMARK(BM_AcousticRayJobFrame)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NaiveMarcherFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
