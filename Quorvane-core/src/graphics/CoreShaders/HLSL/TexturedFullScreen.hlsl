// A full-screen triangle that samples a texture with its separate sampler, tinted by a
// constant buffer.
#include "Common.hlsli"

cbuffer TintConstants
{
    float4 g_Tint;
};

Texture2D g_Texture;
SamplerState g_Texture_sampler;

struct VSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
};

VSOut VSMain(uint id : SV_VertexID)
{
    VSOut o;
    o.pos = FullScreenTrianglePosition(id);
    o.uv = float2(o.pos.x * 0.5 + 0.5, 0.5 - o.pos.y * 0.5);
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    return g_Texture.Sample(g_Texture_sampler, i.uv) * g_Tint;
}
