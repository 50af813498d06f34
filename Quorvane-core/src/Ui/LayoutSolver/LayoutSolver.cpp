// Solve driver and node structure: defaults for missing inputs, the reuse check, child
// lists in their sorted order, breadth-first slots, depths and the per-depth slot lists
// that let the placement pass find a level's containers by bisection.
#include "Ui/LayoutSolver/LayoutSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {


// The size test comes first, so memcmp never reads past the end of the saved copy. The comparison
// is bytewise, which suits the plain integer arrays it is given.
template <class T>
bool SameArray(const std::vector<T>& saved, const T* now, uint32_t n) {
    return saved.size() == n && std::memcmp(saved.data(), now, n * sizeof(T)) == 0;
}

// Missing optional inputs read the cache's zero block through whatever width they have.
template <class T>
void PointAtDefault(const T*& p, const void* zeros) {
    // One zero block can serve every element type because all-zero bits read as 0 at any integer
    // width. The block is shared by many inputs, so nothing may write through these pointers.
    if (!p) p = static_cast<const T*>(zeros);
}

// Packs the flags that shape the tree into one byte: position in bits 0-2, flag bits 1-2 in bits
// 3-4, float side in bits 5-6, and bit 7 when the column value is non-zero below its top two bits.
// Out-of-range positions and side 3 fold to 0, so inputs that mean the same compare equal. For f =
// 0x0240 and cols = 3, position 2 and side 2 give 0x02 | 0x40 | 0x80 = 0xC2.
uint8_t ClassByteOf(uint16_t f, uint32_t cols) {
    uint8_t p = (f >> 8) & 7u;
    if (p >= 5) p = 0;
    uint8_t side = (f >> 5) & 3u;
    if (side == 3) side = 0;
    return static_cast<uint8_t>(p | ((f >> 1) & 3u) << 3 | side << 5 |
                                ((cols & 0x3fffffffu) ? 0x80 : 0));
}

template <class T>
void Save(std::vector<T>& saved, const T* now, uint32_t n) {
    // Takes a copy rather than the pointer, so the next solve can compare against these values
    // even if the caller has since edited its arrays in place.
    saved.assign(now, now + n);
}

}  // namespace

// These arrays have no fallback, so one missing pointer makes SolveCanvas return without solving.
// Inputs not named here may be null and are filled in by ApplyDefaults.
bool UiLayoutNodeInputs::IsComplete() const {
    return parent && ui_anx0 && ui_any0 && ui_anx1 && ui_any1 && pos_0 && pos_1 && ui_sdx &&
           ui_sdy && ui_units && ui_pvx && ui_pvy && ui_grow && ui_z;
}

// --- size agreement and gaps ----------------------------------------------------------

bool UiLayout::AxisSizeAgrees(int32_t L, bool boxPercent, int16_t compact, bool compactPercent,
                              float& agreed) {
    // On failure the caller still gets a usable size, the compact one; the exact value replaces it
    // only once both forms are known to agree.
    agreed = static_cast<float>(compact);
    if (IsKeyword(L) || boxPercent != compactPercent) return false;
    double exact;
    double v;
    if (boxPercent) {
        // Percent lengths are fixed point with 24 fraction bits, while the compact form counts
        // 1/256 steps. L = 8388608 is 0.5, which becomes 128, so it agrees with a compact value of
        // 128.
        exact = static_cast<double>(L) / 16777216.0 * 256.0;
        v = std::clamp(static_cast<double>(L) / 16777216.0, -127.99609375, 127.99609375) * 256.0;
    } else {
        // Pixel lengths are in 1/64 px. L = 6420 is 100.3125 px and rounds to 100, so with compact
        // 100 the sizes agree and the result is 100.3125, keeping the fraction the compact form
        // lost.
        exact = static_cast<double>(L) / 64.0;
        v = std::clamp(static_cast<double>(L) / 64.0, -32768.0, 32767.0);
    }
    // The clamps above keep the rounded value inside int16_t, so the narrowing cannot wrap. The
    // agreed value comes from the unclamped number: 40000 px saturates to 32767, matches a compact
    // 32767 and still yields 40000.
    const auto rounded = static_cast<int16_t>(static_cast<int32_t>(std::round(v)));
    if (rounded != compact) return false;
    agreed = static_cast<float>(exact);
    return true;
}

namespace {

// Limits have no percent form in the compact arrays, so a percent limit matches only when the
// compact value is 0, and a keyword matches nothing. Negative pixel lengths clamp to 0 before the
// comparison.
bool MatchesWholePixels(int32_t L, bool percent, uint16_t value) {
    if (UiLayout::IsKeyword(L)) return false;
    if (percent) return value == 0;
    const double px = std::clamp(static_cast<double>(L) / 64.0, 0.0, 65535.0);
    return static_cast<uint16_t>(std::round(px)) == value;
}

}  // namespace

