#pragma once
// Which UI document each canvas entity came from, as loading a document asset records it;
// a scene load forgets them all before it applies its own documents. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Ui::UiDoc {

// A later document for the same canvas replaces the earlier path.
void RecordCanvasSource(uint64_t canvasEntity, const std::string& documentPath);
// Empty when the canvas has no recorded source.
std::string CanvasSourceOf(uint64_t canvasEntity);
size_t CanvasSourceCount();
void ForgetCanvasSources();

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
