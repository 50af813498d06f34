// The standard metallic-roughness material: GGX specular and Lambert diffuse under the
// sun (darkened where the first shadow cascade is occluded), image-based ambient light
// from "EnvIBL" (irradiance coefficients and the prefiltered environment) or, until a
// capture lands, a fixed sky-over-ground hemisphere; the split-sum DFG table scales the
// specular ambient either way.
//
// Variants: USE_ALPHA_TEST (cut out below the factor table's cutoff), USE_BLEND_ALPHA
// (blended, keeps alpha), USE_INSTANCED (two per-instance values after the mesh's
// attributes: the gpu_slot of the instance tables, bit 31 the dynamic table, and the
// texture-slot word, the material id in its bits 12 and up), USE_TEX_ARRAY (the albedo is a layer of a texture array, the layer from
// the factor table), USE_SKINNED (four bones from "bonePalettes"), USE_BINDLESS (the
// albedo from "g_Textures" by the factor table's slot; TEXTURES_NONUNIFORM_INDEXING says
// whether the index may differ across a wave).
//
// Factor table entry of a material (four float4): 0 metallic, roughness, normal
// strength, occlusion strength; 1 emissive rgb, alpha cutoff; 2 linear base colour;
// 3 texture indices (albedo, normal, metallic-roughness, occlusion).
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

#include "SceneShadows.hlsli"
#include "SceneEnvironment.hlsli"

StructuredBuffer<float4> materialParams;

#if defined(USE_BINDLESS)
Texture2D g_Textures[];
#elif defined(USE_TEX_ARRAY)
Texture2DArray texSampler;
#else
Texture2D texSampler;
#endif
SamplerState texSampler_sampler;
#if defined(USE_TEX_ARRAY)
// The maps are array buckets too, each at the layer the factor entry names; layer 0 is
// never handed out, so a map without a layer reads as its neutral value. The factor entry
// holds no emissive layer, so these variants have no emissive map: it reads as white, as
// the per-material dummy does.
Texture2DArray normalMap;
Texture2DArray metallicRoughnessMap;
Texture2DArray occlusionMap;
#else
Texture2D normalMap;
Texture2D metallicRoughnessMap;
Texture2D occlusionMap;
Texture2D emissiveMap;
#endif

float4 SampleNormalMap(float2 uv, float4 indices)
{
#if defined(USE_TEX_ARRAY)
    return indices.y > 0.5 ? normalMap.Sample(texSampler_sampler, float3(uv, indices.y)) : float4(0.5, 0.5, 1.0, 1.0);
#else
    return normalMap.Sample(texSampler_sampler, uv);
#endif
}

float4 SampleMetallicRoughness(float2 uv, float4 indices)
{
#if defined(USE_TEX_ARRAY)
    return indices.z > 0.5 ? metallicRoughnessMap.Sample(texSampler_sampler, float3(uv, indices.z)) : float4(1, 1, 1, 1);
#else
    return metallicRoughnessMap.Sample(texSampler_sampler, uv);
#endif
}

float4 SampleOcclusion(float2 uv, float4 indices)
{
#if defined(USE_TEX_ARRAY)
    return indices.w > 0.5 ? occlusionMap.Sample(texSampler_sampler, float3(uv, indices.w)) : float4(1, 1, 1, 1);
#else
    return occlusionMap.Sample(texSampler_sampler, uv);
#endif
}

float4 SampleEmissive(float2 uv)
{
#if defined(USE_TEX_ARRAY)
    return float4(1, 1, 1, 1);
#else
    return emissiveMap.Sample(texSampler_sampler, uv);
#endif
}

#ifdef USE_INSTANCED
#include "SceneInstances.hlsli"
#endif
#ifdef USE_SKINNED
StructuredBuffer<float4> bonePalettes;
#endif

struct VSInput
{
    float3 pos : ATTRIB0;
    float3 normal : ATTRIB1;
    float2 uv : ATTRIB2;
#ifdef USE_SKINNED
    uint4 bones : ATTRIB3;
    float4 weights : ATTRIB4;
#endif
#ifdef USE_INSTANCED
    uint gpuSlot : ATTRIB3;
    uint materialId : ATTRIB4;
#endif
};

struct VSOutput
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD1;
    nointerpolation uint material : TEXCOORD2;
    nointerpolation float4 sun : TEXCOORD3;  // xyz toward the sun, w 1 when there is one
};

#ifdef USE_SKINNED
float3 SkinPoint(float3 p, float w, uint4 bones, float4 weights)
{
    float3 sum = float3(0.0, 0.0, 0.0);
    [unroll] for (int k = 0; k < 4; ++k)
    {
        uint row = (g_BoneBase + bones[k]) * 4;
        float4x4 m = float4x4(bonePalettes[row], bonePalettes[row + 1], bonePalettes[row + 2], bonePalettes[row + 3]);
        sum += mul(float4(p, w), m).xyz * weights[k];
    }
    return sum;
}
#endif

