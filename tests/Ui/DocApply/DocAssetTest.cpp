// UI document assets by uuid over the real catalogue and a temporary asset root: the
// refusals with their exact log lines, CR LF text, a NUL byte, and loading twice.
#include <gtest/gtest.h>

#include "ApplyTestSupport.h"
#include "Assets/Catalogue.h"
#include "Ui/DocApply/UiDocAsset.h"
#include "Ui/Documents/CanvasSources.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"

using namespace docapplytest;

namespace {

class DocAsset : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        UiDoc::ForgetCanvasSources();
        EntityHandles::Instance().Clear();
        UiDirtyCanvases::Clear();
        root_ = dir_ / "Assets";
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        AssetsRepository::ClearCatalogue();
        DocStoreTest::TearDown();
    }
    // Writes the document and its sidecar, catalogues the root again, and answers the
    // path as the loader reports it.
    std::string Asset(const std::string& name, const std::string& uuid, const std::string& bytes) {
        const std::filesystem::path p = root_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        std::ofstream(p.string() + ".mt", std::ios::binary) << "uuid: " << uuid << "\n";
        AssetsRepository::ClearCatalogue();
        AssetsRepository::CatalogueDirectory(root_.generic_string());
        return p.generic_string();
    }
    struct Logged {
        UiDocAssetLoad load;
        std::string out, err;
    };
    static Logged Load(const std::string& uuid) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Logged l;
        l.load = UiDoc::LoadAsset(uuid);
        l.out = ::testing::internal::GetCapturedStdout();
        l.err = ::testing::internal::GetCapturedStderr();
        return l;
    }
    std::filesystem::path root_;
};

const std::string kDoc =
    "canvas menu space=screen\n"
    "  panel top\n"
    "    text title text=Hi\n";

TEST_F(DocAsset, UnresolvedUuidsAreRefusedWithTheTextUnchanged) {
    const std::string gone = Asset("gone.uidoc", "5A", kDoc);
    std::filesystem::remove(gone);
    Asset("here.uidoc", "5B", kDoc);
    const std::vector<uint8_t> before = DumpStore();
    for (const std::string uuid : {"", "0x77", "5a", "zz"}) {
        SCOPED_TRACE(uuid);
        const Logged l = Load(uuid);
        const std::string message =
            "no catalogued asset for uuid " + uuid + " -- is the .uidoc and its .mt sidecar present?";
        EXPECT_FALSE(l.load.ok);
        EXPECT_EQ(l.load.message, message);
        EXPECT_EQ(l.load.path, "");
        EXPECT_EQ(l.load.canvas, 0u);
        EXPECT_NE(l.err.find("[ERROR] [UiDoc] " + message + "\n"), std::string::npos) << l.err;
    }
    EXPECT_EQ(DumpStore(), before);
}

TEST_F(DocAsset, EmptyRefusedAndNulFilesChangeNothing) {
    const std::string empty = Asset("empty.uidoc", "10", "");
    std::string refused = "canvas menu space=screen\n";
    for (int i = 2; i < 12; ++i) refused += "  panel p" + std::to_string(i) + "\n";
    refused += "  panel p2\n";  // line 12 repeats a name
    const UiDocParse parsed = UiDoc::Parse(refused);
    ASSERT_FALSE(parsed.ok);
    ASSERT_EQ(parsed.line, 12u);
    const std::string bad = Asset("bad.uidoc", "11", refused);
    const std::string nul = Asset("nul.uidoc", "12", std::string("canvas menu space=screen\n  panel a\n") +
                                                         std::string("  panel b\0x\n", 11));
    const std::vector<uint8_t> before = DumpStore();
    struct Case {
        const char* uuid;
        std::string message;
    } cases[] = {
        {"10", empty + " is empty or unreadable"},
        {"11", bad + ": line 12: " + parsed.message},
        {"12", nul + " holds a NUL byte at line 3 -- a UIDOC is text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid);
        const Logged l = Load(c.uuid);
        EXPECT_FALSE(l.load.ok);
        EXPECT_EQ(l.load.message, c.message);
        EXPECT_NE(l.err.find("[ERROR] [UiDoc] " + c.message + "\n"), std::string::npos) << l.err;
        EXPECT_EQ(l.load.canvas, 0u);
        EXPECT_EQ(l.load.entities, 0u);
    }
    EXPECT_EQ(DumpStore(), before);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("menu"), 0u);
    EXPECT_EQ(UiDoc::CanvasSourceCount(), 0u);
}

TEST_F(DocAsset, CrLfDocumentLoadsAndASecondLoadUpdatesByName) {
    std::string crlf;
    for (char c : kDoc + "  image pic src=/nowhere/pic.png\n") {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const std::string path = Asset("menu.uidoc", "ABC", crlf);
    const Logged first = Load("abc");
    ASSERT_TRUE(first.load.ok) << first.load.message << first.err;
    EXPECT_EQ(first.load.message, "");
    EXPECT_EQ(first.load.path, path);
    const uint64_t canvas = EntityRegistry::Instance().FindByName("menu");
    ASSERT_NE(canvas, 0u);
    EXPECT_EQ(first.load.canvas, canvas);
    EXPECT_EQ(first.load.entities, 4u);  // the canvas and three elements
    EXPECT_NE(first.out.find("[INFO] [UiDoc] " + path + " -> canvas " + std::to_string(canvas) + " (4 entities)\n"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.err.find("[WARN] [UiDoc] " + path + ": line 4: pic: "), std::string::npos) << first.err;
    EXPECT_EQ(UiDoc::CanvasSourceOf(canvas), path);
    const uint64_t title = EntityRegistry::Instance().FindByName("title");
    ASSERT_NE(title, 0u);

    const Logged second = Load("ABC");
    ASSERT_TRUE(second.load.ok) << second.load.message;
    EXPECT_EQ(second.load.canvas, canvas);
    EXPECT_EQ(second.load.entities, 0u);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("title"), title);
    EXPECT_NE(second.out.find(" -> canvas " + std::to_string(canvas) + " (0 entities)\n"), std::string::npos);
}

}  // namespace
