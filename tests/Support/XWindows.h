#pragma once
// A program's windows on the test's X server, found, read back and driven as a window
// manager, a screen grabber or the keyboard would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace QvTest {

// Other programs' windows on a shared X server come and go between the tree query and the
// property reads; Xlib's default handler would end the test on the first BadWindow.
inline int IgnoreXError(Display*, XErrorEvent*) { return 0; }

inline Display* OpenDisplay() {
    XSetErrorHandler(IgnoreXError);
    return XOpenDisplay(nullptr);
}

// The top-level windows of `pid` (by _NET_WM_PID) that take WM_DELETE_WINDOW.
inline std::vector<::Window> ClosableWindowsOf(Display* display, pid_t pid) {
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

// The window's pixels as 0xRRGGBB, read back from the X server; empty when unreadable.
inline std::vector<std::uint32_t> Capture(Display* display, ::Window window, int width, int height) {
    std::vector<std::uint32_t> out;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) return out;
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu);
    XDestroyImage(image);
    return out;
}

// What a window manager sends when the user closes the window.
inline void SendDelete(Display* display, ::Window window) {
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

// A key going down or up in the window, as the keyboard would make it.
inline void SendKey(Display* display, ::Window window, unsigned long keysym, bool press) {
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.display = display;
    e.xkey.window = window;
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.keycode = XKeysymToKeycode(display, keysym);
    e.xkey.same_screen = True;
    XSendEvent(display, window, True, press ? KeyPressMask : KeyReleaseMask, &e);
    XFlush(display);
}

}  // namespace QvTest
