// Visible-surface fills as triangle lists from four per-vertex streams: ATTRIB0 and
// ATTRIB1 the clip-space x and y in 16.16 fixed point, ATTRIB2 the style (its colour is
// fillColors[style]), ATTRIB3 the opacity in 16.16 fixed point (65536 opaque).
#include "Vec2DCommon.hlsli"

StructuredBuffer<uint> fillColors;

struct VSIn
{
    int x : ATTRIB0;
    int y : ATTRIB1;
    uint style : ATTRIB2;
    int opacity : ATTRIB3;
};

struct VSOut
{
    float4 pos : SV_POSITION;
    float4 colour : COLOR0;
};

VSOut VSMain(VSIn i)
{
    VSOut o;
    o.pos = float4(float(i.x) / 65536.0, float(i.y) / 65536.0, 0.0, 1.0);
    o.colour = Rgba8(fillColors[i.style]);
    o.colour.a *= saturate(float(i.opacity) / 65536.0);
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    return i.colour;
}
