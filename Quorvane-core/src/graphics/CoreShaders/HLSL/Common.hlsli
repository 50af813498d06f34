// Shared helpers of the engine's shaders.
#ifndef QV_COMMON_HLSLI
#define QV_COMMON_HLSLI

// The vertex of a triangle that covers the whole target, from the vertex id alone
// (ids 0, 1, 2 give (-1,-1), (3,-1), (-1,3) in clip space).
float4 FullScreenTrianglePosition(uint id)
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * 2.0 - 1.0, 0.0, 1.0);
}

#endif
