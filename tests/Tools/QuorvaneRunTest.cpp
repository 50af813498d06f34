// The engine program as it ships: every case starts build/bin/quorvane-run in a child
// process from a scratch working directory outside the source tree and reads back its
// exit code, its console and its log.
#include "Support/CarriedRunDirTest.h"
#include "Support/DamagedScenes.h"
#include "Support/EngineTestSupport.h"
#include "Support/PngRead.h"
#include "Support/NonRegularFiles.h"
#include "Support/QvLocWriter.h"

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct RunResult {
    int exitCode = -1;
    std::string console;  // standard output and standard error, interleaved
};

// The cases read the engine's lines back from its log in the working directory: --log
// is added unless `log` is false.
RunResult RunProgramAs(const std::vector<std::string>& given, const std::filesystem::path& cwd,
                       const std::vector<std::string>& extraEnv, const std::string& programPath, bool log) {
    std::vector<std::string> args = given;
    if (log) args.push_back("--log");
    RunResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const std::string& e : extraEnv) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        std::string program = programPath;
        argv.push_back(program.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) result.console.append(buf, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& extraEnv = {}, const std::string& programPath = QV_RUN_PROGRAM) {
    return RunProgramAs(args, cwd, extraEnv, programPath, true);
}

// The cases that read only the boot's lines, its files and the screenshot's size step the
// screenshot's counted frames undrawn: the same boot and the same 61 frames, of which the
// last counted one and the captured one are drawn (TheUndrawnCountdownDrawsTheAllDrawnPicture
// holds that picture to the all-drawn one). Cases that read pictures, or every line of the
// whole run, draw all 61.
constexpr const char* kUndrawn = "--undrawn-countdown";
// The unattended run's picture in the working folder.
constexpr const char* kShotFlag = "--screenshot";
constexpr const char* kShotName = "quorvane-run.png";

// The command line alone (nothing boots): --help lists every option the program takes,
// each on a line of its own, and every one of them is taken; a wrong one is named.
TEST(QuorvaneRunCommandLine, HelpListsEveryOptionAndAWrongOneIsNamed) {
    const std::filesystem::path cwd = std::filesystem::temp_directory_path();
    const RunResult help = RunProgramAs({"--help"}, cwd, {}, QV_RUN_PROGRAM, false);
    EXPECT_EQ(help.exitCode, 0) << help.console;
    EXPECT_EQ(help.console.rfind("usage: quorvane-run [SCENE] ", 0), 0u) << help.console;
    const char* options[] = {"--screenshot", "--frames", "--window",   "--uidoc",    "--switch-to", "--after",
                             "--undrawn-countdown",     "--discover", "--pso-dump", "--log",       "--help"};
    for (const char* o : options) {
        SCOPED_TRACE(o);
        EXPECT_NE(help.console.find("\n  " + std::string(o) + " "), std::string::npos) << help.console;
        // Taken, not unknown; the wrong --frames after it ends every such run before a boot.
        const RunResult given = RunProgramAs({o, "--bogus", "--frames", "0"}, cwd, {}, QV_RUN_PROGRAM, false);
        EXPECT_EQ(given.console.find("unknown option " + std::string(o)), std::string::npos) << given.console;
        EXPECT_EQ(given.exitCode, std::string(o) == "--help" ? 0 : 2) << given.console;
    }
    struct Case {
        std::vector<std::string> args;
        std::string first;  // the console's first line
    };
    const Case cases[] = {
        {{"--bogus"}, "quorvane-run: unknown option --bogus"},
        {{"scene.qvscene", "--fast"}, "quorvane-run: unknown option --fast"},
        {{"--frames"}, "quorvane-run: --frames needs a value"},
        {{"--frames", "0"}, "quorvane-run: --frames takes 1 to 1000000, not '0'"},
        {{"--frames", "5x"}, "quorvane-run: --frames takes 1 to 1000000, not '5x'"},
        {{"--window", "10"}, "quorvane-run: --window takes WIDTHxHEIGHT, not '10'"},
        {{"a.qvscene", "b.qvscene"}, "quorvane-run: one scene only, but both a.qvscene and b.qvscene were given"},
        {{"--screenshot", "x.png", "--frames", "60"},
         "quorvane-run: with --screenshot, --frames needs at least 61 (the screenshot frame)"},
        {{"--undrawn-countdown"}, "quorvane-run: --undrawn-countdown goes with --screenshot"},
        {{"--uidoc", "page.uidoc", "s.qvscene"},
         "quorvane-run: --uidoc boots its own view scene, so it takes no SCENE (s.qvscene)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const RunResult r = RunProgramAs(c.args, cwd, {}, QV_RUN_PROGRAM, false);
        EXPECT_EQ(r.exitCode, 2) << r.console;
        EXPECT_EQ(r.console.substr(0, r.console.find('\n')), c.first) << r.console;
    }
}

// Each case's folder starts with the pipelines and the face earlier boots left (CarriedRunDirTest).
class QuorvaneRunTest : public QvTest::CarriedRunDirTest {
protected:
    QuorvaneRunTest() : CarriedRunDirTest(QV_RUN_PROGRAM) {}
};

// The cases about the pipeline dump, the face's cook and what a run leaves in its folder
// boot cold.
class QuorvaneRunColdTest : public QuorvaneRunTest {
protected:
    bool GivesPipelines() const override { return false; }
    bool GivesFaces() const override { return false; }
};

TEST_F(QuorvaneRunTest, BootsWithTheWholeComponentCatalogue) {
    const RunResult r = RunProgram({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir());
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Ecs] component catalogue: 80 descriptors, 78 infos, 47 UI-owned")) << r.console;
    EXPECT_TRUE(std::filesystem::is_regular_file(Dir() / "quorvane-run.png"));
}

// With the build's asset root copied into the working folder the program boots the
// sample scene from there and applies its document.
TEST_F(QuorvaneRunTest, BootsTheSampleSceneWhenNoSceneIsNamed) {
    ::unsetenv("QUORVANE_SCENE");
    std::filesystem::copy(QV_ASSET_ROOT, Dir() / "Assets", std::filesystem::copy_options::recursive);
    const RunResult r = RunProgram({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir());
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] Scene::Load complete: Assets/Scenes/SampleScene.qvscene")) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO]   1 UI document(s) applied")) << r.console;
    EXPECT_NE(r.console.find("[INFO] [UiDoc] Assets/UI/Sample.uidoc -> canvas "), std::string::npos) << r.console;
}

// The program boots with the default face of the build's asset root "core" (DejaVu Sans):
// cooked on the first run, fresh on the second.
void InstallDefaultFace(const std::filesystem::path& dir) {
    const std::filesystem::path shipped = std::filesystem::path(QV_CORE_ROOT) / "Fonts";
    std::filesystem::create_directories(dir / "core/Fonts");
    std::filesystem::copy_file(shipped / "DejaVuSans.ttf.mt", dir / "core/Fonts/DejaVuSans.ttf.mt");
    std::filesystem::create_symlink(shipped / "DejaVuSans.ttf", dir / "core/Fonts/DejaVuSans.ttf");
}

