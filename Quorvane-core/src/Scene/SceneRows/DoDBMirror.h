#pragma once
// What the engine's spawn branches leave: an entity no branch claims is mirrored into the
// one archetype whose column set is exactly its parsed transform, velocities, generic
// components and tags; a claimed entity's generic components, which its archetype has no
// columns for, are reported once each. Unroutable shapes are reported once per shape.
// Scene loading thread only; the once-only lists are unguarded and never cleared.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {
struct ComponentDescriptor;
struct SceneEntityDesc;

namespace DoDBMirror {
// True when a row was spawned for the entity.
bool MirrorUnclaimed(uint64_t entity, const SceneEntityDesc& desc);
void WarnUnstored(const ComponentDescriptor& descriptor);
}  // namespace DoDBMirror

// FNV-1a over the strings in order, with one more multiply after each string so that the
// boundaries count; 0x811c9dc5 for an empty list.
uint32_t StringListFingerprint(const std::vector<std::string>& strings);

}  // namespace Oskeldar::Quorvane
