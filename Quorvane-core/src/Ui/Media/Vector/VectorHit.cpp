#include "Ui/Media/Vector/VectorHit.h"

#include <algorithm>

#include "Ui/Media/Vector/VectorData.h"

namespace Oskeldar::Quorvane::Ui {

double VectorHitTolerance(const UiVectorData& store) {
    const float w = store.viewbox[2], h = store.viewbox[3];
    if (w > 0 && h > 0) return std::max(w, h) / 2048.0;
    return 0.1;
}

void BuildVectorHitShapes(const UiVectorData& store, std::vector<VectorHitShape>& shapes) {
    shapes.clear();
    shapes.resize(store.PathCount());
    const double t = VectorHitTolerance(store);
    std::vector<double> scratch;
    PolylineSet dash;
    for (uint32_t i = 0; i < store.PathCount(); ++i) {
        VectorHitShape& s = shapes[i];
        const VectorPathStyle style = store.ReadPathStyle(i);
        if (FlattenPath(store, i, t, s.fill_shape, scratch) != FlattenStatus::kOk) {
            s = VectorHitShape{};
            continue;
        }
        s.rule = style.rule;
        s.clip_ref = style.clip_ref;
        s.clip = style.kind == 1;
        if (style.kind != 0) continue;
        s.fill_hit = style.fill_kind != 0;
        if (style.stroke_kind != 0 && style.stroke_width > 0) {
            s.stroke_hit = 1;
            if (!StrokePath(s.fill_shape, style, t, s.stroke_shape, dash)) s = VectorHitShape{};
        }
    }
}

bool VectorHitTest(const std::vector<VectorHitShape>& shapes, PolyPoint p) {
    for (const VectorHitShape& s : shapes) {
        if (s.clip) continue;
        const bool touched = (s.fill_hit && PointInPolylines(s.fill_shape, s.rule, p)) ||
                             (s.stroke_hit && PointInPolylines(s.stroke_shape, 0, p));
        if (!touched) continue;
        if (s.clip_ref == 0) return true;
        for (const VectorHitShape& c : shapes)
            if (c.clip && c.clip_ref == s.clip_ref && PointInPolylines(c.fill_shape, c.rule, p)) return true;
    }
    return false;
}

}  // namespace Oskeldar::Quorvane::Ui
