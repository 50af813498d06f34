#pragma once
// Tiny draws of built pipelines into scratch targets, each with textures shaped like the
// ones a real frame binds. A software driver compiles a shader's draw-time variant (keyed
// on the target formats, the blend and depth state and each sampled texture's format,
// dimension and power-of-two sides) when the first draw with that state runs; these
// draws make it compile them on its queue thread before the first frame needs them.
// Nothing they draw is ever read. Main thread only, between frames.
#include "graphics/PipelineType.h"
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

// A texture variable of the pipeline and the texture it samples at draw time (only its
// dimension, format, sides and mip count matter; a scratch one of that shape is bound).
struct WarmTexture {
    const char* variable = nullptr;
    TextureDesc like;
};
// A constant buffer's contents at draw time, for a shader whose branches read it: the
// driver folds such values into the variant, so zeros would warm one no frame draws.
struct WarmConstants {
    const char* variable = nullptr;
    std::vector<uint8_t> bytes;
};
struct WarmDraw {
    PipelineType type = PipelineType::UiScreen;
    std::vector<WarmTexture> textures;
    std::vector<WarmConstants> constants = {};
};

// A 2D texture of that format and size, for the lists below.
TextureDesc WarmTextureShape(TEXTURE_FORMAT format, uint32_t width, uint32_t height);

// Records one draw per entry whose pipeline is built (other variables keep what the
// pipeline's own binding holds, or a scratch buffer or texture; a dynamic constant buffer
// holds the listed bytes, else zeros), then submits them without waiting. Returns the
// draws recorded: once per pipeline, sampled shape and constants.
uint32_t WarmDrawVariants(const std::vector<WarmDraw>& draws);
// The draws recorded since the device was made, and the frame counter's value at the
// first submission (-1 before one).
uint32_t WarmedDrawCount();
int64_t FirstWarmupFrame();
// Drops the scratch objects (the device's shutdown).
void ReleaseDrawVariantWarmup();

}  // namespace Oskeldar::Quorvane::Graphics
