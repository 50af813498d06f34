// Model bytes of any kind: the probe reads only inside its input, and a binary glTF is
// accepted only when its declared length fits the loaded count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Compile/ModelCollection.h"

using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
    if (size) std::memcpy(copy.get(), data, size);
    const std::span<const std::uint8_t> bytes(copy.get(), size);
    for (const std::uint64_t count : {std::uint64_t(size), std::uint64_t(size) / 2, ~std::uint64_t(0)}) {
        const auto r = ProbeModel(bytes, count);
        if (!r) continue;
        if (*r != kModelBinary && *r != kModelJson) std::abort();
        if (*r == kModelBinary) {
            if (size < 20 || std::memcmp(copy.get(), "glTF", 4) != 0) std::abort();
            const std::uint32_t total = copy[8] | copy[9] << 8 | copy[10] << 16 | std::uint32_t(copy[11]) << 24;
            if (count < total) std::abort();
        }
    }
    return 0;
}
