// A day and night gradient from the sky block with a sun disc in the sun's colour.
#define SCENE_LIGHTS 1
#include "SkyCommon.hlsli"

cbuffer Sky
{
    float4 g_SunDir;        // xyz sun direction, w its height
    float4 g_MoonDir;       // xyz, w phase
    float4 g_SkyColourA;    // xyz, w daylight factor
    float4 g_SkyColourB;    // xyz, w night factor
    float4 g_SkySunColour;  // xyz
    float4 g_SkyFixed;      // xyz horizon colour
    float4 g_SkyRows[4];
};

SkyVaryings VSMain(int3 dir : ATTRIB0) { return SkyVS(dir); }

float4 PSMain(SkyVaryings i) : SV_TARGET
{
    float3 d = normalize(i.dir);
    float up = saturate(d.y * 0.5 + 0.5);
    float3 day = lerp(g_SkyFixed.rgb, g_SkyColourA.rgb, up);
    float3 night = g_SkyColourB.rgb * up;
    float3 sky = lerp(night, day, saturate(g_SkyColourA.w));
    float sunLen = length(g_SunDir.xyz);
    float disc = sunLen > 1e-6 ? pow(saturate(dot(d, g_SunDir.xyz / sunLen)), 512.0) : 0.0;
    // Offset 44 of the light block scales all light, the sky's too.
    float3 c = (sky + g_SkySunColour.rgb * disc) * g_AmbientScale;
    return float4(max(c, float3(0.02, 0.03, 0.05)), 1.0);
}
