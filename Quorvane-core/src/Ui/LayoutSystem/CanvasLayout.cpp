#include "Ui/LayoutSystem/CanvasLayout.h"

#include <cmath>
#include <cstring>

#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

template <typename T>
const T* Col(const UiLayoutTableBlock& b, uint32_t c) {
    return static_cast<const T*>(b.cols[c]);
}

template <typename T>
T At(const UiLayoutTableBlock& b, uint32_t c, uint64_t row, T fallback) {
    const T* p = Col<T>(b, c);
    return p && row != kNoRow ? p[row] : fallback;
}

template <typename T>
const T* Arr(const std::vector<T>& v, uint32_t n) {
    return v.size() == n && n != 0 ? v.data() : nullptr;
}

bool TextFullyBound(const UiLayoutTables& t) {
    const UiLayoutTableBlock& b = t.blocks[UiLayoutTable::kText];
    for (uint32_t c = 0; c < UiTextCol::kCount; ++c)
        if (!b.cols[c]) return false;
    return true;
}

constexpr int32_t kAuto = int32_t(0x80000000u);
constexpr int32_t kContent = int32_t(0x80000001u);

// Lengths a node without a UiBox row reads, in length order.
int32_t LengthDefault(uint32_t k) {
    using namespace UiLayoutLen;
    switch (k) {
        case kInl: case kInt: case kInr: case kInb: case kBasis: case kBw: case kBh: case kBminw: case kBmaxw:
        case kBminh: case kBmaxh: case kBgapx: case kBgapy: case kNatw:
            return kAuto;
        default:
            return 0;
    }
}

// Whether the box row holds only what a node without one reads, but for its sizes.
bool BoxRowDefault(const UiLayoutTableBlock& b, uint64_t r) {
    if (Col<uint16_t>(b, UiBoxCol::kBflags)[r] != 0) return false;
    // A percentage or part-pixel limit has no compact form: such a box takes the box arrays.
    if ((Col<uint32_t>(b, UiBoxCol::kBunits)[r] & 0xFFFF9FFFu) != 0) return false;
    for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) {
        if (k == UiLayoutLen::kBw || k == UiLayoutLen::kBh) continue;
        const int32_t v = Col<int32_t>(b, UiBoxCol::kMgl + k)[r];
        if (k >= UiLayoutLen::kBminw && k <= UiLayoutLen::kBmaxh) {
            if (v != kAuto && !UiLayout::IsKeyword(v) && (v & 63) != 0) return false;
        } else if (k == UiLayoutLen::kNatw) {
            if (v != kAuto && v != kContent) return false;
        } else if (v != LengthDefault(k)) {
            return false;
        }
    }
    for (uint32_t c : {UiBoxCol::kBdl, UiBoxCol::kBdt, UiBoxCol::kBdr, UiBoxCol::kBdb})
        if (Col<uint16_t>(b, c)[r] != 0) return false;
    for (uint32_t c : {UiBoxCol::kGcs, UiBoxCol::kGce, UiBoxCol::kGrs, UiBoxCol::kGre, UiBoxCol::kOrder})
        if (Col<int16_t>(b, c)[r] != 0) return false;
    if (Col<uint16_t>(b, UiBoxCol::kShrink)[r] != 256) return false;
    for (uint32_t c : {UiBoxCol::kAself, UiBoxCol::kJself, UiBoxCol::kContain})
        if (Col<uint8_t>(b, c)[r] != 0) return false;
    if (Col<uint32_t>(b, UiBoxCol::kCols)[r] != 0) return false;
    if (!(Col<float>(b, UiBoxCol::kAspect)[r] == 0.0f)) return false;  // a NaN is not default
    return true;
}

}  // namespace

