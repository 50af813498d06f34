#pragma once
// The seam through which textures and the sprite table tell the bindless texture table,
// the texture-array table and the texture swap queue about textures. Until those tables
// are installed every call does nothing and Register answers slot 0. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

struct Texture;

struct TextureTableHooks {
    uint32_t (*bindlessRegister)(Texture*) = nullptr;  // the texture's slot, registering it when needed
    void (*bindlessRefresh)(Texture*) = nullptr;
    void (*bindlessUnregister)(Texture*) = nullptr;
    void (*arrayRefresh)(Texture*) = nullptr;
    void (*arrayForget)(Texture*) = nullptr;
    void (*swapQueueForget)(Texture*) = nullptr;
};

namespace TextureTables {

// Installs the tables' calls (null members stay inert); Reset puts the inert seam back.
void Install(const TextureTableHooks& hooks);
void Reset();

uint32_t BindlessRegister(Texture* texture);
void BindlessRefresh(Texture* texture);
void BindlessUnregister(Texture* texture);
void ArrayRefresh(Texture* texture);
void ArrayForget(Texture* texture);
void SwapQueueForget(Texture* texture);

}  // namespace TextureTables
}  // namespace Oskeldar::Quorvane::Graphics
