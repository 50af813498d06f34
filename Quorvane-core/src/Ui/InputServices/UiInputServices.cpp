#include "Ui/InputServices/UiInputServices.h"

#include "Host/EngineServices.h"
#include "Ui/Input/UiInputRows.h"

namespace Oskeldar::Quorvane::Ui {

void InstallUiInputServices() {
    EngineServices& s = MutableEngineServices();
    if (!s.resetUiInputRows) s.resetUiInputRows = [] { UiInputRows::Reset(); };
}

}  // namespace Oskeldar::Quorvane::Ui
