// Sprites of a scene booted as quorvane-run boots it (offscreen on lavapipe, validation
// on), whose render list holds only the sprite renderer: the 2D camera's frame buffer is
// what reaches the screen, so the screenshot shows each sprite where the camera's constants
// put it, in `z` order, mirrored, on its sheet frame and in its tint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/Scene.h"
#include "Support/EngineHostFixture.h"
#include "Systems/Sprite2D/Sprite2DRendering.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0}, kWhite{255, 255, 255};

// A 4 x 4 texture whose quadrants (top-left, top-right, bottom-left, bottom-right) have
// the given colours.
void WriteQuadrants(const fs::path& path, Rgb tl, Rgb tr, Rgb bl, Rgb br) {
    uint8_t px[4 * 4 * 4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const Rgb c = y < 2 ? (x < 2 ? tl : tr) : (x < 2 ? bl : br);
            uint8_t* p = px + (y * 4 + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    ASSERT_NE(stbi_write_png(path.c_str(), 4, 4, 4, px, 16), 0) << path;
}

class Sprite2DSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("VK_INSTANCE_LAYERS");
        QvTest::EngineHostFixture::TearDown();
    }
    void Texture(const std::string& name, const std::string& sidecar, Rgb tl, Rgb tr, Rgb bl, Rgb br) {
        WriteQuadrants(Dir() / "Assets/Textures" / (name + ".png"), tl, tr, bl, br);
        QvTest::WriteWhole(Dir() / "Assets/Textures" / (name + ".png.mt"), sidecar);
    }
    static BootResult BootAsQuorvaneRun() {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return EngineHost::Boot(config);
    }
    // The RGB of the screenshot at (x, y).
    Rgb At(int x, int y) const {
        const uint8_t* p = shot_.data() + (size_t(y) * size_t(w_) + size_t(x)) * 4;
        return {p[0], p[1], p[2]};
    }
    static bool Near(Rgb a, Rgb b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }
    // The bounding box of the pixels within `tolerance` of `c` inside the search window.
    struct Box {
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // right and bottom exclusive
    };
    Box Find(Rgb c, int x0, int y0, int x1, int y1, int tolerance = 2) const {
        Box b;
        for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w_); ++x)
                if (Near(At(x, y), c, tolerance)) {
                    b.left = std::min(b.left, x), b.top = std::min(b.top, y);
                    b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
                }
        return b;
    }
    // Boots the scene with a screenshot requested, runs `afterBoot`, steps frames until the
    // screenshot ends the run and reads it; the captured log.
    std::string Run(const std::string& scene, const std::function<void()>& afterBoot = {}) {
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Sprites.qvscene", scene);
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Sprites.qvscene", 1);
        ::setenv("QUORVANE_SCREENSHOT", "sprites.png", 1);
        Detail::ResetFrameRenderingForTesting();
        std::string log = QvTest::CaptureLog([&] {
            const BootResult boot = BootAsQuorvaneRun();
            ASSERT_TRUE(boot.ok) << boot.message;
            if (afterBoot) afterBoot();
            int steps = 0;
            while (EngineHost::Frame(1.0 / 60.0)) ASSERT_LT(++steps, 2000) << "no screenshot";
        });
        EXPECT_EQ(log.find("but no system is registered"), std::string::npos) << log;
        EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
        EXPECT_EQ(log.find("VUID"), std::string::npos) << log;
        int n = 0;
        unsigned char* px = stbi_load((Dir() / "sprites.png").c_str(), &w_, &h_, &n, 4);
        EXPECT_NE(px, nullptr) << log;
        if (px) {
            shot_.assign(px, px + size_t(w_) * size_t(h_) * 4);
            stbi_image_free(px);
        }
        return log;
    }
    // The scene's sprite renderers.
    static std::vector<Rendering::Systems::Sprite2DRenderingSystem*> SpriteRenderers() {
        std::vector<Rendering::Systems::Sprite2DRenderingSystem*> out;
        if (Scene* scene = EngineHost::Instance().scene.get())
            for (const auto& s : scene->renderSystems)
                if (auto* r = dynamic_cast<Rendering::Systems::Sprite2DRenderingSystem*>(s.get())) out.push_back(r);
        return out;
    }
    // The entity's cell of a column.
    template <typename T>
    static T* CellOf(const char* table, const char* column, const char* entityName) {
        const uint64_t entity = EntityRegistry::Instance().FindByName(entityName);
        uint32_t row = 0;
        if (entity == 0 || !Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row)) return nullptr;
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch) < 0) return nullptr;
        return static_cast<T*>(data) + row;
    }
    static const void* ColumnOf(const char* table, const char* column) {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        return dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch) < 0 ? nullptr : data;
    }
    uint64_t errors_ = 0;
    std::vector<uint8_t> shot_;
    int w_ = 0, h_ = 0;
};