TEST_F(QuorvaneRunColdTest, BootsWithTheDefaultFace) {
    InstallDefaultFace(Dir());
    const std::string summary = " [INFO] [FontBoot] registered 1 font(s) (";
    const std::string tail = " taken as shipped, 1 atlas texture(s)) from 1 source(s) in lib; default id 1";
    const RunResult first = RunProgram({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir());
    ASSERT_EQ(first.exitCode, 0) << first.console;
    EXPECT_NE(first.console.find(summary + "1 cooked, 0 already fresh, 0" + tail), std::string::npos) << first.console;
    EXPECT_EQ(first.console.find("[ERROR] [FontBoot]"), std::string::npos) << first.console;
    EXPECT_EQ(first.console.find("no font system installed"), std::string::npos) << first.console;
    EXPECT_TRUE(std::filesystem::is_regular_file(Dir() / "lib/D3A5F0C1B2E49786.qvfont"));
    const RunResult second = RunProgram({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir());
    ASSERT_EQ(second.exitCode, 0) << second.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [FontBoot] registered 1 font(s) (0 cooked, 1 already fresh, 0" + tail))
        << second.console;
}

// A manifest that does not validate ends the program with code 1 and the manifest's
// message; nothing boots into an empty world.
TEST_F(QuorvaneRunTest, InvalidManifestExitsWithCodeOne) {
    QvTest::WriteWhole(Dir() / "bad.yaml",
                       "version: 1\narchetypes:\n  Alpha:\n    columns:\n      entity_id: UINT64\n      x: FLAOT32\n");
    const RunResult r = RunProgram({kShotFlag, kShotName}, Dir(), {"QUORVANE_ENGINE_ARCHETYPE_MANIFEST=" + (Dir() / "bad.yaml").string()});
    EXPECT_EQ(r.exitCode, 1) << r.console;
    EXPECT_NE(r.console.find("[ERROR] [DoDB] manifest validation failed: "), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("quorvane-run: the engine refused to boot: [DoDB] manifest validation failed: "),
              std::string::npos)
        << r.console;
    EXPECT_FALSE(std::filesystem::exists(Dir() / "quorvane-run.png"));
}

// The screenshot target: a previous screenshot is replaced, but an empty name or a folder
// in its place refuses the run and nothing is deleted.
TEST_F(QuorvaneRunTest, ScreenshotTargetsThatAreNotFilesAreRefused) {
    std::filesystem::create_directories(Dir() / "folder" / "keep");
    struct Case {
        std::string target;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"", 2, "quorvane-run: --screenshot needs a file name"},
        {"folder", 2, "is not a regular file"},
        {"previous.png", 0, "screenshot written to "},
    };
    QvTest::WriteWhole(Dir() / "previous.png", "not an image");
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.target + "'");
        const RunResult r = RunProgram({"--window", "160x100", kUndrawn, "--screenshot", c.target}, Dir());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.console;
        EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
    }
    EXPECT_TRUE(std::filesystem::is_directory(Dir() / "folder" / "keep"));
    EXPECT_EQ(QvTest::ReadWhole(Dir() / "previous.png").substr(1, 3), "PNG");

    // A capture the system refuses ends the run with code 1 and one line that says why,
    // in the log as on the console.
    const std::string lost = (std::filesystem::canonical(Dir()) / "gone" / "shot.png").string();
    const RunResult r = RunProgram({"--window", "160x100", kUndrawn, "--screenshot", "gone/shot.png"}, Dir());
    EXPECT_EQ(r.exitCode, 1) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [Screenshot] could not write '" + lost + "': No such file or directory"))
        << r.console;
    const std::string why = "[ERROR] quorvane-run: no screenshot was written to " + lost +
                            ": the capture failed (the [Screenshot] line above says why)";
    EXPECT_EQ(QvTest::LogCount(why), 1) << r.console;
    size_t said = 0;
    for (size_t at = r.console.find("no screenshot was written"); at != std::string::npos;
         at = r.console.find("no screenshot was written", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << r.console;
}

// The width and height in a PNG's header; zeros when the bytes are no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

// A window far larger than any screen is cut to the screen and the device's largest
// image, with one WARN; the frames and the screenshot have the size it got. Only the
// picture's size is read, so the scene is empty: the sample scene's 61 frames at the
// screen's size cost about 18 CPU seconds, an empty scene's under one.
TEST_F(QuorvaneRunTest, OversizedWindowIsClampedWithOneWarning) {
    QvTest::WriteWhole(Dir() / "empty.qvscene", "entities:\n");
    const RunResult r =
        RunProgram({"--window", "20000x20000", kUndrawn, kShotFlag, kShotName}, Dir(), {"QUORVANE_SCENE=" + (Dir() / "empty.qvscene").string()});
    ASSERT_EQ(r.exitCode, 0) << r.console;
    const std::string prefix = "[WARN] [Window] requested size 20000x20000 exceeds ";
    int warnings = 0;
    uint32_t w = 0, h = 0;
    for (const std::string& m : QvTest::LogMessages()) {
        if (m.rfind(prefix, 0) != 0) continue;
        ++warnings;
        const size_t at = m.rfind(" -- using ");
        ASSERT_NE(at, std::string::npos) << m;
        ASSERT_EQ(std::sscanf(m.c_str() + at, " -- using %ux%u", &w, &h), 2) << m;
    }
    EXPECT_EQ(warnings, 1) << r.console;
    EXPECT_GT(w, 0u);
    EXPECT_LT(w, 20000u);
    EXPECT_LT(h, 20000u);
    EXPECT_EQ(PngSize(QvTest::ReadWhole(Dir() / "quorvane-run.png")), std::make_pair(w, h));
}

// Run from a folder outside the source tree, the program finds its data beside itself:
// the engine root is the program's folder, the icons load, nothing warns.
TEST_F(QuorvaneRunTest, RunsFromAnotherFolderWithItsDataBesideIt) {
    const std::filesystem::path program = std::filesystem::canonical(QV_RUN_PROGRAM);
    const RunResult r = RunProgram({"--window", "160x100", kShotFlag, kShotName}, Dir());
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Host] engine root: " + program.parent_path().string())) << r.console;
    // The asset roots come from beside the program, whose "core" holds the icons but no
    // font; the swap chain's format (BGRA on Xvfb), the bindless UI pipeline lavapipe cannot
    // build and the empty font catalogue are expected and said at INFO.
    EXPECT_TRUE(QvTest::LogHas("[INFO] Scene::Load complete: " + program.parent_path().string() +
                               "/Assets/Scenes/SampleScene.qvscene"))
        << r.console;
    // The HRTF image the build baked beside the program is loaded from there.
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Audio] HRTF dataset 'MIT KEMAR (libmysofa default.sofa)' loaded: 1008 "
                               "directions (72 az x 14 el), 128 taps."))
        << r.console;
    for (const std::string& m : QvTest::LogMessages())
        EXPECT_TRUE(m.rfind("[WARN]", 0) != 0 && m.rfind("[ERROR]", 0) != 0) << m;
    for (const char* size : {"256", "128", "64", "48", "32", "16"}) {
        const auto png = PngSize(QvTest::ReadWhole(program.parent_path() / "core" / (std::string("appIcon-") + size + ".png")));
        EXPECT_EQ(png.first, uint32_t(std::atoi(size)));
        EXPECT_EQ(png.second, png.first);
    }
}

// Log files of the engine in a folder: quorvane.log, its history and pid-named files.
std::vector<std::string> EngineLogs(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("quorvane", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
            out.push_back(name);
    }
    return out;
}

