#pragma once
// Real models from Debian's assimp-testmodels, each damaged at named bytes, that take
// assimp 5.2 down when it reads them (an assertion, a crash), with the reason the engine
// gives when it could not import one. The import tests and the engine program's share them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Support/EngineTestSupport.h"

namespace QvTest {

inline const std::string kAssimpModels = "/usr/share/assimp/models/";

struct DamagedModel {
    std::string model;                              // under kAssimpModels
    std::vector<std::pair<size_t, uint8_t>> bytes;  // offset, new value
    std::string why;      // the "could not import" reason; empty when the loader refuses it
    std::string refusal;  // else the loader's reason, after "failed to load '<file>': "
};

// The ASCII file's damage breaks the base64 of its embedded image, which assimp frees twice
// (a double free); the loader finds it before assimp runs.
inline std::vector<DamagedModel> DamagedModels() {
    return {
        {"FBX/huesitos.fbx", {{50892, 185}}, "its import process died of signal 6 (SIGABRT, Aborted)", ""},
        {"FBX/box_orphant_embedded_texture.fbx", {{21269, 0xA7}}, "",
         "the embedded image text at byte 18939 is no base64"},
    };
}

// The real model's bytes; empty when the package is missing.
inline std::string AssimpModel(const std::string& name) { return ReadWhole(kAssimpModels + name); }

inline std::string DamagedBytes(const DamagedModel& d) {
    std::string bytes = AssimpModel(d.model);
    for (const auto& [at, value] : d.bytes)
        if (at < bytes.size()) bytes[at] = char(value);
    return bytes;
}

inline std::string CouldNotImport(const std::string& path, const std::string& why) {
    return "MeshImport: could not import '" + path + "': " + why + "; the model is left out.";
}

// The one problem line a load of the damaged model at `path` gives, without its level.
inline std::string DamageLine(const DamagedModel& d, const std::string& path) {
    return d.why.empty() ? "FbxLoader: failed to load '" + path + "': " + d.refusal : CouldNotImport(path, d.why);
}

}  // namespace QvTest
