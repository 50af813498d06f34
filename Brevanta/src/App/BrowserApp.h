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
#include <string_view>
#include <vector>

#include "App/BrowserCommands.h"
#include "App/FrameScheduler.h"
#include "Core/Profile.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Fetchers/PageLoad.h"
#include "Loading/Loader.h"
#include "Shell/Arguments.h"
#include "Shell/DevicePresets.h"
#include "Shell/Frame/PageFrame.h"
#include "Shell/Frame/TextWindow.h"
#include "Shell/Input/KeyDispatch.h"
#include "Shell/Input/WakeSignal.h"
#include "Shell/Links/ElementPicker.h"
#include "Shell/Links/PageElementNames.h"
#include "Shell/Queries/UiQueries.h"
#include "Shell/Tabs/TabList.h"
#include "Shell/Window/NativeWindow.h"
#include "Ui/LayoutSystem/UiLayoutSystem.h"

namespace Oskeldar::Quorvane::Ui {
struct UiTextInputRecord;
}

namespace Oskeldar::Brevanta::Browser {

class AddressField;
class EngineAddressField;
class BootTimeline;
struct ScriptRun;
struct ScriptDemand;
struct ScriptStep;

// One canvas with one full-screen panel in the window's background colour.
inline constexpr std::string_view kBlankPageDocument =
    "canvas document space=screen scroll=none blend=display\n"
    "  panel blank position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=0.12549,0.129412,0.141176,1\n";

// Stops the loader thread before the process ends. A loader that ignores the stop for
// five seconds must not keep the process alive: it ends at once with the status (read
// then, so a signal during the wait counts), flushed, without the static destructors the
// loader's work may still use.
void StopLoaderBeforeExit(ThreadedLoader& loader, int (*status)());

// The layout solves between two counts, as the timings print them: "3 full (2 rebuilt by
// the hierarchy, 1 remeasured), 40 incremental, 93.0 % incremental".
std::string DescribeLayoutSolves(const Quorvane::Ui::UiLayoutSystem::SolveTotals& now,
                                 const Quorvane::Ui::UiLayoutSystem::SolveTotals& since);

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

    const TabList& Tabs() const { return tabs_; }
    std::uint64_t DocumentsApplied() const { return documents_applied_; }
    std::uint64_t PageApplications() const { return page_applications_; }

    // The notice on standard error and in the status line until it expires.
    void ShowNotice(std::string_view text);
    // One memory report block under `label` with --memory.
    void ReportMemory(std::string_view label);

    // Input, commands, clicks, hover, cursor, title, idle release and the picker
    // (AppActions.cpp).
    void HandleInput(NativeInput& input);
    void HandleClicks();
    void UpdateHover();
    void UpdateCursor();
    void UpdatePickerHover();
    void UpdateWindowTitle();
    void ReleaseIdleMemory();
    void RunCommand(const BrowserCommand& command);
    void RunChromeAction(const ChromeItem& item);
    bool HandleClipboardKey(const KeyEvent& key);
    // The page's text field that has the keyboard (the engine's text input edits it), if any.
    const Quorvane::Ui::UiTextInputRecord* FocusedPageField();
    bool PageFieldFocused();
    // What the page's focused text field holds; none when no page field has the keyboard.
    std::optional<std::string> FocusedPageFieldText();
    // Where the window sends the keys: to the browser, or past it to a focused field.
    void RouteKeyboard();
    bool SubmitOnEnter(const KeyEvent& key);
    // The link address written on the page element the entity belongs to.
    std::optional<std::string> LinkAt(std::uint64_t entity);
    void ActivateLink(std::string_view href, bool new_tab);
    void ReportPick(PointF point);
    const std::vector<std::string>& PickerLog() const { return picker_log_; }
    std::uint64_t PickerLogRevision() const { return picker_log_revision_; }

    // For the script runner; empty or absent while the page root has no scroll state.
    std::optional<float> PageScrollY();
    struct ScrollRange {
        float offset = 0, maximum = 0;
    };
    std::optional<ScrollRange> PageScrollRange();
    std::string ResolvedLinkAt(std::uint64_t entity);
    // The UI element entity the engine's input systems report under the pointer; 0 when none.
    static std::uint64_t EntityUnderPointer();
    std::vector<LinkInView> VisibleLinks();
    std::vector<ModelRect> VisibleModels();
    const std::vector<ChromeItem>& ChromeItems() const { return chrome_elements_.Items(); }

