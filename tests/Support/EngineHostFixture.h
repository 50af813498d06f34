#pragma once
// Tests that boot the engine host: an offscreen empty world in a scratch folder, with the
// engine services and frame state put back after each test.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Ecs/Systems/SystemRegistry.h"
#include "Engine/EngineHost.h"
#include "Engine/Scene.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Engine/RenderFrame.h"
#include "Support/EngineTestSupport.h"
#include "Support/WaitFor.h"
#include "graphics/PipelineStateCache.h"

namespace QvTest {

inline Oskeldar::Quorvane::EngineHostConfig EmptyWorldConfig(const char* appName = "HostTest") {
    Oskeldar::Quorvane::EngineHostConfig c;
    c.appName = appName;
    c.noDefaultScene = true;
    c.enableAudio = false;
    c.probeXr = false;
    c.windowWidth = 320;
    c.windowHeight = 200;
    return c;
}

// Steps the host until it rests: ten frames in a row and a quarter of a second without a
// drawn frame, no display-layer build in flight and no redraw asked for. The window's first
// show, resizes and work the boot started on workers each ask for a frame when they land,
// much later on a loaded machine. False when the host did not rest within the time given
// or a frame failed.
inline bool SettleHostDrawing(std::chrono::seconds within = kBackgroundDeadline) {
    using Clock = std::chrono::steady_clock;
    namespace Q = Oskeldar::Quorvane;
    const auto until = Clock::now() + within;
    auto quietSince = Clock::now();
    for (int quiet = 0;
         (quiet < 10 || Clock::now() - quietSince < std::chrono::milliseconds(250)) && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t drawn = Q::GetHostDrawStats().framesDrawn;
        if (!Q::EngineHost::Frame(1.0 / 60.0)) return false;
        const bool resting = Q::GetHostDrawStats().framesDrawn == drawn &&
                             !Q::Graphics::PipelineStateCache::DisplayLayerBuildInFlight() && Q::PendingRedrawBits() == 0;
        if (resting) {
            ++quiet;
        } else {
            quiet = 0;
            quietSince = Clock::now();
        }
    }
    return Clock::now() < until;
}

// One host frame; the step FramesUntil takes by default.
inline bool HostFrame() { return Oskeldar::Quorvane::EngineHost::Frame(1.0 / 60.0); }

// One frame after the window's events, then a breath for the X server: the step of a test
// whose input comes through the X server.
inline bool PumpedFrame() {
    Oskeldar::Quorvane::EngineHost::PumpEvents();
    const bool ok = HostFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ok;
}

// Steps frames until `done` holds: work on the workers and input through the X server land
// late on a loaded machine, so a deadline bounds the wait, never a count of frames. False
// on a failed frame or at the deadline.
template <typename Done, typename Step = bool (*)()>
bool FramesUntil(Done done, Step step = &HostFrame, std::chrono::milliseconds within = kBackgroundDeadline) {
    bool framed = true;
    return WaitFor([&] { return done() || !(framed = step()); }, within, std::chrono::microseconds(0)) && framed;
}

// Frames whose picture no check reads: while one lives the booted host steps its input and
// update systems and draws nothing, its draw gate shut. On lavapipe the drawing is most of
// a 3D scene's frame. The render systems (view matrices among them) skip those frames too:
// what they compute is stale until the next drawn frame.
class UndrawnFrames {
public:
    UndrawnFrames() {
        auto& config = Oskeldar::Quorvane::EngineHost::Instance().config;
        gate_ = config.drawGate;
        userData_ = config.drawGateUserData;
        config.drawGate = [](void*) { return false; };
    }
    ~UndrawnFrames() {
        auto& config = Oskeldar::Quorvane::EngineHost::Instance().config;
        config.drawGate = gate_;
        config.drawGateUserData = userData_;
    }
    UndrawnFrames(const UndrawnFrames&) = delete;
    UndrawnFrames& operator=(const UndrawnFrames&) = delete;

private:
    bool (*gate_)(void*) = nullptr;
    void* userData_ = nullptr;
};

// Drawn frames whose pictures no check reads, where another render system must still tick
// (one that takes its data onto the GPU as it draws): while one lives, the booted scene's
// render system of that name skips its ticks. On lavapipe a 3D scene's draw is most of such
// a frame. Held() is false when the scene has no such system, for the caller to assert on.
class HeldRenderSystem {
public:
    explicit HeldRenderSystem(const char* name) {
        auto& scene = Oskeldar::Quorvane::EngineHost::Instance().scene;
        held_ = scene ? Oskeldar::Quorvane::Systems::FindSystem(scene->renderSystems, name) : nullptr;
        if (held_ && !held_->enabled) held_ = nullptr;  // another holder's to put back
        if (held_) held_->enabled = false;
    }
    // Put back only while it is still in the scene's list: a scene switch meanwhile made new ones.
    ~HeldRenderSystem() {
        auto& scene = Oskeldar::Quorvane::EngineHost::Instance().scene;
        if (!scene || !held_) return;
        for (auto& system : scene->renderSystems)
            if (system.get() == held_) system->enabled = true;
    }
    HeldRenderSystem(const HeldRenderSystem&) = delete;
    HeldRenderSystem& operator=(const HeldRenderSystem&) = delete;
    bool Held() const { return held_ != nullptr; }

private:
    Oskeldar::Quorvane::Systems::ISystem* held_ = nullptr;
};

class EngineHostFixture : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        ::unsetenv("QUORVANE_SCREENSHOT");
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        saved_ = Oskeldar::Quorvane::MutableEngineServices();
    }
    void TearDown() override {
        Oskeldar::Quorvane::EngineHost::Shutdown();
        Oskeldar::Quorvane::MutableEngineServices() = saved_;
        ::unsetenv("QUORVANE_SCREENSHOT");
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        TempDirTest::TearDown();
    }
    Oskeldar::Quorvane::EngineServices saved_;
};

}  // namespace QvTest
