// Cooks into the library folder and loads of cooked copies, each in its own working
// folder: the library paths, the mesh cook's layout checks and meshlets on baked records,
// texture cooks of PNG sources against the mip chain, the sidecar stamps, the import of a
// ".qvmesh" source and the residency line.
#include "Assets/CookStamps.h"
#include "Assets/Repository/Cooking.h"
#include "Assets/Sidecar.h"
#include "Jobs/JobScheduler.h"
#include "graphics/Cooked/QvMesh.h"
#include "graphics/Cooked/QvTex.h"
#include "graphics/Textures/MipChain.h"
#include "graphics/VertexLayout.h"
#include "Host/FileUtils.h"

#include "Support/EngineTestSupport.h"

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Assets;
using Graphics::CookedMeshData;
using Graphics::VertexAttribute;
using Graphics::VertexLayout;
using Graphics::VertexLayoutOverride;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class CookingTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        // The scheduler is started anew for each test, with an argument of 1.
        JobScheduler::Init(1);
    }
    void TearDown() override {
        // The scheduler is shut down while the temporary folder still exists, in the reverse order
        // of SetUp.
        JobScheduler::Shutdown();
        QvTest::TempDirTest::TearDown();
    }
};

std::vector<std::string> Logged(const std::string& captured, const std::string& level) {
    return QvTest::LogMessages(captured, level);
}

Bytes FileBytes(const std::string& path) {
    const std::string s = QvTest::ReadWhole(path);
    return Bytes(s.begin(), s.end());
}

// A grid of quads on the plane z = 0 in the attributes' layout: positions wherever the
// first Position attribute says (Float32 x 3 or Float16 x 3), every other byte a pattern.
CookedMeshData Baked(const std::vector<std::array<uint8_t, 4>>& attrs, uint32_t side = 4) {
    // Each row of attrs is semantic, format, component count and stream; the layout builder works
    // out the offsets.
    CookedMeshData d;
    VertexLayout list;
    for (const auto& a : attrs) Graphics::VertexLayoutBuilder::Add(list, a[0], a[1], a[2], a[3]);
    d.attributes = list.attributes;
    d.vertexCount = side * side;
    uint64_t total = 0;
    std::vector<uint64_t> start;
    // The streams are stored back to back, and start keeps where each begins. Sixteen vertices
    // with a 12-byte position stream and a 4-byte colour stream give starts of 0 and 192 and a
    // total of 256 bytes.
    for (uint32_t s = 0; s < VertexLayout::StreamCount(list); ++s) {
        start.push_back(total);
        total += uint64_t(VertexLayout::StreamStride(list, s)) * d.vertexCount;
    }
    d.vertexBytes.resize(total);
    // The pattern covers everything first and the positions are written over it afterwards; the
    // other order would destroy them.
    for (size_t i = 0; i < total; ++i) d.vertexBytes[i] = uint8_t(i * 13);
    const VertexAttribute& p = d.attributes[0];
    // Real coordinates are written only when the first attribute is a Float32 position. With any
    // other first attribute the pattern stays in place.
    if (p.semantic == 0 && p.format == 0) {
        const uint32_t stride = VertexLayout::StreamStride(list, p.slot);
        for (uint32_t v = 0; v < d.vertexCount; ++v) {
            const float xyz[3] = {float(v % side), float(v / side), 0};
            // The start of the stream, the attribute's offset in the vertex, then whole vertices
            // of that stream's stride.
            std::memcpy(&d.vertexBytes[start[p.slot] + p.offset + size_t(v) * stride], xyz, 12);
        }
    }
    // Comparing y + 1 with side leaves out the last row and column, which begin no quad. A side of
    // 4 gives 9 quads and 54 indices.
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = y * side + x;
            // Two triangles that share the diagonal from a to a + side + 1; for a = 5 they are 5,
            // 6, 10 and 5, 10, 9.
            for (uint32_t i : {a, a + 1, a + side + 1, a, a + side + 1, a + side}) d.indices32.push_back(i);
        }
    // Format 2 means 16-bit indices. The 32-bit list is filled as well, which lets a test change
    // the format and still have a complete source of indices.
    d.indexFormat = 2;
    for (uint32_t i : d.indices32) d.indices16.push_back(uint16_t(i));
    d.bounds.min[0] = d.bounds.min[1] = d.bounds.min[2] = 0;
    d.bounds.max[0] = d.bounds.max[1] = float(side - 1);
    d.bounds.max[2] = 0;
    return d;
}

