// The constant buffers and pool buffers that every particle kernel sees, under the names
// the host binds. Scalars only in "QvParticleFrame", so that no three-component vector is
// moved to the next 16-byte row. "QvParticleParams" stays in "Particle.hlsli".
// Self-contained (generated kernels expand includes one level deep).
#ifndef QV_PARTICLE_BINDINGS_HLSLI
#define QV_PARTICLE_BINDINGS_HLSLI

cbuffer QvParticleFrame
{
    float qv_emitterX;      // 0
    float qv_emitterY;      // 4
    float qv_emitterZ;      // 8
    float qv_dt;            // 12
    uint qv_spawnCount;     // 16
    uint qv_frameCapacity;  // 20
    uint qv_seed;           // 24
    uint qv_spawnBase;      // 28
    uint qv_effectId;       // 32
    uint qv_framePad0;
    uint qv_framePad1;
    uint qv_framePad2;
};

cbuffer QvCompactParams
{
    uint qv_compactCapacity;
    uint qv_compactPad0;
    uint qv_compactPad1;
    uint qv_compactPad2;
};

cbuffer QvArgsParams
{
    uint qv_argsCapacity;
    uint qv_argsVertices;  // vertices of one particle's strip
    uint qv_argsPad0;
    uint qv_argsPad1;
};

cbuffer QvSortParams
{
    float qv_cameraX;
    float qv_cameraY;
    float qv_cameraZ;
    uint qv_sortCapacity;
    uint qv_sortShift;
    uint qv_sortPad0;
    uint qv_sortPad1;
    uint qv_sortPad2;
};

RWByteAddressBuffer QvStatePos;     // float3 at 12 * i
RWByteAddressBuffer QvStateVel;     // float3 at 12 * i
RWByteAddressBuffer QvStateMisc;    // six words at 24 * i: life, age, size.x, size.y, colour, rot | flags << 16
RWByteAddressBuffer QvAliveIn;
RWByteAddressBuffer QvAliveOut;
RWByteAddressBuffer QvDeadList;
RWByteAddressBuffer QvCounters;
RWByteAddressBuffer QvIndirect;
RWByteAddressBuffer QvAliveFlags;   // by in-list position
RWByteAddressBuffer QvBlockOffset;
RWByteAddressBuffer QvDrawArgs;

RWByteAddressBuffer QvSortKeySrc;
RWByteAddressBuffer QvSortKeyDst;
RWByteAddressBuffer QvSortValSrc;
RWByteAddressBuffer QvSortValDst;
RWByteAddressBuffer QvSortHist;     // 256 words per 256-entry block, then the totals row
RWByteAddressBuffer QvSortArgs;

#endif
