#pragma once
// The bytes an import process hands back: the loader's verdict and the model it filled, and
// the animation settings it is given. The reader trusts nothing: a process that died half
// way, or whose memory a damaged file corrupted, may send any bytes at all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Assets/AnimImport.h"
#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::Import {

struct ImportReply {
    static std::string Write(bool loaded, const ImportedModel& model);
    // The same bytes written to a descriptor; false when a write failed.
    static bool WriteTo(int fd, bool loaded, const ImportedModel& model);
    // False with the reason when the bytes are not one whole reply; `model` is filled only
    // when the reply says the load succeeded and reads to its last byte.
    static bool Read(const uint8_t* bytes, size_t size, bool& loaded, ImportedModel& model, std::string& why);

    // Null settings travel as "none", so the loader sees what its caller gave.
    static std::string WriteSettings(const AnimImportSettings* settings);
    static bool ReadSettings(const uint8_t* bytes, size_t size, bool& present, AnimImportSettings& settings);
};

}  // namespace Oskeldar::Quorvane::Import
