// The scene loader's support pieces: block names and hooks, splitting, the noise
// permutation against vectors written by tests/Scene/data/noise_permutation.py (its own
// MT19937 and the rejection draw), the base colour choice and the imported-material
// fallback against a double of the asset repository, and the audio clip resolver.
#include "Scene/LoaderSupport.h"

#include <map>

#include "Assets/Catalogue.h"
#include "Assets/ImportedMaterial.h"
#include "Assets/MaterialFile.h"
#include "Audio/AudioClip.h"
#include "Ecs/SceneEntityDesc.h"
#include "Support/EngineTestSupport.h"
#include "Import/Model/MeshMaterialImport.h"
#include "graphics/Mesh/Mesh.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;

namespace {

// python3 tests/Scene/data/noise_permutation.py 5489, and -7.
const uint32_t kPermutation5489[256] = {99, 72, 63, 153, 222, 120, 213, 110, 139, 125, 42, 113, 28, 46, 137, 205, 233, 203, 35, 238, 67, 19, 51, 36, 30, 177, 242, 39, 48, 185, 55, 214, 57, 212, 126, 210, 146, 198, 164, 127, 254, 131, 206, 236, 53, 160, 122, 247, 56, 194, 92, 21, 175, 209, 195, 219, 239, 200, 143, 77, 234, 181, 44, 95, 25, 29, 231, 83, 79, 108, 7, 168, 132, 124, 172, 140, 24, 40, 189, 152, 82, 65, 186, 112, 250, 149, 0, 78, 49, 161, 130, 163, 173, 123, 117, 3, 111, 52, 136, 225, 11, 102, 129, 159, 211, 232, 101, 33, 165, 182, 135, 70, 50, 150, 96, 66, 249, 180, 89, 156, 26, 115, 18, 169, 60, 251, 59, 208, 93, 45, 141, 167, 190, 90, 97, 88, 218, 76, 243, 191, 10, 235, 37, 119, 85, 32, 54, 142, 192, 62, 109, 98, 193, 197, 68, 15, 170, 106, 224, 174, 104, 151, 196, 147, 114, 121, 86, 71, 145, 246, 47, 94, 178, 176, 14, 5, 228, 148, 13, 201, 87, 184, 217, 105, 216, 16, 103, 27, 69, 240, 227, 64, 12, 80, 100, 133, 162, 230, 20, 171, 4, 91, 74, 255, 6, 43, 253, 1, 61, 204, 75, 248, 22, 128, 9, 144, 188, 23, 252, 73, 116, 237, 202, 34, 134, 118, 17, 166, 138, 183, 207, 241, 2, 187, 245, 199, 226, 58, 179, 31, 223, 158, 38, 155, 244, 215, 154, 107, 221, 8, 41, 220, 84, 81, 229, 157};
// A negative seed, so the signed seed's conversion for the generator is covered as well. The
// entries are compared in order, one by one.
const uint32_t kPermutationMinus7[256] = {195, 109, 180, 171, 164, 242, 199, 206, 88, 66, 188, 111, 233, 143, 247, 21, 213, 159, 58, 2, 200, 187, 7, 55, 196, 89, 27, 112, 115, 46, 35, 91, 126, 252, 18, 176, 173, 198, 244, 103, 220, 8, 191, 67, 100, 70, 51, 142, 75, 161, 97, 251, 221, 205, 210, 184, 123, 131, 214, 38, 168, 124, 71, 228, 1, 149, 163, 74, 128, 36, 243, 132, 30, 241, 63, 155, 99, 218, 129, 3, 197, 65, 234, 24, 31, 227, 4, 212, 85, 110, 6, 43, 157, 186, 181, 133, 26, 68, 167, 245, 76, 140, 248, 202, 105, 98, 49, 79, 238, 135, 194, 113, 152, 37, 139, 116, 179, 57, 130, 201, 160, 158, 72, 148, 204, 231, 145, 12, 232, 73, 170, 239, 83, 134, 50, 40, 78, 121, 41, 177, 209, 192, 107, 45, 230, 64, 208, 34, 226, 117, 14, 178, 102, 193, 15, 86, 138, 166, 190, 169, 93, 22, 153, 69, 253, 141, 82, 96, 54, 255, 42, 118, 95, 246, 125, 104, 11, 77, 52, 0, 9, 5, 175, 183, 236, 106, 10, 222, 254, 61, 13, 120, 203, 224, 249, 189, 16, 53, 29, 207, 250, 33, 229, 154, 240, 19, 62, 80, 122, 56, 225, 215, 47, 219, 174, 237, 235, 137, 28, 92, 23, 48, 144, 146, 60, 101, 165, 156, 20, 182, 108, 25, 39, 217, 81, 84, 223, 17, 151, 211, 216, 150, 90, 32, 127, 114, 59, 87, 119, 147, 136, 44, 185, 172, 162, 94};

// Leaves the value bytes at their defaults; a test that needs numbers copies them in afterwards,
// as SetUp does for "tint".
ImportedMaterialParameter Parameter(const char* name, uint32_t kind, uint64_t uuid) {
    ImportedMaterialParameter p;
    p.name = name;
    p.kind = kind;
    p.uuid = uuid;
    return p;
}

// Gives each uuid its own stable address to compare against. The map inserts a mark on first use
// and its nodes never move, so the fake and the expectations get the same pointer for the same
// uuid. The pointer must never be read through: there is an int behind it, not a texture.
Graphics::Texture* TextureOf(uint64_t uuid) {
    static std::map<uint64_t, int> marks;
    return reinterpret_cast<Graphics::Texture*>(&marks[uuid]);
}

// Mesh uuid 0xA0 is catalogued as "Meshes/crate.glb", its import recorded material 0xB0
// at "Materials/crate.qvmat" with shader "Lit"; each flag drops one piece.
struct FakeRepository final : ImportedMaterialSource {
    // All pieces are present by default, so the plain fake carries the fallback to its end; a test
    // clears one flag to break one link of the chain.
    bool meshCatalogued = true, materialRecorded = true, materialCatalogued = true, materialLoads = true,
         shaderLoads = true;
    // Handed out by address, so a copy of the fake answers with its own copy of the material.
    ImportedMaterial material;
    // Only the address matters: it stands for a loaded shader.
    int shader = 0;
    std::string shaderAsked;
    // An empty string means the uuid is not catalogued; the mesh and the material are both looked
    // up here.
    std::string CataloguePathOf(uint64_t uuid) override {
        if (uuid == 0xA0 && meshCatalogued) return "Meshes/crate.glb";
        if (uuid == 0xB0 && materialCatalogued) return "Materials/crate.qvmat";
        return {};
    }
    // Answers only for the path CataloguePathOf gives for the mesh, so the caller has to pass that
    // path on unchanged. 0 means no material was recorded.
    uint64_t ImportedMaterialUuid(const std::string& meshPath) override {
        return materialRecorded && meshPath == "Meshes/crate.glb" ? 0xB0 : 0;
    }
    const ImportedMaterial* MaterialByPath(const std::string& path) override {
        return materialLoads && path == "Materials/crate.qvmat" ? &material : nullptr;
    }
    // The path is noted before the flag is looked at, so a failed load is recorded too.
    const void* ShaderByPath(const std::string& path) override {
        shaderAsked = path;
        return shaderLoads ? &shader : nullptr;
    }
    // Never null, not even for uuid 0. A null map in a filled description therefore shows that the
    // fallback left it unset, not that a lookup failed.
    Graphics::Texture* TextureByUuid(uint64_t uuid) override { return TextureOf(uuid); }
};

TEST(SceneConfigBlocks, ExactlyTheLoadersOwnNamesAreKnown) {
    const char* known[] = {"AudioConfiguration", "BenchOrbit", "Fishtank2D", "FlatTerrain", "Fog", "ImpactAudio2D",
                           "Msaa", "OcclusionProfile", "Physics2D", "PostProcess", "RenderPath", "Script",
                           "VoxelTerrainConfiguration", "VoxelTerrainConfigurationArray"};
    for (const char* name : known) EXPECT_TRUE(SceneConfigBlocks::IsKnown(name)) << name;
    // Near misses: wrong case, a trailing space, nothing at all, a known name with a character
    // added, and the beginning of a longer known name. Matching has to be exact to refuse them
    // all.
    for (const char* name : {"fog", "Fog ", "", "Msaa2", "VoxelTerrain", "script"})
        EXPECT_FALSE(SceneConfigBlocks::IsKnown(name)) << name;

    // Lower case "fog" is not among the known names, yet it dispatches once a handler is
    // registered: the hook table is keyed by whatever name was put in, apart from the known list.
    const std::string fog = "fog";
    const std::vector<std::string> values = {"1", "2"};
    EXPECT_FALSE(SceneConfigBlocks::Dispatch({&fog, &values}));
    // A registered hook runs; its reset runs with ResetAll; an empty handler dispatches nothing.
    int handled = 0, resets = 0;
    // The table outlives this test while the lambdas refer to its local counters, which is why the
    // table is cleared at the end.
    SceneConfigBlocks::Handlers()["fog"] = {[&](const SceneConfigBlocks::BlockContext& c) {
                                                handled += int(c.values->size());
                                            },
                                            [&] { ++resets; }};
    // An entry with neither handler nor reset: Dispatch must report it as not handled, and
    // ResetAll must pass over its empty reset instead of calling it.
    SceneConfigBlocks::Handlers()["mute"] = {nullptr, nullptr};
    EXPECT_TRUE(SceneConfigBlocks::Dispatch({&fog, &values}));
    EXPECT_EQ(handled, 2);
    const std::string mute = "mute";
    EXPECT_FALSE(SceneConfigBlocks::Dispatch({&mute, &values}));
    SceneConfigBlocks::ResetAll();
    // Two entries are registered but only "fog" has a reset, hence 1.
    EXPECT_EQ(resets, 1);
    SceneConfigBlocks::Handlers().clear();
}

TEST(SceneLoaderSupport, SplitByDelimiter) {
    // A delimiter ends a piece, so text that ends in one yields no extra empty piece: "a,," gives
    // "a" and "", not three pieces, and "," gives a single empty one. Empty text gives none.
    // Blanks around a piece are kept.
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {{"a,,b,", {"a", "", "b"}}, {"", {}},          {",", {""}},        {"a", {"a"}},
                 {",a", {"", "a"}},         {"a,,", {"a", ""}}, {" x , y", {" x ", " y"}}};
    for (const auto& c : cases) EXPECT_EQ(SplitByDelimiter(c.text, ','), c.pieces) << c.text;
    EXPECT_EQ(SplitByDelimiter("a;b", ';'), (std::vector<std::string>{"a", "b"}));
}

TEST(SceneLoaderSupport, NoisePermutationMatchesTheScript) {
    // Each seed is paired with the 256 entries expected for it; the table itself holds 512.
    const struct {
        int32_t seed;
        const uint32_t* want;
    } cases[] = {{5489, kPermutation5489}, {-7, kPermutationMinus7}};
    for (const auto& c : cases) {
        // The second round reseeds a fresh object with the same seed. It would differ if the draw
        // carried generator state over from the round before.
        for (int round = 0; round < 2; ++round) {
            NoisePermutation p;
            NoisePermutation::Reseed(p, c.seed);
            // An assertion that ends the test, because the loop below reads up to index 511.
            ASSERT_EQ(p.table.size(), 512u);
            EXPECT_EQ(p.seed, c.seed);
            for (int k = 0; k < 256; ++k) {
                ASSERT_EQ(p.table[k], c.want[k]) << c.seed << " entry " << k;
                // The upper half repeats the lower, so a sum of two entries, at most 255 + 255 =
                // 510, indexes the table without wrapping.
                ASSERT_EQ(p.table[k + 256], p.table[k]) << k;
            }
        }
    }
}

TEST(SceneLoaderSupport, BaseColourChoice) {
    const uint32_t T = kMaterialParameterTexture;
    // The preferred names are tried before position counts: in the third case "baseColorMap" wins
    // though "albedo" comes first. An entry that is not a texture is passed over whatever its
    // name, so the first case falls to "texSampler" and gives 0x2. Normal, emissive and occlusion
    // maps never stand in for the base colour: the second case gives 0, and the fourth skips to
    // "albedo".
    const struct {
        std::vector<ImportedMaterialParameter> parameters;
        uint64_t want;
    } cases[] = {
        {{Parameter("baseColorMap", 1, 0x1), Parameter("texSampler", T, 0x2), Parameter("albedo", T, 0x3)}, 0x2},
        {{Parameter("normalMap", T, 0x4), Parameter("emissiveMap", T, 0x5)}, 0},
        {{Parameter("albedo", T, 0x3), Parameter("baseColorMap", T, 0x6)}, 0x6},
        {{Parameter("occlusionMap", T, 0x7), Parameter("albedo", T, 0x3)}, 0x3},
        // The first "texSampler" is no texture; the later one is found as the first plain texture.
        {{Parameter("texSampler", 1, 0x2), Parameter("texSampler", T, 0x8)}, 0x8},
        {{}, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ImportedMaterial m;
        m.parameters = cases[i].parameters;
        EXPECT_EQ(PickBaseColorTexture(m), cases[i].want) << i;
    }
}

// Sets up the case in which the fallback applies: an entity with a mesh the fake knows and no
// material of its own. Each test changes the description or the fake from there.
class ImportedMaterialFallback : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        // Must equal the uuid the fake answers for, or every lookup stops at the first step.
        mesh.uuid = 0xA0;
        repo.material.shader = "Lit";
        // "occlusionMap" has a uuid but not the texture kind, to show that a uuid alone does not
        // make a parameter a texture. There is no metallic-roughness entry at all.
        repo.material.parameters = {Parameter("texSampler", kMaterialParameterTexture, 0x11),
                                    Parameter("normalMap", kMaterialParameterTexture, 0x12),
                                    Parameter("occlusionMap", 1, 0x13),
                                    Parameter("emissiveMap", kMaterialParameterTexture, 0x14)};
        ImportedMaterialParameter tint = Parameter("tint", 1, 0);
        // The fourth number is deliberately unlike 1, so that taking the alpha from the tint would
        // show up as 9.
        const float rgb[4] = {0.25f, 0.5f, 0.75f, 9};
        std::memcpy(tint.value, rgb, sizeof(rgb));
        // Added last, because the second test removes the tint again with pop_back.
        repo.material.parameters.push_back(tint);
        desc.hasMesh = true;
        // Copies of the description go on pointing at this one mesh.
        desc.mesh = &mesh;
    }
    Graphics::Mesh mesh;
    FakeRepository repo;
    SceneEntityDesc desc;
};

