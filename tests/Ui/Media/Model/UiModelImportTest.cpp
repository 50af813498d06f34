// Model import over hand-written files: vertex packing, index width, default material,
// textures through the decode pipeline (side cap, colour-use cache, texel budget), the
// scene check and the bounds, and loads from several threads at once.
#include "GltfBuilder.h"

#include "Ui/Media/MediaTestSupport.h"
#include "Ui/Media/Model/UiModelData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace GltfTest;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::vector<float> kUiModelImportTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

bool ImportBytes(const Bytes& file, UiModelData& model, std::string& error, const UiModelLimits& limits = {}) {
    return UiModelImport::Import(file.data(), file.size(), limits, model, error);
}

// One opaque colour everywhere, so scaling the picture leaves each texel's value unchanged and
// tests can check exact bytes after a resize.
Bytes SolidPng(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Bytes rgba(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
    return QvMediaTest::EncodePngWithLibpng(rgba, w, h);
}

// Pixels may start at an offset inside the buffer and rows may be padded, so the address uses
// PixelOffset and RowStride rather than Width * 4. x and y must lie inside the texture.
const uint8_t* Texel(const UiModelTexture& t, uint32_t x, uint32_t y) {
    return t.Pixels.get() + t.PixelOffset + uint64_t(y) * t.RowStride + uint64_t(x) * 4;
}

// One triangle whose material uses the given images in the given slots.
struct TexturedFile {
    GltfBuilder b;
    explicit TexturedFile(const std::vector<Bytes>& images) {
        b.TriangleMesh(kUiModelImportTriangle, {0, 1, 2}, 0);
        b.Node("\"mesh\":0");
        for (const Bytes& img : images) {
            int v = b.View(img.data(), img.size());
            b.Images.push_back("{\"bufferView\":" + std::to_string(v) + ",\"mimeType\":\"image/png\"}");
            // The size is read before the push, so texture i refers to image i and tests can name
            // an image by its texture index.
            b.Textures.push_back("{\"source\":" + std::to_string(b.Textures.size()) + "}");
        }
    }
};

}  // namespace

TEST(UiModelImport, PacksVerticesAndNormals) {
    GltfBuilder b;
    int p = b.Floats(kUiModelImportTriangle, "VEC3");
    // The first normal is out of range on purpose: 1.5 and -2 clamp to 1 and -1, and 0.5 * 32767 =
    // 16383.5 rounds to 16384. The negative end is -32767, not -32768, so both directions have the
    // same scale.
    int n = b.Floats({1.5f, -2, 0.5f, 0, 0, 1, 0, 0, -1}, "VEC3");
    int uv = b.Floats({0.25f, 0.75f, 1, 0, 0, 1}, "VEC2");
    b.Mesh(GltfBuilder::Primitive(p, -1, -1, n, uv));
    b.Node("\"mesh\":0");
    UiModelData m;
    std::string error;
    ASSERT_TRUE(ImportBytes(b.Glb(), m, error)) << error;
    ASSERT_EQ(m.VertexCount, 3u);
    ASSERT_EQ(m.Vertices.size(), 3u);
    const UiModelVertex& v = m.Vertices[0];
    EXPECT_EQ(v.Normal[0], 32767);
    EXPECT_EQ(v.Normal[1], -32767);
    EXPECT_EQ(v.Normal[2], 16384);
    EXPECT_EQ(v.Pad, 0);
    EXPECT_FLOAT_EQ(v.Uv[0], 0.25f);
    EXPECT_FLOAT_EQ(v.Uv[1], 0.75f);
    // The file carries no vertex colours, so the import fills in opaque white, which leaves the
    // material's colour unchanged when multiplied.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(v.Color[c], 255);
    EXPECT_EQ(m.Vertices[2].Normal[2], -32767);
    EXPECT_FLOAT_EQ(m.Vertices[1].Position[0], 1);
    // The GPU layout: normals at 12, uv at 20, colour at 28.
    uint8_t raw[32];
    // Copied out as bytes because the offsets are what the vertex layout promises; checking the
    // members by name would still pass if they moved.
    std::memcpy(raw, &m.Vertices[0], 32);
    int16_t nx;
    std::memcpy(&nx, raw + 12, 2);
    EXPECT_EQ(nx, 32767);
    float u;
    std::memcpy(&u, raw + 20, 4);
    EXPECT_FLOAT_EQ(u, 0.25f);
    EXPECT_EQ(raw[28], 255);
}

