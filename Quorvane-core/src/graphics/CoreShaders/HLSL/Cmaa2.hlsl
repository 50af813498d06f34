// Conservative morphological anti-aliasing in compute, over the AA working set:
//   CSCmaa2Prefill           clears the working colour (0: not blended), the per-quad blend
//                            list heads and the control counters.
//   EdgesColor2x2CS          finds the colour edges of every pixel (left, top, right, bottom
//                            bits, two pixels per edges texel; largest channel difference over
//                            a threshold, with local contrast adaptation) and lists each 2 x 2
//                            quad that holds one as a shape candidate; a group covers 28 x 28.
//   ComputeDispatchArgsCS    turns the candidate count (dispatched 2 x 1) or the blend
//                            location count (dispatched 1 x 2) into indirect arguments.
//   ProcessCandidatesCS      for each candidate quad, follows every edge of its pixels to both
//                            ends of its line, reads the crossing edges there and, when they
//                            make a Z, from the straight silhouette joining the crossings'
//                            middles, the share each pixel takes from across the edge; a
//                            quad's blended pixels go into its deferred list.
//   DeferredColorApply2x2CS  writes each listed quad's blended pixels into the working
//                            colour (packed R11G11B10, linear), which Cmaa2Resolve puts over
//                            the source.
// Conservative: only Z shapes blend; a straight boundary, an L (a corner) and a U (a thin
// feature) keep their pixels, and no pixel away from an edge is touched.
// Control buffer words: 0 candidates, 1 blend locations, 2 blend items.

cbuffer Cmaa2Params
{
    uint g_ShapeCandidateCapacity;
    uint g_BlendLocationCapacity;
    uint g_Pad0;
    uint g_Pad1;
};

Texture2D<float4> g_inoutColorReadonly;
RWTexture2D<uint> g_inoutColorWriteonly;
RWTexture2D<uint> g_workingEdges;
RWTexture2D<uint> g_workingDeferredBlendItemListHeads;
RWStructuredBuffer<uint> g_workingShapeCandidates;
RWStructuredBuffer<uint> g_workingDeferredBlendLocationList;
RWStructuredBuffer<uint2> g_workingDeferredBlendItemList;
RWByteAddressBuffer g_workingControlBuffer;
RWByteAddressBuffer g_workingExecuteIndirectBuffer;
SamplerState g_gather_point_clamp_Sampler;

#define CMAA2_EDGE_THRESHOLD 0.1
#define CMAA2_LOCAL_CONTRAST_FACTOR 2.0
#define CMAA2_MAX_LINE 32
#define CMAA2_LIST_END 0x3FFFFFFFu

static const uint kEdgeLeft = 1u, kEdgeTop = 2u, kEdgeRight = 4u, kEdgeBottom = 8u;

uint2 ColorSize()
{
    uint w, h;
    g_inoutColorReadonly.GetDimensions(w, h);
    return uint2(w, h);
}

float3 LoadColor(int2 p)
{
    float2 size = float2(ColorSize());
    return g_inoutColorReadonly.SampleLevel(g_gather_point_clamp_Sampler, (float2(p) + 0.5) / size, 0).rgb;
}

[numthreads(8, 8, 1)]
void CSCmaa2Prefill(uint3 id : SV_DispatchThreadID)
{
    uint2 size = ColorSize();
    if (all(id.xy == uint2(0, 0)))
    {
        g_workingControlBuffer.Store(0, 0u);
        g_workingControlBuffer.Store(4, 0u);
        g_workingControlBuffer.Store(8, 0u);
    }
    if (id.x >= size.x || id.y >= size.y)
        return;
    g_inoutColorWriteonly[id.xy] = 0u;
    if ((id.x & 1u) == 0u && (id.y & 1u) == 0u)
        g_workingDeferredBlendItemListHeads[id.xy / 2] = CMAA2_LIST_END;
}

