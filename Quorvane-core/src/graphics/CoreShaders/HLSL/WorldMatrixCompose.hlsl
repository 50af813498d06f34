// The world matrices of the moving rows: one thread per row composes position, rotation and
// scale the way the CPU compose does and stores the row's 48-byte transform record (the
// first three rows of the matrix as the instance table reads them) at its slot.
// IDENTITY_SLOTS: row i writes slot i and "Slots" is not read. ROT_F16: the rotation
// columns hold half floats, two rows to a 32-bit word (low half first).
#ifndef IDENTITY_SLOTS
#define IDENTITY_SLOTS 0
#endif
#ifndef ROT_F16
#define ROT_F16 0
#endif

cbuffer ComposeParams
{
    uint g_Rows;
    uint g_SlotMask;
    uint g_SlotCapacity;
    uint g_Pad;
};

ByteAddressBuffer PosX;
ByteAddressBuffer PosY;
ByteAddressBuffer PosZ;
ByteAddressBuffer QuatX;
ByteAddressBuffer QuatY;
ByteAddressBuffer QuatZ;
ByteAddressBuffer QuatW;
ByteAddressBuffer SclX;
ByteAddressBuffer SclY;
ByteAddressBuffer SclZ;
#if !IDENTITY_SLOTS
ByteAddressBuffer Slots;
#endif
RWByteAddressBuffer XformOut;

#define LOAD_F32(buf, row) asfloat(buf.Load((row) * 4))
// An IEEE half in the low 16 bits, as a float (exact, subnormals included).
float HalfBitsToFloat(uint h)
{
    uint sign = (h & 0x8000u) << 16;
    uint e = (h >> 10) & 0x1Fu;
    uint m = h & 0x3FFu;
    if (e == 0u)
    {
        float v = float(m) * 5.9604644775390625e-8;
        return sign != 0u ? -v : v;
    }
    if (e == 31u)
        return asfloat(sign | 0x7F800000u | (m << 13));
    return asfloat(sign | ((e + 112u) << 23) | (m << 13));
}
#define LOAD_F16(buf, row) HalfBitsToFloat((buf.Load(((row) >> 1) * 4u) >> (((row) & 1u) * 16u)) & 0xFFFFu)

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    uint row = id.x;
    if (row >= g_Rows)
        return;
#if IDENTITY_SLOTS
    uint slot = row;
#else
    uint slot = Slots.Load(row * 4) & g_SlotMask;
#endif
    // A slot past the table would write outside the transform buffer.
    if (slot >= g_SlotCapacity)
        return;

    float3 p = float3(LOAD_F32(PosX, row), LOAD_F32(PosY, row), LOAD_F32(PosZ, row));
#if ROT_F16
    float4 q = float4(LOAD_F16(QuatX, row), LOAD_F16(QuatY, row), LOAD_F16(QuatZ, row), LOAD_F16(QuatW, row));
#else
    float4 q = float4(LOAD_F32(QuatX, row), LOAD_F32(QuatY, row), LOAD_F32(QuatZ, row), LOAD_F32(QuatW, row));
#endif
    float3 s = float3(LOAD_F16(SclX, row), LOAD_F16(SclY, row), LOAD_F16(SclZ, row));

    float x = q.x, y = q.y, z = q.z, w = q.w;
    // Matrix row r of the CPU compose, scaled by scale r.
    float3 r0 = s.x * float3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w));
    float3 r1 = s.y * float3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w));
    float3 r2 = s.z * float3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));

    uint base = slot * 48;
    XformOut.Store4(base, asuint(float4(r0.x, r1.x, r2.x, p.x)));
    XformOut.Store4(base + 16, asuint(float4(r0.y, r1.y, r2.y, p.y)));
    XformOut.Store4(base + 32, asuint(float4(r0.z, r1.z, r2.z, p.z)));
}