void CanvasLayout::BuildNodes(const UiLayoutTables& t, const UiHierarchyRecord* records, uint32_t recordCount,
                              UiLayoutIndexes& idx) {
    nodeRows.clear();
    parents.clear();
    textRows.clear();
    flexRows.clear();
    boxRows.clear();
    nodeEntities.clear();
    textNodes.clear();
    hasBoxRows = false;
    const UiLayoutTableBlock& e = t.blocks[UiLayoutTable::kElement];
    const uint64_t* parentCol = Col<uint64_t>(e, UiElementCol::kParent);
    const bool text = TextFullyBound(t);
    const bool flex = t.blocks[UiLayoutTable::kFlex].rows > 0;
    const bool box = t.blocks[UiLayoutTable::kBox].rows > 0;
    for (uint32_t k = 0; k < recordCount; ++k) {
        const uint64_t entity = records[k].entity;
        const std::optional<uint64_t> row = idx.element.Find(entity);
        if (!row) continue;
        const uint32_t node = Count();
        idx.rowToNode[*row] = node;
        nodeRows.push_back(*row);
        nodeEntities.push_back(entity);
        uint32_t parent = kNoNode;
        if (const std::optional<uint64_t> p = idx.element.Find(parentCol[*row])) parent = idx.rowToNode[*p];
        parents.push_back(parent);
        uint64_t textRow = kNoRow;
        if (text)
            if (const std::optional<uint64_t> r = idx.text.Find(entity)) textRow = *r;
        textRows.push_back(textRow);
        uint64_t flexRow = kNoRow;
        if (flex)
            if (const std::optional<uint64_t> r = idx.flex.Find(entity)) flexRow = *r;
        flexRows.push_back(flexRow);
        uint64_t boxRow = kNoRow;
        if (box)
            if (const std::optional<uint64_t> r = idx.box.Find(entity)) {
                boxRow = *r;
                hasBoxRows = true;
            }
        boxRows.push_back(boxRow);
    }
    for (uint64_t r : nodeRows) idx.rowToNode[r] = kNoNode;
    nodeIndex.Assign(nodeEntities.data(), nodeEntities.size());

    // Text entries: the measure context keeps the node's row and entry.
    UiTextColumns columns;
    if (text) {
        for (uint32_t c = 0; c < UiTextCol::kCount; ++c) columns.cols[c] = t.blocks[UiLayoutTable::kText].cols[c];
        columns.rows = t.blocks[UiLayoutTable::kText].rows;
    }
    UiTextLayout::BuildMeasureContext(measure, columns, nodeEntities.data(), Count(), 0.0f);
    for (uint32_t i = 0; i < Count(); ++i)
        if (measure.entries[i]) textNodes.push_back(i);
}

void CanvasLayout::GatherElement(const UiLayoutTableBlock& e, uint32_t i) {
    const uint64_t r = nodeRows[i];
    anx0[i] = Col<uint16_t>(e, UiElementCol::kAnx0)[r];
    any0[i] = Col<uint16_t>(e, UiElementCol::kAny0)[r];
    anx1[i] = Col<uint16_t>(e, UiElementCol::kAnx1)[r];
    any1[i] = Col<uint16_t>(e, UiElementCol::kAny1)[r];
    pos0[i] = Col<float>(e, UiElementCol::kPos0)[r];
    pos1[i] = Col<float>(e, UiElementCol::kPos1)[r];
    sdx[i] = Col<int16_t>(e, UiElementCol::kSdx)[r];
    sdy[i] = Col<int16_t>(e, UiElementCol::kSdy)[r];
    units[i] = Col<uint8_t>(e, UiElementCol::kUnits)[r];
    pvx[i] = Col<uint8_t>(e, UiElementCol::kPvx)[r];
    pvy[i] = Col<uint8_t>(e, UiElementCol::kPvy)[r];
    grow[i] = Col<uint16_t>(e, UiElementCol::kGrow)[r];
    z[i] = Col<int16_t>(e, UiElementCol::kZ)[r];
    szm[i] = Col<uint8_t>(e, UiElementCol::kSzm)[r];
    minw[i] = Col<uint16_t>(e, UiElementCol::kMinw)[r];
    maxw[i] = Col<uint16_t>(e, UiElementCol::kMaxw)[r];
    minh[i] = Col<uint16_t>(e, UiElementCol::kMinh)[r];
    maxh[i] = Col<uint16_t>(e, UiElementCol::kMaxh)[r];
}

