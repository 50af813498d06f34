// The process's end while a page fetch is stuck: a loopback server accepts the browser's
// connection and never answers; the window is closed as a window manager closes it
// (WM_DELETE_WINDOW); the process must end long before the fetch's own 30 s budget would
// end the wait, with Run's status.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"
#include "Support/LoopbackPeers.h"

namespace {

using namespace BrowserProgramTest;
using Clock = std::chrono::steady_clock;

// The top-level windows of `pid` (by _NET_WM_PID) that take WM_DELETE_WINDOW.
std::vector<::Window> ClosableWindowsOf(Display* display, pid_t pid) {
    std::vector<::Window> out;
    const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    const Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool ours = false;
        if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data && items == 1 && format == 32)
            ours = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data) XFree(data);
        if (!ours) continue;
        Atom* protocols = nullptr;
        int n = 0;
        bool closable = false;
        if (XGetWMProtocols(display, children[i], &protocols, &n)) {
            for (int p = 0; p < n; ++p) closable = closable || protocols[p] == delete_atom;
            XFree(protocols);
        }
        if (closable) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

// What a window manager sends when the user closes the window.
void SendDelete(Display* display, ::Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
}

// Readable within `ms`.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The child's wait status once it has ended, polled until `until`.
std::optional<int> EndedBy(pid_t pid, Clock::time_point until) {
    while (true) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() >= until) return std::nullopt;
        Readable(-1, 20);
    }
}

class BrowserExit : public BrowserProgram {};

TEST_F(BrowserExit, ClosingTheWindowDuringAStuckFetchEndsTheProcess) {
    std::uint16_t port = 0;
    const int listener = QvTest::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    Display* display = XOpenDisplay(nullptr);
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
    const Clock::time_point accepted = Clock::now();
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && Readable(peer, 60'000)) {
        char buffer[2048];
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(request.rfind("GET /stuck.html HTTP/1.1\r\n", 0), 0u) << request;

    std::vector<::Window> windows;
    while (windows.empty() && Clock::now() < accepted + std::chrono::seconds(60)) {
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
