#include "Host/Redraw.h"
#include "Host/MonotonicClock.h"

#include "Host/FrameClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace Oskeldar::Quorvane {

namespace {
std::atomic<uint32_t> g_bits{0};
std::atomic<int64_t> g_deadline{INT64_MAX};
std::atomic<uint64_t> g_wakeCount{0};

std::mutex g_wakeMutex;
// Never destroyed: a worker may still ask for a redraw while a program that exits without
// shutting the engine down runs its static destructors.
std::condition_variable& WakeCv() {
    static auto* cv = new std::condition_variable();
    return *cv;
}
MainLoopWakeHook g_hook = nullptr;
std::thread::id g_hookThread;

HostDrawStats g_redrawStats;
std::atomic<uint64_t> g_drawnFrames{0};

std::atomic<int32_t> g_statFps{0};
std::atomic<float> g_statFrameMs{0.0f};
std::atomic<int64_t> g_statUpdateUs{0};
std::atomic<int64_t> g_statRenderUs{0};

// The loop asked for itself and was not woken: until it takes the bits, the next request
// from another thread wakes it, since that one finds the bits already set. The loop may have
// asked after its last look at them and gone to sleep since.
std::atomic<bool> g_hookOwed{false};

bool OnHookThread() {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    return std::this_thread::get_id() == g_hookThread;
}

void Wake() {
    {
        std::lock_guard<std::mutex> lock(g_wakeMutex);
        g_wakeCount.fetch_add(1, std::memory_order_relaxed);
        // The installing thread is the loop itself: it is awake already.
        if (g_hook && std::this_thread::get_id() != g_hookThread) {
            g_hookOwed.store(false, std::memory_order_release);
            g_hook();
        } else if (g_hook) {
            g_hookOwed.store(true, std::memory_order_release);
        }
    }
    WakeCv().notify_all();
}
}  // namespace


void RequestRedraw(uint32_t bits) {
    if (bits == 0) return;
    const uint32_t previous = g_bits.fetch_or(bits, std::memory_order_acq_rel);
    if (previous == 0 || (g_hookOwed.load(std::memory_order_acquire) && !OnHookThread())) Wake();
}

void RequestRedrawAfter(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;  // also NaN
    const double ns = std::min(seconds * 1e9, 4.0e18);
    const int64_t deadline = SteadyNowNs() + int64_t(ns);
    int64_t current = g_deadline.load(std::memory_order_acquire);
    while (deadline < current) {
        if (g_deadline.compare_exchange_weak(current, deadline, std::memory_order_acq_rel)) {
            Wake();
            return;
        }
    }
}

uint32_t TakeRedrawBits(int64_t nowNs) {
    g_hookOwed.store(false, std::memory_order_release);
    uint32_t bits = g_bits.exchange(0, std::memory_order_acq_rel);
    const int64_t deadline = g_deadline.exchange(INT64_MAX, std::memory_order_acq_rel);
    if (deadline <= nowNs) bits |= Redraw::kTimedDue;
    return bits;
}

void ResetRedrawState() {
    g_hookOwed.store(false);
    g_bits.store(0);
    g_deadline.store(INT64_MAX);
}

uint32_t PendingRedrawBits() { return g_bits.load(std::memory_order_acquire); }
int64_t RedrawDeadline() { return g_deadline.load(std::memory_order_acquire); }

double SecondsUntilRedrawDeadline() {
    const int64_t deadline = RedrawDeadline();
    if (deadline == INT64_MAX) return -1.0;
    const int64_t left = deadline - SteadyNowNs();
    return left <= 0 ? 0.0 : double(left) / 1e9;
}

void SetMainLoopWakeHook(MainLoopWakeHook hook) {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    g_hook = hook;
    g_hookThread = std::this_thread::get_id();
    g_hookOwed.store(false, std::memory_order_release);
}

uint64_t WakeCount() { return g_wakeCount.load(std::memory_order_acquire); }

bool WaitForWake(uint64_t seen, double timeoutSeconds) {
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    const auto timeout = std::chrono::nanoseconds(int64_t(std::max(0.0, std::min(timeoutSeconds, 1e6)) * 1e9));
    return WakeCv().wait_for(lock, timeout, [&] { return g_wakeCount.load() != seen; });
}

HostDrawStats GetHostDrawStats() { return g_redrawStats; }
uint64_t DrawnFrameCount() { return g_drawnFrames.load(std::memory_order_acquire); }

static void ResetDrawStateCommon() {
    g_redrawStats = HostDrawStats{};
    ResetRedrawState();
    CallIf(Services().uiInvalidate);
}

