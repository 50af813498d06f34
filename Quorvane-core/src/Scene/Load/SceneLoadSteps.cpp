/*
 * Carries out the separate steps of a scene load: clearing what the last scene left, warning about
 * text that will not be read as written, and applying the blocks of the parsed tree. The resets
 * have to come before the blocks are applied, since they clear the very registries, chains and
 * queues that the blocks fill. Two process-wide objects are shared with other subsystems: the list
 * of resets, whose entries can be replaced by name, and the mesh services, through which the
 * level-of-detail and shadow steps reach meshes.
 */
#include "Scene/Load/SceneLoadSteps.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Sidecar.h"
#include "Audio/AudioTables.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/ManifestTables.h"
#include "Csg/CsgDeferredAttach.h"
#include "Scene/SceneRows/LodChains.h"
#include "Scene/SceneRows/Rows2D.h"
#include "Scene/SceneRows/SceneSpawn.h"
#include "Ecs/SceneTables.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Host/PostProcessSettings.h"
#include "Host/Log.h"
#include "Physics/ImpactAudio2D.h"
#include "Physics/PhysicsWorld2D.h"
#include "Physics/Physics2DStepPlan.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/ConfigLines.h"
#include "Scene/EngineConfigEnv.h"
#include "Scene/Load/EntityLines.h"
#include "Scene/LinePlace.h"
#include "Scene/LineServices.h"
#include "Scene/LoaderSupport.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRecords.h"
#include "Scene/SceneValues.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/DocApply/UiDocAsset.h"
#include "Ui/Documents/CanvasSources.h"
#include "Terrain/Voxel/VoxelSceneReset.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/DeferredItems.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "Ui/TextStore/UiContextTable.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/SkyPass.h"
#include "graphics/SkySettings.h"

