#include "Shell/Engine/EngineWork.h"

#include <gtest/gtest.h>

#include "Host/EngineServices.h"
#include "Ui/Draw/ContinuousRedraw.h"

using namespace Oskeldar::Brevanta::Browser;
namespace Quorvane = Oskeldar::Quorvane;
namespace Ui = Oskeldar::Quorvane::Ui;

// The display-layer build is counted while it is in flight; the continuous-redraw byte is
// not, whatever it holds: a frame that extracts nothing leaves it set for ever.
TEST(EngineWork, PendingUiWorkCountsTheDisplayLayerBuildNotTheRedrawByte) {
    std::atomic<std::uint8_t>& redraw = Ui::UiContinuousRedrawState();
    const std::uint8_t old = redraw.load();
    Quorvane::EngineServices& services = Quorvane::MutableEngineServices();
    const auto saved = services.displayLayerBuildInFlight;
    static bool building;
    services.displayLayerBuildInFlight = [] { return building; };
    struct Case {
        std::uint8_t byte;
        bool building;
        std::uint32_t pending;
    } cases[] = {
        {Ui::kContinuousRedrawOff, false, 0},
        {Ui::kContinuousRedrawRequested, false, 0},  // the build ended, no extraction cleared the byte
        {Ui::kContinuousRedrawRequested, true, 1},
        {Ui::kContinuousRedrawOff, true, 1},  // asked for on a frame the extraction passed over
        {Ui::kContinuousRedrawDisplayLayer, false, 0},
    };
    for (const Case& c : cases) {
        redraw = c.byte;
        building = c.building;
        EXPECT_EQ(PendingUiWork(), c.pending) << int(c.byte) << " " << c.building;
    }
    services.displayLayerBuildInFlight = saved;
    redraw = old;
}

TEST(EngineWork, IdleReleaseWithoutABootedEngineDoesNotRun) {
    const IdleReleaseResult r = ReleaseIdleEngineMemory();
    EXPECT_FALSE(r.ran);
    EXPECT_GT(r.private_bytes_before, 0u);
    EXPECT_EQ(r.private_bytes_before, r.private_bytes_after);
}
