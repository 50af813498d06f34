// Shader asset files: the split into vertex and fragment sections and the reports of a
// file without both; the repository's shaders by path and by uuid (the shader-graph
// extension refused, a fresh sidecar and a raw library copy, the catalogued source, the
// raw copy when the catalogue has lost the uuid, and uuids of another type refused).
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/Cooking.h"
#include "graphics/ShaderAsset.h"
#include "ShaderGraph/ShaderGraphAsset.h"
#include "graphics/Textures/TextureTestSupport.h"

#include <filesystem>

namespace {

using namespace QvTexTest;
using Oskeldar::Quorvane::Shader;
using Oskeldar::Quorvane::ShaderGraphAsset;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
namespace Catalogue = Oskeldar::Quorvane::AssetsRepository;
using Repo::AssetType;
namespace fs = std::filesystem;

// A row with ok false lists both outputs as empty, since a failed split is expected to clear them
// and not hand back the one section it found.
struct SplitCase {
    const char* text;
    bool ok;
    const char* vertex;
    const char* fragment;
};

// A section begins right after its marker, so the rest of the marker's line belongs to it:
// "#vertex main" yields " main...". Text before the first marker is dropped. The section that
// comes first also loses the one character ahead of the second marker, whatever it is: "\nA\n"
// becomes "\nA", and in "x#vertexAB#fragmentCD" the "AB" becomes "A". The last section keeps
// everything to the end, and two adjacent markers give empty sections with ok still true.
TEST(ShaderSource, SplitsTheTwoSectionsInEitherOrder) {
    const SplitCase cases[] = {
        {"#vertex\nA\n#fragment\nB", true, "\nA", "\nB"},
        {"#fragment\nB\n#vertex\nA", true, "\nA", "\nB"},
        {"#vertex#fragment", true, "", ""},
        {"#fragment#vertex", true, "", ""},
        {"#vertex main\nvv\n#fragment ps\nff\n", true, " main\nvv", " ps\nff\n"},
        {"x#vertexAB#fragmentCD", true, "A", "CD"},
        {"#fragment\nonly", false, "", ""},
        {"#vertex\nonly", false, "", ""},
        {"abcde", false, "", ""},
        {"", false, "", ""},
    };
    for (const SplitCase& c : cases) {
        // Filled beforehand so that an output left untouched shows up as "stale"; rows that fail
        // must overwrite both strings with nothing.
        std::string v = "stale", f = "stale";
        EXPECT_EQ(Shader::SplitSource(c.text, v, f), c.ok) << c.text;
        EXPECT_EQ(v, c.vertex) << c.text;
        EXPECT_EQ(f, c.fragment) << c.text;
    }
}

class ShaderFileTest : public QvTest::ScratchDirTest {};

// A file that holds no text and a file that isn't there give the same "read back empty" report,
// while text lacking markers is told which of them is missing. The message quotes the path as it
// was passed in.
TEST_F(ShaderFileTest, ReportsAFileWithoutBothSections) {
    struct Case {
        const char* content;  // null: no file
        std::string error;
    };
    const Case cases[] = {
        {"#vertex\nv\n#fragment\nf\n", ""},
        {"#fragment\nf\n", "Shader source 's.shader' is missing its '#vertex' marker -- vertex/fragment sources left empty"},
        {"#vertex\nv\n", "Shader source 's.shader' is missing its '#fragment' marker -- vertex/fragment sources left empty"},
        {"abcde",
         "Shader source 's.shader' is missing '#vertex' and '#fragment' markers -- vertex/fragment sources left empty"},
        {"", "Shader source read back empty from 's.shader' -- vertex/fragment sources left empty"},
        {nullptr, "Shader source read back empty from 's.shader' -- vertex/fragment sources left empty"},
    };
    for (const Case& c : cases) {
        // All rows share one file name. Without the removal, the null row would read the file left
        // by the row before it and not test a missing one.
        fs::remove("s.shader");
        if (c.content) QvTest::WriteWhole("s.shader", c.content);
        std::string v, f;
        const std::string log = QvTest::CaptureLog([&] { Shader::ReadSource("s.shader", v, f); });
        const std::vector<std::string> errors = QvTest::LogMessages(log, "ERROR");
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << log;
            EXPECT_EQ(v, "\nv");
            EXPECT_EQ(f, "\nf\n");
        } else {
            // The whole list is compared, so exactly one error is allowed: "abcde" lacks both
            // markers and still gives a single message naming the two.
            EXPECT_EQ(errors, std::vector<std::string>{c.error}) << (c.content ? c.content : "(none)");
            EXPECT_TRUE(v.empty() && f.empty());
        }
    }
}

