#include "Assets/AnimImport.h"
#include "Assets/Sidecar.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;

namespace {

// A tree whose animImport block holds these item values exactly (the sidecar parser would
// read an item with a colon as a key line).
SidecarTree Block(const std::vector<std::string>& items) {
    SidecarTree tree;
    SidecarTree& block = tree.Child("animImport");
    block.value = "animImport";
    for (const std::string& v : items) {
        SidecarTree item;
        item.value = v;
        block.items.push_back(item);
    }
    return tree;
}

TEST(AnimImport, TextHelpers) {
    EXPECT_EQ(FormatShortFloat(30), "30.0");
    EXPECT_EQ(FormatShortFloat(1.25f), "1.25");
    EXPECT_EQ(FormatShortFloat(500), "500.0");
    EXPECT_EQ(FormatShortFloat(0.5f), "0.5");
    EXPECT_EQ(FormatShortFloat(-2), "-2.0");
    EXPECT_EQ(NormalizeItemText(" \t- \tclip,a"), "clip,a");
    EXPECT_EQ(NormalizeItemText("--x"), "-x");
    EXPECT_EQ(SplitTrimmedCommaFields(" a ,\tb\r,, c"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(SplitTrimmedCommaFields("one"), (std::vector<std::string>{"one"}));
    EXPECT_EQ(SplitRawCommaFields(" a ,b,"), (std::vector<std::string>{" a ", "b", ""}));
    EXPECT_EQ(ParseFrameNumber("12", 7), 12u);
    EXPECT_EQ(ParseFrameNumber(" 12x", 7), 12u);
    EXPECT_EQ(ParseFrameNumber("", 7), 7u);
    EXPECT_EQ(ParseFrameNumber("x", 7), 7u);
    EXPECT_EQ(ParseFrameNumber("-3", 7), 7u);
    EXPECT_EQ(ParseFrameNumber("99999999999", 7), 4294967295u);
    EXPECT_EQ(SanitizeClipName("a:b,c#d #e\t#f"), "a_b_c#d _e\t_f");
    EXPECT_EQ(SanitizeClipName("#lead"), "#lead");
}

struct BlockCase {
    std::vector<std::string> items;
    float hz;
    uint8_t root;
    float inflate;
    std::vector<std::string> warnings;
    std::vector<std::string> preserved;
};

TEST(AnimImport, SettingsAndWarnings) {
    const BlockCase cases[] = {
        {{"resampleHz,500"}, 30, 0, 1.25f, {"resampleHz 500.0 is outside [1, 240]; using 30.0 Hz."}, {}},
        {{"resampleHz,0.5"}, 30, 0, 1.25f, {"resampleHz 0.5 is outside [1, 240]; using 30.0 Hz."}, {}},
        {{"resampleHz,240"}, 240, 0, 1.25f, {}, {}},
        {{"resampleHz,60", "resampleHz,abc"}, 60, 0, 1.25f, {"resampleHz 'abc' is not a number; keeping 60.0 Hz."}, {}},
        {{"resampleHz,abc"}, 30, 0, 1.25f, {"resampleHz 'abc' is not a number; keeping 30.0 Hz."}, {}},
        {{"resampleHz,"}, 30, 0, 1.25f, {"resampleHz '' is not a number; keeping 30.0 Hz."}, {}},
        {{"resampleHz"}, 30, 0, 1.25f,
         {"unrecognised animImport key 'resampleHz'; the line is preserved but ignored by this build."}, {"resampleHz"}},
        {{"  -resampleHz 60"}, 30, 0, 1.25f,
         {"unrecognised animImport key 'resampleHz 60'; the line is preserved but ignored by this build."},
         {"resampleHz 60"}},
        {{"ResampleHz,60"}, 30, 0, 1.25f,
         {"unrecognised animImport key 'ResampleHz'; the line is preserved but ignored by this build."}, {"ResampleHz,60"}},
        {{"boundsInflate,9"}, 30, 0, 1.25f,
         {"boundsInflate 9.0 is outside [1, 8]; using 1.25. Below 1 shrinks the cull box inside the bind pose."}, {}},
        {{"boundsInflate,0.5"}, 30, 0, 1.25f,
         {"boundsInflate 0.5 is outside [1, 8]; using 1.25. Below 1 shrinks the cull box inside the bind pose."}, {}},
        {{"boundsInflate,8"}, 30, 0, 8, {}, {}},
        {{"boundsInflate,x"}, 30, 0, 1.25f, {"boundsInflate 'x' is not a number; keeping 1.25."}, {}},
        {{"rootMotion,extract"}, 30, 1, 1.25f, {"rootMotion 'extract' is reserved and unimplemented; treating it as 'keep'."}, {}},
        {{"rootMotion,keep"}, 30, 1, 1.25f, {}, {}},
        {{"rootMotion,keep", "rootMotion,strip"}, 30, 0, 1.25f, {}, {}},
        {{"rootMotion,Keep"}, 30, 0, 1.25f, {"rootMotion 'Keep' is neither 'strip' nor 'keep'; using 'strip'."}, {}},
        {{"", " - ", ",x"}, 30, 0, 1.25f, {}, {}},
    };
    AnimImportSettings defaults;
    defaults.preservedLines = {"from the defaults"};
    for (const BlockCase& c : cases) {
        std::vector<std::string> warnings;
        const AnimImportSettings s = AssetsRepository::ReadAnimImportSettings(Block(c.items), defaults, &warnings);
        const std::string name = c.items.empty() ? "" : c.items.back();
        EXPECT_FLOAT_EQ(s.resampleHz, c.hz) << name;
        EXPECT_EQ(s.rootMotion, c.root) << name;
        EXPECT_FLOAT_EQ(s.boundsInflate, c.inflate) << name;
        EXPECT_EQ(warnings, c.warnings) << name;
        EXPECT_EQ(s.preservedLines, c.preserved) << name;
        EXPECT_TRUE(s.clips.empty()) << name;
    }
}

// The fallbacks are fixed values, not the defaults handed in; no block keeps the defaults whole.
TEST(AnimImport, FallbacksAreFixedAndNoBlockKeepsTheDefaults) {
    AnimImportSettings defaults;
    defaults.resampleHz = 60;
    defaults.boundsInflate = 2;
    defaults.clips.push_back({"inherited", 0, 0, "", 0, 0});
    std::vector<std::string> warnings;
    const AnimImportSettings s =
        AssetsRepository::ReadAnimImportSettings(Block({"resampleHz,500", "boundsInflate,99"}), defaults, &warnings);
    EXPECT_FLOAT_EQ(s.resampleHz, 30);
    EXPECT_FLOAT_EQ(s.boundsInflate, 1.25f);
    EXPECT_EQ(s.clips, defaults.clips);
    SidecarTree none = Sidecar::Parse("uuid:1\n");
    EXPECT_EQ(AssetsRepository::ReadAnimImportSettings(none, defaults, nullptr), defaults);
    EXPECT_EQ(none.children.count("animImport"), 0u);
    // An item written as a key line under the block is not read.
    const AnimImportSettings keyLine = AssetsRepository::ReadAnimImportSettings(
        Sidecar::Parse("animImport:\n  resampleHz: 60\n  -rootMotion,keep\n"), AnimImportSettings{}, nullptr);
    EXPECT_FLOAT_EQ(keyLine.resampleHz, 30);
    EXPECT_EQ(keyLine.rootMotion, 1);
}

TEST(AnimImport, ClipEntries) {
    struct Case {
        std::string item;
        AnimClipEntry want;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"clip,run,10,5", {"run", 0, 0, "", 0, 0}, {"clip 'run' ends at frame 5 before it starts at 10; importing the whole take."}},
        {"clip,run,5,0", {"run", 5, 0, "", 0, 0}, {}},
        {"clip,run,2,48,walk,1", {"run", 2, 48, "walk", 1, 1}, {}},
        {"clip, run", {" run", 0, 0, "", 0, 0}, {}},
        {"clip,a:b", {"a_b", 0, 0, "", 0, 0}, {"clip name 'a:b' carries a character the .mt sequence cannot hold; read as 'a_b'."}},
        {"clip,run,0,0, Sprint ", {"run", 0, 0, "Sprint", 0, 0},
         {"clip 'run' display name ' Sprint ' has leading or trailing whitespace; read as 'Sprint'."}},
        {"clip,run,0,0,Sprint#2", {"run", 0, 0, "Sprint#2", 0, 0}, {}},
        {"clip,run,0,0,Sprint #2", {"run", 0, 0, "Sprint _2", 0, 0},
         {"clip 'run' display name 'Sprint #2' was sanitized to 'Sprint _2'."}},
        {"clip,run,0,0,,0", {"run", 0, 0, "", 0, 1}, {}},
        {"clip,run,0,0,,no", {"run", 0, 0, "", 1, 1}, {}},
        {"clip,run,0,0,,", {"run", 0, 0, "", 0, 0}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        AnimImportSettings defaults;
        defaults.clips.push_back({"inherited", 1, 2, "", 0, 0});
        const AnimImportSettings s = AssetsRepository::ReadAnimImportSettings(Block({c.item}), defaults, &warnings);
        ASSERT_EQ(s.clips.size(), 1u) << c.item;
        EXPECT_EQ(s.clips[0], c.want) << c.item;
        EXPECT_EQ(warnings, c.warnings) << c.item;
    }
    std::vector<std::string> warnings;
    // Maya's namespaced take, as a sidecar file holds it.
    const AnimImportSettings maya = AssetsRepository::ReadAnimImportSettings(
        Sidecar::Parse("animImport:\n  -clip,rig:walk,0,48\n"), {}, &warnings);
    ASSERT_EQ(maya.clips.size(), 1u);
    EXPECT_EQ(maya.clips[0], (AnimClipEntry{"rig_walk", 0, 48, "", 0, 0}));
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "clip name 'rig:walk' carries a character the .mt sequence cannot hold; read as 'rig_walk'."});
    warnings.clear();
    const AnimImportSettings empty = AssetsRepository::ReadAnimImportSettings(Block({"clip,", "clip, "}), {}, &warnings);
    EXPECT_TRUE(empty.clips.empty());
    EXPECT_EQ(empty.preservedLines, (std::vector<std::string>{"clip,", "clip, "}));
    EXPECT_EQ(warnings.size(), 2u);
}

TEST(AnimImport, CollisionsAndClipUuids) {
    EXPECT_EQ(AssetsRepository::FirstSanitizedCollision({"Walk:1", "Run", "Walk,1"}), "Walk_1");
    EXPECT_EQ(AssetsRepository::FirstSanitizedCollision({"a", "b", "c"}), "");
    const SidecarTree tree = Sidecar::Parse("clips:\n  -Take_001,0\n  -,1A\n  -Take_001,\n  -Run,3f\n  -NoComma\n  -Odd,zz\n");
    EXPECT_EQ(AssetsRepository::ReadClipUuids(tree),
              (std::vector<ClipUuid>{{"Take_001", 0}, {"Run", 0x3F}, {"Odd", 0}}));
    SidecarTree out = Sidecar::Parse("uuid:5\nclips:\n  -Old,1\n");
    AssetsRepository::WriteClipUuids(out, {{"Take_001", 0x3F09A2C4D1E2B3A4ull}, {"B", 0}});
    EXPECT_EQ(Sidecar::ToText(out), "clips:\n  -Take_001,3F09A2C4D1E2B3A4\n  -B,0\nuuid:5\n");
    EXPECT_EQ(AssetsRepository::ReadClipUuids(Sidecar::Parse(Sidecar::ToText(out))),
              (std::vector<ClipUuid>{{"Take_001", 0x3F09A2C4D1E2B3A4ull}, {"B", 0}}));
}

}  // namespace
