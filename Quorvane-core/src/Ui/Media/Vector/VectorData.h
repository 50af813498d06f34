#pragma once
// The compact path store of one vector document (or of a paint element's clip shape) and
// the builder that fills it while the document's path, grad and clip lines are read.
// Coordinates sit on a grid of `scale` units per user unit and are kept as zigzag varint
// deltas; every per-path, per-subpath and per-gradient property lives in its own parallel
// array, so documents of many thousands of paths hold no per-path heap object.
// Built once on the main thread; afterwards immutable and read from any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct VectorPathStyle {
    uint8_t kind = 0;                 // 0 drawn path, 1 clip path
    uint8_t fill_kind = 1;            // 0 none, 1 colour, 2 gradient
    uint32_t fill = 0xFF000000u;      // RGBA8 (red lowest) or gradient index
    uint8_t rule = 0;                 // 0 nonzero, 1 evenodd
    uint8_t stroke_kind = 0;
    uint32_t stroke = 0xFF000000u;
    float stroke_width = 1.0f;
    uint8_t cap = 0;                  // butt, round, square
    uint8_t join = 0;                 // miter, round, bevel
    float miter_limit = 4.0f;
    std::vector<float> dash;
    float dash_offset = 0.0f;
    uint8_t opacity = 255;
    uint16_t clip_ref = 0;            // 0 none, else clip index + 1
    bool operator==(const VectorPathStyle&) const = default;
};

struct VectorGradientStop {
    float offset = 0.0f;
    uint32_t colour = 0;
    bool operator==(const VectorGradientStop&) const = default;
};

struct VectorGradient {
    uint8_t type = 0;     // 0 linear, 1 radial
    uint8_t units = 0;    // 0 box, 1 user
    uint8_t spread = 0;   // 0 pad, 1 reflect, 2 repeat
    float coords[6] = {0, 0, 1, 0, 0, 0};
    float xf[6] = {1, 0, 0, 1, 0, 0};
    std::vector<VectorGradientStop> stops;
    bool operator==(const VectorGradient&) const = default;
};

struct VectorSubpathView {
    bool closed = false;
    double first_x = 0.0, first_y = 0.0;
    const uint8_t* verbs = nullptr;
    uint32_t verb_count = 0;
};

class UiVectorData {
public:
    static constexpr uint32_t kMaxPaths = 65535;
    static constexpr size_t kMaxCoordBytes = 64u * 1024u * 1024u;

    UiVectorData();

    // Header.
    uint32_t scale = 256;  // 1..65536
    float viewbox[4] = {0, 0, 0, 0};

    // Per path.
    std::vector<uint8_t> kind;
    std::vector<uint32_t> subpath_offsets;
    std::vector<int32_t> box;  // 4 per path: minX, minY, maxX, maxY
    std::vector<uint8_t> fill_kind;
    std::vector<uint32_t> fill_value;
    std::vector<uint8_t> rule;
    std::vector<uint8_t> stroke_kind;
    std::vector<uint32_t> stroke_value;
    std::vector<float> stroke_width;
    std::vector<uint8_t> cap;
    std::vector<uint8_t> join;
    std::vector<float> miter_limit;
    std::vector<uint32_t> dash_offsets;
    std::vector<float> dash_values;
    std::vector<float> dash_offset;
    std::vector<uint8_t> opacity;
    std::vector<uint16_t> clip_ref;

    // Per subpath.
    std::vector<uint8_t> closed;
    std::vector<uint32_t> verb_offsets;
    std::vector<uint32_t> coord_offsets;

    // Streams.
    std::vector<uint8_t> verbs;   // 0 line, 1 quadratic, 2 cubic
    std::vector<uint8_t> coords;  // bytes, at most 64 MiB

    // Per gradient.
    std::vector<uint8_t> grad_type;
    std::vector<uint8_t> grad_units;
    std::vector<uint8_t> grad_spread;
    std::vector<float> grad_geometry;   // 6 per gradient
    std::vector<float> grad_transform;  // 6 per gradient
    std::vector<uint32_t> stop_table;
    std::vector<float> stop_offset;
    std::vector<uint32_t> stop_colour;
    std::vector<std::string> grad_names;

    std::vector<std::string> clip_names;

    uint32_t PathCount() const { return static_cast<uint32_t>(kind.size()); }
    uint32_t SubpathCount() const { return static_cast<uint32_t>(closed.size()); }
    uint32_t GradientCount() const { return static_cast<uint32_t>(grad_type.size()); }

    int32_t FindGradient(const std::string& name) const;
    int32_t FindClip(const std::string& name) const;
    int32_t FindOrAddClip(const std::string& name);  // existing index or a new one
    int32_t AddGradient(const VectorGradient& gradient, const std::string& name);

    VectorPathStyle ReadPathStyle(uint32_t path) const;
    VectorGradient ReadGradient(uint32_t gradient) const;
    // Points of subpath s in user units; false when the stored data is inconsistent.
    bool DecodeSubpath(uint32_t s, std::vector<double>& points, VectorSubpathView& view) const;

    // 64-bit FNV-1a over everything but the boxes, the coordinate offsets and the names
    // (those follow from the rest or do not change what is drawn); keys in-process caches.
    uint64_t ContentHash() const;
    // Element-wise, floats as numbers: a NaN never equals, 0 equals -0.
    bool Equals(const UiVectorData& other) const;
};

// Rounds v × scale half away from zero into the grid's range; NaN gives 0.
int32_t VectorToFixed(double v, uint32_t scale);

class VectorPathBuilder {
public:
    explicit VectorPathBuilder(UiVectorData& store) : store_(&store) {}

    void BeginPath(const VectorPathStyle& style);
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void QuadTo(double cx, double cy, double x, double y);
    void CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void ClosePath();
    // Ends the path and checks the store's limits; the path stays in the store either way.
    bool EndPath(std::string& message);

private:
    void AddPoint(double x, double y);
    void ReopenSubpath();
    void FinishSubpath();

    UiVectorData* store_;
    bool open_ = false;
    int32_t prev_x_ = 0, prev_y_ = 0;
    int32_t start_x_ = 0, start_y_ = 0;
    uint32_t path_ = 0;
    bool box_started_ = false;
};

}  // namespace Oskeldar::Quorvane::Ui
