// The browser's scene file booted as the browser boots the engine (its host options, the
// UI host switch on, offscreen on the software Vulkan driver under an X display): the
// feature mask read before the load, the tables the UI boot defers and the load keeps
// deferred, the system lists as far as their classes are in the build with every missing
// one named, and the UI camera's row naming a registered frame buffer of the window size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Assets/Catalogue.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoad/SceneLoad.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Ui/Documents/CanvasSources.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/Textures/Texture.h"
#include "Shell/Engine/BrowserBoot.h"
#include "Support/EngineTestSupport.h"
#include "graphics/FrameBuffer.h"

using namespace Oskeldar::Quorvane;

namespace {

class BrowserScene : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        saved_ = MutableEngineServices();
        InstallSceneLoader();
        std::filesystem::copy_file(QV_BROWSER_SCENE, Dir() / "BrevantaView.qvscene");
    }
    void TearDown() override {
        EngineHost::Shutdown();
        MutableEngineServices() = saved_;
        ::unsetenv("QUORVANE_SCENE");
        QvTest::TempDirTest::TearDown();
    }
    EngineServices saved_;
};

std::vector<std::string> Names(const Systems::SystemList& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.emplace_back(s->GetName());
    return out;
}

TEST_F(BrowserScene, BootsTheUiWorldWithItsCameraAndKeepsTheSceneTablesDeferred) {
    const std::string path = (Dir() / "BrevantaView.qvscene").string();
    EXPECT_EQ(Scene::FileFeatureMask(path), 0x11u);
    ::setenv("QUORVANE_SCENE", path.c_str(), 1);
    static bool ready = true;
    EngineHostConfig cfg = Oskeldar::Brevanta::Browser::MakeHostOptions(Dir().string(), ready, "Brevanta", 640, 400, 1, nullptr);
    cfg.pipelineBoot = 0;
    const BootResult boot = EngineHost::Boot(cfg);
    ASSERT_TRUE(boot.ok) << boot.message;
    EXPECT_TRUE(QvTest::LogHas("[INFO] Scene::Load complete: " + path));

    // Every table but the UI ones and Camera2D is deferred, and still is after the load.
    std::vector<std::string> deferred;
    for (const TableDecl& d : DeferredTables::List()) deferred.push_back(d.name);
    const EngineManifest manifest = EngineManifest::ReadFile(EngineManifest::ResolvePath());
    EXPECT_EQ(deferred, DeferredTables::DeferredNames(manifest));
    EXPECT_FALSE(deferred.empty());
    EXPECT_EQ(std::count(deferred.begin(), deferred.end(), "Camera2D"), 0);
    for (const std::string& m : QvTest::LogMessages())
        EXPECT_EQ(m.find("the scene created the"), std::string::npos) << m;

    // The lists as far as their classes are in this build; each missing name said once.
    Scene& scene = *EngineHost::Instance().scene;
    // UiLayout's group makes its linked members around the layout system; UiInput is added
    // after a listed UiLayout and brings UiScroll; UiShortcut brings UiTextInput.
    EXPECT_EQ(Names(scene.updateSystems),
              (std::vector<std::string>{"MoveByVelocity2DSystem", "UiCanvasMetricsSystem", "UiHierarchySystem",
                                        "UiImageSystem", "UiTextShapeSystem", "UiLayoutSystem", "UiVectorSystem",
                                        "UiPaintSystem", "UiModelSystem", "UiInputSystem", "UiScrollSystem",
                                        "UiShortcutSystem", "UiTextInputSystem"}));
    EXPECT_EQ(Names(scene.renderSystems), (std::vector<std::string>{"UiScreenRenderingSystem", "UiTextRenderingSystem"}));
    EXPECT_TRUE(scene.started);
    std::vector<std::string> warnings;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] Scene lists ", 0) == 0) warnings.push_back(m.substr(7));
    const std::vector<std::string> want = {};
    EXPECT_EQ(warnings, want);

    // One Camera2D row: the default tags and a registered frame buffer of the window's size.
    const uint64_t camera = EntityRegistry::Instance().FindByName("ViewCamera");
    ASSERT_NE(camera, 0u);
    Ecs::DoDB::TableHandle table("Camera2D", 8);
    ASSERT_EQ(table.RowCount(), 1u);
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(camera, "Camera2D", &row));
    const auto* tags = static_cast<const uint64_t*>(table.ColumnData("tags"));
    const auto* handles = static_cast<const uint64_t*>(table.ColumnData("framebuffer_handle"));
    ASSERT_NE(tags, nullptr);
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(tags[row], 0x3u);
    Graphics::FrameBuffer* fb = Graphics::FrameBuffer::FromHandle(handles[row]);
    ASSERT_NE(fb, nullptr);
    const Graphics::Window& window = *EngineHost::Instance().application->window;
    EXPECT_EQ(int(fb->width), window.width);
    EXPECT_EQ(int(fb->height), window.height);
    bool readyTarget = false;
    EXPECT_EQ(Ecs::DoDB::CameraQueries::ResolveFrameBuffer(handles[row], &readyTarget), fb);
    EXPECT_TRUE(readyTarget);

    // A value written into the column from outside names no frame buffer.
    const uint64_t forged = reinterpret_cast<uint64_t>(fb);
    EXPECT_EQ(Ecs::DoDB::CameraQueries::ResolveFrameBuffer(forged), nullptr);
    EXPECT_EQ(Graphics::FrameBuffer::FromHandle(forged), nullptr);
    // One host frame publishes the window's viewport and the pointer.
    EXPECT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(PublishedPointer::Instance().set, 1);
    EXPECT_EQ(CurrentFrameViewport().width, float(window.width));
    EXPECT_EQ(CurrentFrameViewport().height, float(window.height));
    EXPECT_TRUE(CurrentFrameViewport().valid);
}

