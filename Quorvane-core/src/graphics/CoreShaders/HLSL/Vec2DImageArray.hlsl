// Image quads from one texture array: one 48-byte instance per quad, four vertices as a
// triangle strip. Instance (ATTRIB0..4): the x of the four corners (top-left, top-right,
// bottom-left, bottom-right; target pixels), their y, the texture coordinate of the
// bottom-right corner (the top-left is 0, 0), the opacity, the array layer.
#include "Vec2DCommon.hlsli"

cbuffer Vec2DDraw
{
    float4 g_Draw;
};

Texture2DArray imageTex;
SamplerState imageTex_sampler;

struct VSIn
{
    int4 xs : ATTRIB0;
    int4 ys : ATTRIB1;
    float2 uvMax : ATTRIB2;
    float opacity : ATTRIB3;
    uint layer : ATTRIB4;
};

struct VSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
    nointerpolation float2 opacityLayer : TEXCOORD1;
};

VSOut VSMain(VSIn i, uint vid : SV_VertexID)
{
    VSOut o;
    uint k = vid & 3u;
    o.pos = PixelToClip(float2(i.xs[k], i.ys[k]), g_Draw.xy);
    o.uv = QuadCorner(vid) * i.uvMax;
    o.opacityLayer = float2(i.opacity, float(i.layer));
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    float4 c = imageTex.Sample(imageTex_sampler, float3(i.uv, i.opacityLayer.y));
    c.a *= i.opacityLayer.x;
    return c;
}