// Sets one bit per length whose precise and compact forms match: 1 width, 2 height, 4 min width, 8
// max width, 16 min height, 32 max height. It does its own null checks, so it also works on inputs
// that have not been through ApplyDefaults.
UiLayoutSizeSummary UiLayout::SizeAgreement(const UiLayoutNodeInputs& in, uint32_t i) {
    UiLayoutSizeSummary s;
    const uint32_t bu = in.ui_bunits ? in.ui_bunits[i] : 0;
    const uint8_t units = in.ui_units ? in.ui_units[i] : 0;
    auto len = [&](uint32_t k) {
        // This is the same value ApplyDefaults puts in auto_lengths, so a missing length array
        // reads alike before and after the defaults are applied.
        return in.box[k] ? in.box[k][i] : static_cast<int32_t>(0x80000000u);
    };
    const int16_t sdx = in.ui_sdx ? in.ui_sdx[i] : 0;
    const int16_t sdy = in.ui_sdy ? in.ui_sdy[i] : 0;
    if (AxisSizeAgrees(len(UiLayoutLen::kBw), bu >> 13 & 1, sdx, units >> 2 & 1, s.agreed_width))
        s.bits |= 1;
    if (AxisSizeAgrees(len(UiLayoutLen::kBh), bu >> 14 & 1, sdy, units >> 3 & 1, s.agreed_height))
        s.bits |= 2;
    auto lim = [&](const uint16_t* a) -> uint16_t { return a ? a[i] : 0; };
    if (MatchesWholePixels(len(UiLayoutLen::kBminw), bu >> 15 & 1, lim(in.ui_minw))) s.bits |= 4;
    if (MatchesWholePixels(len(UiLayoutLen::kBmaxw), bu >> 16 & 1, lim(in.ui_maxw))) s.bits |= 8;
    if (MatchesWholePixels(len(UiLayoutLen::kBminh), bu >> 17 & 1, lim(in.ui_minh))) s.bits |= 16;
    if (MatchesWholePixels(len(UiLayoutLen::kBmaxh), bu >> 18 & 1, lim(in.ui_maxh))) s.bits |= 32;
    return s;
}

// Without box data there is nothing to compare with, so the compact sizes are passed through and
// no agreement bit is added.
UiLayoutSizeSummary UiLayout::NodeSizeSummary(const UiLayoutNodeInputs& in, uint32_t i) {
    if (in.box_present) return SizeAgreement(in, i);
    UiLayoutSizeSummary s;
    s.agreed_width = in.ui_sdx ? in.ui_sdx[i] : 0.0f;
    s.agreed_height = in.ui_sdy ? in.ui_sdy[i] : 0.0f;
    return s;
}

float UiLayout::EffectiveGap(const UiLayoutNodeInputs& in, const UiLayoutContainerInputs& ct,
                             uint32_t i, int axis) {
    const uint16_t* ga = axis == 0 ? ct.ui_fgapx : ct.ui_fgapy;
    const uint16_t g = ga ? ga[i] : 0;
    const int32_t* ba = in.box_present ? in.box[axis == 0 ? UiLayoutLen::kBgapx : UiLayoutLen::kBgapy]
                                       : nullptr;
    if (!ba) return g;
    const int32_t b = ba[i];
    // The precise gap is used only when it rounds to the compact one; otherwise the compact value
    // wins. With b = 680 (10.625 px), g = 11 returns 10.625 but g = 10 returns 10. Negative
    // values, which include the 0x80000000 default, fail the first test.
    if (b >= 0 && static_cast<uint16_t>(std::round(std::clamp(b / 64.0, 0.0, 65535.0))) == g)
        return static_cast<float>(b / 64.0);
    return g;
}

// Returns the offset before the first item and the spacing between items, with the normal gap
// included in the spacing. Mode 4 with free 30, gap 5 and 4 items gives {0, 30 / 3 + 5 = 15}. With
// no free space, or a single item in mode 4, items pack at the start.
UiLayout::Distribution UiLayout::StackJustify(uint8_t mode, float free, float gap,
                                              uint32_t count) {
    if (free > 0.0f) {
        if (mode == 1) return {free / 2.0f, gap};
        if (mode == 2) return {free, gap};
        if (mode == 4 && count > 1) return {0.0f, free / static_cast<float>(count - 1) + gap};
    }
    return {0.0f, gap};
}

// Unlike StackJustify, the second value is only the extra spacing, without the gap, and the mode
// numbers differ: centring is 3 here and 1 there. For free 60 and 3 items, mode 5 gives {0, 30},
// mode 6 {10, 20} and mode 7 {15, 15}.
UiLayout::Distribution UiLayout::DistributeContent(uint8_t mode, float free, uint32_t count) {
    const auto c = static_cast<float>(count);
    switch (mode) {
        // Negative free space is let through in modes 2 and 3, so overflowing content sticks out
        // at the start, or equally on both sides. Modes 6 and 7 fall back to centring in that
        // case, and mode 5 to the start.
        case 2: return {free, 0.0f};
        case 3: return {free / 2.0f, 0.0f};
        case 5: return count > 1 && free > 0.0f ? Distribution{0.0f, free / (c - 1.0f)}
                                                : Distribution{0.0f, 0.0f};
        case 6: return count > 0 && free > 0.0f ? Distribution{free / c / 2.0f, free / c}
                                                : Distribution{free / 2.0f, 0.0f};
        case 7: return count > 0 && free > 0.0f
                           ? Distribution{free / (c + 1.0f), free / (c + 1.0f)}
                           : Distribution{free / 2.0f, 0.0f};
        default: return {0.0f, 0.0f};
    }
}

