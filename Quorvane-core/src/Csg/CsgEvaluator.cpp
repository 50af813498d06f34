/*
 * Evaluates dirty receivers in one job batch at a time and applies the results to the scene.
 * Update drops slots of entities that are no longer receivers, hides operand brushes, commits a
 * finished batch and dispatches the next. Dispatch lays tasks and operand descriptions out in
 * shared arrays to which the job holds raw pointers, so these must not change while inFlight is
 * set. Workers leave their results in the tasks, and CommitBatch turns them into meshes, tag
 * changes and log lines on the frame's thread.
 */
#include "Csg/CsgEvaluator.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

#include "Csg/BrushOverlap.h"
#include "Csg/CsgBrush.h"
#include "Csg/CsgDeferredAttach.h"
#include "Csg/Kernel/CsgEvaluate.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Rendering/Transforms/WorldTransforms.h"

namespace Oskeldar::Quorvane::Csg {
namespace {

// A bit index, not a mask: the test in SyncOperandBrushes shifts it, which gives 2.
constexpr uint8_t kDrawnBit = 1;

// The receiver is read through the operands' description type.
static_assert(offsetof(CsgBrushDesc, primitive) == 0);

std::atomic<uint32_t> g_liveScratch{0};

struct WorkerScratch {
    CsgKernelScratch kernel;
    CsgSolid receiver;
    std::vector<CsgSolid> operandSolids;  // grows, never shrinks
    std::vector<CsgOperand> operands;
    WorkerScratch() { g_liveScratch.fetch_add(1); }
    ~WorkerScratch() { g_liveScratch.fetch_sub(1); }
};

// Made by a thread's first Execute and freed when that thread ends, so buffers are reused between
// tasks without a lock.
thread_local std::unique_ptr<WorkerScratch> t_scratch;

// The same formula as OperandKey in the overlap pass. The two must stay alike, or the kernel's
// keys would disagree with the order of the lists.
uint64_t OrderKey(int32_t order, uint64_t entity) { return uint64_t(uint32_t(order)) << 32 | (entity & 0xFFFFFFFFu); }

bool CsgEvaluatorContains(const std::vector<uint64_t>& list, uint64_t e) {
    for (uint64_t x : list)
        if (x == e) return true;
    return false;
}

// Falls back to 1 for a zero, infinite or NaN row, so that MatrixToTransform can always divide by
// the result.
float RowLength(const GMath::f32m4x4& m, int r) {
    const float sq = m.at(r, 0) * m.at(r, 0) + m.at(r, 1) * m.at(r, 1) + m.at(r, 2) * m.at(r, 2);
    return sq > 0 && std::isfinite(sq) ? std::sqrt(sq) : 1.0f;
}

}  // namespace

// One set of hooks for the process, called on the worker threads without a lock, so change them
// only while no batch is running.
EvalJobHooks& JobHooks() {
    static EvalJobHooks hooks;
    return hooks;
}

uint32_t LiveWorkerScratch() { return g_liveScratch.load(); }
bool CallingThreadHasScratch() { return t_scratch != nullptr; }

// Splits a matrix into position, rotation and scale, with the row lengths as scale. Shear has no
// place in that form and is lost.
BrushTransform MatrixToTransform(const GMath::f32m4x4& m) {
    BrushTransform t;
    for (int k = 0; k < 3; ++k) t.position[k] = m.at(3, k);
    float s[3] = {RowLength(m, 0), RowLength(m, 1), RowLength(m, 2)};
    const float r0[3] = {m.at(0, 0), m.at(0, 1), m.at(0, 2)};
    const float r1[3] = {m.at(1, 0), m.at(1, 1), m.at(1, 2)};
    const float r2[3] = {m.at(2, 0), m.at(2, 1), m.at(2, 2)};
    const float triple = r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
                         r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
    // A negative triple product means the matrix mirrors, which no rotation can express, so the x
    // scale takes the sign. Rows (-2,0,0), (0,1,0), (0,0,1) give a scale of (-2,1,1) and, after
    // division, unrotated axes.
    if (triple < 0) s[0] = -s[0];
    float a[3], b[3], c[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = r0[k] / s[0];
        b[k] = r1[k] / s[1];
        c[k] = r2[k] / s[2];
    }
    CsgQuat q = CsgKernel::QuaternionFromRows(a, b, c);
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero or non-finite quaternion is kept as it is, since dividing by its length would give no
    // usable rotation.
    if (len > 0 && std::isfinite(len)) q = {q.x / len, q.y / len, q.z / len, q.w / len};
    t.rotation = q;
    for (int k = 0; k < 3; ++k) t.scale[k] = s[k];
    return t;
}

// Runs on a worker for one task. It builds the receiver and its operands, each against the
// receiver's transform, leaves out operands without faces and evaluates the rest into the task.
void EvalJob::Execute(uint32_t index) {
    if (!t_scratch) t_scratch = std::make_unique<WorkerScratch>();
    WorkerScratch& w = *t_scratch;
    CsgReceiverTask& task = tasks[index];
    if (JobHooks().before) JobHooks().before(index, task, descriptions);
    CsgKernel::BuildBrushMeshes(task.receiver, task.receiver.transform, w.receiver);
    // Grown before any pointer into it is taken: the operands below store addresses of these
    // solids, and a later resize would leave them dangling.
    if (w.operandSolids.size() < task.operandCount) w.operandSolids.resize(task.operandCount);
    w.operands.clear();
    for (uint32_t i = 0; i < task.operandCount; ++i)
        CsgKernel::BuildBrushMeshes(descriptions[task.firstOperand + i], task.receiver.transform, w.operandSolids[i]);
    task.emptyBrushes.clear();
    for (uint32_t i = 0; i < task.operandCount; ++i) {
        const CsgBrushDesc& d = descriptions[task.firstOperand + i];
        if (w.operandSolids[i].FaceCount() == 0) {
            // Said by the frame's thread when the batch is committed.
            if (descriptionBrushes) task.emptyBrushes.push_back(descriptionBrushes[task.firstOperand + i]);
            continue;
        }
        w.operands.push_back(CsgOperand{&w.operandSolids[i], d.op, d.orderKey});
    }
    task.status =
        CsgKernel::Evaluate(w.receiver, w.operands.data(), uint32_t(w.operands.size()), options, w.kernel, task.output);
    if (JobHooks().after) JobHooks().after(index, task);
}

CsgEvaluatorState& CsgEvaluator::State() {
    static CsgEvaluatorState* state = new CsgEvaluatorState();
    return *state;
}

void CsgEvaluator::Update() {
    static bool queued = false;
    if (!queued) {
        queued = true;
        CsgDeferredAttach::Queue("CsgEvaluator", &CsgEvaluator::Reset);
    }
    CsgEvaluatorState& s = State();
    if (!s.inFlight && s.slots.Size() == 0 && s.operands.empty() && CsgBrush::TableExists() == 0) return;
    // Goes from the last slot down, so that a removal does not disturb the slots still to be
    // visited. The slot is restored and its mesh id saved first, because both need index k to be
    // valid.
    for (uint32_t k = s.slots.Size(); k-- > 0;) {
        uint32_t index = 0;
        if (BrushOverlap::IndexOfReceiver(s.slots.entity[k], index)) continue;
        RestoreReceiver(k);
        if (s.slots.csgMesh[k] != 0) s.recycled.push_back(s.slots.csgMesh[k]);
        RemoveSlot(k);
    }
    SyncOperandBrushes();
    // Committing first frees the single batch place, so Dispatch can refill it in the same frame.
    // The second commit picks up a batch that has already finished; otherwise a later Update does
    // it.
    CommitBatch();
    Dispatch();
    CommitBatch();
}

void CsgEvaluator::Reset() {
    CsgEvaluatorState& s = State();
    // The job points into tasks, descriptions and descriptionBrushes, so it must end before they
    // are cleared.
    if (s.inFlight && s.batch) JobScheduler::Wait(s.batch);
    s.tasks.clear();
    s.descriptions.clear();
    s.descriptionBrushes.clear();
    s.batch.reset();
    s.inFlight = 0;
    s.slots = CsgReceiverSlots{};
    s.operands.clear();
    s.operandWasDrawn.clear();
    s.recycled.clear();
    s.scratch.clear();
    s.cursor = 0;
}

// Clears the drawn bit of each non-receiver brush and remembers what it was. Brushes that lost
// their row or became receivers get the remembered value back.
void CsgEvaluator::SyncOperandBrushes() {
    CsgEvaluatorState& s = State();
    CsgBrushColumns c;
    if (!CsgBrushColumns::Bind(c)) {
        for (uint32_t k = uint32_t(s.operands.size()); k-- > 0;) ReleaseOperand(k);
        return;
    }
    s.scratch.clear();
    for (uint64_t r = 0; r < c.rows; ++r) {
        if (c.op[r] == 0) continue;
        const uint64_t e = c.entity[r];
        s.scratch.push_back(e);
        // An operand already listed is skipped, or its saved state would be overwritten with the
        // bit cleared here earlier.
        if (CsgEvaluatorContains(s.operands, e)) continue;
        uint64_t tags = 0;
        // Tags that cannot be read count as drawn, so releasing the brush makes it visible.
        const bool drawn = !Ecs::DoDB::TryReadEntityTagsFromDoDB(e, tags) || (tags & (1u << kDrawnBit)) != 0;
        s.operands.push_back(e);
        s.operandWasDrawn.push_back(drawn ? 1 : 0);
        Ecs::DoDB::PushEntityTagBitToDoDB(e, kDrawnBit, false);
    }
    // ReleaseOperand erases entry k, and counting down keeps the remaining indexes right.
    for (uint32_t k = uint32_t(s.operands.size()); k-- > 0;)
        if (!CsgEvaluatorContains(s.scratch, s.operands[k])) ReleaseOperand(k);
}

void CsgEvaluator::ReleaseOperand(uint32_t k) {
    CsgEvaluatorState& s = State();
    if (k >= s.operands.size()) return;
    Ecs::DoDB::PushEntityTagBitToDoDB(s.operands[k], kDrawnBit, s.operandWasDrawn[k] != 0);
    s.operands.erase(s.operands.begin() + k);
    s.operandWasDrawn.erase(s.operandWasDrawn.begin() + k);
}

// Picks dirty receivers in turn, beginning at the cursor, and stops after limit of them. With 5
// receivers, cursor 3, limit 2 and receivers 3, 4 and 0 dirty, it takes 3 and 4 and leaves the
// cursor at 0, so receiver 0 comes first next time.
void CsgEvaluator::Dispatch() {
    CsgEvaluatorState& s = State();
    if (s.inFlight) return;
    const uint32_t n = BrushOverlap::ReceiverCount();
    if (n == 0) return;
    s.descriptions.clear();
    s.descriptionBrushes.clear();
    s.tasks.clear();
    if (s.cursor >= n) s.cursor = 0;
    const uint32_t start = s.cursor;
    uint32_t examined = 0;
    for (uint32_t j = 0; j < n && examined < s.limit; ++j) {
        const uint32_t c = (start + j) % n;
        const uint64_t e = BrushOverlap::ReceiverAt(c);
        if (!BrushOverlap::IsDirty(e)) continue;
        s.cursor = (c + 1) % n;
        ++examined;
        // Without operands there is nothing to evaluate, so a receiver that has a slot is restored
        // at once. It still counts towards the limit.
        if (BrushOverlap::BrushCount(c) == 0) {
            BrushOverlap::ClearDirty(e);
            uint32_t k = 0;
            if (s.slots.Find(e, k)) RestoreReceiver(k);
            continue;
        }
        CsgReceiverTask task;
        if (BuildTask(e, c, task)) {
            // Cleared at dispatch rather than at commit, so a change made while the batch runs
            // marks the receiver again and leads to another evaluation. A receiver whose task
            // could not be built stays dirty and is tried again.
            BrushOverlap::ClearDirty(e);
            s.tasks.push_back(std::move(task));
        }
    }
    if (s.tasks.empty()) return;
    s.inFlight = 1;
    EvalJob job;
    // Taken only after the loop, because adding tasks and descriptions can move the vectors.
    job.tasks = s.tasks.data();
    job.descriptions = s.descriptions.data();
    job.descriptionBrushes = s.descriptionBrushes.data();
    job.options = CsgEvalOptions{0, 1.0f};
    s.batch = JobScheduler::ScheduleParallelFor(job, uint32_t(s.tasks.size()), 1, AccessDecl{});
}

// Appends the operands to the shared description array and records their range by index: tasks
// with 2 and 3 operands start at 0 and 2. It fails only before anything is appended, so a refused
// task leaves no stray entries.
bool CsgEvaluator::BuildTask(uint64_t e, uint32_t c, CsgReceiverTask& task) {
    CsgEvaluatorState& s = State();
    if (!ReadBrushPose(e, task.receiver.primitive, task.receiver.transform)) return false;
    // The warning in CommitBatch quotes these as 16 x 8 facets, so its text must follow any change
    // here or in the operand values below.
    task.receiver.csgSegments = 16;
    task.receiver.csgRings = 8;
    task.entity = e;
    task.firstOperand = uint32_t(s.descriptions.size());
    task.operandCount = 0;
    const uint32_t count = BrushOverlap::BrushCount(c);
    for (uint32_t j = 0; j < count; ++j) {
        const uint64_t b = BrushOverlap::BrushAt(c, j);
        CsgBrushRecord row;
        if (!CsgBrush::Read(b, row)) continue;
        if (row.op != 1 && row.op != 2) continue;
        CsgBrushDesc d;
        if (!ReadBrushPose(b, d.primitive, d.transform)) continue;
        d.csgSegments = 16;
        d.csgRings = 8;
        // Maps the row's 1 (subtract) and 2 (intersect) to the kernel's 0 and 1.
        d.op = row.op == 1 ? 0 : 1;
        d.orderKey = OrderKey(row.order, b);
        s.descriptions.push_back(d);
        // Kept parallel to descriptions, so a worker can name the brush behind an empty solid.
        s.descriptionBrushes.push_back(b);
        ++task.operandCount;
    }
    return true;
}

// Writes its outputs only once both the row and the world transform have been read.
bool CsgEvaluator::ReadBrushPose(uint64_t entity, Assets::PrimitiveDesc& primitive, BrushTransform& transform) {
    CsgBrushRecord row;
    if (!CsgBrush::Read(entity, row)) return false;
    GMath::f32m4x4 m;
    if (!Ecs::DoDB::TryReadEntityWorldTransform(entity, m)) return false;
    primitive = row.primitive;
    transform = MatrixToTransform(m);
    return true;
}

void CsgEvaluator::CommitBatch() {
    CsgEvaluatorState& s = State();
    if (!s.inFlight) return;
    // Polls instead of blocking, so an unfinished batch is left for a later call.
    if (s.batch && !s.batch->IsDone()) return;
    if (s.batch) JobScheduler::Wait(s.batch);
    for (CsgReceiverTask& task : s.tasks) {
        uint32_t index = 0;
        // The entity may have stopped being a receiver while the batch ran, in which case its
        // result is dropped.
        if (!BrushOverlap::IndexOfReceiver(task.entity, index)) continue;
        uint32_t sortKey = 0;
        if (!Ecs::DoDB::TryReadEntitySortKeyFromDoDB(task.entity, sortKey)) continue;
        uint32_t k = 0;
        if (!s.slots.Find(task.entity, k)) {
            uint32_t material = 0, mesh = 0;
            // The low 16 bits of the sort key name the batch the receiver is drawn with when its
            // slot is made. If they cannot be decoded, the slot records mesh 0.
            if (!Rendering::BatchRegistry::Decode(sortKey & 0xFFFFu, material, mesh)) mesh = 0;
            CsgBrushRecord row;
            // Read leaves row untouched on failure, so the slot then gets this default primitive.
            row.primitive = Assets::PrimitiveDesc{};
            CsgBrush::Read(task.entity, row);
            k = AddSlot(task.entity, mesh, row.primitive);
        }
        for (const uint64_t b : task.emptyBrushes)
            LogWarn("Csg: brush " + std::to_string(b) + " on receiver " + std::to_string(task.entity) +
                    " builds no solid (too thin for its 16 x 8 facets) -- left out of the evaluation");
        if (task.status == CsgEvalStatus::Ok) {
            WriteReceiverMesh(k, task.output);
        } else if (task.status == CsgEvalStatus::Empty) {
            // An empty result hides the receiver, and the flag keeps the tag from being pushed
            // again while it stays hidden.
            if (!s.slots.hidden[k]) {
                Ecs::DoDB::PushEntityTagBitToDoDB(task.entity, kDrawnBit, false);
                s.slots.hidden[k] = 1;
            }
        } else {
            LogWarn("Csg: receiver " + std::to_string(task.entity) + " evaluation refused (status " +
                    std::to_string(int(task.status)) + ") -- keeping the previous mesh");
        }
    }
    s.tasks.clear();
    s.descriptions.clear();
    s.descriptionBrushes.clear();
    s.batch.reset();
    // Reset last, which allows Dispatch to fill the cleared arrays again.
    s.inFlight = 0;
}

}  // namespace Oskeldar::Quorvane::Csg
