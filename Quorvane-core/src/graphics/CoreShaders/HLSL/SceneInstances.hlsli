// The GPU instance tables the instanced scene shaders read by an instance's gpu_slot
// (bit 31 the dynamic table, bits 0 to 30 the slot): three rows of the world matrix a
// slot (column-vector form, translation in w) and the entity ids.
#ifndef QV_SCENE_INSTANCES_HLSLI
#define QV_SCENE_INSTANCES_HLSLI

StructuredBuffer<float4> staticXforms;
StructuredBuffer<float4> dynamicXforms;
StructuredBuffer<uint> staticEntityIds;
StructuredBuffer<uint> dynamicEntityIds;

struct InstanceRows
{
    float4 r0, r1, r2;
};

InstanceRows LoadInstance(uint gpuSlot)
{
    uint row = (gpuSlot & 0x7FFFFFFFu) * 3u;
    InstanceRows m;
    if ((gpuSlot & 0x80000000u) != 0u)
    {
        m.r0 = dynamicXforms[row];
        m.r1 = dynamicXforms[row + 1u];
        m.r2 = dynamicXforms[row + 2u];
    }
    else
    {
        m.r0 = staticXforms[row];
        m.r1 = staticXforms[row + 1u];
        m.r2 = staticXforms[row + 2u];
    }
    return m;
}

float3 InstancePoint(InstanceRows m, float3 p)
{
    float4 p1 = float4(p, 1.0);
    return float3(dot(m.r0, p1), dot(m.r1, p1), dot(m.r2, p1));
}

float3 InstanceDirection(InstanceRows m, float3 d)
{
    float4 d0 = float4(d, 0.0);
    return float3(dot(m.r0, d0), dot(m.r1, d0), dot(m.r2, d0));
}
#endif
