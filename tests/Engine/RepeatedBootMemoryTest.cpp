// Booting and shutting the engine host down again and again in one process: what a boot
// takes from the store's page allocator is handed back at the next start, so the process
// does not grow by a whole store per boot.
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "Engine/EngineHost.h"
#include "Support/EngineHostFixture.h"

#include <gtest/gtest.h>

using namespace Oskeldar::Quorvane;

namespace {

using RepeatedBootTest = QvTest::EngineHostFixture;

// Boots, draws a few frames and shuts down; returns the store's pages in use while booted.
uint64_t BootAndShutdown() {
    const BootResult r = EngineHost::Boot(QvTest::EmptyWorldConfig());
    EXPECT_TRUE(r.ok) << r.message;
    if (!r.ok) return 0;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(EngineHost::Frame(1.0 / 60.0)) << i;
    const uint64_t booted = dodb_sys_allocated_bytes();
    EngineHost::Shutdown();
    return booted;
}

TEST_F(RepeatedBootTest, StorePagesDoNotGrowWithEveryBoot) {
    // Two boots first: the first one's lazily made singletons are not what is measured. A
    // store keeps its pages after shutdown until the next start takes them back, so the
    // pages are compared while booted.
    BootAndShutdown();
    const uint64_t settled = BootAndShutdown();
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(settled, 0u);

    constexpr int kMore = 4;
    uint64_t last = settled;
    for (int i = 0; i < kMore; ++i) {
        last = BootAndShutdown();
        ASSERT_FALSE(HasFailure()) << "boot " << i;
    }
    // Each boot builds the same empty world: a store kept per boot would add at least a
    // third of the pages seen after two boots every time.
    EXPECT_LT(last, settled + settled / 8)
        << "pages in use while booted: " << settled << " B after two boots, " << last << " B after "
        << kMore << " more";
}

}  // namespace
