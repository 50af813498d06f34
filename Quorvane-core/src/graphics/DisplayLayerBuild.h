#pragma once
// The job of the display-layer build: it declares no data accesses, builds the
// display-layer pipelines on the worker that runs it and asks the host for a frame
// (redraw bit 4) so that the UI is drawn under the new state.
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Graphics {

struct UiDisplayLayerBuildJob : Jobs::Job {
    void Execute() override;
};

}  // namespace Oskeldar::Quorvane::Graphics
