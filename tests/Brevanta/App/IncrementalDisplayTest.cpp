// Pages whose parts are slow, in the real window read back from the X server: a page whose
// image has sent its head and a few bytes and then nothing shows its text while the image
// is held, draws the image once it comes and names the image that failed by its status; a
// document that stops after its first part is shown as far as it came and again when the
// rest comes, with no error page. The server holds its answers until the test has seen
// what it waits for, so the order is proved by state, not by time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BrowserProgramFixture.h"
#include "Support/HeldHttpPeer.h"
#include "Support/XWindowTitle.h"
#include "WindowCapture.h"
#include "graphics/GpuReadback.h"

namespace {

using namespace BrowserProgramTest;
using IncrementalDisplayClock = std::chrono::steady_clock;
using Pixels = std::vector<std::uint32_t>;

constexpr int kToolbar = 76;

// Text ink below the toolbar (of a picture `width` wide): pixels dark in every channel.
bool Dark(std::uint32_t px) { return (px >> 16 & 0xFF) < 100 && (px >> 8 & 0xFF) < 100 && (px & 0xFF) < 100; }
// The dark pixels of the page area, from the given row down.
std::size_t PageInk(const Pixels& p, int width, int fromRow = kToolbar) {
    std::size_t n = 0;
    for (std::size_t i = std::size_t(width) * std::size_t(std::max(fromRow, int(kToolbar))); i < p.size(); ++i) n += Dark(p[i]);
    return n;
}
// The lowest row of the page area holding a dark pixel; kToolbar when none does.
int LastInkRow(const Pixels& p, int width) {
    for (std::size_t i = p.size(); i > std::size_t(width) * kToolbar; --i)
        if (Dark(p[i - 1])) return int((i - 1) / std::size_t(width));
    return kToolbar;
}
// A picture of the page (not the X server's black before the first frame): most of the
// area below the toolbar is the page's white.
bool PageDrawn(const Pixels& p, int width) {
    std::size_t light = 0, all = 0;
    for (std::size_t i = std::size_t(width) * kToolbar; i < p.size(); ++i, ++all)
        light += (p[i] >> 16 & 0xFF) > 200 && (p[i] >> 8 & 0xFF) > 200 && (p[i] & 0xFF) > 200;
    return all != 0 && light * 2 > all;
}
std::size_t RedPixels(const Pixels& p) {
    std::size_t n = 0;
    for (std::uint32_t v : p) n += (v >> 16 & 0xFF) > 200 && (v >> 8 & 0xFF) < 60 && (v & 0xFF) < 60;
    return n;
}

std::string RedPng(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 230;
        rgba[i + 1] = rgba[i + 2] = 10;
        rgba[i + 3] = 255;
    }
    std::vector<std::uint8_t> png;
    if (!Oskeldar::Quorvane::Graphics::GpuReadback::EncodeRgba8Png(rgba.data(), w, h, png)) return {};
    return std::string(png.begin(), png.end());
}