// --- init and defaults ----------------------------------------------------------------

void UiLayoutSolver::Init(const UiLayoutNodeInputs& nodes,
                          const UiLayoutContainerInputs& containers, float width, float height,
                          UiLayoutCache& c, const UiLayoutMeasureHooks* h) {
    in = nodes;
    // Only the structs of pointers are copied. The caller's arrays and the cache must stay alive
    // while this solver is used, and the null pointers filled in below change the solver's copy
    // alone.
    ct = containers;
    cache = &c;
    hooks = h;
    n = nodes.count;
    // A NaN size fails both comparisons and becomes 0.
    canvas_rect = {0.0f, 0.0f, width > 0.0f ? width : 0.0f, height > 0.0f ? height : 0.0f};
    height_pass_active = 0;
    ApplyDefaults();
    // The summary is computed only when the caller supplied none of the three arrays. It has to
    // follow ApplyDefaults, which settles the box pointers that SizeAgreement reads.
    if (in.box_present && !nodes.agreed_width && !nodes.agreed_height && !nodes.size_agreement) {
        c.agreed_width.resize(n);
        c.agreed_height.resize(n);
        c.size_agreement.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            const UiLayoutSizeSummary s = UiLayout::SizeAgreement(in, i);
            c.agreed_width[i] = s.agreed_width;
            c.agreed_height[i] = s.agreed_height;
            c.size_agreement[i] = s.bits;
        }
        // These point into the cache's vectors, so resizing the vectors later would leave the
        // solver with dangling pointers.
        in.agreed_width = c.agreed_width.data();
        in.agreed_height = c.agreed_height.data();
        in.size_agreement = c.size_agreement.data();
    }
    // Falling back to zeros means no size is taken as agreeing. ApplyDefaults has already made the
    // block large enough.
    if (!in.size_agreement) in.size_agreement = reinterpret_cast<const uint8_t*>(c.zero_ints.data());
}

void UiLayoutSolver::ApplyDefaults() {
    UiLayoutCache& c = *cache;
    // The block has two entries per node so that inputs wider than one entry also fit. The vectors
    // only grow, and the older entries already hold the right fill value.
    if (c.zero_ints.size() < 2ull * n) c.zero_ints.resize(2ull * n, 0u);
    if (c.auto_lengths.size() < n) c.auto_lengths.resize(n, static_cast<int32_t>(0x80000000u));
    if (c.unit_scales.size() < n) c.unit_scales.resize(n, 256);
    // Taken after the resize, since growing the vector can move its storage and every default
    // below keeps this address.
    const void* z = c.zero_ints.data();
    auto def = [z](auto*& p) { PointAtDefault(p, z); };
    def(in.ui_szm);
    def(in.ui_minw);
    def(in.ui_maxw);
    def(in.ui_minh);
    def(in.ui_maxh);
    def(ct.ui_fmode);
    def(ct.ui_fpad);
    def(ct.ui_fgapx);
    def(ct.ui_fgapy);
    def(ct.ui_fmain);
    def(ct.ui_fcross);
    def(ct.ui_fcols);
    def(ct.ui_fcw);
    def(ct.ui_fch);
    def(ct.ui_fdir);
    def(ct.ui_fjc);
    def(ct.ui_fai);
    def(ct.ui_fac);
    def(ct.ui_fji);
    ApplyBoxDefaults();
}

void UiLayoutSolver::ApplyBoxDefaults() {
    UiLayoutCache& c = *cache;
    // Drops any box pointers the caller set while box_present is off, so leftover data cannot
    // affect the layout; the defaults below then fill the gaps.
    if (!in.box_present) {
        in.ui_bflags = nullptr;
        in.ui_bunits = nullptr;
        for (auto& b : in.box) b = nullptr;
        in.ui_bdl = in.ui_bdt = in.ui_bdr = in.ui_bdb = nullptr;
        in.ui_shrink = nullptr;
        in.ui_order = nullptr;
        in.ui_aself = in.ui_jself = nullptr;
        in.ui_gcs = in.ui_gce = in.ui_grs = in.ui_gre = nullptr;
        in.ui_aspect = nullptr;
        in.ui_contain = nullptr;
        in.ui_cols = nullptr;
    }
    const void* z = c.zero_ints.data();
    auto def = [z](auto*& p) { PointAtDefault(p, z); };
    def(in.ui_bflags);
    def(in.ui_bunits);
    def(in.ui_bdl);
    def(in.ui_bdt);
    def(in.ui_bdr);
    def(in.ui_bdb);
    def(in.ui_order);
    def(in.ui_aself);
    def(in.ui_jself);
    def(in.ui_gcs);
    def(in.ui_gce);
    def(in.ui_grs);
    def(in.ui_gre);
    def(in.ui_aspect);
    def(in.ui_contain);
    def(in.ui_cols);
    // Shrink falls back to 256 for each node, not to the zero block like the other inputs here.
    if (!in.ui_shrink) in.ui_shrink = c.unit_scales.data();
    for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) {
        if (in.box[k]) continue;
        // Box lengths 0 to 7 and the two translate-style entries kTsx and kTsy default to 0. The
        // rest default to 0x80000000, because a plain 0 would be read as a real length.
        const bool zero = k <= 7 || k == UiLayoutLen::kTsx || k == UiLayoutLen::kTsy;
        in.box[k] = zero ? static_cast<const int32_t*>(z) : c.auto_lengths.data();
    }
}

