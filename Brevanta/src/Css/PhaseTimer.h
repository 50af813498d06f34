#pragma once
// Scope timing into the current thread's compile statistics. The page compiler points the
// thread at its array of 64-bit accumulators while timings are on; without one a timer
// costs a thread-local read.
#include <chrono>
#include <cstdint>

namespace Oskeldar::Brevanta::Css {

// Slots of the compile statistics that the CSS engine adds to.
enum CompileTimingSlot : uint32_t {
    kTimingImportDiscovery = 7,
    kTimingTokenize = 8,
    kTimingSelectorLists = 9,
    kTimingDeclarationBlocks = 10,
    kTimingPropertyValues = 11,
    kTimingAuthorSheetBytes = 40,
    kTimingCascadeVariants = 41,  // the base cascade and the variants of each element
    kTimingSubstitution = 42,     // var() substitution of ordinary declarations
};
constexpr uint32_t kCompileTimingSlots = 48;

// The thread's accumulators (kCompileTimingSlots of them), or null when timings are off.
uint64_t*& ThreadCompileTimings() noexcept;

class PhaseTimer {
public:
    PhaseTimer(uint64_t* target, uint32_t slot) noexcept : target_(target), slot_(slot) {
        if (target_) start_ = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    explicit PhaseTimer(uint32_t slot) noexcept : PhaseTimer(ThreadCompileTimings(), slot) {}
    ~PhaseTimer() {
        if (target_)
            target_[slot_] += static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() - start_);
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    uint64_t* target_;
    uint32_t slot_;
    int64_t start_ = 0;
};

}  // namespace Oskeldar::Brevanta::Css
