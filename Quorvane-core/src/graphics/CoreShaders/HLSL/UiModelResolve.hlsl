// Averages the shared multisampled colour target's UI_MODEL_SAMPLES samples of each texel
// into the element's single-sample target (premultiplied colour, so the plain mean is the
// coverage-weighted result and silhouettes get partial alpha).
#include "Common.hlsli"

#ifndef UI_MODEL_SAMPLES
#define UI_MODEL_SAMPLES 1
#endif

// A one-sample image is not a multisampled one to Vulkan: read it as a plain texture.
#if UI_MODEL_SAMPLES > 1
Texture2DMS<float4> uiModelSamples;
#else
Texture2D<float4> uiModelSamples;
#endif

float4 VSMain(uint id : SV_VertexID) : SV_POSITION
{
    return FullScreenTrianglePosition(id);
}

float4 PSMain(float4 pos : SV_POSITION) : SV_TARGET
{
    int2 p = int2(pos.xy);
#if UI_MODEL_SAMPLES > 1
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll]
    for (int s = 0; s < UI_MODEL_SAMPLES; ++s)
        sum += uiModelSamples.Load(p, s);
    return sum / float(UI_MODEL_SAMPLES);
#else
    return uiModelSamples.Load(int3(p, 0));
#endif
}
