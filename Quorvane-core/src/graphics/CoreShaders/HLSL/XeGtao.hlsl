// Ground-truth ambient occlusion (horizon-based, after Jimenez, Wu, Pesce, Jarabo,
// "Practical Real-Time Strategies for Accurate Indirect Occlusion", 2016), in three steps:
//   CSPrefilterDepths  view-space depth of the full frame into a five-level pyramid (each
//                      level the mean of four texels of the one above); a group does 16 x 16.
//   CSMainPass         per AO texel: the view position and a normal from the depths around
//                      it, XE_GTAO_QUALITY_LEVEL's slices (2, 3, 3, 9) of steps (2, 2, 3, 3)
//                      each side, the highest horizon on both sides of every slice (blended
//                      towards the tangent plane past the falloff), and the cosine-weighted
//                      visible arc between them projected onto the normal, as a share of
//                      the arc with nothing in the way; slice angles and step offsets follow
//                      a Hilbert-curve index through the R2 sequence. The bent normal (the
//                      mean visible direction) and the visibility (1 unoccluded) go out as
//                      four 8-bit values in a uint (x, y, z as n * 0.5 + 0.5, visibility),
//                      the depth edges to the four neighbours (four 5-bit weights) into the
//                      edges texture.
//   CSDenoise          a 4-neighbour blur weighted by those edges, the centre weighted by
//                      the blur beta (large beta: no blur); XE_GTAO_DENOISE_FINAL writes the
//                      float final visibility, otherwise another packed term (the bent normal
//                      averaged and renormalised). Two texels a thread.
#include "AoCommon.hlsli"

#ifndef XE_GTAO_QUALITY_LEVEL
#define XE_GTAO_QUALITY_LEVEL 2
#endif
#ifndef XE_GTAO_DENOISE_FINAL
#define XE_GTAO_DENOISE_FINAL 1
#endif

// One slice at the lowest level leaves texels whose slice runs along a crease unshaded
// beyond what the denoise can fill, so the ladder starts at two.
#if XE_GTAO_QUALITY_LEVEL == 0
#define XE_GTAO_SLICES 2
#define XE_GTAO_STEPS 2
#elif XE_GTAO_QUALITY_LEVEL == 1
#define XE_GTAO_SLICES 3
#define XE_GTAO_STEPS 2
#elif XE_GTAO_QUALITY_LEVEL == 2
#define XE_GTAO_SLICES 3
#define XE_GTAO_STEPS 3
#else
#define XE_GTAO_SLICES 9
#define XE_GTAO_STEPS 3
#endif

Texture2D<float> g_srcRawDepth;
RWTexture2D<float> g_outWorkingDepthMIP0;
RWTexture2D<float> g_outWorkingDepthMIP1;
RWTexture2D<float> g_outWorkingDepthMIP2;
RWTexture2D<float> g_outWorkingDepthMIP3;
RWTexture2D<float> g_outWorkingDepthMIP4;

Texture2D<float> g_srcWorkingDepth;
RWTexture2D<uint> g_outWorkingAOTerm;
RWTexture2D<float> g_outWorkingEdges;

Texture2D<uint> g_srcWorkingAOTerm;
Texture2D<float> g_srcWorkingEdges;
#if XE_GTAO_DENOISE_FINAL
RWTexture2D<float> g_outFinalAOTerm;
#else
RWTexture2D<uint> g_outFinalAOTerm;
#endif

groupshared float g_mipCache[8][8];

void StoreMip(uint level, int2 p, float v)
{
    int2 size = max(g_ViewportSize >> level, int2(1, 1));
    if (any(p >= size))
        return;
    if (level == 1) g_outWorkingDepthMIP1[p] = v;
    else if (level == 2) g_outWorkingDepthMIP2[p] = v;
    else if (level == 3) g_outWorkingDepthMIP3[p] = v;
    else g_outWorkingDepthMIP4[p] = v;
}

