// uint entityId : SV_TARGET1
uint2 entityId : SV_Target1;
o.entityId = v
