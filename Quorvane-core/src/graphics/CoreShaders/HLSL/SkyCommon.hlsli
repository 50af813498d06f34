// The sky meshes: a direction per vertex (three signed bytes), drawn around the camera
// at the far plane.
#ifndef QV_SKY_COMMON_HLSLI
#define QV_SKY_COMMON_HLSLI
#include "SceneCommon.hlsli"

struct SkyVaryings
{
    float4 pos : SV_POSITION;
    float3 dir : TEXCOORD0;
};

SkyVaryings SkyVS(int3 dir)
{
    SkyVaryings o;
    o.dir = float3(dir);
    float4 c = mul(float4(o.dir, 1.0), g_ViewProjNoTranslation);
    o.pos = EngineToDeviceClip(float4(c.xy, c.w, c.w));  // depth 1: behind everything
    return o;
}
#endif
