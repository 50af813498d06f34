// Integration substeps: positions by velocity (and the solver's split velocities), the
// quantised 2D angle with its carried fraction, and the mover-dirty bit of moved rows.
#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/EngineComponents.h"
#include "Ecs/Hierarchy.h"
#include "Physics/BodyTables.h"
#include "Physics/Physics2DStepPlan.h"
#include "Physics/PhysicsJobs2D.h"
#include "Systems/Physics2D/Physics2DStages.h"
#include "Systems/Physics2D/StageSupport2D.h"

namespace Oskeldar::Quorvane::Physics {

// Adds the turn to a 16-bit angle in whole quanta and carries the remainder, so slow rotation is
// not lost to rounding. With a carry of 0.25 and a turn of 2.5 quanta, a is 2.75, q is 3, rot
// gains 3 and the carry becomes -0.25. Returns whether whole quanta were added. A NaN or infinite
// remainder resets the carry to 0 so that it cannot spoil later steps.
bool AdvanceQuantisedAngle(uint16_t& rot, float& carry, float angularVelocity, float dt) {
    const float a = carry + angularVelocity * dt * kQuantaPerRadian;
    const float q = std::floor(a + 0.5f);
    const float rest = a - q;
    carry = rest > -1.0f && rest < 1.0f ? rest : 0.0f;
    if (!std::isfinite(q) || !(q >= 1.0f || q <= -1.0f)) return false;
    // Only the low 16 bits of q matter to a wrapping 16-bit add.
    rot = uint16_t(rot + uint16_t(int64_t(std::fmod(double(q), 65536.0))));
    return true;
}

}  // namespace Oskeldar::Quorvane::Physics

