// Hemisphere-sampling ambient occlusion (the classic screen-space method):
//   CSMain  per AO texel: the view position and a normal from the scene depth, then
//           CLASSIC_SSAO_SAMPLES points spread over the hemisphere around the normal (a
//           golden-angle spiral, denser near the texel, turned per texel); a point is occluded when the scene
//           surface at its screen position lies in front of it by more than a small bias
//           and within the radius. Visibility (1 unoccluded) into the scratch texture.
//   CSBlur  a 5 x 5 blur of that term, weighted by depth similarity, into the final term.
// GTAOConstantBuffer holds the AO-size constants, GTAODepthConstantBuffer the full size.
#include "AoCommon.hlsli"

#ifndef CLASSIC_SSAO_SAMPLES
#define CLASSIC_SSAO_SAMPLES 16
#endif

cbuffer GTAODepthConstantBuffer
{
    AO_CONSTANT_FIELDS(g_depth)
};

Texture2D<float> g_srcRawDepth;
Texture2D<float> g_srcRawAo;
RWTexture2D<float> g_outAo;

float RawViewDepth(float2 uv)
{
    return ViewDepthFromRaw(g_srcRawDepth.SampleLevel(g_pointClamp, uv, 0));
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    int2 p = int2(id.xy);
    if (any(p >= g_ViewportSize))
        return;
    float2 px = g_depthViewportPixelSize;  // steps of one scene texel for the normal
    float2 uv = (float2(p) + 0.5) * g_ViewportPixelSize;
    float3 c = ViewPosition(uv, RawViewDepth(uv));
    float3 l = ViewPosition(uv - float2(px.x, 0), RawViewDepth(uv - float2(px.x, 0)));
    float3 r = ViewPosition(uv + float2(px.x, 0), RawViewDepth(uv + float2(px.x, 0)));
    float3 t = ViewPosition(uv - float2(0, px.y), RawViewDepth(uv - float2(0, px.y)));
    float3 b = ViewPosition(uv + float2(0, px.y), RawViewDepth(uv + float2(0, px.y)));
    float3 n = FacingNormal(c, SameSurfaceStep(c, l, r), SameSurfaceStep(c, t, b));
    float3 tangent = normalize(abs(n.y) < 0.99 ? cross(float3(0, 1, 0), n) : cross(float3(1, 0, 0), n));
    float3 bitangent = cross(n, tangent);
    float radius = g_EffectRadius * g_RadiusMultiplier;
    float bias = 0.01 * c.z;
    float occluded = 0.0;
    // The spiral turns by an ordered 4 x 4 pattern, which the blur's 5 x 5 window averages.
    static const float kOrder[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    float rotation = 2.0 * kAoPi * kOrder[(uint(p.y) & 3u) * 4u + (uint(p.x) & 3u)] / 16.0;
    [loop] for (int i = 0; i < CLASSIC_SSAO_SAMPLES; ++i)
    {
        float f = (float(i) + 0.5) / float(CLASSIC_SSAO_SAMPLES);
        float a = float(i) * 2.39996323 + rotation;  // the golden angle
        float sinT = sqrt(f), cosT = sqrt(1.0 - f);
        float3 h = float3(cos(a) * sinT, sin(a) * sinT, cosT);
        float scale = lerp(0.1, 1.0, f * f);
        float3 s = c + radius * scale * (h.x * tangent + h.y * bitangent + h.z * n);
        if (s.z <= 0.0)
            continue;
        float sceneZ = RawViewDepth(ScreenUv(s));
        float inRange = saturate(radius / max(abs(c.z - sceneZ), 1e-6));
        occluded += (sceneZ < s.z - bias ? 1.0 : 0.0) * inRange;
    }
    g_outAo[p] = 1.0 - occluded / float(CLASSIC_SSAO_SAMPLES);
}

[numthreads(8, 8, 1)]
void CSBlur(uint3 id : SV_DispatchThreadID)
{
    int2 p = int2(id.xy);
    if (any(p >= g_ViewportSize))
        return;
    float2 px = g_ViewportPixelSize;
    float z = RawViewDepth((float2(p) + 0.5) * px);
    float sum = 0.0, weight = 0.0;
    [unroll] for (int y = -2; y <= 2; ++y)
        [unroll] for (int x = -2; x <= 2; ++x)
        {
            int2 q = clamp(p + int2(x, y), int2(0, 0), g_ViewportSize - 1);
            float zq = RawViewDepth((float2(q) + 0.5) * px);
            float w = saturate(1.0 - abs(zq - z) / (0.05 * z));
            sum += w * g_srcRawAo.Load(int3(q, 0));
            weight += w;
        }
    g_outAo[p] = sum / max(weight, 1e-6);
}