// A page of three elements: a backdrop, a bordered box and a label in the default face.
constexpr const char* kPage =
    "canvas page space=screen refw=320 refh=200 scale=pixel scroll=none\n"
    "  panel backdrop position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=0.2,0.4,0.6,1\n"
    "  panel box position=absolute left=40 top=30 w=100 h=60 tint=1,0.5,0,1 bw=1 bc=0,0,0,1\n"
    "  text hello position=absolute left=160 top=40 w=150 h=70 text=Hello size=48 tint=1,1,1,1\n";

bool Near(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b, int within) {
    return std::abs(int(p[0]) - r) <= within && std::abs(int(p[1]) - g) <= within && std::abs(int(p[2]) - b) <= within;
}

// The boot's "assets and language" step as the program installs it: the catalogue file of
// the working folder and the language named by QUORVANE_LOCALE, with their own lines and no
// empty-slot notes; a catalogue with a bad line is refused and the boot goes on.
TEST_F(QuorvaneRunTest, BootsWithTheCatalogueFileAndTheLanguage) {
    std::filesystem::copy(QV_ASSET_ROOT, Dir() / "Assets", std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(Dir() / "Assets/Localization");
    const auto write = [&](const std::string& file, const QvTest::QvLocSource& src) {
        const std::vector<uint8_t> b = QvTest::WriteQvLoc(src);
        QvTest::WriteWhole(Dir() / "Assets/Localization" / file, std::string(b.begin(), b.end()));
    };
    write("en.qvloc", {"English", "en", {"menu.quit", "menu.start"}, {"Quit", "Start"}});
    write("de.qvloc", {"Deutsch", "de", {"menu.start"}, {"Starten"}});
    const std::string good = "asset 1A 0123456789abcdef\nurl 1A https://cdn/a\nasset 2b 0123456789abcdef\nurl 2b u\n";
    QvTest::WriteWhole(Dir() / "asset-catalogue.txt", good);
    const RunResult r = RunProgram({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir(), {"QUORVANE_LOCALE=de"});
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [AssetCatalogue] loaded 2 entrie(s) from 'asset-catalogue.txt'")) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Loc] de: 2 keys, 1 translated, 1 fell back to English, 0 empty everywhere."))
        << r.console;
    EXPECT_FALSE(QvTest::LogHas("[INFO] [Host] no asset catalogue installed: skipped"));
    EXPECT_FALSE(QvTest::LogHas("[INFO] [Host] no localization installed: skipped"));
    EXPECT_NE(QvTest::ReadWhole(Dir() / "quorvane.log").find(" MB  assets and language\n"), std::string::npos);

    QvTest::WriteWhole(Dir() / "asset-catalogue.txt", good + "url 3 x\n");
    const RunResult refused = RunProgram({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir(), {"QUORVANE_LOCALE=de"});
    EXPECT_EQ(refused.exitCode, 0) << refused.console;
    EXPECT_TRUE(QvTest::LogHas("[ERROR] [AssetCatalogue] refusing the catalogue at 'asset-catalogue.txt': "
                               "asset-catalogue.txt:5: url names asset 3, which no preceding `asset` line declares -- "
                               "resolving every asset through its built-in path instead."))
        << refused.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Loc] de: 2 keys, 1 translated, 1 fell back to English, 0 empty everywhere."));
}

// --uidoc boots the UI-only view scene, applies the document before the first frame, and
// the screenshot shows it: the backdrop's tint, the box's colour inside its one-pixel
// black border (100 px of content between borders at x 40 and 141), and white ink only
// inside the label's box.
TEST_F(QuorvaneRunTest, DrawsAUidocPageGivenOnTheCommandLine) {
    InstallDefaultFace(Dir());
    QvTest::WriteWhole(Dir() / "page.uidoc", kPage);
    const RunResult r = RunProgram({"--uidoc", "page.uidoc", "--window", "320x200", "--screenshot", "page.png"}, Dir());
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba((Dir() / "page.png").string(), rgba, w, h));
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 200u);
    auto at = [&](int x, int y) { return rgba.data() + (size_t(y) * w + size_t(x)) * 4; };
    struct Probe {
        const char* what;
        int x, y;
        uint8_t r, g, b;
    } probes[] = {
        {"backdrop", 5, 5, 51, 102, 153},        {"backdrop below the box", 90, 150, 51, 102, 153},
        {"box centre", 90, 60, 255, 128, 0},     {"box inside its left border", 41, 60, 255, 128, 0},
        {"left border", 40, 60, 0, 0, 0},        {"right border", 141, 60, 0, 0, 0},
        {"top border", 90, 30, 0, 0, 0},         {"bottom border", 90, 91, 0, 0, 0},
        {"left of the box", 39, 60, 51, 102, 153}, {"right of the box", 142, 60, 51, 102, 153},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(Near(at(p.x, p.y), p.r, p.g, p.b, 1))
            << p.what << " at " << p.x << "," << p.y << ": " << int(at(p.x, p.y)[0]) << " " << int(at(p.x, p.y)[1])
            << " " << int(at(p.x, p.y)[2]);
    int inkInside = 0, inkOutside = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = at(int(x), int(y));
            if (p[0] < 200 || p[1] < 200 || p[2] < 200) continue;
            const bool inLabel = x >= 160 && x < 310 && y >= 40 && y < 110;
            (inLabel ? inkInside : inkOutside) += 1;
        }
    EXPECT_GT(inkInside, 300) << "the five letters of Hello at 48 px";
    EXPECT_EQ(inkOutside, 0);
}

// A document the engine refuses, or one that cannot be read, ends the run with its reason.
TEST_F(QuorvaneRunTest, RefusedOrMissingDocumentsEndTheRun) {
    QvTest::WriteWhole(Dir() / "bad.uidoc", "canvas page space=screen\n  text t text=a color=1,1,1,1\n");
    const RunResult refused = RunProgram({"--uidoc", "bad.uidoc", "--window", "160x100", kShotFlag, kShotName}, Dir());
    EXPECT_EQ(refused.exitCode, 1) << refused.console;
    EXPECT_NE(refused.console.find("quorvane-run: the engine refused bad.uidoc at line 2: "), std::string::npos)
        << refused.console;
    const RunResult missing = RunProgram({"--uidoc", "none.uidoc"}, Dir());
    EXPECT_EQ(missing.exitCode, 2) << missing.console;
    EXPECT_NE(missing.console.find("quorvane-run: cannot read the document none.uidoc"), std::string::npos)
        << missing.console;
    EXPECT_FALSE(std::filesystem::exists(Dir() / "quorvane-run.png"));
}

