// The record's cleared state and counting rules, and the seven image signatures at their
// shortest length (and one byte short of it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Import/Model/ImportedModel.h"
#include "Import/Model/MeshMaterialImport.h"

using namespace Oskeldar::Quorvane::Import;

namespace {

// Shared by the checks after construction and after Clear(), so both must give the same state. A
// field added to the model is covered only if it is tested here and given a non-default value in
// the test below. Each EXPECT_TRUE joins several lists, so a failure points to a group, not to one
// list.
void ExpectCleared(const ImportedModel& m) {
    EXPECT_TRUE(m.positions.empty() && m.normals.empty() && m.uvs.empty() && m.colors.empty());
    EXPECT_TRUE(m.indices.empty() && m.submeshes.empty() && m.materials.empty());
    EXPECT_TRUE(m.jointIndices.empty() && m.jointWeights.empty() && m.clips.empty());
    EXPECT_TRUE(m.skeleton.jointNames.empty() && m.skeleton.parents.empty() && m.skeleton.restTranslations.empty() &&
                m.skeleton.restRotations.empty() && m.skeleton.restScales.empty() &&
                m.skeleton.inverseBindMatrices.empty());
    EXPECT_FALSE(m.indexedBySource);
    // The cleared scale is 1.0, not zero, so Clear() can't simply zero the scalars.
    EXPECT_EQ(m.unitScale, 1.0);
    EXPECT_FALSE(m.hasSourceUnits);
    EXPECT_TRUE(m.sourceDir.empty());
}

TEST(ImportedModel, ConstructionAndClearGiveTheEmptyRecord) {
    ImportedModel m;
    ExpectCleared(m);
    // Every list and scalar that ExpectCleared looks at gets a non-default value, so anything
    // Clear() forgets shows up as a failure.
    m.positions = {0, 0, 0};
    m.normals = {0, 1, 0};
    m.uvs = {0, 0};
    m.colors = {1, 1, 1, 1};
    m.indices = {0, 0, 0};
    m.submeshes.push_back({0, 3, 0});
    ImportedMaterial mat;
    mat.textures.push_back({});
    m.materials.push_back(mat);
    m.jointIndices = {0, 0, 0, 0};
    m.jointWeights = {1, 0, 0, 0};
    m.skeleton.jointNames = {"root"};
    m.skeleton.parents = {-1};
    m.skeleton.restTranslations.resize(1);
    m.skeleton.restRotations.resize(1);
    m.skeleton.restScales.resize(1);
    m.skeleton.inverseBindMatrices.resize(1);
    m.clips.resize(1);
    m.indexedBySource = true;
    m.unitScale = 0.01;
    m.hasSourceUnits = true;
    m.sourceDir = "models";
    EXPECT_TRUE(m.IsSkinned());
    m.Clear();
    ExpectCleared(m);
}

// Two vertices need 6 normal floats, 4 uv floats, 8 colour floats and 8 entries in each joint
// list. A list that falls short counts as absent, not as partly present.
TEST(ImportedModel, ListsCountOnlyAtTheirExactLength) {
    ImportedModel m;
    m.positions = {0, 0, 0, 1, 0, 0};  // two vertices
    EXPECT_EQ(m.VertexCount(), 2u);
    m.normals = {0, 1, 0};
    m.uvs = {0, 0, 0};
    m.colors = {1, 1, 1, 1, 1, 1, 1};
    // The joint indices are complete at 8 and only the weights are short at 4, so HasSkin() must
    // check both lists.
    m.jointIndices = {0, 0, 0, 0, 0, 0, 0, 0};
    m.jointWeights = {1, 0, 0, 0};
    EXPECT_FALSE(m.HasNormals());
    EXPECT_FALSE(m.HasUvs());
    EXPECT_FALSE(m.HasColors());
    EXPECT_FALSE(m.HasSkin());
    m.normals = {0, 1, 0, 0, 1, 0};
    m.uvs = {0, 0, 1, 1};
    m.colors.push_back(1);
    m.jointWeights = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(m.HasNormals());
    EXPECT_TRUE(m.HasUvs());
    EXPECT_TRUE(m.HasColors());
    EXPECT_TRUE(m.HasSkin());
    // Five indices make one whole triangle (5 / 3 = 1); the two left over aren't counted.
    m.indices = {0, 1, 1, 0, 1};
    EXPECT_EQ(m.TriangleCount(), 1u);
}

TEST(ImportedModel, RecordDefaults) {
    ImportedMaterial mat;
    EXPECT_EQ(mat.baseColor[0], 1.0f);
    EXPECT_EQ(mat.baseColor[3], 1.0f);
    ImportedSubmesh sub;
    // -1 means no material, since 0 would be a valid index into the materials.
    EXPECT_EQ(sub.materialIndex, -1);
    ImportedClip clip;
    EXPECT_TRUE(clip.clipFlag);
    EXPECT_EQ(clip.uuid, 0u);
    // Only positive infinity passes both checks, as negative infinity is greater than nothing. The
    // default bounds are therefore inverted and can't be mistaken for a real box at the origin.
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(clip.bounds[k], clip.bounds[k + 3]);
        EXPECT_TRUE(std::isinf(clip.bounds[k]));
    }
    // These pin the enumerators' numeric values, so renumbering them fails here.
    EXPECT_EQ(static_cast<int32_t>(TextureSource::FilePath), 1);
    EXPECT_EQ(static_cast<int32_t>(TextureSource::EmbeddedBytes), 2);
    ImportedSkeleton s;
    // Three elements let the checks below look past the first: the storage must start on a 64-byte
    // boundary, and resize() must fill in matrices with 1 at m[0], not zeros.
    s.inverseBindMatrices.resize(3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.inverseBindMatrices.data()) % 64, 0u);
    EXPECT_EQ(s.inverseBindMatrices[1].m[0], 1.0f);
    EXPECT_EQ(s.inverseBindMatrices[1].m[12], 0.0f);
}

