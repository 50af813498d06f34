// The application object and its run; see BrowserApp.h.
#include "App/BrowserApp.h"
#include "App/ScriptRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>

#include "Core/BootTimeline.h"
#include "Core/Breadcrumbs.h"
#include "Core/Crash/CrashHandler.h"
#include "Core/ExitSignals.h"
#include "Core/ProcessInfo.h"
#include "Core/ProgramLine.h"
#include "Engine/EngineHost.h"
#include "Host/MonotonicClock.h"
#include "Host/Redraw.h"
#include "Jobs/JobScheduler.h"
#include "Shell/Engine/BrowserBoot.h"
#include "Shell/Engine/EngineWork.h"
#include "Shell/Engine/WindowHook.h"
#include "Shell/Fields/AddressFields.h"
#include "Shell/Queries/UiQueries.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/GlyphMasks/MaskRule.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

constexpr const char* kBrowserProgram = "brevanta-browser";

void MarkPainted(void* user) {
    auto* timeline = static_cast<BootTimeline*>(user);
    timeline->Begin(kBootPaintedWindow);
    timeline->End(kBootPaintedWindow);
}

void MarkFirstInput(void* user) { static_cast<BootTimeline*>(user)->End(kBootFirstInput); }

// The engine's redraw requests (a worker's job done, say) wake the loop's wait.
WakeSignal* g_engine_wake = nullptr;
void WakeOnEngineWork() {
    if (g_engine_wake) g_engine_wake->Wake();
}

// Width and height from a PNG's IHDR chunk, when the file starts as a PNG does.
std::optional<std::pair<std::uint32_t, std::uint32_t>> PngSize(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const unsigned char kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int i = 0; i < 8; ++i)
        if (head[i] != kSignature[i] || head[8 + i] != kIhdr[i]) return std::nullopt;
    const auto be32 = [&](int at) {
        return (std::uint32_t(head[at]) << 24) | (std::uint32_t(head[at + 1]) << 16) |
               (std::uint32_t(head[at + 2]) << 8) | std::uint32_t(head[at + 3]);
    };
    return std::make_pair(be32(16), be32(20));
}

}  // namespace

void StopLoaderBeforeExit(ThreadedLoader& loader, int (*status)()) {
    if (loader.StopAndJoin(5000)) return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    std::quick_exit(status());
}

BrowserApp::BrowserApp(const BrowserArguments& arguments, ProfilePaths profile,
                       std::unique_ptr<NetworkPageFetcher> fetcher, BootTimeline& timeline)
    : arguments_(arguments),
      profile_(std::move(profile)),
      network_(std::move(fetcher)),
      timeline_(timeline),
      internal_(*network_, profile_.profile.string()),
      compiler_(&timeline),
      backend_(internal_, compiler_),
      loader_(backend_, LoaderOptions{2000, true}),
      tabs_(loader_,
            ComputeTabViewport(WindowExtent{arguments.window_width, arguments.window_height, kToolbarHeight, 0}, {},
                               arguments.media_preferences),
            nullptr) {
    blank_header_ = ParsePageCanvasHeader(kBlankPageDocument);
    wake_.Create();
    Core::SetExitSignalWake(wake_.EventDescriptor());
    loader_.on_result = [this] { wake_.Wake(); };
    if (arguments_.address_stub) {
        address_ = std::make_unique<CommandLineAddressField>(arguments_.url);
    } else if (std::unique_ptr<EngineAddressField> engine = MakeQuorvaneAddressField()) {
        engine_address_ = engine.get();
        address_ = std::move(engine);
    } else {
        address_ = std::make_unique<EditableAddressField>();
    }
}

BrowserApp::~BrowserApp() {
    if (g_engine_wake == &wake_) g_engine_wake = nullptr;
    Core::SetExitSignalWake(-1);
    if (window_) window_->Release();
    window_.reset();
    address_.reset();
}

