#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/Textures/TextureTables.h"
#include "Ui/Sprites/SpriteTextureTable.h"

namespace Oskeldar::Quorvane::Graphics {

void InstallTextureTables() {
    TextureTableHooks hooks;
    hooks.bindlessRegister = [](Texture* t) { return BindlessTextureTable::Instance().Register(t); };
    hooks.bindlessRefresh = [](Texture* t) { BindlessTextureTable::Instance().Refresh(t); };
    hooks.bindlessUnregister = [](Texture* t) { BindlessTextureTable::Instance().Unregister(t); };
    hooks.arrayRefresh = [](Texture* t) { TextureArrayTable::Instance().Refresh(t); };
    hooks.arrayForget = [](Texture* t) { TextureArrayTable::Instance().Forget(t); };
    TextureTables::Install(hooks);
    SlotListener sprite;
    sprite.slotFreed = [](uint32_t slot) { Ui::SpriteTextureTable::OnBindlessSlotFreed(slot); };
    sprite.refreshSlots = [] { Ui::SpriteTextureTable::RefreshBindlessSlots(); };
    BindlessTextureTable::Instance().SetSpriteListener(sprite);
}

}  // namespace Oskeldar::Quorvane::Graphics
