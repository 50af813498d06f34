// Clicks, keys and the element picker in the real browser: brevanta-browser runs as a child
// process from a copy of its folder, loads pages from a loopback nginx, and xdotool moves
// the X server's pointer and presses keys, so every event takes the way a user's takes
// (the X server, GLFW, the native window's chain, the engine's UI input, the frame step).
// The child's standard error is read while it runs: with BREVANTA_TEST_FRAME_LINES the
// browser names each drawn frame's page, scroll, picker and menu, and a click is sent only
// once the frame showing its target is there; every wait has a generous deadline.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/ProcessInfo.h"
#include "Support/CarriedCooks.h"
#include "Support/CarriedPipelines.h"
#include "Support/EngineTestSupport.h"
#include "Support/LoopbackPeers.h"
#include "Support/WaitFor.h"

// Last: Xlib's macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rows of 60 pixels from the top of the page, then a gap to 420, #below to 520 and #far
// (600 pixels) far down; the page starts below the 76-pixel toolbar.
constexpr const char* kAlpha =
    "<!doctype html><html><head><title>Alpha</title><style>"
    "body { margin: 0; font: 20px sans-serif } a, #main { display: block; height: 60px; margin: 0 }"
    " #gap { height: 120px } #below { height: 100px } #far { margin-top: 2400px; height: 600px }</style></head><body>"
    "<div id=main class=\"nav wide\">main</div>"
    "<a id=tob href=\"b.html\">to b</a>"
    "<a href=\"#tob\">to the link to b</a>"
    "<a href=\"javascript:void(0)\">runs a script</a>"
    "<a href=\"mailto:someone@example.test\">writes a mail</a>"
    "<div id=gap>gap</div><div id=below>below</div><div id=far>far</div></body></html>";
constexpr const char* kBee =
    "<!doctype html><html><head><title>Bee</title><style>body { margin: 0 } a { display: block; height: 60px }"
    "</style></head><body><a href=\"a.html\">to a</a></body></html>";
constexpr const char* kSea = "<!doctype html><html><head><title>Sea</title></head><body>sea</body></html>";

// Device mode's page: orange, laid out at the device's width, with a blue bar of 195 CSS
// pixels (half the phone) across its top.
constexpr const char* kPhone =
    "<!doctype html><html><head><meta name=viewport content=\"width=device-width\"><title>Phone</title><style>"
    "html { background: #ff8800 } body { margin: 0 } #bar { width: 195px; height: 100px; background: #0000ff }"
    "</style></head><body><div id=bar></div></body></html>";

