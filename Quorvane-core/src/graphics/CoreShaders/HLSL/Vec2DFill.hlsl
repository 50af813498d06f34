// Filled cells as indexed triangle lists. Vertex (ATTRIB0): the point, two signed 16-bit
// pixels from the cell origin. Instance (ATTRIB1..3): the cell record (origin in target
// pixels, first point, first segment). A vertex's style is pool_feat[first point + vertex
// index]; its colour fill_rgba[style]. As for strokes, a cell without points of its own
// (first point 0xFFFFFFFF) takes its style from cell_feat_slot[0].
#include "Vec2DCommon.hlsli"

cbuffer Vec2DDraw
{
    float4 g_Draw;
};

StructuredBuffer<uint> pool_feat;
StructuredBuffer<uint> cell_feat_slot;
StructuredBuffer<uint> fill_rgba;

struct VSIn
{
    int2 pos : ATTRIB0;
    float2 origin : ATTRIB1;
    uint firstPoint : ATTRIB2;
    uint firstSegment : ATTRIB3;  // unused by fills
};

struct VSOut
{
    float4 pos : SV_POSITION;
    float4 colour : COLOR0;
};

VSOut VSMain(VSIn i, uint vid : SV_VertexID)
{
    VSOut o;
    o.pos = PixelToClip(i.origin + float2(i.pos), g_Draw.xy);
    uint style = i.firstPoint == 0xFFFFFFFFu ? cell_feat_slot[0] : HALF16(pool_feat, i.firstPoint + vid);
    o.colour = Rgba8(fill_rgba[style & 32767u]);
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    return i.colour;
}
