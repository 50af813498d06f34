/*
 * Checks the host's file helpers on real files: reading text and bytes, refusing whatever is not a
 * regular file, writing assets and sidecars, and small path helpers. A sidecar's text becomes
 * bytes through TextFileBytes, which go to the runtime path and, given a mirror root, also to the
 * path SourceMirrorPath builds from what follows the `Assets` segment. The FromEnv call and
 * writeAssetFileMirrored take that root from QUORVANE_SOURCE_ASSETS_DIR, while
 * writeAssetSidecarFile gets it as an argument. Environment and write queue belong to the whole
 * process, so the fixture clears the variable and restores the backend around each of its tests.
 */
#include "Host/FileUtils.h"

#include "Host/AssetWriteQueue.h"
#include "HostTestSupport.h"
#include "Support/NonRegularFiles.h"

#include <random>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

// The part of the warning after the path. It begins with the quote that closes the path.
const char* const kNoSegmentWarning =
    "' -- source-tree mirror skipped (file will still be written to runtime, but won't land in git). Check path "
    "casing.";

// Each test runs with the file-system backend installed (as the helpers install it) and
// without the mirror variable unless it sets one.
class FileUtilsTest : public HostTest::TempDirTest {
protected:
    void SetUp() override {
        HostTest::TempDirTest::SetUp();
        saved_ = Assets::AssetWriteQueue::Backend();
        // Empties the slot, so the first helper that needs a backend has to install one itself.
        Assets::AssetWriteQueue::SetBackend(nullptr);
        ::unsetenv("QUORVANE_SOURCE_ASSETS_DIR");
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SOURCE_ASSETS_DIR");
        // Any write still queued must run before the saved backend is back, or it would go there.
        Assets::AssetWriteQueue::Flush();
        Assets::AssetWriteQueue::SetBackend(saved_);
        HostTest::TempDirTest::TearDown();
    }

private:
    Assets::IAssetWriteBackend* saved_ = nullptr;
};

TEST_F(FileUtilsTest, ReadTextFile) {
    HostTest::WriteWhole("plain.txt", "line one\nline two\n");
    EXPECT_EQ(readTextFile("plain.txt"), "line one\nline two\n");
    HostTest::WriteWhole("crlf.txt", "a\r\nb\r\nlone\rcr\r\n");
    // Only a CR directly before a line feed is removed; a lone one stays.
    EXPECT_EQ(readTextFile("crlf.txt"), "a\nb\nlone\rcr\n");
    // The explicit length of 12 (6 + 1 + 5) keeps the NUL and what follows it. Without it the
    // string would end at "before" and the file would hold no NUL.
    HostTest::WriteWhole("nul.txt", std::string("before\0after", 12));
    // The text reader ends at the first NUL, unlike ReadWholeFile, which keeps such bytes.
    EXPECT_EQ(readTextFile("nul.txt"), "before");
    HostTest::WriteWhole("empty.txt", "");
    EXPECT_EQ(readTextFile("empty.txt"), "");
    std::string big(200000, 'x');
    HostTest::WriteWhole("big.txt", big);
    EXPECT_EQ(readTextFile("big.txt"), big);
}

