// What the UI shaders share with the UI renderers.
//
// Positions: 16-bit packed canvas fractions q, read as UNORM (q / 65535), stand for
// (q - 21845) / 21845 of the canvas side: 21845 is 0, 43690 the whole side; sizes use the
// same bias. Texture rectangles: UNORM 16-bit, 0..1. Colours: RGBA8 display (sRGB) values
// with red in the low byte; they are decoded to linear light before they reach a linear
// target, and the display-layer variants write display values into the UNORM layer.
// A canvas is stretched over the whole target: canvas fraction f lands on f of the target.
// Paint contexts: 16 floats each, (a, b, c, d, tx, ty) in canvas fractions
// (x' = a x + c y + tx, y' = b x + d y + ty), the kind (0 none, 1 box clip, 2 mask image),
// the mask's bindless slot, the affine from canvas fractions to the clip shape's unit
// square, then two zeros.
#ifndef QV_UI_COMMON_HLSLI
#define QV_UI_COMMON_HLSLI

#ifndef UI_MAX_CANVASES
#define UI_MAX_CANVASES 8
#endif

static const float kPi2 = 6.28318530718;

struct PaintContextGpu
{
    float4 m0;  // a, b, c, d
    float4 m1;  // tx, ty, kind, mask slot
    float4 m2;  // clip affine p0 .. p3
    float4 m3;  // clip affine p4, p5, 0, 0
};

float UnpackCanvasFraction(float q01)
{
    return q01 * 3.0 - 1.0;
}

float2 QuadCorner(uint vid)
{
    return float2(float(vid & 1u), float((vid >> 1) & 1u));
}

float3 DisplayToLinear(float3 c)
{
    float3 lo = c / 12.92;
    float3 hi = pow(max((c + 0.055) / 1.055, 0.0), 2.4);
    return float3(c.r <= 0.04045 ? lo.r : hi.r, c.g <= 0.04045 ? lo.g : hi.g, c.b <= 0.04045 ? lo.b : hi.b);
}

float3 LinearToDisplay(float3 c)
{
    c = saturate(c);
    float3 lo = c * 12.92;
    float3 hi = 1.055 * pow(c, 1.0 / 2.4) - 0.055;
    return float3(c.r <= 0.0031308 ? lo.r : hi.r, c.g <= 0.0031308 ? lo.g : hi.g, c.b <= 0.0031308 ? lo.b : hi.b);
}

// p and pivot in canvas pixels; turns are 65536 units, clockwise on the y-down canvas.
float2 RotateAbout(float2 p, float2 pivot, uint rotation)
{
    if (rotation == 0u)
        return p;
    float a = float(rotation) / 65536.0 * kPi2;
    float s = sin(a), c = cos(a);
    float2 d = p - pivot;
    return pivot + float2(c * d.x - s * d.y, s * d.x + c * d.y);
}

float2 ApplyPaintTransform(PaintContextGpu pc, float2 p)
{
    return float2(pc.m0.x * p.x + pc.m0.z * p.y + pc.m1.x, pc.m0.y * p.x + pc.m0.w * p.y + pc.m1.y);
}

// The clip half of a paint context as the pixel stages read it: the affine to the clip
// shape's unit square (m2, then m3.xy) and the kind in the second vector's z. The vertex
// stage hands both over as flat values, so no pixel fetches the context record: on a
// software rasteriser that fetch, made for every pixel, cost more than the rest of the clip.
float4 ClipRest(PaintContextGpu pc)
{
    return float4(pc.m3.xy, pc.m1.z, 0.0);
}

float2 ClipSquareCoord(float4 square, float4 rest, float2 p)
{
    return float2(square.x * p.x + square.z * p.y + rest.x, square.y * p.x + square.w * p.y + rest.y);
}

bool InUnitSquare(float2 u)
{
    return all(u >= 0.0) && all(u <= 1.0);
}

// The clip of a context whose mask reads as 1 (none, or the white stand-in): the box test
// alone, ClipCoverage's value there.
float ClipBoxCoverage(float4 square, float4 rest, float2 canvasPos)
{
    uint kind = uint(rest.z + 0.5);
    if (kind == 0u)
        return 1.0;
    float2 u = ClipSquareCoord(square, rest, canvasPos);
    return InUnitSquare(u) ? 1.0 : 0.0;
}

#ifndef UI_NO_CLIP_MASK
// The clip mask of kind-2 contexts: its alpha multiplies the coverage. square and rest
// are a context's ClipRest pair (above).
Texture2D clipMask;
SamplerState clipMask_sampler;

float ClipCoverage(float4 square, float4 rest, float2 canvasPos)
{
    uint kind = uint(rest.z + 0.5);
    if (kind == 0u)
        return 1.0;
    float2 u = ClipSquareCoord(square, rest, canvasPos);
    if (!InUnitSquare(u))
        return 0.0;
    return kind == 2u ? clipMask.SampleLevel(clipMask_sampler, u, 0).a : 1.0;
}
#endif

#endif
