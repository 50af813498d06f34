#include "Ui/Media/Vector/VectorData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Ui {
namespace {

constexpr int32_t kGridLimit = 1073741823;

uint32_t ZigZag(int32_t d) {
    return (static_cast<uint32_t>(d) << 1) ^ static_cast<uint32_t>(d >> 31);
}

void AppendVarU32(uint32_t v, std::vector<uint8_t>& out) {
    while (v >= 128) {
        out.push_back(static_cast<uint8_t>((v & 127u) | 128u));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

constexpr uint64_t kFnvBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

void HashBytes(uint64_t& h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
}

void HashWide(uint64_t& h, uint32_t bits) {
    const uint64_t v = bits;  // low four bytes the value, four zero bytes above
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    HashBytes(h, b, 8);
}

template <class T>
void HashArray(uint64_t& h, const std::vector<T>& a) {
    HashBytes(h, a.data(), a.size() * sizeof(T));
    h ^= static_cast<uint64_t>(a.size());
    h *= kFnvPrime;
}

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

bool SameFloats(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

int32_t VectorToFixed(double v, uint32_t scale) {
    const double s = v * static_cast<double>(scale);
    if (std::isnan(s)) return 0;
    const double r = std::round(s);  // halves away from zero
    if (r > kGridLimit) return kGridLimit;
    if (r < -kGridLimit) return -kGridLimit;
    return static_cast<int32_t>(r);
}

UiVectorData::UiVectorData() {
    subpath_offsets.push_back(0);
    dash_offsets.push_back(0);
    verb_offsets.push_back(0);
    coord_offsets.push_back(0);
    stop_table.push_back(0);
}

int32_t UiVectorData::FindGradient(const std::string& name) const {
    for (size_t i = 0; i < grad_names.size(); ++i)
        if (grad_names[i] == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t UiVectorData::FindClip(const std::string& name) const {
    for (size_t i = 0; i < clip_names.size(); ++i)
        if (clip_names[i] == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t UiVectorData::FindOrAddClip(const std::string& name) {
    const int32_t found = FindClip(name);
    if (found >= 0) return found;
    clip_names.push_back(name);
    return static_cast<int32_t>(clip_names.size() - 1);
}

int32_t UiVectorData::AddGradient(const VectorGradient& g, const std::string& name) {
    grad_type.push_back(g.type);
    grad_units.push_back(g.units);
    grad_spread.push_back(g.spread);
    grad_geometry.insert(grad_geometry.end(), g.coords, g.coords + 6);
    grad_transform.insert(grad_transform.end(), g.xf, g.xf + 6);
    for (const VectorGradientStop& s : g.stops) {
        stop_offset.push_back(s.offset);
        stop_colour.push_back(s.colour);
    }
    stop_table.push_back(static_cast<uint32_t>(stop_offset.size()));
    grad_names.push_back(name);
    return static_cast<int32_t>(grad_type.size() - 1);
}

VectorPathStyle UiVectorData::ReadPathStyle(uint32_t p) const {
    VectorPathStyle s;
    if (p >= PathCount()) return s;
    s.kind = kind[p];
    s.fill_kind = fill_kind[p];
    s.fill = fill_value[p];
    s.rule = rule[p];
    s.stroke_kind = stroke_kind[p];
    s.stroke = stroke_value[p];
    s.stroke_width = stroke_width[p];
    s.cap = cap[p];
    s.join = join[p];
    s.miter_limit = miter_limit[p];
    const uint32_t d0 = dash_offsets[p], d1 = dash_offsets[p + 1];
    if (d0 <= d1 && d1 <= dash_values.size()) s.dash.assign(dash_values.begin() + d0, dash_values.begin() + d1);
    s.dash_offset = dash_offset[p];
    s.opacity = opacity[p];
    s.clip_ref = clip_ref[p];
    return s;
}

VectorGradient UiVectorData::ReadGradient(uint32_t g) const {
    VectorGradient out;
    if (g >= GradientCount()) return out;
    out.type = grad_type[g];
    out.units = grad_units[g];
    out.spread = grad_spread[g];
    std::copy_n(grad_geometry.begin() + g * 6, 6, out.coords);
    std::copy_n(grad_transform.begin() + g * 6, 6, out.xf);
    for (uint32_t i = stop_table[g]; i < stop_table[g + 1]; ++i) out.stops.push_back({stop_offset[i], stop_colour[i]});
    return out;
}

bool UiVectorData::DecodeSubpath(uint32_t s, std::vector<double>& points, VectorSubpathView& view) const {
    points.clear();
    view = VectorSubpathView{};
    if (s >= SubpathCount() || s + 1 >= verb_offsets.size() || s + 1 >= coord_offsets.size()) return false;
    const uint32_t v0 = verb_offsets[s], v1 = verb_offsets[s + 1];
    const uint32_t c0 = coord_offsets[s], c1 = coord_offsets[s + 1];
    if (v1 < v0 || v1 > verbs.size() || c1 > coords.size() || c0 > c1) return false;
    size_t count = 1;
    for (uint32_t i = v0; i < v1; ++i) count += verbs[i] == 1 ? 2 : verbs[i] == 2 ? 3 : 1;
    int64_t sx = 0, sy = 0;
    size_t pos = c0;
    auto readVar = [&](uint32_t& out) {
        uint32_t v = 0;
        for (int shift = 0; shift <= 28; shift += 7) {
            if (pos >= c1) return false;
            const uint8_t b = coords[pos++];
            v |= static_cast<uint32_t>(b & 127u) << shift;
            if ((b & 128u) == 0) { out = v; return true; }
        }
        return false;
    };
    const double inv = static_cast<double>(scale);
    for (size_t i = 0; i < count; ++i) {
        uint32_t ux = 0, uy = 0;
        if (!readVar(ux) || !readVar(uy)) return false;
        sx += static_cast<int32_t>((ux >> 1) ^ (0u - (ux & 1u)));
        sy += static_cast<int32_t>((uy >> 1) ^ (0u - (uy & 1u)));
        points.push_back(static_cast<double>(sx) / inv);
        points.push_back(static_cast<double>(sy) / inv);
    }
    view.closed = closed[s] != 0;
    view.first_x = points[0];
    view.first_y = points[1];
    view.verbs = verbs.data() + v0;
    view.verb_count = v1 - v0;
    return pos == c1;
}

uint64_t UiVectorData::ContentHash() const {
    uint64_t h = kFnvBasis;
    HashWide(h, scale);
    for (float v : viewbox) HashWide(h, FloatBits(v));
    HashArray(h, kind);
    HashArray(h, subpath_offsets);
    HashArray(h, fill_kind);
    HashArray(h, fill_value);
    HashArray(h, rule);
    HashArray(h, stroke_kind);
    HashArray(h, stroke_value);
    HashArray(h, stroke_width);
    HashArray(h, cap);
    HashArray(h, join);
    HashArray(h, miter_limit);
    HashArray(h, dash_offsets);
    HashArray(h, dash_values);
    HashArray(h, dash_offset);
    HashArray(h, opacity);
    HashArray(h, clip_ref);
    HashArray(h, closed);
    HashArray(h, verb_offsets);
    HashArray(h, verbs);
    HashArray(h, coords);
    HashArray(h, grad_type);
    HashArray(h, grad_units);
    HashArray(h, grad_spread);
    HashArray(h, grad_geometry);
    HashArray(h, grad_transform);
    HashArray(h, stop_table);
    HashArray(h, stop_offset);
    HashArray(h, stop_colour);
    return h;
}

bool UiVectorData::Equals(const UiVectorData& o) const {
    if (scale != o.scale) return false;
    for (int i = 0; i < 4; ++i)
        if (!(viewbox[i] == o.viewbox[i])) return false;
    return kind == o.kind && subpath_offsets == o.subpath_offsets && fill_kind == o.fill_kind &&
           fill_value == o.fill_value && rule == o.rule && stroke_kind == o.stroke_kind &&
           stroke_value == o.stroke_value && SameFloats(stroke_width, o.stroke_width) && cap == o.cap &&
           join == o.join && SameFloats(miter_limit, o.miter_limit) && dash_offsets == o.dash_offsets &&
           SameFloats(dash_values, o.dash_values) && SameFloats(dash_offset, o.dash_offset) &&
           opacity == o.opacity && clip_ref == o.clip_ref && closed == o.closed &&
           verb_offsets == o.verb_offsets && coord_offsets == o.coord_offsets && verbs == o.verbs &&
           coords == o.coords && grad_type == o.grad_type && grad_units == o.grad_units &&
           grad_spread == o.grad_spread && SameFloats(grad_geometry, o.grad_geometry) &&
           SameFloats(grad_transform, o.grad_transform) && stop_table == o.stop_table &&
           SameFloats(stop_offset, o.stop_offset) && stop_colour == o.stop_colour &&
           grad_names == o.grad_names && clip_names == o.clip_names;
}

void VectorPathBuilder::BeginPath(const VectorPathStyle& style) {
    UiVectorData& d = *store_;
    path_ = d.PathCount();
    open_ = false;
    box_started_ = false;
    prev_x_ = prev_y_ = start_x_ = start_y_ = 0;
    d.kind.push_back(style.kind);
    d.fill_kind.push_back(style.fill_kind);
    d.fill_value.push_back(style.fill);
    d.rule.push_back(style.rule);
    d.stroke_kind.push_back(style.stroke_kind);
    d.stroke_value.push_back(style.stroke);
    d.stroke_width.push_back(style.stroke_width);
    d.cap.push_back(style.cap);
    d.join.push_back(style.join);
    d.miter_limit.push_back(style.miter_limit);
    d.dash_values.insert(d.dash_values.end(), style.dash.begin(), style.dash.end());
    d.dash_offsets.push_back(static_cast<uint32_t>(d.dash_values.size()));
    d.dash_offset.push_back(style.dash_offset);
    d.opacity.push_back(style.opacity);
    d.clip_ref.push_back(style.clip_ref);
    d.box.insert(d.box.end(), {0, 0, 0, 0});
}

void VectorPathBuilder::AddPoint(double x, double y) {
    UiVectorData& d = *store_;
    const int32_t fx = VectorToFixed(x, d.scale);
    const int32_t fy = VectorToFixed(y, d.scale);
    AppendVarU32(ZigZag(fx - prev_x_), d.coords);
    AppendVarU32(ZigZag(fy - prev_y_), d.coords);
    prev_x_ = fx;
    prev_y_ = fy;
    int32_t* b = d.box.data() + static_cast<size_t>(path_) * 4;
    if (!box_started_) {
        b[0] = b[2] = fx;
        b[1] = b[3] = fy;
        box_started_ = true;
    } else {
        b[0] = std::min(b[0], fx);
        b[1] = std::min(b[1], fy);
        b[2] = std::max(b[2], fx);
        b[3] = std::max(b[3], fy);
    }
}

void VectorPathBuilder::FinishSubpath() {
    if (!open_) return;
    UiVectorData& d = *store_;
    d.verb_offsets.push_back(static_cast<uint32_t>(d.verbs.size()));
    d.coord_offsets.push_back(static_cast<uint32_t>(d.coords.size()));
    open_ = false;
}

void VectorPathBuilder::MoveTo(double x, double y) {
    FinishSubpath();
    store_->closed.push_back(0);
    open_ = true;
    prev_x_ = prev_y_ = 0;
    AddPoint(x, y);
    start_x_ = prev_x_;
    start_y_ = prev_y_;
}

void VectorPathBuilder::ReopenSubpath() {
    if (open_) return;
    const double s = static_cast<double>(store_->scale);
    MoveTo(static_cast<double>(start_x_) / s, static_cast<double>(start_y_) / s);
}

void VectorPathBuilder::LineTo(double x, double y) {
    ReopenSubpath();
    store_->verbs.push_back(0);
    AddPoint(x, y);
}

void VectorPathBuilder::QuadTo(double cx, double cy, double x, double y) {
    ReopenSubpath();
    store_->verbs.push_back(1);
    AddPoint(cx, cy);
    AddPoint(x, y);
}

void VectorPathBuilder::CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    ReopenSubpath();
    store_->verbs.push_back(2);
    AddPoint(c1x, c1y);
    AddPoint(c2x, c2y);
    AddPoint(x, y);
}

void VectorPathBuilder::ClosePath() {
    if (!open_) return;
    store_->closed.back() = 1;
    FinishSubpath();
}

bool VectorPathBuilder::EndPath(std::string& message) {
    FinishSubpath();
    UiVectorData& d = *store_;
    d.subpath_offsets.push_back(d.SubpathCount());
    if (d.PathCount() > UiVectorData::kMaxPaths) {
        message = "a vector holds at most 65535 paths";
        return false;
    }
    if (d.coords.size() > UiVectorData::kMaxCoordBytes) {
        message = "a vector's path data is over its 64 MiB budget";
        return false;
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui
