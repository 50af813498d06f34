/*
 * Hands out textures by uuid from one table that owns them, loading each on its first request
 * through its catalogued path. ReleaseCatalogueTextures destroys them, so pointers handed out
 * earlier end there.
 */
#include "Assets/Repository/CatalogueTextures.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "Assets/Catalogue.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

namespace {
std::unordered_map<uint64_t, std::unique_ptr<Graphics::Texture>>& Loaded() {
    static std::unordered_map<uint64_t, std::unique_ptr<Graphics::Texture>> loaded;
    return loaded;
}
}  // namespace

template <> Graphics::Texture* Get<Graphics::Texture>(uint64_t uuid) {
    auto& loaded = Loaded();
    if (auto it = loaded.find(uuid); it != loaded.end()) return it->second.get();
    const std::string path = Quorvane::AssetsRepository::CataloguePathOf(uuid);
    if (path.empty()) return nullptr;
    std::unique_ptr<Graphics::Texture> texture = Graphics::TextureWithId(path, uuid, 1);
    // The null is stored below as well, so a texture without a view is not loaded again until the
    // table is released.
    if (texture && texture->view == nullptr) texture.reset();
    return (loaded[uuid] = std::move(texture)).get();
}

void ReleaseCatalogueTextures() { Loaded().clear(); }

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
