#pragma once
// The value types of inline SVG geometry and the operations on them: 2x3 affine
// transforms, boxes, path command lists built from SVG shapes (lines, rounded rectangles,
// ellipses, elliptical arcs), a path's tight bounds, the viewBox transform, and the
// writers of path text, numbers and colours. The page translation copies the writers'
// text into the UI document unchanged, so their number format is a contract.
// Pure functions over caller-owned values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Compile {

struct SvgBox {
    // The empty box is (+inf, +inf, -inf, -inf).
    double minX = __builtin_huge_val(), minY = __builtin_huge_val();
    double maxX = -__builtin_huge_val(), maxY = -__builtin_huge_val();

    bool Empty() const { return maxX < minX || minY > maxY; }
    // Grows box to cover other; an empty other leaves it unchanged.
    static void Unite(SvgBox& box, const SvgBox& other);
    void Add(double x, double y);
};

// (x, y) maps to (a x + c y + e, b x + d y + f).
struct SvgTransform {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // L·R: R first, then L.
    static SvgTransform Multiply(const SvgTransform& l, const SvgTransform& r);
    static bool IsIdentity(const SvgTransform& m);
    // Rotation and uniform scale only (within 1e-9 of the scale).
    static bool IsSimilarity(const SvgTransform& m);
    // sqrt(|ad - bc|): how the transform scales lengths such as stroke widths.
    static double MeanScale(const SvgTransform& m);
    static SvgBox MapBox(const SvgTransform& m, const SvgBox& box);
    void Map(double x, double y, double& outX, double& outY) const {
        outX = a * x + c * y + e;
        outY = b * x + d * y + f;
    }
};

enum SvgCommandKind : uint8_t { kSvgMoveTo = 0, kSvgLineTo = 1, kSvgQuadTo = 2, kSvgCubicTo = 3, kSvgClose = 4 };

// Absolute points; those the kind does not use are zero. M and L: p0 the target; Q: p0
// control, p1 end; C: p0 and p1 controls, p2 end.
struct SvgPathCommand {
    uint8_t kind = kSvgMoveTo;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct SvgViewBox {
    double minX = 0, minY = 0, width = 0, height = 0;
};

// Red in the low byte, then green, blue, alpha (0xAABBGGRR); alpha 255 is opaque.
struct SvgColor {
    uint32_t value = 0xFF000000;

    static constexpr SvgColor Of(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return SvgColor{(r & 255) | (g & 255) << 8 | (b & 255) << 16 | (a & 255) << 24};
    }
    constexpr uint32_t Red() const { return value & 255; }
    constexpr uint32_t Green() const { return value >> 8 & 255; }
    constexpr uint32_t Blue() const { return value >> 16 & 255; }
    constexpr uint32_t Alpha() const { return value >> 24; }
    friend constexpr bool operator==(SvgColor x, SvgColor y) { return x.value == y.value; }
};

// A caller-owned command list; builders append and never remove (the path data parser
// cuts back only its own appends).
struct SvgPath {
    std::vector<SvgPathCommand> commands;

    void AppendMove(double x, double y);
    void AppendLineTo(double x, double y);
    void AppendQuad(double cx, double cy, double x, double y);
    void AppendCubic(double c1x, double c1y, double c2x, double c2y, double x, double y);
    void AppendClose();

    // M (x1, y1), L (x2, y2).
    void AppendLine(double x1, double y1, double x2, double y2);
    // Nothing when rx <= 0 or ry <= 0; else a closed four-segment ellipse.
    void AppendEllipse(double cx, double cy, double rx, double ry);
    // Nothing when width or height <= 0; rounded only when both radii are non-zero.
    void AppendRect(double x, double y, double width, double height, double rx, double ry);
    // The SVG elliptical arc from (x1, y1) to (x2, y2) as at most four cubics; one line when
    // a radius is 0, the end equals the start, or the numbers overflow a double.
    void AppendArc(double x1, double y1, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
                   double x2, double y2);

    static SvgBox Bounds(const SvgPath& path);
    // "M x y L x y ... Z", each point mapped through m; a space first when text is not empty.
    static void WriteTransformed(const SvgPath& path, const SvgTransform& m, std::string& text);
};

// The transform from a viewBox onto a viewport of the given size; `aspect` is the text
// ParsePreserveAspectRatio gives ("" means xMidYMid). None unless all four sizes are > 0.
std::optional<SvgTransform> SvgViewBoxTransform(const SvgViewBox& box, double width, double height,
                                                std::string_view aspect);

// Fixed notation with six decimals, correctly rounded, trailing zeros and point removed,
// "-0" as "0"; NaN and infinities as 0.
void AppendCompactNumber(double value, std::string& text);
// "#rrggbb", or "#rrggbbaa" when alpha is below 255, lower case.
void AppendHexColor(SvgColor color, std::string& text);
// Writes the hex form into out (at most 9 bytes) and returns its length.
std::size_t FormatHexColor(SvgColor color, char* out);
// Alpha times the opacity clamped to 0..1 (NaN gives 0), rounded half away from zero.
SvgColor ApplyOpacity(SvgColor color, double opacity);

}  // namespace Oskeldar::Brevanta::Compile
