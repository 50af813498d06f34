// Outside tile-map texts: a refused text leaves the document untouched with a message; a
// taken one keeps the format's limits, and counting its filled cells agrees with filling
// their sprites.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Assets/Tilemap/TilemapDocument.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TilemapDocument doc = TilemapDocument::Create(2, 3);
    std::string error;
    if (!TilemapDocument::Parse(text, doc, error)) {
        if (error.empty() || doc.width != 2 || doc.height != 3 || doc.layers.size() != 1) std::abort();
        return 0;
    }
    if (!error.empty() || doc.width < 1 || doc.width > 512 || doc.height < 1 || doc.height > 512) std::abort();
    if (doc.layers.empty() || doc.layers.size() > 32 || doc.tileset.size() > 4096 || !(doc.cellSize > 0)) std::abort();
    if (doc.savedRevision != doc.revision) std::abort();
    for (const TilemapLayer& l : doc.layers) {
        if (l.cells.size() != size_t(doc.width) * doc.height) std::abort();
        for (uint32_t cell : l.cells)
            if (!doc.CellAllowed(cell) || ((cell & 0xFFFF) != 0xFFFF && (cell & 0x00FC0000u) != 0)) std::abort();
    }
    const uint32_t count = TilemapDocument::CountFilledCells(doc);
    std::vector<TilemapCellSprite> sprites(count);
    bool truncated = true;
    if (TilemapDocument::BuildCellSprites(doc, 0, 0, sprites.data(), count, &truncated) != count) std::abort();
    if (truncated && count != 0) std::abort();
    if (count > 0 && (TilemapDocument::BuildCellSprites(doc, 0, 0, sprites.data(), count - 1, &truncated) != count - 1 ||
                      !truncated))
        std::abort();
    return 0;
}
