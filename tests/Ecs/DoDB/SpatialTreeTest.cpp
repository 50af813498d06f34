// The spatial tree on its bytes and against a plain model: sizes and layouts of both
// forms, culls and overlap pairs on random boxes in both layouts and forms, refit, the
// mended build and walk limits, and single-item maintenance with an invariant checker.
#include "SpatialTreeModel.h"

#include <map>
#include <thread>

namespace {

using namespace spatialtest;

// Reads through memcpy, so the byte offset does not need to be aligned.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The layout is set before the first Add because it decides which arrays are filled. One seed
// gives the same boxes on each call, so failures can be repeated.
Items RandomItems(uint32_t layout, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Items it;
    it.layout = layout;
    for (size_t i = 0; i < n; ++i) it.Add(RandomBox(rng));
    return it;
}

// The expected sizes fix the byte format. For 1000 items the slotted size of 149760 is the end of
// the nodes at 145664, as checked in SlottedHeader, plus 4096 bytes. A result of 0 means that the
// capacity cannot be indexed.
TEST(SpatialFormat, Sizes) {
    EXPECT_EQ(dodb_spatial_bytes_bare(0), 256u);
    EXPECT_EQ(dodb_spatial_bytes_bare(1), 4608u);
    EXPECT_EQ(dodb_spatial_bytes_bare(1000), 140288u);
    EXPECT_EQ(dodb_spatial_bytes(0), 5376u);
    EXPECT_EQ(dodb_spatial_bytes(1000), 149760u);
    EXPECT_EQ(dodb_spatial_bytes(0x20000000), 0u);
    EXPECT_EQ(dodb_spatial_bytes(0x1FFFFFFF), 0u) << "too large for 32-bit offsets";
    EXPECT_NE(dodb_spatial_bytes(1u << 24), 0u);
}

TEST(SpatialFormat, SlottedHeader) {
    for (uint32_t layout : {0u, 1u}) {
        Items it = RandomItems(layout, 100, 5);
        std::vector<uint8_t> buf;
        // 100 items in an index with room for 1000: the offsets below follow from the capacity,
        // and the counters from the items.
        ASSERT_EQ(it.Build(buf, 1000), 0);
        EXPECT_EQ(U32(buf, 0), 0xD0DB3271u);
        EXPECT_EQ(U32(buf, 4), 1u);
        EXPECT_EQ(U32(buf, 8), 100u);
        EXPECT_EQ(U32(buf, 12), 1000u);
        // The total number of item slots, handed out in blocks of 32, so 2272 slots are 71 blocks.
        EXPECT_EQ(U32(buf, 16), 2272u);
        // The slots follow the 256-byte header. They end at 256 + 2272 * 4 = 9344, which is
        // rounded up to 9472 for the table of item locations.
        EXPECT_EQ(U32(buf, 20), 256u);
        EXPECT_EQ(U32(buf, 24), 9472u);
        // The locations take 1000 * 4 bytes and end at 13472, rounded up to 13568. From there 516
        // nodes of 256 bytes reach 145664, the value at offset 32.
        EXPECT_EQ(U32(buf, 28), 13568u);
        EXPECT_EQ(U32(buf, 32), 145664u);
        EXPECT_EQ(U32(buf, 36), 516u);
        // Offsets 48 and 52 are the heads of the free lists for blocks and for nodes. A fresh
        // build has given nothing back, so both hold the end marker.
        EXPECT_EQ(U32(buf, 48), 0xFFFFFFFFu);
        EXPECT_EQ(U32(buf, 52), 0xFFFFFFFFu);
        EXPECT_EQ(buf[56], layout);
        // Items::Build filled the buffer with 0xAB, so a zero here proves that the build cleared
        // the rest of the header.
        for (size_t i = 57; i < 256; ++i) ASSERT_EQ(buf[i], 0) << i;
        // 100 items: one leaf-level root with four leaf slots of 25
        const uint8_t* root = buf.data() + 13568;
        // Offset 40 counts the nodes handed out so far, here only the root.
        EXPECT_EQ(U32(buf, 40), 1u);
        EXPECT_EQ(root[232], 0x0F);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(root[224 + s], 25);
            // Bytes 237 to 244 hold the size of each leaf's block, while 224 to 231 hold the items
            // in use: 25 of 32 here.
            EXPECT_EQ(root[237 + s], 32);
        }
        uint32_t parent;
        // The link to the parent starts at the odd offset 233, so it has to be copied out. The
        // root has no parent and holds the end marker.
        std::memcpy(&parent, root + 233, 4);
        EXPECT_EQ(parent, 0xFFFFFFFFu);
        // Four leaves of one 32-slot block each have taken 128 slots.
        EXPECT_EQ(U32(buf, 44), 128u);
    }
}

TEST(SpatialFormat, SmallRootAndSentinels) {
    for (size_t n = 1; n <= 16; ++n) {
        Items it = RandomItems(0, n, uint32_t(n));
        std::vector<uint8_t> buf;
        ASSERT_EQ(it.Build(buf), 0);
        // Up to 16 item numbers take at most 64 bytes, rounded up to 256, so the root is at that
        // offset in all rounds.
        const uint8_t* root = buf.data() + 256;
        EXPECT_EQ(root[232], 1);
        // Only the leaf bit is set, so the leaf's items start at position 0.
        EXPECT_EQ(NodeChild(root, 0), int32_t(0x80000000u));
        EXPECT_EQ(root[224], n);
        for (int s = 1; s < 8; ++s) {
            for (int f = 0; f < 6; ++f) {
                uint32_t bits;
                std::memcpy(&bits, root + f * 32 + s * 4, 4);
                // The two patterns differ only in the sign bit: a large positive minimum and the
                // same value negated as the maximum. An unused slot is thus an inverted box that
                // ordinary boxes do not overlap.
                EXPECT_EQ(bits, f < 3 ? 0x7149F2CAu : 0xF149F2CAu);
            }
            EXPECT_EQ(NodeChild(root, s), 0);
            EXPECT_EQ(root[224 + s], 0);
        }
        // Grows the union of the boxes by hand. The root's slot must equal it exactly, which works
        // because layout 0 stores these floats without conversion.
        Box all = it.BoxOf(0);
        for (size_t i = 1; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                all.lo[k] = std::min(all.lo[k], it.BoxOf(i).lo[k]);
                all.hi[k] = std::max(all.hi[k], it.BoxOf(i).hi[k]);
            }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(NodeF(root, k, 0), all.lo[k]);
            EXPECT_EQ(NodeF(root, 3 + k, 0), all.hi[k]);
        }
    }
    std::vector<uint8_t> empty;
    Items none;
    ASSERT_EQ(none.Build(empty), 0);
    EXPECT_EQ(empty.size(), 256u);
    // With no items there is no item array either, so the root starts at byte 0 and its slot mask
    // is at 232.
    EXPECT_EQ(empty[232], 0);
    // A vector of one element supplies a valid pointer, although the cull of zero items has
    // nothing to write.
    std::vector<uint8_t> vis(1, 7);
    float planes[24] = {};
    EXPECT_EQ(dodb_spatial_cull(vis.data(), empty.data(), planes, 0), 0);
    ASSERT_EQ(none.Build(empty, 10), 0);
    EXPECT_EQ(U32(empty, 40), 1u) << "an empty slotted index has its root only";
}

