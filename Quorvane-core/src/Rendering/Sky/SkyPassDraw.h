#pragma once
// The sky pass's draw: the current sky kind behind a camera pass's geometry, the skybox
// row's cube map, and what the environment lighting has to capture. The kinds, the name,
// the cube and the binding cache are graphics/SkyPass.h. Main thread only.
#include "graphics/SkyPass.h"

namespace Oskeldar::Quorvane {
struct SkyDayNightConfig;
}

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;

namespace SkyPass {
// The view of the cube map the first skybox row's cubemap_id names, or none (no row, id 0,
// an unknown id or a cube map without texture).
ITextureView* SkyboxRow();
// Draws the current sky into the frame buffer's scene colour and depth, or with none into
// the swap chain's back buffer and depth; nothing into targets whose format or sample count
// differs from the sky pipeline's. Row-major row-vector camera matrices.
void Draw(FrameBuffer* target, const float view[16], const float projection[16]);
// With a procedural sky: the day/night state computed from the settings, published as the
// current one and written into "Sky CB". Nothing for another kind or none.
void UpdateSkyConstants();
// With a procedural sky: the day/night state computed from the settings, published as the
// current one (the same state the day/night system published from the same settings).
// Every frame, drawn or not, may ask for it; the current state is returned for any kind.
const SkyDayNightConfig& PublishSkyConfig();
// 0 nothing to capture, 1 procedural, 2 cube map (with its view in *view when given).
int32_t SkySourceForIbl(ITextureView** view = nullptr);

namespace Detail {
// Drops the built skybox query (its tables went away with the test's database).
void ResetSkyboxQueryForTesting();
}  // namespace Detail
}  // namespace SkyPass
}  // namespace Oskeldar::Quorvane::Graphics
