#pragma once
// Spawning and staging the UI node rows (UiCanvas, UiElement) and the nine component rows,
// removing component rows, and the typed setters of single element and canvas cells.
//
// Spawns, adds, removes and setters run on the main thread (they use the row index); the
// Stage* operations run on job workers, each on its own stage, and touch nothing else.
// Failures are false or negative and log nothing, except a refused spawn (ERROR, once).
#include <cstdint>

#include "Ui/NodeRows/UiValues.h"
#include "Ui/RowStage/UiRowStage.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

// Node rows. Row index, or a negative code: -9 for entity 0 or a refused column, the
// store's code for a refused spawn. A spawned row bumps the hierarchy generation.
int64_t SpawnCanvasRow(uint64_t entity, const UiCanvasValues& values, uint64_t tags);
// ui_depth and ui_canvas start at 0; the hierarchy fills them on its next update.
int64_t SpawnElementRow(uint64_t entity, const UiElementValues& values, uint64_t tags);
bool StageElementRow(UiRowStage::TableStage& stage, uint64_t entity, const UiElementValues& values, uint64_t tags,
                     uint8_t depth, uint64_t canvas);

// Component rows of an existing element. An add fails without change when the entity
// already has the row; UiBox, UiFlex and UiText adds and removes queue the element's
// canvas for layout, and UiFlex keeps the grid track table in step.
bool AddUiBox(uint64_t entity, const UiBoxValues& values);
bool AddUiFlex(uint64_t entity, const UiFlexValues& values);
bool AddUiImage(uint64_t entity, const UiImageValues& values);
bool AddUiModel(uint64_t entity, const UiModelValues& values);
bool AddUiPaint(uint64_t entity, const UiPaintValues& values);
bool AddUiText(uint64_t entity, const UiTextValues& values);
bool AddUiTextInput(uint64_t entity, const UiTextInputValues& values);
bool AddUiVector(uint64_t entity, const UiVectorValues& values);
bool AddUiViewport(uint64_t entity, const UiViewportValues& values);

bool StageBoxRow(UiRowStage::TableStage& stage, uint64_t entity, const UiBoxValues& values);
bool StageFlexRow(UiRowStage::TableStage& stage, uint64_t entity, const UiFlexValues& values);
bool StageImageRow(UiRowStage::TableStage& stage, uint64_t entity, const UiImageValues& values);
bool StageModelRow(UiRowStage::TableStage& stage, uint64_t entity, const UiModelValues& values);
bool StagePaintRow(UiRowStage::TableStage& stage, uint64_t entity, const UiPaintValues& values, uint8_t has);
bool StageTextRow(UiRowStage::TableStage& stage, uint64_t entity, const UiTextValues& values, uint32_t revision);
bool StageVectorRow(UiRowStage::TableStage& stage, uint64_t entity, const UiVectorValues& values);
bool StageViewportRow(UiRowStage::TableStage& stage, uint64_t entity, const UiViewportValues& values);

bool RemoveUiBox(uint64_t entity);
bool RemoveUiFlex(uint64_t entity);
bool RemoveUiImage(uint64_t entity);
bool RemoveUiModel(uint64_t entity);
bool RemoveUiPaint(uint64_t entity);
bool RemoveUiText(uint64_t entity);
bool RemoveUiTextInput(uint64_t entity);
bool RemoveUiVector(uint64_t entity);
bool RemoveUiViewport(uint64_t entity);

// Element setters. Each converts its values as the element plan does and writes one
// column at a time (always writing, setting the row's dirty bit where the column has
// one, sending the authored-write notice per written column); a failed column does not
// stop the others and the result is true only when all were written. A null value
// pointer writes nothing.
bool SetElementPosition(uint64_t entity, const float* xy);
bool SetElementAnchors(uint64_t entity, const float* min, const float* max);
bool SetElementGrow(uint64_t entity, float grow);  // queues the canvas
bool SetElementPivot(uint64_t entity, const float* xy);
bool SetElementScrollAxes(uint64_t entity, int axes);
bool SetElementScroll(uint64_t entity, const float* xy);
bool SetElementSizeLimits(uint64_t entity, const uint16_t* minMaxWidthMinMaxHeight);
bool SetElementSizeDelta(uint64_t entity, const float* xy, uint8_t units);
// Both deltas in whole pixels: the element's units with bits 2 and 3 cleared.
void SetElementSizeDeltaPx(uint64_t entity, const float* xy);
bool SetElementSizeMode(uint64_t entity, int mode);
bool SetElementZ(uint64_t entity, int16_t z);  // queues the canvas

// Any UiElement column of the given width; a ui_parent write bumps the hierarchy.
bool WriteElementColumn(uint64_t entity, const char* column, const void* source, uint32_t width);
bool ReadElementUnits(uint64_t entity, uint8_t& units);
// One UiCanvas cell; no dirty bit, no notice.
bool WriteCanvasCell(uint64_t canvas, const char* column, const void* source, uint32_t width);
// Both put the canvas on the scrolled list when every cell was written.
bool SetCanvasScrollAxes(uint64_t canvas, int axes);
bool SetCanvasScroll(uint64_t canvas, const float* xy);

// The authored-write notice: called with the entity after every written element column.
// The panel baking installs it; until then (or with null) nothing is notified.
using AuthoredWriteNotice = void (*)(uint64_t entity);
void SetAuthoredWriteNotice(AuthoredWriteNotice notice);

}  // namespace Oskeldar::Quorvane::Ui::UiStore
