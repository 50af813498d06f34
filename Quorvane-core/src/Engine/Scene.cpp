#include "Engine/Scene.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string_view>

#include "Assets/Sidecar.h"
#include "Csg/CsgBrush.h"
#include "Csg/CsgDeferredAttach.h"
#include "Csg/CsgSystems.h"
#include "Host/EngineServices.h"
#include "Engine/DrawDecision.h"
#include "Engine/RenderFrame.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Scene/LinePlace.h"
#include "Scene/PostProcessBit.h"
#include "Systems/Engine/EngineSystems.h"
#include "Systems/Sprite2D/Sprite2DRendering.h"
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "graphics/TextureRoute.h"

namespace Oskeldar::Quorvane {
namespace {

Scene*& ArmedScene() {
    static Scene* armed = nullptr;
    return armed;
}

bool Lists(const SidecarTree& tree, const char* block, const char* item) {
    const auto it = tree.children.find(block);
    if (it == tree.children.end()) return false;
    for (const SidecarTree& entry : it->second.items)
        if (entry.value == item) return true;
    return false;
}

const std::vector<SidecarTree>* Items(const SidecarTree& tree, const char* block) {
    const auto it = tree.children.find(block);
    return it == tree.children.end() ? nullptr : &it->second.items;
}

const char* CurrentModeName() { return Graphics::RenderModeName(uint8_t(Graphics::GetRenderMode())); }

// The engine's built-in names, then what the scene loader adds (the CSG systems).
void RegisterEngineFactories() {
    Systems::RegisterEngineSystems();
    CallIf(Services().registerEngineSystems);
}

void BrushCreated() {
    if (Scene* scene = ArmedScene()) scene->OnFirstCsgBrush();
}

void DeferredCsgAttach() {
    if (Scene* scene = ArmedScene(); scene && CsgBrush::TableExists() != 0) scene->OnFirstCsgBrush();
}

}  // namespace

Scene::~Scene() {
    if (ArmedScene() == this) {
        ArmedScene() = nullptr;
        CsgBrush::SetCreatedHook(nullptr);
    }
    updateSystems.clear();
    inputSystems.clear();
    renderSystems.clear();
    otherSystems.clear();
}

Scene* Scene::Armed() { return ArmedScene(); }

Systems::ISystem* Scene::FindSystem(const char* systemName) const { return Systems::FindSystem(updateSystems, systemName); }

void Scene::CreateListedSystem(const std::string& systemName, uint8_t phase) {
    Systems::SystemList& list =
        phase == Systems::kPhaseRender ? renderSystems : phase == Systems::kPhaseInput ? inputSystems : updateSystems;
    Systems::CreateListedSystem(systemName, phase, list);
}

// The built-in names are registered before every resolve; a repeat changes nothing.
void Scene::CreateRenderSystems(Scene& scene, const std::vector<std::string>& names) {
    RegisterEngineFactories();
    EnsurePipelineFeatures(RenderSystemMask(names));
    for (const auto& n : names) Systems::CreateListedSystem(n, Systems::kPhaseRender, scene.renderSystems);
}

void Scene::CreateUpdateSystems(Scene& scene, const std::vector<std::string>& names) {
    RegisterEngineFactories();
    for (const auto& n : names) Systems::CreateListedSystem(n, Systems::kPhaseUpdate, scene.updateSystems);
}

bool Scene::NeedsUiInput(const SidecarTree& tree) { return Lists(tree, "update", "UiLayout") && !Lists(tree, "update", "UiInput"); }

bool Scene::NeedsUiShortcut(const SidecarTree& tree) {
    return Lists(tree, "update", "UiLayout") && !Lists(tree, "update", "UiShortcut");
}

bool Scene::ListsCsg(const SidecarTree& tree) {
    return Lists(tree, "update", "CsgBrush") || Lists(tree, "update", "Csg") || Lists(tree, "render", "CsgBrushRendering");
}

uint32_t Scene::TreeFeatureMask(const SidecarTree& tree, uint32_t postProcessBit) {
    std::vector<std::string> names;
    if (const auto* items = Items(tree, "render"))
        for (const SidecarTree& item : *items) names.push_back(item.value);
    uint32_t mask = RenderSystemMask(names);
    if (mask != 0) mask |= postProcessBit;
    return mask;
}

namespace {

// The first byte of the text that scene text never holds (NUL, a control byte other than
// tab, line feed and carriage return, or DEL), or npos. Random bytes meet one within a few
// bytes; a text in any 8-bit encoding meets none.
size_t FirstNonTextByte(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return i;
    }
    return std::string_view::npos;
}

std::string Hex2(unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    return {'0', 'x', digits[c >> 4], digits[c & 15]};
}

// The one read of a scene file, whoever asks first (the boot's mask or the load): the
// tree, why the file is no scene text (empty when it is), and what the parse passed over.
// A leading UTF-8 byte-order mark is no part of the text (it would glue itself to the
// first key and drop that whole block).
SidecarTree ReadCheckedSceneFile(const std::string& path, std::string& why, Sidecar::ParseNotes& notes) {
    why.clear();
    notes = {};
    FileRefusal refusal = FileRefusal::None;
    const int fd = OpenRegularFile(path, &refusal);
    if (fd < 0) {
        why = refusal == FileRefusal::Missing      ? "there is no file at the path"
              : refusal == FileRefusal::NotRegular ? "it is not a regular file"
                                                   : "the file cannot be opened";
        return Sidecar::ReadFile(path);  // empty, with the text reader's own message
    }
    ::close(fd);
    std::string text;
    if (!ReadWholeFile(path, text)) {
        why = "the file cannot be read";
        return Sidecar::Parse(std::string());
    }
    if (const size_t bad = FirstNonTextByte(text); bad != std::string_view::npos) {
        // The text reader would cut the file at a NUL and load what came before.
        why = text[bad] == '\0' ? "the file holds a NUL byte at offset " + std::to_string(bad) + ", so it is not scene text"
                                : "the file holds the control byte " + Hex2(static_cast<unsigned char>(text[bad])) +
                                      " at offset " + std::to_string(bad) + ", so it is not scene text";
        return Sidecar::Parse(std::string());
    }
    if (text.empty()) {
        why = "the file is empty";
        return Sidecar::Parse(std::string());
    }
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark) text.erase(0, kByteOrderMark.size());
    SidecarTree tree = Sidecar::Parse(TextModeText(std::move(text)), &notes, Sidecar::DashLines::Keys);
    if (tree.children.empty() && tree.items.empty()) why = "the file holds no key or item line, so it holds no scene";
    return tree;
}

