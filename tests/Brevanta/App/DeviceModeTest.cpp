// Device mode in the browser as it ships, judged by its pixels: a script run enters device
// mode through the toolbar's phone button, straight after the page loads and after a
// resize, and captures the window. Outside the phone screen (centred at the scale that
// fits 844 pixels into the height below the toolbar, less 16-pixel margins) every pixel is
// the frame's backdrop; inside it the page is drawn at the phone's width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"
#include "Support/PngRead.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;

// An orange page laid out at the device's width, with a blue bar of 195 CSS pixels (half
// the phone) across its top.
constexpr const char* kPhonePage =
    "<!doctype html><html><head><meta name=viewport content=\"width=device-width\"><title>Phone</title><style>"
    "html { background: #ff8800 } body { margin: 0 } #bar { width: 195px; height: 100px; background: #0000ff }"
    "</style></head><body><div id=bar></div></body></html>";

struct Picture {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    const uint8_t* At(uint32_t x, uint32_t y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
};

bool Near(const uint8_t* p, int r, int g, int b, int within) {
    return std::abs(p[0] - r) <= within && std::abs(p[1] - g) <= within && std::abs(p[2] - b) <= within;
}

// The phone screen in window pixels for a window of w x h below a 76-pixel toolbar.
struct Rect {
    double left, top, width, height;
};
Rect PhoneScreen(double w, double h) {
    const double o = std::clamp(std::min((h - 76 - 32) / 844.0, (w - 32) / 390.0), 0.1, 1.0);
    return {(w - 390 * o) / 2, 76 + 16, 390 * o, 844 * o};
}

void ExpectOnlyThePhone(const Picture& shot, const Rect& phone) {
    std::size_t outside_wrong = 0, inside_wrong = 0;
    for (uint32_t y = 76; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.At(x, y);
            // One pixel of the phone's edge may blend with the backdrop.
            const bool outside = x + 1 < phone.left || x > phone.left + phone.width + 1 || y + 1 < phone.top ||
                                 y > phone.top + phone.height + 1;
            const bool inside = x > phone.left + 1 && x + 2 < phone.left + phone.width && y > phone.top + 1 &&
                                y + 2 < phone.top + phone.height;
            if (outside && !Near(p, 0x20, 0x21, 0x24, 2)) ++outside_wrong;
            if (inside && !Near(p, 0xff, 0x88, 0x00, 2) && !Near(p, 0x00, 0x00, 0xff, 2)) ++inside_wrong;
        }
    EXPECT_EQ(outside_wrong, 0u) << "pixels outside the phone that are not the backdrop";
    EXPECT_EQ(inside_wrong, 0u) << "pixels inside the phone that are not the page";
    // The bar is half the phone's width: the page is laid out at 390 pixels, not wider.
    const uint32_t row = uint32_t(phone.top + 20);
    uint32_t blue = 0;
    for (uint32_t x = 0; x < shot.width; ++x) blue += Near(shot.At(x, row), 0, 0, 255, 2) ? 1 : 0;
    EXPECT_NEAR(double(blue), phone.width / 2, 2.0);
    EXPECT_TRUE(Near(shot.At(uint32_t(phone.left + 3), row), 0, 0, 255, 2)) << "the bar starts at the phone's left";
}

class DeviceMode : public BrowserProgram {};

TEST_F(DeviceMode, OnlyThePhoneScreenIsDrawnOnTheBackdrop) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    std::ofstream(site / "phone.html", std::ios::binary) << kPhonePage;
    ServeFolder(site.string());
    if (served_.empty()) return;
    const std::string url = served_ + "phone.html";
    struct Case {
        const char* name;
        std::string steps;  // after the load
        double width, height;
    } const cases[] = {
        // 660 / 844: the phone's height fills the 768-pixel window below the toolbar.
        {"the phone button", "device\nwait-load 60\nexpect-viewport 390x844\n", 1024, 768},
        {"after a resize", "window 900x700\ndevice\nwait-load 60\nexpect-viewport 390x844\n", 900, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = dir_ / "device.txt";
        std::ofstream(script, std::ios::binary)
            << "open " << url << "\nwait-load 60\n" << c.steps << "screenshot phone.png\n";
        const fs::path out = dir_ / "out";
        fs::remove_all(out);
        const Outcome o = Run({"--window", "1024x768", "--profile", (dir_ / "T").string(), "--script", script.string(),
                               "--script-out", out.string()});
        ASSERT_EQ(o.status, 0) << o.err;
        Picture shot;
        ASSERT_TRUE(QvTest::ReadPngRgba((out / "phone.png").string(), shot.rgba, shot.width, shot.height));
        ASSERT_EQ(shot.width, uint32_t(c.width));
        ASSERT_EQ(shot.height, uint32_t(c.height));
        ExpectOnlyThePhone(shot, PhoneScreen(c.width, c.height));
    }
}

}  // namespace
