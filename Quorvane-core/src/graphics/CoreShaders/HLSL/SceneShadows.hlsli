// The cascaded shadow block, the cascade array and the first cascade's occlusion test the
// lit scene shaders share.
#ifndef QV_SCENE_SHADOWS_HLSLI
#define QV_SCENE_SHADOWS_HLSLI

cbuffer Shadows
{
    row_major float4x4 g_Cascades[4];
    float4 g_CascadeFar;
    float4 g_ShadowParams;
    float4 g_TexelWorld;
    float4 g_DepthRange;
};
Texture2DArray<float> shadowMap;
SamplerState shadowMap_sampler;

// 0.4 where the first cascade holds something nearer the light, else 1.
float FirstCascadeShadow(float3 world)
{
    float4 l = mul(float4(world, 1.0), g_Cascades[0]);
    float3 p = l.xyz / max(l.w, 1e-6);
    float stored = shadowMap.SampleLevel(shadowMap_sampler, float3(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5, 0.0), 0.0);
    return p.z * 0.5 + 0.5 > stored + 0.002 ? 0.4 : 1.0;
}
#endif
