#include "Core/Breadcrumbs.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Oskeldar::Brevanta::Crash {
namespace {

std::uint32_t CurrentThreadId() noexcept {
    static thread_local std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

constexpr std::string_view kKindNames[] = {
    "none",          "navigate",     "traverse",       "reload",    "relayout",       "load-fetching",
    "load-compiling", "load-done",   "page-applied",   "key",       "typed",          "pointer-press",
    "middle-click",  "wheel",        "history-button", "chrome-item", "command",      "page-click",
    "link-hover",    "window-size",  "address-field",  "tab-opened", "tab-closed",    "tab-activated",
    "mark",
};

}  // namespace

Breadcrumbs& Breadcrumbs::Global() noexcept {
    static Breadcrumbs store;
    return store;
}

std::uint64_t Breadcrumbs::Now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ns = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
    return ns / 1000000ull;
}

void Breadcrumbs::Add(BreadcrumbKind kind, std::uint32_t a, std::uint32_t b, std::string_view text) noexcept {
    Add(static_cast<std::uint8_t>(kind), a, b, text);
}

void Breadcrumbs::Add(std::uint8_t kind, std::uint32_t a, std::uint32_t b, std::string_view text) noexcept {
    const std::uint64_t now = Now();
    const std::uint32_t thread = CurrentThreadId();
    if (text.size() > kBreadcrumbTextBytes) text = text.substr(0, kBreadcrumbTextBytes);

    while (lock_.exchange(1, std::memory_order_acquire) != 0) Pause();

    std::uint64_t count = count_.load(std::memory_order_relaxed);
    if (count != 0) {
        Breadcrumb& last = ring_[(count - 1) % kBreadcrumbRing];
        if (last.kind == kind && last.a == a && last.b == b && last.thread == thread && last.Text() == text) {
            last.time = now;
            ++last.repeats;
            lock_.store(0, std::memory_order_release);
            return;
        }
    }
    Breadcrumb& slot = ring_[count % kBreadcrumbRing];
    slot.time = now;
    slot.sequence = count + 1;
    slot.a = a;
    slot.b = b;
    slot.repeats = 1;
    slot.thread = thread;
    slot.kind = kind;
    slot.text_length = static_cast<std::uint8_t>(text.size());
    if (!text.empty()) std::memcpy(slot.text, text.data(), text.size());
    count_.store(count + 1, std::memory_order_release);

    lock_.store(0, std::memory_order_release);
}

size_t Breadcrumbs::CopyRecent(Breadcrumb* out) const noexcept {
    const std::uint64_t count = count_.load(std::memory_order_acquire);
    const size_t n = count < kBreadcrumbRing ? static_cast<size_t>(count) : kBreadcrumbRing;
    const std::uint64_t first = count - n;
    for (size_t i = 0; i < n; ++i) out[i] = ring_[(first + i) % kBreadcrumbRing];
    return n;
}

std::string_view BreadcrumbKindName(std::uint8_t kind) noexcept {
    return kind < std::size(kKindNames) ? kKindNames[kind] : std::string_view("unknown");
}

std::string_view BreadcrumbUrl(std::string_view text) noexcept {
    return text.substr(0, text.find_first_of("?#"));
}

}  // namespace Oskeldar::Brevanta::Crash