TEST(SpatialFormat, RefusalsLeaveTheBufferAlone) {
    Items it = RandomItems(0, 50, 9);
    dodb_vec3_arrays a = it.A(), b = it.B();
    // The fill pattern and the copy below let the last line prove that none of the refused calls
    // wrote to the buffer, not even part of a header.
    std::vector<uint8_t> buf(dodb_spatial_bytes(100), 0x5C);
    const std::vector<uint8_t> before = buf;
    // Codes used here: -10 when the size or capacity does not fit, and -9 for a missing pointer.
    EXPECT_EQ(dodb_spatial_index_build(buf.data(), buf.size(), &a, &b, 50, 40), -10) << "capacity below n";
    EXPECT_EQ(dodb_spatial_index_build(buf.data(), buf.size() - 1, &a, &b, 50, 100), -10);
    EXPECT_EQ(dodb_spatial_index_build(buf.data(), buf.size(), &a, &b, 50, 0x20000000), -10);
    // One byte below the bare minimum is passed as the size, although the real buffer is larger,
    // so the check must rest on the argument.
    EXPECT_EQ(dodb_spatial_build(buf.data(), dodb_spatial_bytes_bare(50) - 1, &a, &b, 50), -10);
    EXPECT_EQ(dodb_spatial_build(buf.data(), buf.size(), nullptr, &b, 50), -9);
    EXPECT_EQ(dodb_spatial_index_build(nullptr, buf.size(), &a, &b, 50, 100), -9);
    EXPECT_EQ(buf, before);
}

TEST(SpatialFormat, FrustumFromIdentity) {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, p[24];
    dodb_frustum_from_matrix(p, m);
    // Two planes per axis, lower bound first. The first row reads x + 1 >= 0 and the second -x + 1
    // >= 0, and the other axes follow the same pattern.
    const float want[24] = {1, 0, 0, 1, -1, 0, 0, 1, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 1, 1, 0, 0, -1, 1};
    for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], want[i]) << i;
    // a scaled matrix gives normalised planes: x in [-2, 2]
    float s[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The first raw plane is (0.5, 0, 0, 1). Dividing it by the normal's length of 0.5 gives (1,
    // 0, 0, 2), which is x >= -2.
    dodb_frustum_from_matrix(p, s);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[3], 2.0f);
}

// Cull and pairs against the model on random boxes, both layouts, both forms.
TEST(SpatialQueries, MatchTheNaiveScan) {
    for (uint32_t layout : {0u, 1u})
        for (uint64_t capacity : {uint64_t(0), uint64_t(3000)}) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << " capacity " << capacity);
            Items it = RandomItems(layout, 2500, 11 + layout);
            std::vector<uint8_t> buf;
            ASSERT_EQ(it.Build(buf, capacity), 0);
            std::mt19937 rng(3);
            for (int f = 0; f < 40; ++f) {
                float planes[24];
                RandomPlanes(rng, planes);
                ExpectCullCovers(it, buf, planes);
            }
            // a frustum holding everything marks every item, one outside marks none
            float all[24] = {1, 0, 0, 2e6f, -1, 0, 0, 2e6f, 0, 1, 0, 2e6f, 0, -1, 0, 2e6f, 0, 0, 1, 2e6f, 0, 0, -1, 2e6f};
            std::vector<uint8_t> vis(it.size());
            ASSERT_EQ(dodb_spatial_cull(vis.data(), buf.data(), all, it.size()), 0);
            // The planes lie 2e6 from the origin, while RandomBox stays within about 6e4, so here
            // the count can be exact.
            EXPECT_EQ(std::count(vis.begin(), vis.end(), 1), long(it.size()));
            // The x planes keep only 3e6 to 4e6, far beyond the largest box, so even a
            // conservative cull must mark nothing.
            float away[24] = {1, 0, 0, -3e6f, -1, 0, 0, 4e6f, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 1, 1, 0, 0, -1, 1};
            ASSERT_EQ(dodb_spatial_cull(vis.data(), buf.data(), away, it.size()), 0);
            EXPECT_EQ(std::count(vis.begin(), vis.end(), 1), 0);

            // Candidates beyond the true pairs are accepted. WithinPairs has already ruled out
            // duplicates and self pairs.
            EXPECT_EQ(MissingFrom(NaiveWithin(it), WithinPairs(buf, it.size())), 0u);
            Items other = RandomItems(layout, 700, 99);
            std::vector<uint8_t> ob;
            // The second index is bare in all rounds, so the rounds with capacity 3000 also search
            // between the two different forms.
            ASSERT_EQ(other.Build(ob), 0);
            EXPECT_EQ(MissingFrom(NaiveBetween(it, other), BetweenPairs(buf, it.size(), ob, other.size())), 0u);
        }
}

