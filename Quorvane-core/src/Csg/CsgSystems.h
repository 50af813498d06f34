#pragma once
// The two CSG update systems a scene attaches when it lists CSG or its world gains its
// first brush. They hold no state (all CSG state is process-wide).
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Csg {

namespace BrushOverlap {
void Update();
}
namespace CsgEvaluator {
void Update();
}

class CsgBrushSystem final : public Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "CsgBrush"; }
};

class CsgSystem final : public Systems::ISystem {
public:
    void Tick() override;
    // Joins the evaluation jobs and commits their results.
    void Stop() override;
    const char* GetName() const override { return "Csg"; }
    static void Finish();
};

// Both factories under "CsgBrush" and "Csg" in the update phase.
void RegisterCsgSystems();

}  // namespace Oskeldar::Quorvane::Csg