// The extension comes from the file name's last dot and keeps its case and the dot itself:
// "a.b.HLSL" gives ".HLSL". A dot in a directory name doesn't count ("dir.x/plain"), nor does a
// leading one (".hidden"), and ".." has none. The test writes none of these files, so it also
// shows that a shader object with its uuid is made when there is no source to read.
TEST_F(ShaderFileTest, KeepsTheExtensionAndTheGivenUuid) {
    const std::pair<const char*, const char*> cases[] = {
        {"CoreShaders/CubemapSkybox.shader", ".shader"}, {"a.b.HLSL", ".HLSL"}, {"noext", ""},
        {".hidden", ""},                                  {"dir.x/plain", ""},  {"..", ""},
    };
    for (const auto& [path, ext] : cases) {
        std::unique_ptr<Shader> s;
        (void)QvTest::CaptureLog([&] { s = Shader::FromSourceWithUuid(path, 0x51); });
        EXPECT_EQ(s->extension, ext) << path;
        EXPECT_EQ(s->uuid, 0x51u);
        EXPECT_EQ(s->state, 0u);
    }
    std::unique_ptr<Shader> a, b;
    (void)QvTest::CaptureLog([&] {
        a = Shader::FromSource("x.shader");
        b = Shader::FromSource("x.shader");
    });
    EXPECT_NE(a->uuid, b->uuid) << "each draws a fresh uuid";
}

// The repository and the catalogue keep their tables behind namespace functions, not in an object
// that ends with the test. Records left there would answer lookups in the next test, so both are
// emptied after each one.
class RepositoryShaderTest : public GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        fs::create_directories("Assets/Shaders");
    }
    void TearDown() override {
        // Both tables are emptied before the base fixture is torn down, so the shaders are let go
        // while what the base set up is still in place.
        Repo::Deconstruct();
        Catalogue::ClearCatalogue();
        GpuTextureTest::TearDown();
    }
};

// Holds both markers, so loading it reports no error. Tests compare the library copy with this
// whole text, markers included, because the copy is of the file and not of the split sections.
constexpr const char* kSource = "#vertex\nvoid main() {}\n#fragment\nvoid main() {}\n";

// The match on the extension is case-sensitive: ".qvshader" is turned away, ".QVSHADER" loads as
// an ordinary shader. Both files hold the same text, so the outcome rests on the name alone.
TEST_F(RepositoryShaderTest, RefusesTheShaderGraphExtensionExactly) {
    QvTest::WriteWhole("Assets/Shaders/a.qvshader", kSource);
    QvTest::WriteWhole("Assets/Shaders/a.QVSHADER", kSource);
    // A non-null start value that is never dereferenced; it proves that the null checked below was
    // returned by the call and isn't just the initial value. Later tests use the same device.
    Shader* refused = reinterpret_cast<Shader*>(1);
    const std::string log = QvTest::CaptureLog([&] { refused = Repo::GetShaderByPath("Assets/Shaders/a.qvshader", true); });
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
              std::vector<std::string>{
                  "Get<Shader>('Assets/Shaders/a.qvshader'): .qvshader assets must load via Get<ShaderGraphAsset>"});
    // The refusal comes before any side effect: no record by uuid or by path, and no sidecar
    // written. These checks have to run before the second load, which does add a record.
    EXPECT_TRUE(Repo::Records().empty());
    EXPECT_TRUE(Repo::RecordsByPath().empty());
    EXPECT_FALSE(fs::exists("Assets/Shaders/a.qvshader.mt"));

    Shader* upper = Repo::GetShaderByPath("Assets/Shaders/a.QVSHADER", true);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->extension, ".QVSHADER");
    EXPECT_EQ(Repo::Records().at(upper->uuid).type, AssetType::Shader);
}

