// The tab model over a fake loader: which loads start with which fields, how results
// change history, page and scroll, and what is dropped.
#include <gtest/gtest.h>

#include <utility>

#include "Core/Breadcrumbs.h"
#include "Loading/Address/Address.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/Loader.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Shell/Tabs/TabList.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

using Crash::BreadcrumbKind;
using PagePtr = std::shared_ptr<const LoadedPage>;

// Keeps what the tab model sends and hands back the results a test finishes.
class FakeLoader final : public Loader {
public:
    std::vector<LoadRequest> requests;
    std::vector<std::uint64_t> cancelled;
    std::vector<LoadResult> ready;

    void Enqueue(LoadRequest request) override { requests.push_back(std::move(request)); }
    void Cancel(std::uint64_t id) override { cancelled.push_back(id); }
    std::vector<LoadResult> TakeResults() override { return std::exchange(ready, {}); }
    LoadStage State(std::uint64_t) override { return LoadStage::Done; }
    void ClearCacheAndCookies() override {}

    const LoadRequest& Last() const { return requests.back(); }
    // A result for request `id`: the page, or the error text and its page.
    void Answer(std::uint64_t id, PagePtr page, std::string error = {}) {
        LoadResult r;
        r.id = id;
        r.page = std::move(page);
        r.error = std::move(error);
        r.fetch_us = 11;
        r.compile_us = 22;
        ready.push_back(std::move(r));
    }
};

PagePtr Page(std::string url, std::string title, Viewport viewport = {}) {
    auto p = std::make_shared<LoadedPage>();
    p->url = url;
    p->base_url = std::move(url);
    p->title = std::move(title);
    p->viewport = viewport;
    return p;
}

class TabListTest : public ::testing::Test {
protected:
    // Opens a tab at `url` and applies a page for it with the given title.
    std::uint32_t OpenLoaded(const std::string& url, const std::string& title, bool select = true) {
        const std::uint32_t id = tabs.OpenTab(url, select);
        loader.Answer(loader.Last().id, Page(std::string(StripUrlFragmentOf(url)), title));
        EXPECT_TRUE(tabs.Poll());
        return id;
    }
    // Navigates the current tab and applies the page.
    void Visit(const std::string& url, const std::string& title) {
        tabs.Navigate(url);
        loader.Answer(loader.Last().id, Page(loader.Last().url, title));
        EXPECT_TRUE(tabs.Poll());
    }
    static std::string_view StripUrlFragmentOf(std::string_view url) { return url.substr(0, url.find('#')); }
    const Tab& Current() const { return *tabs.CurrentTab(); }

    FakeLoader loader;
    std::shared_ptr<TabMemory> shared = std::make_shared<TabMemory>();
    TabList tabs{loader, Viewport{}, shared};
};

TEST_F(TabListTest, SupersededResultIsDroppedAndOnlyTheSecondChangesTheTab) {
    tabs.OpenTab("http://a.test/", true);
    const std::uint64_t first = loader.Last().id;
    tabs.Navigate("http://b.test/");
    const std::uint64_t second = loader.Last().id;
    EXPECT_EQ(loader.cancelled, std::vector<std::uint64_t>{first});
    loader.Answer(first, Page("http://a.test/", "A"));
    loader.Answer(second, Page("http://b.test/", "B"));
    EXPECT_TRUE(tabs.Poll());
    const Tab& tab = Current();
    ASSERT_EQ(tab.history.size(), 1u);
    EXPECT_EQ(tab.history[0].url, "http://b.test/");
    EXPECT_EQ(tab.page->title, "B");
    EXPECT_EQ(tab.results_applied, 1u);
    EXPECT_EQ(tab.page_changes, 1u);
    EXPECT_TRUE(tab.Idle());
    EXPECT_TRUE(tab.loading_url.empty());
    EXPECT_EQ(tab.timings.fetch_us, 11u);
    EXPECT_EQ(tab.timings.compile_us, 22u);
    // A late result of a request nobody waits for changes nothing.
    loader.Answer(first, Page("http://a.test/", "A"));
    EXPECT_FALSE(tabs.Poll());
    EXPECT_EQ(Current().page->title, "B");
}

