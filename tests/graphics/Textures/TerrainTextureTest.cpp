// The terrain textures as shipped beside the program: drawn through their shader names and
// compared with the picture files, the index mapping, loading all four at once, a missing
// picture binding null, and the release with the shared resources.
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TextureTestSupport.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/TerrainTextures.h"
#include "graphics/Textures/Texture.h"

namespace {

using namespace QvTexTest;
namespace fs = std::filesystem;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
using TerrainTextureTex = Oskeldar::Quorvane::Graphics::Texture;

// The order is that of the texture indices and of the regions in the shader below, so position i
// here matches TerrainTexture(i) and the region starting at column i * 64.
const char* const kFiles[4] = {"grass.png", "rock.png", "Sand 1.png", "dirt.png"};
// The shader spells this side out as 64, so the two must change together.
constexpr uint32_t kSide = 64;

// Resolves the link to the running executable, so the pictures are found whatever the working
// directory is.
fs::path ProgramDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// RGBA8 texels of a PNG file, read through libpng; empty when it cannot be read.
std::vector<uint8_t> ReadPng(const fs::path& path, uint32_t& w, uint32_t& h) {
    // libpng wants the structure zeroed and its version set before the first call. On failure the
    // function returns an empty vector and leaves w and h as they were.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set after the header is read and before the buffer is sized: it makes libpng convert any PNG
    // to four 8-bit channels, and PNG_IMAGE_SIZE depends on it. The zero stride further down means
    // tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    w = image.width;
    h = image.height;
    return px;
}

// Four 64 x 64 regions side by side, each showing one terrain texture's level 0 texel for
// texel; the names are the ones the terrain shaders use.
const char* kShader = R"(
Texture2D grassTex;
Texture2D rockTex;
Texture2D sandTex;
Texture2D dirtTex;
struct VSOut { float4 pos : SV_POSITION; };
VSOut VSMain(uint id : SV_VertexID)
{
    VSOut o;
    float2 uv = float2((id << 1) & 2, id & 2);
    o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
    return o;
}
float4 PSMain(VSOut i) : SV_TARGET
{
    int2 p = int2(i.pos.xy);
    int3 t = int3(p.x % 64, p.y, 0);
    int which = p.x / 64;
    if (which == 0) return grassTex.Load(t);
    if (which == 1) return rockTex.Load(t);
    if (which == 2) return sandTex.Load(t);
    return dirtTex.Load(t);
}
)";

// The terrain textures outlive a single test, so they are reset both before and after each one.
// The engine root points at the program's directory meanwhile and returns to the shader root at
// the end.
class TerrainTextureTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        Psc::Detail::ResetTerrainTexturesForTesting();
        SetEngineRootDirectory(ProgramDir().string());
    }
    void TearDown() override {
        Psc::Detail::ResetTerrainTexturesForTesting();
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GpuTextureTest::TearDown();
    }

    // A root of our own holding the shipped pictures except `skip`.
    fs::path CopyRoot(const char* skip) {
        // A null skip copies all four pictures. Working on a copy lets a test leave out or delete
        // pictures without touching the shipped ones.
        const fs::path root = Dir() / "root";
        fs::create_directories(root / "Assets/Textures");
        for (const char* f : kFiles)
            if (!skip || std::string(f) != skip)
                fs::copy_file(ProgramDir() / "Assets/Textures" / f, root / "Assets/Textures" / f);
        return root;
    }

    // Fills refs_ with the shaders, pipeline and resource binding that Draw uses, and returns
    // false at the first one that cannot be made. Call it before Draw or before looking up
    // variables.
    bool MakePipeline() {
        const fs::path file = Dir() / "TerrainProbe.hlsl";
        std::ofstream(file) << kShader;
        refs_ = ShaderLoader::LoadVertexPixel("TerrainProbe", file.string(), {}, false);
        if (!refs_.vs || !refs_.ps) return false;
        GraphicsPipelineStateCreateInfo ci;
        ci.PSODesc.Name = "terrain probe";
        // Mutable variables live in the resource binding, which is where BindTerrainTextures sets
        // them and the tests look them up by name.
        ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
        ci.GraphicsPipeline.NumRenderTargets = 1;
        // The sRGB target encodes the linear colours the shader returns, so the bytes read back
        // can be compared with those of the PNG. It has to match the format Draw passes.
        ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM_SRGB;
        ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
        // The full-screen triangle must be drawn whichever way it is wound.
        ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
        ci.pVS = refs_.vs;
        ci.pPS = refs_.ps;
        RenderDevice()->CreateGraphicsPipelineState(ci, &refs_.pso);
        if (!refs_.pso) return false;
        refs_.pso->CreateShaderResourceBinding(&refs_.srb, true);
        return refs_.srb != nullptr;
    }

    std::vector<uint8_t> Draw() {
        // The target is 256 x 64, one 64-texel region for each texture, so a pixel maps to exactly
        // one texel.
        return DrawFullScreen(refs_.pso, refs_.srb, 4 * kSide, kSide, TEX_FORMAT_RGBA8_UNORM_SRGB);
    }

    PipelineRefs refs_;
};

