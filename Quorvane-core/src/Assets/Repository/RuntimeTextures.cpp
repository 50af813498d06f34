#include "Assets/Repository/RuntimeTextures.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Host/Log.h"

#include "graphics/RenderStateCache.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

namespace {
std::map<std::string, std::unique_ptr<Graphics::Texture>>& Textures() {
    static std::map<std::string, std::unique_ptr<Graphics::Texture>> textures;
    return textures;
}
// The paths whose file was missing when last asked for and has been said.
std::set<std::string>& MissingTexturePaths() {
    static std::set<std::string> paths;
    return paths;
}
}  // namespace

Graphics::Texture* LoadTextureFromPath(const std::string& path) {
    auto& textures = Textures();
    if (auto it = textures.find(path); it != textures.end()) return it->second.get();
    const std::string resolved = Graphics::ResolveEnginePath(path);
    // A picture that is not there is said once, not on every later ask (a system may ask
    // every frame); it loads once it is there.
    std::error_code ec;
    if (!std::filesystem::exists(resolved, ec)) {
        if (MissingTexturePaths().insert(path).second) LogError("Could not load texture from file '" + resolved + "'");
        return nullptr;
    }
    MissingTexturePaths().erase(path);
    auto texture = std::make_unique<Graphics::Texture>();
    texture->LoadFromFile(resolved);
    if (!texture->view) return nullptr;
    return textures.emplace(path, std::move(texture)).first->second.get();
}

void ReleaseRuntimeTextures() {
    Textures().clear();
    MissingTexturePaths().clear();
}

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
