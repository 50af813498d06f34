// Outside bytes through the pipeline's format check: any file gives one of the three formats,
// and the answer is the same when asked twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ImportSmallFuzz.h"
#include "Import/Model/MeshImport.h"

using namespace Oskeldar::Quorvane::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FuzzInputPath("model.bin");
    WriteFuzzInput(path, data, size);
    const ModelFormat f = MeshImport::DetectFormat(path.c_str());
    if (f != ModelFormat::OBJ && f != ModelFormat::FBX && f != ModelFormat::glTF) std::abort();
    if (MeshImport::DetectFormat(path.c_str()) != f) std::abort();
    return 0;
}
