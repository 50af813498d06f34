#pragma once
// The pieces of the crash report that work on static storage only: the text buffer with
// its number forms, the stack-run list and the file names. Nothing here allocates.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Crash {

struct ModuleEntry {
    std::uint64_t base = 0;
    std::uint32_t size = 0;       // extent of the file's mappings
    std::uint32_t timestamp = 0;  // first four bytes of the GNU build-id, 0 without one
    std::uint8_t name_length = 0;
    char name[63] = {};
    // Not printed: where the module's sorted function table lies, for the stack walk.
    std::uint64_t eh_frame_hdr = 0;
};

inline constexpr std::size_t kMaxModules = 384;

// Appends cut at the capacity; the cut flag tells that text was dropped.
class CrashReportBuffer {
public:
    CrashReportBuffer(char* data, std::size_t capacity) noexcept : data_(data), capacity_(capacity) {}

    void Append(std::string_view text) noexcept;
    void AppendChar(char c) noexcept { Append(std::string_view(&c, 1)); }
    void AppendDecimal(std::uint64_t value) noexcept;
    // "0x" and upper-case digits, zero-padded to at least `width` digits (at most 16).
    void AppendHex(std::uint64_t value, unsigned width) noexcept;
    // The module's name, "+" and the offset when a module holds it; else 16 hex digits.
    void AppendAddress(std::uint64_t address, const ModuleEntry* modules, std::size_t count) noexcept;

    void Clear() noexcept { length_ = 0; cut_ = false; }
    void SetCapacity(std::size_t capacity) noexcept { capacity_ = capacity; }
    std::string_view Text() const noexcept { return {data_, length_}; }
    std::size_t Length() const noexcept { return length_; }
    bool Cut() const noexcept { return cut_; }

private:
    char* data_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool cut_ = false;
};

const ModuleEntry* FindModule(std::uint64_t address, const ModuleEntry* modules, std::size_t count) noexcept;

struct StackRun {
    std::uint64_t address = 0;
    std::uint64_t first = 0;  // index of the run's first frame
    std::uint64_t count = 0;
};

// Consecutive equal frames form a run; the first 64 runs stay, later ones go into a
// ring of 32 so the outermost runs survive.
class StackRunList {
public:
    static constexpr std::size_t kKept = 64;
    static constexpr std::size_t kRing = 32;

    void Clear() noexcept { kept_ = 0; ring_count_ = 0; frames_ = 0; }
    void AddFrame(std::uint64_t address) noexcept;
    std::size_t Size() const noexcept { return kept_ + (ring_count_ < kRing ? ring_count_ : kRing); }
    // i-th run in order: the first runs, then the ring from oldest to newest.
    const StackRun& At(std::size_t i) const noexcept;
    std::uint64_t Frames() const noexcept { return frames_; }

private:
    StackRun* Newest() noexcept;
    StackRun kept_runs_[kKept];
    StackRun ring_[kRing];
    std::size_t kept_ = 0;
    std::uint64_t ring_count_ = 0;
    std::uint64_t frames_ = 0;
};

// Writes the stack section's lines for the list.
void AppendStackRuns(CrashReportBuffer& out, const StackRunList& runs, const ModuleEntry* modules,
                     std::size_t count) noexcept;

struct CivilTime {
    int year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Seconds since 1970 as a UTC civil date and time.
CivilTime CivilFromUnixSeconds(std::int64_t seconds) noexcept;

// "crash-YYYYMMDDThhmmssZ-<pid><suffix>" into out (64 bytes); returns its length, 0 when it
// does not fit.
std::size_t CrashFileName(const CivilTime& time, std::uint32_t pid, std::string_view suffix, char* out,
                          std::size_t capacity) noexcept;

// The report's name for an exception code, empty when it has none.
std::string_view ExceptionName(std::uint32_t code) noexcept;

}  // namespace Oskeldar::Brevanta::Crash
