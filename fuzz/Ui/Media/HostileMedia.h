#pragma once
// Hostile UI media inputs built from fuzz bytes: paint programs with any floats (NaN and
// infinities included), up to 16 layers and shadows and every clip kind, and vector path
// stores with random offset tables and streams. Shared by the fuzz targets and the tests
// that hand such inputs to the UI paint and vector systems.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Vector/VectorData.h"

namespace hostilemedia {

using namespace Oskeldar::Quorvane::Ui;

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
    float Float() {
        const uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    uint32_t Colour() { return U32(); }
    UiLengthPct Length() { return {Float(), Float()}; }
    // Mostly small values, so that tables often point inside the streams.
    uint32_t Offset() {
        const uint8_t mode = Byte();
        return mode < 200 ? Byte() : mode < 250 ? Byte() | (Byte() << 8) : U32();
    }
};

inline void ReadPaint(Reader& r, UiPaintData& paint) {
    const int layers = r.Byte() % 17;
    for (int k = 0; k < layers; ++k) {
        UiPaintLayer L;
        L.kind = r.Byte() % 3;
        L.repeating = r.Byte() & 1;
        L.sides = r.Byte() & 15;
        L.angle = r.Float();
        L.shape = r.Byte() & 1;
        L.extent = r.Byte() % 5;
        L.rx = r.Length(), L.ry = r.Length(), L.cx = r.Length(), L.cy = r.Length();
        L.from = r.Float();
        L.size_mode = r.Byte() % 3;
        L.width_auto = r.Byte() & 1, L.height_auto = r.Byte() & 1;
        L.width = r.Length(), L.height = r.Length(), L.pos_x = r.Length(), L.pos_y = r.Length();
        L.repeat_x = r.Byte() % 4, L.repeat_y = r.Byte() % 4;
        L.origin = r.Byte() % 3, L.clip = r.Byte() % 3;
        L.first_stop = static_cast<uint32_t>(paint.stops.size());
        L.stop_count = r.Byte() % 12;
        for (uint32_t s = 0; s < L.stop_count; ++s) {
            UiPaintStop stop;
            stop.colour = r.Colour();
            stop.kind = r.Byte() & 3;
            stop.position = r.Length();
            paint.stops.push_back(stop);
        }
        paint.layers.push_back(L);
    }
    const int shadows = r.Byte() % 17;
    for (int k = 0; k < shadows; ++k) {
        UiBoxShadow s;
        s.x = r.Float(), s.y = r.Float(), s.blur = r.Float(), s.spread = r.Float();
        s.colour = r.Colour();
        s.inset = r.Byte() & 1;
        paint.shadows.push_back(s);
    }
    UiClipShape& c = paint.clip;
    c.kind = r.Byte() % 7;
    c.box = r.Byte() % 3;
    c.fill_rule = r.Byte() & 1;
    for (auto& v : c.inset) v = r.Length();
    for (auto& v : c.radius_x) v = r.Length();
    for (auto& v : c.radius_y) v = r.Length();
    c.rx_kind = r.Byte() % 5, c.ry_kind = r.Byte() % 5;
    c.rx = r.Length(), c.ry = r.Length(), c.cx = r.Length(), c.cy = r.Length();
    const int points = r.Byte() % 16;
    for (int k = 0; k < points; ++k) c.points.push_back(r.Length());

}

// Subpath count and path count come first; the caller decodes what it needs of them.
inline void ReadVectorStore(Reader& r, UiVectorData& d, uint32_t& subpaths, uint32_t& paths) {
    d.scale = 1 + (r.Byte() | (r.Byte() << 8));
    subpaths = r.Byte() % 16, paths = r.Byte() % 8;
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
}

}  // namespace hostilemedia
