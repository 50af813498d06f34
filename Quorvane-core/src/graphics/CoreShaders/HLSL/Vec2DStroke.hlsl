// Strokes as instanced quads: one instance per segment, four vertices as a triangle strip,
// no vertex buffers. "Vec2DCell" = {cell origin x, y (target pixels), first point, first
// segment}. Segment k runs from point s to s + 1, s = seg_first[first segment + k] & 0x7FFF
// (bit 15 flags it), plus the cell's first point; its style is pool_feat[start point] (the
// stroke colour stroke_rgba[style], the width word stroke_w[style]) and seg_dist[...] its
// arc length at the start. The stroke word: low 16 bits the width in 8.8 pixels (scaled
// by width word / 65535); high 16 bits the dash pattern, on pixels in the high byte and off
// pixels in the low byte (0: solid). A cell's first feature slot is read from
// cell_feat_slot only when the first point is 0xFFFFFFFF (a cell without own points).
#include "Vec2DCommon.hlsli"

cbuffer Vec2DDraw
{
    float4 g_Draw;
};
cbuffer Vec2DCell
{
    float2 g_CellOrigin;
    uint g_FirstPoint;
    uint g_FirstSegment;
};

StructuredBuffer<uint> pool_pos;
StructuredBuffer<uint> pool_feat;
StructuredBuffer<uint> seg_first;
StructuredBuffer<uint> seg_dist;
StructuredBuffer<uint> cell_feat_slot;
StructuredBuffer<uint> stroke_w;
StructuredBuffer<uint> stroke_rgba;

struct VSOut
{
    float4 pos : SV_POSITION;
    float along : TEXCOORD0;  // pixels from the segment start plus its arc length
    nointerpolation uint style : TEXCOORD1;
};

VSOut VSMain(uint vid : SV_VertexID, uint iid : SV_InstanceID)
{
    VSOut o;
    uint first = g_FirstPoint == 0xFFFFFFFFu ? cell_feat_slot[0] : g_FirstPoint;
    uint s = HALF16(seg_first, g_FirstSegment + iid) & 32767u;
    float2 a = g_CellOrigin + float2(UnpackPoint(pool_pos[first + s]));
    float2 b = g_CellOrigin + float2(UnpackPoint(pool_pos[first + s + 1u]));
    uint style = HALF16(pool_feat, first + s) & 32767u;
    uint word = uint(g_Draw.w);
    float width = float(word & 65535u) / 256.0 * float(HALF16(stroke_w, style)) / 65535.0;
    float2 d = b - a;
    float len = max(length(d), 1e-4);
    float2 dir = d / len;
    float2 n = float2(-dir.y, dir.x) * (0.5 * width);
    float2 corner = QuadCorner(vid);
    // Each end is pushed out by half the width so that joints close.
    float2 p = lerp(a - dir * 0.5 * width, b + dir * 0.5 * width, corner.x) + n * (corner.y * 2.0 - 1.0);
    o.pos = PixelToClip(p, g_Draw.xy);
    o.along = lerp(-0.5 * width, len + 0.5 * width, corner.x) + float(HALF16(seg_dist, g_FirstSegment + iid));
    o.style = style;
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    uint dash = uint(g_Draw.w) >> 16;
    if (dash != 0u)
    {
        float on = float(dash >> 8), off = float(dash & 255u);
        if (fmod(max(i.along, 0.0), max(on + off, 1.0)) >= on)
            discard;
    }
    return Rgba8(stroke_rgba[i.style]);
}
