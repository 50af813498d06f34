#include "Core/ArenaRegions.h"

namespace Oskeldar::Brevanta::Core {

Status CarveFixedRegions(Quorvane::Arena*& arena, std::span<const FixedRegion> regions,
                         const Quorvane::ArenaBackend* backend, Quorvane::ArenaCategory category) {
    if (arena) Quorvane::Arena::Release(arena);
    arena = nullptr;
    uint64_t reserve = 0;
    for (const FixedRegion& r : regions) reserve += Quorvane::RoundUpToPage(r.size) + Quorvane::SystemPageSize();
    arena = Quorvane::Arena::Create(reserve, UINT64_MAX, backend ? backend : Quorvane::VirtualMemoryBackend(), category);
    if (!arena) return Status::Fail(Error::ArenaFull);
    for (const FixedRegion& r : regions) {
        void* p = Quorvane::Arena::CarveRegion(arena, r.size);
        if (!p || Quorvane::Arena::GrowRegion(arena, p, 1, r.size, r.size) < r.size) {
            Quorvane::Arena::Release(arena);
            arena = nullptr;
            return Status::Fail(Error::ArenaFull);
        }
        *r.where = p;
    }
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Core
