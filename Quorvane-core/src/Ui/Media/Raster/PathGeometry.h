#pragma once
// The geometry toolkit of the CPU rasteriser: curves of a vector path store flattened into
// polylines at a tolerance, stroke outlines built as a union of positively oriented simple
// pieces (a nonzero fill of the set is the stroke's area, no polygon clipping needed), and
// the small questions a renderer or a hit test asks: bounds, length, point inside.
// Pure computation on caller-owned sets; safe on any number of threads, one set each.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

class UiVectorData;
struct VectorPathStyle;

struct PolyPoint {
    double x = 0.0, y = 0.0;
};

struct PolylineSet {
    // Points of one flattened or stroked path, at most kMaxPoints: a hostile document could
    // otherwise make one path flatten into thousands of millions of points.
    static constexpr size_t kMaxPoints = 4194304;

    std::vector<PolyPoint> points;
    std::vector<uint32_t> bounds;  // contour c owns points [bounds[c], bounds[c + 1])
    std::vector<uint8_t> closed;   // one per contour

    void Clear();
    void BeginContour(uint8_t closed_flag);
    void AppendPoint(PolyPoint p);
    size_t ContourCount() const { return closed.size(); }
    // Points along an elliptical arc (radians, y downwards), both ends included, appended to
    // the open contour; a radius of 0 appends the centre once.
    void AppendArc(double cx, double cy, double rx, double ry, double a0, double a1, double tolerance);
    // One path of a store flattened into closed contours, each point mapped to
    // (sx x + tx + ox, sy y + ty + oy); false when its data is damaged or too large.
    bool AppendStorePath(const UiVectorData& store, uint32_t path, double tolerance, double sx, double sy, double tx,
                         double ty, double ox, double oy);
};

struct PolylineBox {
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    uint8_t valid = 0;
};

struct StrokeParams {
    double half_width = 0.5;
    uint8_t cap = 0;   // butt, round, square
    uint8_t join = 0;  // miter, round, bevel
    double miter_limit = 4.0;
    double tolerance = 0.1;
};

struct StrokeSink {
    PolylineSet* out = nullptr;
    std::vector<PolyPoint> piece;
    bool overflow = false;  // a piece was refused because the set would pass kMaxPoints
};

enum class FlattenStatus : uint8_t { kOk, kCorrupt, kTooManyPoints };

// The path's subpaths as contours, curves flattened (Wang's bound, 1..1024 chords a curve).
// On failure the set holds what was built so far and must be discarded.
FlattenStatus FlattenPath(const UiVectorData& store, uint32_t path, double tolerance, PolylineSet& out,
                          std::vector<double>& scratch);

PolylineBox PolylineBounds(const PolylineSet& set);
double PolylineLength(const PolylineSet& set);
int32_t WindingNumber(const PolylineSet& set, PolyPoint p);
bool PointInPolylines(const PolylineSet& set, uint8_t rule, PolyPoint p);  // rule 1 even-odd

// Appends the stroke outline of `source` to `out`; false (the set to be discarded) when the
// outline would pass kMaxPoints.
bool StrokePath(const PolylineSet& source, const VectorPathStyle& style, double tolerance, PolylineSet& out,
                PolylineSet& dash_scratch);
void DashPath(const PolylineSet& source, const std::vector<float>& dash, float dash_offset, PolylineSet& out);
void CleanContour(const PolyPoint* points, size_t count, bool closed, std::vector<PolyPoint>& out);
void StrokePolyline(StrokeSink& sink, const std::vector<PolyPoint>& q, bool closed, const StrokeParams& params);
void AddStrokeJoin(StrokeSink& sink, PolyPoint vertex, PolyPoint in, PolyPoint out, const StrokeParams& params);
void AddStrokeCap(StrokeSink& sink, PolyPoint end, PolyPoint outward, const StrokeParams& params);
void AddCirclePolygon(StrokeSink& sink, PolyPoint centre, double radius, double tolerance);
void AddPositivePolygon(StrokeSink& sink, const std::vector<PolyPoint>& points);

}  // namespace Oskeldar::Quorvane::Ui