// A page shown before its load ends keeps the load in flight; each early page and the
// final one land in the one history entry, and only the first is a new page: the later
// ones replace it where the user has scrolled to. An error page after it is a new page.
TEST_F(TabListTest, EarlyPagesOfALoadAreAppliedInPlaceUntilItsFinalResult) {
    OpenLoaded("http://a.test/", "A");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "ends in an error page" : "ends with its page");
        const std::uint64_t changes = Current().page_changes;
        const std::size_t entries = Current().history.size();
        const std::string url = fails ? "http://b.test/cut" : "http://b.test/long";
        tabs.Navigate(url);
        const std::uint64_t id = loader.Last().id;
        for (int early = 0; early < 2; ++early) {
            loader.Answer(id, Page(url, "B"));
            loader.ready.back().interim = true;
            ASSERT_TRUE(tabs.Poll());
            EXPECT_FALSE(Current().Idle()) << "the load goes on";
            EXPECT_EQ(Current().request_id, id);
            EXPECT_TRUE(Current().shown_early);
            EXPECT_EQ(tabs.AddressText(Current()), url);
            EXPECT_EQ(Current().history.size(), entries + 1);
            EXPECT_EQ(Current().page_changes, changes + 1);
        }
        tabs.RememberScroll(Current().id, 420, 0.5f);
        if (fails)
            loader.Answer(id, Page(url, "error"), url + ": TimedOut");
        else
            loader.Answer(id, Page(url, "B"));
        ASSERT_TRUE(tabs.Poll());
        const Tab& tab = Current();
        EXPECT_TRUE(tab.Idle());
        EXPECT_FALSE(tab.shown_early);
        EXPECT_EQ(tab.history.size(), entries + 1);
        EXPECT_EQ(tab.history.back().url, url);
        EXPECT_EQ(tab.page_changes, changes + (fails ? 2 : 1));
        EXPECT_EQ(tab.scroll_request, (ScrollRequest{ScrollKind::Offset, 420, {}}));
        EXPECT_EQ(tab.results_applied, std::uint64_t(fails ? 7 : 4));
    }
}

// A notice of a load that was shown (a document cut short) is passed on, the page kept.
TEST_F(TabListTest, ANoticeOfAShownPageReachesTheUserWithoutAnError) {
    tabs.OpenTab("http://a.test/", true);
    loader.Answer(loader.Last().id, Page("http://a.test/", "A"));
    loader.ready.back().notice = "http://a.test/ stopped arriving: the 100 bytes that came are shown";
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(tabs.TakePendingErrors(),
              std::vector<std::string>{"http://a.test/ stopped arriving: the 100 bytes that came are shown"});
    EXPECT_TRUE(Current().error.empty());
    EXPECT_EQ(Current().history.back().title, "A");
}

TEST_F(TabListTest, RequestsCarryTheirFields) {
    tabs.OpenTab("http://a.test/x?q=1#part", true);
    const LoadRequest& r = loader.Last();
    EXPECT_EQ(r.id, 1u);
    EXPECT_EQ(r.url, "http://a.test/x?q=1");
    EXPECT_TRUE(r.has_fragment);
    EXPECT_EQ(r.fragment, "part");
    EXPECT_FALSE(r.history);
    EXPECT_FALSE(r.reload);
    EXPECT_FALSE(r.relayout);
    EXPECT_FALSE(r.revisit);
    EXPECT_EQ(r.memory, shared);
    EXPECT_EQ(Current().loading_url, "http://a.test/x?q=1#part");
    EXPECT_EQ(tabs.AddressText(Current()), "http://a.test/x?q=1#part");
    loader.Answer(r.id, Page("http://a.test/x?q=1", "X"));
    ASSERT_TRUE(tabs.Poll());
    // The entry keeps the fragment and the page scrolls to its anchor.
    EXPECT_EQ(Current().history.at(0).url, "http://a.test/x?q=1#part");
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Anchor, 0, "part"}));

    // Without a shared budget each tab has one of its own.
    FakeLoader own_loader;
    TabList own(own_loader, Viewport{}, nullptr);
    own.OpenTab("http://a.test/", true);
    own.OpenTab("http://b.test/", true);
    ASSERT_EQ(own_loader.requests.size(), 2u);
    ASSERT_TRUE(own_loader.requests[0].memory && own_loader.requests[1].memory);
    EXPECT_NE(own_loader.requests[0].memory, own_loader.requests[1].memory);
}

TEST_F(TabListTest, SubmittingTheCurrentUrlAgainReloadsWithTheHistoryUnchanged) {
    OpenLoaded("http://a.test/", "A");
    const PagePtr shown = Current().page;
    tabs.Navigate("  http://a.test/ ");
    const LoadRequest& r = loader.Last();
    EXPECT_EQ(Current().load_kind, LoadKind::Reload);
    EXPECT_EQ(r.revisit, shown);
    EXPECT_TRUE(r.reload);
    EXPECT_FALSE(r.history);
    // An unchanged reload brings the same page object back.
    loader.Answer(r.id, shown);
    ASSERT_TRUE(tabs.Poll());
    ASSERT_EQ(Current().history.size(), 1u);
    EXPECT_EQ(Current().history_index, 0u);
    EXPECT_EQ(Current().page, shown);
    EXPECT_EQ(Current().page_changes, 1u);
    EXPECT_EQ(Current().results_applied, 2u);

    // No revisit after a failure, nor for a page laid out for another viewport.
    tabs.Reload();
    loader.Answer(loader.Last().id, Page("http://a.test/", ""), "a: refused");
    ASSERT_TRUE(tabs.Poll());
    tabs.Reload();
    EXPECT_FALSE(loader.Last().revisit);
    EXPECT_TRUE(loader.Last().reload) << "the server is asked again all the same";
    Viewport other;
    other.width = 640;
    loader.Answer(loader.Last().id, Page("http://a.test/", "A", other));
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().load_kind, LoadKind::LayOutAgain) << "laid out again at once for the list's viewport";
    loader.Answer(loader.Last().id, nullptr, "a: no compiled page to lay out again");
    ASSERT_TRUE(tabs.Poll());
    ASSERT_TRUE(Current().error.empty());
    tabs.Reload();
    EXPECT_FALSE(loader.Last().revisit);
}

