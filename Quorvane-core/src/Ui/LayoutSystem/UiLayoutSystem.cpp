#include "Ui/LayoutSystem/UiLayoutSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Jobs/JobScheduler.h"
#include "Host/Log.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr uint32_t kRedrawMoving = 0x10;

// The watched UiElement columns: the fifteen layout inputs and pos_1, which moves an
// element as pos_0 does.
constexpr uint32_t kWatched[] = {
    UiElementDirty::kAnx0, UiElementDirty::kAny0, UiElementDirty::kAnx1, UiElementDirty::kAny1,
    UiElementDirty::kPos0, UiElementDirty::kSdx,  UiElementDirty::kSdy,  UiElementDirty::kUnits,
    UiElementDirty::kSzm,  UiElementDirty::kMinw, UiElementDirty::kMaxw, UiElementDirty::kMinh,
    UiElementDirty::kMaxh, UiElementDirty::kPvx,  UiElementDirty::kPvy,  UiElementDirty::kPos1,
};
constexpr uint32_t kScrollWatched[] = {UiElementDirty::kScroll, UiElementDirty::kScx, UiElementDirty::kScy};
constexpr const char* kDirtyNames[UiElementDirty::kCount] = {
    "ui_anx0", "ui_any0", "ui_anx1", "ui_any1", "pos_0",  "ui_sdx",    "ui_sdy", "ui_units", "ui_szm", "ui_minw",
    "ui_maxw", "ui_minh", "ui_maxh", "ui_pvx",  "ui_pvy", "ui_scroll", "ui_scx", "ui_scy",   "pos_1",
};
constexpr uint32_t kOutputs[] = {UiElementCol::kState, UiElementCol::kScroll, UiElementCol::kDx, UiElementCol::kDy,
                                 UiElementCol::kDw,    UiElementCol::kDh,     UiElementCol::kVx, UiElementCol::kVy};

// The canvases warned about, process-wide: owning no UiCanvas row (until found again) and
// holding an element beyond the encodable range (never forgotten).
std::unordered_set<uint64_t>& NoRowWarned() {
    static auto* s = new std::unordered_set<uint64_t>();
    return *s;
}
std::unordered_set<uint64_t>& OverhangWarned() {
    static auto* s = new std::unordered_set<uint64_t>();
    return *s;
}

UiLayoutSystem::SolveTotals& MutableTotals() {
    static UiLayoutSystem::SolveTotals totals;
    return totals;
}

template <typename T>
T* LayoutSystemCol(const UiLayoutTableBlock& b, uint32_t c) {
    return static_cast<T*>(b.cols[c]);
}

// Word j of a bitmap of `rows` bits, read without passing its last byte.
uint64_t Word(const uint8_t* bits, uint64_t j, uint64_t rows) {
    if (!bits) return 0;
    const uint64_t bytes = (rows + 7) / 8;
    const uint64_t at = j * 8;
    if (at >= bytes) return 0;
    uint64_t w = 0;
    std::memcpy(&w, bits + at, std::min<uint64_t>(8, bytes - at));
    if (rows - j * 64 < 64) w &= (uint64_t(1) << (rows - j * 64)) - 1;
    return w;
}

void AppendUnique(std::vector<uint64_t>& list, uint64_t canvas) {
    if (canvas == 0) return;
    if (std::find(list.begin(), list.end(), canvas) == list.end()) list.push_back(canvas);
}

bool AnySet(const uint8_t* bits, uint64_t rows) {
    for (uint64_t j = 0; j * 64 < rows; ++j)
        if (Word(bits, j, rows)) return true;
    return false;
}

void Consume(uint32_t d, const uint8_t* bits, uint64_t rows) {
    if (!AnySet(bits, rows)) return;
    const DoDB::DirtyScan scan = DoDB::ScanDirty("UiElement", kDirtyNames[d]);
    DoDB::ClearDirty("UiElement", kDirtyNames[d], scan);
}

bool TextBound(const UiLayoutTables& t) {
    for (uint32_t c = 0; c < UiTextCol::kCount; ++c)
        if (!t.blocks[UiLayoutTable::kText].cols[c]) return false;
    return true;
}

[[maybe_unused]] const bool kProvided =
    Systems::ProvideSystemClass("UiLayoutSystem", &Systems::MakeSystemOf<UiLayoutSystem>);

}  // namespace

void UiLayoutWarnings::ResetForTesting() {
    NoRowWarned().clear();
    OverhangWarned().clear();
}

UiLayoutSystem::UiLayoutSystem() = default;
UiLayoutSystem::~UiLayoutSystem() = default;

