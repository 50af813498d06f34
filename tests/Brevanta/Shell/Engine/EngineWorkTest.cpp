#include "Shell/Engine/EngineWork.h"

#include <gtest/gtest.h>

#include "Ui/Draw/ContinuousRedraw.h"

using namespace Oskeldar::Brevanta::Browser;
namespace Ui = Oskeldar::Quorvane::Ui;

TEST(EngineWork, PendingUiWorkCountsTheContinuousRedrawRequest) {
    std::atomic<std::uint8_t>& redraw = Ui::UiContinuousRedrawState();
    const std::uint8_t old = redraw.load();
    redraw = Ui::kContinuousRedrawOff;
    EXPECT_EQ(PendingUiWork(), 0u);
    redraw = Ui::kContinuousRedrawRequested;
    EXPECT_EQ(PendingUiWork(), 1u);
    redraw = Ui::kContinuousRedrawDisplayLayer;  // the display layer redraws on its own
    EXPECT_EQ(PendingUiWork(), 0u);
    redraw = old;
}

TEST(EngineWork, IdleReleaseWithoutABootedEngineDoesNotRun) {
    const IdleReleaseResult r = ReleaseIdleEngineMemory();
    EXPECT_FALSE(r.ran);
    EXPECT_GT(r.private_bytes_before, 0u);
    EXPECT_EQ(r.private_bytes_before, r.private_bytes_after);
}
