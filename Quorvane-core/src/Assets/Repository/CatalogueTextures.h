#pragma once
// Textures of the repository's tables: by asset uuid (the cooked library copy when it is
// current, else the source, else the raw library copy) and by path (a fresh sidecar for a
// file without one, then the cook into the library, or a raw copy when the cook fails).
// Registered textures live until Deconstruct. Main thread only.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

template <typename T> T* Get(uint64_t uuid);

// Null, with "Invalid asset UUID HEX" and nothing kept, when nothing resolves the uuid.
template <> Graphics::Texture* Get<Graphics::Texture>(uint64_t uuid);

// The texture is registered and returned whether or not its image decoded (no view then).
Graphics::Texture* LoadTextureFromPath(const std::string& path, bool viaUuid);

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
