// The textured, lit mesh drawn as lines (the pipeline's fill mode makes the wireframe).
#define SCENE_LIGHTS 1
#include "MeshPreviewCommon.hlsli"

Texture2D texSampler;
SamplerState texSampler_sampler;

struct WireVaryings
{
    PreviewVaryings v;
    float3 light : TEXCOORD2;
};

WireVaryings VSMain(PreviewInput i)
{
    WireVaryings o;
    o.v = PreviewVS(i);
    float3 n = dot(o.v.normal, o.v.normal) > 1e-8 ? o.v.normal : float3(0.0, 1.0, 0.0);
    o.light = SunLight(n) + PointLightDiffuse(o.v.world, normalize(n));
    return o;
}

float4 PSMain(WireVaryings i) : SV_TARGET
{
    float4 t = texSampler.Sample(texSampler_sampler, i.v.uv);
    return float4(t.rgb * i.light * g_AmbientScale, 1.0);
}