TEST_F(BrowserScene, TheSampleSceneAppliesItsDocumentWhenNoSceneIsNamed) {
    ::unsetenv("QUORVANE_SCENE");
    std::filesystem::copy(QV_ASSET_ROOT, Dir() / "Assets", std::filesystem::copy_options::recursive);
    MutableEngineServices().scanAssetRoots = [](bool all) { AssetsRepository::ScanAssetRoots(all); };
    static bool ready = true;
    EngineHostConfig cfg = Oskeldar::Brevanta::Browser::MakeHostOptions(Dir().string(), ready, "Brevanta", 320, 200, 1, nullptr);
    const BootResult boot = EngineHost::Boot(cfg);
    ASSERT_TRUE(boot.ok) << boot.message;
    EXPECT_TRUE(QvTest::LogHas("[INFO] Scene::Load complete: Assets/Scenes/SampleScene.qvscene"));
    EXPECT_TRUE(QvTest::LogHas("[INFO]   1 UI document(s) applied"));
    // Its canvas row exists.
    uint64_t canvas = 0;
    const std::string prefix = "[INFO] [UiDoc] Assets/UI/Sample.uidoc -> canvas ";
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind(prefix, 0) == 0) canvas = std::stoull(m.substr(prefix.size()));
    ASSERT_NE(canvas, 0u);
    uint32_t row = 0;
    EXPECT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(canvas, "UiCanvas", &row));
    // The document asset recorded where the canvas came from.
    EXPECT_EQ(Ui::UiDoc::CanvasSourceOf(canvas), "Assets/UI/Sample.uidoc");
    EXPECT_EQ(Ui::UiDoc::CanvasSourceCount(), 1u);
}

TEST_F(BrowserScene, SpritesNameCataloguedImagesLoadedOnce) {
    std::filesystem::create_directories(Dir() / "Assets/Pictures");
    std::filesystem::copy_file(QV_ICON_PNG, Dir() / "Assets/Pictures/icon.png");
    QvTest::WriteWhole(Dir() / "Assets/Pictures/icon.png.mt", "uuid:7E57C0DE12345678\n");
    QvTest::WriteWhole(Dir() / "sprites.qvscene",
                       "entities:\n  A:\n    Sprite: 7E57C0DE12345678\n  B:\n    Sprite: 7E57C0DE12345678\n"
                       "  C:\n    Sprite: 1234\n");
    ::setenv("QUORVANE_SCENE", (Dir() / "sprites.qvscene").c_str(), 1);
    MutableEngineServices().scanAssetRoots = [](bool all) { AssetsRepository::ScanAssetRoots(all); };
    static bool ready = true;
    EngineHostConfig cfg = Oskeldar::Brevanta::Browser::MakeHostOptions(Dir().string(), ready, "Brevanta", 320, 200, 0, nullptr);
    const BootResult boot = EngineHost::Boot(cfg);
    ASSERT_TRUE(boot.ok) << boot.message;
    auto sprite = [](const char* name) {
        uint32_t row = 0;
        const uint64_t e = EntityRegistry::Instance().FindByName(name);
        if (e == 0 || !Ecs::DoDB::TryFindEntityRowInTable(e, "Sprite2D", &row)) return ~0u;
        return static_cast<const uint32_t*>(Ecs::DoDB::TableHandle("Sprite2D", 8).ColumnData("sprite_id"))[row];
    };
    const uint32_t a = sprite("A"), b = sprite("B"), c = sprite("C");
    ASSERT_NE(a, ~0u);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);  // the same image, loaded once
    EXPECT_EQ(c, 0u);  // an uncatalogued uuid names no texture
    Graphics::Texture* texture = Ui::SpriteTextureTable::Texture(a);
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->view, nullptr);
}

}  // namespace
