// Scenes booted as quorvane-run boots them (offscreen on lavapipe, validation on): a cube
// whose material names a catalogued ".qvshader" asset draws through the pipeline generated
// from the graph, and its centre pixel carries the graph's colour as a CPU evaluation of
// the same graph gives it, after the sRGB encoding of the target.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/GeneratedShaders/GeneratedShader.h"
#include "Rendering/Registries/MaterialPropertyStore.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "ShaderGraph/ShaderGraph.h"
#include "ShaderGraph/ShaderGraphHlsl.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "graphics/DebugMessages.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 160, H = 120;
constexpr uint64_t kShaderUuid = 0x6A5D1;

// The engine's shared scene blocks, the material block and the vertex stage; the region
// sits in PSMain, which returns qv_albedo.
std::string Prefix(const std::string& className, const std::string& name = "GraphCube") {
    return "//!qvshader v1\n"
           "//! shader name=" + name + " class=" + className + "\n"
           "#define SCENE_LIGHTS 1\n"
           "#include \"SceneCommon.hlsli\"\n"
           "cbuffer QvMaterial { float4 qv_prop0; float4 qv_prop1; float4 qv_prop2; float4 qv_prop3; };\n"
           "Texture2D texSampler;\n"
           "SamplerState texSampler_sampler;\n"
           "struct PSInput { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
           "PSInput VSMain(float3 p : ATTRIB0, float3 n : ATTRIB1, float2 uv : ATTRIB2)\n"
           "{ PSInput o; o.pos = WorldToClip(p); o.uv = uv; return o; }\n"
           "float4 PSMain(PSInput input) : SV_Target\n"
           "{\n";
}
constexpr const char* kSuffix = "    return qv_albedo;\n}\n";

using Float4 = std::array<double, 4>;

// ConstFloat4 (0.25, 0.5, 0.75, 1) x Property0 into the master node.
ShaderGraph ConstTimesProperty() {
    ShaderGraph g;
    const uint32_t c = g.AddNode(ShaderNodeCatalog::FindByName("ConstFloat4"), 0, 0, 4);
    const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    g.SetParams(c, values, 4);
    const uint32_t p = g.AddNode(ShaderNodeCatalog::FindByName("Property0"), 0, 40, 0);
    const uint32_t m = g.AddNode(ShaderNodeCatalog::FindByName("Multiply"), 100, 0, 0);
    const uint32_t out = g.AddNode(ShaderNodeCatalog::kMaster, 200, 0, 0);
    EXPECT_TRUE(g.Connect(c, 0, m, 0));
    EXPECT_TRUE(g.Connect(p, 0, m, 1));
    EXPECT_TRUE(g.Connect(m, 0, out, 0));
    return g;
}

// The graph's value at the master node for the given property 0, node by node as the
// generated statements compute it (the node kinds these scenes use).
Float4 Evaluate(const ShaderGraph& g, const Float4& property0) {
    std::function<Float4(uint32_t)> value = [&](uint32_t id) -> Float4 {
        const uint32_t index = g.IndexOf(id);
        const std::string_view kind = ShaderNodeCatalog::Get(g.nodeTypes[index]).name;
        const auto input = [&](uint8_t k) {
            const uint32_t link = g.FindInputLink(id, k);
            return value(g.linkSourceIds[link]);
        };
        if (kind == "ConstFloat4") {
            Float4 v{};
            for (uint32_t k = 0; k < 4; ++k) v[k] = g.params[g.paramOffsets[index] + k];
            return v;
        }
        if (kind == "Property0") return property0;
        if (kind == "Multiply") {
            const Float4 a = input(0), b = input(1);
            return {a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]};
        }
        if (kind == "Master") return input(0);
        ADD_FAILURE() << "no CPU form for " << kind;
        return {};
    };
    for (size_t i = 0; i < g.nodeTypes.size(); ++i)
        if (g.nodeTypes[i] == ShaderNodeCatalog::kMaster) return value(g.nodeIds[i]);
    ADD_FAILURE() << "no master node";
    return {};
}

int SrgbByte(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int(std::lround(s * 255.0));
}

class GeneratedShaderBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        for (const char* d : {"Assets/Scenes", "Assets/Shaders", "Assets/Textures"}) fs::create_directories(Dir() / d);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
    }

    // Writes the asset and the scene, boots, lets `afterBoot` run, draws until the
    // screenshot is written and returns the centre pixel; the log goes to `log`.
    std::array<int, 3> BootAndShoot(const std::string& document, const std::function<void()>& afterBoot,
                                    std::string& log) {
        return BootScene(document, "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
                                   "    Scale: 1, 1, 1\n    Material: 6A5D1, 7E11E\n",
                         afterBoot, log)
            .At(W / 2, H / 2);
    }

    struct Picture {
        std::vector<uint8_t> rgba;
        std::array<int, 3> At(uint32_t x, uint32_t y) const {
            if (rgba.size() < size_t(W) * H * 4) return {-1, -1, -1};
            const uint8_t* p = rgba.data() + 4 * (size_t(y) * W + x);
            return {p[0], p[1], p[2]};
        }
    };

    // The asset as uuid 6A5D1 with the white texture 7E11E, and the scene's entities after
    // the camera; `extra` writes further files.
    Picture BootScene(const std::string& document, const std::string& entities, const std::function<void()>& afterBoot,
                      std::string& log, const std::function<void()>& extra = {}) {
        std::vector<uint8_t> white(16 * 16 * 4, 255);
        EXPECT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 16, 16, 4, white.data(), 64), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:7E11E\n");
        QvTest::WriteWhole(Dir() / "Assets/Shaders/graph.qvshader", document);
        QvTest::WriteWhole(Dir() / "Assets/Shaders/graph.qvshader.mt", "uuid:6A5D1\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Graph.qvscene",
                           "configs:\n  PostProcess:passthrough=yes,tonemap=none\n"
                           "update:\n  -WorldMatrix\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
                           "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -4\n"
                           "    -PlayerTag\n" +
                               entities);
        if (extra) extra();
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Graph.qvscene", 1);
        const std::string shot = (Dir() / "graph.png").string();
        ::setenv("QUORVANE_SCREENSHOT", shot.c_str(), 1);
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
            if (afterBoot) afterBoot();
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                if (!EngineHost::Frame(1.0 / 60.0)) break;
        });
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        Picture picture;
        uint32_t w = 0, h = 0;
        if (!QvTest::ReadPngRgba(shot, picture.rgba, w, h) || w != W || h != H) {
            ADD_FAILURE() << "no screenshot\n" << log;
            picture.rgba.clear();
        }
        return picture;
    }
    uint64_t errors_ = 0;
};