TEST_F(ImportedMaterialFallback, FillsTheDescriptionAndSaysSo) {
    Scene::ApplyImportedMaterial(desc, repo);
    ASSERT_TRUE(desc.hasMaterial);
    // The material names its shader as "Lit"; the fallback puts the folder in front and the
    // extension behind to form the path it asks for, while shaderName keeps the bare name.
    EXPECT_EQ(repo.shaderAsked, "CoreShaders/Lit.shader");
    EXPECT_EQ(desc.shader, &repo.shader);
    EXPECT_EQ(desc.shaderName, "Lit");
    EXPECT_EQ(desc.texture, TextureOf(0x11));
    EXPECT_EQ(desc.normalMap, TextureOf(0x12));
    EXPECT_EQ(desc.occlusionMap, nullptr);  // not a texture parameter
    EXPECT_EQ(desc.metallicRoughnessMap, nullptr);
    EXPECT_EQ(desc.emissiveMap, TextureOf(0x14));
    EXPECT_EQ(desc.colourFactors[0], 0.25f);
    EXPECT_EQ(desc.colourFactors[2], 0.75f);
    // Red, green and blue come from the tint, the alpha does not: it stays 1 although the tint's
    // fourth number is 9.
    EXPECT_EQ(desc.colourFactors[3], 1.0f);
    EXPECT_EQ(QvTest::LogCount("[INFO] Scene: mesh 'Meshes/crate.glb' had no -Material:, using imported material "
                               "'Materials/crate.qvmat'."),
              1);
}

