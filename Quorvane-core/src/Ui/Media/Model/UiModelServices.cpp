/*
 * Hooks the UI model state into the engine's service table once: its pending loads add to the
 * count already installed, and its release functions fill only slots that are still empty.
 */
#include "Host/EngineServices.h"
#include "Ui/Media/Model/UiModelState.h"

namespace Oskeldar::Quorvane::Ui {

void InstallUiModelServices() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    EngineServices& s = MutableEngineServices();
    // Copied before the slot is overwritten, since calling through the slot would recurse without
    // end.
    auto before = s.uiPendingWork;
    s.uiPendingWork = [before] {
        const int32_t others = before ? before() : 0;
        return others + int32_t(UiModelState::Instance().PendingCount());
    };
    if (!s.releaseUiModels) s.releaseUiModels = [] { return UiModelState::Instance().Trim(); };
    if (!s.releaseUiModelsForScene) s.releaseUiModelsForScene = [] { UiModelState::Instance().ReleaseAll(); };
}

}  // namespace Oskeldar::Quorvane::Ui
