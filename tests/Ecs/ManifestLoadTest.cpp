// Finding the main manifest, merging overlays, and validation.
#include <gtest/gtest.h>

#include "Ecs/EngineManifest.h"
#include "Host/FileUtils.h"
#include "TestSupport.h"

using namespace Oskeldar::Quorvane;
using EcsTest::ScopedEnv;
using EcsTest::ScratchDir;

namespace {

[[maybe_unused]] ::testing::Environment* const kWorkingDir =
    ::testing::AddGlobalTestEnvironment(new EcsTest::ScratchWorkingDirectory());

const char* kEnv = "QUORVANE_ENGINE_ARCHETYPE_MANIFEST";

const std::string kMain =
    "version: 2\n"
    "archetypes:\n"
    "  Renderable:\n"
    "    columns:\n"
    "      entity_id: UINT64\n"
    "      pos: VEC3 DIRTY\n"
    "  UiCanvas:\n"
    "    columns:\n"
    "      entity_id: UINT64\n"
    "tags:\n"
    "  Active:\n"
    "    bit: 0\n"
    "  Static:\n"
    "    bit: 10\n";

// Each test starts from cleared sources and a build-time location that holds nothing.
class ManifestLoad : public ::testing::Test {
protected:
    void SetUp() override {
        savedBuildTime_ = Detail::BuildTimeManifestPath();
        Detail::SetBuildTimeManifestPathForTesting(dir_.Path() + "/source-tree/engine.archetypes.yaml");
        EngineManifest::SetSources({}, "");
        std::error_code ec;
        std::filesystem::remove("engine.archetypes.yaml", ec);
    }
    void TearDown() override {
        EngineManifest::SetSources({}, "");
        Detail::SetBuildTimeManifestPathForTesting(savedBuildTime_);
        std::error_code ec;
        std::filesystem::remove("engine.archetypes.yaml", ec);
    }
    std::string BuildTimePath() const { return dir_.Path() + "/source-tree/engine.archetypes.yaml"; }

