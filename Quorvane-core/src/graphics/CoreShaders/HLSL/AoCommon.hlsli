// What the ambient-occlusion kernels share: the constant record (GTAOConstants on the CPU
// side), the point sampler and the depth unpack and view-position reconstruction.
#ifndef QV_AO_COMMON_HLSLI
#define QV_AO_COMMON_HLSLI

#define AO_CONSTANT_FIELDS(P)                                                                  \
    int2 P##ViewportSize;                                                                        \
    float2 P##ViewportPixelSize;                                                                 \
    float2 P##DepthUnpackConsts;                                                                 \
    float2 P##CameraTanHalfFOV;                                                                  \
    float2 P##NDCToViewMul;                                                                      \
    float2 P##NDCToViewAdd;                                                                      \
    float2 P##NDCToViewMul_x_PixelSize;                                                          \
    float P##EffectRadius;                                                                       \
    float P##EffectFalloffRange;                                                                 \
    float P##RadiusMultiplier;                                                                   \
    float P##Padding0;                                                                           \
    float P##FinalValuePower;                                                                    \
    float P##DenoiseBlurBeta;                                                                    \
    float P##SampleDistributionPower;                                                            \
    float P##ThinOccluderCompensation;                                                           \
    float P##DepthMIPSamplingOffset;                                                             \
    int P##NoiseIndex;

cbuffer GTAOConstantBuffer
{
    AO_CONSTANT_FIELDS(g_)
};

SamplerState g_pointClamp;

// The engine's clip depth runs -1 to 1 and the device stores (z + 1) / 2.
float ViewDepthFromRaw(float raw)
{
    float ndc = raw * 2.0 - 1.0;
    return g_DepthUnpackConsts.x / max(g_DepthUnpackConsts.y - ndc, 1e-6);
}

float3 ViewPosition(float2 uv, float viewDepth)
{
    return float3((uv * g_NDCToViewMul + g_NDCToViewAdd) * viewDepth, viewDepth);
}

// Screen position of a view-space point (the inverse of ViewPosition).
float2 ScreenUv(float3 v)
{
    return (v.xy / v.z - g_NDCToViewAdd) / g_NDCToViewMul;
}

// Of the two neighbours along an axis, the one on the same surface (smaller depth step).
float3 SameSurfaceStep(float3 centre, float3 minus, float3 plus)
{
    return abs(plus.z - centre.z) < abs(centre.z - minus.z) ? plus - centre : centre - minus;
}

float3 FacingNormal(float3 centre, float3 dx, float3 dy)
{
    float3 n = normalize(cross(dy, dx));
    return dot(n, -centre) < 0.0 ? -n : n;
}

static const float kAoPi = 3.14159265;

#endif
