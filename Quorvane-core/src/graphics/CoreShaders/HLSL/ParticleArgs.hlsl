// The step's closing kernel: the compacted list becomes the live list, and the indirect
// draw (a strip of four vertices, one instance per particle) and simulate dispatch follow it.
#include "ParticleCounterWords.hlsli"
#include "ParticleBindings.hlsli"

[numthreads(1, 1, 1)]
void CSParticleArgs(uint3 tid : SV_DispatchThreadID)
{
    uint live = QvCounters.Load(QV_CTR_OUT_COUNT);
    QvCounters.Store(QV_CTR_IN_COUNT, live);
    QvCounters.Store(QV_CTR_OUT_COUNT, 0);
    QvCounters.Store(QV_CTR_STEPS, QvCounters.Load(QV_CTR_STEPS) + 1);
    QvDrawArgs.Store4(0, uint4(qv_argsVertices, live, 0, 0));
    QvIndirect.Store4(0, uint4((live + 63) / 64, 1, 1, 0));
}
