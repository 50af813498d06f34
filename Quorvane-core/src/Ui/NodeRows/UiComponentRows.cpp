#include <utility>

#include "Ecs/RowBuilder.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

namespace {

// An existing row is never replaced: the caller rewrites it in place instead.
template <class Plan>
bool Add(UiTableName table, uint64_t entity, Plan&& plan) {
    uint64_t row = 0;
    if (entity == 0 || FindEntityRow(table, entity, row)) return false;
    Ecs::RowBuilder builder;
    UiBuilderSink sink{builder};
    if (!plan(sink)) return false;
    return SpawnRow(builder, entity, table) >= 0;
}

template <class Plan>
bool Stage(UiRowStage::TableStage& stage, uint64_t entity, Plan&& plan) {
    if (entity == 0) return false;
    stage.BeginRow(entity);
    UiStageSink sink{stage};
    const bool planned = plan(sink);
    return stage.EndRow() && planned;
}

}  // namespace

bool AddUiBox(uint64_t entity, const UiBoxValues& v) {
    if (!Add(UiTables::kBox, entity, [&](UiBuilderSink& s) { return UiColumns::Box(s, v); })) return false;
    MarkElementCanvasDirty(entity);
    return true;
}

bool AddUiFlex(uint64_t entity, const UiFlexValues& v) {
    if (!Add(UiTables::kFlex, entity, [&](UiBuilderSink& s) { return UiColumns::Flex(s, v); })) return false;
    // The tracks first: the layout that the mark wakes reads them.
    UiGridTrackTable::Set(entity, v.tracks);
    MarkElementCanvasDirty(entity);
    return true;
}

bool AddUiImage(uint64_t entity, const UiImageValues& v) {
    return Add(UiTables::kImage, entity, [&](UiBuilderSink& s) { return UiColumns::Image(s, v); });
}

bool AddUiModel(uint64_t entity, const UiModelValues& v) {
    return Add(UiTables::kModel, entity, [&](UiBuilderSink& s) { return UiColumns::Model(s, v); });
}

bool AddUiPaint(uint64_t entity, const UiPaintValues& v) {
    // The document apply sets ui_paint_has once the paint program is handed over.
    return Add(UiTables::kPaint, entity, [&](UiBuilderSink& s) { return UiColumns::Paint(s, v, 0); });
}

bool AddUiText(uint64_t entity, const UiTextValues& v) {
    if (!Add(UiTables::kText, entity, [&](UiBuilderSink& s) { return UiColumns::Text(s, v, 0); })) return false;
    MarkElementCanvasDirty(entity);
    return true;
}

bool AddUiTextInput(uint64_t entity, const UiTextInputValues& v) {
    return Add(UiTables::kTextInput, entity, [&](UiBuilderSink& s) { return UiColumns::TextInput(s, v); });
}

bool AddUiVector(uint64_t entity, const UiVectorValues& v) {
    return Add(UiTables::kVector, entity, [&](UiBuilderSink& s) { return UiColumns::Vector(s, v); });
}

bool AddUiViewport(uint64_t entity, const UiViewportValues& v) {
    return Add(UiTables::kViewport, entity, [&](UiBuilderSink& s) { return UiColumns::Viewport(s, v); });
}

bool StageBoxRow(UiRowStage::TableStage& stage, uint64_t entity, const UiBoxValues& v) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Box(s, v); });
}

bool StageFlexRow(UiRowStage::TableStage& stage, uint64_t entity, const UiFlexValues& v) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Flex(s, v); });
}

bool StageImageRow(UiRowStage::TableStage& stage, uint64_t entity, const UiImageValues& v) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Image(s, v); });
}

bool StageModelRow(UiRowStage::TableStage& stage, uint64_t entity, const UiModelValues& v) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Model(s, v); });
}

bool StagePaintRow(UiRowStage::TableStage& stage, uint64_t entity, const UiPaintValues& v, uint8_t has) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Paint(s, v, has); });
}

bool StageTextRow(UiRowStage::TableStage& stage, uint64_t entity, const UiTextValues& v, uint32_t revision) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Text(s, v, revision); });
}

bool StageVectorRow(UiRowStage::TableStage& stage, uint64_t entity, const UiVectorValues& v) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Vector(s, v); });
}

bool StageViewportRow(UiRowStage::TableStage& stage, uint64_t entity, const UiViewportValues& v) {
    return Stage(stage, entity, [&](UiStageSink& s) { return UiColumns::Viewport(s, v); });
}

bool RemoveUiBox(uint64_t entity) {
    if (!RemoveComponentRow(UiTables::kBox, entity)) return false;
    MarkElementCanvasDirty(entity);
    return true;
}

bool RemoveUiFlex(uint64_t entity) {
    if (!RemoveComponentRow(UiTables::kFlex, entity)) return false;
    UiGridTrackTable::Erase(entity);
    MarkElementCanvasDirty(entity);
    return true;
}

bool RemoveUiImage(uint64_t entity) { return RemoveComponentRow(UiTables::kImage, entity); }
bool RemoveUiModel(uint64_t entity) { return RemoveComponentRow(UiTables::kModel, entity); }
bool RemoveUiPaint(uint64_t entity) { return RemoveComponentRow(UiTables::kPaint, entity); }

bool RemoveUiText(uint64_t entity) {
    if (!RemoveComponentRow(UiTables::kText, entity)) return false;
    MarkElementCanvasDirty(entity);
    return true;
}

bool RemoveUiTextInput(uint64_t entity) { return RemoveComponentRow(UiTables::kTextInput, entity); }
bool RemoveUiVector(uint64_t entity) { return RemoveComponentRow(UiTables::kVector, entity); }
bool RemoveUiViewport(uint64_t entity) { return RemoveComponentRow(UiTables::kViewport, entity); }

}  // namespace Oskeldar::Quorvane::Ui::UiStore
