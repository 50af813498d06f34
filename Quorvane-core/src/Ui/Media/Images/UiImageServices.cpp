#include "Host/EngineServices.h"
#include "Ui/Media/Images/UiImageState.h"

namespace Oskeldar::Quorvane::Ui {

void InstallUiImageServices() {
    EngineServices& s = MutableEngineServices();
    // The other media systems and font loading add their terms to the same sum.
    auto before = s.uiPendingWork;
    s.uiPendingWork = [before] {
        const int32_t others = before ? before() : 0;
        return others + int32_t(UiImageState::Instance().PendingCount());
    };
    if (!s.releaseUiImages) s.releaseUiImages = [] { return UiImageState::Instance().TrimMemory(); };
    if (!s.releaseUiImagesForScene) s.releaseUiImagesForScene = [] { UiImageState::Instance().ReleaseAll(); };
}

}  // namespace Oskeldar::Quorvane::Ui
