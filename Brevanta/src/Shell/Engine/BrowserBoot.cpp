// The browser's boot options and document calls into the engine; see BrowserBoot.h.
#include "Shell/Engine/BrowserBoot.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "Compile/Woff2.h"
#include "Shell/Engine/WindowHook.h"
#include "Ui/Fonts/FontLoad.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

bool ReadReadyFlag(void* user) { return *static_cast<const bool*>(user); }

}  // namespace

bool SetEnvironmentPath(const char* variable, std::string_view path) {
    if (path.empty()) return unsetenv(variable) == 0;
    return setenv(variable, std::string(path).c_str(), 1) == 0;
}

Quorvane::EngineHostConfig MakeHostOptions(std::string_view folder, const bool& ready, std::string_view application,
                                           std::int32_t width, std::int32_t height, int ui_host,
                                           const PaintRequest* paint) {
    Quorvane::EngineHostConfig c;
    c.appName = std::string(application);
    c.iconPath = (std::filesystem::path(std::string(folder)) / "brevanta-256.png").string();
    c.windowWidth = width;
    c.windowHeight = height;
    c.windowMode = paint ? 2 : 1;
    c.windowBackground = paint ? paint->colour : 0;
    if (ui_host == 1) {
        c.uiFootprint = 1;
        c.presentPacing = 1;
    }
    // Every page and the chrome are display-blended canvases.
    c.displayLayersAtBoot = true;
    // Its first frame draws the chrome and the page: the other post passes can follow it.
    c.laterPostPassesAfterFirstFrame = true;
    c.drawGate = &ReadReadyFlag;
    c.drawGateUserData = const_cast<bool*>(&ready);  // read only, through ReadReadyFlag
    c.noDefaultScene = false;
    c.runMode = 0;
    c.enableAudio = false;
    c.probeXr = false;
    return c;
}

namespace {

// What both halves of the boot set up: the environment the engine reads and its folder.
std::string EnterEngineFolder(const EngineBootRequest& request) {
    // An inherited screenshot path must never reach the engine.
    SetEnvironmentPath("QUORVANE_SCREENSHOT", request.screenshot);
    // A picture is a file, not a view on this desktop's panel: its text takes grey coverage
    // whatever subpixel order the desktop names, so that it looks the same everywhere.
    if (!request.screenshot.empty()) setenv("QUORVANE_UI_TEXT_SUBPIXEL", "off", 1);
    if (request.folder.empty() || chdir(request.folder.c_str()) != 0) return "cannot enter " + request.folder;
    SetEnvironmentPath("QUORVANE_SCENE", (std::filesystem::path(request.folder) / "BrevantaView.qvscene").string());
    Quorvane::Ui::FontLoad::SetWoff2Decoder(&Compile::Woff2DecodeCallback);
    return {};
}

Quorvane::EngineHostConfig OptionsOf(const EngineBootRequest& request) {
    static const bool kAlwaysReady = true;
    const bool& ready = request.ready ? *request.ready : kAlwaysReady;
    const PaintRequest* paint = request.paint ? &*request.paint : nullptr;
    std::int32_t width = request.width, height = request.height;
    if (request.predicted) {
        width = request.predicted->width;
        height = request.predicted->height;
    }
    Quorvane::EngineHostConfig c =
        MakeHostOptions(request.folder, ready, request.application, width, height, request.ui_host, paint);
    c.whilePipelinesBuild = request.while_pipelines_build;
    c.whilePipelinesBuildUserData = request.while_pipelines_build_user;
    return c;
}

}  // namespace

EngineBootResult BeginEngineBootForBrowser(const EngineBootRequest& request) {
    if (std::string failure = EnterEngineFolder(request); !failure.empty()) return {failure, false};
    const Quorvane::BootResult begun = Quorvane::EngineHost::BeginBoot(OptionsOf(request));
    if (!begun.ok) return {"Quorvane refused to boot: " + begun.message, false};
    return {{}, true};
}

EngineBootResult BootEngineForBrowser(const EngineBootRequest& request) {
    if (std::string failure = EnterEngineFolder(request); !failure.empty()) return {failure, false};
    const PaintRequest* paint = request.paint ? &*request.paint : nullptr;
    WindowCreationHook::Arm(request.application, request.predicted, paint);
    const Quorvane::BootResult boot = Quorvane::EngineHost::Boot(OptionsOf(request));
    WindowCreationHook::Disarm();
    if (!boot.ok) return {"Quorvane refused to boot: " + boot.message, false};
    return {{}, true};
}

namespace {
UiDocumentSubmitter g_submitter = nullptr;
void* g_submitter_user = nullptr;
}  // namespace

void SetUiDocumentSubmitter(UiDocumentSubmitter submitter, void* user) {
    g_submitter = submitter;
    g_submitter_user = user;
}

Quorvane::Ui::UiDocApplyResult SubmitUiDocument(std::string_view text, int replace) {
    if (g_submitter) return g_submitter(text, replace, g_submitter_user);
    return Quorvane::Ui::UiDoc::Apply(text, false, replace == 1);
}

void PrintUiDocWarnings(const Quorvane::Ui::UiDocApplyResult& result, std::string_view prefix, std::ostream& out) {
    for (const auto& w : result.warnings) out << Quorvane::Ui::UiDoc::PrintForm(prefix, w) << '\n';
}

}  // namespace Oskeldar::Brevanta::Browser
