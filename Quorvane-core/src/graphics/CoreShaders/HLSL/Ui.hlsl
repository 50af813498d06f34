// UI element quads: one 40-byte instance per quad, four vertices as a triangle strip
// (corner 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right).
//
// The instance (UI_SCREEN: vertex inputs ATTRIB0..7; UI_WORLD: ten 32-bit words of
// uiInstances per instance, read by SV_InstanceID):
//   x, y, w, h       packed canvas fractions (see UiCommon.hlsli)
//   u0, v0, u1, v1   texture rectangle
//   colour           RGBA8 display values, red in the low byte
//   rotation         65536 a turn, about the pivot; context: paint-context index
//   canvas, texture slot (the bindless slot, USE_BINDLESS only)
//   pivot x, pivot y (0..255 of the size), flags, corner radius (canvas pixels)
//   slice            nine-slice insets left, top, right, bottom in texture pixels
//   entity key
// Flags: bit 0 textured, bit 1 nine-slice, bit 2 rounded corners, bit 3 not pixel-snapped
// (unset: the quad's edges are rounded to whole target pixels), bit 4 paint raster layer
// (drawn as a textured quad), bit 5 a border's corner piece: the quad is the padding box's
// corner outside its quarter ellipse (the quad's size), or with pivot y's bit 2 the ring of
// a border box's corner between its outer curve (the quad's size) and inner one; pivot x
// names the corner (0 top-left, clockwise), pivot y's low bits the half kept of the split
// from the border box's corner (0 both, 1 the top or bottom side's, 2 the left or right
// side's) and the slice's first two bytes the vertical and horizontal sides' widths.
//
// "UiScreen" holds the target size, its reciprocals and one (width, height, 0, 0) slot per
// canvas. World canvases ("uiCanvases", three float4 each): origin and width, the world
// step of one canvas pixel to the right and the height, the step one pixel down; the
// quad's canvas pixels land at origin + x step * x + y step * y, then the scene camera's
// V x P (the third matrix of "Matrices", rows multiplied from the left) projects them and
// the engine's clip depth is mapped to the device's, as the scene meshes are.
//
// Lean screen variants for batches that bind the white stand-in, whose samples are all 1:
// UI_QUAD_UNTEXTURED leaves out the texture (a batch without a texture) and
// UI_QUAD_BOX_CLIP the clip mask (a batch without one), keeping the box test. A software
// rasteriser runs a sample for every pixel whether or not a branch takes it.
#ifdef UI_QUAD_BOX_CLIP
#define UI_NO_CLIP_MASK 1
#endif
#include "UiCommon.hlsli"

#ifdef UI_WORLD
#include "Common.hlsli"
// The scene camera's block: P, V, V x P, V x P without translation.
cbuffer Matrices
{
    row_major float4x4 g_Proj;
    row_major float4x4 g_View;
    row_major float4x4 g_ViewProj;
    row_major float4x4 g_ViewProjNoTranslation;
};
StructuredBuffer<uint> uiInstances;
StructuredBuffer<float4> uiCanvases;
#else
cbuffer UiScreen
{
    float4 g_Target;  // width, height, 1 / width, 1 / height
    float4 g_Canvases[UI_MAX_CANVASES];
};
#endif

StructuredBuffer<PaintContextGpu> uiPaintContexts;

#ifdef USE_BINDLESS
Texture2D g_Textures[];
SamplerState texSampler_sampler;
#elif !defined(UI_QUAD_UNTEXTURED)
Texture2D texSampler;
SamplerState texSampler_sampler;
#endif

struct QuadInstance
{
    float4 rect : ATTRIB0;
    float4 uvRect : ATTRIB1;
    float4 colour : ATTRIB2;
    uint2 rotContext : ATTRIB3;
    uint2 canvasSlot : ATTRIB4;
    uint4 pivotFlagsCorner : ATTRIB5;
    uint4 slice : ATTRIB6;
    uint entity : ATTRIB7;
};

struct VSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
    float4 colour : COLOR0;
    float2 localPx : TEXCOORD1;  // canvas pixels from the rect's top-left corner
    float2 canvasPos : TEXCOORD2;  // canvas fractions after the paint transform
    nointerpolation float2 sizePx : TEXCOORD3;
    nointerpolation float4 uvRect : TEXCOORD4;
    nointerpolation uint4 slice : TEXCOORD5;
    nointerpolation uint3 flagsCornerContext : TEXCOORD6;
    nointerpolation uint slot : TEXCOORD7;
    nointerpolation float4 clipSquare : TEXCOORD8;  // the context's clip (UiCommon.hlsli)
    nointerpolation float4 clipRest : TEXCOORD9;
};

float4 UnpackRgba8(uint c)
{
    return float4(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24) / 255.0;
}