TEST_F(TabListTest, BackWithinTheDocumentScrollsAndAcrossDocumentsLoads) {
    OpenLoaded("http://a.test/", "A");
    tabs.RememberScroll(Current().id, 120, 0.25f);
    EXPECT_EQ(Current().scroll_requests, 0u);  // remembered, not requested
    const std::size_t sent = loader.requests.size();
    tabs.ActivateLink("#sec", false);
    ASSERT_EQ(Current().history.size(), 2u);
    EXPECT_EQ(Current().history[1].url, "http://a.test/#sec");
    EXPECT_EQ(Current().history[1].title, "A");
    tabs.RememberScroll(Current().id, 900, 0.9f);

    tabs.GoBack();
    EXPECT_EQ(loader.requests.size(), sent);
    EXPECT_EQ(Current().history_index, 0u);
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Offset, 120, {}}));
    EXPECT_EQ(Current().scroll_requests, 2u);  // the link's anchor, then the move back
    EXPECT_TRUE(tabs.CanGoForward());
    EXPECT_FALSE(tabs.CanGoBack());

    // Across documents: a history load, and the stored offset once the page is back.
    tabs.GoForward();
    Visit("http://b.test/", "B");
    ASSERT_EQ(Current().history.size(), 3u);
    tabs.GoHistory(-2);
    const LoadRequest& back = loader.Last();
    EXPECT_TRUE(back.history);
    EXPECT_EQ(back.url, "http://a.test/");
    EXPECT_EQ(Current().load_kind, LoadKind::History);
    EXPECT_EQ(Current().history_index, 2u);  // unchanged until the result comes
    loader.Answer(back.id, Page("http://a.test/", "A again"));
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().history_index, 0u);
    EXPECT_EQ(Current().history.size(), 3u);
    EXPECT_EQ(Current().history[0].title, "A again");
    EXPECT_EQ(Current().history[0].offset, 120.0f);
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Offset, 120, {}}));
}

TEST_F(TabListTest, GoingBackTwiceCountsFromTheFirstTargetInFlight) {
    OpenLoaded("http://a.test/", "A");
    Visit("http://b.test/", "B");
    Visit("http://c.test/", "C");
    tabs.GoBack();
    const std::uint64_t first = loader.Last().id;
    EXPECT_EQ(loader.Last().url, "http://b.test/");
    tabs.GoBack();
    EXPECT_EQ(loader.Last().url, "http://a.test/");
    EXPECT_EQ(loader.cancelled.back(), first);
    EXPECT_EQ(Current().target_index, 0u);
    tabs.GoBack();  // nothing before the first entry
    EXPECT_EQ(loader.Last().url, "http://a.test/");
    loader.Answer(first, Page("http://b.test/", "B"));
    loader.Answer(loader.Last().id, Page("http://a.test/", "A"));
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().history_index, 0u);
    EXPECT_EQ(Current().page->url, "http://a.test/");
}

TEST_F(TabListTest, FailedNavigations) {
    OpenLoaded("http://a.test/", "A");
    const PagePtr shown = Current().page;

    // With the error page: an entry with the address as requested and no title.
    tabs.Navigate("http://a.test/#x");
    EXPECT_EQ(Current().load_kind, LoadKind::Navigate);
    loader.Answer(loader.Last().id, Page("http://a.test/", "Error"), "a: refused");
    ASSERT_TRUE(tabs.Poll());
    ASSERT_EQ(Current().history.size(), 2u);
    EXPECT_EQ(Current().history[1].url, "http://a.test/#x");
    EXPECT_EQ(Current().history[1].title, "");
    EXPECT_EQ(Current().error, "a: refused");
    EXPECT_EQ(Current().scroll_request, ScrollRequest{}) << "no anchor on an error page";
    EXPECT_TRUE(tabs.TakePendingErrors().empty());

    // Without a page: page and history stay, the text is queued once.
    const PagePtr error_page = Current().page;
    tabs.Navigate("http://c.test/");
    loader.Answer(loader.Last().id, nullptr, "c: no answer");
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().page, error_page);
    EXPECT_EQ(Current().history.size(), 2u);
    EXPECT_EQ(Current().error, "c: no answer");
    EXPECT_EQ(tabs.TakePendingErrors(), std::vector<std::string>{"c: no answer"});
    EXPECT_TRUE(tabs.TakePendingErrors().empty());

    // With an error text, back within the same document is a load, not a scroll.
    tabs.GoBack();
    EXPECT_FALSE(Current().Idle());
    EXPECT_TRUE(loader.Last().history);
    EXPECT_EQ(loader.Last().url, "http://a.test/");

    // A clean load empties the error.
    loader.Answer(loader.Last().id, shown);
    ASSERT_TRUE(tabs.Poll());
    EXPECT_TRUE(Current().error.empty());
    EXPECT_EQ(Current().history_index, 0u);
}

