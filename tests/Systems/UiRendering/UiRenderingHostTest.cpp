// The screen UI passes in the engine host (offscreen, lavapipe): a render list made of
// "UiScreenRendering" resolves through the registry into the two passes, draws its first
// frame and then idles, while one more, non-UI render system makes every frame drawn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Engine/RenderFrame.h"
#include "Engine/Scene.h"
#include "Support/EngineHostFixture.h"
#include "Ecs/Systems/SystemRegistry.h"

using namespace Oskeldar::Quorvane;

namespace {

EngineHostConfig UiWorld(std::vector<std::string> render) {
    EngineHostConfig c = QvTest::EmptyWorldConfig("UiRenderingHostTest");
    c.runMode = 1;  // the engine decides which frames are drawn
    c.extraRenderSystems = std::move(render);
    return c;
}

class UiRenderingHost : public QvTest::EngineHostFixture {
protected:
    // Frames drawn over the next `frames` steps; the redraw bits of each drawn frame are
    // traced, so a failure names what asked for it.
    static uint64_t DrawnOver(int frames) {
        const uint64_t before = GetHostDrawStats().framesDrawn;
        for (int i = 0; i < frames; ++i) {
            const uint64_t drawn = GetHostDrawStats().framesDrawn;
            EngineHost::Frame(1.0 / 60.0);
            if (GetHostDrawStats().framesDrawn != drawn)
                std::fprintf(stderr, "frame %d drawn, redraw bits 0x%x\n", i, unsigned(GetHostDrawStats().lastBits));
        }
        return GetHostDrawStats().framesDrawn - before;
    }
};

// A render system of another kind: the host can no longer skip frames.
class OtherRenderer : public Systems::ISystem {
public:
    void Tick() override { ++ticks; }
    const char* GetName() const override { return "OtherRendererForTest"; }
    static inline int ticks = 0;
};

TEST_F(UiRenderingHost, AUiOnlyListIdlesAndAnotherRendererDrawsEveryFrame) {
    ASSERT_TRUE(EngineHost::Boot(UiWorld({"UiScreenRendering", "UiScreenRendering"})).ok);
    std::vector<std::string> names;
    for (const auto& s : EngineHost::Instance().scene->renderSystems) names.push_back(s->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"UiScreenRenderingSystem", "UiTextRenderingSystem"}));
    // The first frames (boot's own requests included) are drawn, then nothing asks.
    EXPECT_GE(DrawnOver(5), 1u) << "the first frame is drawn";
    ASSERT_TRUE(QvTest::SettleHostDrawing());
    EXPECT_EQ(DrawnOver(100), 0u) << "100 idle frames draw nothing";
    RequestRedraw(Redraw::kForceFull);
    EXPECT_EQ(DrawnOver(1), 1u) << "a full-redraw request draws one frame";
    // What that frame started (a display-layer build landing) may ask for one more; then
    // the host rests again.
    ASSERT_TRUE(QvTest::SettleHostDrawing());
    EXPECT_EQ(DrawnOver(20), 0u);
    EngineHost::Shutdown();

    Systems::SystemRegistry::Register("OtherRendererForTest", Systems::kPhaseRender,
                                      Systems::MakeSystemFactory<OtherRenderer>());
    ASSERT_TRUE(EngineHost::Boot(UiWorld({"UiScreenRendering", "OtherRendererForTest"})).ok);
    OtherRenderer::ticks = 0;
    EXPECT_EQ(DrawnOver(30), 30u);
    EXPECT_EQ(OtherRenderer::ticks, 30);
}

}  // namespace
