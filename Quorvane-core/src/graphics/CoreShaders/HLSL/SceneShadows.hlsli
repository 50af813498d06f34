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

// The lit fraction of the sun at a world point on a surface with the given normal (any
// length; zero for none): 0.4 where every tap of a 3 x 3 filter finds something nearer the
// light, 1 where none does. The cascade is the first whose light box holds the point (the
// cascades grow with distance, so the nearest slice's box wins); a point outside every box
// is lit, which is also what the default block (identity matrices) gives away from the
// origin.
//
// A surface never shadows itself: a texel of the map spans a stretch of a tilted surface
// whose depths differ by the texel's size times the tangent of the angle between the
// surface and the light, and the filter's taps reach a texel further. So the depth is
// biased by a few texels (the block's constant) plus that slope term, and the point is
// first moved off the surface along its normal, by up to one and a half texels as the
// surface turns away from the light (the slope-scaled and normal-offset biases of the
// shadow-mapping literature).
float SunShadow(float3 world, float3 normal)
{
    float normalLength = length(normal);
    float3 n = normalLength > 1e-6 ? normal / normalLength : float3(0.0, 0.0, 0.0);
    [unroll] for (uint c = 0; c < 4; ++c)
    {
        float4 l = mul(float4(world, 1.0), g_Cascades[c]);
        float3 p = l.xyz / max(l.w, 1e-6);
        if (abs(p.x) > 1.0 || abs(p.y) > 1.0 || p.z < 0.0 || p.z > 1.0)
            continue;
        // The light's depth grows along the direction it travels.
        float3 depthAxis = float3(g_Cascades[c][0].z, g_Cascades[c][1].z, g_Cascades[c][2].z);
        float axisLength = length(depthAxis);
        float3 toLight = axisLength > 1e-12 ? -depthAxis / axisLength : float3(0.0, 0.0, 0.0);
        float cosine = normalLength > 1e-6 ? saturate(dot(n, toLight)) : 1.0;
        float sine = sqrt(1.0 - cosine * cosine);
        float slope = min(sine / max(cosine, 1e-3), 8.0);
        float texelWorld = g_TexelWorld[c];
        float4 moved = mul(float4(world + n * (1.5 * texelWorld * sine), 1.0), g_Cascades[c]);
        p = moved.xyz / max(moved.w, 1e-6);
        float bias = (g_ShadowParams.z + 1.5 * slope) * texelWorld / max(g_DepthRange[c], 1e-6);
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

// The surface's normal from the screen derivatives of the world position, for shaders that
// carry none: outward on the faces in view when back faces are culled.
float3 ScreenNormal(float3 world) { return cross(ddx(world), ddy(world)); }
#endif