// Codes: Position 0, Normal 1, Color 3, TexCoord0 4; Float32 0, Float16 1, UNorm8 2,
// SNorm8 3, UNorm16 4.
using A = std::array<uint8_t, 4>;

// The last argument is the length of a row in bytes, four for each pixel with no padding. An
// assertion here ends only this helper, not the test that called it.
void WritePng(const std::string& path, uint32_t w, uint32_t h, const Bytes& rgba) {
    ASSERT_NE(stbi_write_png(path.c_str(), int(w), int(h), 4, rgba.data(), int(w * 4)), 0) << path;
}

Bytes Gradient(uint32_t w, uint32_t h) {
    Bytes px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The lower bound of 1 avoids a division by zero for images one pixel wide or high,
            // which the texture tests use.
            p[0] = uint8_t(x * 255 / std::max(1u, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1u, h - 1));
            p[2] = uint8_t(x ^ y);
            // Alpha varies from 200 to 215, so a cook that lost or fixed the alpha channel would
            // not match.
            p[3] = uint8_t(200 + (x & 15));
        }
    return px;
}

TEST(CookingPaths, LibraryNamesAndCookedMeshExtensions) {
    // Library names are the uuid in upper-case hex without leading zeros: 171 is AB, and 0 is a
    // single digit.
    EXPECT_EQ(AssetsRepository::LibraryPathFor(171), "lib/AB");
    EXPECT_EQ(AssetsRepository::CookedMeshPath(0x3FA9), "lib/3FA9.qvmesh");
    EXPECT_EQ(AssetsRepository::CookedTexturePath(0), "lib/0.qvtex");
    for (const char* yes : {"X.QVMESH", "a/b.qvmesh", "m.QvMesh"}) EXPECT_TRUE(IsCookedMeshPath(yes)) << yes;
    // The extension must come last and needs a name before it, so ".qvmesh" alone is refused;
    // letter case does not matter.
    for (const char* no : {"qvmesh", "x.qvmeshx", "x.qvtex", "x.qvmesh.mt", ".qvmesh"})
        EXPECT_FALSE(IsCookedMeshPath(no)) << no;
}

// The salt is the part of the hash key that stands for the vertex layout, so a changed layout
// makes a cooked mesh stale. An override is written after "R:" and wins over the plain list, which
// is written after "L:"; the different letters keep equal attributes from the two sources apart.
TEST(MeshCookSalt, OverrideThenLayoutThenNothing) {
    VertexLayoutOverride one;
    one.attributes = {VertexAttribute{0, 1, 3, 0, 0}};
    const std::vector<VertexAttribute> list = {VertexAttribute{0, 1, 3, 0, 0}};
    EXPECT_EQ(MeshCookSalt(nullptr, &one), "R:0,1,3,0;");
    EXPECT_EQ(MeshCookSalt(&list, nullptr), "L:0,1,3,0;");
    VertexLayoutOverride sourced = one;
    Graphics::ComponentBinding b;
    b.kind = 1;
    b.sourceSemantic = 4;
    b.sourceComponent = 1;
    sourced.bindings = {b};
    // Bindings follow the attributes as kind, source semantic, source component and three floats
    // with six decimals; the floats here are the defaults of the binding.
    EXPECT_EQ(MeshCookSalt(&list, &sourced), "R:0,1,3,0;1,4,1,0.000000,1.000000,0.000000;");
    // An override without attributes counts as none, so the list is used, and when that is empty
    // too, the salt is empty.
    const VertexLayoutOverride empty;
    EXPECT_EQ(MeshCookSalt(&list, &empty), "L:0,1,3,0;");
    const std::vector<VertexAttribute> none;
    EXPECT_EQ(MeshCookSalt(&none, &empty), "");
    EXPECT_EQ(MeshCookSalt(nullptr, nullptr), "");
}

