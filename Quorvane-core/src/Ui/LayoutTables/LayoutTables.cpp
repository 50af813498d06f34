// Binding of the UI tables' columns by name, redone per table only when its layout epoch
// moved or the catalogue changed.
#include "Ui/LayoutTables/LayoutTables.h"

#include <cstring>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/Engine/Runtime.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using Ecs::DoDB::TableHandle;

enum Access : uint8_t { kRead, kWrite, kWriteDirty };

struct Column {
    const char* name;
    Access access;
};

constexpr const char* kTableNames[UiLayoutTable::kCount] = {"UiElement", "UiCanvas", "UiFlex", "UiBox",
                                                            "UiText"};

// entity_id is first in every list and is read with the epoch.
constexpr Column kElement[UiElementCol::kCount] = {
    {"entity_id", kRead}, {"ui_canvas", kRead}, {"ui_parent", kRead}, {"ui_anx0", kRead},
    {"ui_any0", kRead},   {"ui_anx1", kRead},   {"ui_any1", kRead},   {"pos_0", kRead},
    {"pos_1", kRead},     {"vel_0", kRead},     {"vel_1", kRead},     {"ui_sdx", kRead},
    {"ui_sdy", kRead},    {"ui_units", kRead},  {"ui_pvx", kRead},    {"ui_pvy", kRead},
    {"ui_grow", kRead},   {"ui_z", kRead},      {"ui_szm", kRead},    {"ui_minw", kRead},
    {"ui_maxw", kRead},   {"ui_minh", kRead},   {"ui_maxh", kRead},   {"ui_rx", kWrite},
    {"ui_ry", kWrite},    {"ui_rw", kWrite},    {"ui_rh", kWrite},    {"ui_state", kWrite},
    {"ui_scroll", kRead}, {"ui_dx", kWrite},    {"ui_dy", kWrite},    {"ui_dw", kWrite},
    {"ui_dh", kWrite},    {"ui_vx", kWrite},    {"ui_vy", kWrite},    {"ui_scx", kWriteDirty},
    {"ui_scy", kWriteDirty}, {"ui_cex", kWrite}, {"ui_cey", kWrite},
};
constexpr Column kCanvas[UiCanvasCol::kCount] = {
    {"entity_id", kRead}, {"ui_cw", kRead},   {"ui_ch", kRead},   {"ui_scroll", kRead},
    {"ui_scx", kWrite},   {"ui_scy", kWrite}, {"ui_cex", kWrite}, {"ui_cey", kWrite},
};
constexpr Column kFlex[UiFlexCol::kCount] = {
    {"entity_id", kRead}, {"ui_fmode", kRead}, {"ui_fpad", kRead}, {"ui_fgapx", kRead},
    {"ui_fgapy", kRead},  {"ui_fmain", kRead}, {"ui_fcross", kRead}, {"ui_fcols", kRead},
    {"ui_fcw", kRead},    {"ui_fch", kRead},   {"ui_fdir", kRead},  {"ui_fjc", kRead},
    {"ui_fai", kRead},    {"ui_fac", kRead},   {"ui_fji", kRead},
};
constexpr Column kBox[UiBoxCol::kCount] = {
    {"entity_id", kRead}, {"ui_bflags", kRead}, {"ui_bunits", kRead}, {"ui_mgl", kRead},
    {"ui_mgt", kRead},    {"ui_mgr", kRead},    {"ui_mgb", kRead},    {"ui_pdl", kRead},
    {"ui_pdt", kRead},    {"ui_pdr", kRead},    {"ui_pdb", kRead},    {"ui_inl", kRead},
    {"ui_int", kRead},    {"ui_inr", kRead},    {"ui_inb", kRead},    {"ui_basis", kRead},
    {"ui_bw", kRead},     {"ui_bh", kRead},     {"ui_bminw", kRead},  {"ui_bmaxw", kRead},
    {"ui_bminh", kRead},  {"ui_bmaxh", kRead},  {"ui_tsx", kRead},    {"ui_tsy", kRead},
    {"ui_bgapx", kRead},  {"ui_bgapy", kRead},  {"ui_natw", kRead},   {"ui_bdl", kRead},
    {"ui_bdt", kRead},    {"ui_bdr", kRead},    {"ui_bdb", kRead},    {"ui_shrink", kRead},
    {"ui_order", kRead},  {"ui_aself", kRead},  {"ui_jself", kRead},  {"ui_aspect", kRead},
    {"ui_contain", kRead}, {"ui_cols", kRead},  {"ui_gcs", kRead},    {"ui_gce", kRead},
    {"ui_grs", kRead},    {"ui_gre", kRead},
};
constexpr Column kText[UiTextCol::kCount] = {
    {"entity_id", kRead}, {"ui_font", kRead},   {"ui_fpx", kRead},     {"ui_talign", kRead},
    {"ui_twrap", kRead},  {"ui_tspace", kRead}, {"ui_lspace", kRead},  {"ui_fweight", kRead},
    {"ui_text_rev", kRead}, {"ui_fpxf", kRead}, {"ui_fsz", kRead},     {"ui_lhm", kRead},
    {"ui_lh", kRead},     {"ui_twhite", kRead}, {"ui_tcase", kRead},   {"ui_twbrk", kRead},
    {"ui_wspace", kRead}, {"ui_tindent", kRead}, {"ui_tclamp", kRead}, {"ui_tdir", kRead},
    {"ui_tmw", kWrite},
    {"ui_tmh", kWrite},
};

