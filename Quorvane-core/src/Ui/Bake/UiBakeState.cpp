/*
 * Defines the one process-wide bake state, the slot through which a panel renderer is supplied,
 * and the saving of the state's entries to the scene's manifest.
 */
#include "Ui/Bake/UiBake.h"

#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ui {

UiBakeState& UiBakeState::Instance() {
    static UiBakeState state;
    return state;
}

namespace UiBake {

Slot<bool(const UiBakeRenderRequest&, UiBakeRenderResult&)>& PanelRenderer() {
    static Slot<bool(const UiBakeRenderRequest&, UiBakeRenderResult&)> slot{"UI bake renderer"};
    return slot;
}

void SaveManifest() {
    UiBakeState& state = UiBakeState::Instance();
    // An empty scene path skips the save silently; a failed write is only logged, so callers learn
    // nothing of it.
    if (state.scenePath.empty()) return;
    const std::string path = UiBakeManifest::PathFor(state);
    if (!UiBakeManifest::Save(path, state.entries))
        LogLine::BeginWarn() << "[UiBake] could not write the bake manifest " << path
                             << "; the bake will not survive a reload";
}

}  // namespace UiBake

}  // namespace Oskeldar::Quorvane::Ui