// The limit is on the highest index, not the vertex count: 65536 vertices end at index 65535,
// which still fits 16 bits, and one more vertex needs 32.
TEST(UiModelImport, SixteenBitIndicesUpTo65536VerticesInAPrimitive) {
    for (uint32_t count : {65536u, 65537u}) {
        SCOPED_TRACE(count);
        GltfBuilder b;
        std::vector<float> p(size_t(count) * 3);
        // Lays the vertices out in rows of 1000, so x runs from 0 to 999 and y is the row number.
        for (uint32_t i = 0; i < count; ++i) p[size_t(i) * 3] = float(i % 1000), p[size_t(i) * 3 + 1] = float(i / 1000);
        b.TriangleMesh(p, {0, 1, count - 1});
        // A small second mesh shows that one index width serves the whole model, and that indices
        // stay relative to their own primitive: they remain 2, 1, 0 while FirstVertex carries the
        // offset.
        b.TriangleMesh(kUiModelImportTriangle, {2, 1, 0});
        b.Node("\"mesh\":0");
        b.Node("\"mesh\":1");
        UiModelData m;
        std::string error;
        ASSERT_TRUE(ImportBytes(b.Glb(), m, error)) << error;
        EXPECT_EQ(m.IndexCount, 6u);
        if (count == 65536) {
            EXPECT_EQ(m.Indices16, (std::vector<uint16_t>{0, 1, 65535, 2, 1, 0}));
            EXPECT_TRUE(m.Indices32.empty());
        } else {
            EXPECT_EQ(m.Indices32, (std::vector<uint32_t>{0, 1, 65536, 2, 1, 0}));
            EXPECT_TRUE(m.Indices16.empty());
        }
        ASSERT_EQ(m.Primitives.size(), 2u);
        EXPECT_EQ(m.Primitives[1].FirstVertex, count);
        // None of the three indexed vertices has x = 999 (the last ones have 535 and 536), so the
        // box covers all the primitive's vertices, not just those drawn.
        EXPECT_EQ(m.Primitives[0].Max[0], 999.0f);
        EXPECT_EQ(m.Primitives[0].Max[1], float((count - 1) / 1000));
    }
}

TEST(UiModelImport, MissingOrOutOfRangeMaterialDrawsWithTheDefault) {
    GltfBuilder b;
    int p = b.Floats(kUiModelImportTriangle, "VEC3");
    // Three primitives over the same positions: no material, index 7 in a file with one material,
    // and the valid index 0.
    b.Mesh(GltfBuilder::Primitive(p, -1, -1) + "," + GltfBuilder::Primitive(p, -1, 7) + "," + GltfBuilder::Primitive(p, -1, 0));
    b.Node("\"mesh\":0");
    b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,0.25,1,0.5],\"metallicFactor\":0.1,"
                   "\"roughnessFactor\":0.2},\"alphaMode\":\"BLEND\",\"emissiveFactor\":[1,0.5,0],"
                   "\"extensions\":{\"KHR_materials_emissive_strength\":{\"emissiveStrength\":4}}}"};
    UiModelData m;
    std::string error;
    ASSERT_TRUE(ImportBytes(b.Glb(), m, error)) << error;
    // The default is appended once after the file's own materials, so it gets index 1 here and
    // both bad primitives share it. The file's material indices need no remapping.
    ASSERT_EQ(m.Materials.size(), 2u);
    EXPECT_EQ(m.Primitives[0].Material, 1u);
    EXPECT_EQ(m.Primitives[1].Material, 1u);
    EXPECT_EQ(m.Primitives[2].Material, 0u);
    const UiModelMaterial& d = m.Materials[1];
    // These are glTF's defaults for an absent material: white, opaque, fully metallic and fully
    // rough, with -1 for an empty texture slot.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(d.BaseColor[c], 1.0f);
    EXPECT_EQ(d.AlphaMode, 0);
    EXPECT_EQ(d.Metallic, 1.0f);
    EXPECT_EQ(d.Roughness, 1.0f);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(d.Textures[s], -1);
    const UiModelMaterial& f = m.Materials[0];
    EXPECT_FLOAT_EQ(f.BaseColor[1], 0.25f);
    EXPECT_FLOAT_EQ(f.Metallic, 0.1f);
    EXPECT_EQ(f.AlphaMode, 2);
    // The emissive factor is stored already multiplied by the strength: 1 * 4 = 4 and 0.5 * 4 = 2.
    EXPECT_FLOAT_EQ(f.Emissive[0], 4.0f);
    EXPECT_FLOAT_EQ(f.Emissive[1], 2.0f);
}

