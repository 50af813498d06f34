// One face of one roughness mip of the prefiltered environment: the capture convolved
// with the GGX lobe (n = v = r), weighted by n.l.
#include "EnvCommon.hlsli"

TextureCube srcCubemap;
SamplerState envCaptureSampler;

float4 PSMain(FullScreenVSOut i) : SV_TARGET
{
    float3 n = FaceDirection(i.uv);
    float alpha = max(g_Roughness * g_Roughness, 1e-4);
    if (g_Roughness <= 0.0) return float4(srcCubemap.SampleLevel(envCaptureSampler, n, 0.0).rgb, 1.0);
    float3 sum = float3(0.0, 0.0, 0.0);
    float weight = 0.0;
    const uint count = 64u;
    for (uint s = 0u; s < count; ++s)
    {
        float3 h = ImportanceSampleGgx(Hammersley(s, count), alpha, n);
        float3 l = 2.0 * dot(n, h) * h - n;
        float nDotL = saturate(dot(n, l));
        if (nDotL > 0.0)
        {
            sum += srcCubemap.SampleLevel(envCaptureSampler, l, 0.0).rgb * nDotL;
            weight += nDotL;
        }
    }
    return float4(sum / max(weight, 1e-4), 1.0);
}
