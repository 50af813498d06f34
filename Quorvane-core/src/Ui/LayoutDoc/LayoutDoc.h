#pragma once
// A uidoc document's elements as layout solver inputs, in document order, encoded the way
// the UI rows encode them; no store is involved. Used by layout tests and uilayout-dump.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/Layout/GridTracks.h"
#include "Ui/LayoutSolver/LayoutSolver.h"

namespace Oskeldar::Quorvane::Ui {

struct UiLayoutDoc {
    std::vector<std::string> names;  // element names, "" when unnamed
    float width = 0.0f, height = 0.0f;  // the canvas size the document declares

    std::vector<uint32_t> parent, fpad, bunits, cols;
    std::vector<uint16_t> anx0, any0, anx1, any1, grow, minw, maxw, minh, maxh, gapx, gapy, bflags, bdl, bdt, bdr,
        bdb;
    std::vector<float> pos0, pos1, aspect;
    std::vector<int16_t> sdx, sdy, z, fcols, fcw, fch, shrink, order, gcs, gce, grs, gre;
    std::vector<uint8_t> units, pvx, pvy, szm, fmode, fmain, fcross, fdir, fjc, fai, fac, fji, aself, jself, contain,
        scroll;
    std::vector<uint32_t> tint;  // RGBA, red in the low byte
    std::vector<UiGridTrackSet> tracks;
    std::vector<const UiGridTrackSet*> track_specs;  // tracks containers only, else null
    std::vector<int32_t> len[UiLayoutLen::kCount];
    bool box = false;

    uint32_t Size() const { return static_cast<uint32_t>(parent.size()); }
    UiLayoutNodeInputs Nodes() const;
    UiLayoutContainerInputs Containers() const;
};

namespace UiLayoutDocs {
// False with the parser's message ("line N: ...") when the document is refused.
bool FromText(std::string_view text, UiLayoutDoc& out, std::string& error);

// The solved border boxes painted in their tints over white, as tightly packed RGBA rows
// of a width x height image, in the order CSS paints such boxes: in-flow blocks in tree
// order, then floats, then positioned boxes, each positioned box with its own subtree.
// A pixel is covered when its centre lies inside the box.
std::vector<uint8_t> PaintBoxes(const UiLayoutDoc& doc, const UiLayoutRect* rects, uint32_t width,
                                uint32_t height);
}

}  // namespace Oskeldar::Quorvane::Ui
