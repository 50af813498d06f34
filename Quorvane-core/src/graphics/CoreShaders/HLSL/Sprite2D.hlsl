// 2D sprites: one 24-byte instance per sprite, four vertices as a triangle strip.
// Instance (ATTRIB0..4): centre x, y in world units (f32); scale x, y (signed 16-bit,
// world units x 256, read as SNORM; a negative scale mirrors); rotation (65536 a turn,
// counter-clockwise in the y-up world) and sprite-sheet frame (unsigned 16-bit, read as
// UNORM); tint (RGBA8 display values); the entity key.
// "Camera2D" = {1 / half width, 1 / half height, -x / half width, -y / half height}: clip
// position = world x scale + offset. "SpriteAtlas" = {1 / columns, 1 / rows, columns, 0}:
// frame f shows the cell (f mod columns, f / columns), row 0 at the top. Texture
// coordinate (0, 0) is the top-left of the cell and lands on the sprite's top-left
// corner (-x, +y before rotation). USE_BINDLESS reads the texture by the per-instance slot
// (ATTRIB5) from g_Textures and the cell grid from spriteAtlasTable.
#include "UiCommon.hlsli"

cbuffer Camera2D
{
    float4 g_Camera;
};

#ifdef USE_BINDLESS
struct AtlasSlot
{
    float2 invGrid;
    uint columns;
    uint pad;
};
StructuredBuffer<AtlasSlot> spriteAtlasTable;
Texture2D g_Textures[];
#else
cbuffer SpriteAtlas
{
    float4 g_Atlas;
};
Texture2D texSampler;
#endif
SamplerState texSampler_sampler;

struct VSIn
{
    float2 pos : ATTRIB0;
    float2 scale : ATTRIB1;
    float2 rotFrame : ATTRIB2;
    float4 tint : ATTRIB3;
    uint entity : ATTRIB4;
#ifdef USE_BINDLESS
    uint slot : ATTRIB5;
#endif
};

struct VSOut
{
    float4 pos : SV_POSITION;
    float2 uv : TEXCOORD0;
    float4 tint : COLOR0;
    nointerpolation uint slot : TEXCOORD1;
};

VSOut VSMain(VSIn i, uint vid : SV_VertexID)
{
    VSOut o = (VSOut)0;
    float2 corner = QuadCorner(vid);
    float2 size = i.scale * (32767.0 / 256.0);
    float2 local = float2(corner.x - 0.5, 0.5 - corner.y) * size;
    float a = round(i.rotFrame.x * 65535.0) / 65536.0 * kPi2;
    float s = sin(a), c = cos(a);
    float2 world = i.pos + float2(c * local.x - s * local.y, s * local.x + c * local.y);
    o.pos = float4(world * g_Camera.xy + g_Camera.zw, 0.0, 1.0);
#ifdef USE_BINDLESS
    AtlasSlot cell = spriteAtlasTable[i.slot];
    float2 invGrid = cell.invGrid;
    uint columns = max(cell.columns, 1u);
    o.slot = i.slot;
#else
    float2 invGrid = g_Atlas.xy;
    uint columns = max(uint(g_Atlas.z + 0.5), 1u);
#endif
    uint frame = uint(round(i.rotFrame.y * 65535.0));
    o.uv = (float2(frame % columns, frame / columns) + corner) * invGrid;
    o.tint = i.tint;
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
#ifdef USE_BINDLESS
#if TEXTURES_NONUNIFORM_INDEXING
    float4 t = g_Textures[NonUniformResourceIndex(i.slot)].Sample(texSampler_sampler, i.uv);
#else
    float4 t = g_Textures[i.slot].Sample(texSampler_sampler, i.uv);
#endif
#else
    float4 t = texSampler.Sample(texSampler_sampler, i.uv);
#endif
    return t * float4(DisplayToLinear(i.tint.rgb), i.tint.a);
}
