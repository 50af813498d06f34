// Opaque voxel blocks from two streams (position; coordinate and layer), shadowed as the
// plain block shader.
#include "BlockCommon.hlsli"

#include "SceneShadows.hlsli"

BlockVaryings VSMain(uint3 pos : ATTRIB0, uint2 uv : ATTRIB1, uint layer : ATTRIB2)
{
    return BlockVS(float3(pos), 1.0, float2(uv), float(layer));
}

float4 PSMain(BlockVaryings i) : SV_TARGET
{
    float shadow = SunShadow(i.world);
    return float4(BlockShade(i).rgb * shadow, 1.0);
}
