#pragma once
// What the browser hands the engine at boot and after: the environment it reads, the
// host options filled with the browser's values, uidoc submission and the printing of the
// engine's warnings about a document. Main thread only.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/EngineHost.h"
#include "Shell/Window/WindowRect.h"
#include "Ui/DocApply/UiDocApply.h"

namespace Oskeldar::Brevanta::Browser {

inline constexpr std::uint32_t kPaintedWindowColour = 0x202124;

// Only with --painted-window: the window is painted this colour before the render device.
struct PaintRequest {
    std::uint32_t colour = kPaintedWindowColour;
    void (*painted)(void* user) = nullptr;  // runs once, when that window is first shown
    void* user = nullptr;
};

struct EngineBootRequest {
    std::string folder;                   // the executable's folder
    std::string screenshot;               // the --screenshot path, empty without one
    const bool* ready = nullptr;          // may the window be shown; outlives the engine
    std::string application = "Brevanta";
    std::optional<WindowRect> predicted;  // where the window will stay
    std::int32_t width = 0, height = 0;   // replaced by the predicted size when there is one
    int ui_host = 1;
    std::optional<PaintRequest> paint;    // only with --painted-window
    // Run inside the boot once the render device stands, while its worker builds the
    // pipelines (EngineHostConfig::whilePipelinesBuild).
    void (*while_pipelines_build)(void* user) = nullptr;
    void* while_pipelines_build_user = nullptr;
};

struct EngineBootResult {
    std::string text;  // empty on success
    bool ok = false;
};

// Enters the folder, points the engine at the browser's scene and screenshot, registers
// the WOFF2 decoder, and boots the engine with the window creation hook armed around it
// (finishing a boot BeginEngineBootForBrowser began).
EngineBootResult BootEngineForBrowser(const EngineBootRequest& request);
// The boot's first half with the same request (the window's place may still be unknown):
// the render device and its boot pipelines are made on a worker while the browser opens its
// first tab, whose page is fetched and compiled on the loader thread meanwhile.
EngineBootResult BeginEngineBootForBrowser(const EngineBootRequest& request);

// Sets the variable to the path; an empty path removes it. False when the system refused.
bool SetEnvironmentPath(const char* variable, std::string_view path);

// The engine host's options with the browser's values. `ready` is read by the engine
// before it shows or draws the window, and must outlive the engine.
Quorvane::EngineHostConfig MakeHostOptions(std::string_view folder, const bool& ready, std::string_view application,
                                           std::int32_t width, std::int32_t height, int ui_host,
                                           const PaintRequest* paint);

// Applies the document; `replace` spawns it anew only when it is exactly 1, any other
// value reconciles it by element name with the rows already there.
Quorvane::Ui::UiDocApplyResult SubmitUiDocument(std::string_view text, int replace);

// Tests stand a recorder in the engine's place (it may pass the document on with
// `UiDoc::Apply`); null gives documents to the engine again.
using UiDocumentSubmitter = Quorvane::Ui::UiDocApplyResult (*)(std::string_view text, int replace, void* user);
void SetUiDocumentSubmitter(UiDocumentSubmitter submitter, void* user);

// One line a warning: "<prefix>: uidoc line <N>: <name>: <message>\n".
void PrintUiDocWarnings(const Quorvane::Ui::UiDocApplyResult& result, std::string_view prefix, std::ostream& out);

}  // namespace Oskeldar::Brevanta::Browser