TEST_F(RepositoryShaderTest, ByPathGivesASidecarARawCopyAndOneObjectPerUuid) {
    QvTest::WriteWhole("Assets/Shaders/s.shader", kSource);
    Shader* s = Repo::GetShaderByPath("Assets/Shaders/s.shader", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->extension, ".shader");
    // The same hex text is both the sidecar's value and the library file's name. A uuid of 0x5AD,
    // for example, stands as "uuid:5AD" and names "lib/5AD".
    const std::string hex = FormatHex64(s->uuid);
    EXPECT_EQ(QvTest::ReadWhole("Assets/Shaders/s.shader.mt"), "uuid:" + hex + "\n");
    EXPECT_EQ(QvTest::ReadWhole("lib/" + hex), kSource) << "raw copy";
    // A reference into the repository's own table, so it may be read only until Deconstruct
    // empties that table.
    const Repo::AssetRecord& r = Repo::Records().at(s->uuid);
    EXPECT_EQ(r.type, AssetType::Shader);
    EXPECT_EQ(r.assetPath, "Assets/Shaders/s.shader");
    EXPECT_EQ(r.libraryPath, Repo::LibraryPathFor(s->uuid));

    // Again by the same text: nothing read, nothing logged, even with the file gone.
    fs::remove("Assets/Shaders/s.shader");
    // With the source deleted, an answer that logs nothing can only come from the path table,
    // which is looked up before the disk is touched.
    std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::GetShaderByPath("Assets/Shaders/s.shader", true), s); });
    EXPECT_EQ(log, "");
    // Another text for the file resolves through the sidecar's uuid to the same object.
    fs::copy_file("Assets/Shaders/s.shader.mt", "Assets/Shaders/t.shader.mt");
    // The path table is keyed by the text as given, so "./Assets/..." misses the earlier entry
    // even though it names the same file. The source is still gone here; the sidecar's uuid alone
    // leads to the existing record.
    EXPECT_EQ(Repo::GetShaderByPath("./Assets/Shaders/s.shader", true), s);
    EXPECT_EQ(Repo::RecordsByPath().at("./Assets/Shaders/s.shader").object, s);
    // t.shader never exists, only a copy of the other file's sidecar. Identity follows the uuid,
    // not the path, so the by-uuid table stays at one record.
    EXPECT_EQ(Repo::GetShaderByPath("Assets/Shaders/t.shader", true), s);
    EXPECT_EQ(Repo::Records().size(), 1u);

    // A later run (tables emptied) finds the sidecar's uuid again.
    QvTest::WriteWhole("Assets/Shaders/s.shader", kSource);
    // The source is written back first because a new load needs it. The uuid is then compared
    // through the saved hex string, so that s isn't touched once the tables are emptied.
    Repo::Deconstruct();
    Shader* again = Repo::GetShaderByPath("Assets/Shaders/s.shader", true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(FormatHex64(again->uuid), hex);
}

