// Gravity and damping substeps over the awake rows of every body table, the awake-run
// scan and the chunked dispatch the three row stages share.
#include <algorithm>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EngineComponents.h"
#include "Physics/BodyTables.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/Physics2DStepPlan.h"
#include "Physics/PhysicsJobs2D.h"
#include "Systems/Physics2D/Physics2DStages.h"
#include "Systems/Physics2D/StageSupport2D.h"

namespace Oskeldar::Quorvane::Physics {

namespace Q = Ecs::DoDB;

// One set of counters for the process. The dispatching thread increments them without a lock; the
// chunk jobs never touch them.
DispatchCounts2D& DispatchCounts2D::Get() {
    static DispatchCounts2D counts;
    return counts;
}

// Expects a batch whose query has two-lane vel at slot 0. The other columns are found by table
// name and stay null when absent, so callers test count, both velocities and invMass before using
// the result. Without inv_mass none of the damping, gravity scale or sleep columns are bound.
ForceColumns2D BindForceColumns2D(const Q::QueryBatch& batch) {
    ForceColumns2D c;
    const Q::TableHandle h = Q::TableHandle::FromName(batch.tableName);
    auto* v0 = static_cast<float*>(batch.Column(0, 0));
    auto* v1 = static_cast<float*>(batch.Column(0, 1));
    if (!h.Found() || !v0 || !v1) return c;
    c.vel0 = v0;
    c.vel1 = v1;
    c.velocityRows = h.GetColumn("vel_0").rows;
    c.invMass = static_cast<const float*>(h.GetColumn("inv_mass").data);
    if (c.invMass) {
        c.angVel = static_cast<float*>(Stages2D::WritableColumn(h, "ang_vel"));
        c.linDamp = static_cast<const float*>(h.GetColumn("lin_damp").data);
        c.angDamp = static_cast<const float*>(h.GetColumn("ang_damp").data);
        c.gravScale = static_cast<const float*>(h.GetColumn("grav_scale").data);
        c.asleep = static_cast<const uint8_t*>(h.GetColumn("asleep").data);
    }
    c.count = std::min(c.velocityRows, batch.rows);
    return c;
}

// Calls run(begin, end) for each maximal stretch of rows whose sleep byte is 0, in rising order
// with end exclusive. For 20 rows with 0-7 awake, 8-15 asleep and 16-19 awake, the first word
// opens a run at 0, the second closes it as run(0, 8), and the last four bytes are walked singly
// and give run(16, 20). A null sleep column means all rows are awake.
void ForEachAwakeRun(const uint8_t* asleep, uint64_t count, const std::function<void(uint64_t, uint64_t)>& run) {
    if (count == 0) return;
    if (!asleep) {
        run(0, count);
        return;
    }
    uint64_t i = 0;
    uint64_t start = UINT64_MAX;  // start of the open run
    while (i < count) {
        // Eight bytes at a time while a whole word is awake or asleep.
        if (i + 8 <= count) {
            // Copied rather than read through a cast pointer, since the byte column need not be
            // aligned for a 64-bit load.
            uint64_t word;
            std::memcpy(&word, asleep + i, 8);
            if (word == 0) {
                if (start == UINT64_MAX) start = i;
                i += 8;
                continue;
            }
            // Nonzero exactly when the word holds a zero byte: subtracting 1 from such a byte
            // borrows into its top bit, while ~word drops bytes whose top bit was already set. Any
            // nonzero byte counts as asleep, not just 1.
            if ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) {
                // Some byte is 0: walk this word bytewise.
            } else {
                if (start != UINT64_MAX) run(start, i);
                start = UINT64_MAX;
                i += 8;
                continue;
            }
        }
        // Reached by a mixed word or by the last few rows. A run may stay open across this loop
        // and be closed by a later word.
        const uint64_t end = std::min(count, i + 8);
        for (; i < end; ++i) {
            if (asleep[i] == 0) {
                if (start == UINT64_MAX) start = i;
            } else if (start != UINT64_MAX) {
                run(start, i);
                start = UINT64_MAX;
            }
        }
    }
    // A run still open here reaches the last row, so nothing after it could have closed it.
    if (start != UINT64_MAX) run(start, count);
}

uint64_t CountAwakeRuns(const uint8_t* asleep, uint64_t count) {
    uint64_t runs = 0;
    ForEachAwakeRun(asleep, count, [&](uint64_t, uint64_t) { ++runs; });
    return runs;
}

namespace {
// Holds only a pointer to the kernel, which must outlive the chunks. Chunks cover separate row
// ranges, so a kernel that writes only its own rows needs no lock.
struct ChunkJob : ParallelForJob {
    const RowKernel2D* kernel = nullptr;
    uint64_t begin = 0, end = 0;
    void Execute(uint32_t i) override {
        const uint64_t b = begin + uint64_t(i) * kChunkRows;
        (*kernel)(b, std::min(b + kChunkRows, end));
    }
};
}  // namespace

