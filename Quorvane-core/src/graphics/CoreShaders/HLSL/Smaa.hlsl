// The three passes of subpixel morphological anti-aliasing, selected by SMAA_PASS:
//   1  luma edge detection with local contrast adaptation into an RG8 edges texture
//      (r: edge on the texel's left side, g: edge on its top side);
//   2  blending weights: for every edge texel, the distances to both ends of its edge line
//      and the crossing edges at those ends select the coverage area from areaTex
//      (rg: the horizontal line above the texel, ba: the vertical line left of it); a
//      texel on a 45-degree chain of steps takes its rg from the diagonal line instead;
//   3  neighbourhood blending of each texel with the neighbours its weights point at.
// The tables are the ones tools/smaa-tables writes (graphics/SmaaTables.h has their
// layouts): areaTex's first sub-table (single sample): its orthogonal half indexed by the
// crossing codes and the square roots of the two distances, its diagonal half by the end
// codes and the distances themselves; and
// searchTex, which turns a pair of texels fetched with weights 0.75 and 0.25 into the
// number of them the line still covers.
#include "Common.hlsli"

#ifndef SMAA_PASS
#define SMAA_PASS 1
#endif

#define SMAA_THRESHOLD 0.1
#define SMAA_CONTRAST_FACTOR 2.0
#define SMAA_MAX_SEARCH_PAIRS 16
#define SMAA_AREA_MAX_DISTANCE 16.0
#define SMAA_DIAGONAL_COLUMN 80
#define SMAA_MAX_DIAGONAL 19
// A diagonal cell of the area table holds distances 0 to SMAA_MAX_DIAGONAL.
#define SMAA_DIAGONAL_CELL (SMAA_MAX_DIAGONAL + 1)

cbuffer SmaaParams
{
    float4 g_Metrics;  // 1 / width, 1 / height, width, height
};

SamplerState LinearSampler;
SamplerState PointSampler;

struct VSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
    float4 offsetA : TEXCOORD1;
    float4 offsetB : TEXCOORD2;
};

VSOut VSMain(uint id : SV_VertexID)
{
    VSOut o;
    o.pos = FullScreenTrianglePosition(id);
    o.uv = float2(o.pos.x * 0.5 + 0.5, 0.5 - o.pos.y * 0.5);
    o.offsetA = o.uv.xyxy + g_Metrics.xyxy * float4(-1.0, 0.0, 0.0, -1.0);
    o.offsetB = o.uv.xyxy + g_Metrics.xyxy * float4(1.0, 0.0, 0.0, 1.0);
    return o;
}

#if SMAA_PASS == 1

Texture2D colorTex;

float Luma(float2 uv)
{
    return dot(colorTex.SampleLevel(PointSampler, uv, 0).rgb, float3(0.2126, 0.7152, 0.0722));
}

float2 PSMain(VSOut i) : SV_TARGET
{
    float l = Luma(i.uv);
    float2 delta = abs(l - float2(Luma(i.offsetA.xy), Luma(i.offsetA.zw)));
    float2 edges = step(SMAA_THRESHOLD, delta);
    if (dot(edges, float2(1.0, 1.0)) == 0.0)
        discard;
    // A weak edge beside a much stronger one is dropped (local contrast adaptation).
    float2 deltaFar = abs(l - float2(Luma(i.offsetB.xy), Luma(i.offsetB.zw)));
    float2 deltaFar2 = abs(float2(Luma(i.offsetA.xy), Luma(i.offsetA.zw)) -
                           float2(Luma(i.uv - 2.0 * float2(g_Metrics.x, 0.0)), Luma(i.uv - 2.0 * float2(0.0, g_Metrics.y))));
    float2 maxDelta = max(max(delta, deltaFar), deltaFar2);
    float finalMax = max(maxDelta.x, maxDelta.y);
    edges *= step(finalMax, SMAA_CONTRAST_FACTOR * delta);
    return edges;
}

