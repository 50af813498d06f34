#pragma once
// A small ring of what the user and the loader just did, printed by the crash report.
// Adding takes a spin lock and allocates nothing; copying for the report takes no lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Crash {

enum class BreadcrumbKind : std::uint8_t {
    None = 0,
    Navigate = 1,
    Traverse = 2,
    Reload = 3,
    Relayout = 4,
    LoadFetching = 5,
    LoadCompiling = 6,
    LoadDone = 7,
    PageApplied = 8,
    Key = 9,
    Typed = 10,
    PointerPress = 11,
    MiddleClick = 12,
    Wheel = 13,
    HistoryButton = 14,
    ChromeItem = 15,
    Command = 16,
    PageClick = 17,
    LinkHover = 18,
    WindowSize = 19,
    AddressField = 20,
    TabOpened = 21,
    TabClosed = 22,
    TabActivated = 23,
    Mark = 24,
};

inline constexpr size_t kBreadcrumbTextBytes = 119;
inline constexpr size_t kBreadcrumbRing = 64;

struct Breadcrumb {
    std::uint64_t time = 0;      // store clock, milliseconds, when stored or last repeated
    std::uint64_t sequence = 0;  // the store's count after this record was added
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t repeats = 0;
    std::uint32_t thread = 0;
    std::uint8_t kind = 0;
    std::uint8_t text_length = 0;
    char text[kBreadcrumbTextBytes] = {};

    std::string_view Text() const noexcept { return {text, text_length}; }
};

class Breadcrumbs {
public:
    Breadcrumbs() = default;
    Breadcrumbs(const Breadcrumbs&) = delete;
    Breadcrumbs& operator=(const Breadcrumbs&) = delete;

    static Breadcrumbs& Global() noexcept;

    // Adds a record, or counts a repeat of the newest one when kind, numbers, thread and
    // (cut) text all match. Any thread.
    void Add(BreadcrumbKind kind, std::uint32_t a, std::uint32_t b, std::string_view text) noexcept;
    void Add(std::uint8_t kind, std::uint32_t a, std::uint32_t b, std::string_view text) noexcept;

    // Monotonic milliseconds.
    static std::uint64_t Now() noexcept;

    // The newest min(count, 64) records into out[0..63], oldest first; returns how many.
    size_t CopyRecent(Breadcrumb* out) const noexcept;

    std::uint64_t Count() const noexcept { return count_.load(std::memory_order_acquire); }

private:
    Breadcrumb ring_[kBreadcrumbRing];
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint32_t> lock_{0};
};

// The name the report prints ("load-done"); "unknown" above 24.
std::string_view BreadcrumbKindName(std::uint8_t kind) noexcept;

// The text up to its first '?' or '#', so breadcrumbs carry no query or fragment.
std::string_view BreadcrumbUrl(std::string_view text) noexcept;

}  // namespace Oskeldar::Brevanta::Crash
