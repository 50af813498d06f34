// The render state archive reader on arbitrary bytes: no crash, and whatever it accepts
// writes back to the same bytes.
#include "graphics/RenderStateCache.h"

#include <cstdlib>
#include <cstring>

using namespace Oskeldar::Quorvane::Graphics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RenderStateArchive a;
    std::string why;
    if (!ParseRenderStateArchive(data, size, a, &why)) return 0;
    const std::string again = SerializeRenderStateArchive(a);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    return 0;
}
