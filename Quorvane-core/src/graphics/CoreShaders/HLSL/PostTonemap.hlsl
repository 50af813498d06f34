// The output pass: exposure, a tonemap operator and the colour-grading 3D look-up, written
// as the display-space image. Grading works on display (sRGB-encoded) values, the form
// grading strips are authored in. POST_ENCODE_SRGB is set when the target stores the
// bytes as given (a UNORM back buffer); otherwise the target encodes and the pass writes
// linear values. POST_PLAIN leaves out the operators and the grade (the plain back-buffer
// output of UI-only frames, PostPasses.h).
#include "Common.hlsli"

cbuffer PostParams
{
    float g_ExposureScale;  // 2 raised to the exposure in stops
    uint g_Tonemap;         // 1 none, 2 PBR neutral, 3 AgX, 4 ACES (fit)
    float g_LutScale;       // 0: no grade
    float g_LutOffset;
};

Texture2D srcColor;
SamplerState srcColor_sampler;
Texture3D gradeLut;
SamplerState gradeLut_sampler;

FullScreenVSOut VSMain(uint id : SV_VertexID)
{
    return FullScreenVS(id);
}

float3 EncodeSrgb(float3 c)
{
    c = saturate(c);
    float3 lo = c * 12.92;
    float3 hi = 1.055 * pow(max(c, 1e-7), 1.0 / 2.4) - 0.055;
    return float3(c.r <= 0.0031308 ? lo.r : hi.r, c.g <= 0.0031308 ? lo.g : hi.g, c.b <= 0.0031308 ? lo.b : hi.b);
}

float3 DecodeSrgb(float3 c)
{
    c = saturate(c);
    float3 lo = c / 12.92;
    float3 hi = pow((c + 0.055) / 1.055, 2.4);
    return float3(c.r <= 0.04045 ? lo.r : hi.r, c.g <= 0.04045 ? lo.g : hi.g, c.b <= 0.04045 ? lo.b : hi.b);
}

// Khronos PBR Neutral.
float3 PbrNeutral(float3 c)
{
    const float startCompression = 0.8 - 0.04;
    const float desaturation = 0.15;
    float x = min(c.r, min(c.g, c.b));
    float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    c -= offset;
    float peak = max(c.r, max(c.g, c.b));
    if (peak < startCompression)
        return c;
    const float d = 1.0 - startCompression;
    float newPeak = 1.0 - d * d / (peak + d - startCompression);
    c *= newPeak / peak;
    float g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
    return lerp(c, newPeak.xxx, g);
}

// AgX base curve: log2 encoding between fixed stops and a polynomial sigmoid, back to linear.
float3 Agx(float3 c)
{
    const float3x3 inset = float3x3(0.842479062253094, 0.0423282422610123, 0.0423756549057051,
                                    0.0784335999999992, 0.878468636469772, 0.0784336,
                                    0.0792237451477643, 0.0791661274605434, 0.879142973793104);
    const float3x3 outset = float3x3(1.19687900512017, -0.0528968517574562, -0.0529716355144438,
                                     -0.0980208811401368, 1.15190312990417, -0.0980434501171241,
                                     -0.0990297440797205, -0.0989611768448433, 1.15107367264116);
    const float minEv = -12.47393, maxEv = 4.026069;
    c = mul(max(c, 0.0), inset);
    c = clamp(log2(max(c, 1e-10)), minEv, maxEv);
    c = (c - minEv) / (maxEv - minEv);
    float3 x2 = c * c;
    float3 x4 = x2 * x2;
    c = 15.5 * x4 * x2 - 40.14 * x4 * c + 31.96 * x4 - 6.868 * x2 * c + 0.4298 * x2 + 0.1191 * c - 0.00232;
    c = mul(c, outset);
    return pow(saturate(c), 2.2);
}

// ACES filmic fit (Narkowicz).
float3 AcesFit(float3 c)
{
    c = max(c, 0.0);
    return (c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14);
}

float3 Tonemap(float3 c)
{
    if (g_Tonemap == 2u) return PbrNeutral(c);
    if (g_Tonemap == 3u) return Agx(c);
    if (g_Tonemap == 4u) return AcesFit(c);
    return c;
}

float4 PSMain(FullScreenVSOut i) : SV_TARGET
{
    float3 c = srcColor.Load(int3(i.pos.xy, 0)).rgb * g_ExposureScale;
#if POST_PLAIN
    // Neither operator nor grade: the operators and the look-up a software rasteriser runs
    // for every pixel whether or not a uniform branch takes them are left out. Into an sRGB
    // target the store encodes: on lavapipe that costs half of what the pow here costs, and
    // lands within one level of it.
#if POST_ENCODE_SRGB
    return float4(EncodeSrgb(c), 1.0);
#else
    return float4(saturate(c), 1.0);
#endif
#else
    float3 display = EncodeSrgb(Tonemap(c));
    if (g_LutScale != 0.0)
        display = gradeLut.SampleLevel(gradeLut_sampler, display * g_LutScale + g_LutOffset, 0).rgb;
#if POST_ENCODE_SRGB
    return float4(display, 1.0);
#else
    return float4(DecodeSrgb(display), 1.0);
#endif
#endif
}
