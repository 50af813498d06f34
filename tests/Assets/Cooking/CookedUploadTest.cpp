// Cooked copies made by the cooks, uploaded on lavapipe with the validation layer on: a
// 640 x 480 texture cook with every level read back against the mip chain of its source,
// and a two-stream mesh cook whose vertex streams and indices read back as the image
// holds them.
#include "Assets/Repository/Cooking.h"
#include "graphics/Cooked/QvMesh.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/Textures/MipChain.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTestSupport.h"

#include <stb/stb_image_write.h>

#include <cstring>

namespace {

using namespace QvTexTest;
using Bytes = std::vector<uint8_t>;

class CookedUploadTest : public GpuTextureTest {
public:
    // Arena pages are shared by the meshes of the suite and not owned by one of them, so they are
    // released once here, before the base class takes down what the suite set up.
    static void TearDownTestSuite() {
        MeshBufferArena::ReleaseAllPages();
        GpuTextureTest::TearDownTestSuite();
    }
};

Bytes FileBytes(const std::string& path) {
    const std::string s = QvTest::ReadWhole(path);
    return Bytes(s.begin(), s.end());
}

TEST_F(CookedUploadTest, ATextureCookUploadsEveryLevelOfItsChain) {
    const uint32_t w = 640, h = 480;
    // Widening before the multiplication keeps the size in size_t throughout.
    Bytes px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Red runs from 0 at the left edge to 255 at x = 639, green likewise down the image.
            // Blue wraps, so x = 100 and y = 10 give 310 & 255 = 54; neighbouring pixels therefore
            // differ and a shifted row or column would show.
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x * 3 + y) & 255);
            p[3] = 255;
        }
    ASSERT_NE(stbi_write_png("gradient.png", int(w), int(h), 4, px.data(), int(w * 4)), 0);
    struct Case {
        bool srgb;
        TEXTURE_FORMAT format;
    };
    // The flag selects the texture format and also how levels are averaged, so the expected chain
    // below is built with the same flag.
    for (const Case c : {Case{true, TEX_FORMAT_RGBA8_UNORM_SRGB}, Case{false, TEX_FORMAT_RGBA8_UNORM}}) {
        ASSERT_TRUE(writeCookedQvtex("gradient.png", "gradient.qvtex", c.srgb));
        Texture t;
        std::string error;
        ASSERT_TRUE(t.LoadCookedFile("gradient.qvtex", error)) << error;
        ASSERT_NE(t.texture, nullptr);
        EXPECT_EQ(t.texture->GetDesc().Format, c.format);
        EXPECT_STREQ(t.texture->GetDesc().Name, "QVTEX cooked texture");
        // 640 halves to 320, 160, 80, 40, 20, 10, 5, 2 and 1, which makes ten levels with the
        // first. The loop below relies on that count, hence the assertion.
        ASSERT_EQ(t.texture->GetDesc().MipLevels, 10u);
        const auto chain = BuildMipChain(px.data(), w, h, c.srgb);
        for (uint32_t m = 0; m < 10; ++m) EXPECT_EQ(ReadLevel(t.texture, m, 4), chain[m]) << "level " << m;
    }
}

TEST_F(CookedUploadTest, ATwoStreamMeshCookReadsBackAsItsImage) {
    // Position Float32 x 3 in stream 0, Color UNorm8 x 4 in stream 1, a 3 x 3 grid.
    CookedMeshData baked;
    // The numbers are semantic, format, component count, stream and offset, so the colour sits at
    // offset 0 of its own stream.
    baked.attributes = {VertexAttribute{0, 0, 3, 0, 0}, VertexAttribute{3, 2, 4, 1, 0}};
    baked.vertexCount = 9;
    // The streams lie one after the other: nine positions of 12 bytes fill bytes 0 to 107, and the
    // colours start at 108, for 144 bytes in all. Vertex 4 has its position at byte 48 and its
    // colour, 80 to 83, at byte 124.
    baked.vertexBytes.resize(9 * 12 + 9 * 4);
    for (uint32_t v = 0; v < 9; ++v) {
        const float p[3] = {float(v % 3), float(v / 3), 0.5f};
        std::memcpy(&baked.vertexBytes[v * 12], p, 12);
        for (int c = 0; c < 4; ++c) baked.vertexBytes[108 + v * 4 + c] = uint8_t(v * 20 + c);
    }
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x) {
            // The quad's first corner; for x = y = 1 it is 4, giving the triangles 4, 5, 8 and 4,
            // 8, 7. Four quads make 24 indices, kept in both widths so that the lists agree.
            const uint32_t a = y * 3 + x;
            for (uint32_t i : {a, a + 1, a + 4, a, a + 4, a + 3}) {
                baked.indices32.push_back(i);
                baked.indices16.push_back(uint16_t(i));
            }
        }
    baked.indexFormat = 2;
    baked.bounds.min[0] = baked.bounds.min[1] = 0;
    baked.bounds.min[2] = baked.bounds.max[2] = 0.5f;
    baked.bounds.max[0] = baked.bounds.max[1] = 2;
    // No grid.fbx exists in the folder; the cook takes its data from the baked record.
    ASSERT_TRUE(writeBakedQvmesh("grid.fbx", baked, "grid.qvmesh"));
    Mesh m;
    std::string error;
    ASSERT_TRUE(m.LoadCookedFile("grid.qvmesh", error)) << error;
    // The expected bytes come from the written file, so the comparison covers the upload and not
    // the cook's own choices about order.
    const Bytes image = FileBytes("grid.qvmesh");
    QvMesh view;
    ASSERT_TRUE(QvMesh::Read(image.data(), image.size(), view, error));
    // A mesh lives either in shared arena pages or in buffers of its own, and the test accepts
    // both. The buffers and the start positions have to be chosen by the same condition.
    IBuffer* s0 = m.arenaPlacement.placed ? m.arenaPlacement.posBuffer : m.vertexBuffer0.RawPtr();
    IBuffer* s1 = m.arenaPlacement.placed ? m.arenaPlacement.attrBuffer : m.vertexBuffer1.RawPtr();
    IBuffer* ib = m.arenaPlacement.placed ? m.arenaPlacement.indexBuffer : m.indexBuffer.RawPtr();
    const uint64_t base = m.arenaPlacement.placed ? m.arenaPlacement.baseVertex : 0;
    const uint64_t first = m.arenaPlacement.placed ? m.arenaPlacement.firstIndex : 0;
    // The base is counted in vertices, so it is scaled by the stride of each stream, 12 bytes here
    // and 4 for the colours. A mesh in its own buffers starts at 0.
    EXPECT_EQ(QvGfxTest::ReadBufferBytes(s0, base * 12, 9 * 12), Bytes(view.vertexBytes, view.vertexBytes + 108));
    EXPECT_EQ(QvGfxTest::ReadBufferBytes(s1, base * 4, 9 * 4), Bytes(view.vertexBytes + 108, view.vertexBytes + 144));
    EXPECT_EQ(m.indexFormat, 2);
    // The first index is counted in indices of two bytes each, and 24 of them take 48 bytes.
    EXPECT_EQ(QvGfxTest::ReadBufferBytes(ib, first * 2, 24 * 2), Bytes(view.indexBytes, view.indexBytes + 48));
    ASSERT_TRUE(m.meshlets);
    EXPECT_TRUE(std::isfinite(m.meshletRadiusRatio));
    m.Reset();
}

}  // namespace