const UiLayoutSystem::SolveTotals& UiLayoutSystem::Totals() { return MutableTotals(); }

const CanvasLayout* UiLayoutSystem::Find(uint64_t canvas) const {
    for (const auto& l : layouts_)
        if (l->canvas == canvas) return l.get();
    return nullptr;
}

bool UiLayoutSystem::CollectChangedRows(const UiLayoutTables& t, UiLayoutChangeMarks& marks,
                                        std::vector<uint64_t>& worklist) {
    const UiLayoutTableBlock& e = t.blocks[UiLayoutTable::kElement];
    const uint64_t rows = e.rows;
    const uint64_t words = (rows + 63) / 64;
    if (marks.changed.size() < words) {
        marks.changed.resize(words, 0);
        marks.beyondPosition.resize(words, 0);
    }
    const uint64_t* canvas = LayoutSystemCol<uint64_t>(e, UiElementCol::kCanvas);
    const float* vel0 = LayoutSystemCol<float>(e, UiElementCol::kVel0);
    const float* vel1 = LayoutSystemCol<float>(e, UiElementCol::kVel1);
    bool moving = false;
    for (uint64_t j = 0; j < words; ++j) {
        uint64_t any = 0, position = 0;
        for (uint32_t d : kWatched) any |= Word(t.element_dirty[d], j, rows);
        uint64_t beyond = 0;
        for (uint32_t d : kWatched)
            if (d != UiElementDirty::kPos0 && d != UiElementDirty::kPos1) beyond |= Word(t.element_dirty[d], j, rows);
        position = any & ~beyond;
        uint64_t changed = 0, beyondOut = 0;
        const uint64_t end = std::min<uint64_t>(64, rows - j * 64);
        for (uint64_t b = 0; b < end; ++b) {
            const uint64_t i = j * 64 + b;
            if (canvas[i] == 0) continue;
            const uint64_t bit = uint64_t(1) << b;
            const uint32_t code = (beyond & bit) ? 0x101 : (position & bit) ? 1 : 0;
            const bool moves = !(vel0[i] == 0.0f) || !(vel1[i] == 0.0f);  // a NaN counts as moving
            moving |= moves;
            if ((code & 0xFF) == 0 && !moves) continue;
            changed |= bit;
            if (code >= 0x100) beyondOut |= bit;
            AppendUnique(worklist, canvas[i]);
        }
        marks.changed[j] = changed;
        marks.beyondPosition[j] = beyondOut;
    }
    if (moving) JobScheduler::RequestRedraw(kRedrawMoving);
    return moving;
}

LayoutGenerations UiLayoutSystem::Current() const {
    LayoutGenerations g;
    g.v[0] = UiHierarchy::Generation();
    g.v[1] = indexes_.element.generation;
    g.v[2] = indexes_.text.generation;
    g.v[3] = indexes_.flex.generation;
    g.v[4] = indexes_.box.generation;
    g.v[5] = UiTextStore::Revision();
    g.v[6] = UiGridTrackTable::Revision();
    return g;
}