// Readers share an index: four threads cull and search pairs at once and each gets the
// answer of a lone call.
TEST(SpatialQueries, ReadersRunTogether) {
    Items it = RandomItems(0, 20000, 23);
    std::vector<uint8_t> buf;
    ASSERT_EQ(it.Build(buf, 25000), 0);
    std::mt19937 rng(6);
    float planes[24];
    RandomPlanes(rng, planes);
    std::vector<uint8_t> lone(it.size());
    // The answers of a single thread are taken before the threads start and are only read
    // afterwards.
    ASSERT_EQ(dodb_spatial_cull(lone.data(), buf.data(), planes, it.size()), 0);
    uint32_t loneCount = 0;
    dodb_spatial_pair none[1];
    ASSERT_EQ(dodb_spatial_pairs_within(buf.data(), it.size(), none, 0, &loneCount), 0);
    // Each thread counts in its own element and the main thread reads them after the join, so no
    // lock is needed.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // The output belongs to the thread. Only the index, the planes and the reference
            // answers are shared, and these are not written while the threads run.
            std::vector<uint8_t> vis(it.size());
            for (int round = 0; round < 5; ++round) {
                uint32_t count = 0;
                dodb_spatial_pair pn[1];
                if (dodb_spatial_cull(vis.data(), buf.data(), planes, it.size()) != 0 || vis != lone) ++wrong[k];
                if (dodb_spatial_pairs_within(buf.data(), it.size(), pn, 0, &count) != 0 || count != loneCount)
                    ++wrong[k];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(SpatialQueries, EdgeCasesOfTheReaders) {
    Items it;
    it.Add(Box{{0, 0, 0}, {1, 1, 1}});
    it.Add(Box{{1, 0, 0}, {2, 1, 1}});  // touches the first along a face
    std::vector<uint8_t> buf;
    ASSERT_EQ(it.Build(buf), 0);
    dodb_spatial_pair out[4];
    // Starts at a value that cannot be right, so a call that fails to store its count is noticed.
    uint32_t count = 99;
    ASSERT_EQ(dodb_spatial_pairs_within(buf.data(), 2, out, 4, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0].first, 0u);
    EXPECT_EQ(out[0].second, 1u);
    // The bare form accepts a smaller n than it was built with. Item 1 is then out of range, so
    // the only pair disappears.
    ASSERT_EQ(dodb_spatial_pairs_within(buf.data(), 1, out, 4, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dodb_spatial_pairs_within(buf.data(), 2, nullptr, 4, &count), -9);
    EXPECT_EQ(dodb_spatial_pairs_within(buf.data(), 2, out, 4, nullptr), -9);
    // a box exactly on a plane (distance 0) is visible
    float planes[24] = {-1, 0, 0, 0, 1, 0, 0, 10, 0, 1, 0, 10, 0, -1, 0, 10, 0, 0, 1, 10, 0, 0, -1, 10};
    // The first plane is -x >= 0. Box 0 has its minimum x at 0, so its nearest corner is at
    // distance exactly 0.
    uint8_t vis[2];
    ASSERT_EQ(dodb_spatial_cull(vis, buf.data(), planes, 2), 0);
    EXPECT_EQ(vis[0], 1);
    // slotted header count must match n everywhere
    std::vector<uint8_t> slotted;
    ASSERT_EQ(it.Build(slotted, 8), 0);
    // The slotted form stores its item count of 2, so a smaller or larger n is refused with -9 and
    // not treated as a partial query.
    EXPECT_EQ(dodb_spatial_cull(vis, slotted.data(), planes, 1), -9);
    EXPECT_EQ(dodb_spatial_pairs_within(slotted.data(), 3, out, 4, &count), -9);
    EXPECT_EQ(count, 0u);
    dodb_vec3_arrays a = it.A(), b = it.B();
    EXPECT_EQ(dodb_spatial_refit(slotted.data(), &a, &b, 1), -9);
    dodb_vec3_arrays holed = a;
    // One null coordinate array is enough to refuse the refit, although the structure that holds
    // it is valid.
    holed.y = nullptr;
    EXPECT_EQ(dodb_spatial_refit(slotted.data(), &holed, &b, 2), -9);
}

TEST(SpatialQueries, RefitMovesEverySlotByTheOffset) {
    for (uint64_t capacity : {uint64_t(0), uint64_t(5000)}) {
        std::mt19937 rng(21);
        // Whole coordinates in this range, and the whole offsets below, are exact in float. The
        // moved bounds can therefore be compared for equality without a tolerance.
        std::uniform_int_distribution<int> g(-500, 500), e(0, 8);
        Items it;
        for (int i = 0; i < 4000; ++i) {
            Box b;
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = float(g(rng));
                b.hi[k] = b.lo[k] + float(e(rng));
            }
            it.Add(b);
        }
        std::vector<uint8_t> buf;
        ASSERT_EQ(it.Build(buf, capacity), 0);
        const std::vector<uint8_t> before = buf;
        const float offset[3] = {64, -32, 16};
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < it.size(); ++i) {
                // The arrays are changed directly and the tree still holds the old bounds until
                // the Refit call below.
                it.a[k][i] += offset[k];
                it.b[k][i] += offset[k];
            }
        ASSERT_EQ(it.Refit(buf), 0);
        NodeView nv = ViewOf(buf, it.size()), ov = ViewOf(before, it.size());
        size_t slots = 0;
        // A refit keeps the nodes where they are, so one node number finds the same node in both
        // buffers.
        ForEachNode(nv, [&](uint32_t id, const uint8_t* node) {
            const uint8_t* old = ov.nodes + 256ull * id;
            for (int s = 0; s < 8; ++s) {
                if (!((node[232] >> s) & 1)) continue;
                ++slots;
                // Fields 0 to 2 are minima and 3 to 5 maxima, so f % 3 is the axis for both.
                for (int f = 0; f < 6; ++f) ASSERT_EQ(NodeF(node, f, s), NodeF(old, f, s) + offset[f % 3]);
            }
            // The 64 bytes from 192 on hold everything but the bounds, including the parent link
            // and the block sizes.
            ASSERT_EQ(std::memcmp(node + 192, old + 192, 64), 0) << "children, counts and masks stay";
        });
        // More than eight occupied slots means that the walk went below the root, so inner bounds
        // were tested too.
        EXPECT_GT(slots, 8u);
    }
}

// Coincident runs, clusters and a NaN bound: nothing is lost.
TEST(SpatialMended, CoincidentBoxesLoseNothing) {
    Items same;
    // All centres are equal, so no split by position can separate these items. The build still has
    // to place all 100000.
    for (int i = 0; i < 100000; ++i) same.Add(Box{{1, 2, 3}, {2, 3, 4}});
    std::vector<uint8_t> buf;
    ASSERT_EQ(same.Build(buf), 0);
    float planes[24] = {1, 0, 0, 10, -1, 0, 0, 10, 0, 1, 0, 10, 0, -1, 0, 10, 0, 0, 1, 10, 0, 0, -1, 10};
    std::vector<uint8_t> vis(same.size());
    ASSERT_EQ(dodb_spatial_cull(vis.data(), buf.data(), planes, same.size()), 0);
    EXPECT_EQ(std::count(vis.begin(), vis.end(), 1), 100000);
    Items probe;
    // One box that holds the whole stack, so the search between the trees must report exactly one
    // pair per item.
    probe.Add(Box{{0, 0, 0}, {5, 5, 5}});
    std::vector<uint8_t> pb;
    ASSERT_EQ(probe.Build(pb), 0);
    EXPECT_EQ(BetweenPairs(buf, same.size(), pb, 1).size(), 100000u);

    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1000, 1000), e(0, 2);
    Items mixed;
    for (int c = 0; c < 4096; ++c) {
        Box b{{u(rng), u(rng), u(rng)}, {}};
        for (int k = 0; k < 3; ++k) b.hi[k] = b.lo[k] + 1;
        // 17 copies are one more than the 16 items that SmallRootAndSentinels sees packed in a
        // single leaf.
        for (int i = 0; i < 17; ++i) mixed.Add(b);
    }
    for (int i = 0; i < 50000; ++i) {
        Box b{{u(rng), u(rng), u(rng)}, {}};
        for (int k = 0; k < 3; ++k) b.hi[k] = b.lo[k] + e(rng);
        mixed.Add(b);
    }
    // A capacity equal to the item count leaves no spare room for appends and tests the tightest
    // slotted build.
    for (uint64_t capacity : {uint64_t(0), uint64_t(mixed.size())}) {
        ASSERT_EQ(mixed.Build(buf, capacity), 0);
        for (int f = 0; f < 5; ++f) {
            float p[24];
            for (int k = 0; k < 3; ++k) {
                float a = u(rng), b = u(rng);
                if (a > b) std::swap(a, b);
                float* lo = p + 8 * k;
                float* hi = lo + 4;
                // Clears both planes of the axis before the non-zero parts are set. Swapping a and
                // b first keeps the slab from being inverted.
                std::fill(lo, lo + 8, 0.0f);
                lo[k] = 1;
                lo[3] = -a;
                hi[k] = -1;
                hi[3] = b;
            }
            ExpectCullCovers(mixed, buf, p);
        }
        EXPECT_EQ(MissingFrom(NaiveWithin(mixed), WithinPairs(buf, mixed.size())), 0u);
    }
}