// --discover sets the store's policy to DISCOVER at boot and the shutdown writes the dump
// into build/ under the working directory; without it nothing is written or logged.
TEST_F(QuorvaneRunTest, DiscoverSwitchWritesTheArchetypeDumpAtShutdown) {
    const std::filesystem::path dump = Dir() / "build" / "discovered-archetypes.yaml";
    const RunResult off = RunProgram({"--window", "160x100", kShotFlag, kShotName}, Dir());
    ASSERT_EQ(off.exitCode, 0) << off.console;
    EXPECT_FALSE(std::filesystem::exists(dump));
    EXPECT_EQ(off.console.find("[Discovery]"), std::string::npos) << off.console;

    const RunResult on = RunProgram({"--window", "160x100", "--discover", kShotFlag, kShotName}, Dir());
    ASSERT_EQ(on.exitCode, 0) << on.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Discovery] no undeclared archetypes at shutdown -> build/discovered-archetypes.yaml"))
        << on.console;
    const std::string text = QvTest::ReadWhole(dump);
    EXPECT_EQ(text.rfind("# Quorvane runtime archetype DISCOVERY dump -- issue #777.\n#\n", 0), 0u) << text;
    const std::string tail =
        "# session; nothing here is carried over from a previous one.\n\nversion: 1\n\n"
        "# NOTHING DISCOVERED -- every live archetype at shutdown was already\n"
        "# declared in engine.archetypes.yaml. No manifest change is needed.\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The lines of one record of a descriptor dump: its "===" line up to the empty line.
std::string DumpRecord(const std::string& file, int type) {
    const std::string head = "\n=== [" + std::to_string(type) + "] ";
    const size_t at = file.find(head);
    if (at == std::string::npos) return {};
    const size_t end = file.find("\n\n", at + 1);
    return file.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// --pso-dump FILE: boot asks for every family, the pipeline step writes the dump (folders
// made as needed), two runs give the same bytes, and the records of SolidColor and
// UiScreen match the reviewed ones. Without it there is no dump and no word of one.
TEST_F(QuorvaneRunColdTest, PsoDumpSwitchWritesTheDescriptorDump) {
    const RunResult off = RunProgram({"--window", "160x100", kShotFlag, kShotName}, Dir());
    ASSERT_EQ(off.exitCode, 0) << off.console;
    EXPECT_EQ(off.console.find("PsoDump"), std::string::npos) << off.console;
    EXPECT_EQ(off.console.find("pipeline dump switch"), std::string::npos) << off.console;
    EXPECT_EQ(off.console.find("[Boot] render features: screen-ui, world-ui, sprite-2d, vector-2d, scene-output, lit-3d, "
                               "anti-aliasing\n"),
              std::string::npos)
        << off.console;

    std::string first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const RunResult r = RunProgram({"--window", "160x100", "--pso-dump", "dumps/pso.txt", kShotFlag, kShotName}, Dir());
        ASSERT_EQ(r.exitCode, 0) << r.console;
        EXPECT_NE(r.console.find("[Boot] render features: screen-ui, world-ui, sprite-2d, vector-2d, scene-output, "
                                 "lit-3d, anti-aliasing\n"),
                  std::string::npos)
            << r.console;
        EXPECT_EQ(r.console.find("SMAA blend-weight PSO skipped"), std::string::npos) << r.console;
        EXPECT_EQ(r.console.find("SMAA lookup table"), std::string::npos) << r.console;
        const std::string text = QvTest::ReadWhole(Dir() / "dumps" / "pso.txt");
        const std::string info = "[INFO]   [PsoDump] wrote " + std::to_string(text.size()) + " bytes to " +
                                 (Dir() / "dumps" / "pso.txt").string() + " (created=";
        EXPECT_NE(r.console.find(info), std::string::npos) << r.console;
        if (run == 0) first = text;
        else EXPECT_EQ(text, first);
    }
    EXPECT_EQ(first.rfind("# Quorvane PSO descriptor dump -- issue #450 stage S0b\n# format-version: 1\n"
                          "# configuration: RELEASE\n# platform: WINDOWS\n# backend: VULKAN\n# editor-2rt-rule: inactive\n"
                          "# swapchain: color=",
                          0),
              0u);
    EXPECT_NE(first.find("\n# bindless: supported=0 nonUniformIndexing=0 tableCapacity=1024 dxcForSpirv=0\n"
                         "# textureArray: supported=1\n# pipelineTypes: 88\n"),
              std::string::npos);
    unsigned created = 0, absent = 0, duplicates = 0;
    const size_t at = first.rfind("\n# summary: created=");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(first.c_str() + at, "\n# summary: created=%u absentOrFailed=%u duplicateCreates=%u", &created,
                          &absent, &duplicates),
              3);
    EXPECT_EQ(created + absent, 88u);
    EXPECT_EQ(duplicates, 0u);
    EXPECT_NE(first.find("\n=== [87] Vec2DImageArray\n"), std::string::npos);
    const std::string r1 = "  status: ABSENT\n  reason: not built outside EDITOR: the selection wireframe overlay is drawn "
                           "only by the editor's SceneViewPanel\n";
    EXPECT_EQ(DumpRecord(first, 7), "=== [7] SelectionOutline\n" + r1);
    const std::string r5 = "  status: ABSENT\n  reason: device lacks runtime descriptor arrays "
                           "(BindlessTextureTable::IsSupported() is false; hard-false on WEB)\n";
    for (const auto& [type, name] : std::vector<std::pair<int, std::string>>{
             {26, "Sprite2DBindless"}, {36, "PBRStandardInstancedBindless"}, {45, "UiScreenBindless"}, {47, "UiWorldBindless"}})
        EXPECT_EQ(DumpRecord(first, type), "=== [" + std::to_string(type) + "] " + name + "\n" + r5);
    // The editor-only types carry their reasons.
    const std::string r2 = "not built outside EDITOR: the selection meshlet overlay is drawn only by the editor's "
                           "SceneViewPanel (#1145)";
    const std::string r3 = "editor-only Scene-view overdraw debug view (#1146): built only in EDITOR configurations";
    const std::string r4 = "editor-only Scene-view shadow-cascade tint (#1146): built only in EDITOR configurations";
    for (int t = 62; t <= 74; ++t)
        EXPECT_NE(DumpRecord(first, t).find("\n  status: ABSENT\n  reason: " + (t < 70 ? r3 : r4) + "\n"), std::string::npos)
            << t;
    EXPECT_NE(DumpRecord(first, 15).find("\n  status: ABSENT\n  reason: " + r2 + "\n"), std::string::npos);
    // Only 54 (whose bindless parent was skipped) and 85 are gaps nobody claimed: the text
    // pairs built on first use and the display-layer set are recorded creates, and the SMAA
    // blend weights, whose lookup tables are not shipped, say so.
    std::vector<int> gaps;
    for (int t = 0; t < 88; ++t)
        if (DumpRecord(first, t).find("\n  status: ABSENT\n  reason: no create was attempted and no skip reason was "
                                      "recorded -- an unclaimed gap, investigate\n") != std::string::npos)
            gaps.push_back(t);
    EXPECT_EQ(gaps, (std::vector<int>{54, 85}));
    for (int t : {48, 49, 50, 51, 52, 53, 55, 56, 57, 58, 59, 60})
        EXPECT_NE(DumpRecord(first, t).find("\n  status: CREATED\n  psoName: "), std::string::npos) << t;
    // The shipped lookup tables let the SMAA blend-weight pipeline build.
    EXPECT_NE(DumpRecord(first, 81).find("=== [81] SmaaBlendWeights\n  status: CREATED\n  psoName: SmaaBlendWeights"),
              std::string::npos)
        << DumpRecord(first, 81);
    for (const auto& [type, file] : std::vector<std::pair<int, std::string>>{{0, "SolidColor"}, {44, "UiScreen"}})
        EXPECT_EQ(DumpRecord(first, type), QvTest::ReadWhole(std::filesystem::path(QV_GOLDEN_DIR) / (file + ".pso-record")))
            << file;
}

