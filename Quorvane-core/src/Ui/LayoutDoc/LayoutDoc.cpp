#include "Ui/LayoutDoc/LayoutDoc.h"

#include <algorithm>
#include <cmath>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

int16_t SizeCell(float v, bool fraction) {
    return fraction ? UiEncode::Signed88(v) : UiEncode::WholePx16(v);
}

}  // namespace

bool UiLayoutDocs::FromText(std::string_view text, UiLayoutDoc& o, std::string& error) {
    o = UiLayoutDoc();
    const UiDocParse p = UiDoc::Parse(text);
    if (!p.ok) {
        error = "line " + std::to_string(p.line) + ": " + p.message;
        return false;
    }
    std::vector<uint32_t> element(p.declarations.size(), kNone);
    for (size_t k = 0; k < p.declarations.size(); ++k) {
        const UiDocDecl& d = p.declarations[k];
        if (d.is_canvas) {
            if (o.width == 0.0f) {
                o.width = d.canvas.size_x;
                o.height = d.canvas.size_y;
            }
            continue;
        }
        if (d.is_span) continue;
        element[k] = o.Size();
        o.names.push_back(d.name);
        o.parent.push_back(d.parent < k ? element[d.parent] : kNone);
        o.anx0.push_back(UiEncode::Fraction16(d.anchor_min[0]));
        o.any0.push_back(UiEncode::Fraction16(d.anchor_min[1]));
        o.anx1.push_back(UiEncode::Fraction16(d.anchor_max[0]));
        o.any1.push_back(UiEncode::Fraction16(d.anchor_max[1]));
        o.pos0.push_back(d.pos[0]);
        o.pos1.push_back(d.pos[1]);
        o.sdx.push_back(SizeCell(d.size[0], d.place_flags & 4));
        o.sdy.push_back(SizeCell(d.size[1], d.place_flags & 8));
        o.units.push_back(d.place_flags & 15);
        o.szm.push_back(d.size_keywords);
        o.minw.push_back(d.min_max_px[0]);
        o.maxw.push_back(d.min_max_px[1]);
        o.minh.push_back(d.min_max_px[2]);
        o.maxh.push_back(d.min_max_px[3]);
        o.pvx.push_back(UiEncode::Fraction8(d.pivot[0]));
        o.pvy.push_back(UiEncode::Fraction8(d.pivot[1]));
        o.z.push_back(d.z);
        o.grow.push_back(UiEncode::Unsigned88(d.grow));
        o.scroll.push_back(d.scroll);
        const UiDocContainer& c = d.container;
        o.fmode.push_back(c.layout);
        o.fpad.push_back(c.pad[0] | static_cast<uint32_t>(c.pad[1]) << 8 | static_cast<uint32_t>(c.pad[2]) << 16 |
                         static_cast<uint32_t>(c.pad[3]) << 24);
        o.gapx.push_back(c.gap_px[0]);
        o.gapy.push_back(c.gap_px[1]);
        o.fmain.push_back(c.main);
        o.fcross.push_back(c.cross);
        o.fdir.push_back(c.flex_bits);
        o.tracks.push_back(c.tracks);
        auto byte = [](float v) {
            return static_cast<uint32_t>(v <= 0.0f ? 0.0f : v >= 1.0f ? 255.0f : v * 255.0f + 0.5f);
        };
        o.tint.push_back(byte(d.tint[0]) | byte(d.tint[1]) << 8 | byte(d.tint[2]) << 16 | byte(d.tint[3]) << 24);
        o.fcols.push_back(static_cast<int16_t>(c.cols > 32767 ? 32767 : c.cols));
        o.fcw.push_back(static_cast<int16_t>(c.cellw > 32767 ? 32767 : c.cellw));
        o.fch.push_back(static_cast<int16_t>(c.cellh > 32767 ? 32767 : c.cellh));
        o.fjc.push_back(c.jcontent);
        o.fai.push_back(c.aitems);
        o.fac.push_back(c.acontent);
        o.fji.push_back(c.jitems);
        const UiDocBox& b = d.box;
        if (d.box_given) o.box = true;
        o.bflags.push_back(b.box_flags);
        o.bunits.push_back(b.box_pct);
        for (uint32_t i = 0; i < UiLayoutLen::kCount; ++i) o.len[i].push_back(b.len[i]);
        o.bdl.push_back(b.border_w[0]);
        o.bdt.push_back(b.border_w[1]);
        o.bdr.push_back(b.border_w[2]);
        o.bdb.push_back(b.border_w[3]);
        o.shrink.push_back(static_cast<int16_t>(b.shrink));
        o.order.push_back(b.order);
        o.aself.push_back(b.aself);
        o.jself.push_back(b.jself);
        o.gcs.push_back(b.grid_col[0]);
        o.gce.push_back(b.grid_col[1]);
        o.grs.push_back(b.grid_row[0]);
        o.gre.push_back(b.grid_row[1]);
        o.aspect.push_back(b.aspect);
        o.contain.push_back(b.contain);
        o.cols.push_back(b.columns);
    }
    o.track_specs.resize(o.Size());
    for (uint32_t i = 0; i < o.Size(); ++i) o.track_specs[i] = o.fmode[i] == 6 ? &o.tracks[i] : nullptr;
    return true;
}

