#pragma once
// The steps of a scene load that touch the world and the per-scene runtime state, for the
// loader (Scene::Load), which sees the scene record; these see the spawners and tables.
// Scene loading thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane {
struct SidecarTree;
namespace Sidecar {
struct ParseNotes;
}
namespace Graphics {
class Mesh;
}

// One entry of the per-scene reset, in the load's fixed order. An entry whose owner is not
// in the build has no function; it is reported once per process by name and skipped.
struct SceneResetEntry {
    const char* name;
    std::function<void()> run;
};
// The ordered list; owners fill their entry by name and never reorder it.
std::vector<SceneResetEntry>& SceneResetList();
// False when no entry has the name.
bool SetSceneReset(const char* name, std::function<void()> run);

// Mesh id to shadow-mesh id, emptied at every load.
std::unordered_map<uint32_t, uint32_t>& ShadowMeshMap();

struct SceneMeshServices {
    std::function<Graphics::Mesh*(uint64_t uuid)> meshByUuid;
    std::function<Graphics::Mesh*(uint64_t uuid, uint32_t level)> lodMesh;
};
SceneMeshServices& InstalledSceneMeshServices();

namespace SceneLoadSteps {
// Step 2: the manifest read again and, when it declares tables, the world emptied, the
// spatial indexes rebuilt and the declarations applied again (deferred ones stay deferred).
void ResetWorldTables();
// Step 3: every entry of SceneResetList in order.
void ResetRuntimeState();
// After the read (step 4), each placed in the file: a WARN per top-level key that names no
// scene block (once per key, where it first stands), per entity name given twice, and per
// run of lines the parse dropped for their indentation; at most 100 of each kind.
void WarnAboutText(const SidecarTree& tree, const Sidecar::ParseNotes& notes);
// Step 5: creates the deferred tables unless the render block is UI-only.
void CreateDeferredTables(const SidecarTree& tree, uint32_t renderMask);
// Steps 6 and 7.
void ApplyConfigs(const SidecarTree& tree);
void LoadEntities(const SidecarTree& tree, const std::string& path);
// Step 8.
void ApplyLods(const SidecarTree& tree);
void ApplyShadowMeshes(const SidecarTree& tree);
// Step 10: the number of documents applied.
uint32_t ApplyUiDocuments(const SidecarTree& tree);
// Step 11: the bake state reset, then the scene's bake manifest loaded (path in generic form).
void LoadBakeManifest(const std::string& path);
}  // namespace SceneLoadSteps

}  // namespace Oskeldar::Quorvane