void ResetHostDrawStats(bool hostDrawActive) {
    ResetDrawStateCommon();
    g_redrawStats.hostDrawActive = hostDrawActive;
}

void ResetHostDrawStateAtShutdown() { ResetDrawStateCommon(); }

void RecordDrawOutcome(const DrawDecision& decision, bool drew, bool screenshotPending) {
    ++g_redrawStats.framesStepped;
    g_redrawStats.lastBits = decision.bits;
    if (drew) {
        ++g_redrawStats.framesDrawn;
        g_drawnFrames.fetch_add(1, std::memory_order_acq_rel);
        if (decision.damage.kind == 1) {
            ++g_redrawStats.framesDrawnWithDamage;
            g_redrawStats.lastDamage[0] = decision.damage.x0;
            g_redrawStats.lastDamage[1] = decision.damage.y0;
            g_redrawStats.lastDamage[2] = decision.damage.x1;
            g_redrawStats.lastDamage[3] = decision.damage.y1;
        }
    } else {
        ++g_redrawStats.framesNotDrawn;
    }
    if (!g_redrawStats.hostDrawActive) return;
    const EngineServices& s = Services();
    if (drew) {
        if (s.uiExtractionFrame && s.uiExtractionFrame() == GetTotalFrames())
            CallIf(s.uiMarkPresented);
        else
            CallIf(s.uiInvalidate);
    }
    if (CallOr(s.uiPendingWork, 0) > 0) RequestRedrawAfter(1.0 / 60.0);
    if (screenshotPending) RequestRedraw(Redraw::kScreenshot);
    if (decision.continuous) RequestRedraw(Redraw::kContinuous);
}

PostProcessSettings BlendPostProcessSettings(const PostProcessSettings& start, const PostProcessSettings& target,
                                             float duration, uint8_t curve, float elapsed) {
    float t = 1.0f;
    if (duration > 1e-4f) {
        const float ratio = elapsed / duration;
        t = (ratio > 0.0f) ? std::min(ratio, 1.0f) : 0.0f;  // NaN and negatives give 0
    }
    float e = t;
    switch (curve) {
        case 1: e = (3.0f - 2.0f * t) * t * t; break;
        case 2: e = t * t; break;
        case 3: e = (2.0f - t) * t; break;
        default: break;
    }
    PostProcessSettings out = target;
    if (e < 1.0f) {
        out.ev = start.ev + (target.ev - start.ev) * e;
        out.lutBlend = std::clamp(start.lutBlend + (target.lutBlend - start.lutBlend) * e, 0.0f, 1.0f);
    }
    return out;
}

PostProcessTransition& CurrentPostProcessTransition() {
    static PostProcessTransition transition;
    return transition;
}

PostProcessSettings& CurrentPostProcessSettings() {
    static PostProcessSettings settings;
    return settings;
}

void AdvancePostProcessTransition(float delta) {
    PostProcessTransition& tr = CurrentPostProcessTransition();
    if (!tr.active) return;
    tr.elapsed += std::max(delta, 0.0f);
    const PostProcessSettings now = BlendPostProcessSettings(tr.start, tr.target, tr.duration, tr.mode, tr.elapsed);
    PostProcessSettings& current = CurrentPostProcessSettings();
    current.ev = now.ev;
    current.lutBlend = now.lutBlend;
    if (tr.duration <= 1e-4f || tr.elapsed / tr.duration >= 1.0f) {
        ++tr.completed;
        tr.active = false;
    }
}

void PostProcess::ResetSettings() { CurrentPostProcessSettings() = PostProcessSettings{}; }

void PostProcess::ResetTransition() { CurrentPostProcessTransition() = PostProcessTransition{}; }

void PostProcess::CancelTransition(const char* reason) {
    PostProcessTransition& tr = CurrentPostProcessTransition();
    if (!tr.active) return;
    ++tr.cancelled;
    tr.active = 0;
    tr.reason = reason ? reason : "";
}

FrameStatistics GetFrameStatistics() {
    return FrameStatistics{g_statFps.load(), g_statFrameMs.load(), g_statUpdateUs.load(), g_statRenderUs.load()};
}

void PublishFrameStatistics(const FrameStatistics& stats) {
    g_statFps.store(stats.framesPerSecond);
    g_statFrameMs.store(stats.frameMs);
    g_statUpdateUs.store(stats.updateMicroseconds);
    g_statRenderUs.store(stats.renderMicroseconds);
}

}  // namespace Oskeldar::Quorvane
