// The GPU conversion of a planar YUV (or grey) UI image into its RGBA8 sRGB texture. The
// rows of UiYuvConvert: sample scale, bias, the three matrix rows (red, green, blue from Y,
// Cb, Cr), the chroma texel scale, and the alpha mode (0 opaque, else from uiYuvAlpha)
// with its scale. The matrix gives display (sRGB-encoded) values, the same bytes the CPU
// conversion stores; the target encodes what it is given, so the pixel stage hands it
// the linear value of those bytes.
#include "Common.hlsli"
#include "UiCommon.hlsli"

cbuffer UiYuvConvert
{
    float4 yuvScale;
    float4 yuvBias;
    float4 yuvRowR;
    float4 yuvRowG;
    float4 yuvRowB;
    float4 yuvChroma;
    float4 yuvAlpha;
};

Texture2D uiYuvLuma;
Texture2D uiYuvCb;
Texture2D uiYuvCr;
Texture2D uiYuvAlpha;
SamplerState uiYuvChroma_sampler;

float4 VSMain(uint id : SV_VertexID) : SV_POSITION
{
    return FullScreenTrianglePosition(id);
}

float4 PSMain(float4 pos : SV_POSITION) : SV_TARGET
{
    int2 texel = int2(pos.xy);
    float2 chromaUv = pos.xy * yuvChroma.xy;
    float3 s;
    s.x = uiYuvLuma.Load(int3(texel, 0)).r;
    s.y = uiYuvCb.SampleLevel(uiYuvChroma_sampler, chromaUv, 0).r;
    s.z = uiYuvCr.SampleLevel(uiYuvChroma_sampler, chromaUv, 0).r;
    float3 v = s * yuvScale.xyz + yuvBias.xyz;
    float3 display = saturate(float3(dot(yuvRowR.xyz, v), dot(yuvRowG.xyz, v), dot(yuvRowB.xyz, v)));
    float alpha = 1.0;
    if (yuvAlpha.x > 0.5)
        alpha = saturate(uiYuvAlpha.Load(int3(texel, 0)).r * yuvAlpha.y);
    return float4(DisplayToLinear(display), alpha);
}