// --- structure ------------------------------------------------------------------------

uint8_t UiLayoutSolver::Position(uint32_t input) const {
    // Uses the same folding as ClassByteOf, so values 5 to 7 count as position 0 in both places.
    // The two must stay in step.
    const uint8_t p = (in.ui_bflags[input] >> 8) & 7u;
    return p >= 5 ? 0 : p;
}

uint8_t UiLayoutSolver::ClassByte(uint32_t i) const {
    return ClassByteOf(in.ui_bflags[i], in.ui_cols[i]);
}

// Tells whether the cached tree still fits the inputs. Only what shapes the structure is compared,
// so changes to sizes, gaps or padding reuse it. The inputs must have been through ApplyDefaults,
// as the arrays are read without null checks.
bool UiLayoutCache::Matches(const UiLayoutNodeInputs& in, const UiLayoutContainerInputs& ct) const {
    const uint32_t n = in.count;
    if (!built || node_count != n || saved_box_present != in.box_present) return false;
    if (!SameArray(saved_parent, in.parent, n) || !SameArray(saved_z, in.ui_z, n) ||
        !SameArray(saved_fmode, ct.ui_fmode, n))
        return false;
    // Without box data, order, flags and columns all come from the zero block, so there is nothing
    // more that could differ.
    if (!in.box_present) return true;
    if (!SameArray(saved_order, in.ui_order, n)) return false;
    if (saved_class.size() != n) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (ClassByteOf(in.ui_bflags[i], in.ui_cols[i]) != saved_class[i]) return false;
    // Flag bits outside the class byte, such as bit 3 and the table part, do not trigger a
    // rebuild; they are read afresh in each solve. A new flag that affects child order, slots or
    // lists has to be added to ClassByteOf.
    return true;
}

void UiLayoutSolver::BuildNodes() {
    UiLayoutCache& c = *cache;
    ++c.build_count;
    c.table_box_top.assign(n, 0.0f);
    // A negative height marks a slot with no separate table box, which is what DrawnRect tests
    // for. A rebuild can move nodes to other slots, so old boxes cannot be kept.
    c.table_box_height.assign(n, -1.0f);
    Save(c.saved_parent, in.parent, n);
    Save(c.saved_z, in.ui_z, n);
    Save(c.saved_fmode, ct.ui_fmode, n);
    Save(c.saved_order, in.ui_order, n);
    c.saved_box_present = in.box_present;
    c.class_bytes.resize(n);
    c.has_floats = 0;
    for (uint32_t i = 0; i < n; ++i) {
        c.class_bytes[i] = ClassByte(i);
        // Bits 5-6 hold the float side. This is a cheap hint that lets PrepareFloats skip its scan
        // when no node asks to float.
        if (c.class_bytes[i] & 0x60) c.has_floats = 1;
    }
    c.saved_class = c.class_bytes;
    c.node_count = n;
    // The order matters: child lists feed the slot order, the slot order supplies first_child for
    // the depths, and the depth boundaries are needed to index the lists.
    BuildChildLists();
    BuildSlotOrder();
    BuildDepths();
    BuildLists();
    // Box data, or any container of mode 4 to 7, selects the full path, which always runs the
    // measuring passes and uses computed edges in place of packed padding.
    c.full_path = in.box_present ? 1 : 0;
    for (uint32_t i = 0; i < n && !c.full_path; ++i) {
        const uint8_t m = Mode(i);
        if (m >= 4 && m <= 7) c.full_path = 1;
    }
    c.built = 1;
}

