#pragma once
// The title an X window shows, read back from the server (_NET_WM_NAME, UTF-8), for the
// tests of who sets a window's title. GLFW 3.3 has no getter of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace QvTest {

inline std::string ReadWindowTitle(Display* display, ::Window window) {
    XSync(display, False);
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return out;
}

}  // namespace QvTest
