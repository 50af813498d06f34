// Depth of casters into one shadow cascade ("ShadowDepthPass" holds the cascade's light
// view-projection). Variants: USE_PACKED_VS (block vertices, four bytes of position),
// USE_PACKED_VS_DIRECTIONAL (three bytes of position), USE_ALPHA_TEST (texture alpha below
// one half is cut out), USE_SKINNED (four bones from "bonePalettes", rows of float4).
#include "SceneCommon.hlsli"

cbuffer ShadowDepthPass
{
    row_major float4x4 g_LightViewProj;
};

#ifdef USE_ALPHA_TEST
Texture2D texSampler;
SamplerState texSampler_sampler;
#endif
#ifdef USE_SKINNED
StructuredBuffer<float4> bonePalettes;
#endif

struct VSInput
{
#if defined(USE_PACKED_VS) || defined(USE_PACKED_VS_DIRECTIONAL)
    uint4 pos : ATTRIB0;
#else
    float3 pos : ATTRIB0;
#endif
#ifdef USE_ALPHA_TEST
    float2 uv : ATTRIB2;
#endif
#ifdef USE_SKINNED
    uint4 bones : ATTRIB3;
    float4 weights : ATTRIB4;
#endif
};

struct VSOutput
{
    float4 pos : SV_POSITION;
#ifdef USE_ALPHA_TEST
    float2 uv : TEXCOORD0;
#endif
};

#ifdef USE_SKINNED
float3 Skin(float3 p, uint4 bones, float4 weights)
{
    float3 sum = float3(0.0, 0.0, 0.0);
    [unroll] for (int k = 0; k < 4; ++k)
    {
        uint row = (g_BoneBase + bones[k]) * 4;
        float4x4 m = float4x4(bonePalettes[row], bonePalettes[row + 1], bonePalettes[row + 2], bonePalettes[row + 3]);
        sum += mul(float4(p, 1.0), m).xyz * weights[k];
    }
    return sum;
}
#endif

VSOutput VSMain(VSInput i)
{
    VSOutput o;
    float3 p = float3(i.pos.xyz);
#ifdef USE_SKINNED
    p = Skin(p, i.bones, i.weights);
#endif
    float4 world = mul(float4(p, 1.0), g_World);
    // The light projection already gives depth 0 to 1, which is what the lit shaders
    // compare with; casters behind the eye clamp to 0 (the pipelines clamp depth).
    o.pos = mul(world, g_LightViewProj);
#ifdef USE_ALPHA_TEST
    o.uv = i.uv;
#endif
    return o;
}

void PSMain(VSOutput i)
{
#ifdef USE_ALPHA_TEST
    clip(texSampler.Sample(texSampler_sampler, i.uv).a - 0.5);
#endif
}