void UiLayoutSolver::BuildChildLists() {
    UiLayoutCache& c = *cache;
    // Counting sort of children by parent. Counts go in one place late, so the running sum turns
    // them into start offsets. Parents {none, 0, 0, 1} give offsets {0, 2, 3, 3, 3} and the list
    // {1, 2, 3}. A parent index not below the node's own makes the node a root, which rules out
    // cycles.
    c.child_offsets.assign(n + 1, 0u);
    for (uint32_t i = 0; i < n; ++i)
        if (in.parent[i] < i) ++c.child_offsets[in.parent[i] + 1];
    for (uint32_t i = 0; i < n; ++i) c.child_offsets[i + 1] += c.child_offsets[i];
    c.child_list.resize(c.child_offsets[n]);
    // Here the scratch array holds each parent's next write position, leaving child_offsets
    // intact. Further down it is resized and reused as the partition buffer.
    c.child_scratch.assign(c.child_offsets.begin(), c.child_offsets.end() - 1);
    for (uint32_t i = 0; i < n; ++i)
        if (in.parent[i] < i) c.child_list[c.child_scratch[in.parent[i]]++] = i;

    c.inflow_count.assign(n, 0u);
    c.anchor_input.assign(n, kNone);
    c.child_scratch.resize(n);
    for (uint32_t p = 0; p < n; ++p) {
        uint32_t* b = c.child_list.data() + c.child_offsets[p];
        uint32_t* e = c.child_list.data() + c.child_offsets[p + 1];
        if (b == e) continue;
        const uint8_t m = Mode(p);
        // Modes 1 to 3 sort children by ui_z, modes 5 and 6 by ui_order, and the others keep input
        // order.
        const int16_t* key = (m >= 1 && m <= 3) ? in.ui_z : (m == 5 || m == 6) ? in.ui_order : nullptr;
        if (key) {
            std::sort(b, e, [key](uint32_t a, uint32_t x) {
                // Breaking ties by index gives equal keys a fixed order, since std::sort is not
                // stable.
                return key[a] != key[x] ? key[a] < key[x] : a < x;
            });
        }
        // Static anchors, then a stable partition of the out-of-flow children to the back.
        uint32_t last = kNone;
        uint32_t inflow = 0;
        for (uint32_t* q = b; q != e; ++q) {
            if (IsOutOfFlow(*q)) {
                // Records the nearest in-flow sibling before this one, or kNone if there is none.
                // This must happen before the partition, which loses the position: for A, X, B
                // with X out of flow, the anchor of X is A and the list becomes A, B, X.
                c.anchor_input[*q] = last;
            } else {
                last = *q;
                ++inflow;
            }
        }
        c.inflow_count[p] = inflow;
        if (inflow != static_cast<uint32_t>(e - b)) {
            uint32_t* w = b;
            uint32_t* tmp = c.child_scratch.data();
            uint32_t t = 0;
            for (uint32_t* q = b; q != e; ++q) {
                // In-flow children are compacted in place. The write pointer never gets ahead of
                // the read pointer, so no unread entry is overwritten.
                if (IsOutOfFlow(*q)) tmp[t++] = *q;
                else *w++ = *q;
            }
            std::copy(tmp, tmp + t, w);
        }
    }
}

// Numbers the nodes breadth-first, so siblings and whole levels occupy consecutive slots. Children
// of slot s are first_child[s] up to first_child[s + 1], with the in-flow ones ending at
// inflow_end[s].
void UiLayoutSolver::BuildSlotOrder() {
    UiLayoutCache& c = *cache;
    c.slot_input.resize(n);
    c.first_child.resize(n + 1);
    c.inflow_end.resize(n);
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!(in.parent[i] < i)) c.slot_input[count++] = i;
    // slot_input serves as its own queue: roots are placed first and each visited slot appends its
    // children. Every parent chain ends at a root, so the queue fills to exactly n entries. The
    // four-node example above gives first_child {1, 3, 4, 4, 4}.
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t i = c.slot_input[s];
        c.first_child[s] = count;
        c.inflow_end[s] = count + c.inflow_count[i];
        for (uint32_t k = c.child_offsets[i]; k < c.child_offsets[i + 1]; ++k)
            c.slot_input[count++] = c.child_list[k];
    }
    // The closing entry lets the last slot, and a level that ends at n, use the same s + 1 lookup
    // as any other.
    c.first_child[n] = n;
    c.input_slot.resize(n);
    for (uint32_t s = 0; s < n; ++s) c.input_slot[c.slot_input[s]] = s;
    c.parent_slot.resize(n);
    c.static_anchor.assign(n, kNone);
    c.abs_container.assign(n, kNone);
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t i = c.slot_input[s];
        c.parent_slot[s] = in.parent[i] < i ? c.input_slot[in.parent[i]] : kNone;
    }
    // A separate loop, because the walk up the ancestors needs parent_slot to be complete.
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t i = c.slot_input[s];
        const uint8_t pos = Position(i);
        if (pos != 2 && pos != 3) continue;
        if (c.anchor_input[i] != kNone) c.static_anchor[s] = c.input_slot[c.anchor_input[i]];
        if (pos != 2) continue;
        // Finds the closest ancestor whose position is 1 to 4. If there is none, the entry stays
        // kNone.
        for (uint32_t a = c.parent_slot[s]; a != kNone; a = c.parent_slot[a]) {
            const uint8_t ap = PositionOfSlot(a);
            if (ap >= 1 && ap <= 4) {
                c.abs_container[s] = a;
                break;
            }
        }
    }
}

