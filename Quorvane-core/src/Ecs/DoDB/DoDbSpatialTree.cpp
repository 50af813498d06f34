// The spatial tree: builders, cull, overlap pairs, refit and single-item maintenance.
//
// Loads: builds of up to millions of boxes (one counting-sort pass per level, the root's
// subtrees optionally on the worker pool), culls and pair searches every frame, and
// row-by-row appends/removals on tables that keep their tree current. Nothing here
// allocates; walks use fixed 512-entry stacks and, when one is full, walk the entry that
// did not fit at once in a nested walk, so no node is ever skipped.
#include "Ecs/DoDB/DoDbSpatialTree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"

namespace {

// The empty box has its corners crossed, so the first box it is grown by replaces both, as long as
// the coordinates lie within 1e30 of zero.
constexpr float kEmptyMin = 1e30f;
constexpr float kEmptyMax = -1e30f;
// A child word with the sign bit set is a leaf, and its low 31 bits are the first entry in the
// item array: 0x80000040 is a leaf starting at entry 64. This is why the code tests child < 0.
constexpr uint32_t kLeafBit = 0x80000000u;
constexpr uint32_t kStack = 512;
// Entries reserved for one leaf of the slotted form. Blocks are handed out and freed whole, so a
// leaf can gain items without moving its neighbours.
constexpr uint32_t kBlock = 32;
// 2^29, because Split keeps a 3-bit bucket number in the top bits of an item number while sorting.
constexpr uint64_t kMaxItems = 0x20000000u;

std::atomic<uint64_t> g_spatialTreeBuilds{0};
std::atomic<uint64_t> g_nested{0};

// Eight child boxes stored axis by axis, then the child words. A slot counts as used only when its
// mask bit is set. count and cap matter for leaf slots; cap is filled in by the slotted form and
// says how many entries the leaf's block holds.
struct Node {
    float mn[3][8];
    float mx[3][8];
    int32_t child[8];
    uint8_t count[8];
    uint8_t mask;
    // Starts at byte 233, which is not aligned for a 32-bit read, so it goes through memcpy in
    // Parent and SetParent. It holds parent id * 8 + slot: slot 3 of node 5 is 43. On a freed node
    // it is the link to the next free node.
    uint8_t parent[4];
    uint8_t cap[8];
    uint8_t zero[11];
};
static_assert(sizeof(Node) == 256, "node is 256 bytes");

// Start of a slotted buffer, in the first of its 256 reserved bytes. Offsets are bytes from the
// buffer's start, entries and entriesUsed count item entries rather than blocks, and freeBlocks
// and freeNodes are the heads of lists threaded through the freed storage itself.
struct Header {
    uint32_t magic, version, count, capacity, entries, slotOffset, locationOffset, nodeOffset, scratchOffset,
        nodeCapacity, nodesUsed, entriesUsed, freeBlocks, freeNodes;
    uint8_t layout;
};
static_assert(offsetof(Header, freeNodes) == 52 && offsetof(Header, layout) == 56, "header layout");

struct Box {
    float lo[3], hi[3];
};

inline Box EmptyBox() { return Box{{kEmptyMin, kEmptyMin, kEmptyMin}, {kEmptyMax, kEmptyMax, kEmptyMax}}; }

// NaN bounds never win a comparison, so they are left out of unions instead of spreading.
inline void SpatialTreeGrow(Box& b, const Box& o) {
    for (int k = 0; k < 3; ++k) {
        if (o.lo[k] < b.lo[k]) b.lo[k] = o.lo[k];
        if (o.hi[k] > b.hi[k]) b.hi[k] = o.hi[k];
    }
}

inline uint32_t Parent(const Node& n) {
    uint32_t v;
    std::memcpy(&v, n.parent, 4);
    return v;
}
inline void SetParent(Node& n, uint32_t v) { std::memcpy(n.parent, &v, 4); }

void ClearSlot(Node& n, int s) {
    for (int k = 0; k < 3; ++k) {
        n.mn[k][s] = kEmptyMin;
        n.mx[k][s] = kEmptyMax;
    }
    n.child[s] = 0;
    n.count[s] = 0;
    n.cap[s] = 0;
    n.mask = uint8_t(n.mask & ~(1u << s));
}

void ClearNode(Node& n) {
    std::memset(&n, 0, sizeof(Node));
    for (int s = 0; s < 8; ++s) ClearSlot(n, s);
}

inline void SetBox(Node& n, int s, const Box& b) {
    for (int k = 0; k < 3; ++k) {
        n.mn[k][s] = b.lo[k];
        n.mx[k][s] = b.hi[k];
    }
}
inline Box SlotBox(const Node& n, int s) {
    Box b;
    for (int k = 0; k < 3; ++k) {
        b.lo[k] = n.mn[k][s];
        b.hi[k] = n.mx[k][s];
    }
    return b;
}

// View of the caller's columns, which are borrowed and must outlive the call. Layout 0 has a as
// minimum and b as maximum, both floats; layout 1 has a as centre and b as 16-bit half extents,
// expanded to corners in BoxOf.
struct Src {
    const float* a[3];
    const void* b[3];
    uint32_t layout;

    Box BoxOf(uint32_t i) const {
        Box r;
        for (int k = 0; k < 3; ++k) {
            if (layout == 0) {
                r.lo[k] = a[k][i];
                r.hi[k] = static_cast<const float*>(b[k])[i];
            } else {
                float h = dodb_half_to_float(static_cast<const uint16_t*>(b[k])[i]);
                r.lo[k] = a[k][i] - h;
                r.hi[k] = a[k][i] + h;
            }
        }
        return r;
    }
    float Centroid(uint32_t i, int k) const {
        if (layout == 1) return a[k][i];
        return (a[k][i] + static_cast<const float*>(b[k])[i]) * 0.5f;
    }
};

// ---------------------------------------------------------------------------------------
// Coarse item boxes of the slotted form
//
// A slotted leaf holds up to 32 items, and pairs of overlapping leaves would otherwise
// give every item pair of the two (thousands of times the true pairs on sparse worlds).
// Each item keeps a 32-bit code in the scratch area (indexed by item number, written
// wherever its leaf slot's box is written): its box as 5-bit cells of that box per
// axis, rounded outward, so two items whose codes do not overlap cannot overlap either.
// Bit 30 marks a code; anything else reads as the whole leaf box (a buffer built before
// codes existed, or a box that is not finite).

constexpr uint32_t kCodeMark = 0x40000000u;
constexpr uint32_t kCodeMarkMask = 0xC0000000u;

// Infinity minus infinity and NaN minus NaN are both NaN, so the comparison with 0 holds for
// finite values only.
inline bool Finite(float v) { return v - v == 0; }

// Cell c's lower and upper bound on one axis of a leaf box [lo, hi] of width w.
inline float CellLo(float lo, float w, uint32_t c) { return c == 0 ? lo : lo + float(c) * (w * (1.0f / 32)); }
inline float CellHi(float lo, float hi, float w, uint32_t c) {
    return c == 31 ? hi : lo + float(c + 1) * (w * (1.0f / 32));
}

// For a leaf spanning 0 to 32 on an axis, an item from 3.5 to 6.2 gets cells 3 to 6, which cover 3
// to 7. An upper bound exactly on a cell edge stays in the lower cell: 6.0 gives cell 5. One axis
// that is not finite makes the whole code 0, which reads as the leaf box.
uint32_t EncodeBox(const Box& leaf, const Box& item) {
    uint32_t code = kCodeMark;
    for (int k = 0; k < 3; ++k) {
        const float lo = leaf.lo[k], hi = leaf.hi[k], w = hi - lo;
        if (!Finite(lo) || !Finite(hi) || !Finite(w) || !(w >= 0) || !Finite(item.lo[k]) || !Finite(item.hi[k]))
            return 0;
        // On an axis where the leaf has no width the full span 0 to 31 is kept, which avoids a
        // division by zero.
        uint32_t a = 0, b = 31;
        if (w > 0) {
            const float fa = (item.lo[k] - lo) / w * 32, fb = (item.hi[k] - lo) / w * 32;
            a = fa <= 0 ? 0 : fa >= 31 ? 31 : uint32_t(fa);
            b = fb <= 1 ? 0 : fb >= 32 ? 31 : uint32_t(std::ceil(fb)) - 1;
            // the cells must hold the box as the reader computes them
            while (a > 0 && CellLo(lo, w, a) > item.lo[k]) --a;
            while (b < 31 && CellHi(lo, hi, w, b) < item.hi[k]) ++b;
            if (b < a) b = a;
        }
        // The three lower cells take bits 0 to 14 and the three upper cells bits 15 to 29, leaving
        // bit 30 for the mark and bit 31 for kMoving.
        code |= a << (5 * k);
        code |= b << (15 + 5 * k);
    }
    return code;
}

// The box a code stands for, widened by 2^-18 of the leaf so that rounding in the
// reader's arithmetic can only grow it.
Box DecodeBox(const Box& leaf, uint32_t code) {
    if ((code & kCodeMarkMask) != kCodeMark) return leaf;
    Box b;
    for (int k = 0; k < 3; ++k) {
        // A leaf 32 units wide gets a margin of about 0.00012 on both sides of the item.
        const float lo = leaf.lo[k], hi = leaf.hi[k], w = hi - lo, slack = w * (1.0f / 262144);
        b.lo[k] = CellLo(lo, w, (code >> (5 * k)) & 31) - slack;
        b.hi[k] = CellHi(lo, hi, w, (code >> (15 + 5 * k)) & 31) + slack;
    }
    return b;
}

inline bool BoxesOverlap(const Box& a, const Box& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.lo[k] <= b.hi[k] && a.hi[k] >= b.lo[k])) return false;
    return true;
}

