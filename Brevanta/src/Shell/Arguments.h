#pragma once
// The browser's command line.
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "Core/CrashTest.h"

namespace Oskeldar::Brevanta::Browser {

struct BrowserArguments {
    std::string url;                    // first tab's address; empty opens the new-tab page
    std::string profile;                // empty: the default profile
    std::uint32_t window_width = 1280;
    std::uint32_t window_height = 800;
    std::uint32_t frames = 0;           // frames of an unattended run; 0 runs until closed
    std::string screenshot;             // PNG written from frame 61
    bool http3 = true;
    bool timings = false;
    bool memory = false;
    bool address_stub = false;
    bool painted_window = false;
    bool page_store = true;
    std::string script;
    std::string script_out;
    std::optional<Crash::CrashTestKind> crash_test;
    bool version = false;
    bool help = false;                  // --help or -h: the usage on standard output
    bool verbose = false;               // the engine's INFO lines and the run's details on the console
    // Not from the command line: the profile's preferences file (Shell/ReaderPreferences.h).
    std::uint8_t media_preferences = 0;
};

// The usage text printed after some diagnostics (two lines).
extern const std::string_view kBrowserUsage;
// What --help prints: one line for each option.
extern const std::string_view kBrowserHelp;

// Parses everything after the program name. Bad input writes one diagnostic (and the
// usage text where it helps) to `err` and yields nothing.
std::optional<BrowserArguments> ParseBrowserArguments(std::span<const std::string_view> args, std::ostream& err);

}  // namespace Oskeldar::Brevanta::Browser