[numthreads(8, 8, 1)]
void CSPrefilterDepths(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID)
{
    int2 base = int2(group.xy * 16 + thread.xy * 2);
    float sum = 0.0;
    [unroll] for (int k = 0; k < 4; ++k)
    {
        int2 p = base + int2(k & 1, k >> 1);
        int2 q = min(p, g_ViewportSize - 1);
        float z = ViewDepthFromRaw(g_srcRawDepth.Load(int3(q, 0)));
        if (all(p < g_ViewportSize))
            g_outWorkingDepthMIP0[p] = z;
        sum += z;
    }
    float level1 = sum * 0.25;
    StoreMip(1, base / 2, level1);
    g_mipCache[thread.x][thread.y] = level1;
    GroupMemoryBarrierWithGroupSync();
    [unroll] for (uint level = 2; level <= 4; ++level)
    {
        uint span = 1u << (level - 1);  // threads of the group per texel of this level
        bool owner = (thread.x % span) == 0 && (thread.y % span) == 0;
        float v = 0.0;
        if (owner)
        {
            uint h = span / 2;
            v = 0.25 * (g_mipCache[thread.x][thread.y] + g_mipCache[thread.x + h][thread.y] +
                        g_mipCache[thread.x][thread.y + h] + g_mipCache[thread.x + h][thread.y + h]);
        }
        GroupMemoryBarrierWithGroupSync();
        if (owner)
        {
            g_mipCache[thread.x][thread.y] = v;
            StoreMip(level, int2(group.xy * (16u >> level)) + int2(thread.xy / span), v);
        }
        GroupMemoryBarrierWithGroupSync();
    }
}

float DepthAt(float2 uv, float mip)
{
    return g_srcWorkingDepth.SampleLevel(g_pointClamp, uv, mip);
}

float3 ViewAt(float2 uv, float mip)
{
    return ViewPosition(uv, DepthAt(uv, mip));
}

// Weights 0 (a depth break) to 1 (the same surface) towards the left, right, top and bottom
// neighbours; a steady slope is not a break.
float4 DepthEdges(float c, float l, float r, float t, float b)
{
    float4 d = float4(l, r, t, b) - c;
    float slopeX = 0.5 * (d.y - d.x), slopeY = 0.5 * (d.w - d.z);
    float4 planar = d - float4(-slopeX, slopeX, -slopeY, slopeY);
    float4 off = min(abs(d), abs(planar));
    return saturate(1.25 - off / (0.02 * c));
}

float PackEdges(float4 e)
{
    uint4 q = uint4(round(saturate(e) * 31.0));
    return float(q.x | (q.y << 5) | (q.z << 10) | (q.w << 15));
}

float4 UnpackEdges(float packed)
{
    uint v = uint(packed);
    return float4(v & 31u, (v >> 5) & 31u, (v >> 10) & 31u, (v >> 15) & 31u) / 31.0;
}

// Position of p along a Hilbert curve over a 64 x 64 tile: texels close on the curve are
// close on screen, so consecutive indices of a low-discrepancy sequence land far apart
// only between distant texels.
uint HilbertIndex(uint2 p)
{
    uint x = p.x & 63u, y = p.y & 63u, d = 0u;
    [unroll] for (uint s = 32u; s > 0u; s >>= 1u)
    {
        uint rx = (x & s) > 0u ? 1u : 0u, ry = (y & s) > 0u ? 1u : 0u;
        d += s * s * ((3u * rx) ^ ry);
        if (ry == 0u)
        {
            if (rx == 1u)
            {
                x = 63u - x;
                y = 63u - y;
            }
            uint t = x;
            x = y;
            y = t;
        }
    }
    return d;
}

// Slice (x) and step (y) noise: the curve index, moved on by the noise index, through the
// R2 sequence (powers of the inverse plastic number).
float2 SpatioTemporalNoise(uint2 p)
{
    uint index = HilbertIndex(p) + 288u * (uint(g_NoiseIndex) % 64u);
    return frac(0.5 + float(index) * float2(0.75487766624669276, 0.56984029099805327));
}

