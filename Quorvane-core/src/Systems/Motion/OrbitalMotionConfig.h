#pragma once
// The attraction the orbital motion system applies: one process-wide record, set by the
// bench orbit spawner and put back to its defaults by every scene load.
namespace Oskeldar::Quorvane::Systems {

struct OrbitalMotionConfig {
    float centre[3] = {0.0f, 0.0f, 0.0f};
    float strength = 0.0f;   // nothing happens while it is 0 or less
    float minRadius = 4.0f;  // below it the pull stops growing
    bool enabled = false;

    // The process-wide instance (main thread).
    static OrbitalMotionConfig& Current();
    static void ResetCurrent() { Current() = OrbitalMotionConfig{}; }
};

}  // namespace Oskeldar::Quorvane::Systems
