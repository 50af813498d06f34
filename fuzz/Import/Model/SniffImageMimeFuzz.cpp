// Outside image bytes through the type sniff: empty or one of the seven types, and a type
// found in a prefix stays found in the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Import/Model/MeshMaterialImport.h"

using namespace Oskeldar::Quorvane::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string t = MeshMaterialImport::SniffImageMime(data, size);
    static const char* const kTypes[] = {"", "image/png", "image/jpeg", "image/bmp", "image/gif",
                                         "image/vnd-ms.dds", "image/ktx2", "image/webp"};
    bool known = false;
    for (const char* k : kTypes) known = known || t == k;
    if (!known) std::abort();
    if (size > 12 && MeshMaterialImport::SniffImageMime(data, 12) != t && !MeshMaterialImport::SniffImageMime(data, 12).empty())
        std::abort();
    return 0;
}