    // The script runner (AppScript.cpp).
    bool StartScript();
    void ScriptTick();
    Browser::ScriptDemand ScriptDemand() const;
    void ReportScript();
    bool RunScriptStep(const ScriptStep& step);
    void ScriptLog(std::string_view text);
    void ScriptCheck(bool pass, std::string_view text);
    bool ScriptFailed() const;
    std::string CurrentUrl() const;
    // The hang watch's stamp at each input pump; inside marks a wait in the pump.
    void StampScriptPump(bool inside);
    // After an idle wait, so that a frame time measures one frame's work.
    void ScriptIdled();
    // When the loop sleeps in expect-idle: the step's idle time starts; its end is returned.
    std::optional<std::int64_t> ScriptGoingIdle();
    // The picture the window shows, read back from a frame drawn for it: false until
    // that frame has been drawn (the next turn draws it).
    bool CaptureShownFrame(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height);
    // Every frame drawn from here on is read back, for LastDrawnFrame; none is drawn for it.
    void WatchDrawnFrames();
    // The picture the window shows: the latest frame drawn since WatchDrawnFrames, or
    // `unchanged` when none was drawn (the window still shows that).
    void LastDrawnFrame(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height,
                        const std::vector<std::uint8_t>& unchanged, std::uint32_t unchanged_width,
                        std::uint32_t unchanged_height);
    // The frame shown is the page's current picture: two turns in a row drew nothing with
    // no work pending, or the phase drew `frames` (a page that keeps drawing, as an
    // animation does, never goes quiet).
    bool ScriptPictureSettled(std::uint32_t frames) const;
    void TapKey(std::uint32_t key);

    // What this turn did, for the scheduler; updates the activity key.
    FrameActivity TakeFrameActivity(std::int64_t now);
    // The chrome, the tab's load, a scroll, an apply, models or the text window still to do.
    bool PageWorkPending() const;
    bool PageWorkBesidesLoad() const;
    // The activity's busy reasons other than UI work in flight (that work asks for the
    // frame it ends in, so it needs no frames while it runs).
    bool BusyBesidesUiWork() const;
    // The same in a shown window's loop, less a load still on the loader thread: that work
    // wakes the loop as it moves, so it needs no frames while it runs either.
    bool BusyBesidesWakingWork();
    // After the show: whether this turn's engine frame may draw. A turn in which nothing
    // moved since the last one, nothing asked for a frame and no deadline came draws nothing.
    bool ShownWindowOwesFrame();
    // At the end of a turn during expect-idle: the second turn in a row that ends settled
    // (nothing changed or busy, no UI work) marks the drawn-frame count.
    void ScriptTurnEnded(bool changed);

private:
    friend class BrowserAppTestAccess;  // the document application's tests, in process

    // The --crash-test fault, once the first load has been reported.
    void FaultForTest(Crash::CrashTestKind kind);
    // Where the window will be, at what scale (starts the windowing library); then the
    // first tab with its page on its way and the chrome built.
    void PredictWindow();
    void OpenFirstTab();
    // Until the font loads on the workers have finished (or the show budget is spent).
    void WaitForFaces();
    // Asks for the faces of the current tab's page once, if it has come in: from inside the
    // engine's boot (the pipelines' wait) and again after it.
    void RequestPageFaces();
    static void RequestPageFacesDuringBoot(void* app);
    void Frame();
    void SyncWindowSize();
    Viewport CurrentTabViewport() const;
    WindowExtent Extent() const;
    DeviceScreen Device() const;

    // The page and chrome documents.
    void ApplyPageDocument();
    void ApplyBlankPage(const Tab& tab);
    void RecordUnchanged(const Tab& tab, const PageFrameGeometry& geometry);
    bool RebuildChrome();
    void ApplyChromeDocument();
    void ApplyPendingScroll();
    // A long text preview is framed with only the blocks near the view carrying text.
    std::string_view PageTextToFrame(const LoadedPage& page, float scroll_y, float view_height);
    void MeasureTextWindow();
    void ApplyTextWindow();
    void ScrollToFragment(std::string_view fragment);
    bool PageSettled() const;
    // Whether the window may first be shown after this frame: it drew the chrome's text
    // and the startup page's (unless that is still loading after the show budget).
    bool FirstShowReady(bool ui_idle_before, std::int64_t now) const;
    // The applied page is the current tab's, has model elements and was not examined yet.
    bool PageHasUncheckedModels() const;
    // Distinct addresses of the applied page's model files that show fallback content
    // because they were missing, unrecognised, or failed in the engine when examined.
    std::vector<std::string> ModelFilesShownAsFallback() const;
    // Frame step: lays the page out again with the fallback content of models that failed.
    void ShowModelFallbacks();
    void ReportLoadTimings();
    // With BREVANTA_TEST_FRAME_LINES set, a line for each drawn frame whose page, scroll,
    // picker or menu differ from the last line's: what tests driving the real pointer wait
    // for before they click on what the frame shows; and lines with the number of glyphs
    // the texts drew as boxes and the bytes of text laid out whenever they change.
    void ReportShownFrame();