// Each thread reads the display-like colours of its quad and a ring of one around it once
// (4 x 4 texels) and judges all the quad's edges from them: an edge mask needs only the 3 x 3
// pixels around its pixel, but forty reads of them each. Block positions are constants once
// the loops unroll, so the block stays in registers. (A shared tile per group is slower on
// the software driver, whose group barriers cost more than the reads they save.)
static float3 s_block[16];
static int2 s_blockBase; // the block's top-left pixel: the quad's top-left minus (1, 1)

// Colour edges are judged on display-like values (square roots of linear light), by the
// largest channel difference. a and b are positions in the block.
float EdgeStrength(int2 a, int2 b, int2 size)
{
    int2 pa = s_blockBase + a, pb = s_blockBase + b;
    if (any(pa < 0) || any(pb < 0) || any(pa >= size) || any(pb >= size))
        return 0.0;
    float3 d = abs(s_block[a.y * 4 + a.x] - s_block[b.y * 4 + b.x]);
    return max(d.r, max(d.g, d.b));
}

// An edge counts when it passes the threshold and no edge of the other orientation meeting
// it at either end is more than twice as strong (local contrast adaptation: texture and
// text detail beside a strong silhouette is left alone). vertical: the edge between p and
// its right neighbour; else between p and the pixel below.
bool IsEdge(int2 p, int2 size, bool vertical)
{
    int2 q = p + (vertical ? int2(1, 0) : int2(0, 1));
    float s = EdgeStrength(p, q, size);
    if (s <= CMAA2_EDGE_THRESHOLD)
        return false;
    int2 n = vertical ? int2(0, 1) : int2(1, 0);
    float m = max(max(EdgeStrength(p, p - n, size), EdgeStrength(q, q - n, size)),
                  max(EdgeStrength(p, p + n, size), EdgeStrength(q, q + n, size)));
    return CMAA2_LOCAL_CONTRAST_FACTOR * s >= m;
}

uint EdgeMask(int2 p, int2 size)
{
    uint m = 0u;
    if (IsEdge(p - int2(1, 0), size, true)) m |= kEdgeLeft;
    if (IsEdge(p - int2(0, 1), size, false)) m |= kEdgeTop;
    if (IsEdge(p, size, true)) m |= kEdgeRight;
    if (IsEdge(p, size, false)) m |= kEdgeBottom;
    return m;
}

[numthreads(14, 14, 1)]
void EdgesColor2x2CS(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    int2 size = int2(ColorSize());
    int2 quad = int2(group.xy) * 14 + int2(thread.xy);
    int2 p = quad * 2;
    if (p.x >= size.x || p.y >= size.y)
        return;
    s_blockBase = p - 1;
    // Texels outside the picture are read clamped and never judged (the strength test
    // checks both ends against the size).
    [unroll] for (int t = 0; t < 16; ++t)
        s_block[t] = sqrt(max(LoadColor(clamp(s_blockBase + int2(t & 3, t >> 2), int2(0, 0), size - 1)), 0.0));
    uint any = 0u;
    [unroll] for (int row = 0; row < 2; ++row)
    {
        if (p.y + row >= size.y)
            continue;
        uint m0 = EdgeMask(int2(1, 1 + row), size);
        uint m1 = p.x + 1 < size.x ? EdgeMask(int2(2, 1 + row), size) : 0u;
        g_workingEdges[uint2(quad.x, p.y + row)] = m0 | (m1 << 4);
        any |= m0 | m1;
    }
    if (any == 0u)
        return;
    uint at;
    g_workingControlBuffer.InterlockedAdd(0, 1u, at);
    if (at < g_ShapeCandidateCapacity)
        g_workingShapeCandidates[at] = uint(quad.x) | (uint(quad.y) << 16);
}

