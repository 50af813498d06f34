// Cube maps from six catalogued face images: every face read back on lavapipe in the
// order +X, -X, +Y, -Y, +Z, -Z, faces of other sizes resampled against a separate
// bilinear model, the cache by the six uuids (failed faces included), faces that do not
// resolve, the skybox id table, and teardown taking the cached cubes' GPU objects.
#include "Assets/Catalogue.h"
#include "Assets/Repository/AssetsRepository.h"
#include "graphics/Textures/Cubemap.h"
#include "graphics/Textures/TextureTestSupport.h"

#include <stb/stb_image_write.h>

#include <atomic>
#include <cmath>
#include <filesystem>

namespace {

using namespace QvTexTest;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
using CubemapBytes = std::vector<uint8_t>;
using Faces = std::array<uint64_t, 6>;
namespace fs = std::filesystem;

// Writes six face images with sidecars into the catalogue and clears the repository after each
// test. The uuids come from a counter shared by the tests, while the file names f0 to f5 are
// reused.
class CubemapTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        fs::create_directories("Assets/Sky");
        // Fresh uuids for each test: the cube-map cache lives for the process.
        base_ = (next_.fetch_add(1) + 1) << 8;
    }
    void TearDown() override {
        // The cached cubes' GPU objects go with the test's device: held to the process's
        // exit, the last of them would end the device after the Vulkan layers are gone.
        Repo::Deconstruct();
        // The catalogue is cleared between the cached cubes and the base fixture, whose teardown
        // has to come last because the cubes' GPU objects depend on its device.
        Oskeldar::Quorvane::AssetsRepository::ClearCatalogue();
        GpuTextureTest::TearDown();
    }
    // Faces base+1 .. base+6, catalogued, each w x h with its own pattern.
    Faces WriteFaces(const std::array<std::pair<int, int>, 6>& sizes, int missing = -1) {
        Faces uuids{};
        for (int i = 0; i < 6; ++i) {
            uuids[i] = base_ + uint64_t(i) + 1;
            const std::string path = FacePath(i);
            // The sidecar is written even for the missing face, so its uuid still resolves to a
            // path. That gives a face that is catalogued but cannot be loaded, unlike a uuid
            // nobody knows.
            QvTest::WriteWhole(path + ".mt", "uuid:" + Hex(uuids[i]) + "\n");
            if (i == missing) continue;
            const CubemapBytes px = Face(sizes[i].first, sizes[i].second, i);
            EXPECT_NE(stbi_write_png(path.c_str(), sizes[i].first, sizes[i].second, 4, px.data(), sizes[i].first * 4), 0);
        }
        // The scan has to follow the last sidecar, or the uuids returned here would not resolve.
        Oskeldar::Quorvane::AssetsRepository::ScanAssetRoots(true);
        return uuids;
    }
    static std::string FacePath(int i) { return "Assets/Sky/f" + std::to_string(i) + ".png"; }
    // Upper-case digits without a prefix, as the sidecars in these tests spell a uuid. 64 bits
    // need at most 16 digits and the ending zero, which fit the 24 bytes.
    static std::string Hex(uint64_t v) {
        char b[24];
        std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
        return b;
    }
    // The seed is the face number, and each channel but blue depends on it, so swapped faces are
    // noticed. Texel (3, 2) of face 1 is (21 + 40, 10 + 1, 6 >> 3, 255 - 9) = (61, 11, 0, 246).
    // Values over 255 wrap, as red does from x = 37 on face 0.
    static CubemapBytes Face(int w, int h, int seed) {
        CubemapBytes px(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &px[(size_t(y) * w + x) * 4];
                p[0] = uint8_t(x * 7 + seed * 40);
                p[1] = uint8_t(y * 5 + seed);
                p[2] = uint8_t((x * y) >> 3);
                p[3] = uint8_t(255 - seed * 9);
            }
        return px;
    }

    uint64_t base_ = 0;
    // Static because the test framework makes a new fixture object for each test; a plain member
    // would start again at the same number and reuse cached uuids.
    static inline std::atomic<uint64_t> next_{0x5C000};
};

