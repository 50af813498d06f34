/*
 * Supplies the spatial tree tests with random input, slow reference answers and access to a tree's
 * raw bytes. Items holds the boxes as separate coordinate arrays and hands them to the build,
 * refit and maintenance calls, while BoxOf reads back the box that the stored values describe. The
 * Naive functions and BoxVisible compute the true answers from those boxes. WithinPairs,
 * BetweenPairs and ExpectCullCovers run the real queries, and MissingFrom compares the two sides
 * in one direction only: the tree may report more than the truth but not less. ViewOf and
 * ForEachNode find the nodes in either buffer form for tests that look at the structure itself.
 */
#pragma once
// Boxes in both source layouts, a plain model of what the tree must find (per-box plane
// tests, O(n^2) and sweep overlap loops) and a walker over a tree's reachable nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"

namespace spatialtest {

// A closed box: Overlap and BoxVisible both count mere contact as a hit.
struct Box {
    float lo[3], hi[3];
};

// Exact half -> float from the format's definition, independent of the tree's own.
inline float HalfValue(uint16_t h) {
    // Five exponent bits and ten mantissa bits. 0x3C00 has e = 15 and m = 0, which gives 1024 *
    // 2^-10 = 1; 0x0001 is a subnormal and gives 2^-24.
    int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    float v;
    if (e == 0x1F) v = m ? NAN : INFINITY;
    else if (e == 0) v = std::ldexp(float(m), -24);
    else v = std::ldexp(float(m + 1024), e - 25);
    return (h & 0x8000) ? -v : v;
}

// Items kept in both layouts: layout 0 as min/max floats, layout 1 as centre and
// half-extent halves (the model box is then the one the halves describe).
struct Items {
    // a holds the minimum or the centre and is filled in both layouts. b is filled only in layout
    // 0 and h only in layout 1, so layout must be set before the first Add and not changed
    // afterwards.
    std::vector<float> a[3], b[3];
    std::vector<uint16_t> h[3];
    uint32_t layout = 0;

    size_t size() const { return a[0].size(); }
    void Add(const Box& box) {
        for (int k = 0; k < 3; ++k) {
            if (layout == 0) {
                a[k].push_back(box.lo[k]);
                b[k].push_back(box.hi[k]);
            } else {
                a[k].push_back((box.lo[k] + box.hi[k]) * 0.5f);
                // The half-extent is rounded to a half float, so the stored box can differ
                // slightly from the one passed in. Comparisons must therefore use BoxOf and not
                // the original box.
                h[k].push_back(dodb_float_to_half_rne((box.hi[k] - box.lo[k]) * 0.5f));
            }
        }
    }
    // Changes the source values only. A tree built earlier keeps the old box until it is refitted,
    // rebuilt or told about i through dodb_spatial_index_update.
    void Set(size_t i, const Box& box) {
        for (int k = 0; k < 3; ++k) {
            if (layout == 0) {
                a[k][i] = box.lo[k];
                b[k][i] = box.hi[k];
            } else {
                a[k][i] = (box.lo[k] + box.hi[k]) * 0.5f;
                h[k][i] = dodb_float_to_half_rne((box.hi[k] - box.lo[k]) * 0.5f);
            }
        }
    }
    // The last item's values move into i, as the storage engine does on delete.
    void RemoveSwap(size_t i) {
        // With i as the last item the copy is onto itself and only the pop has an effect. The
        // items must not be empty.
        for (int k = 0; k < 3; ++k) {
            a[k][i] = a[k].back();
            a[k].pop_back();
            if (layout == 0) {
                b[k][i] = b[k].back();
                b[k].pop_back();
            } else {
                h[k][i] = h[k].back();
                h[k].pop_back();
            }
        }
    }
    Box BoxOf(size_t i) const {
        Box r;
        for (int k = 0; k < 3; ++k) {
            if (layout == 0) {
                r.lo[k] = a[k][i];
                r.hi[k] = b[k][i];
            } else {
                float e = HalfValue(h[k][i]);
                r.lo[k] = a[k][i] - e;
                r.hi[k] = a[k][i] + e;
            }
        }
        return r;
    }
    // These views borrow the vectors' storage, so an Add that reallocates leaves them dangling. In
    // layout 1 the pointers from B come from empty vectors, and in layout 0 the same holds for H.
    dodb_vec3_arrays A() const { return {a[0].data(), a[1].data(), a[2].data()}; }
    dodb_vec3_arrays B() const { return {b[0].data(), b[1].data(), b[2].data()}; }
    dodb_half3_arrays H() const { return {h[0].data(), h[1].data(), h[2].data()}; }
    dodb_spatial_source Source() const {
        // The result borrows the arrays like the views above. Take a new one after Add, as the
        // maintenance tests do before they call the index functions.
        dodb_spatial_source s{};
        for (int k = 0; k < 3; ++k) {
            s.a[k] = a[k].data();
            s.b[k] = layout == 0 ? static_cast<const void*>(b[k].data()) : static_cast<const void*>(h[k].data());
        }
        s.layout = layout;
        return s;
    }

