// Vertex colours lit by the sun, darkened where the first shadow cascade is occluded.
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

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

struct VSInput
{
    float3 pos : ATTRIB0;
    float3 normal : ATTRIB1;
    float4 colour : ATTRIB3;
};

struct VSOutput
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float3 normal : NORMAL;
    float4 colour : COLOR0;
    float3 light : TEXCOORD1;
};

VSOutput VSMain(VSInput i)
{
    VSOutput o;
    float4 world = mul(float4(i.pos, 1.0), g_World);
    o.pos = EngineToDeviceClip(mul(world, g_ViewProj));
    o.world = world.xyz;
    o.normal = WorldNormal(i.normal);
    o.colour = i.colour;
    o.light = SunLight(o.normal);
    return o;
}

float ShadowFactor(float3 world)
{
    float4 l = mul(float4(world, 1.0), g_Cascades[0]);
    float3 p = l.xyz / max(l.w, 1e-6);
    float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    float stored = shadowMap.SampleLevel(shadowMap_sampler, float3(uv, 0.0), 0.0);
    float depth = p.z * 0.5 + 0.5;
    return depth > stored + 0.002 ? 0.4 : 1.0;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    // Offset 44 of the light block scales all light (1 after the scene constants reset).
    float3 lit = i.colour.rgb * i.light * g_AmbientScale * ShadowFactor(i.world);
    return float4(lit, i.colour.a);
}