// The resample written out separately: source coordinates of each destination texel
// centre, the four neighbours clamped at the edges, blended in floats.
CubemapBytes ModelResample(const CubemapBytes& src, int sw, int sh, int d) {
    CubemapBytes out(size_t(d) * d * 4);
    for (int y = 0; y < d; ++y) {
        // Sampling goes from texel centre to texel centre. For 256 rows stretched to 512, row 0
        // gives 0.5 * 0.5 - 0.5 = -0.25, row 1 gives 0.25 and row 511 gives 255.25.
        const float fyc = (float(y) + 0.5f) * (float(sh) / float(d)) - 0.5f;
        const int ya = fyc < 0 ? 0 : int(std::floor(fyc));
        // At the last row the lower neighbour would lie outside the image: for 255.25 both rows
        // become 255.
        const int yb = ya + 1 > sh - 1 ? sh - 1 : ya + 1;
        // Above the first centre the weight would be negative (-0.25 - 0), so it is held at 0 and
        // row 0 is used unblended.
        const float wy = fyc - float(ya) < 0 ? 0.0f : fyc - float(ya);
        for (int x = 0; x < d; ++x) {
            const float fxc = (float(x) + 0.5f) * (float(sw) / float(d)) - 0.5f;
            const int xa = fxc < 0 ? 0 : int(std::floor(fxc));
            const int xb = xa + 1 > sw - 1 ? sw - 1 : xa + 1;
            const float wx = fxc - float(xa) < 0 ? 0.0f : fxc - float(xa);
            for (int c = 0; c < 4; ++c) {
                const float a = src[(size_t(ya) * sw + xa) * 4 + c], b = src[(size_t(ya) * sw + xb) * 4 + c];
                const float e = src[(size_t(yb) * sw + xa) * 4 + c], f = src[(size_t(yb) * sw + xb) * 4 + c];
                const float top = a + (b - a) * wx, bottom = e + (f - e) * wx;
                // Adding a half before the cut to int rounds to nearest: 61.6 becomes 62, not 61.
                // The test compares bytes exactly, so this rounding has to match the repository's.
                out[(size_t(y) * d + x) * 4 + c] = uint8_t(int(top + (bottom - top) * wy + 0.5f));
            }
        }
    }
    return out;
}

TEST_F(CubemapTest, SixSquareFacesInOrderAndCachedByTheirUuids) {
    const Faces uuids = WriteFaces({{{256, 256}, {256, 256}, {256, 256}, {256, 256}, {256, 256}, {256, 256}}});
    Graphics::CubemapTexture* cube = nullptr;
    std::string log;
    {
        // The scope ends the recording before the later steps open files of their own.
        const FileOpens opens;
        log = QvTest::CaptureLog([&] { cube = Repo::GetCubemap(uuids); });
        std::vector<std::string> faces;
        for (int i = 0; i < 6; ++i) faces.push_back(FacePath(i));
        // Comparing the whole list checks order and count together: a face opened twice or out of
        // turn fails.
        EXPECT_EQ(opens.Paths(), faces) << "the six faces, each opened once";
    }
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->texture, nullptr);
    EXPECT_EQ(cube->assetId, 0u);
    ASSERT_NE(cube->life, nullptr);
    // The life record points back at its cube, so the two have to be set up as a pair.
    EXPECT_EQ(cube->life->asset, cube);
    EXPECT_EQ(cube->view.RawPtr(), cube->texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    const TextureDesc& d = cube->texture->GetDesc();
    EXPECT_STREQ(d.Name, "Cubemap");
    EXPECT_EQ(d.Type, RESOURCE_DIM_TEX_CUBE);
    EXPECT_EQ(d.Width, 256u);
    EXPECT_EQ(d.ArraySize, 6u);
    EXPECT_EQ(d.Format, TEX_FORMAT_RGBA8_UNORM);
    // An immutable texture takes its contents at creation, so all six faces must be decoded and of
    // one size before it is made.
    EXPECT_EQ(d.Usage, USAGE_IMMUTABLE);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ReadLevel(cube->texture, 0, 4, i), Face(256, 256, int(i))) << "face " << i;

    {
        // Asked again: nothing opened, so nothing decoded.
        const FileOpens opens;
        EXPECT_EQ(Repo::GetCubemap(uuids), cube);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(opens.Paths().empty()) << opens.Paths().front();
    }
    // The files gone: the same six uuids still answer.
    for (int i = 0; i < 6; ++i) fs::remove(FacePath(i));
    EXPECT_EQ(Repo::GetCubemap(uuids), cube);
    // The same six uuids in another order are another cube: +X and -X change places, so the key
    // must keep the order. The log is captured because the files are gone by now.
    Faces swapped = uuids;
    std::swap(swapped[0], swapped[1]);
    Graphics::CubemapTexture* other = nullptr;
    QvTest::CaptureLog([&] { other = Repo::GetCubemap(swapped); });
    EXPECT_NE(other, cube);
}

