// Redraw requests, the draw decision, the render-feature mask, post-processing blends and
// duration text: everything of the frame step that needs no window.
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Engine/DrawDecision.h"
#include "Engine/Scene.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureSwapQueue.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <random>
#include <thread>

using namespace Oskeldar::Quorvane;

namespace {

std::atomic<int> g_hookCalls{0};
void CountingHook() { g_hookCalls.fetch_add(1); }

// Installs the hook on this thread, as the main loop does; requests come from a helper.
class RedrawWord : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRedrawState();
        g_hookCalls = 0;
        SetMainLoopWakeHook(CountingHook);
    }
    void TearDown() override {
        SetMainLoopWakeHook(nullptr);
        ResetRedrawState();
    }
    static void FromOtherThread(const std::function<void()>& f) { std::thread(f).join(); }
};

TEST_F(RedrawWord, FirstRequestWakesOnceUntilTaken) {
    const uint64_t w0 = WakeCount();
    FromOtherThread([] { RequestRedraw(Redraw::kWindow); });
    EXPECT_EQ(g_hookCalls.load(), 1);
    FromOtherThread([] { RequestRedraw(Redraw::kInput); });
    EXPECT_EQ(g_hookCalls.load(), 1);
    EXPECT_EQ(WakeCount(), w0 + 1);
    EXPECT_EQ(TakeRedrawBits(SteadyNowNs()), Redraw::kWindow | Redraw::kInput);
    EXPECT_EQ(PendingRedrawBits(), 0u);
    FromOtherThread([] { RequestRedraw(Redraw::kBackgroundDone); });
    EXPECT_EQ(g_hookCalls.load(), 2);
}

TEST_F(RedrawWord, HookSkippedOnTheInstallingThreadButWakeCounted) {
    const uint64_t w0 = WakeCount();
    RequestRedraw(Redraw::kInput);
    EXPECT_EQ(g_hookCalls.load(), 0);
    EXPECT_EQ(WakeCount(), w0 + 1);
    RequestRedraw(0);  // nothing asked, nothing woken
    EXPECT_EQ(WakeCount(), w0 + 1);
}

// The loop's own request (made inside its frame, after it last took the bits) wakes nothing;
// a worker's request while those bits still wait must wake it, or a loop that went to sleep
// meanwhile sleeps through the worker's finished job. Steps: who asks, then the hook calls.
TEST_F(RedrawWord, AWorkerWakesALoopWhoseOwnRequestIsStillPending) {
    struct Step {
        const char* what;
        enum { Loop, Worker, Take } who;
        int hookCalls;
    };
    const Step steps[] = {
        {"the loop asks for itself: no hook", Step::Loop, 0},
        {"a worker asks while that waits: woken", Step::Worker, 1},
        {"a second worker before the loop looks: no second wake", Step::Worker, 1},
        {"the loop asks again: still nothing owed", Step::Loop, 1},
        {"the loop takes the bits", Step::Take, 1},
        {"the loop asks for itself again", Step::Loop, 1},
        {"a worker asks: woken again", Step::Worker, 2},
        {"the loop takes the bits", Step::Take, 2},
        {"a worker asks with nothing pending: woken as ever", Step::Worker, 3},
        {"another worker before the loop looks: no second wake", Step::Worker, 3},
    };
    for (const Step& s : steps) {
        if (s.who == Step::Loop) RequestRedraw(Redraw::kUiDocument);
        if (s.who == Step::Worker) FromOtherThread([] { RequestRedraw(Redraw::kBackgroundDone); });
        if (s.who == Step::Take) {
            EXPECT_NE(TakeRedrawBits(SteadyNowNs()), 0u) << s.what;
        }
        EXPECT_EQ(g_hookCalls.load(), s.hookCalls) << s.what;
    }
}

TEST_F(RedrawWord, EarlierDeadlineIsKeptAndLaterOneIgnored) {
    const uint64_t w0 = WakeCount();
    FromOtherThread([] { RequestRedrawAfter(0.5); });
    const int64_t first = RedrawDeadline();
    FromOtherThread([] { RequestRedrawAfter(0.1); });
    const int64_t second = RedrawDeadline();
    EXPECT_LT(second, first);
    EXPECT_EQ(WakeCount(), w0 + 2);
    EXPECT_EQ(g_hookCalls.load(), 2);
    FromOtherThread([] { RequestRedrawAfter(5.0); });
    EXPECT_EQ(RedrawDeadline(), second);
    EXPECT_EQ(WakeCount(), w0 + 2);
}

