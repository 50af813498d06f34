// The sky block as the lit scene shaders read it.
#ifndef QV_SCENE_SKY_HLSLI
#define QV_SCENE_SKY_HLSLI

cbuffer Sky
{
    float4 g_SkySunDir;
    float4 g_SkyMoonDir;
    float4 g_SkyColourA;  // w daylight factor
    float4 g_SkyColourB;
    float4 g_SkySunColour;
    float4 g_SkyFixed;    // xyz horizon colour
    float4 g_SkyRest[4];
};
#endif
