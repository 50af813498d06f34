#pragma once
// The two lookup tables the SMAA blend-weight pass reads, computed from the geometric
// description of subpixel morphological anti-aliasing (Jimenez, Echevarria, Sousa,
// Gutierrez, "SMAA: Enhanced Subpixel Morphological Antialiasing", Eurographics 2012,
// building on Reshetov's MLAA revectorisation). tools/smaa-tables writes them to
// "CoreShaders/HLSL/SMAA/AreaTex.bin" and "SearchTex.bin".
//
// Area table, 160 x 560 RG8, rows top to bottom: seven sub-tables of 80 rows, one per
// subsample offset (the first, offset 0, is the single-sample one). Columns 0..79 of a
// sub-table hold the orthogonal areas: 5 x 5 blocks by the crossing codes (e1 across,
// e2 down), each 16 x 16 texels indexed by the square roots of the distances to the
// line's left and right ends. Columns 80..159 hold the diagonal areas: 4 x 4 blocks by
// the end codes (e1 across for the line's lower end, e2 down for its upper end), each
// 20 x 20 texels indexed by the distances themselves to the lower and upper ends.
//
// Crossing codes are round(4 * (0.75 * below + 0.25 * above)) of the crossing edges at an
// end of the line: 0 none, 1 above only, 3 below only, 4 both (2 never occurs).
// r is the share the texel under the line takes from the texel above it, g the share
// the texel above the line takes from the one below.
//
// A diagonal line is a chain of one-texel steps at 45 degrees, each texel owning the
// top edge and one side edge (the left for a line rising to the right, the right for one
// rising to the left) that meet at its corner. An end code says how the silhouette goes on
// past that end: 0 not at all, 1 flat (a horizontal edge), 2 steep (a vertical edge),
// 3 both (read as 0). r is the share the corner texel takes through its top edge from the
// texel above, g the share that texel takes from the corner texel.
//
// Search table, 64 x 16 R8: the blend pass fetches a pair of texels along a line with
// bilinear weights 0.75 (near) and 0.25 (far), so the edge and crossing channels each
// become a code 0, 1, 3 or 4. Row 0 (searches towards the line's start: left, up) and
// row 1 (towards its end: right, down), texel 5 * crossingCode + edgeCode, hold the
// number of the pair's texels the line still covers (0, 1 or 2), times 127.

#include <cstdint>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::SmaaTables {

inline constexpr uint32_t kAreaWidth = 160, kAreaHeight = 560, kSubTableRows = 80, kMaxDistance = 16;
inline constexpr uint32_t kDiagonalColumn = 80, kMaxDiagonalDistance = 20;
inline constexpr uint32_t kSearchWidth = 64, kSearchHeight = 16;
// The vertical shift of each sub-table's subsample, in pixels.
inline constexpr float kSubsampleOffsets[7] = {0.0f, -0.25f, 0.25f, -0.125f, 0.125f, -0.375f, 0.375f};

// (r, g) coverage of the pixel `left` texels from the start of a line that reaches
// `right` texels further, with crossing codes e1 (start) and e2 (end).
std::pair<double, double> OrthogonalArea(int e1, int e2, double left, double right, double offset);

// (r, g) at the texel `below` steps from the lower end of a diagonal line that goes on
// for `above` steps, with end codes e1 (lower end) and e2 (upper end).
std::pair<double, double> DiagonalArea(int e1, int e2, double below, double above, double offset);

// How many texels of a fetched (near, far) pair the line covers, for a search towards
// the start (toEnd false) or the end of the line.
int PairCoverage(bool nearEdge, bool farEdge, bool nearCrossing, bool farCrossing, bool toEnd);

std::vector<uint8_t> BuildAreaTable();    // 160 * 560 * 2 bytes
std::vector<uint8_t> BuildSearchTable();  // 64 * 16 bytes

}  // namespace Oskeldar::Quorvane::Graphics::SmaaTables
