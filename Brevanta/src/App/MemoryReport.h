#pragma once
// The "--memory" block: where the process's memory went, in megabytes of 1,000,000 bytes,
// every line prefixed "brevanta-browser: ". Pure formatting over the figures it is given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/ProcessInfo.h"

namespace Oskeldar::Brevanta::Browser {

struct ArenaCategoryTotal {
    std::uint8_t category = 0;
    std::uint64_t arenas = 0, reserved = 0, committed = 0;
};

struct PageTotals {
    std::uint64_t shown = 0, fetched_bytes = 0, uidoc_bytes = 0;
};

struct UiMemoryCounters {
    std::uint32_t images = 0, image_decodes = 0, image_uploads = 0;
    std::uint64_t staging_bytes = 0, staging_high_water = 0, scratch_bytes = 0;
    std::uint32_t fonts = 0, paints = 0, vectors = 0;
    std::uint32_t decodes_pending = 0, vector_rasters_pending = 0, paint_rasters_pending = 0, font_loads_pending = 0;
};

// "12.3 MB".
std::string FormatMegabytes(std::uint64_t bytes);
// "1 thread", "0 threads", "2 threads".
std::string CountNoun(std::uint64_t count, std::string_view singular, std::string_view plural);
// The process-wide arena statistics of categories 0 to 14, without those with no arena.
std::vector<ArenaCategoryTotal> ArenaCategoryTotals();

struct Tab;
// Pages shown by the tabs, the bytes fetched for them and their UIDOC text.
PageTotals PageMemoryTotals(const std::vector<Tab>& tabs);
// The engine's UI figures now: images, staging and scratch memory, faces, paints,
// vectors and the work still pending. Main thread.
UiMemoryCounters ReadUiMemoryCounters();

std::string FormatMemoryReport(std::string_view label, const ProcessMemoryStats& process,
                               const std::vector<ArenaCategoryTotal>& arenas, const PageTotals& pages,
                               const UiMemoryCounters& ui);

}  // namespace Oskeldar::Brevanta::Browser
