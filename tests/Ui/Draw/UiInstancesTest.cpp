// Batching of element quads: texture and scissor changes, the bindless path, clip masks,
// transformed contexts and inline fragments.
#include <gtest/gtest.h>

#include "Ui/Draw/UiInstances.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Stream {
    std::vector<UiInstance> instances;
    std::vector<UiInstanceBatch> batches;
    UiInstanceStream s{&instances, &batches, {}, nullptr};
};

UiInstance Quad(uint32_t key) {
    UiInstance q{};
    q.x = q.y = 21845, q.w = q.h = 30000, q.entityKey = key;
    return q;
}

TEST(UiInstanceBatching, TexturesScissorsAndTheBindlessPath) {
    const UiScissor all, half{0, 0, 0.5f, 1};
    {
        Stream t;  // per-texture path
        AppendUiInstance(t.s, Quad(1), 5, all, 0);
        AppendUiInstance(t.s, Quad(2), 6, all, 0);
        AppendUiInstance(t.s, Quad(3), 6, all, 0);
        AppendUiInstance(t.s, Quad(4), 6, half, 0);
        ASSERT_EQ(t.batches.size(), 3u);
        EXPECT_EQ(t.batches[0].texture, 5u);
        EXPECT_EQ(t.batches[1].texture, 6u);
        EXPECT_EQ(t.batches[1].first, 1u);
        EXPECT_EQ(t.batches[1].count, 2u);
        EXPECT_EQ(t.batches[2].scissor.x1, 0.5f);
        EXPECT_FALSE(t.batches[0].bindless);
    }
    {
        // A fake bindless table: increasing slots, 8 entries; texture 3 has no slot.
        const uint32_t slots[8] = {0, 1, 2, 0, 4, 5, 6, 7};
        Stream t;
        t.s.slots = {slots, 8, true};
        AppendUiInstance(t.s, Quad(1), 5, all, 0);
        AppendUiInstance(t.s, Quad(2), 6, all, 0);
        ASSERT_EQ(t.batches.size(), 1u) << "both sprites have slots";
        EXPECT_TRUE(t.batches[0].bindless);
        EXPECT_EQ(t.batches[0].texture, 0u);
        EXPECT_EQ(t.batches[0].count, 2u);
        AppendUiInstance(t.s, Quad(3), 3, all, 0);   // no slot: per-texture
        AppendUiInstance(t.s, Quad(4), 12, all, 0);  // past the table: per-texture
        ASSERT_EQ(t.batches.size(), 3u);
        EXPECT_FALSE(t.batches[1].bindless);
        EXPECT_EQ(t.batches[1].texture, 3u);
        EXPECT_EQ(t.batches[2].texture, 12u);
    }
}

TEST(UiInstanceBatching, ContextsAndClipMasks) {
    PaintContextSet set;
    set.table.emplace_back();
    PaintContext rotated;
    rotated.transform = {0, 1, -1, 0, 0, 0};
    set.table.push_back(rotated);
    PaintContext masked;
    masked.kind = kPaintContextMask;
    masked.maskId = 9;
    set.table.push_back(masked);
    set.transformsValid = true;
    Stream t;
    t.s.contexts = &set;
    AppendUiInstance(t.s, Quad(1), 0, UiScissor{}, 1);
    AppendUiInstance(t.s, Quad(2), 0, UiScissor{}, 2);
    AppendUiInstance(t.s, Quad(3), 0, UiScissor{}, 7);  // past the table: no mask
    ASSERT_EQ(t.instances.size(), 3u);
    EXPECT_EQ(t.instances[0].context, 1);
    EXPECT_EQ(t.instances[0].flags & kUiInstanceUnsnapped, kUiInstanceUnsnapped);
    EXPECT_EQ(t.instances[1].context, 2);
    EXPECT_EQ(t.instances[1].flags, 0);
    ASSERT_EQ(t.batches.size(), 3u);
    EXPECT_EQ(t.batches[0].clipMask, 0u);
    EXPECT_EQ(t.batches[1].clipMask, 9u);
    EXPECT_EQ(t.batches[2].clipMask, 0u);
}

TEST(UiInstanceBatching, InlineFragmentsShareOneBatch) {
    const UiInlineFragmentCode codes[4] = {{1, 2, 3, 4, 0}, {100, 200, 300, 400, 0}, {110, 210, 310, 410, 0},
                                           {120, 220, 320, 420, 0}};
    const UiInlineFragmentSpan entry{77, 1, 3};
    Stream t;
    AppendUiInstance(t.s, Quad(77), 4, UiScissor{}, 0, &entry, codes);
    ASSERT_EQ(t.instances.size(), 3u);
    ASSERT_EQ(t.batches.size(), 1u);
    EXPECT_EQ(t.batches[0].count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.instances[i].x, codes[1 + i].x);
        EXPECT_EQ(t.instances[i].y, codes[1 + i].y);
        EXPECT_EQ(t.instances[i].w, codes[1 + i].width);
        EXPECT_EQ(t.instances[i].h, codes[1 + i].height);
        EXPECT_EQ(t.instances[i].entityKey, 77u);
    }
}

}  // namespace