inline uint64_t Round256(uint64_t v) { return (v + 255) & ~uint64_t(255); }
// Nodes start at the first multiple of 256 after the item array, so the offset follows from n
// alone. For 1000 items the array takes 4000 bytes and the nodes begin at 4096.
inline uint64_t BareNodeOffset(uint64_t n) { return Round256(4 * n); }
inline uint64_t BareNodeCap(uint64_t n) { return n / 2 + 16; }

// ---------------------------------------------------------------------------------------
// Bare build

struct Range {
    uint32_t next, end;
};

// State of one bare build. It is copied into every root task, so the pointers are shared while
// failed is private to the task. Tasks work on separate runs of items and scratch and on separate
// node ranges, and so need no locks.
struct Bare {
    Src src;
    uint32_t* items;
    uint32_t* scratch;
    Node* nodes;
    uint32_t leafCap;
    bool failed;  // a leaf above 255 items would have been needed

    Box RunBox(uint32_t s, uint32_t m) const {
        Box b = EmptyBox();
        for (uint32_t i = s; i < s + m; ++i) SpatialTreeGrow(b, src.BoxOf(items[i]));
        return b;
    }

    // A slot's count is one byte, so a leaf cannot describe more than 255 items. The flag lets the
    // build finish its recursion and be rejected as a whole at the root.
    int32_t Leaf(uint32_t s, uint32_t m) {
        if (m > 255 && leafCap == 255) failed = true;
        return int32_t(kLeafBit | s);
    }

    // Reorders items[s, s+m) by bucket; fills starts[0..8] and the bucket boxes.
    int Split(uint32_t s, uint32_t m, uint32_t starts[9], Box boxes[8]) {
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (uint32_t i = s; i < s + m; ++i)
            for (int k = 0; k < 3; ++k) {
                float c = src.Centroid(items[i], k);
                if (c < lo[k]) lo[k] = c;
                if (c > hi[k]) hi[k] = c;
            }
        int axis = 0;
        float ext[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
        if (ext[1] > ext[axis]) axis = 1;
        if (ext[2] > ext[axis]) axis = 2;
        const float w = ext[axis];
        // With zero extent the scale is 0, so the items all fall into bucket 0 and the caller sees
        // one used bucket.
        const float scale = w > 0 ? 8.0f / w : 0.0f;
        uint32_t sizes[8] = {};
        for (int b = 0; b < 8; ++b) boxes[b] = EmptyBox();
        for (uint32_t i = s; i < s + m; ++i) {
            uint32_t item = items[i];
            float p = (src.Centroid(item, axis) - lo[axis]) * scale;
            // With centroids from 0 to 16 the scale is 0.5: a centroid of 5 gives 2.5 and bucket
            // 2. The one at 16 gives 8, which is clamped to 7.
            uint32_t b = !(p > 0) ? 0 : p >= 8 ? 7 : uint32_t(p);  // NaN lands in bucket 0
            sizes[b]++;
            SpatialTreeGrow(boxes[b], src.BoxOf(item));
            // The bucket travels in the top three bits, so the second pass does not have to
            // compute centroids again; it strips the tag when it writes the item to scratch.
            items[i] = item | (b << 29);
        }
        starts[0] = s;
        for (int b = 0; b < 8; ++b) starts[b + 1] = starts[b] + sizes[b];
        uint32_t at[8];
        std::memcpy(at, starts, sizeof(at));
        // Items are placed in their present order, so the order inside a bucket is preserved and
        // the same input gives the same tree.
        for (uint32_t i = s; i < s + m; ++i) {
            uint32_t v = items[i];
            scratch[at[v >> 29]++] = v & 0x1FFFFFFFu;
        }
        std::memcpy(items + s, scratch + s, size_t(m) * 4);
        int used = 0;
        for (int b = 0; b < 8; ++b) used += sizes[b] != 0;
        return used;
    }

    void FillSlot(Node& n, int slot, const Box& b, int32_t child, uint32_t m) {
        SetBox(n, slot, b);
        n.child[slot] = child;
        n.count[slot] = child < 0 ? uint8_t(m > 255 ? 255 : m) : 0;
        n.mask = uint8_t(n.mask | (1u << slot));
    }

    // Fallback when centroids cannot separate a run: it is cut into up to eight equal pieces by
    // position. 1000 items become eight leaves of 125; 3000 give pieces of 375, which are cut
    // again. With the node range used up, a run above 255 items marks the build as failed.
    int32_t IndexSplit(uint32_t s, uint32_t m, Range& r) {
        if (m <= leafCap || r.next >= r.end) return Leaf(s, m);
        uint32_t id = r.next++;
        Node& n = nodes[id];
        ClearNode(n);
        uint32_t chunk = (m + 7) / 8, pos = s;
        for (int slot = 0; slot < 8 && pos < s + m; ++slot) {
            uint32_t len = s + m - pos < chunk ? s + m - pos : chunk;
            int32_t child = len <= leafCap ? Leaf(pos, len) : IndexSplit(pos, len, r);
            FillSlot(nodes[id], slot, RunBox(pos, len), child, len);
            pos += len;
        }
        return int32_t(id);
    }

    // Aims for leaves of at most 16 items. At depth 32 or with no nodes left it accepts a leaf of
    // up to leafCap items, and hands longer runs to IndexSplit. The node is reserved before its
    // children, so a parent's id is lower than theirs.
    int32_t Subtree(uint32_t s, uint32_t m, uint32_t depth, Range& r) {
        if (m <= 16 || depth >= 32 || r.next >= r.end) return m <= leafCap ? Leaf(s, m) : IndexSplit(s, m, r);
        uint32_t id = r.next++;
        ClearNode(nodes[id]);
        uint32_t starts[9];
        Box boxes[8];
        // A run that lands in one bucket cannot be split by centroids at any depth.
        if (Split(s, m, starts, boxes) == 1) {
            // Gives the reserved node back. That works because Split takes no nodes, so the
            // reserved one is still the last in the range.
            r.next--;
            return m <= leafCap ? Leaf(s, m) : IndexSplit(s, m, r);
        }
        for (int b = 0; b < 8; ++b) {
            uint32_t size = starts[b + 1] - starts[b];
            if (!size) continue;
            int32_t child = Subtree(starts[b], size, depth + 1, r);
            FillSlot(nodes[id], b, boxes[b], child, size);
        }
        return int32_t(id);
    }
};

// Input and result of one root child. The tasks live in BareBuild's stack frame, which is why it
// must wait for the pool before it reads child or returns.
struct RootTask {
    Bare build;
    uint32_t start, size;
    Range range;
    int32_t child;
};

void RunRootTask(void* argument, void*) {
    auto* t = static_cast<RootTask*>(argument);
    t->child = t->build.Subtree(t->start, t->size, 1, t->range);
}

// Builds the bare form for n > 0 items into a buffer known to be large enough.
bool BareBuild(uint8_t* buffer, const Src& src, uint32_t n, uint32_t leafCap, uint32_t nodeCap) {
    const uint64_t R = BareNodeOffset(n);
    // The sorting scratch follows the nodes, so its place depends on the nodeCap passed in and not
    // on the usual node capacity for n.
    Bare b{src, reinterpret_cast<uint32_t*>(buffer), reinterpret_cast<uint32_t*>(buffer + R + 256ull * nodeCap),
           reinterpret_cast<Node*>(buffer + R), leafCap, false};
    for (uint32_t i = 0; i < n; ++i) b.items[i] = i;
    Node& root = b.nodes[0];
    ClearNode(root);
    // Small sets skip sorting: the root gets one leaf in slot 0, whose child word is the bare leaf
    // bit, meaning a run that starts at entry 0.
    if (n <= 16) {
        b.FillSlot(root, 0, b.RunBox(0, n), int32_t(kLeafBit), n);
        return true;
    }
    uint32_t starts[9];
    Box boxes[8];
    int used = b.Split(0, n, starts, boxes);
    RootTask tasks[8];
    int taskCount = 0;
    uint32_t next = 1;
    for (int k = 0; k < 8; ++k) {
        uint32_t size = starts[k + 1] - starts[k];
        if (!size) continue;
        // The nodes after the root are shared out by item count, at least one to a child while
        // they last. With 1000 items and 516 nodes, a child of 250 items gets 250 * 515 / 1000 =
        // 128 nodes.
        uint64_t len = uint64_t(size) * (nodeCap - 1) / n;
        if (len < 1) len = 1;
        uint32_t begin = next < nodeCap ? next : nodeCap;
        uint32_t end = uint64_t(begin) + len > nodeCap ? nodeCap : uint32_t(begin + len);
        tasks[taskCount++] = RootTask{b, starts[k], size, Range{begin, end}, 0};
        next = end;
    }
    dodb_pool_dispatch_fn dispatch = nullptr;
    dodb_pool_wait_fn wait = nullptr;
    void* user = nullptr;
    dodb_get_worker_pool(&dispatch, &wait, &user);
    // The node ranges were fixed above, so pool and inline runs give the same tree. Below 4096
    // items, or with one used bucket, the tasks run on the calling thread.
    if (dispatch && wait && used > 1 && n >= 4096) {
        for (int i = 0; i < taskCount; ++i) dispatch(user, &RunRootTask, &tasks[i], nullptr);
        wait(user);
    } else {
        for (int i = 0; i < taskCount; ++i) RunRootTask(&tasks[i], nullptr);
    }
    bool failed = false;
    for (int i = 0, k = 0; k < 8; ++k) {
        uint32_t size = starts[k + 1] - starts[k];
        if (!size) continue;
        failed |= tasks[i].build.failed;
        b.FillSlot(root, k, boxes[k], tasks[i].child, size);
        ++i;
    }
    // Clearing the root drops the references to the partial subtrees, so a walk of the rejected
    // buffer finds an empty tree.
    if (failed) ClearNode(root);
    return !failed;
}

Src MakeSrc(const dodb_vec3_arrays* a, const void* b0, const void* b1, const void* b2, uint32_t layout) {
    return Src{{a->x, a->y, a->z}, {b0, b1, b2}, layout};
}

int64_t BuildBareEntry(void* buffer, uint64_t length, const Src& src, uint64_t n, uint64_t nodeCap) {
    // Must come before the length check: for such an n dodb_spatial_bytes_bare returns 0, and no
    // length is below 0.
    if (n >= kMaxItems) return DODB_E_SMALL_BUFFER;
    if (length < dodb_spatial_bytes_bare(n)) return DODB_E_SMALL_BUFFER;
    // Counts builds that passed the size checks, including those that fail later.
    g_spatialTreeBuilds.fetch_add(1, std::memory_order_relaxed);
    auto* p = static_cast<uint8_t*>(buffer);
    if (n == 0) {
        ClearNode(*reinterpret_cast<Node*>(p));
        return 0;
    }
    return BareBuild(p, src, uint32_t(n), 255, uint32_t(nodeCap)) ? 0 : DODB_E_SMALL_BUFFER;
}

// ---------------------------------------------------------------------------------------
// Slotted build

struct Slotted {
    uint8_t* base;
    Header* h;
    uint32_t* slots;
    uint32_t* loc;
    Node* nodes;
    Src src;
    uint32_t* codes;  // per item number, in the scratch area
};

Slotted OpenSlotted(void* buffer, const Src& src) {
    auto* p = static_cast<uint8_t*>(buffer);
    auto* h = reinterpret_cast<Header*>(p);
    return Slotted{p, h, reinterpret_cast<uint32_t*>(p + h->slotOffset),
                   reinterpret_cast<uint32_t*>(p + h->locationOffset), reinterpret_cast<Node*>(p + h->nodeOffset),
                   src, reinterpret_cast<uint32_t*>(p + h->scratchOffset)};
}

// During an update, items about to move carry this bit in their code: their leaves'
// boxes leave them out (their new places would stretch the leaves they are leaving).
constexpr uint32_t kMoving = 0x80000000u;

// The capacity test comes first because the codes array has exactly that many entries, and the
// item number comes from the buffer.
inline bool Moving(const Slotted& t, uint32_t item) {
    return item < t.h->capacity && (t.codes[item] & kMoving);
}

// Computes the box afresh from the items, so it can shrink as well as grow. If the leaf's items
// are all marked as moving, the result is the empty box.
Box LeafBox(const Slotted& t, const Node& n, int s) {
    Box b = EmptyBox();
    const uint32_t* block = t.slots + (uint32_t(n.child[s]) & ~kLeafBit);
    for (uint32_t i = 0; i < n.count[s]; ++i)
        if (!Moving(t, block[i])) SpatialTreeGrow(b, t.src.BoxOf(block[i]));
    return b;
}

// A leaf slot's box and its items' codes are written together.
void SetLeafBox(Slotted& t, Node& n, int s, const Box& b) {
    SetBox(n, s, b);
    const uint32_t* block = t.slots + (uint32_t(n.child[s]) & ~kLeafBit);
    // Codes are cells of the leaf's box, so when that box changes the codes of its unmoved items
    // are written again too. Moving items are skipped, since a new code would erase their mark.
    for (uint32_t i = 0; i < n.count[s]; ++i)
        if (block[i] < t.h->capacity && !Moving(t, block[i])) t.codes[block[i]] = EncodeBox(b, t.src.BoxOf(block[i]));
}

Box NodeUnion(const Node& n) {
    Box b = EmptyBox();
    for (int s = 0; s < 8; ++s)
        if (n.mask & (1u << s)) SpatialTreeGrow(b, SlotBox(n, s));
    return b;
}

// Orders v[0, m) into `parts` groups of the given sizes, each as compact as a median cut
// makes it: the run is cut in two at the median of its widest centroid axis, recursively.
// (Chopping a bare build's order evenly put items of far-apart bare leaves into one slot.)
void Partition(const Src& src, uint32_t* v, uint32_t m, const uint32_t* sizes, uint32_t parts) {
    if (parts <= 1 || m <= 1) return;
    // For sizes 24, 23, 23 the first cut puts 24 items on the left, and the right part is then cut
    // 23 and 23. The caller must lay out its groups with these same sizes and in this order.
    const uint32_t leftParts = parts / 2;
    uint32_t left = 0;
    for (uint32_t i = 0; i < leftParts; ++i) left += sizes[i];
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = 0; i < m; ++i)
        for (int k = 0; k < 3; ++k) {
            const float c = src.Centroid(v[i], k);
            if (c < lo[k]) lo[k] = c;
            if (c > hi[k]) hi[k] = c;
        }
    int axis = 0;
    if (hi[1] - lo[1] > hi[axis] - lo[axis]) axis = 1;
    if (hi[2] - lo[2] > hi[axis] - lo[axis]) axis = 2;
    // NaN centroids sort last, so the order stays a strict weak one
    auto key = [&](uint32_t i) {
        const float c = src.Centroid(i, axis);
        return c == c ? c : INFINITY;
    };
    // Equal centroids are ordered by item number, so the groups do not depend on the order in
    // which items arrive.
    std::nth_element(v, v + left, v + m, [&](uint32_t a, uint32_t b) {
        const float ka = key(a), kb = key(b);
        return ka < kb || (ka == kb && a < b);
    });
    Partition(src, v, left, sizes, leftParts);
    Partition(src, v + left, m - left, sizes + leftParts, parts - leftParts);
}

