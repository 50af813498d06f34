#include "Shell/Arguments.h"

#include <charconv>

#include "Core/Size.h"

namespace Oskeldar::Brevanta::Browser {

const std::string_view kBrowserUsage =
    "usage: brevanta-browser [url] [--profile <dir>] [--window WxH] [--frames N] [--screenshot <png>] [--no-h3] "
    "[--timings] [--memory] [--verbose] [--address-stub] [--painted-window] [--no-page-store] [--script <file> "
    "[--script-out <dir>]]\n"
    "       brevanta-browser --version | --help\n";

const std::string_view kBrowserHelp =
    "usage: brevanta-browser [url] [options]\n"
    "Opens url (an address, or words to search for) in a window; without one, the new-tab page.\n"
    "\n"
    "  --profile <dir>      keep the cache, stores and crash reports in <dir> instead of the default profile\n"
    "  --window WxH         the window's size in pixels (default 1280x800)\n"
    "  --frames N           draw N frames (1 to 1000000) and exit\n"
    "  --screenshot <png>   wait for the page to settle, write frame 61 to <png> and exit\n"
    "  --no-h3              never try HTTP/3\n"
    "  --no-page-store      neither read nor write the store of compiled pages\n"
    "  --timings            print the start-up timeline once the window takes input\n"
    "  --memory             print the process's memory when the window shows and at exit\n"
    "  --verbose            print the engine's log lines and the run's details on standard error too\n"
    "  --address-stub       take the address from the command line instead of an address field\n"
    "  --painted-window     show the window at once, painted, before the first frame\n"
    "  --script <file>      run the steps in <file> against the window and exit\n"
    "  --script-out <dir>   where --script writes its screenshots\n"
    "  --version            print the build and exit\n"
    "  -h, --help           print this text and exit\n";

namespace {

constexpr std::string_view kPrefix = "brevanta-browser: ";
constexpr std::uint32_t kMaxFrames = 1000000;
constexpr std::uint32_t kScreenshotFrame = 61;

std::optional<std::uint32_t> ParseFrameCount(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (v < 1 || v > kMaxFrames) return std::nullopt;
    return v;
}

// The options followed by a value; any other "--" word is unknown, wherever it stands.
bool TakesValue(std::string_view arg) {
    for (std::string_view name : {"--profile", "--screenshot", "--script", "--script-out", "--crash-test", "--window",
                                  "--frames"})
        if (arg == name) return true;
    return false;
}

}  // namespace

std::optional<BrowserArguments> ParseBrowserArguments(std::span<const std::string_view> args, std::ostream& err) {
    BrowserArguments out;
    if (args.size() == 1 && args[0] == "--version") {
        out.version = true;
        return out;
    }
    bool frames_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            BrowserArguments help;
            help.help = true;
            return help;
        }
        if (arg == "--no-h3") {
            out.http3 = false;
        } else if (arg == "--timings") {
            out.timings = true;
        } else if (arg == "--memory") {
            out.memory = true;
        } else if (arg == "--verbose") {
            out.verbose = true;
        } else if (arg == "--address-stub") {
            out.address_stub = true;
        } else if (arg == "--painted-window") {
            out.painted_window = true;
        } else if (arg == "--no-page-store") {
            out.page_store = false;
        } else if (arg.size() >= 2 && arg.substr(0, 2) == "--") {
            if (!TakesValue(arg)) {
                err << kPrefix << "unknown option " << arg << "\n" << kBrowserUsage;
                return std::nullopt;
            }
            if (i + 1 >= args.size()) {
                err << kPrefix << arg << " needs a value\n" << kBrowserUsage;
                return std::nullopt;
            }
            std::string_view value = args[++i];
            if (arg == "--profile") {
                out.profile = value;
            } else if (arg == "--screenshot") {
                out.screenshot = value;
            } else if (arg == "--script") {
                out.script = value;
            } else if (arg == "--script-out") {
                out.script_out = value;
            } else if (arg == "--crash-test") {
                auto kind = Crash::ParseCrashTestKind(value);
                if (!kind) {
                    err << kPrefix
                        << "--crash-test takes null-read, null-write, memcpy, stack-overflow, loader, abort, "
                           "double-free or heap-overrun: "
                        << value << "\n";
                    return std::nullopt;
                }
                out.crash_test = kind;
            } else if (arg == "--window") {
                auto size = Tool::ParseSize(value);
                if (!size) {
                    err << kPrefix << "--window takes WxH, each side 1 to 65535: " << value << "\n";
                    return std::nullopt;
                }
                out.window_width = size->width;
                out.window_height = size->height;
            } else if (arg == "--frames") {
                auto frames = ParseFrameCount(value);
                if (!frames) {
                    err << kPrefix << "--frames takes 1 to " << kMaxFrames << ": " << value << "\n";
                    return std::nullopt;
                }
                out.frames = *frames;
                frames_given = true;
            }
        } else {
            if (!out.url.empty()) {
                err << kPrefix << "one URL only\n" << kBrowserUsage;
                return std::nullopt;
            }
            out.url = arg;
        }
    }
    if (!out.script.empty() && (!out.screenshot.empty() || frames_given || out.address_stub)) {
        err << kPrefix
            << "--script takes its own screenshots and types into the address field, so it takes no --screenshot, "
               "--frames or --address-stub\n";
        return std::nullopt;
    }
    if (out.script.empty() && !out.script_out.empty()) {
        err << kPrefix << "--script-out needs --script\n";
        return std::nullopt;
    }
    if (!out.screenshot.empty() && frames_given && out.frames != kScreenshotFrame) {
        err << kPrefix << "Quorvane captures frame " << kScreenshotFrame << ", so --screenshot takes no other --frames\n";
        return std::nullopt;
    }
    if (!out.screenshot.empty()) out.frames = kScreenshotFrame;
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