    // Bare form when capacity is 0, else the slotted form.
    int64_t Build(std::vector<uint8_t>& buf, uint64_t capacity = 0) const {
        dodb_vec3_arrays x = A(), y = B();
        dodb_half3_arrays hh = H();
        if (capacity == 0) {
            // The 0xAB fill makes bytes that the build fails to initialise visible to tests that
            // check for zeros or exact values.
            buf.assign(dodb_spatial_bytes_bare(size()), 0xAB);
            return layout == 0 ? dodb_spatial_build(buf.data(), buf.size(), &x, &y, size())
                               : dodb_spatial_build_half(buf.data(), buf.size(), &x, &hh, size());
        }
        buf.assign(dodb_spatial_bytes(capacity), 0xAB);
        return layout == 0 ? dodb_spatial_index_build(buf.data(), buf.size(), &x, &y, size(), capacity)
                           : dodb_spatial_index_build_half(buf.data(), buf.size(), &x, &hh, size(), capacity);
    }
    // Takes new box values into an existing tree without changing its shape, so the number of
    // items must equal the one the buffer was built with.
    int64_t Refit(std::vector<uint8_t>& buf) const {
        dodb_vec3_arrays x = A(), y = B();
        dodb_half3_arrays hh = H();
        return layout == 0 ? dodb_spatial_refit(buf.data(), &x, &y, size())
                           : dodb_spatial_refit_half(buf.data(), &x, &hh, size());
    }
};

// Signed distance for a plane stored as normal x, y, z and offset. Zero or more is the inner side,
// and the offset is added last.
inline float Dist(const float* p, float x, float y, float z) {
    return std::fmaf(p[2], z, std::fmaf(p[1], y, p[0] * x)) + p[3];
}

// Inside or touching every plane: the corner farthest along each normal is not behind it.
inline bool BoxVisible(const Box& b, const float* planes) {
    for (int p = 0; p < 6; ++p) {
        const float* pl = planes + 4 * p;
        // For a normal of (-1, 0, 0) this picks lo[0], the corner with the largest distance. If
        // even that corner is behind the plane, the whole box is.
        float x = pl[0] >= 0 ? b.hi[0] : b.lo[0], y = pl[1] >= 0 ? b.hi[1] : b.lo[1],
              z = pl[2] >= 0 ? b.hi[2] : b.lo[2];
        // The strict comparison keeps a box at distance exactly 0. A NaN distance also counts as
        // visible because the comparison is then false.
        if (Dist(pl, x, y, z) < 0) return false;
    }
    return true;
}

// The conditions are tested in positive form and then negated, so a box with a NaN bound overlaps
// nothing.
inline bool Overlap(const Box& a, const Box& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.lo[k] <= b.hi[k] && a.hi[k] >= b.lo[k])) return false;
    return true;
}

