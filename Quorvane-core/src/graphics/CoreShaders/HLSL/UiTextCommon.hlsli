// The vertex stage and pass helpers the UI text shaders share.
//
// The glyph (UI_TEXT_SCREEN: vertex inputs ATTRIB0..7; UI_TEXT_WORLD: ten 32-bit words of
// uiTextInstances per glyph, read by SV_InstanceID):
//   x, y, w, h       glyph box, packed canvas fractions
//   u0, v0, u1, v1   the glyph's rectangle in its atlas or mask page
//   colour           RGBA8 display values
//   pivot x, pivot y packed canvas fractions: the text element's rotation pivot
//   rotation (65536 a turn, applied when style bit 0 is set), canvas
//   atlas, style (bit 0 rotated, bit 2 shadow pass, bit 6 leaning as a synthesised oblique;
//   high byte the weight offset x 256 in pixels as a signed byte)
//   entity key
//   context (paint-context index), blur (shadow blur radius x 8, pixels)
// "UiTextScreen" is the "UiScreen" block followed by the pass parameters (edge offset in
// field units, sharpness, distance range in atlas texels or 0, unused).
// LCD passes (UI_TEXT_LCD): "UiTextPass" names the pass, 1 keep (the target is multiplied
// by 1 - coverage x alpha per channel) or 2 add (colour x coverage x alpha is added); the
// three coverages are corrected through "UiTextLcdGamma", eight rows of 256 bytes, the row
// chosen by the colour's luminance in eight levels.
#include "UiCommon.hlsli"

#ifdef UI_TEXT_WORLD
#include "Common.hlsli"
// The scene camera's block: P, V, V x P, V x P without translation.
cbuffer Matrices
{
    row_major float4x4 g_Proj;
    row_major float4x4 g_View;
    row_major float4x4 g_ViewProj;
    row_major float4x4 g_ViewProjNoTranslation;
};
StructuredBuffer<uint> uiTextInstances;
StructuredBuffer<float4> uiTextCanvases;
#else
cbuffer UiTextScreen
{
    float4 g_Target;
    float4 g_Canvases[UI_MAX_CANVASES];
    float4 g_TextParams;
};
#endif

StructuredBuffer<PaintContextGpu> uiTextPaintContexts;

#ifdef UI_TEXT_LCD
cbuffer UiTextPass
{
    uint4 g_Pass;
};
cbuffer UiTextLcdGamma
{
    uint4 g_LcdGamma[128];
};

float LcdCorrect(float coverage, uint level)
{
    uint i = level * 256u + uint(saturate(coverage) * 255.0 + 0.5);
    uint word = g_LcdGamma[i >> 4][(i >> 2) & 3u];
    return float((word >> ((i & 3u) * 8u)) & 255u) / 255.0;
}

// The output of an LCD pass for per-channel coverage cov and the glyph colour c (alpha in
// c.a): keep gives the factor the target is multiplied by, add what is added to it.
float4 LcdPassOutput(float3 cov, float4 display, bool displayLayer)
{
    uint level = uint(saturate(dot(display.rgb, float3(0.2126, 0.7152, 0.0722))) * 7.0 + 0.5);
    cov = float3(LcdCorrect(cov.r, level), LcdCorrect(cov.g, level), LcdCorrect(cov.b, level)) * display.a;
    if (g_Pass.x == 1u)
        return float4(1.0 - cov, 1.0);
    float3 colour = displayLayer ? display.rgb : DisplayToLinear(display.rgb);
    return float4(colour * cov, (cov.r + cov.g + cov.b) / 3.0);
}
#endif

struct GlyphInstance
{
    float4 rect : ATTRIB0;
    float4 uvRect : ATTRIB1;
    float4 colour : ATTRIB2;
    float2 pivot : ATTRIB3;
    uint2 rotCanvas : ATTRIB4;
    uint2 atlasStyle : ATTRIB5;
    uint entity : ATTRIB6;
    uint2 contextBlur : ATTRIB7;
};

struct TextVSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
    float4 colour : COLOR0;
    float2 canvasPos : TEXCOORD1;
    nointerpolation uint3 styleContextBlur : TEXCOORD2;
    nointerpolation float4 clipSquare : TEXCOORD3;  // the context's clip (UiCommon.hlsli)
    nointerpolation float4 clipRest : TEXCOORD4;
};

