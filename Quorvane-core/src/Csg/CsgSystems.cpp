#include "Csg/CsgSystems.h"

#include "Csg/BrushOverlap.h"
#include "Ecs/Systems/SystemRegistry.h"

namespace Oskeldar::Quorvane::Csg {

void CsgEvaluator::Update() {}
void CsgSystem::Finish() {}

void CsgBrushSystem::Tick() { BrushOverlap::Update(); }
void CsgSystem::Tick() { CsgEvaluator::Update(); }
void CsgSystem::Stop() { Finish(); }

void RegisterCsgSystems() {
    Systems::SystemRegistry::Register("CsgBrush", Systems::kPhaseUpdate, Systems::MakeSystemFactory<CsgBrushSystem>());
    Systems::SystemRegistry::Register("Csg", Systems::kPhaseUpdate, Systems::MakeSystemFactory<CsgSystem>());
}

}  // namespace Oskeldar::Quorvane::Csg
