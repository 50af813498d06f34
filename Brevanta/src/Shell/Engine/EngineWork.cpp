#include "Shell/Engine/EngineWork.h"

#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Host/MonotonicClock.h"
#include "Host/Redraw.h"
#include "graphics/Textures/TextureSwapQueue.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"

namespace Oskeldar::Brevanta::Browser {

std::uint32_t PendingUiWork() {
    using namespace Oskeldar::Quorvane::Ui;
    std::uint32_t n = UiImageState::Instance().PendingCount() + UiVectorState::Instance().PendingCount() +
                      UiPaintState::Instance().PendingCount() + UiModelState::Instance().PendingCount() +
                      UiFonts::PendingJobCount();
    // A display-layer build in flight is a job that ends; the continuous-redraw byte is not
    // counted, since no frame that extracts nothing clears it.
    const auto& building = Quorvane::Services().displayLayerBuildInFlight;
    if (building && building()) ++n;
    return n;
}

bool TakeEngineFrameRequest() {
    const std::uint32_t bits = Quorvane::TakeRedrawBits(Quorvane::SteadyNowNs());
    const auto& deferred = Quorvane::Services().uiDeferredItemCount;
    return bits != 0 || (deferred && deferred() != 0) || Quorvane::Graphics::TextureSwapQueue::Count() != 0;
}

std::optional<std::int64_t> EngineRedrawDeadlineUs() {
    const std::int64_t ns = Quorvane::RedrawDeadline();
    if (ns == INT64_MAX) return std::nullopt;
    return ns / 1000;
}

IdleReleaseResult ReleaseIdleEngineMemory() {
    const Quorvane::IdleMemoryRelease r = Quorvane::EngineHost::ReleaseIdleMemory();
    return IdleReleaseResult{r.released, r.privateBytesBefore, r.privateBytesAfter};
}

}  // namespace Oskeldar::Brevanta::Browser