void UiLayoutSystem::Tick() {
    stats_ = TickStats{};
    // The run's solve counts are the ticks' own, added however the tick ends.
    struct AddSolves {
        const TickStats& tick;
        ~AddSolves() {
            MutableTotals().fullSolves += tick.fullSolves;
            MutableTotals().incrementalSolves += tick.incrementalSolves;
        }
    } addSolves{stats_};
    UiLayout::BindTables(tables_);
    const UiLayoutTableBlock& e = tables_.blocks[UiLayoutTable::kElement];
    for (uint32_t c = 0; c <= UiElementCol::kRh; ++c)
        if (!e.cols[c]) return;
    if (e.rows == 0) return;
    // Without an output column nothing can be written: leave every list and bit for a
    // frame that has the column, rather than dropping this frame's work.
    for (uint32_t c : kOutputs)
        if (!e.cols[c]) return;

    UiDirtyCanvases::Take(taken_);
    worklist_ = taken_;
    CollectChangedRows(tables_, marks_, worklist_);
    // Text content changes: the element's node of a laid-out canvas is measured again. An
    // element in no layout yet is laid out with its canvas's first layout.
    UiDirtyCanvases::TakeText(texts_);
    for (uint64_t entity : texts_)
        for (auto& l : layouts_) {
            if (!l->valid) continue;
            const std::optional<uint64_t> node = l->nodeIndex.Find(entity);
            if (!node) continue;
            l->textDirty.push_back(uint32_t(*node));
            AppendUnique(worklist_, l->canvas);
            break;
        }

    const uint64_t rows = e.rows;
    bool scrollChanged = false;
    const uint64_t* canvas = LayoutSystemCol<uint64_t>(e, UiElementCol::kCanvas);
    for (uint64_t j = 0; j * 64 < rows; ++j) {
        uint64_t v = 0;
        for (uint32_t d : kScrollWatched) v |= Word(tables_.element_dirty[d], j, rows);
        if (v == 0) continue;
        scrollChanged = true;
        for (uint64_t b = 0; b < 64; ++b)
            if ((v >> b) & 1) AppendUnique(worklist_, canvas[j * 64 + b]);
    }
    UiDirtyCanvases::TakeScrolled(worklist_);

    if (!worklist_.empty()) {
        SortedKeyIndex* idx[4] = {&indexes_.element, &indexes_.text, &indexes_.flex, &indexes_.box};
        const uint32_t tables[4] = {UiLayoutTable::kElement, UiLayoutTable::kText, UiLayoutTable::kFlex,
                                    UiLayoutTable::kBox};
        for (uint32_t k = 0; k < 4; ++k) {
            const UiLayoutTableBlock& b = tables_.blocks[tables[k]];
            if (b.generation != 0 && b.generation == indexBinding_[k]) continue;
            const bool keys = tables[k] != UiLayoutTable::kText || TextBound(tables_);
            const auto* ids = keys ? static_cast<const uint64_t*>(b.cols[0]) : nullptr;
            idx[k]->Assign(ids, ids ? b.rows : 0);
            indexBinding_[k] = b.generation;
        }
        if (indexes_.rowToNode.size() < rows) indexes_.rowToNode.resize(rows, kNoNode);
        const LayoutGenerations current = Current();
        if (!(current == generations_)) {
            const UiLayoutTableBlock& cv = tables_.blocks[UiLayoutTable::kCanvas];
            std::erase_if(layouts_, [&](const std::unique_ptr<CanvasLayout>& l) {
                return FindCanvasRow(cv, l->canvas) == kNoRow;
            });
            generations_ = current;
        }
        for (uint64_t c : worklist_) LayOut(c, current, scrollChanged);
    }

    for (uint32_t d : kWatched) Consume(d, tables_.element_dirty[d], rows);
    if (scrollChanged)
        for (uint32_t d : kScrollWatched) Consume(d, tables_.element_dirty[d], rows);
}

