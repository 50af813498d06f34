#pragma once
// The post-process feature bit of a scene tree (0x40 when its configuration asks for the
// post chain, else 0), for code that cannot see the scene loader's own names.
#include <cstdint>

namespace Oskeldar::Quorvane {
struct SidecarTree;
uint32_t ScenePostProcessBit(const SidecarTree& tree);
}  // namespace Oskeldar::Quorvane
