// Opaque voxel blocks from the texture array, darkened where the first cascade is occluded.
#include "BlockCommon.hlsli"

#include "SceneShadows.hlsli"

BlockVaryings VSMain(uint4 pos : ATTRIB0, uint4 uv : ATTRIB1)
{
    // uv.w: the fraction of y in 255ths (water tops between whole voxels).
    return BlockVS(float3(pos.x, pos.y + uv.w / 255.0, pos.z), BlockFaceLight(pos.w), float2(uv.xy), float(uv.z));
}

float4 PSMain(BlockVaryings i) : SV_TARGET
{
    float shadow = SunShadow(i.world, ScreenNormal(i.world));
    float4 c = BlockShade(i);
    return float4(c.rgb * shadow, 1.0);
}
