// The application's page and chrome documents, decided in process by a real application
// object: its tab model, loader, fetcher and compiler load pages from a loopback server,
// and what it hands the engine goes to a recorder, which can refuse a document or pass it
// on to the UI runtime's tables (the second half of the cases).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "App/BrowserApp.h"
#include "Core/BootTimeline.h"
#include "Core/ProcessInfo.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Shell/Engine/BrowserBoot.h"
#include "Shell/Frame/PageFrame.h"
#include "Shell/Queries/UiQueries.h"
#include "Support/LoopbackPeers.h"
#include "Ui/DocApply/ApplyTestSupport.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/NodeRows/UiNodeRows.h"

namespace Oskeldar::Brevanta::Browser {

// The application's private steps, called one at a time as the frame step calls them.
class BrowserAppTestAccess {
public:
    explicit BrowserAppTestAccess(BrowserApp& app) : app_(app) {}

    // The first tab on `url` in a window of w x h, as the frame after the engine's first
    // frame finds it.
    void Open(const std::string& url, std::uint32_t w, std::uint32_t h) {
        app_.logical_ = LogicalSize{w, h, 0};
        app_.frames_run_ = 1;
        app_.tabs_.SetViewport(app_.CurrentTabViewport());
        app_.tabs_.OpenTab(url, true);
        app_.loader_.PrepareSession();
    }
    TabList& Tabs() { return app_.tabs_; }
    // Polls the tab model until the current tab is idle with a page.
    bool Settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            app_.tabs_.Poll();
            const Tab* tab = app_.tabs_.CurrentTab();
            if (tab && tab->Idle() && tab->page) return true;
            app_.wake_.WaitFor(50);
        }
        return false;
    }
    void ApplyPage() { app_.ApplyPageDocument(); }
    void ApplyChrome() { app_.ApplyChromeDocument(); }
    bool RebuildChrome() { return app_.RebuildChrome(); }
    void ApplyPendingScroll() { app_.ApplyPendingScroll(); }
    void ScrollToFragment(std::string_view fragment) { app_.ScrollToFragment(fragment); }
    void ShowNotice(std::string_view text) { app_.ShowNotice(text); }
    void ReportLoadTimings() { app_.ReportLoadTimings(); }
    void ShowModelFallbacks() { app_.ShowModelFallbacks(); }
    bool PageHasUncheckedModels() const { return app_.PageHasUncheckedModels(); }
    // The one model element the UI tables hold, 0 without one.
    static std::uint64_t ModelElement() {
        using namespace Oskeldar::Quorvane;
        const Ecs::DoDB::TableHandle elements = Ecs::DoDB::TableHandle::FromName("UiElement");
        const Ecs::DoDB::ColumnView ids = elements.Found() ? elements.GetColumn("entity_id") : Ecs::DoDB::ColumnView{};
        if (!ids.data) return 0;
        const auto* entity = static_cast<const std::uint64_t*>(ids.data);
        Ui::UiModelDescription d;
        for (std::uint64_t i = 0; i < elements.RowCount(); ++i)
            if (Ui::UiModelState::Instance().DescribeElement(entity[i], d)) return entity[i];
        return 0;
    }
    // The window's logical size changes; the page's viewport follows only on request.
    void SetWindow(std::uint32_t w, std::uint32_t h) { app_.logical_ = LogicalSize{w, h, 0}; }
    void LayOutForWindow() { app_.tabs_.SetViewport(app_.CurrentTabViewport()); }
    void SetDevice(bool on, std::uint32_t preset) {
        app_.device_mode_ = on;
        app_.device_preset_ = preset;
    }
    void SetPageScroll(float y) { app_.page_scroll_y_ = y; }
    void SetPendingScroll(ScrollRequest r) {
        app_.pending_scroll_ = std::move(r);
        app_.scroll_retries_ = 0;
    }
    bool HasPendingScroll() const { return app_.pending_scroll_.has_value(); }
    const std::string& Notice() const { return app_.notice_; }
    bool FirstFramePending() const { return app_.first_frame_.pending; }
    std::uint64_t PageRoot() { return app_.page_root_.PageFrame(); }
    std::string CurrentPageText() const {
        const Tab* tab = app_.tabs_.CurrentTab();
        return tab && tab->page && tab->page->compiled ? tab->page->compiled->translation.text : std::string();
    }
    // The geometry the current page is framed with for the window and device now.
    PageFrameGeometry GeometryNow() const {
        return ComputePageFrameGeometry(app_.Extent(), app_.Device(), ParsePageCanvasHeader(CurrentPageText()));
    }

