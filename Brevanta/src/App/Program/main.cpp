// brevanta-browser: brings the browser's services up in order, runs the application and
// takes everything down again. Every exit code is decided here or in the run: 0 success
// (and --version, --help), 1 a run failure, 2 a refused command line, 128 + n after the
// cleanup that signal n asked for.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "App/BrowserApp.h"
#include "Core/BootTimeline.h"
#include "Core/Crash/CrashHandler.h"
#include "Core/ExitSignals.h"
#include "Core/ProcessInfo.h"
#include "Core/ProgramLine.h"
#include "Core/Profile.h"
#include "Host/BuildInfo.h"
#include "Host/Log.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Shell/Arguments.h"
#include "Shell/ReaderPreferences.h"
#include "Engine/ProgramServices/UiProgramServices.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;

std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

}  // namespace

int main(int argc, char** argv) {
    BootTimeline timeline(MicrosecondsSinceProcessStart(), &SteadyMicroseconds);
    // The console is the user's until the command line asks for more (--verbose). The
    // engine's warnings and errors too: what the user must act on (a page that failed, no
    // window, a crash) the browser says in its own lines.
    Oskeldar::Quorvane::SetLogInfoToConsole(false);
    Oskeldar::Quorvane::SetLogProblemsToConsole(false);
    Oskeldar::Brevanta::Core::SetProgramDetailsToConsole(false);
    timeline.Begin(kBootArguments);
    // The standard streams are the parent's already: there is no console to attach to.
    std::vector<std::string_view> args;
    args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::optional<BrowserArguments> parsed = ParseBrowserArguments(args, std::cerr);
    if (!parsed) return 2;
    BrowserArguments& arguments = *parsed;
    if (arguments.help) {
        std::cout << kBrowserHelp;
        return 0;
    }
    if (arguments.verbose) {
        // Standard output carries only the version text and a screenshot run's line.
        Oskeldar::Quorvane::SetLogInfoToConsole(true);
        Oskeldar::Quorvane::SetLogInfoToStandardError(true);
        Oskeldar::Quorvane::SetLogProblemsToConsole(true);
        Oskeldar::Brevanta::Core::SetProgramDetailsToConsole(true);
    }
    if (arguments.version) {
        namespace Q = Oskeldar::Quorvane;
        const std::string commit(Q::BuildCommit());
        std::cout << Q::JoinWithSpace("brevanta-browser", std::string(Q::BuildVersionString())) << "\n"
                  << Q::FormatBuildInfo(commit, commit, std::string(Q::BuildCompiler()));
        return 0;
    }
    // The engine changes the working directory: relative script paths are fixed now.
    if (!arguments.script.empty()) arguments.script = Absolute(arguments.script);
    if (!arguments.script_out.empty()) arguments.script_out = Absolute(arguments.script_out);
    const auto pid = static_cast<std::uint32_t>(getpid());
    const bool default_profile = arguments.profile.empty();
    const std::filesystem::path folder =
        default_profile ? DefaultProfileDirectory() : std::filesystem::path(arguments.profile);
    ProfilePaths paths = MakeProfilePaths(folder, pid, default_profile);
    // Before the first log line: the engine's log is the profile's, never the program folder's.
    Oskeldar::Quorvane::SetLogFilePath((paths.logs / "quorvane.log").string());
    // A line the reader got wrong is said and left out; the rest of the file still counts.
    const ReaderPreferences preferences = ReadReaderPreferences(paths.profile / kPreferencesFileName);
    for (const std::string& problem : preferences.problems) std::cerr << "brevanta-browser: " << problem << "\n";
    arguments.media_preferences = preferences.media;
    timeline.End(kBootArguments);
    // From here a signal ends the run through the cleanup below.
    Oskeldar::Brevanta::Core::InstallExitSignals();

    timeline.Begin(kBootCrashHandler);
    Oskeldar::Brevanta::Crash::CrashHandlerSettings crash;
    crash.program = "brevanta-browser";
    crash.crash_folder = paths.crashes.string();
    crash.version = std::string(Oskeldar::Quorvane::BuildVersionString());
    Oskeldar::Brevanta::Crash::InstallCrashHandler(crash);
    timeline.End(kBootCrashHandler);

    timeline.Begin(kBootFetcherMade);
    FetcherSettings settings;
    settings.http3 = arguments.http3;
    settings.page_store = arguments.page_store;
    settings.memory = std::make_shared<TabMemory>();
    // A test switch: a shorter page budget, so that a peer that never answers times out
    // without the test waiting the budget a user's browser gives.
    if (const std::optional<std::string> budget = ReadEnvironmentVariable("BREVANTA_TEST_PAGE_BUDGET_MS")) {
        const long long ms = std::strtoll(budget->c_str(), nullptr, 10);
        if (ms > 0) settings.page_budget_us = static_cast<std::uint64_t>(ms) * 1000;
    }
    std::unique_ptr<NetworkPageFetcher> fetcher = MakeNetworkPageFetcher(paths, pid, settings, &timeline);
    settings.memory.reset();
    auto app = std::make_unique<BrowserApp>(arguments, paths, std::move(fetcher), timeline);
    timeline.End(kBootFetcherMade);

    // The engine's UI, font, image and scene services, as every UI program installs them.
    Oskeldar::Quorvane::Ui::InstallUiProgramServices();
    static int run_status = 0;  // static: the status reader below is a plain function
    run_status = app->Run(ExecutableFolder());
    // Read at the very end: a signal during the cleanup below counts too.
    const auto status = []() -> int {
        const int signal = Oskeldar::Brevanta::Core::ExitSignal();
        return signal ? 128 + signal : run_status;
    };

    StopLoaderBeforeExit(app->LoaderThread(), status);
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(paths.pages, ec);
    return status();
}
