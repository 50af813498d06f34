// Buffer kernels: y = a * x + y over structured buffers (CSMain), and a histogram of byte
// values of a raw buffer into 256 counters (CSHistogram).
cbuffer KernelConstants
{
    float g_Scale;
    uint g_Count;
    uint2 g_Pad;
};

StructuredBuffer<float> g_X;
RWStructuredBuffer<float> g_Y;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    if (id.x < g_Count)
        g_Y[id.x] = g_Scale * g_X[id.x] + g_Y[id.x];
}

ByteAddressBuffer g_Bytes;
RWByteAddressBuffer g_Histogram;

[numthreads(64, 1, 1)]
void CSHistogram(uint3 id : SV_DispatchThreadID)
{
    if (id.x * 4 >= g_Count)
        return;
    uint word = g_Bytes.Load(id.x * 4);
    for (uint k = 0; k < 4; ++k)
    {
        if (id.x * 4 + k < g_Count)
        {
            uint b = (word >> (8 * k)) & 0xFF;
            uint old;
            g_Histogram.InterlockedAdd(b * 4, 1u, old);
        }
    }
}