TEST(SpatialMended, ExhaustedRangeAboveTheLeafCapIsRefused) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(0, 100);
    Items it;
    for (int i = 0; i < 3000; ++i) {
        Box b{{u(rng), u(rng), u(rng)}, {}};
        for (int k = 0; k < 3; ++k) b.hi[k] = b.lo[k] + 1;
        it.Add(b);
    }
    // a and b borrow the arrays of it, which must outlive the calls. They are pointed at small
    // further down.
    dodb_vec3_arrays a = it.A(), b = it.B();
    std::vector<uint8_t> buf(dodb_spatial_bytes_bare(it.size()));
    // one node only: the root's buckets hold about 375 items each and cannot be split
    EXPECT_EQ(dodb_spatial_build_nodes(buf.data(), buf.size(), &a, &b, it.size(), 1), -10);
    // 3000 item numbers take 12000 bytes, rounded up to 12032, where the root starts. An empty
    // slot mask means that a later cull of this buffer finds nothing instead of following
    // half-written slots.
    EXPECT_EQ(buf[256 * ((4 * 3000 + 255) / 256) + 232], 0) << "the root is left empty";
    // with 1,000 items the buckets fit their leaves and the cull is complete
    Items small;
    small.layout = 0;
    for (int k = 0; k < 3; ++k) {
        // Takes the first 1000 boxes of the same set, about 125 for each of the root's eight
        // buckets.
        small.a[k].assign(it.a[k].begin(), it.a[k].begin() + 1000);
        small.b[k].assign(it.b[k].begin(), it.b[k].begin() + 1000);
    }
    a = small.A();
    b = small.B();
    ASSERT_EQ(dodb_spatial_build_nodes(buf.data(), buf.size(), &a, &b, 1000, 1), 0);
    float planes[24];
    std::mt19937 prng(1);
    for (int f = 0; f < 10; ++f) {
        RandomPlanes(prng, planes);
        // Positions in the bare form follow from n, so the larger buffer serves for 1000 items as
        // well and only its first part matters.
        std::vector<uint8_t> exact(buf.begin(), buf.begin() + dodb_spatial_bytes_bare(1000));
        ExpectCullCovers(small, exact, planes);
    }
}

TEST(SpatialMended, NanBoundsBuildAndCull) {
    Items it = RandomItems(0, 5000, 17);
    // Puts NaN into the minimum of one item in seven, on changing axes. The next line does the
    // same to the maximum x of one item in eleven.
    for (size_t i = 0; i < it.size(); i += 7) it.a[i % 3][i] = NAN;
    for (size_t i = 3; i < it.size(); i += 11) it.b[0][i] = NAN;
    std::vector<uint8_t> buf;
    for (uint64_t capacity : {uint64_t(0), uint64_t(6000)}) {
        ASSERT_EQ(it.Build(buf, capacity), 0);
        float planes[24];
        std::mt19937 rng(2);
        RandomPlanes(rng, planes);
        // The marks are not compared with the model, because a box with a NaN bound has no
        // well-defined visibility. Only the return code counts here.
        std::vector<uint8_t> vis(it.size());
        ASSERT_EQ(dodb_spatial_cull(vis.data(), buf.data(), planes, it.size()), 0);
        // every item is still somewhere in the tree
        std::vector<int> seen(it.size());
        NodeView v = ViewOf(buf, it.size());
        ForEachNode(v, [&](uint32_t, const uint8_t* node) {
            for (int s = 0; s < 8; ++s)
                if (((node[232] >> s) & 1) && NodeChild(node, s) < 0)
                    for (int i = 0; i < node[224 + s]; ++i)
                        seen[v.items[(uint32_t(NodeChild(node, s)) & 0x7FFFFFFF) + i]]++;
        });
        // Counts the items seen exactly once, so both a lost item and one stored in two leaves
        // make the test fail.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), long(it.size()));
    }
}

// At each of 16 levels seven clusters of 17 sit in the low seven buckets and everything
// deeper in the top one, all boxes overlapping: the dual walk keeps dozens of pending
// pairs per level, beyond its 512-entry stack.
// Centre c, half extents 1 (layout 1, so the centroid is c exactly at any depth).
void AddCentred(Items& it, float c) {
    const float centre[3] = {c, 0, 0};
    for (int k = 0; k < 3; ++k) {
        it.a[k].push_back(centre[k]);
        // 0x3C00 is 1.0 as a half float.
        it.h[k].push_back(0x3C00);
    }
}