private:
    BrowserApp& app_;
};

}  // namespace Oskeldar::Brevanta::Browser

namespace {

namespace fs = std::filesystem;
using namespace Oskeldar::Brevanta::Browser;
using Oskeldar::Quorvane::Ui::UiDocApplyResult;

struct Submission {
    std::string text;
    int replace = 0;
    UiDocApplyResult result;
    bool Chrome() const { return text.rfind("canvas BrowserChrome", 0) == 0; }
};

// Stands in the engine's place for SubmitUiDocument.
struct Recorder {
    std::vector<Submission> calls;
    bool forward = false;    // hand every document on to the UI runtime
    std::string refuse;      // refuse documents containing this text, at line 3
    static UiDocApplyResult Submit(std::string_view text, int replace, void* user) {
        auto& self = *static_cast<Recorder*>(user);
        UiDocApplyResult r;
        if (!self.refuse.empty() && text.find(self.refuse) != std::string_view::npos) {
            r.ok = false;
            r.line = 3;
            r.message = "the recorder refuses it";
        } else if (self.forward) {
            r = Oskeldar::Quorvane::Ui::UiDoc::Apply(text, false, replace == 1);
        } else {
            r.ok = true;
        }
        self.calls.push_back({std::string(text), replace, r});
        return r;
    }
    std::vector<Submission> Pages() const {
        std::vector<Submission> out;
        for (const Submission& s : calls)
            if (!s.Chrome()) out.push_back(s);
        return out;
    }
    std::size_t ChromeCount() const { return calls.size() - Pages().size(); }
};

// Counts of a line in standard error, captured for the test.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The translator refuses a page nested deeper than the engine's 64 levels, so the deepest
// page it accepts is the one whose framing (one panel more) pushes its innermost lines past
// the limit.
constexpr int kDeepLevels = 61;

std::string Nested(int levels) {
    std::string page = "<!doctype html><html><body>";
    for (int i = 0; i < levels; ++i) page += "<div>";
    page += "deep";
    for (int i = 0; i < levels; ++i) page += "</div>";
    return page + "<p>after</p></body></html>";
}

class DocumentApplication : public docapplytest::DocStoreTest {
protected:
    void SetUp() override {
        docapplytest::DocStoreTest::SetUp();
        char pattern[] = "/tmp/br-app-docs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "site");
        const auto write = [&](const char* name, const std::string& text) { std::ofstream(root_ / "site" / name) << text; };
        // The narrow window's media query makes the page laid out again differ from the wide one.
        write("a.html",
              "<!doctype html><html><head><style>p { color: #333 } @media (max-width: 1100px) { p { color: #c00 } }"
              "</style></head><body><h1>Alpha</h1><p>one</p><p>two</p></body></html>");
        write("b.html", "<!doctype html><html><body><h2>Beta</h2><ul><li>x</li><li>y</li></ul></body></html>");
        write("refused.html", "<!doctype html><html><body><p>refuse-me</p></body></html>");
        write("deep.html", Nested(kDeepLevels));
        write("c.html",
              "<!doctype html><html><head><link rel=stylesheet href=c.css></head><body><h1>Gamma</h1>"
              "<img src=picture.png width=160 height=120><p>three</p></body></html>");
        write("c.css", "h1 { color: #246 }");
        // Binary glTF by its header and first chunk's head, which is all the compile checks.
        write("broken.glb", std::string("glTF\x02\0\0\0\x40\0\0\0\x2c\0\0\0JSON", 20) + std::string(44, 'z'));
        write("m.html", "<!doctype html><html><body><h1>Model</h1><model src=broken.glb style=\"width:200px;height:100px\">"
                        "<p>fallback words</p></model></body></html>");
        fs::copy_file(fs::path(BR_RUN_PAGE_DIR) / "picture.png", root_ / "site" / "picture.png");
        // Style sheets are asked again on every use, so a changed sheet is seen at once.
        const std::string servers = "  types { text/html html; text/css css; image/png png; model/gltf-binary glb; }\n  server {\n"
                                    "    listen 127.0.0.1:@PORT0@;\n    root " +
                                    (root_ / "site").string() + ";\n    location ~ [.]css$ { expires epoch; }\n  }\n";
        server_ = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec((root_ / "nginx").string(), servers, 1));
        if (server_->Missing()) GTEST_SKIP() << server_->Failure();
        ASSERT_TRUE(server_->Ready()) << server_->Failure();
        base_ = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";

