// The rig text reader over texts in memory and files written by the test: keys, field
// counts, numbers, the magic line, the order faults and validation passed through.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "Import/Rig2D/Rig2D.h"

using namespace Oskeldar::Quorvane;

namespace {

// Feeds rig texts to RigTextLoader and compares either the parsed Rig2D or the exact error
// message. The table test passes every row through LoadText twice, first into a rig that already
// holds bones and with an error string, then into an empty rig without one. That shows a failure
// leaves the old contents alone and that the result does not depend on the caller wanting a
// message. The file test writes the same sample to a temporary directory and goes through Load,
// reusing one rig across a success and two failures.
const char* kSample =
    "qvrig:1\nbones:\nbone:65535,0,0,0,256,256,root\nbone:0,32,0,0,256,256,arm\nslots:\n"
    "slot:1,00A1B2C3,0,0,0,256,256,0\nclips:\nclip:1000,1,wave\ntrack:1\nkeyrot:0,0\nkeyrot:500,16384\n";

std::string WithBones(const std::string& rest) {
    return "qvrig:1\nbone:65535,0,0,0,256,256,root\nbone:0,32,0,0,256,256,arm\n" + rest;
}

}  // namespace

// The rows also fix which fault wins: keypos:1,2 without a track reports the missing track, not
// the field count. Only unknown keys and bad numbers carry a line number, and blank lines count
// towards it. The magic line may stand anywhere in the text.
TEST(RigText, TextsAndTheirFaults) {
    const struct {
        const char* name;
        std::string text;
        // Compared as a whole string, so changing a message's wording or line number in the loader
        // breaks its row.
        const char* error;  // "" loads
        // Runs only after a successful load; nullptr means that loading is all the row asks for.
        std::function<void(const Rig2D&)> check;
    } cases[] = {
        {"the sample rig", kSample, "", [](const Rig2D& r) {
             // A failed ASSERT in here leaves only this lambda, before the indexing below can run
             // past the end; the loop then goes on with the next row.
             ASSERT_EQ(r.bones.size(), 2u);
             EXPECT_EQ(r.bones[0].parent, 0xFFFF);
             EXPECT_EQ(r.bones[1].name, "arm");
             EXPECT_EQ(r.bones[1].x, 32);
             ASSERT_EQ(r.slots.size(), 1u);
             // The id stays text, so its leading zeros survive.
             EXPECT_EQ(r.slots[0].textureUuid, "00A1B2C3");
             EXPECT_EQ(r.slots[0].bone, 1);
             ASSERT_EQ(r.clips.size(), 1u);
             EXPECT_EQ(r.clips[0].name, "wave");
             EXPECT_EQ(r.clips[0].durationMs, 1000);
             EXPECT_TRUE(r.clips[0].loop);
             ASSERT_EQ(r.clips[0].tracks.size(), 1u);
             EXPECT_EQ(r.clips[0].tracks[0].bone, 1);
             ASSERT_EQ(r.clips[0].tracks[0].rotationKeys.size(), 2u);
             EXPECT_EQ(r.clips[0].tracks[0].rotationKeys[1].timeMs, 500);
             EXPECT_EQ(r.clips[0].tracks[0].rotationKeys[1].angle, 16384);
             // Loading text fills in the slot's textureUuid but adds nothing to slotTextures.
             EXPECT_TRUE(r.slotTextures.empty());
         }},
        {"magic on the last line", "bone:65535,0,0,0,256,256,root\nqvrig:1", "", nullptr},
        {"magic of version 2", "qvrig:2\nbone:65535,0,0,0,256,256,root\n", "", nullptr},
        {"magic without its colon", "qvrig\nbone:65535,0,0,0,256,256,root\n", "line 1: unknown key", nullptr},
        {"no magic", "bone:65535,0,0,0,256,256,root\n", "missing qvrig:1 magic", nullptr},
        {"no magic in an empty text", "", "missing qvrig:1 magic", nullptr},
        {"magic but no bones", "qvrig:1\n", "rig has no bones", nullptr},
        {"CRLF lines and blank lines", "qvrig:1\r\n\r\n\nbone:65535,1,2,3,256,256,root\r\n", "",
         [](const Rig2D& r) { EXPECT_EQ(r.bones.at(0).name, "root"); }},
        {"bone of six fields", "qvrig:1\nbone:65535,0,0,0,256,256\n", "bone: 7 fields expected", nullptr},
        {"bone of eight parts: the name keeps its comma", "qvrig:1\nbone:65535,0,0,0,256,256,left,arm\n", "",
         [](const Rig2D& r) { EXPECT_EQ(r.bones.at(0).name, "left,arm"); }},
        {"fields are not trimmed", "qvrig:1\nbone:65535,0,0,0,256,256, spaced \n", "",
         [](const Rig2D& r) { EXPECT_EQ(r.bones.at(0).name, " spaced "); }},
        {"slot of seven fields", WithBones("slot:1,AB,0,0,0,256,256\n"), "slot: 8 fields expected", nullptr},
        {"clip of two fields", WithBones("clip:1000,1\n"), "clip: 3 fields expected", nullptr},
        {"clip name with commas", WithBones("clip:1000,1,a,b\n"), "",
         [](const Rig2D& r) { EXPECT_EQ(r.clips.at(0).name, "a,b"); }},
        {"track before clip", WithBones("track:1\n"), "track before clip", nullptr},
        {"keypos before track, wrong count too", WithBones("clip:1000,1,w\nkeypos:1,2\n"), "keypos before track",
         nullptr},
        {"keypos before any clip", WithBones("keypos:1,2,3\n"), "keypos before track", nullptr},
        {"keyrot before track", WithBones("clip:1000,1,w\nkeyrot:1\n"), "keyrot before track", nullptr},
        {"keyscale before track", WithBones("keyscale:1,2,3\n"), "keyscale before track", nullptr},
        {"a new clip leaves no track", WithBones("clip:1000,1,a\ntrack:1\nclip:1000,1,b\nkeyrot:0,0\n"),
         "keyrot before track", nullptr},
        {"keypos of two fields", WithBones("clip:1000,1,w\ntrack:0\nkeypos:1,2\n"), "keypos: 3 fields expected",
         nullptr},
        {"keyrot of one field", WithBones("clip:1000,1,w\ntrack:0\nkeyrot:1\n"), "keyrot: 2 fields expected", nullptr},
        {"keyscale of two fields", WithBones("clip:1000,1,w\ntrack:0\nkeyscale:1,2\n"),
         "keyscale: 3 fields expected", nullptr},
        {"an indented key", WithBones(" bone:0,0,0,0,256,256,x\n"), "line 4: unknown key", nullptr},
        {"a number sign line", "qvrig:1\n\n# a comment\n", "line 3: unknown key", nullptr},
        {"a key in another case", "qvrig:1\nBone:65535,0,0,0,256,256,x\n", "line 2: unknown key", nullptr},
        {"a line without a colon", "qvrig:1\nbone\n", "line 2: unknown key", nullptr},
        {"an angle in its low 16 bits", "qvrig:1\nbone:65535,0,0,70000,256,256,x\n", "",
         [](const Rig2D& r) { EXPECT_EQ(r.bones.at(0).angle, 4464); }},
        {"blanks, sign and trailing text", "qvrig:1\nbone:65535, -1.5e1x,  +2.25,  -5deg,+256,-256,x\n", "",
         [](const Rig2D& r) {
             // Leading blanks are skipped and parsing stops at the x: -1.5e1 is -15. This value
             // and 2.25 are exact in binary, so plain equality is enough.
             EXPECT_EQ(r.bones.at(0).x, -15.0f);
             EXPECT_EQ(r.bones.at(0).y, 2.25f);
             // Angles keep their low 16 bits: -5 becomes 65536 - 5 = 65531, just as 70000 in the
             // row above becomes 70000 - 65536 = 4464.
             EXPECT_EQ(r.bones.at(0).angle, 65531);
             // Scales keep their sign, unlike the angle.
             EXPECT_EQ(r.bones.at(0).scaleY, -256);
         }},
        {"an x of 1e50", "qvrig:1\n\nbone:65535,1e50,0,0,256,256,x\n", "line 3: bad number", nullptr},
        {"an x of no number", "qvrig:1\nbone:65535,x,0,0,256,256,x\n", "line 2: bad number", nullptr},
        {"an x of nan", "qvrig:1\nbone:65535,nan,0,0,256,256,x\n", "line 2: bad number", nullptr},
        {"an empty integer field", "qvrig:1\nbone:,0,0,0,256,256,x\n", "line 2: bad number", nullptr},
        {"an integer past 32 bits", "qvrig:1\nbone:65535,0,0,4294967296,256,256,x\n", "line 2: bad number", nullptr},
        {"an integer past the signed range", "qvrig:1\nbone:65535,0,0,2147483648,256,256,x\n", "line 2: bad number",
         nullptr},
        {"the largest integer", "qvrig:1\nbone:65535,0,0,2147483647,256,256,x\n", "",
         [](const Rig2D& r) { EXPECT_EQ(r.bones.at(0).angle, 0xFFFF); }},
        {"a bad key time", WithBones("clip:1000,1,w\ntrack:0\nkeyrot:abc,0\n"), "line 6: bad number", nullptr},
        {"loop \"no\" loops", WithBones("clip:1000,no,w\n"), "", [](const Rig2D& r) { EXPECT_TRUE(r.clips.at(0).loop); }},
        {"loop \"0\" does not", WithBones("clip:1000,0,w\n"), "",
         [](const Rig2D& r) { EXPECT_FALSE(r.clips.at(0).loop); }},
        {"loop \" 0\" loops", WithBones("clip:1000, 0,w\n"), "", [](const Rig2D& r) { EXPECT_TRUE(r.clips.at(0).loop); }},
        {"validation's message", "qvrig:1\nbone:65535,0,0,0,256,256,a\nbone:1,0,0,0,256,256,b\n",
         "bone 1: parent must precede child (got 1)", nullptr},
        {"a key past the duration", WithBones("clip:1000,1,wave\ntrack:1\nkeyrot:1001,0\n"),
         "clip 'wave': keys must ascend and fit the duration", nullptr},
        {"headings in any order", "clips:\nqvrig:1\nslots:\nbone:65535,0,0,0,256,256,a\nbones:whatever\n", "", nullptr},
    };
    for (const auto& c : cases) {
        Rig2D rig;
        // Three bones, one of them named, make a change visible: a failed load must keep them,
        // while the sample must end with exactly 2, so loading replaces bones and does not append.
        rig.bones.resize(3);
        rig.bones[2].name = "before";
        // A marker that no expected message equals, so a successful load that writes or clears the
        // string is noticed.
        std::string error = "untouched";
        const bool ok = RigTextLoader::LoadText(c.text, rig, &error);
        // An empty expected error means the load must succeed.
        EXPECT_EQ(ok, *c.error == 0) << c.name << ": " << error;
        if (!ok) {
            EXPECT_EQ(error, c.error) << c.name;
            ASSERT_EQ(rig.bones.size(), 3u) << c.name;  // a failed load leaves the rig as it was
            EXPECT_EQ(rig.bones[2].name, "before") << c.name;
        } else {
            EXPECT_EQ(error, "untouched") << c.name;
            // Calling an empty std::function would throw, hence the test for rows with nullptr.
            if (c.check) c.check(rig);
        }
        Rig2D quiet;
        EXPECT_EQ(RigTextLoader::LoadText(c.text, quiet), ok) << c.name;  // without a message
    }
}

TEST(RigText, FilesOpenOrSayWhy) {
    // The process id keeps test programs running at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("rigtext-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                       "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "arm.qvrig").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << kSample;
    Rig2D rig;
    std::string error;
    ASSERT_TRUE(RigTextLoader::Load(path, rig, &error)) << error;
    EXPECT_EQ(rig.bones.size(), 2u);
    const std::string missing = (dir / "none.qvrig").string();
    // The rig still holds the sample's 2 bones from the load above, and the size check below shows
    // that a failed open keeps them.
    EXPECT_FALSE(RigTextLoader::Load(missing, rig, &error));
    EXPECT_EQ(error, "cannot open " + missing);
    EXPECT_EQ(rig.bones.size(), 2u);
    EXPECT_FALSE(RigTextLoader::Load(dir.string(), rig, &error));  // opens, then its read fails
    // The string still held the message for the missing file, so a match here proves that it was
    // overwritten.
    EXPECT_EQ(error, "cannot open " + dir.string());
    std::filesystem::remove_all(dir);
}
