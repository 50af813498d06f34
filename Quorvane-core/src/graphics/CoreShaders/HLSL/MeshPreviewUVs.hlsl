// The texture coordinates as a lit eight-by-eight checker over red and green ramps.
#define SCENE_LIGHTS 1
#include "MeshPreviewCommon.hlsli"

struct UvVaryings
{
    PreviewVaryings v;
    float3 light : TEXCOORD2;
};

UvVaryings VSMain(PreviewInput i)
{
    UvVaryings o;
    o.v = PreviewVS(i);
    float3 n = dot(o.v.normal, o.v.normal) > 1e-8 ? o.v.normal : float3(0.0, 1.0, 0.0);
    o.light = SunLight(n) + PointLightDiffuse(o.v.world, normalize(n));
    return o;
}

float4 PSMain(UvVaryings i) : SV_TARGET
{
    float2 uv = frac(i.v.uv);
    float checker = (uint(floor(uv.x * 8.0)) + uint(floor(uv.y * 8.0))) & 1 ? 1.0 : 0.6;
    return float4(float3(uv, 0.25) * checker * i.light * g_AmbientScale, 1.0);
}