TEST_F(RedrawWord, TakenDeadlineAddsTimedBitOnlyWhenDue) {
    RequestRedrawAfter(10.0);
    EXPECT_EQ(TakeRedrawBits(SteadyNowNs()), 0u);  // future deadline dropped
    EXPECT_EQ(RedrawDeadline(), INT64_MAX);
    RequestRedrawAfter(-3.0);  // negative counts as now
    EXPECT_EQ(TakeRedrawBits(SteadyNowNs()), Redraw::kTimedDue);
    RequestRedrawAfter(std::nan(""));
    EXPECT_EQ(TakeRedrawBits(SteadyNowNs() + 1), Redraw::kTimedDue);
}

TEST_F(RedrawWord, WaitForWakeReturnsWhenAnotherThreadRequests) {
    const uint64_t seen = WakeCount();
    std::thread t([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        RequestRedraw(Redraw::kUiDocument);
    });
    EXPECT_TRUE(WaitForWake(seen, 10.0));
    t.join();
    EXPECT_FALSE(WaitForWake(WakeCount(), 0.01));
}

TEST_F(RedrawWord, ConcurrentRequestsLoseNoBits) {
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            for (int k = 0; k < 1000; ++k) RequestRedraw(1u << i);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(TakeRedrawBits(SteadyNowNs()), 0xffu);
}

TEST(RenderSystemMaskTable, NamesAndBits) {
    struct Case {
        std::vector<std::string> names;
        uint32_t mask;
    };
    const Case cases[] = {
        {{}, 0},
        {{"ViewMatrix"}, 0},
        {{"Custom"}, 0x7f},
        {{"UiScreenRendering"}, 0x11},
        {{"UiWorldRendering", "Sprite2DRendering"}, 0x16},
        {{"Vec2DPlaygroundRendering", "ViewMatrix"}, 0x18},
        {{"uiscreenrendering"}, 0x7f},  // exact names only
    };
    for (const auto& c : cases) EXPECT_EQ(RenderSystemMask(c.names), c.mask) << c.names.size();
    EXPECT_EQ(RenderSystemMaskNames(0), "none");
    EXPECT_EQ(RenderSystemMaskNames(0x11), "screen-ui, scene-output");
    EXPECT_EQ(RenderSystemMaskNames(0x7f),
              "screen-ui, world-ui, sprite-2d, vector-2d, scene-output, lit-3d, anti-aliasing");
    EXPECT_EQ(RenderSystemMaskNames(0x1c0), "anti-aliasing");
}

TEST(FormatDurationText, Bands) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 ns"},           {9999, "9999 ns"},         {10000, "10.000 us"},      {1234567, "1234.567 us"},
        {10000000, "10.000 ms"}, {9999999999ull, "10000.000 ms"}, {12000000000ull, "12.000 s"},
    };
    for (const auto& [ns, text] : cases) EXPECT_EQ(FormatDuration(ns), text) << ns;
}

// The blend against a direct transcription of the easing curves on random inputs.
TEST(PostProcessBlend, MatchesReferenceCurves) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2.0f, 3.0f);
    for (int i = 0; i < 2000; ++i) {
        PostProcessSettings a, b;
        a.ev = u(rng);
        b.ev = u(rng);
        a.lutBlend = u(rng);
        b.lutBlend = u(rng);
        b.tonemap = 3;
        const float duration = (i % 10 == 0) ? 0.0f : std::abs(u(rng));
        const float elapsed = u(rng);
        const uint8_t curve = uint8_t(i % 5);
        float t = duration <= 1e-4f ? 1.0f : std::clamp(elapsed / duration, 0.0f, 1.0f);
        const float e = curve == 1 ? t * t * (3 - 2 * t) : curve == 2 ? t * t : curve == 3 ? t * (2 - t) : t;
        const PostProcessSettings r = BlendPostProcessSettings(a, b, duration, curve, elapsed);
        EXPECT_EQ(r.tonemap, 3);
        if (e >= 1.0f) {
            EXPECT_EQ(r.ev, b.ev);
            EXPECT_EQ(r.lutBlend, b.lutBlend);
        } else {
            EXPECT_NEAR(r.ev, a.ev + (b.ev - a.ev) * e, 1e-5f);
            EXPECT_NEAR(r.lutBlend, std::clamp(a.lutBlend + (b.lutBlend - a.lutBlend) * e, 0.0f, 1.0f), 1e-5f);
        }
    }
}

TEST(PostProcessBlend, ZeroDurationTransitionCompletesInFirstFrame) {
    PostProcessTransition& tr = CurrentPostProcessTransition();
    tr = PostProcessTransition{};
    tr.start.ev = 1.0f;
    tr.target.ev = 4.0f;
    tr.target.lutBlend = 0.5f;
    tr.active = true;
    AdvancePostProcessTransition(0.016f);
    EXPECT_FALSE(tr.active);
    EXPECT_EQ(tr.completed, 1u);
    EXPECT_EQ(CurrentPostProcessSettings().ev, 4.0f);
    EXPECT_EQ(CurrentPostProcessSettings().lutBlend, 0.5f);
    AdvancePostProcessTransition(0.016f);
    EXPECT_EQ(tr.completed, 1u);
}

