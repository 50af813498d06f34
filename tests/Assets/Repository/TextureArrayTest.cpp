// Texture arrays from manifests the tests write beside PNG layers: every layer read back
// on lavapipe against the image or colour it came from, the size rules of procedural
// layers, the refusals with their exact lines, and the manifest reader's paths.
#include "Assets/Repository/Texture2DArray.h"
#include "graphics/Textures/TextureTestSupport.h"

#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace QvTexTest;
using TextureArrayBytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using TextureArrayTest = GpuTextureTest;

// Tightly packed RGBA8 rows. Red follows x, green y and blue both, each shifted by the seed, so
// swapped layers, flipped rows or exchanged channels do not compare equal. Sums wrap at 256: x 200
// with seed 80 gives red 24. Alpha is one value per seed and at least 128, 208 for seed 80.
TextureArrayBytes Pattern(uint32_t w, uint32_t h, uint8_t seed) {
    TextureArrayBytes px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x + seed);
            p[1] = uint8_t(y * 3 + seed);
            p[2] = uint8_t((x ^ y) + seed * 7);
            p[3] = uint8_t(128 + (seed & 127));
        }
    return px;
}

// The ASSERT needs a void function and leaves only this helper; the calling test runs on after a
// failed write.
void WritePattern(const std::string& path, uint32_t w, uint32_t h, uint8_t seed) {
    const TextureArrayBytes px = Pattern(w, h, seed);
    ASSERT_NE(stbi_write_png(path.c_str(), int(w), int(h), 4, px.data(), int(w * 4)), 0) << path;
}

// Turns the manifest's ARGB number into the RGBA byte order of a read-back: 0x80112233 becomes the
// bytes 11 22 33 80.
TextureArrayBytes Solid(uint32_t side, uint32_t argb) {
    TextureArrayBytes px(size_t(side) * side * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(argb >> 16);
        px[i + 1] = uint8_t(argb >> 8);
        px[i + 2] = uint8_t(argb);
        px[i + 3] = uint8_t(argb >> 24);
    }
    return px;
}

// No blank goes after the dash, because the reader keeps one as part of the item and the layer's
// path would then begin with it.
void WriteManifest(const std::string& path, const std::vector<std::string>& items) {
    std::string text = "layers:\n";
    for (const std::string& i : items) text += "  -" + i + "\n";
    QvTest::WriteWhole(path, text);
}

