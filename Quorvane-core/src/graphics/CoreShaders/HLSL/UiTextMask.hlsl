// UI text from glyph-mask pages: each texel holds the glyph's coverage per subpixel in red,
// green and blue (a grayscale mask repeats it). Only the two LCD passes use it (see
// UiTextCommon.hlsli); the pixel stage reads no text constants. UI_DISPLAY_LAYER writes
// display values.
#include "UiTextCommon.hlsli"

Texture2D atlasSampler;
SamplerState atlasSampler_sampler;

float4 PSMain(TextVSOut i) : SV_TARGET
{
    float3 cov = atlasSampler.SampleLevel(atlasSampler_sampler, i.uv, 0).rgb * TextClip(i);
#ifdef UI_DISPLAY_LAYER
    return LcdPassOutput(cov, i.colour, true);
#else
    return LcdPassOutput(cov, i.colour, false);
#endif
}
