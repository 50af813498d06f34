#include "Csg/CsgSystems.h"

#include "Csg/BrushOverlap.h"
#include "Csg/CsgEvaluator.h"
#include "Ecs/Systems/SystemRegistry.h"

namespace Oskeldar::Quorvane::Csg {

void CsgSystem::Finish() {
    CsgEvaluatorState& s = CsgEvaluator::State();
    if (!s.inFlight) return;
    if (s.batch) JobScheduler::Wait(s.batch);
    CsgEvaluator::CommitBatch();
}

void CsgBrushSystem::Tick() { BrushOverlap::Update(); }
void CsgSystem::Tick() { CsgEvaluator::Update(); }
void CsgSystem::Stop() { Finish(); }

void RegisterCsgSystems() {
    Systems::SystemRegistry::Register("CsgBrush", Systems::kPhaseUpdate, Systems::MakeSystemFactory<CsgBrushSystem>());
    Systems::SystemRegistry::Register("Csg", Systems::kPhaseUpdate, Systems::MakeSystemFactory<CsgSystem>());
}

}  // namespace Oskeldar::Quorvane::Csg