        timeline_ = std::make_unique<BootTimeline>(MicrosecondsSinceProcessStart(), &SteadyMicroseconds);
        BrowserArguments arguments;
        arguments.profile = (root_ / "T").string();
        arguments.timings = true;
        const auto pid = static_cast<std::uint32_t>(getpid());
        ProfilePaths paths = MakeProfilePaths(root_ / "T", pid, false);
        FetcherSettings settings;
        settings.http3 = false;
        settings.page_store = false;
        settings.memory = std::make_shared<TabMemory>();
        std::unique_ptr<NetworkPageFetcher> fetcher = MakeNetworkPageFetcher(paths, pid, settings, timeline_.get());
        ASSERT_NE(fetcher, nullptr);
        app_ = std::make_unique<BrowserApp>(arguments, paths, std::move(fetcher), *timeline_);
        access_ = std::make_unique<BrowserAppTestAccess>(*app_);
        SetUiDocumentSubmitter(&Recorder::Submit, &recorder_);
        saved_ = std::cerr.rdbuf(err_.rdbuf());
    }
    void TearDown() override {
        if (saved_) std::cerr.rdbuf(saved_);
        SetUiDocumentSubmitter(nullptr, nullptr);
        access_.reset();
        if (app_) {
            EXPECT_TRUE(app_->LoaderThread().StopAndJoin(5000));
        }
        app_.reset();
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
        docapplytest::DocStoreTest::TearDown();
    }
    // Opens the page in a w x h window, waits for it, applies it.
    void OpenAndApply(const std::string& page, std::uint32_t w = 1280, std::uint32_t h = 800) {
        access_->Open(base_ + page, w, h);
        ASSERT_TRUE(access_->Settle()) << page;
        access_->ApplyPage();
    }
    void Load(const std::string& page) {
        access_->Tabs().Navigate(base_ + page);
        ASSERT_TRUE(access_->Settle()) << page;
    }
    std::string Err() const { return err_.str(); }

    fs::path root_;
    std::string base_;
    std::unique_ptr<QvTest::PeerProcess> server_;
    std::unique_ptr<BootTimeline> timeline_;
    std::unique_ptr<BrowserApp> app_;
    std::unique_ptr<BrowserAppTestAccess> access_;
    Recorder recorder_;
    std::ostringstream err_;
    std::streambuf* saved_ = nullptr;
};

