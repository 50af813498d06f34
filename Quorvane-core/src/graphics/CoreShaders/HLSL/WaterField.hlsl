// The block-water field of one chunk's sample box, one thread per vertical sample column:
// the fill bytes (blended with the previous step's when asked) become water spans per
// water column, the four columns around a sample column are merged, and each sample gets
// min(span top - height, cap, 1 - density), or the dry value. The same arithmetic, in the
// same order, as the CPU water surface, so a chunk handed back looks the same.
ByteAddressBuffer Fill;
ByteAddressBuffer Density;
ByteAddressBuffer PrevFill;
RWByteAddressBuffer OutField;
RWByteAddressBuffer OutFlags;

cbuffer FieldParams
{
    int fp_n;
    float fp_originY;
    int fp_xlo;
    int fp_xhi;
    int fp_zlo;
    int fp_zhi;
    int fp_ylo;
    int fp_yhi;
    float fp_alpha;
    uint fp_hasPrevious;
    uint fp_pad0;
    uint fp_pad1;
};

#define FIELD_CAP 8.0
#define DRY (-1000.0)
#define MERGE_GAP 1.0
#define MIN_SPAN 0.02
#define TOP_SNAP (1.0 / 64.0)
#define BLOCKED_TOP_EXTENSION 8.0
// Four water columns of at most 34 cells each (chunks up to 64 cells an edge) hold at
// most 68 spans; larger chunks keep the lowest ones.
#define MAX_SPANS 72

// Resources cannot be function arguments in SPIR-V: one reader per buffer.
uint FillByte(uint i) { return (Fill.Load(i & ~3u) >> ((i & 3u) * 8u)) & 0xFFu; }
uint PrevByte(uint i) { return (PrevFill.Load(i & ~3u) >> ((i & 3u) * 8u)) & 0xFFu; }

uint FillAt(int x, int y, int z)
{
    uint e = uint(fp_n) + 2u;
    uint i = uint(y + 1) + e * (uint(z + 1) + e * uint(x + 1));
    uint c = FillByte(i);
    if (fp_hasPrevious == 0u) return c;
    int a = clamp(int(floor(256.0 * fp_alpha + 0.5)), 0, 256);
    uint p = PrevByte(i);
    return (p * uint(256 - a) + c * uint(a) + 128u) >> 8;
}

float DensityAt(int x, int y, int z)
{
    uint m = uint(fp_n) + 1u;
    uint s = uint(y) + m * (uint(z) + m * uint(x));
    uint word = Density.Load((s * 2u) & ~3u);
    return f16tof32((s & 1u) != 0u ? (word >> 16) : (word & 0xFFFFu));
}

float MeanDensity(int X, int y, int Z)
{
    return 0.25 * (DensityAt(X, y, Z) + DensityAt(X + 1, y, Z) + DensityAt(X, y, Z + 1) + DensityAt(X + 1, y, Z + 1));
}

static float g_top[MAX_SPANS];
static float g_bottom[MAX_SPANS];
static uint g_count;

// Sorted by bottom on insertion.
void AddSpan(float top, float bottom)
{
    if (g_count >= MAX_SPANS) return;
    uint i = g_count;
    while (i > 0u && g_bottom[i - 1u] > bottom)
    {
        g_top[i] = g_top[i - 1u];
        g_bottom[i] = g_bottom[i - 1u];
        --i;
    }
    g_top[i] = top;
    g_bottom[i] = bottom;
    ++g_count;
}

void WaterColumnSpans(int X, int Z)
{
    int N = fp_n;
    int y = -1;
    while (y <= N)
    {
        if (FillAt(X, y, Z) == 0u)
        {
            ++y;
            continue;
        }
        int a = y;
        while (y + 1 <= N && FillAt(X, y + 1, Z) != 0u) ++y;
        int b = y;
        ++y;
        if (b == N)
        {
            AddSpan(fp_originY + float(N) + BLOCKED_TOP_EXTENSION, fp_originY + float(a));
            continue;
        }
        float w = float(FillAt(X, b, Z)) / 255.0;
        float o = 0.0;
        if (X >= 0 && X < N && Z >= 0 && Z < N && b >= 0 && b < N)
        {
            float here = MeanDensity(X, b, Z);
            if (here > 0.0)
            {
                float above = MeanDensity(X, b + 1, Z);
                o = above > 0.0 ? 1.0 : here / (here - above);
            }
        }
        float top = fp_originY + float(b) + min(1.0, w + o);
        float fl = floor(top);
        float frac = top - fl;
        if (frac < TOP_SNAP)
            top = fl - TOP_SNAP;
        else if (frac > 1.0 - TOP_SNAP)
            top = fl + 1.0 - TOP_SNAP;
        float bottom = fp_originY + float(a);
        if (top - bottom >= MIN_SPAN) AddSpan(top, bottom);
    }
}

[numthreads(64, 1, 1)]
void CSMain(uint3 tid : SV_DispatchThreadID)
{
    int dz = fp_zhi - fp_zlo + 1;
    uint columns = uint(fp_xhi - fp_xlo + 1) * uint(dz);
    if (tid.x >= columns) return;
    int x = fp_xlo + int(tid.x) / dz;
    int z = fp_zlo + int(tid.x) % dz;
    g_count = 0u;
    for (int dx = -1; dx <= 0; ++dx)
        for (int dzz = -1; dzz <= 0; ++dzz) WaterColumnSpans(x + dx, z + dzz);
    // Merge into the front of the same arrays (the write index never passes the read one).
    uint merged = 0u;
    uint i = 0u;
    while (i < g_count)
    {
        float top = g_top[i];
        float bottom = g_bottom[i];
        ++i;
        while (i < g_count && g_bottom[i] <= top + MERGE_GAP + TOP_SNAP)
        {
            top = max(top, g_top[i]);
            ++i;
        }
        if (top - bottom >= MIN_SPAN)
        {
            g_top[merged] = top;
            g_bottom[merged] = bottom;
            ++merged;
        }
    }
    uint m = uint(fp_n) + 1u;
    uint k = 0u;
    for (int y = fp_ylo; y <= fp_yhi; ++y)
    {
        float Y = fp_originY + float(y);
        while (k < merged && Y > g_top[k] + 1.0) ++k;
        float v = DRY;
        if (k < merged && g_bottom[k] - 1.0 <= Y)
            v = min(min(g_top[k] - Y, FIELD_CAP), 1.0 - DensityAt(x, y, z));
        OutField.Store((uint(y) + m * (uint(z) + m * uint(x))) * 4u, asuint(v));
    }
    // No flag is raised today; a chunk size the span arrays cannot hold would be the one.
    if (fp_n > 64 && tid.x == 0u) OutFlags.Store(0, 1u);
}
