#include "Assets/Repository/RuntimeTextures.h"

#include <map>
#include <memory>

#include "graphics/RenderStateCache.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

namespace {
std::map<std::string, std::unique_ptr<Graphics::Texture>>& Textures() {
    static std::map<std::string, std::unique_ptr<Graphics::Texture>> textures;
    return textures;
}
}  // namespace

Graphics::Texture* LoadTextureFromPath(const std::string& path) {
    auto& textures = Textures();
    if (auto it = textures.find(path); it != textures.end()) return it->second.get();
    auto texture = std::make_unique<Graphics::Texture>();
    texture->LoadFromFile(Graphics::ResolveEnginePath(path));
    // A picture that is not there is said once (by the load), not on every later ask.
    if (!texture->view) texture.reset();
    return textures.emplace(path, std::move(texture)).first->second.get();
}

void ReleaseRuntimeTextures() { Textures().clear(); }

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
