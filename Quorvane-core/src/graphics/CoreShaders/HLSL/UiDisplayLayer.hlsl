// The composite of a UI display layer into the frame: a full-screen triangle that fetches
// the layer texel under each pixel. The layer holds premultiplied display (sRGB) values;
// they are un-premultiplied, decoded to linear light and premultiplied again, and the
// pipeline blends them ONE / INV_SRC_ALPHA. The layer and the target have one size.
#define UI_NO_CLIP_MASK 1
#include "Common.hlsli"
#include "UiCommon.hlsli"

Texture2D uiDisplayLayer;

float4 VSMain(uint id : SV_VertexID) : SV_POSITION
{
    return FullScreenTrianglePosition(id);
}

float4 PSMain(float4 pos : SV_POSITION) : SV_TARGET
{
    float4 t = uiDisplayLayer.Load(int3(int2(pos.xy), 0));
    if (t.a <= 0.0)
        return float4(0.0, 0.0, 0.0, 0.0);
    return float4(DisplayToLinear(saturate(t.rgb / t.a)) * t.a, t.a);
}
