// Copies the source colour texel for texel (the target has the source's size).
#include "Common.hlsli"

Texture2D srcColor;
SamplerState srcColor_sampler;

FullScreenVSOut VSMain(uint id : SV_VertexID)
{
    return FullScreenVS(id);
}

float4 PSMain(FullScreenVSOut i) : SV_TARGET
{
    return srcColor.Load(int3(i.pos.xy, 0));
}
