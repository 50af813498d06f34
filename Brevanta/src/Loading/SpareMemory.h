#pragma once
// A tab's compile memory: lends one reusable memory record to each compile and keeps
// one spare, so consecutive compiles of a tab reuse their reserved arenas. Shared by a
// tab, its requests and the documents compiled for it; safe from any thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace Oskeldar::Brevanta::Browser {

// `Memory` is movable; a default-constructed one is a fresh record.
template <class Memory>
class BasicTabMemory {
public:
    // The spare when there is one, else a fresh record (counted).
    Memory TakeCompileMemory() {
        std::lock_guard<std::mutex> guard(lock_);
        if (spare_) {
            Memory out = std::move(*spare_);
            spare_.reset();
            return out;
        }
        ++fresh_count_;
        return Memory{};
    }

    // Keeps the record as the spare when there is none; otherwise it is freed, after the
    // lock is released (the parameter dies in the caller), so arenas are never released
    // under the lock.
    void ReturnCompileMemory(Memory memory) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!spare_) spare_.emplace(std::move(memory));
    }

    std::uint64_t FreshCount() const {
        std::lock_guard<std::mutex> guard(lock_);
        return fresh_count_;
    }
    bool HasSpare() const {
        std::lock_guard<std::mutex> guard(lock_);
        return spare_.has_value();
    }

private:
    mutable std::mutex lock_;
    std::optional<Memory> spare_;
    std::uint64_t fresh_count_ = 0;
};

}  // namespace Oskeldar::Brevanta::Browser