void UiLayoutSystem::LayOut(uint64_t canvasEntity, const LayoutGenerations& current, bool scrollChanged) {
    const UiLayoutTableBlock& e = tables_.blocks[UiLayoutTable::kElement];
    const UiLayoutTableBlock& cv = tables_.blocks[UiLayoutTable::kCanvas];
    const uint64_t canvasRow = FindCanvasRow(cv, canvasEntity);
    if (canvasRow == kNoRow) {
        if (NoRowWarned().insert(canvasEntity).second)
            LogLine(1, 0) << "[Ui] elements name canvas " << canvasEntity
                          << ", which owns no UiCanvas row -- they will not lay out. Check the element's "
                             "ui_parent chain.";
        return;
    }
    const float W = float(LayoutSystemCol<uint16_t>(cv, UiCanvasCol::kCw)[canvasRow]);
    const float H = float(LayoutSystemCol<uint16_t>(cv, UiCanvasCol::kCh)[canvasRow]);
    NoRowWarned().erase(canvasEntity);
    ++stats_.canvases;

    CanvasLayout* entry = nullptr;
    for (auto& l : layouts_)
        if (l->canvas == canvasEntity) entry = l.get();
    if (!entry) {
        layouts_.push_back(std::make_unique<CanvasLayout>());
        entry = layouts_.back().get();
        entry->canvas = canvasEntity;
    }
    CanvasLayout& L = *entry;
    bool rebuilt = false;
    uint32_t movedGeneration = 7;
    if (L.valid)
        for (uint32_t k = 0; k < 7; ++k)
            if (L.generations.v[k] != current.v[k]) {
                movedGeneration = k;
                break;
            }
    if (!L.valid || !(L.generations == current)) {
        const std::vector<UiHierarchyRecord>& view = UiHierarchy::SortedCanvases();
        const auto lo = std::lower_bound(view.begin(), view.end(), canvasEntity,
                                         [](const UiHierarchyRecord& r, uint64_t c) { return r.canvas < c; });
        const auto hi = std::upper_bound(lo, view.end(), canvasEntity,
                                         [](uint64_t c, const UiHierarchyRecord& r) { return c < r.canvas; });
        // The generations are shared by every canvas: another canvas's spawn moves them too.
        // A list built again that holds the same nodes on the same rows keeps the solver's
        // state, so this canvas's own changes still solve incrementally.
        const bool mayKeep = L.valid && L.solver.last_valid && L.generations.v[6] == current.v[6];
        std::vector<uint64_t> rowsBefore, textBefore, flexBefore, boxBefore, entitiesBefore;
        std::vector<uint32_t> parentsBefore;
        if (mayKeep) {
            rowsBefore.swap(L.nodeRows);
            textBefore.swap(L.textRows);
            flexBefore.swap(L.flexRows);
            boxBefore.swap(L.boxRows);
            entitiesBefore.swap(L.nodeEntities);
            parentsBefore.swap(L.parents);
        }
        L.BuildNodes(tables_, view.data() + (lo - view.begin()), uint32_t(hi - lo), indexes_);
        L.valid = true;
        L.generations = current;
        rebuilt = !mayKeep || rowsBefore != L.nodeRows || textBefore != L.textRows || flexBefore != L.flexRows ||
                  boxBefore != L.boxRows || entitiesBefore != L.nodeEntities || parentsBefore != L.parents;
        if (!rebuilt) ++MutableTotals().keptNodeLists;
    }
    const uint32_t n = L.Count();
    if (n == 0) return;

    const bool marked = std::find(taken_.begin(), taken_.end(), canvasEntity) != taken_.end();
    bool full = rebuilt || !L.solver.last_valid || marked;
    SolveTotals& totals = MutableTotals();
    std::vector<uint32_t> texts;
    texts.swap(L.textDirty);
    bool regathered = true;
    if (!full) {
        L.UpdateRecords(tables_, marks_);
        std::erase_if(texts, [&](uint32_t node) { return node >= n; });
        // A node marked on its own may have had its box row rewritten in place.
        for (uint32_t node : texts)
            if (!(regathered = L.RegatherNode(tables_, node))) break;
        full = !regathered;
        if (!full)
            for (uint32_t node : texts) {
                L.dirtyNodes.push_back(node);
                L.dirtyPlaceOnly.push_back(0);
            }
    }
    if (full) {
        L.BuildRecords(tables_);
        texts.clear();
    }

    // The measure context follows the current columns and canvas width.
    UiTextMeasureContext& ctx = L.measure;
    const bool text = TextBound(tables_);
    for (uint32_t c = 0; c < UiTextCol::kCount; ++c) ctx.columns.cols[c] = text ? tables_.blocks[UiLayoutTable::kText].cols[c] : nullptr;
    ctx.columns.rows = text ? tables_.blocks[UiLayoutTable::kText].rows : 0;
    ctx.reference = W;
    ctx.nodeRects = nullptr;
    ctx.nodeRectCount = 0;
    ctx.solver = nullptr;
    ctx.modes = nullptr;
    if (rebuilt) {
        ctx.baselineCache.assign(n, -1.0f);
        L.solverRecords.assign(n, UiLayoutRect{});
        L.solverRecordValid.assign(n, 0);
    } else {
        if (ctx.baselineCache.size() != n) ctx.baselineCache.assign(n, -1.0f);
        if (L.solverRecordValid.size() != n) {
            L.solverRecords.assign(n, UiLayoutRect{});
            L.solverRecordValid.assign(n, 0);
        }
        for (uint32_t node : texts) ctx.baselineCache[node] = -1.0f;
    }
    const uint64_t layoutsBefore = ctx.layoutCount;
    const UiLayoutMeasureHooks hooks = UiTextLayout::MeasureHooks(ctx);
    const UiLayoutContainerInputs containers = L.ContainerArrays();

    bool solvedFull = false;
    std::vector<uint32_t> changed;
    if (full) {
        UiLayout::SolveCanvas(L.NodeArrays(), containers, W, H, L.solver, L.rects.data(), &hooks);
        solvedFull = true;
        ++stats_.fullSolves;
        if (rebuilt) {
            ++totals.rebuilt;
            ++totals.rebuiltBy[movedGeneration];
        } else if (marked) {
            ++totals.marked;
        } else if (!regathered) {
            ++totals.fellBack;
        }
    } else if (!L.dirtyNodes.empty()) {
        const UiLayoutDirtyList dirty{L.dirtyNodes.data(), L.dirtyPlaceOnly.data(), uint32_t(L.dirtyNodes.size())};
        const UiLayoutSolveResult r = UiLayout::SolveCanvasIncremental(L.NodeArrays(), containers, W, H, dirty,
                                                                      L.solver, L.rects.data(), &hooks);
        solvedFull = r.full != 0;
        if (!solvedFull) {
            changed.assign(r.changed, r.changed + r.count);
            // A text whose box kept its size still lays out its new content.
            for (uint32_t node : texts)
                if (std::find(changed.begin(), changed.end(), node) == changed.end()) changed.push_back(node);
        }
        ++(solvedFull ? stats_.fullSolves : stats_.incrementalSolves);
        if (solvedFull) ++totals.fellBack;
    }
    if (!L.solver.last_valid) return;  // refused: the next layout gathers in full
    L.inlinePlaced.clear();

    if (text && (solvedFull || !changed.empty())) {
        ctx.nodeRects = L.rects.data();
        ctx.nodeRectCount = n;
        ctx.solver = &L.solver;
        ctx.modes = containers.ui_fmode;
        auto textPass = [&](bool all) {
            ctx.changed = 0;
            if (all) {
                for (uint32_t i = n; i-- > 0;)
                    if (ctx.textRow[i] >= 0) UiTextLayout::MeasureTextNode(ctx, i, L.rects[i]);
            } else {
                for (size_t k = changed.size(); k-- > 0;)
                    if (ctx.textRow[changed[k]] >= 0) UiTextLayout::MeasureTextNode(ctx, changed[k], L.rects[changed[k]]);
            }
        };
        textPass(solvedFull);
        if (ctx.changed) {
            // The incremental solve is redone in full: it counts as a full one.
            if (!solvedFull) {
                --stats_.incrementalSolves;
                ++stats_.fullSolves;
                ++totals.remeasured;
            }
            ctx.nodeRects = nullptr;
            UiLayout::SolveCanvas(L.NodeArrays(), containers, W, H, L.solver, L.rects.data(), &hooks);
            ctx.nodeRects = L.rects.data();
            solvedFull = true;
            changed.clear();
            textPass(true);
        }
        UiTextLayout::UiInlineApplyCanvas apply;
        apply.rects = L.rects.data();
        apply.count = n;
        apply.solver = &L.solver;
        apply.changed = &L.inlinePlaced;
        apply.referenceWidth = W;
        apply.referenceHeight = H;
        UiTextLayout::ApplyInlineLayouts(ctx, apply, changed.data(), uint32_t(changed.size()), solvedFull);
    }
    stats_.textLayouts += ctx.layoutCount - layoutsBefore;

    // The set written: every node after a full solve, else the changed and inline-placed ones.
    std::vector<uint32_t> set;
    if (solvedFull) {
        set.resize(n);
        for (uint32_t i = 0; i < n; ++i) set[i] = i;
    } else {
        set = changed;
        set.insert(set.end(), L.inlinePlaced.begin(), L.inlinePlaced.end());
    }
    float* dx = LayoutSystemCol<float>(e, UiElementCol::kDx);
    float* dy = LayoutSystemCol<float>(e, UiElementCol::kDy);
    float* dw = LayoutSystemCol<float>(e, UiElementCol::kDw);
    float* dh = LayoutSystemCol<float>(e, UiElementCol::kDh);
    for (uint32_t i : set) {
        const uint64_t r = L.nodeRows[i];
        dx[r] = L.rects[i].x;
        dy[r] = L.rects[i].y;
        dw[r] = L.rects[i].w;
        dh[r] = L.rects[i].h;
    }
    stats_.nodesWritten += uint32_t(set.size());

    UiLayoutWriter writer;
    writer.element = &e;
    writer.layout = &L;
    writer.canvas = canvasEntity;
    writer.W = W;
    writer.H = H;
    if (L.WriteScrolled(tables_, solvedFull || scrollChanged, writer)) {
        stats_.culled += writer.culled;
        return;  // the scroll path reports no overhang: scrolled content belongs there
    }
    float unbounded[4];
    const uint32_t lowBits = 0xFF61B1E6u, highBits = 0x7F61B1E6u;
    std::memcpy(&unbounded[0], &lowBits, 4);
    std::memcpy(&unbounded[1], &lowBits, 4);
    std::memcpy(&unbounded[2], &highBits, 4);
    std::memcpy(&unbounded[3], &highBits, 4);
    for (uint32_t i : set) writer.WriteNode(i, L.rects[i], unbounded);
    stats_.culled += writer.culled;
    if (writer.overhang && OverhangWarned().insert(canvasEntity).second)
        LogLine(1, 0) << "[Ui] canvas " << canvasEntity
                      << " has an element beyond the encodable rect range (one canvas of overhang each side); its "
                         "drawn rect is cut to that range, or culled outside it. Content to scroll to belongs under "
                         "a scroll container.";
}

}  // namespace Oskeldar::Quorvane::Ui
