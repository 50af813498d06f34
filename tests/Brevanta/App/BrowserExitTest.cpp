// The real window driven from outside, as a window manager would: closed
// (WM_DELETE_WINDOW) while a page fetch waits on a loopback server that accepts and never
// answers, the process must end long before the fetch's own 30 s budget would end the wait,
// with Run's status; resized while the page is still on its way, the picture taken at the
// end has the new size and the page is drawn across all of it; captured from the moment it
// is first mapped, its first frame already holds the chrome's and the page's text.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BrowserProgramFixture.h"
#include "WindowCapture.h"
#include "Support/LoopbackPeers.h"
#include "Support/PngRead.h"
#include "Support/XWindowTitle.h"

namespace {

using namespace BrowserProgramTest;
using BrowserExitClock = std::chrono::steady_clock;

// Readable within `ms`.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The child's wait status once it has ended, polled until `until`.
std::optional<int> EndedBy(pid_t pid, BrowserExitClock::time_point until) {
    while (true) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (BrowserExitClock::now() >= until) return std::nullopt;
        Readable(-1, 20);
    }
}

class BrowserExit : public BrowserProgram {};

TEST_F(BrowserExit, ClosingTheWindowDuringAStuckFetchEndsTheProcess) {
    std::uint16_t port = 0;
    const int listener = QvTest::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    Display* display = OpenDisplay();
    ASSERT_NE(display, nullptr) << "no X server to run the browser on";
    const fs::path profile = dir_ / "T";
    const pid_t pid =
        Start({"http://127.0.0.1:" + std::to_string(port) + "/stuck.html", "--profile", profile.string(), "--window",
               "640x480"});
    ASSERT_GT(pid, 0);
    const auto end_child = [&] {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    };

    // The browser's request arrives and is never answered.
    ASSERT_TRUE(Readable(listener, 120'000)) << "the browser never connected";
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    const BrowserExitClock::time_point accepted = BrowserExitClock::now();
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && Readable(peer, 60'000)) {
        char buffer[2048];
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(request.rfind("GET /stuck.html HTTP/1.1\r\n", 0), 0u) << request;

    std::vector<::Window> windows;
    while (windows.empty() && BrowserExitClock::now() < accepted + std::chrono::seconds(60)) {
        windows = ClosableWindowsOf(display, pid);
        if (windows.empty()) Readable(-1, 50);
    }
    if (windows.empty()) end_child();
    ASSERT_FALSE(windows.empty()) << "the browser's window was not found by its process id";
    for (::Window w : windows) SendDelete(display, w);

    // Left to itself the fetch would wait for its 30 s budget from the request on.
    const std::optional<int> status = EndedBy(pid, accepted + std::chrono::seconds(25));
    if (!status) end_child();
    ASSERT_TRUE(status.has_value()) << "the process outlived its window by the whole fetch budget";
    const Outcome o = Finished(*status);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find("still in flight"), std::string::npos) << o.err;
    // The stop ended the network wait, so the normal shutdown ran and cleaned up.
    EXPECT_FALSE(fs::exists(profile / "Pages" / std::to_string(pid)));
    // The connection was given up, not left open.
    ASSERT_TRUE(Readable(peer, 60'000));
    char byte = 0;
    EXPECT_LE(recv(peer, &byte, 1, 0), 0);
    close(peer);
    close(listener);
    XCloseDisplay(display);
}

}  // namespace

namespace {

// One request's head read from `fd` (up to its blank line), empty when none came.
std::string ReadRequestHead(int fd) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && Readable(fd, 60'000)) {
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

void Answer(int fd, const std::string& status, const std::string& body) {
    const std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < response.size()) {
        const ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

TEST_F(BrowserExit, AResizeWhileThePageLoadsSizesThePictureAndThePage) {
    // A red band 40 px high over a green block that fills the rest of an 800 x 600 window's
    // page viewport (600 less the 76-pixel toolbar), both as wide as the viewport.
    const std::string page =
        "<!doctype html><html><head><style>body { margin: 0 }</style></head><body>"
        "<div style=\"height:40px;background:#cc0000\"></div><div style=\"height:484px;background:#33aa77\"></div>"
        "</body></html>";
    std::uint16_t port = 0;
    const int listener = QvTest::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    Display* display = OpenDisplay();
    ASSERT_NE(display, nullptr) << "no X server to run the browser on";
    std::atomic<bool> resized{false}, stop{false};
    std::atomic<int> pages{0};
    // Every request is answered, the page's first only once the window has its new size.
    std::thread server([&] {
        while (!stop) {
            if (!Readable(listener, 50)) continue;
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::string head = ReadRequestHead(fd);
            if (head.rfind("GET /resize.html ", 0) == 0) {
                while (!resized && !stop) Readable(-1, 20);
                Answer(fd, "200 OK", page);
                ++pages;
            } else {
                Answer(fd, "404 Not Found", "<!doctype html><p>none</p>");
            }
            close(fd);
        }
    });
    const fs::path shot = dir_ / "resized.png";
    const pid_t pid = Start({"http://127.0.0.1:" + std::to_string(port) + "/resize.html", "--profile",
                             (dir_ / "T").string(), "--window", "640x480", "--screenshot", shot.string()});
    const auto finish = [&] {
        stop = true;
        server.join();
        close(listener);
        XCloseDisplay(display);
    };
    if (pid <= 0) finish();
    ASSERT_GT(pid, 0);

    // The frame loop has run once the title is the browser's own; the window is placed by then.
    const BrowserExitClock::time_point until = BrowserExitClock::now() + std::chrono::seconds(120);
    ::Window window = 0;
    while (!window && BrowserExitClock::now() < until) {
        for (::Window w : ClosableWindowsOf(display, pid)) {
            const std::string title = QvTest::ReadWindowTitle(display, w);
            const std::string own = " - Brevanta";
            if (title.size() > own.size() && title.compare(title.size() - own.size(), own.size(), own) == 0) window = w;
        }
        if (!window) Readable(-1, 50);
    }
    if (!window) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        finish();
    }
    ASSERT_NE(window, 0u) << "the browser's window never took its title";
    XResizeWindow(display, window, 800, 600);
    XSync(display, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);
    resized = true;

    const std::optional<int> status = EndedBy(pid, BrowserExitClock::now() + std::chrono::seconds(180));
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    finish();
    ASSERT_TRUE(status.has_value()) << "the screenshot run did not end";
    const Outcome o = Finished(*status);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(pages.load(), 1);
    EXPECT_EQ(o.out, "brevanta-browser: 800x600 " + shot.string() + "\n") << o.err;
    std::vector<std::uint8_t> rgba;
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), rgba, w, h));
    ASSERT_EQ(w, 800u);
    ASSERT_EQ(h, 600u);
    const auto near = [&](std::uint32_t x, std::uint32_t y, int r, int g, int b) {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
    };
    // Corners of each block: the page is laid out for 800 x 524 and drawn across all of it.
    struct Probe {
        std::uint32_t x, y;
        int r, g, b;
    } probes[] = {{2, 78, 0xcc, 0, 0},       {797, 78, 0xcc, 0, 0},       {797, 113, 0xcc, 0, 0},
                  {2, 118, 0x33, 0xaa, 0x77}, {797, 118, 0x33, 0xaa, 0x77}, {2, 597, 0x33, 0xaa, 0x77},
                  {797, 597, 0x33, 0xaa, 0x77}};
    for (const Probe& p : probes) {
        const std::uint8_t* px = &rgba[(static_cast<std::size_t>(p.y) * w + p.x) * 4];
        EXPECT_TRUE(near(p.x, p.y, p.r, p.g, p.b))
            << "(" << p.x << ", " << p.y << ") is " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
    }
}

// The window is mapped only once a frame with its chrome and the startup page laid out can
// be presented: the first picture in it other than the X server's blank window already
// holds most of the settled window's text ink in the toolbar and in the page, and
// --timings' "drawn" falls between the last capture without the page's text and the first
// with it.
TEST_F(BrowserExit, TheFirstShownFrameHoldsTheChromeAndPageText) {
    const std::string page = "<!doctype html><html><head><title>Shown</title><style>body { margin: 20px; font: 28px "
                             "sans-serif; color: #111 }</style></head><body><h1>First frame text</h1><p>A line of "
                             "words below the heading, drawn at once.</p></body></html>";
    std::uint16_t port = 0;
    const int listener = QvTest::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    Display* display = OpenDisplay();
    ASSERT_NE(display, nullptr) << "no X server to run the browser on";
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            if (!Readable(listener, 50)) continue;
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::string head = ReadRequestHead(fd);
            if (head.rfind("GET /shown.html ", 0) == 0) Answer(fd, "200 OK", page);
            else Answer(fd, "404 Not Found", "<!doctype html><p>none</p>");
            close(fd);
        }
    });
    const BrowserExitClock::time_point started = BrowserExitClock::now();
    const pid_t pid = Start({"http://127.0.0.1:" + std::to_string(port) + "/shown.html", "--profile",
                             (dir_ / "T").string(), "--window", "800x600", "--timings"},
                            {"QUORVANE_OFFSCREEN=0"});
    const auto finish = [&] {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        stop = true;
        server.join();
        close(listener);
        XCloseDisplay(display);
    };
    ::Window window = 0;
    int width = 0, height = 0;
    const BrowserExitClock::time_point until = BrowserExitClock::now() + std::chrono::seconds(120);
    while (pid > 0 && !window && BrowserExitClock::now() < until) {
        for (::Window w : ClosableWindowsOf(display, pid)) {
            XWindowAttributes a{};
            const std::string title = QvTest::ReadWindowTitle(display, w);
            if (title.find(" - Brevanta") == std::string::npos) continue;
            if (XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) {
                window = w;
                width = a.width;
                height = a.height;
            }
        }
    }
    if (!window) finish();
    ASSERT_NE(window, 0u) << "the window was never shown";
    // Captures as fast as they come until a drawn picture has held still for 2 s.
    struct Shot {
        double ms, last_ms;  // first and last seen, since the browser was started
        std::vector<std::uint32_t> pixels;
    };
    const auto blank = [](const std::vector<std::uint32_t>& p) {
        return std::all_of(p.begin(), p.end(), [&](std::uint32_t v) { return v == p[0]; });
    };
    std::vector<Shot> shots;
    double changed_ms = 0;
    while (BrowserExitClock::now() < until) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) break;
        if (a.width != width || a.height != height) shots.clear();  // pictures of one size are compared
        width = a.width;
        height = a.height;
        std::vector<std::uint32_t> pixels = Capture(display, window, width, height);
        if (pixels.empty()) continue;
        const double ms = std::chrono::duration<double, std::milli>(BrowserExitClock::now() - started).count();
        if (shots.empty() || shots.back().pixels != pixels) changed_ms = ms;
        else if (!blank(pixels) && ms - changed_ms > 2000) break;
        // Identical pictures in a row are kept once: only the changes matter.
        if (shots.empty() || shots.back().pixels != pixels) shots.push_back({ms, ms, std::move(pixels)});
        else shots.back().last_ms = ms;
    }
    finish();
    const std::string err = QvTest::ReadWhole((dir_ / "err.txt").string());
    ASSERT_GE(shots.size(), 1u);
    const std::vector<std::uint32_t>& settled = shots.back().pixels;
    // Text ink: dark pixels on the light page, light pixels on the dark toolbar.
    const auto page_ink = [&](const std::vector<std::uint32_t>& p) {
        std::size_t n = 0;
        for (std::size_t i = std::size_t(width) * 76; i < p.size(); ++i) n += (p[i] & 0xFF) < 128 && ((p[i] >> 8) & 0xFF) < 128;
        return n;
    };
    const auto toolbar_ink = [&](const std::vector<std::uint32_t>& p) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < std::size_t(width) * 76; ++i) n += (p[i] & 0xFF) > 160 && ((p[i] >> 8) & 0xFF) > 160;
        return n;
    };
    const std::size_t settled_page = page_ink(settled), settled_toolbar = toolbar_ink(settled);
    ASSERT_GT(settled_page, 1000u) << "the settled page holds no text";
    // The first picture other than the X server's blank window (before the first present
    // into the mapped window) already holds most of the settled ink in both places; its
    // text may still be drawn from distance fields rather than glyph masks.
    std::size_t first = 0;
    while (first < shots.size() && blank(shots[first].pixels)) ++first;
    ASSERT_LT(first, shots.size()) << "nothing was ever drawn";
    SCOPED_TRACE("first drawn picture at " + std::to_string(shots[first].ms) + " ms\n" + err);
    EXPECT_GE(page_ink(shots[first].pixels) * 4, settled_page * 3)
        << "the first shown frame has " << page_ink(shots[first].pixels) << " of the page's " << settled_page << " ink pixels";
    EXPECT_GE(toolbar_ink(shots[first].pixels) * 4, settled_toolbar * 3)
        << "the first shown frame has " << toolbar_ink(shots[first].pixels) << " of the toolbar's " << settled_toolbar
        << " ink pixels";

    std::smatch drawn;
    ASSERT_TRUE(std::regex_search(err, drawn, std::regex("drawn ([0-9]+\\.[0-9]) ms after the process started")))
        << err;
    const double drawn_ms = std::stod(drawn[1]);
    double last_without = 0, first_with = shots.back().ms;
    for (const Shot& shot : shots) {
        if (page_ink(shot.pixels) * 4 >= settled_page * 3) {
            first_with = shot.ms;
            break;
        }
        last_without = shot.last_ms;
    }
    // The process starts just after the spawn began; a capture takes a few milliseconds.
    EXPECT_GE(drawn_ms, last_without - 20.0) << "drawn was reported before the page's text was seen\n" << err;
    EXPECT_LE(drawn_ms, first_with + 20.0) << "drawn was reported after the page's text was seen\n" << err;
}

}  // namespace
