// Marching cubes over a water field's cell box with the Transvoxel regular-cell tables:
// per-cell vertex counts, their exclusive offsets (one group), then the triangle soup, three
// floats per vertex in chunk-local units, in the CPU mesher's interpolation and winding.
// "Tables": words 0..255 cell class, 256..511 cell data (16 classes of 16 bytes), 512..3583
// vertex codes (256 cases of 12). "OutCount" word 0 is the vertices wanted, word 1 those
// written: whole triangles up to the capacity.
ByteAddressBuffer Field;
ByteAddressBuffer Tables;
RWByteAddressBuffer CellCounts;
RWByteAddressBuffer CellOffsets;
RWByteAddressBuffer OutCount;
RWByteAddressBuffer OutSoup;

cbuffer McParams
{
    int mc_n;
    int mc_xlo;
    int mc_xhi;
    int mc_ylo;
    int mc_yhi;
    int mc_zlo;
    int mc_zhi;
    uint mc_capacity;
};

#define CLASS_BASE 0u
#define DATA_BASE 256u
#define VERTEX_BASE 512u

uint TableWord(uint i) { return Tables.Load(i * 4u); }

uint CellTotal()
{
    return uint(mc_xhi - mc_xlo) * uint(mc_yhi - mc_ylo) * uint(mc_zhi - mc_zlo);
}

int3 CellOf(uint i)
{
    uint dy = uint(mc_yhi - mc_ylo), dz = uint(mc_zhi - mc_zlo);
    uint x = i / (dy * dz);
    uint r = i - x * dy * dz;
    uint z = r / dy;
    uint y = r - z * dy;
    return int3(mc_xlo + int(x), mc_ylo + int(y), mc_zlo + int(z));
}

int3 Corner(int3 c, uint i) { return c + int3(int(i & 1u), int((i >> 1) & 1u), int((i >> 2) & 1u)); }

float FieldAt(int3 p)
{
    uint m = uint(mc_n) + 1u;
    return asfloat(Field.Load((uint(p.y) + m * (uint(p.z) + m * uint(p.x))) * 4u));
}

uint CaseOf(int3 c, out float d[8])
{
    uint cs = 0u;
    for (uint i = 0u; i < 8u; ++i)
    {
        d[i] = FieldAt(Corner(c, i));
        if (d[i] > 0.0) cs |= 1u << i;
    }
    return cs;
}

// The byte k of the cell data of class cls (0 is the geometry counts).
uint CellDataByte(uint cls, uint k)
{
    return TableWord(DATA_BASE + cls * 16u + k);
}

[numthreads(64, 1, 1)]
void CSCount(uint3 tid : SV_DispatchThreadID)
{
    if (tid.x >= CellTotal()) return;
    float d[8];
    uint cs = CaseOf(CellOf(tid.x), d);
    uint triangles = 0u;
    if (cs != 0u && cs != 255u) triangles = CellDataByte(TableWord(CLASS_BASE + cs), 0u) & 15u;
    CellCounts.Store(tid.x * 4u, triangles * 3u);
}

groupshared uint gs_partial[256];

[numthreads(256, 1, 1)]
void CSScan(uint3 gtid : SV_GroupThreadID)
{
    uint cells = CellTotal();
    uint chunk = (cells + 255u) / 256u;
    uint begin = min(cells, gtid.x * chunk), end = min(cells, begin + chunk);
    uint sum = 0u;
    for (uint i = begin; i < end; ++i) sum += CellCounts.Load(i * 4u);
    gs_partial[gtid.x] = sum;
    GroupMemoryBarrierWithGroupSync();
    if (gtid.x == 0u)
    {
        uint running = 0u;
        for (uint t = 0u; t < 256u; ++t)
        {
            uint v = gs_partial[t];
            gs_partial[t] = running;
            running += v;
        }
        OutCount.Store(0, running);
        OutCount.Store(4, min(running, mc_capacity - mc_capacity % 3u));
    }
    GroupMemoryBarrierWithGroupSync();
    uint offset = gs_partial[gtid.x];
    for (uint j = begin; j < end; ++j)
    {
        CellOffsets.Store(j * 4u, offset);
        offset += CellCounts.Load(j * 4u);
    }
}

void StoreVertex(uint v, float3 p)
{
    OutSoup.Store3(v * 12u, asuint(p));
}

[numthreads(64, 1, 1)]
void CSEmit(uint3 tid : SV_DispatchThreadID)
{
    if (tid.x >= CellTotal()) return;
    int3 c = CellOf(tid.x);
    float d[8];
    uint cs = CaseOf(c, d);
    if (cs == 0u || cs == 255u) return;
    uint cls = TableWord(CLASS_BASE + cs);
    uint counts = CellDataByte(cls, 0u);
    uint nv = counts >> 4, nt = counts & 15u;
    float3 pos[12];
    for (uint v = 0u; v < 12u; ++v)
    {
        pos[v] = float3(0.0, 0.0, 0.0);
        if (v >= nv) continue;
        uint code = TableWord(VERTEX_BASE + cs * 12u + v) & 0xFFu;
        uint A = code >> 4, B = code & 15u;
        float3 pa = float3(Corner(c, A)), pb = float3(Corner(c, B));
        float t = d[A] / (d[A] - d[B]);
        pos[v] = pa + t * (pb - pa);
    }
    uint limit = OutCount.Load(4);
    uint base = CellOffsets.Load(tid.x * 4u);
    for (uint k = 0u; k < nt; ++k)
    {
        uint first = base + 3u * k;
        if (first + 3u > limit) return;
        uint P = CellDataByte(cls, 1u + 3u * k), Q = CellDataByte(cls, 2u + 3u * k), R = CellDataByte(cls, 3u + 3u * k);
        StoreVertex(first, pos[P]);
        StoreVertex(first + 1u, pos[R]);
        StoreVertex(first + 2u, pos[Q]);
    }
}