namespace Oskeldar::Quorvane::Systems {

namespace Q = Ecs::DoDB;

namespace {

// A NaN counts as not zero, so a row with a broken velocity is still tagged as moved.
bool NotZero(float v) { return !(v == 0.0f); }

struct IntegrateJob : ParallelForJob {
    const Integrate2DSystem::BodyColumns* columns = nullptr;
    float dt = 0.0f;
    uint64_t begin = 0, end = 0;
    void Execute(uint32_t i) override {
        const uint64_t b = begin + uint64_t(i) * Physics::kChunkRows;
        Integrate2DSystem::IntegrateRows(*columns, dt, b, std::min(b + Physics::kChunkRows, end));
    }
};

// Angles and marks of one row, shared by the plain and the masked paths.
void TurnAndMarkRow(const Integrate2DSystem::BodyColumns& c, float dt, uint64_t i) {
    const bool turns = c.angVel && c.rot && c.carry;
    if (turns) {
        // The split angular velocity turns the body in this step only; ang_vel itself is left as
        // it was.
        const float w = c.angVel[i] + (c.splitW ? c.splitW[i] : 0.0f);
        Physics::AdvanceQuantisedAngle(c.rot[i], c.carry[i], w, dt);
    }
    // The angle has to advance before this return, since a table may have angles but no tags.
    if (!c.tags) return;
    bool moved = NotZero(c.vel0[i]) || NotZero(c.vel1[i]) || (turns && NotZero(c.angVel[i]));
    if (c.splitX)
        moved = moved || NotZero(c.splitX[i]) || NotZero(c.splitY[i]) || (turns && c.splitW && NotZero(c.splitW[i]));
    if (moved) c.tags[i] |= Ecs::Hierarchy::kMoverDirtyTag;
}

}  // namespace

Integrate2DSystem::Integrate2DSystem() : query_{Q::Exact("pos", 2)} {}

void Integrate2DSystem::Tick() {
    const Physics2DSubstepPlan plan = Physics2DSubstepPlan::Current();
    for (uint32_t s = 0; s < plan.count; ++s) Step(plan.seconds);
}

// Positions of rows [begin, end) advance by the velocity and then, where present, by the split
// velocities over the same dt. Chunk jobs call this at the same time on separate ranges, so it
// must write nothing outside its own.
void Integrate2DSystem::IntegrateRows(const BodyColumns& c, float dt, uint64_t begin, uint64_t end) {
    const uint64_t n = end - begin;
    dodb_kernel_move_by_velocity_2d(c.pos0 + begin, c.vel0 + begin, dt, n);
    dodb_kernel_move_by_velocity_2d(c.pos1 + begin, c.vel1 + begin, dt, n);
    if (c.splitX && c.splitY) {
        dodb_kernel_move_by_velocity_2d(c.pos0 + begin, c.splitX + begin, dt, n);
        dodb_kernel_move_by_velocity_2d(c.pos1 + begin, c.splitY + begin, dt, n);
    }
    // The masked columns carry neither angles nor tags, so that path ends here and Step handles
    // both afterwards.
    if (!(c.angVel && c.rot && c.carry) && !c.tags) return;
    MarkMovedRows(c, dt, begin, end);
}

void Integrate2DSystem::MarkMovedRows(const BodyColumns& c, float dt, uint64_t begin, uint64_t end) {
    // The common tables (angles and tags, no split velocities) take a loop without the
    // per-row column tests; the rest go row by row.
    if (!(c.angVel && c.rot && c.carry && c.tags) || c.splitX || c.splitW) {
        for (uint64_t i = begin; i < end; ++i) TurnAndMarkRow(c, dt, i);
        return;
    }
    for (uint64_t i = begin; i < end; ++i) {
        const float w = c.angVel[i];
        // This loop repeats the arithmetic of AdvanceQuantisedAngle, and the two must stay in
        // step, or a body would turn differently depending on which columns its table has.
        const float a = c.carry[i] + w * dt * Physics::kQuantaPerRadian;  // as AdvanceQuantisedAngle
        const float q = std::floor(a + 0.5f);
        const float rest = a - q;
        c.carry[i] = rest > -1.0f && rest < 1.0f ? rest : 0.0f;
        if (q != 0.0f) {
            // Below 2^24 q fits an int32 exactly, which avoids the fmod. Larger finite values take
            // the same route as AdvanceQuantisedAngle, and a NaN or infinite q fails both tests
            // and leaves the angle alone.
            if (std::fabs(q) < 16777216.0f)
                c.rot[i] = uint16_t(c.rot[i] + uint16_t(int32_t(q)));
            else if (std::isfinite(q))
                c.rot[i] = uint16_t(c.rot[i] + uint16_t(int64_t(std::fmod(double(q), 65536.0))));
        }
        if (NotZero(c.vel0[i]) || NotZero(c.vel1[i]) || NotZero(w)) c.tags[i] |= Ecs::Hierarchy::kMoverDirtyTag;
    }
}

// Clamps the range to the bound rows, then uses the same inline limit and chunk size as
// DispatchForceChunks. The job points at the caller's columns, so they must outlive the dispatch.
void Integrate2DSystem::IntegrateArchetype(const BodyColumns& c, float dt, uint64_t begin, uint64_t end) {
    end = std::min(end, c.count);
    if (begin >= end) return;
    const uint64_t rows = end - begin;
    Physics::DispatchCounts2D& counts = Physics::DispatchCounts2D::Get();
    if (JobScheduler::WorkerCount() == 0 || rows < Physics::kInlineRowLimit) {
        ++counts.inlineRuns;
        IntegrateRows(c, dt, begin, end);
        return;
    }
    const uint64_t chunks = (rows + Physics::kChunkRows - 1) / Physics::kChunkRows;
    ++counts.chunkedRuns;
    counts.chunks += chunks;
    counts.largestChunk = std::max(counts.largestChunk, std::min(rows, Physics::kChunkRows));
    IntegrateJob job;
    job.columns = &c;
    job.dt = dt;
    job.begin = begin;
    job.end = end;
    AccessDecl access;
    access.Read<Velocity2DComponent, PhysicsBody2DComponent>().Write<Position2DComponent, Angle2DComponent>();
    Physics::Dispatch(job, uint32_t(chunks), 1, access);
}

// Builds velocity lanes in which sleeping rows do not move, so that positions can be advanced in
// one pass. The lanes lie end to end: with 100 rows, vel1 starts at 100, splitX at 200 and splitY
// at 300. The result points into masked_ and holds only until the next call. Angles and tags are
// left unbound, and false means the buffer could not grow.
bool Integrate2DSystem::MaskSleepingVelocities(const BodyColumns& c, BodyColumns& masked) {
    const uint64_t n = c.count;
    const bool split = c.splitX && c.splitY;
    if (!Stages2D::Grow(masked_, (split ? 4 : 2) * n)) return false;
    float* m = masked_.data();
    for (uint64_t i = 0; i < n; ++i) {
        const bool awake = !c.asleep || c.asleep[i] == 0;
        // Negative zero is the value that changes no position: adding it keeps even a position of
        // -0.0 bit for bit, where +0.0 would turn that into +0.0.
        m[i] = awake ? c.vel0[i] : -0.0f;
        m[n + i] = awake ? c.vel1[i] : -0.0f;
        if (split) {
            m[2 * n + i] = awake ? c.splitX[i] : -0.0f;
            m[3 * n + i] = awake ? c.splitY[i] : -0.0f;
        }
    }
    masked = BodyColumns{};
    masked.pos0 = c.pos0;
    masked.pos1 = c.pos1;
    masked.positionRows = c.positionRows;
    masked.vel0 = m;
    masked.vel1 = m + n;
    masked.velocityRows = n;
    if (split) {
        masked.splitX = m + 2 * n;
        masked.splitY = m + 3 * n;
    }
    masked.count = n;
    return true;
}

// Null until a step has bound both rot and ang_vel for the table. Entries are indexed by row.
const std::vector<float>* Integrate2DSystem::Carries(uint32_t tableId) const {
    const auto it = carries_.find(tableId);
    return it == carries_.end() ? nullptr : &it->second;
}

void Integrate2DSystem::Step(float dt) {
    if (!(dt > 0.0f)) return;
    Detail::NoteStage("integrate", dt);
    for (const Q::QueryBatch& b : query_.Fetch()) {
        if (b.rows == 0 || !Physics2D::TableHasBodies(b.tableName)) continue;
        const Q::TableHandle h = Q::TableHandle::FromName(b.tableName);
        if (!h.Found()) continue;
        BodyColumns c;
        c.pos0 = static_cast<float*>(b.Column(0, 0));
        c.pos1 = static_cast<float*>(b.Column(0, 1));
        c.positionRows = h.GetColumn("pos_0").rows;
        const Q::ColumnView v0 = h.GetColumn("vel_0"), v1 = h.GetColumn("vel_1");
        c.vel0 = static_cast<const float*>(v0.data);
        c.vel1 = static_cast<const float*>(v1.data);
        c.velocityRows = std::min(v0.rows, v1.rows);
        c.count = std::min({c.positionRows, c.velocityRows, b.rows});
        if (c.count == 0 || !c.pos0 || !c.pos1 || !c.vel0 || !c.vel1) continue;
        c.angVel = static_cast<const float*>(h.GetColumn("ang_vel").data);
        // The angle arithmetic relies on 16-bit wrapping, so a rot column of another type stays
        // unbound and is not turned.
        if (h.ColumnType("rot").kind == DODB_UINT16) c.rot = static_cast<uint16_t*>(Stages2D::WritableColumn(h, "rot"));
        c.tags = static_cast<uint64_t*>(Stages2D::WritableColumn(h, "tags"));
        c.asleep = static_cast<const uint8_t*>(h.GetColumn("asleep").data);
        if (c.rot && c.angVel) {
            // The fractions must survive between steps, so they are kept here by table id. If the
            // buffer cannot grow, carry stays null and the table's angles do not advance.
            std::vector<float>& carry = carries_[b.tableId];
            if (Stages2D::Grow(carry, c.count)) c.carry = carry.data();
        }
        Physics2D::PendingCorrections* split = Physics2D::FindPendingCorrections(b.tableName);
        if (split) {
            // Reserved before the pointers are taken, because growing a vector would leave earlier
            // ones dangling.
            Physics2D::ReservePendingCorrections(*split, c.count);
            c.splitX = split->vx.data();
            c.splitY = split->vy.data();
            c.splitW = split->w.data();
        }
        BodyColumns masked;
        const bool folds = Physics::FoldsSleep(c.asleep, c.count) && MaskSleepingVelocities(c, masked);
        const uint8_t* runs = folds ? nullptr : c.asleep;
        for (const char* column : {"pos_0", "pos_1", "rot", "tags"}) Stages2D::MarkRuns(b.tableName, column, runs, c.count);
        if (folds) {
            ++Physics::DispatchCounts2D::Get().maskedPasses;
            IntegrateArchetype(masked, dt, 0, c.count);
            // The masked pass moved positions only. Awake rows now get their angles and tags from
            // the original columns, since the masked ones hold no angular data.
            if ((c.angVel && c.rot && c.carry) || c.tags)
                for (uint64_t i = 0; i < c.count; ++i)
                    if (c.asleep[i] == 0) TurnAndMarkRow(c, dt, i);
        } else {
            Physics::ForEachAwakeRun(c.asleep, c.count,
                                     [&](uint64_t begin, uint64_t end) { IntegrateArchetype(c, dt, begin, end); });
        }
        if (split) Physics2D::IntegrateHelpers(*split);
    }
}

}  // namespace Oskeldar::Quorvane::Systems
