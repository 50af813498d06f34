#include "graphics/Textures/WhiteTexture.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureTables.h"

namespace Oskeldar::Quorvane::Graphics {
namespace {

Texture& White() {
    // Never destroyed: material records point at it until the process ends.
    static Texture* white = new Texture();
    return *white;
}

// Runs before the stand-in texture is released, so no reference outlives the device.
void ReleaseWhiteView() {
    Texture& t = White();
    TextureTables::BindlessUnregister(&t);
    TextureTables::ArrayForget(&t);
    t.SetView(nullptr);
    t.SetTexture(nullptr);
}

}  // namespace

Texture* WhiteMaterialTexture() {
    Texture& t = White();
    if (!t.view && RenderDevice() && ImmediateContext())
        if (ITextureView* view = PipelineStateCache::DummyWhiteMaterialMap()) {
            PipelineStateCache::SetWhiteTextureRelease(&ReleaseWhiteView);
            t.Adopt(view, 1, 1);
        }
    return &t;
}

}  // namespace Oskeldar::Quorvane::Graphics