// Each level is a slot range, and the next level runs from the first child of its start to the
// first child of its end. With first_child {1, 3, 4, 4, 4} this gives depth_start {0, 1, 3, 4};
// the last entry closes the deepest level.
void UiLayoutSolver::BuildDepths() {
    UiLayoutCache& c = *cache;
    c.depth_start.clear();
    c.slot_depth.resize(n);
    uint32_t first = 0;
    uint32_t end = c.first_child[0];
    int32_t d = 0;
    while (first < end) {
        c.depth_start.push_back(first);
        for (uint32_t s = first; s < end; ++s) c.slot_depth[s] = d;
        const uint32_t nf = c.first_child[first];
        const uint32_t ne = c.first_child[end];
        first = nf;
        end = ne;
        ++d;
    }
    c.depth_start.push_back(first);
}

void UiLayoutSolver::BuildLists() {
    UiLayoutCache& c = *cache;
    // Slots are added in ascending order, so a binary search finds where each depth begins. Slots
    // {1, 3} with depth_start {0, 1, 3, 4} give offsets {0, 0, 1, 2}: depth 1 holds slot 1 and
    // depth 2 holds slot 3.
    auto build = [&](UiLayoutSlotList& list, auto pred) {
        list.slots.clear();
        for (uint32_t s = 0; s < n; ++s)
            if (pred(s)) list.slots.push_back(s);
        list.offsets.resize(c.depth_start.size());
        for (size_t d = 0; d < c.depth_start.size(); ++d)
            list.offsets[d] = static_cast<uint32_t>(
                std::lower_bound(list.slots.begin(), list.slots.end(), c.depth_start[d]) -
                list.slots.begin());
    };
    // Selects in-flow nodes that are roots or sit in a parent of mode 0, so no container arranges
    // them.
    build(c.free_nodes, [&](uint32_t s) {
        if (IsOutOfFlow(c.slot_input[s])) return false;
        const uint32_t p = c.parent_slot[s];
        return p == kNone || Mode(c.slot_input[p]) == 0;
    });
    build(c.out_of_flow_nodes, [&](uint32_t s) { return IsOutOfFlow(c.slot_input[s]); });
    auto mode = [&](UiLayoutSlotList& list, uint8_t m) {
        build(list, [&](uint32_t s) {
            // A container without in-flow children has nothing to arrange and is left out. Track
            // containers below are listed even when all their children are out of flow.
            return Mode(c.slot_input[s]) == m && c.inflow_end[s] > c.first_child[s];
        });
    };
    mode(c.hstack_containers, 1);
    mode(c.vstack_containers, 2);
    mode(c.grid_containers, 3);
    mode(c.flow_containers, 4);
    mode(c.flex_containers, 5);
    mode(c.table_containers, 7);
    build(c.track_containers, [&](uint32_t s) {
        return Mode(c.slot_input[s]) == 6 && c.first_child[s + 1] > c.first_child[s];
    });
    c.multicol_flows.clear();
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t i = c.slot_input[s];
        if (Mode(i) == 4 && (c.class_bytes[i] & 0x80)) c.multicol_flows.push_back(s);
    }
}

UiLayoutRect UiLayoutCache::DrawnRect(uint32_t s) const {
    UiLayoutRect r = rects[s];
    // A captioned table draws its border and background round the grid alone.
    if (s < table_box_height.size() && table_box_height[s] >= 0.0f) {
        r.y += table_box_top[s];
        r.h = table_box_height[s];
    }
    return r;
}

void UiLayoutCache::PrepareSolve(uint32_t n) {
    // Must be read before rects is resized, since several arrays below are cleared only when the
    // node count changes.
    const bool sizeChanged = rects.size() != n;
    last_balance_probes = 0;
    most_balance_probes = 0;
    rects.resize(n);
    // Arrays that are only resized still hold the previous solve's values, so a pass must write
    // them before reading. Those given assign start each solve from a known value.
    static_x.resize(n);
    static_y.resize(n);
    translate_y.resize(n);
    static_follow_x.assign(n, -kLayoutInfinity);
    static_follow_y.assign(n, -kLayoutInfinity);
    stack_main_size.resize(n);
    stack_grow.resize(n);
    max_content_width.assign(n, 0.0f);
    measured_height.assign(n, 0.0f);
    if (full_path) min_content_width.assign(n, 0.0f);
    else min_content_width.resize(n);
    flex_line_of.resize(n);
    if (sizeChanged) box_edges.assign(4ull * n, 0.0f);
    else box_edges.resize(4ull * n);
    height_definite.assign(n, 1);
    cb_override.resize(n);
    cb_override_set.assign(n, 0);
    table_extra_height.assign(n, 0.0f);
    // Kept between solves like the edges: a table not placed again keeps its box.
    if (sizeChanged || table_box_top.size() != n) {
        table_box_top.assign(n, 0.0f);
        table_box_height.assign(n, -1.0f);
    }
    if (!multicol_flows.empty()) column_height.assign(n, 0.0f);
    if (sizeChanged) slot_marks.assign(n, 0);
    // A tree of n nodes has at most n levels, so filling ranges later needs no further allocation.
    dirty_slots.reserve(n);
    changed_slots.reserve(n);
    ranges.reserve(n + 1);
}