// The library file starts with text that differs from the source, so an overwrite would show.
// Loading leaves an existing copy alone, which means that a changed source doesn't reach the copy
// through this call.
TEST_F(RepositoryShaderTest, TheRawCopyIsMadeOnlyWhenMissing) {
    QvTest::WriteWhole("Assets/Shaders/k.shader", kSource);
    QvTest::WriteWhole("Assets/Shaders/k.shader.mt", "uuid:5AD\n");
    fs::create_directories("lib");
    QvTest::WriteWhole("lib/5AD", "#vertex\nold\n#fragment\nold\n");
    Shader* s = Repo::GetShaderByPath("Assets/Shaders/k.shader", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->uuid, 0x5ADu);
    EXPECT_EQ(QvTest::ReadWhole("lib/5AD"), "#vertex\nold\n#fragment\nold\n");
    EXPECT_EQ(QvTest::ReadWhole("Assets/Shaders/k.shader.mt"), "uuid:5AD\n") << "a sidecar is kept";
}

TEST_F(RepositoryShaderTest, ByUuidFromTheCatalogueThenTheRawCopy) {
    QvTest::WriteWhole("Assets/Shaders/c.shader", kSource);
    QvTest::WriteWhole("Assets/Shaders/c.shader.mt", "uuid:C0DE\n");
    // The scan must follow the writing of the sidecar, as that is where the catalogue learns that
    // C0DE belongs to c.shader.
    Catalogue::ScanAssetRoots(true);
    ASSERT_TRUE(Catalogue::IsCatalogued(0xC0DE));
    Shader* s = Repo::Get<Shader>(0xC0DE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->uuid, 0xC0DEu);
    std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::Get<Shader>(0xC0DE), s); });
    EXPECT_EQ(log, "");
    // A load by uuid also enters the shader under the catalogue's path, so a later request by that
    // path finds the same object.
    EXPECT_EQ(Repo::RecordsByPath().count(Catalogue::CataloguePathOf(0xC0DE)), 1u);
    // The load by uuid made this copy too, and the next step depends on it as the only source
    // left.
    EXPECT_EQ(QvTest::ReadWhole("lib/C0DE"), kSource);

    // A later run whose catalogue lost the uuid still has the library's raw copy.
    Repo::Deconstruct();
    Catalogue::ClearCatalogue();
    fs::remove_all("Assets/Shaders");
    Shader* raw = nullptr;
    log = QvTest::CaptureLog([&] { raw = Repo::Get<Shader>(0xC0DE); });
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->uuid, 0xC0DEu);
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
    const Repo::AssetRecord& r = Repo::Records().at(0xC0DE);
    // An empty asset path marks a record that was loaded from the library copy alone.
    EXPECT_EQ(r.assetPath, "");
    EXPECT_EQ(r.libraryPath, Repo::LibraryPathFor(0xC0DE));

    // Without either, every call warns and nothing is kept.
    fs::remove_all("lib");
    // The tables must be emptied as well as the folder removed, otherwise the record from the
    // previous step would still answer.
    Repo::Deconstruct();
    // Two rounds show that a failed lookup isn't remembered: the second call warns just like the
    // first, and no empty record is stored.
    for (int i = 0; i < 2; ++i) {
        Shader* none = reinterpret_cast<Shader*>(1);
        log = QvTest::CaptureLog([&] { none = Repo::Get<Shader>(0xC0DE); });
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"Invalid asset UUID C0DE"});
    }
    EXPECT_TRUE(Repo::Records().empty());
}

// Two files claim uuid AB. The material is loaded first and owns the record, so the request for a
// shader finds the wrong type and gets null instead of a material cast to Shader.
TEST_F(RepositoryShaderTest, AUuidOfAnotherTypeIsRefused) {
    fs::create_directories("Assets/Materials");
    QvTest::WriteWhole("Assets/Materials/m.mat", "shader:Unlit\n");
    QvTest::WriteWhole("Assets/Materials/m.mat.mt", "uuid:AB\n");
    QvTest::WriteWhole("Assets/Shaders/m.shader", kSource);
    QvTest::WriteWhole("Assets/Shaders/m.shader.mt", "uuid:AB\n");
    ASSERT_NE(Repo::GetMaterialByPath("Assets/Materials/m.mat"), nullptr);
    Shader* s = reinterpret_cast<Shader*>(1);
    const std::string log = QvTest::CaptureLog([&] { s = Repo::Get<Shader>(0xAB); });
    EXPECT_EQ(s, nullptr);
    // The first number is the type on record, the second the type asked for. They are AssetType
    // values (5 for a shader, 7 for a material, 12 for a shader graph), so renumbering that enum
    // changes these messages.
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"AssetsRepository: asset AB is registered as type 7, not 5; returning nothing"});
    EXPECT_EQ(Repo::Records().size(), 1u);
}

