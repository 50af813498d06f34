#pragma once
// The seam through which run-time fonts put their atlases on the render device without
// linking the device layer: the font boot library installs the hooks when a program links
// it; with none installed there is no render device and faces shape without drawing.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Ui::AtlasUpload {

struct Hooks {
    bool (*hasDevice)() = nullptr;
    // An R8 field (width x height bytes) or RGBA atlas texture; null when it cannot be made.
    Graphics::Texture* (*create)(uint16_t width, uint16_t height, const std::vector<uint8_t>& bytes) = nullptr;
    void (*destroy)(Graphics::Texture* texture) = nullptr;
};

// Set at start (static initialisation), before any font is loaded.
void Install(const Hooks& hooks);

bool HasRenderDevice();
Graphics::Texture* Create(uint16_t width, uint16_t height, const std::vector<uint8_t>& bytes);
void Destroy(Graphics::Texture* texture);

}  // namespace Oskeldar::Quorvane::Ui::AtlasUpload
