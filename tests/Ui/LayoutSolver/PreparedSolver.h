#pragma once
// A solver over a test canvas with its structure built and its per-solve arrays sized,
// before any pass has run, so that a test can run passes or helpers one by one.
#include "TestCanvas.h"
#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui::LayoutTest {

inline void Prepare(const Canvas& cv, const UiLayoutNodeInputs& nodes, float w, float h, UiLayoutCache& cache,
                    UiLayoutSolver& s) {
    s.Init(nodes, cv.Containers(), w, h, cache, nullptr);
    s.BuildNodes();
    cache.PrepareSolve(s.n);
}

inline void Prepare(const Canvas& cv, UiLayoutCache& cache, UiLayoutSolver& s) {
    Prepare(cv, cv.Nodes(), 400, 300, cache, s);
}

}  // namespace Oskeldar::Quorvane::Ui::LayoutTest
