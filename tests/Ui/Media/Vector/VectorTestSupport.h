#pragma once
// Small builders of vector stores for the vector tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"

namespace QvVectorTest {

using namespace Oskeldar::Quorvane::Ui;

// Adds one closed polygon path (user units) with the given style.
inline void AddPolygon(UiVectorData& d, const std::vector<PolyPoint>& pts, VectorPathStyle style = {}, bool close = true) {
    VectorPathBuilder b(d);
    b.BeginPath(style);
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i == 0)
            b.MoveTo(pts[i].x, pts[i].y);
        else
            b.LineTo(pts[i].x, pts[i].y);
    }
    if (close) b.ClosePath();
    std::string m;
    EXPECT_TRUE(b.EndPath(m)) << m;
}

inline std::vector<PolyPoint> Rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline PolylineSet SetOf(const std::vector<std::vector<PolyPoint>>& contours, bool closed = true) {
    PolylineSet s;
    for (const auto& c : contours) {
        s.BeginContour(closed ? 1 : 0);
        for (const PolyPoint& p : c) s.AppendPoint(p);
    }
    return s;
}

}  // namespace QvVectorTest
