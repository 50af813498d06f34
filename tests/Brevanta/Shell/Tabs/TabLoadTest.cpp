// The tab model over the real threaded loader, fetchers, page store and compiler on a
// temporary profile, against the page server on 127.0.0.1; no window. A copy of this
// program started by the test loads the same address in a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "Brevanta/Loading/Fetchers/FetcherSupport.h"
#include "Loading/Fetchers/PageLoad.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/Loader.h"
#include "Shell/Tabs/TabList.h"
#include "Support/WaitFor.h"
#include "Ui/Documents/UiDoc.h"

namespace TabLoadTest {
namespace {

using namespace FetcherTest;

constexpr const char* kChildProfile = "BR_TABS_CHILD_PROFILE";
constexpr const char* kChildUrl = "BR_TABS_CHILD_URL";
constexpr const char* kChildOut = "BR_TABS_CHILD_OUT";

// The browser's loading half as the application object makes it.
struct Browser {
    Browser(const ProfilePaths& paths, std::uint32_t pid, BootTimeline* timeline, bool store)
        : network(MakeNetworkPageFetcher(paths, pid,
                                         [&] {
                                             FetcherSettings s;
                                             s.page_store = store;
                                             s.memory = memory;
                                             return s;
                                         }(),
                                         timeline)),
          internal(*network, paths.profile.string()),
          compiler(timeline),
          backend(internal, compiler),
          loader(backend, LoaderOptions{}),
          tabs(loader, Viewport{}, memory) {}
    ~Browser() { loader.StopAndJoin(-1); }

    // Polls as the frame loop does until the tab is idle again.
    const Tab& Settle(std::uint32_t id) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            tabs.Poll();
            const Tab* tab = tabs.FindTab(id);
            if (!tab || tab->Idle()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Tab* tab = tabs.FindTab(id);
        EXPECT_TRUE(tab && tab->Idle()) << "tab " << id << " did not settle";
        return *tab;
    }

    std::shared_ptr<TabMemory> memory = std::make_shared<TabMemory>();
    std::unique_ptr<NetworkPageFetcher> network;
    InternalPageFetcher internal;
    BrevantaPageCompiler compiler;
    PageLoadBackend backend;
    ThreadedLoader loader;
    TabList tabs;
};

// The job of the copy: one load on the given profile, its figures into a file.
class ChildLoad final : public ::testing::Environment {
public:
    void SetUp() override {
        const char* profile = std::getenv(kChildProfile);
        if (!profile) return;
        const std::uint32_t pid = std::uint32_t(::getpid());
        BootTimeline timeline{0, SteadyMicroseconds};
        std::string line;
        {
            Browser browser(MakeProfilePaths(profile, pid, false), pid, &timeline, true);
            const Tab& tab = browser.Settle(browser.tabs.OpenTab(std::getenv(kChildUrl), true));
            line = std::to_string(tab.timings.from_store) + " " + std::to_string(tab.timings.inputs_total) + " " +
                   std::to_string(tab.timings.inputs_held) + " " + (tab.page ? tab.page->title : "-") + "|" +
                   tab.error;
        }
        std::ofstream(std::getenv(kChildOut)) << line << "\n";
        std::_Exit(0);
    }
};
[[maybe_unused]] ::testing::Environment* const kChild = ::testing::AddGlobalTestEnvironment(new ChildLoad);

// Runs this program as the child with the variables set; its output goes to /dev/null.
int RunChild(const std::vector<std::string>& vars) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), vars.begin(), vars.end());
    std::vector<char*> envp;
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