TEST_F(CookingTest, LayoutChecksGuardTheMeshCook) {
    // Three floats take 12 bytes and three SNorm8 another 3, which makes 15, not a multiple of the
    // 4-byte component.
    const std::string stride15 =
        "writeCookedQvmesh: not cooking m.fbx -- layout invalid: Stream 0 stride 15 is not aligned to 4 bytes (the "
        "largest component size in this stream). Add a final padding component to round up.";
    // With the 3-byte normal first, the Float16 pair lands at offset 3, which is odd. The check of
    // the attribute is reported here, although the stride of 7 is uneven as well.
    const std::string offset3 =
        "writeCookedQvmesh: not cooking m.fbx -- layout invalid: Attribute 'TexCoord0' (Float16) at offset 3 in stream "
        "0 is not aligned to 2 bytes -- typically caused by a preceding attribute with an odd byte width (e.g. SNorm8 x "
        "3). Pad the previous attribute to a wider dimension.";
    // A single UNorm16 has a stride of 2. That fits its own component size, so it passes the first
    // kind of check and fails only the separate 4-byte rule for strides.
    const std::string stride2 =
        "writeCookedQvmesh: not cooking m.fbx -- Stream 1 stride 2 is not a multiple of 4 -- WebGPU requires a "
        "4-byte-aligned vertex-buffer array stride. Pad an attribute to round it up.";
    struct Case {
        std::vector<A> attrs;
        std::string warning;  // empty: cooks
        bool meshlets;
    };
    const std::vector<Case> cases = {
        {{{0, 0, 3, 0}, {1, 3, 3, 0}}, stride15, false},
        {{{1, 3, 3, 0}, {4, 1, 2, 0}}, offset3, false},
        {{{0, 0, 3, 0}, {3, 2, 4, 1}}, "", true},
        {{{0, 0, 3, 0}, {4, 4, 1, 1}}, stride2, false},
        {{{0, 1, 4, 0}, {1, 3, 4, 0}}, "", false},  // a Float16 position: no meshlets, no word
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Every case writes to its own file, so the existence check cannot be satisfied by the
        // output of an earlier case.
        const std::string out = "case" + std::to_string(i) + ".qvmesh";
        const CookedMeshData baked = Baked(c.attrs);
        bool written = false;
        const std::string log = QvTest::CaptureLog([&] { written = writeBakedQvmesh("m.fbx", baked, out); });
        // An empty warning stands for a cook that succeeds, so result, file and log are all judged
        // by that one field. A refused cook must leave no file behind.
        EXPECT_EQ(written, c.warning.empty()) << i;
        EXPECT_EQ(fs::exists(out), c.warning.empty()) << i;
        EXPECT_EQ(Logged(log, "WARN"), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << i;
        if (!written) continue;
        const Bytes image = FileBytes(out);
        QvMesh back;
        std::string error;
        ASSERT_TRUE(QvMesh::Read(image.data(), image.size(), back, error)) << i << ": " << error;
        // Bit 0 of the flags says whether the image carries meshlets, and it has to agree with the
        // list itself.
        EXPECT_EQ(back.flags & 1u, c.meshlets ? 1u : 0u) << i;
        EXPECT_EQ(back.meshlets.meshlets.empty(), !c.meshlets) << i;
        // The cook may add meshlets but must pass the vertex bytes through unchanged, pattern
        // included.
        EXPECT_EQ(Bytes(back.vertexBytes, back.vertexBytes + back.vbBytes), baked.vertexBytes) << i;
        EXPECT_EQ(back.indexCount, baked.indices32.size()) << i;
        // 54 indices of two bytes each, 108 bytes.
        EXPECT_EQ(back.ibBytes, baked.indices16.size() * 2) << i;
    }
}

TEST_F(CookingTest, MeshCookIndexWidthsAndADeclinedMeshletBuild) {
    // 32-bit indices are written as they are; 8-bit ones narrowed from the u32 list.
    for (uint8_t format : {1, 3}) {
        CookedMeshData baked = Baked({{0, 0, 3, 0}});
        baked.indexFormat = format;
        // The 16-bit list is emptied so that the cook can only succeed with these formats by using
        // the 32-bit one.
        baked.indices16.clear();
        ASSERT_TRUE(writeBakedQvmesh("m.fbx", baked, "w.qvmesh"));
        const Bytes image = FileBytes("w.qvmesh");
        QvMesh back;
        std::string error;
        ASSERT_TRUE(QvMesh::Read(image.data(), image.size(), back, error)) << error;
        EXPECT_EQ(back.indexFormat, format);
        // One byte per index for format 1 and four for format 3, so 54 or 216 bytes.
        EXPECT_EQ(back.ibBytes, baked.indices32.size() * (format == 1 ? 1 : 4));
        // Looks at the first byte of the last index. The value is 14, so that byte holds all of it
        // in either width, as the low byte comes first.
        EXPECT_EQ(back.indexBytes[back.ibBytes - (format == 1 ? 1 : 4)], uint8_t(baked.indices32.back()));
    }
    // An index past the vertices: the builder declines, the cook goes on without meshlets.
    CookedMeshData bad = Baked({{0, 0, 3, 0}});
    // Valid indices end at vertexCount - 1, here 15, so 16 is the smallest value that is out of
    // range.
    bad.indices32.back() = bad.vertexCount;
    const std::string log = QvTest::CaptureLog([&] { EXPECT_TRUE(writeBakedQvmesh("m.fbx", bad, "d.qvmesh")); });
    EXPECT_EQ(Logged(log, "WARN"), (std::vector<std::string>{
                                       "writeCookedQvmesh: meshlet build declined for m.fbx -- cooking without "
                                       "cluster payload."}));
}

TEST_F(CookingTest, TextureCooksHoldTheMipChainOfTheSource) {
    struct Case {
        const char* name;
        uint32_t w, h;
        bool srgb;
    };
    // The sizes cover a long chain, an image one pixel high, odd dimensions that do not halve
    // evenly, and a single pixel that is its own last level.
    for (const Case c : {Case{"grad.png", 640, 480, true}, Case{"wide.png", 640, 1, false}, Case{"three.png", 3, 3, true},
                         Case{"one.png", 1, 1, false}}) {
        const Bytes px = Gradient(c.w, c.h);
        WritePng(c.name, c.w, c.h, px);
        const std::string out = std::string(c.name) + ".qvtex";
        ASSERT_TRUE(writeCookedQvtex(c.name, out, c.srgb)) << c.name;
        const Bytes image = FileBytes(out);
        QvTex back;
        std::string error;
        ASSERT_TRUE(QvTex::Read(image.data(), image.size(), back, error)) << error;
        EXPECT_EQ(back.flags, c.srgb ? 1u : 0u);
        const auto chain = Graphics::BuildMipChain(px.data(), c.w, c.h, c.srgb);
        // The number of levels is asserted before the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(back.mips.size(), chain.size()) << c.name;
        for (size_t m = 0; m < chain.size(); ++m)
            EXPECT_EQ(Bytes(back.mips[m].data, back.mips[m].data + back.mips[m].byteCount), chain[m]) << c.name << m;
    }
    // A solid colour keeps its value at every level.
    WritePng("solid.png", 8, 4, Bytes(8 * 4 * 4, 77));
    ASSERT_TRUE(writeCookedQvtex("solid.png", "solid.qvtex", true));
    const Bytes solid = FileBytes("solid.qvtex");
    QvTex back;
    std::string error;
    ASSERT_TRUE(QvTex::Read(solid.data(), solid.size(), back, error));
    // 8 x 4, 4 x 2, 2 x 1 and 1 x 1 make four levels, and the last is one pixel of four bytes.
    // Averaging equal values in the sRGB cook must not shift them by rounding.
    ASSERT_EQ(back.mips.size(), 4u);
    EXPECT_EQ(Bytes(back.mips[3].data, back.mips[3].data + 4), Bytes(4, 77));
}

TEST_F(CookingTest, TextureCookRefusals) {
    QvTest::WriteWhole("text.png", "not an image at all");
    // 65536 is one more than a 16-bit field can hold. The file is a proper PNG, so the refusal is
    // about its size and not about decoding.
    WritePng("huge.png", 65536, 1, Bytes(65536 * 4, 9));
    const std::string log = QvTest::CaptureLog([] {
        EXPECT_FALSE(writeCookedQvtex("text.png", "text.qvtex", true));
        EXPECT_FALSE(writeCookedQvtex("huge.png", "huge.qvtex", true));
    });
    const std::vector<std::string> warns = Logged(log, "WARN");
    ASSERT_EQ(warns.size(), 2u);
    // Only the fixed beginning is compared, because the rest is the decoder's own wording; the
    // next check asks merely that there is some.
    EXPECT_EQ(warns[0].rfind("writeCookedQvtex: not cooking text.png -- decode failed: ", 0), 0u) << warns[0];
    EXPECT_GT(warns[0].size(), std::strlen("writeCookedQvtex: not cooking text.png -- decode failed: "));
    EXPECT_EQ(warns[1], "writeCookedQvtex: not cooking huge.png -- dimensions 65536x1 exceed the u16 header fields");
    EXPECT_FALSE(fs::exists("text.qvtex"));
    EXPECT_FALSE(fs::exists("huge.qvtex"));
}

TEST_F(CookingTest, LibraryCooksStampTheSidecar) {
    fs::create_directory("Assets");
    WritePng("Assets/a.png", 4, 4, Gradient(4, 4));
    // No sidecar exists yet, so the cook has to create one with both the uuid and the stamp.
    ASSERT_TRUE(AssetsRepository::CookTextureToLibrary(0xAB12, "Assets/a.png"));
    ASSERT_TRUE(fs::exists("lib/AB12.qvtex"));
    const std::vector<std::string> lines = QvTest::SplitLines(QvTest::ReadWhole("Assets/a.png.mt"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "cook:");
    // The key with its indent and colon is 13 characters long, so the line has 29, and the digits
    // start at position 13.
    ASSERT_EQ(lines[1].size(), std::strlen("  sourceHash:") + 16);
    EXPECT_EQ(lines[1].substr(0, 13), "  sourceHash:");
    for (char ch : lines[1].substr(13)) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'A' && ch <= 'F')) << lines[1];
    EXPECT_EQ(lines[2], "  version:1");
    EXPECT_EQ(lines[3], "uuid:AB12");
    // Ties the two halves together: the stamp the cook wrote must satisfy the freshness check with
    // the same key and version.
    EXPECT_TRUE(AssetCooking::IsCookedFresh("lib/AB12.qvtex", "Assets/a.png.mt", "Assets/a.png", "qvtex1", 1));

    // A linear sidecar: a linear image and the linear salt; the other keys stay.
    QvTest::WriteWhole("Assets/b.png.mt", "colorSpace:linear\nuuid:77\n");
    WritePng("Assets/b.png", 2, 2, Gradient(2, 2));
    ASSERT_TRUE(AssetsRepository::CookTextureToLibrary(0x77, "Assets/b.png"));
    const Bytes image = FileBytes("lib/77.qvtex");
    QvTex back;
    std::string error;
    ASSERT_TRUE(QvTex::Read(image.data(), image.size(), back, error));
    EXPECT_FALSE(back.sRGB);
    // The key differs from that of an sRGB cook, so switching the colour space makes an existing
    // copy stale although the source is unchanged.
    EXPECT_TRUE(AssetCooking::IsCookedFresh("lib/77.qvtex", "Assets/b.png.mt", "Assets/b.png", "qvtex1;linear", 1));
    EXPECT_EQ(Sidecar::GetValue(Sidecar::ReadFile("Assets/b.png.mt"), "colorSpace"), "linear");

    // Failed cooks leave the sidecar as it was.
    QvTest::WriteWhole("Assets/c.png", "broken");
    QvTest::WriteWhole("Assets/c.png.mt", "uuid:5\n");
    // The capture only keeps the expected warning out of the test's output; its text is not
    // examined.
    QvTest::CaptureLog([] { EXPECT_FALSE(AssetsRepository::CookTextureToLibrary(5, "Assets/c.png")); });
    EXPECT_EQ(QvTest::ReadWhole("Assets/c.png.mt"), "uuid:5\n");
    QvTest::WriteWhole("Assets/m.fbx", "model");
    // No sidecar may appear either, since a stamp without a cooked file would describe something
    // that is not there.
    EXPECT_FALSE(AssetsRepository::CookMeshToLibrary(6, "Assets/m.fbx", nullptr, nullptr));
    EXPECT_FALSE(fs::exists("Assets/m.fbx.mt"));
    EXPECT_FALSE(fs::exists("lib/6.qvmesh"));
}

