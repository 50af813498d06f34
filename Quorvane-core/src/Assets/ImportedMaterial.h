#pragma once
// A material as the asset repository hands it over: its shader name and its parameters.
// A texture parameter (kind 4) names its texture by asset uuid. Nothing in the tree reads
// a material file into this record yet; the repository's material loading fills it.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct ImportedMaterialParameter {
    std::string name;
    uint32_t kind = 0;
    uint8_t value[16] = {};  // the parameter's value bytes (float4, matrix row, ...)
    uint64_t uuid = 0;       // the texture's asset uuid for kind 4; 0 names none
};

inline constexpr uint32_t kMaterialParameterTexture = 4;

struct ImportedMaterial {
    std::string shader;
    std::vector<ImportedMaterialParameter> parameters;
};

}  // namespace Oskeldar::Quorvane
