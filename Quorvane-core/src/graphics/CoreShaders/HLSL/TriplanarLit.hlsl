// Terrain: four ground pictures projected along the three world axes and blended by the
// normal (rock on steep faces; on flat ground grass, sand or dirt by the vertex's ground
// kind), lit by the sun with the first shadow cascade and the image-based ambient light
// (the fixed hemisphere until a capture lands). Vertices: half-float position with the
// ground kind in w (0 grass, 1 sand, 2 dirt) and an octahedral normal in two signed
// 16-bit values. USE_INSTANCED: one per-instance gpu_slot after the two streams.
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

#include "SceneShadows.hlsli"
#include "SceneSky.hlsli"
#include "SceneEnvironment.hlsli"

Texture2D grassTex;
Texture2D rockTex;
Texture2D sandTex;
Texture2D dirtTex;
SamplerState grassTex_sampler;
SamplerState rockTex_sampler;
SamplerState sandTex_sampler;
SamplerState dirtTex_sampler;

#ifdef USE_INSTANCED
#include "SceneInstances.hlsli"
#endif

struct VSInput
{
    float4 pos : ATTRIB0;
    float2 octNormal : ATTRIB1;
#ifdef USE_INSTANCED
    uint gpuSlot : ATTRIB2;
#endif
};

struct VSOutput
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float3 normal : NORMAL;
    float kind : TEXCOORD1;
    nointerpolation float4 sun : TEXCOORD2;  // xyz toward the sun, w 1 when there is one
};

float3 OctahedralDecode(float2 e)
{
    float3 n = float3(e.x, e.y, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * float2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    // Terrain up is +Y: the encoding's z axis is the world's y.
    return normalize(float3(n.x, n.z, n.y));
}

VSOutput VSMain(VSInput i)
{
    VSOutput o;
    float3 n = OctahedralDecode(i.octNormal);
#ifdef USE_INSTANCED
    InstanceRows m = LoadInstance(i.gpuSlot);
    o.world = InstancePoint(m, i.pos.xyz);
    o.normal = InstanceDirection(m, n);
#else
    o.world = mul(float4(i.pos.xyz, 1.0), g_World).xyz;
    o.normal = WorldNormal(n);
#endif
    o.pos = EngineToDeviceClip(mul(float4(o.world, 1.0), g_ViewProj));
    o.kind = i.pos.w;
    float sunLen = length(g_SunDirection);
    o.sun = sunLen > 1e-6 ? float4(g_SunDirection / sunLen, 1.0) : float4(0.0, 0.0, 0.0, 0.0);
    return o;
}

float3 Triplanar(Texture2D t, SamplerState s, float3 world, float3 w)
{
    float3 x = t.Sample(s, world.zy * 0.25).rgb;
    float3 y = t.Sample(s, world.xz * 0.25).rgb;
    float3 z = t.Sample(s, world.xy * 0.25).rgb;
    return x * w.x + y * w.y + z * w.z;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    float3 n = normalize(i.normal);
    float3 w = pow(abs(n), 4.0);
    w /= max(w.x + w.y + w.z, 1e-6);
    float3 flat = Triplanar(grassTex, grassTex_sampler, i.world, w);
    if (i.kind > 1.5) flat = Triplanar(dirtTex, dirtTex_sampler, i.world, w);
    else if (i.kind > 0.5) flat = Triplanar(sandTex, sandTex_sampler, i.world, w);
    float3 rock = Triplanar(rockTex, rockTex_sampler, i.world, w);
    float3 albedo = lerp(rock, flat, smoothstep(0.55, 0.8, n.y));

    float shadow = SunShadow(i.world, n);
    float nDotL = i.sun.w > 0.5 ? saturate(dot(n, i.sun.xyz)) : 0.0;
    float3 ambient = DiffuseAmbient(n);
    // A little rough-dielectric sheen from the environment, scaled by the DFG table.
    float3 eye = CameraPosition();
    float3 v = normalize(eye - i.world);
    float2 dfg = Dfg(max(dot(n, v), 1e-4), 0.9);
    float3 sheen = SpecularAmbient(reflect(-v, n), 1.0) * (0.04 * dfg.x + dfg.y);
    float3 c = albedo * (g_SunColour * nDotL * shadow + ambient + PointLightDiffuse(i.world, n)) + sheen;
    // Distant ground fades toward the sky's horizon colour.
    float fog = saturate(length(eye - i.world) / 4000.0) * 0.5;
    c = lerp(c, g_SkyFixed.rgb, fog);
    return float4(c * g_AmbientScale, 1.0);
}