class IncrementalDisplay : public BrowserProgram {
protected:
    void TearDown() override {
        Stop();
        if (display_) XCloseDisplay(display_);
        BrowserProgram::TearDown();
    }
    // The browser on `url` (with `env` besides) in a window of its own; false when the
    // window never showed.
    bool Open(const std::string& url, std::vector<std::string> env = {}) {
        display_ = OpenDisplay();
        if (!display_) return false;
        env.push_back("QUORVANE_OFFSCREEN=0");
        pid_ = Start({url, "--profile", (dir_ / "P").string(), "--window", "800x600"}, env);
        const IncrementalDisplayClock::time_point until = IncrementalDisplayClock::now() + std::chrono::seconds(120);
        while (pid_ > 0 && !window_ && IncrementalDisplayClock::now() < until) {
            for (::Window w : ClosableWindowsOf(display_, pid_)) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable) {
                    window_ = w;
                    width_ = a.width;
                    height_ = a.height;
                }
            }
        }
        return window_ != 0;
    }
    // Captures until `good` holds for one; the last capture, or empty when `limit` passed
    // (then `last`, when given, holds the last picture the window gave).
    Pixels WaitForPicture(const std::function<bool(const Pixels&)>& good, std::chrono::seconds limit,
                          Pixels* last = nullptr) {
        const IncrementalDisplayClock::time_point until = IncrementalDisplayClock::now() + limit;
        while (IncrementalDisplayClock::now() < until) {
            Pixels p = Capture(display_, window_, width_, height_);
            if (!p.empty() && good(p)) return p;
            if (last && !p.empty()) *last = std::move(p);
        }
        return {};
    }
    // Ends the browser; its standard error.
    std::string Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
        return QvTest::ReadWhole((dir_ / "err.txt").string());
    }

    // A document held after its first part, shown as far as it came, whose rest holds what
    // the browser does not draw: once the rest is shown the run has said so, once.
    void ExpectLateLimitSaidOnce(const std::string& rest, const std::string& notice) {
        QvTest::HeldHttpPeer peer;
        ASSERT_NE(peer.Port(), 0);
        const std::string first = "<!doctype html><html><head><title>Late</title><style>body { margin: 20px; font: "
                                  "28px sans-serif; color: #111 }</style></head><body><h1>The first part</h1>";
        peer.Set("/late.html", {"200 OK", "text/html", first + rest + "</body></html>", first.size(), 2});
        ASSERT_TRUE(Open(peer.Url("/late.html"))) << "the window was never shown\n" << Stop();
        ASSERT_TRUE(peer.WaitHeld("/late.html", std::chrono::seconds(120))) << Stop();
        const Pixels early = WaitForPicture([&](const Pixels& p) { return PageDrawn(p, width_) && PageInk(p, width_) > 300; }, std::chrono::seconds(60));
        ASSERT_FALSE(early.empty()) << "nothing of the document was shown while it was held\n" << Stop();
        peer.Release("/late.html");
        // The notice is written when the whole page is applied; the run goes on after it.
        const IncrementalDisplayClock::time_point until = IncrementalDisplayClock::now() + std::chrono::seconds(120);
        std::string err = QvTest::ReadWhole((dir_ / "err.txt").string());
        while (err.find(notice) == std::string::npos && IncrementalDisplayClock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            err = QvTest::ReadWhole((dir_ / "err.txt").string());
        }
        err = Stop();
        std::size_t told = 0;
        for (std::size_t at = err.find(notice); at != std::string::npos; at = err.find(notice, at + 1)) ++told;
        EXPECT_EQ(told, 1u) << "the whole page's notice \"" << notice << "\"\n" << err;
    }

    Display* display_ = nullptr;
    ::Window window_ = 0;
    int width_ = 0, height_ = 0;
    pid_t pid_ = 0;
};

