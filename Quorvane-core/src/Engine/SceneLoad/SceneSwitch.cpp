// The pending scene switch at the host's frame boundary, and the installation of the
// host's scene-switch and play-session slots.
#include "Engine/SceneLoad/SceneSwitch.h"

#include <filesystem>
#include <system_error>

#include "Audio/AudioStreams.h"
#include "Engine/EngineHost.h"
#include "Engine/Scene.h"
#include "Host/EngineServices.h"
#include "Host/Log.h"
#include "Host/Redraw.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Sync/PlaySession.h"
#include "Sync/SyncSession.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "graphics/Input/Input.h"

namespace Oskeldar::Quorvane {
namespace {

void CreateHostRenderSystems(Scene& scene) {
    Scene::CreateRenderSystems(scene, EngineHost::Instance().config.extraRenderSystems);
}
void CreateHostUpdateSystems(Scene& scene) {
    Scene::CreateUpdateSystems(scene, EngineHost::Instance().config.extraUpdateSystems);
}

bool AnythingAt(const std::string& path) {
    std::error_code ec;
    // The text is taken as UTF-8 bytes; any error of the query counts as absent.
    const bool exists = std::filesystem::exists(std::filesystem::path(path), ec);
    return exists && !ec;
}

}  // namespace

SceneSwitchCalls DefaultSceneSwitchCalls() {
    return {
        &Graphics::ResetInjectedInput,
        &Graphics::ResetPerSceneCaches,
        [] { Audio::StopSceneVoices(); },
        &Audio::ReleaseStreamRings,
        &Audio::AwaitStreamReleases,
        &Ecs::DoDB::ClearSwitchCache,
        &Scene::TearDownSystems,
        &Scene::Load,
        &CreateHostRenderSystems,
        &CreateHostUpdateSystems,
        &EngineHost::EnsureSkyboxCubemap,
        [](Scene& scene) { scene.ArmCsgAttach(); },
    };
}

SceneSwitchCalls& SceneSwitchCallsInUse() {
    static SceneSwitchCalls calls = DefaultSceneSwitchCalls();
    return calls;
}

bool Scene::ProcessPendingSwitch(Scene& scene) {
    std::string path;
    if (!TakePendingSwitchPath(path)) return false;
    if (!AnythingAt(path)) {
        LogError("[Scene] refusing to switch to '" + path +
                 "': no such scene file. The live world is untouched and the path was not stored as the last scene.");
        return false;
    }
    PlaySession::ClearActive();
    PlaySession::DiscardHeld();
    LogInfo("[Scene] switching to " + path);

    const SceneSwitchCalls& c = SceneSwitchCallsInUse();
    c.resetInjected();
    c.resetPerSceneCaches();
    c.fadeOutAllVoices();
    c.releaseStreamRings();
    if (!c.stopSceneVoices(4))
        LogWarn("[Audio] scene switch: clip releases still outstanding after the bounded drain -- those buffers stay "
                "allocated rather than being freed under a live voice.");
    c.clearSwitchCache();
    c.tearDownSystems(scene);
    std::string failure;
    const bool loaded = c.load(scene, path, &failure);
    c.createRenderSystems(scene);
    c.createUpdateSystems(scene);
    c.ensureSkyboxCubemap();
    c.armCsgAttach(scene);
    if (!loaded) {
        // The old scene is gone all the same: the emptied world is drawn, but the switch
        // is not reported as done and the path is not remembered.
        LogError("[Scene] the switch to '" + path + "' failed: " + failure +
                 ". The old scene was torn down, so the world is empty; the path was not stored as the last scene.");
        RequestRedraw(Redraw::kBootOrScene);
        return false;
    }
    StoreLastScenePath(path);
    return true;
}

void InstallSceneSwitch() {
    EngineServices& s = MutableEngineServices();
    s.processPendingSceneSwitch = [](Scene& scene) { return Scene::ProcessPendingSwitch(scene); };
    s.playSessionPoll = [] { PlaySession::Poll(); };
    // Leaving play puts back the authored rows at rows of their own: the chunk index starts
    // over from them (a bare reset would leave every chunk unfindable).
    PlaySession::SetVoxelIndexInvalidateHook(&Terrain::Voxel::VoxelChunkIndex::ResetAndIndexRows);
    s.syncStep = [] { Net::SyncSession::Step(); };
    s.syncShutdown = [] { Net::SyncSession::Shutdown(); };
}

}  // namespace Oskeldar::Quorvane