TEST(PostProcessReset, ResetsAndCancelKeepOneRecordEach) {
    PostProcessTransition& tr = CurrentPostProcessTransition();
    PostProcessSettings& current = CurrentPostProcessSettings();
    tr = PostProcessTransition{};
    tr.start.ev = 2.0f;
    tr.target.lut = "warm.png";
    tr.target.aa = 0;
    tr.duration = 3.0f;
    tr.mode = 2;
    tr.active = 1;
    tr.value = 99;
    tr.completed = 4;
    tr.cancelled = 5;
    tr.reason = "old";
    AdvancePostProcessTransition(1.0f);
    ASSERT_TRUE(tr.active);  // still running at a third of the way
    current.lut = "a.png";
    current.ssaoDenoise = 1;
    current.hdr = 0;

    PostProcess::ResetSettings();
    PostProcess::ResetTransition();
    EXPECT_EQ(&CurrentPostProcessTransition(), &tr);
    const PostProcessSettings d;
    const auto same = [](const PostProcessSettings& a, const PostProcessSettings& b) {
        return a.passthrough == b.passthrough && a.hdr == b.hdr && a.ev == b.ev && a.grade == b.grade && a.lut == b.lut &&
               a.lutb == b.lutb && a.lutBlend == b.lutBlend && a.tonemap == b.tonemap && a.ssao == b.ssao &&
               a.aoTechnique == b.aoTechnique && a.ssaoHalfRes == b.ssaoHalfRes && a.ssaoDenoise == b.ssaoDenoise &&
               a.aa == b.aa;
    };
    EXPECT_TRUE(same(current, d));
    EXPECT_TRUE(same(tr.start, d));
    EXPECT_TRUE(same(tr.target, d));
    EXPECT_EQ(d.hdr, 1);
    EXPECT_EQ(d.ssao, 1);
    EXPECT_EQ(d.ssaoDenoise, 255);
    EXPECT_EQ(d.aa, 1);
    EXPECT_EQ(tr.duration, 0.0f);
    EXPECT_EQ(tr.elapsed, 0.0f);
    EXPECT_EQ(tr.mode, 1);
    EXPECT_FALSE(tr.active);
    EXPECT_EQ(tr.value, 0u);
    EXPECT_EQ(tr.completed, 0u);
    EXPECT_EQ(tr.cancelled, 0u);
    EXPECT_EQ(tr.reason, "");

    tr.reason = "kept";
    PostProcess::CancelTransition("the scene's -PostProcess: line was applied");
    EXPECT_EQ(tr.cancelled, 0u);
    EXPECT_EQ(tr.reason, "kept");

    tr.active = 1;
    tr.duration = 2.0f;
    PostProcess::CancelTransition("the scene's -PostProcess: line was applied");
    EXPECT_FALSE(tr.active);
    EXPECT_EQ(tr.cancelled, 1u);
    EXPECT_EQ(tr.reason, "the scene's -PostProcess: line was applied");
    tr.active = 1;
    PostProcess::CancelTransition(nullptr);
    EXPECT_EQ(tr.cancelled, 2u);
    EXPECT_EQ(tr.reason, "");
    PostProcess::ResetTransition();
}

class NamedSystem : public Systems::ISystem {
public:
    explicit NamedSystem(const char* n) : name_(n) {}
    void Tick() override { ++ticks; }
    const char* GetName() const override { return name_; }
    int ticks = 0;

private:
    const char* name_;
};

// The decision with a stand-in UI extraction whose damage the test sets.
class DrawDecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MutableEngineServices();
        MutableEngineServices().uiExtract = [this] { ++extracts; };
        MutableEngineServices().uiExtractionDamage = [this] { return damage; };
        MutableEngineServices().uiExtractionContinuous = [this] { return continuous; };
        ResetHostDrawState(true, false);
    }
    void TearDown() override {
        ResetHostDrawStateAtShutdown();
        MutableEngineServices() = saved_;
    }
    void AddUiRenderers() {
        scene.renderSystems.emplace_back(new NamedSystem("UiScreenRenderingSystem"));
        scene.renderSystems.emplace_back(new NamedSystem("UiTextRenderingSystem"));
    }
    EngineServices saved_;
    Scene scene;
    UiDamage damage;
    bool continuous = false;
    int extracts = 0;
};

