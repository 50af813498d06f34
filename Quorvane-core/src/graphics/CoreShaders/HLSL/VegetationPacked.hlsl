// Vegetation with four signed bytes per vertex: the position in object units and, in w,
// the shade from root (-1) to tip (1); lit from above by the sun and the first cascade.
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

#include "SceneShadows.hlsli"

struct VSOutput
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float shade : TEXCOORD1;
    float3 light : TEXCOORD2;
    float3 lamps : TEXCOORD3;
};

VSOutput VSMain(float4 packed : ATTRIB0)
{
    VSOutput o;
    float4 world = mul(float4(packed.xyz, 1.0), g_World);
    o.pos = EngineToDeviceClip(mul(world, g_ViewProj));
    o.world = world.xyz;
    o.shade = packed.w * 0.5 + 0.5;
    o.light = SunLight(float3(0.0, 1.0, 0.0));
    o.lamps = PointLightDiffuse(world.xyz, float3(0.0, 1.0, 0.0));
    return o;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    float shadow = SunShadow(i.world, ScreenNormal(i.world));
    float3 leaf = lerp(float3(0.10, 0.22, 0.05), float3(0.35, 0.60, 0.18), i.shade);
    return float4(leaf * (i.light * shadow + i.lamps) * g_AmbientScale, 1.0);
}
