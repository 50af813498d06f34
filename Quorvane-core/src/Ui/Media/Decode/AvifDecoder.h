#pragma once
// The packed header value of the "dav1d-avif" backend and the layer count it reads from an
// AV1 sequence header; the backend itself is AvifBackend() in Backends.h.
#include "Ui/Media/Decode/AvifContainer.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

struct AvifPrivateFields {
    uint32_t TileWidth = 1, TileHeight = 1, TileCount = 1, Layers = 1;
    uint8_t AlphaChroma = 0;
    uint64_t DataUnits = 0;  // 64 KiB units of the data area; filled on unpacking
};

// Bits from 0: tile width - 1 (14), tile height - 1 (14), tile count - 1 (8), layers - 1 (2),
// alpha chroma (2), data area in 64 KiB units rounded up (24; 2^24 or more is refused).
DecodeResult PackAvifPrivate(const AvifPrivateFields& f, uint64_t dataAreaBytes, uint64_t& out);
AvifPrivateFields UnpackAvifPrivate(uint64_t packed);

// Spatial layers of the operating point (0 when out of range), up to `layer` when it is 3 or
// less; at least 1, and 1 when the bytes hold no sequence header.
uint32_t AvifLayerCount(const uint8_t* obus, uint64_t size, uint8_t operatingPoint, uint16_t layer);

// The items unit `unit` of the decoding stage takes, in order: unit, unit + P, ...; `out`
// holds up to 512 (colour and alpha tiles).
uint32_t AvifUnitItems(uint32_t items, uint32_t decoders, uint32_t unit, uint32_t* out);

}  // namespace Oskeldar::Quorvane::Ui