// The sample scene's picture at 320 x 200 (its canvas's reference size, so one unit is one
// pixel): named pixels of each part, so a window of one colour, a missing image, gradient,
// border or text fails.
struct Picture {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * w + x) * 4]; }
    // Pixels of the box whose three channels are all at least `floor`.
    int Ink(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int floor) const {
        int n = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) n += At(x, y)[0] >= floor && At(x, y)[1] >= floor && At(x, y)[2] >= floor;
        return n;
    }
};

struct Box {
    uint32_t x0, y0, x1, y1;
    bool Holds(uint32_t x, uint32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
constexpr Box kTitleBox{28, 20, 170, 58}, kCaptionBox{28, 144, 280, 168};

void CheckSamplePicture(const Picture& p) {
    struct Named {
        const char* what;
        uint32_t x, y;
        uint8_t r, g, b;
        int within;
    } named[] = {
        {"backdrop, top left", 4, 4, 32, 33, 36, 1},
        {"backdrop, bottom right", 315, 195, 32, 33, 36, 1},
        {"backdrop, right of the card", 308, 100, 32, 33, 36, 1},
        {"border, left", 17, 100, 249, 196, 60, 2},
        {"border, right", 302, 100, 249, 196, 60, 2},
        {"border, top", 160, 17, 249, 196, 60, 2},
        {"border, bottom", 160, 182, 249, 196, 60, 2},
        {"card, left", 24, 100, 51, 54, 60, 1},
        {"card, right of the title", 200, 50, 51, 54, 60, 1},
        {"card, bottom right", 290, 160, 51, 54, 60, 1},
        {"image, a grey cell", 40, 80, 170, 170, 170, 3},
        {"image, another cell", 56, 96, 170, 170, 170, 3},
        {"image, its top line", 40, 72, 255, 255, 255, 3},
        {"gradient, left end", 114, 100, 251, 0, 3, 12},
        {"gradient, middle", 200, 100, 126, 0, 128, 12},
        {"gradient, right end", 285, 100, 4, 0, 251, 12},
    };
    for (const Named& n : named) {
        const uint8_t* px = p.At(n.x, n.y);
        EXPECT_TRUE(Near(px, n.r, n.g, n.b, n.within))
            << n.what << " at " << n.x << "," << n.y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    }
    // A grid line between two cells is lighter than the cells on both sides.
    int line = 0;
    for (uint32_t x = 44; x < 54; ++x) line = std::max(line, int(p.At(x, 80)[0]));
    EXPECT_GE(line, 230);
    // White title and grey caption: some ink, far less than the whole box.
    const int title = p.Ink(kTitleBox.x0, kTitleBox.y0, kTitleBox.x1, kTitleBox.y1, 200);
    EXPECT_GT(title, 150);
    EXPECT_LT(title, 1500);
    const int caption = p.Ink(kCaptionBox.x0, kCaptionBox.y0, kCaptionBox.x1, kCaptionBox.y1, 120);
    EXPECT_GT(caption, 100);
    EXPECT_LT(caption, 2000);
}

// The sample scene drawn from a scratch folder, from the program's own folder and from
// the build folder above it: the same picture each time (outside the text boxes pixel for
// pixel; inside them the same ink within 3 %).
TEST_F(QuorvaneRunTest, DrawsTheSamePictureFromAnyWorkingFolder) {
    ::unsetenv("QUORVANE_SCENE");
    const std::filesystem::path bin = std::filesystem::canonical(QV_RUN_PROGRAM).parent_path();
    std::filesystem::create_directories(Dir() / "scratch");
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"scratch", Dir() / "scratch"}, {"bin", bin}, {"build", bin.parent_path()}};
    Picture first;
    for (const auto& [name, cwd] : folders) {
        SCOPED_TRACE(name);
        const std::string shot = (Dir() / (std::string(name) + ".png")).string();
        // The console alone: a log file would land in the program's folder.
        const RunResult r = RunProgramAs({"--window", "320x200", "--screenshot", shot}, cwd, {}, QV_RUN_PROGRAM, false);
        ASSERT_EQ(r.exitCode, 0) << r.console;
        EXPECT_EQ(r.console.find("Failed to open file"), std::string::npos) << r.console;
        EXPECT_EQ(r.console.find("Asset path does not exist"), std::string::npos) << r.console;
        EXPECT_NE(r.console.find("[INFO]   1 UI document(s) applied"), std::string::npos) << r.console;
        EXPECT_NE(r.console.find("[INFO] [FontBoot] registered 1 font(s)"), std::string::npos) << r.console;
        Picture p;
        ASSERT_TRUE(QvTest::ReadPngRgba(shot, p.rgba, p.w, p.h));
        ASSERT_EQ(p.w, 320u);
        ASSERT_EQ(p.h, 200u);
        CheckSamplePicture(p);
        if (first.rgba.empty()) {
            first = p;
            continue;
        }
        size_t differ = 0;
        for (uint32_t y = 0; y < p.h; ++y)
            for (uint32_t x = 0; x < p.w; ++x)
                if (!kTitleBox.Holds(x, y) && !kCaptionBox.Holds(x, y))
                    differ += std::memcmp(p.At(x, y), first.At(x, y), 4) != 0;
        EXPECT_EQ(differ, 0u) << "pixels outside the text differ from the scratch folder's";
        for (const Box& b : {kTitleBox, kCaptionBox}) {
            const int ink = p.Ink(b.x0, b.y0, b.x1, b.y1, 120), want = first.Ink(b.x0, b.y0, b.x1, b.y1, 120);
            EXPECT_LE(std::abs(ink - want), want * 3 / 100 + 1) << "text at " << b.x0 << "," << b.y0;
        }
    }
}

// The working folder gets a folder only where something is written into it: with the
// default face cooked, "lib" holding the cooked font and nothing else; with a working
// folder whose own (empty) "core" root names no font, no folder at all.
TEST_F(QuorvaneRunColdTest, MakesNoFolderItWritesNothingTo) {
    ::unsetenv("QUORVANE_SCENE");
    auto folders = [](const std::filesystem::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_directory()) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::filesystem::path cooks = Dir() / "cooks", plain = Dir() / "plain";
    std::filesystem::create_directories(cooks);
    std::filesystem::create_directories(plain / "core");
    const std::string shot = (Dir() / "shot.png").string();
    const RunResult cooked = RunProgramAs({"--window", "160x100", kUndrawn, "--screenshot", shot}, cooks, {}, QV_RUN_PROGRAM, false);
    ASSERT_EQ(cooked.exitCode, 0) << cooked.console;
    EXPECT_EQ(folders(cooks), std::vector<std::string>{"lib"});
    std::vector<std::string> library;
    for (const auto& e : std::filesystem::directory_iterator(cooks / "lib")) library.push_back(e.path().filename().string());
    EXPECT_EQ(library, std::vector<std::string>{"D3A5F0C1B2E49786.qvfont"});

    const RunResult bare = RunProgramAs({"--window", "160x100", kUndrawn, "--screenshot", shot}, plain, {}, QV_RUN_PROGRAM, false);
    ASSERT_EQ(bare.exitCode, 0) << bare.console;
    EXPECT_NE(bare.console.find("[INFO] [FontBoot] the boot catalogue has no cooked fonts"), std::string::npos)
        << bare.console;
    EXPECT_EQ(folders(plain), std::vector<std::string>{"core"});
}

