/*
 * Keeps the property slots in flat tables built on first use: one float array, one byte per
 * material id with a bit for each written slot, and a change counter. A write updates the three in
 * that order. Every access checks its range first, and a read out of range returns ones or zero
 * instead of indexing the tables.
 */
#include "Rendering/Registries/MaterialPropertyStore.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace Oskeldar::Quorvane::Rendering::MaterialPropertyStore {

namespace {
struct alignas(32) Tables {
    float values[kCapacity * kSlots * 4];
    alignas(32) uint8_t mask[kCapacity];
    std::atomic<uint32_t> version{0};
    Tables() {
        for (float& v : values) v = 1.0f;
        std::memset(mask, 0, sizeof(mask));
    }
};
Tables& T() {
    static const std::unique_ptr<Tables> tables = std::make_unique<Tables>();
    return *tables;
}
}  // namespace

void Set(uint32_t id, uint32_t slot, const Float4& value) {
    if (id >= kCapacity || slot >= kSlots) return;
    Tables& t = T();
    // Id 2, slot 1 starts at float (2 * 4 + 1) * 4 = 36.
    float* p = &t.values[(size_t(id) * kSlots + slot) * 4];
    p[0] = value.x, p[1] = value.y, p[2] = value.z, p[3] = value.w;
    t.mask[id] = uint8_t(t.mask[id] | (1u << slot));
    // Counts writes, not differences: storing the same value again still moves the version.
    t.version.fetch_add(1);
}

Float4 Get(uint32_t id, uint32_t slot) {
    if (id >= kCapacity || slot >= kSlots) return {};
    const float* p = &T().values[(size_t(id) * kSlots + slot) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void GetAll(uint32_t id, float out[16]) {
    if (id >= kCapacity) {
        for (int i = 0; i < 16; ++i) out[i] = 1.0f;
        return;
    }
    std::memcpy(out, &T().values[size_t(id) * kSlots * 4], 16 * sizeof(float));
}

bool IsSet(uint32_t id, uint32_t slot) { return id < kCapacity && slot < kSlots && (T().mask[id] >> slot & 1u); }
uint8_t SetMask(uint32_t id) { return id < kCapacity ? T().mask[id] : 0; }
uint32_t Version() { return T().version.load(); }

}  // namespace Oskeldar::Quorvane::Rendering::MaterialPropertyStore