TEST_F(FileUtilsTest, ReadTextFileFailures) {
    fs::create_directory("folder");
    // Linux lets a folder be opened for reading, so the reader has to reject it itself and report
    // it like a missing file.
    for (const char* path : {"missing.txt", "folder"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(readTextFile(path), "");
        // An exact comparison: the line carries no level tag such as the log messages have.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("Failed to open file: ") + path + "\n");
    }
}

// Bytes as they are (NUL and CR included, across the read buffer's size); a folder or a
// missing file is no file.
TEST_F(FileUtilsTest, ReadWholeFile) {
    std::string bytes(40000, '\0');
    std::mt19937 rng(7);
    for (char& c : bytes) c = char(rng());
    HostTest::WriteWhole("bytes.bin", bytes);
    HostTest::WriteWhole("empty.bin", "");
    fs::create_directory("folder");
    struct Case {
        const char* path;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {{"bytes.bin", true, bytes}, {"empty.bin", true, ""}, {"folder", false, ""},
                          {"missing.bin", false, ""}};
    for (const Case& c : cases) {
        // The old content must go in every case, also when the read fails.
        std::string out = "stale";
        EXPECT_EQ(ReadWholeFile(c.path, out), c.ok) << c.path;
        EXPECT_EQ(out, c.bytes) << c.path;
    }
}

// A FIFO without a writer, a socket, a device and a folder are refused before any read,
// each at once (an open of the FIFO for reading would wait for a writer for good); the
// readers of text, bytes and assets built on the open refuse them too.
TEST_F(FileUtilsTest, OnlyRegularFilesOpen) {
    HostTest::WriteWhole("plain.txt", "text");
    const QvTest::NonRegularFiles special(fs::current_path().string(), "special");
    struct Case {
        std::string path;
        FileRefusal refusal;
    };
    // A path below a regular file counts as missing. /dev/zero would never reach an end, so it has
    // to be refused before the first read.
    std::vector<Case> cases = {{"plain.txt", FileRefusal::None},
                               {"missing.txt", FileRefusal::Missing},
                               {"plain.txt/below", FileRefusal::Missing},
                               {"/dev/zero", FileRefusal::NotRegular}};
    for (const std::string& p : special.All()) cases.push_back({p, FileRefusal::NotRegular});
    for (const Case& c : cases) {
        special.ReturnsSoon(c.path, [&] {
            // Starts at a value that none of the cases expects, so each call has to write its
            // answer, None included.
            FileRefusal refusal = FileRefusal::Unreadable;
            const int fd = OpenRegularFile(c.path, &refusal);
            EXPECT_EQ(fd >= 0, c.refusal == FileRefusal::None) << c.path;
            EXPECT_EQ(refusal, c.refusal) << c.path;
            if (fd >= 0) {
                // A non-blocking open is what returns at once on a FIFO without a writer. The flag
                // must be off again before the caller gets the descriptor, so that it behaves like
                // an ordinary one.
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again";
                // Close-on-exec keeps a program started by this process from inheriting the
                // descriptor.
                EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
                ::close(fd);
            }
            // Leaves the lambda only; the checks below are for refused paths.
            if (c.refusal == FileRefusal::None) return;
            std::string text = "stale";
            std::vector<uint8_t> bytes{1};
            EXPECT_FALSE(ReadWholeFile(c.path, text)) << c.path;
            EXPECT_FALSE(readAssetFile(c.path, bytes)) << c.path;
            EXPECT_TRUE(text.empty() && bytes.empty()) << c.path;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(readTextFile(c.path), "") << c.path;
            ::testing::internal::GetCapturedStderr();
        });
    }
}

// The part after the first whole `Assets` segment is appended to the root, so
// x/Assets/y/Assets/z.mt with root "root" gives root/y/Assets/z.mt. Case matters, MyAssets does
// not count, and backslashes come out as slashes. The result is empty when there is no such
// segment, nothing follows it or no root is given.
TEST(FileUtilsPaths, MirrorPath) {
    struct Case {
        const char* runtime;
        const char* root;
        std::string expected;
    } cases[] = {
        {"out/Assets/Materials/a.mt", "src/Assets", "src/Assets/Materials/a.mt"},
        {"Assets/a.mt", "/abs/src/Assets", "/abs/src/Assets/a.mt"},
        {"out/Materials/a.mt", "src/Assets", ""},
        {"out/assets/Materials/a.mt", "src/Assets", ""},
        {"out/ASSETS/a.mt", "src/Assets", ""},
        {"out/Assets", "src/Assets", ""},
        {"out/Assets/", "src/Assets", ""},
        {"out/Assets/a.mt", "", ""},
        {"x/Assets/y/Assets/z.mt", "root", "root/y/Assets/z.mt"},
        {"out\\Assets\\Mat\\a.mt", "root", "root/Mat/a.mt"},
        {"out/MyAssets/a.mt", "root", ""},
        {"/abs/run/Assets/t/u/v.png", "r", "r/t/u/v.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(SourceMirrorPath(c.runtime, c.root), c.expected) << c.runtime;
}

// The segment may stand anywhere, between separators of either kind. It need not be followed by
// anything: "x/Assets" counts here, although SourceMirrorPath has no answer for such a path.
TEST(FileUtilsPaths, AssetsSegment) {
    struct Case {
        const char* path;
        bool has;
    } cases[] = {
        {"Assets", true},         {"a/Assets/b", true},  {"a\\Assets\\b", true}, {"/Assets/", true},
        {"assets/b", false},      {"a/Assetsx/b", false}, {"a/xAssets", false},  {"", false},
        {"a/b/c", false},         {"x/Assets", true},
    };
    for (const Case& c : cases) EXPECT_EQ(PathHasAssetsSegment(c.path), c.has) << c.path;
}

// Against a plain model on random texts with many line feeds.
TEST(FileUtilsPaths, TextFileBytes) {
    std::mt19937 rng(99);
    const char alphabet[] = "ab\n\r \n";
    for (int round = 0; round < 200; ++round) {
        std::string text;
        size_t n = rng() % 64;
        // The - 1 leaves out the array's terminating NUL. The line feed is in the alphabet twice,
        // so it comes up twice as often as any other character.
        for (size_t i = 0; i < n; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
        std::string model;
        for (size_t i = 0; i < text.size(); ++i)
            model += text[i] == '\n' && (i == 0 || text[i - 1] != '\r') ? std::string("\r\n") : std::string(1, text[i]);
        // With false, a line feed gets a CR in front unless it already has one, which is the rule
        // of the model above.
        std::vector<uint8_t> crlf = TextFileBytes(text, false);
        EXPECT_EQ(std::string(crlf.begin(), crlf.end()), model);
        // With true the text passes through byte for byte.
        std::vector<uint8_t> kept = TextFileBytes(text, true);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), text);
        // Saving the saved text again changes nothing.
        std::vector<uint8_t> again = TextFileBytes(model, false);
        EXPECT_EQ(std::string(again.begin(), again.end()), model);
    }
    struct Case { std::string in, out; };
    // In the last case the first line feed follows a CR and stays as it is; the second follows a
    // line feed and gets its own CR.
    const Case cases[] = {{"a\r\nb", "a\r\nb"}, {"a\nb", "a\r\nb"}, {"\n", "\r\n"}, {"\r\r\n\n", "\r\r\n\r\n"}};
    for (const Case& c : cases) {
        std::vector<uint8_t> b = TextFileBytes(c.in, false);
        EXPECT_EQ(std::string(b.begin(), b.end()), c.out);
    }
}

TEST_F(FileUtilsTest, AssetFileRoundTrip) {
    EXPECT_FALSE(assetFileExists("Assets/a.bin"));
    // Zero bytes at the start and at the end show that the size decides and not a terminator.
    const uint8_t data[] = {0, 1, 2, 255, 0};
    EXPECT_TRUE(writeAssetFile("Assets/sub/a.bin", data, sizeof data));
    EXPECT_STREQ(Assets::AssetWriteQueue::Backend()->Name(), "filesystem");  // installed on use
    EXPECT_TRUE(assetFileExists("Assets/sub/a.bin"));
    EXPECT_TRUE(assetFileExists("Assets/sub"));
    std::vector<uint8_t> back;
    EXPECT_TRUE(readAssetFile("Assets/sub/a.bin", back));
    EXPECT_EQ(back, std::vector<uint8_t>(data, data + sizeof data));
    // `back` still holds the five bytes of the read before, so the next line proves that a failure
    // clears it.
    EXPECT_FALSE(readAssetFile("Assets/none.bin", back));
    EXPECT_TRUE(back.empty());
    // A null pointer is accepted together with size 0 and still creates the file.
    EXPECT_TRUE(writeAssetFile("Assets/zero.bin", nullptr, 0));
    EXPECT_EQ(fs::file_size("Assets/zero.bin"), 0u);
}

TEST_F(FileUtilsTest, SidecarWithMirror) {
    // The last argument is false, so both copies get CR LF; the call with true below keeps the
    // line feeds.
    EXPECT_TRUE(writeAssetSidecarFile("out/Assets/Materials/a.mt", "uuid:1F\nname:x\n", "src/Assets", false));
    EXPECT_EQ(HostTest::ReadWhole("out/Assets/Materials/a.mt"), "uuid:1F\r\nname:x\r\n");
    EXPECT_EQ(HostTest::ReadWhole("src/Assets/Materials/a.mt"), "uuid:1F\r\nname:x\r\n");
    EXPECT_TRUE(writeAssetSidecarFile("out/Assets/b.mt", "k:v\n", "src/Assets", true));
    EXPECT_EQ(HostTest::ReadWhole("out/Assets/b.mt"), "k:v\n");
    EXPECT_EQ(HostTest::ReadWhole("src/Assets/b.mt"), "k:v\n");
}

TEST_F(FileUtilsTest, SidecarWithoutAssetsSegmentWarnsAndWritesRuntime) {
    ::testing::internal::CaptureStderr();
    // The lower-case folder is no `Assets` segment, so the mirror is skipped. That is a warning
    // and not a failure, and the call still returns true.
    EXPECT_TRUE(writeAssetSidecarFile("out/assets/a.mt", "k:v\n", "src/Assets", true));
    std::vector<std::string> warnings = HostTest::LogMessages(::testing::internal::GetCapturedStderr(), "WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], std::string("writeAssetSidecarFile: no `Assets` segment in runtime path 'out/assets/a.mt") +
                               kNoSegmentWarning);
    EXPECT_EQ(HostTest::ReadWhole("out/assets/a.mt"), "k:v\n");
    // Not even the root folder of the skipped mirror may be created.
    EXPECT_FALSE(fs::exists("src"));
    // The warning also reaches the log file.
    EXPECT_NE(HostTest::ReadWhole("quorvane.log").find("[WARN] writeAssetSidecarFile: no `Assets` segment"),
              std::string::npos);
}

TEST_F(FileUtilsTest, SidecarWithoutMirrorRoot) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(writeAssetSidecarFile("out/Assets/a.mt", "k:v\n", "", false));
    // Without a root no mirror was asked for, so there is nothing to warn about.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(HostTest::ReadWhole("out/Assets/a.mt"), "k:v\r\n");
}

TEST_F(FileUtilsTest, SidecarFailuresAreReported) {
    // A regular file at this name makes each path below it impossible to create, and it serves as
    // the broken root in both directions.
    HostTest::WriteWhole("blocker", "x");
    ::testing::internal::CaptureStderr();
    // Mirror fails, runtime succeeds.
    EXPECT_FALSE(writeAssetSidecarFile("out/Assets/a.mt", "k\n", "blocker", true));
    // Runtime fails, mirror succeeds.
    EXPECT_FALSE(writeAssetSidecarFile("blocker/Assets/b.mt", "k\n", "src", true));
    std::string err = ::testing::internal::GetCapturedStderr();
    // Each side is written whether or not the other one fails, yet the call returns true only if
    // both succeed.
    EXPECT_EQ(HostTest::ReadWhole("out/Assets/a.mt"), "k\n");
    EXPECT_EQ(HostTest::ReadWhole("src/b.mt"), "k\n");
    // One error for each failed side: the mirror in the first call, the runtime file in the
    // second.
    EXPECT_EQ(HostTest::LogMessages(err, "ERROR").size(), 2u) << err;
}

TEST_F(FileUtilsTest, SidecarFromEnvironment) {
    EXPECT_TRUE(writeAssetSidecarFileFromEnv("run/Assets/a.mt", "a\n", true));
    EXPECT_FALSE(fs::exists("tree"));
    ::setenv("QUORVANE_SOURCE_ASSETS_DIR", "", 1);
    EXPECT_TRUE(writeAssetSidecarFileFromEnv("run/Assets/b.mt", "b\n", true));
    EXPECT_FALSE(fs::exists("tree"));
    ::setenv("QUORVANE_SOURCE_ASSETS_DIR", "tree/Assets", 1);
    // The variable is read during each call, so a root set after earlier writes takes effect at
    // once.
    EXPECT_TRUE(writeAssetSidecarFileFromEnv("run/Assets/c.mt", "c\n", false));
    EXPECT_EQ(HostTest::ReadWhole("tree/Assets/c.mt"), "c\r\n");
    EXPECT_EQ(HostTest::ReadWhole("run/Assets/c.mt"), "c\r\n");
}

TEST_F(FileUtilsTest, MirroredCopyOfRuntimeFile) {
    HostTest::WriteWhole("rt.bin", "x");
    fs::create_directories("run/Assets/Tex");
    // The explicit length of 6 keeps the NUL in the payload, which must reach the mirror
    // unchanged.
    std::string payload("\x01\x00\x02png", 6);
    HostTest::WriteWhole("run/Assets/Tex/t.png", payload);
    // Here a missing root is a failure, unlike for a sidecar: the mirror copy is the only thing
    // this call writes.
    EXPECT_FALSE(writeAssetFileMirrored("run/Assets/Tex/t.png"));  // no mirror root
    ::setenv("QUORVANE_SOURCE_ASSETS_DIR", "tree", 1);
    EXPECT_TRUE(writeAssetFileMirrored("run/Assets/Tex/t.png"));
    EXPECT_EQ(HostTest::ReadWhole("tree/Tex/t.png"), payload);
    EXPECT_FALSE(writeAssetFileMirrored("run/Assets/Tex/missing.png"));  // read fails
    // The runtime file is read first, so a failed read leaves no empty copy behind.
    EXPECT_FALSE(fs::exists("tree/Tex/missing.png"));
    // The root is set by now, so the path itself is the reason for the refusal.
    EXPECT_FALSE(writeAssetFileMirrored("rt.bin"));  // no Assets segment
}

// A sidecar write that would change nothing is known beforehand, the mirror included.
TEST_F(FileUtilsTest, AssetSidecarFileHolds) {
    fs::create_directories("run/Assets");
    fs::create_directories("tree");
    HostTest::WriteWhole("run/Assets/a.mt", "k:v\n");
    EXPECT_TRUE(AssetSidecarFileHolds("run/Assets/a.mt", "k:v\n", true));
    EXPECT_FALSE(AssetSidecarFileHolds("run/Assets/a.mt", "k:v\n", false));  // would be written CR LF
    EXPECT_FALSE(AssetSidecarFileHolds("run/Assets/a.mt", "k:w\n", true));
    // The file is a true prefix of this text, so a comparison that stopped at the file's end would
    // wrongly agree.
    EXPECT_FALSE(AssetSidecarFileHolds("run/Assets/a.mt", "k:v\nmore\n", true));
    EXPECT_FALSE(AssetSidecarFileHolds("run/Assets/missing.mt", "", true));
    // With a mirror the mirror must hold the bytes too.
    ::setenv("QUORVANE_SOURCE_ASSETS_DIR", "tree", 1);
    // The runtime file matches, but the mirror does not have the file yet.
    EXPECT_FALSE(AssetSidecarFileHolds("run/Assets/a.mt", "k:v\n", true));
    HostTest::WriteWhole("tree/a.mt", "k:old\n");
    EXPECT_FALSE(AssetSidecarFileHolds("run/Assets/a.mt", "k:v\n", true));
    // An ASSERT, since the check after it only makes sense once both copies are up to date.
    ASSERT_TRUE(writeAssetSidecarFileFromEnv("run/Assets/a.mt", "k:v\n", true));
    EXPECT_TRUE(AssetSidecarFileHolds("run/Assets/a.mt", "k:v\n", true));
}

TEST_F(FileUtilsTest, CopyFileLogged) {
    HostTest::WriteWhole("src.txt", "new");
    fs::create_directory("dst");
    // Longer than the new content, so an overwrite without truncation would leave a visible tail.
    HostTest::WriteWhole("dst/name.txt", "old and longer");
    ::testing::internal::CaptureStderr();
    copyFileLogged("src.txt", "dst", "name.txt");
    copyFileLogged("absent.txt", "dst", "absent.txt");  // nothing happens
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(HostTest::ReadWhole("dst/name.txt"), "new");
    EXPECT_FALSE(fs::exists("dst/absent.txt"));

    ::testing::internal::CaptureStderr();
    // The target folder is not created for the caller. The call returns nothing, so the log is
    // where the failure shows.
    copyFileLogged("src.txt", "no/such/folder", "x.txt");
    std::vector<std::string> errors = HostTest::LogMessages(::testing::internal::GetCapturedStderr(), "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error copying file: ", 0), 0u);
    EXPECT_GT(errors[0].size(), std::string("Error copying file: ").size());
}

TEST_F(FileUtilsTest, PathExistsQuiet) {
    HostTest::WriteWhole("f", "x");
    fs::create_directory("d");
    fs::create_symlink("nowhere", "dangling");
    EXPECT_TRUE(PathExistsQuiet("f"));
    EXPECT_TRUE(PathExistsQuiet("d"));
    // The entry itself counts and the link is not followed. AssetWriteQueue::Exists answers false
    // for such a link.
    EXPECT_TRUE(PathExistsQuiet("dangling"));
    EXPECT_FALSE(PathExistsQuiet("missing"));
    // Asking below a regular file is an error to the system, but here it is just false.
    EXPECT_FALSE(PathExistsQuiet("f/below"));
    EXPECT_FALSE(PathExistsQuiet(""));
}

TEST_F(FileUtilsTest, CreateDirectoriesLogged) {
    ::testing::internal::CaptureStderr();
    createDirectoriesLogged("a/b/c");
    createDirectoriesLogged("a/b/c");  // exists: nothing to do
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory("a/b/c"));

    HostTest::WriteWhole("file", "x");
    ::testing::internal::CaptureStderr();
    // A regular file stands where a folder is needed. The failure ends up in the log and no
    // exception reaches the caller.
    createDirectoriesLogged("file/sub");
    std::vector<std::string> errors = HostTest::LogMessages(::testing::internal::GetCapturedStderr(), "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    // Only the start is compared, because the reason after the dash is the system's own text.
    EXPECT_EQ(errors[0].rfind("Could not create directory: file/sub - ", 0), 0u) << errors[0];
    EXPECT_FALSE(fs::exists("file/sub"));
}

}  // namespace