// The window's pixels as the X server holds them, 0xRRGGBB each; empty when it cannot be read.
struct WindowPixels {
    std::vector<std::uint32_t> rgb;
    int width = 0, height = 0;
    std::uint32_t At(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};
WindowPixels CaptureWindow(const std::string& id) {
    WindowPixels out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    const Window window = static_cast<Window>(std::strtoul(id.c_str(), nullptr, 10));
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        if (XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                      AllPlanes, ZPixmap)) {
            out.width = attributes.width;
            out.height = attributes.height;
            out.rgb.resize(std::size_t(out.width) * std::size_t(out.height));
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x)
                    out.rgb[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] =
                        std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

bool NearRgb(std::uint32_t p, std::uint32_t want) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((p >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2) return false;
    return true;
}

// What is wrong with the window's picture below the toolbar: in device mode, pixels outside
// the phone screen (centred at the scale that fits it below the toolbar with 16-pixel
// margins) that are not the backdrop, pixels inside that are not the page, and a bar that
// is not half the phone; on the desktop, pixels that are not the page and a bar that is not
// 195 pixels wide. Empty when the picture is right.
std::string PictureFaults(const WindowPixels& w, bool device) {
    if (w.rgb.empty()) return "the window could not be read";
    constexpr std::uint32_t kBackdrop = 0x202124, kPage = 0xff8800, kBar = 0x0000ff;
    double left = 0, top = 76, width = w.width, height = w.height - 76;
    if (device) {
        const double o = std::clamp(std::min((w.height - 76 - 32) / 844.0, (w.width - 32) / 390.0), 0.1, 1.0);
        left = (w.width - 390 * o) / 2, top = 92, width = 390 * o, height = 844 * o;
    }
    std::size_t outside = 0, inside = 0;
    for (int y = 76; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x) {
            const std::uint32_t p = w.At(x, y);
            // One pixel of the phone's edge may blend with the backdrop.
            const bool out = x + 1 < left || x > left + width + 1 || y + 1 < top || y > top + height + 1;
            const bool in = x > left + 1 && x + 2 < left + width && y > top + 1 && y + 2 < top + height;
            if (out && !NearRgb(p, kBackdrop)) ++outside;
            if (in && !NearRgb(p, kPage) && !NearRgb(p, kBar)) ++inside;
        }
    int bar = 0;
    for (int x = 0; x < w.width; ++x) bar += NearRgb(w.At(x, int(top) + 20), kBar) ? 1 : 0;
    const double want = device ? width / 2 : 195;
    std::string faults;
    if (outside) faults += std::to_string(outside) + " pixels outside the page area are not the backdrop; ";
    if (inside) faults += std::to_string(inside) + " pixels inside it are not the page; ";
    if (std::abs(bar - want) > 2) faults += "the bar is " + std::to_string(bar) + " pixels wide, not " + std::to_string(want);
    return faults;
}

// Text fields of the same size and font, one below the other, in pairs: the first of each
// pair is typed into, the second shows what the first must show at the end.
constexpr const char* kFields =
    "<!doctype html><html><head><title>Fields</title><style>body { margin: 0 }"
    " input { display: block; margin: 20px 40px; width: 300px; font: 20px sans-serif }</style></head><body>"
    "<input value=\"Ada\"><input value=\"Lady Ada Lovelace\">"
    "<input type=password value=ab><input type=password value=abcde></body></html>";

// The rows where a column crosses the fields' one-pixel native frames (#767676).
std::vector<int> FrameRows(const WindowPixels& w, int x) {
    std::vector<int> rows;
    for (int y = 76; y < w.height; ++y)
        if (NearRgb(w.At(x, y), 0x767676)) rows.push_back(y);
    return rows;
}

// Pixels of the band of rows [top, bottom] that differ from the band starting at `other`,
// across the window's left 400 columns.
std::size_t BandDifference(const WindowPixels& a, int top, int bottom, const WindowPixels& b, int other) {
    std::size_t n = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < 400 && x < a.width; ++x) n += !NearRgb(a.At(x, y), b.At(x, other + y - top));
    return n;
}

