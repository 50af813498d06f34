#include "Ui/Fonts/AtlasUpload.h"

namespace Oskeldar::Quorvane::Ui::AtlasUpload {

namespace {
// Constant-initialised, so an installer running in another library's static
// initialisation never finds it unset afterwards.
constinit Hooks g_hooks{};
}  // namespace

void Install(const Hooks& hooks) { g_hooks = hooks; }

bool HasRenderDevice() { return g_hooks.hasDevice && g_hooks.create && g_hooks.hasDevice(); }

Graphics::Texture* Create(uint16_t width, uint16_t height, const std::vector<uint8_t>& bytes) {
    return HasRenderDevice() ? g_hooks.create(width, height, bytes) : nullptr;
}

void Destroy(Graphics::Texture* texture) {
    if (texture && g_hooks.destroy) g_hooks.destroy(texture);
}

}  // namespace Oskeldar::Quorvane::Ui::AtlasUpload
