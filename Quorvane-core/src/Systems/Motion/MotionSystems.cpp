/*
 * Advances positions and rotations and bends velocities for whole tables, column by column. Each
 * Tick builds its query on first use, walks the matching tables and picks a path by row count:
 * small tables run directly, larger ones are cut into chunks for the job workers through
 * RunChunks, which waits before returning. Position updates can also bypass the cache with
 * streaming stores. Changed rows are reported through dirty bitmaps, either by the kernels or by
 * marking the table up front. The streaming choice and the schedule log are process-wide.
 */
#include "Systems/Motion/MotionSystems.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/CpuFeatures.h"
#include "Host/FrameClock.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Systems {

namespace Q = Ecs::DoDB;

namespace {

// -1: not read yet, 0: unset, 1: set and streaming, 2: set and not streaming.
int g_streamChoice = -1;

// Reads the environment once and caches the answer. A value starting with '1' gives 1, and another
// first character gives 2.
int StreamChoice() {
    if (g_streamChoice < 0) {
        const char* v = std::getenv("QV_NT_FORCE");
        g_streamChoice = !v ? 0 : (v[0] == '1' ? 1 : 2);
    }
    return g_streamChoice;
}

// Rounds up: 8193 rows in chunks of 8192 give 2 chunks.
uint32_t ChunksOf(uint64_t rows, uint32_t chunk) { return uint32_t((rows + chunk - 1) / chunk); }

// Schedules `count` chunk jobs with the automatic grain and waits for them.
template <typename Job>
void RunChunks(const Job& job, uint32_t count) {
    auto& log = Detail::MotionSchedules();
    ++log.loops;
    log.lastChunks = count;
    // The wait is what lets callers keep the job, and the context it points to, on their own
    // stack.
    JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, count, 0));
}

// Chunk c covers the rows from c * chunk up to the table's end at most: with 20000 rows, chunk 2
// starts at 16384 and has 3616. The lane pointers are moved to the first row, while the bitmap is
// passed whole together with that row's index.
struct IntegrateJob final : ParallelForJob {
    float* p[3] = {};
    const float* v[3] = {};
    float dt = 0.0f;
    uint64_t* dirty = nullptr;
    uint32_t rows = 0;
    uint32_t chunk = MoveByVelocitySystem::kChunkRows;
    void Execute(uint32_t c) override {
        const uint64_t first = uint64_t(c) * chunk;
        // Also keeps rows - first from wrapping below zero.
        if (first >= rows) return;
        const uint64_t n = std::min<uint64_t>(chunk, rows - first);
        Q::MoveByVelocityKernel(p[0] + first, p[1] + first, p[2] + first, v[0] + first, v[1] + first, v[2] + first,
                                dt, dirty, first, n);
    }
};

// The same chunk scheme as IntegrateJob, for four rotation lanes and half-float angular
// velocities.
struct RotJob final : ParallelForJob {
    float* q[4] = {};
    const uint16_t* a[3] = {};
    float dt = 0.0f;
    uint64_t* dirty = nullptr;
    uint32_t rows = 0;
    uint32_t chunk = RotateByAngularVelocitySystem::kChunkRows;
    void Execute(uint32_t c) override {
        const uint64_t first = uint64_t(c) * chunk;
        if (first >= rows) return;
        const uint64_t n = std::min<uint64_t>(chunk, rows - first);
        Q::RotateByAngularVelocityKernel(q[0] + first, q[1] + first, q[2] + first, q[3] + first, a[0] + first,
                                         a[1] + first, a[2] + first, dt, dirty, first, n);
    }
};

// Inputs shared by all chunks of one table. Jobs read it through a pointer and write velocities in
// their own row range.
struct KickContext {
    Q::float3View pos;
    Q::float3View vel;
    float centre[3] = {};
    float minRadiusSq = 0.0f;
    float k = 0.0f;
};

