// Shared by the environment bakes: the full-screen triangle, the face block, and the
// direction through a texel of a cube face (faces +X, -X, +Y, -Y, +Z, -Z).
#ifndef QV_ENV_COMMON_HLSLI
#define QV_ENV_COMMON_HLSLI
#include "Common.hlsli"

cbuffer EnvFace
{
    float g_Face;
    float g_Roughness;
    float g_EdgeTexels;
    float g_FacePad;
};

FullScreenVSOut VSMain(uint id : SV_VertexID) { return FullScreenVS(id); }

float3 FaceDirection(float2 uv)
{
    float2 p = uv * 2.0 - 1.0;
    uint f = uint(g_Face + 0.5);
    float3 d;
    if (f == 0) d = float3(1.0, -p.y, -p.x);
    else if (f == 1) d = float3(-1.0, -p.y, p.x);
    else if (f == 2) d = float3(p.x, 1.0, p.y);
    else if (f == 3) d = float3(p.x, -1.0, -p.y);
    else if (f == 4) d = float3(p.x, -p.y, 1.0);
    else d = float3(-p.x, -p.y, -1.0);
    return normalize(d);
}

static const float kPi = 3.14159265358979;

float2 Hammersley(uint i, uint n)
{
    uint b = i;
    b = (b << 16u) | (b >> 16u);
    b = ((b & 0x55555555u) << 1u) | ((b & 0xAAAAAAAAu) >> 1u);
    b = ((b & 0x33333333u) << 2u) | ((b & 0xCCCCCCCCu) >> 2u);
    b = ((b & 0x0F0F0F0Fu) << 4u) | ((b & 0xF0F0F0F0u) >> 4u);
    b = ((b & 0x00FF00FFu) << 8u) | ((b & 0xFF00FF00u) >> 8u);
    return float2(float(i) / float(n), float(b) * 2.3283064365386963e-10);
}

// A GGX half vector around n for the sample, alpha = roughness squared.
float3 ImportanceSampleGgx(float2 xi, float alpha, float3 n)
{
    float phi = 2.0 * kPi * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (alpha * alpha - 1.0) * xi.y));
    float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
    float3 h = float3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);
    float3 up = abs(n.z) < 0.999 ? float3(0.0, 0.0, 1.0) : float3(1.0, 0.0, 0.0);
    float3 tx = normalize(cross(up, n));
    float3 ty = cross(n, tx);
    return tx * h.x + ty * h.y + n * h.z;
}
#endif
