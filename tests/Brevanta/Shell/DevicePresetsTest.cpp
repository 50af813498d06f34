#include <gtest/gtest.h>

#include "Shell/DevicePresets.h"

namespace {
using namespace Oskeldar::Brevanta::Browser;

TEST(ToLogicalSize, ScalesAndRounds) {
    LogicalSize a = ToLogicalSize(1920, 1200, 1.5f);
    EXPECT_EQ(a.width, 1280u);
    EXPECT_EQ(a.height, 800u);
    EXPECT_EQ(a.scaled, 1);
    LogicalSize b = ToLogicalSize(1920, 1200, 1.0f);
    EXPECT_EQ(b.width, 1920u);
    EXPECT_EQ(b.height, 1200u);
    EXPECT_EQ(b.scaled, 0);
    LogicalSize c = ToLogicalSize(1921, 1201, 0.0f);
    EXPECT_EQ(c.width, 1921u);
    EXPECT_EQ(c.scaled, 0);
    LogicalSize d = ToLogicalSize(5, 3, 2.0f);  // 2.5 and 1.5 round away from zero
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    LogicalSize e = ToLogicalSize(0, 1, 4.0f);  // never below 1
    EXPECT_EQ(e.width, 1u);
    EXPECT_EQ(e.height, 1u);
    EXPECT_EQ(e.scaled, 1);
    EXPECT_EQ(ToLogicalSize(100, 100, -2.0f).width, 100u);
}

TEST(ComputeTabViewport, DesktopAndDeviceMode) {
    WindowExtent w{1000, 400, kToolbarHeight, 0};
    auto v = ComputeTabViewport(w, {});
    EXPECT_EQ(v.width, 1000u);
    EXPECT_EQ(v.height, 324u);
    EXPECT_EQ(v.mobile, 0);
    EXPECT_EQ(v.modern_image_formats, 1);
    EXPECT_EQ(v.compile_pass, 1);
    EXPECT_EQ(v.font_size, 16.0f);
    EXPECT_EQ(v.device_pixel_ratio, 1.0f);
    EXPECT_EQ(ComputeTabViewport({0, 50, kToolbarHeight, 0}, {}).height, 1u);
    EXPECT_EQ(ComputeTabViewport({0, 50, kToolbarHeight, 0}, {}).width, 1u);
    EXPECT_EQ(ComputeTabViewport({10, 77, kToolbarHeight, 0}, {}).height, 1u);
    EXPECT_EQ(ComputeTabViewport({10, 78, kToolbarHeight, 0}, {}).height, 2u);

    const DevicePreset& small = kDevicePresets[1];
    EXPECT_EQ(small.name, "Small phone");
    auto p = ComputeTabViewport({3000, 2000, kToolbarHeight, 0}, {1, small.width, small.height});
    EXPECT_EQ(p.width, 375u);
    EXPECT_EQ(p.height, 667u);
    EXPECT_EQ(p.mobile, 1);
    // A preset without a size falls back to the window.
    auto q = ComputeTabViewport({800, 600, kToolbarHeight, 0}, {1, 0, 667});
    EXPECT_EQ(q.width, 800u);
    EXPECT_EQ(q.mobile, 0);
}

TEST(DevicePresets, Table) {
    EXPECT_EQ(kDevicePresets[0].name, "Phone");
    EXPECT_EQ(kDevicePresets[0].width, 390u);
    EXPECT_EQ(kDevicePresets[0].height, 844u);
    EXPECT_EQ(kDevicePresets[2].name, "Large phone");
    EXPECT_EQ(kDevicePresets[2].width, 430u);
    EXPECT_EQ(kDevicePresets[2].height, 932u);
    EXPECT_EQ(kDevicePresets[3].name, "Narrow phone");
    EXPECT_EQ(kDevicePresets[3].width, 360u);
    EXPECT_EQ(kDevicePresets[3].height, 800u);
}

}  // namespace
