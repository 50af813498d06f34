// One flat colour from "MaterialColor" over a position-only mesh.
#include "SceneCommon.hlsli"

cbuffer MaterialColor
{
    float4 g_MaterialColor;
};

struct VSInput
{
    float3 pos : ATTRIB0;
};

float4 VSMain(VSInput i) : SV_POSITION
{
    return WorldToClip(i.pos);
}

float4 PSMain(float4 pos : SV_POSITION) : SV_TARGET
{
    return g_MaterialColor;
}
