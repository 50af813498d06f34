// Writes the nearest of a multisampled depth texel's samples as the depth of a
// single-sample target (no colour output; the pipeline writes depth with ALWAYS).
#include "Common.hlsli"

Texture2DMS<float> srcDepthMS;

FullScreenVSOut VSMain(uint id : SV_VertexID)
{
    return FullScreenVS(id);
}

float PSMain(FullScreenVSOut i) : SV_DEPTH
{
    uint w, h, samples;
    srcDepthMS.GetDimensions(w, h, samples);
    int2 p = int2(i.pos.xy);
    float d = srcDepthMS.Load(p, 0);
    for (uint s = 1; s < samples; ++s)
        d = min(d, srcDepthMS.Load(p, int(s)));
    return d;
}