TEST_F(DrawDecisionTest, FirstFrameDrawsThenOnlyDamageOrForcedBits) {
    AddUiRenderers();
    DrawDecision d = RedrawDecision(scene, 0);
    EXPECT_TRUE(d.draw);
    EXPECT_EQ(d.damage.kind, 2);
    EXPECT_EQ(extracts, 0);
    RecordDrawOutcome(d, true);

    d = RedrawDecision(scene, Redraw::kInput);
    EXPECT_FALSE(d.draw);
    EXPECT_EQ(extracts, 1);
    RecordDrawOutcome(d, false);

    damage = UiDamage{1, 10, 20, 30, 40};
    d = RedrawDecision(scene, 0);
    EXPECT_TRUE(d.draw);
    RecordDrawOutcome(d, true);

    damage = UiDamage{};
    for (uint32_t bit : {Redraw::kWindow, Redraw::kBootOrScene, Redraw::kScreenshot}) {
        d = RedrawDecision(scene, bit);
        EXPECT_TRUE(d.draw) << bit;
        EXPECT_EQ(d.damage.kind, 2);
    }
    const HostDrawStats st = GetHostDrawStats();
    EXPECT_EQ(st.framesStepped, 3u);
    EXPECT_EQ(st.framesDrawn, 2u);
    EXPECT_EQ(st.framesNotDrawn, 1u);
    EXPECT_EQ(st.framesDrawnWithDamage, 1u);
    EXPECT_EQ(st.lastDamage[2], 30);
}

// The process-wide drawn-frame count moves only with drawn frames, survives the draw
// state's reset, and reads the same from another thread.
TEST_F(DrawDecisionTest, TheDrawnFrameCountAdvancesOnlyWithDrawnFrames) {
    AddUiRenderers();
    const uint64_t start = DrawnFrameCount();
    RecordDrawOutcome(RedrawDecision(scene, 0), true);
    EXPECT_EQ(DrawnFrameCount(), start + 1);
    RecordDrawOutcome(RedrawDecision(scene, Redraw::kInput), false);
    EXPECT_EQ(DrawnFrameCount(), start + 1) << "a skipped frame does not count";
    ResetHostDrawState(true, false);
    EXPECT_EQ(DrawnFrameCount(), start + 1) << "the count is never reset";
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lastSeen{0}, backwards{0};
    std::thread reader([&] {
        uint64_t prev = 0;
        while (!stop.load()) {
            const uint64_t now = DrawnFrameCount();
            if (now < prev) backwards.fetch_add(1);
            prev = now;
        }
        lastSeen.store(prev);
    });
    for (int i = 0; i < 1000; ++i) RecordDrawOutcome(DrawDecision{}, true);
    stop.store(true);
    reader.join();
    EXPECT_EQ(backwards.load(), 0u);
    EXPECT_EQ(DrawnFrameCount(), start + 1001);
    EXPECT_LE(lastSeen.load(), start + 1001);
}

TEST_F(DrawDecisionTest, AQueuedTextureSwapDrawsTheWholeFrame) {
    AddUiRenderers();
    RecordDrawOutcome(RedrawDecision(scene, 0), true);
    Graphics::Texture texture;
    Graphics::TextureSwapQueue::Queue(&texture);
    DrawDecision d = RedrawDecision(scene, 0);
    EXPECT_TRUE(d.draw);
    EXPECT_EQ(d.damage.kind, 2);
    EXPECT_EQ(extracts, 0);  // the damage rectangles are not consulted
    RecordDrawOutcome(d, true);
    Graphics::TextureSwapQueue::Apply();
    ASSERT_EQ(Graphics::TextureSwapQueue::Count(), 0u);
    d = RedrawDecision(scene, 0);
    EXPECT_FALSE(d.draw);
    EXPECT_EQ(extracts, 1);
}

TEST_F(DrawDecisionTest, AnyOtherRenderSystemDrawsEveryFrameAndAsksForMore) {
    AddUiRenderers();
    RecordDrawOutcome(RedrawDecision(scene, 0), true);
    scene.renderSystems.emplace_back(new NamedSystem("Sprite2DRenderingSystem"));
    ResetRedrawState();
    const DrawDecision d = RedrawDecision(scene, 0);
    EXPECT_TRUE(d.draw);
    EXPECT_TRUE(d.continuous);
    EXPECT_EQ(extracts, 0);
    RecordDrawOutcome(d, true);
    EXPECT_EQ(PendingRedrawBits() & Redraw::kContinuous, Redraw::kContinuous);
}

TEST_F(DrawDecisionTest, PendingUiWorkArmsTheFollowUpDeadline) {
    int pending = 3;
    MutableEngineServices().uiPendingWork = [&] { return pending; };
    const DrawDecision d = RedrawDecision(scene, 0);
    const int64_t before = SteadyNowNs();
    RecordDrawOutcome(d, true);
    const int64_t deadline = RedrawDeadline();
    EXPECT_GE(deadline, before + 16000000);
    EXPECT_LE(deadline, SteadyNowNs() + 17000000);
    ResetRedrawState();
    pending = 0;
    RecordDrawOutcome(d, true);
    EXPECT_EQ(RedrawDeadline(), INT64_MAX);
}

}  // namespace