// Top-down slotted tree over order[s, s+m); -1 when nodes or blocks run out.
int64_t MakeSlottedNode(Slotted& t, uint32_t* order, uint32_t s, uint32_t m, uint32_t parent) {
    Header& h = *t.h;
    // Ids are taken in sequence, so the root, built first, gets id 0. The readers start there, and
    // RefitUp stops there.
    if (h.nodesUsed >= h.nodeCapacity) return -1;
    uint32_t id = h.nodesUsed++;
    ClearNode(t.nodes[id]);
    SetParent(t.nodes[id], parent);
    if (m == 0) return id;
    if (m <= 256) {
        uint32_t k = (m + kBlock - 1) / kBlock, left = m, pos = s;
        uint32_t sizes[8];
        for (uint32_t i = 0, rest = m; i < k; ++i) {
            // Rounds up what is left over the groups still to come, so sizes differ by at most
            // one: 70 items need three blocks and are cut 24, 23, 23. The loop below repeats this
            // arithmetic as take, and the two must agree or groups would straddle leaves.
            sizes[i] = (rest + (k - i) - 1) / (k - i);
            rest -= sizes[i];
        }
        Partition(t.src, order + s, m, sizes, k);
        for (uint32_t i = 0; i < k; ++i) {
            uint32_t take = (left + (k - i) - 1) / (k - i);
            if (uint64_t(h.entriesUsed) + kBlock > h.entries) return -1;
            uint32_t block = h.entriesUsed;
            h.entriesUsed += kBlock;
            Node& n = t.nodes[id];
            for (uint32_t j = 0; j < take; ++j) {
                t.slots[block + j] = order[pos + j];
                // The location word packs node id * 8 + slot, the same form as a parent link.
                // Locate uses it to find an item without walking the tree.
                t.loc[order[pos + j]] = id * 8 + i;
            }
            n.child[i] = int32_t(kLeafBit | block);
            n.count[i] = uint8_t(take);
            n.cap[i] = kBlock;
            n.mask = uint8_t(n.mask | (1u << i));
            // SetLeafBox cannot be used yet: codes occupy the same scratch memory as order and
            // would overwrite items still to be placed. LeafBox does read that memory through
            // Moving, but the words there are item numbers below 2^29, so bit 31 is clear.
            SetBox(n, int(i), LeafBox(t, n, int(i)));  // codes follow once the order is used up
            left -= take;
            pos += take;
        }
        return id;
    }
    // One child for every 256 items, at most eight. 1000 items give four children of 250; 5000
    // give eight of 625, which are divided again one level down.
    uint32_t c = (m + 255) / 256;
    if (c > 8) c = 8;
    uint32_t sizes[8];
    for (uint32_t i = 0, rest = m; i < c; ++i) {
        sizes[i] = (rest + (c - i) - 1) / (c - i);
        rest -= sizes[i];
    }
    Partition(t.src, order + s, m, sizes, c);
    uint32_t left = m, pos = s;
    for (uint32_t i = 0; i < c; ++i) {
        uint32_t take = (left + (c - i) - 1) / (c - i);
        int64_t child = MakeSlottedNode(t, order, pos, take, id * 8 + i);
        if (child < 0) return -1;
        Node& n = t.nodes[id];
        n.child[i] = int32_t(child);
        n.mask = uint8_t(n.mask | (1u << i));
        // A child's box can be read only after the child is complete, so boxes are filled
        // bottom-up although the items are divided top-down.
        SetBox(n, int(i), NodeUnion(t.nodes[child]));
        left -= take;
        pos += take;
    }
    return id;
}

