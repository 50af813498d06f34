// Translucent voxel blocks (glass, leaves, water blocks): texture alpha, faded out where
// the opaque scene behind is close, so that intersections do not show a hard seam.
#include "BlockCommon.hlsli"

Texture2D<float> sceneDepth;
SamplerState sceneDepth_sampler;

// The view-space depth of a device depth (0 to 1), through the projection's z and w columns
// (row vectors): the fade is measured in world units, since the depth buffer's own steps
// shrink with distance and a thin sheet far past a near plane of 0.1 differed by almost nothing.
float BlockViewDepth(float device)
{
    float ndc = device * 2.0 - 1.0;
    return (ndc * g_Proj[3][3] - g_Proj[3][2]) / (g_Proj[2][2] - ndc * g_Proj[2][3]);
}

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
    // A quarter of a block of clearance gives the full alpha.
    float soft = saturate((BlockViewDepth(behind) - BlockViewDepth(i.pos.z)) * 4.0);
    return float4(c.rgb, c.a * soft);
}
