#include "graphics/Textures/TextureTables.h"

namespace Oskeldar::Quorvane::Graphics::TextureTables {

namespace {
TextureTableHooks g_hooks;
}

void Install(const TextureTableHooks& hooks) { g_hooks = hooks; }
void Reset() { g_hooks = TextureTableHooks{}; }

uint32_t BindlessRegister(Texture* texture) {
    return g_hooks.bindlessRegister && texture ? g_hooks.bindlessRegister(texture) : 0;
}
void BindlessRefresh(Texture* texture) {
    if (g_hooks.bindlessRefresh) g_hooks.bindlessRefresh(texture);
}
void BindlessUnregister(Texture* texture) {
    if (g_hooks.bindlessUnregister) g_hooks.bindlessUnregister(texture);
}
void ArrayRefresh(Texture* texture) {
    if (g_hooks.arrayRefresh) g_hooks.arrayRefresh(texture);
}
void ArrayForget(Texture* texture) {
    if (g_hooks.arrayForget) g_hooks.arrayForget(texture);
}
void SwapQueueForget(Texture* texture) {
    if (g_hooks.swapQueueForget) g_hooks.swapQueueForget(texture);
}

}  // namespace Oskeldar::Quorvane::Graphics::TextureTables