TEST_F(TabListTest, ClosingTabsSelects) {
    struct Case {
        const char* name;
        std::size_t current;  // position made current, of three tabs
        std::size_t closed;   // position closed
        std::size_t selected;  // position among the three of the tab selected after
    } cases[] = {
        {"current middle", 1, 1, 2},
        {"current last", 2, 2, 1},
        {"current first", 0, 0, 1},
        {"not current", 0, 2, 0},
    };
    for (const Case& c : cases) {
        FakeLoader l;
        TabList t(l, Viewport{}, nullptr);
        std::uint32_t ids[3] = {t.OpenTab("http://a.test/", false), t.OpenTab("http://b.test/", false),
                                t.OpenTab("http://c.test/", false)};
        EXPECT_EQ(t.Current(), ids[0]) << c.name << ": the only tab is current";
        t.SelectTab(ids[c.current]);
        const std::uint64_t revision = t.Revision();
        t.CloseTab(ids[c.closed]);
        EXPECT_EQ(t.Tabs().size(), 2u) << c.name;
        EXPECT_EQ(t.Current(), ids[c.selected]) << c.name;
        EXPECT_GT(t.Revision(), revision) << c.name;
        EXPECT_FALSE(t.LastTabClosed()) << c.name;
        EXPECT_NE(std::find(l.cancelled.begin(), l.cancelled.end(), std::uint64_t(c.closed + 1)), l.cancelled.end())
            << c.name << ": its request is cancelled";
    }
    const std::uint32_t only = tabs.OpenTab("http://a.test/", false);
    tabs.CloseTab(only + 100);  // names no tab
    EXPECT_EQ(tabs.Tabs().size(), 1u);
    tabs.CloseTab(only);
    EXPECT_TRUE(tabs.Tabs().empty());
    EXPECT_EQ(tabs.Current(), 0u);
    EXPECT_TRUE(tabs.LastTabClosed());
    EXPECT_EQ(tabs.CurrentIndex(), 0u);
    // Nothing to act on: commands on an empty list do nothing.
    tabs.Navigate("http://x.test/");
    tabs.Reload();
    tabs.GoBack();
    tabs.SelectRelative(1);
    tabs.SelectLastTab();
    EXPECT_EQ(loader.requests.size(), 1u);
    tabs.OpenTab("http://b.test/", false);
    EXPECT_FALSE(tabs.LastTabClosed());
}

TEST_F(TabListTest, SelectRelativeWrapsAround) {
    const std::uint32_t a = tabs.OpenTab("http://a.test/", true);
    const std::uint32_t b = tabs.OpenTab("http://b.test/", false);
    const std::uint32_t c = tabs.OpenTab("http://c.test/", false);
    EXPECT_EQ(tabs.Current(), a);
    struct Step {
        std::int64_t delta;
        std::uint32_t expected;
    };
    for (const Step& s : {Step{-1, c}, Step{+1, a}, Step{+1, b}, Step{-4, a}, Step{+7, b}, Step{0, b}}) {
        tabs.SelectRelative(s.delta);
        EXPECT_EQ(tabs.Current(), s.expected) << s.delta;
    }
    tabs.SelectTabAt(3);  // past the end
    EXPECT_EQ(tabs.Current(), b);
    tabs.SelectLastTab();
    EXPECT_EQ(tabs.Current(), c);
    tabs.SelectTabAt(0);
    EXPECT_EQ(tabs.CurrentIndex(), 0u);
}

