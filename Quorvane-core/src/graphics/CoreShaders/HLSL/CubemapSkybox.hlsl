// The sky from a cube map, looked up by the view direction.
#include "SkyCommon.hlsli"

TextureCube skybox;
SamplerState skybox_sampler;

SkyVaryings VSMain(int3 dir : ATTRIB0) { return SkyVS(dir); }

float4 PSMain(SkyVaryings i) : SV_TARGET
{
    return float4(skybox.Sample(skybox_sampler, normalize(i.dir)).rgb, 1.0);
}
