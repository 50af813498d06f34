#pragma once
// One lavapipe device with the validation layer for the program; every test fails on a
// validation or layer error it caused, and the device must be the last holder of itself
// at the end (objects left alive are reported by the layer).
#include "graphics/GraphicsTestSupport.h"

#include "graphics/DebugMessages.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace QvGpuTest {
using namespace Oskeldar::Quorvane::Graphics;

inline std::vector<uint8_t> ReadBuffer(IBuffer* src, uint64_t offset, uint64_t size) {
    return QvGfxTest::ReadBufferBytes(src, offset, size);
}

class GpuFixture : public QvGfxTest::ScratchDirTest {
public:
    static void StartDevice(void (*releaseAll)()) {
        release = releaseAll;
        QvGfxTest::DeviceSuite::Start(1, QV_GRAPHICS_SHADER_ROOT);
    }
    static void StopDevice() {
        RefCntAutoPtr<IRenderDevice> device(RenderDevice());
        QvGfxTest::DeviceSuite::Stop(release);
        if (!device) return;
        const uint64_t errors = GetDebugMessageStats().errors.load();
        EXPECT_EQ(device->GetReferenceCounters()->GetNumStrongRefs(), 1);
        device.Release();
        EXPECT_EQ(GetDebugMessageStats().errors.load(), errors) << "objects alive at device destruction";
    }
    void SetUp() override {
        QvGfxTest::ScratchDirTest::SetUp();
        ASSERT_NE(RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
        errors0_ = GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        if (ImmediateContext()) {
            ImmediateContext()->Flush();
            ImmediateContext()->WaitForIdle();
        }
        EXPECT_EQ(GetDebugMessageStats().errors.load(), errors0_) << "validation or layer errors";
        QvGfxTest::ScratchDirTest::TearDown();
    }
    uint64_t errors0_ = 0;
    static inline void (*release)() = nullptr;
};

}  // namespace QvGpuTest
