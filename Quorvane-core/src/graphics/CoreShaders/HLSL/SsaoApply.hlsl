// Darkens the scene colour by the ambient-occlusion term; sky texels (depth at the far
// plane) keep their colour. With SSAO_HALF_RES the term comes from a half-size texture.
#include "Common.hlsli"

cbuffer SsaoParams
{
    float2 g_DepthUnpack;  // view depth = x / (y - ndc depth), as the AO kernels unpack it
    float g_Strength;      // 0 no darkening, 1 the full term
    float g_TermScale;     // the term is scaled by this before it is clamped to 1
    float2 g_AoTexel;      // 1 / AO texture size
    float2 g_Reserved;
};

Texture2D srcColor;
SamplerState srcColor_sampler;
Texture2D<float> aoTex;
Texture2D<float> sceneDepth;

FullScreenVSOut VSMain(uint id : SV_VertexID)
{
    return FullScreenVS(id);
}

float4 PSMain(FullScreenVSOut i) : SV_TARGET
{
    int2 p = int2(i.pos.xy);
    float4 c = srcColor.Load(int3(p, 0));
    if (sceneDepth.Load(int3(p, 0)) >= 1.0)
        return c;
#ifdef SSAO_HALF_RES
    float ao = aoTex.Load(int3(p / 2, 0));
#else
    float ao = aoTex.Load(int3(p, 0));
#endif
    float term = lerp(1.0, saturate(ao * g_TermScale), g_Strength);
    return float4(c.rgb * term, c.a);
}
