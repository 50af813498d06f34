// Grass blades in vertex colours: the tips sway with time, lit by the sun.
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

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
};

VSOutput VSMain(VSInput i)
{
    VSOutput o;
    // The blade's height above its root (object y) sets how far it moves.
    float sway = sin(g_Seconds * 1.7 + i.pos.x * 0.3 + i.pos.z * 0.2) * 0.05 * saturate(i.pos.y);
    float3 p = i.pos + float3(sway, 0.0, sway * 0.5);
    o.pos = WorldToClip(p);
    o.world = mul(float4(p, 1.0), g_World).xyz;
    o.normal = WorldNormal(i.normal);
    o.colour = i.colour;
    return o;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    float len = length(i.normal);
    float3 lamps = len > 1e-6 ? PointLightDiffuse(i.world, i.normal / len) : float3(0.0, 0.0, 0.0);
    return float4(i.colour.rgb * (SunLight(i.normal) + lamps) * g_AmbientScale, i.colour.a);
}