TEST_F(ImportedMaterialFallback, StopsSilentlyAtTheFirstMissingPiece) {
    // Pointers to the fake's flags, in the order the fallback needs the pieces: mesh path,
    // material uuid, material path, material, shader.
    bool FakeRepository::*pieces[] = {&FakeRepository::meshCatalogued, &FakeRepository::materialRecorded,
                                      &FakeRepository::materialCatalogued, &FakeRepository::materialLoads,
                                      &FakeRepository::shaderLoads};
    for (size_t i = 0; i < std::size(pieces); ++i) {
        // Fresh copies of the fake and of the description each time, so that exactly one piece is
        // missing per pass and nothing carries over.
        FakeRepository r = repo;
        r.*pieces[i] = false;
        SceneEntityDesc d = desc;
        Scene::ApplyImportedMaterial(d, r);
        EXPECT_FALSE(d.hasMaterial) << i;
        // The shader is the last piece, so even with a material in hand the description must not
        // be left half filled.
        EXPECT_EQ(d.texture, nullptr) << i;
    }
    // No tint: white; an entity with a material or without a mesh is left alone.
    repo.material.parameters.pop_back();
    SceneEntityDesc plain = desc;
    Scene::ApplyImportedMaterial(plain, repo);
    // With the tint still there this would be 0.5.
    EXPECT_EQ(plain.colourFactors[1], 1.0f);
    SceneEntityDesc owned = desc;
    owned.hasMaterial = true;
    Scene::ApplyImportedMaterial(owned, repo);
    // The flag alone is enough to stop the fallback; the null shader shows nothing was written
    // over the entity's own material.
    EXPECT_EQ(owned.shader, nullptr);
    SceneEntityDesc meshless;
    Scene::ApplyImportedMaterial(meshless, repo);
    EXPECT_FALSE(meshless.hasMaterial);
    int fallbackLines = 0;  // only the plain entity's
    for (const std::string& m : QvTest::LogMessages())
        if (m.find("had no -Material:") != std::string::npos) ++fallbackLines;
    // The five stopped passes, the entity with its own material and the one without a mesh must
    // not log; only the one that succeeded adds a line.
    EXPECT_EQ(fallbackLines, 1);
    // Nothing catalogued under this mesh's uuid: the engine's source stops at once.
    SceneEntityDesc engine = desc;
    Scene::ApplyImportedMaterial(engine, EngineImportedMaterials());
    EXPECT_FALSE(engine.hasMaterial);
}

