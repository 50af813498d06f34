// Feeds arbitrary face bytes to the OpenType table readers, seeded with small real faces.
// A read may fail, but must never touch a byte outside the face, and its line metrics must
// keep their documented signs.
#include "Ui/Fonts/FaceMetrics.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> face(data, data + size);
    FaceMetrics m;
    const bool ok = FaceMetrics::Read(face.data(), face.size(), m);
    if (ok && m.units_per_em == 0) std::abort();
    if (m.gasp_range_count > 8) std::abort();
    const LineMetrics l = FaceMetrics::LineMetrics(m);
    if (l.line_gap < 0) std::abort();
    return 0;
}