TEST_F(TabListTest, SetViewportLaysOutOnlyTheCurrentTabAndAnotherOnItsSelection) {
    const std::uint32_t a = OpenLoaded("http://a.test/", "A");
    const std::uint32_t b = OpenLoaded("http://b.test/", "B", false);
    tabs.SetViewport(Viewport{});  // the same: nothing
    const std::size_t sent = loader.requests.size();
    const std::uint64_t revision = tabs.Revision();
    Viewport narrow;
    narrow.width = 600;
    narrow.modern_image_formats = 1;
    tabs.SetViewport(narrow);
    EXPECT_GT(tabs.Revision(), revision);
    ASSERT_EQ(loader.requests.size(), sent + 1);
    const LoadRequest& again = loader.Last();
    EXPECT_EQ(again.relayout, tabs.FindTab(a)->page);
    EXPECT_EQ(again.url, "http://a.test/");
    EXPECT_EQ(again.viewport.width, 600u);
    EXPECT_EQ(again.memory, shared);
    EXPECT_FALSE(again.history);
    EXPECT_FALSE(again.revisit);
    EXPECT_EQ(tabs.FindTab(a)->load_kind, LoadKind::LayOutAgain);
    // A re-layout leaves the address field on the entry.
    EXPECT_EQ(tabs.AddressText(*tabs.FindTab(a)), "http://a.test/");
    tabs.Stop();  // does not stop a re-layout
    EXPECT_FALSE(tabs.FindTab(a)->Idle());

    // Only the image-format flag differs: the same viewport.
    Viewport same_but_formats = narrow;
    same_but_formats.modern_image_formats = 0;
    tabs.SetViewport(same_but_formats);
    EXPECT_EQ(loader.requests.size(), sent + 1);
    // Another size while the re-layout runs replaces it.
    narrow.width = 610;
    tabs.SetViewport(narrow);
    ASSERT_EQ(loader.requests.size(), sent + 2);
    EXPECT_EQ(loader.cancelled.back(), again.id);
    narrow.width = 600;
    tabs.SetViewport(narrow);
    ASSERT_EQ(loader.requests.size(), sent + 3);

    tabs.RememberScroll(a, 50, 0.5f);
    const PagePtr before = tabs.FindTab(a)->page;
    loader.Answer(loader.Last().id, Page("http://a.test/", "A", narrow));
    ASSERT_TRUE(tabs.Poll());
    const Tab& laid = *tabs.FindTab(a);
    EXPECT_NE(laid.page, before);
    EXPECT_EQ(laid.page_changes, 1u);
    EXPECT_EQ(laid.results_applied, 2u);
    EXPECT_EQ(laid.scroll_request, (ScrollRequest{ScrollKind::Fraction, 0.5f, {}}));

    tabs.SelectTab(b);
    ASSERT_EQ(loader.requests.size(), sent + 4);
    EXPECT_EQ(loader.Last().relayout, tabs.FindTab(b)->page);
    tabs.SelectTab(a);  // compiled for this viewport already
    EXPECT_EQ(loader.requests.size(), sent + 4);

    // A failed re-layout is silent.
    tabs.SelectTab(b);
    loader.Answer(loader.Last().id, nullptr, "b: no compiled page to lay out again");
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(tabs.FindTab(b)->page->title, "B");
    EXPECT_TRUE(tabs.FindTab(b)->error.empty());
    EXPECT_TRUE(tabs.TakePendingErrors().empty());

    // A background tab's page for another viewport waits for its selection.
    tabs.OpenTab("http://c.test/", false);
    const std::size_t before_c = loader.requests.size();
    loader.Answer(loader.Last().id, Page("http://c.test/", "C"));
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(loader.requests.size(), before_c);
}

TEST_F(TabListTest, FragmentLinkOnThePageItselfScrollsWithoutLoading) {
    OpenLoaded("http://a.test/doc", "Doc");
    const std::size_t sent = loader.requests.size();
    const LinkTarget target = tabs.ActivateLink("#part", false);
    EXPECT_EQ(target.kind, LinkKind::SameDocument);
    EXPECT_EQ(loader.requests.size(), sent);
    ASSERT_EQ(Current().history.size(), 2u);
    EXPECT_EQ(Current().history.back().url, "http://a.test/doc#part");
    EXPECT_EQ(Current().history_index, 1u);
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Anchor, 0, "part"}));

    // With the new-tab flag: a background tab loading the address with its fragment.
    const std::uint32_t current = tabs.Current();
    tabs.ActivateLink("#other", true);
    ASSERT_EQ(tabs.Tabs().size(), 2u);
    EXPECT_EQ(tabs.Current(), current);
    EXPECT_EQ(loader.Last().url, "http://a.test/doc");
    EXPECT_TRUE(loader.Last().has_fragment);
    EXPECT_EQ(tabs.Tabs()[1].loading_url, "http://a.test/doc#other");

    // A link to another document loads in the tab; a refused one changes nothing.
    tabs.ActivateLink("next", false);
    EXPECT_EQ(loader.Last().url, "http://a.test/next");
    EXPECT_EQ(Current().load_kind, LoadKind::Navigate);
    const std::size_t now = loader.requests.size();
    EXPECT_EQ(tabs.ActivateLink("javascript:go()", false).kind, LinkKind::Refused);
    EXPECT_EQ(loader.requests.size(), now);
}

// On a page that :target styles, another fragment of it lays the page out again for that
// fragment (no fetch), and the scroll comes after: to the anchor for a link, to the stored
// offset for a move back.
TEST_F(TabListTest, AnotherFragmentOfAPageStyledByTargetLaysItOutAgain) {
    tabs.OpenTab("http://a.test/doc#a", true);
    auto styled = std::make_shared<LoadedPage>(*Page("http://a.test/doc", "Doc"));
    auto doc = std::make_shared<Tool::CompiledUiDoc>();
    doc->page.matchesTarget = true;
    styled->compiled = std::move(doc);
    loader.Answer(loader.Last().id, styled);
    ASSERT_TRUE(tabs.Poll());
    tabs.RememberScroll(Current().id, 300, 0.5f);

    const std::size_t sent = loader.requests.size();
    tabs.ActivateLink("#b", false);
    ASSERT_EQ(loader.requests.size(), sent + 1);
    EXPECT_EQ(loader.Last().relayout, styled);
    EXPECT_EQ(loader.Last().fragment, "b");
    EXPECT_EQ(Current().load_kind, LoadKind::LayOutAgain);
    EXPECT_EQ(Current().history.back().url, "http://a.test/doc#b");
    loader.Answer(loader.Last().id, styled);
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Anchor, 0, "b"}));

    tabs.GoBack();
    ASSERT_EQ(loader.requests.size(), sent + 2);
    EXPECT_EQ(loader.Last().fragment, "a");
    EXPECT_FALSE(loader.Last().history) << "laid out again, not fetched";
    loader.Answer(loader.Last().id, styled);
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().history_index, 0u);
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Offset, 300, {}}));

    // The same fragment again restyles nothing: only the scroll moves.
    tabs.ActivateLink("#a", false);
    EXPECT_EQ(loader.requests.size(), sent + 2);
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Anchor, 0, "a"}));
}

