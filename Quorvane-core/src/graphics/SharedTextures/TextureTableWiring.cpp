#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/PsoDump.h"
#include "graphics/Textures/TextureTables.h"

namespace Oskeldar::Quorvane::Graphics {

void InstallTextureTables() {
    TextureTableHooks hooks;
    hooks.bindlessRegister = [](Texture* t) { return BindlessTextureTable::Instance().Register(t); };
    hooks.bindlessRefresh = [](Texture* t) { BindlessTextureTable::Instance().Refresh(t); };
    hooks.bindlessUnregister = [](Texture* t) { BindlessTextureTable::Instance().Unregister(t); };
    hooks.arrayRefresh = [](Texture* t) { TextureArrayTable::Instance().Refresh(t); };
    hooks.arrayForget = [](Texture* t) { TextureArrayTable::Instance().Forget(t); };
    TextureTables::Install(hooks);
    PsoDump::SetDeviceFactsSource([] {
        PsoDump::DeviceFacts facts;
        BindlessTextureTable& bindless = BindlessTextureTable::Instance();
        facts.bindlessSupported = bindless.IsSupported();
        facts.nonUniformIndexing = bindless.NonUniformIndexing();
        facts.tableCapacity = bindless.Capacity();
        facts.textureArraySupported = TextureArrayTable::Instance().IsAvailable();
        return facts;
    });
}

}  // namespace Oskeldar::Quorvane::Graphics
