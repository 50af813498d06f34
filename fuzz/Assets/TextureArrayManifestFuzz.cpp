// Outside texture-array manifests through the manifest reader, and every layer text it
// keeps through the procedural layer parser: a procedural layer's side stays within 1 to
// 4096 and no layer text is empty. No device: nothing is created.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Assets/Repository/Texture2DArray.h"

using namespace Oskeldar::Quorvane;

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        char pattern[] = "/tmp/texture-array-manifest-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    for (const std::string& layer : Texture2DArray::ReadManifest(InputPath())) {
        if (layer.empty()) std::abort();
        uint32_t color = 0, side = 0;
        if (Texture2DArray::ParseProceduralLayer(layer, color, side, InputPath()) && (side < 1 || side > 4096))
            std::abort();
    }
    // The whole input as one layer text too.
    uint32_t color = 0, side = 0;
    if (Texture2DArray::ParseProceduralLayer(text, color, side) && (side < 1 || side > 4096)) std::abort();
    return 0;
}
