#pragma once
// The column pointers of the five UI tables the layout system reads and writes, kept
// between frames and refreshed only for a table whose layout epoch moved or when the
// store's catalogue changed: a steady frame costs five epoch comparisons and one
// catalogue-version comparison, and no lookup by name. Main thread only; the pointers
// stay valid until rows are added or removed.
#include <cstdint>

#include "Ecs/DoDB/Engine/TableHandle.h"

namespace Oskeldar::Quorvane::Ui {

// Column indexes of each block, in binding order.
namespace UiElementCol {
enum : uint32_t {
    kEntityId, kCanvas, kParent, kAnx0, kAny0, kAnx1, kAny1, kPos0, kPos1, kVel0, kVel1, kSdx, kSdy,
    kUnits, kPvx, kPvy, kGrow, kZ, kSzm, kMinw, kMaxw, kMinh, kMaxh, kRx, kRy, kRw, kRh, kState,
    kScroll, kDx, kDy, kDw, kDh, kVx, kVy, kScx, kScy, kCex, kCey, kCount
};
}
namespace UiCanvasCol {
enum : uint32_t { kEntityId, kCw, kCh, kScroll, kScx, kScy, kCex, kCey, kCount };
}
namespace UiFlexCol {
enum : uint32_t {
    kEntityId, kFmode, kFpad, kFgapx, kFgapy, kFmain, kFcross, kFcols, kFcw, kFch, kFdir, kFjc,
    kFai, kFac, kFji, kCount
};
}
namespace UiBoxCol {
enum : uint32_t {
    kEntityId, kBflags, kBunits, kMgl, kMgt, kMgr, kMgb, kPdl, kPdt, kPdr, kPdb, kInl, kInt, kInr,
    kInb, kBasis, kBw, kBh, kBminw, kBmaxw, kBminh, kBmaxh, kTsx, kTsy, kBgapx, kBgapy, kNatw, kBdl,
    kBdt, kBdr, kBdb, kShrink, kOrder, kAself, kJself, kAspect, kContain, kCols, kGcs, kGce, kGrs,
    kGre, kCount
};
}
namespace UiTextCol {
enum : uint32_t {
    kEntityId, kFont, kFpx, kTalign, kTwrap, kTspace, kLspace, kFweight, kTextRev, kFpxf, kFsz,
    kLhm, kLh, kTwhite, kTcase, kTwbrk, kWspace, kTindent, kTclamp, kTdir, kTmw, kTmh, kCount
};
}
// The watched UiElement dirty bitmaps, in order.
namespace UiElementDirty {
enum : uint32_t {
    kAnx0, kAny0, kAnx1, kAny1, kPos0, kSdx, kSdy, kUnits, kSzm, kMinw, kMaxw, kMinh, kMaxh, kPvx,
    kPvy, kScroll, kScx, kScy, kPos1, kCount
};
}

namespace UiLayoutTable {
enum : uint32_t { kElement, kCanvas, kFlex, kBox, kText, kCount };
}

struct UiLayoutTableBlock {
    void* cols[UiBoxCol::kCount] = {};  // null where the column is missing
    uint64_t rows = 0;
    uint64_t epoch = 0;       // layout epoch seen when bound
    uint64_t generation = 0;  // changes whenever the block was cleared or rebound
    uint8_t bound = 0;
};

// The UiText half, also bound on their own by the text systems.
struct UiTextColumns {
    void* cols[UiTextCol::kCount] = {};
    uint64_t rows = 0;
};

struct UiLayoutTables {
    Ecs::DoDB::TableHandle handles[UiLayoutTable::kCount];
    UiLayoutTableBlock blocks[UiLayoutTable::kCount];
    uint8_t* element_dirty[UiElementDirty::kCount] = {};
    uint64_t catalog_seen = 0;
    uint64_t generation = 0;
    uint8_t handles_valid = 0;
    uint64_t name_lookups = 0;  // column and table lookups by name, for callers that watch cost
};

namespace UiLayout {
void BindTables(UiLayoutTables& tables);
}

namespace UiText {
UiTextColumns BindColumns(const Ecs::DoDB::TableHandle& handle, uint64_t* outEpoch,
                          uint64_t* lookups = nullptr);
}

}  // namespace Oskeldar::Quorvane::Ui
