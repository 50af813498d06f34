// Position and colour from a vertex buffer: the position at input 0, the colour at input 2.
struct VSIn
{
    float2 pos : ATTRIB0;
    float4 colour : ATTRIB2;
};

struct VSOut
{
    float4 pos : SV_POSITION;
    float4 colour : COLOR0;
};

VSOut VSMain(VSIn i)
{
    VSOut o;
    o.pos = float4(i.pos, 0.0, 1.0);
    o.colour = i.colour;
    return o;
}

float4 PSMain(VSOut i) : SV_TARGET
{
    return i.colour;
}