// The boot reads the scene's feature mask and then loads the same file: what the first
// read found is kept for the load, so a large file is read and parsed once. One entry,
// taken by the load of that path (main thread only).
struct KeptTree {
    std::string path;
    std::unique_ptr<SidecarTree> tree;
    std::string why;
    Sidecar::ParseNotes notes;
};
KeptTree& Kept() {
    static KeptTree k;
    return k;
}

}  // namespace

uint32_t Scene::FileFeatureMask(const std::string& path) {
    KeptTree& k = Kept();
    k.tree = std::make_unique<SidecarTree>(ReadCheckedSceneFile(path, k.why, k.notes));
    k.path = path;
    return TreeFeatureMask(*k.tree, ScenePostProcessBit(*k.tree));
}

SidecarTree Scene::ReadSceneTree(const std::string& path, std::string* failure, Sidecar::ParseNotes* notes) {
    KeptTree& k = Kept();
    std::string why;
    Sidecar::ParseNotes passed;
    SidecarTree tree;
    if (k.tree && k.path == path) {
        tree = std::move(*k.tree);
        why = std::move(k.why);
        passed = std::move(k.notes);
    } else {
        tree = ReadCheckedSceneFile(path, why, passed);
    }
    k = KeptTree{};
    if (failure) *failure = std::move(why);
    if (notes) *notes = std::move(passed);
    return tree;
}

namespace {

std::string& PendingSwitchPath() {
    static std::string path;
    return path;
}

}  // namespace

void Scene::RequestSwitch(std::string path) { PendingSwitchPath() = std::move(path); }

bool Scene::TakePendingSwitchPath(std::string& out) {
    std::string& pending = PendingSwitchPath();
    if (pending.empty()) return false;
    out = std::move(pending);
    pending.clear();
    return true;
}

void Scene::StoreLastScenePath(const std::string& path) {
    std::ofstream out("editor.last-scene.txt", std::ios::binary | std::ios::trunc);
    if (out) out << path << "\n";
}

void Scene::TearDownSystems(Scene& scene) { scene.Clear(); }

bool Scene::CreateRenderSystemsFromDoc(const SidecarTree& tree, Systems::ISystem** sprite2D) {
    if (const auto* items = Items(tree, "render"))
        for (const SidecarTree& item : *items) {
            LogInfo(item.value);
            const ScenePlace::Line place(item);
            Systems::CreateListedSystem(item.value, Systems::kPhaseRender, renderSystems, ScenePlace::Prefix());
        }
    sceneRenderCount = renderSystems.size();
    const bool hasSorted = std::any_of(renderSystems.begin(), renderSystems.end(), [](const auto& s) {
        return dynamic_cast<const Rendering::Systems::SortedSubmissionRenderingSystem*>(s.get()) != nullptr;
    });
    // The sprite renderer draws the scene's sprites unless the sorted renderer is there.
    Rendering::Systems::Sprite2DRenderingSystem* sprite = nullptr;
    for (auto& s : renderSystems)
        if ((sprite = dynamic_cast<Rendering::Systems::Sprite2DRenderingSystem*>(s.get()))) break;
    if (sprite) sprite->Sprite2DRenderingEnabled = hasSorted ? 0 : 1;
    if (sprite2D) *sprite2D = sprite;
    return hasSorted;
}

