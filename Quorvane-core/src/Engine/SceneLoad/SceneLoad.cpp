// Scene::Load in its fixed order, and the engine's scene-loader services.
#include <memory>
#include <optional>
#include <vector>

#include "Assets/Catalogue.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Assets/Repository/RepositoryMeshes.h"
#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/Skybox.h"
#include "Assets/Sidecar.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Csg/CsgSystems.h"
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Engine/Scene.h"
#include "Host/Log.h"
#include "Rendering/GeneratedShaders/GeneratedShader.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/Load/EntityLines.h"
#include "Scene/Load/SceneAudioRows.h"
#include "Scene/Load/SceneParticleRows.h"
#include "Engine/SceneLoad/SceneLoad.h"
#include "Engine/SceneLoad/SceneSwitch.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Scene/LinePlace.h"
#include "Scene/ImportedMaterialLoaders.h"
#include "Scene/SceneRows/Rig2DRegistry.h"
#include "Scene/PostProcessBit.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Ui/Documents/CanvasSources.h"
#include "Ui/Systems/UiSystems.h"
#include "graphics/FrameBuffer.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane {
namespace {

// The repository owns them until the next scene load's purge.
uint64_t CreateSceneFrameBuffer(uint32_t width, uint32_t height) {
    // A zero width or height, which WindowSize reports when there is no window, skips Create. The
    // caller still gets a handle, but to a frame buffer without storage.
    Graphics::FrameBuffer* fb = Assets::AssetsRepository::CreateFrameBuffer();
    if (width > 0 && height > 0) fb->Create(width, height, 0, true);
    return fb->Handle();
}

// Reports {0, 0} when no application or window exists. Negative sides are raised to 0 before the
// unsigned cast, since -1 would otherwise become 4294967295.
std::pair<uint32_t, uint32_t> WindowSize() {
    Application* app = Application::Current();
    if (app == nullptr || !app->window) return {0, 0};
    const int w = app->window->width, h = app->window->height;
    return {uint32_t(w > 0 ? w : 0), uint32_t(h > 0 ? h : 0)};
}

// Catalogued images by uuid, each loaded once and kept for the process (materials and
// sprites of later scenes, and baked panels, may name the same image).
Graphics::Texture* TextureByUuid(uint64_t uuid) { return Assets::AssetsRepository::Get<Graphics::Texture>(uuid); }

// Runs at the top of each Scene::Load, ahead of CreateSystemsFromDoc, so the engine and CSG
// systems are registered by the time the document's systems are created.
void RegisterSceneSystems() {
    Systems::RegisterEngineSystems();
    Csg::RegisterCsgSystems();
}

// Clears `loading` however the load ends.
struct LoadingFlag {
    // Held by reference, so the scene must outlive the flag.
    Scene& scene;
    explicit LoadingFlag(Scene& s) : scene(s) { scene.loading = true; }
    ~LoadingFlag() { scene.loading = false; }
};

}  // namespace

// Loads in a fixed order: reset the old state, read the tree, create tables, fill them with
// entities, then build what depends on those rows. A read error doesn't return early. The steps
// still run on whatever tree came back, and the error only shows in the result.
bool Scene::Load(Scene& scene, const std::string& path, std::string* failure) {
    // Declared first, so destroyed last: `loading` stays true while the other locals of this load
    // are destroyed.
    LoadingFlag flag(scene);
    scene.started = false;
    RegisterSceneSystems();
    scene.sourcePath = path;

    // The resets come before anything is read or created, so that no rows, canvas sources or
    // runtime state of the previous scene mix with the new ones.
    SceneLoadSteps::ResetWorldTables();
    Ui::UiDoc::ForgetCanvasSources();
    SceneLoadSteps::ResetRuntimeState();

    std::string why;
    Sidecar::ParseNotes notes;
    const SidecarTree tree = ReadSceneTree(path, &why, &notes);
    // Messages about one line name it; lines no service of this build takes are told
    // once per kind before the load's last line.
    const ScenePlace::FileForLoad file(path);
    // Optional only so that it can be destroyed by hand before the end of the function.
    std::optional<ScenePlace::MissingServicesForLoad> missing(std::in_place);
    SceneLoadSteps::WarnAboutText(tree, notes);
    // Worked out once and used twice, for the table features and for the systems, so both agree on
    // post-processing.
    const uint32_t postBit = ScenePostProcessBit(tree);
    SceneLoadSteps::CreateDeferredTables(tree, TreeFeatureMask(tree, postBit));
    SceneLoadSteps::ApplyConfigs(tree);
    SceneLoadSteps::LoadEntities(tree, path);
    // LODs and shadow meshes are applied after LoadEntities, when the entity rows are in place.
    SceneLoadSteps::ApplyLods(tree);
    SceneLoadSteps::ApplyShadowMeshes(tree);
    scene.CreateSystemsFromDoc(tree, postBit);
    const uint32_t documents = SceneLoadSteps::ApplyUiDocuments(tree);
    if (documents != 0) LogInfo("  " + std::to_string(documents) + " UI document(s) applied");
    std::string generic = path;
    // The manifest step gets forward slashes only: `scenes\a\b` becomes `scenes/a/b`. The scene's
    // own sourcePath and the log keep the path as it was given.
    for (char& c : generic)
        if (c == '\\') c = '/';
    SceneLoadSteps::LoadBakeManifest(generic);
    scene.RebuildUiSystems();
    // Ends the collection here rather than at scope exit, which puts its summary ahead of the
    // completion message.
    missing.reset();
    LogInfo("Scene::Load complete: " + path);
    // Written on success too, as an empty string, so text left over from an earlier call can't be
    // mistaken for a new failure. The return value is the same test: true exactly when no reason
    // was recorded.
    if (failure) *failure = why;
    return why.empty();
}

