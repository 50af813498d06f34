// Scattered column upload: thread i writes, for each of the COLUMN_COUNT columns c, the
// word Payload[i * COLUMN_COUNT + c] into word Indices[i] of Dst<c>.
#ifndef COLUMN_COUNT
#define COLUMN_COUNT 3
#endif

cbuffer ScatterParams
{
    uint g_Count;
    uint3 g_Pad;
};

ByteAddressBuffer Indices;
ByteAddressBuffer Payload;
RWByteAddressBuffer Dst0;
RWByteAddressBuffer Dst1;
RWByteAddressBuffer Dst2;
#if COLUMN_COUNT > 3
RWByteAddressBuffer Dst3;
#endif

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    uint i = id.x;
    if (i >= g_Count)
        return;
    uint dst = Indices.Load(i * 4) * 4;
    uint src = i * COLUMN_COUNT * 4;
    Dst0.Store(dst, Payload.Load(src));
    Dst1.Store(dst, Payload.Load(src + 4));
    Dst2.Store(dst, Payload.Load(src + 8));
#if COLUMN_COUNT > 3
    Dst3.Store(dst, Payload.Load(src + 12));
#endif
}
