#pragma once
// The fetcher tests' fixture: a temporary profile with HOME and the data folders pointed
// into it, the page server on 127.0.0.1, and a network fetcher as the browser makes it.
#include <gtest/gtest.h>

#include <thread>

#include "Brevanta/Core/ShellTestSupport.h"
#include "Brevanta/Loading/Tool/PageFetchSupport.h"
#include "Core/BootTimeline.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Tool/SnapshotCompile.h"

namespace FetcherTest {

namespace fs = std::filesystem;
using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Browser;

class FetcherFixture : public ::testing::Test {
protected:
    FetcherFixture() {
        env.Set("HOME", (scratch.path() / "home").string());
        env.Set("XDG_DATA_HOME", (scratch.path() / "data").string());
        env.Set("LOCALAPPDATA", std::nullopt);
        paths = MakeProfilePaths(scratch.path() / "profile", pid, false);
    }

    std::unique_ptr<NetworkPageFetcher> Make(FetcherSettings settings = {}) {
        return MakeNetworkPageFetcher(paths, pid, std::move(settings), &timeline);
    }

    // Runs `job` on a thread of its own, as the loader thread runs the fetcher.
    template <class F>
    auto OnLoader(F job) {
        std::optional<decltype(job())> out;
        std::thread t([&] { out.emplace(job()); });
        t.join();
        return std::move(*out);
    }

    // A compiled page of a fetched document, as the page compiler builds it.
    static std::shared_ptr<const LoadedPage> Compiled(FetchedDocument doc, const std::string& url) {
        auto page = std::make_shared<LoadedPage>();
        auto compiled = Tool::CompileUiDoc(doc.snapshot, url, Viewport{}, Tool::UiDocMemory{});
        EXPECT_TRUE(compiled.has_value()) << (compiled ? "" : compiled.error());
        if (!compiled) return page;
        page->url = url;
        page->viewport = Viewport{};
        page->resources = std::move(doc.resources);
        page->files = std::move(doc.files);
        page->compiled = std::make_shared<const Tool::CompiledUiDoc>(std::move(*compiled));
        return page;
    }

    ShellTest::ScratchFolder scratch;
    ShellTest::EnvironmentOverride env;
    const std::uint32_t pid = std::uint32_t(::getpid());
    BootTimeline timeline{0, SteadyMicroseconds};
    ProfilePaths paths;
    PageFetchTest::PageServer server;
};

}  // namespace FetcherTest