TEST_F(CookingTest, CookedMeshSourcesGetAUuidALibraryCopyAndAStamp) {
    fs::create_directory("Assets");
    const CookedMeshData baked = Baked({{0, 0, 3, 0}});
    ASSERT_TRUE(writeBakedQvmesh("m.fbx", baked, "Assets/a.qvmesh"));
    // Kept to show below that the library file is a byte-for-byte copy and not a second cook.
    const Bytes image = FileBytes("Assets/a.qvmesh");

    uint64_t uuid = 0;
    // The source has no sidecar, so the call has to choose a uuid, return it through the second
    // argument, and record it in a new sidecar.
    std::unique_ptr<Graphics::Mesh> mesh = AssetsRepository::ReadCookedMesh("Assets/a.qvmesh", uuid);
    ASSERT_TRUE(mesh);
    EXPECT_NE(uuid, 0u);
    EXPECT_EQ(mesh->uuid, uuid);
    EXPECT_EQ(mesh->vertexCount, baked.vertexCount);
    const std::string copy = "lib/" + FormatHex64(uuid) + ".qvmesh";
    EXPECT_EQ(FileBytes(copy), image);
    const SidecarTree tree = Sidecar::ReadFile("Assets/a.qvmesh.mt");
    EXPECT_EQ(Sidecar::GetValue(tree, "uuid"), FormatHex64(uuid));
    // The key is empty, as a source that is already cooked has no layout to salt the hash with.
    // The version is the one of mesh cooks, and the check with version 1 below shows that it
    // matters.
    EXPECT_TRUE(AssetCooking::IsCookedFresh(copy, "Assets/a.qvmesh.mt", "Assets/a.qvmesh", "",
                                            Assets::AssetsRepository::kMeshCookVersion));
    EXPECT_FALSE(AssetCooking::IsCookedFresh(copy, "Assets/a.qvmesh.mt", "Assets/a.qvmesh", "", 1));

    // With its sidecar the uuid stays.
    uint64_t again = 0;
    // The second read starts from 0 again, so the equal uuid can only come from the sidecar
    // written by the first.
    ASSERT_TRUE(AssetsRepository::ReadCookedMesh("Assets/a.qvmesh", again));
    EXPECT_EQ(again, uuid);

    // A broken image: no mesh, the refusing line.
    QvTest::WriteWhole("Assets/bad.qvmesh", "QVMS");
    std::unique_ptr<Graphics::Mesh> none;
    const std::string log = QvTest::CaptureLog([&] { none = AssetsRepository::ReadCookedMesh("Assets/bad.qvmesh", again); });
    EXPECT_FALSE(none);
    EXPECT_EQ(Logged(log, "ERROR"), (std::vector<std::string>{
                                        "Get<Mesh>('Assets/bad.qvmesh'): cooked mesh asset failed to load (version 0 "
                                        "outside supported 6..6) -- refusing to hand back an empty mesh"}));
}

