// The skybox pair: its shader through the repository (registered, kept after the cube map
// is released) and its six faces in the order +X, -X, +Y, -Y, +Z, -Z read back on
// lavapipe; the pair's id in the skybox table and the release that empties both slots.
#include "Assets/Catalogue.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/Skybox.h"
#include "graphics/ShaderAsset.h"
#include "graphics/Textures/Cubemap.h"
#include "graphics/Textures/TextureTestSupport.h"

#include <filesystem>

namespace {

using namespace QvTexTest;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
namespace Skybox = Oskeldar::Quorvane::Assets::Skybox;
using Oskeldar::Quorvane::Shader;
using Oskeldar::Quorvane::Graphics::CubemapTexture;
namespace Bindings = Oskeldar::Quorvane::Graphics::CubemapBindings;
namespace fs = std::filesystem;

constexpr const char* kFaces[6] = {"positiveX", "negativeX", "positiveY", "negativeY", "positiveZ", "negativeZ"};

class SkyboxTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        fs::create_directories("Assets/Textures/Skybox");
        fs::create_directories("CoreShaders");
        QvTest::WriteWhole("CoreShaders/CubemapSkybox.shader", "#vertex\nv\n#fragment\nf\n");
    }
    void TearDown() override {
        Skybox::Release();
        Repo::Deconstruct();
        GpuTextureTest::TearDown();
    }
    // Face i is 2x2 of one colour that names it.
    static std::vector<uint8_t> Colour(int i) {
        std::vector<uint8_t> px;
        for (int k = 0; k < 4; ++k) px.insert(px.end(), {uint8_t(40 * i + 10), uint8_t(200 - 30 * i), uint8_t(i), 255});
        return px;
    }
    static void WriteFaces() {
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(WritePng(std::string("Assets/Textures/Skybox/") + kFaces[i] + ".png", 2, 2, 4, 8, Colour(i).data()));
    }
};

TEST_F(SkyboxTest, LoadsTheShaderAndTheSixFacesInOrder) {
    WriteFaces();
    EXPECT_FALSE(Skybox::Loaded());
    EXPECT_EQ(Skybox::RegisterPair(), 0u) << "nothing loaded: the two nulls' id";
    ASSERT_TRUE(Skybox::Load());
    EXPECT_TRUE(Skybox::Loaded());
    const Shader* shader = Skybox::CurrentShader();
    const CubemapTexture* cube = Skybox::CurrentCubemap();
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(shader->extension, ".shader");
    ASSERT_EQ(Repo::RecordsByPath().count("CoreShaders/CubemapSkybox.shader"), 1u);
    EXPECT_EQ(Repo::RecordsByPath().at("CoreShaders/CubemapSkybox.shader").object, shader);
    EXPECT_EQ(Repo::Records().at(shader->uuid).type, Repo::AssetType::Shader);
    ASSERT_NE(cube->texture, nullptr);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ReadLevel(cube->texture, 0, 4, i), Colour(int(i))) << kFaces[i];

    const uint32_t id = Skybox::RegisterPair();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(Skybox::RegisterPair(), id);
    EXPECT_EQ(Bindings::Find(id), (std::pair<const Shader*, const CubemapTexture*>{shader, cube}));

    // Release takes the cube map and both slots; the shader stays with the repository.
    Skybox::Release();
    EXPECT_FALSE(Skybox::Loaded());
    EXPECT_EQ(Skybox::CurrentShader(), nullptr);
    EXPECT_EQ(Skybox::CurrentCubemap(), nullptr);
    EXPECT_EQ(Repo::Records().at(shader->uuid).object, shader);
    // Loading again finds the same shader and builds a new cube.
    ASSERT_TRUE(Skybox::Load());
    EXPECT_EQ(Skybox::CurrentShader(), shader);
    ASSERT_NE(Skybox::CurrentCubemap(), nullptr);
    EXPECT_NE(Skybox::CurrentCubemap()->texture, nullptr);
}

TEST_F(SkyboxTest, AMissingFaceLeavesTheCubeWithoutTexture) {
    WriteFaces();
    fs::remove("Assets/Textures/Skybox/positiveY.png");
    std::string log = QvTest::CaptureLog([] { EXPECT_TRUE(Skybox::Load()); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              std::vector<std::string>{"Could not load texture from file 'Assets/Textures/Skybox/positiveY.png'"});
    ASSERT_NE(Skybox::CurrentCubemap(), nullptr);
    EXPECT_EQ(Skybox::CurrentCubemap()->texture, nullptr);
}

}  // namespace