// A new page spawns afresh; the same shown page applied again reconciles; a desktop resize
// alone sends nothing, the page laid out again for it is applied with replace off; a
// reload that brings the same bytes is recorded as applied without being sent.
TEST_F(DocumentApplication, ReplaceModesResizesAndAnUnchangedReload) {
    OpenAndApply("a.html");
    ASSERT_EQ(recorder_.Pages().size(), 1u) << Err();
    EXPECT_EQ(recorder_.Pages()[0].replace, 1);
    EXPECT_EQ(recorder_.Pages()[0].text.rfind("canvas document", 0), 0u);
    EXPECT_EQ(app_->DocumentsApplied(), 1u);
    access_->ApplyPage();
    EXPECT_EQ(recorder_.Pages().size(), 1u) << "the same page and frame were sent again";

    access_->SetWindow(1000, 700);
    for (int i = 0; i < 3; ++i) access_->ApplyPage();
    EXPECT_EQ(recorder_.Pages().size(), 1u) << "a desktop resize alone re-sent the page";
    access_->LayOutForWindow();
    ASSERT_TRUE(access_->Settle());
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 2u) << Err();
    EXPECT_EQ(recorder_.Pages()[1].replace, 0) << "the page laid out again must reconcile";
    EXPECT_NE(recorder_.Pages()[1].text, recorder_.Pages()[0].text) << "the narrow layout is the same text";

    const std::uint64_t applied = app_->DocumentsApplied(), pages = app_->PageApplications();
    access_->Tabs().Reload();
    ASSERT_TRUE(access_->Settle());
    access_->ApplyPage();
    EXPECT_EQ(recorder_.Pages().size(), 2u) << "a byte-identical reload was sent";
    EXPECT_EQ(app_->DocumentsApplied(), applied + 1);
    EXPECT_EQ(app_->PageApplications(), pages + 1);
    EXPECT_TRUE(access_->FirstFramePending()) << "the unchanged page is not timed as applied";
    access_->ApplyPage();
    EXPECT_EQ(app_->DocumentsApplied(), applied + 1) << "recorded twice";
    // Its first frame writes the summary line, once.
    access_->ReportLoadTimings();
    access_->ReportLoadTimings();
    EXPECT_EQ(Count(Err(), "brevanta-browser: " + base_ + "a.html at 1000x624: fetch "), 1u) << Err();

    Load("b.html");
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 3u);
    EXPECT_EQ(recorder_.Pages()[2].replace, 1) << "another page must spawn afresh";
}

// A reload that brings the same document, sheet and picture keeps the shown page without
// compiling it and says so with --timings; so does one after the page was laid out again
// for a new window; a changed sheet compiles the page again.
TEST_F(DocumentApplication, AnUnchangedReloadKeepsTheShownPage) {
    const std::string url = base_ + "c.html";
    const std::string kept = "brevanta-browser: " + url + " came back unchanged: the page shown was kept\n";
    OpenAndApply("c.html");
    ASSERT_EQ(recorder_.Pages().size(), 1u) << Err();
    access_->ReportLoadTimings();
    const Tab* tab = access_->Tabs().CurrentTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->page->resources.size(), 3u) << "the document, its sheet and its picture";
    const LoadedPage* shown = tab->page.get();
    const std::uint64_t changes = tab->page_changes;

    const auto reload = [&] {
        access_->Tabs().Reload();
        ASSERT_TRUE(access_->Settle());
        access_->ApplyPage();
        access_->ReportLoadTimings();
    };
    reload();
    tab = access_->Tabs().CurrentTab();
    EXPECT_EQ(tab->page.get(), shown) << "the unchanged reload compiled the page again\n" << Err();
    EXPECT_EQ(tab->page_changes, changes);
    EXPECT_TRUE(tab->timings.unchanged);
    EXPECT_EQ(tab->timings.compile_us, 0u);
    EXPECT_EQ(recorder_.Pages().size(), 1u) << "the kept page was sent again";
    EXPECT_EQ(Count(Err(), kept), 1u) << Err();

    // Laid out again for a narrower window, then reloaded: still the same inputs.
    access_->SetWindow(1000, 700);
    access_->LayOutForWindow();
    ASSERT_TRUE(access_->Settle());
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 2u) << Err();
    const LoadedPage* laid_out = access_->Tabs().CurrentTab()->page.get();
    reload();
    EXPECT_EQ(access_->Tabs().CurrentTab()->page.get(), laid_out) << "the reload after a re-layout compiled\n" << Err();
    EXPECT_EQ(Count(Err(), kept), 2u) << Err();

    // The sheet changes on the server (another length, so another validator).
    { std::ofstream(root_ / "site" / "c.css") << "h1 { color: #802040 } p { margin: 3px }"; }
    reload();
    tab = access_->Tabs().CurrentTab();
    EXPECT_NE(tab->page.get(), laid_out) << "a changed sheet kept the old page";
    EXPECT_FALSE(tab->timings.unchanged);
    EXPECT_NE(access_->CurrentPageText().find("panel p#7 w=auto h=auto ml=3 mt=3 mr=3"), std::string::npos)
        << "the new sheet's margin is not on the page\n" << access_->CurrentPageText();
    EXPECT_EQ(Count(Err(), kept), 2u) << Err();
}

