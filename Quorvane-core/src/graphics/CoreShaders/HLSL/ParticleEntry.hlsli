// The three entry points of a generated particle kernel, around the module functions the
// generated text defines (QvSpawnModules, QvUpdateModules). Emit changes no counter, so
// its result does not depend on thread order; the fixup then moves the counts.
// Self-contained (generated kernels expand includes one level deep).
#ifndef QV_PARTICLE_ENTRY_HLSLI
#define QV_PARTICLE_ENTRY_HLSLI

QvParticle QvLoadParticle(uint i)
{
    QvParticle p;
    p.pos = asfloat(QvStatePos.Load3(i * 12));
    p.vel = asfloat(QvStateVel.Load3(i * 12));
    uint4 a = QvStateMisc.Load4(i * 24);
    uint2 b = QvStateMisc.Load2(i * 24 + 16);
    p.life = asfloat(a.x);
    p.age = asfloat(a.y);
    p.size = float2(asfloat(a.z), asfloat(a.w));
    p.colour = b.x;
    p.rot = b.y & 0xFFFFu;
    p.flags = b.y >> 16;
    return p;
}

void QvStoreParticle(uint i, QvParticle p)
{
    QvStatePos.Store3(i * 12, asuint(p.pos));
    QvStateVel.Store3(i * 12, asuint(p.vel));
    QvStateMisc.Store4(i * 24, uint4(asuint(p.life), asuint(p.age), asuint(p.size.x), asuint(p.size.y)));
    QvStateMisc.Store2(i * 24 + 16, uint2(p.colour, (p.rot & 0xFFFFu) | (p.flags << 16)));
}

uint QvSpawnTaken() { return min(qv_spawnCount, QvCounters.Load(QV_CTR_DEAD_COUNT)); }

[numthreads(64, 1, 1)]
void CSParticleEmit(uint3 tid : SV_DispatchThreadID)
{
    uint i = tid.x;
    if (i >= QvSpawnTaken()) return;
    uint index = QvDeadList.Load((QvCounters.Load(QV_CTR_DEAD_COUNT) - 1 - i) * 4);
    float3 emitter = float3(qv_emitterX, qv_emitterY, qv_emitterZ);
    QvParticle p;
    p.pos = emitter;
    p.vel = float3(0.0, 0.0, 0.0);
    p.life = 1.0;
    p.age = 0.0;
    p.size = float2(0.1, 0.1);
    p.colour = 0xFFFFFFFFu;
    p.rot = 0;
    p.flags = QV_PARTICLE_ALIVE;
    uint rs = QvHash32(qv_seed ^ QvHash32(qv_spawnBase + i));
    QvSpawnModules(p, rs, emitter);
    QvStoreParticle(index, p);
    QvAliveIn.Store((QvCounters.Load(QV_CTR_IN_COUNT) + i) * 4, index);
}

[numthreads(1, 1, 1)]
void CSParticleEmitFixup(uint3 tid : SV_DispatchThreadID)
{
    uint n = QvSpawnTaken();
    uint live = QvCounters.Load(QV_CTR_IN_COUNT) + n;
    QvCounters.Store(QV_CTR_DEAD_COUNT, QvCounters.Load(QV_CTR_DEAD_COUNT) - n);
    QvCounters.Store(QV_CTR_IN_COUNT, live);
    QvCounters.Store(QV_CTR_BORN, n);
    QvCounters.Store(QV_CTR_REFUSED, QvCounters.Load(QV_CTR_REFUSED) + (qv_spawnCount - n));
    QvIndirect.Store4(0, uint4((live + 63) / 64, 1, 1, 0));
}

[numthreads(64, 1, 1)]
void CSParticleSimulate(uint3 tid : SV_DispatchThreadID)
{
    uint j = tid.x;
    if (j >= QvCounters.Load(QV_CTR_IN_COUNT)) return;
    uint index = QvAliveIn.Load(j * 4);
    QvParticle p = QvLoadParticle(index);
    QvUpdateModules(p, qv_dt);
    QvStoreParticle(index, p);
    uint alive = (p.flags & QV_PARTICLE_ALIVE) != 0 ? 1 : 0;
    QvAliveFlags.Store(j * 4, alive);
    if (alive == 0) {
        uint at;
        QvCounters.InterlockedAdd(QV_CTR_DEAD_COUNT, 1u, at);
        QvDeadList.Store(at * 4, index);
        uint died;
        QvCounters.InterlockedAdd(QV_CTR_DIED, 1u, died);
    }
}

#endif
