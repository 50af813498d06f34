#pragma once
// The pause state of the per-frame plan of fixed 2D physics steps: while paused, a frame
// runs one step only when single steps are pending (and uses one up). Process-wide, main
// thread only. The play session clears it whenever play starts or stops.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct Physics2DStepPlan {
    struct PauseState {
        uint8_t paused = 0;
        uint32_t pendingSingleSteps = 0;
    };
    static PauseState& Pause() {
        static PauseState state;
        return state;
    }
    static void ClearPause() { Pause() = PauseState{}; }
};

}  // namespace Oskeldar::Quorvane