// The engine's source follows a real import: the model's catalogued path, the material
// uuid its import wrote into the model's sidecar, and that material's catalogued file.
class EngineImportedMaterialSource : public QvTest::TempDirTest {
protected:
    // The catalogue is shared by the whole process. Emptying it keeps entries for this test's
    // temporary files from reaching the next test, such as the one above that expects 0xA0 to be
    // unknown.
    void TearDown() override {
        AssetsRepository::ClearCatalogue();
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(EngineImportedMaterialSource, FollowsTheImportRecordThroughTheCatalogue) {
    std::filesystem::create_directories("Assets/Meshes");
    std::filesystem::create_directories("Assets/Materials");
    std::filesystem::create_directories("Assets/Textures");
    // One triangle using the material "Wood" from the .mtl file below. The import turns it into a
    // material file named after both, crate_Wood.mat.
    QvTest::WriteWhole("Assets/Meshes/crate.obj", "mtllib crate.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Wood\nf 1 2 3\n");
    QvTest::WriteWhole("Assets/Meshes/crate.mtl", "newmtl Wood\nKd 0.5 0.25 0.125\n");
    QvTest::WriteWhole("Assets/Meshes/plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // A sidecar written by hand with only a uuid: the scan can catalogue the model, but there is
    // no import record in it.
    QvTest::WriteWhole("Assets/Meshes/plain.obj.mt", "uuid: 5A5A\n");
    ImportedMaterialSource& source = EngineImportedMaterials();
    EXPECT_EQ(source.ImportedMaterialUuid("Assets/Meshes/crate.obj"), 0u);  // not imported yet
    // The import has to come before the scan, since it writes the sidecars whose uuids the
    // catalogue then picks up.
    Import::MeshMaterialImport::Run("Assets/Meshes/crate.obj");
    AssetsRepository::CatalogueDirectory("Assets");  // as the next boot's scan does
    // Sidecar uuids are hexadecimal without a prefix, hence base 16. A missing key would read as
    // no number and make stoull throw, which fails the test.
    const uint64_t meshUuid = std::stoull(Import::SidecarKeyLine::Read("Assets/Meshes/crate.obj.mt", "uuid"), nullptr, 16);
    const uint64_t materialUuid =
        std::stoull(Import::SidecarKeyLine::Read("Assets/Materials/crate_Wood.mat.mt", "uuid"), nullptr, 16);
    ASSERT_NE(meshUuid, 0u);
    ASSERT_NE(materialUuid, 0u);
    const std::string meshPath = source.CataloguePathOf(meshUuid);
    // Searched for rather than compared whole, so the catalogue may put a directory in front of
    // the path.
    EXPECT_NE(meshPath.find("Assets/Meshes/crate.obj"), std::string::npos) << meshPath;
    // Uses the path the source itself returned, as the fallback does, so the two calls have to
    // agree on its form.
    EXPECT_EQ(source.ImportedMaterialUuid(meshPath), materialUuid);
    const std::string materialPath = source.CataloguePathOf(materialUuid);
    EXPECT_NE(materialPath.find("Assets/Materials/crate_Wood.mat"), std::string::npos) << materialPath;
    // A catalogued model its import never recorded, and a uuid nobody holds.
    EXPECT_NE(source.CataloguePathOf(0x5A5A).find("Assets/Meshes/plain.obj"), std::string::npos);
    // The path is found, so the 0 comes from the absent import record and not from a failed
    // lookup.
    EXPECT_EQ(source.ImportedMaterialUuid(source.CataloguePathOf(0x5A5A)), 0u);
    EXPECT_EQ(source.CataloguePathOf(0x5A5B), "");
}

// The engine's source over installed loaders: a material file's properties become the
// parameters in their order (kind, the four values' bytes, a texture's or cube map's uuid),
// shaders and textures come from their loaders, and with no loader installed each answers
// none, so the fallback stops.
TEST_F(EngineImportedMaterialSource, AsksTheInstalledLoadersAndKeepsThePropertiesInOrder) {
    ImportedMaterialSource& source = EngineImportedMaterials();
    ImportedMaterialLoaders& loaders = InstalledImportedMaterialLoaders();
    // Put back on the last line. The lambdas installed below refer to locals of this test.
    const ImportedMaterialLoaders saved = loaders;
    loaders = {};
    EXPECT_EQ(source.MaterialByPath("Assets/Materials/a.mat"), nullptr);
    EXPECT_EQ(source.ShaderByPath("CoreShaders/PBRStandard.shader"), nullptr);
    EXPECT_EQ(source.TextureByUuid(0xA1), nullptr);

    MaterialFile file;
    file.shader = "PBRStandard";
    // Values the text does not give stay 1: "roughness,float,0.75" becomes 0.75, 1, 1, 1. A
    // texture's uuid is read as hexadecimal, and of a cube map's six uuids the first is kept, here
    // 0xA1.
    const struct {
        const char* text;
        uint32_t kind;
        float values[4];
        uint64_t uuid;
    } cases[] = {
        {"tint,color,0.5,0.25,0.125,1", 3, {0.5f, 0.25f, 0.125f, 1.0f}, 0},
        {"baseColorMap,texture,C0FFEE", 4, {1, 1, 1, 1}, 0xC0FFEE},
        {"roughness,float,0.75", 0, {0.75f, 1, 1, 1}, 0},
        {"sky,cubemap,A1,A2,A3,A4,A5,A6", 5, {1, 1, 1, 1}, 0xA1},
    };
    for (const auto& c : cases) {
        MaterialProperty p;
        ASSERT_TRUE(MaterialProperty::Parse(c.text, p)) << c.text;
        file.properties.push_back(p);
    }
    // Records material and shader requests in order; texture requests are not noted.
    std::vector<std::string> asked;
    static const int shader = 0, textureToken = 0;
    // Only ever compared, never read through.
    Graphics::Texture* const texture = reinterpret_cast<Graphics::Texture*>(const_cast<int*>(&textureToken));
    // Returns the address of the local file, so a later change to its properties is visible to the
    // next request.
    loaders.materialByPath = [&](const std::string& path) -> const MaterialFile* {
        asked.push_back(path);
        return path == "Assets/Materials/a.mat" ? &file : nullptr;
    };
    loaders.shaderByPath = [&](const std::string& path) -> const void* {
        asked.push_back(path);
        return &shader;
    };
    loaders.textureByUuid = [texture](uint64_t uuid) { return uuid == 0xC0FFEE ? texture : nullptr; };
    EXPECT_EQ(source.MaterialByPath("Assets/Materials/b.mat"), nullptr);
    // Read only up to the next request for the same path, which builds the parameters again.
    const ImportedMaterial* m = source.MaterialByPath("Assets/Materials/a.mat");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shader, "PBRStandard");
    ASSERT_EQ(m->parameters.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const ImportedMaterialParameter& q = m->parameters[i];
        EXPECT_EQ(q.name, std::string(cases[i].text).substr(0, std::string(cases[i].text).find(',')));
        EXPECT_EQ(q.kind, cases[i].kind);
        float values[4];
        // The value is held as raw bytes, so it is copied into floats before comparing.
        std::memcpy(values, q.value, sizeof(values));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(values[k], cases[i].values[k]) << k;
        EXPECT_EQ(q.uuid, cases[i].uuid);
    }
    EXPECT_EQ(PickBaseColorTexture(*m), 0xC0FFEEu);
    EXPECT_EQ(source.ShaderByPath("CoreShaders/PBRStandard.shader"), &shader);
    EXPECT_EQ(source.TextureByUuid(0xC0FFEE), texture);
    EXPECT_EQ(source.TextureByUuid(0), nullptr);
    // An edited file is read afresh.
    file.properties.pop_back();
    // The last property, "sky", is gone, so 4 parameters become 3. A cached result would still
    // have 4.
    EXPECT_EQ(source.MaterialByPath("Assets/Materials/a.mat")->parameters.size(), std::size(cases) - 1);
    // The second request for a.mat reaches the loader again. The calls made while no loader was
    // installed are absent.
    EXPECT_EQ(asked, (std::vector<std::string>{"Assets/Materials/b.mat", "Assets/Materials/a.mat",
                                               "CoreShaders/PBRStandard.shader", "Assets/Materials/a.mat"}));
    loaders = saved;
}

TEST(SceneLoaderSupport, AudioClipsAreNumberedOnFirstUse) {
    // Static storage lets the lambda use the clips without capturing them, and keeps their
    // addresses from being reused by other clips later in the run.
    static Audio::AudioClip clips[3];
    auto byUuid = [](uint64_t uuid) -> const void* { return uuid >= 1 && uuid <= 3 ? &clips[uuid - 1] : nullptr; };
    const uint32_t a = ResolveAudioClipId("1", byUuid);
    const uint32_t b = ResolveAudioClipId("0x2", byUuid);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    // "01" and "1" name the same uuid and so the same clip, which keeps the number it got at first
    // use: the id belongs to the clip, not to the text.
    EXPECT_EQ(ResolveAudioClipId("01", byUuid), a);
    // A readable uuid without a clip, then two texts that are no uuid: all give 0, the id that
    // means no clip.
    EXPECT_EQ(ResolveAudioClipId("9", byUuid), 0u);
    EXPECT_EQ(ResolveAudioClipId("", byUuid), 0u);
    EXPECT_EQ(ResolveAudioClipId("zz", byUuid), 0u);
    EXPECT_EQ(Audio::AudioClipRegistry::IdFor(nullptr), 0u);
}

}  // namespace
