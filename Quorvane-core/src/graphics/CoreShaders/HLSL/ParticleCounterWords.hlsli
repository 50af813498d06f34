// The ten 32-bit counter words of a particle pool, as byte offsets into "QvCounters".
// Self-contained (generated kernels expand includes one level deep).
#ifndef QV_PARTICLE_COUNTER_WORDS_HLSLI
#define QV_PARTICLE_COUNTER_WORDS_HLSLI

#define QV_CTR_IN_COUNT 0        // entries in the in list: last step's survivors, then this step's births
#define QV_CTR_DEAD_COUNT 4      // entries in the dead list
#define QV_CTR_BORN 8            // particles born in this step
#define QV_CTR_OUT_COUNT 12      // entries compaction wrote to the out list
#define QV_CTR_REFUSED 16        // spawns refused for want of a free particle (running total)
#define QV_CTR_DIED 20           // particles that died (running total)
#define QV_CTR_STEPS 24          // completed steps

#endif