int64_t BuildSlottedEntry(void* buffer, uint64_t length, const Src& src, uint64_t n, uint64_t capacity) {
    // Header, slots, locations, nodes and scratch follow each other in that order, and the sizes
    // computed below must match those in dodb_spatial_bytes, which is what the length is checked
    // against.
    if (capacity >= kMaxItems || n > capacity) return DODB_E_SMALL_BUFFER;
    const uint64_t total = dodb_spatial_bytes(capacity);
    if (total == 0 || length < total) return DODB_E_SMALL_BUFFER;
    g_spatialTreeBuilds.fetch_add(1, std::memory_order_relaxed);
    auto* p = static_cast<uint8_t*>(buffer);
    const uint64_t E = ((capacity + 15) / 16 + 8) * 32, S = Round256(4 * E), L = Round256(4 * capacity),
                   K = capacity / 2 + 16;
    const uint64_t scratch = 256 + S + L + 256 * K;
    // the order the slotted tree is cut from, kept in the scratch area until it is used up
    auto* order = reinterpret_cast<uint32_t*>(p + scratch);
    for (uint64_t i = 0; i < n; ++i) order[i] = uint32_t(i);
    std::memset(p, 0, 256);
    auto* h = reinterpret_cast<Header*>(p);
    h->magic = kDoDbSpatialMagic;
    h->version = 1;
    h->count = uint32_t(n);
    h->capacity = uint32_t(capacity);
    h->entries = uint32_t(E);
    h->slotOffset = 256;
    h->locationOffset = uint32_t(256 + S);
    h->nodeOffset = uint32_t(256 + S + L);
    h->scratchOffset = uint32_t(scratch);
    h->nodeCapacity = uint32_t(K);
    h->nodesUsed = 0;
    h->entriesUsed = 0;
    h->freeBlocks = kDoDbSpatialNone;
    h->freeNodes = kDoDbSpatialNone;
    h->layout = uint8_t(src.layout);
    std::memset(p + 256, 0, S);
    // All ones stands for an item without a leaf. Divided by 8 it is above any node capacity this
    // layout can have, so Locate rejects it.
    std::memset(p + 256 + S, 0xFF, L);
    std::memset(p + 256 + S + L, 0, 256 * K);
    Slotted t = OpenSlotted(buffer, src);
    if (MakeSlottedNode(t, order, 0, uint32_t(n), kDoDbSpatialNone) < 0) {
        // Wiping the header leaves version 0, so Slotted1 turns the buffer down and maintenance
        // calls return an error instead of working on half a tree.
        std::memset(p, 0, 256);
        return DODB_E_SMALL_BUFFER;
    }
    // The order is used up here and the area becomes the codes array. It must be zeroed first: a
    // leftover item number with bit 31 set would read as moving, and numbers past n keep code 0,
    // which reads as the whole leaf box.
    std::memset(p + scratch, 0, Round256(4 * capacity));
    for (uint32_t id = 0; id < h->nodesUsed; ++id) {
        Node& node = t.nodes[id];
        for (int slot = 0; slot < 8; ++slot)
            if ((node.mask & (1u << slot)) && node.child[slot] < 0) SetLeafBox(t, node, slot, SlotBox(node, slot));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Reading views

struct View {
    const uint32_t* items;
    const Node* nodes;
    uint64_t itemLength;  // entries of the item array
    uint64_t nodeCount;   // nodes that may be referenced
    const uint32_t* codes = nullptr;  // slotted form: coarse item boxes by item number
    uint64_t codeLength = 0;
};

// 0 with the view filled, or -9 for a header that does not match n.
int64_t OpenView(const void* buffer, uint64_t n, View* v) {
    auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t magic;
    // The first word tells the forms apart. A bare buffer carries no count, so its node offset is
    // worked out from the caller's n, which must be the number of items it was built with.
    std::memcpy(&magic, p, 4);
    if (magic == kDoDbSpatialMagic) {
        Header h;
        std::memcpy(&h, p, sizeof(h));
        if (h.version != 1 || h.count != n || h.capacity < n) return DODB_E_INVALID;
        *v = View{reinterpret_cast<const uint32_t*>(p + h.slotOffset), reinterpret_cast<const Node*>(p + h.nodeOffset),
                  h.entries, h.nodesUsed < h.nodeCapacity ? h.nodesUsed : h.nodeCapacity,
                  reinterpret_cast<const uint32_t*>(p + h.scratchOffset), h.capacity};
        return 0;
    }
    *v = View{reinterpret_cast<const uint32_t*>(p), reinterpret_cast<const Node*>(p + BareNodeOffset(n)), n,
              BareNodeCap(n)};
    return 0;
}

// The leaf's run must end inside the item array; the sum is taken in 64 bits so that a large start
// cannot wrap.
inline bool LeafOk(const View& v, const Node& n, int s) {
    return uint64_t(uint32_t(n.child[s]) & ~kLeafBit) + n.count[s] <= v.itemLength;
}
// Node 0 is the root and is no node's child, so 0 is refused. This also stops a cleared child word
// from sending a walk back to the root.
inline bool NodeOk(const View& v, int32_t child) { return child > 0 && uint64_t(child) < v.nodeCount; }

// ---------------------------------------------------------------------------------------
// Cull

inline float Dist(const float* pl, float x, float y, float z) {
    return std::fmaf(pl[2], z, std::fmaf(pl[1], y, pl[0] * x)) + pl[3];
}

struct Cull {
    const View& v;
    uint8_t* vis;
    const float* planes;
    uint64_t n;

    // Marks the leaf's items without testing their own boxes, so an item outside the frustum can
    // be marked because its leaf reaches in.
    void MarkLeaf(const Node& node, int s) {
        if (!LeafOk(v, node, s)) return;
        const uint32_t* it = v.items + (uint32_t(node.child[s]) & ~kLeafBit);
        for (uint32_t i = 0; i < node.count[s]; ++i)
            if (it[i] < n) vis[it[i]] = 1;
    }

    // Used once a subtree is known to lie inside the planes: it marks the leaves below start with
    // no further box tests.
    void MarkAll(uint32_t start) {
        uint32_t stack[kStack];
        uint32_t top = 0;
        stack[top++] = start;
        while (top) {
            const Node& node = v.nodes[stack[--top]];
            for (int s = 0; s < 8; ++s) {
                if (!(node.mask & (1u << s))) continue;
                if (node.child[s] < 0) {
                    MarkLeaf(node, s);
                } else if (NodeOk(v, node.child[s])) {
                    if (top < kStack) {
                        stack[top++] = uint32_t(node.child[s]);
                    } else {
                        g_nested.fetch_add(1, std::memory_order_relaxed);
                        MarkAll(uint32_t(node.child[s]));
                    }
                }
            }
        }
    }

    // Bits in the mask name the planes a node's box may still cross. A child inherits its parent's
    // mask and can only lose bits; with none left the subtree goes to MarkAll.
    void Walk(uint32_t start, uint8_t startMask) {
        struct Entry {
            uint32_t node;
            uint8_t planes;
        } stack[kStack];
        uint32_t top = 0;
        stack[top++] = Entry{start, startMask};
        while (top) {
            const Entry e = stack[--top];
            const Node& node = v.nodes[e.node];
            for (int s = 0; s < 8; ++s) {
                if (!(node.mask & (1u << s))) continue;
                bool visible = true;
                // Tests the corner farthest along the plane's normal: if even that is outside, the
                // box is. For the plane x >= 5, written (1, 0, 0, -5), a box from 2 to 4 gives 4 -
                // 5 = -1 and is dropped. A NaN distance is not below 0, so such a box stays
                // visible.
                for (int p = 0; p < 6 && visible; ++p) {
                    const float* pl = planes + 4 * p;
                    float x = pl[0] >= 0 ? node.mx[0][s] : node.mn[0][s];
                    float y = pl[1] >= 0 ? node.mx[1][s] : node.mn[1][s];
                    float z = pl[2] >= 0 ? node.mx[2][s] : node.mn[2][s];
                    if (Dist(pl, x, y, z) < 0) visible = false;
                }
                if (!visible) continue;
                if (node.child[s] < 0) {
                    MarkLeaf(node, s);
                    continue;
                }
                if (!NodeOk(v, node.child[s])) continue;
                uint8_t open = e.planes;
                // Now the nearest corner is tested: if it is inside, so is the whole box, and the
                // plane can be closed for the subtree. For x >= 5 a box from 6 to 8 gives 6 - 5 =
                // 1 and clears the bit.
                for (int p = 0; p < 6; ++p) {
                    if (!(open & (1u << p))) continue;
                    const float* pl = planes + 4 * p;
                    float x = pl[0] >= 0 ? node.mn[0][s] : node.mx[0][s];
                    float y = pl[1] >= 0 ? node.mn[1][s] : node.mx[1][s];
                    float z = pl[2] >= 0 ? node.mn[2][s] : node.mx[2][s];
                    if (Dist(pl, x, y, z) >= 0) open = uint8_t(open & ~(1u << p));
                }
                if (!open) {
                    MarkAll(uint32_t(node.child[s]));
                } else if (top < kStack) {
                    stack[top++] = Entry{uint32_t(node.child[s]), open};
                } else {
                    g_nested.fetch_add(1, std::memory_order_relaxed);
                    Walk(uint32_t(node.child[s]), open);
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------------------
// Pairs

inline bool Overlap(const Node& a, int i, const Node& b, int j) {
    for (int k = 0; k < 3; ++k)
        if (!(a.mn[k][i] <= b.mx[k][j] && a.mx[k][i] >= b.mn[k][j])) return false;
    return true;
}

// Collects candidate pairs by descending two trees at once, or one tree against itself when within
// is set; then A and B are the same view. The results are candidates because items are tested by
// leaf boxes or coarse codes, not by their exact boxes.
struct Pairs {
    const View& A;
    const View& B;
    bool within;
    dodb_spatial_pair* out;
    uint32_t capacity;
    uint64_t count;

    // Keeps counting after the output is full, so the caller learns the size needed: with room for
    // 100 and 250 candidates, 100 are stored and count reports 250.
    void Emit(uint32_t a, uint32_t b) {
        if (count < capacity) out[count] = dodb_spatial_pair{a, b};
        ++count;
    }

    // The boxes a leaf's items are tested by: their codes in the slotted form, else the
    // leaf's own box (every item pair of two overlapping leaves is then a candidate).
    struct LeafItems {
        const uint32_t* items;
        uint32_t count;
        bool coded;
        Box boxes[255];
    };

    // Decodes the item boxes once per leaf visit instead of once per pair. An item number beyond
    // the codes array falls back to the leaf's box.
    static void Load(const View& v, const Node& n, int s, LeafItems* out) {
        out->items = v.items + (uint32_t(n.child[s]) & ~kLeafBit);
        out->count = n.count[s];
        out->coded = v.codes != nullptr;
        if (!out->coded) return;
        const Box leaf = SlotBox(n, s);
        for (uint32_t i = 0; i < out->count; ++i) {
            const uint32_t item = out->items[i];
            out->boxes[i] = item < v.codeLength ? DecodeBox(leaf, v.codes[item]) : leaf;
        }
    }

    static bool Meet(const LeafItems& a, uint32_t x, const LeafItems& b, uint32_t y) {
        return !a.coded || !b.coded || BoxesOverlap(a.boxes[x], b.boxes[y]);
    }

    // Positions of a leaf's items that can meet anything inside `other` (a leaf box):
    // items far from the other leaf are passed over once instead of once per partner.
    static uint32_t Near(const LeafItems& l, const Box& other, uint8_t* out) {
        uint32_t k = 0;
        for (uint32_t x = 0; x < l.count; ++x)
            if (!l.coded || BoxesOverlap(l.boxes[x], other)) out[k++] = uint8_t(x);
        return k;
    }

    // Every tested pair of two different leaves; `aFirst` says which side is reported first.
    void Cross(const LeafItems& la, const Box& boxA, const LeafItems& lb, const Box& boxB, bool ordered) {
        // One byte per position is enough because a leaf's count is itself one byte.
        uint8_t xa[255], xb[255];
        const uint32_t ka = Near(la, boxB, xa), kb = Near(lb, boxA, xb);
        for (uint32_t p = 0; p < ka; ++p)
            for (uint32_t q = 0; q < kb; ++q) {
                if (!Meet(la, xa[p], lb, xb[q])) continue;
                const uint32_t a = la.items[xa[p]], b = lb.items[xb[q]];
                // With ordered set, a meeting of items 7 and 3 is reported as (3, 7); otherwise
                // the item of the first leaf comes first.
                if (ordered && a > b) Emit(b, a);
                else Emit(a, b);
            }
    }

    void LeafLeaf(const Node& na, int i, const Node& nb, int j) {
        if (!LeafOk(A, na, i) || !LeafOk(B, nb, j)) return;
        LeafItems la, lb;
        Load(A, na, i, &la);
        Load(B, nb, j, &lb);
        Cross(la, SlotBox(na, i), lb, SlotBox(nb, j), within);
    }

    // Walks tree T from `start` with a leaf's box; the leaf's items go first when
    // leafFirst, else second.
    void WalkBox(const View& T, uint32_t start, const View& L, const Node& ln, int ls, bool leafFirst) {
        if (!LeafOk(L, ln, ls)) return;
        LeafItems li;
        Load(L, ln, ls, &li);
        LeafItems ti;
        uint32_t stack[kStack];
        uint32_t top = 0;
        stack[top++] = start;
        while (top) {
            const Node& node = T.nodes[stack[--top]];
            for (int s = 0; s < 8; ++s) {
                if (!(node.mask & (1u << s)) || !Overlap(ln, ls, node, s)) continue;
                if (node.child[s] < 0) {
                    if (!LeafOk(T, node, s)) continue;
                    Load(T, node, s, &ti);
                    // Both branches make the same tests. Only the side passed first differs, which
                    // keeps tree A's item in field a when two different trees are compared.
                    if (leafFirst) Cross(li, SlotBox(ln, ls), ti, SlotBox(node, s), false);
                    else Cross(ti, SlotBox(node, s), li, SlotBox(ln, ls), false);
                } else if (NodeOk(T, node.child[s])) {
                    if (top < kStack) {
                        stack[top++] = uint32_t(node.child[s]);
                    } else {
                        g_nested.fetch_add(1, std::memory_order_relaxed);
                        WalkBox(T, uint32_t(node.child[s]), L, ln, ls, leafFirst);
                    }
                }
            }
        }
    }

    struct Entry {
        uint32_t a, b;
    };

    // Node pairs within one tree are put in ascending order. With the stack full, the pair is
    // walked to its end by a nested Walk before the caller goes on.
    void Push(Entry* stack, uint32_t& top, uint32_t a, uint32_t b) {
        if (within && a > b) std::swap(a, b);
        if (top < kStack) {
            stack[top++] = Entry{a, b};
        } else {
            g_nested.fetch_add(1, std::memory_order_relaxed);
            Walk(a, b);
        }
    }

    // Two leaves are compared item by item, two inner nodes are pushed for later, and a leaf
    // against an inner node walks that subtree with the leaf's box. The last case handles branches
    // of unequal depth.
    void Match(Entry* stack, uint32_t& top, const Node& na, int i, const Node& nb, int j) {
        bool la = na.child[i] < 0, lb = nb.child[j] < 0;
        if (la && lb) LeafLeaf(na, i, nb, j);
        else if (la) { if (NodeOk(B, nb.child[j])) WalkBox(B, uint32_t(nb.child[j]), A, na, i, true); }
        else if (lb) { if (NodeOk(A, na.child[i])) WalkBox(A, uint32_t(na.child[i]), B, nb, j, false); }
        else if (NodeOk(A, na.child[i]) && NodeOk(B, nb.child[j])) Push(stack, top, uint32_t(na.child[i]), uint32_t(nb.child[j]));
    }

    void Walk(uint32_t a0, uint32_t b0) {
        Entry stack[kStack];
        uint32_t top = 0;
        stack[top++] = Entry{a0, b0};
        while (top) {
            const Entry e = stack[--top];
            const Node& na = A.nodes[e.a];
            const Node& nb = B.nodes[e.b];
            // A node paired with itself covers three things: pairs inside a leaf, a child against
            // itself, and two different slots with j > i. Starting j after i is what prevents a
            // slot pair from being visited twice.
            if (within && e.a == e.b) {
                for (int i = 0; i < 8; ++i) {
                    if (!(na.mask & (1u << i))) continue;
                    if (na.child[i] < 0) {
                        if (!LeafOk(A, na, i)) continue;
                        LeafItems li;
                        Load(A, na, i, &li);
                        const uint32_t* it = li.items;
                        for (uint32_t x = 0; x < li.count; ++x)
                            for (uint32_t y = x + 1; y < li.count; ++y)
                                if (Meet(li, x, li, y)) it[x] < it[y] ? Emit(it[x], it[y]) : Emit(it[y], it[x]);
                    } else if (NodeOk(A, na.child[i])) {
                        Push(stack, top, uint32_t(na.child[i]), uint32_t(na.child[i]));
                    }
                    for (int j = i + 1; j < 8; ++j)
                        if ((na.mask & (1u << j)) && Overlap(na, i, na, j)) Match(stack, top, na, i, na, j);
                }
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                if (!(na.mask & (1u << i))) continue;
                for (int j = 0; j < 8; ++j)
                    if ((nb.mask & (1u << j)) && Overlap(na, i, nb, j)) Match(stack, top, na, i, nb, j);
            }
        }
    }
};

// ---------------------------------------------------------------------------------------
// Refit

bool Slotted1(const void* index);

// Recomputes boxes from the leaves up without changing which item is in which leaf. The tree stays
// correct after large movements, but its boxes may grow and overlap more until the next build.
struct Refit {
    uint8_t* base;
    const View& v;
    Src src;
    uint64_t n;
    uint32_t* codes;     // slotted form: the items' codes follow their leaf boxes
    uint64_t codeLength;

    Box RefitNode(uint32_t id, uint32_t depth) {
        Node& node = *reinterpret_cast<Node*>(const_cast<Node*>(v.nodes) + id);
        Box all = EmptyBox();
        if (depth > 256) return all;  // only a damaged buffer nests this deep
        for (int s = 0; s < 8; ++s) {
            if (!(node.mask & (1u << s))) continue;
            Box b = EmptyBox();
            if (node.child[s] < 0) {
                // An empty or out-of-range leaf keeps its old box and adds nothing to the parent's
                // union.
                if (node.count[s] == 0 || !LeafOk(v, node, s)) continue;
                const uint32_t* it = v.items + (uint32_t(node.child[s]) & ~kLeafBit);
                for (uint32_t i = 0; i < node.count[s]; ++i)
                    if (it[i] < n) SpatialTreeGrow(b, src.BoxOf(it[i]));
            } else {
                if (!NodeOk(v, node.child[s])) continue;
                b = RefitNode(uint32_t(node.child[s]), depth + 1);
            }
            SetBox(node, s, b);
            // Codes must follow the box just stored, even for items that did not move, since cell
            // 3 of a wider leaf is a different place.
            if (codes && node.child[s] < 0) {
                const uint32_t* it = v.items + (uint32_t(node.child[s]) & ~kLeafBit);
                for (uint32_t i = 0; i < node.count[s]; ++i)
                    if (it[i] < n && it[i] < codeLength) codes[it[i]] = EncodeBox(b, src.BoxOf(it[i]));
            }
            SpatialTreeGrow(all, b);
        }
        return all;
    }
};

int64_t RefitEntry(void* index, const Src& src, uint64_t n) {
    if (n == 0) return 0;
    View v;
    if (OpenView(index, n, &v) < 0) return DODB_E_INVALID;
    uint32_t* codes = nullptr;
    uint64_t codeLength = 0;
    // Bare buffers have no codes, so the pointer stays null and the walk writes boxes only.
    if (Slotted1(index)) {
        Header h;
        std::memcpy(&h, index, sizeof(h));
        codes = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(index) + h.scratchOffset);
        codeLength = h.capacity;
    }
    Refit r{static_cast<uint8_t*>(index), v, src, n, codes, codeLength};
    r.RefitNode(0, 0);
    return 0;
}

bool NullArrays(const dodb_vec3_arrays* a) { return !a || !a->x || !a->y || !a->z; }
bool NullArrays(const dodb_half3_arrays* a) { return !a || !a->x || !a->y || !a->z; }

// ---------------------------------------------------------------------------------------
// Maintenance

bool Slotted1(const void* index) {
    Header h;
    std::memcpy(&h, index, sizeof(h));
    return h.magic == kDoDbSpatialMagic && h.version == 1;
}

Src FromSource(const dodb_spatial_source* s) {
    return Src{{static_cast<const float*>(s->a[0]), static_cast<const float*>(s->a[1]),
                static_cast<const float*>(s->a[2])},
               {s->b[0], s->b[1], s->b[2]},
               s->layout};
}

bool SourceOk(const dodb_spatial_source* s) {
    if (!s || s->layout > 1) return false;
    for (int k = 0; k < 3; ++k)
        if (!s->a[k] || !s->b[k]) return false;
    return true;
}

// The node's parent field becomes the link to the next free node, so the caller must have cleared
// the parent's slot first or the tree would still lead here.
void PushFreeNode(Slotted& t, uint32_t id) {
    SetParent(t.nodes[id], t.h->freeNodes);
    t.nodes[id].mask = 0;
    t.h->freeNodes = id;
}

// The block's first entry becomes the list link. Its items must therefore have been moved or
// removed before this call.
void PushFreeBlock(Slotted& t, uint32_t block) {
    t.slots[block] = t.h->freeBlocks;
    t.h->freeBlocks = block;
}

// Takes the block freed last if there is one, otherwise the next unused 32 entries. Returns the
// block's first entry, or -1 when neither exists.
int64_t TakeBlock(Slotted& t) {
    Header& h = *t.h;
    if (h.freeBlocks != kDoDbSpatialNone) {
        uint32_t b = h.freeBlocks;
        h.freeBlocks = t.slots[b];
        return b;
    }
    if (uint64_t(h.entriesUsed) + kBlock > h.entries) return -1;
    uint32_t b = h.entriesUsed;
    h.entriesUsed += kBlock;
    return b;
}

// Carries a change in node k up to the root. The caller must have written k's own slots already,
// because this reads them and writes only the ancestors.
void RefitUp(Slotted& t, uint32_t k) {
    while (k != 0) {
        Node& node = t.nodes[k];
        uint32_t link = Parent(node);
        if (link == kDoDbSpatialNone) return;
        Node& parent = t.nodes[link / 8];
        int ps = int(link % 8);
        if (node.mask) {
            Box u = NodeUnion(node);
            Box old = SlotBox(parent, ps);
            // A bitwise equal box means the ancestors cannot change either, so the climb ends
            // early.
            if (std::memcmp(&u, &old, sizeof(Box)) == 0) return;
            SetBox(parent, ps, u);
        } else {
            // A node that lost its last slot is unlinked and freed, and the climb goes on since
            // its parent may now be empty too. The root has no parent slot, so it stays even when
            // empty.
            ClearSlot(parent, ps);
            PushFreeNode(t, k);
        }
        k = link / 8;
    }
}

// Finds item r's leaf slot and entry; false when the index does not hold it consistently.
bool Locate(const Slotted& t, uint32_t r, uint32_t* node, int* slot, uint32_t* entry) {
    const Header& h = *t.h;
    if (r >= h.capacity) return false;
    // The location word is only a claim. It is checked against node limits, the slot's mask, the
    // leaf bit and finally the entries themselves, so a stale location gives false rather than a
    // wrong leaf.
    uint32_t l = t.loc[r];
    if (l == kDoDbSpatialNone || l / 8 >= h.nodeCapacity || l / 8 >= h.nodesUsed) return false;
    const Node& n = t.nodes[l / 8];
    int s = int(l % 8);
    if (!(n.mask & (1u << s)) || n.child[s] >= 0) return false;
    uint32_t block = uint32_t(n.child[s]) & ~kLeafBit;
    if (uint64_t(block) + kBlock > h.entries || n.count[s] > kBlock) return false;
    for (uint32_t i = 0; i < n.count[s]; ++i)
        if (t.slots[block + i] == r) {
            *node = l / 8;
            *slot = s;
            *entry = block + i;
            return true;
        }
    return false;
}

int Widest(const Src& src, const uint32_t* items, uint32_t m) {
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = 0; i < m; ++i)
        for (int k = 0; k < 3; ++k) {
            float c = src.Centroid(items[i], k);
            if (c < lo[k]) lo[k] = c;
            if (c > hi[k]) hi[k] = c;
        }
    int axis = 0;
    if (hi[1] - lo[1] > hi[axis] - lo[axis]) axis = 1;
    if (hi[2] - lo[2] > hi[axis] - lo[axis]) axis = 2;
    return axis;
}

// Surface area, used by SpatialTreeInsert to price growth: stretching a 1 x 1 x 1 box to 2 x 1 x 1
// raises it from 6 to 10, a cost of 4.
inline float Area(const Box& b) {
    float dx = b.hi[0] - b.lo[0], dy = b.hi[1] - b.lo[1], dz = b.hi[2] - b.lo[2];
    return 2 * (dx * dy + dy * dz + dz * dx);
}

// Replaces a full leaf by a new node with two leaves, so the tree gets one level deeper at this
// slot. Block and node are both secured before anything is moved, which leaves the old leaf and
// its items as they were on failure.
int64_t SplitLeaf(Slotted& t, uint32_t P, int s, uint32_t x) {
    Header& h = *t.h;
    int64_t block = TakeBlock(t);
    if (block < 0) return DODB_E_SMALL_BUFFER;
    uint32_t id;
    if (h.freeNodes != kDoDbSpatialNone) {
        id = h.freeNodes;
        h.freeNodes = Parent(t.nodes[id]);
    } else if (h.nodesUsed < h.nodeCapacity) {
        id = h.nodesUsed++;
    } else {
        // Returns the block taken above, as no node is left to use it.
        PushFreeBlock(t, uint32_t(block));
        return DODB_E_SMALL_BUFFER;
    }
    Node& parent = t.nodes[P];
    uint32_t oldBlock = uint32_t(parent.child[s]) & ~kLeafBit;
    uint32_t items[kBlock + 1];
    uint32_t m = parent.count[s];
    // The items are copied out because the old block is reused for the first half and is
    // overwritten below.
    std::memcpy(items, t.slots + oldBlock, m * 4);
    items[m++] = x;
    int axis = Widest(t.src, items, m);
    for (uint32_t i = 1; i < m; ++i) {  // stable insertion sort by centroid
        uint32_t v = items[i];
        float c = t.src.Centroid(v, axis);
        uint32_t j = i;
        while (j > 0 && c < t.src.Centroid(items[j - 1], axis)) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = v;
    }
    // A full leaf of 32 plus the new item makes 33, cut into 16 and 17, so both halves have room
    // for further items.
    uint32_t first = m / 2;
    Node& n = t.nodes[id];
    ClearNode(n);
    SetParent(n, P * 8 + uint32_t(s));
    const uint32_t blocks[2] = {oldBlock, uint32_t(block)};
    const uint32_t sizes[2] = {first, m - first};
    for (int k = 0, at = 0; k < 2; ++k) {
        for (uint32_t i = 0; i < sizes[k]; ++i) {
            t.slots[blocks[k] + i] = items[at + int(i)];
            // The old leaf's items move to a new node as well, so their locations are rewritten
            // along with that of x.
            t.loc[items[at + int(i)]] = id * 8 + uint32_t(k);
        }
        at += int(sizes[k]);
        n.child[k] = int32_t(kLeafBit | blocks[k]);
        n.count[k] = uint8_t(sizes[k]);
        n.cap[k] = kBlock;
        n.mask = uint8_t(n.mask | (1u << k));
        SetLeafBox(t, n, k, LeafBox(t, n, k));
    }
    Node& p = t.nodes[P];
    // The slot turns from leaf to inner child, and its box must be set before RefitUp, which
    // starts with the union of P's slots.
    p.child[s] = int32_t(id);
    p.count[s] = 0;
    p.cap[s] = 0;
    SetBox(p, s, NodeUnion(n));
    RefitUp(t, P);
    return 0;
}

// Puts item x into the leaf whose box grows least (a new leaf slot, or a split of a full
// one); its location is set.
int64_t SpatialTreeInsert(Slotted& t, uint32_t x) {
    Header& h = *t.h;
    const Box B = t.src.BoxOf(x);
    uint32_t id = 0;
    for (uint32_t descents = 0;; ++descents) {
        Node& node = t.nodes[id];
        int best = -1, freeSlot = -1;
        float bestCost = 0;
        for (int s = 0; s < 8; ++s) {
            if (!(node.mask & (1u << s))) {
                if (freeSlot < 0) freeSlot = s;
                continue;
            }
            Box u = SlotBox(node, s);
            float before = Area(u);
            SpatialTreeGrow(u, B);
            float cost = Area(u) - before;
            // The first used slot is accepted whatever its cost, so a NaN cost cannot leave best
            // unset. Equal costs keep the lower slot.
            if (best < 0 || cost < bestCost) {
                best = s;
                bestCost = cost;
            }
        }
        // Reached only when the node has no used slot, as in an empty tree's root; otherwise a
        // used slot is picked even if free ones exist.
        if (best < 0) {
            int64_t block = TakeBlock(t);
            if (block < 0) return DODB_E_SMALL_BUFFER;
            t.slots[block] = x;
            t.loc[x] = id * 8 + uint32_t(freeSlot);
            node.child[freeSlot] = int32_t(kLeafBit | uint32_t(block));
            node.count[freeSlot] = 1;
            node.cap[freeSlot] = kBlock;
            node.mask = uint8_t(node.mask | (1u << freeSlot));
            SetLeafBox(t, node, freeSlot, B);
            RefitUp(t, id);
            break;
        }
        if (node.child[best] >= 0) {
            // Bounds the descent in a tree that has grown very deep. During an update this error
            // leads to a whole rebuild, which balances the tree again.
            if (descents >= 61) return DODB_E_SMALL_BUFFER;
            id = uint32_t(node.child[best]);
            if (id >= h.nodeCapacity) return DODB_E_INVALID;
            continue;
        }
        if (node.count[best] < node.cap[best]) {
            uint32_t block = uint32_t(node.child[best]) & ~kLeafBit;
            t.slots[block + node.count[best]] = x;
            node.count[best]++;
            t.loc[x] = id * 8 + uint32_t(best);
            // The count was raised first, so the new box and the codes include x.
            SetLeafBox(t, node, best, LeafBox(t, node, best));
            RefitUp(t, id);
            break;
        }
        int64_t rc = SplitLeaf(t, id, best, x);
        if (rc < 0) return rc;
        break;
    }
    return 0;
}

// Takes item x out of its leaf (the leaf shrinks to its other items, or goes when empty).
bool Detach(Slotted& t, uint32_t x) {
    uint32_t node, entry;
    int slot;
    if (!Locate(t, x, &node, &slot, &entry)) return false;
    Node& n = t.nodes[node];
    const uint32_t block = uint32_t(n.child[slot]) & ~kLeafBit;
    // The leaf's last entry fills the gap, keeping its entries contiguous. That item stays in the
    // same leaf, so its location does not change.
    t.slots[entry] = t.slots[block + n.count[slot] - 1];
    n.count[slot]--;
    t.loc[x] = kDoDbSpatialNone;
    if (n.count[slot] > 0) {
        SetLeafBox(t, n, slot, LeafBox(t, n, slot));
    } else {
        PushFreeBlock(t, block);
        ClearSlot(n, slot);
    }
    RefitUp(t, node);
    return true;
}

// A NaN bound makes this false, so an item with such a box counts as having left its leaf.
inline bool Contains(const Box& outer, const Box& inner) {
    for (int k = 0; k < 3; ++k)
        if (!(outer.lo[k] <= inner.lo[k] && inner.hi[k] <= outer.hi[k])) return false;
    return true;
}

}  // namespace

extern "C" {

// Items, nodes and scratch: for 1000 items that is 2 * 4096 + 256 * 516 = 140288 bytes. Returns 0
// when n is too large.
uint64_t dodb_spatial_bytes_bare(uint64_t n) {
    if (n == 0) return 256;
    if (n >= kMaxItems) return 0;
    return 2 * BareNodeOffset(n) + 256 * BareNodeCap(n);
}

// For a capacity of 1000: header 256, slots 9216, locations 4096, 516 nodes of 256 bytes, codes
// 4096, together 149760. The slots give one 32-entry block per 16 items plus eight spare, which
// leaves room for half-full leaves after splits.
uint64_t dodb_spatial_bytes(uint64_t c) {
    if (c > 0x1FFFFFFFu) return 0;
    const uint64_t E = ((c + 15) / 16 + 8) * 32, S = Round256(4 * E), L = Round256(4 * c), K = c / 2 + 16;
    const uint64_t total = 256 + S + L + 256 * K + L;
    // Header offsets are 32-bit, so larger buffers cannot be described. At about 144 bytes an
    // item, the limit is reached near 29.8 million items.
    return total < 0xFFFFFFFFull ? total : 0;
}

int64_t dodb_spatial_build(void* buffer, uint64_t length, const dodb_vec3_arrays* minimum,
                           const dodb_vec3_arrays* maximum, uint64_t n) {
    if (!buffer || !minimum || !maximum) return DODB_E_INVALID;
    return BuildBareEntry(buffer, length, MakeSrc(minimum, maximum->x, maximum->y, maximum->z, 0), n,
                          BareNodeCap(n));
}

int64_t dodb_spatial_build_half(void* buffer, uint64_t length, const dodb_vec3_arrays* centre,
                                const dodb_half3_arrays* half, uint64_t n) {
    if (!buffer || !centre || !half) return DODB_E_INVALID;
    return BuildBareEntry(buffer, length, MakeSrc(centre, half->x, half->y, half->z, 1), n, BareNodeCap(n));
}

int64_t dodb_spatial_build_nodes(void* buffer, uint64_t length, const dodb_vec3_arrays* minimum,
                                 const dodb_vec3_arrays* maximum, uint64_t n, uint64_t nodeCapacity) {
    if (!buffer || !minimum || !maximum) return DODB_E_INVALID;
    // The capacity may be lowered, not raised, since the scratch area is placed after it in a
    // buffer sized for the usual count.
    if (nodeCapacity < 1 || nodeCapacity > BareNodeCap(n)) return DODB_E_INVALID;
    return BuildBareEntry(buffer, length, MakeSrc(minimum, maximum->x, maximum->y, maximum->z, 0), n, nodeCapacity);
}

int64_t dodb_spatial_index_build(void* buffer, uint64_t length, const dodb_vec3_arrays* minimum,
                                 const dodb_vec3_arrays* maximum, uint64_t n, uint64_t capacity) {
    if (!buffer || !minimum || !maximum) return DODB_E_INVALID;
    return BuildSlottedEntry(buffer, length, MakeSrc(minimum, maximum->x, maximum->y, maximum->z, 0), n, capacity);
}

int64_t dodb_spatial_index_build_half(void* buffer, uint64_t length, const dodb_vec3_arrays* centre,
                                      const dodb_half3_arrays* half, uint64_t n, uint64_t capacity) {
    if (!buffer || !centre || !half) return DODB_E_INVALID;
    return BuildSlottedEntry(buffer, length, MakeSrc(centre, half->x, half->y, half->z, 1), n, capacity);
}

// Expects a column-major matrix and writes six planes of four floats, paired by axis. For the
// identity matrix the first two are (1, 0, 0, 1) and (-1, 0, 0, 1), meaning x >= -1 and x <= 1.
void dodb_frustum_from_matrix(float* planes, const float* m) {
    if (!planes || !m) return;
    float row[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) row[r][c] = m[4 * c + r];
    for (int p = 0; p < 6; ++p) {
        const float sign = (p & 1) ? -1.0f : 1.0f;
        float* out = planes + 4 * p;
        for (int c = 0; c < 4; ++c) out[c] = row[3][c] + sign * row[p / 2][c];
        float len2 = out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
        // Normals are scaled to length 1, offset included, so distances come out in the matrix's
        // input units. A zero normal is left unscaled to avoid dividing by 0.
        if (len2 > 0) {
            float inv = 1.0f / std::sqrt(len2);
            for (int c = 0; c < 4; ++c) out[c] *= inv;
        }
    }
}

int64_t dodb_spatial_cull(uint8_t* visibility, const void* index, const float* planes, uint64_t n) {
    if (!visibility || !index || !planes) return DODB_E_INVALID;
    View v;
    if (OpenView(index, n, &v) < 0) return DODB_E_INVALID;
    // The walk only ever writes 1, so hidden items depend on this clearing. visibility must hold n
    // bytes.
    std::memset(visibility, 0, n);
    if (n == 0) return 0;
    Cull c{v, visibility, planes, n};
    c.Walk(0, 0x3F);
    return 0;
}

// The count is set to 0 before the other arguments are checked, so it is defined on those errors
// too. A count above capacity means that the list was cut short.
int64_t dodb_spatial_pairs_between(const void* indexA, uint64_t nA, const void* indexB, uint64_t nB,
                                   dodb_spatial_pair* pairs, uint32_t capacity, uint32_t* count) {
    if (!count) return DODB_E_INVALID;
    *count = 0;
    if (!indexA || !indexB || !pairs) return DODB_E_INVALID;
    View a, b;
    if (OpenView(indexA, nA, &a) < 0 || OpenView(indexB, nB, &b) < 0) return DODB_E_INVALID;
    if (nA == 0 || nB == 0) return 0;
    Pairs p{a, b, false, pairs, capacity, 0};
    p.Walk(0, 0);
    *count = p.count > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(p.count);
    return 0;
}

int64_t dodb_spatial_pairs_within(const void* index, uint64_t n, dodb_spatial_pair* pairs, uint32_t capacity,
                                  uint32_t* count) {
    if (!count) return DODB_E_INVALID;
    *count = 0;
    if (!index || !pairs) return DODB_E_INVALID;
    View a;
    if (OpenView(index, n, &a) < 0) return DODB_E_INVALID;
    if (n <= 1) return 0;
    Pairs p{a, a, true, pairs, capacity, 0};
    p.Walk(0, 0);
    *count = p.count > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(p.count);
    return 0;
}

int64_t dodb_spatial_refit(void* index, const dodb_vec3_arrays* minimum, const dodb_vec3_arrays* maximum,
                           uint64_t n) {
    if (!index || NullArrays(minimum) || NullArrays(maximum)) return DODB_E_INVALID;
    return RefitEntry(index, MakeSrc(minimum, maximum->x, maximum->y, maximum->z, 0), n);
}

int64_t dodb_spatial_refit_half(void* index, const dodb_vec3_arrays* centre, const dodb_half3_arrays* half,
                                uint64_t n) {
    if (!index || NullArrays(centre) || NullArrays(half)) return DODB_E_INVALID;
    return RefitEntry(index, MakeSrc(centre, half->x, half->y, half->z, 1), n);
}

int64_t dodb_spatial_index_append(const dodb_spatial_source* source, void* index, uint64_t n, uint32_t x) {
    if (!SourceOk(source) || !index || !Slotted1(index)) return DODB_E_INVALID;
    Slotted t = OpenSlotted(index, FromSource(source));
    Header& h = *t.h;
    // n is the count including the new item. Items are appended strictly in sequence: a tree of 10
    // takes n = 11 with x = 10, and nothing else.
    if (n == 0 || n != uint64_t(h.count) + 1 || x != n - 1 || h.capacity < n) return DODB_E_INVALID;
    const int64_t rc = SpatialTreeInsert(t, x);
    if (rc < 0) return rc;
    // Written last, so after a failed insertion the header still states the old count and the item
    // is not part of the tree.
    h.count = uint32_t(n);
    return 0;
}

int64_t dodb_spatial_index_remove(const dodb_spatial_source* source, void* index, uint64_t n, uint32_t r) {
    if (!SourceOk(source) || !index || !Slotted1(index)) return DODB_E_INVALID;
    Slotted t = OpenSlotted(index, FromSource(source));
    Header& h = *t.h;
    // n is the count after the removal, so the item that is renumbered to r is number n. Its
    // values must already stand at position r, because the leaf boxes below are computed from
    // there.
    if (uint64_t(h.count) != n + 1 || r > n) return DODB_E_INVALID;
    uint32_t rn, ln = 0, re, le = 0;
    int rs, ls = 0;
    if (!Locate(t, r, &rn, &rs, &re)) return DODB_E_INVALID;
    const uint32_t last = uint32_t(n);
    if (r != last && !Locate(t, last, &ln, &ls, &le)) return DODB_E_INVALID;
    Node& node = t.nodes[rn];
    uint32_t block = uint32_t(node.child[rs]) & ~kLeafBit;
    uint32_t tail = block + node.count[rs] - 1;
    t.slots[re] = t.slots[tail];
    node.count[rs]--;
    t.loc[r] = kDoDbSpatialNone;
    if (r != last) {
        // the last item's entry may just have moved into r's place
        if (le == tail) le = re;
        // Renames the last item to r in its own leaf. Take a leaf of 2, 5, 9 with 2 removed and 9
        // last: 9 moves into the first entry, the count drops to 2, and that entry is renamed,
        // leaving 2, 5.
        t.slots[le] = r;
        t.loc[r] = ln * 8 + uint32_t(ls);
        t.loc[last] = kDoDbSpatialNone;
    }
    if (node.count[rs] > 0) {
        SetLeafBox(t, node, rs, LeafBox(t, node, rs));
    } else {
        PushFreeBlock(t, block);
        ClearSlot(node, rs);
    }
    RefitUp(t, rn);
    // The renamed item may sit in another leaf, whose code for it is still stored under the old
    // number; this writes it under r.
    if (r != last && (ln != rn || ls != rs)) {
        Node& other = t.nodes[ln];
        SetLeafBox(t, other, ls, LeafBox(t, other, ls));
        RefitUp(t, ln);
    }
    h.count = uint32_t(n);
    return 0;
}

int64_t dodb_spatial_index_update(const dodb_spatial_source* source, void* index, uint64_t n, const uint32_t* list,
                                  uint64_t count) {
    if (!SourceOk(source) || !index || !Slotted1(index) || !list) return DODB_E_INVALID;
    Slotted t = OpenSlotted(index, FromSource(source));
    if (uint64_t(t.h->count) != n) return DODB_E_INVALID;
    // 1: every item checked before anything changes; an item whose box left its leaf's
    // box is marked to move, so that teleports do not stretch leaves (and their pair
    // candidates) without bound
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t node, entry;
        int slot;
        if (list[i] >= n || !Locate(t, list[i], &node, &slot, &entry)) return DODB_E_INVALID;
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t node, entry;
        int slot;
        Locate(t, list[i], &node, &slot, &entry);
        // A duplicate in the list merely sets the same mark again. Marks must be complete before
        // the first Detach, since the shrinking leaves leave out items that are marked but still
        // present.
        if (!Contains(SlotBox(t.nodes[node], slot), t.src.BoxOf(list[i]))) t.codes[list[i]] |= kMoving;
    }
    // 2: the moving items leave their leaves, which shrink to the items that stay
    for (uint64_t i = 0; i < count; ++i)
        if (Moving(t, list[i]) && t.loc[list[i]] != kDoDbSpatialNone) Detach(t, list[i]);
    // 3: each goes to the leaf it fits best; without a node or block for a split the
    // index is built again whole (its buffer has the room for its capacity)
    bool rebuild = false;
    for (uint64_t i = 0; i < count; ++i) {
        if (!Moving(t, list[i])) continue;
        // The mark goes before the insertion, or LeafBox would leave the item out of its new leaf.
        // Clearing it also makes a duplicate later in the list skip this step.
        t.codes[list[i]] &= ~kMoving;
        if (!rebuild && SpatialTreeInsert(t, list[i]) != 0) rebuild = true;
    }
    // The capacity is read before the call, which is necessary because the build wipes the header
    // it comes from.
    if (rebuild) return BuildSlottedEntry(index, dodb_spatial_bytes(t.h->capacity), t.src, n, t.h->capacity);
    // 4: the items that stayed in place
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t node, entry;
        int slot;
        if (!Locate(t, list[i], &node, &slot, &entry)) return DODB_E_INVALID;
        // Runs for moved items as well, which does no harm since the box comes out the same. For
        // the others it recomputes the leaf from current values and refreshes the codes.
        SetLeafBox(t, t.nodes[node], slot, LeafBox(t, t.nodes[node], slot));
        RefitUp(t, node);
    }
    return 0;
}

uint64_t dodb_spatial_build_count(void) { return g_spatialTreeBuilds.load(std::memory_order_relaxed); }
// Counts how often a 512-entry stack was full and a nested walk took over; cull and pair searches
// add to the same total.
uint64_t dodb_spatial_nested_walks(void) { return g_nested.load(std::memory_order_relaxed); }

}  // extern "C"
