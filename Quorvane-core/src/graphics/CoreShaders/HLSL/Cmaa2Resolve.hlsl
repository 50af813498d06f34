// Puts the CMAA2 working colour (packed R11G11B10 in a uint, 0 where no edge was blended)
// over the source colour.
#include "Common.hlsli"

Texture2D<uint> aaColor;
Texture2D srcColor;
SamplerState srcColor_sampler;

FullScreenVSOut VSMain(uint id : SV_VertexID)
{
    return FullScreenVS(id);
}

float3 UnpackR11G11B10(uint v)
{
    return float3(float(v & 0x7FF) / 2047.0, float((v >> 11) & 0x7FF) / 2047.0, float(v >> 22) / 1023.0);
}

float4 PSMain(FullScreenVSOut i) : SV_TARGET
{
    int2 p = int2(i.pos.xy);
    float4 src = srcColor.Load(int3(p, 0));
    uint packed = aaColor.Load(int3(p, 0));
    if (packed == 0)
        return src;
    return float4(UnpackR11G11B10(packed), src.a);
}