QuadInstance LoadInstance(uint index)
{
    QuadInstance q = (QuadInstance)0;
#ifdef UI_WORLD
    uint b = index * 10u;
    uint w0 = uiInstances[b], w1 = uiInstances[b + 1], w2 = uiInstances[b + 2], w3 = uiInstances[b + 3];
    q.rect = float4(w0 & 65535u, w0 >> 16, w1 & 65535u, w1 >> 16) / 65535.0;
    q.uvRect = float4(w2 & 65535u, w2 >> 16, w3 & 65535u, w3 >> 16) / 65535.0;
    q.colour = UnpackRgba8(uiInstances[b + 4]);
    uint w5 = uiInstances[b + 5], w6 = uiInstances[b + 6], w7 = uiInstances[b + 7], w8 = uiInstances[b + 8];
    q.rotContext = uint2(w5 & 65535u, w5 >> 16);
    q.canvasSlot = uint2(w6 & 65535u, w6 >> 16);
    q.pivotFlagsCorner = uint4(w7 & 255u, (w7 >> 8) & 255u, (w7 >> 16) & 255u, w7 >> 24);
    q.slice = uint4(w8 & 255u, (w8 >> 8) & 255u, (w8 >> 16) & 255u, w8 >> 24);
    q.entity = uiInstances[b + 9];
#endif
    return q;
}

VSOut BuildQuad(QuadInstance q, uint vid)
{
    VSOut o = (VSOut)0;
    uint canvas = min(q.canvasSlot.x, uint(UI_MAX_CANVASES - 1));
#ifdef UI_WORLD
    float4 c0 = uiCanvases[q.canvasSlot.x * 3u];
    float4 c1 = uiCanvases[q.canvasSlot.x * 3u + 1u];
    float4 c2 = uiCanvases[q.canvasSlot.x * 3u + 2u];
    float2 canvasPx = float2(c0.w, c1.w);
#else
    float2 canvasPx = g_Canvases[canvas].xy;
#endif
    canvasPx = max(canvasPx, float2(1.0, 1.0));
    float2 origin = float2(UnpackCanvasFraction(q.rect.x), UnpackCanvasFraction(q.rect.y));
    float2 size = float2(UnpackCanvasFraction(q.rect.z), UnpackCanvasFraction(q.rect.w));
    float2 corner = QuadCorner(vid);
    float2 pivot = origin + size * (float2(q.pivotFlagsCorner.xy) / 255.0);
    float2 px = RotateAbout((origin + size * corner) * canvasPx, pivot * canvasPx, q.rotContext.x);
    PaintContextGpu pc = uiPaintContexts[q.rotContext.y];
    float2 p = ApplyPaintTransform(pc, px / canvasPx);
    uint flags = q.pivotFlagsCorner.z;
#ifdef UI_WORLD
    float2 cpx = p * canvasPx;
    float3 world = c0.xyz + c1.xyz * cpx.x + c2.xyz * cpx.y;
    o.pos = EngineToDeviceClip(mul(float4(world, 1.0), g_ViewProj));
#else
    if ((flags & 8u) == 0u)
        p = round(p * g_Target.xy) * g_Target.zw;
    o.pos = float4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
#endif
    o.uv = lerp(q.uvRect.xy, q.uvRect.zw, corner);
    o.colour = q.colour;
    o.sizePx = size * canvasPx;
    o.localPx = corner * o.sizePx;
    o.canvasPos = p;
    o.uvRect = q.uvRect;
    o.slice = q.slice;
    o.flagsCornerContext = uint3(flags | (q.pivotFlagsCorner.x << 8) | (q.pivotFlagsCorner.y << 16), q.pivotFlagsCorner.w,
                                 q.rotContext.y);
    o.slot = q.canvasSlot.y;
    o.clipSquare = pc.m2;
    o.clipRest = ClipRest(pc);
    return o;
}

#ifdef UI_WORLD
VSOut VSMain(uint vid : SV_VertexID, uint iid : SV_InstanceID)
{
    return BuildQuad(LoadInstance(iid), vid);
}
#else
VSOut VSMain(QuadInstance q, uint vid : SV_VertexID)
{
    return BuildQuad(q, vid);
}
#endif

// One axis of a nine-slice: l within a rect of s pixels, insets a and b, a texture span of
// t pixels; returns the texture pixel.
float SliceAxis(float l, float s, float a, float b, float t)
{
    if (l < a)
        return l;
    if (l > s - b)
        return t - (s - l);
    return a + (l - a) / max(s - a - b, 1e-4) * max(t - a - b, 0.0);
}

float RoundedCoverage(float2 localPx, float2 sizePx, float radius)
{
    float r = min(radius, 0.5 * min(sizePx.x, sizePx.y));
    float2 q = abs(localPx - 0.5 * sizePx) - (0.5 * sizePx - r);
    float d = length(max(q, 0.0)) - r;
    return saturate(0.5 - d);
}