TEST(UiModelImport, TexturesDecodeUnderTheSideCap) {
    struct Case {
        int w, h;
        uint32_t cap, ew, eh;
    };
    // The longer side shrinks to the cap and the other follows in proportion: 1000 * 2048 / 3000 =
    // 682.67 rounds to 683. In the 1 x 8000 case the width would be 0.256 and is held at 1. The 40
    // x 20 image is under its cap and is not enlarged.
    const Case cases[] = {{3000, 1000, 2048, 2048, 683}, {1, 8000, 2048, 1, 2048}, {4096, 2048, 256, 256, 128},
                          {40, 20, 2048, 40, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TexturedFile f({SolidPng(c.w, c.h, 200, 100, 50)});
        f.b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"};
        UiModelLimits limits;
        limits.TextureSideCap = c.cap;
        UiModelData m;
        std::string error;
        ASSERT_TRUE(ImportBytes(f.b.Glb(), m, error, limits)) << error;
        ASSERT_EQ(m.Textures.size(), 1u);
        const UiModelTexture& t = m.Textures[0];
        EXPECT_EQ(t.Width, c.ew);
        EXPECT_EQ(t.Height, c.eh);
        EXPECT_EQ(t.Srgb, 1);
        // Pixel rows start on a 64-byte boundary, and the stride may be wider than the row's own
        // bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t.Pixels.get()) % 64, 0u);
        EXPECT_GE(t.RowStride, t.Width * 4);
        // The far corner is the last texel written, so a wrong stride or a missing last row shows
        // up here.
        const uint8_t* px = Texel(t, t.Width - 1, t.Height - 1);
        EXPECT_EQ(px[0], 200);
        EXPECT_EQ(px[1], 100);
        EXPECT_EQ(px[2], 50);
        EXPECT_EQ(px[3], 255);
        EXPECT_EQ(m.Materials[0].Textures[0], 0);
        EXPECT_EQ(m.FailedTextures, 0u);
    }
}

TEST(UiModelImport, ImageOverThePipelinesSideLimitIsAFailedTexture) {
    // The decode pipeline takes no image over 8192 pixels a side, whatever size it is asked for.
    TexturedFile f({SolidPng(1, 10000, 1, 1, 1)});
    f.b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"};
    UiModelData m;
    std::string error;
    // A texture that cannot be decoded does not fail the import: the model still loads, the slot
    // becomes -1 and the failure is counted.
    ASSERT_TRUE(ImportBytes(f.b.Glb(), m, error)) << error;
    EXPECT_TRUE(m.Textures.empty());
    EXPECT_EQ(m.FailedTextures, 1u);
    EXPECT_EQ(m.Materials[0].Textures[0], -1);
}

TEST(UiModelImport, JpegAndDataUriTexturesDecode) {
    QvMediaTest::Bytes rgb(64 * 32 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 30, rgb[i + 1] = 160, rgb[i + 2] = 220;
    // JPEG is lossy, so its texels are compared with a tolerance of 4 below, while the PNG's blue
    // value must match exactly.
    Bytes jpeg = QvMediaTest::EncodeJpeg(rgb, 64, 32, 95, 0);
    Bytes png = SolidPng(8, 4, 10, 20, 30);
    GltfBuilder b;
    b.TriangleMesh(kUiModelImportTriangle, {0, 1, 2}, 0);
    b.Node("\"mesh\":0");
    // The images sit in the JSON as base64 rather than in a buffer view, which takes the import's
    // other route to image bytes.
    b.Images = {"{\"uri\":\"data:image/jpeg;base64," + Base64(jpeg.data(), jpeg.size()) + "\"}",
                "{\"uri\":\"data:image/png;base64," + Base64(png.data(), png.size()) + "\"}"};
    b.Textures = {"{\"source\":0}", "{\"source\":1}"};
    b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},\"metallicRoughnessTexture\":{\"index\":1}}}"};
    UiModelData m;
    std::string error;
    ASSERT_TRUE(ImportBytes(b.DataUriGltf(), m, error)) << error;
    ASSERT_EQ(m.Textures.size(), 2u);
    EXPECT_EQ(m.FailedTextures, 0u);
    EXPECT_EQ(m.Textures[0].Width, 64u);
    EXPECT_EQ(m.Textures[0].Height, 32u);
    const uint8_t* px = Texel(m.Textures[0], 10, 10);
    EXPECT_NEAR(px[0], 30, 4);
    EXPECT_NEAR(px[1], 160, 4);
    EXPECT_NEAR(px[2], 220, 4);
    // Metallic and roughness values are data, not colour, so this texture must not be marked sRGB.
    EXPECT_EQ(m.Textures[1].Srgb, 0);
    EXPECT_EQ(Texel(m.Textures[1], 7, 3)[2], 30);
}