TEST_F(IncrementalDisplay, TextShowsWhileAnImageHangsAndTheImageFillsInWhenItLands) {
    QvTest::HeldHttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const std::string png = RedPng(120, 80);
    ASSERT_FALSE(png.empty());
    peer.Set("/page.html", {"200 OK", "text/html",
                            "<!doctype html><html><head><title>Held</title><style>body { margin: 20px; font: 28px "
                            "sans-serif; color: #111 }</style></head><body><h1>Words before the picture</h1><p><img "
                            "src=/held.png width=120 height=80> <img src=/gone.png width=30 height=30></p><p>Words "
                            "after it.</p></body></html>"});
    peer.Set("/held.png", {"200 OK", "image/png", png, 8});
    ASSERT_TRUE(Open(peer.Url("/page.html"))) << "the window was never shown\n" << Stop();
    ASSERT_TRUE(peer.WaitHeld("/held.png", std::chrono::seconds(120))) << Stop();

    // The image is held until the text is seen: it cannot be drawn yet.
    const Pixels early = WaitForPicture([&](const Pixels& p) { return PageDrawn(p, width_) && PageInk(p, width_) > 400; }, std::chrono::seconds(60));
    ASSERT_FALSE(early.empty()) << "no page text while the image was held\n" << Stop();
    EXPECT_EQ(RedPixels(early), 0u);

    peer.Release("/held.png");
    const Pixels filled = WaitForPicture([&](const Pixels& p) { return PageDrawn(p, width_) && RedPixels(p) >= 120 * 80 * 9 / 10; },
                                         std::chrono::seconds(60));
    EXPECT_FALSE(filled.empty()) << "the image never filled in once it came";
    EXPECT_GE(PageInk(filled, width_), PageInk(early, width_) * 9 / 10) << "the text stayed";
    const std::string err = Stop();
    EXPECT_NE(err.find("image " + peer.Url("/gone.png") + ": HTTP 404, so it draws as a broken image"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("is not an absolute path"), std::string::npos) << err;
    EXPECT_EQ(peer.Requests("/held.png"), 1u);
}

TEST_F(IncrementalDisplay, ADocumentThatStopsHalfWayIsShownAsFarAsItCameAndAgainWhenTheRestComes) {
    QvTest::HeldHttpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const std::string first = "<!doctype html><html><head><title>Trickle</title><style>body { margin: 20px; font: "
                              "28px sans-serif; color: #111 }</style></head><body><h1>The first part</h1>";
    const std::string rest = "<p>The rest of the page came later, in many more words than the first part had, "
                             "over several lines of text.</p></body></html>";
    peer.Set("/slow.html", {"200 OK", "text/html", first + rest, first.size(), 2});
    ASSERT_TRUE(Open(peer.Url("/slow.html"), {"BREVANTA_TEST_FRAME_LINES=1"})) << "the window was never shown\n" << Stop();
    ASSERT_TRUE(peer.WaitHeld("/slow.html", std::chrono::seconds(120))) << Stop();

    const Pixels early = WaitForPicture([&](const Pixels& p) { return PageDrawn(p, width_) && PageInk(p, width_) > 300; }, std::chrono::seconds(60));
    ASSERT_FALSE(early.empty()) << "nothing of the document was shown while it was held\n" << Stop();
    EXPECT_EQ(QvTest::ReadWindowTitle(display_, window_).rfind("Trickle", 0), 0u);

    peer.Release("/slow.html");
    // The rest is the paragraph below the heading: ink well below the first part's lowest
    // row, as much as half the heading's at least. (Counted there, not as a multiple of the
    // first part's ink: the heading's own ink changes by a tenth when its face comes in
    // between the two pictures, and the paragraph holds about as much ink as the heading.)
    const std::size_t before = PageInk(early, width_);
    const int below = LastInkRow(early, width_) + 16;
    Pixels last;
    const Pixels whole = WaitForPicture(
        [&](const Pixels& p) { return PageDrawn(p, width_) && PageInk(p, width_, below) > before / 2; },
        std::chrono::seconds(60), &last);
    const std::string err = Stop();
    // What the window last showed tells a page never drawn again from one drawn with a face
    // still on its way (the frame lines say which frames were drawn and what text they held).
    EXPECT_FALSE(whole.empty()) << "the rest of the document was never shown: the last picture had "
                                << (last.empty() ? std::string("no capture") : std::to_string(PageInk(last, width_, below)))
                                << " dark pixels below row " << below << ", more than " << before / 2
                                << " wanted (the first part " << before << ")\n" << err;
    EXPECT_EQ(err.find("TimedOut"), std::string::npos) << err;
    EXPECT_EQ(peer.Requests("/slow.html"), 1u);
}

// The early form of a page shown before its rest came had nothing to say; the whole page,
// brought up to date in place, says what it leaves out (it said nothing before).
TEST_F(IncrementalDisplay, ALatePartPastTheElementBudgetIsSaidOnce) {
    std::string rest = "<p>";
    for (int i = 0; i < 70000; ++i) rest += "<b>w</b> ";
    ExpectLateLimitSaidOnce(rest + "</p>", "elements past the first 65,535 are not drawn");
}

}  // namespace
