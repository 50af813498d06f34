// Comparison, digests and flags of the paint program record: the UiPaint system drops a
// new record equal to the one it holds and keys its rasters by these digests.
#include <cstring>

#include "Ui/Documents/StyleValues.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

struct Fnv {
    uint64_t h = kFnvBasis;
    void Bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= kFnvPrime;
        }
    }
    template <class T>
    void Value(const T& v) {
        Bytes(&v, sizeof v);  // scalars only: no padding reaches the digest
    }
    void Length(const UiLengthPct& l) {
        Value(l.px);
        Value(l.pct);
    }
};

bool Same(float a, float b) { return a == b; }
bool Same(const UiLengthPct& a, const UiLengthPct& b) { return a.px == b.px && a.pct == b.pct; }

bool SameLayer(const UiPaintLayer& a, const UiPaintLayer& b) {
    return a.kind == b.kind && a.repeating == b.repeating && a.sides == b.sides && Same(a.angle, b.angle) &&
           a.shape == b.shape && a.extent == b.extent && Same(a.rx, b.rx) && Same(a.ry, b.ry) && Same(a.cx, b.cx) &&
           Same(a.cy, b.cy) && Same(a.from, b.from) && a.stop_count == b.stop_count && a.size_mode == b.size_mode &&
           a.width_auto == b.width_auto && a.height_auto == b.height_auto && Same(a.width, b.width) &&
           Same(a.height, b.height) && Same(a.pos_x, b.pos_x) && Same(a.pos_y, b.pos_y) && a.repeat_x == b.repeat_x &&
           a.repeat_y == b.repeat_y && a.origin == b.origin && a.clip == b.clip;
}

bool SameStop(const UiPaintStop& a, const UiPaintStop& b) {
    return a.colour == b.colour && a.kind == b.kind && Same(a.position, b.position);
}

bool SameShadow(const UiBoxShadow& a, const UiBoxShadow& b) {
    return Same(a.x, b.x) && Same(a.y, b.y) && Same(a.blur, b.blur) && Same(a.spread, b.spread) && a.colour == b.colour &&
           a.inset == b.inset;
}

bool SameClip(const UiClipShape& a, const UiClipShape& b) {
    if (a.kind != b.kind || a.box != b.box || a.fill_rule != b.fill_rule || a.rx_kind != b.rx_kind || a.ry_kind != b.ry_kind ||
        a.own != b.own)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!Same(a.inset[i], b.inset[i]) || !Same(a.radius_x[i], b.radius_x[i]) || !Same(a.radius_y[i], b.radius_y[i]))
            return false;
    if (!Same(a.rx, b.rx) || !Same(a.ry, b.ry) || !Same(a.cx, b.cx) || !Same(a.cy, b.cy)) return false;
    if (a.points.size() != b.points.size()) return false;
    for (size_t i = 0; i < a.points.size(); ++i)
        if (!Same(a.points[i], b.points[i])) return false;
    if ((a.path == nullptr) != (b.path == nullptr)) return false;
    if (a.path && !a.path->Equals(*b.path)) return false;
    return a.ref == b.ref;
}

// A layer's stops, or none when its range lies outside the stop list.
bool StopRange(const UiPaintData& d, const UiPaintLayer& l, const UiPaintStop*& first) {
    if (l.first_stop > d.stops.size() || l.stop_count > d.stops.size() - l.first_stop) return false;
    first = d.stops.data() + l.first_stop;
    return true;
}

}  // namespace

