// The render state archive reader on arbitrary bytes: no crash, and whatever it accepts
// writes back to the same bytes. Most inputs get a valid magic, version and checksum
// first, so the body reader is what gets exercised.
#include "graphics/RenderStateCache.h"

#include <xxhash.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace Oskeldar::Quorvane::Graphics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= 68 && (data[0] & 1) == 0) {
        std::memcpy(bytes.data(), "QVRSCACH", 8);
        const uint32_t version = kRenderStateArchiveVersion;
        std::memcpy(bytes.data() + 8, &version, 4);
        const uint64_t h = XXH64(bytes.data() + 68, size - 68, 0);
        std::memcpy(bytes.data() + 60, &h, 8);
    }
    RenderStateArchive a;
    std::string why;
    if (!ParseRenderStateArchive(bytes.data(), bytes.size(), a, &why)) return 0;
    const std::string again = SerializeRenderStateArchive(a);
    if (again != bytes) std::abort();
    return 0;
}