// Cosine-weighted visible directions of one side of a slice, theta from 0 to h (either
// sign), integrated with the |sin theta| measure of the slice: (along the slice direction,
// along the view vector). Both sides come out as the same difference of antiderivatives.
float2 BentArc(float h, float n)
{
    float cn = cos(n), sn = sin(n);
    float s0 = sin(h), c0 = cos(h);
    float ix = cn * s0 * s0 * s0 / 3.0 + sn * (-c0 + c0 * c0 * c0 / 3.0) - sn * (-2.0 / 3.0);
    float iz = -cn * c0 * c0 * c0 / 3.0 + sn * s0 * s0 * s0 / 3.0 + cn / 3.0;
    return float2(ix, iz);
}

uint PackTerm(float visibility, float3 bent)
{
    uint4 q = uint4(round(saturate(float4(bent * 0.5 + 0.5, visibility)) * 255.0));
    return q.x | (q.y << 8) | (q.z << 16) | (q.w << 24);
}

float4 UnpackTerm(uint v)
{
    float4 f = float4(v & 255u, (v >> 8) & 255u, (v >> 16) & 255u, v >> 24) / 255.0;
    return float4(f.xyz * 2.0 - 1.0, f.w);
}

[numthreads(8, 8, 1)]
void CSMainPass(uint3 id : SV_DispatchThreadID)
{
    int2 p = int2(id.xy);
    if (any(p >= g_ViewportSize))
        return;
    float2 px = g_ViewportPixelSize;
    float2 uv = (float2(p) + 0.5) * px;
    float3 c = ViewAt(uv, 0);
    float3 l = ViewAt(uv - float2(px.x, 0), 0), r = ViewAt(uv + float2(px.x, 0), 0);
    float3 t = ViewAt(uv - float2(0, px.y), 0), b = ViewAt(uv + float2(0, px.y), 0);
    g_outWorkingEdges[p] = PackEdges(DepthEdges(c.z, l.z, r.z, t.z, b.z));
    float3 normal = FacingNormal(c, SameSurfaceStep(c, l, r), SameSurfaceStep(c, t, b));
    float3 viewVec = normalize(-c);

    float radius = g_EffectRadius * g_RadiusMultiplier;
    float falloffRange = g_EffectFalloffRange * radius;
    float falloffFrom = radius - falloffRange;
    // Pixels the radius spans at this depth.
    float screenRadius = radius / max(g_NDCToViewMul_x_PixelSize.x * c.z, 1e-6);
    float2 noise = SpatioTemporalNoise(uint2(p));

    float visibility = 0.0, unoccluded = 0.0;
    float3 bent = float3(0.0, 0.0, 0.0);
    [loop] for (int slice = 0; slice < XE_GTAO_SLICES; ++slice)
    {
        float phi = (float(slice) + noise.x) * kAoPi / float(XE_GTAO_SLICES);
        float2 omega = float2(cos(phi), sin(phi));  // screen direction, y down
        float3 dir = float3(omega.x, -omega.y, 0.0);
        float3 ortho = dir - dot(dir, viewVec) * viewVec;
        float3 axis = normalize(cross(ortho, viewVec));
        float3 projN = normal - axis * dot(normal, axis);
        float projLen = length(projN);
        float cosN = saturate(dot(projN, viewVec) / max(projLen, 1e-6));
        float n = (dot(ortho, projN) < 0.0 ? -1.0 : 1.0) * acos(cosN);
        float lowCos0 = cos(n + 0.5 * kAoPi), lowCos1 = cos(n - 0.5 * kAoPi);
        float horizon0 = lowCos0, horizon1 = lowCos1;
        [loop] for (int step = 0; step < XE_GTAO_STEPS; ++step)
        {
            float s = (float(step) + noise.y) / float(XE_GTAO_STEPS);
            s = pow(s, g_SampleDistributionPower);
            // Every sample moves out by 1.5 pixels rather than clamping there: a pile of
            // samples on the neighbouring texel reads a sloping floor's depth steps as
            // occlusion and darkens open ground.
            float dist = s * screenRadius + 1.5;
            float mip = clamp(log2(dist) - g_DepthMIPSamplingOffset, 0.0, 4.0);
            float2 offset = omega * dist * px;
            float3 d0 = ViewAt(uv + offset, mip) - c;
            float3 d1 = ViewAt(uv - offset, mip) - c;
            float len0 = length(d0), len1 = length(d1);
            float w0 = saturate((falloffFrom + falloffRange - len0) / falloffRange);
            float w1 = saturate((falloffFrom + falloffRange - len1) / falloffRange);
            horizon0 = max(horizon0, lerp(lowCos0, dot(d0 / max(len0, 1e-6), viewVec), w0));
            horizon1 = max(horizon1, lerp(lowCos1, dot(d1 / max(len1, 1e-6), viewVec), w1));
        }
        float h0 = -acos(clamp(horizon1, -1.0, 1.0));
        float h1 = acos(clamp(horizon0, -1.0, 1.0));
        h0 = n + clamp(h0 - n, -0.5 * kAoPi, 0.5 * kAoPi);
        h1 = n + clamp(h1 - n, -0.5 * kAoPi, 0.5 * kAoPi);
        // The visible arc's cosine-weighted integral on each side of the normal.
        float arc0 = (cosN + 2.0 * h0 * sin(n) - cos(2.0 * h0 - n)) * 0.25;
        float arc1 = (cosN + 2.0 * h1 * sin(n) - cos(2.0 * h1 - n)) * 0.25;
        // Relative to the same slice with nothing in the way, so a plane seen at an angle
        // keeps a visibility of 1.
        float open = cosN + n * sin(n);
        visibility += projLen * (arc0 + arc1);
        unoccluded += projLen * open;
        // The bent normal: the mean visible direction, in the slice's plane.
        float2 b = BentArc(h1, n) + BentArc(h0, n);
        float3 orthoDir = ortho / max(length(ortho), 1e-6);
        bent += projLen * (b.x * orthoDir + b.y * viewVec);
    }
    visibility = saturate(visibility / max(unoccluded, 1e-6));
    visibility = max(pow(visibility, g_FinalValuePower), 0.03);
    float bentLen = length(bent);
    bent = bentLen > 1e-6 ? bent / bentLen : normal;
    g_outWorkingAOTerm[p] = PackTerm(visibility, bent);
}

