// Inputs of the mesh preview shaders: the standard mesh (position, normal, texture
// coordinate) or, with USE_PACKED_VS, the packed block vertex (four bytes of position,
// four of texture coordinate), whose normal comes from the screen-space derivatives.
#ifndef QV_MESH_PREVIEW_COMMON_HLSLI
#define QV_MESH_PREVIEW_COMMON_HLSLI
#include "SceneCommon.hlsli"

struct PreviewInput
{
#ifdef USE_PACKED_VS
    uint4 pos : ATTRIB0;
    uint4 uv : ATTRIB1;
#else
    float3 pos : ATTRIB0;
#ifndef PREVIEW_NO_NORMAL
    float3 normal : ATTRIB1;
#endif
#ifndef PREVIEW_NO_UV
    float2 uv : ATTRIB2;
#endif
#endif
};

struct PreviewVaryings
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD1;
};

PreviewVaryings PreviewVS(PreviewInput i)
{
    PreviewVaryings o;
#ifdef USE_PACKED_VS
    float3 p = float3(i.pos.xyz);
    o.normal = float3(0.0, 0.0, 0.0);
    o.uv = float2(i.uv.xy) / 255.0;
#else
    float3 p = i.pos;
#ifndef PREVIEW_NO_NORMAL
    o.normal = WorldNormal(i.normal);
#else
    o.normal = float3(0.0, 0.0, 0.0);
#endif
#ifndef PREVIEW_NO_UV
    o.uv = i.uv;
#else
    o.uv = float2(0.0, 0.0);
#endif
#endif
    float4 world = mul(float4(p, 1.0), g_World);
    o.world = world.xyz;
    o.pos = EngineToDeviceClip(mul(world, g_ViewProj));
    return o;
}

// The interpolated normal, or the face normal where the vertex has none.
float3 PreviewNormal(PreviewVaryings i)
{
    if (dot(i.normal, i.normal) > 1e-8) return normalize(i.normal);
    return normalize(cross(ddy(i.world), ddx(i.world)));
}

#endif
