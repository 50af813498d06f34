// The internal page fetcher answers internal addresses itself and passes everything else on.
#include "FetcherSupport.h"
#include "Loading/InternalPages.h"

namespace FetcherTest {
namespace {

// Records what reaches the wrapped fetcher.
class Recorder final : public PageFetcher {
public:
    std::vector<std::string> calls;
    std::shared_ptr<const LoadedPage> remembered;

    FetchOutcome Fetch(std::string_view a, const Viewport& v, std::uint64_t id) override {
        return Note("Fetch", a, v, id);
    }
    FetchOutcome FetchForHistory(std::string_view a, const Viewport& v, std::uint64_t id) override {
        return Note("FetchForHistory", a, v, id);
    }
    FetchOutcome Revisit(std::string_view a, const Viewport& v, std::uint64_t id, const LoadedPage& shown) override {
        return Note("Revisit " + shown.url, a, v, id);
    }
    FetchOutcome FetchWithMode(std::string_view a, const Viewport& v, std::uint64_t id, CacheMode m) override {
        return Note("FetchWithMode " + std::to_string(int(m)), a, v, id);
    }
    void RememberPage(std::shared_ptr<const LoadedPage> p) override {
        remembered = std::move(p);
        calls.push_back("RememberPage");
    }
    void ClearCacheAndCookies() override { calls.push_back("ClearCacheAndCookies"); }
    void Idle() override { calls.push_back("Idle"); }
    void PrepareSession() override { calls.push_back("PrepareSession"); }
    void RequestStop() override { calls.push_back("RequestStop"); }

private:
    FetchOutcome Note(const std::string& op, std::string_view a, const Viewport& v, std::uint64_t id) {
        calls.push_back(op + " " + std::string(a) + " " + std::to_string(v.width) + " " + std::to_string(id));
        return Core::Unexpected<std::string>("recorded");
    }
};

TEST(InternalFetcher, OtherCallsReachTheWrappedFetcherUnchanged) {
    Recorder inner;
    InternalPageFetcher fetcher(inner, "/profile");
    Viewport v;
    v.width = 390;
    LoadedPage shown;
    shown.url = "http://127.0.0.1:1/shown";
    EXPECT_EQ(fetcher.Fetch("http://127.0.0.1:1/a", v, 11).error(), "recorded");
    EXPECT_EQ(fetcher.FetchForHistory("http://127.0.0.1:1/b", v, 12).error(), "recorded");
    EXPECT_EQ(fetcher.Revisit("http://127.0.0.1:1/c", v, 13, shown).error(), "recorded");
    EXPECT_EQ(fetcher.FetchWithMode("http://127.0.0.1:1/d", v, 14, CacheMode::HistoryNavigation).error(), "recorded");
    auto page = std::make_shared<const LoadedPage>();
    fetcher.RememberPage(page);
    fetcher.ClearCacheAndCookies();
    fetcher.Idle();
    fetcher.PrepareSession();
    fetcher.RequestStop();
    EXPECT_EQ(inner.calls, (std::vector<std::string>{
                               "Fetch http://127.0.0.1:1/a 390 11",
                               "FetchForHistory http://127.0.0.1:1/b 390 12",
                               "Revisit http://127.0.0.1:1/shown http://127.0.0.1:1/c 390 13",
                               "FetchWithMode 1 http://127.0.0.1:1/d 390 14",
                               "RememberPage",
                               "ClearCacheAndCookies",
                               "Idle",
                               "PrepareSession",
                               "RequestStop",
                           }));
    EXPECT_EQ(inner.remembered, page);
}

using InternalOverNetwork = FetcherFixture;

TEST_F(InternalOverNetwork, InternalAddressesAreAnsweredWithoutAConnection) {
    auto network = Make();
    InternalPageFetcher fetcher(*network, paths.profile.string());
    const std::string expected = InternalPage("brevanta:newtab", paths.profile.string()).value();
    LoadedPage shown;
    std::vector<FetchOutcome> answers;
    answers.push_back(fetcher.Fetch("brevanta:newtab", Viewport{}, 1));
    answers.push_back(fetcher.FetchForHistory("brevanta:newtab", Viewport{}, 2));
    answers.push_back(fetcher.Revisit("brevanta:newtab", Viewport{}, 3, shown));
    answers.push_back(fetcher.FetchWithMode("brevanta:newtab", Viewport{}, 4, CacheMode::Normal));
    for (FetchOutcome& a : answers) {
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(a->snapshot.documentUrl, "brevanta:newtab");
        EXPECT_EQ(std::string(a->snapshot.documentBody.begin(), a->snapshot.documentBody.end()), expected);
        EXPECT_FALSE(a->snapshot.contentType.has_value());
        EXPECT_TRUE(a->resources.empty());
        EXPECT_EQ(a->files, nullptr);
        EXPECT_FALSE(a->stored.has_value());
    }
    EXPECT_TRUE(server.Arrivals().empty());
    EXPECT_EQ(network->Session(), nullptr);  // not even the session was set up
    EXPECT_FALSE(fs::exists(paths.profile));

    const auto unknown = InternalPage("brevanta:nothing-here", paths.profile.string());
    ASSERT_FALSE(unknown.has_value());
    FetchOutcome missing = fetcher.Fetch("brevanta:nothing-here", Viewport{}, 5);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), unknown.error());

    server.Set("/", PageFetchTest::Route{200, "text/html", "<p>web</p>"});
    FetchOutcome web = fetcher.Fetch(server.Url("/"), Viewport{}, 6);
    ASSERT_TRUE(web.has_value()) << web.error();
    EXPECT_EQ(server.Count("/"), 1u);
}

}  // namespace
}  // namespace FetcherTest
