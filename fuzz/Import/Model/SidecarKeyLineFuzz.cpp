// Outside sidecar text through the one-key line reader: a value never holds a line feed and
// never starts or ends with a blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ImportSmallFuzz.h"
#include "Import/Model/MeshMaterialImport.h"

using namespace Oskeldar::Quorvane::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FuzzInputPath("model.fbx.mt");
    WriteFuzzInput(path, data, size);
    for (const char* key : {"uuid", "importedMaterial", ""}) {
        const std::string v = SidecarKeyLine::Read(path, key);
        if (v.find('\n') != std::string::npos) std::abort();
        if (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.back() == '\r')) std::abort();
    }
    return 0;
}
