#pragma once
// The CSG evaluator, once per frame after the overlap pass: operand brushes hidden (their
// drawn state kept and given back when they stop being operands), up to four dirty
// receivers per dispatch in round-robin order described in plain records, one parallel
// loop of evaluation jobs per batch, and the commit of a finished batch: a mesh installed
// in the receiver's slot, an empty result hiding the receiver, a refused one logged.
//
// A slot remembers what a receiver drew before CSG touched it (its primitive mesh and
// description), which CSG mesh it draws now and whether CSG hid it. CSG meshes are never
// destroyed: a removed slot's mesh id goes to the recycled ids.
//
// Thread rules: the tick, commit, reset and stop on the main thread; the jobs read only
// the batch's records and write their own task's output and status. One batch in flight;
// the tick never waits for it.
#include <cstdint>
#include <vector>

#include "Csg/Kernel/CsgRecords.h"
#include "Host/GMath.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Csg {

struct CsgReceiverTask {
    uint64_t entity = 0;
    // Primitive, transform and the CSG counts 16 and 8; the op and order key are unused.
    CsgBrushDesc receiver;
    uint32_t firstOperand = 0;
    uint32_t operandCount = 0;
    CsgMeshData output;
    CsgEvalStatus status = CsgEvalStatus::Ok;
    // Operand brushes whose solid came out empty, left out of this evaluation.
    std::vector<uint64_t> emptyBrushes;
};

struct CsgReceiverSlots {
    std::vector<uint64_t> entity;
    std::vector<uint32_t> csgMesh;
    std::vector<uint32_t> baseMesh;
    std::vector<Assets::PrimitiveDesc> basePrimitive;
    std::vector<uint8_t> applied;
    std::vector<uint8_t> hidden;

    uint32_t Size() const { return uint32_t(entity.size()); }
    // The entity's slot; false without one.
    bool Find(uint64_t e, uint32_t& k) const;
};

struct CsgEvaluatorState {
    CsgReceiverSlots slots;
    std::vector<uint64_t> operands;       // hidden operand brushes
    std::vector<uint8_t> operandWasDrawn;  // their drawn state before
    JobHandle batch;
    std::vector<CsgReceiverTask> tasks;
    std::vector<CsgBrushDesc> descriptions;
    std::vector<uint64_t> descriptionBrushes;  // the brush entity of each description
    uint8_t inFlight = 0;
    std::vector<uint32_t> recycled;
    std::vector<uint64_t> scratch;
    uint32_t limit = 4;
    uint32_t cursor = 0;
};

class EvalJob final : public ParallelForJob {
public:
    CsgReceiverTask* tasks = nullptr;
    const CsgBrushDesc* descriptions = nullptr;
    const uint64_t* descriptionBrushes = nullptr;
    CsgEvalOptions options;
    void Execute(uint32_t index) override;
};

// Observers of the evaluation jobs, for tests: called on the worker before and after each
// evaluation (null: nothing).
struct EvalJobHooks {
    void (*before)(uint32_t index, const CsgReceiverTask& task, const CsgBrushDesc* descriptions) = nullptr;
    void (*after)(uint32_t index, const CsgReceiverTask& task) = nullptr;
};
EvalJobHooks& JobHooks();
// Per-worker scratch objects alive now (created on a worker's first evaluation, destroyed
// when its thread ends).
uint32_t LiveWorkerScratch();
bool CallingThreadHasScratch();

// Row-vector world matrix to position, rotation and signed scale.
BrushTransform MatrixToTransform(const GMath::f32m4x4& m);



namespace CsgEvaluator {
CsgEvaluatorState& State();
void Update();
void Reset();
void SyncOperandBrushes();
void ReleaseOperand(uint32_t k);
void CommitBatch();
void Dispatch();
bool BuildTask(uint64_t receiver, uint32_t receiverIndex, CsgReceiverTask& task);
bool ReadBrushPose(uint64_t entity, Assets::PrimitiveDesc& primitive, BrushTransform& transform);

uint32_t AddSlot(uint64_t entity, uint32_t baseMesh, const Assets::PrimitiveDesc& basePrimitive);
void RemoveSlot(uint32_t k);
void WriteReceiverMesh(uint32_t k, const CsgMeshData& data);
void RestoreReceiver(uint32_t k);
}  // namespace CsgEvaluator

}  // namespace Oskeldar::Quorvane::Csg
