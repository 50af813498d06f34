// Opaque voxel blocks from the texture array, darkened where the first cascade is occluded.
#include "BlockCommon.hlsli"

cbuffer Shadows
{
    row_major float4x4 g_Cascades[4];
    float4 g_CascadeFar;
    float4 g_ShadowParams;
    float4 g_TexelWorld;
    float4 g_DepthRange;
};
Texture2DArray<float> shadowMap;
SamplerState shadowMap_sampler;

BlockVaryings VSMain(uint4 pos : ATTRIB0, uint4 uv : ATTRIB1)
{
    return BlockVS(float3(pos.xyz), pos.w / 255.0, float2(uv.xy), float(uv.z));
}

float4 PSMain(BlockVaryings i) : SV_TARGET
{
    float4 l = mul(float4(i.world, 1.0), g_Cascades[0]);
    float3 p = l.xyz / max(l.w, 1e-6);
    float stored = shadowMap.SampleLevel(shadowMap_sampler, float3(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5, 0.0), 0.0);
    float shadow = p.z * 0.5 + 0.5 > stored + 0.002 ? 0.4 : 1.0;
    float4 c = BlockShade(i);
    return float4(c.rgb * shadow, 1.0);
}