    BrowserArguments arguments_;
    ProfilePaths profile_;
    std::unique_ptr<NetworkPageFetcher> network_;
    BootTimeline& timeline_;
    WakeSignal wake_;
    InternalPageFetcher internal_;
    BrevantaPageCompiler compiler_;
    PageLoadBackend backend_;
    ThreadedLoader loader_;
    TabList tabs_;
    std::unique_ptr<AddressField> address_;
    EngineAddressField* engine_address_ = nullptr;
    std::unique_ptr<NativeWindow> window_;
    ChromeElementCache chrome_elements_;
    PageRootCache page_root_;

    // The chrome document and the inputs it was last built from.
    std::string chrome_text_;
    bool chrome_dirty_ = false;
    struct ChromeKey {
        std::uint64_t tab_revision = 0, chrome_revision = 0;
        float progress = 0;
        std::uint32_t width = 0, height = 0;
        std::uint8_t scaled = 0;
        std::uint8_t menu = 0, picker = 0, device_mode = 0, fullscreen = 0, notice_shown = 0;
        std::uint32_t device_preset = 0;
        std::string address;
        std::uint32_t caret = 0, anchor = 0;
        // The faces the chrome's texts are measured with: a title fitted by the fixed
        // advances before its face came in is fitted again once the face is there.
        std::uint64_t text_face = 0, log_face = 0;
        bool operator==(const ChromeKey&) const = default;
    };
    std::optional<ChromeKey> chrome_key_;
    std::uint64_t chrome_revision_ = 0;
    std::uint64_t documents_applied_ = 0;
    std::uint64_t page_applications_ = 0;
    float page_scroll_x_ = 0, page_scroll_y_ = 0;

    // Canvas headers of the page last framed and of the blank document.
    std::shared_ptr<const LoadedPage> header_page_;
    std::shared_ptr<const LoadedPage> faces_requested_;  // the page whose faces were asked for at start
    std::weak_ptr<const LoadedPage> images_reported_;  // the last page whose broken images were named
    // The shown page's declarative refresh, due at `due_us`; followed once, while the tab
    // still shows that page and loads nothing else.
    struct DueRefresh {
        std::uint32_t tab = 0;
        std::weak_ptr<const LoadedPage> page;
        std::int64_t due_us = 0;
    };
    std::optional<DueRefresh> due_refresh_;
    void FollowDueRefresh();
    PageCanvasHeader canvas_header_;
    PageCanvasHeader blank_header_;

    std::uint8_t open_menu_ = 0;
    bool picker_active_ = false;
    bool device_mode_ = false;
    std::uint32_t device_preset_ = 0;
    std::string status_text_;
    std::string notice_;
    std::int64_t notice_expiry_us_ = 0;

    // What the engine shows now.
    struct AppliedPage {
        bool set = false;
        std::uint32_t tab = 0;
        std::uint64_t results_applied = 0;
        ShownPage shown;
        std::shared_ptr<const LoadedPage> page;
        std::uint64_t scroll_requests = 0;
        const LoadedPage* identity = nullptr;
        const LoadedPage* models_examined = nullptr;  // the page whose model files were looked at
        PageFrameGeometry geometry;
        bool geometry_set = false;
        bool limits_told = false;  // what the page does not draw has been said
    } applied_;
    std::optional<ScrollRequest> pending_scroll_;
    struct TextWindowState {
        const LoadedPage* page = nullptr;  // the page looked at
        std::optional<TextPreview> preview;
        std::vector<float> heights;
        std::vector<std::uint8_t> measured;
        double measured_px = 0, measured_rows = 0;  // of the blocks laid out, to size the rest
        float width = 0, row = 0;  // the text's width and the row height the estimates use
        float top = 0;             // where the blocks start in the page
        BlockRange carried;
        std::uint64_t applied_frame = 0;
        bool stale = false;
        std::string text;  // the windowed page last framed
    } text_window_;
    std::uint32_t scroll_retries_ = 0;

    // The first frame after a page application, and the load lines written.
    struct FirstFrame {
        std::int64_t applied_us = 0;
        bool pending = false;
        double apply_ms = 0;
        std::uint32_t frames = 0;
        bool unchanged = false;
    } first_frame_;
    std::string last_load_line_;
    std::uint64_t loads_reported_ = 0;
    // The layout solves counted when the last load line was written and when the script's
    // last wait-load ended.
    Quorvane::Ui::UiLayoutSystem::SolveTotals solves_at_load_line_, solves_at_load_step_;
    LogicalSize logical_;