TEST_F(CookingTest, AFailedLibraryCopyLeavesTheSidecarAlone) {
    fs::create_directory("Assets");
    ASSERT_TRUE(writeBakedQvmesh("m.fbx", Baked({{0, 0, 3, 0}}), "Assets/a.qvmesh"));
    QvTest::WriteWhole("Assets/a.qvmesh.mt", "uuid:1F\n");
    // A plain file with the folder's name makes it impossible to create lib, so the copy must fail
    // while the source itself stays readable.
    QvTest::WriteWhole("lib", "a file where the library folder should be");
    uint64_t uuid = 0;
    std::unique_ptr<Graphics::Mesh> mesh;
    const std::string log = QvTest::CaptureLog([&] { mesh = AssetsRepository::ReadCookedMesh("Assets/a.qvmesh", uuid); });
    // The library copy is not needed for the result: the mesh is read from the source and handed
    // back even so.
    ASSERT_TRUE(mesh);
    EXPECT_EQ(uuid, 0x1Fu);
    // The sidecar gets no stamp, because a stamp would vouch for a copy that was never written.
    EXPECT_EQ(QvTest::ReadWhole("Assets/a.qvmesh.mt"), "uuid:1F\n");
    EXPECT_EQ(Logged(log, "ERROR").size(), 1u);  // the copy's own error line
}

