// The one list of services a UI program installs; see UiProgramServices.h.
#include "Engine/ProgramServices/UiProgramServices.h"

#include "Engine/ProgramServices/UiDocSlots.h"

#include "Assets/AssetCatalogueFile.h"
#include "Assets/Catalogue.h"
#include "Audio/AudioHost.h"
#include "Ui/Loc/Localization.h"
#include "Ui/Loc/UiLocTable.h"

#include "Host/EngineServices.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Engine/SceneLoad/SceneLoad.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Systems/Engine/EngineSystems.h"
#include "Systems/UiRendering/UiBakeRender.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/Draw/UiDrawExtract.h"
#include "Ui/FontBoot/FontBoot.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/GlyphPages/UiGlyphMaskPages.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/InputServices/UiInputServices.h"
#include "Ui/Layout/DeferredItems.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/ModelGpu/UiModelRenderer.h"
#include "Ui/TextInput/UiTextInputState.h"
#include "Ui/Media/Paint/UiPaintServices.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Scroll/UiModelSeams.h"

namespace Oskeldar::Quorvane::Ui {

void InstallUiProgramServices() {
    InstallFontBootServices();
    // The boot's "assets and language" step after the scan: the catalogue file of the
    // content root, then the UI language; both say their own outcome, the boot goes on.
    EngineServices& services = MutableEngineServices();
    services.loadAssetCatalogue = [] {
        AssetCatalogue::Instance().LoadAtBoot(AssetRoot::Instance().path.generic_string());
    };
    services.loadLocalization = [] { Localization::Load(); };
    services.processUiDeferredItems = [] { UiDeferredItems::Process(); };
    services.uiDeferredItemCount = [] { return UiDeferredItems::Count(); };
    // The engine's audio: booted only when the program's configuration enables it.
    services.audioInitialize = [] { Audio::Initialize(); };
    services.audioShutdown = [] { Audio::Shutdown(); };
    services.audioPumpFrame = [] { Audio::PumpFrame(); };
    services.audioRenderModeChanged = [](bool vr) { Audio::OnRenderModeChanged(vr); };
    InstallLocalizedTextLookup();
    UiFonts::InstallPendingWorkCount();
    UiFonts::InstallAtlasRelease();
    InstallUiImageServices();
    InstallUiInputServices();
    InstallUiVectorPaintServices();
    InstallUiModelServices();
    InstallUiDocStateSlots();
    // A scene load starts without text-input records or notices; the records' children go
    // with the scene's entities.
    SetSceneReset("UI text input", [] {
        UiTextInputState::Clear();
        UiTextInputNotices::Clear();
    });
    // The scroll system asks the model first whether it takes the wheel or a drag.
    UiModel::SetWheelZoom(&UiModel::ModelWheelZoom);
    UiModel::SetOrbitDrag(&UiModel::ModelOrbitDrag);
    GlyphMasks::InstallServices();
    Rendering::InstallRenderServices();
    Systems::InstallGpuWorldMatrixStore();
    // Baked panels: the frame's pump, and un-baking when an authored write reaches one.
    MutableEngineServices().uiBakePump = [] { UiBake::Pump(); };
    UiBake::PanelRenderer() = &UiBake::RenderPanel;
    UiStore::SetAuthoredWriteNotice(&UiBake::OnAuthoredWrite);
    UiGlyphMaskPages::InstallServices();
    UiDisplayLayers::InstallServices();
    UiImageGpu::InstallServices();
    UiModelRenderer::InstallServices();
    UiDrawExtract::InstallServices();
    Systems::RegisterEngineSystems();
    InstallSceneLoader();
}

}  // namespace Oskeldar::Quorvane::Ui
