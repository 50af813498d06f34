// Voxel block vertices: four bytes of position (x, y, z in block units, w the face code 0..5
// for +x, -x, +y, -y, +z, -z) and a texture coordinate in whole blocks (x, y; a merged quad
// repeats its layer once a block) with the texture-array layer (z) and y's fraction in
// 255ths (w); the directional variant carries three bytes of position in stream 0 and, in
// stream 1, two bytes of coordinate and one byte of layer.
#ifndef QV_BLOCK_COMMON_HLSLI
#define QV_BLOCK_COMMON_HLSLI
#define SCENE_LIGHTS 1
#include "SceneCommon.hlsli"

#include "SceneSky.hlsli"

Texture2DArray texArray;
SamplerState texArray_sampler;

struct BlockVaryings
{
    float4 pos : SV_POSITION;
    float3 world : TEXCOORD0;
    float3 uvLayer : TEXCOORD1;
    float light : TEXCOORD2;
};

// The light of a face by its code: full on tops, less on the sides (x and z apart, so that
// neighbouring sides read as separate), least underneath.
float BlockFaceLight(uint face)
{
    return face == 2u ? 1.0 : face == 3u ? 0.5 : face < 2u ? 0.8 : 0.7;
}

BlockVaryings BlockVS(float3 p, float ambient, float2 uv, float layer)
{
    BlockVaryings o;
    float4 world = mul(float4(p, 1.0), g_World);
    o.world = world.xyz;
    o.pos = EngineToDeviceClip(mul(world, g_ViewProj));
    o.uvLayer = float3(uv, layer);
    o.light = ambient * (0.35 + 0.65 * saturate(length(g_SunColour)));
    return o;
}

// Lit texel: the corner light, the light block's scale, a touch of the sky's horizon colour.
float4 BlockShade(BlockVaryings i)
{
    float4 t = texArray.Sample(texArray_sampler, i.uvLayer);
    float3 c = t.rgb * i.light * g_AmbientScale + g_SkyFixed.rgb * 0.02;
    return float4(c, t.a);
}
#endif