void UiLayoutSolver::PrepareFloats() {
    UiLayoutCache& c = *cache;
    c.float_context = 0;
    c.floats.clear();
    c.text_exclusions.clear();
    c.nesting = 0;
    // has_floats covers any node that sets a side; FloatSide then checks that it is an in-flow
    // child of a mode 4 container, and one such node turns the float context on.
    if (c.full_path && c.has_floats) {
        for (uint32_t s = 0; s < n && !c.float_context; ++s)
            if (!IsOutOfFlow(c.slot_input[s]) && FloatSide(s) != 0) c.float_context = 1;
    }
    if (!c.float_context) {
        c.exclusion_count.clear();
        return;
    }
    c.float_root.assign(n, kNone);
    c.float_flags.assign(n, 0);
    c.float_x.assign(n, 0.0f);
    c.float_y.assign(n, 0.0f);
    c.float_width.assign(n, 0.0f);
    c.first_line_width.assign(n, 0.0f);
    c.exclusion_start.assign(n, 0u);
    c.exclusion_count.assign(n, 0u);
    auto inFlow = [&](uint32_t s) { return Mode(c.slot_input[s]) == 4; };
    // Parents have lower slots than their children, so float_root of p is already final when a
    // child copies it. For flow A holding flow B holding C, the root of C is A; if B sets flag bit
    // 3, floats, is out of flow or has columns, it is B.
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t p = c.parent_slot[s];
        if (p == kNone || !inFlow(p)) continue;
        c.float_root[s] = p;
        const uint32_t pp = c.parent_slot[p];
        const uint32_t pi = c.slot_input[p];
        // A nested block shares its parent's formatting context.
        if (pp != kNone && inFlow(pp) && !(in.ui_bflags[pi] & 8u) && !IsOutOfFlow(pi) &&
            FloatSide(p) == 0 && !IsMultiColumnFlow(p))
            c.float_root[s] = c.float_root[p];
    }
    // Marks the roots that really contain a float.
    for (uint32_t s = 0; s < n; ++s)
        if (!IsOutOfFlow(c.slot_input[s]) && FloatSide(s) != 0 && c.float_root[s] != kNone)
            c.float_flags[c.float_root[s]] |= 1u;
}

// Looks only at the slots in c.ranges, so the ranges must be filled before the call.
bool UiLayoutSolver::NeedsMeasure() const {
    const UiLayoutCache& c = *cache;
    if (c.full_path) return true;
    for (const UiLayoutRange& r : c.ranges)
        for (uint32_t s = r.first; s < r.end; ++s)
            if (in.ui_szm[c.slot_input[s]] & 3u) return true;
    return false;
}

// Lists the descendants of slot a level by level, leaving out a itself. Descendants of one slot
// are consecutive at every depth, so a single range per level is enough.
void UiLayoutSolver::SubtreeRanges(uint32_t a) {
    UiLayoutCache& c = *cache;
    c.ranges.clear();
    uint32_t first = c.first_child[a];
    uint32_t end = c.first_child[a + 1];
    auto d = static_cast<uint32_t>(c.slot_depth[a] + 1);
    while (first < end) {
        c.ranges.push_back({d, first, end});
        const uint32_t nf = c.first_child[first];
        end = c.first_child[end];
        first = nf;
        ++d;
    }
}

void UiLayoutSolver::SolveFull(float width, float height, UiLayoutRect* out) {
    UiLayoutCache& c = *cache;
    // PrepareSolve relies on full_path and multicol_flows, so a rebuild has to come before it.
    if (!c.Matches(in, ct)) BuildNodes();
    c.PrepareSolve(n);
    PrepareFloats();
    c.ranges.clear();
    for (uint32_t d = 0; d + 1 < c.depth_start.size(); ++d)
        c.ranges.push_back({d, c.depth_start[d], c.depth_start[d + 1]});
    if (NeedsMeasure()) {
        // Widths are settled before heights, because content height depends on the width
        // available, and placement needs both.
        IntrinsicWidthPass();
        WidthPass();
        height_pass_active = 1;
        ContentHeightPass();
        height_pass_active = 0;
        PlacePass();
        // The list is in breadth-first order, so going backwards handles nested multi-column flows
        // before the ones that contain them.
        for (size_t k = c.multicol_flows.size(); k-- > 0;) FragmentColumns(c.multicol_flows[k]);
    } else {
        PlacePass();
    }
    // Results return to the caller's input order here; out needs room for n rectangles.
    for (uint32_t s = 0; s < n; ++s) out[c.slot_input[s]] = c.DrawnRect(s);
    c.last_width = width;
    c.last_height = height;
    c.last_valid = 1;
}

