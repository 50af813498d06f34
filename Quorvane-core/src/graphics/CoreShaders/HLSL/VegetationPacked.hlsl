// Vegetation with four signed bytes per vertex: the position in object units and, in w,
// the shade from root (-1) to tip (1); lit from above by the sun and the first cascade.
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

struct VSOutput
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float shade : TEXCOORD1;
    float3 light : TEXCOORD2;
};

VSOutput VSMain(float4 packed : ATTRIB0)
{
    VSOutput o;
    float4 world = mul(float4(packed.xyz, 1.0), g_World);
    o.pos = EngineToDeviceClip(mul(world, g_ViewProj));
    o.world = world.xyz;
    o.shade = packed.w * 0.5 + 0.5;
    o.light = SunLight(float3(0.0, 1.0, 0.0));
    return o;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    float4 l = mul(float4(i.world, 1.0), g_Cascades[0]);
    float3 p = l.xyz / max(l.w, 1e-6);
    float stored = shadowMap.SampleLevel(shadowMap_sampler, float3(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5, 0.0), 0.0);
    float shadow = p.z * 0.5 + 0.5 > stored + 0.002 ? 0.4 : 1.0;
    float3 leaf = lerp(float3(0.10, 0.22, 0.05), float3(0.35, 0.60, 0.18), i.shade);
    return float4(leaf * i.light * g_AmbientScale * shadow, 1.0);
}
