#pragma once
// The attribute micro-syntaxes of inline SVG: numbers, lengths, transform lists, viewBox,
// preserveAspectRatio, points, path data, local url references and colours. Each parser
// reads a byte view as stored (nothing copied), reports bad input by an absent result,
// false or an empty view, and writes only into the caller's path: the path data parser
// undoes its own appends on failure, the points parser keeps the pairs read before one.
// Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "Compile/SvgGeometry.h"

namespace Oskeldar::Brevanta::Compile {

// A separator, one number, then only whitespace.
std::optional<double> ParseSvgNumber(std::string_view text);
// CSS pixels; units px, in, cm, mm, pt, pc, q (any case), "%" of percentBase and, when
// fontSize > 0, em of fontSize.
std::optional<double> ParseSvgLength(std::string_view text, double percentBase, double fontSize = 0);
// What a percentage of neither axis resolves against (a radius, say): the viewport's
// diagonal over the square root of two.
double SvgViewportDiagonal(double width, double height);
// The product of the list's functions, leftmost applied last; "" is the identity.
std::optional<SvgTransform> ParseSvgTransformList(std::string_view text);
// True when four numbers and nothing else were read and width and height are > 0; the
// numbers read stay in out either way.
bool ParseSvgViewBox(std::string_view text, SvgViewBox& out);
// The normalised value SvgViewBoxTransform reads: the alignment, and " slice" after it.
std::optional<std::string> ParsePreserveAspectRatio(std::string_view text);
// The points of a polyline (closed false) or polygon (closed true) as M, L ... [Z].
void ParseSvgPoints(std::string_view text, bool closed, SvgPath& path);
// Appends the path's commands as absolute M, L, Q, C and Z; false, with the path as it
// was, on any error.
bool ParseSvgPathData(std::string_view text, SvgPath& path);
// The identifier of url(#id) (quotes allowed), a view into text; empty for anything else.
std::string_view ParseLocalUrlReference(std::string_view text);
std::optional<SvgColor> ParseHexColor(std::string_view text);
std::optional<SvgColor> ParseRgbColor(std::string_view text);

}  // namespace Oskeldar::Brevanta::Compile
