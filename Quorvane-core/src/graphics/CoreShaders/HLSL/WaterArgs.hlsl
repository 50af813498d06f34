// The indirect draw of one water soup: the vertices written (word 1 of the count), at most
// the capacity, one instance.
ByteAddressBuffer Count;
RWByteAddressBuffer OutArgs;

cbuffer ArgsParams
{
    uint ap_capacity;
    uint ap_pad0;
    uint ap_pad1;
    uint ap_pad2;
};

[numthreads(1, 1, 1)]
void CSMain(uint3 tid : SV_DispatchThreadID)
{
    OutArgs.Store4(0, uint4(min(Count.Load(4), ap_capacity), 1u, 0u, 0u));
}
