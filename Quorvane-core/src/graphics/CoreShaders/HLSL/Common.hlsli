// Shared helpers of the engine's shaders.
#ifndef QV_COMMON_HLSLI
#define QV_COMMON_HLSLI

// The engine's clip space (row vectors, depth -1 to 1, +Y up) to the device's (depth 0 to
// 1): every pass that draws into the scene's depth buffer maps through this one.
float4 EngineToDeviceClip(float4 p)
{
    p.z = (p.z + p.w) * 0.5;
    return p;
}

// The vertex of a triangle that covers the whole target, from the vertex id alone
// (ids 0, 1, 2 give (-1,-1), (3,-1), (-1,3) in clip space).
float4 FullScreenTrianglePosition(uint id)
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * 2.0 - 1.0, 0.0, 1.0);
}

// The vertex stage of a full-screen pass: position and the texture coordinate (0, 0) at
// the top-left corner of the target.
struct FullScreenVSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
};

FullScreenVSOut FullScreenVS(uint id)
{
    FullScreenVSOut o;
    o.pos = FullScreenTrianglePosition(id);
    o.uv = float2(o.pos.x * 0.5 + 0.5, 0.5 - o.pos.y * 0.5);
    return o;
}

#endif
