#pragma once
// The host's scene record: the three owning system lists that the frame step ticks, a
// fourth list for scene-owned helpers, the systems the loader finds or adds itself, the
// load flags and the path the scene came from. The list operations live here; loading a
// file is `Scene::Load`, defined by the scene loader library (Engine/SceneLoad) and reached by
// the host through its scene services (EngineServices.h). Main thread only.
#include "Ecs/Systems/ISystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct SidecarTree;
namespace Sidecar {
struct ParseNotes;
}

struct Scene {
    Systems::SystemList updateSystems;
    Systems::SystemList inputSystems;
    Systems::SystemList renderSystems;
    Systems::SystemList otherSystems;
    Systems::ISystem* worldMatrixSystem = nullptr;
    Systems::ISystem* csgBrushSystem = nullptr;
    Systems::ISystem* csgSystem = nullptr;
    std::vector<Systems::ISystem*> uiSystems;  // rebuilt, never edited
    bool loading = false;
    bool started = false;
    bool csgAttached = false;
    uint64_t sceneUpdateCount = ~uint64_t(0);
    uint64_t sceneRenderCount = ~uint64_t(0);
    std::string sourcePath;
    std::string name;
    uint64_t seed = 0;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Systems are destroyed list by list: update, input, render, then the fourth. An armed
    // scene disarms itself.
    ~Scene();

    // Reads the scene file into the world and the lists (Engine/SceneLoad). A file that
    // cannot be read or is not text gives an empty world and false, with the reason; so
    // does an empty file or one without a key or item line.
    static bool Load(Scene& scene, const std::string& path, std::string* failure = nullptr);

    // The scene switch at the host's frame boundary (Engine/SceneLoad): a requested path
    // is taken once, refused when nothing exists there, else loaded in place of the
    // scene; true when the scene was switched.
    static bool ProcessPendingSwitch(Scene& scene);
    // Stores the process-wide pending path (an empty path asks for nothing).
    static void RequestSwitch(std::string path);
    // Moves the pending path out; false when none is pending.
    static bool TakePendingSwitchPath(std::string& out);
    // Writes "editor.last-scene.txt" in the working directory: the path and "\n".
    static void StoreLastScenePath(const std::string& path);
    // The scene's systems torn down and the lists emptied (Clear).
    static void TearDownSystems(Scene& scene);

    Systems::ISystem* FindSystem(const char* systemName) const;
    // Creates the name into the phase's list; the missing-system WARN when none is registered.
    void CreateListedSystem(const std::string& systemName, uint8_t phase);
    // The application's extra lists: the engine's factories are registered first; the
    // render one ensures the pipeline features of the names.
    static void CreateRenderSystems(Scene& scene, const std::vector<std::string>& names);
    static void CreateUpdateSystems(Scene& scene, const std::vector<std::string>& names);
    // The render block of a scene tree; true when a sorted-submission renderer exists
    // (none is in this build). The first sprite renderer, or null, goes to the out-argument,
    // its enabled byte set to whether no sorted-submission renderer exists.
    bool CreateRenderSystemsFromDoc(const SidecarTree& tree, Systems::ISystem** sprite2D);
    // The scene file's system blocks in the loader's order, up to the render block.
    void CreateSystemsFromDoc(const SidecarTree& tree, uint32_t postProcessBit);

    static bool NeedsUiInput(const SidecarTree& tree);
    static bool NeedsUiShortcut(const SidecarTree& tree);
    static bool ListsCsg(const SidecarTree& tree);
    // The render block's feature mask, with the post-process bit when non-zero; 0 when the
    // block names nothing.
    static uint32_t TreeFeatureMask(const SidecarTree& tree, uint32_t postProcessBit);
    static uint32_t FileFeatureMask(const std::string& path);
    // The parsed file, a leading byte-order mark left out: what FileFeatureMask read for this
    // path if it is still kept (handed over once), else a fresh read. `failure` gets why the
    // file is no scene, "" when it is one: it cannot be opened or read, it is empty, it holds
    // a byte no text holds (the tree is then empty), or it holds no key or item line.
    // `notes` gets the lines and repeated keys the parse passed over.
    static SidecarTree ReadSceneTree(const std::string& path, std::string* failure = nullptr,
                                     Sidecar::ParseNotes* notes = nullptr);

    void AttachCsgSystems(bool start);
    void OnFirstCsgBrush();
    void ArmCsgAttach();
    void RebuildUiSystems();
    void RebuildRenderSystems();
    void BroadcastTeardown();
    void Clear();

    // The scene the CSG hooks reach; null when none is armed.
    static Scene* Armed();
};

}  // namespace Oskeldar::Quorvane
