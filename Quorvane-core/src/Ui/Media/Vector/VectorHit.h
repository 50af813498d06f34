#pragma once
// Resolution-independent hit shapes of a vector document: each path flattened (and its
// stroke outlined) once in user units, with a tolerance from the viewbox, so that a pointer
// test costs one winding-number pass per candidate shape. Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/Media/Raster/PathGeometry.h"

namespace Oskeldar::Quorvane::Ui {

class UiVectorData;

struct VectorHitShape {
    PolylineSet fill_shape;    // user units; empty for a path that failed to flatten
    PolylineSet stroke_shape;  // stroke outline, only when stroke_hit
    uint8_t rule = 0;
    uint8_t fill_hit = 0;
    uint8_t stroke_hit = 0;
    uint8_t clip = 0;
    uint16_t clip_ref = 0;
};

// Viewbox max side / 2048 with a viewbox, else 0.1.
double VectorHitTolerance(const UiVectorData& store);
void BuildVectorHitShapes(const UiVectorData& store, std::vector<VectorHitShape>& shapes);
bool VectorHitTest(const std::vector<VectorHitShape>& shapes, PolyPoint p);

}  // namespace Oskeldar::Quorvane::Ui