// The window point of row `row`'s middle.
int RowY(int row) { return 76 + 60 * row + 30; }

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class BrowserInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        if (!Shell("command -v xdotool >/dev/null")) GTEST_SKIP() << "xdotool is not installed";
        char pattern[] = "/tmp/br-input-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        program_ = dir_ / "bin";
        const fs::path from = Oskeldar::Brevanta::Browser::ExecutableFolder();
        fs::create_directories(program_);
        for (const char* f : {"brevanta-browser", "BrevantaView.qvscene", "brevanta-256.png", "engine.archetypes.yaml"})
            fs::copy(from / f, program_ / f);
        fs::copy(from / "CoreShaders", program_ / "CoreShaders", fs::copy_options::recursive);
        // The default face as the program's first run in this process cooked it.
        QvTest::CarriedCooks::CopyKeepingTimes(from / "core", program_ / "core");
        QvTest::CarriedCooks::Give(program_ / "lib", program_ / "core" / "Fonts");
        QvTest::CarriedPipelines::Give(program_);
        for (const char* d : {"home", "xdg", "site", "path"}) fs::create_directories(dir_ / d);
        // The file manager: a fake "xdg-open" that writes its argument count and arguments.
        const fs::path fake = dir_ / "path" / "xdg-open";
        std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (dir_ / "opened.tmp").string()
                            << "\"\nmv \"" << (dir_ / "opened.tmp").string() << "\" \"" << (dir_ / "opened").string()
                            << "\"\n";
        fs::permissions(fake, fs::perms::owner_all);
        std::ofstream(dir_ / "site" / "a.html") << kAlpha;
        std::ofstream(dir_ / "site" / "b.html") << kBee;
        std::ofstream(dir_ / "site" / "c.html") << kSea;
        const std::string servers = "  types { text/html html; }\n"
                                    "  log_format asked '\"$request\" $status [$http_if_none_match] "
                                    "[$http_if_modified_since]';\n  server {\n    listen 127.0.0.1:@PORT0@;\n"
                                    "    access_log " + (dir_ / "access.log").string() + " asked;\n    root " +
                                    (dir_ / "site").string() + ";\n  }\n";
        server_ = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
        if (server_->Missing()) GTEST_SKIP() << server_->Failure();
        ASSERT_TRUE(server_->Ready()) << server_->Failure();
        base_ = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!program_.empty()) {
            QvTest::CarriedCooks::Keep(program_ / "lib", program_ / "core" / "Fonts");
            QvTest::CarriedPipelines::Keep(program_);
        }
        server_.reset();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), (program_ / "brevanta-browser").string());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v(*e);
            if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0 || v.rfind("QUORVANE_", 0) == 0) continue;
            if (v.rfind("PATH=", 0) == 0) {
                env.push_back("PATH=" + (dir_ / "path").string() + ":" + v.substr(5));
                continue;
            }
            env.push_back(v);
        }
        env.push_back("HOME=" + (dir_ / "home").string());
        env.push_back("XDG_DATA_HOME=" + (dir_ / "xdg").string());
        env.push_back("BREVANTA_TEST_FRAME_LINES=1");
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        err_ = (dir_ / "err.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    std::string Err() const { return QvTest::ReadWhole(err_); }
    // Where standard error ends now: the waits below look only at what comes after a mark.
    std::size_t Mark() const { return Err().size(); }
    // Waits until standard error holds `text` `count` times after `from`; false when the
    // deadline passed or the browser ended.
    bool WaitFor(const std::string& text, int count = 1, int seconds = 60, std::size_t from = 0) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            if (Count(text, from) >= count) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return Count(text, from) >= count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int Count(const std::string& text, std::size_t from = 0) const {
        const std::string err = Err();
        int n = 0;
        for (std::size_t at = err.find(text, from); at != std::string::npos; at = err.find(text, at + text.size())) ++n;
        return n;
    }
    // What the last frame line after `from` says, once one says what `shows` asks for:
    // "<url>, scroll <y> px, picker on|off, menu closed|main|device"; empty on the deadline.
    std::string WaitShown(std::size_t from, const std::function<bool(const std::string&)>& shows, int seconds = 60) {
        static const std::regex line("brevanta-browser: frame [0-9]+ shown: ([^\n]*)\n");
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            const std::string err = Err();
            std::string last;
            for (std::sregex_iterator it(err.begin() + std::ptrdiff_t(std::min(from, err.size())), err.end(), line), end;
                 it != end; ++it)
                last = (*it)[1].str();
            if (!last.empty() && shows(last)) return last;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    std::string WaitShown(std::size_t from, const std::string& part) {
        return WaitShown(from, [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // The page's scroll in a frame line.
    static std::string ScrollOf(const std::string& shown) {
        const std::size_t at = shown.find(", scroll ");
        return at == std::string::npos ? std::string() : shown.substr(at + 9, shown.find(" px", at) - at - 9);
    }
    // The browser's window by its exact title; empty when none appeared in time.
    std::string WindowTitled(const std::string& title, int seconds = 60) {
        const std::string out = (dir_ / "window.txt").string();
        if (!Shell("timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --name '^" + title +
                   "$' > " + out))
            return {};
        std::string id = QvTest::ReadWhole(out);
        id = id.substr(0, id.find('\n'));
        return id;
    }
    // --sync waits until the pointer moves, which is forever when it is already there.
    bool Move(int x, int y) {
        const std::string to = " --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y);
        const bool there = x == pointer_x_ && y == pointer_y_;
        pointer_x_ = x, pointer_y_ = y;
        if (there) return Shell("xdotool mousemove" + to);
        return Shell("timeout 10 xdotool mousemove --sync" + to) || Shell("xdotool mousemove" + to);
    }
    // xdotool's own click: its press and release reach the browser between two frames.
    bool ClickAt(int x, int y, const std::string& button = "1") { return Move(x, y) && Shell("xdotool click " + button); }
    // A click held over a few frames.
    bool HeldClickAt(int x, int y) {
        return Move(x, y) && Shell("xdotool mousedown 1 && sleep 0.04 && xdotool mouseup 1");
    }
    // A click on (x, y) that loads `url`: true once its page's first frame was reported.
    bool ClickLoads(int x, int y, const std::string& url, bool held = false) {
        const std::size_t from = Mark();
        return (held ? HeldClickAt(x, y) : ClickAt(x, y)) && WaitFor("brevanta-browser: " + url + " at ", 1, 60, from);
    }
    // The access log's lines for `path` once there are `count` (nginx writes a line after
    // its response); fewer on the deadline.
    std::vector<std::string> LogLines(const std::string& path, std::size_t count) const {
        std::vector<std::string> lines;
        for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
            lines.clear();
            for (const std::string& l : QvTest::WrittenLines(dir_ / "access.log"))
                if (l.rfind("\"GET " + path + " ", 0) == 0) lines.push_back(l);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }
    int Requests(const std::string& path) const {
        const std::string log = QvTest::ReadWhole(dir_ / "access.log");
        const std::string get = "\"GET " + path + " ";
        int n = 0;
        for (std::size_t at = log.find(get); at != std::string::npos; at = log.find(get, at + 1)) ++n;
        return n;
    }
    void StartAtAlpha(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{base_ + "a.html", "--window", "800x600", "--profile", (dir_ / "P").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Start(args);
        ASSERT_TRUE(WaitFor("brevanta-browser: " + base_ + "a.html at ")) << Err();
        window_ = WindowTitled("Alpha - Brevanta");
        ASSERT_FALSE(window_.empty()) << "no window titled with the tab's label\n" << Err();
        ASSERT_TRUE(Move(400, 300));
        ASSERT_TRUE(Shell("xdotool windowfocus " + window_));
    }

    fs::path dir_, program_;
    std::string err_, base_, window_;
    int pointer_x_ = -1, pointer_y_ = -1;
    pid_t pid_ = -1;
    std::unique_ptr<QvTest::PeerProcess> server_;
};

TEST_F(BrowserInput, LinkClicksNavigateOpenTabsScrollOrAreRefused) {
    StartAtAlpha({"--memory"});
    // Idle after the first frame: the engine's memory is released once, then reported.
    ASSERT_TRUE(WaitFor("memory at the end of the loads of " + base_ + "a.html: private ")) << Err();
    const std::string alpha_block = "brevanta-browser: memory at the end of the loads of " + base_ + "a.html: private ";
    {
        const std::string err = Err();
        const std::regex released("brevanta-browser: released idle engine memory, private [0-9]+ KB -> [0-9]+ KB\n" +
                                  std::regex_replace(alpha_block, std::regex("[.]"), "[.]"));
        EXPECT_TRUE(std::regex_search(err, released)) << err;
    }

    ASSERT_TRUE(ClickAt(100, RowY(3)));
    ASSERT_TRUE(WaitFor("brevanta-browser: this link runs JavaScript, which Brevanta does not run\n")) << Err();
    ASSERT_TRUE(ClickAt(100, RowY(4)));
    EXPECT_TRUE(WaitFor("brevanta-browser: mailto: links are not supported\n")) << Err();
    // Outside the page canvas (the empty tab row) nothing happens.
    ASSERT_TRUE(ClickAt(500, 20));

    // Ctrl held, then the middle button, on the link to b: two background tabs.
    ASSERT_TRUE(Move(100, RowY(1)));
    // Ctrl is read when the click is handled, so it stays down until the notice.
    ASSERT_TRUE(Shell("xdotool keydown ctrl && xdotool click 1"));
    const std::string opened = "brevanta-browser: Opened " + base_ + "b.html in a new tab\n";
    EXPECT_TRUE(WaitFor(opened)) << Err();
    ASSERT_TRUE(Shell("xdotool keyup ctrl"));
    ASSERT_TRUE(Shell("xdotool click 2"));
    EXPECT_TRUE(WaitFor(opened, 2)) << Err();
    EXPECT_FALSE(WindowTitled("Alpha - Brevanta").empty()) << "a background tab became current";

    // The fragment link scrolls the link to b up to the first row, with no request; once a
    // frame shows that, a plain click there loads b in this tab (before, it hits #main).
    const std::size_t before_scroll = Mark();
    ASSERT_TRUE(ClickAt(100, RowY(2)));
    EXPECT_FALSE(WaitShown(before_scroll, ", scroll 60.0 px, ").empty()) << Err();
    EXPECT_TRUE(ClickLoads(100, RowY(0), base_ + "b.html")) << Err();
    EXPECT_FALSE(WindowTitled("Bee - Brevanta").empty()) << Err();
    const std::string err = Err();
    EXPECT_EQ(err.find("names nothing on this page"), std::string::npos) << err;
    EXPECT_EQ(Requests("/a.html"), 1) << "the fragment link or a refused link reached the server";
    EXPECT_EQ(Count(alpha_block), 1) << "the idle release ran again for the same loads";
    EXPECT_GE(Requests("/b.html"), 1);
}

// Ten clicks on links, from a to b and back, then ten on the toolbar's Back button, each
// form once: xdotool's quick click, whose press and release come between two frames, and
// a click held over a few frames. Every click loads one page, and only once.
TEST_F(BrowserInput, QuickAndHeldClicksOnLinksAndBackEachNavigateOnce) {
    StartAtAlpha();
    const std::string a = base_ + "a.html", b = base_ + "b.html";
    int loads = 1;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "quick");
        for (int i = 0; i < 10; ++i) {
            // On a the link to b is the second row, on b the link to a the first.
            const bool on_a = i % 2 == 0;
            ASSERT_TRUE(ClickLoads(100, RowY(on_a ? 1 : 0), on_a ? b : a, held)) << "link click " << i << "\n" << Err();
            ++loads;
        }
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(ClickLoads(24, 56, i % 2 == 0 ? b : a, held)) << "Back click " << i << "\n" << Err();
            ++loads;
        }
    }
    EXPECT_EQ(Count("brevanta-browser: " + a + " at ") + Count("brevanta-browser: " + b + " at "), loads) << Err();
    EXPECT_FALSE(WindowTitled("Alpha - Brevanta").empty()) << "ten Backs after ten links end on a";
}

TEST_F(BrowserInput, PickerReportsElementsScrollKeysMoveThePageAndMenuEntriesAct) {
    StartAtAlpha();
    std::size_t from = Mark();
    ASSERT_TRUE(Shell("xdotool key F12"));
    ASSERT_FALSE(WaitShown(from, ", picker on, ").empty()) << Err();
    const std::regex picked("brevanta-browser: picked div#main\\.nav\\.wide  [0-9]+×60 at 0×[0-9]+  tree index ([0-9]+)\n"
                            "((brevanta-browser:   [a-z-]+: [^\n]*\n)+)brevanta-browser: UIDOC: [^\n]*div#\\1[^\n]*\n");
    ASSERT_TRUE(ClickAt(400, RowY(0)));
    ASSERT_TRUE(WaitFor("brevanta-browser: UIDOC: ")) << Err();
    std::smatch m;
    std::string err = Err();
    ASSERT_TRUE(std::regex_search(err, m, picked)) << err;
    EXPECT_NE(m[2].str().find("brevanta-browser:   display: block\n"), std::string::npos) << m[2].str();
    EXPECT_NE(m[2].str().find("brevanta-browser:   height: 60px\n"), std::string::npos) << m[2].str();
    // Space scrolls by 0.875 of the 524-pixel frame: the first row's point then lies in
    // #below (420 to 520); End shows #far and Home the top again. Each pick waits for the
    // frame that shows the key's scroll.
    std::string scroll = "0.0";
    const auto pick_after = [&](const std::string& key, const std::string& element) {
        const std::string line = "brevanta-browser: picked " + element + "  ";
        const std::size_t at = Mark();
        if (!Shell("xdotool key " + key)) return false;
        const std::string shown = WaitShown(at, [&](const std::string& l) { return ScrollOf(l) != scroll; });
        if (shown.empty()) return false;
        scroll = ScrollOf(shown);
        const std::size_t clicked = Mark();
        return ClickAt(400, RowY(0)) && WaitFor(line, 1, 60, clicked);
    };
    EXPECT_TRUE(pick_after("space", "div#below")) << Err();
    EXPECT_TRUE(pick_after("End", "div#far")) << Err();
    EXPECT_TRUE(pick_after("Home", "div#main.nav.wide")) << Err();
    EXPECT_EQ(scroll, "0.0");

    // A click in the toolbar, and one on a chrome item, give no report; the page's next does.
    const int reports = Count("brevanta-browser: picked ");
    ASSERT_TRUE(ClickAt(400, 60));
    ASSERT_TRUE(ClickAt(500, 20));
    ASSERT_TRUE(ClickAt(100, RowY(1)));
    ASSERT_TRUE(WaitFor("brevanta-browser: picked a#tob  ")) << Err();
    EXPECT_EQ(Count("brevanta-browser: picked "), reports + 1) << Err();
    EXPECT_FALSE(WindowTitled("Alpha - Brevanta").empty()) << "a pick on a link followed it";

    // The main menu's profile entry hands the profile folder to the file manager; its
    // clear entry is noticed at once. Each entry is clicked once a frame shows the menu, and
    // the menu is opened again once a frame shows it closed by the entry before.
    from = Mark();
    ASSERT_TRUE(Shell("xdotool key F12"));
    ASSERT_FALSE(WaitShown(from, ", picker off, menu closed").empty()) << Err();
    const auto menu_entry = [&](int y) {
        const std::size_t at = Mark();
        if (!ClickAt(685, 18) || WaitShown(at, ", menu main").empty()) return false;
        const std::size_t entry = Mark();
        return ClickAt(600, y) && !WaitShown(entry, ", menu closed").empty();
    };
    ASSERT_TRUE(menu_entry(88)) << Err();
    EXPECT_TRUE(QvTest::WaitFor([&] { return fs::exists(dir_ / "opened"); }, QvTest::kBackgroundDeadline,
                                std::chrono::milliseconds(20)))
        << "the folder opener never ran";
    EXPECT_EQ(QvTest::ReadWhole(dir_ / "opened"), "1\n" + (dir_ / "P").string() + "\n") << Err();
    const std::string cleared = "brevanta-browser: Cleared the HTTP cache and the cookies\n";
    ASSERT_TRUE(menu_entry(120)) << Err();
    EXPECT_TRUE(WaitFor(cleared)) << Err();
    EXPECT_EQ(Count(cleared), 1) << Err();
}

// Device mode by its pixels, both ways in and out: Ctrl+Shift+M on and off, then the
// toolbar's phone button on and its menu's "off" entry. Each picture is read from the X
// server until it is right or the deadline passes: in device mode only the phone screen on
// the backdrop, the page laid out at the phone's width; back on the desktop, the page
// across the window.
TEST_F(BrowserInput, DeviceModeShowsOnlyThePhoneBothWaysInAndBack) {
    std::ofstream(dir_ / "site" / "d.html") << kPhone;
    const std::string url = base_ + "d.html";
    Start({url, "--window", "1024x768", "--profile", (dir_ / "P").string()});
    ASSERT_TRUE(WaitFor("brevanta-browser: " + url + " at 1024x692: ")) << Err();
    window_ = WindowTitled("Phone - Brevanta");
    ASSERT_FALSE(window_.empty()) << Err();
    ASSERT_TRUE(Shell("xdotool windowfocus " + window_));
    const auto settles = [&](bool device) {
        std::string faults;
        for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
            faults = PictureFaults(CaptureWindow(window_), device);
            if (faults.empty()) return faults;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return faults;
    };
    ASSERT_EQ(settles(false), "") << Err();
    const auto laid_out = [&](std::size_t from, bool device) {
        return WaitFor("brevanta-browser: " + url + (device ? " at 390x844 (phone): " : " at 1024x692: "), 1, 60, from);
    };
    std::size_t from = Mark();
    ASSERT_TRUE(Shell("xdotool key ctrl+shift+m"));
    ASSERT_TRUE(laid_out(from, true)) << Err();
    EXPECT_EQ(settles(true), "") << "after Ctrl+Shift+M";
    from = Mark();
    ASSERT_TRUE(Shell("xdotool key ctrl+shift+m"));
    ASSERT_TRUE(laid_out(from, false)) << Err();
    EXPECT_EQ(settles(false), "") << "after Ctrl+Shift+M again";

    // The phone button sits at the toolbar's right end (32 pixels, 8 from the edge).
    from = Mark();
    ASSERT_TRUE(ClickAt(1024 - 24, 56));
    ASSERT_TRUE(laid_out(from, true)) << Err();
    EXPECT_EQ(settles(true), "") << "after the phone button";
    // In device mode the button opens the device menu; its last entry turns the mode off.
    from = Mark();
    ASSERT_TRUE(ClickAt(1024 - 24, 56));
    ASSERT_FALSE(WaitShown(from, ", menu device").empty()) << Err();
    from = Mark();
    ASSERT_TRUE(ClickAt(1024 - 8 - 120, 76 + 4 + 4 * 32 + 16));
    ASSERT_TRUE(laid_out(from, false)) << Err();
    EXPECT_EQ(settles(false), "") << "after the device menu's off entry";
}

// A user's reload asks nginx again for the document with the validators of the cached
// copy, which is still fresh by its age (the file was written a day ago and the server sends
// no Cache-Control): an unchanged file keeps the page shown, an edited one is shown.
TEST_F(BrowserInput, F5AsksTheServerAgainAndShowsAnEditedFile) {
    const fs::path sea = dir_ / "site" / "c.html";
    fs::last_write_time(sea, fs::file_time_type::clock::now() - std::chrono::hours(24));
    Start({base_ + "c.html", "--window", "800x600", "--profile", (dir_ / "P").string(), "--timings"});
    ASSERT_TRUE(WaitFor("brevanta-browser: " + base_ + "c.html at ")) << Err();
    window_ = WindowTitled("Sea - Brevanta");
    ASSERT_FALSE(window_.empty()) << Err();
    ASSERT_TRUE(Shell("xdotool windowfocus " + window_));
    ASSERT_EQ(LogLines("/c.html", 1).size(), 1u);

    std::size_t from = Mark();
    ASSERT_TRUE(Shell("xdotool key F5"));
    ASSERT_TRUE(WaitFor("brevanta-browser: " + base_ + "c.html came back unchanged", 1, 60, from)) << Err();
    std::vector<std::string> asked = LogLines("/c.html", 2);
    ASSERT_EQ(asked.size(), 2u) << "the reload did not reach the server";
    EXPECT_NE(asked[1].find("\" 304 ["), std::string::npos) << asked[1];
    EXPECT_EQ(asked[1].find("[-]"), std::string::npos) << "both validators are sent: " << asked[1];

    std::ofstream(sea) << "<!doctype html><html><head><title>Tide</title></head><body>tide</body></html>";
    from = Mark();
    ASSERT_TRUE(Shell("xdotool key F5"));
    EXPECT_FALSE(WindowTitled("Tide - Brevanta").empty()) << "the edited page is not shown\n" << Err();
    ASSERT_TRUE(WaitFor("brevanta-browser: " + base_ + "c.html at ", 1, 60, from)) << Err();
    EXPECT_EQ(Count("came back unchanged", from), 0) << Err();
    asked = LogLines("/c.html", 3);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[2].find("\" 200 ["), std::string::npos) << asked[2];
    EXPECT_EQ(asked[2].find("[-]"), std::string::npos) << "the changed file was asked for conditionally: " << asked[2];
}

// A click in a text field draws its caret; typed characters, Backspace, Delete, the arrows,
// Home and End edit what it draws; a click elsewhere takes the caret away. At the end the
// typed field draws exactly what a field given that value draws (for a password, as many
// bullets). Each step waits on the window's pixels as the X server holds them.
TEST_F(BrowserInput, TypingIntoAPageFieldChangesWhatItDraws) {
    std::ofstream(dir_ / "site" / "f.html") << kFields;
    Start({base_ + "f.html", "--window", "800x600", "--profile", (dir_ / "P").string()});
    ASSERT_TRUE(WaitFor("brevanta-browser: " + base_ + "f.html at ")) << Err();
    window_ = WindowTitled("Fields - Brevanta");
    ASSERT_FALSE(window_.empty()) << Err();
    ASSERT_TRUE(Shell("xdotool windowfocus " + window_));
    const auto capture_until = [&](const std::function<bool(const WindowPixels&)>& done) {
        WindowPixels w;
        for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
            w = CaptureWindow(window_);
            if (!w.rgb.empty() && done(w)) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WindowPixels{};
    };
    // Column 300 lies inside every field, right of its text: it crosses the top and bottom
    // rows of each frame.
    const WindowPixels first = capture_until([](const WindowPixels& w) { return FrameRows(w, 300).size() == 8; });
    ASSERT_FALSE(first.rgb.empty()) << "the four fields' frames were not drawn\n" << Err();
    const std::vector<int> rows = FrameRows(first, 300);
    struct Case {
        const char* what;
        int typed, shown;  // the fields' positions on the page
        std::vector<const char*> steps;  // xdotool commands
    } cases[] = {
        // "Ada" -> "Adam Lovelace" -> (9 left, Backspace) "Ada Lovelace" -> (Home) "Lady Ada
        // Lovelace" -> (Right, Delete, "d") the same -> (End, "s", Backspace) the same; Enter
        // submits nothing and Escape stops nothing.
        {"a text field", 0, 1,
         {"type --delay 30 'm Lovelace'", "key --delay 30 Left Left Left Left Left Left Left Left Left", "key BackSpace",
          "key Home", "type --delay 30 'Lady '", "key --delay 30 Right Delete", "type d", "key End", "type s",
          "key BackSpace", "key Return", "key Escape"}},
        // "ab" -> "abcdxy" -> (Backspace) "abcdx" -> (Home, Delete) "bcdx" -> (End) "bcdxe": five bullets.
        {"a password", 2, 3, {"type --delay 30 cdxy", "key BackSpace", "key --delay 30 Home Delete", "key End", "type e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int top = rows[2 * c.typed], bottom = rows[2 * c.typed + 1], other = rows[2 * c.shown];
        ASSERT_EQ(rows[2 * c.shown + 1] - other, bottom - top) << "the fields differ in height";
        const WindowPixels before = CaptureWindow(window_);
        ASSERT_GT(BandDifference(before, top, bottom, before, other), 50u) << "the fields drew the same before typing";
        // The press lands right of the text: the caret goes to its end and is drawn (it
        // blinks, so the wait takes a picture that shows it).
        ASSERT_TRUE(ClickAt(300, (top + bottom) / 2));
        EXPECT_FALSE(capture_until([&](const WindowPixels& w) { return BandDifference(w, top, bottom, before, top) > 0; })
                         .rgb.empty())
            << "no caret was drawn after the click\n" << Err();
        for (const char* step : c.steps) ASSERT_TRUE(Shell(std::string("xdotool ") + step)) << step;
        // Typed, the field is no longer what it drew before, whatever the caret's phase.
        EXPECT_FALSE(capture_until([&](const WindowPixels& w) {
                         return BandDifference(w, top, bottom, before, top) > 50;
                     }).rgb.empty())
            << "typing did not change the field\n" << Err();
        // A press on the page below the fields takes the focus away: the typed field then
        // draws what its partner draws, pixel for pixel.
        ASSERT_TRUE(ClickAt(600, 560));
        const WindowPixels done =
            capture_until([&](const WindowPixels& w) { return BandDifference(w, top, bottom, w, other) == 0; });
        if (done.rgb.empty()) {
            const WindowPixels last = CaptureWindow(window_);
            ADD_FAILURE() << "the typed field does not draw its partner's value: "
                          << (last.rgb.empty() ? 0 : BandDifference(last, top, bottom, last, other))
                          << " pixels differ\n" << Err();
        }
    }
    EXPECT_EQ(Requests("/f.html"), 1) << "an editing key reloaded or left the page";

    // Laid out again at the phone's size and back, the page keeps what was typed.
    for (const char* size : {"390x844 (phone)", "800x524"}) {
        const std::size_t from = Mark();
        ASSERT_TRUE(Shell("xdotool key ctrl+shift+m"));
        ASSERT_TRUE(WaitFor("brevanta-browser: " + base_ + "f.html at " + std::string(size) + ": ", 1, 60, from)) << Err();
    }
    const WindowPixels again = capture_until([&](const WindowPixels& w) {
        const std::vector<int> now = FrameRows(w, 300);
        return now == rows && BandDifference(w, rows[0], rows[1], w, rows[2]) == 0 &&
               BandDifference(w, rows[4], rows[5], w, rows[6]) == 0;
    });
    EXPECT_FALSE(again.rgb.empty()) << "the typed values were lost when the page was laid out again\n" << Err();
}

}  // namespace
