// The memory report; see MemoryReport.h.
#include "App/MemoryReport.h"

#include <charconv>

#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

constexpr std::string_view kPrefix = "brevanta-browser: ";

std::string Decimal(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::string FormatMegabytes(std::uint64_t bytes) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / 1e6,
                                 std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr) + " MB";
}

std::string CountNoun(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return Decimal(count) + " " + std::string(count == 1 ? singular : plural);
}

std::vector<ArenaCategoryTotal> ArenaCategoryTotals() {
    std::vector<ArenaCategoryTotal> out;
    for (std::uint8_t c = 0; c <= 14; ++c) {
        const Quorvane::ArenaStats s = Quorvane::ArenaCategoryStats(c);
        if (s.liveArenas <= 0) continue;
        out.push_back({c, static_cast<std::uint64_t>(s.liveArenas), static_cast<std::uint64_t>(std::max<std::int64_t>(s.reservedBytes, 0)),
                       static_cast<std::uint64_t>(std::max<std::int64_t>(s.committedBytes, 0))});
    }
    return out;
}

std::string FormatMemoryReport(std::string_view label, const ProcessMemoryStats& process,
                               const std::vector<ArenaCategoryTotal>& arenas, const PageTotals& pages,
                               const UiMemoryCounters& ui) {
    std::uint64_t committed = 0, reserved = 0, count = 0;
    for (const ArenaCategoryTotal& a : arenas) {
        committed += a.committed;
        reserved += a.reserved;
        count += a.arenas;
    }
    std::string out;
    const auto line = [&](const std::string& text) {
        out.append(kPrefix);
        out.append(text);
        out.push_back('\n');
    };
    line("memory at " + std::string(label) + ": private " + FormatMegabytes(process.private_bytes) + ", peak " +
         FormatMegabytes(process.peak_private_bytes) + ", working set " + FormatMegabytes(process.working_set) + ", " +
         CountNoun(process.threads, "thread", "threads"));
    line("  Brevanta arenas: " + FormatMegabytes(committed) + " committed of " + FormatMegabytes(reserved) +
         " reserved in " + CountNoun(count, "arena", "arenas"));
    for (const ArenaCategoryTotal& a : arenas)
        line("    " + std::string(Quorvane::ArenaCategoryName(a.category)) + " " + FormatMegabytes(a.committed) +
             " of " + FormatMegabytes(a.reserved) + " in " + Decimal(a.arenas));
    line("  Brevanta pages: " + CountNoun(pages.shown, "shown", "shown") + ", " + FormatMegabytes(pages.fetched_bytes) +
         " fetched bytes, " + FormatMegabytes(pages.uidoc_bytes) + " UIDOC");
    line("  heaps: " + FormatMegabytes(process.heap_committed) + " committed in " + Decimal(process.heaps));
    line("  Quorvane UI: " + CountNoun(ui.images, "image", "images") + " (" + Decimal(ui.image_decodes) + " decodes, " +
         Decimal(ui.image_uploads) + " uploads), staging " + FormatMegabytes(ui.staging_bytes) + " (high water " +
         FormatMegabytes(ui.staging_high_water) + "), scratch " + FormatMegabytes(ui.scratch_bytes) + ", " +
         CountNoun(ui.fonts, "font", "fonts") + ", " + CountNoun(ui.paints, "paint", "paints") + ", " +
         CountNoun(ui.vectors, "vector", "vectors"));
    line("  Quorvane loading: " + Decimal(ui.decodes_pending) + " image decodes, " + Decimal(ui.vector_rasters_pending) +
         " vector rasters, " + Decimal(ui.paint_rasters_pending) + " paint rasters, " +
         Decimal(ui.font_loads_pending) + " font loads");
    const std::uint64_t accounted = committed + process.heap_committed;
    const std::uint64_t rest = accounted >= process.private_bytes ? 0 : process.private_bytes - accounted;
    line("  the rest: " + FormatMegabytes(rest) + " (the GPU driver's, thread stacks, the engine's own pages)");
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