float4 TermAt(int2 p)
{
    p = clamp(p, int2(0, 0), g_ViewportSize - 1);
    return UnpackTerm(g_srcWorkingAOTerm.Load(int3(p, 0)));
}

[numthreads(8, 8, 1)]
void CSDenoise(uint3 id : SV_DispatchThreadID)
{
    [unroll] for (int k = 0; k < 2; ++k)
    {
        int2 p = int2(id.x * 2 + k, id.y);
        if (any(p >= g_ViewportSize))
            continue;
        float4 e = UnpackEdges(g_srcWorkingEdges.Load(int3(p, 0)));
        // A neighbour off the frame has no weight.
        if (p.x == 0) e.x = 0.0;
        if (p.x + 1 >= g_ViewportSize.x) e.y = 0.0;
        if (p.y == 0) e.z = 0.0;
        if (p.y + 1 >= g_ViewportSize.y) e.w = 0.0;
        float beta = g_DenoiseBlurBeta;
        float4 sum = beta * TermAt(p) + e.x * TermAt(p + int2(-1, 0)) + e.y * TermAt(p + int2(1, 0)) +
                     e.z * TermAt(p + int2(0, -1)) + e.w * TermAt(p + int2(0, 1));
        float4 v = sum / (beta + e.x + e.y + e.z + e.w);
#if XE_GTAO_DENOISE_FINAL
        g_outFinalAOTerm[p] = v.w;
#else
        float len = length(v.xyz);
        g_outFinalAOTerm[p] = PackTerm(v.w, len > 1e-6 ? v.xyz / len : v.xyz);
#endif
    }
}
