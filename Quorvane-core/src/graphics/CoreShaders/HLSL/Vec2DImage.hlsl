// One image quad: four vertices as a triangle strip, no vertex buffers. "Vec2DImageDraw"
// = {centre x, y (target pixels), opacity, 0, then the offsets from the centre of the
// corners that show the image's top-left, top-right, bottom-left and bottom-right}.
#include "Vec2DCommon.hlsli"

cbuffer Vec2DDraw
{
    float4 g_Draw;
};
cbuffer Vec2DImageDraw
{
    float4 g_Image;
    float4 g_Corners[2];
};

Texture2D imageTex;
SamplerState imageTex_sampler;

struct VSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
};

VSOut VSMain(uint vid : SV_VertexID)
{
    VSOut o;
    float4 pair = g_Corners[(vid & 3u) >> 1];
    float2 offset = (vid & 1u) != 0u ? pair.zw : pair.xy;
    o.pos = PixelToClip(g_Image.xy + offset, g_Draw.xy);
    o.uv = QuadCorner(vid);
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    float4 c = imageTex.Sample(imageTex_sampler, i.uv);
    c.a *= g_Image.z;
    return c;
}
