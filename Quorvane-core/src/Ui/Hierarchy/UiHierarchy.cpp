#include "Ui/Hierarchy/UiHierarchy.h"

#include <algorithm>
#include <unordered_set>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Log.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Rows/UiEntityIndexMap.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiMainThread.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::TableHandle;

constexpr const char* kDetachText = "sits on a UI parent chain that does not terminate; detaching it to a root";
constexpr const char* kNoCanvasText =
    "resolves to a UI parent chain whose root is not a live UiCanvas row; it will not lay out until that parent "
    "exists";

struct State {
    std::vector<UiHierarchyRecord> records;
    UiEntityIndexMap recordIndex;
    std::vector<UiHierarchyRecord> sorted;
    bool sortedValid = false;
    uint32_t generation = 0;
    bool stale = false;
    uint64_t cachedElements = 0;
    uint64_t cachedCanvases = 0;
    uint32_t cachedResult = 0;
    std::unordered_set<uint64_t> reported;
    // Working storage kept between resolutions.
    UiEntityIndexMap working;
    std::vector<int32_t> depth;
    std::vector<uint64_t> root;
    std::vector<uint8_t> state;
    std::vector<uint32_t> stack;
    std::vector<UiHierarchyRecord> next;
};

State& The() {
    static State* s = new State();
    UiCheckMainThread("UiHierarchy");
    return *s;
}

uint64_t CanvasRows() {
    const TableHandle canvases("UiCanvas", 8);
    return canvases.Found() ? canvases.RowCount() : 0;
}

void Invalidated(State& s) {
    ++s.generation;
    s.sortedValid = false;
}

// The live-canvas test, asked again only when the canvas differs from the last one.
class LiveCanvas {
public:
    bool operator()(uint64_t canvas) {
        if (canvas == 0) return false;
        if (canvas != last_) {
            last_ = canvas;
            live_ = UiStore::HasUiCanvas(canvas);
        }
        return live_;
    }

private:
    uint64_t last_ = 0;
    bool live_ = false;
};

}  // namespace

namespace UiHierarchy {

void Resolve(const uint64_t* parents, uint64_t n, const UiEntityIndexMap& index, std::vector<int32_t>& depth,
             std::vector<uint64_t>& root, std::vector<uint8_t>& state, std::vector<uint32_t>& stack) {
    depth.assign(n, 0);
    root.assign(n, 0);
    state.assign(n, kUnvisited);
    stack.clear();
    for (uint64_t i = 0; i < n; ++i) {
        if (state[i] != kUnvisited) continue;
        uint64_t current = i;
        uint64_t anchor = 0;
        bool cycle = false;
        for (;;) {
            state[current] = kOnStack;
            stack.push_back(static_cast<uint32_t>(current));
            const uint64_t p = parents[current];
            uint64_t j = 0;
            if (p == 0 || !index.Find(p, j) || j >= n) {
                depth[current] = 0;
                root[current] = p;
                state[current] = kResolved;
                stack.pop_back();
                anchor = current;
                break;
            }
            if (state[j] == kUnvisited) {
                current = j;
                continue;
            }
            cycle = state[j] == kOnStack;
            anchor = j;
            break;
        }
        uint64_t parent = anchor;
        while (!stack.empty()) {
            const uint32_t r = stack.back();
            stack.pop_back();
            if (cycle || state[parent] != kResolved || depth[parent] + 1 > kMaxDepth) {
                state[r] = kUnresolvable;
            } else {
                depth[r] = depth[parent] + 1;
                root[r] = root[parent];
                state[r] = kResolved;
            }
            parent = r;
        }
    }
}

void Report(uint64_t entity, const char* message) {
    if (!The().reported.insert(entity).second) return;
    LogLine::BeginWarn() << "[Ui] entity " << entity << " " << message << ".";
}

uint32_t Update() {
    State& s = The();
    const TableHandle elements("UiElement", 9);
    if (!elements.Found()) {
        s.records.clear();
        s.recordIndex.Clear();
        s.stale = true;
        Invalidated(s);
        return 0;
    }
    const uint64_t n = elements.RowCount();
    const uint64_t canvasRows = CanvasRows();
    if (!s.stale && n == s.cachedElements && canvasRows == s.cachedCanvases) return s.cachedResult;

    const ColumnView parentView = elements.GetColumnForWrite("ui_parent");
    const ColumnView entityView = elements.GetColumn("entity_id");
    const ColumnView depthView = elements.GetColumnForWrite("ui_depth");
    const ColumnView canvasView = elements.GetColumnForWrite("ui_canvas");
    const bool usable = parentView.data && parentView.width == 8 && entityView.data && entityView.width == 8 &&
                        depthView.data && depthView.width == 1 && canvasView.data && canvasView.width == 8;
    if (n > 0 && !usable) return 0;

    auto* parents = static_cast<uint64_t*>(parentView.data);
    const auto* entities = static_cast<const uint64_t*>(entityView.data);
    auto* depths = static_cast<uint8_t*>(depthView.data);
    auto* canvases = static_cast<uint64_t*>(canvasView.data);

    s.working.Clear();
    s.working.Reserve(n);
    for (uint64_t i = 0; i < n; ++i)
        if (entities[i] != 0) s.working.Insert(entities[i], i);

    Resolve(parents, n, s.working, s.depth, s.root, s.state, s.stack);

    LiveCanvas live;
    LiveCanvas liveOld;
    bool detached = false;
    s.next.clear();
    s.next.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t e = entities[i];
        const uint8_t d0 = depths[i];
        const uint64_t c0 = canvases[i];
        if (s.state[i] == UiHierarchy::kUnresolvable) {
            Report(e, kDetachText);
            detached = true;
            if (liveOld(c0)) UiDirtyCanvases::Mark(c0);
            parents[i] = 0;
            depths[i] = 0;
            canvases[i] = 0;
            s.next.push_back({e, 0, 0});
            continue;
        }
        const uint64_t c = s.root[i];
        if (c != 0 && !live(c)) {
            Report(e, kNoCanvasText);
            if (liveOld(c0)) UiDirtyCanvases::Mark(c0);
            depths[i] = 0;
            canvases[i] = 0;
            s.next.push_back({e, 0, 0});
            continue;
        }
        s.reported.erase(e);
        const uint8_t d = static_cast<uint8_t>(s.depth[i]);
        depths[i] = d;
        canvases[i] = c;
        s.next.push_back({e, s.depth[i], c});
        if (d != d0 || c != c0) {
            UiDirtyCanvases::Mark(c);
            if (c0 != 0 && c0 != c) UiDirtyCanvases::Mark(c0);
        }
    }
    uint64_t unused = 0;
    for (const UiHierarchyRecord& old : s.records)
        if (old.canvas != 0 && !s.working.Find(old.entity, unused) && liveOld(old.canvas))
            UiDirtyCanvases::Mark(old.canvas);

