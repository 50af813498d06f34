#include "Ui/NodeRows/UiNodeRows.h"

#include "Ecs/RowBuilder.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

namespace {
constexpr int64_t kRefused = -9;
}

int64_t SpawnCanvasRow(uint64_t entity, const UiCanvasValues& values, uint64_t tags) {
    if (entity == 0) return kRefused;
    Ecs::RowBuilder builder;
    UiBuilderSink sink{builder};
    if (!UiColumns::Canvas(sink, values, tags)) return kRefused;
    const int64_t row = SpawnRow(builder, entity, UiTables::kCanvas);
    if (row >= 0) UiHierarchy::NoteParentWrite();
    return row;
}

int64_t SpawnElementRow(uint64_t entity, const UiElementValues& values, uint64_t tags) {
    if (entity == 0) return kRefused;
    Ecs::RowBuilder builder;
    UiBuilderSink sink{builder};
    if (!UiColumns::Element(sink, values, tags, 0, 0)) return kRefused;
    const int64_t row = SpawnRow(builder, entity, UiTables::kElement);
    if (row >= 0) UiHierarchy::NoteParentWrite();
    return row;
}

bool StageElementRow(UiRowStage::TableStage& stage, uint64_t entity, const UiElementValues& values, uint64_t tags,
                     uint8_t depth, uint64_t canvas) {
    if (entity == 0) return false;
    stage.BeginRow(entity);
    UiStageSink sink{stage};
    const bool planned = UiColumns::Element(sink, values, tags, depth, canvas);
    return stage.EndRow() && planned;
}

}  // namespace Oskeldar::Quorvane::Ui::UiStore