// Puts a in the high 32 bits and b in the low ones, so sorting keys orders pairs by a, then b.
// Key(2, 5) and Key(5, 2) differ; callers that want unordered pairs pass the smaller number first.
inline uint64_t Key(uint32_t a, uint32_t b) { return (uint64_t(a) << 32) | b; }

// Every naive-visible item must be marked.
inline void ExpectCullCovers(const Items& it, const std::vector<uint8_t>& buf, const float* planes) {
    // One extra byte guards the end of the output. The fill 0xEE is neither 0 nor 1, so an item
    // that the cull never wrote is caught as well.
    std::vector<uint8_t> vis(it.size() + 1, 0xEE);
    ASSERT_EQ(dodb_spatial_cull(vis.data(), buf.data(), planes, it.size()), 0);
    EXPECT_EQ(vis.back(), 0xEE) << "no byte past n written";
    size_t missed = 0;
    for (size_t i = 0; i < it.size(); ++i) {
        EXPECT_TRUE(vis[i] == 0 || vis[i] == 1);
        // Only a visible item left unmarked is an error. Marking an item the model calls invisible
        // is allowed, since the cull may be conservative.
        if (BoxVisible(it.BoxOf(i), planes) && vis[i] != 1) ++missed;
    }
    EXPECT_EQ(missed, 0u);
}

// Reported pairs as unordered keys; fails on a self pair or a pair reported twice.
inline std::vector<uint64_t> WithinPairs(const std::vector<uint8_t>& buf, size_t n) {
    uint32_t count = 0;
    // One element gives a non-null pointer even though the capacity passed is 0.
    std::vector<dodb_spatial_pair> none(1);
    EXPECT_EQ(dodb_spatial_pairs_within(buf.data(), n, none.data(), 0, &count), 0);
    // Room for one more than the count, so the buffer is never empty and a surplus pair in the
    // second call would show up in again.
    std::vector<dodb_spatial_pair> out(count + 1);
    uint32_t again = 0;
    EXPECT_EQ(dodb_spatial_pairs_within(buf.data(), n, out.data(), uint32_t(out.size()), &again), 0);
    EXPECT_EQ(again, count) << "a capacity of 0 gives the full count";
    std::vector<uint64_t> keys;
    size_t bad = 0;
    for (uint32_t i = 0; i < again; ++i) {
        uint32_t a = out[i].first, b = out[i].second;
        bad += a == b || a >= n || b >= n;
        // The smaller number goes first, so (3, 7) and (7, 3) get the same key and the duplicate
        // check below catches a pair reported in both directions.
        keys.push_back(Key(std::min(a, b), std::max(a, b)));
    }
    EXPECT_EQ(bad, 0u) << "no self pairs, no numbers past n";
    std::sort(keys.begin(), keys.end());
    EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end()) == keys.end()) << "a pair reported twice";
    return keys;
}

// Keys here are ordered, with a's item first and b's second. When one index is passed on both
// sides, (i, i), (i, j) and (j, i) are three different valid results, so there is no self-pair
// check.
inline std::vector<uint64_t> BetweenPairs(const std::vector<uint8_t>& a, size_t na, const std::vector<uint8_t>& b,
                                       size_t nb) {
    uint32_t count = 0;
    std::vector<dodb_spatial_pair> none(1);
    EXPECT_EQ(dodb_spatial_pairs_between(a.data(), na, b.data(), nb, none.data(), 0, &count), 0);
    std::vector<dodb_spatial_pair> out(count + 1);
    uint32_t again = 0;
    EXPECT_EQ(dodb_spatial_pairs_between(a.data(), na, b.data(), nb, out.data(), uint32_t(out.size()), &again), 0);
    EXPECT_EQ(again, count);
    std::vector<uint64_t> keys;
    size_t bad = 0;
    for (uint32_t i = 0; i < again; ++i) {
        bad += out[i].first >= na || out[i].second >= nb;
        keys.push_back(Key(out[i].first, out[i].second));
    }
    EXPECT_EQ(bad, 0u);
    std::sort(keys.begin(), keys.end());
    EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end()) == keys.end()) << "a pair reported twice";
    return keys;
}

