// The page load over a scripted fetcher and the real page compiler, the conversion of
// documents that are not HTML, and the compile memory's way back to its tab.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>

#include "Brevanta/Core/ShellTestSupport.h"
#include "Loading/Fetchers/PageLoad.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/InternalPages.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Host/Arena.h"
#include "Core/BootTimeline.h"

namespace {

namespace fs = std::filesystem;
using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Browser;

// Drives page loads with the real compiler and a fetcher that replays a scripted answer, so no
// network is involved. A request goes through LoadPage, which picks a fetch operation or a new
// layout, reports its stages and passes a fetched document to the compiler. The fixture gathers
// the stages and the fetcher logs its calls, and the tests compare both with the result. Model
// comparison and the conversion of other document types are called directly. Pages hold compile
// memory until they are dropped, so the order of making and dropping them decides the counts in
// the last test.
FetchedDocument HtmlDocument(std::string url, std::string_view html) {
    FetchedDocument doc;
    doc.snapshot.documentUrl = std::move(url);
    doc.snapshot.documentBody.assign(html.begin(), html.end());
    doc.snapshot.contentType = "text/html";
    return doc;
}

// The title has outer and doubled spaces on purpose: the compiled page must give "Plain page".
const char* kPage = "<html><head><title> Plain  page </title></head><body><p>hello</p></body></html>";

// Records every operation and answers with the scripted outcome.
class ScriptedFetcher final : public PageFetcher {
public:
    std::vector<std::string> calls;  // "op address [mode]"
    // Keeps the pointers themselves, so a test can check that the very page in the result was
    // remembered.
    std::vector<std::shared_ptr<const LoadedPage>> remembered;
    // Runs anew for every fetch, so each call gets an outcome of its own to move from. A test
    // replaces it before loading to script a redirect, a failure or a store hit.
    std::function<FetchOutcome()> answer = [] { return FetchOutcome(HtmlDocument("", kPage)); };

    FetchOutcome Fetch(std::string_view a, const Viewport&, std::uint64_t) override { return Call("Fetch", a); }
    FetchOutcome FetchForHistory(std::string_view a, const Viewport&, std::uint64_t) override {
        return Call("FetchForHistory", a);
    }
    FetchOutcome Revisit(std::string_view a, const Viewport&, std::uint64_t, const LoadedPage&) override {
        return Call("Revisit", a);
    }
    FetchOutcome FetchWithMode(std::string_view a, const Viewport&, std::uint64_t, CacheMode m) override {
        return Call("FetchWithMode", a, " " + std::to_string(int(m)));
    }
    void RememberPage(std::shared_ptr<const LoadedPage> page) override { remembered.push_back(std::move(page)); }
    // This and the next three have nothing to do, since the fetcher holds no cache, session or
    // running work.
    void ClearCacheAndCookies() override {}
    void Idle() override {}
    void PrepareSession() override {}
    void RequestStop() override {}

private:
    // Logs before answering, so a scripted failure still leaves its entry. Viewport, request
    // number and the shown page are not logged.
    FetchOutcome Call(const char* op, std::string_view a, std::string extra = {}) {
        calls.push_back(std::string(op) + " " + std::string(a) + extra);
        return answer();
    }
};

struct Outcome {
    LoadResult result;
    std::vector<LoadStage> stages;
};

class PageLoadTest : public ::testing::Test {
protected:
    // Runs one load to its end and returns the result with the stages in the order they were
    // reported. The clock moves 10 on each read, the first giving 1010, so times do not depend on
    // the machine. The callbacks refer to locals, so they must not be called after LoadPage
    // returns.
    Outcome Load(LoadRequest request) {
        Outcome run;
        std::uint64_t now = 1000;
        LoaderClock clock = [&now] { return now += 10; };
        run.result = LoadPage(request, fetcher, compiler, [&](LoadStage s) { run.stages.push_back(s); }, clock);
        return run;
    }
    static LoadRequest Request(std::string url) {
        LoadRequest r;
        r.id = 7;
        r.url = std::move(url);
        return r;
    }
    // Compiles directly, without LoadPage or the fetcher, so the call log stays empty. The page
    // uses the fixture's memory, which counts towards FreshCount().
    std::shared_ptr<const LoadedPage> CompiledPage(std::string url = "http://a.test/") {
        auto page = compiler.Compile(HtmlDocument(url, kPage), url, Viewport{}, memory);
        EXPECT_TRUE(page.has_value()) << (page ? "" : page.error());
        return std::make_shared<const LoadedPage>(std::move(*page));
    }

