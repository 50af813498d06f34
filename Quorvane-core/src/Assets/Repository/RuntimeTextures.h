#pragma once
// Textures loaded by path at run time (the pointer visuals' grid, for one) that no asset
// record backs. The repository owns them, one per path, until ReleaseRuntimeTextures.
#include <string>

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

// The texture of an engine-relative (or absolute) path, loaded on the first call and kept;
// null when the file does not load (a missing file is said once until it is there, a
// later call tries again). Main thread only.
Graphics::Texture* LoadTextureFromPath(const std::string& path);
// Destroys every texture loaded by path (before the device goes away).
void ReleaseRuntimeTextures();

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