// A model file that fails in the engine is examined once 4 frames after its page was
// applied; the page is laid out again with the model's fallback content, and said so.
TEST_F(DocumentApplication, AModelThatFailsToLoadShowsItsFallbackContent) {
    recorder_.forward = true;
    OpenAndApply("m.html");
    ASSERT_EQ(recorder_.Pages().size(), 1u) << Err();
    ASSERT_TRUE(recorder_.Pages()[0].result.ok) << recorder_.Pages()[0].result.message;
    EXPECT_TRUE(access_->PageHasUncheckedModels());
    // This program installs none of the document runtime's state slots (the shipped browser
    // does, through the UI program services): the test gives the page's model element the
    // file its src names, with the model state set to refuse every load (its refusal text,
    // as without a renderer), so the failure needs no load jobs.
    using Oskeldar::Quorvane::Ui::UiModelDescription;
    using Oskeldar::Quorvane::Ui::UiModelGpuHooks;
    using Oskeldar::Quorvane::Ui::UiModelState;
    const LoadedPage* shown = access_->Tabs().CurrentTab()->page.get();
    ASSERT_EQ(shown->compiled->page.models.loaded.size(), 1u);
    const std::string file = shown->compiled->page.models.loaded[0];
    const UiModelGpuHooks hooks = UiModelState::Instance().Hooks();
    UiModelGpuHooks refusing = hooks;
    refusing.RefusalText = "refused by the test";
    UiModelState::Instance().Configure(refusing);
    UiModelState::Instance().Update(0);  // the model system finds the page's element
    const std::uint64_t model = access_->ModelElement();
    ASSERT_NE(model, 0u) << "no model element in the UI tables";
    UiModelState::Instance().SetSource(model, file);
    UiModelState::Instance().Update(1.0f / 60);
    UiModelState::Instance().Configure(hooks);
    UiModelDescription d;
    ASSERT_TRUE(UiModelState::Instance().DescribeElement(model, d));
    ASSERT_EQ(d.State, 2) << d.Message;
    EXPECT_EQ(ModelLoadReport().failures, std::vector<std::string>{file});
    for (int frame = 0; frame < 3; ++frame) {
        access_->ReportLoadTimings();
        access_->ShowModelFallbacks();
    }
    EXPECT_TRUE(access_->PageHasUncheckedModels()) << "examined before 4 frames";
    EXPECT_EQ(access_->Tabs().CurrentTab()->page.get(), shown);
    access_->ReportLoadTimings();
    access_->ShowModelFallbacks();
    EXPECT_FALSE(access_->PageHasUncheckedModels());
    EXPECT_EQ(Count(Err(), "brevanta-browser: 1 model file(s) did not load: showing their fallback content\n"), 1u)
        << Err();
    ASSERT_TRUE(access_->Settle());
    EXPECT_NE(access_->Tabs().CurrentTab()->page.get(), shown) << "not laid out again";
    EXPECT_NE(access_->CurrentPageText().find("fallback words"), std::string::npos) << access_->CurrentPageText();
    access_->ApplyPage();
    // The page laid out with the fallback is examined again and reports nothing new.
    for (int frame = 0; frame < 6; ++frame) {
        access_->ReportLoadTimings();
        access_->ShowModelFallbacks();
    }
    EXPECT_EQ(Count(Err(), " model file(s) did not load"), 1u) << Err();
    UiModelState::Instance().ForgetElement(model);
}