[numthreads(1, 1, 1)]
void ComputeDispatchArgsCS(uint3 group : SV_GroupID)
{
    uint count = 0u;
    if (group.x == 1u)
        count = min(g_workingControlBuffer.Load(0), g_ShapeCandidateCapacity);
    else if (group.y == 1u)
        count = min(g_workingControlBuffer.Load(4), g_BlendLocationCapacity);
    else
        return;
    g_workingExecuteIndirectBuffer.Store3(0, uint3((count + 63u) / 64u, 1u, 1u));
}

uint Edges(int2 p, int2 size)
{
    if (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y)
        return 0u;
    return (g_workingEdges[uint2(p.x / 2, p.y)] >> (4u * uint(p.x & 1))) & 15u;
}

// The revectorised silhouette's height at x on a line of length d, from the crossing
// heights at its ends (only a Z reaches here: they are of opposite signs).
float LineHeight(float x, float d, float h1, float h2)
{
    return lerp(h1, h2, x / d);
}

// Integral of max(-h, 0) (first) and max(h, 0) (second) over [a, a + 1]: the shape is
// straight, so each pixel splits only where it crosses zero.
float2 PixelArea(float a, float d, float h1, float h2)
{
    float2 area = float2(0.0, 0.0);
    float u = a, v = a + 1.0;
    float hu = LineHeight(u, d, h1, h2), hv = LineHeight(v, d, h1, h2);
    if ((hu >= 0.0) == (hv >= 0.0))
    {
        float s = 0.5 * (hu + hv) * (v - u);
        area += s < 0.0 ? float2(-s, 0.0) : float2(0.0, s);
    }
    else
    {
        float z = u + (v - u) * hu / (hu - hv);
        float s1 = 0.5 * hu * (z - u), s2 = 0.5 * hv * (v - z);
        area += s1 < 0.0 ? float2(-s1, 0.0) : float2(0.0, s1);
        area += s2 < 0.0 ? float2(-s2, 0.0) : float2(0.0, s2);
    }
    return area;
}

// The shares of the pixels on both sides of the line through the edge `bit` of pixel p:
// x the pixel below (or right of) the line takes from above (left), y the pixel above
// (left) takes from below (right). along steps along the line, across from p to the pixel
// on the other side; crossBit is the edge that crosses the line at a pixel's start side.
float2 LineShare(int2 p, int2 size, uint bit, int2 along, int2 across, uint crossBit)
{
    int left = 0, right = 0;
    if ((Edges(p, size) & crossBit) == 0u)
        while (left < CMAA2_MAX_LINE && (Edges(p - along * (left + 1), size) & bit) != 0u &&
               (Edges(p - along * left, size) & crossBit) == 0u)
            ++left;
    while (right < CMAA2_MAX_LINE && (Edges(p + along * (right + 1), size) & bit) != 0u &&
           (Edges(p + along * (right + 1), size) & crossBit) == 0u)
        ++right;
    int2 start = p - along * left, end = p + along * (right + 1);
    // Crossing below (on p's side): -0.5; above (the far side): +0.5; both or neither: 0.
    float b1 = (Edges(start, size) & crossBit) != 0u ? 1.0 : 0.0;
    float a1 = (Edges(start + across, size) & crossBit) != 0u ? 1.0 : 0.0;
    float b2 = (Edges(end, size) & crossBit) != 0u ? 1.0 : 0.0;
    float a2 = (Edges(end + across, size) & crossBit) != 0u ? 1.0 : 0.0;
    float h1 = 0.5 * (a1 - b1), h2 = 0.5 * (a2 - b2);
    // Conservative: only a Z (crossings on opposite sides at the two ends) is an aliased
    // slope; an L or a U is as likely a real corner or a thin feature, and keeps its pixels.
    if (h1 * h2 >= 0.0)
        return float2(0.0, 0.0);
    return PixelArea(float(left), float(left + right + 1), h1, h2);
}

uint PackR11G11B10(float3 c)
{
    c = saturate(c);
    return uint(round(c.r * 2047.0)) | (uint(round(c.g * 2047.0)) << 11) | (uint(round(c.b * 1023.0)) << 22);
}