// A scene whose render list asks for the lit 3D family gets the cascade shadow map once
// from the pipeline boot; a 2D scene gets none.
TEST_F(QuorvaneRunTest, ALitSceneBootsWithTheCascadeShadowMap) {
    const std::string initialized = "[INFO] [ShadowMap] Initialized 4096x4096 D32_FLOAT x 4 cascades (256 MB)";
    struct Case {
        const char* name;
        const char* render;
        int lines;
    };
    for (const Case& c : {Case{"lit", "  -ShadowRendering\n", 1}, Case{"2D", "  -Sprite2DRendering\n", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string scene = (Dir() / (std::string(c.name) + ".qvscene")).string();
        QvTest::WriteWhole(scene, std::string("render:\n") + c.render);
        const RunResult r = RunProgramAs({"--window", "160x100", "--screenshot", (Dir() / "lit.png").string()}, Dir(),
                                         {"QUORVANE_SCENE=" + scene}, QV_RUN_PROGRAM, false);
        ASSERT_EQ(r.exitCode, 0) << r.console;
        int lines = 0;
        for (size_t at = r.console.find(initialized); at != std::string::npos; at = r.console.find(initialized, at + 1))
            ++lines;
        EXPECT_EQ(lines, c.lines) << r.console;
        EXPECT_EQ(r.console.find("no shadow map installed"), std::string::npos) << r.console;
    }
}

// The shipped program names each kind of scene line whose engine service it lacks, once,
// with the first line's place and the count; a kind whose service is built says nothing
// (sprites, material textures and reverb zones load, so they are not named). A service that
// lands takes its kind off this list.
TEST_F(QuorvaneRunTest, NamesTheSceneLinesNoServiceOfTheBuildTakes) {
    const std::string scene = (Dir() / "kinds.qvscene").string();
    QvTest::WriteWhole(scene,
                       "configs:\n"                  // 1
                       "  ImpactAudio2D:\n"          // 2
                       "entities:\n"                 // 3
                       "  Crate:\n"                  // 4
                       "    Mesh:7\n"                // 5
                       "    Material:3,4\n"          // 6
                       "    Sprite:5\n"              // 7
                       "    AudioSource:A1\n"        // 8
                       "    ParticleSystem:9\n"      // 9
                       "    ReverbZone:1\n"          // 10
                       "    Rig:5\n"                 // 11
                       "    Collider2D:box,1,1\n"    // 12
                       "    PhysicsBody2D:1\n"       // 13
                       "    Joint2D:rope,Other,2\n"  // 14
                       "  Other:\n"                  // 15
                       "    Position2D:0,0\n"        // 16
                       "    AudioSource:A2\n"        // 17
                       "lods:\n"                     // 18
                       "  -7,3\n"                    // 19
                       "shadowmeshes:\n"             // 20
                       "  -7,8\n");                  // 21
    const RunResult r =
        RunProgramAs({"--window", "160x100", "--screenshot", (Dir() / "kinds.png").string()}, Dir(),
                     {"QUORVANE_SCENE=" + scene}, QV_RUN_PROGRAM, false);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<std::string> told;
    size_t at = 0;
    while ((at = r.console.find("in this build -- skipped", at)) != std::string::npos) {
        const size_t begin = r.console.rfind("[WARN] ", at), end = r.console.find('\n', at);
        told.push_back(r.console.substr(begin, end - begin));
        at = end;
    }
    std::sort(told.begin(), told.end());
    const std::string f = "[WARN] " + scene + ":";
    std::vector<std::string> want = {
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(told, want) << r.console;
    // The repository's shaders take the Material line: uuid 3 is not catalogued.
    EXPECT_NE(r.console.find("[WARN] Invalid asset UUID 3\n"), std::string::npos) << r.console;
    // The repository's meshes take the Mesh, lods and shadowmeshes lines: 7 and 8 are not
    // catalogued.
    EXPECT_NE(r.console.find("[WARN] Invalid asset UUID 7\n"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("[WARN] Invalid asset UUID 8\n"), std::string::npos) << r.console;
    // The rig registry takes the Rig line: uuid 5 is not catalogued.
    EXPECT_NE(r.console.find("[WARN] Rig2DRegistry: uuid not cataloged: 5\n"), std::string::npos) << r.console;
    // The audio host takes the AudioSource lines now, so they are not among the skipped.
    EXPECT_EQ(r.console.find("-AudioSource on"), std::string::npos) << r.console;
    // The particle rows take the ParticleSystem line, so it is not among the skipped either.
    EXPECT_EQ(r.console.find("-ParticleSystem on"), std::string::npos) << r.console;
    // The 2D physics lines reach the attach, which refuses the body of an entity without a
    // single row in words of its own rather than composing a shape STRICT lacks.
    EXPECT_EQ(r.console.find("[Composition] VIOLATION"), std::string::npos) << r.console;
}

// A scene that cannot be read ends the run before the boot with one line naming it,
// from every working folder: a named file that is missing, a folder, a FIFO without a writer
// or a socket named as the scene (none of them waits), and the sample scene of a program
// copied away from its data.
TEST_F(QuorvaneRunTest, UnreadableScenesEndTheRunWithOneLine) {
    const std::filesystem::path bin = std::filesystem::canonical(QV_RUN_PROGRAM).parent_path();
    std::filesystem::create_directories(Dir() / "scratch");
    std::filesystem::create_directories(Dir() / "alone");
    std::filesystem::copy_file(QV_RUN_PROGRAM, Dir() / "alone" / "quorvane-run");
    const std::string shot = (Dir() / "none.png").string();
    struct Case {
        std::string what;
        std::string scene;  // QUORVANE_SCENE, "" for the sample scene
        std::string program;
        std::string named;  // the path the line names
        std::vector<std::filesystem::path> folders;
    };
    const std::vector<std::filesystem::path> every = {Dir() / "scratch", bin, bin.parent_path()};
    const QvTest::NonRegularFiles special(Dir().string(), "scene");
    const Case cases[] = {
        {"missing file", "missing.qvscene", QV_RUN_PROGRAM, "missing.qvscene", every},
        {"folder", (Dir() / "scratch").string(), QV_RUN_PROGRAM, (Dir() / "scratch").string(), every},
        {"FIFO", special.fifo, QV_RUN_PROGRAM, special.fifo, {Dir() / "scratch"}},
        {"socket", special.socket, QV_RUN_PROGRAM, special.socket, {Dir() / "scratch"}},
        // Only where the working folder has no "Assets" of its own, which would stand in.
        {"no data beside the program", "", (Dir() / "alone" / "quorvane-run").string(),
         (Dir() / "alone" / "Assets/Scenes/SampleScene.qvscene").string(), {Dir() / "scratch"}},
    };
    ::unsetenv("QUORVANE_SCENE");
    for (const Case& c : cases)
        for (const std::filesystem::path& cwd : c.folders) {
            SCOPED_TRACE(c.what + " from " + cwd.string());
            std::vector<std::string> env;
            if (!c.scene.empty()) env.push_back("QUORVANE_SCENE=" + c.scene);
            const RunResult r = RunProgramAs({"--window", "160x100", "--screenshot", shot}, cwd, env, c.program, false);
            EXPECT_EQ(r.exitCode, 1) << r.console;
            EXPECT_EQ(r.console, "quorvane-run: cannot read the scene " + c.named + "\n");
            EXPECT_FALSE(std::filesystem::exists(shot));
        }
}

// A boot scene that can be read but is no scene is found by the engine's own load on the
// boot path: the run ends after the boot with exit code 1 and one line of its own naming the
// path and why, the engine's ERROR beside it, and no picture.
TEST_F(QuorvaneRunTest, BootScenesThatAreNoSceneEndTheRunWithOneLine) {
    ::unsetenv("QUORVANE_SCENE");
    const std::string shot = (Dir() / "none.png").string();
    const std::string path = (Dir() / "damaged.qvscene").string();
    for (const QvTest::DamagedScene& d : QvTest::DamagedScenes()) {
        // A boot each: the three kinds a user meets; the loader's own test takes the rest.
        if (d.what != "a NUL byte after good lines" && d.what != "random bytes" && d.what != "an empty file") continue;
        SCOPED_TRACE(d.what);
        QvTest::WriteWhole(path, d.bytes);
        const RunResult r =
            RunProgram({"--window", "160x100", "--screenshot", shot, kUndrawn}, Dir(), {"QUORVANE_SCENE=" + path});
        EXPECT_EQ(r.exitCode, 1) << r.console;
        std::vector<std::string> own;
        for (const std::string& line : QvTest::SplitLines(r.console))
            if (line.rfind("quorvane-run:", 0) == 0) own.push_back(line);
        EXPECT_EQ(own, std::vector<std::string>{"quorvane-run: cannot load the scene " + path + ": " + d.why}) << r.console;
        EXPECT_EQ(QvTest::LogCount("[ERROR] [Scene] the boot scene '" + path + "' was not loaded: " + d.why +
                                   ". The engine goes on with an empty world."),
                  1)
            << r.console;
        EXPECT_FALSE(std::filesystem::exists(shot));
    }
}

// Without --log the engine's lines reach the console and no log file is written, neither
// in the working directory nor beside the program; with it, quorvane.log in the working
// directory holds them.
TEST_F(QuorvaneRunColdTest, WritesALogFileOnlyWithLog) {
    const std::filesystem::path program = std::filesystem::canonical(QV_RUN_PROGRAM).parent_path();
    const std::vector<std::string> before = EngineLogs(program);
    const RunResult quiet = RunProgramAs({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir(), {}, QV_RUN_PROGRAM, false);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.console;
    EXPECT_NE(quiet.console.find("[INFO] Scene::Load complete: "), std::string::npos) << quiet.console;
    EXPECT_EQ(EngineLogs(Dir()), std::vector<std::string>{});
    EXPECT_EQ(EngineLogs(program), before);

    const RunResult logged = RunProgram({"--window", "160x100", kUndrawn, kShotFlag, kShotName}, Dir());
    ASSERT_EQ(logged.exitCode, 0) << logged.console;
    EXPECT_EQ(EngineLogs(Dir()), std::vector<std::string>{"quorvane.log"});
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Host] engine root: " + program.string())) << logged.console;
    EXPECT_EQ(EngineLogs(program), before);
}

// --switch-to: the sample scene boots, the engine switches to a second scene after five
// frames and the screenshot shows the second scene's document, the path stored as the
// last scene; a broken third scene is the failed-load ERROR and nothing is stored.
TEST_F(QuorvaneRunTest, SwitchesToASecondSceneAfterFiveFrames) {
    ::unsetenv("QUORVANE_SCENE");
    std::filesystem::copy(QV_ASSET_ROOT, Dir() / "Assets", std::filesystem::copy_options::recursive);
    QvTest::WriteWhole(Dir() / "Assets/UI/Second.uidoc",
                       "canvas second space=screen refw=320 refh=200 scroll=none blend=display\n"
                       "  panel backdrop position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=0,0.501961,0,1\n"
                       "  panel block position=fixed left=40 top=40 w=100 h=60 tint=0.8,0.2,0.2,1\n");
    QvTest::WriteWhole(Dir() / "Assets/UI/Second.uidoc.mt", "uuid:5EED0000000005EC\n");
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Second.qvscene",
                       "entities:\n  ViewCamera:\n    -Camera2D:10\nupdate:\n  -UiCanvasMetrics\n  -UiHierarchy\n"
                       "  -UiLayout\nrender:\n  -UiScreenRendering\nui:\n  -5EED0000000005EC\n");
    QvTest::WriteWhole(Dir() / "Assets/Scenes/Broken.qvscene", std::string("entities:\n  X:\n", 15) + '\0' + "\x89PNG");
    const std::string shot = (Dir() / "second.png").string();
    const RunResult r = RunProgram({"--window", "320x200", "--screenshot", shot, "--switch-to",
                                    "Assets/Scenes/Second.qvscene", "--after", "5"},
                                   Dir());
    ASSERT_EQ(r.exitCode, 0) << r.console;
    // The 61st frame whatever the machine's speed: the display-layer build of the first
    // scene may still run when the switch comes.
    const std::string written = "quorvane-run: 61 frames, screenshot written to " + shot + "\n";
    EXPECT_NE(r.console.find(written), std::string::npos) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] Scene::Load complete: Assets/Scenes/SampleScene.qvscene")) << r.console;
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Scene] switching to Assets/Scenes/Second.qvscene")) << r.console;
    EXPECT_EQ(r.console.find("[ERROR]"), std::string::npos) << r.console;
    EXPECT_EQ(QvTest::ReadWhole(Dir() / "editor.last-scene.txt"), "Assets/Scenes/Second.qvscene\n");
    Picture p;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot, p.rgba, p.w, p.h));
    ASSERT_EQ(p.w, 320u);
    ASSERT_EQ(p.h, 200u);
    struct Named {
        const char* what;
        uint32_t x, y;
        uint8_t r, g, b;
    } named[] = {
        {"backdrop, top left", 4, 4, 0, 128, 0},
        {"backdrop where the sample's border was", 17, 100, 0, 128, 0},
        {"backdrop where the sample's gradient was", 200, 120, 0, 128, 0},
        {"block, top left", 42, 42, 204, 51, 51},
        {"block, bottom right", 138, 98, 204, 51, 51},
        {"backdrop right of the block", 142, 70, 0, 128, 0},
    };
    for (const Named& n : named) {
        const uint8_t* px = p.At(n.x, n.y);
        EXPECT_TRUE(Near(px, n.r, n.g, n.b, 2))
            << n.what << " at " << n.x << "," << n.y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    }

    std::filesystem::remove(Dir() / "editor.last-scene.txt");
    const RunResult broken = RunProgram({"--window", "320x200", "--screenshot", shot, "--switch-to",
                                         "Assets/Scenes/Broken.qvscene", "--after", "5"},
                                        Dir());
    ASSERT_EQ(broken.exitCode, 0) << broken.console;
    EXPECT_NE(broken.console.find(written), std::string::npos) << broken.console;
    EXPECT_EQ(QvTest::LogCount("[ERROR] [Scene] the switch to 'Assets/Scenes/Broken.qvscene' failed: the file holds a "
                               "NUL byte at offset 15, so it is not scene text. The old scene was torn down, so the "
                               "world is empty; the path was not stored as the last scene."),
              1)
        << broken.console;
    EXPECT_FALSE(std::filesystem::exists(Dir() / "editor.last-scene.txt"));
}