#elif SMAA_PASS == 2

Texture2D edgesTex;
Texture2D areaTex;
Texture2D searchTex;

// How many texels of the fetched (edge, crossing) pair the line still covers; row 0 for
// searches towards the line's start, row 1 towards its end.
float DecodePair(float2 pair, int row)
{
    int index = int(round(4.0 * pair.y)) * 5 + int(round(4.0 * pair.x));
    return round(2.0 * searchTex.Load(int3(index, row, 0)).r);
}

// Distance in texels from the texel at uv to the end of its edge line in direction dir
// (negative: towards the start). Each fetch sits a quarter texel from the nearer texel of
// a pair, so it weighs that one 0.75 and the farther 0.25.
float SearchDistance(float2 uv, float2 dir, bool horizontal)
{
    int row = dir.x + dir.y > 0.0 ? 1 : 0;
    float steps = 0.0;
    [loop] for (int k = 0; k < SMAA_MAX_SEARCH_PAIRS; ++k)
    {
        float2 at = uv + dir * g_Metrics.xy * (2.0 * float(k) + 1.25);
        float2 e = edgesTex.SampleLevel(LinearSampler, at, 0).rg;
        float2 pair = horizontal ? e.yx : e;  // (edge, crossing)
        if (round(4.0 * pair.x) < 4.0 || round(4.0 * pair.y) > 0.0)
            return steps + DecodePair(pair, row);
        steps += 2.0;
    }
    return steps;
}

// Edges of a texel; none outside the frame (a line's end may sit one past the border).
float2 EdgesAt(int2 p)
{
    if (p.x < 0 || p.y < 0 || p.x >= int(g_Metrics.z) || p.y >= int(g_Metrics.w))
        return float2(0.0, 0.0);
    return edgesTex.Load(int3(p, 0)).rg;
}

float2 Area(float2 dist, float2 crossing)
{
    float2 t = SMAA_AREA_MAX_DISTANCE * round(4.0 * crossing) + sqrt(dist);
    float2 uv = (t + 0.5) / float2(160.0, 560.0);
    return areaTex.SampleLevel(LinearSampler, uv, 0).rg;
}

// The side edge a diagonal texel owns: its left one on a chain rising to the right
// (m = 1), its right one (the next texel's left) on a chain rising to the left.
bool SideEdge(int2 p, int m)
{
    return EdgesAt(m > 0 ? p : p + int2(1, 0)).r > 0.0;
}

bool OnChain(int2 p, int m)
{
    return EdgesAt(p).g > 0.0 && SideEdge(p, m);
}

