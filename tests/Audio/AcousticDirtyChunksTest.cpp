// The changed-chunk list: keys by floor division of rounded origins, duplicates, the 256
// limit, whole-index changes and the 64-key drain.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/AcousticDirtyChunks.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Edge() reads this variable when it is called, so a test can change the chunk edge after the
// source has been registered.
int32_t gEdge = 32;
int32_t Edge() { return gEdge; }

class DirtyChunks : public ::testing::Test {
protected:
    // The list is static and outlives a test, so setup restores the edge to 32, registers the
    // source and drains whatever an earlier test left behind. One drain is enough however many
    // keys are listed, because a drain empties the whole list.
    void SetUp() override {
        gEdge = 32;
        AcousticDirtyChunks::SetChunkSizeSource(&Edge);
        ChunkKey sink[64];
        AcousticDirtyChunks::Drain(sink, 64);
    }
    void TearDown() override { AcousticDirtyChunks::SetChunkSizeSource(nullptr); }
};

TEST_F(DirtyChunks, KeysDuplicatesAndTheDrain) {
    const float origins[][3] = {{0, 0, 0}, {31.6f, 0, 0}, {-0.4f, 0, 0}, {-0.6f, 64, -32}, {0.2f, 0.3f, 0.1f}};
    for (const auto& o : origins) AcousticDirtyChunks::OnChunkChanged(o);
    // 31.6 rounds to 32, the next chunk; -0.4 rounds to 0; -0.6 to -1, the chunk below; the
    // last repeats the first.
    ChunkKey out[8];
    // Five edits give three keys, in the order they were first listed. The fourth origin rounds to
    // (-1, 64, -32), and floor division by 32 gives chunk (-1, 2, -1); truncating would put x in
    // chunk 0.
    const AcousticDirtyChunks::Drained d = AcousticDirtyChunks::Drain(out, 8);
    EXPECT_FALSE(d.overflow);
    ASSERT_EQ(d.count, 3u);
    EXPECT_EQ(out[0], MakeChunkKey(0, 0, 0));
    EXPECT_EQ(out[1], MakeChunkKey(1, 0, 0));
    EXPECT_EQ(out[2], MakeChunkKey(-1, 2, -1));
    EXPECT_EQ(AcousticDirtyChunks::Count(), 0u);
    EXPECT_EQ(AcousticDirtyChunks::Drain(out, 8).count, 0u);
    // Without a chunk edge nothing is listed.
    gEdge = 0;
    AcousticDirtyChunks::OnChunkChanged(origins[0]);
    AcousticDirtyChunks::SetChunkSizeSource(nullptr);
    AcousticDirtyChunks::OnChunkChanged(origins[1]);
    EXPECT_EQ(AcousticDirtyChunks::Count(), 0u);
}

// A drain reports overflow when it could not hand over all that changed, either because keys were
// left behind or because the whole index changed.
TEST_F(DirtyChunks, OverflowCases) {
    struct Case {
        const char* name;
        uint32_t edits;
        bool all;
        uint32_t capacity;
        uint32_t count;
        bool overflow;
    } cases[] = {
        {"64 edits fit", 64, false, 64, 64, false},
        {"65 edits leave one behind", 65, false, 64, 64, true},
        {"a small buffer", 10, false, 4, 4, true},
        {"256 edits", 256, false, 64, 64, true},
        {"257 edits", 257, false, 64, 64, true},
        {"a whole-index rebuild", 5, true, 64, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < c.edits; ++i) {
            // Multiples of 32 put edit i exactly on chunk (i, 0, 0), so no two edits of a row
            // share a key.
            const float o[3] = {float(i) * 32, 0, 0};
            AcousticDirtyChunks::OnChunkChanged(o);
        }
        // The 257th edit finds the list full, so the count stays at 256. The whole-index row is
        // counted here, before its call below.
        EXPECT_EQ(AcousticDirtyChunks::Count(), c.all ? c.edits : std::min(c.edits, 256u));
        // After this call the five keys already listed are not handed out: the drain returns none
        // and reports overflow.
        if (c.all) AcousticDirtyChunks::OnAllChunksChanged();
        std::vector<ChunkKey> out(64);
        const AcousticDirtyChunks::Drained d = AcousticDirtyChunks::Drain(out.data(), c.capacity);
        EXPECT_EQ(d.count, c.count);
        EXPECT_EQ(d.overflow, c.overflow);
        for (uint32_t i = 0; i < d.count; ++i) EXPECT_EQ(out[i], MakeChunkKey(int32_t(i), 0, 0));
        // A second drain finds nothing, even after 65 edits where one key was left behind, and the
        // overflow flag is back to false. The rows share the static list, so the next one depends
        // on this.
        const AcousticDirtyChunks::Drained again = AcousticDirtyChunks::Drain(out.data(), 64);
        EXPECT_EQ(again.count, 0u);
        EXPECT_FALSE(again.overflow);
    }
}

}  // namespace
