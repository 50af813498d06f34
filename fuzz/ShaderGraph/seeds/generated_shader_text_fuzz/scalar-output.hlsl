struct PSOutput {
    float4 color : SV_TARGET0;
    uint entityId : SV_TARGET1;
};
PSOutput PSMain(PSInput input)
{
    PSOutput o;
    // o.entityId = 0;
    o.entityId = input.id + 1u;
    out.data[2].entityId = id;
    if (o.entityId == 3) o.entityIdX = PackEntityId(1);
    return o;
}