// A page's refresh: at once, its target takes the stub's place in the history (back goes
// past the stub); after a delay, it is a new entry as any navigation is.
TEST_F(TabListTest, RefreshesReplaceTheEntryOnlyWhenImmediate) {
    OpenLoaded("http://a.test/", "A");
    Visit("http://a.test/stub", "Stub");
    tabs.FollowRefresh(Current().id, "http://a.test/target#part", true);
    EXPECT_EQ(loader.Last().url, "http://a.test/target");
    loader.Answer(loader.Last().id, Page("http://a.test/target", "Target"));
    EXPECT_TRUE(tabs.Poll());
    ASSERT_EQ(Current().history.size(), 2u);
    EXPECT_EQ(Current().history[0].url, "http://a.test/");
    EXPECT_EQ(Current().history[1].url, "http://a.test/target#part");
    EXPECT_EQ(Current().history_index, 1u);
    EXPECT_EQ(Current().scroll_request, (ScrollRequest{ScrollKind::Anchor, 0, "part"}));
    tabs.FollowRefresh(Current().id, "http://a.test/later", false);
    loader.Answer(loader.Last().id, Page("http://a.test/later", "Later"));
    EXPECT_TRUE(tabs.Poll());
    ASSERT_EQ(Current().history.size(), 3u);
    EXPECT_EQ(Current().history[2].url, "http://a.test/later");
    // A plain navigation after a replacing one pushes again.
    Visit("http://a.test/next", "Next");
    EXPECT_EQ(Current().history.size(), 4u);
}

TEST_F(TabListTest, TabAndRequestIdsGrowAndAreNeverReused) {
    std::vector<std::uint32_t> tab_ids;
    for (int round = 0; round < 3; ++round) {
        tab_ids.push_back(tabs.OpenTab("http://a.test/", true));
        tab_ids.push_back(tabs.OpenTab("http://b.test/", true));
        tabs.Navigate("http://c.test/");
        tabs.CloseTab(tab_ids.back());
        tabs.CloseTab(tab_ids[tab_ids.size() - 2]);
    }
    for (std::size_t i = 1; i < tab_ids.size(); ++i) EXPECT_GT(tab_ids[i], tab_ids[i - 1]);
    EXPECT_EQ(tab_ids.front(), 1u);
    for (std::size_t i = 1; i < loader.requests.size(); ++i)
        EXPECT_GT(loader.requests[i].id, loader.requests[i - 1].id);
    EXPECT_EQ(loader.requests.front().id, 1u);
}

TEST_F(TabListTest, LayOutCurrentAgainOnAStoredPage) {
    OpenLoaded("http://a.test/", "A");
    EXPECT_FALSE(tabs.LayOutCurrentAgain(std::nullopt)) << "a page without a stored record";

    auto stored_page = std::make_shared<LoadedPage>(*Current().page);
    stored_page->stored = std::make_shared<const Tool::StoredPage>();
    tabs.Reload();
    loader.Answer(loader.Last().id, stored_page);
    ASSERT_TRUE(tabs.Poll());
    const std::size_t sent = loader.requests.size();
    const ScrollRequest keep{ScrollKind::Offset, 333, {}};
    EXPECT_TRUE(tabs.LayOutCurrentAgain(keep));
    ASSERT_EQ(loader.requests.size(), sent + 1);
    EXPECT_EQ(loader.Last().relayout, Current().page);
    EXPECT_TRUE(tabs.LayOutCurrentAgain(std::nullopt)) << "busy: true, nothing started";
    EXPECT_EQ(loader.requests.size(), sent + 1);
    loader.Answer(loader.Last().id, Page("http://a.test/", "A"));
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().scroll_request, keep);
    EXPECT_FALSE(Current().kept_scroll);

    // A load that supersedes the pending re-layout drops its kept scroll.
    tabs.Reload();
    loader.Answer(loader.Last().id, stored_page);
    ASSERT_TRUE(tabs.Poll());
    EXPECT_TRUE(tabs.LayOutCurrentAgain(keep));
    tabs.Reload();
    loader.Answer(loader.Last().id, stored_page);
    ASSERT_TRUE(tabs.Poll());
    Viewport narrow;
    narrow.width = 500;
    tabs.SetViewport(narrow);
    loader.Answer(loader.Last().id, Page("http://a.test/", "A", narrow));
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(Current().scroll_request.kind, ScrollKind::Fraction);
}

