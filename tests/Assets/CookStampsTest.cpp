/*
 * These tests cover the stamp that decides whether a cooked file is still current. SourceHash
 * mixes a source file's state with a key, CookedHeader writes that hash and a version into the
 * sidecar's cook block and reads them back, and IsCookedFresh compares the stamp with a newly
 * computed hash. The hash is checked against a separate Python script, so that a mistake in the
 * C++ code cannot confirm itself.
 */
#include "Assets/CookStamps.h"
#include "Assets/Sidecar.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

using namespace Oskeldar::Quorvane;

namespace {

// The single quotes keep a key such as qvfont2;px=48 in one argument; bare, the shell would end
// the command at the semicolon. If the command cannot be started the result is empty, which never
// equals the 16 digits of Hex16, so the comparison fails. The trailing newline of the output is
// cut off.
std::string ScriptHash(const std::string& path, const std::string& key) {
    const std::string cmd = std::string("python3 ") + QV_FNV_SCRIPT + " '" + path + "' '" + key + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    std::string out(buf, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Sixteen digits with leading zeros, as the script prints them, unlike FormatHex64, which drops
// the zeros. The buffer needs 17 bytes for the terminator.
std::string Hex16(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
    return b;
}

// Sets access and modification time alike, to the nanosecond, so a test controls exactly the time
// that goes into the hash.
void SetMtime(const std::string& path, time_t sec, long nsec) {
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class CookStampsTest : public QvTest::TempDirTest {};

TEST(FormatHex64, UpperCaseWithoutLeadingZeros) {
    EXPECT_EQ(FormatHex64(0), "0");
    EXPECT_EQ(FormatHex64(0x3FA9), "3FA9");
    EXPECT_EQ(FormatHex64(0x00ab), "AB");
    EXPECT_EQ(FormatHex64(~0ull), "FFFFFFFFFFFFFFFF");
}

TEST_F(CookStampsTest, SourceHashAgreesWithAnIndependentScript) {
    QvTest::WriteWhole("font.ttf", std::string(1234, 'x'));
    SetMtime("font.ttf", 1700000000, 123456789);
    bool ok = false;
    const uint64_t h = AssetCooking::SourceHash("font.ttf", "qvfont2;px=48", ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Hex16(h), ScriptHash("font.ttf", "qvfont2;px=48"));
    // Only the time changes: the hash changes.
    SetMtime("font.ttf", 1700000000, 123456790);
    EXPECT_NE(AssetCooking::SourceHash("font.ttf", "qvfont2;px=48", ok), h);
    // A missing file hashes the key alone; an empty key gives the offset basis.
    bool missingOk = true;
    EXPECT_EQ(Hex16(AssetCooking::SourceHash("gone.ttf", "salt", missingOk)), ScriptHash("gone.ttf", "salt"));
    EXPECT_FALSE(missingOk);
    EXPECT_EQ(AssetCooking::SourceHash("gone.ttf", "", missingOk), 14695981039346656037ull);
}

TEST_F(CookStampsTest, CookBlockWritesAndReads) {
    // The bare list item under cook is lost when the stamp is written, while the foreign key
    // "other" stays. The text comes out with its keys in sorted order, so cook precedes uuid.
    SidecarTree tree = Sidecar::Parse("uuid:10\ncook:\n  other:keep\n  - item\n");
    CookedHeader::Write(tree, 0xABCull, 1);
    EXPECT_EQ(Sidecar::ToText(tree), "cook:\n  other:keep\n  sourceHash:0000000000000ABC\n  version:1\nuuid:10\n");
    uint32_t version = 0;
    uint64_t hash = 0;
    ASSERT_TRUE(CookedHeader::Read(Sidecar::Parse(Sidecar::ToText(tree)), version, hash));
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(hash, 0xABCull);
    // The reader is looser than the writer: it takes a space after the colon and lower-case hex
    // digits.
    ASSERT_TRUE(CookedHeader::Read(Sidecar::Parse("cook:\n  version: 6\n  sourceHash:00000000deadbeef\n"), version, hash));
    EXPECT_EQ(version, 6u);
    EXPECT_EQ(hash, 0xDEADBEEFull);
    // A stamp counts only if both values are there and parse in full. 99999999999 does not fit the
    // 32-bit version, and is refused rather than cut short.
    for (const char* bad : {"uuid:1\n", "cook:\n  version:1\n", "cook:\n  sourceHash:1\n",
                            "cook:\n  version:x\n  sourceHash:1\n", "cook:\n  version:1\n  sourceHash:zz\n",
                            "cook:\n  version:99999999999\n  sourceHash:1\n"})
        EXPECT_FALSE(CookedHeader::Read(Sidecar::Parse(bad), version, hash)) << bad;
}

// A cooked file is fresh only while it and its sidecar exist and both version and hash agree. Each
// refusal below changes a single argument of the call that succeeds.
TEST_F(CookStampsTest, FreshnessFollowsFilesVersionAndHash) {
    QvTest::WriteWhole("src.ttf", "bytes");
    QvTest::WriteWhole("out.bin", "cooked");
    bool ok = false;
    SidecarTree tree;
    CookedHeader::Write(tree, AssetCooking::SourceHash("src.ttf", "key", ok), 1);
    QvTest::WriteWhole("src.ttf.mt", Sidecar::ToText(tree));
    EXPECT_TRUE(AssetCooking::IsCookedFresh("out.bin", "src.ttf.mt", "src.ttf", "key", 1));
    EXPECT_FALSE(AssetCooking::IsCookedFresh("out.bin", "src.ttf.mt", "src.ttf", "key", 6));
    EXPECT_FALSE(AssetCooking::IsCookedFresh("out.bin", "src.ttf.mt", "src.ttf", "other key", 1));
    EXPECT_FALSE(AssetCooking::IsCookedFresh("missing.bin", "src.ttf.mt", "src.ttf", "key", 1));
    EXPECT_FALSE(AssetCooking::IsCookedFresh("out.bin", "missing.mt", "src.ttf", "key", 1));
    struct stat st {};
    ASSERT_EQ(::stat("src.ttf", &st), 0);
    // The content is untouched; moving the modification time by five seconds is enough to make the
    // copy stale.
    SetMtime("src.ttf", st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec);
    EXPECT_FALSE(AssetCooking::IsCookedFresh("out.bin", "src.ttf.mt", "src.ttf", "key", 1));
    // With the source gone there is nothing to compare the hash with, and the cooked copy is
    // accepted on its version.
    std::remove("src.ttf");
    EXPECT_TRUE(AssetCooking::IsCookedFresh("out.bin", "src.ttf.mt", "src.ttf", "key", 1));
}

}  // namespace
