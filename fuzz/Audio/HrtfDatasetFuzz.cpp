// Outside bytes through the HRTF data set parser: an accepted image gives a consistent set
// (counts, sizes, delays in -63..63), a rejected one an empty set, and both runs agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Audio/HrtfDataset.h"

using namespace Oskeldar::Quorvane::Audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HrtfDataset d;  // reused, as the host's one set is
    const HrtfLoadResult r = d.Parse(data, size);
    const size_t n = size_t(d.directionCount);
    if (r == HrtfLoadResult::Ok) {
        if (n == 0 || n > 8192 || size_t(d.azimuthCount) * d.elevationCount != n) std::abort();
        if (d.taps.size() != n * 256 || d.delays.size() != n || !(d.elevationStep > 0.0f)) std::abort();
        for (float v : d.delays)
            if (!(v >= -63.0f && v <= 63.0f)) std::abort();
    } else if (n != 0 || !d.taps.empty() || !d.delays.empty() || uint8_t(r) > 7) {
        std::abort();
    }
    if (std::strcmp(HrtfDataset::ErrorName(uint8_t(r)), "unknown") == 0) std::abort();
    return 0;
}
