// Vertex colours lit by the sun, darkened where the first shadow cascade is occluded.
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

#include "SceneShadows.hlsli"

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

float4 PSMain(VSOutput i) : SV_TARGET
{
    // Offset 44 of the light block scales all light (1 after the scene constants reset).
    // The lamps cast no shadow.
    float3 light = i.light * SunShadow(i.world, i.normal) + PointLightDiffuse(i.world, normalize(i.normal));
    float3 lit = i.colour.rgb * light * g_AmbientScale;
    return float4(lit, i.colour.a);
}
