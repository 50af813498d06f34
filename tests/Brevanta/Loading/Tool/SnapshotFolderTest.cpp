// Snapshot folders: "manifest.json" against a golden file and Python's json module, the
// quoting of odd URL bytes, clearing between fetches, and the file writes.
#include <cstdio>

#include "PageFetchSupport.h"

namespace PageFetchTest {
namespace {


std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

std::string Sha256Sum(const std::string& text) {
    const std::string cmd = "printf '%s' '" + text + "' | sha256sum";
    FILE* p = popen(cmd.c_str(), "r");
    char hex[65] = {};
    if (p) {
        if (fread(hex, 1, 64, p) != 64) hex[0] = 0;
        pclose(p);
    }
    return hex;
}

bool PythonParses(const std::string& path) {
    const std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " + path;
    return std::system(cmd.c_str()) == 0;
}

struct SnapshotFolder : ::testing::Test {
    PageServer server;
    QvTest::ScratchDir dir{"brevanta-snapshot"};
    NetworkSessionPtr session = Open(Options(""));
    PageFetchOptions options = Options();
};

TEST_F(SnapshotFolder, ManifestMatchesGoldenAndParses) {
    server.Set("/", Route{200, "text/html", "<!doctype html><p>golden</p>\n"});
    server.Set("/g.css", Route{200, "text/css", "p{color:red}"});
    server.Set("/m.glb", Route{200, "model/gltf-binary", "0123456789abcdefghij"});
    const QvTest::RefusingLoopbackPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const uint16_t closed = refusing.Port();
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/r.png";
    options.date = "2026-01-02";
    options.modelBudget = 10;
    options.discover = Once(Requests({{server.Url("/g.css"), ResourceKind::Stylesheet},
                                      {server.Url("/m.glb"), ResourceKind::Model},
                                      {refused, ResourceKind::Image}}));
    const std::string folder = dir / "site-a";
    auto r = RunPageFetch(server.Url("/"), *session, folder, "", options);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string golden = ReadFile(std::string(PAGE_FETCH_GOLDEN_DIR) + "/manifest.json");
    ASSERT_FALSE(golden.empty());
    golden = Replace(golden, "@PORT@", std::to_string(server.Port()));
    golden = Replace(golden, "@CLOSED@", std::to_string(closed));
    golden = Replace(golden, "@CSS@", Sha256Sum(server.Url("/g.css")).substr(0, 16));
    const std::string manifest = ReadFile(folder + "/manifest.json");
    EXPECT_EQ(manifest, golden);
    EXPECT_TRUE(PythonParses(folder + "/manifest.json"));
    EXPECT_EQ(ReadFile(folder + "/document.html"), "<!doctype html><p>golden</p>\n");
    EXPECT_EQ(r->bytesWritten, 29 + 12 + manifest.size()) << "document, sheet and manifest";
}

TEST_F(SnapshotFolder, OddUrlBytesAreQuotedAndTheFileStaysJson) {
    server.Set("/", Route{200, "text/html", "<p>x</p>"});
    const std::string odd = server.Url("/a\"b\\c\x1f" "d\xff" "e\xc3\xa9");
    options.discover = Once(Requests({{odd, ResourceKind::Image}}));
    const std::string folder = dir / "odd";
    auto r = RunPageFetch(server.Url("/"), *session, folder, "", options);
    ASSERT_TRUE(r.has_value()) << r.error();
    const std::string manifest = ReadFile(folder + "/manifest.json");
    const std::string quoted = "\"url\": \"" + server.Url("/a\\\"b\\\\c\\u001fd\\u00ffe\xc3\xa9") + "\"";
    EXPECT_NE(manifest.find(quoted), std::string::npos) << manifest;
    EXPECT_TRUE(PythonParses(folder + "/manifest.json"));
}

TEST(SnapshotQuoting, JsonQuoteCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"tab\tlf\ncr\r", "\"tab\\tlf\\ncr\\r\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},  // é € 😀 pass
        {"\xff", "\"\\u00ff\""},
        {"\xc3", "\"\\u00c3\""},                       // a lead byte without its tail
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},            // overlong '/'
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""}, // a surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
        {"a\x80z", "\"a\\u0080z\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JsonQuote(in), out) << in;
    EXPECT_EQ(HexLower(std::vector<uint8_t>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

TEST(SnapshotQuoting, CivilDates) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "1970-01-01"}, {86399, "1970-01-01"}, {-1, "1969-12-31"}, {951782400, "2000-02-29"},
        {1798761599, "2026-12-31"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(CivilDateText(seconds), text) << seconds;
}

TEST_F(SnapshotFolder, SecondFetchClearsWhatTheFirstLeft) {
    server.Set("/", Route{200, "text/html", "<p>x</p>"});
    server.Set("/old.png", Route{200, "image/png", "old image"});
    const std::string folder = dir / "again";
    options.discover = Once(Requests({{server.Url("/old.png"), ResourceKind::Image}}));
    ASSERT_TRUE(RunPageFetch(server.Url("/"), *session, folder, "", options).has_value());
    const std::string stale = folder + "/" + ResourceFileName(ResourceKind::Image, server.Url("/old.png"), "image/png", {});
    ASSERT_TRUE(Exists(stale));
    dir.Write("again/notes.txt", "mine");
    options.discover = nullptr;
    auto r = RunPageFetch(server.Url("/"), *session, folder, "", options);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(Exists(stale));
    EXPECT_FALSE(Exists(folder + "/img"));
    EXPECT_EQ(ReadFile(folder + "/notes.txt"), "mine");
    EXPECT_TRUE(Exists(folder + "/manifest.json"));
}

// A write that only fails when the data reaches the device is a failure.
TEST(SnapshotFiles, WriteIsJudgedAfterTheClose) {
    const std::vector<uint8_t> bytes(10, 'x');
    EXPECT_FALSE(WriteWholeFile("/dev/full", bytes));
    QvTest::ScratchDir dir("brevanta-snapshot");
    EXPECT_TRUE(WriteWholeFile(dir / "a/b/c.bin", bytes)) << "parents are made";
    EXPECT_EQ(ReadFile(dir / "a/b/c.bin"), "xxxxxxxxxx");
}

}  // namespace
}  // namespace PageFetchTest
