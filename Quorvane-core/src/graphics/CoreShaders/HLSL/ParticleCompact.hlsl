// Compaction of the in list into the out list, keeping the entries whose AliveFlags word
// is set: an unordered variant (one atomic append per survivor) and an order-keeping one
// (count per 256-entry block, exclusive scan of the counts, in-order write per block).
#include "ParticleCounterWords.hlsli"
#include "ParticleBindings.hlsli"

bool QvSurvives(uint j)
{
    return j < qv_compactCapacity && j < QvCounters.Load(QV_CTR_IN_COUNT) && QvAliveFlags.Load(j * 4) != 0;
}

[numthreads(64, 1, 1)]
void CSCompactAtomic(uint3 tid : SV_DispatchThreadID)
{
    uint j = tid.x;
    if (!QvSurvives(j)) return;
    uint at;
    QvCounters.InterlockedAdd(QV_CTR_OUT_COUNT, 1u, at);
    QvAliveOut.Store(at * 4, QvAliveIn.Load(j * 4));
}

[numthreads(64, 1, 1)]
void CSCompactCount(uint3 tid : SV_DispatchThreadID)
{
    uint b = tid.x;
    uint blocks = (qv_compactCapacity + 255) / 256;
    if (b >= blocks) return;
    uint n = 0;
    for (uint k = 0; k < 256; ++k) n += QvSurvives(b * 256 + k) ? 1 : 0;
    QvBlockOffset.Store(b * 4, n);
}

groupshared uint qv_scanPart[256];

// One group: each thread sums a run of blocks, the run sums are scanned, then each
// thread writes its run's exclusive prefix.
[numthreads(256, 1, 1)]
void CSCompactScan(uint3 gtid : SV_GroupThreadID)
{
    uint t = gtid.x;
    uint blocks = (qv_compactCapacity + 255) / 256;
    uint run = (blocks + 255) / 256;
    uint first = min(t * run, blocks);
    uint last = min(first + run, blocks);
    uint sum = 0;
    for (uint b = first; b < last; ++b) sum += QvBlockOffset.Load(b * 4);
    qv_scanPart[t] = sum;
    GroupMemoryBarrierWithGroupSync();
    if (t == 0) {
        uint acc = 0;
        for (uint i = 0; i < 256; ++i) {
            uint v = qv_scanPart[i];
            qv_scanPart[i] = acc;
            acc += v;
        }
        QvBlockOffset.Store(blocks * 4, acc);
        QvCounters.Store(QV_CTR_OUT_COUNT, acc);
    }
    GroupMemoryBarrierWithGroupSync();
    uint acc = qv_scanPart[t];
    for (uint b2 = first; b2 < last; ++b2) {
        uint v = QvBlockOffset.Load(b2 * 4);
        QvBlockOffset.Store(b2 * 4, acc);
        acc += v;
    }
}

groupshared uint qv_emitRank[256];

[numthreads(256, 1, 1)]
void CSCompactEmit(uint3 gid : SV_GroupID, uint3 gtid : SV_GroupThreadID)
{
    uint t = gtid.x;
    uint j = gid.x * 256 + t;
    uint keep = QvSurvives(j) ? 1 : 0;
    qv_emitRank[t] = keep;
    GroupMemoryBarrierWithGroupSync();
    // Inclusive scan of the flags (Hillis and Steele).
    for (uint step = 1; step < 256; step <<= 1) {
        uint add = t >= step ? qv_emitRank[t - step] : 0;
        GroupMemoryBarrierWithGroupSync();
        qv_emitRank[t] += add;
        GroupMemoryBarrierWithGroupSync();
    }
    if (keep != 0) {
        uint at = QvBlockOffset.Load(gid.x * 4) + qv_emitRank[t] - 1;
        QvAliveOut.Store(at * 4, QvAliveIn.Load(j * 4));
    }
}