    ScratchDir dir_;
    ScopedEnv env_{kEnv, nullptr};
    std::string savedBuildTime_;
};

std::vector<std::string> ManifestLoadNames(const EngineManifest& m) {
    std::vector<std::string> names;
    for (const TableDecl& t : m.archetypes) names.push_back(t.name);
    for (const TagDecl& t : m.tags) names.push_back("#" + t.name);
    return names;
}

TEST_F(ManifestLoad, SearchOrder) {
    // Nothing in the working directory or the source tree: the build's copy beside the
    // program; without that either, the build-time location is named although nothing is
    // there.
    const std::string besideProgram = ProgramDirectory() + "/engine.archetypes.yaml";
    if (std::filesystem::exists(besideProgram)) {
        EXPECT_EQ(EngineManifest::ResolvePath(), besideProgram);
        EXPECT_GT(EngineManifest::Load().archetypes.size(), 20u);
    } else {
        EXPECT_EQ(EngineManifest::ResolvePath(), BuildTimePath());
        EngineManifest none = EngineManifest::Load();
        EXPECT_EQ(none.error, "engine manifest '" + BuildTimePath() + "' is missing or unreadable");
        EXPECT_EQ(none.version, 1u);
        EXPECT_TRUE(none.archetypes.empty());
    }

    // The working directory's file.
    dir_.Write("../" + std::filesystem::path(dir_.Path()).filename().string() + "/unused", "");
    std::ofstream("engine.archetypes.yaml") << kMain;
    EXPECT_EQ(EngineManifest::ResolvePath(), "./engine.archetypes.yaml");
    EXPECT_EQ(EngineManifest::Load().archetypes.size(), 2u);

    // The build-time location wins over the working directory once it exists.
    dir_.Write("source-tree/engine.archetypes.yaml", "archetypes:\n  Only:\n    columns:\n      entity_id: UINT64\n");
    EXPECT_EQ(EngineManifest::ResolvePath(), BuildTimePath());
    EXPECT_EQ(ManifestLoadNames(EngineManifest::Load()), std::vector<std::string>{"Only"});

    // The variable wins over both, without an existence check.
    {
        ScopedEnv env(kEnv, "/nonexistent/manifest.yaml");
        EXPECT_EQ(EngineManifest::ResolvePath(), "/nonexistent/manifest.yaml");
        EngineManifest missing = EngineManifest::Load();
        EXPECT_EQ(missing.error, "engine manifest '/nonexistent/manifest.yaml' is missing or unreadable");
        EXPECT_TRUE(missing.archetypes.empty());
        EXPECT_TRUE(missing.tags.empty());
    }
    {
        ScopedEnv empty(kEnv, "");  // an empty variable counts as unset
        EXPECT_EQ(EngineManifest::ResolvePath(), BuildTimePath());
    }
    // The override wins over everything.
    const std::string override = dir_.Write("cfg/engine.archetypes.yaml", kMain);
    ScopedEnv env(kEnv, "/nonexistent/manifest.yaml");
    EngineManifest::SetSources({}, override);
    EXPECT_EQ(EngineManifest::ResolvePath(), override);
    EXPECT_EQ(EngineManifest::Load().archetypes.size(), 2u);
}

// A boot loads the manifest several times: bytes already read from a path are not parsed
// again, while any change to them (one of the same length included) is read afresh, and
// the same bytes at another path keep their own path in the diagnostics.
TEST_F(ManifestLoad, UnchangedBytesAreParsedOnce) {
    const std::string withBad = "version: 2\narchetypes:\n  Aa:\n    columns:\n      entity_id: UINT64\n      x: NOPE\n";
    const std::string path = dir_.Write("kept/engine.archetypes.yaml", withBad);
    ScopedEnv env(kEnv, path.c_str());
    const EngineManifest first = EngineManifest::Load();
    const uint64_t parses = EngineManifest::DocumentParses();
    const EngineManifest again = EngineManifest::Load();
    EXPECT_EQ(EngineManifest::DocumentParses(), parses);
    EXPECT_EQ(ManifestLoadNames(again), ManifestLoadNames(first));
    ASSERT_FALSE(again.diagnostics.empty());
    EXPECT_EQ(again.diagnostics, first.diagnostics);

    // The same length, another table name.
    dir_.Write("kept/engine.archetypes.yaml",
               "version: 2\narchetypes:\n  Bb:\n    columns:\n      entity_id: UINT64\n      x: NOPE\n");
    EXPECT_EQ(ManifestLoadNames(EngineManifest::Load()), std::vector<std::string>{"Bb"});
    EXPECT_EQ(EngineManifest::DocumentParses(), parses + 1);

    const std::string other = dir_.Write("other/engine.archetypes.yaml", withBad);
    const EngineManifest elsewhere = EngineManifest::ReadFile(other);
    ASSERT_FALSE(elsewhere.diagnostics.empty());
    EXPECT_EQ(elsewhere.diagnostics.front().rfind(other + ": ", 0), 0u) << elsewhere.diagnostics.front();
    EXPECT_EQ(ManifestLoadNames(elsewhere), std::vector<std::string>{"Aa"});
}

TEST_F(ManifestLoad, MissingVariablePathFailsEvenWithAFileInTheWorkingDirectory) {
    std::ofstream("engine.archetypes.yaml") << kMain;
    ScopedEnv env(kEnv, "no-such-dir/engine.archetypes.yaml");
    EngineManifest m = EngineManifest::Load();
    EXPECT_EQ(m.error, "engine manifest 'no-such-dir/engine.archetypes.yaml' is missing or unreadable");
    EXPECT_TRUE(m.archetypes.empty());
}

TEST_F(ManifestLoad, UnreadableFilesAreMissing) {
    // A directory opens on some systems but cannot be read: still "missing or unreadable".
    std::filesystem::create_directories(dir_.Path() + "/adir");
    ScopedEnv env(kEnv, (dir_.Path() + "/adir").c_str());
    EXPECT_NE(EngineManifest::Load().error.find("is missing or unreadable"), std::string::npos);
    EXPECT_EQ(EngineManifest::ReadFile(dir_.Path() + "/adir").version, 0u);
    EXPECT_EQ(EngineManifest::ReadFile(dir_.Path() + "/nothing").version, 0u);
}

TEST_F(ManifestLoad, VersionZeroInAReadableFileIsNotAMissingFile) {
    const std::string path = dir_.Write("v0.yaml", "version: 0\narchetypes:\n  A:\n    columns:\n      entity_id: UINT64\n");
    ScopedEnv env(kEnv, path.c_str());
    EngineManifest m = EngineManifest::Load();
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(m.version, 0u);
    EXPECT_EQ(m.archetypes.size(), 1u);
}

TEST_F(ManifestLoad, OverlaysAddAndNeverOverride) {
    const std::string main = dir_.Write("main.yaml", kMain);
    ScopedEnv env(kEnv, main.c_str());
    const std::string good = dir_.Write(
        "good.yaml", "version: 9\narchetypes:\n  Extra:\n    columns:\n      entity_id: UINT64\ntags:\n  Glow:\n    bit: 20\n");
    const std::string again = dir_.Write("again.yaml", "archetypes:\n  Renderable:\n    columns:\n      entity_id: UINT64\n");
    const std::string second = dir_.Write("second.yaml", "archetypes:\n  Third:\n  Extra:\n");
    const std::string tagName = dir_.Write("tagname.yaml", "tags:\n  Static:\n    bit: 30\n");
    const std::string tagBit = dir_.Write("tagbit.yaml", "tags:\n  NewTag:\n    bit: 10\n");
    const std::string self = dir_.Write("self.yaml", "tags:\n  T1:\n    bit: 40\n  T2:\n    bit: 40\n");

    struct Case {
        const char* what;
        std::vector<std::string> overlays;
        std::string error;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"new archetype and tag on a free bit", {good}, "", {"Renderable", "UiCanvas", "Extra", "#Active", "#Static", "#Glow"}},
        {"redeclared archetype", {again},
         "manifest overlay '" + again + "' redeclares archetype 'Renderable' already declared by the engine manifest -- "
         "an overlay adds, it never overrides",
         {"Renderable", "UiCanvas", "#Active", "#Static"}},
        {"second overlay redeclares the first", {good, second},
         "manifest overlay '" + second + "' redeclares archetype 'Extra' already declared by overlay '" + good +
             "' -- an overlay adds, it never overrides",
         {"Renderable", "UiCanvas", "Extra", "Third", "#Active", "#Static", "#Glow"}},
        {"redeclared tag name", {tagName},
         "manifest overlay '" + tagName + "' redeclares tag 'Static' already declared by the engine manifest -- an "
         "overlay adds, it never overrides",
         {"Renderable", "UiCanvas", "#Active", "#Static"}},
        {"tag on a taken bit", {tagBit},
         "manifest overlay '" + tagBit + "' redeclares tag bit '10' already declared by the engine manifest -- an "
         "overlay adds, it never overrides",
         {"Renderable", "UiCanvas", "#Active", "#Static"}},
        {"overlay repeats itself", {self},
         "manifest overlay '" + self + "' redeclares tag bit '40' already declared by overlay '" + self +
             "' -- an overlay adds, it never overrides",
         {"Renderable", "UiCanvas", "#Active", "#Static", "#T1"}},
        {"missing overlay", {good, dir_.Path() + "/absent.yaml"},
         "manifest overlay '" + dir_.Path() + "/absent.yaml' is missing or unreadable", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineManifest::SetSources(c.overlays, "");
        EngineManifest m = EngineManifest::Load();
        EXPECT_EQ(m.error, c.error);
        EXPECT_EQ(ManifestLoadNames(m), c.names);
        EXPECT_EQ(m.version, c.error.find("missing") != std::string::npos ? 1u : 2u);  // overlay versions unused
    }
}

TEST_F(ManifestLoad, MergeOwnersComeFromTheFirstMainEntry) {
    // The main file repeats a name; the first entry owns it and the merge names the engine.
    EngineManifest base;
    base.archetypes.push_back({"A", {}, 4096, GrowthPolicy::Doubling});
    base.archetypes.push_back({"A", {}, 4096, GrowthPolicy::Doubling});
    EngineManifest overlay;
    overlay.archetypes.push_back({"B", {}, 4096, GrowthPolicy::Doubling});
    overlay.archetypes.push_back({"a", {}, 4096, GrowthPolicy::Doubling});  // one table name whatever the case
    overlay.archetypes.push_back({"A", {}, 4096, GrowthPolicy::Doubling});
    EngineManifest m = EngineManifest::MergeOverlays(base, {overlay}, {"dir/o.yaml"});
    EXPECT_EQ(m.error, "manifest overlay 'dir/o.yaml' redeclares archetype 'a' already declared by the engine manifest -- "
                       "an overlay adds, it never overrides");
    EXPECT_EQ(ManifestLoadNames(m), (std::vector<std::string>{"A", "A", "B"}));
    EXPECT_EQ(EngineManifest::OverlayConflictMessage("p", "tag", "n", "o"),
              "manifest overlay 'p' redeclares tag 'n' already declared by o -- an overlay adds, it never overrides");
}

EngineManifest ManifestOf(const std::string& text) {
    std::vector<std::string> diagnostics;
    ManifestNode root = EngineManifest::ParseText(text, diagnostics);
    EngineManifest m = EngineManifest::BuildDocument(root, diagnostics);
    m.diagnostics = diagnostics;
    return m;
}

TEST(ManifestValidate, MessagesInOrder) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> messages;
    };
    const std::string id = "    columns:\n      entity_id: UINT64\n";
    const std::vector<Case> cases = {
        {"valid", "archetypes:\n  A:\n" + id + "tags:\n  t:\n    bit: 63\n", {}},
        {"singleton prefix needs no identity",
         "archetypes:\n  _singleton:\n  _singletonClock:\n    columns:\n      t: UINT64\n  Clock_singleton:\n",
         {"archetype 'Clock_singleton' is missing 'entity_id UINT64' column"}},
        {"identity type and modifiers",
         "archetypes:\n  D:\n    columns:\n      entity_id: U64 dirty\n  I:\n    columns:\n      entity_id: INT64\n"
         "  C:\n    columns:\n      Entity_id: UINT64\n",
         {"archetype 'I' is missing 'entity_id UINT64' column", "archetype 'C' is missing 'entity_id UINT64' column"}},
        {"duplicates and case",
         "archetypes:\n  A:\n" + id + "      p: F32\n      p: F16\n  a:\n" + id + "  A:\n" + id,
         {"duplicate archetype name: a", "duplicate archetype name: A", "archetype 'A' has duplicate column: p"}},
        {"tags",
         "tags:\n  first:\n    bit: 5\n  second:\n    bit: 5\n  far:\n    bit: 64\n  first:\n    bit: 6\n"
         "  far2:\n    bit: 64\n  nobit:\n",
         {"tag 'nobit' missing 'bit'", "tag 'second' collides with 'first' on bit 5",
          "tag 'far' bit 64 out of range (0..63)", "duplicate tag name: first", "tag 'far2' bit 64 out of range (0..63)",
          "tag 'far2' collides with 'far' on bit 64", "tag 'nobit' bit 255 out of range (0..63)"}},
        {"a dropped column is reported, not silently absent",
         "archetypes:\n  A:\n" + id + "      pos: VEC3 DIRTI\n",
         {"archetype 'A' column 'pos' has unknown modifier 'DIRTI' (expected 'AOS' or 'DIRTY')"}},
        {"names that cannot stand in SQL",
         "archetypes:\n  Bad Name:\n" + id + "  X;DROP:\n" + id + "  9lives:\n" + id + "  Ok:\n" + id +
             "      p) UINT8, q: UINT8\n",
         {"archetype 'Bad Name' name is not a plain identifier", "archetype 'X;DROP' name is not a plain identifier",
          "archetype '9lives' name is not a plain identifier",
          "archetype 'Ok' column 'p) UINT8, q' name is not a plain identifier"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EngineManifest::Validate(ManifestOf(c.text)), c.messages);
    }
    EXPECT_TRUE(EngineManifest::IsPlainName(std::string(63, 'a')));
    EXPECT_FALSE(EngineManifest::IsPlainName(std::string(64, 'a')));
    EXPECT_FALSE(EngineManifest::IsPlainName(""));
}

TEST_F(ManifestLoad, ReaderDiagnosticsCarryTheirFile) {
    const std::string path = dir_.Write("m.yaml", "archetypes:\n\tA:\n");
    EngineManifest m = EngineManifest::ReadFile(path);
    ASSERT_EQ(m.diagnostics.size(), 1u);
    EXPECT_EQ(m.diagnostics[0], path + ": tab in indentation at line 2");
}

}  // namespace
