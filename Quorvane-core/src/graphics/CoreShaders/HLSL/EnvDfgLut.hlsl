// The split-sum DFG table: x = n.v, y = roughness (texel centres), red = the scale and
// green = the bias of F0 in the specular integral, GGX distribution importance-sampled
// with the separable Smith visibility (k = alpha / 2, alpha = roughness squared).
#include "EnvCommon.hlsli"

float SmithG1(float nDot, float k) { return nDot / (nDot * (1.0 - k) + k); }

float2 IntegrateBrdf(float nDotV, float roughness)
{
    float3 v = float3(sqrt(1.0 - nDotV * nDotV), 0.0, nDotV);
    float3 n = float3(0.0, 0.0, 1.0);
    float alpha = roughness * roughness;
    float k = alpha / 2.0;
    float a = 0.0, b = 0.0;
    const uint count = 2048u;  // grazing n.v needs many samples to settle within 0.01
    for (uint i = 0u; i < count; ++i)
    {
        float3 h = ImportanceSampleGgx(Hammersley(i, count), alpha, n);
        float3 l = 2.0 * dot(v, h) * h - v;
        float nDotL = saturate(l.z);
        float nDotH = saturate(h.z);
        float vDotH = saturate(dot(v, h));
        if (nDotL > 0.0)
        {
            float g = SmithG1(nDotV, k) * SmithG1(nDotL, k);
            float gVis = g * vDotH / max(nDotH * nDotV, 1e-6);
            float fc = pow(1.0 - vDotH, 5.0);
            a += (1.0 - fc) * gVis;
            b += fc * gVis;
        }
    }
    return float2(a, b) / float(count);
}

float2 PSMain(FullScreenVSOut i) : SV_TARGET
{
    return IntegrateBrdf(max(i.uv.x, 1e-4), i.uv.y);
}