// The material id whose shader is the generated record of the asset (0 when none).
uint32_t MaterialOfGeneratedShader() {
    const GeneratedShaderRecord* record = GeneratedShader::FindRecord(kShaderUuid);
    if (!record || !record->shaderRecord) return 0;
    for (uint32_t id = 1; id < Rendering::MaterialRegistry::Count(); ++id)
        if (Rendering::MaterialRegistry::Get(id).shader == record->shaderRecord) return id;
    return 0;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct DrawCase {
    const char* what;
    bool setProperty;
    uint32_t msaa;  // 0: leave the start count
};

class GeneratedShaderDraw : public GeneratedShaderBoot, public testing::WithParamInterface<DrawCase> {};

TEST_P(GeneratedShaderDraw, TheCubeCarriesTheGraphsColour) {
    const DrawCase& c = GetParam();
    const ShaderGraph graph = ConstTimesProperty();
    const std::string document = Prefix("") + ShaderGraphHlsl::Generate(graph) + kSuffix;
    const Float4 property = c.setProperty ? Float4{2, 1, 0.5, 1} : Float4{1, 1, 1, 1};
    uint32_t material = 0;
    uint32_t msaaAnswer = 0;
    std::string log;
    const auto px = BootAndShoot(document, [&] {
        material = MaterialOfGeneratedShader();
        if (c.setProperty)
            Rendering::MaterialPropertyStore::Set(
                material, 0, {float(property[0]), float(property[1]), float(property[2]), float(property[3])});
        if (c.msaa) msaaAnswer = Graphics::RequestSceneMsaa(c.msaa);
    }, log);
    ASSERT_NE(material, 0u) << log;
    if (c.msaa) {
        EXPECT_NE(msaaAnswer, 256u);
        EXPECT_EQ(Graphics::SceneSampleCount(), c.msaa) << log;
    }
    const Float4 expected = Evaluate(graph, property);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(px[k], SrgbByte(expected[k]), 1)
            << "channel " << k << ": " << px[0] << " " << px[1] << " " << px[2] << "\n" << log;
    EXPECT_EQ(Count(log, "failed to compile at load"), 0u) << log;
    if (c.setProperty) Rendering::MaterialPropertyStore::Set(material, 0, {1, 1, 1, 1});
}

INSTANTIATE_TEST_SUITE_P(Cases, GeneratedShaderDraw,
                         testing::Values(DrawCase{"PropertyUnset", false, 0}, DrawCase{"PropertySet", true, 0},
                                         DrawCase{"AfterSwitchTo4xMsaa", true, 4}),
                         [](const testing::TestParamInfo<DrawCase>& i) { return std::string(i.param.what); });


// A graph whose document does not compile: the cube still draws, with the class default
// (what the same cube draws with the texture alone), and the load says so once.
TEST_F(GeneratedShaderBoot, ABrokenGraphDrawsTheClassDefaultAndSaysSoOnce) {
    const std::string cube = "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
                             "    Scale: 1, 1, 1\n    Material: ";
    std::string log, reference;
    // The class default first: the same cube with the texture and no shader.
    const auto expected = BootScene(Prefix("") + kSuffix, cube + "0, 7E11E\n", {}, reference).At(W / 2, H / 2);
    Oskeldar::Quorvane::EngineHost::Shutdown();
    Rendering::Detail::ResetMaterialRegistryForTesting();
    const std::string document = Prefix("") + ShaderGraphHlsl::Generate(ConstTimesProperty()) +
                                 "    return qv_albedo * missingValue;\n}\n";
    const auto px = BootScene(document, cube + "6A5D1, 7E11E\n", {}, log).At(W / 2, H / 2);
    EXPECT_EQ(Count(log, "Generated shader 'GraphCube' failed to compile at load -- draws fall back to the class "
                         "default until it is fixed: "),
              1u)
        << log;
    const GeneratedShaderRecord* record = GeneratedShader::FindRecord(kShaderUuid);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->compiled);
    EXPECT_NE(expected[0], -1) << reference;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(px[k], expected[k], 1) << "channel " << k << ": " << px[0] << " " << px[1] << " " << px[2];
}

// A Blend graph (alpha 0.5) on a cube before a wall drawn by an opaque graph: the centre is
// the two colours mixed by the source alpha, as the CPU evaluates both graphs.
TEST_F(GeneratedShaderBoot, ABlendGraphMixesOverTheWallByItsAlpha) {
    ShaderGraph front;
    {
        const uint32_t c = front.AddNode(ShaderNodeCatalog::FindByName("ConstFloat4"), 0, 0, 4);
        const float values[4] = {0.25f, 0.5f, 0.75f, 0.5f};
        front.SetParams(c, values, 4);
        const uint32_t out = front.AddNode(ShaderNodeCatalog::kMaster, 100, 0, 0);
        EXPECT_TRUE(front.Connect(c, 0, out, 0));
    }
    ShaderGraph wall;
    {
        const uint32_t c = wall.AddNode(ShaderNodeCatalog::FindByName("ConstFloat4"), 0, 0, 4);
        const float values[4] = {0.8f, 0.2f, 0.1f, 1.0f};
        wall.SetParams(c, values, 4);
        const uint32_t out = wall.AddNode(ShaderNodeCatalog::kMaster, 100, 0, 0);
        EXPECT_TRUE(wall.Connect(c, 0, out, 0));
    }
    const std::string wallDocument = Prefix("", "GraphWall") + ShaderGraphHlsl::Generate(wall) + kSuffix;
    std::string log;
    const Picture picture = BootScene(
        Prefix("Blend") + ShaderGraphHlsl::Generate(front) + kSuffix,
        "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n"
        "    Material: 6A5D1, 7E11E\n    -BlendMaterial\n"
        "  Wall:\n    Primitive: Cube, 1\n    Position: 0, 0, 6\n    Rotation: 0, 0, 0\n    Scale: 30, 30, 1\n"
        "    Material: 3A11, 7E11E\n",
        {}, log, [&] {
            QvTest::WriteWhole(Dir() / "Assets/Shaders/wall.qvshader", wallDocument);
            QvTest::WriteWhole(Dir() / "Assets/Shaders/wall.qvshader.mt", "uuid:3A11\n");
        });
    EXPECT_EQ(Count(log, "failed to compile at load"), 0u) << log;
    EXPECT_EQ(Count(log, "drawn with a material class differing"), 0u) << log;
    const Float4 src = Evaluate(front, {1, 1, 1, 1}), dst = Evaluate(wall, {1, 1, 1, 1});
    const auto centre = picture.At(W / 2, H / 2);
    // Beside the cube only the wall shows.
    const auto side = picture.At(W / 8, H / 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(centre[k], SrgbByte(src[k] * src[3] + dst[k] * (1 - src[3])), 1)
            << "channel " << k << ": " << centre[0] << " " << centre[1] << " " << centre[2] << "\n" << log;
        EXPECT_NEAR(side[k], SrgbByte(dst[k]), 1) << "channel " << k;
    }
}