std::string Name(const Rgb& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

TEST_F(Sprite2DSceneBoot, ASceneThatOnlyDrawsSpritesShowsThemWhereTheCameraPutsThem) {
    Texture("white", "uuid:5EED00000000A001\n", kWhite, kWhite, kWhite, kWhite);
    Texture("halves", "uuid:5EED00000000A002\n", kRed, kBlue, kRed, kBlue);
    Texture("sheet", "uuid:5EED00000000A003\natlas:2,2,4,8\n", kRed, kGreen, kBlue, kYellow);
    // The window is 160 x 100 and the camera 10 units high: 10 pixels a unit, x = 0 at
    // pixel 80 and y = 0 at pixel 50 (y up).
    const std::string log = Run(
        "entities:\n"
        "  View:\n    Camera2D: 10\n    Position2D: 0, 0\n"
        // Listed first, so only the sort puts it over the green one.
        "  Over:\n    Sprite: 5EED00000000A001\n    Position2D: -5, 2\n    Scale2D: 1, 1\n"
        "    Tint: 1, 0, 0\n    ZOrder: 0\n"
        "  Under:\n    Sprite: 5EED00000000A001\n    Position2D: -5, 2\n    Scale2D: 2, 2\n"
        "    Tint: 0, 1, 0\n    ZOrder: -1\n"
        "  Mirrored:\n    Sprite: 5EED00000000A002\n    Position2D: 0, 2\n    Scale2D: -2, 2\n"
        "  Sheet:\n    Sprite: 5EED00000000A003\n    Position2D: 4, 2\n    Scale2D: 2, 2\n"
        // Its centre is half a unit past the right edge; its corner reaches in.
        "  Edge:\n    Sprite: 5EED00000000A001\n    Position2D: 8.5, -3\n    Scale2D: 2, 2\n"
        "    Tint: 0, 0, 1\n"
        "  Tinted:\n    Sprite: 5EED00000000A001\n    Position2D: -5, -3\n    Scale2D: 2, 2\n"
        "    Tint: 0.2, 0.6, 0.4\n"
        "render:\n  -Sprite2DRendering\n",
        [] {
            // The sheet sprite shows frame 2 (bottom-left: blue); nothing animates it.
            uint16_t* frame = CellOf<uint16_t>("Sprite2DAnimated", "frame", "Sheet");
            ASSERT_NE(frame, nullptr);
            *frame = 2;
            // The same sheet in a table without frames: frame 0 (top-left: red).
            const uint32_t* sheet = CellOf<uint32_t>("Sprite2DAnimated", "sprite_id", "Sheet");
            ASSERT_NE(sheet, nullptr);
            const uint64_t entity = 0x5EED0000F00Dull, tags = 1;
            const float x = 4, y = -3;
            const uint16_t rot = 0;
            const int16_t scale = 512, z = 0;
            const uint32_t white = 0xFFFFFFFFu;
            const void* cells[] = {&entity, &x, &y, &rot, &scale, &scale, &z, sheet, &white, &tags};
            ASSERT_GE(Ecs::DoDB::InsertRow("Sprite2D", cells), 0);
        });
    ASSERT_FALSE(shot_.empty());
    // The loader handed the one sprite renderer out and noted that it draws the scene, and
    // does so again when the render systems are rebuilt.
    ASSERT_EQ(SpriteRenderers().size(), 1u);
    EXPECT_EQ(SpriteRenderers()[0]->Sprite2DRenderingEnabled, 1);
    EngineHost::Instance().scene->RebuildRenderSystems();
    ASSERT_EQ(SpriteRenderers().size(), 1u);
    EXPECT_EQ(SpriteRenderers()[0]->Sprite2DRenderingEnabled, 1);
    ASSERT_EQ(w_, 160);
    ASSERT_EQ(h_, 100);

    struct Expect {
        const char* what;
        Rgb colour;
        int left, top, right, bottom;  // the pixel rectangle the camera constants give
        int x0, y0, x1, y1;            // where to look for it
    };
    const Rgb tinted{51, 153, 102};
    const Expect cases[] = {
        {"z 0 over z -1", kRed, 25, 25, 35, 35, 15, 15, 45, 45},
        {"z -1 around it", kGreen, 20, 20, 40, 40, 15, 15, 45, 45},
        {"mirrored: blue on the left", kBlue, 70, 20, 80, 40, 65, 15, 95, 45},
        {"mirrored: red on the right", kRed, 80, 20, 90, 40, 65, 15, 95, 45},
        {"sheet frame 2", kBlue, 110, 20, 130, 40, 105, 15, 135, 45},
        {"centre outside, corner inside", kBlue, 155, 70, 160, 90, 140, 60, 160, 100},
        {"tint", tinted, 20, 70, 40, 90, 15, 60, 45, 100},
        {"a table without frames: frame 0", kRed, 110, 70, 130, 90, 105, 60, 135, 100},
    };
    for (const Expect& c : cases) {
        const Box b = Find(c.colour, c.x0, c.y0, c.x1, c.y1);
        EXPECT_NEAR(b.left, c.left, 1) << c.what << " " << Name(c.colour);
        EXPECT_NEAR(b.top, c.top, 1) << c.what;
        EXPECT_NEAR(b.right, c.right, 1) << c.what;
        EXPECT_NEAR(b.bottom, c.bottom, 1) << c.what;
    }
    // The red square covers the green one's middle; the tint is exact within 1/255.
    EXPECT_TRUE(Near(At(30, 30), kRed, 1)) << Name(At(30, 30));
    EXPECT_TRUE(Near(At(22, 22), kGreen, 1)) << Name(At(22, 22));
    EXPECT_TRUE(Near(At(30, 80), tinted, 1)) << Name(At(30, 80));
    // Around the sprites: the camera's clear colour.
    EXPECT_TRUE(Near(At(60, 60), Rgb{26, 26, 26}, 2)) << Name(At(60, 60));
}

// Without the bindless atlas (lavapipe has none) the draws follow the textures: A, B, A at
// one `z` sort into two draws, and sprites of one texture and `z` in two tables share a
// draw in which the later table's sprite covers the earlier one's.
TEST_F(Sprite2DSceneBoot, TexturesABAAtOneZAreTwoDrawsAndTablesKeepTheirOrder) {
    Texture("white", "uuid:5EED00000000A001\n", kWhite, kWhite, kWhite, kWhite);
    Texture("halves", "uuid:5EED00000000A002\n", kRed, kBlue, kRed, kBlue);
    const std::string log = Run(
        "entities:\n"
        "  View:\n    Camera2D: 10\n    Position2D: 0, 0\n"
        "  First:\n    Sprite: 5EED00000000A001\n    Position2D: -4, 0\n    Scale2D: 2, 2\n    Tint: 1, 0, 0\n"
        "  Middle:\n    Sprite: 5EED00000000A002\n    Position2D: 0, 0\n    Scale2D: 2, 2\n"
        "  Last:\n    Sprite: 5EED00000000A001\n    Position2D: 4, 0\n    Scale2D: 2, 2\n    Tint: 0, 1, 0\n"
        // The moving-sprite table, over the left half of First.
        "  Moving:\n    Sprite: 5EED00000000A001\n    Position2D: -5, 0\n    Scale2D: 2, 2\n    Tint: 0, 0, 1\n"
        "    Velocity2D: 0, 0\n"
        "render:\n  -Sprite2DRendering\n");
    ASSERT_FALSE(shot_.empty());
    const std::vector<Rendering::Systems::Sprite2DRenderingSystem*> renderers = SpriteRenderers();
    ASSERT_EQ(renderers.size(), 1u);
    EXPECT_EQ(renderers[0]->LastDrawCalls(), 2u);
    // Which of the two tables the query reached first.
    const void* still = ColumnOf("Sprite2D", "entity_id");
    const void* moving = ColumnOf("Sprite2DDynamic", "entity_id");
    int stillAt = -1, movingAt = -1;
    for (size_t i = 0; i < renderers[0]->Batches().size(); ++i) {
        if (renderers[0]->Batches()[i].entity == still) stillAt = int(i);
        if (renderers[0]->Batches()[i].entity == moving) movingAt = int(i);
    }
    ASSERT_GE(stillAt, 0);
    ASSERT_GE(movingAt, 0);
    const Rgb overlap = movingAt > stillAt ? kBlue : kRed;
    EXPECT_TRUE(Near(At(35, 50), overlap, 1)) << Name(At(35, 50));  // x -4.5: both
    EXPECT_TRUE(Near(At(25, 50), kBlue, 1)) << Name(At(25, 50));     // x -5.5: Moving only
    EXPECT_TRUE(Near(At(45, 50), kRed, 1)) << Name(At(45, 50));      // x -3.5: First only
    EXPECT_TRUE(Near(At(75, 50), kRed, 1)) << Name(At(75, 50));
    EXPECT_TRUE(Near(At(85, 50), kBlue, 1)) << Name(At(85, 50));
    EXPECT_TRUE(Near(At(120, 50), kGreen, 1)) << Name(At(120, 50));
}

// A camera 0 units high sees 0.01 units: a unit sprite at its centre covers the screen.
TEST_F(Sprite2DSceneBoot, AnOrthoHeightOfZeroActsAsAHundredthOfAUnit) {
    Texture("white", "uuid:5EED00000000A001\n", kWhite, kWhite, kWhite, kWhite);
    const std::string log = Run(
        "entities:\n"
        "  View:\n    Camera2D: 0\n    Position2D: 3, 3\n"
        "  Wall:\n    Sprite: 5EED00000000A001\n    Position2D: 3, 3\n    Tint: 0, 0, 1\n"
        "render:\n  -Sprite2DRendering\n");
    ASSERT_FALSE(shot_.empty());
    size_t wrong = 0;
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) wrong += Near(At(x, y), kBlue, 1) ? 0 : 1;
    EXPECT_EQ(wrong, 0u) << Name(At(0, 0));
}