    ScriptedFetcher fetcher;
    // Declared before the compiler, which is given its address: members are built in this order
    // and destroyed in reverse.
    BootTimeline timeline{0, SteadyMicroseconds};
    BrevantaPageCompiler compiler{&timeline};
    std::shared_ptr<TabMemory> memory = std::make_shared<TabMemory>();
};

TEST_F(PageLoadTest, ReLayoutOfACompiledPageOnlyCompiles) {
    auto shown = CompiledPage();
    // The request carries no address of its own; the shown page supplies what the layout needs.
    LoadRequest r = Request("");
    r.relayout = shown;
    r.viewport.width = 400;
    Outcome run = Load(std::move(r));
    EXPECT_TRUE(run.result.error.empty()) << run.result.error;
    ASSERT_TRUE(run.result.page);
    // A new layout makes a new page and leaves the shown one as it was, since others may still
    // hold it.
    EXPECT_NE(run.result.page, shown);
    EXPECT_EQ(run.result.page->viewport.width, 400u);
    EXPECT_EQ(run.result.page->title, "Plain page");
    EXPECT_EQ(run.stages, std::vector<LoadStage>{LoadStage::Compiling});
    EXPECT_TRUE(fetcher.calls.empty());
    // Shares the request files and is marked as laid out again, so it is never stored.
    EXPECT_EQ(run.result.page->files, shown->files);
    EXPECT_NE(run.result.page->compiled->snapshot.laidOutAgain, 0u);
}

TEST_F(PageLoadTest, ReLayoutNeedingNewModelsFetchesThePageAgain) {
    const char* html = "<html><body><model src=\"m.glb\" type=\"model/gltf-binary\"></model></body></html>";
    auto shown_page = compiler.Compile(HtmlDocument("http://m.test/", html), "http://m.test/", Viewport{}, memory);
    ASSERT_TRUE(shown_page.has_value()) << shown_page.error();
    auto shown = std::make_shared<const LoadedPage>(std::move(*shown_page));
    // Makes sure the shown page really lacks the models; otherwise the layout could succeed
    // without a fetch and the test would prove nothing.
    ASSERT_EQ(shown->compiled->page.models.Size(), 0u) << "models are collected only by the extra pass";
    fetcher.answer = [html] { return FetchOutcome(HtmlDocument("http://m.test/", html)); };
    LoadRequest r = Request("");
    r.relayout = shown;
    // Asks for the extra pass. The new layout is tried first and finds a model the shown page does
    // not have, so a fetch and a full compile follow, which gives the three stages below.
    r.viewport.compile_pass = 1;
    Outcome run = Load(std::move(r));
    EXPECT_EQ(fetcher.calls, std::vector<std::string>{"Fetch http://m.test/"});
    EXPECT_EQ(run.stages, (std::vector<LoadStage>{LoadStage::Compiling, LoadStage::Fetching, LoadStage::Compiling}));
    ASSERT_TRUE(run.result.page);
    // The page was fetched, but on behalf of a new layout, so it is not remembered.
    EXPECT_TRUE(fetcher.remembered.empty());
    EXPECT_EQ(ModelAddresses(*run.result.page), std::vector<std::string>{"http://m.test/m.glb"});
}

TEST_F(PageLoadTest, ReLayoutOfAStoredPageFetchesWithTheHistoryMode) {
    auto stored = std::make_shared<LoadedPage>();
    stored->url = "http://s.test/";
    // Only the stored form is set and there is no compiled page. There is nothing to lay out, so
    // the load starts with Fetching and not with a Compiling attempt.
    stored->stored = std::make_shared<const Tool::StoredPage>();
    LoadRequest r = Request("");
    r.relayout = stored;
    Outcome run = Load(std::move(r));
    // The address comes from the stored page, as the request's own is empty. Mode 1 is also what a
    // history move with a fragment uses in the table of the next test.
    EXPECT_EQ(fetcher.calls, std::vector<std::string>{"FetchWithMode http://s.test/ 1"});
    EXPECT_EQ(run.stages, (std::vector<LoadStage>{LoadStage::Fetching, LoadStage::Compiling}));
    ASSERT_TRUE(run.result.page);
    EXPECT_TRUE(fetcher.remembered.empty());
}

TEST_F(PageLoadTest, ChoosesTheFetchOperation) {
    // A reload asks the server again (mode 2) unless a shown page is revisited, which
    // the fetcher reloads itself.
    struct Case {
        // The rows fix which flag wins. History without a fragment gives FetchForHistory even with
        // reload set. A fragment gives mode 1 with history, 0 without, and 2 with reload. Revisit
        // keeps its own operation whether or not reload is set.
        bool history, fragment, revisit, reload;
        const char* call;
    } cases[] = {
        {true, true, false, false, "FetchWithMode http://a.test/ 1"},
        {false, true, false, false, "FetchWithMode http://a.test/ 0"},
        {true, false, false, false, "FetchForHistory http://a.test/"},
        {false, false, true, false, "Revisit http://a.test/"},
        {false, false, false, false, "Fetch http://a.test/"},
        {false, false, true, true, "Revisit http://a.test/"},
        {false, false, false, true, "FetchWithMode http://a.test/ 2"},
        {false, true, false, true, "FetchWithMode http://a.test/ 2"},
        {true, false, false, true, "FetchForHistory http://a.test/"},
    };
    auto shown = CompiledPage();
    for (const Case& c : cases) {
        // The log is emptied for each row, so the exact comparison below also proves that a load
        // makes one fetch call and no more.
        fetcher.calls.clear();
        LoadRequest r = Request("http://a.test/");
        r.history = c.history;
        r.has_fragment = c.fragment;
        r.reload = c.reload;
        if (c.revisit) r.revisit = shown;
        Outcome run = Load(std::move(r));
        EXPECT_EQ(fetcher.calls, std::vector<std::string>{c.call});
        EXPECT_TRUE(run.result.error.empty()) << run.result.error;
    }
}

TEST_F(PageLoadTest, UnchangedReloadKeepsTheShownPage) {
    auto shown = CompiledPage();
    fetcher.answer = [] {
        FetchedDocument d;
        // The answer carries no document, only the word that nothing changed, so the load has to
        // hand back the page given as revisit.
        d.unchanged = true;
        d.bytes_written = 99;
        return FetchOutcome(std::move(d));
    };
    LoadRequest r = Request("http://a.test/");
    r.revisit = shown;
    Outcome run = Load(std::move(r));
    // Compares pointers: the same page object comes back, not an equal copy.
    EXPECT_EQ(run.result.page, shown);
    EXPECT_TRUE(run.result.unchanged);
    // Nothing was compiled, which the single Fetching stage confirms, while the bytes written by
    // the fetch are still passed on.
    EXPECT_EQ(run.result.compile_us, 0u);
    EXPECT_EQ(run.result.bytes_written, 99u);
    EXPECT_EQ(run.stages, std::vector<LoadStage>{LoadStage::Fetching});
}

TEST_F(PageLoadTest, StoreHitCompilesNothing) {
    // Taken before the load to show that a store hit uses no compile memory, although the request
    // offers some.
    const std::uint64_t fresh_before = memory->FreshCount();
    fetcher.answer = [] {
        FetchedDocument d;
        Tool::StoredPage s;
        // Differs from both the requested and the base address, so the check on page->url shows
        // which of the three is used.
        s.snapshotAddress = "http://a.test/final";
        s.title = "Stored";
        s.baseAddress = "http://a.test/";
        // The total of 3 is the length of this list, while the 2 held is the fetcher's own figure.
        // The result must report both.
        s.inputs.resize(3);
        d.stored = std::move(s);
        d.store_read_us = 11;
        d.inputs_asked_us = 22;
        d.inputs_held = 2;
        return FetchOutcome(std::move(d));
    };
    LoadRequest r = Request("http://a.test/");
    r.memory = memory;
    Outcome run = Load(std::move(r));
    ASSERT_TRUE(run.result.page);
    EXPECT_TRUE(run.result.from_store);
    EXPECT_EQ(run.result.store_read_us, 11u);
    EXPECT_EQ(run.result.inputs_asked_us, 22u);
    EXPECT_EQ(run.result.inputs_held, 2u);
    EXPECT_EQ(run.result.inputs_total, 3u);
    EXPECT_EQ(run.result.page->url, "http://a.test/final");
    EXPECT_EQ(run.result.page->title, "Stored");
    // A page from the store has the stored form and no compiled one, the state that sends a later
    // new layout back to the fetcher.
    EXPECT_FALSE(run.result.page->compiled);
    EXPECT_TRUE(run.result.page->stored);
    EXPECT_TRUE(fetcher.remembered.empty());
    EXPECT_EQ(memory->FreshCount(), fresh_before);
    EXPECT_EQ(run.stages, std::vector<LoadStage>{LoadStage::Fetching});
}

TEST_F(PageLoadTest, FailedFetchGivesTheErrorPage) {
    // The angle brackets test the escaping: put into the error page as they stand, "<to>" would be
    // parsed as a tag and vanish from the text searched below.
    fetcher.answer = [] { return FetchOutcome(Core::Unexpected<std::string>(std::string("no route <to> host"))); };
    Outcome run = Load(Request("http://fail.test/x"));
    EXPECT_EQ(run.result.error, "no route <to> host");
    ASSERT_TRUE(run.result.page);
    // The error page is itself a compiled page, so the result has both an error and something to
    // show.
    ASSERT_TRUE(run.result.page->compiled);
    const std::string& uidoc = run.result.page->compiled->translation.text;
    EXPECT_NE(uidoc.find("http://fail.test/x"), std::string::npos);
    EXPECT_NE(uidoc.find("no route <to> host"), std::string::npos);
    // Compiling the error page is not reported as a stage.
    EXPECT_EQ(run.stages, std::vector<LoadStage>{LoadStage::Fetching});
    EXPECT_TRUE(fetcher.remembered.empty());
}

// The real compiler, except that the first document it is given arrives as a bare image,
// which it refuses: the compile of a fetched page fails, the error page's compile does not.
class FirstCompileFails final : public PageCompiler {
public:
    // Keeps a reference only, so the wrapped compiler must outlive this object.
    explicit FirstCompileFails(PageCompiler& real) : real_(real) {}
    PageOutcome Compile(FetchedDocument document, std::string_view address, const Viewport& viewport,
                        std::shared_ptr<TabMemory> memory) override {
        // Counts calls to Compile alone. The first gets the swapped document, and later ones, such
        // as the error page's, go through untouched.
        if (calls_++ == 0) {
            // The PNG signature with no image after it. Body and content type are swapped together
            // so that they agree.
            const std::string_view png = "\x89PNG\r\n\x1a\n";
            document.snapshot.documentBody.assign(png.begin(), png.end());
            document.snapshot.contentType = "image/png";
        }
        return real_.Compile(std::move(document), address, viewport, std::move(memory));
    }
    PageOutcome LayOutAgain(const LoadedPage& shown, const Viewport& viewport, std::shared_ptr<TabMemory> memory,
                            std::string_view fragment) override {
        return real_.LayOutAgain(shown, viewport, std::move(memory), fragment);
    }

private:
    PageCompiler& real_;
    int calls_ = 0;
};

TEST_F(PageLoadTest, FailedCompileGivesTheErrorPage) {
    // The Load helper always uses the fixture's compiler, so this test calls LoadPage itself with
    // the wrapper.
    FirstCompileFails failing(compiler);
    LoadRequest request = Request("http://bad.test/page");
    std::vector<LoadStage> stages;
    std::uint64_t now = 1000;
    LoadResult result = LoadPage(request, fetcher, failing, [&](LoadStage s) { stages.push_back(s); },
                                 [&now] { return now += 10; });
    ASSERT_FALSE(result.error.empty());
    ASSERT_TRUE(result.page);
    ASSERT_TRUE(result.page->compiled);
    const std::string& uidoc = result.page->compiled->translation.text;
    EXPECT_NE(uidoc.find("http://bad.test/page"), std::string::npos);
    // Looks for the first 20 characters of the error only. A shorter error is searched for whole,
    // as substr stops at the end.
    EXPECT_NE(uidoc.find(result.error.substr(0, 20)), std::string::npos) << result.error;
    EXPECT_EQ(result.page->title, "Can't open this page");
    // Compiling appears once although the compiler ran twice, for the page and then for the error
    // page.
    EXPECT_EQ(stages, (std::vector<LoadStage>{LoadStage::Fetching, LoadStage::Compiling}));
    EXPECT_TRUE(fetcher.remembered.empty()) << "an error page is never remembered";
    EXPECT_EQ(fetcher.calls, std::vector<std::string>{"Fetch http://bad.test/page"});
}

TEST(PageCompilerTest, AFailedFirstCompileEndsTheBootStageToo) {
    // A timeline and compiler of its own, so that the compile below is surely the first one this
    // compiler does.
    BootTimeline fresh{0, SteadyMicroseconds};
    BrevantaPageCompiler compiler(&fresh);
    // The test begins stage 6 itself, and the compiler is expected to end it.
    fresh.Begin(6);
    FetchedDocument image = HtmlDocument("http://a.test/i.png", "\x89PNG\r\n\x1a\n");
    // HtmlDocument labels everything text/html, so the type is changed to one the compiler
    // refuses.
    image.snapshot.contentType = "image/png";
    ASSERT_FALSE(compiler.Compile(std::move(image), "http://a.test/i.png", Viewport{}, nullptr).has_value());
    // A span has a value once its stage has ended. A failed compile must end it too, or the stage
    // would stay open.
    EXPECT_TRUE(fresh.Span(6).has_value());
}

TEST_F(PageLoadTest, FetchedPageIsRememberedAndFollowsTheRedirect) {
    fetcher.answer = [] { return FetchOutcome(HtmlDocument("http://a.test/moved", kPage)); };
    timeline.Begin(6);
    // Begun but not ended, the stage has no span yet. This makes the last check of the test mean
    // something.
    EXPECT_FALSE(timeline.Span(6).has_value());
    Outcome run = Load(Request("http://a.test/"));
    ASSERT_TRUE(run.result.page);
    // The page takes the address the document came from, not the one requested.
    EXPECT_EQ(run.result.page->url, "http://a.test/moved");
    ASSERT_EQ(fetcher.remembered.size(), 1u);
    EXPECT_EQ(fetcher.remembered[0], run.result.page);
    EXPECT_EQ(run.stages, (std::vector<LoadStage>{LoadStage::Fetching, LoadStage::Compiling}));
    EXPECT_TRUE(timeline.Span(6).has_value());  // the first compile ends that boot stage
}

TEST_F(PageLoadTest, FailedReLayoutGivesNoPage) {
    // Neither compiled nor stored, unlike the stored page above, so the load reports an error and
    // does not fetch.
    auto bare = std::make_shared<LoadedPage>();
    bare->url = "http://b.test/";
    LoadRequest r = Request("");
    r.relayout = bare;
    Outcome run = Load(std::move(r));
    EXPECT_EQ(run.result.error, "http://b.test/: no compiled page to lay out again");
    // A failed fetch or compile gives an error page, but here there is none: the result holds only
    // the error.
    EXPECT_FALSE(run.result.page);
    EXPECT_TRUE(fetcher.calls.empty());
}

// Rows of models: each with its state, attached bytes and the sources tried with reasons.
Compile::ModelRows Models(std::vector<std::tuple<std::uint8_t, std::string, std::vector<std::pair<std::string, std::uint8_t>>>> spec) {
    Compile::ModelRows rows;
    for (auto& [state, bytes, tries] : spec) {
        rows.row.push_back(0);
        rows.state.push_back(state);
        rows.data.push_back(bytes);
        // State 2 means loaded, and its first source counts as the one that did. Such an entry
        // therefore needs at least one try, as front() on an empty list is undefined.
        rows.loaded.push_back(state == 2 ? tries.front().first : "");
        // Tries of all rows lie in one flat list, and each row keeps its start and count. It must
        // be read before the row's own tries are added: rows with 2, 1 and 1 tries start at 0, 2
        // and 3.
        rows.firstAttempt.push_back(std::uint32_t(rows.attemptUrl.size()));
        rows.attempts.push_back(std::uint32_t(tries.size()));
        for (auto& [url, reason] : tries) {
            rows.attemptUrl.push_back(url);
            rows.attemptType.push_back("");
            rows.attemptReason.push_back(reason);
        }
    }
    return rows;
}

TEST(ModelsChangedTest, Cases) {
    // No rows means no change, even when the earlier list has an address.
    EXPECT_FALSE(ModelsChanged({"http://m/a.glb"}, Compile::ModelRows{}));
    // A model tried at a type it does not support, then at a source not held.
    Compile::ModelRows fresh = Models({{0, "", {{"http://m/x.usdz", 1}, {"http://m/new.glb", 2}}},
                                       {2, "glTF", {{"http://m/done.glb", 2}}},
                                       {1, "", {{"http://m/deferred.glb", 2}}}});
    // Passes over the first source, whose reason is 1, and gives the one with reason 2.
    EXPECT_EQ(ModelAddress(fresh, 0), "http://m/new.glb");
    EXPECT_TRUE(ModelsChanged({}, fresh));
    // The earlier list is not empty, but new.glb is not in it, so this still counts as a change.
    // What matters is the address, not the number of entries.
    EXPECT_TRUE(ModelsChanged({"http://m/x.usdz", "http://m/done.glb"}, fresh));
    EXPECT_FALSE(ModelsChanged({"http://m/new.glb"}, fresh));
    // Loaded and deferred entries and entries without an address never count.
    EXPECT_FALSE(ModelsChanged({}, Models({{2, "glTF", {{"http://m/done.glb", 2}}},
                                           {1, "", {{"http://m/deferred.glb", 2}}},
                                           {0, "", {{"", 0}}}})));
}

TEST(ConvertNonHtmlTest, DownloadPageWithoutSniffing) {
    FetchedDocument doc = HtmlDocument("http://a.test/f.bin", "<html><body>looks like html</body></html>");
    // The body would pass for HTML, but the declared type decides, so the document becomes a
    // download page.
    doc.snapshot.contentType = "application/octet-stream";
    ShellTest::ScratchFolder scratch;
    fs::path folder = scratch.path() / "req";
    fs::create_directories(folder);
    // Makes the document own a real folder, so dropping the files can be seen on disk at the end.
    doc.files = std::make_shared<PageFiles>(folder);
    ConvertNonHtmlDocument(doc, "http://a.test/f.bin");
    // The type is cleared because the new body is HTML, and a document without a type compiles as
    // HTML.
    EXPECT_FALSE(doc.snapshot.contentType);
    std::string body(doc.snapshot.documentBody.begin(), doc.snapshot.documentBody.end());
    EXPECT_EQ(body.find("looks like html"), std::string::npos);
    EXPECT_NE(body.find("f.bin"), std::string::npos);
    EXPECT_EQ(doc.snapshot.documentUrl, "http://a.test/f.bin");
    // The download page needs no request files. Letting go of the last hold on them removes the
    // folder.
    EXPECT_FALSE(doc.files);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(ConvertNonHtmlTest, LargeTextIsCutOnACharacter) {
    // One character of four bytes in UTF-8, which a cut at a fixed byte count can split.
    const std::string smiley = "\xF0\x9F\x98\x80";
    // The first start places the character's last byte right before the cut. The others leave 3, 2
    // and 1 of its bytes before it.
    for (std::size_t start : {kTextPreviewBytes - 4, kTextPreviewBytes - 3, kTextPreviewBytes - 2,
                              kTextPreviewBytes - 1}) {
        std::string text(2000000, 'a');
        // Replaces four bytes with four, so the text stays 2000000 bytes long, the size the page
        // has to name.
        text.replace(start, 4, smiley);
        FetchedDocument doc = HtmlDocument("http://a.test/t.txt", text);
        doc.snapshot.contentType = "text/plain; charset=utf-8";
        ConvertNonHtmlDocument(doc, "http://a.test/t.txt");
        std::string body(doc.snapshot.documentBody.begin(), doc.snapshot.documentBody.end());
        EXPECT_FALSE(doc.snapshot.contentType);
        const bool whole = start + 4 == kTextPreviewBytes;  // the character ends at the cut
        // A split character is dropped whole. With start at kTextPreviewBytes - 1, one byte would
        // fit, so the preview ends at start, one byte short of the limit.
        const std::size_t shown = whole ? kTextPreviewBytes : start;
        // The run of letters must be followed at once by the whole character or by the closing
        // tag, which leaves no room for stray bytes between them.
        EXPECT_NE(body.find(std::string(start, 'a') + (whole ? smiley : "</pre>")), std::string::npos) << start;
        EXPECT_EQ(body.find(std::string(start + 1, 'a')), std::string::npos) << start;
        // F0 is the character's first byte, so finding it after a split would mean that half a
        // character was left in the page.
        EXPECT_EQ(body.find('\xF0') != std::string::npos, whole) << start;
        EXPECT_NE(body.find("shows the first " + FormatByteSize(shown)), std::string::npos) << start;
        EXPECT_NE(body.find("which has " + FormatByteSize(2000000)), std::string::npos);
    }
}

TEST(ConvertNonHtmlTest, NoContentTypeCompilesAsHtml) {
    // The body opens like a PDF. It must stay as it is, since a missing type is not made up for by
    // looking at the content.
    FetchedDocument doc = HtmlDocument("http://a.test/", "%PDF-1.7 binary");
    doc.snapshot.contentType.reset();
    ConvertNonHtmlDocument(doc, "http://a.test/");
    EXPECT_EQ(std::string(doc.snapshot.documentBody.begin(), doc.snapshot.documentBody.end()), "%PDF-1.7 binary");
}

TEST_F(PageLoadTest, DroppedPagesGiveTheirMemoryBack) {
    std::shared_ptr<const LoadedPage> page = CompiledPage();
    ASSERT_EQ(memory->FreshCount(), 1u);
    // The test holds the only reference, so the reset destroys the page and its memory goes back
    // as a spare.
    page.reset();
    EXPECT_TRUE(memory->HasSpare());
    // The compile's arenas (document, style and cascade) are reused, never reserved anew.
    const auto reserved = [] {
        // Sums reserved bytes, not used ones: reuse may change what is in use, but only a new
        // reservation raises this figure.
        std::int64_t bytes = 0;
        for (std::uint8_t c : {Oskeldar::Quorvane::ArenaDocument, Oskeldar::Quorvane::ArenaStyle,
                               Oskeldar::Quorvane::ArenaCascade})
            bytes += Oskeldar::Quorvane::ArenaCategoryStats(c).reservedBytes;
        return bytes;
    };
    // Taken after one full compile, so the arenas are already reserved and the 100 rounds below
    // must add nothing.
    const std::int64_t reserved_before = reserved();
    EXPECT_GT(reserved_before, 0);
    for (int i = 0; i < 100; ++i) {
        page = CompiledPage();
        page.reset();
    }
    // Still the one memory made for the first page: every round took the spare and gave it back.
    EXPECT_EQ(memory->FreshCount(), 1u);
    EXPECT_EQ(reserved(), reserved_before);

    // Pages dropped on other threads, as the main thread drops what the loader made.
    std::vector<std::shared_ptr<const LoadedPage>> pages;
    // Four pages alive at once cannot share one spare, so this may raise FreshCount(). That is why
    // the count is read again further down.
    for (int i = 0; i < 4; ++i) pages.push_back(CompiledPage());
    std::vector<std::thread> threads;
    // Each thread's lambda takes over one page and must be mutable to reset it. Moving leaves
    // nothing in the vector, so the last reference is dropped on that thread.
    for (auto& p : pages) threads.emplace_back([q = std::move(p)]() mutable { q.reset(); });
    // All pages must be gone before the spare is looked for, and a std::thread must be joined
    // before it is destroyed.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(memory->HasSpare());

    // A failed compile takes the spare and gives nothing back.
    const std::uint64_t before = memory->FreshCount();
    FetchedDocument image = HtmlDocument("http://a.test/i.png", "\x89PNG\r\n\x1a\n");
    image.snapshot.contentType = "image/png";
    auto bad = compiler.Compile(std::move(image), "http://a.test/i.png", Viewport{}, memory);
    ASSERT_FALSE(bad.has_value());
    // Four pages were dropped, yet one compile leaves no spare, so at most one is kept.
    EXPECT_FALSE(memory->HasSpare());
    // The count is unchanged because the failed compile ran in the spare and not in new memory.
    EXPECT_EQ(memory->FreshCount(), before);
}

}  // namespace
