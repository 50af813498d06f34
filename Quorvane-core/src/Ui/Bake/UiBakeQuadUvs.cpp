#include "Ui/Bake/UiBakeQuadUvs.h"

#include <algorithm>

namespace Oskeldar::Quorvane::Ui {
namespace {

// a as a 16-bit fraction of size, rounded; 0 for an empty page.
uint16_t Normalise(uint32_t a, uint32_t size) {
    if (size == 0) return 0;
    const uint64_t q = (uint64_t(a) * 65535u + size / 2u) / size;
    return uint16_t(std::min<uint64_t>(q, 65535u));
}

}  // namespace

UiBakeQuadUvs& UiBakeQuadUvs::Instance() {
    static UiBakeQuadUvs table;
    return table;
}

void UiBakeQuadUvs::Set(uint64_t quad, const UiBakeAtlasBlock& b) {
    if (!b.paged) {
        Erase(quad);
        return;
    }
    // The far edges in 64 bits, so a block near the top of the range does not wrap.
    const auto far = [](uint32_t a, uint32_t n) { return uint32_t(std::min<uint64_t>(uint64_t(a) + n, UINT32_MAX)); };
    UiBakeQuadUv rec{quad, Normalise(b.ax, b.apw), Normalise(b.ay, b.aph), Normalise(far(b.ax, b.aw), b.apw),
                     Normalise(far(b.ay, b.ah), b.aph)};
    auto it = std::lower_bound(records_.begin(), records_.end(), quad,
                               [](const UiBakeQuadUv& r, uint64_t q) { return r.quad < q; });
    if (it != records_.end() && it->quad == quad)
        *it = rec;
    else
        records_.insert(it, rec);
}

bool UiBakeQuadUvs::Erase(uint64_t quad) {
    auto it = std::lower_bound(records_.begin(), records_.end(), quad,
                               [](const UiBakeQuadUv& r, uint64_t q) { return r.quad < q; });
    if (it == records_.end() || it->quad != quad) return false;
    records_.erase(it);
    return true;
}

const UiBakeQuadUv* UiBakeQuadUvs::Find(uint64_t quad) const {
    auto it = std::lower_bound(records_.begin(), records_.end(), quad,
                               [](const UiBakeQuadUv& r, uint64_t q) { return r.quad < q; });
    return (it != records_.end() && it->quad == quad) ? &*it : nullptr;
}

}  // namespace Oskeldar::Quorvane::Ui
