// GPU particles as camera-facing quads of the four strip vertices the draw arguments ask
// for, one instance per live-list entry. The pool state is read as the kernels write it:
// "QvDrawPos" 12 bytes a particle (position), "QvDrawMisc" 24 bytes (life, age, width,
// height, RGBA8 colour, then the 16-bit angle under the flags).
#include "SceneCommon.hlsli"

ByteAddressBuffer QvAliveList;
ByteAddressBuffer QvDrawPos;
ByteAddressBuffer QvDrawMisc;

struct VSOutput
{
    float4 pos : SV_POSITION;
    float2 corner : TEXCOORD0;
    float4 colour : COLOR0;
};

// QvUnpackRgba's arithmetic; "Particle.hlsli" is not included because it declares the
// kernels' parameter block, which this pipeline does not bind.
float4 UnpackRgba(uint c)
{
    return float4(c & 0xFFu, (c >> 8u) & 0xFFu, (c >> 16u) & 0xFFu, c >> 24u) * (1.0 / 255.0);
}

VSOutput VSMain(uint vid : SV_VertexID, uint iid : SV_InstanceID)
{
    VSOutput o;
    uint p = QvAliveList.Load(iid * 4);
    float3 pos = asfloat(QvDrawPos.Load3(p * 12));
    uint4 a = QvDrawMisc.Load4(p * 24);
    uint2 b = QvDrawMisc.Load2(p * 24 + 16);
    float2 size = asfloat(a.zw);
    float angle = float(b.y & 0xFFFFu) * (6.28318530718 / 65536.0);
    float s = sin(angle), c = cos(angle);
    float2 corner = float2(vid & 1u, vid >> 1u) * 2.0 - 1.0;
    float2 local = corner * size * 0.5;
    float4 view = mul(float4(pos, 1.0), g_View);
    view.xy += float2(local.x * c - local.y * s, local.x * s + local.y * c);
    o.pos = EngineToDeviceClip(mul(view, g_Proj));
    o.corner = corner;
    float4 colour = UnpackRgba(b.x);
    o.colour = float4(colour.rgb * colour.a, colour.a);
    return o;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    float fade = saturate(1.0 - dot(i.corner, i.corner));
    return i.colour * fade;
}