GlyphInstance LoadGlyph(uint index)
{
    GlyphInstance g = (GlyphInstance)0;
#ifdef UI_TEXT_WORLD
    uint b = index * 10u;
    uint w0 = uiTextInstances[b], w1 = uiTextInstances[b + 1], w2 = uiTextInstances[b + 2], w3 = uiTextInstances[b + 3];
    g.rect = float4(w0 & 65535u, w0 >> 16, w1 & 65535u, w1 >> 16) / 65535.0;
    g.uvRect = float4(w2 & 65535u, w2 >> 16, w3 & 65535u, w3 >> 16) / 65535.0;
    uint c = uiTextInstances[b + 4];
    g.colour = float4(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24) / 255.0;
    uint w5 = uiTextInstances[b + 5], w6 = uiTextInstances[b + 6], w7 = uiTextInstances[b + 7];
    g.pivot = float2(w5 & 65535u, w5 >> 16) / 65535.0;
    g.rotCanvas = uint2(w6 & 65535u, w6 >> 16);
    g.atlasStyle = uint2(w7 & 65535u, w7 >> 16);
    g.entity = uiTextInstances[b + 8];
    uint w9 = uiTextInstances[b + 9];
    g.contextBlur = uint2(w9 & 65535u, w9 >> 16);
#endif
    return g;
}

TextVSOut BuildGlyph(GlyphInstance g, uint vid)
{
    TextVSOut o = (TextVSOut)0;
#ifdef UI_TEXT_WORLD
    float4 c0 = uiTextCanvases[g.rotCanvas.y * 3u];
    float4 c1 = uiTextCanvases[g.rotCanvas.y * 3u + 1u];
    float4 c2 = uiTextCanvases[g.rotCanvas.y * 3u + 2u];
    float2 canvasPx = max(float2(c0.w, c1.w), float2(1.0, 1.0));
#else
    float2 canvasPx = max(g_Canvases[min(g.rotCanvas.y, uint(UI_MAX_CANVASES - 1))].xy, float2(1.0, 1.0));
#endif
    float2 origin = float2(UnpackCanvasFraction(g.rect.x), UnpackCanvasFraction(g.rect.y));
    float2 size = float2(UnpackCanvasFraction(g.rect.z), UnpackCanvasFraction(g.rect.w));
    float2 corner = QuadCorner(vid);
    float2 px = (origin + size * corner) * canvasPx;
    // A synthesised oblique (style bit 6): the quad leans by the slant of the glyph masks'
    // synthesised obliques (MaskRaster.h) about its middle row.
    if ((g.atlasStyle.y & 64u) != 0u)
        px.x += 0.25 * ((origin.y + size.y * 0.5) * canvasPx.y - px.y);
    if ((g.atlasStyle.y & 1u) != 0u)
    {
        float2 pivot = float2(UnpackCanvasFraction(g.pivot.x), UnpackCanvasFraction(g.pivot.y)) * canvasPx;
        px = RotateAbout(px, pivot, g.rotCanvas.x);
    }
    PaintContextGpu pc = uiTextPaintContexts[g.contextBlur.x];
    float2 p = ApplyPaintTransform(pc, px / canvasPx);
#ifdef UI_TEXT_WORLD
    float2 cpx = p * canvasPx;
    o.pos = EngineToDeviceClip(mul(float4(c0.xyz + c1.xyz * cpx.x + c2.xyz * cpx.y, 1.0), g_ViewProj));
#else
    o.pos = float4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
#endif
    o.uv = lerp(g.uvRect.xy, g.uvRect.zw, corner);
    o.colour = g.colour;
    o.canvasPos = p;
    o.styleContextBlur = uint3(g.atlasStyle.y, g.contextBlur.x, g.contextBlur.y);
    o.clipSquare = pc.m2;
    o.clipRest = ClipRest(pc);
    return o;
}

#ifdef UI_TEXT_WORLD
TextVSOut VSMain(uint vid : SV_VertexID, uint iid : SV_InstanceID)
{
    return BuildGlyph(LoadGlyph(iid), vid);
}
#else
TextVSOut VSMain(GlyphInstance g, uint vid : SV_VertexID)
{
    return BuildGlyph(g, vid);
}
#endif

float TextClip(TextVSOut i)
{
    return ClipCoverage(i.clipSquare, i.clipRest, i.canvasPos);
}
