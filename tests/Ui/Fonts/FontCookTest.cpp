#include "Assets/Sidecar.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Fonts/FontCook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
namespace fs = std::filesystem;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontCookTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        fs::copy_file(kDejaVu, "face.ttf");
    }
    void TearDown() override {
        FontCook::SetRenameForTesting(nullptr);
        QvTest::TempDirTest::TearDown();
    }
    static bool NoCookingLeft() {
        if (!fs::exists("lib")) return true;
        for (const auto& e : fs::directory_iterator("lib"))
            if (e.path().extension() == ".cooking") return false;
        return true;
    }
};

TEST_F(FontCookTest, SettingsFromTheSidecar) {
    struct Case {
        const char* sidecar;
        const char* error;  // null: accepted
        uint16_t bakePx;
        float range;
    } cases[] = {
        {"bakePx:64\n", nullptr, 64, 8},
        {"bakePx:64px\n", nullptr, 64, 8},
        {"bakePx: 64\n", nullptr, 64, 8},
        {"bakePx:0\n", "bakePx = '0' is outside 1..512", 0, 0},
        {"bakePx:x\n", "bakePx = 'x' is not a number", 0, 0},
        {"bakePx:-1\n", "bakePx = '-1' is outside 1..512", 0, 0},
        {"bakePx:99999999999\n", "bakePx = '99999999999' is not a number", 0, 0},
        {"bakePx:513\n", "bakePx = '513' is outside 1..512", 0, 0},
        {"sdfPadding:65\n", "sdfPadding = '65' is outside 1..64", 0, 0},
        {"atlasWidth:4096\n", nullptr, 48, 8},
        {"atlasWidth:4097\n", "atlasWidth = '4097' is outside 1..4096", 0, 0},
        {"distanceRange:0\n", "distanceRange = '0' must be positive", 0, 0},
        {"distanceRange:-2\n", "distanceRange = '-2' must be positive", 0, 0},
        {"distanceRange:nan\n", "distanceRange = 'nan' must be positive", 0, 0},
        {"distanceRange:wide\n", "distanceRange = 'wide' is not a number", 0, 0},
        {"distanceRange:12.5\n", nullptr, 48, 12.5f},
        {"bakePx:\ndistanceRange:\ncharset:\n", nullptr, 48, 8},
        {"bakePx:x\nsdfPadding:65\n", "bakePx = 'x' is not a number", 0, 0},
    };
    for (const Case& c : cases) {
        QvTest::WriteWhole("face.ttf.mt", c.sidecar);
        SdfBakeSettings s;
        std::string error;
        const bool ok = FontCook::ReadSettings("face.ttf", s, error);
        EXPECT_EQ(ok, c.error == nullptr) << c.sidecar << error;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.sidecar;
        } else {
            EXPECT_EQ(s.bakePx, c.bakePx) << c.sidecar;
            EXPECT_EQ(s.distanceRange, c.range) << c.sidecar;
            EXPECT_EQ(s.charset, FontLoad::kDefaultCharset) << c.sidecar;
            EXPECT_TRUE(s.probeKerning);
        }
    }
    QvTest::WriteWhole("face.ttf.mt", "charset:nonsense-set\n");
    SdfBakeSettings s;
    std::string error;
    EXPECT_FALSE(FontCook::ReadSettings("face.ttf", s, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(FontCookTest, CooksAsTheBakeWritesAndStampsTheSidecar) {
    QvTest::WriteWhole("face.ttf.mt", "bakePx:20px\ncharset:ascii\nuuid:00AB\n");
    std::string error;
    ASSERT_EQ(FontCook::Ensure(0xAB, "face.ttf", "lib", error), CookOutcome::Cooked) << error;
    EXPECT_TRUE(NoCookingLeft());
    SdfBakeSettings settings = FontCook::DefaultSettings();
    settings.bakePx = 20;
    settings.charset = "ascii";
    SdfBakeResult baked;
    ASSERT_TRUE(SdfBake::BakeFile("face.ttf", settings, baked, error)) << error;
    ASSERT_TRUE(QvFont::WriteFile("expected.qvfont", baked.font));
    EXPECT_EQ(QvTest::ReadWhole("lib/AB.qvfont"), QvTest::ReadWhole("expected.qvfont"));

    const SidecarTree tree = Sidecar::ReadFile("face.ttf.mt");
    EXPECT_EQ(Sidecar::GetValue(tree, "uuid"), "00AB");  // kept as written
    EXPECT_EQ(Sidecar::GetValue(tree, "bakePx"), "20px");
    const SidecarTree& cook = tree.children.at("cook");
    EXPECT_EQ(Sidecar::GetValue(cook, "version"), "1");
    const std::string hash = Sidecar::GetValue(cook, "sourceHash");
    ASSERT_EQ(hash.size(), 16u);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // Another library folder (another project) cooks again, but the stamp it would write is
    // the one in place: the shared sidecar is left as it is, not written over.
    struct stat stamped {};
    ASSERT_EQ(::stat("face.ttf.mt", &stamped), 0);
    ASSERT_EQ(FontCook::Ensure(0xAB, "face.ttf", "other", error), CookOutcome::Cooked) << error;
    EXPECT_EQ(QvTest::ReadWhole("other/AB.qvfont"), QvTest::ReadWhole("expected.qvfont"));
    struct stat after {};
    ASSERT_EQ(::stat("face.ttf.mt", &after), 0);
    EXPECT_EQ(after.st_ino, stamped.st_ino) << "the sidecar was written again";
    EXPECT_EQ(after.st_mtim.tv_nsec, stamped.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, stamped.st_mtim.tv_sec);

    // Fresh until the source is touched; a deleted source keeps the cooked file fresh.
    EXPECT_EQ(FontCook::Ensure(0xAB, "face.ttf", "lib", error), CookOutcome::Fresh);
    struct stat st {};
    ASSERT_EQ(::stat("face.ttf", &st), 0);
    const struct timespec later[2] = {{st.st_mtim.tv_sec + 10, 0}, {st.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "face.ttf", later, 0), 0);
    EXPECT_EQ(FontCook::Ensure(0xAB, "face.ttf", "lib", error), CookOutcome::Cooked) << error;
    EXPECT_EQ(FontCook::Ensure(0xAB, "face.ttf", "lib", error), CookOutcome::Fresh);
    // A setting that enters the bake key makes it stale too.
    SidecarTree edited = Sidecar::ReadFile("face.ttf.mt");
    edited.Child("bakePx").value = "21";
    QvTest::WriteWhole("face.ttf.mt", Sidecar::ToText(edited));
    EXPECT_EQ(FontCook::Ensure(0xAB, "face.ttf", "lib", error), CookOutcome::Cooked) << error;
    fs::remove("face.ttf");
    EXPECT_EQ(FontCook::Ensure(0xAB, "face.ttf", "lib", error), CookOutcome::Fresh);
    EXPECT_TRUE(NoCookingLeft());
}

TEST_F(FontCookTest, NoSidecarCooksAtTheDefaults) {
    std::string error;
    ASSERT_EQ(FontCook::Ensure(0x3FA9, "face.ttf", "lib/sub", error), CookOutcome::Cooked) << error;
    QvFont font;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(QvFont::ReadFile(font, bytes, "lib/sub/3FA9.qvfont", error)) << error;
    EXPECT_EQ(font.bakePx, 48);
    EXPECT_FALSE(font.kerning.empty());
    const SidecarTree tree = Sidecar::ReadFile("face.ttf.mt");
    EXPECT_EQ(Sidecar::GetValue(tree, "uuid"), "3FA9");
    EXPECT_EQ(QvTest::ReadWhole("face.ttf.mt").find("cook:\n  sourceHash:"), 0u);
    EXPECT_NE(QvTest::ReadWhole("face.ttf.mt").find("\n  version:1\nuuid:3FA9\n"), std::string::npos);
}

TEST_F(FontCookTest, ExtensionsTheCookReads) {
    fs::copy_file("face.ttf", "CAPS.TTF");
    QvTest::WriteWhole("CAPS.TTF.mt", "charset:ascii\n");
    std::string error;
    EXPECT_EQ(FontCook::Ensure(1, "CAPS.TTF", "lib", error), CookOutcome::Cooked) << error;
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {{"face.woff", ".woff is not a font source this cook can read (.ttf, .otf)"},
                 {"dir.ttf/face", " is not a font source this cook can read (.ttf, .otf)"},
                 {"face", " is not a font source this cook can read (.ttf, .otf)"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FontCook::Ensure(2, c.path, "lib", error), CookOutcome::Failed);
        EXPECT_EQ(error, c.error);
    }
    // A source that is no font: the bake's refusal, and nothing left behind.
    QvTest::WriteWhole("junk.otf", "not a font at all");
    EXPECT_EQ(FontCook::Ensure(3, "junk.otf", "lib", error), CookOutcome::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists("lib/3.qvfont"));
    EXPECT_TRUE(NoCookingLeft());
}

int FailingRename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

TEST_F(FontCookTest, AFailedRenameKeepsThePreviousCookedFile) {
    QvTest::WriteWhole("face.ttf.mt", "charset:ascii\n");
    fs::create_directory("lib");
    QvTest::WriteWhole("lib/10.qvfont", "previous cooked bytes");
    FontCook::SetRenameForTesting(&FailingRename);
    std::string error;
    EXPECT_EQ(FontCook::Ensure(0x10, "face.ttf", "lib", error), CookOutcome::Failed);
    EXPECT_EQ(error, "could not name lib/10.qvfont.cooking as lib/10.qvfont (Invalid cross-device link)");
    EXPECT_EQ(QvTest::ReadWhole("lib/10.qvfont"), "previous cooked bytes");
    EXPECT_TRUE(NoCookingLeft());
    EXPECT_EQ(Sidecar::GetValue(Sidecar::ReadFile("face.ttf.mt"), "uuid"), "");  // not stamped

    // The real rename refuses a folder in the cooked file's place the same way.
    FontCook::SetRenameForTesting(nullptr);
    fs::create_directories("lib/20.qvfont/inside");
    EXPECT_EQ(FontCook::Ensure(0x20, "face.ttf", "lib", error), CookOutcome::Failed);
    EXPECT_EQ(error.rfind("could not name lib/20.qvfont.cooking as lib/20.qvfont (", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory("lib/20.qvfont/inside"));
    EXPECT_TRUE(NoCookingLeft());
}

TEST_F(FontCookTest, AnUnwritableSidecarIsAWarningAndTheCookCounts) {
    fs::create_directory("face.ttf.mt");  // a folder where the sidecar would go
    std::string error;
    EXPECT_EQ(FontCook::Ensure(0x30, "face.ttf", "lib", error), CookOutcome::Cooked) << error;
    EXPECT_TRUE(fs::is_regular_file("lib/30.qvfont"));
    bool warned = false;
    for (const std::string& m : QvTest::LogMessages())
        if (m == "[WARN] [FontBoot] could not record the cook of face.ttf in its sidecar (Is a directory) -- it is "
                 "cooked again at the next boot")
            warned = true;
    EXPECT_TRUE(warned);
}

}  // namespace