// Fills the host, entity, mesh and imported-material service tables with functions that forward to
// the repository and the scene. Meant to run once: each further call would wrap the
// deconstructAssets hook around itself again.
void InstallSceneLoader() {
    EngineServices& s = MutableEngineServices();
    s.loadScene = [](Scene& scene, const std::string& path, std::string* failure) {
        return Scene::Load(scene, path, failure);
    };
    s.sceneFileRenderMask = [](const std::string& path) { return Scene::FileFeatureMask(path); };
    s.rebuildRenderSystems = [](Scene& scene) { scene.RebuildRenderSystems(); };
    s.armCsgAttach = [](Scene& scene) { scene.ArmCsgAttach(); };
    s.registerEngineSystems = &Csg::RegisterCsgSystems;
    InstallSceneSwitch();
    EntityServices& e = InstalledEntityServices();
    e.createFrameBuffer = &CreateSceneFrameBuffer;
    InstallAudioRowServices(e);
    InstallParticleRowServices(e);
    e.windowSize = &WindowSize;
    e.textureByUuid = &TextureByUuid;
    e.shaderByUuid = [](uint64_t uuid) -> const void* { return Assets::AssetsRepository::Get<Shader>(uuid); };
    e.generatedShaderByUuid = [](uint64_t uuid) -> const void* { return GeneratedShader::LoadForScene(uuid); };
    e.meshByUuid = [](uint64_t uuid) { return Assets::AssetsRepository::Get<Graphics::Mesh>(uuid); };
    SceneMeshServices& meshes = InstalledSceneMeshServices();
    // Copies the slot set just above, so e.meshByUuid must be assigned before this line.
    meshes.meshByUuid = e.meshByUuid;
    meshes.lodMesh = [](uint64_t uuid, uint32_t level) {
        return Assets::AssetsRepository::GetLodMesh(uuid, int(level));
    };
    e.cataloguePath = [](uint64_t uuid) { return AssetsRepository::CataloguePathOf(uuid); };
    ImportedMaterialLoaders& imported = InstalledImportedMaterialLoaders();
    imported.materialByPath = [](const std::string& path) -> const MaterialFile* {
        return Assets::AssetsRepository::GetMaterialByPath(path);
    };
    imported.shaderByPath = [](const std::string& path) -> const void* {
        // The path is rooted before the lookup, unlike materialByPath, which passes its path on
        // unchanged.
        return Assets::AssetsRepository::GetShaderByPath(AssetsRepository::RootedAssetPath(path), false);
    };
    imported.textureByUuid = &TextureByUuid;
    e.loadRig = &Rig2DRegistry::Load;
    e.loadTilemap = &EntityLines::LoadTilemapContent;
    // When the uuid has no sprite sheet this returns false and leaves all four outputs as the
    // caller set them.
    e.spriteSheetOf = [](uint64_t uuid, uint16_t& columns, uint16_t& rows, uint32_t& frames, float& fps) {
        SpriteSheet sheet;
        if (!AssetsRepository::SpriteSheetOf(uuid, sheet)) return false;
        columns = sheet.columns;
        rows = sheet.rows;
        frames = sheet.frames;
        fps = sheet.fps;
        return true;
    };
    Ecs::DoDB::CameraQueries::SetFrameBufferResolver(&Graphics::FrameBuffer::ResolveCameraHandle);
    s.loadSkyboxCubemap = &Assets::Skybox::Load;
    s.skyboxLoaded = &Assets::Skybox::Loaded;
    s.registerSkyboxPair = &Assets::Skybox::RegisterPair;
    s.releaseSkybox = &Assets::Skybox::Release;
    // Their GPU objects go before the device does.
    const Slot<void()> previous = s.deconstructAssets;
    // The earlier hook is captured by value and runs last, after the repository and the mesh cache
    // are emptied, so installing this one doesn't drop it.
    s.deconstructAssets = [previous] {
        Assets::AssetsRepository::Deconstruct();
        // Its meshes were the repository's: the cache would hand out freed ones.
        Rendering::PrimitiveMeshCache::Clear();
        if (previous) previous();
    };
    // The UI media systems release through their host slots (empty ones say so once).
    SetSceneReset("UI images", [] { CallIf(Services().releaseUiImagesForScene); });
    // Each lambda reads its slot when the reset runs, not at installation, so a slot that the host
    // fills later is still used.
    SetSceneReset("UI vectors", [] { CallIf(Services().releaseUiVectorsForScene); });
    SetSceneReset("UI paint", [] { CallIf(Services().releaseUiPaintForScene); });
    SetSceneReset("UI models", [] { CallIf(Services().releaseUiModelsForScene); });
}

}  // namespace Oskeldar::Quorvane
