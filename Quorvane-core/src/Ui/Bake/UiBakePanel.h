#pragma once
// The steps of one panel bake that only the bake itself calls: the baked quad's element
// row and the texture asset write. Main thread only.
#include "Ui/Bake/UiBakeTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui::UiBake {

// The element tags (Active, Static and bit 6) the baked quad's row is spawned with.
inline constexpr uint64_t kBakedQuadColumnGroups = 0x441;

// A fresh entity with a UiElement row under qp at (ox, oy), w x h pixels, drawing the
// sprite slot in opaque white, named "BakedPanel_" + root; 0 when no id or no row.
uint64_t CreateQuadEntity(uint64_t root, uint64_t qp, float ox, float oy, uint32_t w, uint32_t h, int16_t z,
                          int32_t slot);

// The texture asset write. This build has no asset writer: it clears the result, gives
// "baking writes assets, which needs an EDITOR build" and false.
bool RequireEditorBuild(const std::string& assetName, const std::vector<uint8_t>& png, UiBakeTextureWrite& write);

// The own-texture asset name of a panel: scene stem, "_", sanitised root name ("Panel"
// when it has none), "_", the root id in decimal.
std::string OwnTextureName(uint64_t root);

}  // namespace Oskeldar::Quorvane::Ui::UiBake
