// Exposure, a Reinhard curve and a colour-grading look-up into the display-space output.
// gradeLut is a 256 x 16 strip of sixteen 16 x 16 slices (blue selects the slice).
#include "Common.hlsli"

cbuffer PostParams
{
    float g_Exposure;     // multiplies the linear colour
    float g_LutStrength;  // 0 ungraded, 1 fully graded
    float2 g_Pad;
};

Texture2D srcColor;
SamplerState srcColor_sampler;
Texture2D gradeLut;
SamplerState gradeLut_sampler;

FullScreenVSOut VSMain(uint id : SV_VertexID)
{
    return FullScreenVS(id);
}

float3 Grade(float3 c)
{
    const float size = 16.0;
    float b = saturate(c.b) * (size - 1.0);
    float slice0 = floor(b);
    float slice1 = min(slice0 + 1.0, size - 1.0);
    float2 inSlice = (saturate(c.rg) * (size - 1.0) + 0.5) / float2(size * size, size);
    float3 g0 = gradeLut.SampleLevel(gradeLut_sampler, inSlice + float2(slice0 / size, 0.0), 0).rgb;
    float3 g1 = gradeLut.SampleLevel(gradeLut_sampler, inSlice + float2(slice1 / size, 0.0), 0).rgb;
    return lerp(g0, g1, b - slice0);
}

float4 PSMain(FullScreenVSOut i) : SV_TARGET
{
    float4 src = srcColor.SampleLevel(srcColor_sampler, i.uv, 0);
    float3 c = src.rgb * g_Exposure;
    c = c / (1.0 + c);
    c = lerp(c, Grade(c), g_LutStrength);
    return float4(c, 1.0);
}