TEST_F(CookingTest, ResidencyLines) {
    QvTest::WriteWhole("here.wav", "x");
    // The number and the presence of the source together choose the line. With the file there, 1
    // logs the given text as information and 0 warns that the asset is recreated; without it, 2
    // says the loader will stream it and 1 is an error. The text "unused" must not turn up in the
    // last three.
    const std::string log = QvTest::CaptureLog([] {
        AssetsRepository::ResolveSourceResidency("here.wav", "ab", 1, "Loading audio clip from source (this type has no library copy)");
        AssetsRepository::ResolveSourceResidency("here.wav", "00AB", 0, "unused");
        AssetsRepository::ResolveSourceResidency("gone.wav", "AB", 2, "unused");
        AssetsRepository::ResolveSourceResidency("gone.wav", "AB", 1, "unused");
    });
    // The uuid is printed in its standard form, so "ab" and "00AB" both appear as AB.
    EXPECT_EQ(Logged(log, "INFO"),
              (std::vector<std::string>{"Loading audio clip from source (this type has no library copy): here.wav [AB]",
                                        "Asset source is not resident, the loader will stream it: gone.wav [AB]"}));
    EXPECT_EQ(Logged(log, "WARN"),
              (std::vector<std::string>{"Recreating asset from source, no library copy was loaded: here.wav [AB]"}));
    EXPECT_EQ(Logged(log, "ERROR"),
              (std::vector<std::string>{"Asset source file is missing, so this asset cannot load: gone.wav [AB]"}));
}

}  // namespace
