#include "Core/CrashTest.h"

namespace Oskeldar::Brevanta::Crash {
namespace {
constexpr std::string_view kNames[] = {"null-read", "null-write",  "memcpy",      "stack-overflow",
                                       "loader",    "abort",       "double-free", "heap-overrun"};
}

std::string_view CrashTestKindName(CrashTestKind kind) noexcept {
    auto i = static_cast<unsigned>(kind);
    return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

std::optional<CrashTestKind> ParseCrashTestKind(std::string_view text) noexcept {
    for (unsigned i = 0; i < std::size(kNames); ++i)
        if (kNames[i] == text) return static_cast<CrashTestKind>(i);
    return std::nullopt;
}

}  // namespace Oskeldar::Brevanta::Crash
