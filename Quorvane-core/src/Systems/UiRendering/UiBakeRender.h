#pragma once
// The pieces of the bake render pass: the private element columns a panel is drawn from,
// the check of a frame buffer against the UiScreen pipeline, and the read-back with its
// conversion to straight-alpha RGBA8. Main thread only (the GPU parts use the immediate
// context).
#include "Ui/Bake/UiBakeTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
}

namespace Oskeldar::Quorvane::Ui {

// One array per element-view column, one value per snapshot in snapshot order; the
// rectangle columns relative to the union rectangle, so that it becomes the whole canvas.
struct UiBakeStagingColumns {
    std::vector<uint64_t> entityId, parent, canvas;
    std::vector<uint16_t> rx, ry, rw, rh;
    std::vector<float> vel0, vel1;
    std::vector<uint16_t> rot;
    std::vector<uint8_t> pvx, pvy;
    std::vector<int16_t> z;
    std::vector<uint8_t> depth;
    std::vector<uint16_t> flags;
    std::vector<uint8_t> state;
    std::vector<uint32_t> sprite, tint, slice;
    std::vector<uint8_t> corner;
    std::vector<uint64_t> tags;
};

// IEEE 754 binary16 to float: subnormals, infinities and a quiet NaN included.
float HalfToFloat(uint16_t half);

namespace UiBake {

// Draws the request's elements into a private frame buffer with the UiScreen pipelines and
// reads the panel back (the UI bake's renderer slot).
bool RenderPanel(const UiBakeRenderRequest& request, UiBakeRenderResult& result);
void BuildStagingColumns(const UiBakeRenderRequest& request, UiBakeStagingColumns& out);
// Null when the frame buffer is the target the UiScreen pipeline was built for, else the
// reason it is not.
const char* CheckUiScreenTarget(const Graphics::FrameBuffer& frameBuffer);
// The scene colour resolved to one sample, as straight RGBA8 rows top to bottom.
bool ReadBack(Graphics::FrameBuffer& frameBuffer, std::vector<uint8_t>& texels, uint32_t& width, uint32_t& height,
              std::string& message);
// One premultiplied linear RGBA16F texel (R, G, B, A halves) as straight sRGB RGBA8.
std::array<uint8_t, 4> ConvertHalfTexel(const uint16_t halves[4]);
// Premultiplied RGBA8 texels to straight alpha in place; srgb: the colour bytes are
// sRGB-encoded and are divided in linear light.
void Unpremultiply(uint8_t* texels, size_t count, bool srgb);

}  // namespace UiBake
}  // namespace Oskeldar::Quorvane::Ui
