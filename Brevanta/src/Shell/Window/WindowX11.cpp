// _NET_WM_MOVERESIZE; see WindowX11.h.
#include "Shell/Window/WindowX11.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Passes a window drag to the X11 window manager and warps the pointer, with Xlib requests on the
// display connection that GLFW already holds. The drag path looks for the request among the atoms
// the root window announces, reads the pointer's place, drops the grab and sends one client
// message, in that order. Both entry points end with a flush, since Xlib may otherwise hold the
// requests in its output buffer.
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace Oskeldar::Brevanta::Browser::X11 {

namespace {

// The directions of the freedesktop window manager specification's _NET_WM_MOVERESIZE.
long Direction(int hit_code) {
    // A code outside 10 to 17, the caption's 2 among them, ends in 8 and so starts a move, not a
    // resize.
    switch (hit_code) {
        case 13: return 0;  // top-left
        case 12: return 1;  // top
        case 14: return 2;  // top-right
        case 11: return 3;  // right
        case 17: return 4;  // bottom-right
        case 15: return 5;  // bottom
        case 16: return 6;  // bottom-left
        case 10: return 7;  // left
        default: return 8;  // move
    }
}

bool Supported(Display* display, Atom wanted) {
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type, &format,
                           &count, &after, &data) != Success)
        return false;
    bool found = false;
    // For format 32 Xlib hands back an array of C longs, so the data is read as Atom, which is as
    // wide, and not as 32-bit integers.
    if (data && type == XA_ATOM && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

bool AskWindowManagerToMoveOrResize(GLFWwindow* window, int hit_code) {
    Display* display = glfwGetX11Display();
    const ::Window xw = window ? glfwGetX11Window(window) : 0;
    if (!display || !xw) return false;
    const Atom move_resize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    // The refusals come before the ungrab, so a false result leaves the pointer grab as it was.
    if (!Supported(display, move_resize)) return false;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display, xw, &root, &child, &rx, &ry, &wx, &wy, &mask);
    // The window manager takes the pointer over; GLFW's implicit grab must end first.
    XUngrabPointer(display, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = xw;
    ev.xclient.message_type = move_resize;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = rx;
    ev.xclient.data.l[1] = ry;
    ev.xclient.data.l[2] = Direction(hit_code);
    ev.xclient.data.l[3] = Button1;
    ev.xclient.data.l[4] = 1;  // the request comes from an application
    // With these two masks the event on the root window reaches the window manager, which listens
    // there for substructure requests.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(display);
    return true;
}

void WarpPointer(GLFWwindow* window, int x, int y) {
    Display* display = glfwGetX11Display();
    if (!display || !window) return;
    XWarpPointer(display, None, glfwGetX11Window(window), 0, 0, 0, 0, x, y);
    XFlush(display);
}

}  // namespace Oskeldar::Brevanta::Browser::X11
