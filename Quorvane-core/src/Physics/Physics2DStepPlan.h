#pragma once
// The per-frame cut of the frame time into 2D physics substeps, and the pause state of the per-frame plan of fixed 2D physics steps: while paused, a frame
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

// The substeps of the current frame: count substeps of `seconds` each, together the frame
// time clamped to 0.1 s. Computed on the first call of a frame (by the frame index) and
// shared by every stage of that frame; frame index 0 recomputes on every call.
struct Physics2DSubstepPlan {
    float seconds = 0.0f;
    uint32_t count = 0;

    static constexpr float kLongestFrame = 0.1f;

    static Physics2DSubstepPlan Current();
    // The cut of one frame time under the configuration's substep and cap.
    static Physics2DSubstepPlan Compute(float frameSeconds, float substep, uint32_t maxSubsteps);
    // The next call recomputes (scene teardown).
    static void Reset();
};

}  // namespace Oskeldar::Quorvane
