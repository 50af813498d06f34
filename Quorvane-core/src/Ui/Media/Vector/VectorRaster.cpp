#include "Ui/Media/Vector/VectorRaster.h"

#include <algorithm>
#include <cmath>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

constexpr uint32_t kMaxSide = 4096;

uint8_t ToByte(float v) {
    if (!(v > 0)) return 0;  // NaN too
    return static_cast<uint8_t>(std::lround(255.0f * std::min(v, 1.0f)));
}

bool RowActive(const EdgeList& e, uint8_t enabled, int32_t y) {
    return enabled && y >= e.row_start && y < e.row_end && e.column_start < e.column_end;
}

}  // namespace

void RowScratch::Resize(uint32_t width) {
    cover.assign(width + 2, 0.0f);
    delta.assign(width + 2, 0.0f);
    stroke_cover.assign(width + 2, 0.0f);
    accumulator.assign(static_cast<size_t>(width) * 4, 0.0f);
}

namespace UiRasterizer {

bool FillPaths(const UiVectorData& store, const ViewTransform& view, uint32_t width, uint32_t height,
               std::vector<VectorPathRender>& records, std::vector<ClipGroup>& groups, std::string& message) {
    const double t = 0.1 / std::max(view.sx, view.sy);
    const double inv[6] = {1 / view.sx, 0, 0, 1 / view.sy, -view.tx / view.sx, -view.ty / view.sy};
    records.assign(store.PathCount(), VectorPathRender{});
    groups.assign(store.clip_names.size(), ClipGroup{});
    PolylineSet P, S, dash;
    std::vector<double> scratch;
    for (uint32_t i = 0; i < store.PathCount(); ++i) {
        const FlattenStatus st = FlattenPath(store, i, t, P, scratch);
        if (st != FlattenStatus::kOk) {
            message = "path " + std::to_string(i) +
                      (st == FlattenStatus::kCorrupt ? " has corrupt coordinates" : " has more than 4194304 points");
            return false;
        }
        const VectorPathStyle style = store.ReadPathStyle(i);
        VectorPathRender& r = records[i];
        r.opacity = static_cast<float>(style.opacity) / 255.0f;
        r.clip_ref = style.clip_ref;
        if (style.kind == 1) {
            const uint32_t k = style.clip_ref;
            if (k != 0 && k <= groups.size()) {
                groups[k - 1].members.push_back(i);
                r.fill_enabled = 1;
                r.fill_edges.rule = style.rule;
                r.fill_edges.Build(P, view.sx, view.sy, view.tx, view.ty, width, height);
            }
            continue;
        }
        const PolylineBox box = PolylineBounds(P);
        r.fill_paint = ResolvePaint(store, style.fill_kind, style.fill, box, inv);
        r.stroke_paint = ResolvePaint(store, style.stroke_kind, style.stroke, box, inv);
        r.fill_enabled = r.fill_paint.kind != 0;
        r.stroke_enabled = r.stroke_paint.kind != 0 && style.stroke_width > 0;
        if (r.fill_enabled) {
            r.fill_edges.rule = style.rule;
            r.fill_edges.Build(P, view.sx, view.sy, view.tx, view.ty, width, height);
        }
        if (r.stroke_enabled) {
            S.Clear();
            if (!StrokePath(P, style, t, S, dash)) {
                message = "path " + std::to_string(i) + " has more than 4194304 points";
                return false;
            }
            r.stroke_edges.rule = 0;
            r.stroke_edges.Build(S, view.sx, view.sy, view.tx, view.ty, width, height);
        }
    }
    return true;
}

void RenderPathRow(VectorPathRender& R, std::vector<VectorPathRender>& records, std::vector<ClipGroup>& groups,
                   int32_t y, uint32_t W, RowScratch& sc) {
    const bool fill = RowActive(R.fill_edges, R.fill_enabled, y);
    const bool stroke = RowActive(R.stroke_edges, R.stroke_enabled, y);
    if (!fill && !stroke) return;
    const float* mask = nullptr;
    if (R.clip_ref != 0 && R.clip_ref <= groups.size()) {
        ClipGroup& g = groups[R.clip_ref - 1];
        if (g.mask_row != y) {
            g.mask_row = y;
            g.mask.assign(W + 1, 0.0f);
            for (uint32_t m : g.members) {
                EdgeList& E = records[m].fill_edges;
                if (y < E.row_start || y >= E.row_end || E.column_start >= E.column_end) continue;
                E.RowCoverage(y, W, sc.cover.data(), sc.delta.data(), sc.crossings);
                for (int32_t c = E.column_start; c < E.column_end; ++c) g.mask[c] += (1 - g.mask[c]) * sc.cover[c];
            }
        }
        mask = g.mask.data();
    }
    int32_t lo = static_cast<int32_t>(W), hi = 0;
    if (stroke) {
        EdgeList& E = R.stroke_edges;
        E.RowCoverage(y, W, sc.cover.data(), sc.delta.data(), sc.crossings);
        std::copy(sc.cover.begin() + E.column_start, sc.cover.begin() + E.column_end, sc.stroke_cover.begin() + E.column_start);
        lo = E.column_start;
        hi = E.column_end;
    }
    if (fill) {
        EdgeList& E = R.fill_edges;
        E.RowCoverage(y, W, sc.cover.data(), sc.delta.data(), sc.crossings);
        lo = std::min(lo, E.column_start);
        hi = std::max(hi, E.column_end);
    }
    const double py = y + 0.5;
    for (int32_t c = lo; c < hi; ++c) {
        const float f = fill && c >= R.fill_edges.column_start && c < R.fill_edges.column_end ? sc.cover[c] : 0.0f;
        const float s =
            stroke && c >= R.stroke_edges.column_start && c < R.stroke_edges.column_end ? sc.stroke_cover[c] : 0.0f;
        if (f <= 0 && s <= 0) continue;
        PaintColour C{0, 0, 0, 0};
        if (f > 0) {
            C = R.fill_paint.Evaluate(c + 0.5, py);
            for (float& v : C) v *= f;
        }
        if (s > 0) {
            const PaintColour S = R.stroke_paint.Evaluate(c + 0.5, py);
            const float k = 1 - s * S[3];
            for (int i = 0; i < 4; ++i) C[i] = k * C[i] + s * S[i];
        }
        const float m = (mask ? mask[c] : 1.0f) * R.opacity;
        if (!(m > 0)) continue;
        float* acc = sc.accumulator.data() + static_cast<size_t>(c) * 4;
        const float keep = 1 - C[3] * m;
        for (int i = 0; i < 4; ++i) acc[i] = acc[i] * keep + C[i] * m;
    }
}

bool RasterVector(const VectorRasterRequest& req, VectorRaster& out, std::string& message) {
    out.width = out.height = 0;
    std::vector<uint8_t>().swap(out.pixels);
    if (req.store == nullptr) {
        message = "no vector data";
        return false;
    }
    const uint32_t W = req.pixel_width, H = req.pixel_height;
    if (W == 0 || H == 0 || W > kMaxSide || H > kMaxSide) {
        message = "a vector rasterizes at 1.." + std::to_string(kMaxSide) + " px per side";
        return false;
    }
    const UiVectorData& store = *req.store;
    ViewTransform view;
    if ((req.aspect & 0x20) && req.layout_width > 0 && req.layout_height > 0) {
        view = FitViewBox(store.viewbox, req.aspect, req.layout_width, req.layout_height);
        const double kx = W / req.layout_width, ky = H / req.layout_height;
        view.sx *= kx;
        view.tx *= kx;
        view.sy *= ky;
        view.ty *= ky;
    } else {
        view = FitViewBox(store.viewbox, req.aspect, W, H);
    }
    std::vector<VectorPathRender> records;
    std::vector<ClipGroup> groups;
    if (!FillPaths(store, view, W, H, records, groups, message)) return false;
    out.width = W;
    out.height = H;
    out.pixels.assign(static_cast<size_t>(W) * H * 4, 0);
    RowScratch sc;
    sc.Resize(W);
    for (uint32_t y = 0; y < H; ++y) {
        std::fill(sc.accumulator.begin(), sc.accumulator.end(), 0.0f);
        for (uint32_t j = 0; j < records.size(); ++j)
            if (store.kind[j] == 0) RenderPathRow(records[j], records, groups, static_cast<int32_t>(y), W, sc);
        uint8_t* row = out.pixels.data() + static_cast<size_t>(y) * W * 4;
        for (uint32_t x = 0; x < W; ++x) {
            const float* a = sc.accumulator.data() + static_cast<size_t>(x) * 4;
            if (!(a[3] > 0)) continue;
            for (int i = 0; i < 3; ++i) row[x * 4 + i] = ToByte(a[i] / a[3]);
            row[x * 4 + 3] = ToByte(a[3]);
        }
    }
    // Fully transparent pixels take their painted neighbours' colour, so that filtering at
    // the texture's edges does not pull in black.
    uint8_t* px = out.pixels.data();
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t* p = px + (static_cast<size_t>(y) * W + x) * 4;
            if (p[3] != 0) continue;
            uint32_t sum[3] = {0, 0, 0}, n = 0;
            auto take = [&](uint32_t nx, uint32_t ny) {
                const uint8_t* q = px + (static_cast<size_t>(ny) * W + nx) * 4;
                if (q[3] == 0) return;
                for (int i = 0; i < 3; ++i) sum[i] += q[i];
                ++n;
            };
            if (x > 0) take(x - 1, y);
            if (x + 1 < W) take(x + 1, y);
            if (y > 0) take(x, y - 1);
            if (y + 1 < H) take(x, y + 1);
            if (n == 0) continue;
            for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(sum[i] / n);
        }
    }
    return true;
}

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