    s.records.swap(s.next);
    std::swap(s.recordIndex, s.working);
    s.cachedElements = n;
    s.cachedCanvases = canvasRows;
    s.cachedResult = static_cast<uint32_t>(n);
    s.stale = detached;
    Invalidated(s);
    return s.cachedResult;
}

void NoteParentWrite() {
    State& s = The();
    s.stale = true;
    Invalidated(s);
}

void ClearCache() {
    State& s = The();
    s.records.clear();
    s.recordIndex.Clear();
    s.reported.clear();
    s.cachedElements = s.cachedCanvases = 0;
    s.cachedResult = 0;
    s.stale = true;
    Invalidated(s);
}

uint32_t Generation() { return The().generation; }

bool IsCurrent() {
    State& s = The();
    const TableHandle elements("UiElement", 9);
    return elements.Found() && !s.stale && elements.RowCount() == s.cachedElements &&
           CanvasRows() == s.cachedCanvases;
}

bool AdoptCanvasRecords(uint64_t canvas, uint64_t expected, const std::vector<UiHierarchyRecord>& records) {
    State& s = The();
    uint64_t removed = 0;
    auto keep = std::remove_if(s.records.begin(), s.records.end(), [&](const UiHierarchyRecord& r) {
        if (r.canvas != canvas) return false;
        ++removed;
        return true;
    });
    s.records.erase(keep, s.records.end());
    s.records.insert(s.records.end(), records.begin(), records.end());
    s.recordIndex.Clear();
    s.recordIndex.Reserve(s.records.size());
    for (uint64_t i = 0; i < s.records.size(); ++i) s.recordIndex.Insert(s.records[i].entity, i);
    const TableHandle elements("UiElement", 9);
    s.cachedElements = elements.Found() ? elements.RowCount() : 0;
    s.cachedCanvases = CanvasRows();
    s.stale = false;
    Invalidated(s);
    return removed == expected && s.records.size() == s.cachedElements;
}

const std::vector<UiHierarchyRecord>& SortedCanvases() {
    State& s = The();
    if (s.sortedValid) return s.sorted;
    s.sorted = s.records;
    std::sort(s.sorted.begin(), s.sorted.end(), [](const UiHierarchyRecord& a, const UiHierarchyRecord& b) {
        if (a.canvas != b.canvas) return a.canvas < b.canvas;
        if (a.depth != b.depth) return uint32_t(a.depth) < uint32_t(b.depth);
        return a.entity < b.entity;
    });
    s.sortedValid = true;
    return s.sorted;
}

bool FindRecord(uint64_t entity, UiHierarchyRecord& out) {
    State& s = The();
    uint64_t position = 0;
    if (entity == 0 || !s.recordIndex.Find(entity, position) || position >= s.records.size()) return false;
    out = s.records[position];
    return true;
}

}  // namespace UiHierarchy
}  // namespace Oskeldar::Quorvane::Ui