void DispatchForceChunks(uint64_t begin, uint64_t end, const RowKernel2D& kernel, const AccessDecl& access) {
    if (begin >= end) return;
    const uint64_t rows = end - begin;
    DispatchCounts2D& counts = DispatchCounts2D::Get();
    // Without workers, or for a short range, the kernel runs on the calling thread as one call.
    if (JobScheduler::WorkerCount() == 0 || rows < kInlineRowLimit) {
        ++counts.inlineRuns;
        kernel(begin, end);
        return;
    }
    // Rounds up so that a partial chunk is counted. If kChunkRows were 1024, 2500 rows would give
    // (2500 + 1023) / 1024 = 3 chunks, the last holding 452 rows.
    const uint64_t chunks = (rows + kChunkRows - 1) / kChunkRows;
    ++counts.chunkedRuns;
    counts.chunks += chunks;
    counts.largestChunk = std::max(counts.largestChunk, std::min(rows, kChunkRows));
    ChunkJob job;
    job.kernel = &kernel;
    job.begin = begin;
    job.end = end;
    // The caller passes the same declaration for each awake run, so Dispatch gets a copy to work
    // on.
    AccessDecl copy = access;
    Dispatch(job, uint32_t(chunks), 1, copy);
}

// Each awake run is dispatched separately, and the kernel receives row numbers of the whole table,
// not of the run. Many short runs therefore mean many small calls, which is the case FoldsSleep
// looks for.
void DispatchAwakeForceChunks(const uint8_t* asleep, uint64_t count, const RowKernel2D& kernel,
                              const AccessDecl& access) {
    ForEachAwakeRun(asleep, count, [&](uint64_t b, uint64_t e) { DispatchForceChunks(b, e, kernel, access); });
}

// True when sleeping rows break the table into so many runs that one masked pass is preferred.
// With 160 rows the limit is 10, so 11 awake runs fold and 10 do not. The run count scans the
// column, so it comes last, after the two cheap tests.
bool FoldsSleep(const uint8_t* asleep, uint64_t count) {
    return asleep && Physics2D::ExcludedRowCount() != 0 && CountAwakeRuns(asleep, count) > count / 16;
}

// Gives sleeping rows an inverse mass of 0 and copies the others, relying on the kernels to leave
// rows of zero inverse mass unchanged. On false the mask is unusable and the callers fall back to
// separate runs.
bool FoldSleepIntoInverseMass(std::vector<float>& mask, const float* invMass, const uint8_t* asleep,
                              uint64_t count) {
    if (!Stages2D::Grow(mask, count)) return false;
    for (uint64_t i = 0; i < count; ++i) mask[i] = asleep[i] != 0 ? 0.0f : invMass[i];
    return true;
}

}  // namespace Oskeldar::Quorvane::Physics

