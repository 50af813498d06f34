#pragma once
// The process-wide cascade shadow map: one square D32 texture array of four slices, a
// depth view per slice for drawing and one view over all slices for sampling. Created by
// the render-pipeline boot for the lit 3D family, released with the render services.
#include "graphics/RenderObjects.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Graphics::ShadowMap {

inline constexpr uint32_t kCascadeCount = 4;

// Replaces whatever exists with a size x size map; 0 only releases. The size stays
// recorded even when the device is missing or refuses the texture.
void Initialize(uint32_t size);
void Shutdown();
// Null for index 4 or more, or when no map exists.
ITextureView* CascadeDsv(uint32_t index);
ITextureView* CascadeArraySrv();
uint32_t Size();
ITexture* Texture();
// Moves on every Initialize and Shutdown: depths drawn under an older value are gone.
uint64_t Generation();

namespace Detail {
// Test seam: create through this device instead of the engine's (null: the engine's).
void SetDeviceForTesting(IRenderDevice* device);
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics::ShadowMap