TEST_F(CubemapTest, FacesOfOtherSizesAreResampledToTheLargestEdge) {
    // The face numbered changed is the one that does not fit, and side is the edge the cube must
    // end up with.
    struct Case {
        std::array<std::pair<int, int>, 6> sizes;
        int changed;
        uint32_t side;
    };
    const Case cases[] = {
        {{{{512, 512}, {512, 512}, {512, 512}, {256, 256}, {512, 512}, {512, 512}}}, 3, 512},
        {{{{512, 512}, {512, 512}, {512, 256}, {512, 512}, {512, 512}, {512, 512}}}, 2, 512},
        {{{{4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}, {1, 1}}}, 5, 4},
    };
    for (const Case& c : cases) {
        // Without a new base the second case would get the first case's cube from the cache,
        // although the files were overwritten.
        base_ = (next_.fetch_add(1) + 1) << 8;
        const Faces uuids = WriteFaces(c.sizes);
        Graphics::CubemapTexture* cube = nullptr;
        const std::string log = QvTest::CaptureLog([&] { cube = Repo::GetCubemap(uuids); });
        const auto [w, h] = c.sizes[size_t(c.changed)];
        const std::string side = std::to_string(c.side);
        // The whole WARN list is compared, so the five fitting faces must not be reported. For the
        // second case the text reads "face 2 is 512x256, resampled to 512x512".
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
                  std::vector<std::string>{"[Cubemap] face " + std::to_string(c.changed) + " is " + std::to_string(w) + "x" +
                                           std::to_string(h) + ", resampled to " + side + "x" + side +
                                           " (all six faces must share one square size)."});
        ASSERT_NE(cube, nullptr);
        ASSERT_NE(cube->texture, nullptr);
        EXPECT_EQ(cube->texture->GetDesc().Width, c.side);
        const CubemapBytes resampled = ReadLevel(cube->texture, 0, 4, uint32_t(c.changed));
        EXPECT_EQ(resampled, ModelResample(Face(w, h, c.changed), w, h, int(c.side)));
        // With a single source texel both neighbours in each direction clamp to it, so the blend
        // has to return that colour everywhere. This holds without the model above.
        if (w == 1) {
            const CubemapBytes one = Face(1, 1, c.changed);
            for (size_t p = 0; p < resampled.size(); p += 4)
                ASSERT_EQ(CubemapBytes(resampled.begin() + long(p), resampled.begin() + long(p) + 4), one) << p;
        }
        // Picks a face that was not resampled, to show that the fitting ones keep their bytes.
        const int kept = c.changed == 0 ? 1 : 0;
        EXPECT_EQ(ReadLevel(cube->texture, 0, 4, uint32_t(kept)), Face(int(c.side), int(c.side), kept));
    }
}

// A face that resolves but fails to load still yields a cube, and that result is cached. Faces
// that do not resolve, in the next test, give null and leave nothing behind.
TEST_F(CubemapTest, AFaceThatFailsLeavesOneCubeWithoutTexture) {
    const Faces uuids = WriteFaces({{{8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}}}, 2);
    Graphics::CubemapTexture* cube = nullptr;
    std::string log = QvTest::CaptureLog([&] { cube = Repo::GetCubemap(uuids); });
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"), std::vector<std::string>{"Could not load texture from file '" + FacePath(2) + "'"});
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->texture, nullptr);
    EXPECT_EQ(cube->view, nullptr);
    // The face appears later: the cached cube answers without a new attempt.
    const CubemapBytes px = Face(8, 8, 2);
    ASSERT_NE(stbi_write_png(FacePath(2).c_str(), 8, 8, 4, px.data(), 32), 0);
    // If the load were tried again it would succeed now that the file exists, so a texture that is
    // still null shows the cached answer was used.
    log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::GetCubemap(uuids), cube); });
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    EXPECT_EQ(cube->texture, nullptr);
}

