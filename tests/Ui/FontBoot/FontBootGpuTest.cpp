// The boot pass on lavapipe: atlas textures are made from the cooked files and read
// back from the device.
#include "FontBootFixture.h"

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Ui/Fonts/QvFont.h"
#include "graphics/Textures/Texture.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using namespace QvFontBootTest;
namespace fs = std::filesystem;

namespace {

class FontBootGpuTest : public FontBootTest {
public:
    static void SetUpTestSuite() { QvTexTest::StartDevice(2); }
    static void TearDownTestSuite() { QvTexTest::StopDevice(); }
    void SetUp() override {
        FontBootTest::SetUp();
        ASSERT_TRUE(FontBoot::HasRenderDevice()) << "no Vulkan device (lavapipe expected)";
        before_ = QvTexTest::Messages().layerErrors;
    }
    void TearDown() override {
        EXPECT_EQ(QvTexTest::Messages().layerErrors, before_) << QvTexTest::Messages().lastVulkan;
        FontBootTest::TearDown();
    }
    uint64_t before_ = 0;
};

bool ReadOnly(const std::string&) { return false; }

TEST_F(FontBootGpuTest, AtlasesReadBackAsCooked) {
    AddSource("DejaVuSans.ttf", kDejaVu, "uuid:10\ncharset:ascii\nbakePx:16\n");
    AddSource("LiberationSans.ttf", kLiberation, "uuid:20\ncharset:ascii\nbakePx:18\n");
    const FontBootResult& r = Boot();
    EXPECT_EQ(r.atlases, 2u);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(QvTest::LogHas(Summary(2, 2, 0, 0, 2, 2, 1)));
    ASSERT_EQ(FontBoot::BootTextures().size(), 2u);
    for (uint32_t id : {1u, 2u}) {
        const FontFace* face = FontRegistry::Find(id);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->atlas, nullptr);
        EXPECT_EQ(FontRegistry::FindAtlas(id), face->atlas);
        QvFont cooked;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(QvFont::ReadFile(cooked, bytes, id == 1 ? "lib/10.qvfont" : "lib/20.qvfont", error)) << error;
        const std::vector<uint8_t> back = QvTexTest::ReadLevel(face->atlas->texture, 0, 1);
        ASSERT_EQ(back.size(), cooked.atlasByteCount);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), cooked.atlas)) << "face " << id;
    }
}

TEST_F(FontBootGpuTest, AtlasSizeMustMatchItsBytes) {
    std::vector<uint8_t> texels(512 * 256);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 7 + i / 512);
    QvFont font;
    font.bakePx = 16;
    font.atlasWidth = 512;
    font.atlasHeight = 256;
    font.atlas = texels.data();
    font.atlasByteCount = 131072;
    font.glyphs.push_back(QvFontGlyph{'A', 0, 0, 100, 100, 256, 0, 0, 0, 0, 0});
    Graphics::Texture* texture = FontBoot::CreateAtlasTexture(font);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(QvTexTest::ReadLevel(texture->texture, 0, 1), texels);
    EXPECT_EQ(FontBoot::BootTextures().back(), texture);

    font.atlasByteCount = 131071;
    FontBootResult result;
    const FontBoot::UploadFn upload = [](const QvFont& f) { return FontBoot::CreateAtlasTexture(f); };
    FontBoot::RegisterParsed(font, "lib/X.qvfont", upload, result);
    EXPECT_TRUE(QvTest::LogHas(
        "[ERROR] [FontBoot] the cooked atlas is 131071 bytes, which is not 512x256 -- refusing to upload it."));
    EXPECT_EQ(result.registered, 1u);
    EXPECT_EQ(result.atlases, 0u);
    ASSERT_NE(FontRegistry::Find(1), nullptr);
    EXPECT_EQ(FontRegistry::Find(1)->atlas, nullptr);
    EXPECT_EQ(result.messages, std::vector<std::string>{"lib/X.qvfont: the glyph atlas upload failed -- this face "
                                                        "shapes but every glyph pass will early-return on a null atlas"});
    EXPECT_EQ(FontBoot::BootTextures().size(), 1u);

    // The run-time loader's textures: one channel for W x H bytes, RGBA for four times that.
    std::unique_ptr<Graphics::Texture> field(FontBoot::CreateFieldTexture(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QvTexTest::ReadLevel(field->texture, 0, 1), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    std::unique_ptr<Graphics::Texture> colour(FontBoot::CreateFieldTexture(2, 1, rgba));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(QvTexTest::ReadLevel(colour->texture, 0, 4), rgba);
    EXPECT_EQ(FontBoot::CreateFieldTexture(2, 1, {1, 2, 3}), nullptr);
    EXPECT_EQ(FontBoot::BootTextures().size(), 1u);
}

TEST_F(FontBootGpuTest, AReadOnlyLibraryTakesShippedFiles) {
    AddSource("DejaVuSans.ttf", kDejaVu, "uuid:10\ncharset:ascii\nbakePx:16\n");
    Boot();  // cooks lib/10.qvfont while the folder is writable
    AddSource("LiberationSans.ttf", kLiberation, "uuid:20\ncharset:ascii\n");
    Reset();
    AssetsRepository::ScanAssetRoots(true);
    FontBoot::SetWritableProbeForTesting(&ReadOnly);
    const FontBootResult& r = FontBoot::Run();
    EXPECT_EQ(r.shipped, 1u);
    EXPECT_TRUE(QvTest::LogHas(
        "[INFO] [FontBoot] registered 1 font(s) (0 cooked, 0 already fresh, 1 taken as shipped, 1 atlas texture(s)) "
        "from 2 source(s) in lib; default id 1"));
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [FontBoot] core/Fonts/LiberationSans.ttf -- lib accepts no writes and holds "
                               "no cooked .qvfont for this source -- every UI text row will shape to nothing."));
    EXPECT_FALSE(fs::exists("lib/20.qvfont"));
    EXPECT_NE(FontRegistry::FindAtlas(0), nullptr);
}

}  // namespace
