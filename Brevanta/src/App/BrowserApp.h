#pragma once
// The browser's one application object: it owns the main thread's services (the loader
// over the internal and network fetchers and the compiler, the address field, the window
// takeover, the wake pair) and runs the engine for the browser's view until the window
// closes or the frame limit is reached. Main thread only; the loader thread reaches it
// only through the wake signal.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "App/FrameScheduler.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Fetchers/PageLoad.h"
#include "Loading/Loader.h"
#include "Shell/Arguments.h"
#include "Shell/Input/KeyDispatch.h"
#include "Shell/Input/WakeSignal.h"
#include "Shell/Profile.h"
#include "Shell/Window/NativeWindow.h"

namespace Oskeldar::Brevanta::Browser {

class AddressField;
class EngineAddressField;
class BootTimeline;

class BrowserApp {
public:
    BrowserApp(const BrowserArguments& arguments, ProfilePaths profile, std::unique_ptr<NetworkPageFetcher> fetcher,
               BootTimeline& timeline);
    ~BrowserApp();
    BrowserApp(const BrowserApp&) = delete;
    BrowserApp& operator=(const BrowserApp&) = delete;

    // Boots the engine from the executable's folder and runs; the exit status.
    int Run(const std::filesystem::path& folder);

    ThreadedLoader& LoaderThread() { return loader_; }
    const AddressField* Address() const { return address_.get(); }
    const EngineAddressField* EngineAddress() const { return engine_address_; }
    std::uint64_t FrameCount() const { return frames_run_; }

    // Later parts of the shell; declared here, they do nothing yet.
    void HandleInput(NativeInput& input);
    void HandleClicks();
    void UpdateHover();
    void UpdateCursor();
    void UpdatePickerHover();
    void UpdateWindowTitle();
    void ReleaseIdleMemory();
    void RunCommand(const BrowserCommand& command);
    bool StartScript();
    void ScriptTick();
    bool ScriptDemand() const;
    void ReportScript();

    // What this turn did, for the scheduler; updates the activity key.
    FrameActivity TakeFrameActivity(std::int64_t now);

private:
    void OpenFirstTab();
    void Frame();
    void SyncWindowSize();

    BrowserArguments arguments_;
    ProfilePaths profile_;
    std::unique_ptr<NetworkPageFetcher> network_;
    BootTimeline& timeline_;
    WakeSignal wake_;
    InternalPageFetcher internal_;
    BrevantaPageCompiler compiler_;
    PageLoadBackend backend_;
    ThreadedLoader loader_;
    std::unique_ptr<AddressField> address_;
    EngineAddressField* engine_address_ = nullptr;
    std::unique_ptr<NativeWindow> window_;

    // Window metrics.
    std::uint32_t client_width_ = 1, client_height_ = 1;
    float dpi_scale_ = 1.0f;
    std::optional<WindowRect> predicted_;

    // Run flags.
    bool running_ = true;
    bool show_allowed_ = true;
    std::uint64_t frames_run_ = 0;
    bool window_shown_marked_ = false;
    bool timings_printed_ = false;
    std::uint64_t typed_characters_seen_ = 0;
    std::optional<std::int64_t> previous_frame_us_;
    bool resize_pending_ = false;
    std::int64_t last_size_change_us_ = 0;

    // The watched counters as seen last turn, and the scheduler.
    struct ActivityKey {
        std::uint64_t messages = 0, tab_revision = 0, documents_applied = 0, chrome_revision = 0, loads_reported = 0;
    } activity_key_;
    FrameScheduler scheduler_;
};

}  // namespace Oskeldar::Brevanta::Browser
