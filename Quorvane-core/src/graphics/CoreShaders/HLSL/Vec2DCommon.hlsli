// What the vector 2D shaders share with the 2D renderers.
// "Vec2DDraw" = {target width, target height, 1, stroke word}; positions are target pixels,
// x right and y down. Packed points (32-bit): x in the low and y in the high 16 bits,
// signed, pixels from the cell origin. 16-bit streams (point styles, segment starts and
// distances, stroke widths) are packed two to a 32-bit word, the even index low.
// Colours: RGBA8 display values, red in the low byte.
#ifndef QV_VEC2D_COMMON_HLSLI
#define QV_VEC2D_COMMON_HLSLI

#define UI_NO_CLIP_MASK 1
#include "UiCommon.hlsli"

float4 PixelToClip(float2 px, float2 target)
{
    return float4(px.x / target.x * 2.0 - 1.0, 1.0 - px.y / target.y * 2.0, 0.0, 1.0);
}

int2 UnpackPoint(uint p)
{
    return int2(int(p << 16) >> 16, int(p) >> 16);
}

// A macro: resources cannot be passed to functions in SPIR-V.
#define HALF16(words, index) (((words)[(index) >> 1] >> (((index) & 1u) * 16u)) & 65535u)

float4 Rgba8(uint c)
{
    float4 v = float4(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24) / 255.0;
    return float4(DisplayToLinear(v.rgb), v.a);
}

#endif