// A refused page is noticed once with the engine's line and message, and not sent again
// each frame; a page nesting 70 levels is drawn whole (the translation flattens what lies
// past the runtime's depth), so the frame drops nothing and nothing is noticed.
TEST_F(DocumentApplication, RefusalAndDepthAreNoticedOnce) {
    recorder_.refuse = "refuse-me";
    OpenAndApply("refused.html");
    for (int i = 0; i < 5; ++i) access_->ApplyPage();
    EXPECT_EQ(recorder_.Pages().size(), 1u);
    EXPECT_EQ(Count(Err(), "brevanta-browser: Quorvane refused this page at line 3: the recorder refuses it\n"), 1u)
        << Err();
    EXPECT_EQ(access_->Notice(), "Quorvane refused this page at line 3: the recorder refuses it");

    access_->SetDevice(true, 0);
    access_->LayOutForWindow();
    Load("deep.html");
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 2u);
    EXPECT_EQ(Count(Err(), " levels are not drawn\n"), 0u) << Err();
    std::uint32_t dropped = 1;
    const std::string framed = FramePageDocument(access_->CurrentPageText(), access_->GeometryNow(), 0, dropped);
    EXPECT_EQ(recorder_.Pages()[1].text, framed);
    EXPECT_EQ(dropped, 0u);
    // A window of another height scales the phone frame: the page is framed again.
    const PageFrameGeometry before = access_->GeometryNow();
    access_->SetWindow(1280, 600);
    ASSERT_NE(access_->GeometryNow().scale, before.scale);
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 3u);
    EXPECT_EQ(recorder_.Pages()[2].replace, 0);
    EXPECT_EQ(Count(Err(), " levels are not drawn\n"), 0u) << Err();
}

// In device mode a resize that changes the phone frame's scale frames the shown page
// again, without a load, at the scroll position it has.
TEST_F(DocumentApplication, DeviceResizeReframesAtTheCurrentScroll) {
    access_->SetDevice(true, 1);
    OpenAndApply("b.html");
    ASSERT_EQ(recorder_.Pages().size(), 1u);
    access_->ReportLoadTimings();
    EXPECT_EQ(Count(Err(), "brevanta-browser: " + base_ + "b.html at 375x667 (phone): fetch "), 1u) << Err();
    const std::uint64_t results = access_->Tabs().CurrentTab()->results_applied;
    access_->SetPageScroll(120);
    access_->SetWindow(1000, 640);
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 2u);
    EXPECT_EQ(access_->Tabs().CurrentTab()->results_applied, results) << "a load ran";
    EXPECT_TRUE(access_->Tabs().CurrentTab()->Idle());
    EXPECT_EQ(recorder_.Pages()[1].replace, 0);
    std::uint32_t dropped = 0;
    const std::string at_scroll = FramePageDocument(access_->CurrentPageText(), access_->GeometryNow(), 120, dropped);
    EXPECT_NE(at_scroll, FramePageDocument(access_->CurrentPageText(), access_->GeometryNow(), 0, dropped));
    EXPECT_EQ(recorder_.Pages()[1].text, at_scroll);
}

// A scroll target whose page never lays out is kept for 120 frames, then dropped.
TEST_F(DocumentApplication, AScrollTargetWithoutALayoutIsDroppedAfter120Frames) {
    OpenAndApply("a.html");
    access_->SetPendingScroll(ScrollRequest{ScrollKind::Offset, 40, {}});
    for (int i = 0; i < 120; ++i) access_->ApplyPendingScroll();
    EXPECT_TRUE(access_->HasPendingScroll());
    access_->ApplyPendingScroll();
    EXPECT_FALSE(access_->HasPendingScroll());
}