TEST_F(TextureArrayTest, ImageLayersAndAGreenLayerReadBackInOrder) {
    fs::create_directories("Assets/Arrays");
    // Seeds 0, 40 and 80 tell the three layers apart; l2.png, with seed 80, is used again further
    // down.
    for (int i = 0; i < 3; ++i) WritePattern("Assets/Arrays/l" + std::to_string(i) + ".png", 256, 256, uint8_t(i * 40));
    WriteManifest("Assets/Arrays/a.array", {"l0.png", "l1.png", "l2.png", "procedural~color=FF00FF00"});
    std::unique_ptr<Texture2DArray> a;
    const std::string log = QvTest::CaptureLog([&] { a = Texture2DArray::FromManifestWithUuid("Assets/Arrays/a.array", 0x51); });
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    ASSERT_NE(a->texture, nullptr);
    EXPECT_EQ(a->uuid, 0x51u);
    EXPECT_EQ(a->layerCount, 4u);
    EXPECT_EQ(a->width, 256u);
    EXPECT_EQ(a->height, 256u);
    // 256 x 256 pixels of 4 bytes in 4 layers, 1048576 bytes, with no mip chain added.
    EXPECT_EQ(a->byteSize, 256u * 256 * 4 * 4);
    // Relative items are resolved against the manifest's folder, not the working directory.
    EXPECT_EQ(a->layers[1], "Assets/Arrays/l1.png");
    EXPECT_EQ(a->view.RawPtr(), a->texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    const TextureDesc& d = a->texture->GetDesc();
    EXPECT_STREQ(d.Name, "Texture2DArray");
    EXPECT_EQ(d.Type, RESOURCE_DIM_TEX_2D_ARRAY);
    EXPECT_EQ(d.ArraySize, 4u);
    EXPECT_EQ(d.Format, TEX_FORMAT_RGBA8_UNORM);
    EXPECT_EQ(d.MipLevels, 1u);
    EXPECT_EQ(d.Usage, USAGE_IMMUTABLE);
    // The last argument of ReadLevel picks the array slice, so this checks the order of the layers
    // as well as their pixels.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadLevel(a->texture, 0, 4, i), Pattern(256, 256, uint8_t(i * 40))) << i;
    EXPECT_EQ(ReadLevel(a->texture, 0, 4, 3), Solid(256, 0xFF00FF00));

    // A random uuid without one given.
    const auto b = Texture2DArray::FromManifest("Assets/Arrays/a.array");
    // The same file is loaded twice, so a uuid derived from path or content would come out equal
    // and fail the comparison.
    const auto c = Texture2DArray::FromManifest("Assets/Arrays/a.array");
    EXPECT_NE(b->uuid, c->uuid);

    // A procedural first layer takes the side of the first image layer, here an absolute path.
    const std::string abs = fs::absolute("Assets/Arrays/l2.png").generic_string();
    // The size=4 of layer 0 gives way to the 256 of the image after it, so the side cannot be
    // settled from layer 0 alone when that layer is procedural.
    WriteManifest("abs.array", {"procedural~size=4,color=FF0000FF", abs});
    const auto d2 = Texture2DArray::FromManifestWithUuid("abs.array", 2);
    ASSERT_NE(d2->texture, nullptr);
    // The layer list keeps the procedural text as written, with its unused size, and leaves the
    // absolute path without a folder in front.
    EXPECT_EQ(d2->layers, (std::vector<std::string>{"procedural~size=4,color=FF0000FF", abs}));
    EXPECT_EQ(ReadLevel(d2->texture, 0, 4, 0), Solid(256, 0xFF0000FF));
    EXPECT_EQ(ReadLevel(d2->texture, 0, 4, 1), Pattern(256, 256, 80));
}

TEST_F(TextureArrayTest, ProceduralLayersTakeTheSideOfTheFirstLayer) {
    struct Case {
        std::vector<std::string> items;
        uint32_t side;
        std::vector<uint32_t> colors;
    };
    // With no image in the list, layer 0 sets the side and later sizes are ignored: 8, 8 and 64
    // give an array of side 8. Sizes 0 and 5000 are out of range and fall back to 16. Of a
    // repeated parameter the last one counts, so size=4,size=2 gives 2, while junk and x=1 change
    // nothing. An unreadable color leaves the default 0xFFFF00FF.
    const Case cases[] = {
        {{"procedural~size=8", "procedural~size=8", "procedural~size=64,color=80112233"}, 8,
         {0xFFFF00FF, 0xFFFF00FF, 0x80112233}},
        {{"procedural~", "procedural~size=8"}, 16, {0xFFFF00FF, 0xFFFF00FF}},
        {{"procedural~size=0"}, 16, {0xFFFF00FF}},
        {{"procedural~size=5000"}, 16, {0xFFFF00FF}},
        {{"procedural~color=0x11223344,size=4,size=2,junk,x=1"}, 2, {0x11223344}},
        {{"procedural~color=zz,size=2"}, 2, {0xFFFF00FF}},
    };
    for (const Case& c : cases) {
        WriteManifest("p.array", c.items);
        std::unique_ptr<Texture2DArray> a;
        // The log is captured and dropped, as some rows cause warnings; their wording is checked
        // in ProceduralLayerText.
        QvTest::CaptureLog([&] { a = Texture2DArray::FromManifestWithUuid("p.array", 1); });
        ASSERT_NE(a->texture, nullptr) << c.items[0];
        EXPECT_EQ(a->width, c.side) << c.items[0];
        EXPECT_EQ(a->height, c.side) << c.items[0];
        for (uint32_t i = 0; i < c.colors.size(); ++i)
            EXPECT_EQ(ReadLevel(a->texture, 0, 4, i), Solid(c.side, c.colors[i])) << c.items[0] << " layer " << i;
    }
}

TEST_F(TextureArrayTest, RefusalsLeaveNoTextureAndSayWhy) {
    WritePattern("big.png", 256, 256, 1);
    WritePattern("small.png", 128, 128, 2);
    WritePattern("wide.png", 64, 32, 3);
    // The file exists but holds no image, so this layer fails in decoding and not in the file
    // lookup.
    QvTest::WriteWhole("broken.png", "not a png");
    struct Case {
        std::string manifest;
        std::string error;
    };
    // A procedural layer is square: after the 64x32 image it takes 64 for both sides and then
    // fails on the height.
    const Case cases[] = {
        {"layers:\n  -big.png\n  -small.png\n",
         "Texture2DArray: layer 1 ('small.png') is 128x128, expected 256x256 (matches layer 0)"},
        {"layers:\n  -wide.png\n  -procedural~\n",
         "Texture2DArray: layer 1 ('procedural~') is 64x64, expected 64x32 (matches layer 0)"},
        {"layers:\n  -big.png\n  -broken.png\n", "Texture2DArray: layer 1 failed to load from 'broken.png'"},
    };
    for (const Case& c : cases) {
        QvTest::WriteWhole("r.array", c.manifest);
        std::unique_ptr<Texture2DArray> a;
        const std::string log = QvTest::CaptureLog([&] { a = Texture2DArray::FromManifestWithUuid("r.array", 9); });
        // A refused manifest still yields an object, which is dereferenced here without a null
        // check. It keeps the uuid it was given, while texture, view, layer count, width and layer
        // list stay empty, so callers have to test the texture and not the pointer.
        EXPECT_EQ(a->texture, nullptr) << c.manifest;
        EXPECT_EQ(a->view, nullptr) << c.manifest;
        EXPECT_EQ(a->layerCount, 0u) << c.manifest;
        EXPECT_EQ(a->width, 0u) << c.manifest;
        EXPECT_TRUE(a->layers.empty()) << c.manifest;
        EXPECT_EQ(a->uuid, 9u);
        // Comparing the whole list also demands that nothing else is logged as an error, such as a
        // second message from a later step.
        EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{c.error}) << c.manifest;
    }
    // Manifests without layers: the reader's refusal, then the builder's.
    const std::string refused = "Texture2DArray manifest 'r.array' missing or empty `layers:` sequence";
    const std::string none = "Texture2DArray: empty layer list, refusing to create";
    // In the first text `layers` has a value instead of items, and in the second it is absent, so
    // the reader refuses both. The third does have a sequence, whose one item is empty: the reader
    // skips it without an error and only the builder complains about the empty list.
    for (const char* manifest : {"layers:big.png\n", "other:\n  -big.png\n", "layers:\n  -\n"}) {
        QvTest::WriteWhole("r.array", manifest);
        std::unique_ptr<Texture2DArray> a;
        const std::string log = QvTest::CaptureLog([&] { a = Texture2DArray::FromManifestWithUuid("r.array", 9); });
        EXPECT_EQ(a->texture, nullptr) << manifest;
        const std::vector<std::string> errors = QvTest::LogMessages(log, "ERROR");
        if (std::string(manifest) == "layers:\n  -\n") EXPECT_EQ(errors, std::vector<std::string>{none});
        else EXPECT_EQ(errors, (std::vector<std::string>{refused, none})) << manifest;
    }
    // Calling Create directly leaves the reader out, so the builder's own refusal and its false
    // result are seen alone.
    Texture2DArray empty;
    const std::string log = QvTest::CaptureLog([&] { EXPECT_FALSE(empty.Create({})); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{"Texture2DArray: empty layer list, refusing to create"});
}

TEST_F(TextureArrayTest, ManifestReaderResolvesPathsAndSkipsEmptyItems) {
    fs::create_directories("Assets/M");
    // Each item probes one rule: a backslash is kept, a path starting with a slash is not joined
    // to the folder, and the blank in "- e.png" stays in the name. Only the form with the tilde is
    // procedural; plain "procedural" is resolved as a file name.
    QvTest::WriteWhole("Assets/M/m.array", "layers:\n  -a.png\n  -\n  -sub\\b.png\n  -/abs/c.png\n"
                                           "  -procedural~\n  -procedural\n  - e.png\n");
    std::vector<std::string> layers;
    const std::string log = QvTest::CaptureLog([&] { layers = Texture2DArray::ReadManifest("Assets/M/m.array"); });
    const std::vector<std::string> expected = {"Assets/M/a.png", "Assets/M/sub\\b.png", "/abs/c.png",
                                               "procedural~", "Assets/M/procedural", "Assets/M/ e.png"};
    EXPECT_EQ(layers, expected);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"Texture2DArray manifest 'Assets/M/m.array' contains an empty layer entry, skipping"});

    // Absent, and a query that fails for another reason (a name past the system's limit).
    const std::string longName = std::string(5000, 'n') + ".array";
    // Both paths must end in an empty list and one "not found" line, so a failing file query may
    // not escape as an exception.
    for (const std::string& path : {std::string("none.array"), longName}) {
        std::string missing;
        missing = QvTest::CaptureLog([&] { EXPECT_TRUE(Texture2DArray::ReadManifest(path).empty()); });
        EXPECT_EQ(QvTest::LogMessages(missing, "ERROR"), std::vector<std::string>{"Texture2DArray manifest not found: " + path});
    }
}