namespace Oskeldar::Quorvane::Systems {

namespace Q = Ecs::DoDB;
using Physics::ForceColumns2D;

namespace {

AccessDecl GravityAccess() {
    AccessDecl a;
    a.Read<PhysicsBody2DComponent>().Write<Velocity2DComponent>();
    return a;
}

// One declaration serves both the angular and the linear pass, so the body component is declared
// as written here, unlike for gravity.
AccessDecl DampingAccess() {
    AccessDecl a;
    a.Write<Velocity2DComponent, PhysicsBody2DComponent>();
    return a;
}

// The rows a dispatch will write get their velocity dirty bits.
void MarkVelocityRuns(const Q::QueryBatch& b, const uint8_t* asleep, uint64_t count) {
    Stages2D::MarkRuns(b.tableName, "vel_0", asleep, count);
    Stages2D::MarkRuns(b.tableName, "vel_1", asleep, count);
}

}  // namespace

// Only vel is queried, and it must stay at slot 0 for BindForceColumns2D. Tables without bodies or
// inverse masses are passed over in Substep.
ApplyGravity2DSystem::ApplyGravity2DSystem() : query_{Q::Exact("vel", 2)} {}

void ApplyGravity2DSystem::Tick() {
    const Physics2DSubstepPlan plan = Physics2DSubstepPlan::Current();
    for (uint32_t s = 0; s < plan.count; ++s) Substep(plan.seconds);
}

void ApplyGravity2DSystem::Substep(float dt) {
    // Written as a negation so that a NaN step is refused along with zero and negative ones.
    if (!(dt > 0.0f)) return;
    Detail::NoteStage("gravity", dt);
    const Physics2DConfiguration& config = Physics2DConfiguration::Current();
    const float g[3] = {config.gravityX, config.gravityY, 0.0f};
    // A NaN component is not exactly 0, so it still applies.
    if (g[0] == 0.0f && g[1] == 0.0f) return;
    const AccessDecl access = GravityAccess();
    for (const Q::QueryBatch& b : query_.Fetch()) {
        if (b.rows == 0 || !Physics2D::TableHasBodies(b.tableName)) continue;
        ForceColumns2D c = Physics::BindForceColumns2D(b);
        if (c.count == 0 || !c.vel0 || !c.vel1 || !c.invMass) continue;
        if (!Stages2D::Grow(thirdLane_, c.count)) continue;
        const float* mask = c.invMass;
        const uint8_t* asleep = c.asleep;
        // Once sleep is in the mask, asleep is set to null so that the marks and the dispatch
        // treat the table as one run. If the fold fails, both variables keep their original
        // columns.
        if (Physics::FoldsSleep(asleep, c.count) &&
            Physics::FoldSleepIntoInverseMass(foldedMass_, c.invMass, asleep, c.count)) {
            mask = foldedMass_.data();
            asleep = nullptr;
            ++Physics::DispatchCounts2D::Get().maskedPasses;
        }
        MarkVelocityRuns(b, asleep, c.count);
        float* third = thirdLane_.data();
        // The third lane is never read; it starts at 0 and the kernel adds 0 x dt to it.
        const Physics::RowKernel2D kernel = [&](uint64_t begin, uint64_t end) {
            // The kernel indexes from 0, so each pointer is moved to the first row of the range. A
            // missing gravity scale must stay null; adding begin to it would make it look present.
            float* lanes[3] = {c.vel0 + begin, c.vel1 + begin, third + begin};
            dodb_apply_gravity(g, end - begin, mask + begin, lanes, dt, c.gravScale ? c.gravScale + begin : nullptr);
        };
        Physics::DispatchAwakeForceChunks(asleep, c.count, kernel, access);
    }
}

ApplyDamping2DSystem::ApplyDamping2DSystem() : query_{Q::Exact("vel", 2)} {}

void ApplyDamping2DSystem::Tick() {
    const Physics2DSubstepPlan plan = Physics2DSubstepPlan::Current();
    for (uint32_t s = 0; s < plan.count; ++s) Damp(plan.seconds);
}

void ApplyDamping2DSystem::Damp(float dt) {
    if (!(dt > 0.0f)) return;
    Detail::NoteStage("damping", dt);
    for (const Q::QueryBatch& b : query_.Fetch()) {
        if (b.rows == 0 || !Physics2D::TableHasBodies(b.tableName)) continue;
        ForceColumns2D c = Physics::BindForceColumns2D(b);
        if (c.count == 0 || !c.vel0 || !c.vel1 || !c.invMass) continue;
        const float* mask = c.invMass;
        const uint8_t* asleep = c.asleep;
        if (Physics::FoldsSleep(asleep, c.count) &&
            Physics::FoldSleepIntoInverseMass(foldedMass_, c.invMass, asleep, c.count)) {
            mask = foldedMass_.data();
            asleep = nullptr;
            ++Physics::DispatchCounts2D::Get().maskedPasses;
        }
        // Marks follow the same column tests as the passes, so a table without a damping column is
        // not reported as changed.
        if (c.angDamp && c.angVel) Stages2D::MarkRuns(b.tableName, "ang_vel", asleep, c.count);
        DampAngular(c, mask, asleep, dt);
        if (c.linDamp) MarkVelocityRuns(b, asleep, c.count);
        DampLinear(c, mask, asleep, dt);
    }
}

// The damping kernel takes three lanes but there is only one angular velocity, so two scratch
// lanes fill the rest. They lie n apart to keep chunks from overlapping: with n = 100, a chunk
// starting at row 40 uses scratch from 40 and from 140.
void ApplyDamping2DSystem::DampAngular(const ForceColumns2D& c, const float* mask, const uint8_t* asleep, float dt) {
    if (!c.angDamp || !c.angVel || !Stages2D::Grow(scratch_, 2 * c.count)) return;
    float* s = scratch_.data();
    const uint64_t n = c.count;
    const Physics::RowKernel2D kernel = [&](uint64_t begin, uint64_t end) {
        float* lanes[3] = {c.angVel + begin, s + begin, s + n + begin};
        dodb_apply_damping_per_row(end - begin, mask + begin, lanes, dt, c.angDamp + begin);
    };
    Physics::DispatchAwakeForceChunks(asleep, n, kernel, DampingAccess());
}

// Reuses the scratch buffer of the angular pass, so that pass must have finished before this one
// may grow or write it.
void ApplyDamping2DSystem::DampLinear(const ForceColumns2D& c, const float* mask, const uint8_t* asleep, float dt) {
    if (!c.linDamp || !Stages2D::Grow(scratch_, c.count)) return;
    float* s = scratch_.data();
    const Physics::RowKernel2D kernel = [&](uint64_t begin, uint64_t end) {
        float* lanes[3] = {c.vel0 + begin, c.vel1 + begin, s + begin};
        dodb_apply_damping_per_row(end - begin, mask + begin, lanes, dt, c.linDamp + begin);
    };
    Physics::DispatchAwakeForceChunks(asleep, c.count, kernel, DampingAccess());
}

}  // namespace Oskeldar::Quorvane::Systems