// Adds an inverse-square pull toward the centre. With offset (3, 4, 0), k 12.5 and a minimum
// radius of 1, r2 is 25 and f is -12.5 / 125 = -0.1, so the velocity changes by (-0.3, -0.4, 0),
// whose length is k / 25.
void KickRows(const KickContext& c, uint64_t first, uint64_t end) {
    for (uint64_t i = first; i < end; ++i) {
        const float vx = c.vel.x[i], vy = c.vel.y[i], vz = c.vel.z[i];
        // NaN compares unequal, so a NaN lane counts as moving.
        if (vx == 0.0f && vy == 0.0f && vz == 0.0f) continue;
        const float dx = c.pos.x[i] - c.centre[0];
        const float dy = c.pos.y[i] - c.centre[1];
        const float dz = c.pos.z[i] - c.centre[2];
        const float r2 = dx * dx + dy * dy + dz * dz;
        // Inside the minimum radius the divisor stays fixed, so the pull fades linearly to zero at
        // the centre instead of growing without bound. A positive minimum radius also avoids
        // dividing by zero there.
        const float s = std::max(c.minRadiusSq, r2);
        const float inv = 1.0f / std::sqrt(s);
        const float f = -c.k * (inv * inv * inv);
        c.vel.x[i] = f * dx + vx;
        c.vel.y[i] = f * dy + vy;
        c.vel.z[i] = f * dz + vz;
    }
}

struct KickJob final : ParallelForJob {
    const KickContext* context = nullptr;
    uint64_t rows = 0;
    void Execute(uint32_t c) override {
        const uint64_t first = uint64_t(c) * OrbitalMotionSystem::kChunkRows;
        if (first >= rows) return;
        KickRows(*context, first, std::min<uint64_t>(rows, first + OrbitalMotionSystem::kChunkRows));
    }
};

// The target attribute allows AVX in this function alone, so callers must check the CPU first. A
// lane that starts 20 bytes past a 32-byte boundary takes 3 plain rows before the aligned loop.
__attribute__((target("avx"))) void StreamLaneAvx(float* p, const float* v, float dt, uint64_t rows) {
    uint64_t i = 0;
    // Non-temporal stores need 32-byte aligned targets; the rows before that get plain ones.
    while (i < rows && (reinterpret_cast<uintptr_t>(p + i) & 31u) != 0) {
        p[i] = p[i] + v[i] * dt;
        ++i;
    }
    const __m256 d = _mm256_set1_ps(dt);
    for (; i + 8 <= rows; i += 8) {
        // Multiply and add stay separate, in the same order as the scalar loops around it.
        const __m256 t = _mm256_mul_ps(_mm256_loadu_ps(v + i), d);
        _mm256_stream_ps(p + i, _mm256_add_ps(_mm256_load_ps(p + i), t));
    }
    for (; i < rows; ++i) p[i] = p[i] + v[i] * dt;
}

void MarkAll(const Q::QueryBatch& b, const char* column) {
    uint64_t rows = 0;
    uint8_t* bits = Q::ArchetypeQuery::RequireWritableDirty(b.tableName, column, &rows);
    // The smaller of the two counts keeps the range inside both the table and its bitmap.
    Q::DirtyBits::SetRange(bits, 0, std::min(b.rows, rows));
}

// The caller owns the result; each system deletes its own in its destructor.
Q::ArchetypeQuery* BuildQuery(const MotionQueryDescription& d) {
    return new Q::ArchetypeQuery(d.terms.data(), uint32_t(d.terms.size()));
}

// The chain runs in order and stops at the first registration that returns false.
[[maybe_unused]] const bool kMotionSystemsProvided =
    ProvideSystemClass("MoveByVelocitySystem", &MakeSystemOf<MoveByVelocitySystem>) &&
    ProvideSystemClass("RotateByAngularVelocitySystem", &MakeSystemOf<RotateByAngularVelocitySystem>) &&
    ProvideSystemClass("OrbitalMotionSystem", &MakeSystemOf<OrbitalMotionSystem>);

}  // namespace

OrbitalMotionConfig& OrbitalMotionConfig::Current() {
    static OrbitalMotionConfig config;
    return config;
}

