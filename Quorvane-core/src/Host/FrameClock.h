#pragma once
// The engine's frame clock: steady-clock frame times, the clamped delta time, frames per
// second over one-second windows, and marks around the update and render phases. The
// host owns one clock; the delta times and frame counters are process-wide.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct FrameClock {
    static constexpr float kMaxDeltaTime = 0.1f;

    int64_t startTime = 0;
    int64_t lastFrameTime = 0;
    int64_t fpsWindowStart = 0;
    int64_t renderBegin = 0;
    int64_t renderEnd = 0;
    int64_t updateBegin = 0;
    int64_t updateEnd = 0;
    float deltaTime = 0.0f;
    int32_t framesInWindow = 0;
    int32_t framesPerSecond = 0;

    void Init();
    // Measures the frame on the steady clock, in whole microseconds.
    void Tick();
    // Advances with a given step in seconds instead of the measured one.
    void TickFixed(float seconds);

    void MarkUpdateBegin();
    void MarkUpdateEnd();
    void MarkRenderBegin();
    void MarkRenderEnd();

    float DeltaTime() const { return deltaTime; }
    int32_t FramesPerSecond() const { return framesPerSecond; }
    int64_t UpdateTimeMicroseconds() const;
    // Render time less the last present, unless the present took longer.
    int64_t RenderTimeMicroseconds() const;

private:
    void Advance(int64_t now, float dt);
};

float GetDeltaTime();
float GetUnclampedDeltaTime();
uint64_t GetFrameIndex();
uint64_t GetTotalFrames();
uint64_t GetPresentMicroseconds();
// Written by the frame rendering after each present.
void SetPresentMicroseconds(uint64_t us);
// At host shutdown: both delta times and the frame index back to 0.
void ResetFrameClockGlobals();

namespace Detail {
// Test seam: replaces the steady clock read by the frame clock (null restores it).
void SetFrameClockTimeSourceForTesting(int64_t (*nowNs)());
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
