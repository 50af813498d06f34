// Filled cells as indexed triangle lists. Vertex (ATTRIB0): the point, two signed 16-bit
// pixels from the cell origin. Instance (ATTRIB1..3): the cell origin (target pixels), the
// index of the cell's first point in pool_feat, and the index of its first feature slot.
// A vertex's style is pool_feat[first point + vertex index]; its colour fill_rgba[style].
// A cell whose first feature slot is not 0xFFFFFFFF takes its style from cell_feat_slot
// at that index instead.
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
    uint firstSlot : ATTRIB3;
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
    uint style = i.firstSlot != 0xFFFFFFFFu ? cell_feat_slot[i.firstSlot] : HALF16(pool_feat, i.firstPoint + vid);
    o.colour = Rgba8(fill_rgba[style & 32767u]);
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    return i.colour;
}