// TextureSample fed by UV with a catalogued red-green checker: both colours show on the
// cube's face, at texel centres of different squares.
TEST_F(GeneratedShaderBoot, ATextureSampleGraphShowsTheCatalogedChecker) {
    ShaderGraph graph;
    const uint32_t uv = graph.AddNode(ShaderNodeCatalog::FindByName("UV"), 0, 0, 0);
    const uint32_t tex = graph.AddNode(ShaderNodeCatalog::FindByName("TextureSample"), 100, 0, 0);
    graph.SetSecondAttribute(tex, "C4EC");
    const uint32_t out = graph.AddNode(ShaderNodeCatalog::kMaster, 200, 0, 0);
    EXPECT_TRUE(graph.Connect(uv, 0, tex, 0));
    EXPECT_TRUE(graph.Connect(tex, 0, out, 0));
    const std::string region = ShaderGraphHlsl::Generate(graph);
    ASSERT_NE(region.find("texture=C4EC"), std::string::npos) << region;
    std::string log;
    const Picture picture = BootScene(
        Prefix("") + region + kSuffix,
        "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 1.6, 1.6, 1\n"
        "    Material: 6A5D1, 7E11E\n",
        {}, log, [&] {
            // 64 x 64 in 2 x 2 squares of 32: red at the top left.
            std::vector<uint8_t> px(64 * 64 * 4, 255);
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const bool red = (x < 32) == (y < 32);
                    uint8_t* p = px.data() + 4 * (y * 64 + x);
                    p[0] = red ? 255 : 0, p[1] = red ? 0 : 255, p[2] = 0;
                }
            EXPECT_NE(stbi_write_png((Dir() / "Assets/Textures/checker.png").c_str(), 64, 64, 4, px.data(), 256), 0);
            QvTest::WriteWhole(Dir() / "Assets/Textures/checker.png.mt", "uuid:C4EC\n");
        });
    EXPECT_EQ(Count(log, "failed to compile at load"), 0u) << log;
    EXPECT_EQ(Count(log, "Invalid asset UUID C4EC"), 0u) << log;
    // The face spans about a third of the picture's height around the centre: points a
    // sixth of that off the centre lie in the four squares.
    int red = 0, green = 0;
    for (int dy : {-1, 1})
        for (int dx : {-1, 1}) {
            const auto p = picture.At(uint32_t(int(W / 2) + dx * 10), uint32_t(int(H / 2) + dy * 10));
            const bool isRed = p[0] > 240 && p[1] < 15 && p[2] < 15;
            const bool isGreen = p[1] > 240 && p[0] < 15 && p[2] < 15;
            EXPECT_TRUE(isRed || isGreen) << dx << "," << dy << ": " << p[0] << " " << p[1] << " " << p[2];
            red += isRed;
            green += isGreen;
        }
    EXPECT_EQ(red, 2);
    EXPECT_EQ(green, 2);
}

}  // namespace
