// Each triangle in the colour of its meshlet: "triMeshlet" holds one meshlet index per
// triangle, hashed to a colour.
#include "SceneCommon.hlsli"

StructuredBuffer<uint> triMeshlet;

float4 VSMain(float3 pos : ATTRIB0) : SV_POSITION
{
    return WorldToClip(pos);
}

float3 MeshletColour(uint m)
{
    uint h = m * 2654435761u;
    return float3((h >> 8) & 255, (h >> 16) & 255, (h >> 24) & 255) / 255.0 * 0.8 + 0.2;
}

float4 PSMain(float4 pos : SV_POSITION, uint prim : SV_PrimitiveID) : SV_TARGET
{
    return float4(MeshletColour(triMeshlet[prim]), 1.0);
}