constexpr const char* kWatched[UiElementDirty::kCount] = {
    "ui_anx0", "ui_any0", "ui_anx1", "ui_any1", "pos_0",   "ui_sdx",    "ui_sdy", "ui_units", "ui_szm",
    "ui_minw", "ui_maxw", "ui_minh", "ui_maxh", "ui_pvx",  "ui_pvy",    "ui_scroll", "ui_scx", "ui_scy",
    "pos_1",
};

void BindList(const TableHandle& h, const Column* list, uint32_t count, void** cols, uint64_t& epoch,
              uint64_t& lookups) {
    cols[0] = h.ColumnDataAndEpoch(list[0].name, &epoch);
    ++lookups;
    for (uint32_t k = 1; k < count; ++k) {
        ++lookups;
        switch (list[k].access) {
            case kRead: cols[k] = h.ColumnData(list[k].name); break;
            case kWrite: cols[k] = h.ColumnForWriteData(list[k].name); break;
            case kWriteDirty: {
                // A dirty-tracked column hands out its write view only with its bitmap.
                uint8_t* dirty = nullptr;
                cols[k] = h.GetColumnForWriteDirty(list[k].name, &dirty).data;
                break;
            }
        }
    }
}

void ClearBlock(UiLayoutTableBlock& b) {
    for (void*& c : b.cols) c = nullptr;
    b.rows = 0;
    b.bound = 0;
}

}  // namespace

UiTextColumns UiText::BindColumns(const TableHandle& handle, uint64_t* outEpoch, uint64_t* lookups) {
    UiTextColumns out;
    uint64_t count = 0;
    out.rows = handle.RowCount();
    uint64_t epoch = 0;
    BindList(handle, kText, UiTextCol::kCount, out.cols, epoch, count);
    if (outEpoch) *outEpoch = epoch;
    if (lookups) *lookups += count;
    return out;
}

void UiLayout::BindTables(UiLayoutTables& t) {
    const uint64_t v = Ecs::DoDB::CatalogIfReady();
    if (!t.handles_valid || v != t.catalog_seen) {
        t.catalog_seen = v;
        t.handles_valid = 1;
        for (uint32_t k = 0; k < UiLayoutTable::kCount; ++k) {
            t.handles[k] = TableHandle(kTableNames[k], std::strlen(kTableNames[k]));
            ++t.name_lookups;
            t.blocks[k].epoch = 0;
            t.blocks[k].generation = 0;
            t.blocks[k].bound = 0;
        }
    }
    for (uint32_t k = 0; k < UiLayoutTable::kCount; ++k) {
        const TableHandle& h = t.handles[k];
        UiLayoutTableBlock& b = t.blocks[k];
        if (b.bound && h.Found() && !h.LayoutChanged(b.epoch)) continue;
        b.generation = ++t.generation;
        ClearBlock(b);
        if (k == UiLayoutTable::kElement)
            for (uint8_t*& d : t.element_dirty) d = nullptr;
        if (!h.Found()) continue;
        switch (k) {
            case UiLayoutTable::kElement: {
                // The row count sits between the plain and the dirty-tracked writes.
                BindList(h, kElement, UiElementCol::kScx, b.cols, b.epoch, t.name_lookups);
                b.rows = h.RowCount();
                for (uint32_t c = UiElementCol::kScx; c < UiElementCol::kCount; ++c) {
                    ++t.name_lookups;
                    if (kElement[c].access == kWriteDirty) {
                        uint8_t* dirty = nullptr;
                        b.cols[c] = h.GetColumnForWriteDirty(kElement[c].name, &dirty).data;
                    } else {
                        b.cols[c] = h.ColumnForWriteData(kElement[c].name);
                    }
                }
                for (uint32_t d = 0; d < UiElementDirty::kCount; ++d) {
                    ++t.name_lookups;
                    t.element_dirty[d] = const_cast<uint8_t*>(DoDB::DirtyBits("UiElement", kWatched[d]));
                }
                break;
            }
            case UiLayoutTable::kCanvas:
                BindList(h, kCanvas, UiCanvasCol::kCount, b.cols, b.epoch, t.name_lookups);
                if (b.cols[UiCanvasCol::kEntityId] && b.cols[UiCanvasCol::kCw] && b.cols[UiCanvasCol::kCh])
                    b.rows = h.RowCount();
                break;
            case UiLayoutTable::kFlex:
                BindList(h, kFlex, UiFlexCol::kCount, b.cols, b.epoch, t.name_lookups);
                if (b.cols[UiFlexCol::kEntityId] && b.cols[UiFlexCol::kFmode]) b.rows = h.RowCount();
                break;
            case UiLayoutTable::kBox:
                BindList(h, kBox, UiBoxCol::kCount, b.cols, b.epoch, t.name_lookups);
                if (b.cols[UiBoxCol::kEntityId] && b.cols[UiBoxCol::kBflags]) b.rows = h.RowCount();
                break;
            case UiLayoutTable::kText: {
                const UiTextColumns tc = UiText::BindColumns(h, &b.epoch, &t.name_lookups);
                for (uint32_t c = 0; c < UiTextCol::kCount; ++c) b.cols[c] = tc.cols[c];
                b.rows = tc.rows;
                break;
            }
        }
        b.bound = 1;
    }
}

}  // namespace Oskeldar::Quorvane::Ui
