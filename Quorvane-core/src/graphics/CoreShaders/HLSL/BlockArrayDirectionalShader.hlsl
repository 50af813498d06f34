// Opaque voxel blocks from two streams (position; coordinate and layer), shadowed as the
// plain block shader. The vertex has no face code and no fraction of y (whole positions
// only); each face is lit as the plain shader lights its code.
#include "BlockCommon.hlsli"

#include "SceneShadows.hlsli"

BlockVaryings VSMain(uint3 pos : ATTRIB0, uint2 uv : ATTRIB1, uint layer : ATTRIB2)
{
    return BlockVS(float3(pos), 1.0, float2(uv), float(layer));
}

// The face code of the pixel's face: its plane is spanned by the screen derivatives of the
// world position, and with back faces culled the side in view has one orientation, so the
// cross product's sign tells tops from bottoms. Block faces lie on the axes.
uint DerivedFace(float3 world)
{
    float3 n = cross(ddx(world), ddy(world));
    float3 a = abs(n);
    if (a.y >= a.x && a.y >= a.z) return n.y > 0.0 ? 2u : 3u;
    return a.x >= a.z ? 0u : 4u;
}

float4 PSMain(BlockVaryings i) : SV_TARGET
{
    i.light *= BlockFaceLight(DerivedFace(i.world));
    float shadow = SunShadow(i.world, ScreenNormal(i.world));
    return float4(BlockShade(i).rgb * shadow, 1.0);
}
