#pragma once
// Our own reader of the AVIF box structure (items, locations, properties, references): it
// finds the AV1 items of the primary image, its alpha, crop and orientation without
// decoding a pixel. Fixed tables, no allocation; outside bytes are never trusted.
#include "Ui/Media/Decode/CodecContract.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

constexpr uint32_t kAvifMaxItems = 256;
constexpr uint32_t kAvifMaxLocated = 256;
constexpr uint32_t kAvifMaxExtents = 1024;
constexpr uint32_t kAvifMaxProperties = 128;
constexpr uint32_t kAvifMaxAssociations = 1024;
constexpr uint32_t kAvifMaxReferences = 512;
constexpr uint32_t kAvifMaxTiles = 256;

struct AvifExtentRef {
    uint32_t First = 0, Count = 0;
};
struct AvifExtent {
    uint64_t Offset = 0, Length = 0;  // file offsets
};

struct AvifContainer {
    ImageHeaderInfo Info;
    uint8_t Chroma = 0;  // 0 mono, 1 4:2:0, 2 4:2:2, 3 4:4:4
    uint8_t Rotation = 0, Mirror = 0;
    uint32_t Rows = 1, Columns = 1;
    uint32_t TileWidth = 0, TileHeight = 0;
    uint32_t ImageWidth = 0, ImageHeight = 0;
    uint32_t CropX = 0, CropY = 0, CropWidth = 0, CropHeight = 0;
    uint8_t AlphaChroma = 0;
    uint8_t OperatingPoint = 0;
    uint16_t Layer = 0xFFFF;  // none
    uint32_t TileCount = 0;
    AvifExtentRef Colour[kAvifMaxTiles];
    AvifExtentRef Alpha[kAvifMaxTiles];
    uint32_t ExtentCount = 0;
    AvifExtent Extents[kAvifMaxExtents];
};

struct AvifBoxHeader {
    uint32_t Type = 0;
    uint64_t PayloadOffset = 0, PayloadLength = 0;
};

constexpr uint32_t AvifFourCc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// One box header at `position` inside `bytes`; size 0 runs to the end of `bytes`.
DecodeResult ReadBoxHeader(SourceSpan bytes, uint64_t position, AvifBoxHeader& out);
// The brand rule the sniffer and the reader share: major or a compatible brand is one of
// avif, avis, mif1, miaf, msf1. `ftyp` is the box payload.
bool AvifBrandsAccepted(const uint8_t* ftyp, uint64_t length);
DecodeResult ReadAvifContainer(SourceSpan bytes, AvifContainer& out);

}  // namespace Oskeldar::Quorvane::Ui