void CanvasLayout::ApplyNeutral(uint32_t i) {
    anx0[i] = any0[i] = 0;
    anx1[i] = any1[i] = 65535;
    pos0[i] = pos1[i] = 0.0f;
    sdx[i] = sdy[i] = 0;
    units[i] = 0;
    szm[i] = 0;
    minw[i] = maxw[i] = minh[i] = maxh[i] = 0;
}

// The precise size of a node whose box is default but for its sizes: the box width or
// height when the compact column holds its rounded form, else the compact value.
void CanvasLayout::CompactPrecise(const UiLayoutTableBlock& e, const UiLayoutTableBlock& b, uint32_t i) {
    preciseW[i] = float(sdx[i]);
    preciseH[i] = float(sdy[i]);
    preciseFlags[i] = 0;
    const uint64_t br = boxRows[i];
    if (br == kNoRow) return;
    (void)e;
    const uint32_t pbits = Col<uint32_t>(b, UiBoxCol::kBunits)[br];
    const int32_t bw = Col<int32_t>(b, UiBoxCol::kBw)[br];
    const int32_t bh = Col<int32_t>(b, UiBoxCol::kBh)[br];
    const bool wp = (pbits >> UiLayoutLen::kBw) & 1, hp = (pbits >> UiLayoutLen::kBh) & 1;
    if (UiBox::CompactSizeAgrees(bw, wp, sdx[i], (units[i] & 4) != 0)) {
        preciseW[i] = wp ? float(double(bw) / 16777216.0 * 256.0) : float(bw) / 64.0f;
        preciseFlags[i] |= 1;
    }
    if (UiBox::CompactSizeAgrees(bh, hp, sdy[i], (units[i] & 8) != 0)) {
        preciseH[i] = hp ? float(double(bh) / 16777216.0 * 256.0) : float(bh) / 64.0f;
        preciseFlags[i] |= 2;
    }
}

// With box arrays the solver's own agreement of box and compact sizes decides.
void CanvasLayout::SolverPrecise(const UiLayoutNodeInputs& arrays, uint32_t i) {
    const UiLayoutSizeSummary s = UiLayout::NodeSizeSummary(arrays, i);
    preciseW[i] = (s.bits & 1) ? s.agreed_width : float(sdx[i]);
    preciseH[i] = (s.bits & 2) ? s.agreed_height : float(sdy[i]);
    preciseFlags[i] = s.bits;
}

uint32_t CanvasLayout::CountDefaultBoxes(const UiLayoutTableBlock& e, const UiLayoutTableBlock& b) {
    const uint32_t n = Count();
    preciseW.assign(n, 0.0f);
    preciseH.assign(n, 0.0f);
    preciseFlags.assign(n, 0);
    for (uint32_t c = UiBoxCol::kBflags; c < UiBoxCol::kCount; ++c)
        if (!b.cols[c]) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (boxRows[i] != kNoRow && !BoxRowDefault(b, boxRows[i])) return i;
        CompactPrecise(e, b, i);
    }
    return n;
}

