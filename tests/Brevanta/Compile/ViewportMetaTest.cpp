#include <gtest/gtest.h>

#include <string>

#include "CompileTestSupport.h"
#include "Compile/ViewportMeta.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Testing::Parse;
using Target::QuorvaneUi::Viewport;

Viewport Phone() {
    Viewport v;
    v.width = 390;
    v.height = 844;
    v.mobile = 1;
    v.font_size = 17;
    v.device_pixel_ratio = 3;
    return v;
}

Viewport Apply(const std::string& head, const Viewport& in = Phone()) {
    CompiledPage page = Parse("<!DOCTYPE html><html><head>" + head + "</head><body>x</body></html>");
    EXPECT_TRUE(page.document);
    if (!page.document) return {};
    return ApplyViewportMeta(*page.document, in);
}

std::string Meta(const std::string& content) { return "<meta name=viewport content=\"" + content + "\">"; }

TEST(ViewportMeta, PhoneCases) {
    struct Case {
        std::string head;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"", 980, 2120},
        {Meta("width=device-width, initial-scale=1"), 390, 844},
        {Meta("initial-scale=2"), 195, 422},
        {Meta("initial-scale=0.01"), 3900, 8440},
        {Meta("width=320px"), 320, 692},
        {Meta("width=abc"), 980, 2120},
        {Meta("width=500, width=abc"), 980, 2120},
        {Meta("width=500"), 500, 1082},
        {Meta("width=200; initial-scale=0.5"), 780, 1688},
        {Meta("WIDTH=DEVICE-WIDTH"), 390, 844},
        {Meta("width = device-height"), 844, 1826},
        {Meta("width=99999"), 10000, 21641},
        {Meta("width=0.2"), 1, 2},
        {Meta("height=100, foo=bar"), 980, 2120},
        {Meta("width=inf"), 980, 2120},
        {"<meta name=viewport>", 980, 2120},
        {Meta("width=400") + Meta("width=600"), 600, 1298},
        {Meta("width=400") + "<meta name=viewport>", 980, 2120},
        {"<meta name=VIEWPORT content=width=300>", 300, 649},
        {"<meta name=viewports content=width=300>", 980, 2120},
        {"<meta name=description content=width=300>", 980, 2120},
    };
    for (const Case& c : cases) {
        const Viewport out = Apply(c.head);
        EXPECT_EQ(out.width, c.width) << c.head;
        EXPECT_EQ(out.height, c.height) << c.head;
        // Only width and height are written.
        EXPECT_EQ(out.font_size, 17.0f);
        EXPECT_EQ(out.mobile, 1);
        EXPECT_EQ(out.device_pixel_ratio, 3.0f);
    }
}

TEST(ViewportMeta, DesktopIsUnchanged) {
    Viewport desktop;
    desktop.width = 1280;
    desktop.height = 720;
    const Viewport out = Apply(Meta("width=320"), desktop);
    EXPECT_EQ(out.width, 1280u);
    EXPECT_EQ(out.height, 720u);
    Viewport zero = Phone();
    zero.width = 0;
    EXPECT_EQ(Apply(Meta("width=320"), zero).width, 0u);
}

TEST(ViewportMeta, ParseContent) {
    const ViewportContent a = ParseViewportContent("  ,;width=device-width;initial-scale = 2.5x", 390, 844);
    EXPECT_EQ(a.hasWidth, 1);
    EXPECT_EQ(a.width, 390);
    EXPECT_EQ(a.hasScale, 1);
    EXPECT_EQ(a.initialScale, 2.5);
    const ViewportContent b = ParseViewportContent("initial-scale=50, width", 390, 844);
    EXPECT_EQ(b.initialScale, 10);
    EXPECT_EQ(b.hasWidth, 0);
    const ViewportContent c = ParseViewportContent("initial-scale=2, initial-scale=nan", 390, 844);
    EXPECT_EQ(c.hasScale, 0);
    const ViewportContent d = ParseViewportContent("width=1e3", 390, 844);
    EXPECT_EQ(d.width, 1000);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