// A refused chrome is told on standard error only, never as a notice; the chrome is
// built and sent only when its inputs change: none over 100 idle frames, one after a
// notice.
TEST_F(DocumentApplication, ChromeRefusalAndIdleFrames) {
    OpenAndApply("a.html");
    access_->ApplyChrome();
    ASSERT_EQ(recorder_.ChromeCount(), 1u);
    for (int i = 0; i < 100; ++i) {
        access_->ApplyChrome();
        EXPECT_FALSE(access_->RebuildChrome()) << i;
    }
    EXPECT_EQ(recorder_.ChromeCount(), 1u) << "the chrome was sent again while idle";
    recorder_.refuse = "canvas BrowserChrome";
    access_->ShowNotice("look");
    access_->ApplyChrome();
    EXPECT_EQ(recorder_.ChromeCount(), 2u);
    EXPECT_EQ(Count(Err(), "brevanta-browser: Quorvane refused the chrome at line 3: the recorder refuses it\n"), 1u)
        << Err();
    EXPECT_EQ(access_->Notice(), "look") << "a refused chrome became a notice";
}

// The same cases with the documents handed on to the UI runtime's tables.
TEST_F(DocumentApplication, TheRuntimeSpawnsOnReplaceAndKeepsElementsOnReconcile) {
    recorder_.forward = true;
    access_->SetDevice(true, 0);
    OpenAndApply("a.html");
    ASSERT_EQ(recorder_.Pages().size(), 1u);
    ASSERT_TRUE(recorder_.Pages()[0].result.ok) << recorder_.Pages()[0].result.message;
    EXPECT_GT(recorder_.Pages()[0].result.spawnedCount, 0);
    const std::uint64_t frame = access_->PageRoot();
    ASSERT_NE(frame, 0u) << "no PageFrame element after the page was applied";

    access_->SetWindow(1280, 600);
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 2u);
    EXPECT_EQ(recorder_.Pages()[1].replace, 0);
    ASSERT_TRUE(recorder_.Pages()[1].result.ok) << recorder_.Pages()[1].result.message;
    EXPECT_EQ(recorder_.Pages()[1].result.spawnedCount, 0);
    EXPECT_EQ(access_->PageRoot(), frame) << "reconciling replaced the page's elements";

    Load("deep.html");
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 3u);
    EXPECT_EQ(recorder_.Pages()[2].replace, 1);
    ASSERT_TRUE(recorder_.Pages()[2].result.ok) << recorder_.Pages()[2].result.message;
    EXPECT_GT(recorder_.Pages()[2].result.spawnedCount, 0);
    access_->SetWindow(1280, 800);
    access_->ApplyPage();
    ASSERT_EQ(recorder_.Pages().size(), 4u);
    EXPECT_TRUE(recorder_.Pages()[3].result.ok);
    EXPECT_EQ(Count(Err(), " elements nested deeper than 64 levels are not drawn\n"), 0u) << Err();
}

// "top" in any case scrolls to 0 without asking for an element; a fragment naming
// nothing is noticed.
TEST_F(DocumentApplication, FragmentsOverTheRuntime) {
    recorder_.forward = true;
    OpenAndApply("a.html");
    const std::uint64_t frame = access_->PageRoot();
    ASSERT_NE(frame, 0u);
    Oskeldar::Quorvane::Ui::UiStore::UiScrollState scroll;
    ASSERT_TRUE(Oskeldar::Quorvane::Ui::UiStore::GetElementScroll(frame, scroll));
    const float down[2] = {0, 30};
    Oskeldar::Quorvane::Ui::UiStore::SetElementScroll(frame, down);
    const UiQueryCounters before = UiQueryCounters::Instance();
    access_->ScrollToFragment("ToP");
    EXPECT_EQ(UiQueryCounters::Instance().entities_found, before.entities_found) << "\"top\" was looked up";
    ASSERT_TRUE(Oskeldar::Quorvane::Ui::UiStore::GetElementScroll(frame, scroll));
    EXPECT_EQ(scroll.y, 0.0f);
    EXPECT_EQ(Count(Err(), "names nothing"), 0u);

    access_->ScrollToFragment("x");
    EXPECT_EQ(access_->Notice(), "#x names nothing on this page");
    EXPECT_EQ(Count(Err(), "brevanta-browser: #x names nothing on this page\n"), 1u) << Err();
}

}  // namespace
