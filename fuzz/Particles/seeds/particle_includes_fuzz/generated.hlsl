// GENERATED from a .qvparticle stack -- do not edit.
#include "Particle.hlsli"
#include "ParticleCounterWords.hlsli"
#include "ParticleBindings.hlsli"
void QvSpawnModules(inout QvParticle p, inout uint rs, float3 qv_emitterPos)
{
    p.pos = qv_emitterPos + qv_param[0].xyz;
}
void QvUpdateModules(inout QvParticle p, float dt)
{
    p.age += dt;
    p.flags = (p.age >= p.life) ? (p.flags & ~QV_PARTICLE_ALIVE) : p.flags;
}
#include "ParticleEntry.hlsli"