// A compiled page with two loaded models and one not loaded, and a stored page naming
// two models by their file paths.
PagePtr PageWithModels() {
    auto doc = std::make_shared<Tool::CompiledUiDoc>();
    Compile::ModelRows& m = doc->page.models;
    const auto add = [&m](std::uint8_t state, std::string loaded) {
        m.row.push_back(std::uint32_t(m.row.size()));
        m.state.push_back(state);
        m.loaded.push_back(std::move(loaded));
    };
    add(2, "files/b.glb");
    add(0, "");
    add(2, "files/a.glb");
    doc->snapshot.models.push_back(Tool::FetchedModel{"http://m.test/a.glb", "files/a.glb", {}, 0});
    doc->snapshot.models.push_back(Tool::FetchedModel{"http://m.test/b.glb", "files/b.glb", {}, 0});
    auto page = std::make_shared<LoadedPage>(*Page("http://m.test/", "M"));
    page->compiled = std::move(doc);
    auto stored = std::make_shared<Tool::StoredPage>();
    const auto input = [&stored](Tool::ResourceKind kind, std::uint8_t found, std::string_view address,
                                 std::string_view path) {
        Tool::StoredInput in;
        in.kind = kind;
        in.found = found;
        in.address = address;
        in.second = path;
        stored->inputs.push_back(in);
    };
    input(Tool::ResourceKind::Document, 1, "http://m.test/", "");
    input(Tool::ResourceKind::Model, 1, "http://m.test/s2.glb", "files/s2.glb");
    input(Tool::ResourceKind::Image, 1, "http://m.test/s1.png", "files/s1.glb");
    input(Tool::ResourceKind::Model, 0, "http://m.test/s3.glb", "files/s3.glb");
    input(Tool::ResourceKind::Model, 1, "http://m.test/s1.glb", "files/s1.glb");
    page->stored = std::move(stored);
    return page;
}

TEST_F(TabListTest, ShowModelFallbacksAppendsReportedModelsAndLaysOutWhenTheListGrew) {
    tabs.OpenTab("http://m.test/", true);
    EXPECT_FALSE(tabs.ShowModelFallbacks({"files/a.glb"})) << "busy";
    loader.Answer(loader.Last().id, PageWithModels());
    ASSERT_TRUE(tabs.Poll());
    const PagePtr shown = Current().page;
    const std::size_t sent = loader.requests.size();

    EXPECT_FALSE(tabs.ShowModelFallbacks({"files/none.glb", "files/s3.glb"}));
    EXPECT_EQ(loader.requests.size(), sent);

    EXPECT_TRUE(tabs.ShowModelFallbacks({"files/a.glb", "files/s1.glb", "files/b.glb", "files/s2.glb"}));
    ASSERT_EQ(loader.requests.size(), sent + 1);
    const PagePtr copy = loader.Last().relayout;
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, shown);
    EXPECT_TRUE(shown->model_urls.empty()) << "the shown page is never changed";
    // Stored records first, then the model table, each in record order.
    EXPECT_EQ(copy->model_urls, (std::vector<std::string>{"http://m.test/s2.glb", "http://m.test/s1.glb",
                                                          "http://m.test/b.glb", "http://m.test/a.glb"}));
    EXPECT_EQ(Current().page, shown);

    // The re-laid-out page lists them already: a repeated report starts nothing.
    loader.Answer(loader.Last().id, copy);
    ASSERT_TRUE(tabs.Poll());
    EXPECT_FALSE(tabs.ShowModelFallbacks({"files/a.glb"}));
    EXPECT_EQ(loader.requests.size(), sent + 1);

    // A page with neither a compiled document nor a stored record.
    Visit("http://plain.test/", "P");
    EXPECT_FALSE(tabs.ShowModelFallbacks({"files/a.glb"}));
}

