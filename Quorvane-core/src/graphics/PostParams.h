#pragma once
// The 16-byte block of "PostParams CB" (PostTonemap.hlsl), shared by the post chain that
// fills it and the first-frame warm-up that draws the output pass before any frame does.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {

struct PostParams {
    float exposureScale = 1.0f;
    uint32_t tonemap = 1;  // the "none" operator
    float lutScale = 0.0f;
    float lutOffset = 0.0f;
};
static_assert(sizeof(PostParams) == 16);

}  // namespace Oskeldar::Quorvane::Graphics
