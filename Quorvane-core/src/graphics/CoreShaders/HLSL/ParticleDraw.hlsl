// GPU particles as camera-facing quads of four strip vertices each: "QvAliveList" names the
// live particles, "QvDrawPos" holds position and size, "QvDrawMisc" the premultiplied colour.
#include "SceneCommon.hlsli"

StructuredBuffer<uint> QvAliveList;
StructuredBuffer<float4> QvDrawPos;   // xyz position, w size
StructuredBuffer<float4> QvDrawMisc;  // premultiplied RGBA

struct VSOutput
{
    float4 pos : SV_POSITION;
    float2 corner : TEXCOORD0;
    float4 colour : COLOR0;
};

VSOutput VSMain(uint vid : SV_VertexID, uint iid : SV_InstanceID)
{
    VSOutput o;
    uint p = QvAliveList[iid];
    float4 pos = QvDrawPos[p];
    float2 corner = float2(vid & 1, vid >> 1) * 2.0 - 1.0;
    float4 view = mul(float4(pos.xyz, 1.0), g_View);
    view.xy += corner * pos.w;
    o.pos = EngineToDeviceClip(mul(view, g_Proj));
    o.corner = corner;
    o.colour = QvDrawMisc[p];
    return o;
}

float4 PSMain(VSOutput i) : SV_TARGET
{
    float fade = saturate(1.0 - dot(i.corner, i.corner));
    return i.colour * fade;
}