TEST_F(TabListTest, QueriesOfTheChrome) {
    EXPECT_FALSE(tabs.CanGoBack());
    EXPECT_FALSE(tabs.CanGoForward());
    EXPECT_EQ(tabs.CurrentTab(), nullptr);
    const std::uint32_t id = tabs.OpenTab("brevanta:newtab", true);
    const Tab& tab = *tabs.FindTab(id);
    EXPECT_EQ(tabs.AddressText(tab), "") << "the new-tab page shows an empty field";
    EXPECT_EQ(tabs.TabLabel(tab), "brevanta:newtab");
    const ShownPage none = tabs.ShownPageOf(tab);
    EXPECT_EQ(none.tab, id);
    EXPECT_FALSE(none.page_changes);
    loader.Answer(loader.Last().id, Page("brevanta:newtab", ""));
    ASSERT_TRUE(tabs.Poll());
    EXPECT_EQ(tabs.AddressText(tab), "");
    EXPECT_EQ(tabs.TabLabel(tab), "brevanta:newtab");
    // Typed on the new-tab page, then stopped: the field keeps what was typed.
    tabs.Navigate("http://typed.test/");
    tabs.Stop();
    EXPECT_EQ(tabs.AddressText(tab), "http://typed.test/");
    EXPECT_EQ(tab.history.size(), 1u);
    Visit("http://a.test/", "Title A");
    EXPECT_EQ(tabs.AddressText(tab), "http://a.test/");
    EXPECT_EQ(tabs.TabLabel(tab), "Title A");
    EXPECT_TRUE(tabs.CanGoBack());
    tabs.Navigate("http://b.test/");
    EXPECT_EQ(tabs.AddressText(tab), "http://b.test/") << "the address in flight";
    tabs.Stop();
    EXPECT_TRUE(tab.Idle());
    EXPECT_EQ(loader.cancelled.back(), loader.Last().id);
    EXPECT_EQ(tabs.AddressText(tab), "http://b.test/") << "a stopped navigation keeps its address";
    EXPECT_EQ(tabs.TabLabel(tab), "Title A");
    // A stopped history move shows the entry still shown.
    tabs.GoHistory(-1);
    EXPECT_EQ(tabs.AddressText(tab), "") << "the new-tab entry in flight";
    tabs.Stop();
    EXPECT_EQ(tabs.AddressText(tab), "http://a.test/");
    const ShownPage shown = tabs.ShownPageOf(tab);
    EXPECT_EQ(shown.page_changes, std::optional<std::uint64_t>(2));

    struct Case {
        ShownPage previous, current;
        bool keep, changed;
    } cases[] = {
        {{1, std::nullopt}, {1, std::nullopt}, false, false},
        {{1, 3}, {1, 3}, false, false},
        {{1, 3}, {1, 4}, false, true},
        {{1, 3}, {1, 4}, true, false},
        {{1, std::nullopt}, {1, 0}, false, true},
        {{1, 3}, {2, 3}, false, true},
        {{1, 3}, {2, 3}, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabList::ShownPageChanged(c.previous, c.current, c.keep), c.changed)
            << c.previous.tab << " " << c.current.tab << " " << c.keep;

    // Typed text that is no address searches; blank text does nothing.
    const std::size_t sent = loader.requests.size();
    tabs.Navigate("   ");
    EXPECT_EQ(loader.requests.size(), sent);
    tabs.Navigate("two words");
    EXPECT_EQ(loader.Last().url, SearchPageUrl("two words"));
}

// Breadcrumbs after the mark this test adds, oldest first.
std::vector<Crash::Breadcrumb> CrumbsSince(std::uint32_t mark) {
    std::vector<Crash::Breadcrumb> ring(Crash::kBreadcrumbRing);
    const std::size_t n = Crash::Breadcrumbs::Global().CopyRecent(ring.data());
    std::vector<Crash::Breadcrumb> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (ring[i].kind == std::uint8_t(BreadcrumbKind::Mark) && ring[i].a == mark) {
            out.clear();
            continue;
        }
        out.push_back(ring[i]);
    }
    return out;
}

TEST_F(TabListTest, BreadcrumbsCarryTabRequestAndTheUrlWithoutQueryOrFragment) {
    static std::uint32_t marks = 0xB00C0000;
    const std::uint32_t mark = ++marks;
    Crash::Breadcrumbs::Global().Add(BreadcrumbKind::Mark, mark, 0, "tabs");
    const std::uint32_t a = OpenLoaded("http://a.test/p?q=1#f", "A");
    tabs.Reload();
    Visit("http://b.test/x#y", "B");
    tabs.GoBack();
    Viewport narrow;
    narrow.width = 500;
    narrow.height = 400;
    const std::uint32_t b = tabs.OpenTab("http://c.test/", false);
    tabs.SelectTab(b);
    tabs.CloseTab(b);  // selects the first again
    tabs.SetViewport(narrow);

    struct Want {
        BreadcrumbKind kind;
        std::uint32_t a, b;
        std::string_view text;
    } want[] = {
        {BreadcrumbKind::TabOpened, a, 0, ""},
        {BreadcrumbKind::Navigate, a, 1, "http://a.test/p"},
        {BreadcrumbKind::Reload, a, 2, "http://a.test/p"},
        {BreadcrumbKind::Navigate, a, 3, "http://b.test/x"},
        {BreadcrumbKind::Traverse, a, 4, "http://a.test/p"},
        {BreadcrumbKind::TabOpened, b, 0, ""},
        {BreadcrumbKind::Navigate, b, 5, "http://c.test/"},
        {BreadcrumbKind::TabActivated, b, 0, ""},
        {BreadcrumbKind::TabClosed, b, 0, ""},
        {BreadcrumbKind::TabActivated, a, 0, ""},
    };
    const std::vector<Crash::Breadcrumb> got = CrumbsSince(mark);
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, std::uint8_t(want[i].kind)) << i;
        EXPECT_EQ(got[i].a, want[i].a) << i;
        EXPECT_EQ(got[i].b, want[i].b) << i;
        EXPECT_EQ(got[i].Text(), want[i].text) << i;
    }
    // SetViewport while a history load runs: no re-layout, no breadcrumb.
    loader.Answer(4, Page("http://a.test/p?q=1", "A"));
    ASSERT_TRUE(tabs.Poll());  // applied, and the page for the old viewport is laid out again
    const std::vector<Crash::Breadcrumb> after = CrumbsSince(mark);
    ASSERT_EQ(after.size(), std::size(want) + 1);
    EXPECT_EQ(after.back().kind, std::uint8_t(BreadcrumbKind::Relayout));
    EXPECT_EQ(after.back().a, 500u);
    EXPECT_EQ(after.back().b, 400u);
    EXPECT_EQ(after.back().Text(), "http://a.test/p");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Browser
