#pragma once
// The engine system that keeps every UI canvas's layout current: once per frame it finds
// the canvases whose layout is stale (marked dirty, holding a changed or moving element, or
// scrolled), lays each out through the solver (in full, or only its changed nodes) with
// text measured by the text layout, and writes the document rectangle and the derived
// columns. Main thread only, no jobs.
#include <cstdint>
#include <memory>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Ui/LayoutSystem/CanvasLayout.h"

namespace Oskeldar::Quorvane::Ui {

class UiLayoutSystem : public Systems::ISystem {
public:
    UiLayoutSystem();
    ~UiLayoutSystem() override;

    void Tick() override;
    const char* GetName() const override { return "UiLayoutSystem"; }
    bool IsUiSystem() const override { return true; }

    // Marks the rows whose watched columns changed (bit set in a dirty bitmap) or that move
    // (a velocity not 0), and appends their canvases to the worklist; true when some row moves.
    static bool CollectChangedRows(const UiLayoutTables& tables, UiLayoutChangeMarks& marks,
                                   std::vector<uint64_t>& worklist);

    // What the last tick did, for callers that watch the cost.
    struct TickStats {
        uint32_t canvases = 0;      // canvases laid out
        uint32_t fullSolves = 0;
        uint32_t incrementalSolves = 0;
        uint32_t nodesWritten = 0;  // rectangles written to ui_dx .. ui_dh
        uint32_t culled = 0;
        uint64_t textLayouts = 0;   // text layouts and measurements made
    };
    const TickStats& LastTick() const { return stats_; }
    // Every layout system's solves since the process started, and why each full one was
    // full (one after a refused solve, which starts afresh, counts under no reason); main
    // thread only.
    struct SolveTotals {
        uint64_t fullSolves = 0;
        uint64_t incrementalSolves = 0;
        uint64_t rebuilt = 0;     // the node list was built again
        uint64_t rebuiltBy[8] = {};  // by the LayoutGenerations entry that moved; 7: no list yet
        uint64_t marked = 0;      // the canvas was marked dirty as a whole
        uint64_t fellBack = 0;    // the incremental solve gave up
        uint64_t remeasured = 0;  // a text measured differently after an incremental solve
        uint64_t keptNodeLists = 0;  // lists built again that held the same nodes
    };
    static const SolveTotals& Totals();
    // Null when the canvas has no entry.
    const CanvasLayout* Find(uint64_t canvas) const;

private:
    void LayOut(uint64_t canvas, const LayoutGenerations& current, bool scrollChanged);
    LayoutGenerations Current() const;

    UiLayoutTables tables_;
    uint64_t indexBinding_[4] = {};
    UiLayoutIndexes indexes_;
    std::vector<std::unique_ptr<CanvasLayout>> layouts_;
    LayoutGenerations generations_;
    UiLayoutChangeMarks marks_;
    std::vector<uint64_t> worklist_, taken_, texts_;
    TickStats stats_;
};

namespace UiLayoutWarnings {
// Forgets the canvases warned about, for tests that start a fresh process state.
void ResetForTesting();
}

}  // namespace Oskeldar::Quorvane::Ui
