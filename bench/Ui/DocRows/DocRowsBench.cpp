// The name plan of a reconciling apply over 65,535 names (and over twice as many, to show
// the growth), rewriting an unchanged 10,000-element document through the row writers,
// and releasing a 65,535-element canvas by compaction against row-by-row deletes from the
// highest row. Each checks its outcome before it times anything.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/Documents/NamePlan.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RowStage/UiRowStage.h"
#include "Ui/Rows/UiStore.h"

#include "../UiBenchTables.h"
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::string& SetupError() {
    static const std::string error = [] {
        if (std::string why = QvBench::StartUiTables(); !why.empty()) return why;
        return std::string();
    }();
    return error;
}

uint64_t EntityOf(uint64_t i) { return 0x300000000ull + i; }

// A scene of n entities in chains of eight under one canvas; the document keeps every
// name but the last of each chain and adds as many new ones.
struct Names {
    std::vector<UiDocDecl> declarations;
    std::vector<UiDocSceneEntity> scene;
};

const Names& NamesOf(uint32_t n) {
    static std::vector<std::pair<uint32_t, Names>> made;
    for (const auto& m : made)
        if (m.first == n) return m.second;
    Names names;
    names.scene.push_back({"canvas", 1, ""});
    names.declarations.emplace_back();
    names.declarations.back().name = "canvas";
    names.declarations.back().is_canvas = 1;
    for (uint32_t i = 1; i < n; ++i) {
        const std::string name = "e" + std::to_string(i);
        names.scene.push_back({name, 0, i % 8 == 1 ? "canvas" : "e" + std::to_string(i - 1)});
        UiDocDecl d;
        d.name = i % 8 == 0 ? "new" + std::to_string(i) : name;
        d.line = i + 1;
        names.declarations.push_back(std::move(d));
    }
    made.emplace_back(n, std::move(names));
    return made.back().second;
}

