// The smooth water surface: half-float positions (from the mesh, or with USE_GPU_MESH from
// the "GpuSoup" buffer the GPU water system fills, three chunk-local floats per vertex placed
// by the per-draw world matrix), a sky-tinted colour, more opaque where the ground below is
// deeper.
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

#include "SceneSky.hlsli"

Texture2D<float> sceneDepth;
SamplerState sceneDepth_sampler;
#ifdef USE_GPU_MESH
ByteAddressBuffer GpuSoup;
#endif

struct VSOutput
{
    float4 pos : SV_POSITION;
    float light : TEXCOORD0;
    float3 lamps : TEXCOORD1;
};

#ifdef USE_GPU_MESH
VSOutput VSMain(uint vid : SV_VertexID)
{
    float4 p = float4(asfloat(GpuSoup.Load3(vid * 12u)), 1.0);
#else
VSOutput VSMain(float4 p : ATTRIB0)
{
#endif
    VSOutput o;
    o.pos = WorldToClip(p.xyz);
    o.light = SunLight(float3(0.0, 1.0, 0.0)).x;
    o.lamps = PointLightDiffuse(mul(float4(p.xyz, 1.0), g_World).xyz, float3(0.0, 1.0, 0.0));
    return o;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    uint w, h;
    sceneDepth.GetDimensions(w, h);
    float behind = sceneDepth.SampleLevel(sceneDepth_sampler, i.pos.xy / float2(w, h), 0.0);
    float depth = saturate((behind - i.pos.z) * 200.0);
    float3 water = lerp(float3(0.05, 0.25, 0.30), g_SkyColourA.rgb, 0.3) * (i.light + i.lamps) * g_AmbientScale;
    return float4(water, lerp(0.35, 0.85, depth));
}
