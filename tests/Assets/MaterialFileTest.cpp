// Material files, import keys and presets read from files the tests write: property texts
// as a table, the writer's exact text and its read-back, the import keys' words, a preset
// found beside its model, preset files and the animation block's warnings.
#include "Assets/MaterialFile.h"
#include "Assets/Sidecar.h"

#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

struct PropertyCase {
    const char* text;
    bool accepted;
    std::string name;
    uint8_t kind;
    std::array<float, 4> values;
    uint64_t texture;
    std::array<uint64_t, 6> faces;
};

TEST(MaterialPropertyText, ParseTable) {
    const std::array<float, 4> ones{1, 1, 1, 1};
    const PropertyCase cases[] = {
        {"albedo,color,1,0.5,0.25,1", true, "albedo", 3, {1, 0.5f, 0.25f, 1}, 0, {}},
        {"roughness,float,0.4", true, "roughness", 0, {0.4f, 1, 1, 1}, 0, {}},
        {"map,texture,1A2B", true, "map", 4, ones, 0x1A2B, {}},
        {"sky,cubemap,1,2,3,4,5,6", true, "sky", 5, ones, 1, {1, 2, 3, 4, 5, 6}},
        {"x,texture", true, "x", 4, ones, 0, {}},
        {"x,texture,zz", true, "x", 4, ones, 0, {}},
        {"x,texture, ff", true, "x", 4, ones, 0xFF, {}},
        {"x,cubemap,A,B", true, "x", 5, ones, 0xA, {0xA, 0xB, 0, 0, 0, 0}},
        {"x,vec2,abc,2", true, "x", 1, {1, 2, 1, 1}, 0, {}},
        {"x,vec3,1e60,3", true, "x", 2, {1, 3, 1, 1}, 0, {}},
        {"x,vec3,,7,", true, "x", 2, {1, 7, 1, 1}, 0, {}},
        {"x,brick", true, "x", 3, ones, 0, {}},
        {" y,float,2", true, " y", 0, {2, 1, 1, 1}, 0, {}},
        {"x", false, "", 3, ones, 0, {}},
        {"x,", false, "", 3, ones, 0, {}},
        {"", false, "", 3, ones, 0, {}},
    };
    for (const PropertyCase& c : cases) {
        MaterialProperty p;
        EXPECT_EQ(MaterialProperty::Parse(c.text, p), c.accepted) << c.text;
        EXPECT_EQ(p.name, c.name) << c.text;
        EXPECT_EQ(p.kind, c.kind) << c.text;
        EXPECT_EQ(p.values, c.values) << c.text;
        EXPECT_EQ(p.texture, c.texture) << c.text;
        EXPECT_EQ(p.faces, c.faces) << c.text;
    }
    MaterialProperty p;
    EXPECT_FALSE(MaterialProperty::ParseKind("Color", p));
    EXPECT_EQ(p.kind, 3);
    EXPECT_TRUE(MaterialProperty::ParseKind("cubemap", p));
    EXPECT_EQ(p.kind, 5);
}

TEST(MaterialPropertyText, WriterForms) {
    MaterialProperty p;
    p.name = "a";
    p.kind = 0;
    p.values = {0.4f, 1, 1234567.0f, 0.125f};
    EXPECT_EQ(MaterialProperty::ToText(p), "a,float,0.4,1,1.23457e+06,0.125");
    p.kind = 4;
    p.texture = 0x1a2b;
    EXPECT_EQ(MaterialProperty::ToText(p), "a,texture,1A2B");
    p.kind = 5;
    p.faces = {0xABCDEF0123456789ull, 2, 0, 4, 5, 6};
    EXPECT_EQ(MaterialProperty::ToText(p), "a,cubemap,ABCDEF0123456789,2,0,4,5,6");
    p.kind = 9;
    p.values = {1, 2, 3, 4};
    EXPECT_EQ(MaterialProperty::ToText(p), "a,color,1,2,3,4");
}

class MaterialFiles : public QvTest::TempDirTest {};

