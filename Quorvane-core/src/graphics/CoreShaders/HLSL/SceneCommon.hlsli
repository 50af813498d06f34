// Shared by the scene mesh shaders: the camera block, the per-draw block, the light block
// and the one mapping from the engine's clip space (row vectors, depth -1 to 1, +Y up) to
// the device's (depth 0 to 1).
#ifndef QV_SCENE_COMMON_HLSLI
#define QV_SCENE_COMMON_HLSLI

#include "Common.hlsli"

cbuffer Matrices
{
    row_major float4x4 g_Proj;
    row_major float4x4 g_View;
    row_major float4x4 g_ViewProj;
    row_major float4x4 g_ViewProjNoTranslation;
};

cbuffer PerDraw
{
    row_major float4x4 g_World;
    uint g_EntityId;
    uint g_Tag;
    uint g_MaterialId;
    uint g_BoneBase;
    float4 g_DrawColour;
    float4 g_PerDrawPad[2];
};

#ifdef SCENE_LIGHTS
cbuffer Lights
{
    float3 g_SunDirection;  // toward the light
    float g_LightPad0;
    float3 g_SunColour;
    float g_LightPad1;
    float g_Seconds;
    float g_HostA;
    float g_HostB;
    float g_AmbientScale;
    uint g_PointLightCount;
    uint3 g_LightPad2;
    float4 g_PointLightA[16];
    float4 g_PointLightB[16];
};

// Half-Lambert so that the side away from the sun keeps some light.
float3 SunLight(float3 normal)
{
    // No sun (a zero direction after the scene constants reset) lights every side alike.
    float len = length(g_SunDirection) * length(normal);
    float n = len > 1e-6 ? saturate(dot(normal, g_SunDirection) / len * 0.5 + 0.5) : 1.0;
    return g_SunColour * n + 0.15;
}

// The diffuse light of the point lights at a world position with a unit normal: each lamp
// gives colour x intensity x max(0, n . l) x saturate(1 - (d / radius)^4)^2 / (d^2 + 1),
// l the unit vector towards the lamp and d its distance. A lamp without a radius gives none.
float3 PointLightDiffuse(float3 world, float3 normal)
{
    float3 sum = float3(0.0, 0.0, 0.0);
    uint count = min(g_PointLightCount, 16u);
    for (uint k = 0u; k < count; ++k)
    {
        float radius = g_PointLightB[k].w;
        float3 toLamp = g_PointLightA[k].xyz - world;
        float d = length(toLamp);
        if (!(radius > 0.0) || d >= radius)
            continue;
        float cosine = d > 1e-6 ? max(0.0, dot(normal, toLamp / d)) : 0.0;
        float q = d / radius;
        q *= q;
        float window = saturate(1.0 - q * q);
        sum += g_PointLightB[k].rgb * (g_PointLightA[k].w * cosine * window * window / (d * d + 1.0));
    }
    return sum;
}
#endif

float4 WorldToClip(float3 objectPosition)
{
    float4 world = mul(float4(objectPosition, 1.0), g_World);
    return EngineToDeviceClip(mul(world, g_ViewProj));
}

float3 WorldNormal(float3 objectNormal)
{
    return mul(float4(objectNormal, 0.0), g_World).xyz;
}

#endif
