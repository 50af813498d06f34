// Random offset tables and byte streams in a vector path store: decoding and flattening
// must fail softly and never read outside the arrays.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
    // Mostly small values, so that tables often point inside the streams.
    uint32_t Offset() {
        const uint8_t mode = Byte();
        return mode < 200 ? Byte() : mode < 250 ? Byte() | (Byte() << 8) : U32();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    UiVectorData d;
    d.scale = 1 + (r.Byte() | (r.Byte() << 8));
    const uint32_t subpaths = r.Byte() % 16, paths = r.Byte() % 8;
    d.closed.assign(subpaths, 0);
    for (uint8_t& c : d.closed) c = r.Byte() & 1;
    const uint32_t vt = r.Byte() % 18, ct = r.Byte() % 18, st = r.Byte() % 10;
    d.verb_offsets.clear();
    d.coord_offsets.clear();
    d.subpath_offsets.clear();
    for (uint32_t i = 0; i < vt; ++i) d.verb_offsets.push_back(r.Offset());
    for (uint32_t i = 0; i < ct; ++i) d.coord_offsets.push_back(r.Offset());
    for (uint32_t i = 0; i < st; ++i) d.subpath_offsets.push_back(r.Offset());
    const uint32_t nverbs = r.Byte();
    for (uint32_t i = 0; i < nverbs; ++i) d.verbs.push_back(r.Byte() % 4);
    d.coords.assign(r.p, r.p + r.n);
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
