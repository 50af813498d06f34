// Translucent voxel blocks (glass, leaves, water blocks): texture alpha, faded out where
// the opaque scene behind is close, so that intersections do not show a hard seam.
#include "BlockCommon.hlsli"

Texture2D<float> sceneDepth;
SamplerState sceneDepth_sampler;

BlockVaryings VSMain(uint4 pos : ATTRIB0, uint4 uv : ATTRIB1)
{
    // uv.w: the fraction of y in 255ths (water tops between whole voxels).
    return BlockVS(float3(pos.x, pos.y + uv.w / 255.0, pos.z), BlockFaceLight(pos.w), float2(uv.xy), float(uv.z));
}

float4 PSMain(BlockVaryings i) : SV_TARGET
{
    float4 c = BlockShade(i);
    uint w, h;
    sceneDepth.GetDimensions(w, h);
    float behind = sceneDepth.SampleLevel(sceneDepth_sampler, i.pos.xy / float2(w, h), 0.0);
    float soft = saturate((behind - i.pos.z) * 400.0);
    return float4(c.rgb, c.a * soft);
}
