// The chunk slot table of the GPU water: a fresh table is all free and empty, a takeover
// keeps what the next chunk of the same resolution reuses, and moving a record in hands
// its buffer references over and releases the slot's own.
#include "Rendering/GpuWater/GpuWaterChunkSlot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using Rendering::GpuWaterChunkSlot;

namespace {

// A buffer object without a device: only its reference count matters here.
class CountedBuffer : public ObjectBase<IBuffer> {
public:
    explicit CountedBuffer(std::string name) : ObjectBase<IBuffer>(IID_Unknown), name_(std::move(name)) {}
    const char* GetName() const override { return name_.c_str(); }
    Int32 GetUniqueID() const override { return 0; }
    const BufferDesc& GetDesc() const override { return desc_; }
    void CreateView(const BufferViewDesc&, IBufferView** pp) override { *pp = nullptr; }
    IBufferView* GetDefaultView(BUFFER_VIEW_TYPE) override { return nullptr; }
    RESOURCE_STATE GetState() const override { return RESOURCE_STATE_UNKNOWN; }
    void SetState(RESOURCE_STATE) override {}
    bool IsMemoryHostCoherent() const override { return true; }

private:
    std::string name_;
    BufferDesc desc_{};
};

long Refs(const RefCntAutoPtr<CountedBuffer>& b) { return b->GetReferenceCounters()->GetNumStrongRefs(); }

void ExpectEmpty(const GpuWaterChunkSlot& s) {
    EXPECT_TRUE(s.Free());
    EXPECT_EQ(s.parkedFrames, 0u);
    EXPECT_EQ(s.chunkKey, ~uint64_t(0));
    EXPECT_EQ(s.chunkEntity, 0u);
    EXPECT_EQ(s.dataFrame, 0u);
    EXPECT_EQ(s.lastStep, -1.0f);
    EXPECT_EQ(s.hasWater, 0);
}

}  // namespace

TEST(GpuWaterChunkSlot, AFreshTableIsFreeAndEmpty) {
    auto& table = Rendering::GpuWaterChunkSlots();
    ASSERT_EQ(table.size(), 16u);
    for (const GpuWaterChunkSlot& s : table) {
        ExpectEmpty(s);
        EXPECT_EQ(s.resolution, 0u);
        EXPECT_EQ(s.freshThisFrame, 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.origin[i], 0.0f);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s.cellBox[i], 0);
        for (const auto& b : s.buffers) EXPECT_FALSE(b);
    }
    EXPECT_STREQ(GpuWaterChunkSlot::kBufferNames.front(), "GpuWater.currFill");
    EXPECT_STREQ(GpuWaterChunkSlot::kBufferNames[5], "GpuWater.soup");
    EXPECT_STREQ(GpuWaterChunkSlot::kBufferNames.back(), "GpuWater.argsParams");
}

TEST(GpuWaterChunkSlot, TakeoverAndMoveOwnTheBuffers) {
    std::vector<RefCntAutoPtr<CountedBuffer>> mine;
    GpuWaterChunkSlot slot;
    for (uint32_t i = 0; i < GpuWaterChunkSlot::kBufferCount; ++i) {
        mine.emplace_back(MakeNewRCObj<CountedBuffer>(GpuWaterChunkSlot::kBufferNames[i]));
        mine.back()->Release();  // the RefCntAutoPtr holds the only test reference
        slot.buffers[i] = RefCntAutoPtr<IBuffer>(mine.back().RawPtr());
        ASSERT_EQ(Refs(mine.back()), 2);
    }
    slot.active = 1;
    slot.parked = 1;
    slot.parkedFrames = 9;
    slot.chunkKey = 42;
    slot.chunkEntity = 77;
    slot.resolution = 32;
    slot.dataFrame = 5;
    slot.lastStep = 0.5f;
    slot.hasWater = 1;
    const float origin[3] = {32, 0, -64};
    std::memcpy(slot.origin, origin, sizeof origin);
    const int32_t box[6] = {1, 30, 2, 20, 3, 10};
    std::memcpy(slot.cellBox, box, sizeof box);

    // A takeover for another chunk keeps the buffers, origin, resolution and cell box.
    slot.ResetForTakeover();
    ExpectEmpty(slot);
    EXPECT_EQ(slot.resolution, 32u);
    EXPECT_EQ(std::memcmp(slot.origin, origin, sizeof origin), 0);
    EXPECT_EQ(std::memcmp(slot.cellBox, box, sizeof box), 0);
    for (uint32_t i = 0; i < GpuWaterChunkSlot::kBufferCount; ++i) {
        EXPECT_EQ(slot.buffers[i].RawPtr(), mine[i].RawPtr());
        EXPECT_EQ(Refs(mine[i]), 2);
    }

    // Moving the slot into a table entry hands every reference over, no count changes.
    GpuWaterChunkSlot entry;
    entry = std::move(slot);
    for (uint32_t i = 0; i < GpuWaterChunkSlot::kBufferCount; ++i) {
        EXPECT_FALSE(slot.buffers[i]);
        EXPECT_EQ(entry.buffers[i].RawPtr(), mine[i].RawPtr());
        EXPECT_EQ(Refs(mine[i]), 2);
    }
    EXPECT_EQ(entry.resolution, 32u);

    // A default record moved in releases all 13.
    entry = GpuWaterChunkSlot{};
    for (uint32_t i = 0; i < GpuWaterChunkSlot::kBufferCount; ++i) {
        EXPECT_FALSE(entry.buffers[i]);
        EXPECT_EQ(Refs(mine[i]), 1);
    }
    ExpectEmpty(entry);
    EXPECT_EQ(entry.resolution, 0u);
}
