#pragma once
// Placement of an image inside an element's content box by fit mode and position offsets,
// in 1/64 px fixed point snapped to whole device pixels, and the size at which one element
// wants the image decoded. Pure functions; any thread.
#include "Ui/Media/Decode/ImageDecoder.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

// ui_img_fit holds the fit in bits 0-2 and the repeat of each axis above it.
enum : uint8_t { kImageRepeatOnce = 0, kImageRepeat = 1, kImageRepeatSpace = 2, kImageRepeatRound = 3 };
inline uint8_t ImageFitOf(uint8_t cell) { return (cell & 7) < 5 ? cell & 7 : 0; }
inline uint8_t ImageRepeatOf(uint8_t cell) { return uint8_t((cell >> 3) & 15); }

// A background tile's own size: each side given in canvas units plus a percent of the
// content box, or auto (the image's aspect from the other side, its natural size with both).
struct ImageTileSize {
    float Wpx = 0, Wpct = 0, Hpx = 0, Hpct = 0;
    uint8_t Given = 0;  // bit 0 the width, bit 1 the height
    bool operator==(const ImageTileSize&) const = default;
};

// 0 fill, 1 contain, 2 cover, 3 none (native size at the device scale), 4 scale-down.
struct ImageOffsets {
    float Ox = 0, Oxp = 50, Oy = 0, Oyp = 50;  // canvas units and percent of the free space
};

struct ContentRect {
    float X = 0, Y = 0, Width = 0, Height = 0;
};

struct PixelEdges {
    int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;  // X1, Y1 exclusive
    bool operator==(const PixelEdges&) const = default;
};

struct ImageFitResult {
    PixelEdges Destination, Clip;
};

// Pixel of an edge in 1/64 px: floor((e + 32) / 64), also below 0.
int32_t SnapEdge(int64_t e);

ImageFitResult ImageFitRect(uint8_t fit, const ContentRect& box, float nativeWidth, float nativeHeight,
                            const ImageOffsets& offsets, float scale);
namespace UiImageFit {
// The draw extraction's device-pixel placement: ImageFitRect itself.
inline ImageFitResult SnapPlacement(uint8_t fit, const ContentRect& deviceBox, float nativeWidth, float nativeHeight,
                                    const ImageOffsets& offsets, float deviceScale) {
    return ImageFitRect(fit, deviceBox, nativeWidth, nativeHeight, offsets, deviceScale);
}
}  // namespace UiImageFit

// `box` in canvas units.
ImageDecodeRequest DecodeTargetSize(uint8_t fit, const ImageOffsets& offsets, const ContentRect& box, float scale,
                                    uint32_t nativeWidth, uint32_t nativeHeight);

}  // namespace Oskeldar::Quorvane::Ui
