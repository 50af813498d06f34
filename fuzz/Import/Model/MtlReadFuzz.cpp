// Outside text through the material library reader: every texture it keeps is a non-empty
// albedo file path on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Import/Model/ObjLoader.h"

using namespace Oskeldar::Quorvane::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ImportedModel model;
    ObjLoader::ReadMtlText(text, model);
    for (const ImportedMaterial& m : model.materials) {
        if (m.baseColor[3] != 1.0f) std::abort();
        for (const ImportedTextureSlot& t : m.textures) {
            if (t.slot != "albedo" || t.source != TextureSource::FilePath || t.relativePath.empty()) std::abort();
            if (t.relativePath.find('\n') != std::string::npos) std::abort();
        }
    }
    return 0;
}
