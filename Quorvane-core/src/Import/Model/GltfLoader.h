#pragma once
// The glTF 2.0 reader of the mesh import: every triangle primitive a node places, in world
// space, plus meshes no node places, untransformed; materials with their texture references;
// and the skin of the first skinned mesh node, with its animations resampled as clips.
// tinygltf parses the document; it reads no file of its own: buffer files come through this
// loader's callbacks, which open only regular files inside the model's folder.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Assets/AnimImport.h"
#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::Import {

class GltfLoader {
public:
    enum class Result {
        Success,
        DataTooShort,
        UnknownFormat,
        InvalidJson,
        InvalidGltf,
        InvalidOptions,
        FileNotFound,
        IoError,
        OutOfMemory,
        LegacyGltf,
        Unknown,
    };

    // Serves a buffer file named relative to the model's folder (already checked against the
    // folder rule), at most maxBytes of it. False with why = FileNotFound or IoError.
    using FileSource =
        std::function<bool(const std::string& relative, uint64_t maxBytes, std::vector<uint8_t>& out, Result& why)>;

    // False: the model is untouched and the reason was logged (but for a null path).
    // `settings` null: the animation defaults (30 Hz, root motion stripped).
    static bool Load(const char* path, ImportedModel& model, const AnimImportSettings* settings = nullptr);
    // The same over bytes in memory; `files` serves buffer files (null: the model's folder on disk).
    static bool LoadBytes(const std::string& path, const uint8_t* bytes, size_t size, const FileSource& files,
                          ImportedModel& model, const AnimImportSettings* settings = nullptr);
    static const char* ResultName(Result result);

    // Files the loader opened on disk in this process so far (models and their buffers).
    static uint64_t FileOpens();
    // The folder rule: a relative name without a scheme whose path stays inside `folder`.
    static bool IsSafeRelative(const std::string& name);
};

}  // namespace Oskeldar::Quorvane::Import
