#pragma once
// One canvas's elements as layout nodes and their layout records: the node list built from
// the hierarchy's sorted canvas view, the records gathered from the UiElement, UiFlex and
// UiBox rows of the nodes (all of them, or only the changed rows), the structure-of-arrays
// views handed to the solver, and the writers of the derived columns. Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/LayoutSolver/LayoutSolver.h"
#include "Ui/LayoutSolver/Scroll.h"
#include "Ui/LayoutTables/LayoutTables.h"
#include "Ui/Media/Keys/SortedKeyIndex.h"
#include "Ui/TextLayout/MeasureContext.h"

namespace Oskeldar::Quorvane::Ui {

struct UiHierarchyRecord;

inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;
inline constexpr uint64_t kNoRow = ~uint64_t(0);

// The hierarchy generation, the UiElement, UiText, UiFlex and UiBox index generations, the
// text store revision and the grid track table revision.
struct LayoutGenerations {
    uint32_t v[7] = {};
    bool operator==(const LayoutGenerations&) const = default;
};

// The indexes and shared scratch a node-list build uses.
struct UiLayoutIndexes {
    SortedKeyIndex element, text, flex, box;
    std::vector<uint32_t> rowToNode;  // per UiElement row, kNoNode between uses
};

// This frame's change marks, one bit per UiElement row in 64-bit words.
struct UiLayoutChangeMarks {
    std::vector<uint64_t> changed, beyondPosition;
    bool Changed(uint64_t row) const { return (changed[row >> 6] >> (row & 63)) & 1; }
    bool Beyond(uint64_t row) const { return (beyondPosition[row >> 6] >> (row & 63)) & 1; }
};

// The canvas's UiCanvas row by a linear search of entity_id; kNoRow without one.
uint64_t FindCanvasRow(const UiLayoutTableBlock& canvases, uint64_t canvas);

struct CanvasLayout {
    uint64_t canvas = 0;
    bool valid = false;
    LayoutGenerations generations;

    std::vector<uint64_t> nodeRows, textRows, flexRows, boxRows, nodeEntities;
    std::vector<uint32_t> parents, textNodes, inlineHosts;
    std::vector<uint8_t> neutral;
    bool hasBoxRows = false, allBoxesDefault = true, extendedContainers = false;
    SortedKeyIndex nodeIndex;

    // Per-node caches reset by the layout system.
    std::vector<UiLayoutRect> solverRecords;
    std::vector<uint8_t> solverRecordValid;
    std::vector<uint32_t> inlinePlaced;
    UiTextMeasureContext measure;

    // Element fields.
    std::vector<uint16_t> anx0, any0, anx1, any1, grow, minw, maxw, minh, maxh;
    std::vector<float> pos0, pos1;
    std::vector<int16_t> sdx, sdy, z;
    std::vector<uint8_t> units, pvx, pvy, szm;
    // Container fields.
    std::vector<uint8_t> fmode, fmain, fcross, fdir, fjc, fai, fac, fji;
    std::vector<uint32_t> fpad;
    std::vector<uint16_t> fgapx, fgapy;
    std::vector<int16_t> fcols, fcw, fch;
    std::vector<const UiGridTrackSet*> tracks;
    // Box fields.
    std::vector<uint16_t> bflags, bdl, bdt, bdr, bdb;
    std::vector<uint32_t> bunits, cols;
    std::vector<int32_t> len[UiLayoutLen::kCount];
    std::vector<int16_t> shrink, order, gcs, gce, grs, gre;
    std::vector<uint8_t> aself, jself, contain;
    std::vector<float> aspect;
    // Precise sizes: bit 0 width, bit 1 height.
    std::vector<float> preciseW, preciseH;
    std::vector<uint8_t> preciseFlags;

    std::vector<UiLayoutRect> rects;
    UiLayoutCache solver;

    // The incremental gather's dirty-node list and its position-only bytes.
    std::vector<uint32_t> dirtyNodes;
    std::vector<uint8_t> dirtyPlaceOnly;
    std::vector<uint32_t> textDirty;  // nodes whose text content changed since the last layout

    // Scroll state of the scroll-aware writer.
    std::vector<uint8_t> scrollBits;
    std::vector<float> scrollX, scrollY;
    bool scrollGathered = false, someNodeScrolls = false, scrollPathUsed = false;
    UiScrollResult scrollOut;

    uint32_t Count() const { return static_cast<uint32_t>(nodeRows.size()); }

    void BuildNodes(const UiLayoutTables& t, const UiHierarchyRecord* records, uint32_t recordCount,
                    UiLayoutIndexes& idx);
    void BuildRecords(const UiLayoutTables& t);
    void UpdateRecords(const UiLayoutTables& t, const UiLayoutChangeMarks& marks);
    // Gathers one node's element and box records again (a node marked on its own, whose box
    // row may have been rewritten in place); false when the records need a full gather.
    bool RegatherNode(const UiLayoutTables& t, uint32_t node);
    UiLayoutNodeInputs NodeArrays() const;
    UiLayoutContainerInputs ContainerArrays() const;
    // The scroll-aware writer: runs the scroll pass and writes every node through the
    // writer, then the extents and clamped offsets. False when it declines (no scroll axis
    // anywhere and none last time, or a scroll column missing); the plain writer then runs.
    // refresh: a full solve or a scroll change this frame.
    bool WriteScrolled(const UiLayoutTables& t, bool refresh, struct UiLayoutWriter& writer);

private:
    void GatherElement(const UiLayoutTableBlock& e, uint32_t i);
    void ApplyNeutral(uint32_t i);
    void GatherBox(const UiLayoutTableBlock& b, uint32_t i);
    uint32_t CountDefaultBoxes(const UiLayoutTableBlock& e, const UiLayoutTableBlock& b);
    void CompactPrecise(const UiLayoutTableBlock& e, const UiLayoutTableBlock& b, uint32_t i);
    void SolverPrecise(const UiLayoutNodeInputs& arrays, uint32_t i);
};

// The derived-column writer of one canvas layout.
struct UiLayoutWriter {
    const UiLayoutTableBlock* element = nullptr;
    CanvasLayout* layout = nullptr;
    uint64_t canvas = 0;
    float W = 0, H = 0;
    bool overhang = false;
    uint32_t culled = 0;

    // r: the node's drawn rectangle before culling; bounds x0, y0, x1, y1.
    void WriteNode(uint32_t node, const UiLayoutRect& r, const float bounds[4]);
};

}  // namespace Oskeldar::Quorvane::Ui