uint32_t MotionQueryDescription::TermIndex(const char* name) const {
    for (uint32_t i = 0; i < terms.size(); ++i)
        if (terms[i].name && std::strcmp(terms[i].name, name) == 0) return i;
    return uint32_t(terms.size());
}

// ---- MoveByVelocitySystem ----

MoveByVelocitySystem::MoveByVelocitySystem()
    : description_{{Q::Exact("pos", 3), Q::Exact("vel", 3)}, {"vel"}, {"pos"}} {}

MoveByVelocitySystem::~MoveByVelocitySystem() { delete query_; }

// Without the variable, tables from 262144 rows stream. When it is set, it decides for every size.
bool MoveByVelocitySystem::StreamsRows(uint64_t rows) {
    const int choice = StreamChoice();
    return choice == 0 ? rows >= kStreamRows : choice == 1;
}

void MoveByVelocitySystem::StreamIntegrate(float* const pos[3], const float* const vel[3], float dt, uint64_t rows) {
    const bool avx = Cpu().avx;
    for (int l = 0; l < 3; ++l) {
        if (avx) {
            StreamLaneAvx(pos[l], vel[l], dt, rows);
        } else {
            for (uint64_t i = 0; i < rows; ++i) pos[l][i] = pos[l][i] + vel[l][i] * dt;
        }
    }
    // Non-temporal stores are weakly ordered; the fence puts them ahead of any store that follows,
    // such as one announcing that the data is ready.
    _mm_sfence();
}

void MoveByVelocitySystem::Tick() {
    const float dt = GetDeltaTime();
    if (!query_) query_ = BuildQuery(description_);
    for (const Q::QueryBatch& b : query_->Fetch()) {
        if (b.rows == 0) continue;
        uint64_t bitmapRows = 0;
        auto* dirty = reinterpret_cast<uint64_t*>(
            Q::ArchetypeQuery::RequireWritableDirty(b.tableName, "pos_0", &bitmapRows));
        float* p[3];
        float* v[3];
        if (!b.Float3Column(0, p) || !b.Float3Column(1, v)) continue;
        // Streaming sets no dirty bits, so it is limited to tables without a bitmap. Other tables
        // go through the kernel, which receives the bitmap.
        if (!dirty && StreamsRows(b.rows)) {
            ++Detail::MotionSchedules().streamedTables;
            StreamIntegrate(p, v, dt, b.rows);
            continue;
        }
        const uint32_t chunks = ChunksOf(b.rows, kChunkRows);
        // A single chunk is not worth scheduling, so it runs on this thread.
        if (chunks == 1) {
            Q::MoveByVelocityKernel(p[0], p[1], p[2], v[0], v[1], v[2], dt, dirty, 0, b.rows);
            continue;
        }
        IntegrateJob job;
        std::copy(p, p + 3, job.p);
        std::copy(v, v + 3, job.v);
        job.dt = dt;
        job.dirty = dirty;
        job.rows = uint32_t(b.rows);
        RunChunks(job, chunks);
    }
}

// ---- RotateByAngularVelocitySystem ----

RotateByAngularVelocitySystem::RotateByAngularVelocitySystem()
    : description_{{Q::Exact("rot", 4), Q::Optional("angvel", 3, true), Q::Optional("avh", 3, true)},
                   {"angvel"},
                   {"rot"}},
      avhTerm_(description_.TermIndex("avh")) {}

RotateByAngularVelocitySystem::~RotateByAngularVelocitySystem() { delete query_; }