void BrowserApp::PredictWindow() {
    timeline_.Begin(kBootFirstTab);
    predicted_ = PredictWindowRect(static_cast<std::int32_t>(arguments_.window_width),
                                   static_cast<std::int32_t>(arguments_.window_height));
    dpi_scale_ = predicted_->scale;
    logical_ = ToLogicalSize(static_cast<std::uint32_t>(std::max(predicted_->width, 1)),
                             static_cast<std::uint32_t>(std::max(predicted_->height, 1)), dpi_scale_);
}

void BrowserApp::OpenFirstTab() {
    tabs_.SetViewport(CurrentTabViewport());
    tabs_.OpenTab("brevanta:newtab", true);
    if (arguments_.url.empty() || arguments_.address_stub) {
        address_->Focus();
        if (const Tab* tab = tabs_.CurrentTab()) address_->SetUrl(tabs_.AddressText(*tab));
    }
    if (!arguments_.url.empty()) {
        timeline_.Begin(kBootStartupPage);
        tabs_.Navigate(arguments_.url);
    }
    loader_.PrepareSession();
    timeline_.End(kBootFirstTab);
    timeline_.Begin(kBootChromeBuilt);
    RebuildChrome();
    timeline_.End(kBootChromeBuilt);
}

WindowExtent BrowserApp::Extent() const {
    return WindowExtent{logical_.width, logical_.height, kToolbarHeight, logical_.scaled};
}

DeviceScreen BrowserApp::Device() const { return DeviceScreenOf(device_mode_, device_preset_); }

Viewport BrowserApp::CurrentTabViewport() const {
    Viewport v = ComputeTabViewport(Extent(), Device(), arguments_.media_preferences);
    v.device_pixel_ratio = dpi_scale_;
    return v;
}

void BrowserApp::SyncWindowSize() {
    if (!window_) return;
    const auto w = static_cast<std::uint32_t>(std::max(window_->ClientWidth(), 1));
    const auto h = static_cast<std::uint32_t>(std::max(window_->ClientHeight(), 1));
    const float scale = window_->Scale();
    if (w != client_width_ || h != client_height_ || scale != dpi_scale_) {
        client_width_ = w;
        client_height_ = h;
        dpi_scale_ = scale;
        Crash::Breadcrumbs::Global().Add(Crash::BreadcrumbKind::WindowSize, w, h, {});
        // The render targets follow every size at once; the page's viewport waits.
        ResizeCamera2DTargets(client_width_, client_height_);
        logical_ = ToLogicalSize(client_width_, client_height_, dpi_scale_);
        resize_.Changed(SteadyMicroseconds());
    }
    if (resize_.Due(SteadyMicroseconds())) tabs_.SetViewport(CurrentTabViewport());
}

// Long enough for a page on a near server to come in and be laid out; a slower one is
// shown in a window that already has its chrome.
constexpr std::int64_t kFirstShowBudgetUs = 3'000'000;
// The longest wait between frames that draw nothing, should a finished piece of work not ask
// for a frame.
constexpr std::int64_t kGatedFrameWaitMs = 16;

bool BrowserApp::FirstShowReady(bool ui_idle_before, std::int64_t now) const {
    // A run of a fixed number of frames cannot wait for anything.
    if (arguments_.frames != 0 || now - first_frame_us_ >= kFirstShowBudgetUs) return true;
    // Faces, glyphs, icons and pictures still on their way would be drawn in later frames.
    if (chrome_dirty_ || !ui_idle_before || PendingUiWork() != 0) return false;
    const Tab* tab = tabs_.CurrentTab();
    if (!tab) return true;
    // A page shown while its images are still on their way is ready to be seen.
    if (!tab->Idle() && tab->load_kind != LoadKind::LayOutAgain && !tab->shown_early) return false;
    return !tab->page || applied_.page == tab->page;
}

