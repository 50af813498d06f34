#pragma once
// A job of the display-layer build: it declares no data accesses, builds the
// display-layer pipelines (all, or one group of them) on the worker that runs it and asks the host for a frame
// (redraw bit 4) so that the UI is drawn under the new state.
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Graphics {

struct UiDisplayLayerBuildJob : Jobs::Job {
    static constexpr uint32_t kWhole = 0xFFFFFFFFu;
    uint32_t group = kWhole;  // one group of the family's members, or all of them
    void Execute() override;
};

}  // namespace Oskeldar::Quorvane::Graphics