void RotateByAngularVelocitySystem::Tick() {
    const float dt = GetDeltaTime();
    if (!query_) query_ = BuildQuery(description_);
    const uint32_t angvelTerm = description_.TermIndex("angvel");
    for (const Q::QueryBatch& b : query_->Fetch()) {
        if (b.rows == 0) continue;
        float* av[3];
        float* q[4];
        // The f32 lanes win when both are bound. Their kernel takes no bitmap, so the whole table
        // is marked first, and this path is not split into chunks.
        if (b.Float3Column(angvelTerm, av)) {
            MarkAll(b, "rot_0");
            const uint64_t n = b.Float4Column(0, q);
            if (n != 0) Q::RotateByAngularVelocityF32Kernel(q[0], q[1], q[2], q[3], av[0], av[1], av[2], dt, n);
            continue;
        }
        const uint16_t* h[3];
        bool half = true;
        for (uint32_t l = 0; l < 3; ++l) {
            h[l] = static_cast<const uint16_t*>(b.Column(avhTerm_, l));
            half = half && h[l];
        }
        // All three half-float lanes are needed; a table with neither source is left as it is.
        if (!half) continue;
        uint64_t bitmapRows = 0;
        auto* dirty = reinterpret_cast<uint64_t*>(
            Q::ArchetypeQuery::RequireWritableDirty(b.tableName, "rot_0", &bitmapRows));
        // The returned row count, not b.rows, sets the range here, and 0 means there is nothing to
        // rotate.
        const uint64_t n = b.Float4Column(0, q);
        if (n == 0) continue;
        const uint32_t chunks = ChunksOf(n, kChunkRows);
        if (chunks == 1) {
            Q::RotateByAngularVelocityKernel(q[0], q[1], q[2], q[3], h[0], h[1], h[2], dt, dirty, 0, n);
            continue;
        }
        RotJob job;
        std::copy(q, q + 4, job.q);
        std::copy(h, h + 3, job.a);
        job.dt = dt;
        job.dirty = dirty;
        job.rows = uint32_t(n);
        RunChunks(job, chunks);
    }
}

// ---- OrbitalMotionSystem ----

OrbitalMotionSystem::OrbitalMotionSystem()
    : description_{{Q::Exact("pos", 3), Q::Exact("vel", 3), Q::Exact("rot", 4), Q::Exact("sclh", 3),
                    Q::Exact("sort_key", 1)},
                   {"pos"},
                   {"vel"}} {}

OrbitalMotionSystem::~OrbitalMotionSystem() { delete query_; }

void OrbitalMotionSystem::KickTable(const Q::float3View& pos, const Q::float3View& vel, uint64_t rows,
                                    const OrbitalMotionConfig& config, float dt) {
    KickContext c;
    c.pos = pos;
    c.vel = vel;
    std::copy(config.centre, config.centre + 3, c.centre);
    c.minRadiusSq = config.minRadius * config.minRadius;
    c.k = dt * config.strength;
    // Going parallel starts at 16384 rows, which is 4 chunks of 4096. Without workers the same
    // loop runs here over the full range.
    if (JobScheduler::WorkerCount() != 0 && rows >= kParallelRows) {
        KickJob job;
        job.context = &c;
        job.rows = rows;
        RunChunks(job, ChunksOf(rows, kChunkRows));
        return;
    }
    KickRows(c, 0, rows);
}

void OrbitalMotionSystem::Tick() {
    const OrbitalMotionConfig& config = OrbitalMotionConfig::Current();
    // Written as a negated comparison so that NaN is refused too, here and for dt below.
    if (!config.enabled || !(config.strength > 0.0f)) return;
    const float dt = GetDeltaTime();
    if (!(dt > 0.0f)) return;
    if (!query_) query_ = BuildQuery(description_);
    for (const Q::QueryBatch& b : query_->Fetch()) {
        float* p[3];
        float* v[3];
        const bool havePos = b.Float3Column(0, p);
        // KickRows does not touch the bitmap, so every row is marked up front, including rows at
        // rest that keep their velocity.
        MarkAll(b, "vel_0");
        if (!havePos || !b.Float3Column(1, v) || b.rows == 0) continue;
        KickTable({p[0], p[1], p[2], b.rows}, {v[0], v[1], v[2], b.rows}, b.rows, config, dt);
    }
}

namespace Detail {
// Plain counters without locking: they are updated by the thread that runs the ticks, not inside
// the chunk jobs.
MotionScheduleLog& MotionSchedules() {
    static MotionScheduleLog log;
    return log;
}
void ForgetStreamingChoiceForTesting() { g_streamChoice = -1; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Systems
