// quorvane-run [SCENE]: boots the engine host on SCENE (else QUORVANE_SCENE, else the
// sample scene) and draws it in its window until the window is closed, Escape is pressed or
// the process gets SIGINT, SIGTERM or SIGHUP (then the normal shutdown runs and the status
// is 128 + the signal's number). --frames N alone runs N frames and exits. --screenshot PNG
// is the unattended run: the screenshot countdown captures the 61st drawn frame (within the
// --frames budget, 600 by default) and the program prints where the PNG went. With --uidoc
// FILE it boots the UI-only view scene beside the program instead and applies that document
// before the first frame: a way to look at a page as the engine draws it. With --discover
// the store mints tables for undeclared column sets and the shutdown writes
// build/discovered-archetypes.yaml. With --pso-dump FILE the pipeline initialisation writes
// the pipeline descriptor dump there. The engine log goes to the console only; --log also
// writes it to quorvane.log in the working directory (with the history of the previous
// runs beside it). With --switch-to FILE the engine is asked to switch to that scene before
// frame N + 1 (--after N, 0 by default; below 60 with --screenshot, so that the screenshot
// shows the result). With --undrawn-countdown the screenshot's counted frames go undrawn
// but for the last one and the captured one (EngineHostConfig::undrawnScreenshotCountdown):
// the same picture, drawn twice, not 61 times.
// The asset roots the working folder lacks are taken from beside the program, where the
// build puts them, so any working folder gives the same picture. A boot scene that cannot
// be read, or that the engine finds is no scene, ends the run with exit code 1 and one line.
#include "Assets/Catalogue.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Engine/EngineHost.h"
#include "Engine/RenderFrame.h"
#include "Engine/Scene.h"
#include "Host/ExitSignals.h"
#include "Host/FileUtils.h"
#include "Host/Redraw.h"
#include "Host/Log.h"
#include "graphics/Input/Input.h"
#include "graphics/PsoDump.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Engine/ProgramServices/UiProgramServices.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace Oskeldar::Quorvane;

namespace {

constexpr const char* kUsage =
    "usage: quorvane-run [SCENE] [--screenshot <png>] [--frames N] [--window WxH] [--uidoc <file>] [--switch-to <scene> "
    "[--after N]] [--undrawn-countdown] [--discover] [--pso-dump <file>] [--log] [--help]\n";

constexpr const char* kHelp =
    "Draws SCENE (else the scene QUORVANE_SCENE names, else Assets/Scenes/SampleScene.qvscene) in a window\n"
    "until the window is closed, Escape is pressed or the process gets SIGINT, SIGTERM or SIGHUP.\n"
    "A scene that lists FreeLookCamera flies its camera: mouse to turn, W A S D or the arrows to move,\n"
    "Q and E down and up, Shift faster, Ctrl slower.\n"
    "\n"
    "  SCENE                 the scene file to boot; wins over QUORVANE_SCENE\n"
    "  --screenshot <png>    the unattended run: capture the 61st drawn frame into <png> and exit\n"
    "  --frames N            run N frames (at 1/60 s each) and exit; with --screenshot, the run's\n"
    "                        frame budget (61 or more, 600 by default)\n"
    "  --window WxH          the window's size (960x540 by default)\n"
    "  --uidoc <file>        boot the UI-only view scene and apply this document before the first frame\n"
    "  --switch-to <scene>   switch to <scene> before frame N + 1 (--after N, 0 by default; below 60\n"
    "                        with --screenshot)\n"
    "  --after N             the frame count --switch-to waits for\n"
    "  --undrawn-countdown   with --screenshot: draw only the last counted frame and the captured one\n"
    "  --discover            mint tables for undeclared column sets; write build/discovered-archetypes.yaml\n"
    "                        at exit\n"
    "  --pso-dump <file>     write the pipeline descriptor dump into <file>\n"
    "  --log                 also write the engine log to quorvane.log in the working folder\n"
    "  --help                this text\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseInt(const char* text, int& out) {
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, out);
    return r.ec == std::errc() && r.ptr == end;
}

constexpr int kEscapeKey = 256;  // GLFW_KEY_ESCAPE

}  // namespace

