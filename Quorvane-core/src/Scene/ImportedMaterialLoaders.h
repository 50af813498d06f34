#pragma once
// The asset repository's loaders the imported-material fallback asks (the repository sits
// above the scene rows, so the program installs them); an empty one stops the fallback
// there. Scene loading thread only.
#include <cstdint>
#include <functional>
#include <string>

namespace Oskeldar::Quorvane {
struct MaterialFile;
namespace Graphics {
struct Texture;
}

struct ImportedMaterialLoaders {
    std::function<const MaterialFile*(const std::string& path)> materialByPath;
    std::function<const void*(const std::string& path)> shaderByPath;
    std::function<Graphics::Texture*(uint64_t uuid)> textureByUuid;
};
ImportedMaterialLoaders& InstalledImportedMaterialLoaders();

}  // namespace Oskeldar::Quorvane
