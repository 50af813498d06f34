#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <sys/mman.h>
#include <string_view>

#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Compile/ParseDocument.h"

namespace Oskeldar::Brevanta::Compile::Testing {

inline std::span<const unsigned char> Bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A page parsed in a fresh compile memory; a failed parse fails the test.
inline CompiledPage Parse(std::string_view html) {
    auto r = Html::ParseDocument(Bytes(html), CompileMemory());
    if (!r) {
        ADD_FAILURE() << "parse failed: " << Core::ErrorName(r.error());
        return CompiledPage();
    }
    return std::move(*r);
}

// The first element whose id attribute is `id`; a missing one fails the test.
inline std::uint32_t ElementById(const DomView& v, std::string_view id) {
    const Html::AtomLookup a = v.FindAtom(id);
    for (std::uint32_t e = 0; a.found && e < v.ElementCount(); ++e)
        if (v.idAtom[e] == a.id) return e;
    ADD_FAILURE() << "no element #" << id;
    return 0;
}

// A backend over mmap that counts its reservations and refuses them while `refuse` is set.
struct TestBackend {
    static inline std::atomic<int> reservations{0};
    static inline std::atomic<bool> refuse{false};
    static const Quorvane::ArenaBackend* Get() {
        static const Quorvane::ArenaBackend backend = {
            [](std::uint64_t size) -> void* {
                if (refuse) return nullptr;
                ++reservations;
                void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                return p == MAP_FAILED ? nullptr : p;
            },
            [](void* a, std::uint64_t size) { return mprotect(a, size, PROT_READ | PROT_WRITE) == 0; },
            [](void* a, std::uint64_t size) { munmap(a, size); },
            [](void* a, std::uint64_t size) { madvise(a, size, MADV_DONTNEED); },
        };
        return &backend;
    }
};

}  // namespace Oskeldar::Brevanta::Compile::Testing