void Scene::CreateSystemsFromDoc(const SidecarTree& tree, uint32_t postProcessBit) {
    if (const auto* items = Items(tree, "update"))
        for (const SidecarTree& item : *items) {
            const ScenePlace::Line place(item);
            Systems::CreateListedSystem(item.value, Systems::kPhaseUpdate, updateSystems, ScenePlace::Prefix());
        }
    worldMatrixSystem = FindSystem("WorldMatrixSystem");
    sceneUpdateCount = updateSystems.size();
    if (ListsCsg(tree) || CsgBrush::TableExists() != 0) AttachCsgSystems(false);
    if (NeedsUiInput(tree)) CreateListedSystem("UiInput", Systems::kPhaseUpdate);
    if (NeedsUiShortcut(tree)) CreateListedSystem("UiShortcut", Systems::kPhaseUpdate);
    EnsurePipelineFeatures(TreeFeatureMask(tree, postProcessBit));
    if (const auto* items = Items(tree, "input"))
        for (const SidecarTree& item : *items) {
            const ScenePlace::Line place(item);
            Systems::CreateListedSystem(item.value, Systems::kPhaseInput, inputSystems, ScenePlace::Prefix());
        }
    LogInfo(std::string("(render mode: ") + CurrentModeName() + ")");
    Systems::ISystem* sprite = nullptr;
    const bool hasSorted = CreateRenderSystemsFromDoc(tree, &sprite);
    if (hasSorted && !Lists(tree, "update", "DistanceToPlayerSquare")) {
        CreateListedSystem("DistanceToPlayerSquare", Systems::kPhaseUpdate);
        LogInfo("Auto-registered DistanceToPlayerSquare (required by the sorted mesh renderer for LOD distance culling).");
    }
}

void Scene::AttachCsgSystems(bool start) {
    Systems::SystemList made;
    for (const char* n : {"CsgBrush", "Csg"}) {
        if (FindSystem(n)) continue;
        Csg::RegisterCsgSystems();
        Systems::CreateListedSystem(n, Systems::kPhaseUpdate, made);
    }
    if (start)
        for (auto& s : made) s->Start();
    auto at = updateSystems.end();
    if (sceneUpdateCount < updateSystems.size()) at = std::next(updateSystems.begin(), std::ptrdiff_t(sceneUpdateCount));
    updateSystems.splice(at, made);
    csgBrushSystem = FindSystem("CsgBrush");
    csgSystem = FindSystem("Csg");
    csgAttached = true;
}

void Scene::OnFirstCsgBrush() {
    if (loading || csgAttached) return;
    AttachCsgSystems(started);
    RebuildUiSystems();
    LogInfo("[Scene] first CSG brush: CSG systems attached");
}

void Scene::ArmCsgAttach() {
    ArmedScene() = this;
    CsgBrush::SetCreatedHook(&BrushCreated);
    CsgDeferredAttach::Queue("Scene.CsgSystems", &DeferredCsgAttach);
    std::vector<Systems::ISystem*> all;
    for (Systems::SystemList* list : {&updateSystems, &inputSystems, &renderSystems})
        for (auto& s : *list)
            if (s) all.push_back(s.get());
    started = true;
    for (Systems::ISystem* s : all) s->Start();
}

void Scene::RebuildUiSystems() {
    uiSystems.clear();
    for (Systems::SystemList* list : {&updateSystems, &inputSystems})
        for (auto& s : *list)
            if (s && s->IsUiSystem()) uiSystems.push_back(s.get());
}

void Scene::RebuildRenderSystems() {
    if (sourcePath.empty()) {
        LogWarn("[Scene] RebuildRenderSystems called on a scene with no source path (in-memory scene); cannot re-read "
                "the render: block. Skipping.");
        return;
    }
    renderSystems.clear();
    const SidecarTree tree = ReadSceneTree(sourcePath);
    EnsurePipelineFeatures(TreeFeatureMask(tree, ScenePostProcessBit(tree)));
    LogInfo(std::string("[Scene] Rebuilding render systems for mode: ") + CurrentModeName());
    Systems::ISystem* sprite = nullptr;
    (void)CreateRenderSystemsFromDoc(tree, &sprite);
    for (auto& s : renderSystems)
        if (s) s->Start();
}

void Scene::BroadcastTeardown() {
    for (Systems::SystemList* list : {&updateSystems, &inputSystems, &renderSystems})
        for (auto& s : *list)
            if (s) s->OnSceneTeardown();
}

void Scene::Clear() {
    BroadcastTeardown();
    updateSystems.clear();
    inputSystems.clear();
    sceneUpdateCount = ~uint64_t(0);
    sceneRenderCount = ~uint64_t(0);
    worldMatrixSystem = csgBrushSystem = csgSystem = nullptr;
    started = csgAttached = false;
    uiSystems.clear();
    CallIf(Services().resetUiInput);
    renderSystems.clear();
}

}  // namespace Oskeldar::Quorvane