int main(int argc, char** argv) {
    std::string shot;
    bool shotGiven = false;
    std::string uidocPath;
    std::string sceneArg;
    int width = 960, height = 540, frameLimit = 0;
    bool discover = false;
    bool log = false;
    bool undrawnCountdown = false;
    std::string psoDump;
    std::string switchTo;
    int switchAfter = -1;
    // Options that take a value; one given last says so by name.
    const auto takesValue = [](const std::string& a) {
        return a == "--uidoc" || a == "--pso-dump" || a == "--switch-to" || a == "--after" || a == "--screenshot" ||
               a == "--window" || a == "--frames";
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (takesValue(a) && i + 1 >= argc) {
            std::fprintf(stderr, "quorvane-run: %s needs a value\n", a.c_str());
            return Usage();
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--uidoc") {
            uidocPath = argv[++i];
        } else if (a == "--pso-dump") {
            psoDump = argv[++i];
            if (psoDump.empty()) {
                std::fprintf(stderr, "quorvane-run: --pso-dump needs a file name\n");
                return 2;
            }
        } else if (a == "--switch-to") {
            switchTo = argv[++i];
            if (switchTo.empty()) {
                std::fprintf(stderr, "quorvane-run: --switch-to needs a scene file\n");
                return 2;
            }
        } else if (a == "--after") {
            if (!ParseInt(argv[++i], switchAfter) || switchAfter < 0) {
                std::fprintf(stderr, "quorvane-run: --after needs a frame count of 0 or more, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (a == "--discover") {
            discover = true;
        } else if (a == "--log") {
            log = true;
        } else if (a == "--undrawn-countdown") {
            undrawnCountdown = true;
        } else if (a == "--screenshot") {
            shot = argv[++i];
            shotGiven = true;
        } else if (a == "--window") {
            const std::string v = argv[++i];
            const size_t x = v.find('x');
            if (x == std::string::npos || !ParseInt(v.substr(0, x).c_str(), width) ||
                !ParseInt(v.substr(x + 1).c_str(), height) || width <= 0 || height <= 0) {
                std::fprintf(stderr, "quorvane-run: --window takes WIDTHxHEIGHT, not '%s'\n", v.c_str());
                return Usage();
            }
        } else if (a == "--frames") {
            if (!ParseInt(argv[++i], frameLimit) || frameLimit < 1 || frameLimit > 1000000) {
                std::fprintf(stderr, "quorvane-run: --frames takes 1 to 1000000, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "quorvane-run: unknown option %s\n", a.c_str());
            return Usage();
        } else if (!sceneArg.empty()) {
            std::fprintf(stderr, "quorvane-run: one scene only, but both %s and %s were given\n", sceneArg.c_str(),
                         a.c_str());
            return Usage();
        } else if (a.empty()) {
            std::fprintf(stderr, "quorvane-run: the scene's name is empty\n");
            return 2;
        } else {
            sceneArg = a;
        }
    }
    if (!sceneArg.empty() && !uidocPath.empty()) {
        std::fprintf(stderr, "quorvane-run: --uidoc boots its own view scene, so it takes no SCENE (%s)\n",
                     sceneArg.c_str());
        return 2;
    }
    if (shotGiven && frameLimit != 0 && frameLimit < 61) {
        std::fprintf(stderr, "quorvane-run: with --screenshot, --frames needs at least 61 (the screenshot frame)\n");
        return 2;
    }
    if (undrawnCountdown && !shotGiven) {
        std::fprintf(stderr, "quorvane-run: --undrawn-countdown goes with --screenshot\n");
        return 2;
    }
    if (shotGiven && switchAfter >= 60) {
        std::fprintf(stderr, "quorvane-run: with --screenshot, --after needs a frame count from 0 to 59 (before the "
                             "screenshot frame)\n");
        return 2;
    }
    const int maxFrames = shotGiven ? (frameLimit != 0 ? frameLimit : 600) : frameLimit;
    if (shotGiven && shot.empty()) {
        std::fprintf(stderr, "quorvane-run: --screenshot needs a file name\n");
        return 2;
    }
    if (switchAfter >= 0 && switchTo.empty()) {
        std::fprintf(stderr, "quorvane-run: --after goes with --switch-to\n");
        return 2;
    }
    if (switchAfter < 0) switchAfter = 0;
    // Before the first log line. Absolute: the path must not follow a later change of folder.
    std::error_code logEc;
    const std::filesystem::path logPath = std::filesystem::absolute("quorvane.log", logEc);
    SetLogFilePath(log && !logEc ? logPath.string() : std::string());
    std::error_code ec;
    std::filesystem::path target;
    if (shotGiven) {
        target = std::filesystem::absolute(shot, ec);
        if (ec) {
            std::fprintf(stderr, "quorvane-run: cannot resolve the screenshot path '%s': %s\n", shot.c_str(),
                         ec.message().c_str());
            return 2;
        }
        // Only a previous screenshot (a regular file) is replaced; anything else in its place
        // is left alone and the run refused.
        const std::filesystem::file_status status = std::filesystem::symlink_status(target, ec);
        if (std::filesystem::is_regular_file(status)) {
            std::filesystem::remove(target, ec);
        } else if (std::filesystem::exists(status)) {
            std::fprintf(stderr, "quorvane-run: the screenshot target %s exists and is not a regular file\n",
                         target.string().c_str());
            return 2;
        }
    }
    std::string uidoc;
    if (!uidocPath.empty()) {
        if (!ReadWholeFile(uidocPath, uidoc)) {
            std::fprintf(stderr, "quorvane-run: cannot read the document %s\n", uidocPath.c_str());
            return 2;
        }
        const std::string view = ProgramDirectory() + "/UiView.qvscene";
        if (!std::filesystem::is_regular_file(view, ec)) {
            std::fprintf(stderr, "quorvane-run: the UI view scene %s is missing\n", view.c_str());
            return 1;
        }
        ::setenv("QUORVANE_SCENE", view.c_str(), 1);
    }
    // The scene named on the command line wins over the environment's.
    if (!sceneArg.empty()) ::setenv("QUORVANE_SCENE", sceneArg.c_str(), 1);
    AssetsRepository::SetFallbackRootFolder(ProgramDirectory());
    // The engine boots a scene it cannot read as an empty world; this program was asked
    // for a picture of that scene, so it stops before the boot.
    const std::string scene = ResolveBootScene();
    std::string sceneText;
    if (!ReadWholeFile(scene, sceneText)) {
        std::fprintf(stderr, "quorvane-run: cannot read the scene %s\n", scene.c_str());
        return 1;
    }
    // The engine's screenshot countdown runs only when this run asked for a picture.
    if (shotGiven)
        ::setenv("QUORVANE_SCREENSHOT", target.string().c_str(), 1);
    else
        ::unsetenv("QUORVANE_SCREENSHOT");
    InstallExitSignals();

    if (discover) dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    if (!psoDump.empty()) Graphics::PsoDump::MutableSettings() = {true, psoDump};
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    // The engine's audio runs on our null output device here (no sound card is opened).
    config.enableAudio = true;
    config.probeXr = false;
    config.windowWidth = width;
    config.windowHeight = height;
    config.undrawnScreenshotCountdown = undrawnCountdown;
    const BootResult boot = EngineHost::Boot(config);
    if (!boot.ok) {
        std::fprintf(stderr, "quorvane-run: the engine refused to boot: %s\n", boot.message.c_str());
        return 1;
    }
    // Read but no scene (not text, empty, no line the loader takes): the empty world it
    // booted is no picture of it.
    if (!boot.sceneFailure.empty()) {
        std::fprintf(stderr, "quorvane-run: cannot load the scene %s: %s\n", scene.c_str(), boot.sceneFailure.c_str());
        EngineHost::Shutdown();
        return 1;
    }
    if (!uidocPath.empty()) {
        const Ui::UiDocApplyResult applied = Ui::UiDoc::Apply(uidoc, false, true);
        for (const Ui::UiDocWarning& w : applied.warnings)
            std::fprintf(stderr, "%s\n", Ui::UiDoc::PrintForm("quorvane-run", w).c_str());
        if (!applied.ok) {
            std::fprintf(stderr, "quorvane-run: the engine refused %s at line %u: %s\n", uidocPath.c_str(),
                         unsigned(applied.line), applied.message.c_str());
            EngineHost::Shutdown();
            return 1;
        }
    }
    int frames = 0;
    bool stopped = false;
    bool escaped = false;
    // An unattended run steps a fixed 1/60 s so that it draws the same frames on any machine;
    // a run in a person's hands follows the clock.
    const double dt = maxFrames > 0 ? 1.0 / 60.0 : 0.0;
    while ((maxFrames == 0 || frames < maxFrames) && ExitSignal() == 0) {
        // The engine performs the switch at the start of the next frame.
        if (!switchTo.empty() && frames == switchAfter) Scene::RequestSwitch(switchTo);
        if (!EngineHost::Frame(dt)) {
            stopped = true;
            break;
        }
        ++frames;
        if (!shotGiven && Graphics::IsKeyDown(kEscapeKey)) {
            escaped = true;
            break;
        }
    }
    const int exitSignal = ExitSignal();
    if (!shotGiven) {
        EngineHost::Shutdown();
        if (exitSignal != 0) return 128 + exitSignal;
        const char* why = escaped ? " (Escape)" : stopped ? " (window closed)" : "";
        std::printf("quorvane-run: %d frames%s\n", frames, why);
        return 0;
    }
    const bool captureDue = HasScreenshotRequest();
    const uint64_t drawn = GetHostDrawStats().framesDrawn;
    EngineHost::Shutdown();
    if (exitSignal != 0) return 128 + exitSignal;
    if (!std::filesystem::is_regular_file(target, ec)) {
        // In the log too: a run read back from its log file alone must say why it failed.
        std::string why;
        if (!captureDue)
            why = "the capture failed (the [Screenshot] line above says why)";
        else if (stopped)
            why = "the engine stopped after " + std::to_string(frames + 1) + " frames, before the screenshot frame";
        else
            why = "the --frames limit of " + std::to_string(maxFrames) + " frames came before the screenshot frame";
        LogError("quorvane-run: no screenshot was written to " + target.string() + ": " + why);
        return 1;
    }
    if (undrawnCountdown)
        std::printf("quorvane-run: %d frames (%llu drawn), screenshot written to %s\n", frames + 1,
                    static_cast<unsigned long long>(drawn), target.string().c_str());
    else
        std::printf("quorvane-run: %d frames, screenshot written to %s\n", frames + 1, target.string().c_str());
    return 0;
}