Items DeepOverlapping() {
    Items it;
    it.layout = 1;
    for (int level = 0; level < 16; ++level) {
        // s shrinks by a factor of 8 per level, so the whole next level fits in the last eighth of
        // this one.
        float s = std::ldexp(1.0f, -3 * level);
        // The level spans -s to 0, cut into eight parts of s / 8. Cluster k starts at the
        // beginning of part k, and its 17 centres cover only s / 10, so it stays inside. The
        // eighth part starts at -s / 8, which is where the next level begins.
        for (int k = 0; k < 7; ++k)
            for (int t = 0; t < 17; ++t) {
                AddCentred(it, -s + k * s / 8 + t * s / 160);
            }
    }
    // A last cluster fills the range left after level 15, which starts at -2^-48. Together that is
    // 16 * 7 * 17 + 17 = 1921 items, all with centres between -1 and 0 and therefore all
    // overlapping.
    for (int t = 0; t < 17; ++t) {
        AddCentred(it, -std::ldexp(1.0f, -48) + t * std::ldexp(1.0f, -56));
    }
    return it;
}

TEST(SpatialMended, FullWalkStacksLoseNoPair) {
    Items it = DeepOverlapping();
    std::vector<uint8_t> buf;
    ASSERT_EQ(it.Build(buf), 0);
    // The counter is not tied to one index, so the test compares values from before and after the
    // search. Without the increase, the complete answer would not prove that the overflow path was
    // taken.
    const uint64_t nested = dodb_spatial_nested_walks();
    std::vector<uint64_t> within = WithinPairs(buf, it.size());
    EXPECT_GT(dodb_spatial_nested_walks(), nested) << "the walk really overflowed its stack";
    const size_t n = it.size();
    // All boxes overlap, so 1921 items must give 1844160 pairs. WithinPairs already rejects self
    // pairs and duplicates, so the right number means the full set.
    EXPECT_EQ(within.size(), n * (n - 1) / 2);
    std::vector<uint64_t> all;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) all.push_back(Key(i, j));
    // Read again because the search above has already raised the counter.
    const uint64_t before = dodb_spatial_nested_walks();
    std::vector<uint64_t> between = BetweenPairs(buf, n, buf, n);
    EXPECT_GT(dodb_spatial_nested_walks(), before);
    // With the same tree on both sides, the pairs are ordered and include each item with itself.
    EXPECT_EQ(between.size(), n * n);
    EXPECT_EQ(MissingFrom(all, between), 0u);
}