// A lit scene with the cube-map sky, booted from a folder that holds only the scene: the
// sky's shader and its six faces come from beside the program (nothing read back empty, no
// face missing, no ERROR), the sky is drawn from them (blue above the horizon, the brown
// ground below it, not black), and no asset root is made in the working folder.
TEST_F(QuorvaneRunTest, ALitBootDrawsTheShippedSkyFromAnyFolder) {
    constexpr uint32_t kW = 160, kH = 100;
    const std::string scene = (Dir() / "sky.qvscene").string();
    QvTest::WriteWhole(scene,
                       "configs:\n  PostProcess:passthrough=yes,tonemap=none\n"
                       "render:\n  -ViewMatrix\n  -SkyboxRendering\n  -SortedSubmissionRendering\n"
                       "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 1, 0\n    -PlayerTag\n"
                       "  Sun:\n    DirectionalLight: 0.3, -1, 0.2\n    LightColor: 1, 1, 1\n");
    const std::string shot = (Dir() / "sky.png").string();
    const RunResult r = RunProgramAs({scene, "--window", "160x100", "--screenshot", shot}, Dir(), {}, QV_RUN_PROGRAM, false);
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_NE(r.console.find("[INFO] [Skybox] cubemap faces loaded for the first lit scene"), std::string::npos)
        << r.console;
    EXPECT_EQ(r.console.find("[ERROR]"), std::string::npos) << r.console;
    EXPECT_FALSE(std::filesystem::exists(Dir() / "CoreShaders"));
    EXPECT_FALSE(std::filesystem::exists(Dir() / "Assets"));
    Picture p;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot, p.rgba, p.w, p.h));
    ASSERT_EQ(p.w, kW);
    ASSERT_EQ(p.h, kH);
    // Mean colour of a band of rows.
    const auto band = [&](uint32_t y0, uint32_t y1, int c) {
        double sum = 0;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = 0; x < kW; ++x) sum += p.At(x, y)[c];
        return sum / double((y1 - y0) * kW);
    };
    const double skyR = band(0, 20, 0), skyB = band(0, 20, 2), groundR = band(80, 100, 0), groundB = band(80, 100, 2);
    EXPECT_GT(skyB, 120.0) << "sky " << skyR << " " << band(0, 20, 1) << " " << skyB;
    EXPECT_GT(skyB, skyR + 40.0);
    EXPECT_GT(groundR, 60.0) << "ground " << groundR << " " << band(80, 100, 1) << " " << groundB;
    EXPECT_GT(groundR, groundB + 15.0);
}