// A rig whose clip holds its arm away from the bind pose: the rig animation writes the arm's
// slot into its rig-part row and the sprite renderer draws it there, not at the entity's
// position where the loader put the row.
TEST_F(Sprite2DSceneBoot, APosedRigSlotIsDrawnWhereItsClipPutsIt) {
    Texture("red", "uuid:5EED00000000A004\n", kRed, kRed, kRed, kRed);
    fs::create_directories(Dir() / "Assets/Rigs");
    QvTest::WriteWhole(Dir() / "Assets/Rigs/arm.qvrig",
                       "qvrig:1\nbones:\nbone:65535,0,0,0,256,256,root\nbone:0,3,0,0,256,256,arm\n"
                       "slots:\nslot:1,5EED00000000A004,0,0,0,512,256,0\n"
                       "clips:\nclip:1000,1,reach\ntrack:1\nkeypos:0,-3,2\n");
    QvTest::WriteWhole(Dir() / "Assets/Rigs/arm.qvrig.mt", "uuid:5EED00000000B001\n");
    const std::string log = Run(
        "entities:\n"
        "  View:\n    Camera2D: 10\n    Position2D: 0, 0\n"
        "  Puppet:\n    Rig: 5EED00000000B001\n    Position2D: 1, -1\n"
        "update:\n  -Rig2DAnimation\n"
        "render:\n  -Sprite2DRendering\n");
    ASSERT_FALSE(shot_.empty());
    // The slot at the rig's (1, -1) plus the arm's (-3, 2): (-2, 1), two units wide and one
    // high, so pixels 50..70 by 35..45.
    const Box b = Find(kRed, 0, 0, w_, h_);
    EXPECT_NEAR(b.left, 50, 1) << log;
    EXPECT_NEAR(b.right, 70, 1);
    EXPECT_NEAR(b.top, 35, 1);
    EXPECT_NEAR(b.bottom, 45, 1);
}

}  // namespace
