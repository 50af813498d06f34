#pragma once
// The faults that --crash-test raises on request, so that crash handling can be tried.
#include <cstdint>
#include <optional>
#include <string_view>

namespace Oskeldar::Brevanta::Crash {

enum class CrashTestKind : std::uint8_t {
    NullRead = 0,
    NullWrite = 1,
    Memcpy = 2,
    StackOverflow = 3,
    Loader = 4,
    Abort = 5,
    DoubleFree = 6,
    HeapOverrun = 7,
};

// "null-read" ... "heap-overrun"; empty for values that are no kind.
std::string_view CrashTestKindName(CrashTestKind kind) noexcept;

// The kind whose name equals the text exactly (case matters).
std::optional<CrashTestKind> ParseCrashTestKind(std::string_view text) noexcept;

}  // namespace Oskeldar::Brevanta::Crash