TEST(SniffImageMime, EachSignatureAtItsMinimalLength) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* mime;
    };
    auto b = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // GIF has two entries because both of its versions count. The WebP entry needs all 12 bytes:
    // RIFF, four size bytes, then WEBP.
    const std::vector<Case> cases = {
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "image/png"},
        {{0xFF, 0xD8, 0xFF}, "image/jpeg"},
        {b("BM"), "image/bmp"},
        {b("GIF87a"), "image/gif"},
        {b("GIF89a"), "image/gif"},
        {b("DDS "), "image/vnd-ms.dds"},
        {{0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A}, "image/ktx2"},
        {b(std::string("RIFF\x10\x00\x00\x00WEBP", 12)), "image/webp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        EXPECT_EQ(MeshMaterialImport::SniffImageMime(c.bytes.data(), c.bytes.size()), c.mime);
        // Longer input with the same start is the same type.
        std::vector<uint8_t> longer = c.bytes;
        longer.insert(longer.end(), 20, 0x00);
        EXPECT_EQ(MeshMaterialImport::SniffImageMime(longer.data(), longer.size()), c.mime);
        // One byte less must give no type, so the length has to be checked before a signature is
        // compared: "BM" cut to "B" is unknown.
        EXPECT_EQ(MeshMaterialImport::SniffImageMime(c.bytes.data(), c.bytes.size() - 1), "");
    }
    // With length 0 the answer is empty whatever the pointer is, null or a byte that could begin
    // "BM".
    EXPECT_EQ(MeshMaterialImport::SniffImageMime(nullptr, 0), "");
    const uint8_t one = 'B';
    EXPECT_EQ(MeshMaterialImport::SniffImageMime(&one, 0), "");
    const std::vector<uint8_t> riffNotWebp = b("RIFF\x10\x00\x00\x00WAVE");
    EXPECT_EQ(MeshMaterialImport::SniffImageMime(riffNotWebp.data(), riffNotWebp.size()), "");
    // Differs from both accepted versions in one digit, so matching just "GIF8" would fail here.
    const std::vector<uint8_t> gifOther = b("GIF88a");
    EXPECT_EQ(MeshMaterialImport::SniffImageMime(gifOther.data(), gifOther.size()), "");
}

TEST(MeshMaterialImport, IsAbsolutePath) {
    // Absolute means a leading slash or backslash, or a letter, a colon and then a separator. "C:"
    // and "C:a.png" lack the separator, and "1:/a.png" lacks the letter. The drive forms are
    // expected on every platform.
    const std::pair<const char*, bool> cases[] = {
        {"/tex/a.png", true}, {"\\share\\a.png", true}, {"C:/a.png", true}, {"z:\\a.png", true},
        {"C:", false},        {"C:a.png", false},           {"1:/a.png", false}, {"tex/a.png", false},
        {"", false},          {"a.png", false},
    };
    for (const auto& [path, absolute] : cases) EXPECT_EQ(MeshMaterialImport::IsAbsolutePath(path), absolute) << path;
}

}  // namespace
