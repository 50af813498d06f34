// A scene booted as quorvane-run boots it (offscreen on lavapipe, validation on) with an
// entity naming a catalogued glTF box with vertex colours and a level-of-detail chain over
// a catalogued model: the box is drawn where a CPU ray cast through the same camera puts
// it, and the chain's switch distances follow the base mesh's bounding-box diagonal. The
// boots share one process, as a scene switch does: a chain of an earlier load must not
// follow a mesh id that the next load hands to another mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Assets/Repository/RepositoryMeshes.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/SceneRows/LodChains.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Support/ScreenPixels.h"
#include "Ui/Media/Model/GltfBuilder.h"
#include "graphics/DebugMessages.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;
constexpr double kBoxHalf[3] = {0.4, 0.3, 0.4};
constexpr double kBoxAt[3] = {-0.8, 0.1, 0.0};

// A closed box about the origin, one colour per corner.
GltfTest::Bytes ColouredBox() {
    GltfTest::GltfBuilder b;
    std::vector<float> p, c;
    for (int i = 0; i < 8; ++i) {
        p.push_back(float(i & 1 ? kBoxHalf[0] : -kBoxHalf[0]));
        p.push_back(float(i & 2 ? kBoxHalf[1] : -kBoxHalf[1]));
        p.push_back(float(i & 4 ? kBoxHalf[2] : -kBoxHalf[2]));
        c.insert(c.end(), {i & 1 ? 1.0f : 0.2f, i & 2 ? 1.0f : 0.2f, i & 4 ? 1.0f : 0.2f, 1.0f});
    }
    const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<uint32_t> idx;
    for (const auto& q : quads) idx.insert(idx.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    const int pa = b.Floats(p, "VEC3"), ca = b.Floats(c, "VEC4"), ia = b.Indices(idx);
    b.Mesh(GltfTest::GltfBuilder::Primitive(pa, ia, -1, -1, -1, ca));
    b.Node("\"mesh\":0");
    return b.Glb();
}

// Pixels whose ray meets the box (and whose eight neighbours agree) differ from the plain
// picture by more than `ink`, the others do not: intersection over union at least 0.99.
// Empty when so.
std::string BoxCoverage(const std::vector<uint8_t>& drawn, const std::vector<uint8_t>& plain, int ink = 24) {
    const QvTest::PerspectiveView view{{0, 0, -4}, 60, double(W), double(H)};
    const auto meets = [&](double px, double py) {
        double t0 = 0, t1 = 0;
        return view.BoxInterval(px, py, kBoxAt, kBoxHalf, t0, t1);
    };
    uint32_t both = 0, either = 0, predicted = 0;
    std::array<uint32_t, 4> inkBox = {W, H, 0, 0}, predictedBox = {W, H, 0, 0};  // x0, y0, x1, y1
    const auto grow = [](std::array<uint32_t, 4>& b, uint32_t x, uint32_t y) {
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
    };
    for (uint32_t y = 1; y + 1 < H; ++y)
        for (uint32_t x = 1; x + 1 < W; ++x) {
            const bool here = meets(x + 0.5, y + 0.5);
            bool settled = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) settled = settled && meets(x + dx + 0.5, y + dy + 0.5) == here;
            if (!settled) continue;
            const uint8_t* q = drawn.data() + 4 * (size_t(y) * W + x);
            const uint8_t* b = plain.data() + 4 * (size_t(y) * W + x);
            const bool inked = std::abs(q[0] - b[0]) + std::abs(q[1] - b[1]) + std::abs(q[2] - b[2]) > ink;
            predicted += here;
            if (here) grow(predictedBox, x, y);
            if (inked) grow(inkBox, x, y);
            both += here && inked;
            either += here || inked;
        }
    if (predicted < 1000) return "the box projects to " + std::to_string(predicted) + " pixels only";
    if (double(both) >= 0.99 * double(either)) return "";
    std::ostringstream out;
    out << both << " of " << either << "; ink within x " << inkBox[0] << ".." << inkBox[2] << ", y "
        << inkBox[1] << ".." << inkBox[3] << ", predicted x " << predictedBox[0] << ".." << predictedBox[2] << ", y "
        << predictedBox[1] << ".." << predictedBox[3];
    return out.str();
}


class MeshSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        for (const char* d : {"Assets/Scenes", "Assets/Models", "Assets/Rocks", "Assets/Textures"})
            fs::create_directories(Dir() / d);
        // The glTF carries no material: the entity names one over a white texture.
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        const GltfTest::Bytes glb = ColouredBox();
        QvTest::WriteWhole(Dir() / "Assets/Models/box.glb", std::string(glb.begin(), glb.end()));
        QvTest::WriteWhole(Dir() / "Assets/Models/box.glb.mt", "uuid:B0C5\n");
        // A quad from (0, 0, 0) to (2, 1, 0): its diagonal is sqrt(5).
        QvTest::WriteWhole(Dir() / "Assets/Rocks/rock.obj",
                           "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n");
        QvTest::WriteWhole(Dir() / "Assets/Rocks/rock.obj.mt", "uuid:70C4\n");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    // One boot, stepped until the engine's screenshot is written; `withBox` false leaves
    // the box out (the picture the ink is measured against).
    std::vector<uint8_t> Run(const std::string& name, bool withBox, std::string& log,
                             const std::function<void()>& beforeShutdown = {}, bool withLods = true,
                             bool withMaterial = true,
                             const std::string& materialLine = "    Material: 0, A11CE, 1, 0.9, 0.8\n") {
        const std::string box = withBox ? "  Box:\n    Mesh: B0C5\n    Position: -0.8, 0.1, 0\n    Rotation: 0, 0, 0\n"
                                          "    Scale: 1, 1, 1\n" +
                                              (withMaterial ? materialLine : std::string())
                                        : "";
        QvTest::WriteWhole(Dir() / ("Assets/Scenes/" + name + ".qvscene"),
                           "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\nentities:\n"
                           "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -4\n    -PlayerTag\n"
                           "  Sun:\n    DirectionalLight: 0.3, -0.5, 1\n    LightColor: 1, 1, 1\n" + box +
                               (withLods ? "lods:\n  -70C4,3\n" : ""));
        ::setenv("QUORVANE_SCENE", ("Assets/Scenes/" + name + ".qvscene").c_str(), 1);
        const std::string path = (Dir() / (name + ".png")).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            config.undrawnScreenshotCountdown = true;  // the picture of 61 drawn frames, drawn twice
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                if (!EngineHost::Frame(1.0 / 60.0)) break;
            if (beforeShutdown) beforeShutdown();
        });
        EngineHost::Shutdown();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, rgba, w, h)) << path << "\n" << log;
        if (w != W || h != H) rgba.assign(size_t(W) * H * 4, 0);
        return rgba;
    }
    uint64_t errors_ = 0;
};

TEST_F(MeshSceneBoot, TheGltfBoxCoversItsProjectionAndTheChainHasItsSwitchDistances) {
    std::string plainLog, log;
    const std::vector<uint8_t> plain = Run("Plain", false, plainLog);
    struct Level {
        uint32_t meshId;
        LodChains::Entry entry;
    };
    std::vector<Level> levels;
    uint32_t chainLength = 0, boxId = 0;
    const std::vector<uint8_t> drawn = Run("Drawn", true, log, [&] {
        const uint32_t base = Rendering::MeshRegistry::IdOf(Assets::AssetsRepository::Get<Graphics::Mesh>(0x70C4));
        chainLength = LodChains::ChainLength(base);
        boxId = Rendering::MeshRegistry::IdOf(Assets::AssetsRepository::Get<Graphics::Mesh>(0xB0C5));
        for (int j = 0; j < 3; ++j) {
            Graphics::Mesh* m = Assets::AssetsRepository::GetLodMesh(0x70C4, j);
            levels.push_back({m ? Rendering::MeshRegistry::IdOf(m) : 0u, LodChains::EntryAt(base, uint32_t(j))});
        }
    });
    for (const std::string* l : {&plainLog, &log}) {
        EXPECT_EQ(l->find("Validation Error"), std::string::npos) << *l;
        EXPECT_EQ(l->find("Invalid asset UUID"), std::string::npos) << *l;
        EXPECT_EQ(l->find("[WARN] Mesh:"), std::string::npos) << *l;
        EXPECT_EQ(l->find("GetLodMesh: no source"), std::string::npos) << *l;
        EXPECT_NE(l->find("Scene: wired 1 LOD chain(s)."), std::string::npos) << *l;
    }
    EXPECT_NE(boxId, 0u);
    for (const Level& l : levels) EXPECT_NE(l.meshId, boxId) << "the box is no level of the chain";
    // Each level's switch distance: the diagonal over 1.1547 times the level's factor.
    ASSERT_EQ(chainLength, 3u);
    const double factor[3] = {0.5, 0.2, 0.08};
    for (size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NE(levels[j].meshId, 0u);
        EXPECT_EQ(levels[j].entry.meshId, levels[j].meshId);
        EXPECT_NEAR(levels[j].entry.distance, std::sqrt(5.0) / (1.1547 * factor[j]), 1e-3);
        for (size_t k = 0; k < j; ++k) EXPECT_NE(levels[j].meshId, levels[k].meshId) << "one mesh per level";
    }

    EXPECT_EQ(BoxCoverage(drawn, plain), "") << log;
    // (The plain boot gave the chain's base the id the box holds in the drawn one.) A next
    // load without the chain draws the box alone.
    std::string alone;
    const std::vector<uint8_t> drawnAlone = Run("Alone", true, alone, {}, false);
    EXPECT_EQ(BoxCoverage(drawnAlone, plain), "") << alone;
}

// The glTF brings no material and the entity names none: the box still draws, plain.
TEST_F(MeshSceneBoot, TheGltfBoxWithoutAnyMaterialStillCoversItsProjection) {
    std::string plainLog, log;
    const std::vector<uint8_t> plain = Run("Plain", false, plainLog, {}, false);
    const std::vector<uint8_t> drawn = Run("Bare", true, log, {}, false, false);
    EXPECT_EQ(log.find("no engine branch claims"), std::string::npos) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    // Near white against a pale sky: any change of a pixel counts as ink.
    EXPECT_EQ(BoxCoverage(drawn, plain, 0), "") << log;
    // The same picture as under an empty material line.
    std::string lineLog;
    const std::vector<uint8_t> emptyLine = Run("EmptyLine", true, lineLog, {}, false, true, "    Material: 0\n");
    ASSERT_EQ(drawn.size(), emptyLine.size());
    size_t differing = 0;
    for (size_t i = 0; i < drawn.size(); ++i) differing += std::abs(int(drawn[i]) - int(emptyLine[i])) > 2;
    EXPECT_EQ(differing, 0u) << lineLog;
}

}  // namespace
