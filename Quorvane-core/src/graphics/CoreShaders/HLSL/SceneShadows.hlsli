// The cascaded shadow block, the cascade array and the sun's occlusion test the lit scene
// shaders share.
#ifndef QV_SCENE_SHADOWS_HLSLI
#define QV_SCENE_SHADOWS_HLSLI

cbuffer Shadows
{
    row_major float4x4 g_Cascades[4];
    float4 g_CascadeFar;
    float4 g_ShadowParams;  // x unused here, y 1 / map size, z bias in texels, w 0
    float4 g_TexelWorld;    // world size of one texel per cascade
    float4 g_DepthRange;    // light depth span per cascade (clip depth 0..1)
};
Texture2DArray<float> shadowMap;
SamplerState shadowMap_sampler;

// The lit fraction of the sun at a world point: 0.4 where every tap of a 3 x 3 filter
// finds something nearer the light, 1 where none does. The cascade is the first whose
// light box holds the point (the cascades grow with distance, so the nearest slice's box
// wins); a point outside every box is lit, which is also what the default block (identity
// matrices) gives away from the origin.
float SunShadow(float3 world)
{
    [unroll] for (uint c = 0; c < 4; ++c)
    {
        float4 l = mul(float4(world, 1.0), g_Cascades[c]);
        float3 p = l.xyz / max(l.w, 1e-6);
        if (abs(p.x) > 1.0 || abs(p.y) > 1.0 || p.z < 0.0 || p.z > 1.0)
            continue;
        // A depth bias of a few texels' world size, in clip depth.
        float bias = g_ShadowParams.z * g_TexelWorld[c] / max(g_DepthRange[c], 1e-6);
        float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
        float texel = g_ShadowParams.y;
        float shadowed = 0.0;
        [unroll] for (int dy = -1; dy <= 1; ++dy)
            [unroll] for (int dx = -1; dx <= 1; ++dx)
            {
                float stored = shadowMap.SampleLevel(shadowMap_sampler, float3(uv + float2(dx, dy) * texel, c), 0.0);
                shadowed += p.z - bias > stored ? 1.0 : 0.0;
            }
        return lerp(1.0, 0.4, shadowed / 9.0);
    }
    return 1.0;
}
#endif