TEST_F(MaterialFiles, SaveWritesTheExactTextAndLoadsItBack) {
    MaterialFile m;
    m.shader = "PBRStandard";
    MaterialProperty tint;
    tint.name = "tint";
    m.properties.push_back(tint);
    ASSERT_TRUE(m.Save("m.mat"));
    EXPECT_EQ(QvTest::ReadWhole("m.mat"), "properties:\n  -tint,color,1,1,1,1\nshader:PBRStandard\n");
    MaterialFile back;
    back.shader = "Other";
    back.Load("m.mat");
    EXPECT_EQ(back.shader, "PBRStandard");
    ASSERT_EQ(back.properties.size(), 1u);
    EXPECT_EQ(MaterialProperty::ToText(back.properties[0]), "tint,color,1,1,1,1");

    MaterialFile empty;
    empty.shader = "Unlit";
    ASSERT_TRUE(empty.Save("e.mat"));
    EXPECT_EQ(QvTest::ReadWhole("e.mat"), "properties:properties\nshader:Unlit\n");
    back.Load("e.mat");
    EXPECT_EQ(back.shader, "Unlit");
    EXPECT_TRUE(back.properties.empty());
}

TEST_F(MaterialFiles, LoadKeepsTheCallersShaderAndDropsItemsWithoutAKind) {
    QvTest::WriteWhole("a.mat", "properties:\n  -x\n  -r,float,0.5\n  -x,brick\n");
    MaterialFile m;
    m.shader = "PBRStandard";
    m.properties.resize(3);
    m.Load("a.mat");
    EXPECT_EQ(m.shader, "PBRStandard");
    ASSERT_EQ(m.properties.size(), 2u);
    EXPECT_EQ(m.properties[0].name, "r");
    EXPECT_EQ(m.properties[1].kind, 3);
    m.Load("missing.mat");
    EXPECT_EQ(m.shader, "PBRStandard");
    EXPECT_TRUE(m.properties.empty());
}

TEST(ImportKeys, ApplyKeysTable) {
    struct Case {
        const char* text;
        std::array<float, 3> scale;
        bool units;
        uint8_t weld;
        bool narrow;
    };
    const Case cases[] = {
        {"importScale:2\n", {2, 2, 2}, true, 0, true},
        {"importScale:1,2,3,4\n", {1, 2, 3}, true, 0, true},
        {"importScale:1,2\n", {1, 1, 1}, true, 0, true},
        {"importScale:2,x,2\n", {1, 1, 1}, true, 0, true},
        {"importScale:2,,2\n", {1, 1, 1}, true, 0, true},
        {"importScale:2,2,1e99\n", {1, 1, 1}, true, 0, true},
        {"importScale: 0.5, 4 ,8cm\n", {0.5f, 4, 8}, true, 0, true},
        {"importWeld:auto\n", {1, 1, 1}, true, 2, true},
        {"importWeld:AUTO\n", {1, 1, 1}, true, 2, true},
        {"importWeld:False\n", {1, 1, 1}, true, 1, true},
        {"importWeld: true\n", {1, 1, 1}, true, 0, true},
        {"importWeld:yes\n", {1, 1, 1}, true, 0, true},
        {"importUseSourceUnits:FALSE\nimportNarrowIndices:0\n", {1, 1, 1}, false, 0, false},
        {"importUseSourceUnits:off\nimportNarrowIndices:\n", {1, 1, 1}, true, 0, true},
    };
    for (const Case& c : cases) {
        const ImportSettings s = ImportSettings::ApplyKeys(Sidecar::Parse(c.text), ImportSettings{});
        EXPECT_EQ(s.importScale, c.scale) << c.text;
        EXPECT_EQ(s.importUseSourceUnits, c.units) << c.text;
        EXPECT_EQ(s.importWeld, c.weld) << c.text;
        EXPECT_EQ(s.importNarrowIndices, c.narrow) << c.text;
    }
    // Unrecognised values leave what the caller passed in.
    ImportSettings start;
    start.importWeld = 1;
    start.importNarrowIndices = false;
    const ImportSettings kept = ImportSettings::ApplyKeys(Sidecar::Parse("importWeld:x\nimportNarrowIndices:2\n"), start);
    EXPECT_EQ(kept.importWeld, 1);
    EXPECT_FALSE(kept.importNarrowIndices);
}

