// Pools and fixed kernels without a device: nothing is made and nothing is said, and the slot
// services refuse every slot.
#include "Particles/ParticleKernels.h"
#include "Particles/ParticlePool.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;

TEST(ParticlePoolNoDevice, AcquireGivesMinusOneSilently) {
    // Six calls in all: zero, an ordinary count and 4194305 (4 * 1024 * 1024 + 1), with and
    // without sorting.
    for (uint32_t requested : {0u, 1024u, 4194305u}) {
        for (bool sort : {false, true}) {
            // Starts at 0, which would be a real slot, so the -1 can only come from the call.
            int32_t slot = 0;
            const std::string log = QvTest::CaptureLog([&] { slot = ParticleGpu::AcquirePool(requested, sort); });
            EXPECT_EQ(slot, -1);
            EXPECT_EQ(log, "");
        }
    }
    EXPECT_TRUE(ParticleGpu::Detail::PoolTable().empty());
    EXPECT_EQ(ParticleGpu::GetPool(0), nullptr);
    EXPECT_FALSE(ParticleGpu::InitPool(0));
    // The table is empty, so even slot 0 is out of range and must not reach the free list.
    ParticleGpu::ReleasePool(0);
    EXPECT_TRUE(ParticleGpu::Detail::FreeSlots().empty()) << "an out-of-range release is ignored";
}

TEST(ParticleKernelsNoDevice, NothingIsBuiltAndNothingSaid) {
    bool ready = true;
    // KernelsReady runs only when CreateKernels returned false, so a false result covers both.
    const std::string log = QvTest::CaptureLog([&] { ready = ParticleGpu::CreateKernels() || ParticleGpu::KernelsReady(); });
    EXPECT_FALSE(ready);
    EXPECT_EQ(log, "");
    EXPECT_FALSE(ParticleGpu::FixedKernels().args.IsUsable());
}
