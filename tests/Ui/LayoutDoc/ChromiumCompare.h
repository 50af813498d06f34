#pragma once
// Layout cases compared with Chromium: a uidoc document and an HTML page of the same boxes,
// each box one solid colour. uilayout-dump --png paints the solver's boxes, Chromium the
// page; the two images are compared pixel for pixel. Whole-pixel edges must agree exactly;
// a pixel that a fractional edge of some box falls in may differ.
#include <cstdint>
#include <string>
#include <vector>

#include "Support/PngRead.h"

namespace QvTest {

struct LayoutComparison {
    bool ran = false;      // both images were made
    bool missing = false;  // chromium (or the server) is not installed
    std::string failure;   // why not, naming the program
    uint64_t differing = 0;     // pixels of another colour, seams left out
    uint64_t seam_pixels = 0;   // pixels that differ on fractional edges only
    std::string report;         // per colour, its bounding box in each image
    std::string boxes;          // uilayout-dump's listing
    // With cells: the differing pixels of each cell of that size, row by row.
    std::vector<uint64_t> differing_cells;
};

// cellWidth and cellHeight split the image into cells (several cases on one page), or 0.
LayoutComparison CompareWithChromium(const std::string& uidoc, const std::string& html, uint32_t cellWidth = 0,
                                     uint32_t cellHeight = 0);

}  // namespace QvTest