std::size_t FilesIn(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

using TabLoads = FetcherFixture;

TEST_F(TabLoads, NavigateLayOutAgainReloadStoreAndTheStoreInANewProcess) {
    const std::string cached = "Cache-Control: max-age=600\r\nETag: \"v1\"\r\n";
    server.Set("/index.html", {200, "text/html",
                               "<!doctype html><title> a  b </title><img src=a.png width=4 height=4><p>served</p>",
                               cached});
    server.Set("/a.png", {200, "image/png", PageFetchTest::Png(4, 4, 500), cached});
    const std::string url = server.Url("/index.html");
    const fs::path store = paths.cache / "pages";

    {
        Browser browser(paths, pid, &timeline, true);
        browser.tabs.Navigate("brevanta:newtab");  // no tab: nothing
        EXPECT_TRUE(browser.tabs.Tabs().empty());
        const std::uint32_t id = browser.tabs.OpenTab("brevanta:newtab", true);
        browser.Settle(id);
        browser.tabs.Navigate(url);
        const Tab& tab = browser.Settle(id);
        ASSERT_TRUE(tab.error.empty()) << tab.error;
        ASSERT_TRUE(tab.page && tab.page->compiled);
        EXPECT_EQ(tab.page->title, "a b");
        EXPECT_EQ(browser.tabs.TabLabel(tab), "a b");
        EXPECT_EQ(tab.history.size(), 2u);
        const std::string& uidoc = tab.page->compiled->translation.text;
        EXPECT_EQ(uidoc.rfind("canvas", 0), 0u) << uidoc.substr(0, 80);
        const Oskeldar::Quorvane::Ui::UiDocParse parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(uidoc);
        EXPECT_TRUE(parsed.ok) << parsed.line << ": " << parsed.message;

        // Reload of the unchanged page: the same page object.
        const std::shared_ptr<const LoadedPage> shown = tab.page;
        browser.tabs.Reload();
        browser.Settle(id);
        EXPECT_TRUE(tab.error.empty()) << tab.error;
        EXPECT_TRUE(tab.timings.unchanged);
        EXPECT_EQ(tab.page, shown);

        // Another width compiles again and asks the server nothing.
        const std::size_t arrived = server.Arrivals().size();
        Viewport narrow;
        narrow.width = 700;
        browser.tabs.SetViewport(narrow);
        EXPECT_EQ(tab.load_kind, LoadKind::LayOutAgain);
        browser.Settle(id);
        ASSERT_TRUE(tab.page && tab.page->compiled);
        EXPECT_NE(tab.page, shown);
        EXPECT_EQ(tab.page->viewport.width, 700u);
        EXPECT_EQ(tab.timings.fetch_us, 0u);
        EXPECT_EQ(server.Arrivals().size(), arrived);

        // Back to the first width, so the stored page is one a new browser's tab would compile.
        browser.tabs.SetViewport(Viewport{});
        browser.Settle(id);
        EXPECT_EQ(tab.page->viewport.width, Viewport{}.width);

        // A second tab has the page from the cache; the idle loader stores it.
        testing::internal::CaptureStderr();
        const std::uint64_t storedBefore = browser.network->PageStoreBytes();
        const Tab& second = browser.Settle(browser.tabs.OpenTab(url, true));
        EXPECT_TRUE(second.error.empty()) << second.error;
        // The count grows after the file is written and the line said.
        EXPECT_TRUE(QvTest::WaitFor([&] { return browser.network->PageStoreBytes() > storedBefore; },
                                    QvTest::kBackgroundDeadline, std::chrono::milliseconds(20)))
            << "the idle loader stored nothing";
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("stored the compiled page of " + url), std::string::npos) << said;
    }
    ASSERT_GT(FilesIn(store), 0u);

    // A new process on the same profile takes the page from the store.
    const fs::path out = scratch.path() / "child.txt";
    const int status = RunChild({std::string(kChildProfile) + "=" + paths.profile.string(),
                                 std::string(kChildUrl) + "=" + url, std::string(kChildOut) + "=" + out.string()});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::string line;
    std::getline(std::ifstream(out) >> std::ws, line);
    int from_store = -1;
    unsigned total = 0, held = 0;
    char title[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %u %u %15[^|]", &from_store, &total, &held, title), 4) << line;
    EXPECT_EQ(from_store, 1) << line;
    EXPECT_GT(total, 1u) << line;  // the document and its image
    EXPECT_GT(held, 0u) << line;
    EXPECT_STREQ(title, "a b");

    // With the page store off nothing comes from it and nothing is written.
    std::vector<std::string> before;
    for (const auto& e : fs::directory_iterator(store)) before.push_back(e.path().filename().string() + " " +
                                                                         std::to_string(fs::file_size(e.path())));
    {
        Browser browser(paths, pid, &timeline, false);
        const std::uint32_t id = browser.tabs.OpenTab(url, true);
        const Tab& tab = browser.Settle(id);
        EXPECT_TRUE(tab.error.empty()) << tab.error;
        EXPECT_FALSE(tab.timings.from_store);
        ASSERT_TRUE(tab.page);
        EXPECT_TRUE(tab.page->compiled);
        EXPECT_FALSE(tab.page->stored);
        browser.Settle(browser.tabs.OpenTab(url, true));  // from the cache: would be remembered
    }
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(store)) after.push_back(e.path().filename().string() + " " +
                                                                        std::to_string(fs::file_size(e.path())));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace TabLoadTest