VSOutput VSMain(VSInput i)
{
    VSOutput o;
    float3 p = i.pos;
    float3 n = i.normal;
#ifdef USE_SKINNED
    p = SkinPoint(p, 1.0, i.bones, i.weights);
    n = SkinPoint(n, 0.0, i.bones, i.weights);
#endif
#ifdef USE_INSTANCED
    InstanceRows m = LoadInstance(i.gpuSlot);
    float3 world = InstancePoint(m, p);
    o.normal = InstanceDirection(m, n);
    o.material = i.materialId >> 12;
#else
    float3 world = mul(float4(p, 1.0), g_World).xyz;
    o.normal = WorldNormal(n);
    o.material = g_MaterialId;
#endif
    o.world = world;
    o.pos = EngineToDeviceClip(mul(float4(world, 1.0), g_ViewProj));
    o.uv = i.uv;
    float sunLen = length(g_SunDirection);
    o.sun = sunLen > 1e-6 ? float4(g_SunDirection / sunLen, 1.0) : float4(0.0, 0.0, 0.0, 0.0);
    return o;
}

static const float kPi = 3.14159265358979;

float4 Albedo(float2 uv, float4 indices)
{
#if defined(USE_BINDLESS)
    uint slot = uint(indices.x + 0.5);
#if TEXTURES_NONUNIFORM_INDEXING
    return g_Textures[NonUniformResourceIndex(slot)].Sample(texSampler_sampler, uv);
#else
    return g_Textures[slot].Sample(texSampler_sampler, uv);
#endif
#elif defined(USE_TEX_ARRAY)
    return texSampler.Sample(texSampler_sampler, float3(uv, indices.x));
#else
    return texSampler.Sample(texSampler_sampler, uv);
#endif
}

// The normal map's tangent-space normal on the cotangent frame of the screen derivatives.
float3 MappedNormal(float3 n, float3 world, float2 uv, float strength, float4 indices)
{
    float3 t = SampleNormalMap(uv, indices).xyz * 2.0 - 1.0;
    t.xy *= strength;
    float3 dp1 = ddx(world), dp2 = ddy(world);
    float2 duv1 = ddx(uv), duv2 = ddy(uv);
    float3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
    float3 tangent = dp2perp * duv1.x + dp1perp * duv2.x;
    float3 bitangent = dp2perp * duv1.y + dp1perp * duv2.y;
    float scale = max(dot(tangent, tangent), dot(bitangent, bitangent));
    if (scale < 1e-20) return n;
    float invMax = rsqrt(scale);
    float3 mapped = tangent * invMax * t.x + bitangent * invMax * t.y + n * t.z;
    float len = length(mapped);
    return len > 1e-6 ? mapped / len : n;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    uint id = min(i.material, 16383u) * 4u;
    float4 f0 = materialParams[id], f1 = materialParams[id + 1u], f2 = materialParams[id + 2u],
           f3 = materialParams[id + 3u];
    float4 base = Albedo(i.uv, f3) * f2;
#ifdef USE_ALPHA_TEST
    clip(base.a - f1.w);
#endif
    float3 n = normalize(i.normal);
    n = MappedNormal(n, i.world, i.uv, f0.z, f3);
    float4 mr = SampleMetallicRoughness(i.uv, f3);
    float metallic = saturate(f0.x * mr.b);
    float roughness = clamp(f0.y * mr.g, 0.04, 1.0);
    float occlusion = lerp(1.0, SampleOcclusion(i.uv, f3).r, saturate(f0.w));

    float3 v = normalize(CameraPosition() - i.world);
    float nDotV = max(dot(n, v), 1e-4);
    float3 specColour = lerp(float3(0.04, 0.04, 0.04), base.rgb, metallic);
    float3 diffColour = base.rgb * (1.0 - metallic);

    // The sun.
    float3 direct = float3(0.0, 0.0, 0.0);
    if (i.sun.w > 0.5)
    {
        float3 l = i.sun.xyz;
        float nDotL = saturate(dot(n, l));
        float3 h = normalize(l + v);
        float nDotH = saturate(dot(n, h)), vDotH = saturate(dot(v, h));
        float a = roughness * roughness, a2 = a * a;
        float d = nDotH * nDotH * (a2 - 1.0) + 1.0;
        float ndf = a2 / max(kPi * d * d, 1e-6);
        float k = a * 0.5;
        float vis = 0.25 / max((nDotL * (1.0 - k) + k) * (nDotV * (1.0 - k) + k), 1e-4);
        float3 fresnel = specColour + (1.0 - specColour) * pow(1.0 - vDotH, 5.0);
        float3 spec = fresnel * ndf * vis;
        float3 diffuse = (1.0 - fresnel) * diffColour / kPi;
        direct = (diffuse + spec) * g_SunColour * (nDotL * kPi) * SunShadow(i.world, i.normal);
    }

    // Ambient light.
    float2 dfg = Dfg(nDotV, roughness);
    float3 diffuseLight = DiffuseAmbient(n), specularLight = SpecularAmbient(reflect(-v, n), roughness);
    float3 ambient = (diffColour * diffuseLight + specularLight * (specColour * dfg.x + dfg.y)) * occlusion;
    float3 emissive = f1.rgb * SampleEmissive(i.uv).rgb;
    float3 lamps = diffColour * PointLightDiffuse(i.world, n);
    float3 colour = (direct + lamps + ambient) * g_AmbientScale + emissive;
#ifdef USE_BLEND_ALPHA
    return float4(colour, base.a);
#else
    return float4(colour, 1.0);
#endif
}
