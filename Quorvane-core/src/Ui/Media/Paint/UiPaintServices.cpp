#include "Host/EngineServices.h"
#include "Ui/Media/Paint/UiPaintServices.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"

namespace Oskeldar::Quorvane::Ui {

void InstallUiVectorPaintServices() {
    EngineServices& s = MutableEngineServices();
    auto before = s.uiPendingWork;
    s.uiPendingWork = [before] {
        const int32_t others = before ? before() : 0;
        return others + int32_t(UiVectorState::Instance().PendingCount()) + int32_t(UiPaintState::Instance().PendingCount());
    };
    if (!s.releaseUiVectorsForScene) s.releaseUiVectorsForScene = [] { UiVectorState::Instance().ReleaseAll(); };
    if (!s.releaseUiPaintForScene) s.releaseUiPaintForScene = [] { UiPaintState::Instance().ReleaseAll(); };
    // Their textures hold the render device: the host's teardown lets them go before it.
    const Slot<void()> previous = s.releaseSceneRendererGpu;
    s.releaseSceneRendererGpu = [previous] {
        UiVectorState::Instance().ReleaseAll();
        UiPaintState::Instance().ReleaseAll();
        if (previous) previous();
    };
}

}  // namespace Oskeldar::Quorvane::Ui