TEST_F(CubemapTest, FacesThatDoNotResolveCacheNothing) {
    Faces uuids = WriteFaces({{{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}});
    Faces withZero = uuids;
    withZero[4] = 0;
    Faces unknown = uuids;
    // Offset 99 lies outside the 1 to 6 given to the faces, so no sidecar names this uuid yet.
    unknown[5] = base_ + 99;
    std::array<std::string, 6> paths;
    EXPECT_FALSE(Repo::ResolveCubemapFacePaths(withZero, paths));
    EXPECT_FALSE(Repo::ResolveCubemapFacePaths(unknown, paths));
    ASSERT_TRUE(Repo::ResolveCubemapFacePaths(uuids, paths));
    EXPECT_EQ(paths[3], FacePath(3));
    // Unresolved faces are answered quietly with null, not with a warning on each request.
    const std::string log = QvTest::CaptureLog([&] {
        EXPECT_EQ(Repo::GetCubemap(withZero), nullptr);
        EXPECT_EQ(Repo::GetCubemap(unknown), nullptr);
    });
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty() && QvTest::LogMessages(log, "ERROR").empty()) << log;
    // Catalogued now: the same request builds a cube (it was not cached as a failure).
    const CubemapBytes px = Face(2, 2, 5);
    ASSERT_NE(stbi_write_png("Assets/Sky/late.png", 2, 2, 4, px.data(), 8), 0);
    QvTest::WriteWhole("Assets/Sky/late.png.mt", "uuid:" + Hex(unknown[5]) + "\n");
    // The new sidecar counts only after a scan; before it the request would still find no path.
    Oskeldar::Quorvane::AssetsRepository::ScanAssetRoots(true);
    Graphics::CubemapTexture* cube = Repo::GetCubemap(unknown);
    ASSERT_NE(cube, nullptr);
    EXPECT_NE(cube->texture, nullptr);
}

TEST_F(CubemapTest, TeardownTakesTheCachedCubesGpuObjects) {
    const Faces uuids = WriteFaces({{{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}});
    Graphics::CubemapTexture* cube = Repo::GetCubemap(uuids);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->texture, nullptr);
    // The cube object itself outlives this call and only lets go of its texture and view, which is
    // why the pointer may be read afterwards.
    Repo::Deconstruct();
    EXPECT_EQ(cube->texture, nullptr);
    EXPECT_EQ(cube->view, nullptr);
    // The cache entry stays as well, so a later test with the same uuids would be handed this
    // cube.
    EXPECT_EQ(Repo::GetCubemap(uuids), cube);
}

// 64-bit FNV-1a over the pointer's value, lowest byte first: each byte is mixed in before the
// multiplication. Written out here so the table's ids are checked against separate arithmetic.
uint64_t ModelFnv(const void* p) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    uint64_t h = 14695981039346656037ull;
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(CubemapBindingsTable, IdsFromThePointerPair) {
    using namespace Oskeldar::Quorvane;
    // A pair of null pointers gets id 0, which stands for no binding; Find(0) answers with the
    // same null pair.
    EXPECT_EQ(Graphics::CubemapBindings::Register(nullptr, nullptr), 0u);
    EXPECT_EQ(Graphics::CubemapBindings::Find(0), (std::pair<const Shader*, const Graphics::CubemapTexture*>{nullptr, nullptr}));
    Graphics::CubemapTexture a, b;
    // There is no shader at this address. It works only as long as the table treats its pointers
    // as plain values and does not follow them.
    const auto* shader = reinterpret_cast<const Shader*>(uintptr_t(0x1000));
    const uint32_t id = Graphics::CubemapBindings::Register(shader, &a);
    EXPECT_EQ(Graphics::CubemapBindings::Register(shader, &a), id);
    const auto combine = [](uint64_t seed, uint64_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); };
    // The shader is mixed in before the cube, so the order of the pair matters. The two 32-bit
    // halves are then folded with xor, and a result of 0 is moved to 1 to keep 0 free for no
    // binding.
    const uint64_t v = combine(combine(0xcbf29ce484222325ull, ModelFnv(shader)), ModelFnv(&a));
    uint32_t expected = uint32_t(v >> 32) ^ uint32_t(v);
    if (expected == 0) expected = 1;
    EXPECT_EQ(id, expected);
    EXPECT_EQ(Graphics::CubemapBindings::Find(id).first, shader);
    EXPECT_EQ(Graphics::CubemapBindings::Find(id).second, &a);
    // One null pointer is allowed: a cube without a shader still gets an id of its own.
    const uint32_t other = Graphics::CubemapBindings::Register(nullptr, &b);
    EXPECT_NE(other, 0u);
    EXPECT_EQ(Graphics::CubemapBindings::Find(other).first, nullptr);
    EXPECT_EQ(Graphics::CubemapBindings::Find(other).second, &b);
}

}  // namespace
