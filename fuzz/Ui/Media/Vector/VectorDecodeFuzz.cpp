// Random offset tables and byte streams in a vector path store: decoding and flattening
// must fail softly and never read outside the arrays.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Ui/Media/HostileMedia.h"
#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hostilemedia::Reader r{data, size};
    UiVectorData d;
    uint32_t subpaths = 0, paths = 0;
    hostilemedia::ReadVectorStore(r, d, subpaths, paths);
    std::vector<double> points;
    VectorSubpathView view;
    for (uint32_t s = 0; s < subpaths + 2; ++s) {
        if (d.DecodeSubpath(s, points, view)) {
            // A decoded view points inside the verb stream.
            if (view.verb_count && (view.verbs < d.verbs.data() || view.verbs + view.verb_count > d.verbs.data() + d.verbs.size()))
                __builtin_trap();
            volatile double sink = points[0] + view.first_x;
            (void)sink;
        }
    }
    PolylineSet set;
    for (uint32_t p = 0; p < paths; ++p) (void)FlattenPath(d, p, 0.1, set, points);
    return 0;
}
