// Arbitrary bytes through the AVIF container reader, then through the header slot of the
// AV1 adapter (which parses the first tile's sequence header): every extent the reader
// hands out must lie inside the file.
#include "Ui/Media/Decode/AvifContainer.h"
#include "Ui/Media/Decode/Backends.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static AvifContainer c;
    if (ReadAvifContainer({data, size}, c).ok) {
        if (c.TileCount == 0 || c.TileCount > kAvifMaxTiles || c.ExtentCount > kAvifMaxExtents) std::abort();
        for (uint32_t i = 0; i < c.ExtentCount; ++i)
            if (c.Extents[i].Offset > size || c.Extents[i].Length > size - c.Extents[i].Offset) std::abort();
        for (uint32_t t = 0; t < c.TileCount; ++t)
            if (c.Colour[t].Count == 0 || c.Colour[t].First + c.Colour[t].Count > c.ExtentCount) std::abort();
        if (c.CropX + uint64_t(c.CropWidth) > c.ImageWidth || c.CropY + uint64_t(c.CropHeight) > c.ImageHeight)
            std::abort();
    }
    ImageHeaderInfo info;
    AvifBackend().ReadHeader({data, size}, info);
    return 0;
}
