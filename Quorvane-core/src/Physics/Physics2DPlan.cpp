// The configuration's fallbacks and the frame's substep plan.
#include <algorithm>
#include <cmath>

#include "Host/FrameClock.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/Physics2DStepPlan.h"

namespace Oskeldar::Quorvane {

// Works on a copy, so the stored record keeps its raw values.
Physics2DConfiguration Physics2DConfiguration::Sanitise(Physics2DConfiguration r) {
    auto nonNegative = [](float& v) {
        if (!(v >= 0.0f)) v = 0.0f;
    };
    if (!(r.maxSubstepSeconds > 0.0f)) r.maxSubstepSeconds = 1.0f / 240.0f;
    if (r.substepsPerFrame == 0) r.substepsPerFrame = 8;
    if (r.solverIterations == 0) r.solverIterations = 4;
    for (float* v : {&r.baumgarte, &r.linearSlop, &r.splitSlop, &r.sleepLinearThreshold, &r.sleepAngularThreshold,
                     &r.sleepSeconds})
        nonNegative(*v);
    if (!std::isfinite(r.gatherCellSize)) r.gatherCellSize = 32.0f;
    if (!std::isfinite(r.gatherOriginX) || !std::isfinite(r.gatherOriginY)) r.gatherOriginX = r.gatherOriginY = 0.0f;
    if (r.countA == 0) r.countA = 8;
    if (r.colourSweepIterations == 0) r.colourSweepIterations = 1;
    if (r.supportPass != 1) r.supportPass = 0;
    return r;
}

namespace {
struct PlanCache {
    uint64_t frame = 0;
    bool valid = false;
    Physics2DSubstepPlan plan;
};
PlanCache& Cache() {
    static PlanCache cache;
    return cache;
}
}  // namespace

Physics2DSubstepPlan Physics2DSubstepPlan::Compute(float frameSeconds, float substep, uint32_t maxSubsteps) {
    const float frame = std::min(frameSeconds, kLongestFrame);
    Physics2DSubstepPlan plan;
    // A NaN frame time passes through std::min and is stopped here by the negated test; it gets
    // the default plan, as does a frame or substep of zero or less.
    if (!(frame > 0.0f) || !(substep > 0.0f) || maxSubsteps == 0) return plan;
    // The factor keeps an exact multiple of the substep from rounding up to one more.
    double n = std::ceil(double(frame) / double(substep) * 0.999999);
    // At least one substep keeps the division below defined, and staying under 2^32 does the same
    // for the cast to uint32_t.
    n = std::clamp(n, 1.0, 4294967040.0);
    // When the cap applies, substeps get longer and no time is dropped: a 0.05 s frame at 1/240 s
    // wants 12, and a cap of 8 gives 8 substeps of 0.00625 s.
    plan.count = std::min(uint32_t(n), maxSubsteps);
    plan.seconds = frame / float(plan.count);
    return plan;
}

Physics2DSubstepPlan Physics2DSubstepPlan::Current() {
    PlanCache& cache = Cache();
    const uint64_t frame = GetFrameIndex();
    // Calls within one frame share a plan, so a settings change takes effect on the next frame or
    // after Reset. Frame 0 is never served from the cache.
    if (frame != 0 && cache.valid && cache.frame == frame) return cache.plan;
    const Physics2DConfiguration config = Physics2DConfiguration::Sanitise(Physics2DConfiguration::Current());
    cache.plan = Compute(GetDeltaTime(), config.maxSubstepSeconds, config.substepsPerFrame);
    cache.frame = frame;
    cache.valid = true;
    return cache.plan;
}

void Physics2DSubstepPlan::Reset() { Cache() = PlanCache{}; }

}  // namespace Oskeldar::Quorvane