[numthreads(64, 1, 1)]
void ProcessCandidatesCS(uint3 id : SV_DispatchThreadID)
{
    uint count = min(g_workingControlBuffer.Load(0), g_ShapeCandidateCapacity);
    if (id.x >= count)
        return;
    uint packedQuad = g_workingShapeCandidates[id.x];
    int2 quad = int2(packedQuad & 0xFFFFu, packedQuad >> 16);
    int2 size = int2(ColorSize());
    uint itemCapacity, stride;
    g_workingDeferredBlendItemList.GetDimensions(itemCapacity, stride);
    uint head = CMAA2_LIST_END;
    [unroll] for (uint sub = 0u; sub < 4u; ++sub)
    {
        int2 p = quad * 2 + int2(sub & 1u, sub >> 1);
        if (p.x >= size.x || p.y >= size.y)
            continue;
        uint m = Edges(p, size);
        if (m == 0u)
            continue;
        // Each side's share: from the line on top (p below it), at the bottom (p above the
        // line of the pixel below), on the left and on the right.
        float up = (m & kEdgeTop) != 0u ? LineShare(p, size, kEdgeTop, int2(1, 0), int2(0, -1), kEdgeLeft).x : 0.0;
        float down = (m & kEdgeBottom) != 0u
                         ? LineShare(p + int2(0, 1), size, kEdgeTop, int2(1, 0), int2(0, -1), kEdgeLeft).y
                         : 0.0;
        float leftShare = (m & kEdgeLeft) != 0u ? LineShare(p, size, kEdgeLeft, int2(0, 1), int2(-1, 0), kEdgeTop).x : 0.0;
        float rightShare = (m & kEdgeRight) != 0u
                               ? LineShare(p + int2(1, 0), size, kEdgeLeft, int2(0, 1), int2(-1, 0), kEdgeTop).y
                               : 0.0;
        float total = up + down + leftShare + rightShare;
        if (total * 255.0 < 0.5)
            continue;
        float scale = total > 1.0 ? 1.0 / total : 1.0;
        float3 c = LoadColor(p) * (1.0 - total * scale) +
                   scale * (up * LoadColor(p + int2(0, -1)) + down * LoadColor(p + int2(0, 1)) +
                            leftShare * LoadColor(p + int2(-1, 0)) + rightShare * LoadColor(p + int2(1, 0)));
        uint item;
        g_workingControlBuffer.InterlockedAdd(8, 1u, item);
        if (item >= itemCapacity || item >= CMAA2_LIST_END)
            break;
        g_workingDeferredBlendItemList[item] = uint2(PackR11G11B10(c), head | (sub << 30));
        head = item;
    }
    if (head == CMAA2_LIST_END)
        return;
    uint location;
    g_workingControlBuffer.InterlockedAdd(4, 1u, location);
    if (location >= g_BlendLocationCapacity)
        return;
    g_workingDeferredBlendItemListHeads[uint2(quad)] = head;
    g_workingDeferredBlendLocationList[location] = packedQuad;
}

[numthreads(64, 1, 1)]
void DeferredColorApply2x2CS(uint3 id : SV_DispatchThreadID)
{
    uint count = min(g_workingControlBuffer.Load(4), g_BlendLocationCapacity);
    if (id.x >= count)
        return;
    uint packedQuad = g_workingDeferredBlendLocationList[id.x];
    uint2 quad = uint2(packedQuad & 0xFFFFu, packedQuad >> 16);
    uint item = g_workingDeferredBlendItemListHeads[quad];
    [loop] for (int k = 0; k < 4 && item != CMAA2_LIST_END; ++k)
    {
        uint2 entry = g_workingDeferredBlendItemList[item];
        uint sub = entry.y >> 30;
        g_inoutColorWriteonly[quad * 2 + uint2(sub & 1u, sub >> 1)] = entry.x;
        item = entry.y & CMAA2_LIST_END;
    }
}
