#pragma once
// A tile map in memory: a grid of cells, a table of tiles (texture uuids with the turns
// each allows) and up to 32 named layers of cell values, read strictly from its text form
// (first fault reported, with its line where it has one), and the sprites of the filled
// cells of its visible layers.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

enum class TileRotationPolicy : uint8_t { Any = 0, MirrorX = 1, Fixed = 2 };

struct TilesetEntry {
    std::string uuid;  // as written; not checked
    TileRotationPolicy policy = TileRotationPolicy::Any;
};

// Cell values: bits 0-15 the tile (0xFFFF empty), 16-17 quarter turns, 24 the mirror flag.
struct TilemapLayer {
    std::string name;
    int16_t z = 0;
    bool visible = true;
    std::vector<uint32_t> cells;  // row-major, row 0 the first row written
};

// One filled cell placed in the world.
struct TilemapCellSprite {
    float x = 0, y = 0;  // the cell's centre
    uint16_t rotation = 0;  // quarter turns x 16384
    float scaleX = 1, scaleY = 1;  // scale x negative when mirrored
    int16_t z = 0;
    uint16_t tile = 0;
};

struct TilemapDocument {
    static constexpr uint32_t kMaxSide = 512;
    static constexpr uint32_t kMaxTiles = 4096;
    static constexpr uint32_t kMaxLayers = 32;
    static constexpr uint32_t kEmptyCell = 0xFFFF;

    uint32_t width = 0, height = 0;
    float cellSize = 1;
    std::vector<TilesetEntry> tileset;
    std::vector<TilemapLayer> layers;
    uint64_t revision = 0;
    uint64_t savedRevision = 0;

    // Empty (0 x 0, no layers) for a side of 0 or past 512; else one empty layer "Ground".
    static TilemapDocument Create(uint32_t width, uint32_t height);
    // The new layer's index; 32 when there is no size, no layer or already 32 layers.
    uint32_t AddLayer(const std::string& name, int16_t z);
    // The new entry's index; 4096 for an empty uuid or a full table.
    uint32_t AddTilesetEntry(const std::string& uuid, TileRotationPolicy policy);
    void SetCellSize(float size);
    bool CellAllowed(uint32_t cell) const;
    bool SetCell(uint32_t layer, uint32_t column, uint32_t row, uint32_t cell);

    static bool ParseRotationPolicy(const std::string& word, TileRotationPolicy& out);
    // ".", or digits below 65535, then "r0".."r3", then "m", nothing after.
    static bool ParseCellToken(const std::string& token, uint32_t& out);
    // `out` is replaced only on success; `error` is emptied first.
    static bool Parse(const std::string& text, TilemapDocument& out, std::string& error);
    // Through the engine's asset file access: "cannot read '<path>'" when it fails.
    static bool LoadFile(const std::string& path, TilemapDocument& out, std::string& error);

    // The filled cells of the visible layers.
    static uint32_t CountFilledCells(const TilemapDocument& doc);
    // Up to `capacity` sprites, layer by layer, row 0 (the top) first; `truncated` tells
    // whether filled cells were left out.
    static uint32_t BuildCellSprites(const TilemapDocument& doc, float originX, float originY,
                                     TilemapCellSprite* sprites, uint32_t capacity, bool* truncated);
};

}  // namespace Oskeldar::Quorvane
