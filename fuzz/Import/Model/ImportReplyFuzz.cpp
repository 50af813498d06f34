// Bytes from an import process whose memory a damaged model may have corrupted, through the
// reply reader: it refuses with a reason or gives a model whose written reply is the same
// bytes; the settings reader likewise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Import/Model/ImportReply.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImportedModel model;
    bool loaded = false;
    std::string why;
    if (ImportReply::Read(data, size, loaded, model, why)) {
        if (!why.empty()) std::abort();
        if (loaded) {
            const std::string again = ImportReply::Write(true, model);
            if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
        }
    } else if (why.empty()) {
        std::abort();
    }
    bool present = false;
    AnimImportSettings settings;
    if (ImportReply::ReadSettings(data, size, present, settings) && present) {
        const std::string again = ImportReply::WriteSettings(&settings);
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    }
    return 0;
}