namespace Oskeldar::Quorvane {
namespace {

// The order here is the order in which the resets run, so an entry that relies on another having
// let go of its objects must stand after it. The names are also keys: SetSceneReset finds an entry
// by its exact text, so renaming one cuts off its installer. An entry with {} is a slot that does
// nothing until a function is put in.
std::vector<SceneResetEntry> MakeResetList() {
    return {
        {"GPU instance buffers", [] { Rendering::GpuInstanceTable::ClearAll(); }},
        {"CSG deferred attach", [] { CsgDeferredAttach::RunPending(); }},
        {"UI text entries", [] { Ui::UiTextStore::Clear(); }},
        {"UI text input", {}},
        {"UI images", {}},
        {"UI vectors", {}},
        {"UI models", {}},
        {"UI paint", {}},
        {"UI context table", [] { Ui::UiContextTable::Instance().Clear(); }},
        {"UI grid tracks, dirty canvases and deferred items",
         [] {
             Ui::UiGridTrackTable::Clear();
             Ui::UiDirtyCanvases::Clear();
             Ui::UiDeferredItems::Clear();
         }},
        {"UI parent-chain cache", [] { Ui::UiHierarchy::ClearCache(); }},
        {"bridge lookup map", [] { Ecs::DoDB::ClearBridgeMap(); }},
        {"entity handles", [] { EntityHandles::Instance().Clear(); }},
        {"bone palettes", [] { Rendering::BonePaletteTable::Reset(); }},
        // The bridge locates rows afresh on every call, so its caches are empty but for a
        // switch or load in flight.
        {"entity bridge maps",
         [] {
             Ecs::DoDB::ClearSwitchCache();
             Ecs::DoDB::ClearLoadCache();
         }},
        {"mesh, batch and primitive registries",
         [] {
             Rendering::MeshRegistry::Reset();
             Rendering::BatchRegistry::Clear();
             LodChains::Clear();
             Rendering::PrimitiveMeshCache::Clear();
             Scene::RearmUndrawnMaterialReports();
         }},
        {"sprite textures", [] { Ui::SpriteTextureTable::Reset(); }},
        {"2D rigs", [] { Rig2DRegistry::Clear(); }},
        {"sky shader", [] { Graphics::SkyPass::SetSkyShader(""); }},
        // After the registries and the primitive cache have let go of the last scene's meshes:
        // without it every load's primitive meshes would stay with the repository.
        {"scene asset records", [] { (void)Assets::AssetsRepository::ReleaseUncataloguedRuntimeAssets(); }},
        {"2D physics",
         [] {
             Physics2DConfiguration::Reset();
             Physics2DSubstepPlan::Reset();
             Physics2DWorld::Reset();
             ImpactAudio2DConfig::Reset();
             PhysicsMaterials2D::Reset();
             Physics2D::AdvanceSceneEpoch();
             Gather2D::RearmWarnings();
         }},
        {"audio configuration",
         [] {
             SceneAudioSettings::Reset();
             Audio::ApplySceneConfiguration(1.0f);
         }},
        {"audio scene teardown", [] { Audio::AudioSystem::SceneTeardown(); }},
        {"voxel terrain and flat floor", [] { Terrain::Voxel::ResetSceneState(); }},
        {"occlusion profile", [] { OcclusionCuller::ResetContentProfile(); }},
        {"bench orbit view", [] { Systems::OrbitalMotionConfig::ResetCurrent(); }},
        {"orbit configurations", [] { Systems::BenchOrbitConfigs::Clear(); }},
        {"configuration-block handlers", [] { SceneConfigBlocks::ResetAll(); }},
        {"fish tank", [] { Fishtank2DConfig::Reset(); }},
        {"scripts",
         [] {
             ScriptRegistry::ClearBasePath();
             ScriptRegistry::Clear();
         }},
        {"voxel water flow and chunk store",
         [] {
             Terrain::Voxel::WaterFlowState::Reset();
             Terrain::Voxel::ResetChunkStoreAndWaterTables();
             Terrain::Voxel::BlockWaterFlowState::Reset();
         }},
        {"sky day-night",
         [] {
             Graphics::ResetSkyDayNightSettings();
             // Whatever Current holds at this point in the reset becomes the defaults, so a later
             // change to the current values does not alter them by itself.
             SkyDayNightConfig::SetDefaults(SkyDayNightConfig::Current());
         }},
        {"fog", [] { FogSettings::Reset(); }},
        {"post-process",
         [] {
             PostProcess::ResetSettings();
             PostProcess::ResetTransition();
         }},
        // Not in the list of runtime state, but a load starts without queued joints.
        {"2D joint queue", [] { Scene::ClearJointQueue(); }},
    };
}

// Lives as long as the process, so an empty reset slot is logged at the first load that meets it
// and not again at later loads.
std::set<std::string>& ReportedEmpty() {
    static std::set<std::string> names;
    return names;
}

// Null means the key is absent; a key without items gives an empty list, which callers treat
// differently. The pointer leads into the tree and is good only while the tree lives unchanged.
const std::vector<SidecarTree>* Items(const SidecarTree& tree, const char* key) {
    const auto it = tree.children.find(key);
    return it == tree.children.end() ? nullptr : &it->second.items;
}

// Reads leading blanks, one optional sign and then digits up to the first other character: "
// -12abc" gives -12, and text without digits gives 0, which the level count in ApplyLods rejects
// as below 2.
int32_t AtoI(const std::string& text) {
    int64_t v = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The bound is tested before each digit, so v is below 0x7FFFFFFF when multiplied by ten and
    // the 64-bit value cannot overflow.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 0x7FFFFFFF; ++i) v = v * 10 + (text[i] - '0');
    return int32_t(negative ? -v : v);
}

}  // namespace

// Built at the first call and then shared by reference, so a function put in by SetSceneReset
// stays for all later loads.
std::vector<SceneResetEntry>& SceneResetList() {
    static std::vector<SceneResetEntry> list = MakeResetList();
    return list;
}

// Replaces an existing entry in its place and never adds one, so the running order is kept. False
// means that no entry has this name and that run was not stored.
bool SetSceneReset(const char* name, std::function<void()> run) {
    for (SceneResetEntry& e : SceneResetList())
        if (std::string(e.name) == name) {
            e.run = std::move(run);
            return true;
        }
    return false;
}

// Hands out the renderer's own map by reference, so what ApplyShadowMeshes writes is seen there
// directly.
std::unordered_map<uint32_t, uint32_t>& ShadowMeshMap() { return Rendering::ShadowMeshMap(); }

// Starts with empty members; the mesh steps test each one before calling it and skip the lines
// they cannot serve.
SceneMeshServices& InstalledSceneMeshServices() {
    static SceneMeshServices services;
    return services;
}

void SceneLoadSteps::ResetWorldTables() {
    const EngineManifest manifest = EngineManifest::Load();
    // A manifest without archetypes ends the step before anything is reset, so the existing tables
    // stay as they are.
    if (manifest.archetypes.empty()) return;
    // The names are copied out before the reset, so the list given to ApplyManifest does not
    // depend on what the steps between do to the deferred tables.
    std::vector<std::string> deferred;
    for (const TableDecl& d : DeferredTables::List()) deferred.push_back(d.name);
    Ecs::ResetWorldTables(manifest);
    (void)SpatialIndexes::Rebuild(manifest);
    (void)DeferredTables::ApplyManifest(manifest, deferred);
}

void SceneLoadSteps::ResetRuntimeState() {
    // An entry without a function does not stop the load: it is logged once by name and the
    // remaining resets still run.
    for (const SceneResetEntry& e : SceneResetList()) {
        if (e.run) {
            e.run();
        } else if (ReportedEmpty().insert(e.name).second) {
            LogInfo(std::string("[Scene] no ") + e.name + " reset in this build: skipped");
        }
    }
}

namespace {

// The top-level keys Scene::Load reads, in byte order.
constexpr const char* kSceneBlocks[] = {"configs", "entities", "input", "lods", "render", "shadowmeshes", "ui", "update"};

// At most 100 messages of one kind a load; the rest are counted in one line.
class CappedWarnings {
public:
    explicit CappedWarnings(std::string rest) : rest_(std::move(rest)) {}
    // The summary is written when the object goes out of scope, so the scope decides where it
    // appears in the log. This is also why copying is deleted: each copy would write its own
    // summary.
    ~CappedWarnings() {
        if (more_ != 0) LogWarn("[Scene] ... and " + std::to_string(more_) + " more " + rest_);
    }
    CappedWarnings(const CappedWarnings&) = delete;
    CappedWarnings& operator=(const CappedWarnings&) = delete;
    // The weight matters only past the cap: a named message takes one of the 100 places whatever
    // its weight, while a later one adds its full weight to the summary. A 101st run of 5 dropped
    // lines therefore counts as 5 more.
    void Warn(uint32_t line, const std::string& message, uint32_t weight = 1) {
        if (named_ == 100) {
            more_ += weight;
            return;
        }
        ++named_;
        // Named so that it lives until Placed has run; an unnamed temporary would already be gone
        // by then.
        const ScenePlace::Line place(line);
        LogWarn(ScenePlace::Placed(message));
    }

private:
    std::string rest_;
    uint32_t named_ = 0;
    uint64_t more_ = 0;
};

}  // namespace

void SceneLoadSteps::WarnAboutText(const SidecarTree& tree, const Sidecar::ParseNotes& notes) {
    std::map<std::string, uint32_t> firstLine;
    for (const Sidecar::ParseNotes::RepeatedKey& r : notes.repeated)
        if (r.path.size() == 1) {
            auto [at, made] = firstLine.try_emplace(r.path[0], r.earlierLine);
            if (!made) at->second = std::min(at->second, r.earlierLine);
        }
    {
        // Each kind of warning has its own block, so its summary is written before the next kind
        // begins.
        CappedWarnings unknown("top-level keys that name no scene block");
        for (const auto& [key, child] : tree.children) {
            // The search needs kSceneBlocks in byte order; a block name added out of order could
            // be reported as unknown. The message below spells out the names again and must be
            // changed along with the array.
            if (std::binary_search(std::begin(kSceneBlocks), std::end(kSceneBlocks), key,
                                   [](const std::string& a, const std::string& b) { return a < b; }))
                continue;
            const auto first = firstLine.find(key);
            unknown.Warn(first == firstLine.end() ? child.line : std::min(child.line, first->second),
                         "[Scene] '" + key +
                             "' is no scene block (configs, entities, input, lods, render, shadowmeshes, ui, "
                             "update) -- its lines are not read");
        }
    }
    {
        CappedWarnings twice("entity names given twice");
        // A path of two parts under "entities" is an entity name; keys repeated deeper inside an
        // entity are not reported here.
        for (const Sidecar::ParseNotes::RepeatedKey& r : notes.repeated)
            if (r.path.size() == 2 && r.path[0] == "entities")
                twice.Warn(r.line, "[Scene] a second entity named '" + r.path[1] + "' (the earlier one at line " +
                                       std::to_string(r.earlierLine) +
                                       ") -- the two make one entity: their lines are merged, and a line both "
                                       "give takes the later value");
    }
    CappedWarnings dropped("lines whose indentation no open block takes, not read");
    const std::string head = "[Scene] no open block takes this line's indentation -- ";
    for (const Sidecar::ParseNotes::DroppedRun& run : notes.dropped)
        dropped.Warn(run.firstLine,
                     head + (run.lines == 1   ? std::string("it is not read")
                             : run.lines == 2 ? "it and the line after it (line " + std::to_string(run.lastLine) +
                                                    ") are not read"
                                              : "it and the " + std::to_string(run.lines - 1) +
                                                    " lines after it, to line " + std::to_string(run.lastLine) +
                                                    ", are not read"),
                     run.lines);
}

void SceneLoadSteps::CreateDeferredTables(const SidecarTree&, uint32_t mask) {
    if (DeferredTables::PendingCount() == 0) return;
    // The tables stay deferred when the mask has bit 0 or 1 and nothing outside bits 0, 1, 4 and
    // 6. So 0x11 returns here, while 0x10 (neither low bit), 0x05 (bit 2) and 0 go on to create
    // them.
    if ((mask & 0x03u) != 0 && (mask & ~0x53u) == 0) return;
    const TableCreationCounts c = DeferredTables::CreateAll();
    LogInfo("[DoDB] the scene created the " + std::to_string(c.created) + " tables the UI boot deferred (failed=" +
            std::to_string(c.failed) + ")");
}

void SceneLoadSteps::ApplyConfigs(const SidecarTree& tree) {
    const auto it = tree.children.find("configs");
    if (it != tree.children.end()) Scene::ApplyConfigs(it->second, EngineSceneConfig());
}

void SceneLoadSteps::LoadEntities(const SidecarTree& tree, const std::string& path) {
    // A scene without entities still goes through LoadAll, with an empty tree. The returned count
    // can be dropped because LoadAll reports it itself.
    static const SidecarTree kEmpty;
    const auto it = tree.children.find("entities");
    (void)EntityLines::LoadAll(it == tree.children.end() ? kEmpty : it->second, path);
}

// Each item reads "mesh uuid, level count". A line that is too short, asks for fewer than two
// levels or names a mesh that cannot be had is skipped, and the others still apply.
void SceneLoadSteps::ApplyLods(const SidecarTree& tree) {
    const std::vector<SidecarTree>* items = Items(tree, "lods");
    if (items == nullptr) return;
    // One factor for each level, falling from first to last, so the value computed from it rises
    // with the level. The loop's limit of 8 is the length of this array.
    static const float kFactor[8] = {0.5f, 0.2f, 0.08f, 0.04f, 0.02f, 0.015f, 0.012f, 0.01f};
    const SceneMeshServices& s = InstalledSceneMeshServices();
    uint32_t chains = 0;
    for (const SidecarTree& item : *items) {
        const ScenePlace::Line place(item);
        const std::vector<std::string> t = SplitByDelimiter(item.value, ',');
        if (t.size() < 2) continue;
        const int32_t levels = AtoI(t[1]);
        uint64_t uuid = 0;
        if (levels < 2 || !Scene::ReadAssetUuid(t[0], uuid)) continue;
        // Noting a missing service does not end the item. Without meshByUuid the base stays null
        // and the line is skipped; without lodMesh only the base is found and the chain fails the
        // two-entry test.
        if (!s.meshByUuid) ScenePlace::NoteMissingService("lods", "no mesh loader", "lods");
        else if (!s.lodMesh) ScenePlace::NoteMissingService("lods", "no level-of-detail mesh loader", "lods");
        Graphics::Mesh* base = s.meshByUuid ? s.meshByUuid(uuid) : nullptr;
        if (base == nullptr) continue;
        float size = 0;
        {
            float d2 = 0;
            for (int i = 0; i < 3; ++i) {
                const float d = base->bounds.max[i] - base->bounds.min[i];
                d2 += d * d;
            }
            size = std::sqrt(d2);
        }
        // Written as a negation so that a NaN size is caught as well as zero; either would
        // otherwise spoil every value of the chain.
        if (!(size > 0)) size = 1.0f;
        // Up to eight entries can be written, so kMaxEntries must not be smaller than that.
        LodChains::Entry entries[LodChains::kMaxEntries];
        uint32_t count = 0;
        for (int32_t j = 0; j < levels && j < 8; ++j) {
            Graphics::Mesh* mesh = j == 0 ? base : (s.lodMesh ? s.lodMesh(uuid, uint32_t(j)) : nullptr);
            // A level without a mesh leaves no gap in the entries, and the later ones keep the
            // factor of their own level because j, not count, picks it.
            if (mesh == nullptr) continue;
            // For a size of 10, level 0 gets 10 / (1.1547 * 0.5), about 17.3, level 1 about 43.3
            // and level 7 about 866.
            entries[count++] = {Rendering::MeshRegistry::IdOf(mesh), size / (1.1547f * kFactor[j])};
        }
        if (count < 2) continue;
        LodChains::Set(Rendering::MeshRegistry::IdOf(base), entries, count);
        ++chains;
    }
    // Comes after the loop so that all chains of the block are set when they are wired. It runs
    // for a block without valid lines too, but not when the block is absent.
    LodChains::Wire();
    LogInfo("Scene: wired " + std::to_string(chains) + " LOD chain(s).");
}

void SceneLoadSteps::ApplyShadowMeshes(const SidecarTree& tree) {
    // Cleared before the block is looked up, so a scene without shadow meshes does not keep the
    // pairs of the last one.
    ShadowMeshMap().clear();
    const std::vector<SidecarTree>* items = Items(tree, "shadowmeshes");
    if (items == nullptr) return;
    const SceneMeshServices& s = InstalledSceneMeshServices();
    uint32_t count = 0;
    for (const SidecarTree& item : *items) {
        const ScenePlace::Line place(item);
        const std::vector<std::string> t = SplitByDelimiter(item.value, ',');
        if (t.size() < 2) continue;
        if (!s.meshByUuid) ScenePlace::NoteMissingService("shadowmeshes", "no mesh loader", "shadowmeshes");
        uint64_t a = 0, b = 0;
        // The uuid is read before the service is tested, and a uuid that cannot be read gives
        // null, as a missing service does. Both meshes are needed for a pair.
        Graphics::Mesh* mesh = Scene::ReadAssetUuid(t[0], a) && s.meshByUuid ? s.meshByUuid(a) : nullptr;
        Graphics::Mesh* shadow = Scene::ReadAssetUuid(t[1], b) && s.meshByUuid ? s.meshByUuid(b) : nullptr;
        if (mesh == nullptr || shadow == nullptr) continue;
        ++count;
        const uint32_t id = Rendering::MeshRegistry::IdOf(mesh), shadowId = Rendering::MeshRegistry::IdOf(shadow);
        // An id of 0 is never stored, on either side. When a mesh is listed twice, the later
        // line's shadow replaces the earlier one.
        if (id != 0 && shadowId != 0) ShadowMeshMap()[id] = shadowId;
    }
    LogInfo("Scene: registered " + std::to_string(count) + " shadow mesh(es).");
}

// Returns how many documents loaded successfully. Blank items are passed over, and a document that
// fails does not keep the following ones from loading.
uint32_t SceneLoadSteps::ApplyUiDocuments(const SidecarTree& tree) {
    const std::vector<SidecarTree>* items = Items(tree, "ui");
    if (items == nullptr) return 0;
    uint32_t applied = 0;
    for (const SidecarTree& item : *items) {
        const std::string& v = item.value;
        const size_t b = v.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
        const size_t e = v.find_last_not_of(" \t\r\n");
        // Both ends are inclusive, hence the + 1: "  a.ui " has b = 2 and e = 5, which gives the 4
        // characters of "a.ui".
        if (Ui::UiDoc::LoadAsset(v.substr(b, e - b + 1)).ok) ++applied;
    }
    return applied;
}

void SceneLoadSteps::LoadBakeManifest(const std::string& path) {
    // The reset goes first; after the load it would act on the bake state of the new scene.
    Ui::UiBake::ResetForScene();
    Ui::UiBake::LoadForScene(path);
}

}  // namespace Oskeldar::Quorvane
