// One face of the environment capture: with CAPTURE_PROCEDURAL the day and night gradient
// of the sky block with the sun's colour toward the sun, else the sky's cube map.
#include "EnvCommon.hlsli"

#ifdef CAPTURE_PROCEDURAL
cbuffer Lights
{
    float3 g_SunDirection;
    float g_LightPad0;
    float3 g_SunColour;
    float g_LightPad1;
    float4 g_LightRest[34];
};
cbuffer Sky
{
    float4 g_SunDir;
    float4 g_MoonDir;
    float4 g_SkyColourA;
    float4 g_SkyColourB;
    float4 g_SkySunColour;
    float4 g_SkyFixed;
    float4 g_SkyRows[4];
};
#else
TextureCube srcCubemap;
SamplerState envCaptureSampler;
#endif

float4 PSMain(FullScreenVSOut i) : SV_TARGET
{
    float3 d = FaceDirection(i.uv);
#ifdef CAPTURE_PROCEDURAL
    float up = saturate(d.y * 0.5 + 0.5);
    float3 day = lerp(g_SkyFixed.rgb, g_SkyColourA.rgb, up);
    float3 sky = lerp(g_SkyColourB.rgb * up, day, saturate(g_SkyColourA.w));
    float len = length(g_SunDirection);
    float sun = len > 1e-6 ? pow(saturate(dot(d, g_SunDirection / len)), 64.0) : 0.0;
    return float4(sky + g_SunColour * sun, 1.0);
#else
    return float4(srcCubemap.SampleLevel(envCaptureSampler, d, 0.0).rgb, 1.0);
#endif
}
