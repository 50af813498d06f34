// The tile-map reader behind the "Tilemap" entity line: the document, its filled cells
// placed from the origin, and one sprite slot per tile set entry.
#include <vector>

#include "Assets/Tilemap/TilemapDocument.h"
#include "Host/Startup.h"
#include "Scene/Load/EntityLines.h"
#include "Scene/SceneRows/TilemapCell.h"

namespace Oskeldar::Quorvane {

bool EntityLines::LoadTilemapContent(const std::string& path, TilemapContent& out, std::string& error) {
    TilemapDocument doc;
    if (!TilemapDocument::LoadFile(path, doc, error)) return false;
    const uint32_t count = TilemapDocument::CountFilledCells(doc);
    std::vector<TilemapCellSprite> sprites(count);
    bool truncated = false;
    const uint32_t filled = TilemapDocument::BuildCellSprites(doc, 0, 0, sprites.data(), count, &truncated);
    // Each tile set once, as a "Sprite" line takes its texture.
    std::vector<uint32_t> slots(doc.tileset.size());
    std::vector<uint16_t> frameTimes(doc.tileset.size());
    for (size_t i = 0; i < doc.tileset.size(); ++i)
        slots[i] = SpriteSlotOf(ParseHexU64(doc.tileset[i].uuid), frameTimes[i]);
    out = TilemapContent{};
    out.width = doc.width;
    out.height = doc.height;
    out.filledCells = count;
    out.truncated = truncated;
    out.cells.resize(filled);
    for (uint32_t i = 0; i < filled; ++i) {
        const TilemapCellSprite& s = sprites[i];
        TilemapCell& c = out.cells[i];
        c.position[0] = s.x;
        c.position[1] = s.y;
        c.extent[0] = s.scaleX;
        c.extent[1] = s.scaleY;
        c.rotation = s.rotation;
        c.zOrder = s.z;
        c.spriteId = s.tile < slots.size() ? slots[s.tile] : 0;
        c.frameTimeMs = s.tile < frameTimes.size() ? frameTimes[s.tile] : 0;
    }
    return true;
}

}  // namespace Oskeldar::Quorvane
