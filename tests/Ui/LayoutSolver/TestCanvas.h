#pragma once
// A canvas of nodes held in plain vectors, turned into solver inputs on demand.
#include <cstdint>
#include <vector>

#include "Ui/LayoutSolver/LayoutSolver.h"

namespace Oskeldar::Quorvane::Ui::LayoutTest {

struct Canvas {
    std::vector<uint32_t> parent;
    std::vector<uint16_t> anx0, any0, anx1, any1;
    std::vector<float> pos0, pos1;
    std::vector<int16_t> sdx, sdy;
    std::vector<uint8_t> units, pvx, pvy;
    std::vector<uint16_t> grow;
    std::vector<int16_t> z;
    std::vector<uint8_t> szm;
    std::vector<uint16_t> minw, maxw, minh, maxh;
    std::vector<uint8_t> fmode, fmain, fcross;
    std::vector<uint32_t> fpad;
    std::vector<uint16_t> fgapx, fgapy;
    std::vector<int16_t> fcols, fcw, fch;
    // Box data, used when box is set.
    bool box = false;
    std::vector<uint16_t> bflags;
    std::vector<uint32_t> bunits;
    std::vector<int32_t> len[UiLayoutLen::kCount];
    std::vector<int16_t> order;
    std::vector<uint32_t> cols;
    std::vector<uint16_t> bd[4];  // borders in 1/64 px: left, top, right, bottom
    std::vector<uint8_t> fdir, fjc, fai, fac;
    std::vector<float> aspect;
    std::vector<uint8_t> contain, aself, jself, fji;
    std::vector<int16_t> shrink;
    std::vector<uint32_t> host;  // inline hosts, passed when hosts is set
    bool hosts = false;
    std::vector<int16_t> gcs, gce, grs, gre;  // grid lines
    std::vector<const UiGridTrackSet*> tracks;  // passed when any is set
    std::vector<float> mcw;  // stands for measured max-content widths where a test needs one

    // A node of size w x h at the parent's top left.
    uint32_t Add(uint32_t p, int16_t w = 0, int16_t h = 0, uint8_t mode = 0) {
        parent.push_back(p);
        anx0.push_back(0); any0.push_back(0); anx1.push_back(0); any1.push_back(0);
        pos0.push_back(0); pos1.push_back(0);
        sdx.push_back(w); sdy.push_back(h);
        units.push_back(0); pvx.push_back(0); pvy.push_back(0);
        grow.push_back(0); z.push_back(0); szm.push_back(0);
        minw.push_back(0); maxw.push_back(0); minh.push_back(0); maxh.push_back(0);
        fmode.push_back(mode); fmain.push_back(0); fcross.push_back(0); fpad.push_back(0);
        fgapx.push_back(0); fgapy.push_back(0); fcols.push_back(0); fcw.push_back(0); fch.push_back(0);
        bflags.push_back(0); bunits.push_back(0);
        for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) {
            const bool zero = k <= 7 || k == UiLayoutLen::kTsx || k == UiLayoutLen::kTsy;
            len[k].push_back(zero ? 0 : static_cast<int32_t>(0x80000000u));
        }
        order.push_back(0);
        cols.push_back(0);
        for (auto& b : bd) b.push_back(0);
        fdir.push_back(0); fjc.push_back(0); fai.push_back(0); fac.push_back(0);
        host.push_back(0xFFFFFFFFu);
        gcs.push_back(0); gce.push_back(0); grs.push_back(0); gre.push_back(0); tracks.push_back(nullptr);
        aspect.push_back(0); contain.push_back(0); aself.push_back(0); jself.push_back(0); fji.push_back(0); shrink.push_back(256);
        return static_cast<uint32_t>(parent.size() - 1);
    }
    uint32_t Size() const { return static_cast<uint32_t>(parent.size()); }

    UiLayoutNodeInputs Nodes() const {
        UiLayoutNodeInputs n;
        n.parent = parent.data();
        n.ui_anx0 = anx0.data(); n.ui_any0 = any0.data(); n.ui_anx1 = anx1.data(); n.ui_any1 = any1.data();
        n.pos_0 = pos0.data(); n.pos_1 = pos1.data();
        n.ui_sdx = sdx.data(); n.ui_sdy = sdy.data();
        n.ui_units = units.data(); n.ui_pvx = pvx.data(); n.ui_pvy = pvy.data();
        n.ui_grow = grow.data(); n.ui_z = z.data(); n.ui_szm = szm.data();
        n.ui_minw = minw.data(); n.ui_maxw = maxw.data(); n.ui_minh = minh.data(); n.ui_maxh = maxh.data();
        if (box) {
            n.box_present = 1;
            n.ui_bflags = bflags.data();
            n.ui_bunits = bunits.data();
            for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) n.box[k] = len[k].data();
            n.ui_order = order.data();
            n.ui_cols = cols.data();
            n.ui_bdl = bd[0].data(); n.ui_bdt = bd[1].data(); n.ui_bdr = bd[2].data(); n.ui_bdb = bd[3].data();
            n.ui_aspect = aspect.data(); n.ui_contain = contain.data(); n.ui_aself = aself.data(); n.ui_jself = jself.data();
            n.ui_shrink = shrink.data();
            n.ui_gcs = gcs.data(); n.ui_gce = gce.data(); n.ui_grs = grs.data(); n.ui_gre = gre.data();
        }
        if (hosts) n.inline_host = host.data();
        n.count = Size();
        return n;
    }
    UiLayoutContainerInputs Containers() const {
        UiLayoutContainerInputs c;
        c.ui_fmode = fmode.data(); c.ui_fmain = fmain.data(); c.ui_fcross = fcross.data();
        c.ui_fpad = fpad.data(); c.ui_fgapx = fgapx.data(); c.ui_fgapy = fgapy.data();
        c.ui_fcols = fcols.data(); c.ui_fcw = fcw.data(); c.ui_fch = fch.data();
        c.ui_fdir = fdir.data(); c.ui_fjc = fjc.data(); c.ui_fai = fai.data(); c.ui_fac = fac.data();
        c.ui_fji = fji.data();
        for (const UiGridTrackSet* t : tracks)
            if (t) c.ui_tracks = tracks.data();
        return c;
    }
    std::vector<UiLayoutRect> Solve(float w, float h, UiLayoutCache& cache,
                                    const UiLayoutMeasureHooks* hooks = nullptr) const {
        std::vector<UiLayoutRect> out(Size(), UiLayoutRect{-7, -7, -7, -7});
        UiLayout::SolveCanvas(Nodes(), Containers(), w, h, cache, out.data(), hooks);
        return out;
    }
    std::vector<UiLayoutRect> Solve(float w, float h) const {
        UiLayoutCache cache;
        return Solve(w, h, cache);
    }
};

inline constexpr uint32_t kRoot = 0xFFFFFFFFu;

}  // namespace Oskeldar::Quorvane::Ui::LayoutTest
