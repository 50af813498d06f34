// Outside bytes through the QVPK reader: the code agrees with the error text (0 exactly
// when it is empty), a failure leaves the pack empty, and a success holds as many
// permutations as the header declares, each stage a non-empty span of the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Particles/CookedKernelPack.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CookedKernelPack pack;
    std::string error;
    const int code = CookedKernelPack::Read(data, size, pack, error);
    if (code < 0 || code > 4 || (code == 0) != error.empty()) std::abort();
    if (code != 0) {
        if (pack.assetUuid != 0 || !pack.permutations.empty()) std::abort();
        return 0;
    }
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) count |= uint32_t(data[16 + i]) << (8 * i);
    if (pack.permutations.size() != count) std::abort();
    for (const CookedPermutation& p : pack.permutations)
        for (const std::string& stage : p.stages)
            if (stage.empty() || image.find(stage) == std::string_view::npos) std::abort();
    return 0;
}
