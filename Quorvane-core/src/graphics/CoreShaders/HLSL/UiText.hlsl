// UI text from single-channel signed-distance atlases: a texel holds 128 + 255 / range x d,
// d the distance in atlas texels to the outline, positive inside. The coverage ramps over
// one target pixel around the outline: the field's change per target pixel comes from the
// distance range in "UiTextScreen" (its third pass parameter) when that is positive, else
// from the field's own screen-space derivative. Glyph records, the LCD passes and the
// world variant: UiTextCommon.hlsli. UI_DISPLAY_LAYER writes display values.
#include "UiTextCommon.hlsli"

Texture2D atlasSampler;
SamplerState atlasSampler_sampler;

float4 TextParams()
{
#ifdef UI_TEXT_WORLD
    return float4(0.0, 1.0, 0.0, 0.0);
#else
    return g_TextParams;
#endif
}

// Coverage of the field at uv; style carries the weight offset and the shadow flag.
float FieldCoverage(float2 uv, uint style, float blurPx)
{
    float4 params = TextParams();
    float s = atlasSampler.SampleLevel(atlasSampler_sampler, uv, 0).r;
    float perPixel;
    if (params.z > 0.0)
    {
        float w, h;
        atlasSampler.GetDimensions(w, h);
        float2 texelsPerPixel = fwidth(uv * float2(w, h));
        perPixel = max(texelsPerPixel.x, texelsPerPixel.y) / params.z;
    }
    else
    {
        perPixel = fwidth(s);
    }
    perPixel = max(perPixel, 1e-5);
    float weightPx = float(int(style << 16) >> 24) / 256.0;
    float dist = s - 128.0 / 255.0 + params.x + weightPx * perPixel;
    float ramp = perPixel * (1.0 + 2.0 * blurPx) / max(params.y, 1e-3);
    return saturate(dist / ramp + 0.5);
}

float4 PSMain(TextVSOut i) : SV_TARGET
{
    uint style = i.styleContextBlur.x;
    float blurPx = (style & 4u) != 0u ? float(i.styleContextBlur.z) / 8.0 : 0.0;
    float clip = TextClip(i);
#ifdef UI_TEXT_LCD
    float2 step = ddx(i.uv) / 3.0;
    float3 cov = float3(FieldCoverage(i.uv - step, style, blurPx), FieldCoverage(i.uv, style, blurPx),
                        FieldCoverage(i.uv + step, style, blurPx)) * clip;
#ifdef UI_DISPLAY_LAYER
    return LcdPassOutput(cov, i.colour, true);
#else
    return LcdPassOutput(cov, i.colour, false);
#endif
#else
    float4 c = float4(DisplayToLinear(i.colour.rgb), i.colour.a * FieldCoverage(i.uv, style, blurPx) * clip);
#ifdef UI_DISPLAY_LAYER
    c.rgb = LinearToDisplay(c.rgb);
#endif
    return c;
#endif
}