// Signed distance in pixels outside the quarter ellipse of radii r whose centre is r from
// the box corner's side (p measured from it, growing towards the box's middle); a point
// past the centre on either axis is deep inside.
float CornerEllipseDistance(float2 p, float2 r)
{
    r = max(r, float2(1e-3, 1e-3));
    float2 q = (r - p) / r;  // the centre's offset in radii
    if (q.x < 0.0 || q.y < 0.0)
        return -1e3;
    float k = length(q);
    // The level k = 1 over its gradient's length: distance in pixels near the curve.
    return k < 0.5 ? -1e3 : (k - 1.0) * k / max(length(q / r), 1e-6);
}

// A border's corner piece (see the flags above). The piece: 1 outside the quarter ellipse
// whose centre is the quad's corner towards the box's middle. The ring (half + 4): the
// quad is the border box's corner; 1 inside the outer curve (the quad's size) and outside
// the inner one (the size less the widths).
float CornerPieceCoverage(float2 localPx, float2 sizePx, uint corner, uint half, float2 widths)
{
    bool right = corner == 1u || corner == 2u, bottom = corner >= 2u;
    // From the box corner's side: x and y grow towards the box's middle.
    float2 p = float2(right ? sizePx.x - localPx.x : localPx.x, bottom ? sizePx.y - localPx.y : localPx.y);
    bool ring = (half & 4u) != 0u;
    half &= 3u;
    float c;
    float2 b;  // from the border box's corner
    if (ring)
    {
        b = p;
        float2 inner = sizePx - widths;
        float outside = (inner.x > 0.0 && inner.y > 0.0) ? saturate(0.5 + CornerEllipseDistance(p - widths, inner))
                                                         : ((p.x < widths.x || p.y < widths.y) ? 1.0 : 0.0);
        c = saturate(0.5 - CornerEllipseDistance(p, sizePx)) * outside;
    }
    else
    {
        b = p + widths;
        c = saturate(0.5 + CornerEllipseDistance(p, sizePx));
    }
    if (half != 0u)
    {
        // The line from the border box's corner through the padding box's corner.
        float s = b.x * widths.y - b.y * widths.x;  // > 0 on the horizontal side's half
        float keep = half == 1u ? s : -s;
        c *= saturate(0.5 + keep / max(length(widths), 1e-3));
    }
    return c;
}

#ifndef UI_QUAD_UNTEXTURED
float4 SampleTexture(VSOut i, float2 uv)
{
#ifdef USE_BINDLESS
#if TEXTURES_NONUNIFORM_INDEXING
    return g_Textures[NonUniformResourceIndex(i.slot)].Sample(texSampler_sampler, uv);
#else
    return g_Textures[i.slot].Sample(texSampler_sampler, uv);
#endif
#else
    return texSampler.Sample(texSampler_sampler, uv);
#endif
}
#endif

float4 PSMain(VSOut i) : SV_TARGET
{
    uint flags = i.flagsCornerContext.x & 255u;
    float4 c = float4(DisplayToLinear(i.colour.rgb), i.colour.a);
#ifndef UI_QUAD_UNTEXTURED
    if ((flags & 17u) != 0u)
    {
        float2 uv = i.uv;
        if ((flags & 2u) != 0u)
        {
            float w, h;
#ifdef USE_BINDLESS
            g_Textures[i.slot].GetDimensions(w, h);
#else
            texSampler.GetDimensions(w, h);
#endif
            float2 tex = float2(w, h);
            float2 span = abs(i.uvRect.zw - i.uvRect.xy) * tex;
            float2 t = float2(SliceAxis(i.localPx.x, i.sizePx.x, float(i.slice.x), float(i.slice.z), span.x),
                              SliceAxis(i.localPx.y, i.sizePx.y, float(i.slice.y), float(i.slice.w), span.y));
            uv = i.uvRect.xy + t / tex;
        }
        c *= SampleTexture(i, uv);
    }
#endif
    float coverage = 1.0;
    if ((flags & 4u) != 0u)
        coverage *= RoundedCoverage(i.localPx, i.sizePx, float(i.flagsCornerContext.y));
    if ((flags & 32u) != 0u)
        coverage *= CornerPieceCoverage(i.localPx, i.sizePx, (i.flagsCornerContext.x >> 8) & 255u,
                                        (i.flagsCornerContext.x >> 16) & 255u, float2(i.slice.xy));
#ifdef UI_QUAD_BOX_CLIP
    coverage *= ClipBoxCoverage(i.clipSquare, i.clipRest, i.canvasPos);
#else
    coverage *= ClipCoverage(i.clipSquare, i.clipRest, i.canvasPos);
#endif
    c.a *= coverage;
#ifdef UI_DISPLAY_LAYER
    c.rgb = LinearToDisplay(c.rgb);
#endif
    return c;
}