// The texel's top-edge weights from the 45-degree chain of steps through it; zero when it
// is not on a chain of two or more.
float2 DiagonalWeights(int2 p)
{
    int m = EdgesAt(p).r > 0.0 ? 1 : (EdgesAt(p + int2(1, 0)).r > 0.0 ? -1 : 0);
    if (m == 0)
        return float2(0.0, 0.0);
    int2 up = int2(m, -1), down = int2(-m, 1);
    int above = 0, below = 0;
    [loop] while (above < SMAA_MAX_DIAGONAL && OnChain(p + (above + 1) * up, m))
        ++above;
    [loop] while (below < SMAA_MAX_DIAGONAL && OnChain(p + (below + 1) * down, m))
        ++below;
    if (above + below == 0)
        return float2(0.0, 0.0);
    // End codes: 1 the silhouette goes on flat past the end, 2 steep, 3 both. A chain cut at
    // the search limit goes on straight.
    int2 hi = p + above * up, lo = p + below * down;
    int e2 = 0, e1 = 0;
    if (!OnChain(hi + up, m))
        e2 = (EdgesAt(hi + int2(m, 0)).g > 0.0 ? 1 : 0) + (SideEdge(hi + up, m) ? 2 : 0);
    if (!OnChain(lo + down, m))
        e1 = (EdgesAt(lo + down).g > 0.0 ? 1 : 0) + (SideEdge(lo + int2(0, 1), m) ? 2 : 0);
    int2 t = int2(SMAA_DIAGONAL_COLUMN + SMAA_DIAGONAL_CELL * e1 + below, SMAA_DIAGONAL_CELL * e2 + above);
    return areaTex.Load(int3(t, 0)).rg;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    float4 weights = float4(0.0, 0.0, 0.0, 0.0);
    int2 p = int2(i.pos.xy);
    float2 e = edgesTex.Load(int3(p, 0)).rg;
    float2 diagonal = e.g > 0.0 ? DiagonalWeights(p) : float2(0.0, 0.0);
    if (diagonal.x + diagonal.y > 0.0)
    {
        weights.rg = diagonal;
    }
    else if (e.g > 0.0)
    {
        // A crossing on the texel's own left side starts the line here.
        float left = e.r > 0.0 ? 0.0 : SearchDistance(i.uv, float2(-1.0, 0.0), true);
        float right = SearchDistance(i.uv, float2(1.0, 0.0), true);
        float c1 = 0.75 * EdgesAt(int2(p.x - int(left), p.y)).r + 0.25 * EdgesAt(int2(p.x - int(left), p.y - 1)).r;
        float c2 = 0.75 * EdgesAt(int2(p.x + int(right) + 1, p.y)).r + 0.25 * EdgesAt(int2(p.x + int(right) + 1, p.y - 1)).r;
        weights.rg = Area(float2(left, right), float2(c1, c2));
    }
    if (e.r > 0.0)
    {
        float up = e.g > 0.0 ? 0.0 : SearchDistance(i.uv, float2(0.0, -1.0), false);
        float down = SearchDistance(i.uv, float2(0.0, 1.0), false);
        float c1 = 0.75 * EdgesAt(int2(p.x, p.y - int(up))).g + 0.25 * EdgesAt(int2(p.x - 1, p.y - int(up))).g;
        float c2 = 0.75 * EdgesAt(int2(p.x, p.y + int(down) + 1)).g + 0.25 * EdgesAt(int2(p.x - 1, p.y + int(down) + 1)).g;
        weights.ba = Area(float2(up, down), float2(c1, c2));
    }
    return weights;
}

#else

Texture2D colorTex;
Texture2D blendTex;

float4 PSMain(VSOut i) : SV_TARGET
{
    int2 p = int2(i.pos.xy);
    float4 here = blendTex.Load(int3(p, 0));
    // Weights of the lines on this texel's right and bottom sides come from the neighbours.
    // Past the frame's last column or row there is no line to share.
    float right = p.x + 1 < int(g_Metrics.z) ? blendTex.Load(int3(p + int2(1, 0), 0)).a : 0.0;
    float below = p.y + 1 < int(g_Metrics.w) ? blendTex.Load(int3(p + int2(0, 1), 0)).g : 0.0;
    float4 a = float4(right, below, here.b, here.r);
    float4 c = colorTex.SampleLevel(LinearSampler, i.uv, 0);
    if (dot(a, float4(1.0, 1.0, 1.0, 1.0)) < 1e-5)
        return c;
    bool horizontal = max(a.x, a.z) > max(a.y, a.w);
    float2 offsets = horizontal ? float2(a.x, -a.z) : float2(a.y, -a.w);
    float2 dir = horizontal ? float2(g_Metrics.x, 0.0) : float2(0.0, g_Metrics.y);
    float4 c1 = colorTex.SampleLevel(LinearSampler, i.uv + dir * offsets.x, 0);
    float4 c2 = colorTex.SampleLevel(LinearSampler, i.uv + dir * offsets.y, 0);
    float2 w = horizontal ? float2(a.x, a.z) : float2(a.y, a.w);
    float total = w.x + w.y;
    return (c1 * w.x + c2 * w.y) / max(total, 1e-5);
}

#endif
