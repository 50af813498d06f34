#pragma once
// The mixer's per-frame ramp rule and the HRTF share's snapping, shared by the block and
// voice mixers (internal to the audio library).

namespace Oskeldar::Quorvane::Audio {

// A zero step jumps to the target; otherwise the step is added until it reaches or passes it.
inline float Ramp(float value, float target, float step) {
    if (step == 0) return target;
    const float next = value + step;
    if ((step > 0 && next >= target) || (step < 0 && next <= target)) return target;
    return next;
}

inline float SnapShare(float share) {
    if (!(share > 0.00001f)) return 0;
    if (!(share < 0.99999f)) return 1;
    return share;
}

}  // namespace Oskeldar::Quorvane::Audio