UiLayoutNodeInputs UiLayoutDoc::Nodes() const {
    UiLayoutNodeInputs n;
    n.parent = parent.data();
    n.ui_anx0 = anx0.data(); n.ui_any0 = any0.data(); n.ui_anx1 = anx1.data(); n.ui_any1 = any1.data();
    n.pos_0 = pos0.data(); n.pos_1 = pos1.data(); n.ui_sdx = sdx.data(); n.ui_sdy = sdy.data();
    n.ui_units = units.data(); n.ui_pvx = pvx.data(); n.ui_pvy = pvy.data(); n.ui_grow = grow.data();
    n.ui_z = z.data(); n.ui_szm = szm.data();
    n.ui_minw = minw.data(); n.ui_maxw = maxw.data(); n.ui_minh = minh.data(); n.ui_maxh = maxh.data();
    if (box) {
        n.box_present = 1;
        n.ui_bflags = bflags.data(); n.ui_bunits = bunits.data();
        for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) n.box[k] = len[k].data();
        n.ui_bdl = bdl.data(); n.ui_bdt = bdt.data(); n.ui_bdr = bdr.data(); n.ui_bdb = bdb.data();
        n.ui_shrink = shrink.data(); n.ui_order = order.data(); n.ui_aself = aself.data(); n.ui_jself = jself.data();
        n.ui_gcs = gcs.data(); n.ui_gce = gce.data(); n.ui_grs = grs.data(); n.ui_gre = gre.data();
        n.ui_aspect = aspect.data(); n.ui_contain = contain.data(); n.ui_cols = cols.data();
    }
    n.count = Size();
    return n;
}

UiLayoutContainerInputs UiLayoutDoc::Containers() const {
    UiLayoutContainerInputs c;
    c.ui_fmode = fmode.data(); c.ui_fpad = fpad.data(); c.ui_fgapx = gapx.data(); c.ui_fgapy = gapy.data();
    c.ui_fmain = fmain.data(); c.ui_fcross = fcross.data(); c.ui_fcols = fcols.data(); c.ui_fcw = fcw.data();
    c.ui_fch = fch.data(); c.ui_fdir = fdir.data(); c.ui_fjc = fjc.data(); c.ui_fai = fai.data(); c.ui_fac = fac.data();
    c.ui_fji = fji.data();
    c.ui_tracks = track_specs.data();
    return c;
}

namespace {

uint8_t PositionOf(const UiLayoutDoc& d, uint32_t i) {
    const uint8_t p = (d.bflags[i] >> 8) & 7u;
    return d.box && p < 5 ? p : 0;
}

bool IsFloat(const UiLayoutDoc& d, uint32_t i) {
    const uint8_t side = (d.bflags[i] >> 5) & 3u;
    const uint8_t p = PositionOf(d, i);
    return d.box && side != 0 && side != 3 && p != 2 && p != 3 && d.parent[i] < i && d.fmode[d.parent[i]] == 4;
}

struct Painter {
    const UiLayoutDoc& doc;
    const UiLayoutRect* rects;
    uint32_t width, height;
    std::vector<uint8_t>& image;
    std::vector<std::vector<uint32_t>> children;

    void Fill(uint32_t i) {
        const UiLayoutRect& r = rects[i];
        if (!(r.w > 0.0f) || !(r.h > 0.0f)) return;
        // The first pixel whose centre k + 0.5 is at or past v, kept within the image (a NaN
        // edge counts as 0).
        auto first = [](double v, uint32_t limit) -> int64_t {
            v = std::ceil(v - 0.5);
            if (!(v > 0.0)) return 0;
            return v >= limit ? limit : static_cast<int64_t>(v);
        };
        const double x = r.x, y = r.y;
        const int64_t x0 = first(x, width), x1 = first(x + r.w, width);
        const int64_t y0 = first(y, height), y1 = first(y + r.h, height);
        const uint32_t t = doc.tint[i];
        const uint32_t a = t >> 24;
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = x0; x < x1; ++x) {
                uint8_t* p = &image[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4];
                for (int c = 0; c < 3; ++c) {
                    const uint32_t src = (t >> (8 * c)) & 0xFFu;
                    p[c] = static_cast<uint8_t>((src * a + p[c] * (255u - a) + 127u) / 255u);
                }
            }
        }
    }

    // A positioned box (or the canvas, kNone) paints itself, its in-flow blocks, its floats
    // and then its positioned descendants, each of those as a layer of its own.
    void Layer(uint32_t root) {
        if (root != kNone) Fill(root);
        std::vector<uint32_t> floats, positioned;
        Blocks(root, floats, positioned);
        for (size_t k = 0; k < floats.size(); ++k) {
            const uint32_t f = floats[k];
            Fill(f);
            std::vector<uint32_t> inner;
            Blocks(f, inner, positioned);
            floats.insert(floats.end(), inner.begin(), inner.end());
        }
        for (uint32_t p : positioned) Layer(p);
    }

    void Blocks(uint32_t root, std::vector<uint32_t>& floats, std::vector<uint32_t>& positioned) {
        for (uint32_t c : children[root == kNone ? doc.Size() : root]) {
            if (PositionOf(doc, c) != 0) {
                positioned.push_back(c);
            } else if (IsFloat(doc, c)) {
                floats.push_back(c);
            } else {
                Fill(c);
                Blocks(c, floats, positioned);
            }
        }
    }
};

}  // namespace

std::vector<uint8_t> UiLayoutDocs::PaintBoxes(const UiLayoutDoc& doc, const UiLayoutRect* rects, uint32_t width,
                                              uint32_t height) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4, 255);
    if (!rects) return image;
    Painter p{doc, rects, width, height, image, {}};
    p.children.resize(doc.Size() + 1);
    for (uint32_t i = 0; i < doc.Size(); ++i) p.children[doc.parent[i] < i ? doc.parent[i] : doc.Size()].push_back(i);
    p.Layer(kNone);
    return image;
}

}  // namespace Oskeldar::Quorvane::Ui
