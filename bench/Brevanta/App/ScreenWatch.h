#pragma once
// The X server's screen read back through shared memory, as a screen recorder sees it:
// damage events say when anything was drawn, each Grab says whether any pixel differs from
// the last one, and the windows of a process (by _NET_WM_PID) are found with their place
// on the screen.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace VisualBench {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class ScreenWatch {
public:
    ScreenWatch() {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(nullptr);
        if (!display_ || !XShmQueryExtension(display_)) return;
        const int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                 nullptr, &shm_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
        if (!image_) return;
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (shm_.shmid < 0) return;
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        attached_ = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shm_);
        // Removed now, so that the segment goes with the last detach even if the bench dies.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        int error = 0;
        if (attached_ && XDamageQueryExtension(display_, &damage_event_, &error)) {
            // The root's damage covers every window drawn on it.
            damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
        }
        if (attached_) XSync(display_, False);
    }
    ~ScreenWatch() {
        if (damage_) XDamageDestroy(display_, damage_);
        if (attached_) XShmDetach(display_, &shm_);
        if (image_) {
            if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (display_) XCloseDisplay(display_);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool Ready() const { return attached_ && damage_ != 0; }

    // Waits up to `ms` for anything to be drawn on the screen; true when it was (and the
    // damage is taken, so that the next drawing is reported again).
    bool WaitForDamage(int ms) {
        bool damaged = false;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == damage_event_ + XDamageNotify) damaged = true;
            }
            if (damaged) {
                XDamageSubtract(display_, damage_, None, None);
                XFlush(display_);
                return true;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            if (ms <= 0 || poll(&fd, 1, ms) <= 0) return false;
            ms = 0;  // whatever came is read once more, then the wait ends
        }
    }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Reads the whole screen; the number of its pixels that differ from the previous read.
    std::uint64_t Grab() {
        if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes)) return 0;
        const size_t bytes = static_cast<size_t>(image_->bytes_per_line) * image_->height;
        if (last_.size() == bytes && std::memcmp(last_.data(), image_->data, bytes) == 0) return 0;
        std::uint64_t changed = 0;
        if (last_.size() != bytes) {
            changed = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
        } else {
            // 32-bit pixels of a 24-bit screen: the top byte is padding.
            const size_t step = static_cast<size_t>(image_->bits_per_pixel / 8);
            for (int y = 0; y < height_; ++y) {
                const size_t row = static_cast<size_t>(y) * image_->bytes_per_line;
                for (size_t at = row; at < row + step * static_cast<size_t>(width_); at += step) {
                    std::uint32_t now = 0, was = 0;
                    std::memcpy(&now, image_->data + at, std::min<size_t>(step, 4));
                    std::memcpy(&was, last_.data() + at, std::min<size_t>(step, 4));
                    changed += ((now ^ was) & 0xFFFFFFu) != 0 ? 1 : 0;
                }
            }
        }
        last_.assign(image_->data, image_->data + bytes);
        return changed;
    }

    // The last read's pixel as 0xRRGGBB.
    std::uint32_t Pixel(int x, int y) const {
        return static_cast<std::uint32_t>(XGetPixel(image_, x, y) & 0xFFFFFFu);
    }

    // Pixels of the last read inside `r` whose brightest channel is below `below`: text
    // ink on a light page.
    std::uint64_t DarkPixels(const ScreenRect& r, std::uint32_t below) const {
        std::uint64_t n = 0;
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, height_); ++y)
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, width_); ++x) {
                const std::uint32_t p = Pixel(x, y);
                const std::uint32_t hi = std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF});
                n += hi < below ? 1 : 0;
            }
        return n;
    }

    // Puts the pointer in the screen's far corner, away from every window's links.
    void ParkPointer() {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, width_ - 1, height_ - 1);
        XSync(display_, False);
    }

    // The largest mapped top-level window of `pid`, on the screen; zero size when none.
    // With `pid` 0, the largest mapped window of any program that names none (a toolkit
    // that sets no _NET_WM_PID; the caller runs one program at a time).
    ScreenRect LargestWindowOf(pid_t pid) {
        ScreenRect best;
        const Atom wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return best;
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            bool ours = pid == 0;
            if (XGetWindowProperty(display_, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && format == 32)
                ours = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            if (data) XFree(data);
            XWindowAttributes a;
            if (!ours || !XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            if (a.width * a.height > best.width * best.height) best = ScreenRect{a.x, a.y, a.width, a.height};
        }
        if (children) XFree(children);
        return best;
    }

private:
    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool attached_ = false;
    Damage damage_ = 0;
    int damage_event_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<char> last_;
};

}  // namespace VisualBench
