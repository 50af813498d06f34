#include "Core/BootTimeline.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace Oskeldar::Brevanta::Browser {

namespace {

struct StageInfo {
    const char* name;
    bool loader;
};

constexpr StageInfo kStages[kBootStageCount] = {
    {"process start to main()", false},
    {"arguments", false},
    {"crash handler installed", false},
    {"fetcher, loader and session made", false},
    {"profile directories", true},
    {"stores and fetch pump (cookies, cache index, HSTS, alt-svc, DNS)", true},
    {"startup page fetched and compiled", true},
    {"window predicted, first tab opened", false},
    {"chrome UIDOC built", false},
    {"Quorvane Host::Boot", false},
    {"window painted before the render device", false},
    {"window taken over and placed", false},
    {"chrome UIDOC applied", false},
    {"first frame presented", false},
    {"window shown", false},
    {"first input read after the show", false},
};

}  // namespace

const char* BootStageName(std::uint8_t stage) { return stage < kBootStageCount ? kStages[stage].name : ""; }
bool BootStageOnLoaderThread(std::uint8_t stage) { return stage < kBootStageCount && kStages[stage].loader; }

BootTimeline::BootTimeline(std::uint64_t since_process_start, Clock clock) : clock_(clock) {
    const std::int64_t now = clock_();
    const std::uint64_t back = now > 0 ? std::min<std::uint64_t>(std::uint64_t(now), since_process_start) : 0;
    origin_ = now - std::int64_t(back);
    for (std::uint8_t i = 0; i < kBootStageCount; ++i) {
        begin_[i].store(-1, std::memory_order_relaxed);
        end_[i].store(-1, std::memory_order_relaxed);
    }
    begin_[0].store(0, std::memory_order_relaxed);
    end_[0].store(now - origin_, std::memory_order_relaxed);
}

std::int64_t BootTimeline::Elapsed() const { return clock_() - origin_; }

void BootTimeline::SetOnce(std::atomic<std::int64_t>& mark, std::int64_t value) {
    std::int64_t unset = -1;
    mark.compare_exchange_strong(unset, value, std::memory_order_relaxed);
}

void BootTimeline::Begin(std::uint8_t stage) {
    if (stage < kBootStageCount) SetOnce(begin_[stage], Elapsed());
}

void BootTimeline::End(std::uint8_t stage) {
    if (stage < kBootStageCount) SetOnce(end_[stage], Elapsed());
}

void BootTimeline::Mark(std::uint8_t stage) {
    if (stage >= kBootStageCount) return;
    const std::int64_t t = Elapsed();
    SetOnce(begin_[stage], t);
    SetOnce(end_[stage], t);
}

std::uint64_t BootTimeline::Now() const {
    const std::int64_t t = Elapsed();
    return t > 0 ? std::uint64_t(t) : 0;
}

std::optional<BootSpan> BootTimeline::Span(std::uint8_t stage) const {
    if (stage >= kBootStageCount) return std::nullopt;
    const std::int64_t b = begin_[stage].load(std::memory_order_relaxed);
    const std::int64_t e = end_[stage].load(std::memory_order_relaxed);
    if (b < 0 || e < 0) return std::nullopt;
    return BootSpan{std::uint64_t(b), std::uint64_t(std::max(b, e))};
}

std::optional<std::uint64_t> BootTimeline::InteractiveAt() const {
    std::optional<BootSpan> s = Span(kBootFirstInput);
    if (!s) return std::nullopt;
    return s->end;
}

void BootTimeline::Report(std::string& out) const {
    struct Entry {
        std::uint8_t stage;
        BootSpan span;
    };
    std::vector<Entry> entries;
    for (std::uint8_t i = 0; i < kBootStageCount; ++i)
        if (std::optional<BootSpan> s = Span(i)) entries.push_back({i, *s});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.span.begin < b.span.begin; });
    for (const Entry& e : entries) {
        out += "boot: ";
        out += kStages[e.stage].name;
        out += ": " + FormatMilliseconds(e.span.begin) + " -> " + FormatMilliseconds(e.span.end) + " ms (" +
               FormatMilliseconds(e.span.end - e.span.begin) + " ms";
        if (kStages[e.stage].loader) out += ", on the loader's thread";
        out += ")\n";
    }
    if (std::optional<std::uint64_t> at = InteractiveAt())
        out += "boot: interactive shell " + FormatMilliseconds(*at) + " ms after the process started\n";
    else
        out += "boot: the shell has not answered input yet\n";
}

std::string FormatMilliseconds(std::uint64_t microseconds) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f", double(microseconds) / 1000.0);
    return buf;
}

std::int64_t SteadyMicroseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::uint64_t MicrosecondsSinceProcessStart() {
    std::ifstream in("/proc/self/stat");
    if (!in) return 0;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::size_t at = close + 1;
    // starttime is field 22; after ')' comes field 3.
    for (int field = 3; field < 22; ++field) {
        at = text.find(' ', at + 1);
        if (at == std::string::npos) return 0;
    }
    std::uint64_t ticks = 0;
    bool any = false;
    for (std::size_t i = at + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        ticks = ticks * 10 + std::uint64_t(text[i] - '0');
        any = true;
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!any || hz <= 0) return 0;
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const long double start_us = (long double)ticks * 1e6L / (long double)hz;
    const long double now_us = (long double)now.tv_sec * 1e6L + (long double)now.tv_nsec / 1e3L;
    if (now_us <= start_us) return 0;
    return std::uint64_t(now_us - start_us);
}

}  // namespace Oskeldar::Brevanta::Browser
