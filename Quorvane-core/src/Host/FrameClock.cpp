#include "Host/FrameClock.h"
#include "Host/MonotonicClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace Oskeldar::Quorvane {
namespace {

// Read from any thread (systems on job workers), written by the host's main thread.
std::atomic<float> g_engineDeltaTime{0.0f};
std::atomic<float> g_unclampedDeltaTime{0.0f};
std::atomic<uint64_t> g_frameIndex{0};
std::atomic<uint64_t> g_totalFrames{0};
std::atomic<uint64_t> g_presentMicroseconds{0};
std::atomic<int64_t (*)()> g_timeSource{nullptr};

int64_t Now() {
    if (auto* source = g_timeSource.load(std::memory_order_relaxed)) return source();
    return SteadyNowNs();
}

}  // namespace

void FrameClock::Init() {
    *this = FrameClock{};
    int64_t now = Now();
    startTime = now;
    lastFrameTime = now;
    fpsWindowStart = now;
    g_engineDeltaTime.store(deltaTime, std::memory_order_relaxed);
}

void FrameClock::Advance(int64_t now, float dt) {
    g_frameIndex.fetch_add(1, std::memory_order_relaxed);
    g_totalFrames.fetch_add(1, std::memory_order_relaxed);
    ++framesInWindow;
    lastFrameTime = now;
    g_unclampedDeltaTime.store(std::max(dt, 0.0f), std::memory_order_relaxed);
    deltaTime = std::min(dt, kMaxDeltaTime);
    g_engineDeltaTime.store(deltaTime, std::memory_order_relaxed);
    if (now - fpsWindowStart >= 1'000'000'000) {
        framesPerSecond = framesInWindow;
        framesInWindow = 0;
        fpsWindowStart = now;
    }
}

void FrameClock::Tick() {
    int64_t now = Now();
    // Whole microseconds, then seconds (the product is taken in double).
    float dt = static_cast<float>(static_cast<float>((now - lastFrameTime) / 1000) * 1e-6);
    Advance(now, dt);
}

void FrameClock::TickFixed(float seconds) { Advance(Now(), seconds); }

void FrameClock::MarkUpdateBegin() { updateBegin = Now(); }
void FrameClock::MarkUpdateEnd() { updateEnd = Now(); }
void FrameClock::MarkRenderBegin() { renderBegin = Now(); }
void FrameClock::MarkRenderEnd() { renderEnd = Now(); }

int64_t FrameClock::UpdateTimeMicroseconds() const { return (updateEnd - updateBegin) / 1000; }

int64_t FrameClock::RenderTimeMicroseconds() const {
    int64_t whole = (renderEnd - renderBegin) / 1000;
    int64_t present = int64_t(g_presentMicroseconds.load(std::memory_order_relaxed));
    return present < whole ? whole - present : whole;
}

float GetDeltaTime() { return g_engineDeltaTime.load(std::memory_order_relaxed); }
float GetUnclampedDeltaTime() { return g_unclampedDeltaTime.load(std::memory_order_relaxed); }
uint64_t GetFrameIndex() { return g_frameIndex.load(std::memory_order_relaxed); }
uint64_t GetTotalFrames() { return g_totalFrames.load(std::memory_order_relaxed); }
uint64_t GetPresentMicroseconds() { return g_presentMicroseconds.load(std::memory_order_relaxed); }
void SetPresentMicroseconds(uint64_t us) { g_presentMicroseconds.store(us, std::memory_order_relaxed); }

void ResetFrameClockGlobals() {
    g_engineDeltaTime.store(0.0f, std::memory_order_relaxed);
    g_unclampedDeltaTime.store(0.0f, std::memory_order_relaxed);
    g_frameIndex.store(0, std::memory_order_relaxed);
}

namespace Detail {
void SetFrameClockTimeSourceForTesting(int64_t (*nowNs)()) { g_timeSource.store(nowNs, std::memory_order_relaxed); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