// Only text is parsed here, so the test does without the GPU fixture.
TEST(ProceduralLayerText, ParametersAndUnreadableValues) {
    struct Case {
        const char* text;
        bool procedural;
        uint32_t color;
        uint32_t size;
        std::vector<std::string> warns;
    };
    const std::string pre = "Texture2DArray manifest 'm.array' layer '";
    // The prefix is case-sensitive and needs its tilde. Numbers may have a blank or 0x in front,
    // and 33px reads as 33. A bad later value does not fall back to the good one before it:
    // size=4096,size=4097 ends at 16, and color=1 followed by nine digits ends at the default
    // color. An out-of-range size such as 4097 passes without a warning, while one too long to
    // read, 99999999999, gives one.
    const Case cases[] = {
        {"procedural~", true, 0xFFFF00FF, 16, {}},
        {"procedural", false, 0, 0, {}},
        {"Procedural~color=FF", false, 0, 0, {}},
        {"procedural~color=ff0000ff", true, 0xFF0000FF, 16, {}},
        {"procedural~color= 0xA", true, 0xA, 16, {}},
        {"procedural~size=33px", true, 0xFFFF00FF, 33, {}},
        {"procedural~size=4096,size=4097", true, 0xFFFF00FF, 16, {}},
        {"procedural~color=zz", true, 0xFFFF00FF, 16, {pre + "procedural~color=zz': unreadable color value 'zz', using the default"}},
        {"procedural~color=1,color=123456789", true, 0xFFFF00FF, 16,
         {pre + "procedural~color=1,color=123456789': unreadable color value '123456789', using the default"}},
        {"procedural~size=x,color=FF", true, 0xFF, 16, {pre + "procedural~size=x,color=FF': unreadable size value 'x', using the default"}},
        {"procedural~size=99999999999", true, 0xFFFF00FF, 16,
         {pre + "procedural~size=99999999999': unreadable size value '99999999999', using the default"}},
    };
    for (const Case& c : cases) {
        // Rows that are not procedural expect these zeros back, so the parser may not write its
        // defaults before it has recognised the prefix.
        uint32_t color = 0, size = 0;
        bool procedural = false;
        const std::string log =
            QvTest::CaptureLog([&] { procedural = Texture2DArray::ParseProceduralLayer(c.text, color, size, "m.array"); });
        EXPECT_EQ(procedural, c.procedural) << c.text;
        EXPECT_EQ(color, c.color) << c.text;
        EXPECT_EQ(size, c.size) << c.text;
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), c.warns) << c.text;
    }
}

}  // namespace