// Shader graphs: the ".qvshader" file the shader loader refuses is the graph loader's, once
// per uuid, registered whether or not it parsed, with no library copy.
TEST_F(RepositoryShaderTest, ShaderGraphsLoadOncePerUuid) {
    const std::string text = "float4 not_a_graph;\n";
    QvTest::WriteWhole("Assets/Shaders/g.qvshader", text);
    QvTest::WriteWhole("Assets/Shaders/g.qvshader.mt", "uuid:6A\n");
    Catalogue::ScanAssetRoots(true);
    ASSERT_TRUE(Catalogue::IsCatalogued(0x6A));
    ShaderGraphAsset* g = Repo::Get<ShaderGraphAsset>(0x6A);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->uuid, 0x6Au);
    EXPECT_EQ(g->sourceText, text);
    // A non-null graph is no promise of a usable one: text that fails to parse is still kept in
    // full and registered, and only the parsed flag tells the difference.
    EXPECT_FALSE(g->parsed);
    const Repo::AssetRecord& r = Repo::Records().at(0x6A);
    EXPECT_EQ(r.type, AssetType::ShaderGraphAsset);
    EXPECT_EQ(r.libraryPath, "");
    EXPECT_FALSE(fs::exists("lib/6A"));
    std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::Get<ShaderGraphAsset>(0x6A), g); });
    EXPECT_EQ(log, "");
    // Another text for the file adopts the uuid's record without a flag.
    EXPECT_EQ(Repo::LoadShaderGraphAsset("./Assets/Shaders/g.qvshader"), g);
    EXPECT_EQ(Repo::RecordsByPath().at("./Assets/Shaders/g.qvshader").object, g);

    // A graph file without sidecar gets a fresh uuid and its sidecar.
    QvTest::WriteWhole("Assets/Shaders/h.qvshader", text);
    // No new scan has run since this file was written, so loading by path doesn't depend on the
    // catalogue knowing it.
    ShaderGraphAsset* h = Repo::LoadShaderGraphAsset("Assets/Shaders/h.qvshader");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->uuid, 0x6Au);
    EXPECT_EQ(QvTest::ReadWhole("Assets/Shaders/h.qvshader.mt"), "uuid:" + FormatHex64(h->uuid) + "\n");
    EXPECT_EQ(Repo::Records().at(h->uuid).object, h);

    // A shader's uuid is not a graph's; an unknown uuid warns on every call.
    QvTest::WriteWhole("Assets/Shaders/s.shader", kSource);
    Shader* s = Repo::GetShaderByPath("Assets/Shaders/s.shader", true);
    ASSERT_NE(s, nullptr);
    ShaderGraphAsset* wrong = reinterpret_cast<ShaderGraphAsset*>(1);
    log = QvTest::CaptureLog([&] { wrong = Repo::Get<ShaderGraphAsset>(s->uuid); });
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"AssetsRepository: asset " + FormatHex64(s->uuid) +
                                       " is registered as type 5, not 12; returning nothing"});
    // Counted after the graphs and the shader are in, so the final check shows that unknown uuids
    // add no record.
    const size_t held = Repo::Records().size();
    for (int i = 0; i < 2; ++i) {
        log = QvTest::CaptureLog([&] { EXPECT_EQ(Repo::Get<ShaderGraphAsset>(0x6B), nullptr); });
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"Invalid asset UUID 6B"});
    }
    EXPECT_EQ(Repo::Records().size(), held);
}

}  // namespace
