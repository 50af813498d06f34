// Bytes become node and container arrays (any values, any tree), solved in full with a
// measuring double for text, solved again with moved offsets (the reused structure), edited
// and solved incrementally, then scrolled, moved and asked for baselines. A solve that
// takes more than a second of CPU, or a column balancing of more than 1,024 probes, traps.
// A first byte of 0xAn instead drives grid item placement (any line values) and the
// track sizing of both axes over the areas it gives.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "Ui/Layout/GridPlacement.h"
#include "Ui/LayoutSolver/LayoutSolver.h"
#include "Ui/LayoutSolver/Scroll.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    template <class T>
    T Get() {
        T v{};
        const size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

// A fixed advance per input index, one line of 10 px per 100 px of width, narrowed by
// the exclusions it is handed; inputs divisible by 3 only, so that the mode rules run too.
bool MaxWidth(void*, uint32_t input, float* out) {
    if (input % 3) return false;
    *out = static_cast<float>(8 * (input % 37));
    return true;
}
bool Measure(void*, uint32_t input, float width, const UiLayoutSizeQuery& q, const UiTextExclusion* records,
             uint32_t count, UiLayoutSize* out) {
    if (input % 3) return false;
    UiLayoutSize child;
    q.size(q.solver, input + 1, &child);
    float narrowed = 0.0f;
    for (uint32_t k = 0; k < count; ++k) narrowed += records[k].left_inset + records[k].right_inset;
    const float room = width - narrowed > 1.0f ? width - narrowed : 1.0f;
    const float lines = static_cast<float>(8 * (input % 37)) / room + 1.0f;
    out->width = width;
    out->height = 10.0f * static_cast<float>(static_cast<int>(lines < 1000.0f ? lines : 1000.0f));
    return true;
}
bool Baseline(void*, uint32_t input, float, float height, float* out) {
    if (input % 5) return false;
    *out = height * 0.75f;
    return true;
}

void Grid(Reader& r, uint8_t head) {
    const uint32_t n = r.Get<uint16_t>() % 512;
    const uint32_t columns = r.Get<uint16_t>() % (UiGridTracks::kMaxTracks + 1);
    const uint32_t rows = r.Get<uint16_t>() % (UiGridTracks::kMaxTracks + 1);
    std::vector<int16_t> lines(4ull * n);
    for (int16_t& v : lines) v = r.Get<int16_t>();
    std::vector<UiGridItemArea> areas(n);
    UiGridPlacementWork work;
    UiGridPlacementResult result;
    const auto t0 = std::chrono::steady_clock::now();
    UiGridTracks::PlaceItems(lines.data(), n, columns, rows, head & 1, head & 2, work, areas.data(), result);
    for (const UiGridItemArea& a : areas) {
        if (a.column_start < 0 || a.row_start < 0 || a.column_span < 1 || a.row_span < 1) __builtin_trap();
        if (static_cast<uint32_t>(a.column_start + a.column_span) > result.column_count) __builtin_trap();
        if (static_cast<uint32_t>(a.row_start + a.row_span) > result.row_count) __builtin_trap();
    }
    for (uint32_t k = 0; k < n; ++k) {
        const int16_t* l = &lines[4ull * k];
        const UiGridLineRange c = UiGridTracks::ResolveLines(l[0], l[1], columns, result.columns_before, result.column_count);
        if (c.start > static_cast<int32_t>(result.column_count) || c.end > static_cast<int32_t>(result.column_count))
            __builtin_trap();
    }
    // Track sizing over each axis, the tracks read from the bytes, capped as the solver caps them.
    for (int axis = 0; axis < 2; ++axis) {
        const uint32_t count = std::min<uint32_t>(axis ? result.row_count : result.column_count, UiGridTracks::kMaxTracks);
        std::vector<UiGridTrack> tracks(count);
        for (UiGridTrack& t : tracks) {
            t.min = {static_cast<uint8_t>(r.Get<uint8_t>() % 7), r.Get<float>()};
            t.max = {static_cast<uint8_t>(r.Get<uint8_t>() % 7), r.Get<float>()};
        }
        std::vector<uint32_t> starts, spans;
        std::vector<UiGridItemContribution> contributions;
        for (const UiGridItemArea& a : areas) {
            const int32_t st = axis ? a.row_start : a.column_start, sp = axis ? a.row_span : a.column_span;
            if (static_cast<uint32_t>(st) >= count) continue;
            starts.push_back(static_cast<uint32_t>(st));
            spans.push_back(std::min<uint32_t>(static_cast<uint32_t>(sp), count - static_cast<uint32_t>(st)));
            contributions.push_back({r.Get<float>(), r.Get<float>(), r.Get<float>()});
        }
        UiGridAxisSizing s;
        s.tracks = tracks.data();
        s.track_count = count;
        s.item_starts = starts.data();
        s.item_spans = spans.data();
        s.contributions = contributions.data();
        s.item_count = static_cast<uint32_t>(starts.size());
        s.available = r.Get<float>();
        s.gap = r.Get<float>();
        s.mode = r.Get<uint8_t>() % 3;
        s.minimum_size = r.Get<float>();
        s.maximum_size = r.Get<float>();
        s.stretch = r.Get<uint8_t>() & 1;
        UiGridSizingWork sw;
        std::vector<float> sizes(count);
        UiGridTracks::SizeTracks(s, sw, sizes.data());
        if (sw.most_distribute_passes > UiGridTracks::kDistributePassCap || sw.most_fr_passes > UiGridTracks::kFrPassCap)
            __builtin_trap();
    }
    // Items spanning 1000 lines each touch 1000 occupancy rows; two seconds leaves room
    // for the sanitizers on a loaded machine while still catching a runaway walk.
    if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(2)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const uint8_t head = r.Get<uint8_t>();
    if ((head & 0xF0) == 0xA0) {
        Grid(r, head);
        return 0;
    }
    const bool box = head & 1;
    const uint32_t n = 1 + r.Get<uint16_t>() % 1024;
    std::vector<uint32_t> parent(n), fpad(n), bunits(n), cols(n);
    std::vector<uint16_t> a0(n), a1(n), a2(n), a3(n), grow(n), mnw(n), mxw(n), mnh(n), mxh(n), gx(n), gy(n),
        bflags(n), bdl(n);
    std::vector<float> p0(n), p1(n);
    std::vector<int16_t> sdx(n), sdy(n), z(n), fcols(n), fcw(n), fch(n), order(n);
    std::vector<uint8_t> units(n), pvx(n), pvy(n), szm(n), fmode(n), fmain(n), fcross(n), flags(n);
    std::vector<uint8_t> contain(n), aself(n), fdir(n), fjc(n), fai(n), fac(n);
    std::vector<int16_t> shrink(n, 256);
    std::vector<float> aspect(n);
    std::vector<int32_t> len[UiLayoutLen::kCount];
    for (auto& l : len) l.resize(n);
    std::vector<float> scx(n), scy(n);
    for (uint32_t i = 0; i < n && r.n > 0; ++i) {
        // Most parents are below their child so that trees form; any value may appear.
        const uint16_t pv = r.Get<uint16_t>();
        parent[i] = (pv & 0x8000) ? 0xFFFFFFFFu : (i ? pv % (i + 1) : pv);
        a0[i] = r.Get<uint16_t>(); a1[i] = r.Get<uint16_t>(); a2[i] = r.Get<uint16_t>(); a3[i] = r.Get<uint16_t>();
        p0[i] = r.Get<float>(); p1[i] = r.Get<float>();
        sdx[i] = r.Get<int16_t>(); sdy[i] = r.Get<int16_t>();
        units[i] = r.Get<uint8_t>(); pvx[i] = r.Get<uint8_t>(); pvy[i] = r.Get<uint8_t>();
        grow[i] = r.Get<uint16_t>(); z[i] = r.Get<int16_t>(); szm[i] = r.Get<uint8_t>();
        mnw[i] = r.Get<uint16_t>(); mxw[i] = r.Get<uint16_t>(); mnh[i] = r.Get<uint16_t>(); mxh[i] = r.Get<uint16_t>();
        // Mostly the eight modes, so that every pass runs; now and then any byte.
        fmode[i] = r.Get<uint8_t>();
        if (!(fmode[i] & 0x80)) fmode[i] %= 8; fmain[i] = r.Get<uint8_t>(); fcross[i] = r.Get<uint8_t>();
        fpad[i] = r.Get<uint32_t>(); gx[i] = r.Get<uint16_t>(); gy[i] = r.Get<uint16_t>();
        fcols[i] = r.Get<int16_t>(); fcw[i] = r.Get<int16_t>(); fch[i] = r.Get<int16_t>();
        flags[i] = r.Get<uint8_t>(); scx[i] = r.Get<float>(); scy[i] = r.Get<float>();
        if (box) {
            bflags[i] = r.Get<uint16_t>(); bunits[i] = r.Get<uint32_t>(); order[i] = r.Get<int16_t>();
            cols[i] = r.Get<uint32_t>(); bdl[i] = r.Get<uint16_t>();
            for (auto& l : len) l[i] = r.Get<int32_t>();
            aspect[i] = r.Get<float>(); contain[i] = r.Get<uint8_t>(); shrink[i] = r.Get<int16_t>();
            aself[i] = r.Get<uint8_t>(); fdir[i] = r.Get<uint8_t>(); fjc[i] = r.Get<uint8_t>();
            fai[i] = r.Get<uint8_t>(); fac[i] = r.Get<uint8_t>();
        }
    }
    // Grid lines and two track sets for the tracks containers, from the bytes left.
    std::vector<int16_t> gl[4];
    for (auto& v : gl) v.assign(n, 0);
    for (uint32_t i = 0; box && i < n; ++i)
        for (auto& v : gl) v[i] = r.Get<int16_t>();
    UiGridTrackSet sets[2];
    for (UiGridTrackSet& set : sets)
        for (int k = 0; k < 4; ++k) {
            UiGridTrackList& list = set.lists[k];
            auto track = [&r] {
                UiGridTrack t;
                t.min = {static_cast<uint8_t>(r.Get<uint8_t>() % 7), r.Get<float>()};
                t.max = {static_cast<uint8_t>(r.Get<uint8_t>() % 7), r.Get<float>()};
                return t;
            };
            for (uint32_t t = r.Get<uint8_t>() % 8; t > 0; --t) list.tracks.push_back(track());
            if (k < 2 && (r.Get<uint8_t>() & 1)) {
                list.auto_position = static_cast<int32_t>(r.Get<uint8_t>() % (list.tracks.size() + 1));
                for (uint32_t t = 1 + r.Get<uint8_t>() % 3; t > 0; --t) list.auto_tracks.push_back(track());
                list.auto_kind = r.Get<uint8_t>() & 1;
            }
        }
    std::vector<const UiGridTrackSet*> trackSets(n);
    for (uint32_t i = 0; i < n; ++i) trackSets[i] = (i % 3 == 2) ? nullptr : &sets[i % 2];
    UiLayoutNodeInputs in;
    in.parent = parent.data();
    in.ui_anx0 = a0.data(); in.ui_any0 = a1.data(); in.ui_anx1 = a2.data(); in.ui_any1 = a3.data();
    in.pos_0 = p0.data(); in.pos_1 = p1.data(); in.ui_sdx = sdx.data(); in.ui_sdy = sdy.data();
    in.ui_units = units.data(); in.ui_pvx = pvx.data(); in.ui_pvy = pvy.data(); in.ui_grow = grow.data();
    in.ui_z = z.data(); in.ui_szm = szm.data();
    in.ui_minw = mnw.data(); in.ui_maxw = mxw.data(); in.ui_minh = mnh.data(); in.ui_maxh = mxh.data();
    in.box_present = box ? 1 : 0;
    if (box) {
        in.ui_bflags = bflags.data(); in.ui_bunits = bunits.data(); in.ui_order = order.data();
        in.ui_cols = cols.data(); in.ui_bdl = bdl.data(); in.ui_bdt = bdl.data();
        in.ui_aspect = aspect.data(); in.ui_contain = contain.data(); in.ui_shrink = shrink.data();
        in.ui_aself = aself.data();
        in.ui_gcs = gl[0].data(); in.ui_gce = gl[1].data(); in.ui_grs = gl[2].data(); in.ui_gre = gl[3].data();
        for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) in.box[k] = len[k].data();
    }
    in.count = n;
    UiLayoutContainerInputs ct;
    ct.ui_fmode = fmode.data(); ct.ui_fmain = fmain.data(); ct.ui_fcross = fcross.data(); ct.ui_fpad = fpad.data();
    ct.ui_fgapx = gx.data(); ct.ui_fgapy = gy.data(); ct.ui_fcols = fcols.data(); ct.ui_fcw = fcw.data();
    ct.ui_fch = fch.data(); ct.ui_fdir = fdir.data(); ct.ui_fjc = fjc.data(); ct.ui_fai = fai.data();
    ct.ui_fac = fac.data();
    ct.ui_tracks = trackSets.data();
    const float w = (head & 2) ? -1.0f : 800.0f;
    const float h = (head & 4) ? __builtin_nanf("") : 600.0f;

    UiLayoutMeasureHooks hooks;
    hooks.max_width = MaxWidth;
    hooks.measure_exclusions = Measure;
    hooks.baseline = Baseline;
    const UiLayoutMeasureHooks* useHooks = (head & 8) ? &hooks : nullptr;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects(n);
    // CPU time, not the wall clock: a loaded machine must not make a slow solve of a fast one.
    auto timed = [&] {
        const std::clock_t t0 = std::clock();
        UiLayout::SolveCanvas(in, ct, w, h, cache, rects.data(), useHooks);
        if (std::clock() - t0 > CLOCKS_PER_SEC) __builtin_trap();
        if (cache.most_balance_probes > 1024) __builtin_trap();
    };
    timed();
    for (float& v : p0) v += 1.0f;
    timed();
    // A few elements edited and solved again incrementally (an index may be out of range).
    uint32_t dirty[3] = {n / 3, n / 2, r.Get<uint16_t>()};
    uint8_t placeOnly[3] = {1, 0, static_cast<uint8_t>(r.Get<uint8_t>() & 1)};
    sdy[n / 2] = static_cast<int16_t>(sdy[n / 2] + 7);
    p1[n / 3] += 2.0f;
    {
        const std::clock_t t0 = std::clock();
        const UiLayoutSolveResult inc = UiLayout::SolveCanvasIncremental(in, ct, w, h, {dirty, placeOnly, 3}, cache,
                                                                          rects.data(), useHooks);
        if (std::clock() - t0 > CLOCKS_PER_SEC) __builtin_trap();
        for (uint32_t k = 0; k < inc.count; ++k)
            if (inc.changed[k] >= n) __builtin_trap();
    }

    UiScrollInputs si;
    si.scroll_flags = flags.data(); si.scroll_x = scx.data(); si.scroll_y = scy.data(); si.ui_fpad = fpad.data();
    if (box) {
        si.box_present = 1; si.ui_bflags = bflags.data(); si.ui_bunits = bunits.data();
        si.ui_mgl = len[UiLayoutLen::kMgl].data(); si.ui_mgt = len[UiLayoutLen::kMgt].data();
        si.ui_mgr = len[UiLayoutLen::kMgr].data(); si.ui_mgb = len[UiLayoutLen::kMgb].data();
        si.ui_inl = len[UiLayoutLen::kInl].data(); si.ui_int = len[UiLayoutLen::kInt].data();
        si.ui_inr = len[UiLayoutLen::kInr].data(); si.ui_inb = len[UiLayoutLen::kInb].data();
        si.ui_bdl = bdl.data();
        si.box_edges = cache.full_path ? cache.box_edges.data() : nullptr;
    }
    UiScrollResult sr;
    cache.ResolveScroll(parent.data(), rects.data(), si, {w, h, head, 10.0f, 20.0f}, sr);
    std::vector<uint32_t> changed;
    cache.TranslateSubtree(n / 2, 3.0f, -2.0f, rects.data(), &changed);
    float off = 0.0f;
    cache.ElementBaseline(fmode.data(), 0, nullptr, &off);
    return 0;
}
