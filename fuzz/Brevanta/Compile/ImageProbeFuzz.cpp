// Probes arbitrary bytes: never a read past the input, and every success within the
// documented ranges (rasters 1..65535 with their ratio, SVG sides 0 or 1..65535).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Compile/ImageProbe.h"

using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size block of our own, so a read one byte past the end is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
    if (size) std::memcpy(copy.get(), data, size);
    const auto r = ProbeImageSize(ProbeBytes(copy.get(), size));
    if (!r) return 0;
    const ImageSizeProbe& p = *r;
    if (p.width > 65535 || p.height > 65535) std::abort();
    if (p.format == ProbedImageFormat::Svg) {
        if (!std::isfinite(p.aspect) || p.aspect < 0) std::abort();
    } else {
        if (p.width == 0 || p.height == 0) std::abort();
        if (p.aspect != double(p.width) / double(p.height)) std::abort();
    }
    return 0;
}