TEST_F(TerrainTextureTest, BoundTexturesDrawTheShippedPictures) {
    std::vector<uint8_t> pictures[4];
    for (int i = 0; i < 4; ++i) {
        uint32_t w = 0, h = 0;
        pictures[i] = ReadPng(ProgramDir() / "Assets/Textures" / kFiles[i], w, h);
        ASSERT_FALSE(pictures[i].empty()) << kFiles[i] << " is not beside the program";
        ASSERT_EQ(w, kSide);
        ASSERT_EQ(h, kSide);
        // The pictures must differ from each other, or two textures bound to each other's names
        // would still pass.
        for (int j = 0; j < i; ++j) ASSERT_NE(pictures[i], pictures[j]) << kFiles[i] << " and " << kFiles[j];
    }
    ASSERT_TRUE(MakePipeline());
    Psc::BindTerrainTextures(refs_.srb);
    const std::vector<uint8_t> drawn = Draw();
    ASSERT_EQ(drawn.size(), size_t(4) * kSide * kSide * 4);
    for (int i = 0; i < 4; ++i) {
        int worst = 0;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                for (int c = 0; c < 4; ++c) {
                    // A drawn row is 256 texels wide and region i starts at column 64 * i. For i =
                    // 2, y = 1, x = 3 that is texel 256 + 128 + 3 = 387, compared with texel 64 +
                    // 3 = 67 of the picture.
                    const int got = drawn[(y * 4 * kSide + i * kSide + x) * 4 + c];
                    const int want = pictures[i][(y * kSide + x) * 4 + c];
                    worst = std::max(worst, std::abs(got - want));
                }
        // Decoding to linear light and encoding again may move a channel by one step.
        EXPECT_LE(worst, 1) << kFiles[i];
    }
    // Binding again keeps the same views (the textures load once).
    IShaderResourceVariable* grass = refs_.srb->GetVariableByName(SHADER_TYPE_PIXEL, "grassTex");
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->Get(), Psc::TerrainTexture(0)->view);
}

TEST_F(TerrainTextureTest, IndicesMapToTheirFilesAndTheFirstCallLoadsAllFour) {
    const fs::path root = CopyRoot(nullptr);
    // The root must change before the first TerrainTexture call, which is the one that reads the
    // files.
    SetEngineRootDirectory(root.string());
    Psc::BindTerrainTextures(nullptr);  // loads nothing: the pictures go before the first call below
    TerrainTextureTex* first = Psc::TerrainTexture(1);
    // With the files gone, a texture read on its own first use would come out empty. The checks of
    // indices 0, 2 and 3 below therefore show that the call for index 1 loaded them too.
    for (const char* f : kFiles) fs::remove(root / "Assets/Textures" / f);
    TerrainTextureTex* byIndex[4] = {Psc::TerrainTexture(0), first, Psc::TerrainTexture(2), Psc::TerrainTexture(3)};
    struct Case {
        int index;
        int expected;
    };
    // Indices outside 0 to 3, negative ones included, give the last texture, dirt.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{7, 3}, Case{-1, 3}, Case{4, 3}}) {
        TerrainTextureTex* t = Psc::TerrainTexture(c.index);
        ASSERT_NE(t, nullptr) << c.index;
        EXPECT_EQ(t, byIndex[c.expected]) << c.index;
        ASSERT_NE(t->texture, nullptr) << c.index;
        ASSERT_NE(t->view, nullptr) << c.index;
        EXPECT_EQ(t->view, t->texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        EXPECT_EQ(fs::path(t->texture->GetDesc().Name), root / "Assets/Textures" / kFiles[c.expected]) << c.index;
    }
    // Were all four pointers the same object, the mapping checks above would mean little.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j) EXPECT_NE(byIndex[i], byIndex[j]);
}

TEST_F(TerrainTextureTest, AMissingPictureBindsNullAndTheOthersStillBind) {
    const fs::path root = CopyRoot("Sand 1.png");
    SetEngineRootDirectory(root.string());
    ASSERT_TRUE(MakePipeline());
    TerrainTextureTex* sand = Psc::TerrainTexture(2);
    // A picture that cannot be loaded still yields a texture object, with null members, so callers
    // test view and not the pointer.
    ASSERT_NE(sand, nullptr);
    EXPECT_EQ(sand->texture, nullptr);
    EXPECT_EQ(sand->view, nullptr);
    EXPECT_TRUE(QvTest::LogHas("[ERROR] Could not load texture from file '" + (root / "Assets/Textures/Sand 1.png").string() +
                               "'"));
    Psc::BindTerrainTextures(refs_.srb);
    const char* names[4] = {"grassTex", "rockTex", "sandTex", "dirtTex"};
    for (int i = 0; i < 4; ++i) {
        IShaderResourceVariable* v = refs_.srb->GetVariableByName(SHADER_TYPE_PIXEL, names[i]);
        ASSERT_NE(v, nullptr) << names[i];
        if (i == 2) {
            EXPECT_EQ(v->Get(), nullptr);
        } else {
            EXPECT_EQ(v->Get(), Psc::TerrainTexture(i)->view) << names[i];
            // Needed beside the line above, which would also hold if both views were null.
            EXPECT_NE(v->Get(), nullptr) << names[i];
        }
    }
}

TEST_F(TerrainTextureTest, SharedReleaseFreesTheDeviceTexturesAndTheNextCallLoadsAgain) {
    TerrainTextureTex* grass = Psc::TerrainTexture(0);
    ASSERT_NE(grass->texture, nullptr);
    // This extra strong reference keeps the device texture alive over the release, so its count
    // can still be read.
    RefCntAutoPtr<ITexture> held(grass->texture);
    EXPECT_GT(held->GetReferenceCounters()->GetNumStrongRefs(), 1);
    Psc::ReleaseSharedBuffersAfterLookupTables();
    // A count of exactly 1 leaves held as the sole owner: the engine has let go of its references.
    EXPECT_EQ(held->GetReferenceCounters()->GetNumStrongRefs(), 1);
    // Drops the last reference, so the old device texture is gone before the next call loads a new
    // one.
    held.Release();
    TerrainTextureTex* again = Psc::TerrainTexture(0);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->view, nullptr);
}

}  // namespace