bool BrowserApp::PageWorkBesidesLoad() const {
    const Tab* tab = tabs_.CurrentTab();
    return chrome_dirty_ || first_frame_.pending || pending_scroll_.has_value() ||
           (tab && tab->page && applied_.page != tab->page) || PageHasUncheckedModels() || text_window_.stale;
}

bool BrowserApp::PageWorkPending() const {
    const Tab* tab = tabs_.CurrentTab();
    return (tab && !tab->Idle()) || PageWorkBesidesLoad();
}

bool BrowserApp::BusyBesidesUiWork() const {
    return arguments_.frames != 0 || !show_allowed_ || !window_shown_marked_ || PageWorkPending();
}

bool BrowserApp::BusyBesidesWakingWork() {
    if (arguments_.frames != 0 || !show_allowed_ || !window_shown_marked_ || PageWorkBesidesLoad()) return true;
    // A load still on the loader thread wakes the loop at each stage, early piece and at its
    // end; one the loader is done with waits for this thread's poll.
    const Tab* tab = tabs_.CurrentTab();
    return tab && !tab->Idle() && loader_.State(tab->request_id) == LoadStage::Done;
}

BrowserApp::ActivityKey BrowserApp::WatchedCounters() const {
    ActivityKey key;
    key.messages = window_ ? window_->messages : 0;
    key.tab_revision = tabs_.Revision();
    key.documents_applied = documents_applied_;
    key.chrome_revision = chrome_revision_;
    key.loads_reported = loads_reported_;
    return key;
}

BrowserApp::DrawKey BrowserApp::CurrentDrawKey() const {
    DrawKey key;
    key.counters = WatchedCounters();
    key.ui_work = PendingUiWork();
    key.scroll_x = page_scroll_x_;
    key.scroll_y = page_scroll_y_;
    return key;
}

bool BrowserApp::ShownWindowOwesFrame() {
    const DrawKey key = CurrentDrawKey();
    // Always taken, so that the engine's next request wakes the idle wait.
    const bool asked = TakeEngineFrameRequest();
    bool busy = BusyBesidesWakingWork();
    if (script_) busy = busy || ScriptDemand().draw;
    const bool owed = draw_owed_ || asked || busy || !(key == draw_key_);
    draw_key_ = key;
    draw_owed_ = false;
    return owed;
}