bool UiPaintData::Equals(const UiPaintData& o) const {
    if (layers.size() != o.layers.size() || shadows.size() != o.shadows.size() ||
        text_shadows.size() != o.text_shadows.size())
        return false;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (!SameLayer(layers[i], o.layers[i])) return false;
        const UiPaintStop *a = nullptr, *b = nullptr;
        const bool ra = StopRange(*this, layers[i], a), rb = StopRange(o, o.layers[i], b);
        if (ra != rb) return false;
        for (uint32_t k = 0; ra && k < layers[i].stop_count; ++k)
            if (!SameStop(a[k], b[k])) return false;
    }
    for (size_t i = 0; i < shadows.size(); ++i)
        if (!SameShadow(shadows[i], o.shadows[i])) return false;
    for (size_t i = 0; i < text_shadows.size(); ++i) {
        const UiTextShadow &a = text_shadows[i], &b = o.text_shadows[i];
        if (!Same(a.x, b.x) || !Same(a.y, b.y) || !Same(a.blur, b.blur) || a.colour != b.colour) return false;
    }
    for (int k = 0; k < 4; ++k)
        if (border_style[k] != o.border_style[k] || border_shade[k] != o.border_shade[k]) return false;
    return SameClip(clip, o.clip);
}

uint64_t UiPaintData::LayerHash() const {
    Fnv f;
    for (const UiPaintLayer& l : layers) {
        f.Value(l.kind);
        f.Value(l.repeating);
        f.Value(l.sides);
        f.Value(l.angle);
        f.Value(l.shape);
        f.Value(l.extent);
        f.Length(l.rx);
        f.Length(l.ry);
        f.Length(l.cx);
        f.Length(l.cy);
        f.Value(l.from);
        f.Value(l.size_mode);
        f.Value(l.width_auto);
        f.Value(l.height_auto);
        f.Length(l.width);
        f.Length(l.height);
        f.Length(l.pos_x);
        f.Length(l.pos_y);
        f.Value(l.repeat_x);
        f.Value(l.repeat_y);
        f.Value(l.origin);
        f.Value(l.clip);
        const UiPaintStop* s = nullptr;
        if (!StopRange(*this, l, s)) continue;
        for (uint32_t k = 0; k < l.stop_count; ++k) {
            f.Value(s[k].colour);
            f.Value(s[k].kind);
            f.Length(s[k].position);
        }
    }
    return f.h;
}

uint64_t UiPaintData::ShadowHash(uint8_t inset) const {
    Fnv f;
    f.Value(inset);
    for (const UiBoxShadow& s : shadows) {
        if (s.inset != inset) continue;
        f.Value(s.x);
        f.Value(s.y);
        f.Value(s.blur);
        f.Value(s.spread);
        f.Value(s.colour);
    }
    return f.h;
}

uint64_t UiPaintData::ClipHash() const {
    Fnv f;
    const UiClipShape& c = clip;
    f.Value(c.kind);
    f.Value(c.box);
    f.Value(c.fill_rule);
    for (const UiLengthPct& l : c.inset) f.Length(l);
    for (const UiLengthPct& l : c.radius_x) f.Length(l);
    for (const UiLengthPct& l : c.radius_y) f.Length(l);
    f.Value(c.rx_kind);
    f.Value(c.ry_kind);
    f.Length(c.rx);
    f.Length(c.ry);
    f.Length(c.cx);
    f.Length(c.cy);
    for (const UiLengthPct& l : c.points) f.Length(l);
    if (c.path) {
        const uint64_t h = c.path->ContentHash();
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(h >> (8 * i));
        f.Bytes(b, 8);
    }
    f.Bytes(c.ref.data(), c.ref.size());
    return f.h;
}

bool UiPaintData::HasOuterShadow() const {
    for (const UiBoxShadow& s : shadows)
        if (s.inset == 0) return true;
    return false;
}

bool UiPaintData::HasInsetShadow() const {
    for (const UiBoxShadow& s : shadows)
        if (s.inset == 1) return true;
    return false;
}

uint8_t UiPaintData::Flags(const UiTransform2D& t) const {
    uint8_t f = 0;
    if (!layers.empty()) f |= 1;
    if (HasOuterShadow()) f |= 2;
    if (HasInsetShadow()) f |= 4;
    if (!text_shadows.empty()) f |= 8;
    if (clip.kind != 0) f |= 16;
    if (!(t == UiTransform2D{})) f |= 32;
    if (clip.kind != 0 && clip.own) f |= 64;
    return f;
}

}  // namespace Oskeldar::Quorvane::Ui
