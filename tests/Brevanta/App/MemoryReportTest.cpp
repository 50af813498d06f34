// The memory block's exact lines: counts and their nouns, categories left out or named,
// "the rest" never negative, and the arena totals as the process really holds them.
#include "App/MemoryReport.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "Host/Arena.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;

// Only a count of exactly 1 takes the singular, so zero reads as a plural. A megabyte here is
// 1,000,000 bytes, not 1,048,576: 123,456,789 bytes are 123.456789 MB, which one decimal shows as
// 123.5.
TEST(MemoryReport, NounsAndMegabytes) {
    EXPECT_EQ(CountNoun(1, "thread", "threads"), "1 thread");
    EXPECT_EQ(CountNoun(0, "thread", "threads"), "0 threads");
    EXPECT_EQ(CountNoun(2, "thread", "threads"), "2 threads");
    EXPECT_EQ(FormatMegabytes(0), "0.0 MB");
    EXPECT_EQ(FormatMegabytes(1'250'000), "1.2 MB");  // 1.25 rounds to even in fixed notation
    EXPECT_EQ(FormatMegabytes(123'456'789), "123.5 MB");
}

// The inputs are round and mostly different, so a figure printed in the wrong place shows in the
// text. The arena line sums the categories: 1 + 9 MB committed, 4 + 64 MB reserved, 1 + 2 arenas.
// The rest is the private bytes less committed arenas and heaps, 200 - 10 - 50 = 140 MB; the page
// bytes are not taken off.
TEST(MemoryReport, WholeBlock) {
    ProcessMemoryStats p;
    p.private_bytes = 200'000'000;
    p.peak_private_bytes = 250'000'000;
    p.working_set = 180'000'000;
    p.heap_committed = 50'000'000;
    p.heaps = 1;
    p.threads = 1;
    // Each entry is category, arena count, reserved bytes, committed bytes; the report prints the
    // last two the other way round.
    const std::vector<ArenaCategoryTotal> arenas = {{0, 1, 4'000'000, 1'000'000}, {1, 2, 64'000'000, 9'000'000}};
    UiMemoryCounters ui;
    ui.images = 1;
    ui.image_decodes = 3;
    ui.fonts = 2;
    ui.paints = 1;
    ui.font_loads_pending = 4;
    EXPECT_EQ(FormatMemoryReport("exit", p, arenas, PageTotals{1, 2'000'000, 300'000}, ui),
              "brevanta-browser: memory at exit: private 200.0 MB, peak 250.0 MB, working set 180.0 MB, 1 thread\n"
              "brevanta-browser:   Brevanta arenas: 10.0 MB committed of 68.0 MB reserved in 3 arenas\n"
              "brevanta-browser:     unnamed 1.0 MB of 4.0 MB in 1\n"
              "brevanta-browser:     document 9.0 MB of 64.0 MB in 2\n"
              "brevanta-browser:   Brevanta pages: 1 shown, 2.0 MB fetched bytes, 0.3 MB UIDOC\n"
              "brevanta-browser:   heaps: 50.0 MB committed in 1\n"
              "brevanta-browser:   Quorvane UI: 1 image (3 decodes, 0 uploads), staging 0.0 MB (high water 0.0 MB), "
              "scratch 0.0 MB, 2 fonts, 1 paint, 0 vectors\n"
              "brevanta-browser:   Quorvane loading: 0 image decodes, 0 vector rasters, 0 paint rasters, 4 font loads\n"
              "brevanta-browser:   the rest: 140.0 MB (the GPU driver's, thread stacks, the engine's own pages)\n");
    // Arenas and heaps past the private bytes leave nothing for the rest.
    p.private_bytes = 10'000'000;
    // 10 MB private less 10 MB of arenas and 50 MB of heaps would be -50 MB, so the figure stops
    // at zero.
    const std::string small = FormatMemoryReport("x", p, arenas, PageTotals{}, UiMemoryCounters{});
    EXPECT_NE(small.find("the rest: 0.0 MB"), std::string::npos);
    EXPECT_NE(small.find("Brevanta pages: 0 shown"), std::string::npos);
    p.threads = 0;
    EXPECT_NE(FormatMemoryReport("x", p, {}, PageTotals{}, UiMemoryCounters{}).find("0 threads"), std::string::npos);
}

// Other arenas may already be live in the test process, so the checks compare with a total taken
// beforehand, not with fixed counts.
TEST(MemoryReport, ArenaTotalsFollowTheLiveArenas) {
    const auto before = ArenaCategoryTotals();
    const auto cacheOf = [](const std::vector<ArenaCategoryTotal>& list) {
        for (const auto& a : list)
            if (a.category == 10) return a;
        // A category without live arenas has no entry in the list, so a missing one counts as zero
        // and the sums below still work.
        return ArenaCategoryTotal{10, 0, 0, 0};
    };
    using Oskeldar::Quorvane::Arena;
    Arena* arena = Arena::Create(1 << 20, UINT64_MAX, Oskeldar::Quorvane::VirtualMemoryBackend(),
                                 Oskeldar::Quorvane::ArenaCache);
    ASSERT_NE(arena, nullptr);
    const auto during = ArenaCategoryTotals();
    EXPECT_EQ(cacheOf(during).arenas, cacheOf(before).arenas + 1);
    // At least, not exactly: the arena may reserve more than the 1,048,576 bytes asked for.
    EXPECT_GE(cacheOf(during).reserved, cacheOf(before).reserved + (1u << 20));
    Arena::Release(arena);
    EXPECT_EQ(cacheOf(ArenaCategoryTotals()).arenas, cacheOf(before).arenas);
    for (const auto& a : ArenaCategoryTotals()) EXPECT_GT(a.arenas, 0u) << int(a.category);
}

}  // namespace
