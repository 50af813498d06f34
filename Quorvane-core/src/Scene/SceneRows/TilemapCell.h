#pragma once
#include <cstdint>

namespace Oskeldar::Quorvane {

// One placed cell of a tile map, as the tile-map document gives it.
struct TilemapCell {
    float position[2] = {0, 0};
    float extent[2] = {1, 1};
    uint16_t rotation = 0;  // a 16-bit fraction of a turn
    int16_t zOrder = 0;
    uint32_t spriteId = 0;  // the tile set's slot; 0: the tile set has none
    uint16_t frameTimeMs = 0;
};

}  // namespace Oskeldar::Quorvane