// A lit scene whose sky is captured for its light, with shadows, occlusion and post
// anti-aliasing: with --undrawn-countdown only the last counted frame and the captured one
// are drawn, and the picture is the all-drawn run's, byte for byte. With the day/night clock
// the sun moves and the sky is captured again on later frames (each capture must have
// landed by the frame that polls it); without it the sky's state is the settings' alone,
// which the capture must see on the first frame, drawn or not.
TEST_F(QuorvaneRunTest, TheUndrawnCountdownDrawsTheAllDrawnPicture) {
    // Textured materials: the lit pipeline that reads the sky's captured light.
    std::filesystem::create_directories(Dir() / "Assets/Textures");
    std::filesystem::create_directories(Dir() / "Assets/Scenes");
    const std::vector<uint8_t> white(4 * 4 * 4, 255);
    ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
    QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
    constexpr uint32_t kW = 160, kH = 100;
    for (const bool clock : {true, false}) {
        SCOPED_TRACE(clock ? "day/night clock" : "no clock");
        const std::string scene = (Dir() / "Assets/Scenes/Lit.qvscene").string();
        QvTest::WriteWhole(scene,
                           std::string("configs:\n  PostProcess:tonemap=none,aa=smaa,ssao=high\n") +
                               (clock ? "  SkyClock: 0.3, 120\nupdate:\n  -SkyDayNight\n" : "update:\n") +
                               "  -WorldMatrix\n"
                               "render:\n  -ViewMatrix\n  -ShadowRendering\n  -ProceduralSkyRendering\n"
                               "  -SortedSubmissionRendering\n"
                               "entities:\n"
                               "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0.6, -5\n    Rotation2D: 5, 0\n"
                               "    -PlayerTag\n"
                               "  Sun:\n    DirectionalLight: 0.3, -1, 0.2\n    LightColor: 1, 1, 1\n"
                               "  Floor:\n    Primitive: Cube, 1\n    Position: 0, -0.05, 0\n    Rotation: 0, 0, 0\n"
                               "    Scale: 20, 0.1, 20\n    Material: 0, A11CE, 0.8, 0.8, 0.8\n"
                               "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0.5, 0\n    Rotation: 0, 45, 0\n"
                               "    Scale: 1, 1, 1\n    Material: 0, A11CE, 0.9, 0.9, 0.9\n"
                               "  Ball:\n    Primitive: Sphere, 1\n    Position: 1.8, 0.5, 0.8\n    Rotation: 0, 0, 0\n"
                               "    Scale: 1, 1, 1\n    Material: 0, A11CE, 0.9, 0.3, 0.2\n");
        Picture pictures[2];
        const char* lines[2] = {"quorvane-run: 61 frames, screenshot written to ",
                                "quorvane-run: 61 frames (2 drawn), screenshot written to "};
        // The all-drawn picture is the same on every run of the program: drawn once, the
        // second repeat's undrawn runs are held to the first one's.
        static std::map<bool, Picture> drawnPictures;
        const auto drawnBefore = drawnPictures.find(clock);
        if (drawnBefore != drawnPictures.end()) pictures[0] = drawnBefore->second;
        for (int undrawn = drawnBefore != drawnPictures.end() ? 1 : 0; undrawn < 2; ++undrawn) {
            SCOPED_TRACE(undrawn ? "undrawn countdown" : "all drawn");
            const std::string shot = (Dir() / (undrawn ? "undrawn.png" : "drawn.png")).string();
            std::vector<std::string> args = {"--window", std::to_string(kW) + "x" + std::to_string(kH), "--screenshot", shot};
            if (undrawn) args.push_back("--undrawn-countdown");
            const RunResult r = RunProgramAs(args, Dir(), {"QUORVANE_SCENE=" + scene}, QV_RUN_PROGRAM, false);
            ASSERT_EQ(r.exitCode, 0) << r.console;
            EXPECT_NE(r.console.find(lines[undrawn] + shot + "\n"), std::string::npos) << r.console;
            Picture& p = pictures[undrawn];
            ASSERT_TRUE(QvTest::ReadPngRgba(shot, p.rgba, p.w, p.h));
            ASSERT_EQ(p.w, kW);
            ASSERT_EQ(p.h, kH);
            if (!undrawn) drawnPictures[clock] = p;
        }
        size_t differ = 0;
        int most = 0;
        for (size_t i = 0; i < pictures[0].rgba.size(); ++i) {
            const int d = std::abs(int(pictures[0].rgba[i]) - int(pictures[1].rgba[i]));
            differ += d != 0;
            most = std::max(most, d);
        }
        EXPECT_EQ(differ, 0u) << "channels differ, by up to " << most << " levels";
        // The scene is in the picture: the red ball's pixels.
        int red = 0;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) red += pictures[0].At(x, y)[0] > pictures[0].At(x, y)[1] + 60;
        EXPECT_GT(red, 30);
    }
}

}  // namespace