    // Window metrics.
    std::uint32_t client_width_ = 1, client_height_ = 1;
    float dpi_scale_ = 1.0f;
    std::optional<WindowRect> predicted_;

    // Run flags.
    bool running_ = true;
    bool show_allowed_ = true;
    bool draw_allowed_ = true;  // the engine's draw gate
    std::uint64_t frames_run_ = 0;
    bool window_shown_marked_ = false;
    std::int64_t first_frame_us_ = 0;     // when the frame loop began
    bool presented_shown_ = false;        // the last frame is what the shown window holds
    bool timings_printed_ = false;
    std::uint64_t typed_characters_seen_ = 0;
    bool focus_reported_ = false;
    std::uint64_t waited_request_ = 0;
    std::optional<std::int64_t> previous_frame_us_;
    ResizeDebounce resize_;

    // Commands, hover, cursor, title and the picker (AppActions.cpp).
    ShellControls MakeControls();
    // The page frame's scroll state and document rectangle, canvas pixels.
    struct PageFrameView {
        std::uint64_t root = 0;
        float scroll_x = 0, scroll_y = 0, extent_y = 0;
        float x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<PageFrameView> ReadPageFrame();
    std::optional<UiElementBox> PickAt(PointF point);
    const PageElementIndex* ElementIndex();
    // The engine entity of the part the fragment indicates: 0 for the top, none for nothing.
    std::optional<std::uint64_t> FragmentEntity(std::string_view fragment);
    void InstallWindowHooks();
    bool IsControlDown() const;
    std::optional<PickBox> pick_box_;
    bool picker_shown_ = false;
    std::vector<std::string> picker_log_;
    std::uint64_t picker_log_revision_ = 0;
    struct PickerSnapshot {
        std::optional<PointF> pointer;
        std::optional<float> scroll_x, scroll_y, content_height;
        std::uint64_t documents_applied = 0;
        bool operator==(const PickerSnapshot&) const = default;
    };
    std::optional<PickerSnapshot> picker_snapshot_;
    std::weak_ptr<const LoadedPage> index_page_;
    std::optional<PageElementIndex> element_index_;
    struct HoverKey {
        std::uint64_t entity = 0, page_applications = 0, chrome_generation = 0;
        bool operator==(const HoverKey&) const = default;
    };
    std::optional<HoverKey> hover_key_;
    std::string hovered_chrome_;
    struct CursorKey {
        std::uint32_t mouse_moves = 0;
        std::uint64_t documents_applied = 0;
        bool status = false;
        bool operator==(const CursorKey&) const = default;
    };
    std::optional<CursorKey> cursor_key_;
    struct LinkHintKey {
        std::uint64_t element = 0, page_applications = 0;
        float scroll_x = 0, scroll_y = 0, scale = 1;
        std::uint32_t width = 0, height = 0, wheel_turns = 0, unhandled_keys = 0;
        bool operator==(const LinkHintKey&) const = default;
    };
    std::optional<LinkHintKey> link_hint_key_;
    ElementRectCache link_hint_cache_;
    ChromeRect link_hover_;
    bool link_hover_shown_ = false;
    std::optional<std::uint64_t> title_revision_;
    std::string title_;
    std::string memory_release_label_;
    std::optional<std::string> submitted_this_frame_;

    // The watched counters as seen last turn, and the scheduler.
    struct ActivityKey {
        std::uint64_t messages = 0, tab_revision = 0, documents_applied = 0, chrome_revision = 0, loads_reported = 0;
        bool operator==(const ActivityKey&) const = default;
    } activity_key_;
    ActivityKey WatchedCounters() const;
    FrameScheduler scheduler_;
    // What the shown window's last turn saw, for its draw gate; owed: the last turn moved
    // something after its gate, or a deadline came.
    struct DrawKey {
        ActivityKey counters;
        std::uint32_t ui_work = 0;
        float scroll_x = 0, scroll_y = 0;  // as the last engine frame left the page
        bool operator==(const DrawKey&) const = default;
    } draw_key_;
    DrawKey CurrentDrawKey() const;
    bool draw_owed_ = true;
    // A settled screenshot run's countdown frames that change nothing go undrawn; the key
    // the last of them saw.
    bool shot_frames_undrawn_ = false;
    std::optional<DrawKey> shot_key_;
    bool ScreenshotFrameUnchanged();

    std::unique_ptr<ScriptRun> script_;
    std::int64_t stall_for_test_ms_ = 0;
    bool frame_lines_ = false;
    std::uint64_t frame_line_drawn_ = 0;
    std::uint32_t frame_line_boxes_ = 0xFFFFFFFFu;
    std::uint64_t frame_line_laid_out_ = 0;
    std::string frame_line_;
};

}  // namespace Oskeldar::Brevanta::Browser
