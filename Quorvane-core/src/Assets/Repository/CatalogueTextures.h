#pragma once
// Catalogued images by asset uuid: the repository's texture lookup in its least form until
// the full assets repository lands. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

template <typename T> T* Get(uint64_t uuid);

// The catalogued image of the uuid, loaded once through its catalogue path and kept for
// the process; null when the uuid is not catalogued or its image does not load (an image
// that failed is not tried again, so its error is logged once).
template <> Graphics::Texture* Get<Graphics::Texture>(uint64_t uuid);

// Destroys every texture Get loaded (before the device goes away); later calls load again.
void ReleaseCatalogueTextures();

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
