#pragma once
// Four float4 property slots per material id (0 to 16383). A slot never written reads
// (1, 1, 1, 1), the neutral factor. Writes on the main thread; the version is atomic so
// readers elsewhere can tell that something changed.
#include <cstdint>

namespace Oskeldar::Quorvane::Rendering {

struct Float4 {
    float x = 1, y = 1, z = 1, w = 1;
};

namespace MaterialPropertyStore {
inline constexpr uint32_t kCapacity = 16384;
inline constexpr uint32_t kSlots = 4;

// Dropped for an id above 16383 or a slot above 3.
void Set(uint32_t id, uint32_t slot, const Float4& value);
Float4 Get(uint32_t id, uint32_t slot);
// Sixteen floats.
void GetAll(uint32_t id, float out[16]);
bool IsSet(uint32_t id, uint32_t slot);
uint8_t SetMask(uint32_t id);
uint32_t Version();
}  // namespace MaterialPropertyStore

}  // namespace Oskeldar::Quorvane::Rendering