// Overlapping pairs by sweeping along x (same answer as the O(n^2) loop, faster).
inline std::vector<uint64_t> NaiveWithin(const Items& it) {
    std::vector<uint32_t> order(it.size());
    std::vector<Box> boxes(it.size());
    for (uint32_t i = 0; i < it.size(); ++i) {
        order[i] = i;
        boxes[i] = it.BoxOf(i);
    }
    // Sorted by minimum x, the inner loop can stop at the first box that starts beyond the current
    // box's maximum x. With a current range of 0 to 2, a box starting at 2 is still tested and one
    // starting at 3 ends the search. Bounds must not be NaN, as they would break the ordering that
    // std::sort requires.
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return boxes[x].lo[0] < boxes[y].lo[0]; });
    std::vector<uint64_t> out;
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = i + 1; j < order.size() && boxes[order[j]].lo[0] <= boxes[order[i]].hi[0]; ++j)
            if (Overlap(boxes[order[i]], boxes[order[j]]))
                out.push_back(Key(std::min(order[i], order[j]), std::max(order[i], order[j])));
    return out;
}

inline std::vector<uint64_t> NaiveBetween(const Items& a, const Items& b) {
    std::vector<uint64_t> out;
    for (uint32_t i = 0; i < a.size(); ++i) {
        Box x = a.BoxOf(i);
        for (uint32_t j = 0; j < b.size(); ++j)
            if (Overlap(x, b.BoxOf(j))) out.push_back(Key(i, j));
    }
    return out;
}

// sortedGot must be in ascending order for the binary search, while want may be in any order.
// Surplus keys in sortedGot are not counted.
inline size_t MissingFrom(const std::vector<uint64_t>& want, const std::vector<uint64_t>& sortedGot) {
    size_t missing = 0;
    for (uint64_t k : want) missing += !std::binary_search(sortedGot.begin(), sortedGot.end(), k);
    return missing;
}

// Random boxes: points, flat boxes, boxes on a small integer grid (so faces touch and
// sit exactly on planes) and a few huge ones.
inline Box RandomBox(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9), grid(-20, 20), ext(0, 4);
    std::uniform_real_distribution<float> u(-50, 50), e(0, 5);
    Box b;
    // One draw per box selects the kind: 0 to 3 grid boxes, 4 a point, 5 flat along y, 6 huge
    // along x, and 7 to 9 ordinary boxes.
    int k = kind(rng);
    for (int i = 0; i < 3; ++i) {
        if (k < 4) {  // grid-aligned, often touching
            b.lo[i] = float(grid(rng));
            b.hi[i] = b.lo[i] + float(ext(rng));
        } else if (k == 4) {  // point
            b.lo[i] = b.hi[i] = u(rng);
        } else if (k == 5) {  // flat along one axis
            b.lo[i] = u(rng);
            b.hi[i] = i == 1 ? b.lo[i] : b.lo[i] + e(rng);
        } else if (k == 6 && i == 0) {  // huge
            // The half-extent is 60000, below 65504, the largest finite half float. A much wider
            // box would become infinite in layout 1.
            b.lo[i] = -6e4f;  // still a finite half extent
            b.hi[i] = 6e4f;
        } else {
            b.lo[i] = u(rng);
            b.hi[i] = b.lo[i] + e(rng);
        }
    }
    return b;
}

