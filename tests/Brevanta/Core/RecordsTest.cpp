#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/Breadcrumbs.h"
#include "Core/CrashTest.h"
#include "Core/Size.h"
#include "Core/Viewport.h"

namespace {
using namespace Oskeldar::Brevanta;
using Target::QuorvaneUi::Viewport;

TEST(Viewport, DefaultsAndSameness) {
    Viewport v;
    EXPECT_EQ(v.width, 1280u);
    EXPECT_EQ(v.height, 720u);
    EXPECT_EQ(v.font_size, 16.0f);
    EXPECT_EQ(v.device_pixel_ratio, 1.0f);
    EXPECT_EQ(v.mobile | v.modern_image_formats | v.compile_pass, 0);
    Viewport w = v;
    w.modern_image_formats = 1;
    EXPECT_TRUE(SameViewport(v, w));
    auto differs = [&](auto change) {
        Viewport x = v;
        change(x);
        return !SameViewport(v, x);
    };
    EXPECT_TRUE(differs([](Viewport& x) { x.width = 1279; }));
    EXPECT_TRUE(differs([](Viewport& x) { x.height = 721; }));
    EXPECT_TRUE(differs([](Viewport& x) { x.font_size = 16.5f; }));
    EXPECT_TRUE(differs([](Viewport& x) { x.mobile = 1; }));
    EXPECT_TRUE(differs([](Viewport& x) { x.device_pixel_ratio = 1.25f; }));
    EXPECT_TRUE(differs([](Viewport& x) { x.compile_pass = 1; }));
}

TEST(ParseSize, Rows) {
    struct Row {
        const char* text;
        bool ok;
        unsigned w, h;
        int mobile;
    };
    const Row rows[] = {
        {"1280x800", true, 1280, 800, 0}, {"767x100", true, 767, 100, 1}, {"768x1", true, 768, 1, 0},
        {"1x1", true, 1, 1, 1},           {"65535x65535", true, 65535, 65535, 0}, {"007x08", true, 7, 8, 1},
        {"65536x10", false, 0, 0, 0},     {"0x10", false, 0, 0, 0},   {"10x0", false, 0, 0, 0},
        {"10X10", false, 0, 0, 0},        {"x10", false, 0, 0, 0},    {"10x", false, 0, 0, 0},
        {"+10x10", false, 0, 0, 0},       {"10 x10", false, 0, 0, 0}, {"10x10 ", false, 0, 0, 0},
        {"10x10x10", false, 0, 0, 0},     {"4294967296x1", false, 0, 0, 0}, {"", false, 0, 0, 0},
        {"-1x5", false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto v = Tool::ParseSize(r.text);
        ASSERT_EQ(v.has_value(), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(v->width, r.w);
        EXPECT_EQ(v->height, r.h);
        EXPECT_EQ(v->mobile, r.mobile);
        EXPECT_EQ(v->font_size, 16.0f);
        EXPECT_EQ(v->device_pixel_ratio, 1.0f);
    }
}

TEST(CrashTestKind, NamesRoundTripExactly) {
    const char* names[] = {"null-read", "null-write", "memcpy", "stack-overflow",
                           "loader",    "abort",      "double-free", "heap-overrun"};
    for (unsigned i = 0; i < 8; ++i) {
        auto k = Crash::ParseCrashTestKind(names[i]);
        ASSERT_TRUE(k) << names[i];
        EXPECT_EQ(static_cast<unsigned>(*k), i);
        EXPECT_EQ(Crash::CrashTestKindName(*k), names[i]);
    }
    EXPECT_FALSE(Crash::ParseCrashTestKind("Abort"));
    EXPECT_FALSE(Crash::ParseCrashTestKind("abort "));
    EXPECT_FALSE(Crash::ParseCrashTestKind(""));
}

TEST(Breadcrumbs, RepeatsCollapseIntoOneRecord) {
    auto store = std::make_unique<Crash::Breadcrumbs>();
    for (int i = 0; i < 1000; ++i) store->Add(Crash::BreadcrumbKind::Key, 3, 1, "same");
    Crash::Breadcrumb out[64];
    ASSERT_EQ(store->CopyRecent(out), 1u);
    EXPECT_EQ(out[0].repeats, 1000u);
    EXPECT_EQ(out[0].sequence, 1u);
    EXPECT_EQ(store->Count(), 1u);
    EXPECT_LE(out[0].time, Crash::Breadcrumbs::Now());

    // Same record from another thread starts a new one; a different number too.
    std::thread([&] { store->Add(Crash::BreadcrumbKind::Key, 3, 1, "same"); }).join();
    store->Add(Crash::BreadcrumbKind::Key, 3, 1, "same");
    store->Add(Crash::BreadcrumbKind::Key, 3, 2, "same");
    ASSERT_EQ(store->CopyRecent(out), 4u);
    EXPECT_NE(out[1].thread, out[0].thread);
    EXPECT_EQ(out[2].thread, out[0].thread);
    EXPECT_EQ(out[3].b, 2u);
}

TEST(Breadcrumbs, RingKeepsTheNewest64OldestFirst) {
    auto store = std::make_unique<Crash::Breadcrumbs>();
    for (std::uint32_t i = 1; i <= 70; ++i) store->Add(Crash::BreadcrumbKind::Navigate, i, 0, "");
    Crash::Breadcrumb out[64];
    ASSERT_EQ(store->CopyRecent(out), 64u);
    EXPECT_EQ(store->Count(), 70u);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(out[i].sequence, 7 + i);
        EXPECT_EQ(out[i].a, 7 + i);
    }
}

TEST(Breadcrumbs, LongTextsAreCutTo119Bytes) {
    auto store = std::make_unique<Crash::Breadcrumbs>();
    std::string a(200, 'a'), b(200, 'a');
    b[150] = 'b';
    store->Add(Crash::BreadcrumbKind::Mark, 0, 0, a);
    store->Add(Crash::BreadcrumbKind::Mark, 0, 0, b);
    Crash::Breadcrumb out[64];
    ASSERT_EQ(store->CopyRecent(out), 1u);
    EXPECT_EQ(out[0].text_length, 119);
    EXPECT_EQ(out[0].Text(), std::string(119, 'a'));
    EXPECT_EQ(out[0].repeats, 2u);
}

TEST(Breadcrumbs, ManyThreadsLoseNoRecord) {
    auto store = std::make_unique<Crash::Breadcrumbs>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 5000; ++i) store->Add(Crash::BreadcrumbKind::Wheel, static_cast<std::uint32_t>(t), i, "");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(store->Count(), 20000u);
    Crash::Breadcrumb out[64];
    ASSERT_EQ(store->CopyRecent(out), 64u);
    for (size_t i = 1; i < 64; ++i) EXPECT_EQ(out[i].sequence, out[i - 1].sequence + 1);
}

TEST(Breadcrumbs, KindNamesAndUrls) {
    EXPECT_EQ(Crash::BreadcrumbKindName(0), "none");
    EXPECT_EQ(Crash::BreadcrumbKindName(5), "load-fetching");
    EXPECT_EQ(Crash::BreadcrumbKindName(7), "load-done");
    EXPECT_EQ(Crash::BreadcrumbKindName(24), "mark");
    EXPECT_EQ(Crash::BreadcrumbKindName(25), "unknown");
    EXPECT_EQ(Crash::BreadcrumbKindName(255), "unknown");
    EXPECT_EQ(Crash::BreadcrumbUrl("https://h/p?q=1#f"), "https://h/p");
    EXPECT_EQ(Crash::BreadcrumbUrl("https://h/p#f?x"), "https://h/p");
    EXPECT_EQ(Crash::BreadcrumbUrl("brevanta:newtab"), "brevanta:newtab");
}

}  // namespace