TEST(UiModelImport, OneTexturePerImageAndColourUse) {
    TexturedFile f({SolidPng(16, 16, 1, 2, 3)});
    // Base colour (sRGB) and occlusion (linear) of one image, and base colour again in a
    // second material.
    f.b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}},\"occlusionTexture\":{\"index\":0}}",
                     "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"};
    UiModelData m;
    std::string error;
    ASSERT_TRUE(ImportBytes(f.b.Glb(), m, error)) << error;
    // Three uses give two textures, because a texture is shared per pair of image and colour
    // space. The second material reuses texture 0, while the linear occlusion use needs its own
    // entry.
    ASSERT_EQ(m.Textures.size(), 2u);
    EXPECT_EQ(m.Textures[0].Srgb, 1);
    EXPECT_EQ(m.Textures[1].Srgb, 0);
    EXPECT_EQ(m.Materials[0].Textures[0], 0);
    EXPECT_EQ(m.Materials[0].Textures[3], 1);
    EXPECT_EQ(m.Materials[1].Textures[0], 0);
    // Images keeps the source image's index, 0, although the texture made for this slot is number
    // 1.
    EXPECT_EQ(m.Materials[0].Images[3], 0);
}

TEST(UiModelImport, TexelBudgetDropsWhatNoLongerFitsAndKeepsDecodingSmallerOnes) {
    // Images 0, 1 and 2 cost 4096, 16384 and 1024 texels; the fourth is three bytes that are no
    // image at all.
    TexturedFile f({SolidPng(64, 64, 9, 9, 9), SolidPng(128, 128, 8, 8, 8), SolidPng(32, 32, 7, 7, 7), Bytes{1, 2, 3}});
    f.b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},\"metallicRoughnessTexture\":"
                     "{\"index\":1}},\"normalTexture\":{\"index\":2},\"emissiveTexture\":{\"index\":3}}",
                     "{\"occlusionTexture\":{\"index\":1}}"};
    UiModelLimits limits;
    // 5220 texels. Image 0 leaves 1124, image 1 does not fit and is dropped without using any
    // budget, and image 2 still fits and leaves 100.
    limits.TexelBudget = 4096 + 1024 + 100;
    UiModelData m;
    std::string error;
    ASSERT_TRUE(ImportBytes(f.b.Glb(), m, error, limits)) << error;
    ASSERT_EQ(m.Textures.size(), 2u);
    EXPECT_EQ(m.Textures[0].Width, 64u);
    EXPECT_EQ(m.Textures[1].Width, 32u);
    EXPECT_EQ(m.Materials[0].Textures[0], 0);
    EXPECT_EQ(m.Materials[0].Textures[1], -1);
    EXPECT_EQ(m.Materials[0].Textures[2], 1);
    EXPECT_EQ(m.Materials[0].Textures[4], -1);  // not an image at all
    EXPECT_EQ(m.Materials[1].Textures[3], -1);  // a failed image stays failed in its other use
    // Image 1 fills two slots, both linear, yet counts once; the other failure is image 3.
    EXPECT_EQ(m.FailedTextures, 2u);
}