// Six planes: either the integer-aligned box [lo, hi] (faces that boxes touch exactly) or
// the planes of a random rotated frustum-like volume.
inline void RandomPlanes(std::mt19937& rng, float* planes) {
    std::uniform_int_distribution<int> g(-20, 20), pick(0, 2);
    // Two draws of three give the axis-aligned box, so exact contact with planes is tested often.
    if (pick(rng) != 0) {
        for (int k = 0; k < 3; ++k) {
            int a = g(rng), b = g(rng);
            if (a > b) std::swap(a, b);
            // Axis k owns two planes of four floats, at 8k and 8k + 4. For a = -3 and b = 7 they
            // read x + 3 >= 0 and -x + 7 >= 0.
            float* lo = planes + 8 * k;
            float* hi = lo + 4;
            lo[0] = lo[1] = lo[2] = hi[0] = hi[1] = hi[2] = 0;
            lo[k] = 1;
            lo[3] = -float(a);
            hi[k] = -1;
            hi[3] = float(b);
        }
        return;
    }
    std::normal_distribution<float> n(0, 1);
    std::uniform_real_distribution<float> d(0, 40);
    for (int p = 0; p < 6; ++p) {
        // The small addend prevents a division by zero if all three draws are zero.
        float x = n(rng), y = n(rng), z = n(rng), len = std::sqrt(x * x + y * y + z * z) + 1e-6f;
        planes[4 * p] = x / len;
        planes[4 * p + 1] = y / len;
        planes[4 * p + 2] = z / len;
        // The offsets are not negative, so the origin lies inside all six planes and the volume
        // cannot be empty.
        planes[4 * p + 3] = d(rng);
    }
}

struct NodeView {
    const uint8_t* nodes;
    const uint32_t* items;
};

// Tells the forms apart by the first four bytes. A slotted buffer starts with the magic number and
// stores its offsets, while a bare one starts with the item numbers and its nodes follow at the
// next multiple of 256. For 100 items that is 400 bytes rounded up to 512. The view points into
// buf and ends with it.
inline NodeView ViewOf(const std::vector<uint8_t>& buf, size_t n) {
    uint32_t magic;
    std::memcpy(&magic, buf.data(), 4);
    if (magic == kDoDbSpatialMagic) {
        uint32_t slots, nodes;
        std::memcpy(&slots, buf.data() + 20, 4);
        std::memcpy(&nodes, buf.data() + 28, 4);
        return {buf.data() + nodes, reinterpret_cast<const uint32_t*>(buf.data() + slots)};
    }
    return {buf.data() + ((4 * n + 255) / 256) * 256, reinterpret_cast<const uint32_t*>(buf.data())};
}

// Fields 0 to 2 are the minima and 3 to 5 the maxima, each a run of eight floats, one per slot.
// Field 4 of slot 2 is at byte 4 * 32 + 8 = 136.
inline float NodeF(const uint8_t* node, int field, int slot) {
    float v;
    std::memcpy(&v, node + field * 32 + slot * 4, 4);
    return v;
}
// A value of 0 or more is the number of a child node. A negative one marks a leaf, whose low 31
// bits are the position of its first item number.
inline int32_t NodeChild(const uint8_t* node, int slot) {
    int32_t v;
    std::memcpy(&v, node + 192 + slot * 4, 4);
    return v;
}

// Calls f(node number, node bytes) for every node reachable from the root.
template <class F>
void ForEachNode(const NodeView& v, F f) {
    // Starts at node 0 and calls f for it even when it has no occupied slot. Byte 232 holds one
    // bit per occupied slot. Nodes already visited are not remembered, so the links must form a
    // tree for this to end.
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        uint32_t id = stack.back();
        stack.pop_back();
        const uint8_t* node = v.nodes + 256ull * id;
        f(id, node);
        for (int s = 0; s < 8; ++s)
            if ((node[232] >> s) & 1)
                if (NodeChild(node, s) >= 0) stack.push_back(uint32_t(NodeChild(node, s)));
    }
}

}  // namespace spatialtest