void UiLayout::SolveCanvas(const UiLayoutNodeInputs& nodes,
                           const UiLayoutContainerInputs& containers, float width, float height,
                           UiLayoutCache& cache, UiLayoutRect* rects,
                           const UiLayoutMeasureHooks* hooks) {
    // Cleared first, so an early return leaves the cache marked as holding no valid result. The
    // caller's rectangles are then untouched.
    cache.last_valid = 0;
    if (!rects || nodes.count == 0 || !nodes.IsComplete()) return;
    UiLayoutSolver solver;
    solver.Init(nodes, containers, width, height, cache, hooks);
    solver.SolveFull(width, height, rects);
}

// --- small queries --------------------------------------------------------------------

UiLayoutEdges UiLayoutSolver::EdgesOf(uint32_t slot) const {
    const float* e = &cache->box_edges[4ull * slot];
    return {e[0], e[1], e[2], e[3]};
}

UiLayoutRect UiLayoutSolver::ContentRect(uint32_t slot) const {
    const UiLayoutRect& r = cache->rects[slot];
    UiLayoutEdges e;
    if (cache->full_path) {
        e = EdgesOf(slot);
    } else {
        // Off the full path, padding is four bytes packed from the low end: 0x04030201 gives edges
        // 1, 2, 3 and 4.
        const uint32_t p = ct.ui_fpad[cache->slot_input[slot]];
        e = {static_cast<float>(p & 0xFFu), static_cast<float>(p >> 8 & 0xFFu),
             static_cast<float>(p >> 16 & 0xFFu), static_cast<float>(p >> 24)};
    }
    // Edges wider than the box leave a width of 0, not a negative one, though x still moves by the
    // left edge.
    float w = std::max(r.w - e.left - e.right, 0.0f);
    // Children of a multi-column flow are laid out against one column, not the whole content
    // width.
    if (cache->full_path && IsMultiColumnFlow(slot)) w = ColumnGeometry(slot, w).column_width;
    return {r.x + e.left, r.y + e.top, w, std::max(r.h - e.top - e.bottom, 0.0f)};
}

// Gives 0 unless the node is an in-flow child of a mode 4 container, so a side set anywhere else
// has no effect.
uint8_t UiLayoutSolver::FloatSide(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t p = c.parent_slot[slot];
    const uint32_t i = c.slot_input[slot];
    if (p == kNone || IsOutOfFlow(i) || Mode(c.slot_input[p]) != 4) return 0;
    const uint8_t side = (in.ui_bflags[i] >> 5) & 3u;
    return side == 3 ? 0 : side;
}

bool UiLayoutSolver::IsMultiColumnFlow(uint32_t slot) const {
    const uint32_t i = cache->slot_input[slot];
    // The top two bits of the column value are separate flags and must be masked off; bit 30 alone
    // does not make a flow multi-column.
    return !cache->multicol_flows.empty() && Mode(i) == 4 && (in.ui_cols[i] & 0x3fffffffu);
}

// Only flows and tables can be split between columns. Nested multi-column flows, direct children
// of a table and nodes with bit 30 set in the column value stay whole.
bool UiLayoutSolver::IsFragmentable(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    if (IsMultiColumnFlow(slot)) return false;
    const uint32_t p = c.parent_slot[slot];
    if (p != kNone && Mode(c.slot_input[p]) == 7) return false;
    const uint32_t i = c.slot_input[slot];
    if (in.ui_cols[i] & 0x40000000u) return false;
    const uint8_t m = Mode(i);
    return m == 4 || m == 7;
}

bool UiLayoutSolver::IsTableRowOrGroup(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t p = c.parent_slot[slot];
    if (p == kNone || Mode(c.slot_input[p]) != 7) return false;
    // The table part is read from the live flags and values 5 to 7 fold to 0, so only parts 1 and
    // 2 under a table parent qualify.
    uint8_t part = (in.ui_bflags[c.slot_input[slot]] >> 11) & 7u;
    if (part >= 5) part = 0;
    return part == 1 || part == 2;
}

// Moves end back past floats at the tail of the child range. If every child in the range floats,
// the result equals the first child, giving an empty range.
uint32_t UiLayoutSolver::SkipTrailingFloats(uint32_t slot, uint32_t end) const {
    const uint32_t first = cache->first_child[slot];
    if (first >= end || !cache->float_context) return end;
    while (end > first && FloatSide(end - 1) != 0) --end;
    return end;
}

float UiLayoutSolver::Gap(uint32_t input, int axis) const {
    return UiLayout::EffectiveGap(in, ct, input, axis);
}

// --- the box-model containers of the placement pass -----------------------------------

void UiLayoutSolver::PlaceBoxContainers(uint32_t d, uint32_t first, uint32_t end) {
    UiLayoutCache& c = *cache;
    // A slot has a single mode, so it appears in at most one of these four lists and is placed
    // once per call.
    EachOf(c.flow_containers, d, first, end, &UiLayoutSolver::PlaceFlow);
    EachOf(c.flex_containers, d, first, end, &UiLayoutSolver::PlaceFlex);
    EachOf(c.track_containers, d, first, end, &UiLayoutSolver::TracksLayout);
    EachOf(c.table_containers, d, first, end, &UiLayoutSolver::PlaceTableStep);
}

}  // namespace Oskeldar::Quorvane::Ui
