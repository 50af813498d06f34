// A full-screen triangle filled with the colour of a constant buffer, scaled by
// COLOUR_SCALE when it is defined.
#include "Common.hlsli"

#ifndef COLOUR_SCALE
#define COLOUR_SCALE 1.0
#endif

cbuffer FillConstants
{
    float4 g_FillColour;
};

struct VSOut
{
    float4 pos : SV_POSITION;
};

VSOut VSMain(uint id : SV_VertexID)
{
    VSOut o;
    o.pos = FullScreenTrianglePosition(id);
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    return g_FillColour * COLOUR_SCALE;
}
