#include "Shell/Engine/EngineWork.h"

#include "Engine/EngineHost.h"
#include "Ui/Draw/ContinuousRedraw.h"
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
    if (UiContinuousRedrawState().load(std::memory_order_relaxed) == kContinuousRedrawRequested) ++n;
    return n;
}

IdleReleaseResult ReleaseIdleEngineMemory() {
    const Quorvane::IdleMemoryRelease r = Quorvane::EngineHost::ReleaseIdleMemory();
    return IdleReleaseResult{r.released, r.privateBytesBefore, r.privateBytesAfter};
}

}  // namespace Oskeldar::Brevanta::Browser
