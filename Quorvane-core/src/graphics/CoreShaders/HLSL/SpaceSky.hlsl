// A dark sky with a faint band and hashed stars.
#include "SkyCommon.hlsli"

SkyVaryings VSMain(int3 dir : ATTRIB0) { return SkyVS(dir); }

float Hash(float3 p)
{
    return frac(sin(dot(p, float3(12.9898, 78.233, 37.719))) * 43758.5453);
}

float4 PSMain(SkyVaryings i) : SV_TARGET
{
    float3 d = normalize(i.dir);
    float band = exp(-abs(d.y) * 6.0) * 0.04;
    float3 cell = floor(d * 300.0);
    float star = Hash(cell) > 0.997 ? 0.9 : 0.0;
    return float4(float3(0.01, 0.012, 0.02) + band + star, 1.0);
}