TEST_F(MaterialFiles, PresetsBesideTheModelAndTheModelsOwnKeysWin) {
    fs::create_directories("Assets/Models");
    QvTest::WriteWhole("Assets/Models/p.preset", "importScale:3\nimportWeld:0\nimportNarrowIndices:false\n");
    QvTest::WriteWhole("Assets/Models/a.fbx.mt", "importPreset:p.preset\nimportScale:2\n");
    ImportSettings s = ImportSettings::ReadImportPreset("Assets/Models/a.fbx");
    EXPECT_EQ(s.importScale, (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(s.importWeld, 1);
    EXPECT_FALSE(s.importNarrowIndices);

    // Named as given from the working folder.
    QvTest::WriteWhole("Assets/Models/b.fbx.mt", "importPreset:Assets/Models/p.preset\n");
    s = ImportSettings::ReadImportPreset("Assets/Models/b.fbx");
    EXPECT_EQ(s.importScale, (std::array<float, 3>{3, 3, 3}));

    // A preset that is nowhere, a model without sidecar and an empty path: the defaults.
    QvTest::WriteWhole("Assets/Models/c.fbx.mt", "importPreset:none.preset\nimportWeld:auto\n");
    s = ImportSettings::ReadImportPreset("Assets/Models/c.fbx");
    EXPECT_EQ(s.importScale, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(s.importWeld, 2);
    for (const char* path : {"Assets/Models/none.fbx", ""}) {
        QvTest::CaptureLog([&] { s = ImportSettings::ReadImportPreset(path); });
        EXPECT_EQ(s.importScale, (std::array<float, 3>{1, 1, 1}));
        EXPECT_TRUE(s.importUseSourceUnits);
        EXPECT_EQ(s.importWeld, 0);
        EXPECT_TRUE(s.importNarrowIndices);
    }
}

TEST_F(MaterialFiles, PresetFilesReadTheirNameLayoutAndKeys) {
    QvTest::WriteWhole("p.preset", "importScale:0.01\nimportUseSourceUnits:0\nname:Props\nnormalizePositionToBounds:true\n"
                                   "vertexLayout:\n  -Position,Float32,3\n  -Normal,SNorm8,4\n");
    ImportPreset p;
    p.Load("p.preset");
    EXPECT_EQ(p.name, "Props");
    EXPECT_EQ(p.uuid, 0u);
    EXPECT_EQ(p.settings.importScale, (std::array<float, 3>{0.01f, 0.01f, 0.01f}));
    EXPECT_FALSE(p.settings.importUseSourceUnits);
    ASSERT_EQ(p.vertexLayout.attributes.size(), 2u);
    EXPECT_EQ(p.vertexLayout.attributes[1].semantic, 1);
    EXPECT_EQ(p.vertexLayout.attributes[1].offset, 12);
    EXPECT_TRUE(p.vertexLayout.normalizePositionToBounds);

    QvTest::WriteWhole("q.preset", "importWeld:auto\n");
    ImportPreset q;
    q.name = "kept";
    q.Load("q.preset");
    EXPECT_EQ(q.name, "kept");
    EXPECT_TRUE(q.vertexLayout.attributes.empty());
    EXPECT_EQ(q.settings.importWeld, 2);
    EXPECT_TRUE(q.settings.importNarrowIndices);
}

TEST_F(MaterialFiles, AnimationBlockWarningsNameTheSidecar) {
    QvTest::WriteWhole("m.fbx.mt", "animImport:\n  -resampleHz,500\n  -rootMotion,keep\n");
    AnimImportSettings s;
    const std::string log = QvTest::CaptureLog([&] { s = ImportSettings::ReadAnimImport("m.fbx"); });
    EXPECT_EQ(s.rootMotion, 1);
    const std::vector<std::string> warns = QvTest::LogMessages(log, "WARN");
    ASSERT_FALSE(warns.empty()) << log;
    for (const std::string& w : warns) EXPECT_EQ(w.rfind("animImport: m.fbx.mt: ", 0), 0u) << w;
    QvTest::CaptureLog([&] { s = ImportSettings::ReadAnimImport("none.fbx"); });
    EXPECT_EQ(s, AnimImportSettings{});
}

// Most models have no sidecar: reading their settings is quiet. A sidecar that is there but
// does not read as a file still says so.
TEST_F(MaterialFiles, ASidecarThatIsAbsentIsReadQuietly) {
    std::filesystem::create_directory("folder.obj.mt");
    struct Case {
        const char* model;
        bool message;
    };
    for (const Case& c : {Case{"absent.obj", false}, Case{"folder.obj", true}}) {
        testing::internal::CaptureStderr();
        const AnimImportSettings anim = ImportSettings::ReadAnimImport(c.model);
        const ImportSettings import = ImportSettings::ReadImportPreset(c.model);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(anim, AnimImportSettings{}) << c.model;
        EXPECT_EQ(import.importWeld, ImportSettings{}.importWeld) << c.model;
        const std::string line = "Failed to open file: " + std::string(c.model) + ".mt\n";
        if (c.message) {
            EXPECT_EQ(err, line + line) << c.model;
        } else {
            EXPECT_EQ(err, "") << c.model;
        }
    }
}

}  // namespace
