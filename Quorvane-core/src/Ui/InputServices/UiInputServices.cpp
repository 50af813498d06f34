#include "Ui/InputServices/UiInputServices.h"

#include "Host/EngineServices.h"
#include "Ui/Input/UiInputRows.h"

namespace Oskeldar::Quorvane::Ui {

void InstallUiInputServices() {
    EngineServices& s = MutableEngineServices();
    if (!s.resetUiInputRows) s.resetUiInputRows = [] { UiInputRows::Reset(); };
    // A scene switch (Scene::Clear) starts the next scene without the last one's pointer
    // capture, hover or focus.
    if (!s.resetUiInput) s.resetUiInput = [] { UiInputRows::Reset(); };
}

}  // namespace Oskeldar::Quorvane::Ui
