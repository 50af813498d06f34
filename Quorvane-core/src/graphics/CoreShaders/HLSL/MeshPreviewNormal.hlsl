// The surface normal as colour (x, y, z from -1..1 to 0..1).
#define PREVIEW_NO_UV 1
#include "MeshPreviewCommon.hlsli"

PreviewVaryings VSMain(PreviewInput i) { return PreviewVS(i); }

float4 PSMain(PreviewVaryings i) : SV_TARGET
{
    return float4(PreviewNormal(i) * 0.5 + 0.5, 1.0);
}
