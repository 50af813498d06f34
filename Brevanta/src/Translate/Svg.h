#pragma once
// The draw records one inline SVG root is flattened into: paints and the inherited
// graphics state, one path record per drawn shape, gradient and clip instances named in
// one name space, and one box per translated element. Built and read on the translating
// thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/SvgGeometry.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

struct SvgPaint {
    std::uint8_t kind = 0;  // 0 none, 1 colour, 2 paint server
    std::uint32_t colour = 0;
    std::int32_t definition = -1;
    std::string name;  // in a path record: the gradient instance
};

struct SvgState {
    Compile::SvgTransform transform;
    Compile::SvgTransform clipTransform;
    SvgPaint fill{1, 0xFF000000u, -1, {}};
    SvgPaint stroke;
    SvgPaint contextFill;
    SvgPaint contextStroke;
    std::string dash;
    std::int32_t clip = -1;
    double fillOpacity = 1, strokeOpacity = 1, strokeWidth = 1, dashOffset = 0, miterLimit = 4;
    // The nearest viewport's width, height and diagonal, for percentages; NaN unknown.
    double viewport[3] = {0, 0, 0};
    std::uint32_t colour = 0xFF000000u;  // the inherited color, for currentColor
    std::uint32_t host = 0;              // the use an instance of outside elements hangs from
    std::uint8_t evenOdd = 0, cap = 0, join = 0;
    std::uint8_t instance = 0;  // inside a use instance: color inherits from the use
};

struct SvgPathRecord {
    std::string pathData;
    SvgPaint fill, stroke;
    std::string dash;
    std::string clip;
    double strokeWidth = 1, dashOffset = 0, miterLimit = 4, opacity = 1;
    std::uint8_t evenOdd = 0, cap = 0, join = 0;
};

struct SvgElementBox {
    std::uint32_t element = 0;
    Compile::SvgBox box;
};

// One line of SVG text: a text element or a tspan that places itself, with the runs of
// text it holds until the next such tspan. Positions in the root's user space.
struct SvgTextSpan {
    std::string text;
    std::uint32_t node = 0;   // the text node, for the span's name
    std::uint32_t style = 0;  // the text or tspan element whose style it takes
    std::uint32_t colour = 0xFF000000u;
};

struct SvgTextLine {
    std::uint32_t element = 0;
    double x = 0, y = 0, scale = 1;  // scale: of the text's user space in the root's
    std::uint8_t anchor = 0;         // 0 start, 1 middle, 2 end
    std::uint8_t baseline = 0;       // 0 alphabetic, 1 middle, 2 central, 3 hanging, 4 text-bottom
    std::vector<SvgTextSpan> spans;
};

struct SvgStop {
    double offset = 0;
    std::uint32_t colour = 0xFF000000u;
};

struct SvgGradientRecord {
    std::string name;
    std::vector<SvgStop> stops;
    double x1 = 0, y1 = 0, x2 = 1, y2 = 0;
    double cx = 0.5, cy = 0.5, r = 0.5, fx = 0.5, fy = 0.5, fr = 0;
    Compile::SvgTransform transform;
    std::uint8_t radial = 0, userUnits = 0, spread = 0;
};

struct SvgClipRecord {
    std::string name, pathData;
    std::uint8_t evenOdd = 0;
};

struct SvgDefinition {
    std::string id;
    std::uint32_t element = 0;
    std::uint8_t radial = 0, clip = 0;
    std::uint8_t viewport = 0;  // a viewport's clip: the rectangle below, not an element's shapes
    double rect[4] = {0, 0, 0, 0};
};

struct SvgInstance {
    std::string name;
    Compile::SvgTransform matrix;
    std::uint32_t definition = 0;
};

struct SvgRoot {
    double viewBox[4] = {0, 0, 0, 0};
    std::string preserveAspectRatio;
    std::vector<SvgPathRecord> paths;
    std::vector<SvgElementBox> elementBoxes;
    std::vector<SvgTextLine> texts;
    std::vector<SvgGradientRecord> gradients;
    std::vector<SvgClipRecord> clips;
    std::vector<SvgDefinition> definitions;
    std::vector<SvgInstance> instances;
    std::uint32_t untranslatedBegin = 0, untranslatedEnd = 0;
    std::uint8_t hasViewBox = 0;
    // Budgets of one root: points written into path records, elements visited inside
    // use instances.
    std::uint64_t points = 0;
    std::uint32_t instanceVisits = 0;

    std::int32_t FindDefinition(std::string_view id, bool clip) const;
    std::string UniqueName(std::string_view id) const;
};

// A vector store holds at most this many paths, and 64 MiB of coordinates at up to ten
// bytes a point.
inline constexpr std::uint32_t kSvgMaxPaths = 65535;
inline constexpr std::uint64_t kSvgMaxPoints = (64ull << 20) / 10;
// Elements visited inside use instances of one root before expansion stops.
inline constexpr std::uint32_t kSvgMaxInstanceVisits = 65535;
inline constexpr std::uint32_t kSvgMaxUseDepth = 8;
// Elements outside the rendered tree that use instances may reach.
inline constexpr std::uint32_t kSvgMaxImports = 65535;

// Dash lengths separated by runs of spaces and commas; empty when any item is bad.
std::string ParseDashArray(std::string_view text);

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
