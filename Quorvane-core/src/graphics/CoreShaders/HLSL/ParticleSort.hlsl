// Four-pass radix sort (8-bit digits, least significant first) of the compacted list by
// depth: keys ascend, so the farthest particle comes first. Each pass: a histogram per
// 256-entry block, a scan of each digit over the blocks, a scan of the digit totals, then
// a scatter that is stable within a block.
#include "ParticleCounterWords.hlsli"
#include "ParticleBindings.hlsli"

uint QvSortCount() { return min(QvCounters.Load(QV_CTR_OUT_COUNT), qv_sortCapacity); }
uint QvSortTotalsRow() { return (qv_sortCapacity + 255) / 256 * 1024; }

[numthreads(1, 1, 1)]
void CSSortArgs(uint3 tid : SV_DispatchThreadID)
{
    uint n = QvSortCount();
    QvSortArgs.Store4(0, uint4((n + 63) / 64, 1, 1, 0));
    QvSortArgs.Store4(16, uint4((n + 255) / 256, 1, 1, 0));
}

[numthreads(64, 1, 1)]
void CSSortKeys(uint3 tid : SV_DispatchThreadID)
{
    uint j = tid.x;
    if (j >= QvSortCount()) return;
    uint p = QvSortValSrc.Load(j * 4);
    float3 d = asfloat(QvStatePos.Load3(p * 12)) - float3(qv_cameraX, qv_cameraY, qv_cameraZ);
    QvSortKeySrc.Store(j * 4, 0xFFFFFFFFu - asuint(dot(d, d)));
}

groupshared uint qv_bins[256];

[numthreads(256, 1, 1)]
void CSSortHistogram(uint3 gid : SV_GroupID, uint3 gtid : SV_GroupThreadID)
{
    uint t = gtid.x;
    qv_bins[t] = 0;
    GroupMemoryBarrierWithGroupSync();
    uint j = gid.x * 256 + t;
    if (j < QvSortCount()) {
        uint digit = (QvSortKeySrc.Load(j * 4) >> qv_sortShift) & 255;
        InterlockedAdd(qv_bins[digit], 1u);
    }
    GroupMemoryBarrierWithGroupSync();
    QvSortHist.Store((gid.x * 256 + t) * 4, qv_bins[t]);
}

// One group, one thread per digit: the blocks' counts of the digit become their exclusive
// prefix, the digit's total goes to the totals row.
[numthreads(256, 1, 1)]
void CSSortScanRows(uint3 gtid : SV_GroupThreadID)
{
    uint d = gtid.x;
    uint blocks = (QvSortCount() + 255) / 256;
    uint acc = 0;
    for (uint b = 0; b < blocks; ++b) {
        uint at = (b * 256 + d) * 4;
        uint v = QvSortHist.Load(at);
        QvSortHist.Store(at, acc);
        acc += v;
    }
    QvSortHist.Store(QvSortTotalsRow() + d * 4, acc);
}

[numthreads(256, 1, 1)]
void CSSortScanTotals(uint3 gtid : SV_GroupThreadID)
{
    uint d = gtid.x;
    qv_bins[d] = QvSortHist.Load(QvSortTotalsRow() + d * 4);
    GroupMemoryBarrierWithGroupSync();
    if (d == 0) {
        uint acc = 0;
        for (uint i = 0; i < 256; ++i) {
            uint v = qv_bins[i];
            qv_bins[i] = acc;
            acc += v;
        }
    }
    GroupMemoryBarrierWithGroupSync();
    QvSortHist.Store(QvSortTotalsRow() + d * 4, qv_bins[d]);
}

groupshared uint qv_digits[256];

[numthreads(256, 1, 1)]
void CSSortScatter(uint3 gid : SV_GroupID, uint3 gtid : SV_GroupThreadID)
{
    uint t = gtid.x;
    uint j = gid.x * 256 + t;
    bool live = j < QvSortCount();
    uint key = live ? QvSortKeySrc.Load(j * 4) : 0;
    uint digit = live ? (key >> qv_sortShift) & 255 : 256;
    qv_digits[t] = digit;
    GroupMemoryBarrierWithGroupSync();
    if (!live) return;
    uint rank = 0;
    for (uint k = 0; k < t; ++k) rank += qv_digits[k] == digit ? 1 : 0;
    uint at = QvSortHist.Load(QvSortTotalsRow() + digit * 4) + QvSortHist.Load((gid.x * 256 + digit) * 4) + rank;
    QvSortKeyDst.Store(at * 4, key);
    QvSortValDst.Store(at * 4, QvSortValSrc.Load(j * 4));
}
