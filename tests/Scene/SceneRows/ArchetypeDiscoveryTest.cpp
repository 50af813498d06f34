// The discovered-archetype dump: the block text for each column shape over listings, and
// the shutdown entry against the store started in process under both policies.
#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Ecs/ArchetypeDiscovery.h"
#include "Ecs/Composition.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EngineManifest.h"
#include "SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using Ecs::DoDB::ListedColumn;
using Ecs::DoDB::ListedTable;
using scenerowstest::Insert;
using scenerowstest::ManifestFromText;

namespace {

// These are the store's numbers for column kinds, matching the words in the type name test below:
// 2 is INT32, 7 is UINT64, 8 is FLOAT32 and 15 is FLOAT16.
constexpr uint8_t kInt32 = 2, kUInt64 = 7, kF32 = 8, kF16 = 15;

// The header is compared byte for byte, so a changed word or line break in the writer has to be
// repeated here. In the dump a blank line and the version line follow it.
const std::string kHeader =
    "# Quorvane runtime archetype DISCOVERY dump -- issue #777.\n"
    "#\n"
    "# Written by Application::destroy (before dodb_shutdown unmaps the\n"
    "# catalog) whenever the DoDB composition policy is Discover. Lists every\n"
    "# archetype table that was LIVE at shutdown but is NOT declared in\n"
    "# Quorvane-core/src/Ecs/engine.archetypes.yaml -- i.e. shapes the runtime\n"
    "# minted because something attached a never-seen component combination.\n"
    "#\n"
    "# TO PROMOTE: review each entry below, give it a real name, restore any\n"
    "# semantic compound type (see the type note), pick a real capacity/growth,\n"
    "# and paste it under `archetypes:` in engine.archetypes.yaml. The end state\n"
    "# (plans/dodb-component-attach.md, D2) is a frozen manifest with the\n"
    "# runtime minting nothing -- this file is the bridge to it, not a log.\n"
    "#\n"
    "# REGENERATED IN FULL EVERY RUN. Entries that vanish did not survive the\n"
    "# session; nothing here is carried over from a previous one.\n";

// Takes the place of the archetypes list when there is nothing to report. The leading line break
// leaves a blank line after the version line.
const std::string kNothing =
    "\n# NOTHING DISCOVERED -- every live archetype at shutdown was already\n"
    "# declared in engine.archetypes.yaml. No manifest change is needed.\n";

// Closes each block after its columns. The sizing is the same for each table, and the round trip
// further down reads it back as 4096 and doubling.
const std::string kTail =
    "    # GUESS -- the catalog carries no authored sizing. Tune both.\n"
    "    capacity: 4096\n"
    "    growth: doubling\n";

// Expected for a table with 3 rows; a table with 0 rows gets a different remark.
const std::string kUsed = "  # rows at shutdown: 3 -- a shape the game actually uses.\n";

// With the defaults a column is loose. Members of one compound share a group number, and each
// carries the lane count of the whole compound, not its own index.
ListedColumn Col(const char* name, uint8_t kind, uint32_t group = 0, uint32_t lanes = 0) {
    return {name, kind, group, lanes};
}

// Writes a single block to memory, so the text can be checked without a store or a file.
std::string Block(const ListedTable& t) {
    std::ostringstream out;
    ArchetypeDiscovery::WriteBlock(out, t);
    return out.str();
}

using QvTest::CaptureLog;

// The result is null for a kind without a word, so callers must test it before using it as text.
// 14 and 16 are gaps inside the range, not values past its end.
TEST(DiscoveryTypeNames, EveryKindWithAWordAndNoneForTheRest) {
    const std::vector<std::pair<uint8_t, const char*>> words = {
        {0, "INT8"},    {1, "INT16"},   {2, "INT32"},    {3, "INT64"},    {4, "UINT8"},      {5, "UINT16"},
        {6, "UINT32"},  {7, "UINT64"},  {8, "FLOAT32"},  {9, "FLOAT64"},  {10, "BOOL"},      {11, "VARCHAR"},
        {12, "BLOB"},   {13, "TIMESTAMP"}, {15, "FLOAT16"}, {17, "ZEROSIZE"}};
    for (const auto& [kind, word] : words) {
        ASSERT_NE(DoDBColumnTypeName(kind), nullptr) << int(kind);
        EXPECT_STREQ(DoDBColumnTypeName(kind), word);
    }
    for (uint8_t kind : {14, 16, 18, 19, 200, 255}) EXPECT_EQ(DoDBColumnTypeName(kind), nullptr) << int(kind);
}

TEST(DiscoveryBlocks, EachColumnShapeGivesItsLines) {
    // The lines member holds the text between the columns heading and the tail, which is where the
    // shapes differ; what names the row in a failure.
    struct Case {
        const char* what;
        std::vector<ListedColumn> columns;
        std::string lines;
    };
    // A float group folds into one line when its width has a name and its members are called
    // base_0, base_1 and so on: vel_0 to vel_2 become vel: VEC3. If either condition fails, or the
    // members are not FLOAT32, they are written one by one under a comment that gives the reason.
    // A single column that reports several lanes is an AOS compound and keeps its own name, even
    // m_0 with 9 lanes; a single lane counts as loose.
    const std::vector<Case> cases = {
        {"f32 group of three", {Col("id", kUInt64), Col("vel_0", kF32, 4, 3), Col("vel_1", kF32, 4, 3), Col("vel_2", kF32, 4, 3)},
         "      id: UINT64\n      vel: VEC3\n"},
        {"f32 group of five",
         {Col("w_0", kF32, 2, 5), Col("w_1", kF32, 2, 5), Col("w_2", kF32, 2, 5), Col("w_3", kF32, 2, 5), Col("w_4", kF32, 2, 5)},
         "      # DoDB grouped these as an f32 compound of a width the manifest has no name for; emitted loose.\n"
         "      w_0: FLOAT32\n      w_1: FLOAT32\n      w_2: FLOAT32\n      w_3: FLOAT32\n      w_4: FLOAT32\n"},
        {"members not named <base>_<i>", {Col("velx", kF32, 1, 2), Col("vely", kF32, 1, 2)},
         "      # compound members do not follow DoDB's `<base>_<i>` naming; emitted loose so nothing is silently "
         "renamed.\n      velx: FLOAT32\n      vely: FLOAT32\n"},
        {"underscore first", {Col("_0", kF32, 1, 2), Col("_1", kF32, 1, 2)},
         "      # compound members do not follow DoDB's `<base>_<i>` naming; emitted loose so nothing is silently "
         "renamed.\n      _0: FLOAT32\n      _1: FLOAT32\n"},
        {"non-digit lane suffix", {Col("p_0x", kF32, 1, 2), Col("p_1x", kF32, 1, 2)},
         "      # compound members do not follow DoDB's `<base>_<i>` naming; emitted loose so nothing is silently "
         "renamed.\n      p_0x: FLOAT32\n      p_1x: FLOAT32\n"},
        {"one AOS column", {Col("box", kF32, 9, 6)}, "      box: BOX3D AOS\n"},
        {"f16 group",
         {Col("h_0", kF16, 3, 3), Col("h_1", kF16, 3, 3), Col("h_2", kF16, 3, 3)},
         "      # DoDB grouped these as a non-FLOAT32 compound; the manifest has no such compound type, so they are "
         "emitted loose.\n      h_0: FLOAT16\n      h_1: FLOAT16\n      h_2: FLOAT16\n"},
        {"unknown kind", {Col("odd", 14)},
         "      # DoDB reported a column type the manifest cannot express -- this entry is NOT promotable as-is.\n"
         "      odd: UNKNOWN\n"},
        {"width one is loose", {Col("s", kF32, 5, 1)}, "      s: FLOAT32\n"},
        {"two groups interleaved with loose columns",
         {Col("a_0", kF32, 1, 2), Col("hp", kInt32), Col("b_0", kF32, 2, 4), Col("a_1", kF32, 1, 2), Col("b_1", kF32, 2, 4),
          Col("b_2", kF32, 2, 4), Col("b_3", kF32, 2, 4)},
         "      a: VEC2\n      hp: INT32\n      b: VEC4\n"},
        {"matrices", {Col("m_0", kF32, 1, 9)}, "      m_0: MAT3 AOS\n"},
    };
    // In the interleaved row a compound appears where its first member stands: a_0 gives a: VEC2,
    // then comes hp, then b_0 gives b: VEC4, and the later members a_1 and b_1 to b_3 add nothing.
    for (const Case& c : cases) {
        // Three rows and a name without the _disc_ prefix keep the remark lines constant, so a
        // difference can come from the columns alone.
        const ListedTable t{"Shape", 3, c.columns};
        EXPECT_EQ(Block(t), "\n" + kUsed + "  Shape:\n    columns:\n" + c.lines + kTail) << c.what;
    }
}

TEST(DiscoveryBlocks, RuntimeMintedEmptyTableCarriesTheChurnAndRenameNotes) {
    // Zero rows and the _disc_ prefix each bring a remark of their own; being empty does not keep
    // a table out of the text.
    const ListedTable t{"_disc_7_ang", 0, {Col("entity_id", kUInt64), Col("ang", kF32)}};
    EXPECT_EQ(Block(t),
              "\n  # rows at shutdown: 0 -- transient composition churn (every row migrated on); confirm the game really "
              "wants this shape before promoting.\n"
              "  # Runtime-minted by the Discover policy; the name encodes (source table id,\n"
              "  # component) and is not meant to survive promotion -- rename it.\n"
              "  _disc_7_ang:\n    columns:\n      entity_id: UINT64\n      ang: FLOAT32\n" +
                  kTail);
    // Only the prefix counts, and a name shorter than it is not minted.
    EXPECT_EQ(Block({"_disc", 3, {}}).find("Runtime-minted"), std::string::npos);
    EXPECT_EQ(Block({"x_disc_1", 3, {}}).find("Runtime-minted"), std::string::npos);
}

TEST(DiscoveryCollect, UndeclaredTablesSortedBytewiseShorterFirst) {
    const EngineManifest manifest = ManifestFromText(
        "archetypes:\n  Beta:\n    columns:\n      entity_id: UINT64\n  alpha:\n    columns:\n      entity_id: UINT64\n");
    // Beta and alpha are declared and drop out. The rest is sorted by byte value: A is 0x41, Z
    // 0x5A, the underscore 0x5F and b 0x62, and Alp comes before Alpha because it is the start of
    // it. The input is out of order, so a missing sort would show.
    std::vector<ListedTable> listing = {{"Zeta", 1, {}}, {"Beta", 1, {}}, {"Alpha", 1, {}}, {"alpha", 1, {}},
                                        {"Alp", 1, {}},  {"beta", 1, {}}, {"_x", 1, {}}};
    std::vector<std::string> names;
    for (const ListedTable& t : ArchetypeDiscovery::CollectUndeclared(manifest, listing)) names.push_back(t.name);
    // Case-sensitive: "beta" is not "Beta"; '_' (0x5F) sorts after the capitals.
    EXPECT_EQ(names, (std::vector<std::string>{"Alp", "Alpha", "Zeta", "_x", "beta"}));
}

// Base and BaseFov differ by the fov column alone. Neither has the set entity_id, hp and pos,
// which the attach test below depends on.
const char* const kManifest =
    "archetypes:\n"
    "  Base:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n"
    "  BaseFov:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n      fov: FLOAT32\n";

// Undeclared shapes created through the manifest's own table statements.
const char* const kUndeclared =
    "archetypes:\n"
    "  Mover:\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n      box: BOX3D AOS\n      hp: INT32\n"
    "      tint: VEC4\n      m: MAT4\n      ok: BOOL\n      when: TIMESTAMP\n      d: FLOAT64\n"
    "  Flat:\n    columns:\n      entity_id: UINT64\n      uv: VEC2\n      rot: MAT3 AOS\n      c: UINT8\n";

// A relative path is resolved when it is used, so it follows the working directory of the running
// test.
const std::filesystem::path kDump = std::filesystem::path("build") / "discovered-archetypes.yaml";

// Starts each test with two declared tables, no earlier dump and the Discover policy. The dump
// takes its manifest from the file named in the environment variable, so a test can rewrite that
// file and see the effect.
class Discovery : public scenerowstest::SceneRows {
protected:
    // The base class is set up first and torn down last, so the table and policy calls in between
    // run within its lifetime.
    void SetUp() override {
        SceneRows::SetUp();
        manifestPath_ = (std::filesystem::current_path() / "discovery.archetypes.yaml").string();
        // The temporary stream closes at the end of the statement, so the text is written out
        // before ReadFile opens the file.
        std::ofstream(manifestPath_, std::ios::binary) << kManifest;
        env_ = std::make_unique<EcsTest::ScopedEnv>("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", manifestPath_.c_str());
        manifest = EngineManifest::ReadFile(manifestPath_);
        // A failed ASSERT leaves SetUp and skips the test body, but GoogleTest still calls
        // TearDown, so the policy is restored either way.
        ASSERT_EQ(manifest.archetypes.size(), 2u);
        ASSERT_EQ(DeferredTables::ApplyManifest(manifest, {}).failed, 0u);
        // The overload with an error code does not throw, and a dump that is not there counts as
        // no error.
        std::error_code ec;
        std::filesystem::remove(kDump, ec);
        dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    }
    void TearDown() override {
        // The policy setter takes no store handle, so the setting is put back here rather than
        // left for the next test.
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        env_.reset();
        SceneRows::TearDown();
    }
    EngineManifest manifest;
    std::string manifestPath_;
    // Held by pointer so that TearDown can drop it at a chosen moment, before the base class is
    // torn down.
    std::unique_ptr<EcsTest::ScopedEnv> env_;
};

TEST_F(Discovery, NothingUndeclaredWritesTheNothingNote) {
    const std::string log = CaptureLog([] { ArchetypeDiscovery::WriteDump(); });
    // The dump is written even when there is nothing to list, so an empty result can be told from
    // a dump that never ran.
    EXPECT_EQ(QvTest::ReadWhole(kDump), kHeader + "\nversion: 1\n" + kNothing);
    EXPECT_NE(log.find("[INFO] [Discovery] no undeclared archetypes at shutdown -> build/discovered-archetypes.yaml"),
              std::string::npos)
        << log;
}

TEST_F(Discovery, MintedAndCreatedTablesAreListedAndReadBackAsTheirDeclaration) {
    const EngineManifest undeclared = ManifestFromText(kUndeclared);
    // Create returns a negative value on failure, and 0 is a valid result.
    for (const TableDecl& t : undeclared.archetypes) ASSERT_GE(t.Create(), 0) << t.name;
    // The last argument is the number of store columns, 29 here: VEC3 takes 3, VEC4 takes 4 and
    // MAT4 takes 16, while box, being AOS, counts as one.
    Insert("Mover", 3, 1 + 3 + 1 + 1 + 4 + 16 + 1 + 1 + 1);
    // A live move into a shape no table has: the store mints one under DISCOVER.
    Insert("Base", 7, 2);
    const float pos[3] = {1, 2, 3};
    // Entity 7 leaves Base for a table with entity_id, hp and pos. Together with Flat and Mover
    // that makes the three undeclared archetypes in the log line.
    ASSERT_EQ(Ecs::Composition::AttachColumn(7, "pos", pos), 0);  // Mover lends the lanes
    const std::string log = CaptureLog([] { ArchetypeDiscovery::WriteDump(); });
    const std::string text = QvTest::ReadWhole(kDump);
    // With position 0, rfind can match at the start alone, so this tests for a prefix.
    ASSERT_EQ(text.rfind(kHeader + "\nversion: 1\n\narchetypes:\n", 0), 0u) << text;
    EXPECT_NE(log.find("[WARN] [Discovery] 3 archetype(s) not declared in engine.archetypes.yaml -> "
                       "build/discovered-archetypes.yaml (review + promote)"),
              std::string::npos)
        << log;
    // npos is the largest size_t, so a missing Flat or Mover breaks the comparisons below; the
    // minted name comes last in the chain and therefore needs the check of its own. The order
    // follows the bytes: F, M, underscore.
    const size_t flat = text.find("\n  Flat:\n"), mover = text.find("\n  Mover:\n"), minted = text.find("\n  _disc_");
    ASSERT_NE(minted, std::string::npos) << text;
    EXPECT_LT(flat, mover);
    EXPECT_LT(mover, minted);
    // Mover has one row as well, so the match runs on into the rename note, which belongs to the
    // minted table.
    EXPECT_NE(text.find("  # rows at shutdown: 1 -- a shape the game actually uses.\n  # Runtime-minted"), std::string::npos);
    // The attached column follows those of the source table, and its three lanes are written as
    // one VEC3.
    EXPECT_NE(text.find("      entity_id: UINT64\n      hp: INT32\n      pos: VEC3\n"), std::string::npos) << text;
    // The store describes an AOS column by its element kind and lane count.
    EXPECT_NE(text.find("      pos: VEC3\n      box: BOX3D AOS\n      hp: INT32\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      uv: VEC2\n      rot: MAT3 AOS\n      c: UINT8\n"), std::string::npos) << text;

    // Every block pasted under an overlay's archetypes reads back as the same column set.
    const std::string body = text.substr(text.find("archetypes:\n"));
    // The text is read from the archetypes heading on, past the header and the version line.
    const EngineManifest back = ManifestFromText(body);
    ASSERT_EQ(back.archetypes.size(), 3u);
    // Two of the three tables have a declaration to compare with; the minted one is covered by the
    // count and by the validation.
    for (const TableDecl& original : undeclared.archetypes) {
        const auto it = std::find_if(back.archetypes.begin(), back.archetypes.end(),
                                     [&](const TableDecl& t) { return t.name == original.name; });
        ASSERT_NE(it, back.archetypes.end()) << original.name;
        ASSERT_EQ(it->columns.size(), original.columns.size()) << original.name;
        for (size_t i = 0; i < original.columns.size(); ++i) {
            EXPECT_EQ(it->columns[i].name, original.columns[i].name) << original.name;
            EXPECT_EQ(it->columns[i].type, original.columns[i].type) << original.columns[i].name;
            EXPECT_EQ(it->columns[i].aos, original.columns[i].aos) << original.columns[i].name;
        }
        EXPECT_EQ(it->capacity, 4096u);
        EXPECT_EQ(it->growth, GrowthPolicy::Doubling);
    }
    // Validate returns the problems it finds, so an empty result means that the dumped blocks form
    // a valid manifest as they stand.
    EXPECT_TRUE(EngineManifest::Validate(back).empty());
}

TEST_F(Discovery, StrictWritesNothingAndLeavesTheEarlierFile) {
    // Index 1 is Flat, so there is something to report and the silence below is due to the policy.
    ASSERT_GE(ManifestFromText(kUndeclared).archetypes[1].Create(), 0);
    std::filesystem::create_directories("build");
    std::ofstream(kDump, std::ios::binary) << "earlier";
    // Switched after the table exists and just before the dump, since WriteDump goes by the policy
    // in force when it is called.
    dodb_set_composition_policy(DODB_POLICY_STRICT);
    const std::string log = CaptureLog([] { ArchetypeDiscovery::WriteDump(); });
    EXPECT_EQ(QvTest::ReadWhole(kDump), "earlier");
    EXPECT_EQ(log.find("[Discovery]"), std::string::npos) << log;
}

TEST_F(Discovery, UnreadableManifestSkipsTheDumpAndSaysSo) {
    ASSERT_GE(ManifestFromText(kUndeclared).archetypes[1].Create(), 0);
    std::filesystem::create_directories("build");
    std::ofstream(kDump, std::ios::binary) << "earlier";
    // A manifest without archetypes counts as unreadable. Compared with an empty one, each live
    // table would be listed as undeclared, so the dump is skipped and the earlier file stays.
    std::ofstream(manifestPath_, std::ios::binary | std::ios::trunc) << "version: 1\n";  // declares nothing
    const std::string log = CaptureLog([] { ArchetypeDiscovery::WriteDump(); });
    EXPECT_EQ(QvTest::ReadWhole(kDump), "earlier");
    EXPECT_NE(log.find("[WARN] [Discovery] engine manifest unreadable at shutdown; skipping the discovered-archetype dump"),
              std::string::npos)
        << log;
}

TEST_F(Discovery, UnopenablePathLogsAnErrorAndMissingFoldersAreCreated) {
    // A regular file where the folder should be: the folder cannot be made, the open fails.
    std::ofstream("blocker", std::ios::binary) << "x";
    // WriteFile takes the manifest and the path from its caller, so the failure can be provoked
    // without touching the environment variable or the usual dump.
    DiscoveryWriteResult result;
    const std::string log =
        CaptureLog([&] { result = ArchetypeDiscovery::WriteFile(manifest, std::filesystem::path("blocker") / "d.yaml"); });
    // The failure comes back through the result and the log; no exception leaves the call.
    EXPECT_FALSE(result.written);
    EXPECT_NE(log.find("[ERROR] [Discovery] could not write blocker/d.yaml"), std::string::npos) << log;

    // Nothing in this test makes a, b or c, so the call has to create the whole chain. The count
    // is 0 because the fixture's two tables are both declared, and the file gets the note for an
    // empty result.
    const std::filesystem::path deep = std::filesystem::path("a") / "b" / "c" / "d.yaml";
    result = ArchetypeDiscovery::WriteFile(manifest, deep);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(result.path, deep.string());
    EXPECT_EQ(QvTest::ReadWhole(deep), kHeader + "\nversion: 1\n" + kNothing);
}

}  // namespace