void BM_ReconcileNames(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    const Names& names = NamesOf(n);
    const UiDocNamePlan check = UiDoc::ReconcileNames(names.declarations, names.scene);
    const uint32_t renamed = (n - 1) / 8;
    if (check.refused || check.actions.size() != n + renamed || check.actions.back().action != UiDocNameAction::kDelete)
        return state.SkipWithError("the plan is not one action per declaration plus one delete per renamed entity");
    for (auto _ : state) benchmark::DoNotOptimize(UiDoc::ReconcileNames(names.declarations, names.scene));
    state.counters["per_name"] =
        benchmark::Counter(double(state.iterations() * n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReconcileNames)->Arg(65535)->Arg(131070)->Unit(benchmark::kMillisecond);

// Stages n elements under one canvas and commits them.
bool FillCanvas(uint64_t n) {
    for (const char* t : {"UiCanvas", "UiElement", "UiText", "UiBox"}) dodb_table_clear(t, std::strlen(t));
    if (UiStore::SpawnCanvasRow(EntityOf(0), UiCanvasValues{}, 0) < 0) return false;
    UiRowStage stage;
    UiRowStage::TableGroup elements, texts, boxes;
    elements.table = "UiElement";
    texts.table = "UiText";
    boxes.table = "UiBox";
    elements.stages.emplace_back("UiElement", uint32_t(n));
    texts.stages.emplace_back("UiText", uint32_t(n));
    boxes.stages.emplace_back("UiBox", uint32_t(n));
    UiElementValues v;
    UiTextValues t;
    UiBoxValues b;
    for (uint64_t i = 1; i <= n; ++i) {
        v.parent = EntityOf(i % 16 == 1 ? 0 : i - 1);
        v.position[0] = float(i % 500);
        if (!UiStore::StageElementRow(elements.stages[0], EntityOf(i), v, 0, uint8_t((i - 1) % 16), EntityOf(0)) ||
            !UiStore::StageTextRow(texts.stages[0], EntityOf(i), t, 0) || !UiStore::StageBoxRow(boxes.stages[0], EntityOf(i), b))
            return false;
    }
    stage.groups.push_back(std::move(elements));
    stage.groups.push_back(std::move(texts));
    stage.groups.push_back(std::move(boxes));
    return UiRowStage::Commit(stage);
}

struct ElementBlocks {
    uint64_t entity = 0;
    UiDocDecl decl;
    UiDocBox box;
};

void BM_RewriteUnchangedDocument(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    constexpr uint64_t kElements = 10000;
    if (!FillCanvas(kElements)) return state.SkipWithError("the canvas was not committed");
    std::vector<ElementBlocks> blocks(kElements);
    for (uint64_t i = 0; i < kElements; ++i) {
        ElementBlocks& b = blocks[i];
        b.entity = EntityOf(i + 1);
        uint64_t parent = 0;
        if (!UiStore::ReadElementRow(b.entity, b.decl, parent) || !UiStore::ReadTextRow(b.entity, b.decl) ||
            !UiStore::ReadBoxRow(b.entity, b.box))
            return state.SkipWithError("a row did not read back");
    }
    const auto rewrite = [&] {
        bool ok = true;
        for (const ElementBlocks& b : blocks)
            ok = UiStore::WriteElementRow(b.entity, b.decl) && UiStore::WriteTextRow(b.entity, b.decl) &&
                 UiStore::WriteBoxRow(b.entity, b.box) && ok;
        return ok;
    };
    const auto cells = [] {
        std::vector<uint8_t> out;
        for (const char* t : {"UiElement", "UiText", "UiBox"}) {
            const Ecs::DoDB::TableHandle h(t, std::strlen(t));
            std::vector<Ecs::DoDB::TableColumnInfo> columns;
            Ecs::DoDB::ListTableColumns(t, columns);
            for (const auto& c : columns) {
                const auto view = h.GetColumn(c.name.c_str());
                const auto* p = static_cast<const uint8_t*>(view.data);
                if (p) out.insert(out.end(), p, p + h.RowCount() * view.width);
            }
        }
        return out;
    };
    const std::vector<uint8_t> before = cells();
    if (!rewrite() || cells() != before) return state.SkipWithError("rewriting the unchanged document changed a cell");
    for (auto _ : state)
        if (!rewrite()) return state.SkipWithError("a writer failed");
    state.counters["per_element"] =
        benchmark::Counter(double(state.iterations() * kElements), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RewriteUnchangedDocument)->Unit(benchmark::kMillisecond);

// arg 0: ReleaseEntities (compaction); 1: the fallback, one delete per row from the highest.
void BM_ReleaseCanvas(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    constexpr uint64_t kElements = 65535;
    const bool fallback = state.range(0) == 1;
    std::vector<uint64_t> entities;
    for (uint64_t i = 1; i <= kElements; ++i) entities.push_back(EntityOf(i));
    const auto release = [&] {
        if (!fallback) return UiStore::ReleaseEntities(entities, true).rowsRemoved == 3 * kElements;
        std::vector<uint32_t> rows;
        for (UiTableName t : {UiTables::kElement, UiTables::kText, UiTables::kBox}) {
            if (!UiStore::CollectEntityRows(t, entities, rows)) return false;
            for (size_t k = rows.size(); k-- > 0;) Ecs::DoDB::DeleteRow(t.Text(), rows[k]);
            UiRowCache::Invalidate(t);
        }
        return true;
    };
    if (!FillCanvas(kElements) || !release())
        return state.SkipWithError("the canvas was not filled or not released");
    for (const char* t : {"UiElement", "UiText", "UiBox"})
        if (Ecs::DoDB::TableHandle(t, std::strlen(t)).RowCount() != 0) return state.SkipWithError("rows were left");
    if (!UiStore::HasUiCanvas(EntityOf(0))) return state.SkipWithError("the canvas itself was released");
    for (auto _ : state) {
        state.PauseTiming();
        const bool filled = FillCanvas(kElements);
        state.ResumeTiming();
        if (!filled || !release()) return state.SkipWithError("a release failed");
    }
    state.counters["per_element"] =
        benchmark::Counter(double(state.iterations() * kElements), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReleaseCanvas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
