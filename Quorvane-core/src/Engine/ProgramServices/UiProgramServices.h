#pragma once
// The engine services a UI program needs before EngineHost::Boot: fonts, images, input,
// the document runtime's state slots, vector paints, glyph masks and pages, display
// layers, image uploads, draw extraction, the render services, the engine systems, the
// scene loader and its text-input reset. Main thread, before boot.
namespace Oskeldar::Quorvane::Ui {

void InstallUiProgramServices();

}  // namespace Oskeldar::Quorvane::Ui