TEST(UiModelImport, SceneWithoutMeshesFails) {
    GltfBuilder b;
    b.TriangleMesh(kUiModelImportTriangle, {0, 1, 2});
    b.Node("\"children\":[1]");
    b.Node("\"mesh\":0");
    b.Node("");
    // The first scene holds the bare node 2. The second reaches the mesh only through node 0's
    // child, so the check has to walk the hierarchy and not just the scene's root nodes.
    b.Scenes = {"{\"nodes\":[2]}", "{\"nodes\":[0]}"};
    UiModelData m;
    std::string error;
    EXPECT_FALSE(ImportBytes(b.Glb(), m, error));
    EXPECT_EQ(error, "no node of the file's scene holds a mesh");
    // A failed import hands back an empty model, not a half-filled one.
    EXPECT_TRUE(m.Vertices.empty() && m.Nodes.empty() && m.Materials.empty());
    // The same builder is written out again with the second scene chosen, which shows that the
    // scene, not the mesh data, decided the failure.
    b.Scene = "1";
    EXPECT_TRUE(ImportBytes(b.Glb(), m, error)) << error;
}

TEST(UiModelImport, BoundsFromTheRestPoseOrTheFirstClipAtTimeZero) {
    GltfBuilder b;
    b.TriangleMesh(kUiModelImportTriangle, {0, 1, 2});
    b.Node("\"mesh\":0,\"translation\":[0,0,2],\"scale\":[2,2,2]");
    UiModelData m;
    std::string error;
    ASSERT_TRUE(ImportBytes(b.Glb(), m, error)) << error;
    // The unit triangle scaled by 2 spans 0 to 2 on x and y, and the translation puts it flat at z
    // = 2.
    EXPECT_EQ(m.BoundsMin[0], 0);
    EXPECT_EQ(m.BoundsMax[0], 2);
    EXPECT_EQ(m.BoundsMax[1], 2);
    EXPECT_EQ(m.BoundsMin[2], 2);
    int t = b.Floats({0, 1}, "SCALAR");
    // The key at time 0 replaces the node's whole translation, so x starts at 5 and z falls back
    // from 2 to 0. The scale has no channel and stays 2, which gives 5 to 7 on x.
    int v = b.Floats({5, 0, 0, 9, 0, 0}, "VEC3");
    b.Animations.push_back("{\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(v) +
                           "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}}]}");
    ASSERT_TRUE(ImportBytes(b.Glb(), m, error)) << error;
    EXPECT_EQ(m.BoundsMin[0], 5);
    EXPECT_EQ(m.BoundsMax[0], 7);
    EXPECT_EQ(m.BoundsMin[2], 0);
    // One clip after a second import into the same model: the import replaces the old contents.
    ASSERT_EQ(m.Clips.size(), 1u);
}

TEST(UiModelImport, CountsSkinnedMeshNodesAndMorphWeightMeshes) {
    GltfBuilder b;
    b.TriangleMesh(kUiModelImportTriangle, {0, 1, 2});
    // Inserts the weights just before the closing brace of the mesh's JSON object.
    b.Meshes[0].insert(b.Meshes[0].size() - 1, ",\"weights\":[0.5]");
    b.Node("\"mesh\":0,\"skin\":0");
    b.Node("\"mesh\":0");
    b.TopExtra = "\"skins\":[{\"joints\":[1]}],";
    UiModelData m;
    std::string error;
    ASSERT_TRUE(ImportBytes(b.Glb(), m, error)) << error;
    // Both nodes draw the same mesh but one has a skin, so skins are counted per node. The morph
    // weights are counted per mesh, hence 1 and not 2.
    EXPECT_EQ(m.SkinnedMeshNodes, 1u);
    EXPECT_EQ(m.MorphWeightMeshes, 1u);
}

TEST(UiModelImport, ImportsFromSeveralThreadsAgree) {
    TexturedFile f({SolidPng(48, 24, 5, 6, 7)});
    f.b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"};
    Bytes file = f.b.Glb();
    // Each thread writes only its own model and flag and reads the shared file bytes, so the test
    // itself needs no lock. The results are read after the joins.
    UiModelData results[4];
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            std::string error;
            // Repeated imports into one model make the threads overlap for longer and also reuse a
            // filled model each time.
            for (int k = 0; k < 5; ++k) ok[i] = ImportBytes(file, results[i], error);
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ok[i]);
        ASSERT_EQ(results[i].Textures.size(), 1u);
        EXPECT_EQ(Texel(results[i].Textures[0], 47, 23)[1], 6);
        // Compares raw bytes, so the packed vertices, padding member included, must be the same
        // whichever thread made them.
        EXPECT_EQ(std::memcmp(results[i].Vertices.data(), results[0].Vertices.data(), 3 * sizeof(UiModelVertex)), 0);
    }
}