void CanvasLayout::BuildRecords(const UiLayoutTables& t) {
    const uint32_t n = Count();
    const UiLayoutTableBlock& e = t.blocks[UiLayoutTable::kElement];
    for (auto* v : {&anx0, &any0, &anx1, &any1, &grow, &minw, &maxw, &minh, &maxh}) v->resize(n);
    for (auto* v : {&pos0, &pos1}) v->resize(n);
    for (auto* v : {&sdx, &sdy, &z}) v->resize(n);
    for (auto* v : {&units, &pvx, &pvy, &szm}) v->resize(n);
    for (uint32_t i = 0; i < n; ++i) GatherElement(e, i);

    // Inline items of the paragraphs: atomic items take their host, the others the neutral record.
    neutral.assign(n, 0);
    inlineHosts.assign(n, kNoNode);
    for (uint32_t tn : textNodes) {
        const UiTextEntry* entry = measure.entries[tn];
        if (!entry) continue;
        for (const UiInlineRow& item : entry->inlineItems) {
            const std::optional<uint64_t> p = nodeIndex.Find(item.entity);
            if (!p) continue;
            if (item.kind == 1) inlineHosts[*p] = tn;
            else if (item.kind == 0 || item.kind >= 4) neutral[*p] = 1;
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        if (neutral[i]) ApplyNeutral(i);

    // Containers.
    const UiLayoutTableBlock& f = t.blocks[UiLayoutTable::kFlex];
    auto flex8 = [&](std::vector<uint8_t>& v, uint32_t c) {
        v.resize(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = At<uint8_t>(f, c, flexRows[i], 0);
    };
    auto flex16 = [&](auto& v, uint32_t c) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        v.resize(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = At<T>(f, c, flexRows[i], 0);
    };
    flex8(fmode, UiFlexCol::kFmode);
    flex8(fmain, UiFlexCol::kFmain);
    flex8(fcross, UiFlexCol::kFcross);
    flex16(fpad, UiFlexCol::kFpad);
    flex16(fgapx, UiFlexCol::kFgapx);
    flex16(fgapy, UiFlexCol::kFgapy);
    flex16(fcols, UiFlexCol::kFcols);
    flex16(fcw, UiFlexCol::kFcw);
    flex16(fch, UiFlexCol::kFch);
    extendedContainers = false;
    for (uint32_t i = 0; i < n && !extendedContainers; ++i) extendedContainers = fmode[i] >= 4 && fmode[i] <= 7;
    if (extendedContainers) {
        flex8(fdir, UiFlexCol::kFdir);
        flex8(fjc, UiFlexCol::kFjc);
        flex8(fai, UiFlexCol::kFai);
        flex8(fac, UiFlexCol::kFac);
        flex8(fji, UiFlexCol::kFji);
        tracks.assign(n, nullptr);
        for (uint32_t i = 0; i < n; ++i)
            if (flexRows[i] != kNoRow && fmode[i] == 6) tracks[i] = UiGridTrackTable::Find(nodeEntities[i]);
    }

    // Boxes.
    if (hasBoxRows) {
        const UiLayoutTableBlock& b = t.blocks[UiLayoutTable::kBox];
        const uint32_t counted = extendedContainers ? 0 : CountDefaultBoxes(e, b);
        if (extendedContainers) {
            preciseW.assign(n, 0.0f);
            preciseH.assign(n, 0.0f);
            preciseFlags.assign(n, 0);
        }
        if (extendedContainers || counted < n) {
            allBoxesDefault = false;
            for (auto* v : {&bflags, &bdl, &bdt, &bdr, &bdb}) v->resize(n);
            for (auto* v : {&bunits, &cols}) v->resize(n);
            for (auto& v : len) v.resize(n);
            for (auto* v : {&shrink, &order, &gcs, &gce, &grs, &gre}) v->resize(n);
            for (auto* v : {&aself, &jself, &contain}) v->resize(n);
            aspect.resize(n);
            for (uint32_t i = 0; i < n; ++i) GatherBox(b, i);
            const UiLayoutNodeInputs arrays = NodeArrays();
            for (uint32_t i = counted; i < n; ++i) SolverPrecise(arrays, i);
        } else {
            allBoxesDefault = true;
        }
    } else {
        allBoxesDefault = true;
    }
    rects.resize(n);
}

void CanvasLayout::UpdateRecords(const UiLayoutTables& t, const UiLayoutChangeMarks& marks) {
    dirtyNodes.clear();
    dirtyPlaceOnly.clear();
    const UiLayoutTableBlock& e = t.blocks[UiLayoutTable::kElement];
    const UiLayoutTableBlock& b = t.blocks[UiLayoutTable::kBox];
    const bool boxArrays = hasBoxRows && !allBoxesDefault;
    const UiLayoutNodeInputs arrays = boxArrays ? NodeArrays() : UiLayoutNodeInputs{};
    const uint32_t n = Count();
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t r = nodeRows[i];
        if ((r >> 6) >= marks.changed.size() || !marks.Changed(r)) continue;
        GatherElement(e, i);
        if (neutral[i]) ApplyNeutral(i);
        if (hasBoxRows && allBoxesDefault && preciseFlags.size() == n) {
            CompactPrecise(e, b, i);
        } else if (boxArrays && preciseFlags.size() == n) {
            SolverPrecise(arrays, i);
        }
        dirtyNodes.push_back(i);
        dirtyPlaceOnly.push_back(marks.Beyond(r) ? 0 : 1);
    }
}

void CanvasLayout::GatherBox(const UiLayoutTableBlock& b, uint32_t i) {
    const uint64_t r = boxRows[i];
    bflags[i] = At<uint16_t>(b, UiBoxCol::kBflags, r, 0);
    bunits[i] = At<uint32_t>(b, UiBoxCol::kBunits, r, 0);
    for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) len[k][i] = At<int32_t>(b, UiBoxCol::kMgl + k, r, LengthDefault(k));
    bdl[i] = At<uint16_t>(b, UiBoxCol::kBdl, r, 0);
    bdt[i] = At<uint16_t>(b, UiBoxCol::kBdt, r, 0);
    bdr[i] = At<uint16_t>(b, UiBoxCol::kBdr, r, 0);
    bdb[i] = At<uint16_t>(b, UiBoxCol::kBdb, r, 0);
    shrink[i] = At<int16_t>(b, UiBoxCol::kShrink, r, 256);
    order[i] = At<int16_t>(b, UiBoxCol::kOrder, r, 0);
    aself[i] = At<uint8_t>(b, UiBoxCol::kAself, r, 0);
    jself[i] = At<uint8_t>(b, UiBoxCol::kJself, r, 0);
    aspect[i] = At<float>(b, UiBoxCol::kAspect, r, 0.0f);
    contain[i] = At<uint8_t>(b, UiBoxCol::kContain, r, 0);
    cols[i] = At<uint32_t>(b, UiBoxCol::kCols, r, 0);
    gcs[i] = At<int16_t>(b, UiBoxCol::kGcs, r, 0);
    gce[i] = At<int16_t>(b, UiBoxCol::kGce, r, 0);
    grs[i] = At<int16_t>(b, UiBoxCol::kGrs, r, 0);
    gre[i] = At<int16_t>(b, UiBoxCol::kGre, r, 0);
    // A text element's padding and borders belong to its paragraph, not to its box.
    if (textRows[i] != kNoRow) {
        for (uint32_t k = UiLayoutLen::kPdl; k <= UiLayoutLen::kPdb; ++k) len[k][i] = 0;
        bdl[i] = bdt[i] = bdr[i] = bdb[i] = 0;
    }
}

bool CanvasLayout::RegatherNode(const UiLayoutTables& t, uint32_t i) {
    const uint32_t n = Count();
    if (i >= n || anx0.size() != n || neutral.size() != n) return false;
    const UiLayoutTableBlock& e = t.blocks[UiLayoutTable::kElement];
    const UiLayoutTableBlock& b = t.blocks[UiLayoutTable::kBox];
    GatherElement(e, i);
    if (neutral[i]) ApplyNeutral(i);
    if (!hasBoxRows) return true;
    if (preciseFlags.size() != n) return false;
    if (allBoxesDefault) {
        // A box that left the compact form needs the box arrays, which only a full gather makes.
        if (boxRows[i] != kNoRow && !BoxRowDefault(b, boxRows[i])) return false;
        CompactPrecise(e, b, i);
        return true;
    }
    if (bflags.size() != n) return false;
    GatherBox(b, i);
    SolverPrecise(NodeArrays(), i);
    return true;
}

UiLayoutNodeInputs CanvasLayout::NodeArrays() const {
    const uint32_t n = Count();
    UiLayoutNodeInputs a;
    a.parent = Arr(parents, n);
    a.ui_anx0 = Arr(anx0, n);
    a.ui_any0 = Arr(any0, n);
    a.ui_anx1 = Arr(anx1, n);
    a.ui_any1 = Arr(any1, n);
    a.pos_0 = Arr(pos0, n);
    a.pos_1 = Arr(pos1, n);
    a.ui_sdx = Arr(sdx, n);
    a.ui_sdy = Arr(sdy, n);
    a.ui_units = Arr(units, n);
    a.ui_pvx = Arr(pvx, n);
    a.ui_pvy = Arr(pvy, n);
    a.ui_grow = Arr(grow, n);
    a.ui_z = Arr(z, n);
    a.ui_szm = Arr(szm, n);
    a.ui_minw = Arr(minw, n);
    a.ui_maxw = Arr(maxw, n);
    a.ui_minh = Arr(minh, n);
    a.ui_maxh = Arr(maxh, n);
    if (hasBoxRows) {
        a.agreed_width = Arr(preciseW, n);
        a.agreed_height = Arr(preciseH, n);
        a.size_agreement = Arr(preciseFlags, n);
    }
    a.inline_host = Arr(inlineHosts, n);
    a.inline_rect = Arr(solverRecords, n);
    a.inline_rect_valid = Arr(solverRecordValid, n);
    a.box_present = hasBoxRows && !allBoxesDefault ? 1 : 0;
    if (a.box_present) {
        a.ui_bflags = Arr(bflags, n);
        a.ui_bunits = Arr(bunits, n);
        for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) a.box[k] = Arr(len[k], n);
        a.ui_bdl = Arr(bdl, n);
        a.ui_bdt = Arr(bdt, n);
        a.ui_bdr = Arr(bdr, n);
        a.ui_bdb = Arr(bdb, n);
        a.ui_shrink = Arr(shrink, n);
        a.ui_order = Arr(order, n);
        a.ui_aself = Arr(aself, n);
        a.ui_jself = Arr(jself, n);
        a.ui_gcs = Arr(gcs, n);
        a.ui_gce = Arr(gce, n);
        a.ui_grs = Arr(grs, n);
        a.ui_gre = Arr(gre, n);
        a.ui_aspect = Arr(aspect, n);
        a.ui_contain = Arr(contain, n);
        a.ui_cols = Arr(cols, n);
    }
    a.count = n;
    return a;
}

UiLayoutContainerInputs CanvasLayout::ContainerArrays() const {
    const uint32_t n = Count();
    UiLayoutContainerInputs c;
    c.ui_fmode = Arr(fmode, n);
    c.ui_fpad = Arr(fpad, n);
    c.ui_fgapx = Arr(fgapx, n);
    c.ui_fgapy = Arr(fgapy, n);
    c.ui_fmain = Arr(fmain, n);
    c.ui_fcross = Arr(fcross, n);
    c.ui_fcols = Arr(fcols, n);
    c.ui_fcw = Arr(fcw, n);
    c.ui_fch = Arr(fch, n);
    if (extendedContainers) {
        c.ui_fdir = Arr(fdir, n);
        c.ui_fjc = Arr(fjc, n);
        c.ui_fai = Arr(fai, n);
        c.ui_fac = Arr(fac, n);
        c.ui_fji = Arr(fji, n);
        c.ui_tracks = Arr(tracks, n);
    }
    return c;
}

}  // namespace Oskeldar::Quorvane::Ui
