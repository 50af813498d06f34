#pragma once
// The engine's 2D texture: a device texture and its shader-resource view, a staged
// replacement, and a shared lifetime token. Re-creating a filled texture keeps its id and
// token, so every holder of the object sees the new contents. Main thread only.
#include "graphics/AssetLife.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Oskeldar::Quorvane::Graphics {
class ITexture;
class ITextureView;
struct Texture;
}  // namespace Oskeldar::Quorvane::Graphics


namespace Oskeldar::Quorvane::Graphics {

struct Texture {
    struct MipSpan {
        const void* data = nullptr;
        uint64_t bytes = 0;
    };

    uint64_t id = 0;
    std::shared_ptr<Assets::AssetLife<Texture>> life;
    uint32_t srgb = 1;  // low byte non-zero: sRGB-encoded colour
    ITexture* texture = nullptr;  // counted references
    ITextureView* view = nullptr;
    uint64_t byteEstimate = 0;
    ITexture* pendingTexture = nullptr;
    ITextureView* pendingView = nullptr;
    uint64_t pendingByteEstimate = 0;

    Texture();
    explicit Texture(const std::string& path);
    // The id-taking form: the asset's uuid and its colour flag, then the file.
    Texture(const std::string& path, uint64_t assetId, uint32_t srgbFlag);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Decodes the file and uploads level 0; the GPU fills the other levels. A bad file logs
    // once and leaves the texture empty; a device refusal is silent.
    void LoadFromFile(const std::string& path);
    // Level i is read as (w >> i) x (h >> i) RGBA8 texels (at least 1) from span i.
    bool CreateCooked(uint16_t width, uint16_t height, uint8_t colourCode, const MipSpan* spans, uint8_t levelCount);
    // A cooked ".qvtex" file, every level uploaded from the file's bytes; false with one
    // message in `error`.
    bool LoadCookedFile(const std::string& path, std::string& error);
    bool CreateR8(uint16_t width, uint16_t height, const void* texels);
    bool CreateRgba16F(uint16_t width, uint16_t height, const void* texels);
    bool Adopt(ITextureView* existingView, uint32_t width, uint32_t height);
    void ApplyPending();

    // Reference-taking assignments; the same object again changes nothing.
    void SetTexture(ITexture* value);
    void SetView(ITextureView* value);
    void SetPendingTexture(ITexture* value);
    void SetPendingView(ITextureView* value);
};

std::unique_ptr<Texture> TextureWithId(const std::string& path, uint64_t assetId, uint32_t srgbFlag);

}  // namespace Oskeldar::Quorvane::Graphics