FrameActivity BrowserApp::TakeFrameActivity(std::int64_t now) {
    FrameActivity a;
    const ActivityKey key = WatchedCounters();
    a.changed = !(key == activity_key_);
    activity_key_ = key;
    // Only a shown window sleeps through a load: before the show, or under a frame limit,
    // BusyBesidesWakingWork is busy as BusyBesidesUiWork is.
    a.busy = BusyBesidesWakingWork() || PendingUiWork() != 0;
    if (notice_expiry_us_ > now) a.deadline = Earliest(a.deadline, notice_expiry_us_);
    // The timings are printed at the latest 10 s after the first input, loaded or not.
    if (arguments_.timings && !timings_printed_)
        if (const std::optional<BootSpan> input = timeline_.Span(kBootFirstInput)) {
            const std::int64_t left = static_cast<std::int64_t>(input->end + 10'000'000) -
                                      static_cast<std::int64_t>(timeline_.Now());
            a.deadline = Earliest(a.deadline, now + std::max<std::int64_t>(left, 0));
        }
    a.deadline = Earliest(a.deadline, resize_.Deadline());
    if (script_) {
        const Browser::ScriptDemand script = ScriptDemand();
        a.busy = a.busy || script.busy;
        a.deadline = Earliest(a.deadline, script.deadline);
    }
    // The caret's blink: the wake comes at the turn the engine armed, so a slow frame does
    // not push every later turn back by its own length.
    if ((engine_address_ && engine_address_->IsFocused()) || PageFieldFocused())
        a.deadline = Earliest(a.deadline, EngineRedrawDeadlineUs().value_or(now + 530'000));
    return a;
}

bool BrowserApp::ScreenshotFrameUnchanged() {
    const DrawKey key = CurrentDrawKey();
    const bool asked = TakeEngineFrameRequest();
    // The frame limit keeps BusyBesidesUiWork busy in such a run: the page's own work here.
    bool busy = PageWorkPending();
    if (script_) busy = busy || ScriptDemand().busy;
    // A focused field's caret blink is left out: under the frame limit it follows the fixed
    // time step, so the capture, which is always drawn, shows the caret as every-frame runs do.
    // A notice's end is not waited for: the chrome rebuilt without it is a document
    // applied, which the key counts, so the frames while it shows keep the same picture.
    const bool timed = resize_.Deadline().has_value();
    const bool same = shot_key_ && *shot_key_ == key && key.ui_work == 0 && !asked && !busy && !timed;
    shot_key_ = key;
    return same;
}

void BrowserApp::Frame() {
    const std::uint64_t applied_before = documents_applied_;
    StampScriptPump(false);
    Quorvane::EngineHost::PumpEvents();
    StampScriptPump(false);
    if (window_) {
        NativeInput input = window_->TakeInput();
        HandleInput(input);
    }
    // A reload answered at once (unchanged, or from the store) is shown in this frame.
    if (const Tab* tab = tabs_.CurrentTab();
        tab && !tab->Idle() && tab->load_kind == LoadKind::Reload && tab->request_id != waited_request_) {
        waited_request_ = tab->request_id;
        const std::int64_t until = SteadyMicroseconds() + 6'000;
        while (loader_.State(tab->request_id) != LoadStage::Done) {
            const std::int64_t left = until - SteadyMicroseconds();
            if (left <= 0) break;
            wake_.WaitFor(static_cast<std::uint32_t>((left + 999) / 1000));
        }
    }
    tabs_.Poll();
    FollowDueRefresh();
    for (std::string& error : tabs_.TakePendingErrors()) ShowNotice(error);
    if (tabs_.LastTabClosed() && window_) window_->RequestClose();
    if (std::optional<std::string> submitted = address_->TakeSubmitted()) {
        Crash::Breadcrumbs::Global().Add(Crash::BreadcrumbKind::AddressField, 0, 0, "submit");
        tabs_.Navigate(*submitted);
    }
    if (const Tab* tab = tabs_.CurrentTab()) address_->SetUrl(tabs_.AddressText(*tab));
    if (address_->IsFocused() != focus_reported_) {
        focus_reported_ = address_->IsFocused();
        Crash::Breadcrumbs::Global().Add(Crash::BreadcrumbKind::AddressField, 0, 0, focus_reported_ ? "focus" : "blur");
    }
    SyncWindowSize();
    ApplyPageDocument();
    ApplyPendingScroll();
    ApplyTextWindow();
    UpdateHover();
    UpdateCursor();
    UpdatePickerHover();
    ApplyChromeDocument();
    UpdateWindowTitle();
    RouteKeyboard();
    if (frames_run_ == 0) {
        timeline_.Begin(kBootFirstFrame);
        first_frame_us_ = SteadyMicroseconds();
    }
    // The time step: measured and clamped to 0 .. 1 s, or a fixed 1/60 s under a frame
    // limit, so that a limited run draws the same frames on any machine.
    const std::int64_t now = SteadyMicroseconds();
    double dt = 1.0 / 60.0;
    if (arguments_.frames == 0 && previous_frame_us_)
        dt = std::clamp(static_cast<double>(now - *previous_frame_us_) / 1e6, 0.0, 1.0);
    previous_frame_us_ = now;
    // Before the show the engine's frame waits for the faces on their way: laid out
    // without them, the page would be laid out again in the frame they land in.
    if (!window_shown_marked_ && show_allowed_ && arguments_.frames == 0 && window_) WaitForFaces();
    const bool ui_idle = PendingUiWork() == 0;
    // A window not shown yet draws only the frame it first holds: no frame while the page
    // or its faces, glyphs and pictures are still on their way, nor in the turn a document
    // was applied (its work starts in the engine's frame); those frames would be thrown away.
    if (window_shown_marked_ && arguments_.frames == 0)
        draw_allowed_ = show_allowed_ && ShownWindowOwesFrame();
    else
        draw_allowed_ = show_allowed_ && (window_shown_marked_ || arguments_.frames != 0 ||
                                          now - first_frame_us_ >= kFirstShowBudgetUs ||
                                          (documents_applied_ == applied_before && FirstShowReady(ui_idle, now)));
    if (shot_frames_undrawn_ && window_shown_marked_ && draw_allowed_ && ScreenshotFrameUnchanged())
        Quorvane::EngineHost::OfferUndrawnScreenshotFrame();
    running_ = Quorvane::EngineHost::Frame(dt);
    ++frames_run_;
    if (!window_shown_marked_ && show_allowed_ && FirstShowReady(ui_idle, SteadyMicroseconds())) {
        window_shown_marked_ = true;
        Quorvane::JobScheduler::SetBackgroundLowered(true);
        timeline_.End(kBootFirstFrame);
        timeline_.Begin(kBootWindowShown);
        timeline_.Begin(kBootFirstInput);
        const bool activate = arguments_.script.empty();
        if (!ShowEngineWindow(activate, &MarkFirstInput, &timeline_)) timeline_.End(kBootFirstInput);
        timeline_.End(kBootWindowShown);
        ReportMemory("the window shown");
    }
    // The frame just presented is what the window shows once mapped.
    presented_shown_ = window_shown_marked_;
    if (arguments_.timings && !timings_printed_) {
        const Tab* tab = tabs_.CurrentTab();
        const std::optional<BootSpan> input = timeline_.Span(kBootFirstInput);
        if (input && (timeline_.Span(kBootStartupPage) || !tab || tab->Idle() ||
                      timeline_.Now() >= input->end + 10'000'000)) {
            timings_printed_ = true;
            std::string report;
            timeline_.Report(report);
            std::cerr << report;
        }
    }
    if (engine_address_) {
        engine_address_->SyncFromEngine();
        if (window_) typed_characters_seen_ = window_->typed_characters;
        // Enter already submitted this text in this frame.
        if (std::optional<std::string> submitted = engine_address_->TakeSubmitted();
            submitted && submitted != submitted_this_frame_) {
            Crash::Breadcrumbs::Global().Add(Crash::BreadcrumbKind::AddressField, 0, 0, "submit");
            tabs_.Navigate(*submitted);
        }
    }
    submitted_this_frame_.reset();
    ReportLoadTimings();
    ReleaseIdleMemory();
    ShowModelFallbacks();
    // The page root's scroll is remembered for the tab while nothing else steers it.
    if (const std::uint64_t root = page_root_.PageFrame()) {
        Quorvane::Ui::UiStore::UiScrollState scroll;
        Quorvane::Ui::UiStore::UiDocumentRect rect;
        if (Quorvane::Ui::UiStore::GetElementScroll(root, scroll) &&
            Quorvane::Ui::UiStore::GetElementDocumentRect(root, rect)) {
            page_scroll_x_ = scroll.x;
            page_scroll_y_ = scroll.y;
            const Tab* tab = tabs_.CurrentTab();
            if (!pending_scroll_ && tab && applied_.set && applied_.tab == tab->id) {
                const float most = std::max(0.0f, scroll.extentY - rect.height);
                tabs_.RememberScroll(tab->id, scroll.y, most > 0 ? scroll.y / most : 0.0f);
            }
        } else {
            page_scroll_x_ = page_scroll_y_ = 0;
        }
    }
    MeasureTextWindow();
    ReportShownFrame();
    HandleClicks();
    // A press in this frame may have focused a field: the keys polled next are its.
    RouteKeyboard();
    if (!arguments_.script.empty()) ScriptTick();
    if (arguments_.crash_test && loads_reported_ != 0) {
        const Crash::CrashTestKind kind = *arguments_.crash_test;
        arguments_.crash_test.reset();
        Crash::Breadcrumbs::Global().Add(Crash::BreadcrumbKind::Mark, 0, 0, "crash-test");
        FaultForTest(kind);
    }
}

void BrowserApp::WaitForFaces() {
    using Quorvane::Ui::UiFonts::UnfinishedLoadCount;
    const std::int64_t until = first_frame_us_ + kFirstShowBudgetUs;
    while (UnfinishedLoadCount() != 0 && Core::ExitSignal() == 0) {
        const std::int64_t left = until - SteadyMicroseconds();
        if (left <= 0) break;
        // A load that finishes after the bits are taken asks for a frame, which wakes the wait.
        Quorvane::TakeRedrawBits(Quorvane::SteadyNowNs());
        if (UnfinishedLoadCount() == 0) break;
        IdleWait(*window_, wake_, std::min<std::int64_t>(kGatedFrameWaitMs, (left + 999) / 1000));
        Quorvane::EngineHost::PumpEvents();
    }
}

void BrowserApp::RequestPageFaces() {
    tabs_.Poll();
    const Tab* tab = tabs_.CurrentTab();
    if (!tab || !tab->page || tab->page == faces_requested_) return;
    faces_requested_ = tab->page;
    Quorvane::Ui::UiDoc::RequestFaces(PageUidocText(*tab->page));
}

void BrowserApp::RequestPageFacesDuringBoot(void* app) {
    // The faces need the render device (their glyphs are baked for it) but no pipeline, and
    // the main thread would only wait here for the device worker's pipelines. The chrome's
    // go first, as their documents are applied in that order: each ask names its own text's
    // code points, and the applies then find their faces covering them.
    BrowserApp& self = *static_cast<BrowserApp*>(app);
    // The environment is set by now; the first frame's extraction takes the answer.
    Quorvane::Ui::MaskRule::DecideAhead();
    if (!self.chrome_text_.empty()) Quorvane::Ui::UiDoc::RequestFaces(self.chrome_text_);
    self.RequestPageFaces();
}

void BrowserApp::FaultForTest(Crash::CrashTestKind kind) {
    if (kind == Crash::CrashTestKind::Loader) {
        loader_.Post([] { Crash::RaiseCrashTestFault(Crash::CrashTestKind::Loader); });
        return;
    }
    Crash::RaiseCrashTestFault(kind);
}

int BrowserApp::Run(const std::filesystem::path& folder) {
    std::filesystem::path screenshot;
    if (!arguments_.screenshot.empty()) {
        std::error_code ec;
        screenshot = std::filesystem::absolute(arguments_.screenshot, ec);
        if (ec) screenshot = arguments_.screenshot;
        std::filesystem::remove(screenshot, ec);
    }
    frame_lines_ = ReadEnvironmentVariable("BREVANTA_TEST_FRAME_LINES").has_value();
    // A screenshot run shows (and draws) nothing until the page has settled.
    show_allowed_ = screenshot.empty();
    draw_allowed_ = show_allowed_;

    EngineBootRequest request;
    request.folder = folder.string();
    request.screenshot = screenshot.string();
    request.ready = &draw_allowed_;
    request.application = "Brevanta";
    request.ui_host = 1;
    // The render device and its pipelines are made on the engine's worker while the first
    // tab opens and its page is fetched and compiled on the loader thread: nothing of the
    // two meets before the page is first applied. The window is predicted first: its
    // windowing library's start would wait on the device's libraries as they load.
    PredictWindow();
    request.predicted = predicted_;
    // Until the window is shown, the background jobs (faces, glyphs, the display layer's
    // pipelines) are what its first frame waits for: they run at the program's priority.
    Quorvane::JobScheduler::SetBackgroundLowered(false);
    timeline_.Begin(kBootEngine);
    EngineBootResult boot = BeginEngineBootForBrowser(request);
    OpenFirstTab();
    // The engine ends a boot it cannot go on with itself: the loader, already at work on
    // the first page, stops before the exit takes the static state from under it.
    if (arguments_.painted_window) request.paint = PaintRequest{kPaintedWindowColour, &MarkPainted, &timeline_};
    request.while_pipelines_build = &RequestPageFacesDuringBoot;
    request.while_pipelines_build_user = this;
    if (boot.ok) boot = BootEngineForBrowser(request);
    if (!boot.ok) {
        std::cerr << kBrowserProgram << ": " << boot.text << "\n";
        return 1;
    }
    // The engine's boot may have put handlers of its own in place of ours.
    Crash::EnsureTopLevelFilter();
    timeline_.End(kBootEngine);
    g_engine_wake = &wake_;
    Quorvane::SetMainLoopWakeHook(&WakeOnEngineWork);
    // A page that came in during the boot has its faces loading on the workers while the
    // window is placed and the documents are applied, rather than from its apply on.
    RequestPageFaces();
    timeline_.Begin(kBootWindowPlaced);
    if (window_) window_->Release();
    window_ = NativeWindow::TakeOver(FindEngineWindow());
    if (!window_) {
        Quorvane::EngineHost::Shutdown();
        std::cerr << kBrowserProgram << ": Quorvane opened no window to take over\n";
        return 1;
    }
    window_->CentreOnWorkArea(static_cast<std::int32_t>(arguments_.window_width),
                              static_cast<std::int32_t>(arguments_.window_height));
    InstallWindowHooks();
    SyncWindowSize();
    resize_.Clear();
    ResizeCamera2DTargets(client_width_, client_height_);
    tabs_.SetViewport(CurrentTabViewport());
    timeline_.End(kBootWindowPlaced);
    // The chrome goes in before the page: its apply then walks its own rows alone.
    if (const Tab* tab = tabs_.CurrentTab()) address_->SetUrl(tabs_.AddressText(*tab));
    ApplyChromeDocument();
    if (!arguments_.script.empty() && !StartScript()) {
        window_->Release();
        window_.reset();
        Quorvane::EngineHost::Shutdown();
        return 1;
    }

    if (!screenshot.empty()) {
        const std::int64_t give_up = SteadyMicroseconds() + 60'000'000;
        std::uint64_t turns = 0, loading = 0, quiet = 0;
        bool settled = false;
        while (SteadyMicroseconds() <= give_up && Core::ExitSignal() == 0) {
            Frame();
            ++turns;
            if (PageSettled() && PendingUiWork() == 0) {
                if (++quiet >= 4) {
                    settled = true;
                    break;
                }
            } else {
                quiet = 0;
                ++loading;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!settled && Core::ExitSignal() == 0) {
            const std::uint32_t in_flight = PendingUiWork() + (PageSettled() ? 0 : 1);
            std::cerr << kBrowserProgram << ": " << in_flight << " loads still in flight after " << turns << " frames\n";
            window_->Release();
            window_.reset();
            Quorvane::EngineHost::Shutdown();
            return 1;
        }
        if (settled)
            Core::ProgramDetail("loads settled after " + std::to_string(turns) + " frames, " +
                                std::to_string(loading) + " of them loading");
        show_allowed_ = true;
        // The countdown's frames that would draw the last frame's picture again are counted
        // undrawn; the switch draws every one, to compare the two.
        shot_frames_undrawn_ = !ReadEnvironmentVariable("BREVANTA_TEST_DRAW_EVERY_FRAME").has_value();
    }
    const std::uint64_t drawn_before = Quorvane::GetHostDrawStats().framesDrawn;

    std::uint64_t frames = 0;
    // A signal is a window close: the loop ends and the normal exit runs.
    while (running_ && Core::ExitSignal() == 0) {
        if (arguments_.frames != 0 && frames >= arguments_.frames) break;
        Frame();
        ++frames;
        if (!running_ || Core::ExitSignal() != 0) break;
        const std::int64_t now = SteadyMicroseconds();
        const FrameActivity activity = TakeFrameActivity(now);
        const SchedulerDecision next = scheduler_.Next(activity, now);
        // A counter moved after this turn's gate, or a deadline (a caret's blink, a notice's
        // end) came: the next turn draws.
        if (activity.changed || (activity.deadline && *activity.deadline <= now)) draw_owed_ = true;
        ScriptTurnEnded(activity.changed);
        if (!next.run_now) {
            const std::optional<std::int64_t> deadline = Earliest(next.deadline, ScriptGoingIdle());
            StampScriptPump(true);
            IdleWait(*window_, wake_, WaitMilliseconds(deadline, SteadyMicroseconds()));
            StampScriptPump(false);
            if (deadline && SteadyMicroseconds() >= *deadline) draw_owed_ = true;
            ScriptIdled();
        } else if (!draw_allowed_ && PendingUiWork() != 0 && (!window_shown_marked_ || !BusyBesidesWakingWork())) {
            // Nothing is drawn before the faces, glyphs and pictures of the first frame are
            // in, nor in a shown window while only such work runs: the loop waits for a
            // worker to finish one (its redraw request wakes it) rather than turning empty
            // frames. A request taken here is the next frame's to draw.
            if (Quorvane::TakeRedrawBits(Quorvane::SteadyNowNs()) != 0 && window_shown_marked_) draw_owed_ = true;
            StampScriptPump(true);
            IdleWait(*window_, wake_, kGatedFrameWaitMs);
            StampScriptPump(false);
        }
    }
    const int script_status = ScriptFailed() ? 1 : 0;
    ReportScript();

    ReportMemory("exit");
    if (arguments_.timings) {
        const UiQueryCounters& q = UiQueryCounters::Instance();
        std::cerr << kBrowserProgram << ": asked DoDB by name in " << frames_run_ << " frames: " << q.entities_found
                  << " entities found, " << q.entity_names << " entity names, " << q.shown_boxes << " shown boxes\n";
        const Quorvane::Ui::UiLayoutSystem::SolveTotals& solves = Quorvane::Ui::UiLayoutSystem::Totals();
        std::string layout = std::string(kBrowserProgram) + ": layout solves in the run: " +
                             DescribeLayoutSolves(solves, {}) + "\n";
        if (script_)
            layout += std::string(kBrowserProgram) + ": layout solves after the script's last wait-load: " +
                      DescribeLayoutSolves(solves, solves_at_load_step_) + "\n";
        std::cerr << layout;
    }
    if (!screenshot.empty()) {
        Core::ProgramDetail(std::to_string(PendingUiWork()) + " asset loads in flight at capture");
        Core::ProgramDetail("drew " + std::to_string(Quorvane::GetHostDrawStats().framesDrawn - drawn_before) + " of " +
                            std::to_string(frames) + " frames after the loads settled");
    }
    window_->Release();
    window_.reset();
    WindowCreationHook::Hide();
    Quorvane::EngineHost::Shutdown();

    // Interrupted, the run wrote no picture, and main says which signal ended it.
    if (Core::ExitSignal() != 0) return script_status;
    if (!screenshot.empty()) {
        const auto size = PngSize(screenshot);
        if (size && frames == arguments_.frames) {
            std::cout << kBrowserProgram << ": " << size->first << "x" << size->second << " " << screenshot.string() << "\n";
            return 0;
        }
        std::cerr << kBrowserProgram << ": Quorvane wrote no screenshot to " << screenshot.string() << "\n";
        return 1;
    }
    return script_status;
}

}  // namespace Oskeldar::Brevanta::Browser
