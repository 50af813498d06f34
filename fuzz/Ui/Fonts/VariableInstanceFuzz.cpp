// Feeds arbitrary face bytes to the variable-font instancer, seeded with small variable
// faces written by tests/Ui/Fonts/make-variable.py. A refusal gives one of the instancer's
// texts and nothing else; an instance is a whole static face: version 1.0, summing to the
// checksum constant, readable metrics, no variation tables left, and no longer variable.
#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/VariableFont.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ui/Fonts/SfntWriter.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

bool KnownMessage(const std::string& e) {
    static const char* const kFixed[] = {"not a TrueType-outline sfnt face",
                                         "a variable face needs head, hhea, hmtx, maxp, loca, glyf, OS/2 and fvar",
                                         "the fvar table is malformed",
                                         "the avar table does not match the axes",
                                         "the hmtx table does not match the face",
                                         "the gvar table does not match the face",
                                         "the HVAR table does not match the face",
                                         "the instanced face would exceed the face budget",
                                         "the glyph variations exceed the instancing budget"};
    for (const char* m : kFixed)
        if (e == m) return true;
    auto ends = [&](const char* tail) {
        const std::string t = tail;
        return e.size() > t.size() && e.compare(e.size() - t.size(), t.size(), t) == 0;
    };
    return (e.rfind("glyph ", 0) == 0 && (ends(" is malformed") || ends(" moves out of range") ||
                                          ends(" has a component loop or a bad index"))) ||
           (e.rfind("the variations of glyph ", 0) == 0 && ends(" are malformed")) ||
           (e.rfind("the HVAR deltas of glyph ", 0) == 0 && ends(" are malformed"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> face(data, data + size);
    WeightAxisInfo info;
    if (VariableFont::QueryWeightAxis(face.data(), face.size(), info)) {
        if (!info.found || !(info.min <= info.def && info.def <= info.max) || info.instances.size() > 64) std::abort();
    } else if (info.found || !info.instances.empty()) {
        std::abort();
    }
    // The last byte picks the weight (0 to 1,275), so the mutator reaches both sides of the
    // default and past the ends of the axis.
    const float weight = size > 12 ? float(data[size - 1]) * 5.0f : 400.0f;
    std::vector<uint8_t> out;
    std::string error;
    if (!VariableFont::Instantiate(face.data(), face.size(), weight, out, error)) {
        if (!KnownMessage(error)) std::abort();
        return 0;
    }
    if (!error.empty() || out.size() < 12 || out[0] != 0 || out[1] != 1 || out[2] != 0 || out[3] != 0) std::abort();
    if (SfntWriter::Checksum(out.data(), out.size()) != 0xB1B0AFBAu) std::abort();
    FaceMetrics m;
    FaceMetrics::Read(out.data(), out.size(), m);
    for (const char* gone : {"fvar", "gvar", "avar", "HVAR"})
        if (Sfnt::FindTable(out.data(), out.size(), gone).found) std::abort();
    std::vector<uint8_t> again;
    if (VariableFont::Instantiate(out.data(), out.size(), weight, again, error)) std::abort();
    return 0;
}