// The slotted form's candidates on sparse worlds: every true pair found, at most twice as
// many candidates as a fresh bare tree of the same boxes gives, and no growth through
// twenty rounds of moves (a tenth of the boxes teleported each round).
TEST(SpatialPairsCandidates, StayNearTheTruePairsThroughMoves) {
    struct World {
        const char* name;
        size_t n;
        float side;
        float wideShare;  // boxes up to 60 wide
    };
    const World worlds[] = {{"small boxes", 20000, 600, 0}, {"one in 32 wide", 20000, 600, 1.0f / 32}};
    for (uint32_t layout : {0u, 1u}) {
        for (const World& w : worlds) {
            SCOPED_TRACE(std::string(w.name) + (layout ? ", centre and half extent" : ", minimum and maximum"));
            std::mt19937 rng(2024 + layout);
            std::uniform_real_distribution<float> at(0, w.side), small(0, 4), wide(0, 60), share(0, 1);
            auto box = [&]() {
                Box b;
                // Decided once per box, so a wide box draws all three sides from 0 to 60. With a
                // share of 0 the condition cannot hold.
                const bool big = share(rng) < w.wideShare;
                for (int k = 0; k < 3; ++k) {
                    b.lo[k] = at(rng);
                    b.hi[k] = b.lo[k] + (big ? wide(rng) : small(rng));
                }
                return b;
            };
            Items it;
            it.layout = layout;
            for (size_t i = 0; i < w.n; ++i) it.Add(box());
            std::vector<uint8_t> slotted, bare;
            // Leaves room for only 64 more items. The test moves items but adds none.
            ASSERT_EQ(it.Build(slotted, w.n + 64), 0);
            size_t first = 0;
            for (int round = 0; round <= 20; ++round) {
                SCOPED_TRACE(round);
                if (round > 0) {
                    std::vector<uint32_t> moved;
                    // Makes 2000 picks per round, and the same item may be picked twice. moved
                    // then lists it twice, while the arrays hold its last box.
                    for (size_t k = 0; k < w.n / 10; ++k) {
                        const uint32_t i = uint32_t(rng() % w.n);
                        it.Set(i, box());
                        moved.push_back(i);
                    }
                    const dodb_spatial_source src = it.Source();
                    // The arrays must hold the new boxes before this call, because the index reads
                    // the bounds of the listed items from the source.
                    ASSERT_EQ(dodb_spatial_index_update(&src, slotted.data(), w.n, moved.data(), moved.size()), 0);
                }
                // The bare tree is built anew in each round, so it shows what a fresh build of the
                // current boxes would report.
                ASSERT_EQ(it.Build(bare), 0);
                const std::vector<uint64_t> truth = NaiveWithin(it);
                const std::vector<uint64_t> got = WithinPairs(slotted, w.n);
                const size_t bareCount = WithinPairs(bare, w.n).size();
                EXPECT_EQ(MissingFrom(truth, got), 0u);
                // Compares with the bare tree and not with the true count, as both report
                // candidates whose boxes do not really touch.
                EXPECT_LE(got.size(), 2 * bareCount) << truth.size() << " true pairs";
                if (round == 0) first = got.size();
                // first is fixed in round 0, so slow growth over the rounds cannot hide by moving
                // the limit along. The 64 is slack for small counts.
                EXPECT_LE(got.size(), 2 * first + 64) << "candidates grew under maintenance";
                if (round == 0 || round == 20) {
                    // the search between two indexes tests items the same way
                    const std::vector<uint64_t> between = BetweenPairs(slotted, w.n, slotted, w.n);
                    std::vector<uint64_t> both;
                    // Each true pair is expected in both orders, because both sides of the search
                    // are the same index. Swapping the halves of the key gives the reverse pair.
                    for (uint64_t k : truth) {
                        both.push_back(k);
                        both.push_back(Key(uint32_t(k), uint32_t(k >> 32)));
                    }
                    // In a search between indexes an item also meets its own copy on the other
                    // side.
                    for (uint32_t i = 0; i < w.n; ++i) both.push_back(Key(i, i));
                    std::sort(both.begin(), both.end());
                    EXPECT_EQ(MissingFrom(both, between), 0u);
                    EXPECT_LE(between.size(), 2 * BetweenPairs(bare, w.n, bare, w.n).size());
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Maintenance

struct Checker {
    // Verifies a whole slotted index against the boxes it should hold. Both members are
    // references, so one checker kept by a test sees later changes to the buffer and the items.
    const std::vector<uint8_t>& buf;
    const Items& it;

    uint32_t H(size_t at) const { return U32(buf, at); }
    // Takes the start of the nodes from the header on each call. The pointer it returns is valid
    // until the buffer is reallocated.
    const uint8_t* Node(uint32_t id) const { return buf.data() + H(28) + 256ull * id; }

    // An ASSERT here only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop their own test too.
    void Run() const {
        // The header's item count, capacity, node limit, nodes handed out and total slots, in that
        // order.
        const uint32_t n = H(8), cap = H(12), K = H(36), used = H(40), E = H(16);
        ASSERT_EQ(n, it.size());
        const uint32_t* slots = reinterpret_cast<const uint32_t*>(buf.data() + H(20));
        const uint32_t* loc = reinterpret_cast<const uint32_t*>(buf.data() + H(24));
        std::vector<int> seen(n);
        std::set<uint32_t> liveNodes, liveBlocks;
        // Each entry carries the box that the parent's slot claims for the node, so the node's own
        // slots can be tested against it.
        std::vector<std::pair<uint32_t, Box>> stack;
        stack.push_back({0, Box{}});
        while (!stack.empty()) {
            auto [id, outer] = stack.back();
            stack.pop_back();
            ASSERT_LT(id, used);
            // A second visit would mean that two slots share a node or that the links form a
            // cycle. Stopping here also keeps the walk finite.
            ASSERT_TRUE(liveNodes.insert(id).second);
            const uint8_t* node = Node(id);
            // Only the root may be empty, as in an index without items.
            if (id != 0) {
                ASSERT_NE(node[232], 0) << "a node without slots is freed";
            }
            for (int s = 0; s < 8; ++s) {
                if (!((node[232] >> s) & 1)) {
                    ASSERT_EQ(node[224 + s], 0);
                    continue;
                }
                Box b;
                for (int k = 0; k < 3; ++k) {
                    b.lo[k] = NodeF(node, k, s);
                    b.hi[k] = NodeF(node, 3 + k, s);
                    if (id != 0) {
                        ASSERT_TRUE(b.lo[k] >= outer.lo[k] && b.hi[k] <= outer.hi[k]) << "boxes nest";
                    }
                }
                int32_t child = NodeChild(node, s);
                if (child >= 0) {
                    uint32_t link;
                    std::memcpy(&link, Node(uint32_t(child)) + 233, 4);
                    // The link packs the parent's number and slot as id * 8 + slot. Slot 5 of node
                    // 3 is 29, and dividing by 8 gives back 3 with a remainder of 5. Maintenance
                    // climbs the tree with these links.
                    ASSERT_EQ(link, id * 8 + uint32_t(s));
                    stack.push_back({uint32_t(child), b});
                    continue;
                }
                uint32_t block = uint32_t(child) & 0x7FFFFFFF, count = node[224 + s];
                // A leaf owns one aligned block of 32 slots, and the set below ensures that no two
                // leaves own the same one.
                ASSERT_EQ(block % 32, 0u);
                ASSERT_LT(block, E);
                ASSERT_TRUE(liveBlocks.insert(block).second);
                // A leaf that loses its last item must have its slot cleared, so a count of 0 is
                // not allowed.
                ASSERT_GE(count, 1u);
                ASSERT_LE(count, 32u);
                ASSERT_EQ(node[237 + s], 32);
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t item = slots[block + i];
                    ASSERT_LT(item, n);
                    seen[item]++;
                    // The location table must lead from the item back to the node and slot found
                    // here. Removal and update depend on it to find an item without a search.
                    ASSERT_EQ(loc[item], id * 8 + uint32_t(s));
                    // Containment is enough: a leaf's box may be larger than its items need, but
                    // an item that sticks out could be missed by a query.
                    Box ib = it.BoxOf(item);
                    for (int k = 0; k < 3; ++k)
                        ASSERT_TRUE(ib.lo[k] >= b.lo[k] && ib.hi[k] <= b.hi[k]) << "leaf box holds its items";
                }
            }
        }
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << "item " << i;
        // Numbers from the count up to the capacity hold no item, so an entry left behind by a
        // removal is caught.
        for (uint32_t i = n; i < cap; ++i) ASSERT_EQ(loc[i], 0xFFFFFFFFu);
        std::set<uint32_t> freeNodes;
        // Free nodes are chained through the same bytes that hold the parent link of a live node.
        // The insert check stops a chain that runs in a circle.
        for (uint32_t f = H(52); f != 0xFFFFFFFFu;) {
            ASSERT_LT(f, K);
            ASSERT_EQ(liveNodes.count(f), 0u);
            ASSERT_TRUE(freeNodes.insert(f).second);
            std::memcpy(&f, Node(f) + 233, 4);
        }
        // used does not shrink when nodes are freed, so live and free nodes together must account
        // for it. A node in neither set has leaked.
        ASSERT_EQ(liveNodes.size() + freeNodes.size(), used) << "every handed-out node is live or free";
        std::set<uint32_t> freeBlocks;
        // A free block stores the position of the next one in its first slot, so the list needs no
        // memory of its own.
        for (uint32_t f = H(48); f != 0xFFFFFFFFu; f = slots[f]) {
            ASSERT_EQ(liveBlocks.count(f), 0u);
            ASSERT_TRUE(freeBlocks.insert(f).second);
        }
        // Offset 44 counts the slots of all blocks handed out, including those that are free
        // again.
        ASSERT_EQ((liveBlocks.size() + freeBlocks.size()) * 32, H(44));
    }
};

TEST(SpatialMaintenance, RandomChangesKeepEveryInvariant) {
    for (uint32_t layout : {0u, 1u}) {
        SCOPED_TRACE(layout);
        std::mt19937 rng(40 + layout);
        Items it = RandomItems(layout, 300, 77);
        std::vector<uint8_t> buf;
        // The capacity of 1600 is well above the 1000 items where appends stop, so the item count
        // alone cannot exhaust it.
        ASSERT_EQ(it.Build(buf, 1600), 0);
        std::uniform_int_distribution<int> op(0, 2);
        const int steps = layout == 0 ? 100000 : 20000;
        int rebuilds = 0;
        for (int step = 1; step <= steps; ++step) {
            dodb_spatial_source src = it.Source();
            int o = op(rng);
            // Below 50 items the step appends whatever was drawn. At 1000 or more a drawn append
            // falls through to the last branch and becomes an update, so the size stays between
            // these limits.
            if ((o == 0 && it.size() < 1000) || it.size() < 50) {
                it.Add(RandomBox(rng));
                // Add may have moved the arrays, so the source taken at the start of the step
                // could point to freed memory.
                src = it.Source();
                int64_t rc = dodb_spatial_index_append(&src, buf.data(), it.size(), uint32_t(it.size() - 1));
                if (rc == -10) {
                    // leaves that removals thinned out used up the blocks: the index
                    // is left whole for the old count, and a rebuild packs it again
                    ++rebuilds;
                    // The refused item must leave the arrays before the check, because the index
                    // still holds the old count. It is added again before the rebuild, which then
                    // includes it.
                    Box b = it.BoxOf(it.size() - 1);
                    it.RemoveSwap(it.size() - 1);
                    ASSERT_NO_FATAL_FAILURE((Checker{buf, it}.Run()));
                    it.Add(b);
                    ASSERT_EQ(it.Build(buf, 1600), 0);
                } else {
                    ASSERT_EQ(rc, 0);
                }
            } else if (o == 1) {
                uint32_t r = uint32_t(rng() % it.size());
                // The arrays change first. The index is then given the new count and the number
                // that was removed, which the former last item now uses.
                it.RemoveSwap(r);
                src = it.Source();
                ASSERT_EQ(dodb_spatial_index_remove(&src, buf.data(), it.size(), r), 0);
            } else {
                uint32_t list[3];
                for (uint32_t& v : list) {
                    // The same item may be drawn twice. The arrays then hold the later box and the
                    // list names the item twice, which the update has to accept.
                    v = uint32_t(rng() % it.size());
                    it.Set(v, RandomBox(rng));
                }
                src = it.Source();
                ASSERT_EQ(dodb_spatial_index_update(&src, buf.data(), it.size(), list, 3), 0);
            }
            // The full check walks the whole index, so it runs only once per 1000 steps, and the
            // comparison with the model once per 5000.
            if (step % 1000 == 0) {
                ASSERT_NO_FATAL_FAILURE((Checker{buf, it}.Run())) << "step " << step;
                if (step % 5000 == 0) {
                    float planes[24];
                    RandomPlanes(rng, planes);
                    ExpectCullCovers(it, buf, planes);
                    EXPECT_EQ(MissingFrom(NaiveWithin(it), WithinPairs(buf, it.size())), 0u);
                }
            }
        }
        // Allows fewer than 100 rebuilds in layout 0 and fewer than 20 in layout 1.
        EXPECT_LT(rebuilds, steps / 1000) << "appends mostly fit";
    }
}

TEST(SpatialMaintenance, SplitRenumberReuseAndStops) {
    Items it;
    std::vector<uint8_t> buf;
    ASSERT_EQ(it.Build(buf, 200), 0);
    // 33 appends along y: the 33rd splits the leaf into 16 and 17 sorted by y
    for (int i = 0; i < 33; ++i) {
        // Later items lie lower: item 0 covers y from 32 to 33 and item 32 from 0 to 1. The order
        // of arrival is thus the reverse of the order by y, so a split that kept arrival order
        // would fail below.
        it.Add(Box{{0, float(32 - i), 0}, {1, float(33 - i), 1}});
        dodb_spatial_source src = it.Source();
        ASSERT_EQ(dodb_spatial_index_append(&src, buf.data(), it.size(), uint32_t(i)), 0);
    }
    ASSERT_NO_FATAL_FAILURE((Checker{buf, it}.Run()));
    Checker c{buf, it};
    const uint8_t* root = c.Node(0);
    ASSERT_EQ(root[232], 1);
    // The root's only slot no longer points to a leaf but to a new node that holds the two halves.
    ASSERT_GE(NodeChild(root, 0), 0);
    const uint8_t* split = c.Node(uint32_t(NodeChild(root, 0)));
    EXPECT_EQ(split[232], 3);
    EXPECT_EQ(split[224], 16);
    EXPECT_EQ(split[225], 17);
    // slot 0 holds the lower y centroids: items 17..32
    EXPECT_EQ(NodeF(split, 1, 0), 0.0f);
    // Item 17 is the highest in slot 0 and covers y from 15 to 16. Slot 1 starts with item 16 at y
    // = 16, so the two boxes only touch.
    EXPECT_EQ(NodeF(split, 4, 0), 16.0f);
    EXPECT_EQ(NodeF(split, 1, 1), 16.0f);

    dodb_spatial_source src = it.Source();
    const std::vector<uint8_t> keep = buf;
    // wrong numbers and counts are refused without a write
    EXPECT_EQ(dodb_spatial_index_append(&src, buf.data(), 35, 34), -9);
    // The new item must be the last one. For a count of 34 the only valid number is 33.
    EXPECT_EQ(dodb_spatial_index_append(&src, buf.data(), 34, 30), -9);
    // The count passed to a removal is the one after it, so from 33 items it would have to be 32.
    EXPECT_EQ(dodb_spatial_index_remove(&src, buf.data(), 33, 0), -9);
    uint32_t bad = 40;
    EXPECT_EQ(dodb_spatial_index_update(&src, buf.data(), 33, &bad, 1), -9);
    EXPECT_EQ(buf, keep);

    // removing the last item renumbers nothing
    const uint32_t* loc = reinterpret_cast<const uint32_t*>(buf.data() + c.H(24));
    // Copies the entries of the 32 items that stay. loc itself points into buf and shows the
    // changes made by the removal.
    std::vector<uint32_t> before(loc, loc + 32);
    it.RemoveSwap(32);
    src = it.Source();
    // The removed number equals the new count, so no other item has to take its place.
    ASSERT_EQ(dodb_spatial_index_remove(&src, buf.data(), 32, 32), 0);
    EXPECT_EQ(std::vector<uint32_t>(loc, loc + 32), before);
    EXPECT_EQ(loc[32], 0xFFFFFFFFu);
    ASSERT_NO_FATAL_FAILURE((Checker{buf, it}.Run()));

}

// root -> middle node -> leaf-level node: the middle slot of an unchanged leaf-level node
// ends the refit, so a widened root slot above it stays as it is; a widened middle slot
// is put right.
TEST(SpatialMaintenance, UnchangedBoxStopsAtTheFirstParent) {
    Items it = RandomItems(0, 3000, 61);
    std::vector<uint8_t> buf;
    ASSERT_EQ(it.Build(buf, 3000), 0);
    Checker c{buf, it};
    const uint32_t* loc = reinterpret_cast<const uint32_t*>(buf.data() + c.H(24));
    // A location is node * 8 + slot, so the division gives the leaf-level node.
    const uint32_t item = 1234, leafNode = loc[item] / 8;
    uint32_t up, top;
    // up names the slot in the middle node that covers the leaf-level node, and top the slot in
    // the root that covers the middle node.
    std::memcpy(&up, c.Node(leafNode) + 233, 4);
    std::memcpy(&top, c.Node(up / 8) + 233, 4);
    ASSERT_NE(top, 0xFFFFFFFFu) << "three levels of nodes";
    ASSERT_EQ(top / 8, 0u);
    const float wide = -1e9f;
    // Damages the minimum x of the root's slot by hand. The value is still a valid bound because
    // it only makes the box larger, but a recalculation would replace it.
    std::memcpy(buf.data() + c.H(28) + 256ull * 0 + 4 * (top % 8), &wide, 4);
    dodb_spatial_source src = it.Source();
    // The item's box has not changed. The climb finds the same bounds in the middle slot and stops
    // there, so the widened root slot survives.
    ASSERT_EQ(dodb_spatial_index_update(&src, buf.data(), it.size(), &item, 1), 0);
    EXPECT_EQ(NodeF(c.Node(0), 0, int(top % 8)), wide);
    // Now the damage is in the first slot that the climb compares, so it must be found and
    // overwritten.
    std::memcpy(buf.data() + c.H(28) + 256ull * (up / 8) + 4 * (up % 8), &wide, 4);
    ASSERT_EQ(dodb_spatial_index_update(&src, buf.data(), it.size(), &item, 1), 0);
    EXPECT_NE(NodeF(c.Node(up / 8), 0, int(up % 8)), wide);
}

// Three separate clusters give the root three leaf-level children; emptying the last
// frees its node, and the next split takes it again.
TEST(SpatialMaintenance, FreedNodeIsTakenByTheNextSplit) {
    Items it;
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> u(0, 10);
    for (int cl = 0; cl < 3; ++cl)
        for (int i = 0; i < 200; ++i) {
            // The clusters lie 1000 apart but are only about 11 wide, so each gets its own bucket
            // in the root.
            float x = 1000.0f * cl + u(rng), y = u(rng), z = u(rng);
            it.Add(Box{{x, y, z}, {x + 1, y + 1, z + 1}});
        }
    std::vector<uint8_t> buf;
    ASSERT_EQ(it.Build(buf, 800), 0);
    Checker c{buf, it};
    EXPECT_EQ(c.Node(0)[232], 0x07);
    // Remembered to tell the reuse of a freed node from the taking of a new one.
    const uint32_t used = c.H(40);
    // Items were added cluster by cluster, so removing the last 200 empties exactly the third
    // cluster, and no other item is renumbered.
    while (it.size() > 400) {
        uint32_t r = uint32_t(it.size() - 1);
        it.RemoveSwap(r);
        dodb_spatial_source src = it.Source();
        ASSERT_EQ(dodb_spatial_index_remove(&src, buf.data(), it.size(), r), 0);
    }
    ASSERT_NO_FATAL_FAILURE((Checker{buf, it}.Run()));
    EXPECT_EQ(c.Node(0)[232], 0x03) << "the emptied node's root slot is cleared";
    // The head of the node free list. The loop below runs until a split changes it.
    const uint32_t freed = c.H(52);
    ASSERT_NE(freed, 0xFFFFFFFFu) << "the emptied node joined the free list";
    ASSERT_NE(c.H(48), 0xFFFFFFFFu) << "and its blocks the block list";
    int appended = 0;
    while (c.H(52) == freed && appended < 40) {  // until the first split
        // The box lies in the first cluster. Equal boxes keep the choice of leaf steady, and a
        // leaf of 32 slots that already holds something is full after at most 31 more, so 40
        // appends should be enough.
        it.Add(Box{{5, 5, 5}, {6, 6, 6}});
        dodb_spatial_source src = it.Source();
        ASSERT_EQ(dodb_spatial_index_append(&src, buf.data(), it.size(), uint32_t(it.size() - 1)), 0);
        ++appended;
    }
    ASSERT_NO_FATAL_FAILURE((Checker{buf, it}.Run()));
    EXPECT_LT(appended, 40) << "a split happened";
    EXPECT_EQ(c.H(40), used) << "the split took the freed node, not a new one";
    // Only one node had been freed, so the list is empty once the split has taken it.
    EXPECT_EQ(c.H(52), 0xFFFFFFFFu);
}

TEST(SpatialMaintenance, AppendToAnEmptyIndexAndRunningOut) {
    Items it;
    std::vector<uint8_t> buf;
    // Starts from an empty index, whose root has no slot. The first append must therefore create a
    // leaf and not just extend one.
    ASSERT_EQ(it.Build(buf, 40), 0);
    it.Add(Box{{1, 1, 1}, {2, 2, 2}});
    dodb_spatial_source src = it.Source();
    ASSERT_EQ(dodb_spatial_index_append(&src, buf.data(), 1, 0), 0);
    Checker c{buf, it};
    EXPECT_EQ(c.Node(0)[232], 1);
    EXPECT_EQ(c.Node(0)[224], 1);
    // Field 3 is the maximum x, so the new slot has taken over the item's box exactly.
    EXPECT_EQ(NodeF(c.Node(0), 3, 0), 2.0f);
    // past the capacity: refused, the index stays as it was
    for (int i = 1; i < 40; ++i) {
        it.Add(Box{{float(i), 0, 0}, {float(i) + 1, 1, 1}});
        src = it.Source();
        ASSERT_EQ(dodb_spatial_index_append(&src, buf.data(), it.size(), uint32_t(i)), 0);
    }
    it.Add(Box{{0, 0, 0}, {1, 1, 1}});
    src = it.Source();
    // Exceeding the capacity is refused with -9 like other wrong counts. The code -10 in
    // RandomChangesKeepEveryInvariant means that blocks ran out below the capacity, which a
    // rebuild can cure.
    EXPECT_EQ(dodb_spatial_index_append(&src, buf.data(), 41, 40), -9);
    EXPECT_EQ(c.H(8), 40u);
}

}  // namespace
